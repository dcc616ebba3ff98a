/*
 * Works out what is wrong with a miner from its own replies. check is the entry for a live miner:
 * it asks a WhatsMiner for its error codes or an Antminer for its statistics, adds a note for a
 * zero hashrate and stamps the time. antminerStats turns statistics rows into boards keyed by
 * number, fills their gaps from web statistics, adds notes and hands them to assessBoards, which
 * compares each board with its peers. Throughout, -1 means unknown and board rates are in GH/s, so
 * values must be converted before they are stored. Reading::state sums up the result.
 */
#include "minerhealth.h"

#include "minerrpc.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QMap>
#include <QRegularExpression>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>

namespace MinerHealth {

// Gives 0 when there is anything to report, 2 when a source answered and nothing was found, and 1
// when no source answered. Findings are tested first, so a note counts even without a source.
// Farm::aggregate counts 0 as needing attention.
int Reading::state() const
{
    if (!events.isEmpty() || !notes.isEmpty())
        return 0;
    if (std::any_of(boards.cbegin(), boards.cend(), [](const Board &b) { return b.slow; }))
        return 0;
    return source != 0 ? 2 : 1;
}

// Returns the median only when at least two values lie within 25 percent of it, otherwise -1, so
// scattered values give no basis for a verdict. The values 100 and 80 give 90, while 100 and 50
// give 75 with both too far away and so -1. The vector is taken by value because it is sorted
// here.
double median(QVector<double> values)
{
    if (values.size() < 2)
        return -1;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    // For an odd count both indexes are the same; for four values they are 2 and 1, the middle
    // pair.
    const double m = (values.at(n / 2) + values.at((n - 1) / 2)) / 2;
    const auto close = std::count_if(values.cbegin(), values.cend(), [m](double v) { return std::abs(v - m) <= 0.25 * m; });
    return close < 2 ? -1 : m;
}

// Marks a board slow when it runs at 75 percent or less of the median of its peers. With rates
// 100, 100 and 60 the third board has a median of 100, a gap of 40 and is slow. At least two
// usable peers are needed, so a miner with two boards gets no verdict. Boards are compared only
// with those of the same averaged setting.
void assessBoards(Reading &reading, qint64 uptime, bool sleeping, bool tuning)
{
    QVector<Board> &boards = reading.boards;
    const bool quarterHour = std::any_of(boards.cbegin(), boards.cend(), [](const Board &b) { return b.rate15m >= 0; });

    // Clears earlier results before any return, so a repeated call during warm-up or sleep leaves
    // no old verdict behind.
    for (Board &b : boards) {
        b.slow = false;
        b.gapPercent = -1;
        b.gap = -1;
        b.peerMedian = -1;
    }
    // An unknown uptime of -1 also stops here, so boards are not compared unless the miner is
    // known to have run for 900 seconds.
    if (uptime <= 899 || sleeping || tuning)
        return;

    for (Board &b : boards) {
        if (!std::isfinite(b.rate) || b.rate < 0)
            continue;
        QVector<double> rates;
        QVector<double> rates15m;
        for (const Board &p : std::as_const(boards)) {
            if (p.number == b.number || p.averaged != b.averaged)
                continue;
            // A stopped board is judged like the others but is not used as a peer, since its 0
            // would pull the median down.
            if (!std::isfinite(p.rate) || p.rate <= 0)
                continue;
            // Once one board has a 15-minute rate, peers without one are left out, so both medians
            // come from the same boards.
            if (quarterHour && !(std::isfinite(p.rate15m) && p.rate15m > 0))
                continue;
            rates.append(p.rate);
            rates15m.append(p.rate15m);
        }
        const double m = median(rates);
        if (!(m > 0))
            continue;
        b.peerMedian = m;
        // A board faster than its peers gets a gap of 0, not a negative one, since -1 means
        // unknown.
        b.gap = std::max(m - b.rate, 0.0);
        b.gapPercent = 100 * b.gap / m;
        const bool lagging = b.rate <= 0.75 * m;
        if (!quarterHour) {
            b.slow = lagging;
        } else {
            const double m15 = median(rates15m);
            // Where 15-minute rates exist the lag must show in both figures, so a short dip in the
            // live rate does not mark a board.
            b.slow = lagging && m15 > 0 && std::isfinite(b.rate15m) && b.rate15m >= 0 && b.rate15m <= 0.75 * m15;
        }
    }
}

namespace detail {

NumberedKeys::NumberedKeys(const char *name)
    : prefix(QLatin1String(name))
{
    // Builds the names for 0 to 16 once, because static instances look them up again for every
    // row; any other index is put together on demand.
    for (int i = 0; i <= 16; ++i)
        keys.append(prefix + QString::number(i));
}

QString NumberedKeys::operator[](int index) const
{
    if (index >= 0 && index < keys.size())
        return keys.at(index);
    return prefix + QString::number(index);
}

// Takes a JSON number or a number written as text. Text is read in the C locale, so a decimal
// point works whatever the user's locale is. A missing value becomes empty text and fails, and out
// may be used only when the result is true.
bool number(const QJsonValue &v, double &out)
{
    if (v.isDouble()) {
        out = v.toDouble();
        return std::isfinite(out);
    }
    bool ok = false;
    out = QLocale::c().toDouble(v.toString().trimmed(), &ok);
    if (!ok)
        out = 0;
    return ok && std::isfinite(out);
}

double value(const QJsonValue &v)
{
    double d = 0;
    // The upper limit turns absurdly large figures into unknown as well.
    if (!number(v, d) || d < 0 || d >= 1e15)
        return -1;
    return d;
}

int integer(const QJsonValue &v, int fallback)
{
    double d = 0;
    // Checked before the cast, because converting a double outside the range of int is undefined.
    // Fractions are cut off: 2.9 gives 2.
    if (!number(v, d) || d < 0 || d > double(std::numeric_limits<int>::max()))
        return fallback;
    return int(std::trunc(d));
}

double hashrateText(const QJsonValue &v)
{
    static const QRegularExpression form(QStringLiteral("^\\s*(\\d+(?:\\.\\d+)?)\\s*([KMGTP])H/s\\s*$"),
                                         QRegularExpression::CaseInsensitiveOption);
    if (!v.isString())
        return -1;
    const QRegularExpressionMatch m = form.match(v.toString());
    if (!m.hasMatch())
        return -1;
    bool ok = false;
    const double d = QLocale::c().toDouble(m.captured(1), &ok);
    if (!ok || !std::isfinite(d))
        return -1;
    static const QString prefixes = QStringLiteral("KMGTP");
    // The position in the prefix list gives the power of 1000 relative to G: T is at 3, so 13.5
    // TH/s becomes 13.5 * 1000 = 13500 GH/s, while K at 0 gives a factor of one millionth.
    const int power = int(prefixes.indexOf(m.captured(2).toUpper())) - 2;
    return d * std::pow(1000.0, power);
}

// Finds the unit of a bare number by comparing it with the same rate written as text. A number of
// 13.5 beside 13.5 TH/s gives 13500 / 13.5 = 1000, so the factor is 1000.
double statedScale(const QJsonValue &number, const QJsonValue &text)
{
    const double reported = value(number);
    const double gh = hashrateText(text);
    if (!(reported > 0) || !(gh > 0))
        return -1;
    // The two are read apart in time; a power of 1000 is told apart from the next one with
    // plenty of room.
    const double powers = std::log(gh / reported) / std::log(1000.0);
    const double nearest = std::round(powers);
    // A quarter of a power allows the two figures to differ by a factor of about 5.6. The limits
    // keep the factor between KH/s and TH/s, the units ghScale also knows.
    if (std::abs(powers - nearest) > 0.25 || nearest < -2 || nearest > 1)
        return -1;
    return std::pow(1000.0, nearest);
}

// Returns the factor of the first pair that yields one, trying the boards before the totals. One
// pair is enough, as the factor is then used for the whole object.
double statedRateScale(const QJsonObject &object, bool boards)
{
    if (boards) {
        static const NumberedKeys rates("chain_rate"), texts("CHAIN AVG HASHRATE");
        for (int n = 0; n <= 16; ++n) {
            const double s = statedScale(object.value(rates[n]), object.value(texts[n]));
            if (s > 0)
                return s;
        }
    }
    for (const auto &[key, text] : {std::pair{"GHS 5s", "RT HASHRATE"}, std::pair{"GHS av", "AV HASHRATE"}}) {
        const double s = statedScale(object.value(QLatin1String(key)), object.value(QLatin1String(text)));
        if (s > 0)
            return s;
    }
    return -1;
}

// Tells whether fan keys follow header positions instead of running from 1. With a count of 4,
// fans 1 to 4 at rest and fan5 turning, the numbers cannot be a plain sequence. One turning fan
// within the count settles it as false, and so do fans that are all stopped, which leaves readFans
// free to report them.
bool positionalFans(const QJsonObject &object, int count)
{
    static const NumberedKeys fan("fan");
    const auto spinning = [&object](int n) { return value(object.value(fan[n])) > 0; };
    if (count < 1)
        return false;
    // No firmware numbers fans above 16; a larger count names every fan there is.
    count = std::min(count, 16);
    for (int n = 1; n <= count; ++n) {
        if (spinning(n))
            return false;
    }
    for (int n = count + 1; n <= 16; ++n) {
        if (spinning(n))
            return true;
    }
    return false;
}

} // namespace detail

namespace {

using detail::integer;
using detail::value;

constexpr int chainPositions = 16;
constexpr int webEntries = 16;
// The same limit stands as a number in assessBoards; the two must change together or notes and
// board verdicts would start at different times.
constexpr qint64 warmUpSeconds = 899;
// Applies to one request; checking a WhatsMiner can make two in a row.
constexpr int requestTimeoutMs = 1800;
constexpr quint16 legacyPort = MinerRpc::apiPort;
constexpr quint16 modernPort = MinerRpc::framedPort;

QString tr(const char *text)
{
    return QCoreApplication::translate("MinerHealth", text);
}

bool startsWith(const QString &text, const char *prefix)
{
    return text.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

// The factor that turns an object's rates into GH/s, or -1 when they cannot be converted.
double ghScale(const QString &model, const QJsonObject &object, double fallback)
{
    // The -1 passes through scaled, so the rates of these models stay unknown rather than being
    // shown in a wrong unit.
    if (startsWith(model, "Antminer Z"))
        return -1;
    QString unit;
    if (object.value(QLatin1String("rate_unit")).isString())
        unit = object.value(QLatin1String("rate_unit")).toString();
    else if (object.value(QLatin1String("rate-unit")).isString())
        unit = object.value(QLatin1String("rate-unit")).toString();
    unit = unit.toUpper();
    // Brings different spellings together: "TH/s" is "TH/S" in upper case and ends as "TH".
    unit.remove(QLatin1Char(' ')).remove(QLatin1String("/S"));
    if (unit.isEmpty()) {
        // Firmware that names no unit key may still write its rates with their unit as text.
        const double stated = detail::statedRateScale(object, true);
        if (stated > 0)
            return stated;
        // Lets a web chain entry without a unit take the factor of its row; a negative fallback
        // means there is none, and the model decides.
        if (fallback >= 0)
            return fallback;
        return startsWith(model, "Antminer L") ? 0.001 : 1;
    }
    if (unit == QLatin1String("TH") || unit == QLatin1String("THS"))
        return 1000;
    if (unit == QLatin1String("GH") || unit == QLatin1String("GHS"))
        return 1;
    if (unit == QLatin1String("MH") || unit == QLatin1String("MHS"))
        return 0.001;
    if (unit == QLatin1String("KH") || unit == QLatin1String("KHS"))
        return 0.000001;
    // A unit that is named but not recognised gives no rate at all, since a guess could be wrong
    // by a factor of 1000.
    return -1;
}

double scaled(const QJsonValue &v, double factor)
{
    const double d = value(v);
    // Both parts are tested before multiplying, because -1 times 0.001 would give -0.001, which no
    // longer equals the -1 that readChains looks for.
    return d >= 0 && factor > 0 ? d * factor : -1;
}

// The number of hash boards an object declares, 0 when unknown.
int boardCount(const QJsonObject &object)
{
    for (const char *key : {"chain_num", "chain_count", "miner_count"}) {
        const double d = value(object.value(QLatin1String(key)));
        // An implausible or fractional count does not end the search; the next key is tried.
        if (d >= 1 && d <= 16 && d == std::trunc(d))
            return int(d);
    }
    return 0;
}

// The highest chip temperature in a number or an array of numbers, -1 when unknown.
double peak(const QJsonValue &v)
{
    // An array is no number, so the search starts from -1 there and also works when it is empty.
    double highest = value(v);
    if (v.isArray()) {
        const QJsonArray values = v.toArray();
        for (const QJsonValue &element : values)
            highest = std::max(highest, value(element));
    }
    // The range is tested on the maximum, so [0, 62, 71] gives 71, while one element of 200 or
    // more makes the whole value unknown.
    return highest > 0 && highest < 200 ? highest : -1;
}

// A count that parses to a finite number from 0 to INT_MAX, truncated; -1 otherwise.
int count(const QJsonValue &v)
{
    return integer(v, -1);
}

qint64 elapsedOf(const QJsonArray &rows, const char *key)
{
    for (const QJsonValue &row : rows) {
        const int elapsed = integer(row.toObject().value(QLatin1String(key)), -1);
        if (elapsed >= 0)
            return elapsed;
    }
    return -1;
}

// Reads the numbered chain keys of one STATS row; false when the row holds no chain data.
bool readChains(const QString &model, const QJsonObject &row, bool warm, QMap<int, Board> &boards, QStringList &notes)
{
    static const detail::NumberedKeys acn("chain_acn"), acs("chain_acs"), rates("chain_rate"), hw("chain_hw"),
        freq("chain_freq"), frequency("frequency"), rate15m("chain_rate_15m"), rate15mOld("chain_rate15m"),
        ideal("chain_rate_ideal"), tempChip("temp_chip"), temp2("temp2_");
    const double factor = ghScale(model, row, -1);
    // Chains are numbered from 0 or from 1 depending on the row. Boards are always shown from 1,
    // so with a chain_rate0 key board 1 reads index 0; slot keeps the index used by the miner.
    const bool fromZero = row.contains(QLatin1String("chain_acn0")) || row.contains(QLatin1String("chain_rate0"))
        || row.contains(QLatin1String("chain_acs0"));
    bool chainData = false;
    for (int p = 1; p <= chainPositions; ++p) {
        const int i = fromZero ? p - 1 : p;
        const int chips = integer(row.value(acn[i]), -1);
        const QString status = row.value(acs[i]).toString();
        const double rate = scaled(row.value(rates[i]), factor);
        const bool blank = status.trimmed().isEmpty();
        // Chain data and a present board are different things: a row of empty positions still
        // counts as chain data, so antminerStats stops at it, but adds no board.
        if (chips != -1 || rate >= 0 || !blank)
            chainData = true;
        // A position holds a board if it has a status text, chips, or a rate above 0. With no chip
        // count at all, even a rate of 0 is enough; with a count of 0 and a rate of 0 it is an
        // empty place.
        const bool present = !blank || chips > 0 || (chips == 0 && rate > 0) || (chips == -1 && rate >= 0);
        if (!present)
            continue;

        // Indexing a QMap creates the entry, so this has to come after the presence test or empty
        // positions would turn into boards.
        Board &b = boards[p];
        b.number = p;
        b.slot = i;
        b.chips = chips;
        b.rate = rate;
        b.hwErrors = count(row.value(hw[i]));
        b.frequency = value(row.value(freq[i]));
        if (b.frequency == -1)
            b.frequency = value(row.value(frequency[i]));
        b.rate15m = scaled(row.value(rate15m[i]), factor);
        if (b.rate15m == -1)
            b.rate15m = scaled(row.value(rate15mOld[i]), factor);
        b.rateIdeal = scaled(row.value(ideal[i]), factor);
        b.chipTempMax = peak(row.value(tempChip[i]));
        if (b.chipTempMax == -1)
            b.chipTempMax = peak(row.value(temp2[i]));

        // The status text marks chips one by one, with x for a faulty one. It is not reported
        // before the warm-up is over.
        if (warm && status.contains(QLatin1Char('x'), Qt::CaseInsensitive))
            notes.append(tr("Board %1 reports faulty chips.").arg(p));
    }
    return chainData;
}

void readFans(const QJsonObject &row, QStringList &notes)
{
    static const detail::NumberedKeys fan("fan");
    const int fans = count(row.value(QLatin1String("fan_num")));
    if (detail::positionalFans(row, fans))
        return; // the stopped fans cannot be told from the empty headers
    // A missing count is -1, so the loop does not run.
    for (int f = 1; f <= std::min(fans, 8); ++f) {
        double rpm = 0;
        // Uses number and not value so that a fan key that is missing is skipped; only a fan that
        // really reports 0 gives a note.
        if (detail::number(row.value(fan[f]), rpm) && rpm == 0)
            notes.append(tr("Fan %1 reports 0 RPM.").arg(f));
    }
}

// Reads the "chain" array of one web statistics row into the boards' unknown fields.
void readWebChains(const QString &model, const QJsonObject &row, QMap<int, Board> &boards)
{
    const QJsonArray chain = row.value(QLatin1String("chain")).toArray();
    const double rowFactor = ghScale(model, row, -1);
    // One entry with index 0 shows that the array counts from 0, and the keys then move up by one
    // to match the board numbers of readChains.
    const bool fromZero = std::any_of(chain.begin(), chain.end(), [](const QJsonValue &entry) {
        return integer(entry.toObject().value(QLatin1String("index")), -1) == 0;
    });
    const int entries = std::min(int(chain.size()), webEntries);
    for (int q = 0; q < entries; ++q) {
        const QJsonObject entry = chain.at(q).toObject();
        if (entry.isEmpty())
            continue;
        int index = integer(entry.value(QLatin1String("index")), -1);
        // An entry without an index takes its place in the array. Empty entries skipped above
        // still use up a position, so the later ones keep their numbers.
        if (index == -1)
            index = fromZero ? q : q + 1;
        if (index > 31)
            continue;
        const int key = fromZero ? index + 1 : index;
        Board &b = boards[key];
        b.number = key;
        // Here and below only unknown fields are filled, so a value already taken from the STATS
        // rows is kept.
        if (b.slot < 0)
            b.slot = index;

        // A row whose unit cannot be converted blocks its entries too; otherwise the entry's own
        // unit comes before that of the row.
        const double factor = rowFactor < 0 ? -1 : ghScale(model, entry, rowFactor);
        if (b.rate < 0)
            b.rate = scaled(entry.value(QLatin1String("rate_real")), factor);
        if (b.rate15m < 0)
            b.rate15m = scaled(entry.value(QLatin1String("rate_15m")), factor);
        if (b.rateIdeal < 0)
            b.rateIdeal = scaled(entry.value(QLatin1String("rate_ideal")), factor);
        if (b.chips < 0)
            b.chips = integer(entry.value(QLatin1String("asic_num")), -1);
        if (b.hwErrors < 0)
            b.hwErrors = integer(entry.value(QLatin1String("hw")), -1);
        if (b.frequency < 0)
            b.frequency = value(entry.value(QLatin1String("freq_avg")));
        if (b.chipTempMax < 0)
            b.chipTempMax = peak(entry.value(QLatin1String("temp_chip")));
    }
}

QJsonObject ask(const QString &ip, quint16 port, std::initializer_list<QPair<const char *, const char *>> members)
{
    QJsonObject request;
    for (const auto &member : members)
        request.insert(QLatin1String(member.first), QLatin1String(member.second));
    return MinerRpc::request(ip, port, request, requestTimeoutMs);
}

// A JSON number exactly equal to the expected code; anything else counts as -1.
bool hasCode(const QJsonObject &reply, const char *key, int expected)
{
    const QJsonValue code = reply.value(QLatin1String(key));
    return code.isDouble() && code.toDouble() == expected;
}

// Asks the older interface first and the newer one only if the device has it and the first answer
// failed or listed errors. An empty error list therefore costs one request. The newer answer
// replaces the older events, which stay in use if it fails. If both fail, the reading is left
// untouched.
void checkWhatsMiner(const Target &target, Reading &reading)
{
    const QJsonObject v2 = ask(target.ip, legacyPort, {{"cmd", "get_error_code"}});
    // Events go to a local list because readEvents may add some before it finds a bad element and
    // returns false.
    QVector<Event> v2Events;
    const bool v2Read = v2.value(QLatin1String("STATUS")).toString() == QLatin1String("S") && hasCode(v2, "Code", 131)
        && readEvents(v2.value(QLatin1String("Msg")).toObject().value(QLatin1String("error_code")), v2Events);

    if (target.v3 && !(v2Read && v2Events.isEmpty())) {
        const QJsonObject v3 = ask(target.ip, modernPort, {{"cmd", "get.device.info"}, {"param", "error-code"}});
        QVector<Event> v3Events;
        if (hasCode(v3, "code", 0)
            && readEvents(v3.value(QLatin1String("msg")).toObject().value(QLatin1String("error-code")), v3Events)) {
            reading.source = 2;
            reading.events = v3Events;
            return;
        }
    }
    if (v2Read) {
        reading.source = 1;
        reading.events = v2Events;
    }
}

} // namespace

Reading antminerStats(const Target &target, const QJsonArray &stats, const QJsonArray &webStats)
{
    Reading reading;
    reading.ip = target.ip;

    qint64 elapsed = target.elapsed;
    if (elapsed < 0)
        elapsed = elapsedOf(stats, "Elapsed");
    if (elapsed < 0)
        elapsed = elapsedOf(webStats, "elapsed");
    // An unknown running time counts as warm for the notes, although assessBoards takes it as too
    // early to compare boards.
    const bool warm = !target.sleeping && (elapsed > warmUpSeconds || elapsed < 0);

    QMap<int, Board> boards;
    int expected = 0;
    for (const QJsonValue &rowValue : stats) {
        const QJsonObject row = rowValue.toObject();
        // Only the first row with chain data is used; rows without any are passed over.
        if (!readChains(target.model, row, warm, boards, reading.notes))
            continue;
        reading.source = 3;
        expected = boardCount(row);
        if (warm)
            readFans(row, reading.notes);
        break;
    }

    for (const QJsonValue &rowValue : webStats) {
        const QJsonObject row = rowValue.toObject();
        if (row.value(QLatin1String("chain")).toArray().isEmpty())
            continue;
        // Runs after the STATS rows because it fills in only what they left unknown.
        readWebChains(target.model, row, boards);
        expected = std::max(expected, boardCount(row));
        if (!boards.isEmpty())
            reading.source = 3;
    }

    if (!boards.isEmpty() && expected == 0) {
        // Without a declared count, a hole in the numbering shows a missing board: boards 1 and 3
        // span 3 places but are only 2, so 3 are expected. An empty map has no first key, hence
        // the test above.
        const int span = boards.lastKey() - boards.firstKey() + 1;
        if (span > boards.size() && span <= 16)
            expected = span;
    }

    int working = 0;
    int unknown = 0;
    // QMap iterates in key order, so the boards end up sorted by number.
    for (const Board &b : std::as_const(boards)) {
        reading.boards.append(b);
        if (!warm)
            continue;
        if (b.rate == 0)
            reading.notes.append(tr("Board %1 reports zero hashrate.").arg(b.number));
        else if (b.chips > 0 || b.rate > 0)
            ++working;
        else if (b.rate < 0 && b.chips < 0)
            ++unknown;
    }
    // Boards that report neither rate nor chips are given the benefit of the doubt. With 3
    // expected, 2 working and 1 unknown there is no note; with 2 working and 1 at zero it says 2
    // of 3.
    if (warm && expected > 0 && working + unknown < expected && !boards.isEmpty())
        reading.notes.append(tr("Working hashboards: %1 of %2.").arg(working).arg(expected));

    assessBoards(reading, elapsed, target.sleeping, false);
    return reading;
}

// Completes a reading the caller may already have started. A WhatsMiner is always asked for its
// errors, an Antminer only when statistics are wanted, it is awake and the reading has no source
// yet.
Reading check(const Target &target, Reading reading)
{
    reading.ip = target.ip;
    if (startsWith(target.model, "WhatsMiner")) {
        checkWhatsMiner(target, reading);
    } else if (startsWith(target.model, "Antminer") && target.needStats && !target.sleeping && reading.source == 0) {
        const QJsonObject reply = ask(target.ip, legacyPort, {{"command", "stats"}});
        // Replaces the whole reading, including earlier notes, so the note on the zero hashrate
        // has to be added after it.
        reading = antminerStats(target, reply.value(QLatin1String("STATS")).toArray(), QJsonArray());
    }

    bool parsed = false;
    // Takes the first word only, so "0.00 TH/s" is read as 0. Empty or unreadable text fails to
    // parse and gives no note, because unknown is not zero.
    const double rate = QLocale::c().toDouble(target.rateText.section(QLatin1Char(' '), 0, 0), &parsed);
    if (parsed && rate == 0 && !target.sleeping && (target.elapsed > warmUpSeconds || target.elapsed < 0))
        reading.notes.append(tr("The current hashrate is zero."));

    // Set last, so the time is that of the finished check and not of its start.
    reading.checked = QDateTime::currentDateTime();
    return reading;
}

// Collects events from a list of objects or from one object. A key of digits, with or without one
// capital letter in front, is an error code: {"350": "14:04", "reason": "hot"} gives code 350 with
// value 14:04 and that reason. An empty list is a success with no events, which callers take as no
// errors. On false, events may already hold some of the entries.
bool readEvents(const QJsonValue &list, QVector<Event> &events)
{
    static const QRegularExpression codeFormat(QStringLiteral("^[A-Z]?\\d+$"));
    QJsonArray elements;
    if (list.isArray())
        elements = list.toArray();
    else if (list.isObject())
        elements.append(list);
    else
        return false;

    for (const QJsonValue &element : std::as_const(elements)) {
        if (!element.isObject())
            return false;
        const QJsonObject object = element.toObject();
        if (object.isEmpty())
            continue;
        const QString reason = object.value(QLatin1String("reason")).toString();
        bool coded = false;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (!codeFormat.match(it.key()).hasMatch())
                continue;
            coded = true;
            events.append(Event{it.key(), it.value().toVariant().toString(), reason});
        }
        // An object with members but no code means the format is not understood, so the whole
        // answer is refused instead of passing as free of errors.
        if (!coded)
            return false;
    }
    return true;
}

// Prefers a translated sentence for the codes it knows, then the reason given by the firmware,
// then a general text. A code with a letter in front is not a number and goes straight to the
// reason.
QString describeEvent(const Event &event)
{
    static const QRegularExpression limit(QStringLiteral("Slot\\d+\\s+temperature protecting\\s+([\\d.]+)/([\\d.]+)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression current(QStringLiteral("iout now:\\s*([\\d.]+)A,\\s*last:\\s*([\\d.]+)A"),
        QRegularExpression::CaseInsensitiveOption);

    // Two numbers captured from the reason, in the user's locale; empty when either is no number.
    const auto figures = [&event](const QRegularExpression &pattern, int digits) -> QStringList {
        const QRegularExpressionMatch match = pattern.match(event.reason);
        if (!match.hasMatch())
            return {};
        QStringList texts;
        for (int group = 1; group <= 2; ++group) {
            bool ok = false;
            const double d = QLocale::c().toDouble(match.captured(group), &ok);
            if (!ok || !std::isfinite(d))
                return {};
            texts.append(QLocale().toString(d, 'g', digits));
        }
        return texts;
    };

    bool isNumber = false;
    const int code = event.code.toInt(&isNumber, 10);
    // Codes 350 to 352 stand for boards 1 to 3, hence the 349 taken off below. Without readable
    // temperatures the sentence names only the board.
    if (isNumber && code >= 350 && code <= 352) {
        const QStringList t = figures(limit, 4);
        if (t.isEmpty())
            return tr("Board %1 temperature protection.").arg(code - 349);
        return tr("Board %1 temperature protection triggered at %2 °C (limit %3 °C).")
            .arg(code - 349)
            .arg(t.at(0), t.at(1));
    }
    if (isNumber && code == 205) {
        const QStringList t = figures(current, 5);
        if (t.isEmpty())
            return tr("Power supply output current error.");
        return tr("Power supply output current error: %1 A; previous reading %2 A.").arg(t.at(0), t.at(1));
    }
    if (!event.reason.isEmpty())
        return event.reason;
    return tr("The firmware did not provide a description.");
}

} // namespace MinerHealth
