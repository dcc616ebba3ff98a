// The capability check against simulated miners: how far it goes for each brand and login,
// what it reads, and the check-mode activation it adds for a WhatsMiner.
#include "accesskit.h"
#include "antminerkit.h"
#include "featurecheck.h"
#include "nettables.h"

#include <QHostAddress>
#include <QtTest>

#include <curl/curl.h>
#include <linux/neighbour.h>

namespace {

// The logins that work. Tests that need a bad one copy web and spoil a single field, so the cause
// of a changed result stays clear.
const Login web{"admin", AccessKit::panelPassword};
const Login api{"super", "Farm-Pass1"};

// A WhatsMiner whose panel also has its pool form and power page.
struct Whats : AccessKit::Rig {
    // The pool and power pages are filled in before the caller's change runs, so a change can edit
    // them: the "at sign" fault overwrites the url of a pool entry that has to exist by then.
    explicit Whats(const std::function<void(Sim::LuciPanel::Settings &)> &change = {},
                   const std::function<void(Sim::WriteSettings &)> &apiChange = {})
        : AccessKit::Rig(
              [&](Sim::LuciPanel::Settings &s) {
                  AccessKit::otherPages(s);
                  if (change)
                      change(s);
              },
              apiChange)
    {
    }
};

} // namespace

