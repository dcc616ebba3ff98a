/*
 * Checks how manual power readings are keyed, when they stand in for a miner's own reading, and
 * how devices add up to farm totals. The `_data` slots fill tables whose columns the slot of the
 * same base name fetches by name, row by row, before comparing one `Farm` call with the expected
 * value. Rows for power and totals run against a new settings file with at most one stored
 * reading, kept under `lowKey`. That reading applies only to a device carrying `mac` and the mode
 * "Low", so these constants and the builders must stay in step.
 */
#include "core.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

// Test columns travel through `QVariant`, so `Device` (inside `QVector`) and `Farm::Totals` must
// be known to Qt's meta-type system before `addColumn` and `QFETCH` use them.
Q_DECLARE_METATYPE(Device)
Q_DECLARE_METATYPE(Farm::Totals)

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
const char *const mac = "00:1A:2B:3C:4D:5E";
// Must stay the key of `mac` in mode "Low": 00:1A:2B:3C:4D:5E loses its colons and capitals and
// becomes 001a2b3c4d5e.
const char *const lowKey = "minerPower/001a2b3c4d5e/Low";

// Leaves `mac` and `mode` unset, so the stored manual reading does not reach these devices. Pass
// -1 as `watts` for a miner without a power reading. The brand is the model's first word:
// "Antminer S19" gives "Antminer".
Device miner(const char *model, bool online, double rate, double average, double watts)
{
    Device d;
    d.ip = QStringLiteral("10.0.0.5");
    d.model = QString::fromLatin1(model);
    d.brand = d.model.section(QLatin1Char(' '), 0, 0);
    d.online = online;
    d.rate = rate;
    d.rateAverage = average;
    d.watts = watts;
    d.health.source = 3;
    return d;
}

// A miner that reports no power of its own but has a manual reading for its mode.
Device manualMiner(const char *model, double rate)
{
    // The -1 is what makes the power lookup turn to the settings; the same rate serves as current
    // and average.
    Device d = miner(model, true, rate, rate, -1);
    d.mac = QString::fromLatin1(mac);
    d.mode = QStringLiteral("Low");
    return d;
}

// Leaves the scrypt fields at their defaults. A manually powered miner counts in both `powered`
// and `manual`.
Farm::Totals totals(double rate, double average, int rateCount, int averageCount, double kilowatts, int powered, int manual,
                    int online, int attention)
{
    Farm::Totals t;
    t.rate = rate;
    t.rateAverage = average;
    t.rateCount = rateCount;
    t.averageCount = averageCount;
    t.kilowatts = kilowatts;
    t.powered = powered;
    t.manual = manual;
    t.online = online;
    t.attention = attention;
    return t;
}

// Works on a copy of `t`, so it can wrap a `totals()` call. Rates here are 1000 times the device's
// figure: a device rate of 0.0095 is expected as 9.5.
Farm::Totals scrypt(Farm::Totals t, double rate, double average, int rateCount, int averageCount)
{
    t.scryptRate = rate;
    t.scryptAverage = average;
    t.scryptRateCount = rateCount;
    t.scryptAverageCount = averageCount;
    return t;
}

} // namespace

// Power with manual readings and the farm totals built on it.
class TestFarmPower : public QObject {
    Q_OBJECT

private slots:
    void manualKey_data();
    void manualKey();
    void power_data();
    void power();
    void powerWithoutMode();
    void aggregate_data();
    void aggregate();

private:
    // A settings file as the window writes it, read back through a fresh object.
    QString settingsFile(const QVariant &stored);

    QTemporaryDir dir;
    // Numbers the files farm1.ini, farm2.ini and so on, so a reading stored for one row cannot
    // show up in another.
    int files = 0;
};

QString TestFarmPower::settingsFile(const QVariant &stored)
{
    const QString path = dir.filePath(QStringLiteral("farm%1.ini").arg(++files));
    QSettings writer(path, QSettings::IniFormat);
    // An invalid `QVariant` means no reading, so no key is written.
    if (stored.isValid())
        writer.setValue(QString::fromLatin1(lowKey), stored);
    // Puts the value on disk before the caller opens the same path.
    writer.sync();
    return path;
}

