#include "energyhistory.h"

#include "jsonnumber.h"
#include "safejson.h"
#include "telemetry.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QHash>
#include <QMap>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace EnergyHistory {

namespace {

const QString dailyKey = QStringLiteral("energyHistory/daily");

constexpr qint64 lastTime = 253402300799; // the last second of the year 9999
constexpr double maxWatts = 100000;
constexpr double maxPrice = 1000000000;
constexpr int kept = 96;

QString samplesKey(const QString &mac)
{
    return QStringLiteral("energyHistory/samples/") + mac;
}

constexpr int longestRead = 16384;

// A stored value's text, parsed only when it is at most 16384 bytes long.
QJsonDocument parse(const QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.size() > longestRead)
        return {};
    QJsonParseError error{};
    const QJsonDocument document = SafeJson::parse(bytes, &error);
    return error.error == QJsonParseError::NoError ? document : QJsonDocument();
}

QJsonDocument read(const QSettings &settings, const QString &key)
{
    return parse(settings.value(key).toByteArray());
}

void write(QSettings &settings, const QString &key, const QJsonDocument &document)
{
    settings.setValue(key, document.toJson(QJsonDocument::Compact));
}

// A miner's sample list as the record last wrote it, with where each entry begins, so that
// the next record splices its new entry into the stored text instead of parsing the whole
// list and writing it out again. It serves only while the stored value is byte for byte
// that text, so a value changed behind the record's back is read the careful way.
struct Written {
    QByteArray text;
    QVector<int> starts;
    qint64 time = -1; // of the last entry
};

// The lists one settings object holds, kept as its child so that they go with it; only the
// lists of the latest record are kept.
class WrittenLists : public QObject {
public:
    explicit WrittenLists(QSettings &settings)
        : QObject(&settings)
    {
    }

    QHash<QString, Written> lists;
};

WrittenLists &writtenLists(QSettings &settings)
{
    for (QObject *child : settings.children())
        if (auto *lists = dynamic_cast<WrittenLists *>(child))
            return *lists;
    return *new WrittenLists(settings);
}

// Where each element of a compact JSON array begins.
QVector<int> elementStarts(const QByteArray &text)
{
    QVector<int> starts;
    if (text.size() <= 2)
        return starts;
    starts.append(1);
    int depth = 0;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"')
            quoted = true;
        else if (c == '[' || c == '{')
            ++depth;
        else if (c == ']' || c == '}')
            --depth;
        else if (c == ',' && depth == 1)
            starts.append(i + 1);
    }
    return starts;
}

// One sample as compact JSON: [time,watts,rate,manual].
void appendSample(QByteArray &out, qint64 t, double power, double rate, bool manual)
{
    out.append('[');
    JsonNumber::append(out, double(t));
    out.append(',');
    JsonNumber::append(out, power);
    out.append(',');
    JsonNumber::append(out, rate);
    manual ? out.append(",true]", 6) : out.append(",false]", 7);
}

// The stored list read whole, its sample of the same second replaced, trimmed to the newest
// entries and extended, and written as Qt writes it.
Written rewrite(const QByteArray &stored, qint64 t, double power, double rate, bool manual)
{
    QJsonArray samples = parse(stored).array();
    if (!samples.isEmpty() && samples.last().toArray().at(0).toDouble(-1) == double(t))
        samples.removeLast();
    while (samples.size() > kept - 1)
        samples.removeFirst();
    samples.append(QJsonArray{t, power, rate, manual});
    Written list;
    list.text = QJsonDocument(samples).toJson(QJsonDocument::Compact);
    list.starts = elementStarts(list.text);
    list.time = t;
    return list;
}

// The same change on the text the record wrote last time.
void splice(Written &list, qint64 t, double power, double rate, bool manual)
{
    const QByteArray &text = list.text;
    QVector<int> &starts = list.starts;
    int count = starts.size();
    if (count > 0 && list.time == t)
        --count;
    const int first = std::max(0, count - (kept - 1));
    QByteArray next;
    next.reserve(text.size() + 48);
    next.append('[');
    const int shift = first < count ? starts.at(first) - 1 : 0;
    if (first < count) {
        const int end = count < starts.size() ? starts.at(count) - 1 : text.size() - 1;
        next.append(text.constData() + starts.at(first), end - starts.at(first));
        next.append(',');
    }
    starts.remove(count, starts.size() - count);
    starts.remove(0, first);
    for (int &start : starts)
        start -= shift;
    starts.append(next.size());
    appendSample(next, t, power, rate, manual);
    next.append(']');
    list.text = next;
    list.time = t;
}

