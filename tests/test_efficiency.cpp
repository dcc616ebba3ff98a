// The efficiency ranking: which miners are compared, their order, J/TH, statuses, diagnoses
// and event labels.
#include "efficiencywidget.h"
#include "fakereader.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

// Device has to be known to the Qt meta-type system before addColumn<Device> and QFETCH(Device,
// ...) can store it in a QVariant. The macro belongs at global scope, so it stays outside the
// namespace below.
Q_DECLARE_METATYPE(Device)

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The first word of the model is passed on separately, so "Antminer S19" gives "Antminer". The MAC
// is the same for each miner built here, which means they share one stored power setting unless a
// test changes the MAC. A watts value of -1 stands for no power reading.
Device miner(const QString &ip, double watts, double rate, const QString &model = QStringLiteral("Antminer S19"))
{
    Device d = FakeReader::miner(ip, QStringLiteral("c81122334455"), model.section(QLatin1Char(' '), 0, 0), model, rate);
    d.watts = watts;
    return d;
}

// With the defaults of -1 the board has no rate and no peer median, and a diagnosis then names the
// gap without figures in brackets.
MinerHealth::Board board(int number, bool slow, double gap, double rate = -1, double median = -1)
{
    MinerHealth::Board b;
    b.number = number;
    b.slow = slow;
    b.gapPercent = gap;
    b.rate = rate;
    b.peerMedian = median;
    return b;
}

// A healthy reading: an Antminer's boards read, none slow.
Device healthy()
{
    // 3000 W at 100 TH/s gives the round 30 J/TH. Tests start from this device and spoil one thing
    // at a time, so changing these values shifts many expected texts.
    Device d = miner(QStringLiteral("10.0.0.1"), 3000, 100);
    d.health.source = 3;
    d.health.boards = {board(1, false, 0), board(2, false, 0)};
    return d;
}

} // namespace

// Qt Test runs the private slots. A slot ending in _data fills a table, and the slot of the same
// name without that ending then runs once per row, fetching the columns by name and type.
class EfficiencyTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> folder;
    // Declared after the folder so that it is destroyed first when the test object goes: QSettings
    // writes pending changes in its destructor, while the directory still exists.
    std::unique_ptr<QSettings> settings;

