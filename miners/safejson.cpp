#include "safejson.h"

#include <QHash>
#include <QString>
#include <QVector>

#include <algorithm>

namespace {

// Qt refuses deeper documents; the scan stops there as well.
constexpr int nestingLimit = 1024;

// A dropped member: from its key to the end of its comma, and its key.
struct Span
{
    int begin = 0;
    int end = 0;
    QString key;
};

// One member of an object: from its key's opening quote to the end of its value, and to the
// end of the comma after it (0 while none has come).
struct Member
{
    QString key;
    int begin = 0;
    int valueEnd = 0;
    int commaEnd = 0;
    QByteArray plain; // the key's bytes when it holds no escape, else null
};

struct Frame
{
    bool object = false;
    int begin = 0;
    QVector<Member> members;
    // Inside an object: the key read last, its bytes when it has no escape, and where it
    // began, waiting for its value.
    QString key;
    QByteArray plain;
    int keyBegin = 0;
};

// Two keys without escapes that the parser takes for one: it compares such keys as C strings
// of their length, so bytes after a NUL they share are not looked at.
bool sameBytesToNul(const QByteArray &a, const QByteArray &b)
{
    if (a.isNull() || b.isNull() || a.size() != b.size())
        return false;
    return qstrncmp(a.constData(), b.constData(), uint(a.size())) == 0;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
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

// The end of the string starting at the quote at `at` (one past its closing quote), -1 when
// it never closes. With `decoded`, also its text as the parser keys an object with it: the
// escapes resolved as the parser resolves them (an unknown escape stands for the character of
// the byte's value) and an unpaired surrogate as "?". An escape the parser refuses gives -1.
int stringEnd(const QByteArray &text, int at, QString *decoded)
{
    const int size = int(text.size());
    int i = at + 1;
    int run = i;
    while (i < size) {
        const char c = text.at(i);
        if (c == '"') {
            if (decoded)
                decoded->append(QString::fromUtf8(text.constData() + run, i - run));
            return i + 1;
        }
        if (c != '\\') {
            ++i;
            continue;
        }
        if (i + 1 >= size)
            return -1;
        if (!decoded) {
            i += 2;
            continue;
        }
        decoded->append(QString::fromUtf8(text.constData() + run, i - run));
        const char e = text.at(i + 1);
        i += 2;
        switch (e) {
        case '"': decoded->append(QLatin1Char('"')); break;
        case '\\': decoded->append(QLatin1Char('\\')); break;
        case '/': decoded->append(QLatin1Char('/')); break;
        case 'b': decoded->append(QLatin1Char('\b')); break;
        case 'f': decoded->append(QLatin1Char('\f')); break;
        case 'n': decoded->append(QLatin1Char('\n')); break;
        case 'r': decoded->append(QLatin1Char('\r')); break;
        case 't': decoded->append(QLatin1Char('\t')); break;
        case 'u': {
            if (i + 4 > size)
                return -1;
            int unit = 0;
            for (int k = 0; k < 4; ++k) {
                const int d = hexDigit(text.at(i + k));
                if (d < 0)
                    return -1;
                unit = unit * 16 + d;
            }
            decoded->append(QChar(char16_t(unit)));
            i += 4;
            break;
        }
        default:
            // Any other byte, even one above ASCII, stands for the character of its value.
            decoded->append(QChar(char16_t(uchar(e))));
            break;
        }
        run = i;
    }
    return -1;
}

// The key as the parser stores it: through UTF-8, which turns an unpaired surrogate into "?".
QString storedKey(const QString &key)
{
    for (const QChar c : key) {
        if (c.isSurrogate())
            return QString::fromUtf8(key.toUtf8());
    }
    return key;
}

// The members that Qt would drop: in every object that closes, each earlier member of a key
// that comes again, from its key to the end of its comma. Qt 5.15 loses memory when it drops
// them (the values of the dropped members, and of members moved past them, are not all
// freed), so they are taken out before it parses. The scan follows only the document's
// structure and stops where that breaks, which is where the parser stops too.
QVector<Span> droppedMembers(const QByteArray &text)
{
    QVector<Span> dropped;
    QVector<Frame> stack;
    const int size = int(text.size());
    // What the next token may be: a value, an object key, a ':' or a ',' / closing bracket.
    enum class Want { Value, Key, Colon, Next } want = Want::Value;

    // The earlier members of the keys an object repeats.
    auto repeated = [&](const Frame &f) {
        if (!f.object || f.members.size() < 2)
            return;
        // Members the parser may take for one key share a group: the same text, or, for keys
        // without escapes that hold a NUL, the same bytes up to it. Only the last member of a
        // group stays, so nothing is left for the parser to drop.
        const int count = int(f.members.size());
        QVector<int> group(count);
        for (int m = 0; m < count; ++m)
            group[m] = m;
        const auto root = [&group](int m) {
            while (group.at(m) != m)
                m = group[m] = group.at(group.at(m));
            return m;
        };
        QHash<QString, int> byText;
        QVector<int> withNul;
        for (int m = 0; m < count; ++m) {
            const Member &member = f.members.at(m);
            const auto seen = byText.constFind(member.key);
            if (seen != byText.constEnd())
                group[root(m)] = root(seen.value());
            else
                byText.insert(member.key, m);
            if (!member.plain.isNull() && member.plain.contains('\0')) {
                for (int other : std::as_const(withNul))
                    if (sameBytesToNul(member.plain, f.members.at(other).plain))
                        group[root(m)] = root(other);
                withNul.append(m);
            }
        }
        QHash<int, int> last;
        for (int m = 0; m < count; ++m)
            last.insert(root(m), m);
        if (last.size() == count)
            return;
        for (int m = 0; m < count; ++m) {
            const Member &member = f.members.at(m);
            if (last.value(root(m)) != m)
                dropped.append({member.begin, member.commaEnd, member.key});
        }
    };
    // Where the document breaks, the parser gives up on the objects still open and drops
    // their repeated members as well.
    auto broken = [&] {
        for (const Frame &open : std::as_const(stack))
            repeated(open);
        return dropped;
    };

    auto finishValue = [&](int end) {
        if (!stack.isEmpty() && stack.last().object) {
            Frame &f = stack.last();
            f.members.append({storedKey(f.key), f.keyBegin, end, 0, f.plain});
        }
        want = Want::Next;
    };

    int i = 0;
    while (i < size) {
        const char c = text.at(i);
        if (isBlank(c)) {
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
                f.begin = i;
                stack.append(f);
                want = f.object ? Want::Key : Want::Value;
                ++i;
                continue;
            }
            if (c == ']' && !stack.isEmpty() && !stack.last().object)
                break; // an empty array, or a trailing comma the parser reports
            if (stack.isEmpty() && !(c == '{' || c == '['))
                return broken();
            if (c == '"') {
                const int end = stringEnd(text, i, nullptr);
                if (end < 0)
                    return broken();
                finishValue(end);
                i = end;
                continue;
            }
            {
                // A number or a word: up to the next structural character.
                int end = i;
                while (end < size) {
                    const char d = text.at(end);
                    if (isBlank(d) || d == ',' || d == ']' || d == '}' || d == ':' || d == '"' || d == '['
                        || d == '{')
                        break;
                    ++end;
                }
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
                QString key;
                const int end = stringEnd(text, i, &key);
                if (end < 0)
                    return broken();
                const QByteArray bytes = text.mid(i + 1, end - i - 2);
                stack.last().key = key;
                stack.last().plain = bytes.contains('\\') ? QByteArray() : bytes;
                stack.last().keyBegin = i;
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
                if (stack.last().object && !stack.last().members.isEmpty())
                    stack.last().members.last().commaEnd = i + 1;
                want = stack.last().object ? Want::Key : Want::Value;
                ++i;
                continue;
            }
            break;
        }

        // A closing bracket.
        if (stack.isEmpty() || c != (stack.last().object ? '}' : ']'))
            return broken();
        const Frame f = stack.takeLast();
        repeated(f);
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
        const QByteArray member = bytes.mid(s.begin, s.end - s.begin);
        QJsonParseError inner{};
        parse('{' + member + (s.key == QLatin1String("a") ? "\"b\":0}" : "\"a\":0}"), &inner);
        if (inner.error != QJsonParseError::NoError) {
            local.error = inner.error;
            local.offset = s.begin + inner.offset - 1;
            doc = QJsonDocument();
            break;
        }
    }
    if (error)
        *error = local;
    return doc;
}

} // namespace SafeJson
