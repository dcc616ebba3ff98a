/*
 * Merges two lists of hash board rows into one reading per board, with rates in GH/s and -1 for an
 * unknown value. The unit of the DEVS rates is settled first, then the DEVS rows are read and the
 * edevs rows laid over them by board index. The merged list is checked for gaps before it may
 * supply device totals, and the result goes to the peer comparison. The device's reported rates,
 * uptime and mode must be set beforehand, because the unit, the totals and the note depend on
 * them.
 */
#include "whatsboards.h"

#include "telemetryreaders.h"

#include <QCoreApplication>
#include <QMap>
#include <QSet>
#include <QVariant>

#include <cmath>

namespace Telemetry::detail {
namespace {

constexpr int maxRows = 32;
constexpr int maxIndex = 31;
// Compared with "greater than", so 900 seconds is the first uptime that counts as warmed up.
constexpr qint64 warmUpSeconds = 899;

// A scaled rate, or -1 when the source is unknown.
double scaled(double value, double factor)
{
    return value >= 0 ? value * factor : -1;
}

// The first of several key lists that yields a value, each with its own factor.
double firstRate(const QJsonObject &row, std::initializer_list<QPair<Keys, double>> sources)
{
    for (const auto &source : sources) {
        const double d = scaled(metric(row, source.first), source.second);
        if (d >= 0)
            return d;
    }
    return -1;
}

int whole(double value, double highest)
{
    // The upper bound keeps the conversion to int in range; 12.7 gives 12, and an unknown or too
    // large value gives -1.
    return value >= 0 && value <= highest ? int(std::trunc(value)) : -1;
}

// What the DEVS rows' megahash keys really hold: 1000 for TH/s, 1 for GH/s, 0.001 for MH/s.
double devsFactor(const Device &device, const QJsonArray &devs)
{
    // The device's rates are in TH/s, so the ratio below shows the unit of the rows. For a 100
    // TH/s miner, rows adding up to 99 give 0.99 (TH/s), 99,000 give 990 (GH/s) and 99,000,000
    // give 990,000 (MH/s).
    double reference = device.rate > 0 ? device.rate : device.rateAverage > 0 ? device.rateAverage : 0;
    double boardSum = 0;
    double factorySum = 0;
    for (const QJsonValue &rowValue : devs) {
        const QJsonObject row = rowValue.toObject();
        const double factory = metric(row, {"Factory GHS", "HS Factory"});
        if (factory > 0)
            factorySum += factory;
        const double rate = metric(row, {"MHS 1m", "MHS 30s", "MHS 5s", "MHS 15m", "MHS av", "HS RT"});
        if (rate >= 0)
            boardSum += rate;
    }
    // The factory rates are in GH/s and stand in, as TH/s, when the miner reported no total.
    if (!(reference > 0))
        reference = factorySum * 0.001;
    // With nothing to compare, the key names are taken at their word: megahashes.
    if (!(boardSum > 0) || !(reference > 0))
        return 0.001;
    const double ratio = boardSum / reference;
    if (ratio >= 0.1 && ratio <= 10)
        return 1000;
    if (ratio >= 100 && ratio <= 10000)
        return 1;
    return 0.001;
}

MinerHealth::Board created(int index)
{
    MinerHealth::Board b;
    // Slots count from 0 and board numbers from 1.
    b.number = index + 1;
    b.slot = index;
    return b;
}

void readDevsRow(MinerHealth::Board &b, const QJsonObject &row, double factor)
{
    // Only the MHS and HS keys need the guessed factor; GHS and THS keys name their unit, so "THS
    // 1m" of 34.5 becomes 34500.
    b.rate = firstRate(row, {{{"MHS 1m", "MHS 30s", "MHS 5s", "HS RT", "MHS 5m"}, factor},
                                {{"GHS 1m", "GHS 5s", "GHS RT"}, 1},
                                {{"THS 1m", "THS 5s", "THS RT"}, 1000}});
    b.rate15m = firstRate(row, {{{"MHS 15m"}, factor}, {{"GHS 15m"}, 1}, {{"THS 15m"}, 1000}});
    b.rateAverage = firstRate(row, {{{"MHS av", "MHS avg"}, factor}, {{"GHS av", "GHS avg"}, 1}, {{"THS av", "THS avg"}, 1000}});
    b.rateIdeal = metric(row, {"Factory GHS", "HS Factory"});
    b.frequency = metric(row, {"Chip Frequency", "Frequency"});
    b.chipTempMax = metric(row, {"Chip Temp Max"});
    b.chips = whole(metric(row, {"Effective Chips", "Chips"}), 65535);
    b.hwErrors = whole(metric(row, {"Hardware Errors", "HW"}), 2147483647.0);
}

void readEdevsRow(MinerHealth::Board &b, const QJsonObject &row)
{
    // A missing edevs value must not erase what the DEVS row supplied, so only known values
    // overwrite.
    const auto replace = [](double &field, double value) {
        if (value >= 0)
            field = value;
    };
    // The edevs rates are in TH/s and are stored as GH/s.
    replace(b.rate, scaled(metric(row, {"hash-realtime", "hash-1min"}), 1000));
    replace(b.rate15m, scaled(metric(row, {"hash-15min", "hash-15m"}), 1000));
    replace(b.rateAverage, scaled(metric(row, {"hash-average"}), 1000));
    replace(b.rateIdeal, scaled(metric(row, {"factory-hash"}), 1000));
    replace(b.frequency, metric(row, {"freq"}));
    replace(b.chipTempMax, metric(row, {"chip-temp-max"}));
    const int chips = whole(metric(row, {"effective-chips"}), 65535);
    if (chips >= 0)
        b.chips = chips;
}

} // namespace

int boardIndex(const QJsonObject &row, int fallback)
{
    for (const char *key : {"Slot", "slot", "ASC", "id"}) {
        if (!row.contains(QLatin1String(key)))
            continue;
        const double d = number(row.value(QLatin1String(key)));
        // The first key present decides, even when its value is unusable: a "Slot" of 2.5 gives -1
        // although "ASC" may hold a good index.
        return d >= 0 && d <= maxIndex && d == std::trunc(d) ? int(d) : -1;
    }
    return fallback;
}

bool negativeFlag(const QJsonValue &value)
{
    // A missing key yields an empty text and so does not count as a negative flag.
    const QString text = value.toVariant().toString().trimmed().toLower();
    return text == QLatin1String("false") || text == QLatin1String("0") || text == QLatin1String("no");
}

void whatsBoards(Device &device, const QJsonArray &devs, const QJsonArray &edevs, const QJsonObject &summary,
    const QJsonObject &v3Summary, int expected)
{
    bool tuning = negativeFlag(summary.value(QLatin1String("Hash Stable")));
    if (!tuning)
        tuning = negativeFlag(v3Summary.value(QLatin1String("up-freq-finish")));

    const double factor = devsFactor(device, devs);
    bool incomplete = devs.size() > maxRows || edevs.size() > maxRows;

    QMap<int, MinerHealth::Board> boards;
    for (int pos = 0; pos < std::min(int(devs.size()), maxRows); ++pos) {
        const QJsonObject row = devs.at(pos).toObject();
        const int index = boardIndex(row, pos);
        // The first row for an index stays; a repeated, empty or unnumbered one is skipped and
        // marks the list as incomplete.
        if (row.isEmpty() || index < 0 || boards.contains(index)) {
            incomplete = true;
            continue;
        }
        MinerHealth::Board &b = boards[index] = created(index);
        readDevsRow(b, row, factor);
        tuning = negativeFlag(row.value(QLatin1String("Upfreq Complete"))) || tuning;
    }

    // Kept apart from boards, because an edevs row for a board known from DEVS is expected; only a
    // repeat within edevs is an error.
    QSet<int> seen;
    for (int pos = 0; pos < std::min(int(edevs.size()), maxRows); ++pos) {
        const QJsonObject row = edevs.at(pos).toObject();
        const int index = boardIndex(row, pos);
        if (row.isEmpty() || index < 0 || seen.contains(index)) {
            incomplete = true;
            continue;
        }
        seen.insert(index);
        if (!boards.contains(index))
            boards.insert(index, created(index));
        MinerHealth::Board &b = boards[index];
        b.slot = index;
        b.number = index + 1;
        readEdevsRow(b, row);
        tuning = negativeFlag(row.value(QLatin1String("up-freq-finish"))) || tuning;
    }

    if (!incomplete) {
        if (expected > 0 && boards.size() != expected)
            incomplete = true;
        // Indices must be consecutive but may start anywhere: 1, 2, 3 passes, while 0, 1, 3 spans
        // 4 places with 3 boards and fails.
        if (!boards.isEmpty() && boards.lastKey() - boards.firstKey() + 1 != boards.size())
            incomplete = true;
    }
    const bool complete = !incomplete && !boards.isEmpty();

    bool allLive = true;
    bool allAverage = true;
    double liveSum = 0;
    double averageSum = 0;
    // Each board is a copy, so the corrections below reach the health list and leave the map
    // alone.
    for (MinerHealth::Board b : std::as_const(boards)) {
        // Flags and sums are taken before the average replaces a missing live rate, so an average
        // never enters the device's live total.
        allLive = allLive && b.rate >= 0;
        allAverage = allAverage && b.rateAverage >= 0;
        liveSum += std::max(b.rate, 0.0);
        averageSum += std::max(b.rateAverage, 0.0);
        if (b.rate < 0 && b.rateAverage >= 0) {
            b.rate = b.rateAverage;
            b.averaged = true;
        }
        if (b.chipTempMax > 200)
            b.chipTempMax = -1;
        device.health.boards.append(b);
    }
    // A partial sum would understate the miner, hence the need for every board. Three boards of
    // 33,000 GH/s give 99 TH/s.
    if (complete && allLive && device.rate < 0)
        device.rate = liveSum * 0.001;
    if (complete && allAverage && device.rateAverage < 0)
        device.rateAverage = averageSum * 0.001;

    qint64 uptime = -1;
    for (const double candidate : {double(device.uptime), metric(summary, {"Elapsed"}), metric(v3Summary, {"elapsed"})}) {
        // The smallest known uptime wins: 5000 and 300 give 300, which counts as still warming up.
        if (candidate >= 0 && (uptime < 0 || qint64(candidate) < uptime))
            uptime = qint64(candidate);
    }
    const bool sleeping = device.mode == QLatin1String("Off") || device.mode == QLatin1String("Sleep");
    // No note while the miner sleeps, tunes or warms up. An unknown uptime does not hold the note
    // back.
    if (!sleeping && incomplete && !tuning && (uptime > warmUpSeconds || uptime == -1)) {
        device.health.notes.append(
            QCoreApplication::translate("MinerHealth", "Incomplete hashboard data. Check the board list and scan again."));
    }
    MinerHealth::assessBoards(device.health, uptime, sleeping, incomplete || tuning);
}

} // namespace Telemetry::detail
