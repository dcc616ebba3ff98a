#pragma once

#include <QString>
#include <QStringView>
#include <QVector>

// Scanners over web-panel page text, each giving the matches that its pattern (quoted
// above the function, Perl-compatible, over UTF-16, \w \s \b ASCII) gives in a global match
// from left to right, in time linear in the text. A pattern engine rescans to the end of a
// page from every unclosed opener; these scanners look for each closer once, moving forward
// from a remembered position, and never look again for one that is not there.
//
// Case-insensitive is Unicode caseless matching: an ASCII letter also matches its other
// case, "s" also U+017F and "k" also U+212A.
namespace LuciScan {

// One match; positions index the scanned text, a capture that took no part is -1, -1.
struct Match {
    int start = -1;
    int end = -1;
    int cap[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};

    QStringView captured(QStringView text, int n) const
    {
        const int *c = cap[n - 1];
        return c[0] < 0 ? QStringView() : text.mid(c[0], c[1] - c[0]);
    }
};

// Caseless "<!--[\s\S]*?-->|<(script|style|template|noscript|textarea|title)\b[^>]*>[\s\S]*?</\1\s*>"
QVector<Match> hidden(QStringView text);

// Whether caseless "<!--|<(?:script|style|template|noscript|textarea|title|base)\b|
// <meta\b[^>]*\brefresh\b|<fieldset\b[^>]*\bdisabled\b" matches anywhere.
bool unsafe(QStringView text);

// Caseless "<form\s+([^<>]*)>([\s\S]*?)</form\s*>"
QVector<Match> forms(QStringView text);

// The number of matches of caseless "<form(?=[\s>])".
int formStarts(QStringView text);

// Caseless "<(/?)([a-z0-9-]+)\b([^<>]*)>"
QVector<Match> tags(QStringView text);

// Caseless "<a\s+([^<>]*)>"
QVector<Match> anchors(QStringView text);

// Caseless "<NAME\b[^>]*>" for a lower-case ASCII name such as "input" or "option".
QVector<Match> openers(QStringView text, QLatin1String name);

// Caseless "<select\b([^>]*)>([\s\S]*?)</select\s*>"
QVector<Match> selects(QStringView text);

// Whether the text at pos starts with the lower-case ASCII word, caselessly.
bool caselessAt(QStringView text, int pos, QLatin1String word);

// Whether the text contains the lower-case ASCII word anywhere, caselessly.
bool containsCaseless(QStringView text, QLatin1String word);

} // namespace LuciScan
