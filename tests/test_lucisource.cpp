// The web-panel session leaves from the address that faces the miner. Inside network
// namespaces of its own: an "app" namespace whose veth holds 10.77.0.20/24 (the kernel's
// choice: the only subnet route names it as source) and 10.77.0.30/25 without a route of
// its own (the longer prefix, so the program's choice), and a "farm" namespace holding the
// simulated panel on 10.77.0.10:443. Threads enter the namespaces; the panel sees which
// address the login came from. Nothing is sent before the app namespace proved to be the
// test's own. Skips where namespaces cannot be made (not root, no iproute2).
#include "luciserver.h"
#include "lucihttp.h"
#include "minerrpc.h"
#include "pools.h"
#include "simulator.h"

#include "netns.h"

#include <QtTest>

namespace {

const QString prefix = "qb-ls-";
const QString appNs = NetNs::ownName(prefix + "a-");
const QString farmNs = NetNs::ownName(prefix + "f-");
const QString appLink = NetNs::ownName("qlsa");
const QString farmLink = NetNs::ownName("qlsf");

using NetNs::ip;

} // namespace

class TestLuciSource : public QObject {
    Q_OBJECT

    NetNs::Owned namespaces;

private slots:
    void initTestCase()
    {
        QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
        if (const QString why = NetNs::unavailable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        const NetNs::Pair made = NetNs::makePair(namespaces, prefix + "a-", prefix + "f-", appLink, farmLink);
        if (made == NetNs::Pair::unsupported)
            QSKIP("this machine cannot make network namespaces (ip netns add failed)");
        QVERIFY(made == NetNs::Pair::made);
        QVERIFY(ip({"-n", appNs, "addr", "add", "10.77.0.20/24", "dev", appLink}));
        QVERIFY(ip({"-n", appNs, "addr", "add", "10.77.0.30/25", "dev", appLink, "noprefixroute"}));
        QVERIFY(ip({"-n", farmNs, "addr", "add", "10.77.0.10/24", "dev", farmLink}));
        QVERIFY(ip({"-n", appNs, "link", "set", appLink, "up"}));
        QVERIFY(ip({"-n", farmNs, "link", "set", farmLink, "up"}));
    }

    void cleanupTestCase()
    {
        namespaces.removeAll();
        curl_global_cleanup();
    }

    void loginLeavesFromTheAddressFacingTheMiner()
    {
        // The app namespace must be the test's own before anything is sent from it.
        QString why;
        QVERIFY2(NetNs::isOwn(appNs, {"lo", appLink}, &why), qPrintable(why));

        Sim::Simulator sim;
        Sim::LuciPanel panel;
        panel.install(sim, "10.77.0.10");
        QString error;
        bool started = false;
        QVERIFY(NetNs::inside(farmNs, [&] { started = sim.start(&error); }));
        QVERIFY2(started, qPrintable(error));

        const Sim::LuciPanel::Settings s = panel.settings();
        int login = -1;
        int page = -1;
        QString source;
        QVERIFY(NetNs::inside(appNs, [&] {
            MinerRpc::detail::resetInterfaceCache();
            source = MinerRpc::lanSource("10.77.0.10");
            LuciHttp::Luci luci;
            luci.handle.reset(curl_easy_init());
            login = luci.login(Pools::Target{"10.77.0.10", "WhatsMiner", s.user, s.password, {}}, nullptr);
            page = luci.request(LuciHttp::logPath, {}, false, true).status;
            MinerRpc::detail::resetInterfaceCache();
        }));
        QCOMPARE(source, QString("10.77.0.30"));
        QCOMPARE(login, 0);
        QCOMPARE(page, 200);
        const QList<Sim::LuciPanel::Entry> log = panel.log();
        QCOMPARE(log.size(), 2);
        for (const Sim::LuciPanel::Entry &entry : log) {
            QCOMPARE(entry.peer.section(':', 0, 0), QString("10.77.0.30"));
            QCOMPARE(entry.local, QString("10.77.0.10:443"));
        }
        QVERIFY(log.at(0).connection != log.at(1).connection);
        sim.stop();
    }
};

QTEST_GUILESS_MAIN(TestLuciSource)
#include "test_lucisource.moc"
