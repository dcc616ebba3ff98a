// SafeJson::parse against Qt's own parser of the same bytes: the same document, error and
// offset. Qt 5.15 keeps a repeated key's later value in objects of up to 16 members; beyond, its
// sort is not stable and it keeps the earlier or the later value by chance (SafeJson keeps the
// later), so where a text holding such an object gives two documents, only their outermost keys
// or length must agree. Objects are compared by their members, whatever the order Qt keeps
// them in (see members()). With keys that Qt compares unevenly (oddKeys()), SafeJson's
// outermost keys must be among Qt's, and with a large object as well only the errors must
// agree. Qt's parse loses memory on repeated keys, so the leak check looks away from it (and
// only from it).
#include "safejson.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVarLengthArray>
#include <QVector>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// LeakSanitizer's switches, where it is linked in.
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace {

QJsonDocument qtParse(const QByteArray &text, QJsonParseError *error)
{
    if (__lsan_disable)
        __lsan_disable();
    const QJsonDocument doc = QJsonDocument::fromJson(text, error);
    if (__lsan_enable)
        __lsan_enable();
    return doc;
}

// Whether an object of a text Qt parsed has more than 16 members.
bool largeObject(const QByteArray &text)
{
    QVarLengthArray<int, 64> members; // per open bracket: the members so far, -1 in an array
    bool inString = false;
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
            members.append(c == '{' ? 1 : -1);
        else if ((c == '}' || c == ']') && !members.isEmpty())
            members.removeLast();
        else if (c == ',' && !members.isEmpty() && members.last() > 0 && ++members.last() > 16)
            return true;
    }
    return false;
}

// Whether the text may hold keys that Qt compares by rules that do not agree with each other:
// bytes against bytes as C strings (up to a NUL), bytes against UTF-16 by the UTF-8 of the text
// with a lone surrogate as U+FFFD, which two different texts can both equal. Where such keys
// repeat, what Qt drops depends on all the keys it sorts together, and it drops more when it
// sees only some of them, as it does once SafeJson has taken the dropped members out.
bool oddKeys(const QByteArray &text)
{
    if (text.contains('\0') || text.contains("\xef\xbf\xbd"))
        return true;
    for (int i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != '\\')
            continue;
        const QByteArray escape = text.mid(i + 1, 4).toLower();
        if (uchar(text.at(i + 1)) >= 0x80 || escape == "u000" || (escape.startsWith("ud") && escape.size() == 4
                && escape.at(2) >= '8'))
            return true;
        ++i;
    }
    return false;
}

// An object's members in an order of their own: Qt orders keys of a different spelling (bytes
// against UTF-16) in a way that does not agree with how it orders keys of one spelling, so the
// same members may come in another order when the parser sees fewer of them.
QVector<QPair<QString, QJsonValue>> members(const QJsonObject &object)
{
    QVector<QPair<QString, QJsonValue>> list;
    for (auto it = object.begin(); it != object.end(); ++it)
        list.append({it.key(), it.value()});
    std::stable_sort(list.begin(), list.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    return list;
}

// The same values, objects compared by their members; with `keysOnly`, only the keys of the
// outermost object and the length of the outermost array.
bool alike(const QJsonValue &a, const QJsonValue &b, bool keysOnly = false)
{
    if (a.type() != b.type())
        return false;
    if (a.isArray()) {
        const QJsonArray x = a.toArray(), y = b.toArray();
        if (x.size() != y.size())
            return false;
        for (int i = 0; i < x.size() && !keysOnly; ++i)
            if (!alike(x.at(i), y.at(i)))
                return false;
        return true;
    }
    if (a.isObject()) {
        const auto x = members(a.toObject()), y = members(b.toObject());
        if (x.size() != y.size())
            return false;
        for (int i = 0; i < x.size(); ++i)
            if (x.at(i).first != y.at(i).first || (!keysOnly && !alike(x.at(i).second, y.at(i).second)))
                return false;
        return true;
    }
    return a == b;
}

QJsonValue root(const QJsonDocument &doc)
{
    return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

[[noreturn]] void fail(const char *what, const QByteArray &text)
{
    std::fprintf(stderr, "SafeJson and Qt differ (%s) on: %s\n", what, text.toPercentEncoding("{}[]\":,").constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    QJsonParseError safeError{}, qtError{};
    const QJsonDocument safe = SafeJson::parse(text, &safeError);
    const QJsonDocument qt = qtParse(text, &qtError);
    if (safeError.error != qtError.error || safeError.offset != qtError.offset)
        fail("error", text);
    if (safe.isNull() != qt.isNull() || safe.isArray() != qt.isArray())
        fail("kind", text);
    if (safe != qt) {
        // With keys Qt compares unevenly, SafeJson may keep fewer members than Qt.
        const QStringList kept = safe.object().keys(), qtKept = qt.object().keys();
        const bool fewer = std::all_of(kept.begin(), kept.end(), [&qtKept](const QString &k) { return qtKept.contains(k); })
                           && safe.array().size() == qt.array().size();
        const bool large = largeObject(text);
        if (oddKeys(text) ? !large && !fewer : !alike(root(safe), root(qt), large))
            fail("document", text);
    }
    return 0;
}
