#include "jsonnumber.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace JsonNumber {

void append(QByteArray &out, double value)
{
    if (!std::isfinite(value)) {
        out.append("null", 4);
        return;
    }
    const double magnitude = std::abs(value);
    const bool whole = magnitude == std::floor(magnitude);
    char text[40];
    // Whole numbers up to 2^53 are exact in a 64-bit integer; -0 comes out as 0, as Qt writes it.
    if (whole && magnitude <= 9007199254740992.0) {
        const auto end = std::to_chars(text, text + sizeof text, static_cast<long long>(value)).ptr;
        out.append(text, int(end - text));
        return;
    }
    // The shortest digits that read back, from the scientific form "-d.ddde+xx".
    const char *end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
    const char *p = text;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    char digits[24];
    int count = 0;
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.')
            digits[count++] = *p;
    int exponent = 0;
    if (p + 1 < end) {
        const bool below = p[1] == '-';
        std::from_chars(p + 2, end, exponent);
        exponent = below ? -exponent : exponent;
    }
    const int point = exponent + 1; // digits before the decimal point

    char result[64];
    char *r = result;
    if (negative)
        *r++ = '-';
    // The exponent form where the plain one would be longer: "d.ddd" and "e+xx" against the
    // integer digits with their zeros.
    const int shown = std::abs(exponent);
    const int scientificLength = count + (count > 1 ? 1 : 0) + 2 + (shown >= 100 ? 3 : 2);
    const bool plainDigits = whole && magnitude < 18446744073709551616.0;
    if (!plainDigits && (exponent < -4 || point > scientificLength)) {
        *r++ = digits[0];
        if (count > 1) {
            *r++ = '.';
            for (int i = 1; i < count; ++i)
                *r++ = digits[i];
        }
        *r++ = 'e';
        *r++ = exponent < 0 ? '-' : '+';
        if (shown < 10)
            *r++ = '0';
        r = std::to_chars(r, result + sizeof result, shown).ptr;
    } else if (point <= 0) {
        *r++ = '0';
        *r++ = '.';
        for (int i = point; i < 0; ++i)
            *r++ = '0';
        for (int i = 0; i < count; ++i)
            *r++ = digits[i];
    } else {
        for (int i = 0; i < point; ++i)
            *r++ = i < count ? digits[i] : '0';
        if (point < count) {
            *r++ = '.';
            for (int i = point; i < count; ++i)
                *r++ = digits[i];
        }
    }
    out.append(result, int(r - result));
}

} // namespace JsonNumber
