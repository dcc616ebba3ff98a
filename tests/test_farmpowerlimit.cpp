// The farm power limit end to end on a private LAN of the test's own (network namespaces of
// the farm harness): four simulated WhatsMiners whose draw follows the limits they accept,
// scanned by the window through the program's telemetry read and reduced through its
// power-limit step over the write API. The automation's clock is the test's: every scan is
// 30 s later. Skips where namespaces cannot be made.
#include "farmharness.h"
#include "firstrunkit.h"
#include "scantestkit.h"
#include "testkit.h"
#include "whatsminerwrite.h"
#include "window.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>

namespace {

const QString subnet = QStringLiteral("10.78.0.");
const QString password = QStringLiteral("Farm-Pass1");
constexpr int draw = 5400;    // each miner's draw without a limit (the profile's reading)
constexpr int limit = 20500;  // four miners draw 21600 W
constexpr int settleMs = 300; // the miners' power follows a limit this fast

QString address(int i)
{
    return subnet + QString::number(10 + i);
}

QString macOf(int i)
{
    return Telemetry::normalizeMac(FarmHarness::macOf(address(i)));
}

} // namespace

class TestFarmPowerLimit : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> profile;
    std::unique_ptr<Window> window;
    FarmHarness::Farm simulated;
    qint64 seconds = 0;

    // Four WhatsMiners of the API 3 profile with their write API and power model; faults
    // by miner.
    void start(const QMap<int, QString> &faults = {})
    {
        QVector<FarmHarness::Miner> miners;
        for (int i = 0; i < 4; ++i) {
            FarmHarness::Miner miner;
            miner.address = address(i);
            miner.profile = QStringLiteral("whatsminer-api3");
            miner.write = QJsonObject{{QStringLiteral("password"), password}};
            miner.power = QJsonObject{{QStringLiteral("watts"), draw}, {QStringLiteral("settleMs"), settleMs}};
            if (faults.contains(i))
                miner.power.insert(QStringLiteral("fault"), faults.value(i));
            miners << miner;
        }
        QString error;
        QVERIFY2(simulated.start(miners, &error), qPrintable(error));
        // The three parts of the device information the power-limit step reads in one, and
        // the settings' work mode as the readings name it (the profile's power mode "1").
        for (int i = 0; i < 4; ++i) {
            api(i)->setMode(QStringLiteral("normal"));
            const QJsonObject info{
                {QStringLiteral("code"), 0},
                {QStringLiteral("msg"),
                 QJsonObject{{QStringLiteral("network"),
                              QJsonObject{{QStringLiteral("mac"), FarmHarness::macOf(address(i)).toUpper()},
                                          {QStringLiteral("ip"), address(i)}}},
                             {QStringLiteral("system"),
                              QJsonObject{{QStringLiteral("api"), QStringLiteral("3.0.1")},
                                          {QStringLiteral("fwversion"), QStringLiteral("20240301.18.Rel")},
                                          {QStringLiteral("apiswitch"), QStringLiteral("1")}}},
                             {QStringLiteral("miner"),
                              QJsonObject{{QStringLiteral("working"), QStringLiteral("true")},
                                          {QStringLiteral("type"), QStringLiteral("M66S_VM20")}}}}}};
            simulated.simulator()->miner(address(i))->setReply(4433, QStringLiteral("get.device.info"),
                                                               Sim::Reply::json(info), QStringLiteral("network,system,miner"));
        }
    }

    Sim::WhatsMinerWrite *api(int i) { return simulated.simulator()->writeApi(address(i)); }

    // The limits the miners got, in the order sent: address and watts.
    QVector<QPair<QString, int>> commands()
    {
        QVector<QPair<QString, int>> sent;
        for (Sim::Miner *miner : simulated.simulator()->miners())
            for (const Sim::Request &request : miner->requests(4433))
                if (request.command.value(QStringLiteral("cmd")).toString() == QLatin1String("set.miner.power"))
                    sent << qMakePair(miner->address(), request.command.value(QStringLiteral("param")).toInt());
        return sent;
    }

    int commandCount() { return commands().size(); }

    void scanAt(qint64 second)
    {
        seconds = second;
        window->scanStart({});
        QVERIFY(until([this] { return !window->scanning && !window->busy; }, 60000));
    }

    QString notice() const { return window->energyNotice ? window->energyNotice->toolTip() : QString(); }

    // Enabled as the farm power dialog will: three miners selected, the session started on
    // the first scan's meters, monitoring every 60 s, the automation's clock at 0.
    void enable()
    {
        ScanTestKit::setFarmValue(profile->path(), QStringLiteral("setup"), true);
        ScanTestKit::setFarmValue(profile->path(), QStringLiteral("lang"), QStringLiteral("en"));
        ScanTestKit::setFarmValue(profile->path(), QStringLiteral("targets"), address(0) + QStringLiteral("-13"));
        ScanTestKit::setFarmValue(profile->path(), QStringLiteral("energy/dayWatts"), limit);
        window = std::make_unique<Window>(profile->path(), nullptr, nullptr);
        window->clock.energySeconds = [this] { return seconds; };
        window->clock.local = [] { return QDateTime(QDate(2026, 6, 10), QTime(12, 0)); };
        QVERIFY(window->vault.save({{QStringLiteral("WhatsMiner API"), Login{QStringLiteral("super"), password}}}, false));
        window->setMonitor(30);
        QVERIFY(until([this] { return !window->scanning; }, 60000));
        QCOMPARE(window->devices.size(), 4);
        for (const EnergyPlan::Meter &meter : window->meters())
            QVERIFY2(EnergyPlan::candidate(meter), qPrintable(meter.device.ip));
        QVERIFY(window->energy.start(window->meters(), {macOf(0), macOf(1), macOf(2)}));
        window->savedInterval = window->monitor.interval();
        window->energyClock.start();
        window->energyState = 1;
        seconds = 0;
        window->setMonitor(60);
        QVERIFY(until([this] { return !window->scanning; }, 60000));
        QCOMPARE(notice(), QStringLiteral("Confirming excess"));
    }

    // A reduction accepted at second 30, its draw settled.
    void firstStep()
    {
        enable();
        scanAt(30);
        QCOMPARE(commandCount(), 1);
        QCOMPARE(notice(), QStringLiteral("Checking reduction"));
        QTest::qWait(settleMs + 100);
    }

