/*
 * Converts a Device to JSON text and back through two small helpers, Writer and Reader. text
 * writes the members in call order and nests the health part, built by healthJson and boardJson,
 * as ready-made JSON. device walks the same keys in the parsed object and starts from a default
 * Device, so anything missing or mistyped keeps its default. The two directions share only the key
 * strings, so a new field has to be added to both with the same spelling.
 */
#include "devicejson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QStringList>

#include <cmath>
#include <limits>

namespace DeviceJson {
namespace {

// Writes JSON members in the order given (QJsonObject would sort them).
class Writer {
public:
    // Pass a QString, not a bare string literal: a literal converts to bool before it converts to
    // QString and would be written as true.
    void field(const char *key, const QString &value) { raw(key, quoted(value)); }
    void field(const char *key, double value)
    {
        // The shortest form still reads back as the same double. JSON has no NaN or infinity, so
        // those become -1, the usual mark for unknown.
        raw(key, std::isfinite(value) ? QString::number(value, 'g', QLocale::FloatingPointShortest) : QStringLiteral("-1"));
    }
    void field(const char *key, qint64 value) { raw(key, QString::number(value)); }
    void field(const char *key, int value) { raw(key, QString::number(value)); }
    void field(const char *key, bool value) { raw(key, value ? QStringLiteral("true") : QStringLiteral("false")); }
    // Inserts the value as it stands, so it must already be valid JSON; only the key is quoted
    // here.
    void raw(const char *key, const QString &json)
    {
        parts.append(quoted(QString::fromLatin1(key)) + QLatin1Char(':') + json);
    }
    QString object() const { return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}'); }

    static QString quoted(const QString &text)
    {
        // Leaves escaping to Qt by writing a one-element array and cutting off its brackets: ["a"]
        // is 5 bytes, and the middle 3 are the quoted text.
        const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(array.mid(1, array.size() - 2));
    }

private:
    QStringList parts;
};

QString boardJson(const MinerHealth::Board &b)
{
    Writer w;
    w.field("number", b.number);
    w.field("chips", b.chips);
    w.field("rate", b.rate);
    w.field("hwErrors", b.hwErrors);
    w.field("slot", b.slot);
    w.field("frequency", b.frequency);
    w.field("rate15m", b.rate15m);
    w.field("rateIdeal", b.rateIdeal);
    w.field("chipTempMax", b.chipTempMax);
    w.field("slow", b.slow);
    w.field("gapPercent", b.gapPercent);
    w.field("gap", b.gap);
    w.field("peerMedian", b.peerMedian);
    w.field("rateAverage", b.rateAverage);
    w.field("averaged", b.averaged);
    return w.object();
}

QString healthJson(const MinerHealth::Reading &r)
{
    QStringList boards;
    for (const MinerHealth::Board &b : r.boards)
        boards.append(boardJson(b));
    QStringList events;
    // Each event needs a Writer of its own, because a Writer collects members for one object and
    // is never emptied.
    for (const MinerHealth::Event &e : r.events) {
        Writer w;
        w.field("code", e.code);
        w.field("value", e.value);
        w.field("reason", e.reason);
        events.append(w.object());
    }
    QStringList notes;
    for (const QString &note : r.notes)
        notes.append(Writer::quoted(note));
    // The items are already JSON text, so they are only joined; an empty list gives a pair of
    // brackets.
    const auto list = [](const QStringList &items) { return QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']'); };
    Writer w;
    w.raw("boards", list(boards));
    w.raw("events", list(events));
    w.raw("notes", list(notes));
    // The state is worked out at the time of writing from events, notes, slow boards and the
    // source, which has no member of its own here.
    w.field("state", r.state());
    return w.object();
}

// Reads JSON members into fields, leaving a field as it is when its member is missing or
// of another type.
class Reader {
public:
    explicit Reader(const QJsonObject &object) : o(object) {}
    void field(const char *key, QString &out) const
    {
        const QJsonValue v = o.value(QLatin1String(key));
        // The type test comes first because toString gives an empty text for another type, which
        // would wipe the default.
        if (v.isString())
            out = v.toString();
    }
    void field(const char *key, double &out) const
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isDouble())
            out = v.toDouble();
    }
    template<typename Integer>
    void integer(const char *key, Integer &out) const
    {
        const QJsonValue v = o.value(QLatin1String(key));
        const double d = v.toDouble();
        // Accepts whole numbers within the range of the target type and skips the rest instead of
        // rounding or wrapping: for a 32-bit field both 2.5 and 3000000000 leave it as it was. The
        // range test has to come before the cast, whose result is undefined outside it.
        if (v.isDouble() && d == std::floor(d) && d >= double(std::numeric_limits<Integer>::min())
            && d <= double(std::numeric_limits<Integer>::max()))
            out = Integer(d);
    }
    void field(const char *key, bool &out) const
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isBool())
            out = v.toBool();
    }
    // A missing member or one that is not an array gives an empty array, so callers loop over it
    // without a check.
    QJsonArray array(const char *key) const { return o.value(QLatin1String(key)).toArray(); }

