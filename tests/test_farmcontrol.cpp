// Taking miners under control on a private farm LAN of the test's own (network namespaces,
// real neighbour table): the capability check of an Antminer and of a WhatsMiner, and a
// check then apply run whose every connection leaves from this PC's farm address.
#include "accesskit.h"
#include "activation.h"
#include "farmharness.h"
#include "featurecheck.h"
#include "telemetryread.h"

#include <curl/curl.h>

#include <QtTest>

#include <cstdio>

namespace {

const QString appAddress = QStringLiteral("10.79.0.1");
const QString antminer = QStringLiteral("10.79.0.10");
const QString whatsMiner = QStringLiteral("10.79.0.11");

} // namespace

// A new farm is started before each test and stopped after it, so the apply test cannot leave API
// writes switched on for another test. The addresses stay the same throughout, since main enters
// the network once.
class TestFarmControl : public QObject {
    Q_OBJECT

    FarmHarness::Farm farm;

    // Both pointers are set inside the farm.start callback and set again by each init(), so a test
    // must not keep one beyond its own farm.
    Sim::LuciPanel *panelAt = nullptr;
    Sim::WhatsMinerWrite *writeApi = nullptr;

private slots:
    void initTestCase()
    {
        // A skip here also skips the test functions, so none of them tries to start a farm without
        // the private network that main tries to enter.
        if (!FarmHarness::entered())
            QSKIP("network namespaces cannot be made here");
        curl_global_init(CURL_GLOBAL_DEFAULT);
    }

    void init()
    {
        QVector<FarmHarness::Miner> miners(2);
        miners[0].address = antminer;
        miners[0].profile = QStringLiteral("antminer-s19");
        miners[0].webLogin = QStringLiteral("ok");
        miners[1].address = whatsMiner;
        miners[1].profile = QStringLiteral("whatsminer-api3");
        QString error;
        const bool started = farm.start(miners, &error, [this](Sim::Simulator &sim) {
            Sim::Miner &miner = *sim.miner(whatsMiner);
            // One MAC feeds both the API reply, in upper case, and the panel, as macOf spells it.
            // The check has to treat the two spellings as the same miner.
            const QString mac = FarmHarness::macOf(whatsMiner);
            miner.setReply(4433, "get.device.info", Sim::Reply::json(QJsonObject{
                {"code", 0},
                {"msg", QJsonObject{{"network", QJsonObject{{"mac", mac.toUpper()}}},
                                    {"system", QJsonObject{{"api", "3.0.1"}}}, {"miner", QJsonObject{{"type", "M66S_VM20"}}}}}}),
                "network,system,miner");
            Sim::WriteSettings w;
            // Writes start off: the later check expects apiState 0, and only the apply step may
            // turn this to true.
            w.writes = false;
            writeApi = &sim.addWriteApi(miner, w);
            panelAt = &sim.addLuci(whatsMiner);
            Sim::LuciPanel::Settings s = panelAt->settings();
            s.password = AccessKit::panelPassword;
            s.access.mac = mac;
            AccessKit::otherPages(s);
            panelAt->setSettings(s);
        });
        QVERIFY2(started, qPrintable(error));
    }

    void cleanup() { farm.stop(); }

    void antminerCapabilities()
    {
        const Device seen = Telemetry::read(antminer, {}, {}, {}, {}, {});
        QVERIFY(seen.online);
        // A reading holds the MAC without separators, so the colons are removed before comparing.
        QCOMPARE(seen.mac, FarmHarness::macOf(antminer).remove(':'));
        const Features::Status s = Features::readOne(seen, {"root", "root"}, {});
        QVERIFY(s.verified);
        QVERIFY(!s.offline);
        QCOMPARE(s.webLogin, 1);
        QVERIFY(s.modeRead);
        QVERIFY(!s.prechecked);
    }

    void whatsMinerCheckThenApply()
    {
        // This device is filled in by hand rather than read, and its MAC keeps the colons that a
        // reading drops.
        Device seen;
        seen.ip = whatsMiner;
        seen.brand = "WhatsMiner";
        seen.mac = FarmHarness::macOf(whatsMiner);
        const Login web{"admin", AccessKit::panelPassword};
        const Features::Status s = Features::readOne(seen, web, {"super", "Farm-Pass1"});
        QVERIFY(s.verified);
        QCOMPARE(s.webLogin, 1);
        QCOMPARE(s.apiState, 0);
        QVERIFY(s.prechecked);
        QCOMPARE(s.precheck.error, 0);

        // The layout found by the precheck is handed to the apply step, so the check must have
        // succeeded first.
        const Activation::Result r =
            Activation::execute(seen, web, "Farm-Next-3", Activation::enableApi, s.precheck.layout);
        QCOMPARE(r.error, 0);
        QVERIFY(r.passwordChanged);
        QVERIFY(r.apiEnabled);
        // Asks the simulated miner itself, so a result that merely claims success is not enough.
        QVERIFY(writeApi->settings().writes);
        // Every web request left from this PC's own address on the farm's subnet.
        const QList<AccessKit::Entry> log = panelAt->log();
        // With an empty log the loop below would pass without checking anything.
        QVERIFY(!log.isEmpty());
        for (const AccessKit::Entry &e : log)
            QVERIFY2(e.peer.startsWith(appAddress + ':'), qPrintable(e.peer));
    }
};

int main(int argc, char *argv[])
{
    TestKit::isolateHome();
    // A /28 LAN: this PC at .1, the miners at .10 and .11, every other address refuses.
    QStringList addresses;
    // A /28 has the host addresses .1 to .14; .1 is this PC, which leaves .2 to .14.
    for (int n = 2; n <= 14; ++n)
        addresses << QStringLiteral("10.79.0.%1").arg(n);
    QString error;
    // A failure is only printed here; initTestCase then finds the network not entered and skips.
    if (!FarmHarness::enter(addresses, appAddress, 28, &error))
        std::fprintf(stderr, "farm harness: %s\n", error.toLocal8Bit().constData());
    int result = 0;
    {
        // The inner scope destroys the test object and the application before the private network
        // is left.
        QCoreApplication app(argc, argv);
        TestFarmControl test;
        QTEST_SET_MAIN_SOURCE_PATH
        result = QTest::qExec(&test, argc, argv);
    }
    FarmHarness::leave();
    return result;
}

#include "test_farmcontrol.moc"
