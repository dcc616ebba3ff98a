#pragma once

// The page scanners held against the patterns they stand for, run in QRegularExpression.
// Shared by the scanner test and the fuzz target; header-only so both build it alike.
#include "luciscan.h"

#include <QRegularExpression>
#include <QString>
#include <QVector>

#include <functional>

namespace LuciScanKit {

struct Scanner {
    const char *name;
    const char *pattern; // Perl-compatible, caseless
    std::function<QVector<LuciScan::Match>(QStringView)> scan;
};

inline const QVector<Scanner> &scanners()
{
    static const QVector<Scanner> all = {
        {"hidden", R"re(<!--[\s\S]*?-->|<(script|style|template|noscript|textarea|title)\b[^>]*>[\s\S]*?</\1\s*>)re",
            LuciScan::hidden},
        {"form", R"re(<form\s+([^<>]*)>([\s\S]*?)</form\s*>)re", LuciScan::forms},
        {"tag", R"re(<(/?)([a-z0-9-]+)\b([^<>]*)>)re", LuciScan::tags},
        {"anchor", R"re(<a\s+([^<>]*)>)re", LuciScan::anchors},
        {"input", R"re(<input\b[^>]*>)re", [](QStringView t) { return LuciScan::openers(t, QLatin1String("input")); }},
        {"option", R"re(<option\b[^>]*>)re",
            [](QStringView t) { return LuciScan::openers(t, QLatin1String("option")); }},
        {"select", R"re(<select\b([^>]*)>([\s\S]*?)</select\s*>)re", LuciScan::selects},
    };
    return all;
}

inline QRegularExpression caseless(const char *pattern)
{
    return QRegularExpression(QString::fromUtf8(pattern), QRegularExpression::CaseInsensitiveOption);
}

// The global matches of a pattern in the scanners' form.
inline QVector<LuciScan::Match> reference(const QRegularExpression &re, const QString &text)
{
    QVector<LuciScan::Match> found;
    QRegularExpressionMatchIterator it = re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        LuciScan::Match s;
        s.start = m.capturedStart();
        s.end = m.capturedEnd();
        for (int n = 1; n <= qMin(3, m.lastCapturedIndex()); ++n) {
            s.cap[n - 1][0] = m.capturedStart(n);
            s.cap[n - 1][1] = m.capturedEnd(n);
        }
        found.append(s);
    }
    return found;
}

inline QString describe(const QVector<LuciScan::Match> &matches)
{
    QStringList parts;
    for (const LuciScan::Match &m : matches) {
        QString part = QStringLiteral("[%1,%2)").arg(m.start).arg(m.end);
        for (const auto &c : m.cap) {
            if (c[0] >= 0)
                part += QStringLiteral(" (%1,%2)").arg(c[0]).arg(c[1]);
        }
        parts.append(part);
    }
    return parts.join(QLatin1Char(' '));
}

// Empty when every scanner gives its pattern's matches on the text, else what differs.
inline QString compare(const QString &text)
{
    for (const Scanner &scanner : scanners()) {
        const QString want = describe(reference(caseless(scanner.pattern), text));
        const QString got = describe(scanner.scan(text));
        if (want != got)
            return QStringLiteral("%1: pattern %2, scanner %3").arg(QLatin1String(scanner.name), want, got);
    }
    static const QRegularExpression unsafe = caseless(
        R"re(<!--|<(?:script|style|template|noscript|textarea|title|base)\b|<meta\b[^>]*\brefresh\b|<fieldset\b[^>]*\bdisabled\b)re");
    if (unsafe.match(text).hasMatch() != LuciScan::unsafe(text))
        return QStringLiteral("unsafe: pattern %1").arg(unsafe.match(text).hasMatch());
    static const QRegularExpression start = caseless(R"re(<form(?=[\s>]))re");
    const int starts = int(reference(start, text).size());
    if (starts != LuciScan::formStarts(text))
        return QStringLiteral("start: pattern %1, scanner %2").arg(starts).arg(LuciScan::formStarts(text));
    return {};
}

} // namespace LuciScanKit