private:
    QJsonObject o;
};

MinerHealth::Board board(const QJsonObject &object)
{
    const Reader r(object);
    MinerHealth::Board b;
    r.integer("number", b.number);
    r.integer("chips", b.chips);
    r.field("rate", b.rate);
    r.integer("hwErrors", b.hwErrors);
    r.integer("slot", b.slot);
    r.field("frequency", b.frequency);
    r.field("rate15m", b.rate15m);
    r.field("rateIdeal", b.rateIdeal);
    r.field("chipTempMax", b.chipTempMax);
    r.field("slow", b.slow);
    r.field("gapPercent", b.gapPercent);
    r.field("gap", b.gap);
    r.field("peerMedian", b.peerMedian);
    r.field("rateAverage", b.rateAverage);
    r.field("averaged", b.averaged);
    return b;
}

MinerHealth::Reading health(const QJsonObject &object)
{
    const Reader r(object);
    MinerHealth::Reading h;
    for (const QJsonValue &v : r.array("boards"))
        h.boards.append(board(v.toObject()));
    // An element that is not an object still adds an event with default fields, whereas a note
    // that is not a string is dropped.
    for (const QJsonValue &v : r.array("events")) {
        const Reader e(v.toObject());
        MinerHealth::Event event;
        e.field("code", event.code);
        e.field("value", event.value);
        e.field("reason", event.reason);
        h.events.append(event);
    }
    for (const QJsonValue &v : r.array("notes")) {
        if (v.isString())
            h.notes.append(v.toString());
    }
    // The written state is not read, since Reading derives it on request.
    return h;
}

} // namespace

Device device(const QJsonObject &object)
{
    const Reader r(object);
    Device d;
    r.field("ip", d.ip);
    r.field("brand", d.brand);
    r.field("model", d.model);
    r.field("mac", d.mac);
    r.field("firmware", d.firmware);
    r.field("mode", d.mode);
    r.field("temperatures", d.temperatures);
    r.field("fans", d.fans);
    r.field("pool", d.pool);
    r.field("worker", d.worker);
    r.field("rate", d.rate);
    r.field("rateAverage", d.rateAverage);
    r.field("watts", d.watts);
    r.integer("uptime", d.uptime);
    r.field("online", d.online);
    d.health = health(object.value(QLatin1String("health")).toObject());
    // Goes through a plain integer so the number can be checked before it becomes an enum value.
    // Starting from the default means a missing member passes the check and changes nothing, while
    // a 7 is ignored.
    qint32 access = d.access;
    r.integer("access", access);
    if (access >= Device::notChecked && access <= Device::unconfirmed)
        d.access = Device::Access(access);
    r.field("platform", d.platform);
    r.field("controlBoard", d.controlBoard);
    r.field("hashBoard", d.hashBoard);
    r.field("apiVersion", d.apiVersion);
    r.integer("apiSwitch", d.apiSwitch);
    r.field("retried", d.retried);
    r.field("webOnly", d.webOnly);
    return d;
}

// Builds the object in the order of the calls, which is the key order readers see and follows the
// declaration of Device. Moving a line changes the text for every device, which matters to
// anything that compares whole texts.
QString text(const Device &d)
{
    Writer w;
    w.field("ip", d.ip);
    w.field("brand", d.brand);
    w.field("model", d.model);
    w.field("mac", d.mac);
    w.field("firmware", d.firmware);
    w.field("mode", d.mode);
    w.field("temperatures", d.temperatures);
    w.field("fans", d.fans);
    w.field("pool", d.pool);
    w.field("worker", d.worker);
    w.field("rate", d.rate);
    w.field("rateAverage", d.rateAverage);
    w.field("watts", d.watts);
    w.field("uptime", d.uptime);
    w.field("online", d.online);
    // Has to go through raw: field would quote the nested object and turn it into a string.
    w.raw("health", healthJson(d.health));
    w.field("access", int(d.access));
    w.field("platform", d.platform);
    w.field("controlBoard", d.controlBoard);
    w.field("hashBoard", d.hashBoard);
    w.field("apiVersion", d.apiVersion);
    w.field("apiSwitch", d.apiSwitch);
    w.field("retried", d.retried);
    w.field("webOnly", d.webOnly);
    return w.object();
}

} // namespace DeviceJson
