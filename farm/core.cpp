/*
 * Turns raw miner records and user text into the values the program shows, stores and acts on.
 * Address text runs through addressEntries, targets and allowed, and one bad entry empties the
 * whole result. Readings pass through known, which takes a negative or non-finite number as not
 * reported, so metric, power and aggregate agree on what counts. Manual power is looked up in the
 * caller's settings under manualKey, and aggregate gets each online device's power that way. Apart
 * from constant tables and patterns nothing is kept between calls, so the functions need no call
 * order.
 */
#include "core.h"

#include "telemetry.h"
#include "whatsminerapi.h"

#include <QHash>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>

#include <cmath>

// Device is a plain record; its special members are the compiler's member-wise ones.
static_assert(std::is_nothrow_move_constructible_v<Device>);

namespace Farm {
namespace {

// Caps a single range before it is expanded as well as the finished list, so an entry spanning a
// whole /16 is refused without looping over 65536 addresses.
constexpr int maxTargets = 1024;
// Limits stored manual readings only; the device's own reading is not held to it.
constexpr double maxManualWatts = 100000;

QString unknown()
{
    return QStringLiteral("—");
}

bool known(double value)
{
    // Zero counts as known, since a stopped miner can really report 0. Infinity would pass the
    // sign test alone and then spoil every sum it entered.
    return std::isfinite(value) && value >= 0;
}

// A canonical dotted private address (not loopback); its value goes to address.
bool allowed(const QString &text, quint32 &address)
{
    QHostAddress host;
    if (!host.setAddress(text) || host.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    // The round trip through toString refuses text that parses but is spelled another way, such as
    // an octet with leading zeros. The address is written only after every test has passed.
    if (host.toString() != text || !WhatsMinerApi::isLocalIpv4(text) || host.isLoopback())
        return false;
    address = host.toIPv4Address();
    return true;
}

bool commandableBrand(const QString &brand)
{
    return brand == QLatin1String("WhatsMiner") || brand == QLatin1String("Antminer");
}

} // namespace

bool scrypt(const Device &device)
{
    return device.model.startsWith(QLatin1String("Antminer L"), Qt::CaseInsensitive);
}

int rateDecimals(const Device &device, int decimals)
{
    // A rate of 0.0095 TH/s would show as 0.01 with two decimals; six keep it at 0.009500.
    return scrypt(device) ? 6 : decimals;
}

QStringList addressEntries(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    return text.split(separators, Qt::SkipEmptyParts);
}

quint32 ipv4(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return 0;
    quint32 value = 0;
    for (const QString &part : parts) {
        bool ok = false;
        const uint octet = part.toUInt(&ok);
        // Leading zeros pass here, unlike in targets: 010 is read as decimal 10.
        if (!ok || octet > 255 || part.isEmpty() || part.size() > 3)
            return 0;
        value = value << 8 | octet;
    }
    return value;
}

QStringList targets(QString text)
{
    QStringList list;
    QSet<quint32> seen;
    const QStringList entries = addressEntries(text);
    for (const QString &entry : entries) {
        const QStringList parts = entry.split(QLatin1Char('-'));
        // A list with one unusable entry gives nothing at all, so a typing mistake cannot quietly
        // shrink the set of addresses.
        if (parts.size() > 2)
            return {};
        quint32 start = 0;
        if (!allowed(parts.at(0), start))
            return {};
        quint32 end = start;
        if (parts.size() == 2) {
            QString last = parts.at(1);
            // The short form 10.0.0.5-20 keeps the first three fields of the start.
            if (!last.contains(QLatin1Char('.')))
                last = parts.at(0).section(QLatin1Char('.'), 0, 2) + QLatin1Char('.') + last;
            if (!allowed(last, end) || end < start || end - start >= quint32(maxTargets))
                return {};
        }
        if ((start >> 16) != (end >> 16))
            return {};
        // The end test sits after the body, so both ends are included and a single address, whose
        // end equals its start, runs exactly once.
        for (quint32 address = start;; ++address) {
            // The set spans all entries, so overlapping ranges add an address once and repeats do
            // not use up the limit.
            if (!seen.contains(address)) {
                seen.insert(address);
                list.append(QHostAddress(address).toString());
                if (list.size() > maxTargets)
                    return {};
            }
            if (address == end)
                break;
        }
    }
    return list;
}

QString csv(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '))
        .replace(QLatin1Char('\r'), QLatin1Char(' '))
        .replace(QLatin1Char('\t'), QLatin1Char(' '));
    // Only the test looks at the trimmed copy; the field itself keeps its outer blanks.
    const QString trimmed = text.trimmed();
    // A spreadsheet runs a cell beginning with one of these as a formula, even after blanks.
    if (!trimmed.isEmpty() && QStringLiteral("=+-@").contains(trimmed.front()))
        text.prepend(QLatin1Char('\''));
    // CSV writes a quote inside a quoted field as two quotes. This must come before the outer
    // quotes are added, or they would be doubled too.
    text.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString metric(double value, int decimals)
{
    return known(value) ? QString::number(value, 'f', decimals) : unknown();
}

QString up(qint64 seconds, bool russian)
{
    if (seconds < 0)
        return unknown();
    const QLatin1Char zero('0');
    // Hours wrap at 24 because whole days go in front: 90061 seconds gives 01:01:01 and then the
    // prefix for 1 day.
    QString text = QStringLiteral("%1:%2:%3")
                       .arg(seconds / 3600 % 24, 2, 10, zero)
                       .arg(seconds / 60 % 60, 2, 10, zero)
                       .arg(seconds % 60, 2, 10, zero);
    if (seconds >= 86400)
        text.prepend(QString::number(seconds / 86400) + (russian ? QStringLiteral(" д ") : QStringLiteral(" d ")));
    return text;
}

QString manualKey(const Device &device)
{
    // Anchored to the very end: a trailing line break must not slip into a settings key.
    static const QRegularExpression modeName(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9 _-]{1,32}")));
    const QString mac = Telemetry::normalizeMac(device.mac);
    // A miner that reports no work mode keeps its reading under "-".
    const QString mode = device.mode.isEmpty() ? QStringLiteral("-") : device.mode;
    // The allowed characters leave out the slash, which QSettings takes as a group separator, so a
    // reported mode cannot add a level to the key. Without a usable MAC there is no key, and power
    // then reports unknown.
    if (mac.isEmpty() || !modeName.match(mode).hasMatch())
        return {};
    return QStringLiteral("minerPower/") + mac + QLatin1Char('/') + mode;
}

double power(const Device &device, const QSettings &settings)
{
    if (!device.online)
        return -1;
    // A measured value wins even when it is 0; the manual one only fills a gap.
    if (known(device.watts))
        return device.watts;
    const QString key = manualKey(device);
    if (key.isEmpty())
        return -1;
    bool ok = false;
    // A missing key yields the default -1, which known refuses below, so it ends as unknown just
    // like text that is not a number.
    const double watts = settings.value(key, -1).toDouble(&ok);
    return ok && known(watts) && watts <= maxManualWatts ? watts : -1;
}

Totals aggregate(const QVector<Device> &devices, const QSettings &settings)
{
    Totals totals;
    for (const Device &device : devices) {
        // An offline device adds to attention and nothing else, so its last rates and power stay
        // out of the sums.
        if (!device.online) {
            ++totals.attention;
            continue;
        }
        ++totals.online;
        if (device.health.state() == 0)
            ++totals.attention;

        // Scrypt miners report TH/s like every device; their totals are kept in GH/s.
        const bool isScrypt = scrypt(device);
        // Brings a Scrypt rate of 0.0095 TH/s to 9.5 GH/s; other rates pass unchanged.
        const double scale = isScrypt ? 1000 : 1;
        // Each sum has its own count, raised only for known readings, so a caller can tell a real
        // total of 0 from no readings and can see how many devices it covers.
        if (known(device.rate)) {
            (isScrypt ? totals.scryptRate : totals.rate) += device.rate * scale;
            ++(isScrypt ? totals.scryptRateCount : totals.rateCount);
        }
        if (known(device.rateAverage)) {
            (isScrypt ? totals.scryptAverage : totals.rateAverage) += device.rateAverage * scale;
            ++(isScrypt ? totals.scryptAverageCount : totals.averageCount);
        }

        const double watts = power(device, settings);
        if (watts >= 0) {
            totals.kilowatts += watts / 1000;
            ++totals.powered;
            if (device.watts < 0)
                ++totals.manual;
        }
    }
    return totals;
}

bool supported(const Device &device)
{
    return device.online && commandableBrand(device.brand);
}

bool match(const Device &earlier, const Device &fresh)
{
    if (!earlier.online || !commandableBrand(earlier.brand) || !fresh.online)
        return false;
    // Equal brands also mean the fresh device is commandable, which is why only the earlier one is
    // tested above.
    if (earlier.ip != fresh.ip || earlier.brand != fresh.brand || earlier.model != fresh.model)
        return false;
    const QString mac = Telemetry::normalizeMac(earlier.mac);
    // Two missing MACs must not count as equal, or a different miner that took over the address
    // could pass as the earlier one.
    return !mac.isEmpty() && Telemetry::normalizeMac(fresh.mac) == mac;
}

QString mode(const QString &workMode, bool russian)
{
    if (workMode.isEmpty())
        return unknown();
    if (russian) {
        static const QHash<QString, QString> names{
            {QStringLiteral("Low"), QStringLiteral("Пониженный")},
            {QStringLiteral("Normal"), QStringLiteral("Обычный")},
            {QStringLiteral("High"), QStringLiteral("Повышенный")},
            {QStringLiteral("Sleep"), QStringLiteral("Сон")},
            {QStringLiteral("Off"), QStringLiteral("Выключение")},
        };
        // A name outside the table falls through and is shown as the miner gave it.
        const auto name = names.constFind(workMode);
        if (name != names.constEnd())
            return *name;
    }
    return workMode;
}

QVector<Device> example()
{
    // Fractions of the device rate for its three boards. Each set adds up to 1, so the boards sum
    // to the rate of the device.
    static constexpr double shares[] = {0.34, 0.328, 0.332};
    static constexpr double laggingShares[] = {0.11, 0.44, 0.45};
    constexpr int count = 9;
    QVector<Device> farm;
    farm.reserve(count);
    for (int i = 0; i < count; ++i) {
        Device d;
        const bool antminer = i % 3 == 0;
        // The 192.0.2 block is reserved for documentation, so the demo addresses belong to no real
        // miner.
        d.ip = QStringLiteral("192.0.2.%1").arg(21 + i);
        d.brand = antminer ? QStringLiteral("Antminer") : QStringLiteral("WhatsMiner");
        d.model = d.brand + (antminer ? QStringLiteral(" S19 Pro") : i % 2 ? QStringLiteral(" M50S") : QStringLiteral(" M60"));
        d.online = i != 7;
        d.mode = i % 3 == 1 ? QStringLiteral("Low") : QStringLiteral("Normal");
        d.rate = i == 4 ? 61.07 : 110.28 + 2.14 * i;
        d.rateAverage = 110.11 + 2.03 * i;
        d.watts = 2930 + 39 * i;
        d.uptime = 132452 + 21197 * i;
        d.temperatures = QStringLiteral("%1 / %2 / %3").arg(56 + i).arg(59 + i).arg(62 + i);
        d.fans = QStringLiteral("3440 / 3520");
        d.pool = QStringLiteral("pool.example.com:443");
        d.worker = QStringLiteral("demo.worker") + QString::number(i + 1);
        d.health.source = antminer ? 3 : 2;
        if (i == 4)
            d.health.events.append({QStringLiteral("350"), QStringLiteral("14:04"), QString()});
        if (d.online) {
            // Device 4 runs at 61.07 TH/s, so its first board gets about 6718 GH/s and the others
            // 26871 and 27482. Their median is about 27176, and the first board is far below 75
            // percent of it.
            const double *share = i == 4 ? laggingShares : shares;
            for (int b = 0; b < 3; ++b) {
                MinerHealth::Board board;
                board.number = b + 1;
                board.slot = b;
                board.chips = antminer ? 76 : 111;
                board.rate = d.rate * 1000 * share[b];
                board.rate15m = board.rate * 0.995;
                d.health.boards.append(board);
            }
            // The slow flags come from the same rules as for real miners. Every demo uptime is far
            // beyond the warm-up limit, so the boards do get assessed.
            MinerHealth::assessBoards(d.health, d.uptime, false, false);
        }
        farm.append(d);
    }
    return farm;
}

} // namespace Farm
