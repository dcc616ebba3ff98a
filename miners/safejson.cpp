#include "safejson.h"

#include <QHash>
#include <QString>
#include <QVarLengthArray>
#include <QVector>

#include <algorithm>
#include <cstring>
#include <numeric>

namespace {

// Qt refuses deeper documents; the scan stops there as well.
constexpr int nestingLimit = 1024;

// Up to this many members the parser sorts an object's keys by insertion.
constexpr int insertionSortLimit = 16;

// Bytes to blank out for a dropped member: from its key to the end of its comma, or, for the
// last member of its object, from the end of the member kept before it (the comma between
// them first). Whether its key is the parser's "a".
struct Span
{
    int begin = 0;
    int end = 0;
    bool leadingComma = false;
    bool keyIsA = false;
};

// One member of an object: its key's opening quote, one past its closing quote, the end of its
// value and the end of the comma after it (0 while none has come).
struct Member
{
    int begin = 0;
    int keyEnd = 0;
    int valueEnd = 0;
    int commaEnd = 0;
    bool plain = false; // the key's bytes are ASCII without NUL or escape: compared as they are
};

struct Frame
{
    bool object = false;
    int firstMember = 0; // where its members begin in the list of open members
    // Inside an object: the key read last, waiting for its value.
    int keyBegin = 0;
    int keyEnd = 0;
    bool keyPlain = false;
};

// What each byte is to the scan.
enum : uchar { blank = 1, endsWord = 2, endsRun = 4, notPlain = 8 };

constexpr struct ByteClasses
{
    uchar of[256] = {};
    constexpr ByteClasses()
    {
        for (const char c : {' ', '\t', '\n', '\r'})
            of[uchar(c)] |= blank | endsWord;
        for (const char c : {',', ']', '}', ':', '"', '[', '{'})
            of[uchar(c)] |= endsWord;
        of[uchar('"')] |= endsRun;
        of[uchar('\\')] |= endsRun | notPlain;
        of[0] |= notPlain;
        for (int c = 0x80; c < 0x100; ++c)
            of[c] |= notPlain;
    }
} byteClasses;

bool is(char c, uchar kind)
{
    return byteClasses.of[uchar(c)] & kind;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The end of the string starting at the quote at `at` (one past its closing quote), -1 when it
// never closes. For a key, also whether it is plain, and -1 for a "\u" escape the parser
// refuses (a value's escapes are left to the parser).
int stringEnd(const char *data, int size, int at, bool key, bool *plain)
{
    int i = at + 1;
    if (!key) {
        // A value's bytes only matter for where it ends: jump from escape to escape.
        while (i < size) {
            const char *quote = static_cast<const char *>(memchr(data + i, '"', size_t(size - i)));
            if (!quote)
                return -1;
            const char *escape = static_cast<const char *>(memchr(data + i, '\\', size_t(quote - (data + i))));
            if (!escape)
                return int(quote - data) + 1;
            i = int(escape - data) + 2;
        }
        return -1;
    }
    uchar seen = 0;
    while (i < size) {
        while (i < size && !is(data[i], endsRun))
            seen |= byteClasses.of[uchar(data[i++])];
        if (i >= size)
            break;
        if (data[i] == '"') {
            if (plain)
                *plain = !(seen & notPlain);
            return i + 1;
        }
        if (i + 1 >= size)
            return -1;
        seen |= notPlain;
        if (key && data[i + 1] == 'u') {
            if (i + 6 > size)
                return -1;
            for (int k = 2; k < 6; ++k)
                if (hexDigit(data[i + k]) < 0)
                    return -1;
            i += 6;
            continue;
        }
        i += 2;
    }
    return -1;
}

// A key as the parser keeps it: its bytes when it holds no escape, else its UTF-16 text with
// the escapes resolved as the parser resolves them (an unknown escape stands for the byte;
// a lone surrogate stays). `utf8` is what the text is compared as against
// bytes: its UTF-8, a lone surrogate written as U+FFFD.
struct Key
{
    bool utf16 = false;
    QString text;
    QByteArray utf8;
};

Key keyAt(const QByteArray &bytes, const Member &m)
{
    Key key;
    const char *data = bytes.constData();
    const int begin = m.begin + 1;
    const int end = m.keyEnd - 1;
    key.utf8 = QByteArray::fromRawData(data + begin, end - begin);
    if (!key.utf8.contains('\\'))
        return key;
    key.utf16 = true;
    int run = begin;
    int i = begin;
    while (i < end) {
        if (data[i] != '\\') {
            ++i;
            continue;
        }
        key.text.append(QString::fromUtf8(data + run, i - run));
        const char e = data[i + 1];
        i += 2;
        switch (e) {
        case '"': key.text.append(QLatin1Char('"')); break;
        case '\\': key.text.append(QLatin1Char('\\')); break;
        case '/': key.text.append(QLatin1Char('/')); break;
        case 'b': key.text.append(QLatin1Char('\b')); break;
        case 'f': key.text.append(QLatin1Char('\f')); break;
        case 'n': key.text.append(QLatin1Char('\n')); break;
        case 'r': key.text.append(QLatin1Char('\r')); break;
        case 't': key.text.append(QLatin1Char('\t')); break;
        case 'u': {
            int unit = 0;
            for (int k = 0; k < 4; ++k)
                unit = unit * 16 + hexDigit(data[i + k]);
            key.text.append(QChar(char16_t(unit)));
            i += 4;
            break;
        }
        default:
            // Any other byte stands for the character of its value; one above ASCII is taken
            // as a negative number, which the parser writes as two UTF-16 units.
            if (uchar(e) < 0x80) {
                key.text.append(QLatin1Char(e));
            } else {
                key.text.append(QChar(char16_t(0xd7bf)));
                key.text.append(QChar(char16_t(0xdf00 + uchar(e))));
            }
            break;
        }
        run = i;
    }
    key.text.append(QString::fromUtf8(data + run, end - run));
    QString whole = key.text;
    for (int k = 0; k < whole.size(); ++k) {
        if (whole.at(k).isHighSurrogate() && k + 1 < whole.size() && whole.at(k + 1).isLowSurrogate())
            ++k;
        else if (whole.at(k).isSurrogate())
            whole[k] = QChar::ReplacementCharacter;
    }
    key.utf8 = whole.toUtf8();
    return key;
}

// The parser's order of two keys. Bytes against bytes as C strings of the shorter length, then
// by length (so bytes after a NUL both hold are not looked at); text against text by UTF-16
// units; bytes against text by the UTF-8 of the text. That last order does not agree with the
// other two (a lone high and a lone low surrogate differ, yet each equals a U+FFFD in bytes).
int compareKeys(const Key &a, const Key &b)
{
    if (a.utf16 && b.utf16)
        return QString::compare(a.text, b.text);
    if (!a.utf16 && !b.utf16) {
        const int r = qstrncmp(a.utf8.constData(), b.utf8.constData(), uint(qMin(a.utf8.size(), b.utf8.size())));
        return r ? r : a.utf8.size() - b.utf8.size();
    }
    const int r = std::memcmp(a.utf8.constData(), b.utf8.constData(), size_t(qMin(a.utf8.size(), b.utf8.size())));
    return r ? r : a.utf8.size() - b.utf8.size();
}

// Two plain keys the parser takes for one: the same bytes.
bool sameBytes(const char *data, const Member &a, const Member &b)
{
    const int size = a.keyEnd - a.begin;
    return size == b.keyEnd - b.begin && std::memcmp(data + a.begin, data + b.begin, size_t(size)) == 0;
}

// Whether any two members of an object may be taken for one key. Plain keys are compared as
// byte spans; any other key may equal a key spelled otherwise.
bool mayRepeat(const char *data, const Member *members, int count)
{
    if (count < 2)
        return false;
    for (int m = 0; m < count; ++m)
        if (!members[m].plain)
            return true;
    if (count <= 8) {
        for (int m = 1; m < count; ++m)
            for (int other = 0; other < m; ++other)
                if (sameBytes(data, members[m], members[other]))
                    return true;
        return false;
    }
    int width = 16;
    while (width < 2 * count)
        width *= 2;
    QVarLengthArray<int, 512> table(width);
    std::fill(table.begin(), table.end(), -1);
    for (int m = 0; m < count; ++m) {
        uint hash = 2166136261u;
        for (int i = members[m].begin + 1; i < members[m].keyEnd - 1; ++i)
            hash = (hash ^ uchar(data[i])) * 16777619u;
        for (int slot = int(hash & uint(width - 1));; slot = (slot + 1) & (width - 1)) {
            if (table[slot] < 0) {
                table[slot] = m;
                break;
            }
            if (sameBytes(data, members[m], members[table[slot]]))
                return true;
        }
    }
    return false;
}

// The members of an object that the parser drops, found as it finds them: it sorts the
// members by key (by insertion up to 16 members; a stable sort here beyond, where its own sort
// would keep an earlier or a later value by chance) and, from the last, keeps each member whose
// key differs from the one kept before it.
void droppedOf(const QByteArray &bytes, const Member *members, int count, QVector<Span> &dropped)
{
    QVector<Key> keys(count);
    for (int m = 0; m < count; ++m)
        keys[m] = keyAt(bytes, members[m]);
    QVector<int> order(count);
    std::iota(order.begin(), order.end(), 0);
    const auto less = [&keys](int a, int b) { return compareKeys(keys.at(a), keys.at(b)) < 0; };
    if (count > insertionSortLimit) {
        std::stable_sort(order.begin(), order.end(), less);
    } else {
        for (int i = 1; i < count; ++i) {
            const int value = order.at(i);
            if (less(value, order.at(0))) {
                std::move_backward(order.begin(), order.begin() + i, order.begin() + i + 1);
                order[0] = value;
                continue;
            }
            int hole = i;
            while (hole > 0 && less(value, order.at(hole - 1))) {
                order[hole] = order.at(hole - 1);
                --hole;
            }
            order[hole] = value;
        }
    }
    QVector<bool> kept(count, false);
    int last = order.at(count - 1);
    kept[last] = true;
    for (int k = count - 2; k >= 0; --k) {
        if (compareKeys(keys.at(last), keys.at(order.at(k))) != 0) {
            last = order.at(k);
            kept[last] = true;
        }
    }
    // What the parser then sees must hold no two keys it takes for one, or it would drop (and
    // lose) one again: where its orders disagree, such keys need not meet in its sort. Of two
    // that are left, the earlier goes as well. Keys it may take for one have the same UTF-8, or
    // are bytes of one length alike up to a NUL.
    // Bytes alone without a NUL, or text alone, are ordered one way and need no such check.
    const bool even = std::all_of(keys.begin(), keys.end(), [](const Key &k) { return k.utf16; })
                      || std::none_of(keys.begin(), keys.end(), [](const Key &k) { return k.utf16 || k.utf8.contains('\0'); });
    QHash<QByteArray, QVector<int>> candidates;
    for (int m = count - 1; m >= 0 && !even; --m) {
        if (!kept.at(m))
            continue;
        const Key &key = keys.at(m);
        const int nul = key.utf16 ? -1 : int(key.utf8.indexOf('\0'));
        const QByteArray groups[] = {'=' + key.utf8,
            nul < 0 ? QByteArray() : QByteArray::number(key.utf8.size()) + ':' + key.utf8.left(nul)};
        for (const QByteArray &group : groups) {
            const QVector<int> others = candidates.value(group);
            if (std::any_of(others.begin(), others.end(), [&](int other) { return compareKeys(key, keys.at(other)) == 0; }))
                kept[m] = false;
        }
        if (!kept.at(m))
            continue;
        for (const QByteArray &group : groups)
            if (!group.isEmpty())
                candidates[group].append(m);
    }

    Key a;
    a.utf8 = QByteArrayLiteral("a");
    for (int m = 0; m < count; ++m) {
        if (kept.at(m))
            continue;
        const bool keyIsA = compareKeys(keys.at(m), a) == 0;
        if (members[m].commaEnd) {
            dropped.append({members[m].begin, members[m].commaEnd, false, keyIsA});
            continue;
        }
        int before = m - 1;
        while (before > 0 && !kept.at(before))
            --before;
        dropped.append({members[before].valueEnd, members[m].valueEnd, true, keyIsA});
    }
}

// The members that Qt would drop: in every object that closes, each member that Qt's sort of
// the keys leaves out. Qt 5.15 loses memory when it drops them (the values of the dropped
// members, and of members moved past them, are not all freed), so they are taken out before it
// parses. The scan follows only the document's structure and stops where that breaks, which is
// where the parser stops too. It keeps the open members as byte spans; keys are read as text
// only in an object where two may be one.
QVector<Span> droppedMembers(const QByteArray &text)
{
    QVector<Span> dropped;
    QVarLengthArray<Frame, 64> stack;
    QVarLengthArray<Member, 256> members;
    const char *data = text.constData();
    const int size = int(text.size());
    // What the next token may be: a value, an object key, a ':' or a ',' / closing bracket.
    enum class Want { Value, Key, Colon, Next } want = Want::Value;

    const auto check = [&](const Frame &f) {
        const int count = int(members.size()) - f.firstMember;
        if (f.object && mayRepeat(data, members.constData() + f.firstMember, count))
            droppedOf(text, members.constData() + f.firstMember, count, dropped);
    };
    // Where the document breaks, the parser gives up on the objects still open and drops
    // their repeated members as well.
    const auto broken = [&] {
        for (const Frame &open : std::as_const(stack))
            check(open);
        return dropped;
    };
    const auto finishValue = [&](int end) {
        if (!stack.isEmpty() && stack.last().object) {
            const Frame &f = stack.last();
            members.append({f.keyBegin, f.keyEnd, end, 0, f.keyPlain});
        }
        want = Want::Next;
    };

    int i = 0;
    while (i < size) {
        const char c = data[i];
        if (is(c, blank)) {
            ++i;
            continue;
        }
        switch (want) {
        case Want::Value:
            if (c == '{' || c == '[') {
                if (stack.size() >= nestingLimit)
                    return broken();
                Frame f;
                f.object = c == '{';
                f.firstMember = int(members.size());
                stack.append(f);
                want = f.object ? Want::Key : Want::Value;
                ++i;
                continue;
            }
            if (c == ']' && !stack.isEmpty() && !stack.last().object)
                break; // an empty array, or a trailing comma the parser reports
            if (stack.isEmpty())
                return broken();
            if (c == '"') {
                const int end = stringEnd(data, size, i, false, nullptr);
                if (end < 0)
                    return broken();
                finishValue(end);
                i = end;
                continue;
            }
            {
                // A number or a word: up to the next structural character.
                int end = i;
                while (end < size && !is(data[end], endsWord))
                    ++end;
                if (end == i)
                    return broken();
                finishValue(end);
                i = end;
                continue;
            }
        case Want::Key:
            if (c == '}')
                break; // an empty object, or a trailing comma the parser reports
            if (c != '"')
                return broken();
            {
                Frame &f = stack.last();
                const int end = stringEnd(data, size, i, true, &f.keyPlain);
                if (end < 0)
                    return broken();
                f.keyBegin = i;
                f.keyEnd = end;
                want = Want::Colon;
                i = end;
                continue;
            }
        case Want::Colon:
            if (c != ':')
                return broken();
            want = Want::Value;
            ++i;
            continue;
        case Want::Next:
            if (stack.isEmpty())
                return broken(); // after the document: nothing more is parsed
            if (c == ',') {
                const Frame &f = stack.last();
                if (f.object && int(members.size()) > f.firstMember)
                    members.last().commaEnd = i + 1;
                want = f.object ? Want::Key : Want::Value;
                ++i;
                continue;
            }
            break;
        }

        // A closing bracket.
        if (stack.isEmpty() || c != (stack.last().object ? '}' : ']'))
            return broken();
        const Frame f = stack.last();
        stack.removeLast();
        check(f);
        members.resize(f.firstMember);
        ++i;
        finishValue(i);
    }
    return broken();
}

} // namespace

namespace SafeJson {

QJsonDocument parse(const QByteArray &bytes, QJsonParseError *error)
{
    QVector<Span> dropped = droppedMembers(bytes);
    if (dropped.isEmpty())
        return QJsonDocument::fromJson(bytes, error);

    // Only the outermost dropped members matter; the ones inside them go with them.
    std::sort(dropped.begin(), dropped.end(), [](const Span &a, const Span &b) { return a.begin < b.begin; });
    QVector<Span> outer;
    for (const Span &s : std::as_const(dropped)) {
        if (outer.isEmpty() || s.begin >= outer.last().end)
            outer.append(s);
    }

    // Each dropped member becomes blanks, so the parser sees the same document at the same
    // offsets with every key once.
    QByteArray text = bytes;
    for (const Span &s : std::as_const(outer))
        std::fill(text.begin() + s.begin, text.begin() + s.end, ' ');
    QJsonParseError local{};
    QJsonDocument doc = QJsonDocument::fromJson(text, &local);

    // The parser would have read the dropped members first: a fault inside one comes before
    // anything it found later. Each is checked alone, with its comma and another member after
    // it as in the document (where a fault is reported may depend on the bytes that follow).
    for (const Span &s : std::as_const(outer)) {
        if (local.error != QJsonParseError::NoError && s.begin >= local.offset)
            break;
        const int from = s.leadingComma ? s.begin + 1 : s.begin;
        const QByteArray member = bytes.mid(from, s.end - from) + (s.leadingComma ? "," : "");
        QJsonParseError inner{};
        parse('{' + member + (s.keyIsA ? "\"b\":0}" : "\"a\":0}"), &inner);
        if (inner.error != QJsonParseError::NoError) {
            local.error = inner.error;
            local.offset = from + inner.offset - 1;
            doc = QJsonDocument();
            break;
        }
    }
    if (error)
        *error = local;
    return doc;
}

} // namespace SafeJson
