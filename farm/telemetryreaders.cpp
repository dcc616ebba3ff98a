/*
 * Converts loosely typed JSON from miner replies into checked values and fills a Device with them.
 * A reading that is absent or unusable becomes -1 or an empty text, and the same values mark an
 * unset Device field. readMeasures fills only unset fields, so the order in which replies are
 * passed to it sets their priority. Brand and model must be set before it runs, because they help
 * choose the unit of the hash rate. Its replyScale argument has the form statedScale returns,
 * where a value not above zero means that no unit was stated.
 */
#include "telemetryreaders.h"

#include "telemetry.h"

#include <QLocale>

#include <cmath>

namespace Telemetry::detail {
namespace {

constexpr int textCap = 256;
constexpr int sensorCap = 16;

// Five significant digits: 61.123456 becomes "61.123", and 50000 is still written without an
// exponent.
QString numberText(double v)
{
    return QString::number(v, 'g', 5);
}

bool startsWith(const QString &text, const char *prefix)
{
    return text.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

// Stores a scaled rate into an unset field.
void store(double &field, double value, double factor)
{
    // Zero counts as set, so a miner that reports a rate of 0 keeps it and later keys cannot
    // replace it.
    if (field >= 0 || value < 0)
        return;
    const double scaled = value * factor;
    if (std::isfinite(scaled) && scaled >= 0)
        field = scaled;
}

} // namespace

// Whitespace is collapsed before the cut, so padding does not use up the length limit.
QString clip(const QString &text)
{
    return text.simplified().left(textCap);
}

// Accepts numbers and numeric strings, read with C locale rules whatever the system locale. Other
// types, including booleans, give -1.
double number(const QJsonValue &value)
{
    double d = -1;
    if (value.isDouble()) {
        d = value.toDouble();
    } else if (value.isString()) {
        bool ok = false;
        d = QLocale::c().toDouble(value.toString(), &ok);
        if (!ok)
            return -1;
    } else {
        return -1;
    }
    // Strings such as "inf" and "nan" can parse, so they are dropped here. The upper bound also
    // keeps a later cast to qint64 in range.
    if (!std::isfinite(d) || d < 0 || d >= 1e18)
        return -1;
    return d;
}

// Key order is priority, and 0 is a valid find: a first key holding 0 hides a later key with a
// larger value.
double metric(const QJsonObject &object, Keys keys)
{
    for (const char *key : keys) {
        const double d = number(object.value(QLatin1String(key)));
        if (d >= 0)
            return d;
    }
    return -1;
}

// A number is turned into its shortest exact text. Blank strings and other types are passed over,
// so the next key gets its turn.
QString text(const QJsonObject &object, Keys keys)
{
    for (const char *key : keys) {
        const QJsonValue v = object.value(QLatin1String(key));
        QString t;
        if (v.isString())
            t = v.toString();
        else if (v.isDouble())
            t = QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
        else
            continue;
        t = clip(t);
        if (!t.isEmpty())
            return t;
    }
    return {};
}

// Takes an object as it is or the first element of an array; null, an empty array or a first
// element that is no object gives an empty object.
QJsonObject first(const QJsonValue &value)
{
    if (value.isObject())
        return value.toObject();
    const QJsonArray array = value.toArray();
    return array.isEmpty() ? QJsonObject() : array.first().toObject();
}

QJsonArray rows(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonArray{value};
    return value.toArray();
}

// The whole text must match, and the result has the spelling of the list: "low" gives "Low", while
// "Low Power" gives an empty text.
QString mode(const QString &text)
{
    for (const char *name : {"Low", "Normal", "High", "Sleep", "Off"}) {
        if (text.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(name);
    }
    return {};
}

// Keeps the brand from appearing twice and fixes its case: brand "Antminer" with model "S19" or
// "ANTMINER S19" gives "Antminer S19".
QString branded(const QString &brand, const QString &model)
{
    if (model.isEmpty() || model.compare(brand, Qt::CaseInsensitive) == 0)
        return brand;
    if (model.startsWith(brand, Qt::CaseInsensitive))
        return brand + model.mid(brand.size());
    return brand + QLatin1Char(' ') + model;
}

QString sensorList(const QJsonArray &values, int limit)
{
    QStringList texts;
    for (const QJsonValue &v : values) {
        const double d = number(v);
        // A value above the limit is left out, not clamped: 61, "62.5" and 900 with limit 200 give
        // "61 / 62.5". Dropped values do not count towards the cap.
        if (d >= 0 && d <= limit)
            texts.append(numberText(d));
        if (texts.size() >= sensorCap)
            break;
    }
    return texts.join(QStringLiteral(" / "));
}

// Reads keys such as temp1 to temp16. A positive "fan_num" changes both the range and the
// treatment of zero for fans.
QString indexed(const QJsonObject &object, const char *prefix, int limit)
{
    static const MinerHealth::detail::NumberedKeys temps("temp"), fans("fan");
    const bool fan = qstrcmp(prefix, "fan") == 0;
    const MinerHealth::detail::NumberedKeys *known = fan ? &fans : qstrcmp(prefix, "temp") == 0 ? &temps : nullptr;
    const QString base = QString::fromLatin1(prefix);
    const auto at = [&](int i) { return object.value(known ? (*known)[i] : base + QString::number(i)); };
    QJsonArray collected;
    const double fanCount = fan ? number(object.value(QLatin1String("fan_num"))) : -1;
    // The count is clamped as a double before the cast: a missing "fan_num" gives 0 and 40 gives
    // 16.
    const int count = int(std::min(std::max(fanCount, 0.0), double(sensorCap)));
    // Fans keyed by header position are read like any other numbered sensor.
    if (fanCount > 0 && !MinerHealth::detail::positionalFans(object, count)) {
        // The firmware has stated how many fans there are, so a 0 within that count is kept and
        // shows a standing fan.
        for (int i = 1; i <= count; ++i) {
            const QJsonValue v = at(i);
            if (number(v) >= 0)
                collected.append(v);
        }
    } else {
        // Without a usable count a 0 cannot be told from an unused slot, so only positive values
        // are taken.
        for (int i = 1; i <= sensorCap; ++i) {
            const QJsonValue v = at(i);
            if (number(v) > 0)
                collected.append(v);
        }
    }
    return sensorList(collected, limit);
}

// The first entry with an address is a provisional choice that an active entry further down
// replaces; the search ends at the active one.
void readPool(Device &device, const QJsonArray &pools)
{
    for (const QJsonValue &entryValue : pools) {
        const QJsonObject entry = entryValue.toObject();
        QString address;
        if (entry.value(QLatin1String("URL")).isString())
            address = entry.value(QLatin1String("URL")).toString();
        else if (entry.value(QLatin1String("url")).isString())
            address = entry.value(QLatin1String("url")).toString();
        address = address.trimmed();
        if (address.isEmpty())
            continue;

        const int scheme = address.lastIndexOf(QLatin1String("://"));
        if (scheme >= 0)
            address = address.mid(scheme + 3);
        // The path goes before the search for "@", so an "@" inside the path is not taken for the
        // end of the user part. What remains is the host with its port, without login data.
        address = address.section(QLatin1Char('/'), 0, 0);
        const int at = address.lastIndexOf(QLatin1Char('@'));
        if (at >= 0)
            address = address.mid(at + 1);
        address = address.section(QLatin1Char('?'), 0, 0);
        address = address.section(QLatin1Char('#'), 0, 0);

        // Compared with a JSON true, so a string "true" does not mark the pool as active.
        const bool active = entry.value(QLatin1String("Stratum Active")) == QJsonValue(true)
            || entry.value(QLatin1String("stratum-active")) == QJsonValue(true);
        if (active || device.pool.isEmpty()) {
            // Pool and worker are set together from one entry, so the worker shown belongs to the
            // pool shown, even if it is empty.
            device.pool = clip(address);
            device.worker = text(entry, {"User", "user", "account"});
        }
        if (active)
            break;
    }
}

// All rows are tried without board texts first; those are considered only when no row gave a scale
// that way.
double statedScale(const QJsonArray &rows)
{
    for (const bool boards : {false, true}) {
        for (const QJsonValue &row : rows) {
            const double scale = MinerHealth::detail::statedRateScale(row.toObject(), boards);
            if (scale > 0)
                return scale;
        }
    }
    return -1;
}

void readMeasures(Device &device, const QJsonObject &object, double replyScale)
{
    if (object.isEmpty())
        return;

    if (device.uptime < 0) {
        const double elapsed = metric(object, {"Elapsed", "elapsed"});
        if (elapsed >= 0)
            device.uptime = qint64(elapsed);
    }
    if (device.watts < 0) {
        const double watts = metric(object, {"Power", "watt"});
        if (watts >= 0)
            device.watts = watts;
    }
    // An unrecognised mode text gives an empty result, so the field stays open for a later reply.
    // The MAC below behaves the same way.
    if (device.mode.isEmpty())
        device.mode = mode(text(object, {"Power Mode", "power-mode", "Mode"}));
    if (device.mac.isEmpty())
        device.mac = Telemetry::normalizeMac(text(object, {"MAC", "mac", "macaddr"}));
    if (device.firmware.isEmpty())
        device.firmware = text(object, {"Firmware Version", "CompileTime", "Firmware"}).remove(QLatin1Char('\''));
    if (device.temperatures.isEmpty())
        device.temperatures = indexed(object, "temp", 200);
    if (device.fans.isEmpty())
        device.fans = indexed(object, "fan", 50000);
    // Fallback for replies that name fans by air direction. Missing keys are dropped by
    // sensorList, but a speed of 0 is kept here.
    if (device.fans.isEmpty()) {
        QJsonArray speeds;
        for (const char *key : {"Fan Speed In", "Fan Speed Out", "fan-speed-in", "fan-speed-out"})
            speeds.append(object.value(QLatin1String(key)));
        device.fans = sensorList(speeds, 50000);
    }

    // For these models the rate keys are left unread; everything above has still been filled in.
    if (startsWith(device.model, "Antminer Z"))
        return;

    // Brings spellings together: "GH/s" and "gh" both become "GH".
    QString unit = text(object, {"rate_unit", "rate-unit"}).toUpper();
    unit.remove(QLatin1String("/S")).remove(QLatin1Char(' '));
    // Without a unit key, the unit the firmware writes in its own hashrate texts decides: the
    // object's own, else those of the reply it came from; only where the reply states none does
    // the model decide.
    double stated = -1;
    if (unit.isEmpty()) {
        const double own = MinerHealth::detail::statedRateScale(object, false);
        const double scale = own > 0 ? own : replyScale;
        // Converts the stated scale to TH/s: a scale of 1 becomes 0.001 and 1000 becomes 1.
        if (scale > 0)
            stated = scale * 0.001;
    }
    // Stays negative for an unknown unit, or when neither a unit, a stated scale nor the Antminer
    // brand helps; the keys without a unit in their name are then skipped instead of guessed.
    double factor = -1;
    if (unit == QLatin1String("TH") || unit == QLatin1String("THS"))
        factor = 1;
    else if (unit == QLatin1String("GH") || unit == QLatin1String("GHS"))
        factor = 0.001;
    else if (unit == QLatin1String("MH") || unit == QLatin1String("MHS"))
        factor = 1e-6;
    else if (stated > 0)
        factor = stated;
    else if (unit.isEmpty() && device.brand == QLatin1String("Antminer"))
        factor = startsWith(device.model, "Antminer L") ? 1e-6 : 0.001;
    if (factor > 0) {
        // With unit "GH", a "rate_5s" of 110000 is stored as 110 TH/s.
        store(device.rate, metric(object, {"RT", "rate_5s", "rate_30s"}), factor);
        store(device.rateAverage, metric(object, {"AVG", "rate_avg"}), factor);
    }

    // Scrypt firmware of the L series that states no unit at all (L3, L7) writes megahashes
    // under its "GHS" keys; stock L9 and L11 firmware writes gigahashes there and says so in
    // its hashrate texts (in "stats" perhaps only in the chain texts).
    double ghFactor = 0.001;
    // On an L model, "GHS 5s" of 9500 gives 0.0095 TH/s when no unit is stated, but 9.5 TH/s when
    // the stated scale is 1.
    if (stated > 0)
        ghFactor = stated;
    else if (startsWith(device.model, "Antminer L") && unit.isEmpty())
        ghFactor = 1e-6;
    // These keys carry their unit in the name. Since store skips a set field, the order of the
    // calls is the priority, with the rates from the keys above coming first.
    store(device.rate, metric(object, {"THS 5s", "THS 1m"}), 1);
    store(device.rateAverage, metric(object, {"THS av"}), 1);
    store(device.rate, metric(object, {"GHS 5s", "GHS 30s", "GHS 1m", "GHS 5m"}), ghFactor);
    store(device.rateAverage, metric(object, {"GHS av", "GHS avg"}), ghFactor);
    store(device.rate, metric(object, {"MHS 1m", "MHS 30s", "MHS 5s", "MHS 5m", "MHS 15m"}), 1e-6);
    store(device.rateAverage, metric(object, {"MHS av", "MHS avg"}), 1e-6);
    store(device.rate, metric(object, {"KHS 5s", "KHS 1m"}), 1e-9);
    store(device.rateAverage, metric(object, {"KHS av"}), 1e-9);
}

} // namespace Telemetry::detail