// An empty expected string means the device gets no key at all.
void TestFarmPower::manualKey_data()
{
    QTest::addColumn<QString>("macText");
    QTest::addColumn<QString>("workMode");
    QTest::addColumn<QString>("expected");

    const QString m = QString::fromLatin1(mac);
    QTest::newRow("MAC in lower case") << m << QStringLiteral("Low") << QString::fromLatin1(lowKey);
    QTest::newRow("any MAC spelling") << QStringLiteral("001a.2b3c.4d5e") << QStringLiteral("Low") << QString::fromLatin1(lowKey);
    QTest::newRow("blank, underscore, dash") << m << QStringLiteral("Eco 2_a-b") << QStringLiteral("minerPower/001a2b3c4d5e/Eco 2_a-b");
    QTest::newRow("32 characters") << m << QString(32, QLatin1Char('x')) << QStringLiteral("minerPower/001a2b3c4d5e/") + QString(32, QLatin1Char('x'));
    QTest::newRow("33 characters") << m << QString(33, QLatin1Char('x')) << QString();
    // An empty mode becomes "-", but only with a valid MAC, as the next two rows show.
    QTest::newRow("no mode reported") << m << QString() << QStringLiteral("minerPower/001a2b3c4d5e/-");
    QTest::newRow("no mode and no MAC") << QString() << QString() << QString();
    QTest::newRow("no MAC") << QString() << QStringLiteral("Low") << QString();
    QTest::newRow("not a MAC") << QStringLiteral("zz:1a:2b:3c:4d:5e") << QStringLiteral("Low") << QString();
    // The lowest bit of the first byte (01) marks a group address, which cannot identify one
    // miner.
    QTest::newRow("multicast MAC") << QStringLiteral("01:00:5e:00:00:01") << QStringLiteral("Low") << QString();
    // `QSettings` treats a slash as a group separator, so such a mode would point to a different
    // key.
    QTest::newRow("key separator in mode") << m << QStringLiteral("Low/x") << QString();
    // Guards against a pattern ending in `$`, which also matches just before a final line break.
    QTest::newRow("trailing line break") << m << QStringLiteral("Low\n") << QString();
    QTest::newRow("non-ASCII letter") << m << QStringLiteral("Сон") << QString();
}

void TestFarmPower::manualKey()
{
    QFETCH(QString, macText);
    QFETCH(QString, workMode);
    QFETCH(QString, expected);

    Device d;
    d.mac = macText;
    d.mode = workMode;
    QCOMPARE(Farm::manualKey(d), expected);
}

// `stored` always goes under the mode "Low"; an expected -1 means the power is unknown.
void TestFarmPower::power_data()
{
    QTest::addColumn<bool>("online");
    QTest::addColumn<double>("watts");
    QTest::addColumn<QString>("workMode");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<double>("expected");

    const QString low = QStringLiteral("Low");
    QTest::newRow("own reading wins") << true << 3100.0 << low << QVariant(2000) << 3100.0;
    // Zero is a real reading and must not fall through to the stored 2000.
    QTest::newRow("own reading of zero") << true << 0.0 << low << QVariant(2000) << 0.0;
    QTest::newRow("manual reading") << true << -1.0 << low << QVariant(QStringLiteral("3250")) << 3250.0;
    QTest::newRow("manual as a number") << true << -1.0 << low << QVariant(3250.5) << 3250.5;
    QTest::newRow("non-finite own reading") << true << notANumber << low << QVariant(3250) << 3250.0;
    // Infinity passes a plain `>= 0` test, so this row needs a finiteness check, unlike NaN, which
    // fails that comparison.
    QTest::newRow("infinite own reading") << true << inf << low << QVariant(3250) << 3250.0;
    QTest::newRow("manual zero") << true << -1.0 << low << QVariant(0) << 0.0;
    // The limit is inclusive: 100000 is taken, 100000.5 in the next row is refused.
    QTest::newRow("manual upper limit") << true << -1.0 << low << QVariant(100000) << 100000.0;
    QTest::newRow("manual above limit") << true << -1.0 << low << QVariant(QStringLiteral("100000.5")) << -1.0;
    QTest::newRow("manual negative") << true << -1.0 << low << QVariant(-5) << -1.0;
    QTest::newRow("manual not a number") << true << -1.0 << low << QVariant(QStringLiteral("abc")) << -1.0;
    QTest::newRow("manual NaN text") << true << -1.0 << low << QVariant(QStringLiteral("nan")) << -1.0;
    QTest::newRow("manual infinite text") << true << -1.0 << low << QVariant(QStringLiteral("inf")) << -1.0;
    QTest::newRow("nothing stored") << true << -1.0 << low << QVariant() << -1.0;
    QTest::newRow("stored for another mode") << true << -1.0 << QStringLiteral("Normal") << QVariant(3250) << -1.0;
    QTest::newRow("offline with own reading") << false << 3100.0 << low << QVariant(3250) << -1.0;
    QTest::newRow("offline with manual reading") << false << -1.0 << low << QVariant(3250) << -1.0;
}