private slots:
    // Qt Test calls this before each test function and again before each data row. The new ini
    // file keeps the wattage stored by manualReading() from reaching later tests, whose miners use
    // the same MAC and would otherwise no longer count as lacking power.
    void init()
    {
        folder = std::make_unique<QTemporaryDir>();
        settings = std::make_unique<QSettings>(folder->filePath(QStringLiteral("farm.ini")), QSettings::IniFormat);
    }

    void sha256Models_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("listed");
        QTest::newRow("M30S++") << QStringLiteral("WhatsMiner M30S++") << true;
        QTest::newRow("S19j Pro") << QStringLiteral("Antminer S19j Pro") << true;
        // Leading space and lower case must not matter. The L7 and Z15 rows show that the Antminer
        // name alone is not enough, and Avalonia that a mere "Avalon" prefix is not either.
        QTest::newRow("T21") << QStringLiteral(" antminer t21") << true;
        QTest::newRow("Avalon") << QStringLiteral("Avalon 1246") << true;
        QTest::newRow("AvalonMiner") << QStringLiteral("AvalonMiner") << true;
        QTest::newRow("L7") << QStringLiteral("Antminer L7") << false;
        QTest::newRow("Z15") << QStringLiteral("Antminer Z15") << false;
        QTest::newRow("Avalonia") << QStringLiteral("Avalonia") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void sha256Models()
    {
        QFETCH(QString, model);
        QFETCH(bool, listed);
        // Only the model is filled in, so the answer has to come from the model text alone.
        Device d;
        d.model = model;
        QCOMPARE(EfficiencyWidget::sha256(d), listed);
    }

    // Highest J/TH first, equal values in list order, rows without J/TH last.
    void stableRanking()
    {
        // The J/TH values in list order are 30, none, 34, 30, left out (L7 is not SHA-256) and 33.
        // The last one would rank second, but the uptime set below takes its value away.
        QVector<Device> farm{miner(QStringLiteral("10.0.0.1"), 3000, 100), miner(QStringLiteral("10.0.0.2"), -1, 100),
                             miner(QStringLiteral("10.0.0.3"), 3400, 100), miner(QStringLiteral("10.0.0.4"), 3000, 100),
                             miner(QStringLiteral("10.0.0.5"), 3400, 0, QStringLiteral("Antminer L7")),
                             miner(QStringLiteral("10.0.0.6"), 3300, 100)};
        farm[1].mac = QStringLiteral("c81122334402");
        // One second short of the 900 s warm-up limit, so this miner keeps its row but has no J/TH
        // and falls in behind 10.0.0.2.
        farm[5].uptime = 899;
        const EfficiencyWidget::Ranking ranking = EfficiencyWidget::rank(farm, *settings, false);
        QStringList order;
        for (const EfficiencyWidget::Row &row : ranking.rows)
            order << row.device.ip;
        QCOMPARE(order, (QStringList{QStringLiteral("10.0.0.3"), QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.4"),
                                     QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.6")}));
        QCOMPARE(ranking.heading, QStringLiteral("Most energy per TH    10.0.0.3    ·    34.00 J/TH"));
        // Three rows have a J/TH value out of five SHA-256 miners; the L7 is in neither number.
        QCOMPARE(ranking.subtitle, QStringLiteral("SHA-256   3 / 5   ·   Lower J/TH is better"));
    }

    // A manual reading ranked first marks the heading, the W cell and the subtitle.
    void manualReading()
    {
        Device d = miner(QStringLiteral("10.0.3.17"), -1, 100);
        // The key contains the MAC that miner() assigns. healthy() has that MAC too, yet its row
        // below shows a plain 3000, so a live reading wins over the stored one. Here 3825 W / 100
        // TH/s = 38.25 J/TH, which ranks above 30.
        settings->setValue(QStringLiteral("minerPower/c81122334455/Normal"), 3825);
        const EfficiencyWidget::Ranking ranking = EfficiencyWidget::rank({d, healthy()}, *settings, true);
        QCOMPARE(ranking.heading, QStringLiteral("Больше всего энергии на TH    10.0.3.17    ·    38.25* Дж/TH"));
        QCOMPARE(ranking.subtitle, QStringLiteral("SHA-256   2 / 2   ·   Меньше Дж/TH — лучше    * Мощность введена вручную"));
        QCOMPARE(ranking.rows.at(0).wattsText(), QStringLiteral("3825*"));
        QCOMPARE(ranking.rows.at(1).wattsText(), QStringLiteral("3000"));
    }

    // An expected -1 means that no J/TH can be given. The device is copied into the table at each
    // <<, so d can be changed and reused for the next row.
    void jth_data()
    {
        QTest::addColumn<Device>("device");
        QTest::addColumn<double>("jth");
        const Device base = miner(QStringLiteral("10.0.0.1"), 3000, 100);
        QTest::newRow("plain") << base << 30.0;
        Device d = base;
        d.uptime = -1;
        QTest::newRow("unknown uptime counts as warm") << d << 30.0;
        d.uptime = 899;
        QTest::newRow("899 s is warming up") << d << -1.0;
        d.uptime = 900;
        QTest::newRow("900 s") << d << 30.0;
        d = base;
        d.mode = QStringLiteral("Sleep");
        QTest::newRow("sleeping") << d << -1.0;
        d = base;
        // 3000 divided by infinity is 0, which would pass for perfect efficiency if the rate were
        // not rejected.
        d.rate = inf;
        QTest::newRow("infinite rate") << d << -1.0;
        d = base;
        // Both inputs are finite and positive here, but 3000 / 1e-320 exceeds the largest double
        // and becomes infinite. Checking the inputs alone would miss it; the quotient has to be
        // checked too.
        d.rate = 1e-320;
        QTest::newRow("quotient overflows") << d << -1.0;
        d = base;
        d.online = false;
        QTest::newRow("offline") << d << -1.0;
    }
    void jth()
    {
        QFETCH(Device, device);
        QFETCH(double, jth);
        const EfficiencyWidget::Ranking ranking = EfficiencyWidget::rank({device}, *settings, false);
        // A miner without a J/TH value still gets a row. This check also guards the at(0) that
        // follows, since QCOMPARE leaves the function on failure.
        QCOMPARE(ranking.rows.size(), 1);
        QCOMPARE(ranking.rows.at(0).jth, jth);
    }

    void offlineRow()
    {
        Device d = miner(QStringLiteral("10.0.0.9"), 3000, 100);
        d.online = false;
        // The row is copied by value because the Ranking it comes from is a temporary; a reference
        // into its rows would dangle after this line. The device still carries 3000 W and 100
        // TH/s, and the dashes below show that such figures are hidden once it is offline.
        const EfficiencyWidget::Row row = EfficiencyWidget::rank({d}, *settings, false).rows.at(0);
        QCOMPARE(row.wattsText(), QStringLiteral("—"));
        QCOMPARE(row.rateText(), QStringLiteral("—"));
        QCOMPARE(row.jthText(), QStringLiteral("—"));
        QCOMPARE(row.status(false), QStringLiteral("Offline"));
        QVERIFY(row.warning());
        QCOMPARE(row.explanation(false), QStringLiteral("Offline. Scan this miner again."));
    }

    void emptyTexts()
    {
        // An empty list and a list without any SHA-256 miner are different cases: the first asks
        // for a scan, the second names the kind of miner needed.
        QCOMPARE(EfficiencyWidget::rank({}, *settings, false).heading, QStringLiteral("Scan the farm to compare efficiency."));
        const Device scrypt = miner(QStringLiteral("10.0.0.1"), 3400, 9.5, QStringLiteral("Antminer L7"));
        const EfficiencyWidget::Ranking none = EfficiencyWidget::rank({scrypt}, *settings, true);
        QVERIFY(none.rows.isEmpty());
        QCOMPARE(none.heading, QStringLiteral("Для сравнения нужны ASIC с алгоритмом SHA-256."));
    }

    // First match wins; each row differs from a healthy, warm, mining miner in what it names.
    void status_data()
    {
        QTest::addColumn<Device>("device");
        QTest::addColumn<QString>("status");
        Device d = healthy();
        d.watts = -1;
        QTest::newRow("missing watts") << d << QStringLiteral("Missing watts");
        // The watts are still -1 from the row above, so this row proves that warming up is tested
        // before missing watts.
        d.uptime = 100;
        QTest::newRow("no watts while warming up") << d << QStringLiteral("Warming up");
        d = healthy();
        d.online = false;
        QTest::newRow("offline") << d << QStringLiteral("Offline");
        d = healthy();
        d.mode = QStringLiteral("Off");
        d.rate = 0;
        QTest::newRow("stopped") << d << QStringLiteral("Stopped");
        d = healthy();
        // Boards 2 and 3 tie at 25.2, and the lower position wins over both the tie and the
        // earlier board 1 with its smaller gap. The gap is shown rounded to 25, after two spaces
        // and a true minus sign rather than a hyphen.
        d.health.boards = {board(1, true, 12.4), board(2, true, 25.2), board(3, true, 25.2)};
        QTest::newRow("slow board, first of the largest gap") << d << QStringLiteral("Board 2  −25%");
        d.watts = -1;
        QTest::newRow("warning health keeps missing watts away") << d << QStringLiteral("Board 2  −25%");
        d = healthy();
        d.health.events = {MinerHealth::Event{QStringLiteral("2350"), QString(), QString()}};
        QTest::newRow("event, Antminer") << d << QStringLiteral("Code · 2350");
        // The same code 2350 gets a named group only for WhatsMiner; for an Antminer it stays a
        // plain code.
        d.brand = QStringLiteral("WhatsMiner");
        QTest::newRow("event, WhatsMiner") << d << QStringLiteral("Hashrate · 2350");
        d = healthy();
        d.health.notes = QStringList{QStringLiteral("Fan 2 reports 0 RPM")};
        QTest::newRow("notes") << d << QStringLiteral("Warning");
        d = healthy();
        // Zero is a known uptime and counts as warming up, unlike -1, which means unknown and
        // counts as warm.
        d.uptime = 0;
        QTest::newRow("warming up") << d << QStringLiteral("Warming up");
        d = healthy();
        d.rate = inf;
        QTest::newRow("infinite rate") << d << QStringLiteral("Missing rate");
        d = healthy();
        // Only the live rate changes, while the average stays at the 100 given to miner(). 89 is
        // therefore below the 90 % limit, and 90 in the next row is just on the healthy side.
        d.rate = 89;
        QTest::newRow("below average") << d << QStringLiteral("Below average");
        d.rate = 90;
        QTest::newRow("at 90 %") << d << QStringLiteral("Healthy");
        d = healthy();
        d.health.source = 0;
        QTest::newRow("no diagnostics") << d << QStringLiteral("No diagnostics");
        // The source is still 0 here, so a zero rate and, in the next row, a missing one both come
        // before "No diagnostics".
        d.rate = 0;
        QTest::newRow("zero rate") << d << QStringLiteral("No hashrate");
        d.rate = notANumber;
        QTest::newRow("no rate") << d << QStringLiteral("Missing rate");
    }
    void status()
    {
        QFETCH(Device, device);
        QFETCH(QString, status);
        const EfficiencyWidget::Ranking ranking = EfficiencyWidget::rank({device}, *settings, false);
        QCOMPARE(ranking.rows.at(0).status(false), status);
        // The expected flag is worked out from the device instead of being a table column: a row
        // warns when the miner is offline or its health state is 0.
        QCOMPARE(ranking.rows.at(0).warning(), !device.online || device.health.state() == 0);
    }

    void diagnosis_data()
    {
        QTest::addColumn<Device>("device");
        QTest::addColumn<bool>("russian");
        QTest::addColumn<QString>("text");
        Device d = healthy();
        d.online = false;
        QTest::newRow("offline") << d << false << QStringLiteral("Offline. Scan this miner again.");
        d = healthy();
        d.mode = QStringLiteral("Sleep");
        QTest::newRow("stopped") << d << false << QStringLiteral("Mining is stopped.");
        d = healthy();
        d.brand = QStringLiteral("WhatsMiner");
        // Board rates are a thousand times finer than the TH/s shown: 70100 and 93500 print as
        // 70.1 and 93.5. Board 3 has the same gap but odd figures, so picking the wrong one of the
        // two would show in the text.
        d.health.boards = {board(1, false, 0), board(2, true, 25, 70100, 93500), board(3, true, 25, 1, 2)};
        d.health.events = {MinerHealth::Event{QStringLiteral("714"), QString(), QString()}};
        QTest::newRow("slow board with figures and event")
            << d << false << QStringLiteral("Board 2 is 25% below its peers (70.1 vs 93.5 TH/s). Network · 714.");
        QTest::newRow("slow board, Russian")
            << d << true << QStringLiteral("Плата 2 отстаёт от соседних на 25% (70.1 против 93.5 TH/s). Сеть · 714.");
        d.health.events.clear();
        // Index 1 is board 2. Its median is still 93500, but one missing figure is enough to drop
        // the whole bracket.
        d.health.boards[1].rate = -1;
        QTest::newRow("slow board without a rate") << d << false << QStringLiteral("Board 2 is 25% below its peers.");
        d = healthy();
        d.health.events = {MinerHealth::Event{QStringLiteral("A1023456789XYZ"), QString(), QString()}};
        QTest::newRow("event, code cut to 10")
            << d << false << QStringLiteral("Code · A102345678. See miner diagnostics for details.");
        d = healthy();
        // 899 s is just under 900 s, the 15 minutes named in the text.
        d.uptime = 899;
        QTest::newRow("warming up") << d << false
                                    << QStringLiteral("Less than 15 minutes since startup. Check again after warm-up.");
        // The uptime of 899 is kept, so both reasons apply and the note has to win.
        d.health.notes = QStringList{QStringLiteral("Incomplete hashboard data: 2 of 3")};
        QTest::newRow("notes win over warm-up") << d << false << QStringLiteral("Incomplete board readings. Scan again.");
        d = healthy();
        d.rate = -1;
        QTest::newRow("no live rate") << d << false << QStringLiteral("Live hashrate unavailable.");
        d.rate = 0;
        QTest::newRow("zero rate") << d << false << QStringLiteral("Zero hashrate. Cause unknown.");
        // Against the average of 100, a rate of 75 is 25% below.
        d.rate = 75;
        QTest::newRow("below average") << d << false
                                       << QStringLiteral("25% below the miner’s average. One reading cannot establish the cause.");
        d.rate = 100;
        QTest::newRow("boards fine") << d << false << QStringLiteral("No board slowdown flagged in this scan.");
        // Without boards there is nothing to compare, so the text must not claim that no slowdown
        // was flagged.
        d.health.boards.clear();
        QTest::newRow("no boards") << d << true << QStringLiteral("Нет данных для сравнения плат.");
        d = healthy();
        d.health.notes = QStringList{QStringLiteral("Board 1 has faulty chips"), QStringLiteral("Fan 1 reports 0 RPM")};
        QTest::newRow("first note only") << d << false << QStringLiteral("A board reports faulty chips.");
        d.health.notes = QStringList{QStringLiteral("Fan 1 reports 0 RPM")};
        QTest::newRow("fan") << d << false << QStringLiteral("A fan reports 0 RPM.");
        d.health.notes = QStringList{QStringLiteral("Board 3 reports zero hashrate")};
        QTest::newRow("zero hashrate note") << d << false << QStringLiteral("Zero hashrate reported. Check miner diagnostics.");
        // Differs from the row above only in its capitals. It no longer matches the known wording
        // and falls back to the general text.
        d.health.notes = QStringList{QStringLiteral("Board 3 reports Zero Hashrate")};
        QTest::newRow("notes compared by case") << d << false << QStringLiteral("Check warnings in miner diagnostics.");
    }
    void diagnosis()
    {
        QFETCH(Device, device);
        QFETCH(bool, russian);
        QFETCH(QString, text);
        // diagnosis() takes the device directly, without rank() or the settings, so stored wattage
        // plays no part in these texts.
        QCOMPARE(EfficiencyWidget::diagnosis(device, russian), text);
    }

    void eventLabels_data()
    {
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("label");
        const QString wm = QStringLiteral("WhatsMiner");
        QTest::newRow("psu") << wm << QStringLiteral("206") << QStringLiteral("Power supply · 206");
        QTest::newRow("temperature") << wm << QStringLiteral("351") << QStringLiteral("Temperature · 351");
        // A code close to the temperature one above still falls back to the plain label, so the
        // groups cannot be widened to a whole hundred.
        QTest::newRow("343 is no temperature") << wm << QStringLiteral("343") << QStringLiteral("Code · 343");
        QTest::newRow("pools") << wm << QStringLiteral("2010") << QStringLiteral("Pools · 2010");
        QTest::newRow("hashrate") << wm << QStringLiteral("2320") << QStringLiteral("Hashrate · 2320");
        // 714 alone would be a network code, but the whole text must be a number; digits after a
        // letter do not count.
        QTest::newRow("not a number") << wm << QStringLiteral("P714") << QStringLiteral("Code · P714");
        QTest::newRow("brand compared exactly") << QStringLiteral("whatsminer") << QStringLiteral("714")
                                                << QStringLiteral("Code · 714");
    }
    void eventLabels()
    {
        QFETCH(QString, brand);
        QFETCH(QString, code);
        QFETCH(QString, label);
        Device d = healthy();
        d.brand = brand;
        // Checked before the event is added: a miner without events has an empty label.
        QCOMPARE(EfficiencyWidget::eventLabel(d, false), QString());
        d.health.events = {MinerHealth::Event{code, QString(), QString()}};
        QCOMPARE(EfficiencyWidget::eventLabel(d, false), label);
    }

    // An online miner without any power reading: the chosen row's text says so.
    void missingPowerExplanation()
    {
        // No wattage is stored in the new settings, so nothing can stand in for the missing
        // reading. The power sentence is added after the board diagnosis and does not replace it.
        Device d = healthy();
        d.watts = -1;
        const EfficiencyWidget::Row row = EfficiencyWidget::rank({d}, *settings, false).rows.at(0);
        QCOMPARE(row.wattsText(), QStringLiteral("—"));
        QCOMPARE(row.explanation(false), QStringLiteral("No board slowdown flagged in this scan. Missing power reading."));
    }
};

// Runs the tests on a QCoreApplication, without a GUI. That is enough because the tests call only
// static functions and row methods; constructing the widget itself would need a QApplication. The
// moc file is included below because a Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(EfficiencyTest)
#include "test_efficiency.moc"