bool within(double value, double low, double high)
{
    return std::isfinite(value) && value >= low && value <= high;
}

// A whole number of seconds between the epoch and the end of year 9999, else -1.
qint64 timeOf(const QJsonValue &value)
{
    const double time = value.toDouble(-1);
    return within(time, 0, double(lastTime)) && std::floor(time) == time ? qint64(time) : -1;
}

QString isoDate(const QDateTime &when)
{
    return when.date().toString(Qt::ISODate);
}

Total loadTotal(const QJsonObject &daily, const QDateTime &now)
{
    if (daily.value(QLatin1String("date")).toString() != isoDate(now))
        return {};
    const double storedSeconds = daily.value(QLatin1String("seconds")).toDouble(-1);
    const qint64 seconds = within(storedSeconds, -2147483648.0, 2147483647.0) && std::floor(storedSeconds) == storedSeconds
                               ? qint64(storedSeconds)
                               : -1;
    const double kwh = daily.value(QLatin1String("kwh")).toDouble(-1);
    const double cost = daily.value(QLatin1String("cost")).toDouble(-1);
    const QJsonValue estimated = daily.value(QLatin1String("estimated"));
    if (seconds < 0 || seconds > 93600 || !within(kwh, 0, double(seconds) * 1024 * maxWatts / 3600000)
        || !within(cost, 0, kwh * maxPrice) || !estimated.isBool())
        return {};
    return Total{kwh, cost, seconds, estimated.toBool()};
}

// The same farm under the same tariffs gives the same key, so that an interval is counted
// only between two readings of one set of miners at one set of prices.
QString rosterKey(const Rates &rates, const QMap<QString, int> &macs)
{
    QJsonArray parts{rates.dayPrice, rates.split};
    if (rates.split) {
        parts.append(rates.nightPrice);
        parts.append(rates.from);
        parts.append(rates.to);
    }
    for (auto mac = macs.constBegin(); mac != macs.constEnd(); ++mac)
        parts.append(mac.key());
    const QByteArray text = QJsonDocument(parts).toJson(QJsonDocument::Compact);
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

} // namespace

bool night(const Rates &rates, int minute)
{
    const auto inDay = [](int value) { return value >= 0 && value <= 1439; };
    if (!rates.split || !inDay(minute) || !inDay(rates.from) || !inDay(rates.to) || rates.from == rates.to)
        return false;
    if (rates.from < rates.to)
        return minute >= rates.from && minute < rates.to;
    return minute >= rates.from || minute < rates.to;
}

Total today(const QSettings &settings, const QDateTime &now)
{
    if (!now.isValid())
        return {};
    return loadTotal(read(settings, dailyKey).object(), now);
}

QVector<Sample> history(const QSettings &settings, const QString &mac)
{
    const QString key = Telemetry::normalizeMac(mac);
    if (key.isEmpty())
        return {};
    const QJsonArray entries = read(settings, samplesKey(key)).array();
    QVector<Sample> samples;
    for (int i = std::max(0, int(entries.size()) - kept); i < entries.size(); ++i) {
        const QJsonArray entry = entries.at(i).toArray();
        if (!entries.at(i).isArray() || entry.size() != 4)
            continue;
        const qint64 time = timeOf(entry.at(0));
        const double watts = entry.at(1).toDouble(-1);
        const double rate = entry.at(2).toDouble(-2);
        if (time < 0 || (!samples.isEmpty() && time <= samples.constLast().time) || !within(watts, 0, maxWatts)
            || !(rate == -1 || within(rate, 0, maxPrice)) || !entry.at(3).isBool())
            continue;
        const double jth = watts / rate;
        samples.append(Sample{time, watts, rate, rate > 0 && watts > 0 && std::isfinite(jth) ? jth : -1,
                              entry.at(3).toBool()});
    }
    return samples;
}

