/*
 * Checks the farm's device rules on plain Device values, with no network and no window. The first
 * tests vary one baseline miner, field by field, and ask whether it takes commands and whether two
 * readings belong together. The others call Farm::example() afresh and compare its nine miners
 * with a fixed table, with general rules for reported values, and with the health of their boards.
 * The last test adds the same nine miners up, so a change to the example rows also changes the
 * totals expected there.
 */
#include "core.h"

#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

// Lets a whole Device be a test data column, as addColumn and QFETCH need for the supported and
// match tables.
Q_DECLARE_METATYPE(Device)

namespace {

// The baseline is a miner that passes every condition: online, a supported brand and a valid MAC.
// A row that changes one field therefore shows the effect of that field alone.
Device antminer()
{
    Device d;
    d.ip = QStringLiteral("10.0.0.5");
    d.brand = QStringLiteral("Antminer");
    d.model = QStringLiteral("Antminer S19 Pro");
    d.mac = QStringLiteral("001a2b3c4d5e");
    d.online = true;
    return d;
}

// Brand and model change together, so the model still begins with the brand; address, MAC and
// online state stay those of the baseline.
Device withBrand(const char *brand)
{
    Device d = antminer();
    d.brand = QString::fromLatin1(brand);
    d.model = d.brand + QStringLiteral(" X");
    return d;
}

bool reported(double value)
{
    // -1 is the one negative value allowed and marks a value that was not reported. NaN fails both
    // halves, as it equals nothing and is not finite.
    return value == -1 || (std::isfinite(value) && value >= 0);
}

// A list of at most 16 readings, each printed as format 'g' with 5 significant digits.
bool readings(const QString &text)
{
    // Empty text counts as no readings and is accepted.
    if (text.isEmpty())
        return true;
    const QStringList values = text.split(QStringLiteral(" / "));
    if (values.size() > 16)
        return false;
    for (const QString &v : values) {
        bool ok = false;
        // Converting to a number and back must give the same text: "56" passes, while "56.0" comes
        // back as "56" and fails. An empty piece between two separators fails too.
        if (QString::number(v.toDouble(&ok), 'g', 5) != v || !ok)
            return false;
    }
    return true;
}

} // namespace

// Which miners take commands, when two readings are the same miner, and the demo farm.
class TestFarmDevices : public QObject {
    Q_OBJECT

private slots:
    void supported_data();
    void supported();
    void match_data();
    void match();
    void exampleRows_data();
    void exampleRows();
    void exampleInvariants();
    void exampleBoards();
    void exampleTotals();
};

void TestFarmDevices::supported_data()
{
    QTest::addColumn<Device>("device");
    QTest::addColumn<bool>("expected");

    Device offline = antminer();
    // Only the online flag differs from the first row, so being offline is enough to refuse a
    // supported brand.
    offline.online = false;
    QTest::newRow("Antminer") << antminer() << true;
    QTest::newRow("WhatsMiner") << withBrand("WhatsMiner") << true;
    QTest::newRow("offline") << offline << false;
    QTest::newRow("Avalon") << withBrand("Avalon") << false;
    QTest::newRow("CGMiner") << withBrand("CGMiner") << false;
    // The brand is compared exactly: "antminer" is not "Antminer".
    QTest::newRow("other case") << withBrand("antminer") << false;
    QTest::newRow("no brand") << withBrand("") << false;
}

void TestFarmDevices::supported()
{
    QFETCH(Device, device);
    QFETCH(bool, expected);
    QCOMPARE(Farm::supported(device), expected);
}

