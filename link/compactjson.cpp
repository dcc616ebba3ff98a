#include "compactjson.h"

#include "jsonnumber.h"

#include <QJsonArray>

#include <algorithm>
#include <climits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace CompactJson {
namespace {

constexpr char hexDigits[] = "0123456789abcdef";

class Writer {
public:
    bool failed = false;
    QByteArray out;

    void object(const QJsonObject &object)
    {
        out.append('{');
        bool first = true;
        for (auto it = object.constBegin(); it != object.constEnd() && !failed; ++it) {
            if (!first)
                out.append(',');
            first = false;
            string(it.key());
            out.append(':');
            value(it.value());
        }
        out.append('}');
    }

    void array(const QJsonArray &array)
    {
        out.append('[');
        bool first = true;
        for (const QJsonValue &item : array) {
            if (failed)
                return;
            if (!first)
                out.append(',');
            first = false;
            value(item);
        }
        out.append(']');
    }

    void value(const QJsonValue &value)
    {
        switch (value.type()) {
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            out.append("null", 4);
            break;
        case QJsonValue::Bool:
            value.toBool() ? out.append("true", 4) : out.append("false", 5);
            break;
        case QJsonValue::Double:
            number(value);
            break;
        case QJsonValue::String:
            string(value.toString());
            break;
        case QJsonValue::Array:
            array(value.toArray());
            break;
        case QJsonValue::Object:
            object(value.toObject());
            break;
        }
    }

    // Every number as a double, as Qt's writer writes it.
    void number(const QJsonValue &value) { JsonNumber::append(out, value.toDouble()); }

    // UTF-8 in quotes; the quote, the backslash and control characters escaped, and a
    // surrogate without its partner written as \uXXXX.
    void string(const QString &text)
    {
        const qsizetype n = text.size();
        const qsizetype start = out.size();
        // Each UTF-16 unit takes at most six bytes.
        if (n > (qsizetype(INT_MAX) - start - 2) / 6) {
            failed = true;
            return;
        }
        out.resize(int(start + 2 + 6 * n));
        char *p = out.data() + start;
        *p++ = '"';
        const char16_t *u = reinterpret_cast<const char16_t *>(text.utf16());
        qsizetype i = 0;
        while (i < n) {
            // Runs of plain ASCII, the bulk of every message, are checked and narrowed sixteen
            // units at a time; a block holding anything else goes character by character.
            if (i + block <= n && plainBlock(u + i, p)) {
                i += block;
                p += block;
                continue;
            }
            const qsizetype end = std::min(n, i + block);
            while (i < end)
                i = character(p, u, i, n);
        }
        *p++ = '"';
        out.resize(int(p - out.constData()));
    }

private:
    static constexpr qsizetype block = 16;

    // Narrows the block at u into p when all of it is printable ASCII without a quote or a
    // backslash; false, writing nothing, otherwise.
    static bool plainBlock(const char16_t *u, char *p)
    {
#ifdef __SSE2__
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(u));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(u + 8));
        // Signed compares: a unit of 0x8000 or more is negative and fails the first one.
        const auto plain = [](__m128i v) {
            const __m128i inRange =
                _mm_and_si128(_mm_cmpgt_epi16(v, _mm_set1_epi16(0x1f)), _mm_cmplt_epi16(v, _mm_set1_epi16(0x80)));
            const __m128i special =
                _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('"')), _mm_cmpeq_epi16(v, _mm_set1_epi16('\\')));
            return _mm_andnot_si128(special, inRange);
        };
        if (_mm_movemask_epi8(_mm_and_si128(plain(low), plain(high))) != 0xffff)
            return false;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm_packus_epi16(low, high));
        return true;
#else
        for (qsizetype k = 0; k < block; ++k) {
            if (u[k] < 0x20 || u[k] >= 0x80 || u[k] == '"' || u[k] == '\\')
                return false;
        }
        for (qsizetype k = 0; k < block; ++k)
            p[k] = char(u[k]);
        return true;
#endif
    }

    // Writes the character at u[i] (a surrogate pair takes two units) and returns the index
    // after it.
    static qsizetype character(char *&p, const char16_t *u, qsizetype i, qsizetype n)
    {
        const char16_t c = u[i];
        if (c < 0x80) {
            if (c >= 0x20 && c != '"' && c != '\\') {
                *p++ = char(c);
                return i + 1;
            }
            *p++ = '\\';
            switch (c) {
            case '"': *p++ = '"'; break;
            case '\\': *p++ = '\\'; break;
            case '\b': *p++ = 'b'; break;
            case '\f': *p++ = 'f'; break;
            case '\n': *p++ = 'n'; break;
            case '\r': *p++ = 'r'; break;
            case '\t': *p++ = 't'; break;
            default:
                *p++ = 'u';
                p = escape(p, c);
                break;
            }
        } else if (c < 0x800) {
            *p++ = char(0xc0 | (c >> 6));
            *p++ = char(0x80 | (c & 0x3f));
        } else if (c < 0xd800 || c > 0xdfff) {
            *p++ = char(0xe0 | (c >> 12));
            *p++ = char(0x80 | ((c >> 6) & 0x3f));
            *p++ = char(0x80 | (c & 0x3f));
        } else if (c < 0xdc00 && i + 1 < n && u[i + 1] >= 0xdc00 && u[i + 1] <= 0xdfff) {
            const char32_t code = 0x10000 + ((char32_t(c) - 0xd800) << 10) + (char32_t(u[i + 1]) - 0xdc00);
            *p++ = char(0xf0 | (code >> 18));
            *p++ = char(0x80 | ((code >> 12) & 0x3f));
            *p++ = char(0x80 | ((code >> 6) & 0x3f));
            *p++ = char(0x80 | (code & 0x3f));
            return i + 2;
        } else {
            *p++ = '\\';
            *p++ = 'u';
            p = escape(p, c);
        }
        return i + 1;
    }

    // Four lower-case hex digits of c at p; returns the end.
    static char *escape(char *p, char16_t c)
    {
        p[0] = hexDigits[(c >> 12) & 0xf];
        p[1] = hexDigits[(c >> 8) & 0xf];
        p[2] = hexDigits[(c >> 4) & 0xf];
        p[3] = hexDigits[c & 0xf];
        return p + 4;
    }
};

} // namespace

QByteArray write(const QJsonObject &object)
{
    Writer writer;
    writer.out.reserve(256);
    writer.object(object);
    if (writer.failed)
        return {};
    return writer.out;
}

} // namespace CompactJson
