// The simulator's brand profiles, read over loopback the way the program reads a miner, give
// the Device and health verdict that the firmware they imitate would give.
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
    void profiles_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("model");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("rateAverage");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<double>("watts");
        QTest::addColumn<int>("boards");
        QTest::addColumn<int>("source");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("notes");

        QTest::newRow("Antminer S19, chains from 1") << "antminer-s19" << "Antminer S19j Pro" << 90.0125 << 89.95025 << ""
                                                     << "" << -1.0 << 3 << 3 << QStringList() << QStringList();
        QTest::newRow("Antminer S19, chains from 0") << "antminer-s19-zero-based" << "Antminer S19 XP" << 140.1 << 139.9 << ""
                                                     << "" << -1.0 << 3 << 3 << QStringList() << QStringList();
        QTest::newRow("Antminer L7") << "antminer-l7" << "Antminer L7" << 9500.12e-6 << 9480.5e-6 << "" << "" << -1.0 << 3 << 3
                                     << QStringList() << QStringList();
        QTest::newRow("Antminer Z15") << "antminer-z15" << "Antminer Z15" << -1.0 << -1.0 << "" << "" << -1.0 << 3 << 3
                                      << QStringList() << QStringList();
        QTest::newRow("WhatsMiner API 2") << "whatsminer-api2" << "WhatsMiner M30S++" << 111.80000025 << 111.0000005 << "Normal"
                                          << "c40828001122" << 3472.0 << 3 << 1 << QStringList{"350", "205"} << QStringList();
        QTest::newRow("WhatsMiner API 3") << "whatsminer-api3" << "WhatsMiner M66S_VM20" << 265.5 << 264.25 << "High"
                                          << "c60011223344" << 5400.0 << 3 << 2 << QStringList{"264", "350"} << QStringList();
        QTest::newRow("Avalon") << "avalon" << "Avalon 1246" << 81.0 << 79.65663 << "" << "" << -1.0 << 0 << 0 << QStringList()
                                << QStringList();
        QTest::newRow("CGMiner") << "cgminer" << "CGMiner GekkoScience CompacF" << 1.24 << 1.2 << "" << "" << -1.0 << 0 << 0
                                 << QStringList() << QStringList();
    }

    void profiles()
    {
        QFETCH(QString, profile);
        QFETCH(QString, model);
        QFETCH(double, rate);
        QFETCH(double, rateAverage);
        QFETCH(QString, mode);
        QFETCH(QString, mac);
        QFETCH(double, watts);
        QFETCH(int, boards);
        QFETCH(int, source);
        QFETCH(QStringList, events);
        QFETCH(QStringList, notes);

        Sim::Simulator sim;
        const QString ip = TestKit::loopbackAddress();
        QString error;
        const QJsonObject config{{QStringLiteral("miners"),
            QJsonArray{QJsonObject{{QStringLiteral("address"), ip}, {QStringLiteral("profile"), profile}}}}};
        QVERIFY2(sim.configure(config, QString(), &error), qPrintable(error));
        QVERIFY2(sim.start(&error), qPrintable(error));

        const Telemetry::Packets p = FarmHarness::readPackets(ip);
        const Device d = Telemetry::decode(ip, p);
        QVERIFY(d.online);
        QCOMPARE(d.model, model);
        QVERIFY(model.startsWith(d.brand));
        QCOMPARE(d.rate, rate);
        QCOMPARE(d.rateAverage, rateAverage);
        QCOMPARE(d.mode, mode);
        QCOMPARE(d.mac, mac);
        QCOMPARE(d.watts, watts);
        QVERIFY(d.uptime > 0);
        QVERIFY(!d.pool.isEmpty());
        QVERIFY(!d.worker.isEmpty());
        QCOMPARE(d.health.boards.size(), boards);

        MinerHealth::Target t;
        t.ip = ip;
        t.model = d.model;
        t.rateText = d.rate >= 0 ? QString::number(d.rate, 'g', 10) + QStringLiteral(" TH/s") : QString();
        t.sleeping = d.mode == QLatin1String("Off");
        t.elapsed = d.uptime;
        t.v3 = p.deviceInfo.contains(QStringLiteral("code"));
        const MinerHealth::Reading r = MinerHealth::check(t, d.health);
        QCOMPARE(r.source, source);
        QStringList codes;
        for (const MinerHealth::Event &e : r.events)
            codes.append(e.code);
        QCOMPARE(codes, events);
        QCOMPARE(r.notes, notes);
    }
};

QTEST_GUILESS_MAIN(SimProfilesTest)
#include "test_simprofiles.moc"