void TestFarmDevices::match_data()
{
    QTest::addColumn<Device>("earlier");
    QTest::addColumn<Device>("fresh");
    QTest::addColumn<bool>("expected");

    const Device o = antminer();
    // Works on a copy of the baseline, so each row changes just what its lambda names and no
    // change leaks into the next row.
    const auto changed = [&o](auto change) {
        Device d = o;
        change(d);
        return d;
    };

    QTest::newRow("same miner") << o << o << true;
    // Separators and letter case do not matter: 00-1A-2B-3C-4D-5E and 001a2b3c4d5e are one MAC.
    // The next row swaps the sides, so both readings have to be normalised.
    QTest::newRow("MAC spelled differently") << o << changed([](Device &d) { d.mac = QStringLiteral("00-1A-2B-3C-4D-5E"); }) << true;
    QTest::newRow("earlier MAC spelled differently") << changed([](Device &d) { d.mac = QStringLiteral("00:1A:2B:3C:4D:5E"); }) << o << true;
    QTest::newRow("WhatsMiner") << withBrand("WhatsMiner") << withBrand("WhatsMiner") << true;
    // Two missing MACs are equal as text but identify nothing, so they must not count as a match.
    QTest::newRow("earlier has no MAC") << changed([](Device &d) { d.mac.clear(); }) << changed([](Device &d) { d.mac.clear(); }) << false;
    // The same holds for equal text that is not a MAC: validity is needed as well as equality.
    QTest::newRow("both MACs invalid") << changed([](Device &d) { d.mac = QStringLiteral("zz"); }) << changed([](Device &d) { d.mac = QStringLiteral("zz"); })
                                       << false;
    QTest::newRow("fresh has no MAC") << o << changed([](Device &d) { d.mac.clear(); }) << false;
    // Just the last digit differs, e against f, so a comparison of the leading part would wrongly
    // match.
    QTest::newRow("other MAC") << o << changed([](Device &d) { d.mac = QStringLiteral("001a2b3c4d5f"); }) << false;
    QTest::newRow("CGMiner") << withBrand("CGMiner") << withBrand("CGMiner") << false;
    QTest::newRow("Avalon") << withBrand("Avalon") << withBrand("Avalon") << false;
    QTest::newRow("brand in other case") << withBrand("antminer") << withBrand("antminer") << false;
    QTest::newRow("earlier offline") << changed([](Device &d) { d.online = false; }) << o << false;
    QTest::newRow("fresh offline") << o << changed([](Device &d) { d.online = false; }) << false;
    // An equal MAC is not enough: a miner that now answers at another address is no match for the
    // earlier reading.
    QTest::newRow("other address") << o << changed([](Device &d) { d.ip = QStringLiteral("10.0.0.6"); }) << false;
    QTest::newRow("other model") << o << changed([](Device &d) { d.model = QStringLiteral("Antminer S19j Pro"); }) << false;
    QTest::newRow("other brand") << o << changed([](Device &d) { d.brand = QStringLiteral("WhatsMiner"); }) << false;
}

void TestFarmDevices::match()
{
    QFETCH(Device, earlier);
    QFETCH(Device, fresh);
    QFETCH(bool, expected);
    QCOMPARE(Farm::match(earlier, fresh), expected);
}

void TestFarmDevices::exampleRows_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("online");
    QTest::addColumn<QString>("workMode");
    QTest::addColumn<double>("rate");
    QTest::addColumn<double>("average");
    QTest::addColumn<double>("watts");

    struct Row {
        const char *model;
        bool online;
        const char *mode;
        double rate;
        double average;
        double watts;
    };
    // The values rise by a fixed step per row: rate by 2.14, average by 2.03 and watts by 39. The
    // exception is the fifth rate, 61.07 where the step would give 118.84; its average stays at
    // 118.23. The offline eighth miner keeps its figures.
    const Row rows[] = {
        {"Antminer S19 Pro", true, "Normal", 110.28, 110.11, 2930},  {"WhatsMiner M50S", true, "Low", 112.42, 112.14, 2969},
        {"WhatsMiner M60", true, "Normal", 114.56, 114.17, 3008},    {"Antminer S19 Pro", true, "Normal", 116.70, 116.20, 3047},
        {"WhatsMiner M60", true, "Low", 61.07, 118.23, 3086},        {"WhatsMiner M50S", true, "Normal", 120.98, 120.26, 3125},
        {"Antminer S19 Pro", true, "Normal", 123.12, 122.29, 3164},  {"WhatsMiner M50S", false, "Low", 125.26, 124.32, 3203},
        {"WhatsMiner M60", true, "Normal", 127.40, 126.35, 3242},
    };
    for (int i = 0; i < 9; ++i) {
        const Row &r = rows[i];
        QTest::addRow("device %d", i + 1) << i << QStringLiteral("192.0.2.%1").arg(21 + i) << QString::fromLatin1(r.model) << r.online
                                          << QString::fromLatin1(r.mode) << r.rate << r.average << r.watts;
    }
}

