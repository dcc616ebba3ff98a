// The simulator's brand profiles, read over loopback the way the program reads a miner, give
// the Device and health verdict that the firmware they imitate would give.
#include "brandprofiles.h"
#include "farmharness.h"
#include "minerhealth.h"
#include "minerrpc.h"
#include "simulator.h"
#include "telemetry.h"
#include "testkit.h"

#include <QTest>

class SimProfilesTest : public QObject {
    Q_OBJECT

private slots:
    // Each row that addRows() adds makes profiles() run once, with init-free state: the simulator
    // is built anew inside the test.
    void profiles_data() { BrandProfiles::addRows(); }

    void profiles()
    {
        const BrandProfiles::Row row = BrandProfiles::fetch();

        Sim::Simulator sim;
        const QString ip = TestKit::loopbackAddress();
        QString error;
        // The address and profile are set before start() opens the simulator, and either failure
        // prints the text left in error.
        QVERIFY2(sim.configure(TestKit::profileConfig(ip, row.profile), QString(), &error), qPrintable(error));
        QVERIFY2(sim.start(&error), qPrintable(error));

        const Telemetry::Packets p = FarmHarness::readPackets(ip);
        const Device d = Telemetry::decode(ip, p);
        QVERIFY(d.online);
        QCOMPARE(d.model, row.model);
        QVERIFY(row.model.startsWith(d.brand));
        QCOMPARE(d.rate, row.rate);
        QCOMPARE(d.rateAverage, row.rateAverage);
        QCOMPARE(d.mode, row.mode);
        QCOMPARE(d.mac, row.mac);
        QCOMPARE(d.watts, row.watts);
        QVERIFY(d.uptime > 0);
        QVERIFY(!d.pool.isEmpty());
        QVERIFY(!d.worker.isEmpty());
        QCOMPARE(d.health.boards.size(), row.boards);

        MinerHealth::Target t;
        t.ip = ip;
        t.model = d.model;
        // The rate travels as text with up to ten significant digits: 104.5 becomes "104.5 TH/s",
        // while a negative rate becomes an empty string.
        t.rateText = d.rate >= 0 ? QString::number(d.rate, 'g', 10) + QStringLiteral(" TH/s") : QString();
        t.sleeping = d.mode == QLatin1String("Off");
        t.elapsed = d.uptime;
        // A "code" key in the device info reply is what marks the target as v3.
        t.v3 = p.deviceInfo.contains(QStringLiteral("code"));
        const MinerHealth::Reading r = MinerHealth::check(t, d.health);
        QCOMPARE(r.source, row.source);
        QStringList codes;
        for (const MinerHealth::Event &e : r.events)
            codes.append(e.code);
        // Whole lists are compared, so a missing, extra, repeated or reordered event fails the
        // row.
        QCOMPARE(codes, row.events);
        QCOMPARE(r.notes, row.notes);
    }
};

// Runs without a GUI application, since nothing here creates a widget.
QTEST_GUILESS_MAIN(SimProfilesTest)
#include "test_simprofiles.moc"