void TestFarmPower::power()
{
    QFETCH(bool, online);
    QFETCH(double, watts);
    QFETCH(QString, workMode);
    QFETCH(QVariant, stored);
    QFETCH(double, expected);

    QSettings settings(settingsFile(stored), QSettings::IniFormat);
    Device d = miner("WhatsMiner M50S", online, 100, 100, watts);
    d.mac = QString::fromLatin1(mac);
    d.mode = workMode;
    QCOMPARE(Farm::power(d, settings), expected);
}

// A miner that reports no work mode has its reading under "-", and only that one counts.
void TestFarmPower::powerWithoutMode()
{
    Device d = miner("Antminer S19", true, 100, 100, -1);
    d.mac = QString::fromLatin1(mac);
    // This file has a reading under "Low" only, which must not serve a miner without a mode.
    QSettings other(settingsFile(3250), QSettings::IniFormat);
    QCOMPARE(Farm::power(d, other), -1.0);
    QSettings own(settingsFile(QVariant()), QSettings::IniFormat);
    own.setValue(QStringLiteral("minerPower/001a2b3c4d5e/-"), 2900);
    QCOMPARE(Farm::power(d, own), 2900.0);
    // The reverse also holds: once a mode is reported, the reading under "-" is no fallback.
    d.mode = QStringLiteral("Low");
    QCOMPARE(Farm::power(d, own), -1.0);
}