void TestFarmDevices::exampleRows()
{
    QFETCH(int, index);
    QFETCH(QString, ip);
    QFETCH(QString, model);
    QFETCH(bool, online);
    QFETCH(QString, workMode);
    QFETCH(double, rate);
    QFETCH(double, average);
    QFETCH(double, watts);

    const QVector<Device> farm = Farm::example();
    // The size is checked before at(index), which must not be called outside the list.
    QCOMPARE(farm.size(), 9);
    const Device &d = farm.at(index);
    QCOMPARE(d.ip, ip);
    QCOMPARE(d.model, model);
    QCOMPARE(d.online, online);
    QCOMPARE(d.mode, workMode);
    // Rates are compared as text with two decimals, so tiny rounding differences in a computed
    // rate do not fail the row.
    QCOMPARE(Farm::metric(d.rate, 2), QString::number(rate, 'f', 2));
    QCOMPARE(Farm::metric(d.rateAverage, 2), QString::number(average, 'f', 2));
    QCOMPARE(d.watts, watts);
    // Grows with the index: index 2 gives 132452 + 42394 = 174846.
    QCOMPARE(d.uptime, qint64(132452 + 21197 * index));
    // Each reading rises by one per miner, so index 4 gives "60 / 63 / 66".
    QCOMPARE(d.temperatures, QStringLiteral("%1 / %2 / %3").arg(56 + index).arg(59 + index).arg(62 + index));
    QCOMPARE(d.fans, QStringLiteral("3440 / 3520"));
    QVERIFY(d.pool.endsWith(QLatin1String(":443")));
    QCOMPARE(d.worker, QStringLiteral("demo.worker%1").arg(index + 1));
    QCOMPARE(d.health.source, d.brand == QLatin1String("Antminer") ? 3 : 2);
}

