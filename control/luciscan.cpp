/*
 * Hand-written scanners that find comments, elements, forms and tags in page text and return them
 * as positions into that text. The functions that return matches walk a start position p from left
 * to right, check the name behind a "<" and then ask Forward objects for the next bracket or
 * closer. A match moves p to its end, so matches do not overlap; a failure moves p on by one. The
 * Forward objects live for one call, and the walk stays linear because they are asked from
 * positions that do not go back.
 */
#include "luciscan.h"

namespace LuciScan {

namespace {

// ASCII only: a Cyrillic or accented letter counts as a non-word character, so a boundary falls
// between it and an ASCII letter.
bool isWord(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

bool isSpace(QChar c)
{
    // The range from \t to \r takes in line feed, vertical tab and form feed; a no-break space is
    // not a space here.
    const char16_t u = c.unicode();
    return u == ' ' || (u >= '\t' && u <= '\r');
}

// One character of a pattern's lower-case literal, matched caselessly.
bool caselessChar(QChar c, char letter)
{
    const char16_t u = c.unicode();
    // Digits and signs, such as the "!" and "-" of "<!--", have no other case and must be equal.
    if (letter < 'a' || letter > 'z')
        return u == char16_t(letter);
    return u == char16_t(letter) || u == char16_t(letter - 'a' + 'A') || (letter == 's' && u == 0x017f)
        || (letter == 'k' && u == 0x212a);
}

// [a-z0-9-] caselessly.
bool isNameChar(QChar c)
{
    const char16_t u = c.unicode();
    // U+017F and U+212A belong to a name here but are no word characters for boundary, so tags may
    // give them back at a name's end.
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == 0x017f
        || u == 0x212a;
}

// \b at position i: a word character on exactly one side.
bool boundary(QStringView t, int i)
{
    // Both ends of the text count as non-word, so i may be 0 or t.size() and a name that ends the
    // text still has its boundary.
    const bool before = i > 0 && isWord(t[i - 1]);
    const bool after = i < t.size() && isWord(t[i]);
    return before != after;
}

// The end of "</NAME\s*>" starting at i, or -1.
int closerEnd(QStringView t, int i, QLatin1String name)
{
    const int n = int(t.size());
    if (i + 1 >= n || t[i] != u'<' || t[i + 1] != u'/' || !caselessAt(t, i + 2, name))
        return -1;
    // For "</form  >" at i = 10, j starts at 16, passes two spaces to the ">" at 18, and 19 is
    // returned.
    int j = i + 2 + int(name.size());
    while (j < n && isSpace(t[j]))
        ++j;
    return j < n && t[j] == u'>' ? j + 1 : -1;
}

// "<NAME\b" at p.
bool openerAt(QStringView t, int p, QLatin1String name)
{
    // p must lie inside the text. The boundary keeps "<styles" from passing as "<style", while
    // "<style-x" does pass, as "-" is no word character.
    return t[p] == u'<' && caselessAt(t, p + 1, name) && boundary(t, p + 1 + int(name.size()));
}

// The first position from a given one where a test holds. The last answer is remembered:
// asked again from a later position it is still right when it lies at or after that
// position, and a position that was not found from somewhere is not found from any later
// one either. Asked from ever later positions, the whole text is tested once.
template <typename Test>
class Forward {
public:
    Forward(QStringView text, Test test) : m_size(int(text.size())), m_test(test) {}

    int next(int from)
    {
        // With hits at 5 and 20, next(2) scans to 5, next(4) returns 5 at once, and next(6) has to
        // scan on to 20.
        if (m_searched && from >= m_from && (m_found < 0 || m_found >= from))
            return m_found;
        m_searched = true;
        m_from = from;
        // from may lie past the last character, as after a ">" that ends the text; the loop then
        // does not run and -1 is remembered.
        for (int i = from; i < m_size; ++i) {
            if (m_test(i))
                return m_found = i;
        }
        return m_found = -1;
    }

private:
    int m_size;
    Test m_test;
    bool m_searched = false;
    // Where the last real scan began; the remembered answer says nothing about positions before
    // it.
    int m_from = 0;
    int m_found = -1;
};

template <typename Test>
Forward<Test> forward(QStringView text, Test test)
{
    return Forward<Test>(text, test);
}

auto charForward(QStringView t, char16_t c)
{
    // The view and the character are captured by value because the lambda outlives this call; the
    // text itself must stay alive with the caller.
    return forward(t, [t, c](int i) { return t[i] == c; });
}

auto angleForward(QStringView t)
{
    return forward(t, [t](int i) { return t[i] == u'<' || t[i] == u'>'; });
}

// next gives where a closer starts; callers run closerEnd there once more to learn where it ends.
auto closerForward(QStringView t, QLatin1String name)
{
    return forward(t, [t, name](int i) { return closerEnd(t, i, name) >= 0; });
}

// An ASCII word bounded by \b on both sides.
auto wordForward(QStringView t, QLatin1String word)
{
    return forward(t, [t, word](int i) {
        return caselessAt(t, i, word) && boundary(t, i) && boundary(t, i + int(word.size()));
    });
}

Match span(int start, int end)
{
    // Half-open: end is the position after the last character. The captures stay at -1, -1 until
    // setCap fills them.
    Match m;
    m.start = start;
    m.end = end;
    return m;
}

void setCap(Match &m, int n, int start, int end)
{
    // n counts from 1 as in the patterns, the array from 0, so n must be 1 to 3.
    m.cap[n - 1][0] = start;
    m.cap[n - 1][1] = end;
}

const QLatin1String hiddenNames[] = {QLatin1String("script"), QLatin1String("style"),
    QLatin1String("template"), QLatin1String("noscript"), QLatin1String("textarea"), QLatin1String("title")};

// An element of the given name from p up to its first closer: "<NAME\b([^>]*)>([\s\S]*?)</NAME\s*>".
template <typename Gt, typename Closer>
bool element(QStringView t, int p, QLatin1String name, Gt &gt, Closer &closer, Match &m)
{
    if (!openerAt(t, p, name))
        return false;
    const int attributes = p + 1 + int(name.size());
    // The first ">" ends the opener even inside a quoted attribute value, as [^>]* does.
    const int g = gt.next(attributes);
    if (g < 0)
        return false;
    const int c = closer.next(g + 1);
    if (c < 0)
        return false;
    // For "<select a>x</select>" at 0: attributes = 7, g = 9, c = 11, giving the span 0 to 20 with
    // captures [7, 9) and [10, 11).
    m = span(p, closerEnd(t, c, name));
    setCap(m, 1, attributes, g);
    setCap(m, 2, g + 1, c);
    return true;
}

// "<NAME\s+([^<>]*)>" at p: true with capture 1 as [attributes, gt) and the ">" at gt.
template <typename Angle>
bool spacedOpener(QStringView t, int p, QLatin1String name, Angle &angle, int &attributes, int &gt)
{
    const int n = int(t.size());
    const int space = p + 1 + int(name.size());
    if (t[p] != u'<' || !caselessAt(t, p + 1, name) || space >= n || !isSpace(t[space]))
        return false;
    attributes = space;
    // All white space is skipped, so capture 1 starts at the first attribute, or is empty when the
    // bracket follows.
    while (attributes < n && isSpace(t[attributes]))
        ++attributes;
    gt = angle.next(attributes);
    // The search stops at either bracket, so "<form <b>" is refused because a "<" comes first.
    return gt >= 0 && t[gt] == u'>';
}

} // namespace

bool caselessAt(QStringView text, int pos, QLatin1String word)
{
    // Callers ask for p + 1 or p + 2 near the end of the text, so a position without room for the
    // word is a plain no.
    if (pos < 0 || pos + word.size() > text.size())
        return false;
    for (int i = 0; i < word.size(); ++i) {
        if (!caselessChar(text[pos + i], word[i].toLatin1()))
            return false;
    }
    return true;
}

bool containsCaseless(QStringView text, QLatin1String word)
{
    for (int i = 0; i + word.size() <= text.size(); ++i) {
        if (caselessAt(text, i, word))
            return true;
    }
    return false;
}

QVector<Match> hidden(QStringView t)
{
    const int n = int(t.size());
    auto gt = charForward(t, u'>');
    auto commentEnd = forward(t, [t](int i) { return caselessAt(t, i, QLatin1String("-->")); });
    // One scanner for each name, under the same index as in hiddenNames, since "</style>" does not
    // close a "<script>".
    auto closers = [t] {
        std::vector<decltype(closerForward(t, hiddenNames[0]))> all;
        for (const QLatin1String &name : hiddenNames)
            all.push_back(closerForward(t, name));
        return all;
    }();
    QVector<Match> found;
    for (int p = 0; p < n;) {
        Match m;
        bool matched = false;
        if (caselessAt(t, p, QLatin1String("<!--"))) {
            // Searching behind all four characters keeps the dashes of "<!-->" from serving as
            // both start and end.
            const int c = commentEnd.next(p + 4);
            if (c >= 0) {
                m = span(p, c + 3);
                matched = true;
            }
        } else if (t[p] == u'<') {
            for (size_t k = 0; k < std::size(hiddenNames) && !matched; ++k) {
                if (openerAt(t, p, hiddenNames[k])) {
                    // The names differ before any could end, so no other one can match here.
                    matched = element(t, p, hiddenNames[k], gt, closers[k], m);
                    // Capture 1 becomes the element's name in place of the attributes that element
                    // stored.
                    if (matched)
                        setCap(m, 1, p + 1, p + 1 + int(hiddenNames[k].size()));
                    break;
                }
            }
        }
        if (matched) {
            // The pattern has one group, so the content stored by element is cleared. A comment
            // has no capture 1 either, which tells it from an element.
            m.cap[1][0] = m.cap[1][1] = -1;
            found.append(m);
            p = m.end;
        } else {
            ++p;
        }
    }
    return found;
}

bool unsafe(QStringView t)
{
    static const QLatin1String openings[] = {QLatin1String("script"), QLatin1String("style"),
        QLatin1String("template"), QLatin1String("noscript"), QLatin1String("textarea"), QLatin1String("title"),
        QLatin1String("base")};
    const int n = int(t.size());
    auto gt = charForward(t, u'>');
    auto refresh = wordForward(t, QLatin1String("refresh"));
    auto disabled = wordForward(t, QLatin1String("disabled"));
    // "<NAME\b[^>]*\bWORD\b": the first WORD after the name is the only one that can lie
    // before the next ">".
    auto mentions = [&](int p, QLatin1String name, auto &word, int wordSize) {
        if (!openerAt(t, p, name))
            return false;
        const int from = p + 1 + int(name.size());
        const int g = gt.next(from);
        const int w = word.next(from);
        // The word must end before the ">", or before the end of the text when there is none. In
        // "<meta x refresh>", w = 8 and 8 + 7 = 15 equals g, so it counts.
        return w >= 0 && w + wordSize <= (g < 0 ? n : g);
    };
    for (int p = 0; p < n; ++p) {
        if (t[p] != u'<')
            continue;
        if (caselessAt(t, p, QLatin1String("<!--")))
            return true;
        // The opener alone is enough here, so an unclosed "<script" that hidden passes over is
        // still reported.
        for (const QLatin1String &name : openings) {
            if (openerAt(t, p, name))
                return true;
        }
        if (mentions(p, QLatin1String("meta"), refresh, 7) || mentions(p, QLatin1String("fieldset"), disabled, 8))
            return true;
    }
    return false;
}

QVector<Match> forms(QStringView t)
{
    const int n = int(t.size());
    auto angle = angleForward(t);
    auto closer = closerForward(t, QLatin1String("form"));
    QVector<Match> found;
    for (int p = 0; p < n;) {
        int w = 0;
        int a = 0;
        if (spacedOpener(t, p, QLatin1String("form"), angle, w, a)) {
            // The first closer ends the form, so a second opener before it becomes part of capture
            // 2 and no match of its own.
            const int c = closer.next(a + 1);
            if (c >= 0) {
                Match m = span(p, closerEnd(t, c, QLatin1String("form")));
                setCap(m, 1, w, a);
                setCap(m, 2, a + 1, c);
                found.append(m);
                p = m.end;
                continue;
            }
        }
        ++p;
    }
    return found;
}

int formStarts(QStringView t)
{
    int count = 0;
    // The sixth character must exist to be tested, so "<form" at the very end does not count.
    // Unclosed openers and "<form>" do count, though forms returns neither.
    for (int p = 0; p + 5 < t.size(); ++p) {
        if (t[p] == u'<' && caselessAt(t, p + 1, QLatin1String("form"))
            && (isSpace(t[p + 5]) || t[p + 5] == u'>'))
            ++count;
    }
    return count;
}

QVector<Match> tags(QStringView t)
{
    const int n = int(t.size());
    auto angle = angleForward(t);
    QVector<Match> found;
    for (int p = 0; p < n;) {
        if (t[p] == u'<') {
            const bool slash = p + 1 < n && t[p + 1] == u'/';
            // For "</td>" at 0: q = 2, r = 4 and a = 4, so the captures are "/", "td" and an empty
            // text.
            const int q = p + 1 + (slash ? 1 : 0);
            int r = q;
            while (r < n && isNameChar(t[r]))
                ++r;
            const int a = r > q ? angle.next(r) : -1;
            if (a >= 0 && t[a] == u'>') {
                // The name gives back characters until a word boundary follows it.
                int e = r;
                // In "<a->" r is 3 but no boundary lies there, so e goes back to 2: the name is
                // "a" and the "-" goes to capture 3. A name of dashes alone reaches q and is no
                // tag.
                while (e > q && !boundary(t, e))
                    --e;
                if (e > q) {
                    Match m = span(p, a + 1);
                    setCap(m, 1, p + 1, q);
                    setCap(m, 2, q, e);
                    setCap(m, 3, e, a);
                    found.append(m);
                    p = m.end;
                    continue;
                }
            }
        }
        ++p;
    }
    return found;
}

QVector<Match> anchors(QStringView t)
{
    const int n = int(t.size());
    auto angle = angleForward(t);
    QVector<Match> found;
    for (int p = 0; p < n;) {
        int w = 0;
        int a = 0;
        // The white space required behind the name keeps "<abbr" and "<address" out.
        if (spacedOpener(t, p, QLatin1String("a"), angle, w, a)) {
            Match m = span(p, a + 1);
            setCap(m, 1, w, a);
            found.append(m);
            p = m.end;
        } else {
            ++p;
        }
    }
    return found;
}

QVector<Match> openers(QStringView t, QLatin1String name)
{
    const int n = int(t.size());
    auto gt = charForward(t, u'>');
    QVector<Match> found;
    for (int p = 0; p < n;) {
        if (openerAt(t, p, name)) {
            // Unlike in tags and anchors, a "<" before the ">" does not stop the match.
            const int g = gt.next(p + 1 + int(name.size()));
            if (g >= 0) {
                found.append(span(p, g + 1));
                p = g + 1;
                continue;
            }
        }
        ++p;
    }
    return found;
}

QVector<Match> selects(QStringView t)
{
    const QLatin1String name("select");
    const int n = int(t.size());
    auto gt = charForward(t, u'>');
    auto closer = closerForward(t, name);
    QVector<Match> found;
    for (int p = 0; p < n;) {
        Match m;
        if (element(t, p, name, gt, closer, m)) {
            found.append(m);
            p = m.end;
        } else {
            ++p;
        }
    }
    return found;
}

} // namespace LuciScan