// Calls Features::readOne directly, without a window. Each test starts its own simulated miner and
// compares the returned status field by field; enum fields are cast to int so that a failure
// prints numbers.
class TestFeatureCheck : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    void cleanupTestCase()
    {
        // The provider is global to the process, so an empty one is put back when the tests end.
        Platform::setNetProvider({});
        curl_global_cleanup();
    }

    void nothingWithoutLogins_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("mac");
        // Each row spoils one input and leaves the others usable, so each has to stop the check by
        // itself.
        QTest::newRow("empty password") << "admin" << "" << "c810aabbccdd";
        QTest::newRow("blank user") << " \t" << AccessKit::panelPassword << "c810aabbccdd";
        QTest::newRow("no usable MAC") << "admin" << AccessKit::panelPassword << "ff:ff:ff:ff:ff:ff";
    }

    void nothingWithoutLogins()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, mac);
        Whats rig;
        QVERIFY(rig.started);
        Device d = rig.device();
        d.mac = mac;
        const Features::Status s = Features::readOne(d, {user, password}, api);
        QVERIFY(!s.verified && !s.offline && !s.modeRead && !s.prechecked);
        // The status of a check that never began: apiState -1, webLogin 0 and poolsError 3. The
        // "another MAC" row of whatsMinerStops expects the same three values, there after the
        // miner has been asked.
        QCOMPARE(s.apiState, -1);
        QCOMPARE(s.webLogin, 0);
        QCOMPARE(int(s.poolsError), 3);
        QCOMPARE(int(s.modeError), 1);
        QCOMPARE(s.precheck.maxLength, 8);
        // Nothing may reach the miner, neither a request to its API nor so much as a connection to
        // its panel.
        QVERIFY(rig.miner->requests().isEmpty());
        QCOMPARE(rig.panel->connections(), 0);
    }

    // A WhatsMiner with writes off and the stock admin user: everything read, then the
    // check-mode activation, nothing posted.
    void whatsMinerReadOne()
    {
        Whats rig;
        QVERIFY(rig.started);
        const Features::Status s = Features::readOne(rig.device(), web, api);
        QVERIFY(s.verified);
        QVERIFY(!s.offline);
        QCOMPARE(s.webLogin, 1);
        QCOMPARE(int(s.poolsError), 0);
        QVERIFY(s.modeRead);
        QCOMPARE(int(s.modeError), 0);
        QCOMPARE(s.current, QString("Normal"));
        // With API writes off the mode can be read but is locked. apiState 0 belongs to the same
        // finding; the "API writes on" row below gets 1.
        QCOMPARE(int(s.lock), int(PowerMode::apiWritesOff));
        QCOMPARE(s.apiState, 0);
        QVERIFY(s.prechecked);
        QCOMPARE(s.precheck.error, 0);
        // A finished check-mode activation returns a layout of size 64. One that was refused
        // leaves it empty, as the "flip" fault shows.
        QCOMPARE(s.precheck.layout.size(), 64);
        QCOMPARE(s.precheck.apiState, 0);
        QVERIFY(rig.posts().isEmpty());
    }

    void whatsMinerStops_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("verified");
        QTest::addColumn<int>("webLogin");
        QTest::addColumn<int>("poolsError");
        QTest::addColumn<bool>("modeRead");
        QTest::addColumn<bool>("prechecked");
        QTest::addColumn<int>("apiState");
        // The MAC and the API state are still read, since the API has its own login. Without the
        // panel there is no mode, and without that no activation.
        QTest::newRow("web password refused") << "password" << true << 2 << 2 << false << false << 0;
        // A pool address that is not accepted costs only the pools: the mode is still read and the
        // activation still tried.
        QTest::newRow("pool url with an at sign") << "at sign" << true << 1 << 3 << true << true << 0;
        // The panel is set to accept "Admin" too, so all the reads succeed. Only the activation is
        // left out, because the user is not exactly "admin".
        QTest::newRow("user Admin") << "Admin" << true << 1 << 0 << true << false << 0;
        // Writes are already on, so there is nothing to activate and apiState is 1.
        QTest::newRow("API writes on") << "writes on" << true << 1 << 0 << true << false << 1;
        QTest::newRow("another MAC") << "mac" << false << 0 << 3 << false << false << -1;
        // The activation is started and then refused, so prechecked is true. The apiState of 0
        // read earlier no longer holds and ends as -1.
        QTest::newRow("switch turned on after the reads") << "flip" << true << 1 << 0 << true << true << -1;
    }

    void whatsMinerStops()
    {
        QFETCH(QString, fault);
        QFETCH(bool, verified);
        QFETCH(int, webLogin);
        QFETCH(int, poolsError);
        QFETCH(bool, modeRead);
        QFETCH(bool, prechecked);
        QFETCH(int, apiState);
        Whats rig(
            [&](Sim::LuciPanel::Settings &s) {
                if (fault == "at sign")
                    s.pools["btminer"].entries[0].url = "stratum+tcp://user@pool.example:3333";
                if (fault == "Admin")
                    s.user = "Admin";
            },
            [&](Sim::WriteSettings &w) { w.writes = fault == "writes on"; });
        QVERIFY(rig.started);
        Device d = rig.device();
        if (fault == "mac")
            d.mac = "c810aabbccde";
        Login login = web;
        if (fault == "password")
            login.password = "Not-It-1";
        if (fault == "Admin")
            login.user = "Admin";
        if (fault == "flip") {
            // The activation's own identification asks for the second full device information
            // of the check: the miner switches API writes on just before answering it.
            auto seen = std::make_shared<int>(0);
            // The lambda takes a copy of the pointer and a shared counter, so it does not depend
            // on the locals of this block.
            Sim::WhatsMinerWrite *writeApi = rig.api;
            rig.miner->setObserver([seen, writeApi](const Sim::Miner &, const Sim::Request &r) {
                // Only requests with this command and this parameter advance the counter, because
                // && stops at the first mismatch. The first one is answered with writes still off,
                // the second turns them on, and later ones do nothing.
                if (r.command.value("cmd") == "get.device.info" && r.command.value("param") == "network,system,miner"
                    && ++*seen == 2)
                    writeApi->setWrites(true);
            });
        }
        const Features::Status s = Features::readOne(d, login, api);
        QCOMPARE(s.verified, verified);
        QVERIFY(!s.offline);
        QCOMPARE(s.webLogin, webLogin);
        QCOMPARE(int(s.poolsError), poolsError);
        QCOMPARE(s.modeRead, modeRead);
        QCOMPARE(s.prechecked, prechecked);
        QCOMPARE(s.apiState, apiState);
        if (fault == "flip") {
            // The refusal is recorded in the precheck itself: error 6, no layout and no API
            // switch.
            QCOMPARE(s.precheck.error, 6);
            QVERIFY(s.precheck.layout.isEmpty());
            QVERIFY(!s.precheck.apiSwitch);
        }
        QVERIFY(rig.posts().isEmpty());
    }

    // No simulator is started, so nothing answers at this address. That counts as offline, unlike
    // a miner that answers with the wrong identity, which is only unverified.
    void whatsMinerSilent()
    {
        Device d;
        d.ip = TestKit::loopbackAddress();
        d.brand = "WhatsMiner";
        d.mac = "c810aabbccdd";
        const Features::Status s = Features::readOne(d, web, api);
        QVERIFY(s.offline);
        QVERIFY(!s.verified);
    }

    // An Antminer is identified by a fresh reading, its MAC from the neighbour table.
    void antminer_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("brand");
        QTest::addColumn<bool>("answers");
        QTest::addColumn<bool>("verified");
        QTest::addColumn<bool>("offline");
        QTest::newRow("same miner") << "Antminer S19" << "Antminer" << true << true << false;
        QTest::newRow("another model") << "Antminer S19 Pro" << "Antminer" << true << false << false;
        QTest::newRow("silent") << "Antminer S19" << "Antminer" << false << false << true;
    }

    // The model comes from the miner's own stats reply, here always "Antminer S19", and is held
    // against the model in Device. "Antminer S19 Pro" therefore fails although address, brand and
    // MAC agree.
    void antminer()
    {
        QFETCH(QString, model);
        QFETCH(QString, brand);
        QFETCH(bool, answers);
        QFETCH(bool, verified);
        QFETCH(bool, offline);
        Sim::Simulator sim;
        Sim::Miner &miner = TestKit::addMiner(sim);
        miner.setReply(4028, "stats", Sim::Reply::json(TestKit::object(
            "{'STATUS':[{'STATUS':'S'}],'STATS':[{'Type':'Antminer S19'},{'Elapsed':7200,'GHS 5s':95000.5,'GHS av':94000}]}")));
        // Only the two API ports go silent; the web panel is still served. The miner must count as
        // offline all the same.
        if (!answers) {
            miner.unserve(4028);
            miner.unserve(4433);
        }
        sim.addPanel(miner.address(), AntminerKit::modePanel(AntminerKit::sleepingConfig()));
        QString error;
        QVERIFY2(sim.start(&error), qPrintable(error));
        // QHostAddress gives the address as a number in host byte order, the form this neighbour
        // entry is filled with.
        const quint32 ip = QHostAddress(miner.address()).toIPv4Address();
        Platform::NetProvider provider;
        // Route and neighbour entry both name interface 7, so the entry belongs to the interface
        // that leads to the miner. Its MAC is the one put into Device below.
        provider.routeTo = [](quint32) {
            Platform::RouteLookup route;
            route.index = 7;
            return std::optional<Platform::RouteLookup>(route);
        };
        provider.neighbours = [ip] {
            return std::optional<Platform::NeighbourTable>(
                {Platform::Neighbour{7, ip, QByteArray::fromHex("aabbccddee01"), NUD_REACHABLE}});
        };
        Platform::setNetProvider(provider);
        Device d;
        d.ip = miner.address();
        d.brand = brand;
        d.model = model;
        d.mac = "aabbccddee01";
        d.online = true;
        // The API login is empty because an Antminer needs none here; the verified row reads its
        // pools and mode with the web login alone.
        const Features::Status s = Features::readOne(d, {"root", "root"}, {});
        // Put back before the first check, since a failing check returns at once and would leave
        // this provider to later tests.
        Platform::setNetProvider({});
        QCOMPARE(s.verified, verified);
        QCOMPARE(s.offline, offline);
        // The mode is read exactly when the identity was confirmed, so a mismatch also keeps the
        // check away from the settings.
        QCOMPARE(s.modeRead, verified);
        QVERIFY(!s.prechecked);
        if (verified) {
            QCOMPARE(s.webLogin, 1);
            QCOMPARE(int(s.poolsError), 0);
            QCOMPARE(s.current, QString("Sleep"));
            QCOMPARE(s.modes, QStringList({"Normal", "Sleep"}));
        }
    }

    // A miner of another brand that answers and matches is not verified.
    void otherBrand()
    {
        // Login and MAC are both filled in, so this is not the early exit of nothingWithoutLogins.
        // The empty API login does not explain the result either: the verified Antminer has one
        // too.
        Sim::Simulator sim;
        Sim::Miner &miner = TestKit::addMiner(sim);
        miner.setReply(4028, "version", Sim::Reply::json(TestKit::object(
            "{'STATUS':[{'STATUS':'S'}],'VERSION':[{'CGMiner':'4.11.1','PROD':'AvalonMiner 1246','MODEL':'1246'}]}")));
        QString error;
        QVERIFY2(sim.start(&error), qPrintable(error));
        Device d;
        d.ip = miner.address();
        d.brand = "Avalon";
        d.mac = "aabbccddee02";
        d.online = true;
        const Features::Status s = Features::readOne(d, {"root", "root"}, {});
        QVERIFY(!s.verified);
        QVERIFY(!s.modeRead);
    }
};

// Runs with a QCoreApplication only, so no test here may create a widget.
QTEST_GUILESS_MAIN(TestFeatureCheck)
#include "test_featurecheck.moc"