void TestFarmDevices::exampleInvariants()
{
    // Anchored at both ends: exactly twelve lower-case hex digits without separators, so a longer
    // string that contains a MAC is refused.
    static const QRegularExpression hex(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{12}")));
    const QVector<Device> farm = Farm::example();
    const QString pool = farm.first().pool;
    // A reserved documentation host, never a real pool.
    QVERIFY2(QRegularExpression(QStringLiteral("^([a-z0-9-]+\\.)*example\\.(com|net|org):443$")).match(pool).hasMatch(), qPrintable(pool));
    for (const Device &d : farm) {
        QVERIFY2(d.brand == QLatin1String("Antminer") || d.brand == QLatin1String("WhatsMiner"), qPrintable(d.ip));
        QVERIFY2(d.model.startsWith(d.brand + QLatin1Char(' ')), qPrintable(d.ip));
        QVERIFY(d.mac.isEmpty() || hex.match(d.mac).hasMatch());
        // Uptime is converted to double so that one rule covers all four values.
        for (double v : {d.rate, d.rateAverage, d.watts, double(d.uptime)})
            QVERIFY2(reported(v), qPrintable(d.ip));
        QVERIFY2(readings(d.temperatures) && readings(d.fans), qPrintable(d.ip));
        // A miner that is off or asleep must show a rate of 0, not the -1 that the rule above
        // would also accept.
        if (d.mode == QLatin1String("Off") || d.mode == QLatin1String("Sleep"))
            QCOMPARE(d.rate, 0.0);
        QCOMPARE(d.pool, pool);
        QVERIFY(d.firmware.isEmpty() && d.platform.isEmpty() && d.controlBoard.isEmpty() && d.hashBoard.isEmpty());
        // Nothing has been asked of these miners, so access stays unchecked, the API switch stays
        // at -1 and no check time is set.
        QCOMPARE(d.access, Device::notChecked);
        QCOMPARE(d.apiSwitch, -1);
        QVERIFY(!d.retried && !d.webOnly);
        QVERIFY(d.health.ip.isEmpty() && d.health.checked.isNull());
        for (const MinerHealth::Board &b : d.health.boards) {
            for (double v : {b.rate, b.frequency, b.rate15m, b.rateIdeal, b.chipTempMax, b.gapPercent, b.gap, b.peerMedian, b.rateAverage})
                QVERIFY2(reported(v), qPrintable(d.ip));
        }
    }
}

void TestFarmDevices::exampleBoards()
{
    const QVector<Device> farm = Farm::example();
    for (int i = 0; i < farm.size(); ++i) {
        const Device &d = farm.at(i);
        const MinerHealth::Reading &h = d.health;
        // An offline miner has no boards at all, so the board checks below cannot apply to it.
        if (!d.online) {
            QVERIFY(h.boards.isEmpty());
            continue;
        }
        QCOMPARE(h.boards.size(), 3);
        double sum = 0;
        for (int b = 0; b < 3; ++b) {
            const MinerHealth::Board &board = h.boards.at(b);
            QCOMPARE(board.number, b + 1);
            QCOMPARE(board.slot, b);
            QCOMPARE(board.chips, d.brand == QLatin1String("Antminer") ? 76 : 111);
            // QCOMPARE on doubles allows a tiny relative difference, so this product need not
            // match to the last bit.
            QCOMPARE(board.rate15m, board.rate * 0.995);
            QCOMPARE(board.hwErrors, -1);
            QVERIFY(!board.averaged);
            // Only the fifth miner's first board lags its peers.
            QCOMPARE(board.slow, i == 4 && b == 0);
            // For the first miner the three boards must add up to 110280, from its rate of 110.28.
            sum += board.rate;
        }
        QCOMPARE(sum, d.rate * 1000); // board rates are GH/s and share the whole rate
        // Index 4 is the miner whose rate breaks the pattern in the row table. It alone carries an
        // event, and its health state is 0 where the other online miners have 2.
        if (i == 4) {
            QCOMPARE(h.events.size(), 1);
            QCOMPARE(h.events.first().code, QStringLiteral("350"));
            QCOMPARE(h.events.first().value, QStringLiteral("14:04"));
            QVERIFY(h.events.first().reason.isEmpty());
            // The slow board must also carry the figures behind the verdict: a peer median to
            // compare with and a gap above 50 percent.
            QVERIFY(h.boards.first().peerMedian > 0 && h.boards.first().gapPercent > 50);
            QCOMPARE(h.state(), 0);
        } else {
            QVERIFY(h.events.isEmpty());
            QCOMPARE(h.state(), 2);
        }
    }
}

void TestFarmDevices::exampleTotals()
{
    QTemporaryDir dir;
    // An ini file in a temporary directory keeps the settings of the user running the tests out of
    // the totals.
    QSettings settings(dir.filePath(QStringLiteral("farm.ini")), QSettings::IniFormat);
    const Farm::Totals t = Farm::aggregate(Farm::example(), settings);
    QCOMPARE(t.online, 8);
    QCOMPARE(t.attention, 2); // the offline miner and the one with the slow board
    // The offline miner still has a rate and watts in its row, yet both counts are 8, so it must
    // be left out.
    QCOMPARE(t.rateCount, 8);
    QCOMPARE(t.powered, 8);
    QCOMPARE(t.manual, 0);
    QCOMPARE(t.scryptRateCount, 0);
    // All nine rates add up to 1011.79; without the offline miner's 125.26 that is 886.53.
    QCOMPARE(Farm::metric(t.rate, 2), QStringLiteral("886.53"));
    // The same for power: 27774 W less 3203 W is 24571 W, shown as 24.571 kW.
    QCOMPARE(Farm::metric(t.kilowatts, 3), QStringLiteral("24.571"));
}

// No application object is created, so tests added here must not need an event loop or widgets.
QTEST_APPLESS_MAIN(TestFarmDevices)
#include "test_farmdevices.moc"
