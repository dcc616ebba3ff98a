#include "devicejson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QStringList>

#include <cmath>

namespace DeviceJson {
namespace {

// Writes JSON members in the order given (QJsonObject would sort them).
class Writer {
public:
    void field(const char *key, const QString &value) { raw(key, quoted(value)); }
    void field(const char *key, double value)
    {
        raw(key, std::isfinite(value) ? QString::number(value, 'g', QLocale::FloatingPointShortest) : QStringLiteral("-1"));
    }
    void field(const char *key, qint64 value) { raw(key, QString::number(value)); }
    void field(const char *key, int value) { raw(key, QString::number(value)); }
    void field(const char *key, bool value) { raw(key, value ? QStringLiteral("true") : QStringLiteral("false")); }
    void raw(const char *key, const QString &json)
    {
        parts.append(quoted(QString::fromLatin1(key)) + QLatin1Char(':') + json);
    }
    QString object() const { return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}'); }

    static QString quoted(const QString &text)
    {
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
    const auto list = [](const QStringList &items) { return QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']'); };
    Writer w;
    w.raw("boards", list(boards));
    w.raw("events", list(events));
    w.raw("notes", list(notes));
    w.field("state", r.state());
    return w.object();
}

} // namespace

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