private slots:
    void init()
    {
        if (!FarmHarness::entered())
            QSKIP("the farm harness could not build its namespaces here");
        profile = std::make_unique<QTemporaryDir>();
        QVERIFY(profile->isValid());
    }

    void cleanup()
    {
        if (window)
            until([this] { return !window->scanning && !window->busy; }, 60000);
        window.reset();
        simulated.stop();
        profile.reset();
    }

    // Over the limit, the farm comes under it one confirmed step at a time: each step one
    // command to one selected miner, at least 90 % of its present draw and 80 % of its start.
    void underTheLimitStepByStep()
    {
        start();
        firstStep();
        qint64 second = 30;
        while (window->energyState != int(EnergyPlan::Step::withinLimit) && second < 1200) {
            second += 30;
            scanAt(second);
            QVERIFY(!window->energy.members.isEmpty());
            QTest::qWait(settleMs + 100);
        }
        QCOMPARE(window->energyState, int(EnergyPlan::Step::withinLimit));
        double total = 0;
        for (const Device &device : qAsConst(window->devices))
            total += device.watts;
        QVERIFY2(total <= limit, qPrintable(QString::number(total)));

        const QVector<QPair<QString, int>> sent = commands();
        QCOMPARE(sent.size(), 3);
        QMap<QString, int> present;
        for (int i = 0; i < 4; ++i)
            present.insert(address(i), draw);
        QSet<QString> reduced;
        for (const auto &[ip, watts] : sent) {
            QVERIFY(ip != address(3)); // the unselected miner is never reduced
            QVERIFY2(watts >= (9 * present.value(ip) + 9) / 10, qPrintable(QString::number(watts)));
            QVERIFY(watts >= (8 * draw + 9) / 10);
            QVERIFY(watts < present.value(ip));
            present[ip] = watts;
            reduced << ip;
        }
        QCOMPARE(api(0)->limit(), sent.at(0).second);
        const QStringList log = window->settings.value(QStringLiteral("events/en")).toStringList();
        QCOMPARE(log.filter(QStringLiteral("Power decrease observed")).size(), 3);
        QCOMPARE(log.filter(QStringLiteral("W. Accepted, awaiting readings")).size(), 3);
        // Nothing more while the farm stays within the limit.
        scanAt(second + 30);
        scanAt(second + 60);
        QCOMPARE(commandCount(), 3);
        QVERIFY(!window->energy.members.isEmpty());
    }

    // A miner that accepts its limit and keeps its draw ends the session once the time to
    // see the drop is over; nothing further is sent.
    void ignoredLimitEnds()
    {
        start({{0, QStringLiteral("ignore")}});
        firstStep();
        for (qint64 second : {90, 150, 180})
            scanAt(second);
        QCOMPARE(notice(), QStringLiteral("Checking reduction"));
        scanAt(210);
        QVERIFY(window->energy.members.isEmpty());
        QCOMPARE(notice(), QStringLiteral("Auto off. Reduction unconfirmed"));
        scanAt(240);
        scanAt(270);
        QCOMPARE(commandCount(), 1);
    }

    // A miner whose firmware changes ends the session at the next scan.
    void firmwareChangeEnds()
    {
        start();
        firstStep();
        scanAt(90);
        QCOMPARE(notice(), address(0) + QStringLiteral("  •  Draw decreased"));
        api(3)->setFirmware(QStringLiteral("20250101.1.Rel"));
        scanAt(120);
        QVERIFY(window->energy.members.isEmpty());
        QCOMPARE(notice(), QStringLiteral("Auto off. Check farm roster and access"));
        scanAt(150);
        scanAt(180);
        QCOMPARE(commandCount(), 1);
    }

    // A miner that falls silent after a reduction was chosen pauses the session until 240 s
    // after the choice, then ends it.
    void silentPastTheWaitEnds()
    {
        start();
        firstStep();
        api(1)->setOffline(true);
        for (qint64 second : {90, 150, 210, 270}) {
            scanAt(second);
            QCOMPARE(notice(), QStringLiteral("Paused. Readings missing"));
        }
        scanAt(271);
        QVERIFY(window->energy.members.isEmpty());
        QCOMPARE(notice(), QStringLiteral("Auto off. Reduction unconfirmed"));
        api(1)->setOffline(false);
        scanAt(300);
        QCOMPARE(commandCount(), 1);
        const QStringList log = window->settings.value(QStringLiteral("events/en")).toStringList();
        QCOMPARE(log.filter(QStringLiteral("Paused. Readings missing")).size(), 1);
    }

    // A miner whose API writes are switched off as the power-limit step reads it again fails
    // the step before anything is sent: the session ends and the miner's remembered values
    // come back as they were (none).
    void writesOffRestoresKeys()
    {
        start();
        Sim::WhatsMinerWrite *writes = api(0);
        simulated.simulator()->miner(address(0))->setObserver([writes](const Sim::Miner &, const Sim::Request &request) {
            if (request.command.value(QStringLiteral("param")).toString() == QLatin1String("network,system,miner"))
                writes->setWrites(false);
        });
        enable();
        scanAt(30);
        QVERIFY(window->energy.members.isEmpty());
        QCOMPARE(notice(), address(0) + QStringLiteral("  Auto off. Check API access"));
        const QString prefix = QStringLiteral("energy/last/") + macOf(0) + QLatin1Char('/');
        for (const char *key : {"mode", "start", "target"})
            QCOMPARE(window->settings.value(prefix + QLatin1String(key)).toString(), QString());
        scanAt(60);
        scanAt(90);
        QCOMPARE(commandCount(), 0);
        QCOMPARE(api(0)->limit(), 0);
    }
};

int main(int argc, char *argv[])
{
    TestKit::isolateHome();
    QStringList addresses;
    for (int i = 0; i < 4; ++i)
        addresses << address(i);
    QString error;
    if (!FarmHarness::enter(addresses, QStringLiteral("10.78.0.1"), 24, &error))
        std::fprintf(stderr, "farm harness: %s\n", error.toLocal8Bit().constData());
    int result = 0;
    {
        QApplication app(argc, argv);
        app.setAttribute(Qt::AA_Use96Dpi, true);
        TestFarmPowerLimit test;
        QTEST_SET_MAIN_SOURCE_PATH
        result = QTest::qExec(&test, argc, argv);
    }
    FarmHarness::leave();
    return result;
}

#include "test_farmpowerlimit.moc"