void TestFarmPower::aggregate_data()
{
    QTest::addColumn<QVector<Device>>("devices");
    QTest::addColumn<Farm::Totals>("expected");

    const Device s19 = miner("Antminer S19", true, 100, 98, 3000);
    const Device l7 = miner("Antminer L7", true, 0.0095, 0.0093, 3425);
    Device warning = miner("WhatsMiner M60", true, 170, 172, 3300);
    warning.health.events.append({QStringLiteral("350"), QStringLiteral("14:04"), QString()});
    Device slowBoard = miner("WhatsMiner M60", true, 150, 150, 3300);
    slowBoard.health.boards.append(MinerHealth::Board());
    slowBoard.health.boards.last().slow = true;
    Device noData = miner("CGMiner", true, notANumber, inf, notANumber);
    noData.health.source = 0;
    // Has a usable own reading, a manual one and a note, yet being offline leaves it counted once
    // in `attention` and nowhere else.
    Device offline = manualMiner("Antminer S19", 100);
    offline.online = false;
    offline.watts = 3000;
    offline.health.notes.append(QStringLiteral("a note"));

    QTest::newRow("empty farm") << QVector<Device>() << Farm::Totals();
    QTest::newRow("SHA-256 miner") << QVector<Device>{s19} << totals(100, 98, 1, 1, 3, 1, 0, 1, 0);
    QTest::newRow("L-series apart in GH/s") << QVector<Device>{l7} << scrypt(totals(0, 0, 0, 0, 3.425, 1, 0, 1, 0), 9.5, 9.3, 1, 1);
    QTest::newRow("L-series in any case") << QVector<Device>{miner("ANTMINER l3+", true, 0.5, 0.5, -1)}
                                          << scrypt(totals(0, 0, 0, 0, 0, 0, 0, 1, 0), 500, 500, 1, 1);
    // The L-series rule needs the Antminer name too, so this rate stays in the ordinary sum,
    // unscaled.
    QTest::newRow("L elsewhere in the model") << QVector<Device>{miner("WhatsMiner L7", true, 1, 2, -1)} << totals(1, 2, 1, 1, 0, 0, 0, 1, 0);
    QTest::newRow("zero rate counts") << QVector<Device>{miner("Antminer S19", true, 0, 95, 40)} << totals(0, 95, 1, 1, 0.04, 1, 0, 1, 0);
    QTest::newRow("own power of zero is not manual") << QVector<Device>{miner("Antminer S19", true, 0, 0, 0)} << totals(0, 0, 1, 1, 0, 1, 0, 1, 0);
    // NaN, infinite and negative readings add to neither sums nor counts, while both miners still
    // count as online.
    QTest::newRow("unknown readings") << QVector<Device>{noData, miner("Avalon 1246", true, -5, -1, -1)} << totals(0, 0, 0, 0, 0, 0, 0, 2, 0);
    QTest::newRow("manual power") << QVector<Device>{manualMiner("WhatsMiner M50S", 110)} << totals(110, 110, 1, 1, 3.25, 1, 1, 1, 0);
    QTest::newRow("offline only in attention") << QVector<Device>{offline} << totals(0, 0, 0, 0, 0, 0, 0, 0, 1);
    QTest::newRow("warnings need attention") << QVector<Device>{warning, slowBoard} << totals(320, 322, 2, 2, 6.6, 2, 0, 2, 2);
    // Ordinary rates are 100 + 170 and averages 98 + 172; scrypt is 9.5 + 16 and 9.3 + 16. Five of
    // six are online, four have power, one of them manual, and `warning` and `offline` need
    // attention.
    QTest::newRow("mixed farm") << QVector<Device>{s19, l7, warning, noData, offline, manualMiner("Antminer L9", 0.016)}
                                << scrypt(totals(270, 270, 2, 2, 3 + 3.425 + 3.3 + 3.25, 4, 1, 5, 2), 25.5, 25.3, 2, 2);
}

void TestFarmPower::aggregate()
{
    QFETCH(QVector<Device>, devices);
    QFETCH(Farm::Totals, expected);

    // Each row sees the same stored 3250 W, which becomes 3.25 kW for a `manualMiner`.
    QSettings settings(settingsFile(3250), QSettings::IniFormat);
    const Farm::Totals t = Farm::aggregate(devices, settings);
    // `QCOMPARE` compares doubles with a small relative tolerance, which absorbs rounding from
    // scaling and summing; an expected zero must be met exactly.
    QCOMPARE(t.rate, expected.rate);
    QCOMPARE(t.rateAverage, expected.rateAverage);
    QCOMPARE(t.kilowatts, expected.kilowatts);
    QCOMPARE(t.scryptRate, expected.scryptRate);
    QCOMPARE(t.scryptAverage, expected.scryptAverage);
    QCOMPARE(t.scryptRateCount, expected.scryptRateCount);
    QCOMPARE(t.scryptAverageCount, expected.scryptAverageCount);
    QCOMPARE(t.rateCount, expected.rateCount);
    QCOMPARE(t.averageCount, expected.averageCount);
    QCOMPARE(t.powered, expected.powered);
    QCOMPARE(t.manual, expected.manual);
    QCOMPARE(t.online, expected.online);
    QCOMPARE(t.attention, expected.attention);
}

// Creates no application object; the tests open settings by explicit path and need no event loop.
QTEST_APPLESS_MAIN(TestFarmPower)
#include "test_farmpower.moc"