void record(QSettings &settings, const QVector<Device> &devices, const QDateTime &when, const Rates &rates)
{
    if (!when.isValid() || when.toMSecsSinceEpoch() < 0)
        return;
    const qint64 t = when.toSecsSinceEpoch();
    const QJsonObject daily = read(settings, dailyKey).object();
    const qint64 prev = timeOf(daily.value(QLatin1String("time")));
    // The clock went back: nothing is written until it passes the stored time again.
    if (t < prev)
        return;
    Total totals = loadTotal(daily, when);

    QMap<QString, int> macs;
    for (const Device &device : devices)
        ++macs[Telemetry::normalizeMac(device.mac)];

    bool complete = !devices.isEmpty() && devices.size() <= 1024 && within(rates.dayPrice, 0, maxPrice);
    if (rates.split)
        complete = complete && within(rates.nightPrice, 0, maxPrice) && rates.from >= 0 && rates.from <= 1439
                   && rates.to >= 0 && rates.to <= 1439 && rates.from != rates.to;
    double sum = 0;
    bool anyManual = false;
    WrittenLists &previous = writtenLists(settings);
    QHash<QString, Written> latest;
    latest.reserve(devices.size());
    for (const Device &device : devices) {
        const QString mac = Telemetry::normalizeMac(device.mac);
        const double power = Farm::power(device, settings);
        if (mac.isEmpty() || macs.value(mac) != 1 || !device.online || !within(power, 0, maxWatts)
            || (power == 0 && device.rate > 0)) {
            complete = false;
            continue;
        }
        const bool manual = !(std::isfinite(device.watts) && device.watts >= 0);
        const double rate = within(device.rate, 0, maxPrice) ? device.rate : -1;
        const QString key = samplesKey(mac);
        const QByteArray stored = settings.value(key).toByteArray();
        Written list = previous.lists.take(key);
        if (!list.text.isEmpty() && stored == list.text)
            splice(list, t, power, rate, manual);
        else
            list = rewrite(stored, t, power, rate, manual);
        settings.setValue(key, list.text);
        // A list too long to be read back is read (as empty) the careful way next time.
        if (list.text.size() <= longestRead)
            latest.insert(key, std::move(list));
        sum += power;
        anyManual = anyManual || manual;
    }
    previous.lists.swap(latest);

    QString key;
    if (complete) {
        key = rosterKey(rates, macs);
        const qint64 elapsed = t - prev;
        const double prevWatts = daily.value(QLatin1String("watts")).toDouble(-1);
        if (prev != -1 && elapsed >= 1 && elapsed <= 600 && daily.value(QLatin1String("key")).toString() == key
            && within(prevWatts, 0, double(devices.size()) * maxWatts) && daily.value(QLatin1String("manual")).isBool()) {
            const bool estimatedNow = anyManual || daily.value(QLatin1String("manual")).toBool();
            const QDateTime start = when.addMSecs(-(when.toMSecsSinceEpoch() % 1000)).addSecs(-elapsed);
            // Pieces that end at whole minutes of the local clock, each priced at its own tariff.
            for (qint64 offset = 0; offset < elapsed;) {
                const QDateTime piece = start.addSecs(offset);
                const qint64 length = std::min<qint64>(60 - piece.time().second(), elapsed - offset);
                if (piece.date() == when.date()) {
                    const int minute = piece.time().hour() * 60 + piece.time().minute();
                    const double price = night(rates, minute) ? rates.nightPrice : rates.dayPrice;
                    const double power = prevWatts + (sum - prevWatts) * (double(offset) + double(length) / 2) / double(elapsed);
                    const double energy = power * double(length) / 3600000;
                    totals.kwh += energy;
                    totals.cost += energy * price;
                    totals.seconds += length;
                    totals.estimated = totals.estimated || estimatedNow;
                }
                offset += length;
            }
        }
    }

    QJsonObject next{
        {QStringLiteral("date"), isoDate(when)},
        {QStringLiteral("time"), t},
        {QStringLiteral("kwh"), totals.kwh},
        {QStringLiteral("cost"), totals.cost},
        {QStringLiteral("seconds"), totals.seconds},
        {QStringLiteral("estimated"), totals.estimated},
        {QStringLiteral("key"), key},
        {QStringLiteral("watts"), complete ? sum : -1.0},
        {QStringLiteral("manual"), anyManual},
    };
    write(settings, dailyKey, QJsonDocument(next));
}

} // namespace EnergyHistory
