/*
 * Reads and writes a miner's pools across a VPN tunnel, with a simulated HTTP panel on the far
 * side that logs its requests. Before a test, init puts the route and the panel back, so a test
 * may break either one. A test builds a target holding a freshly inspected route, calls read or
 * apply, then compares the result code and the panel's log. A write needs the snapshot of an
 * earlier read, which readFirst supplies with the log emptied. The tool tests run the same
 * operations through a command-line program in a process of its own.
 */
#include "remotefarm.h"
#include "remotekit.h"
#include "simulator.h"
#include "testkit.h"
#include "toolscenario.h"
#include "vpnharness.h"

#include <QtTest>

#include <atomic>
#include <functional>

using Pools::Entry;
using Slots = QVector<Entry>;
using Edit = std::function<void(Sim::HttpPanel &)>;

// Lets a data column carry an Edit: addColumn and QFETCH need the type known to the meta-object
// system. The macro has to stand at global scope, outside the namespace below.
Q_DECLARE_METATYPE(Edit)

namespace {

// The hooks and counters compare a request's target with these paths for equality, so a path with
// anything appended would not be recognised.
const QByteArray systemPage = "/cgi-bin/get_system_info.cgi";
const QByteArray setPage = "/cgi-bin/set_miner_conf.cgi";
const QByteArray confPage = "/cgi-bin/get_miner_conf.cgi";

// Three slots, as a read returns them, with the unused one kept as an empty entry instead of being
// dropped. The first slot differs from the panel's a.example pool in address, worker and password.
const Slots wanted{{"stratum+tcp://c.example:3333", "ccc.7", "y"}, {"b.example:6000", "bbb.1", "x"}, {"", "", ""}};

} // namespace

// The pools of the S19 at the remote site, read and written through the test's VPN, with the
// panel's log as the record of what reached the miner.
class TestRemoteFarm : public QObject {
    Q_OBJECT

private:
    // Shared by the whole class: started once in initTestCase, while init replaces the panel in it
    // before a test.
    Sim::Simulator sim;

    // Dereferenced without a check, so a panel must have been added under siteIp; init sees to
    // that before a test runs.
    Sim::HttpMiner &panel() { return *sim.panel(RemoteKit::siteIp); }

    // The route is inspected at the moment of the call. A target built before a route change
    // therefore holds the old route, and one built after it holds the new one; the tests use both
    // orders. Passing routeFor makes the route belong to another address while the target's own
    // address stays siteIp.
    RemoteFarm::Target target(const QString &routeFor = RemoteKit::siteIp) const
    {
        return {VpnRoute::inspect(routeFor), RemoteKit::siteIp, QStringLiteral("02abcd123456"), "root",
                "root"};
    }

    // Covers what the panel has logged since the last clearRequests.
    int posts() { return AntminerKit::writes(panel()).size(); }

    // A successful read, then the panel's log emptied for what follows.
    RemoteFarm::Snapshot readFirst()
    {
        const RemoteFarm::Snapshot s = RemoteFarm::read(target());
        panel().clearRequests();
        return s;
    }

private slots:
    void initTestCase()
    {
        // A skip here skips the tests of the whole class. cleanupTestCase asks the same question
        // before it stops the simulator.
        if (!VpnHarness::entered())
            QSKIP("the VPN namespaces cannot be made here");
        QString error;
        // The address and the panel are both in place before the site starts. A failure in any of
        // these steps ends the run before the first test.
        QVERIFY2(VpnHarness::addSiteAddress(RemoteKit::siteIp, &error), qPrintable(error));
        sim.addPanel(RemoteKit::siteIp, RemoteKit::panel());
        QVERIFY2(VpnHarness::startSite(sim, &error), qPrintable(error));
    }

    void init()
    {
        // Runs before each data row too. Some rows widen the route or drop the tunnel, and nothing
        // in those tests undoes it.
        QVERIFY(VpnHarness::restoreRoute());
        sim.addPanel(RemoteKit::siteIp, RemoteKit::panel());
        panel().setHook({});
        panel().clearRequests();
    }

    void routeThroughTheTunnel()
    {
        const VpnRoute::Path p = VpnRoute::inspect(RemoteKit::siteIp);
        QCOMPARE(p.code, 0);
        // Both ends of the answer are compared, so a route leaving through another interface or
        // from another source address fails here.
        QCOMPARE(p.alias, VpnHarness::tunnelName);
        QCOMPARE(p.source, VpnHarness::tunnelSource);
    }

    void readsThroughTheRoute()
    {
        const RemoteFarm::Snapshot s = RemoteFarm::read(target());
        // Enums are cast to int here and below so that a failing comparison can print both values.
        QCOMPARE(int(s.error), 0);
        // The third slot is unused on the miner but still counts as an entry, so a slot's index is
        // also its position on the panel.
        QCOMPARE(s.entries.size(), 3);
        QCOMPARE(s.entries.at(0).url, QString("stratum+tcp://a.example:700"));
        QCOMPARE(s.entries.at(1).worker, QString("bbb.1"));
        QVERIFY(s.entries.at(2).url.isEmpty());
        QCOMPARE(s.device.model, QString("Antminer S19j Pro"));
        // Twelve lowercase hex digits without separators, the same form the target carries.
        QCOMPARE(s.device.mac, QString("02abcd123456"));
        QCOMPARE(s.device.ip, RemoteKit::siteIp);
        QCOMPARE(s.device.firmware, RemoteKit::firmware);
        QCOMPARE(int(s.device.access), int(Device::readable));
        // target() inspects the route once more, so the path kept in the snapshot is matched
        // against one taken after the read.
        QVERIFY(VpnRoute::detail::matches(s.path, target().path));
        // Every page came in over the tunnel, with the login asked for each.
        QVERIFY(!panel().requests().isEmpty());
    }

    void readOutcomes_data()
    {
        // A row holds a change to an otherwise good panel and the code the read must end with,
        // where 0 is success.
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<int>("code");
        // The inner lambda takes a copy of m because it runs later, in readOutcomes, when this
        // function has returned.
        const auto model = [](const QString &m) { return [m](Sim::HttpPanel &p) { p.systemInfo = RemoteKit::systemInfo(m); }; };
        using Fault = Sim::HttpPanel::Fault;
        // Sets faultPath along with the fault, while the silent miner row further down sets the
        // fault alone. The two give different results: 0 when the stats page is silent, 5 when the
        // miner is.
        const auto statsFault = [](Fault f) {
            return [f](Sim::HttpPanel &p) {
                p.fault = f;
                p.faultPath = "/cgi-bin/stats.cgi";
            };
        };
        // The explicit Edit is needed because the bare lambda has a type of its own, which would
        // not match the column's type.
        QTest::newRow("S21") << Edit(model("Antminer S21")) << 4;
        QTest::newRow("S19 with a letter") << Edit(model("Antminer S19k Pro")) << 0;
        // This row and the next mark the limit: 48 characters after "Antminer S19 " are accepted,
        // 49 are refused with 4.
        QTest::newRow("suffix of 48") << Edit(model("Antminer S19 " + QString(48, 'x'))) << 0;
        QTest::newRow("suffix of 49") << Edit(model("Antminer S19 " + QString(49, 'x'))) << 4;
        QTest::newRow("another MAC") << Edit([](Sim::HttpPanel &p) {
            p.systemInfo = RemoteKit::systemInfo("Antminer S19", "02:AB:CD:12:34:57");
        }) << 3;
        QTest::newRow("another address") << Edit([](Sim::HttpPanel &p) {
            p.systemInfo.replace("10.20.0.5", "10.20.0.50");
        }) << 3;
        QTest::newRow("no firmware") << Edit(
            [](Sim::HttpPanel &p) { p.systemInfo = RemoteKit::systemInfo("Antminer S19", RemoteKit::siteMac, ""); }) << 4;
        // A read does without the stats page: missing or silent, the result is still 0. A refused
        // login on that same page does end the read, with 2.
        QTest::newRow("stats 404") << Edit([](Sim::HttpPanel &p) { p.stats.clear(); }) << 0;
        QTest::newRow("stats silent") << Edit(statsFault(Fault::silent)) << 0;
        QTest::newRow("stats 401") << Edit(statsFault(Fault::basic)) << 2;
        QTest::newRow("wrong login") << Edit([](Sim::HttpPanel &p) { p.password = "other"; }) << 2;
        QTest::newRow("silent miner") << Edit([](Sim::HttpPanel &p) { p.fault = Fault::silent; }) << 5;
        QTest::newRow("masked pool password") << Edit([](Sim::HttpPanel &p) { p.maskPasswords = true; }) << 4;
    }

    void readOutcomes()
    {
        QFETCH(Edit, edit);
        QFETCH(int, code);
        Sim::HttpPanel p = RemoteKit::panel();
        // The edit works on a local copy, which then replaces the panel's state in one step.
        edit(p);
        panel().setPanel(p);
        const RemoteFarm::Snapshot s = RemoteFarm::read(target());
        QCOMPARE(int(s.error), code);
        // A failed read hands back no entries and a path whose code is not 0, so a caller that
        // overlooks the error has neither pools nor a route to go on with.
        QCOMPARE(s.entries.isEmpty(), code != 0);
        QCOMPARE(s.path.code == 0, code == 0);
    }

    // Nothing is sent unless the route holds for exactly this address in this one scope.
    void refusedBeforeSending_data()
    {
        // The kind picks what refusedBeforeSending breaks: 0 the inspected address, 1 and 2 the
        // route itself, 3 the scope, 4 and 5 the target's text fields.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("code");
        QTest::newRow("route checked for another address") << 0 << 1;
        QTest::newRow("route changed since the check") << 1 << 1;
        QTest::newRow("tunnel down") << 2 << 1;
        QTest::newRow("inside another scope") << 3 << 1;
        QTest::newRow("mac with a tab") << 4 << 3;
        QTest::newRow("user with a colon") << 5 << 2;
    }

    void refusedBeforeSending()
    {
        QFETCH(int, kind);
        QFETCH(int, code);
        RemoteFarm::Target t = target(kind == 0 ? QStringLiteral("10.20.0.6") : RemoteKit::siteIp);
        // The target already holds the route from before the change, so the read has to notice the
        // difference by itself.
        if (kind == 1)
            QVERIFY(VpnHarness::widenRoute());
        if (kind == 2)
            QVERIFY(VpnHarness::dropTunnel());
        if (kind == 4)
            t.mac = "02:ab:cd:12:34:56\t";
        // In HTTP authentication a colon ends the user name, so "ro:ot" could be taken for the
        // user "ro".
        if (kind == 5)
            t.user = "ro:ot";
        RemoteFarm::Snapshot s;
        if (kind == 3) {
            // Lives to the end of this block, so the read runs inside it. The scope is for the
            // same address and path, and the read is refused all the same.
            const VpnRoute::Scope outer(t.ip, t.path);
            s = RemoteFarm::read(t);
        } else {
            s = RemoteFarm::read(t);
        }
        QCOMPARE(int(s.error), code);
        // init emptied the log, so an empty log here means that not even a page without a login
        // was asked for.
        QVERIFY(panel().requests().isEmpty());
    }

    void appliesAndVerifies()
    {
        const RemoteFarm::Snapshot before = readFirst();
        QCOMPARE(int(before.error), 0);
        QCOMPARE(RemoteFarm::apply(target(), before, wanted), 0);
        QCOMPARE(posts(), 1);
        // Taken from the miner's own configuration, not from what apply reports.
        const QJsonArray pools = panel().config().value("pools").toArray();
        QCOMPARE(pools.at(0).toObject().value("url").toString(), wanted.at(0).url);
        QCOMPARE(pools.at(0).toObject().value("pass").toString(), QString("y"));
        // Identity before, at the last moment and after the write.
        int identities = 0;
        // Just the answered requests count: one turned away with 401 and repeated with the login
        // would otherwise be counted twice.
        for (const Sim::HttpRequest &r : panel().requests())
            identities += r.target == systemPage && r.status == 200;
        QCOMPARE(identities, 3);
    }

    void applyOutcomes_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("code");
        // How many writes must have reached the panel. 0 allows other requests but no write; -1
        // means that apply must give up before sending anything.
        QTest::addColumn<int>("posted");
        QTest::newRow("'@' in a URL") << 0 << 7 << -1;
        QTest::newRow("firmware changed before apply") << 1 << 6 << 0;
        QTest::newRow("firmware changed, caught at the last check") << 2 << 6 << 0;
        QTest::newRow("MAC changed at the last check") << 3 << 3 << 0;
        // Once a write has been confirmed, trouble in the check after it gives 8, not the 5 or 6
        // that silence or new firmware give elsewhere, because the miner has already accepted the
        // new pools.
        QTest::newRow("silence after a confirmed write") << 4 << 8 << 1;
        QTest::newRow("firmware changed after a confirmed write") << 5 << 8 << 1;
        QTest::newRow("rejected write") << 6 << 7 << 1;
        // The lost route outranks the rejection: the same refused write gives 7 in the row above
        // and 1 here.
        QTest::newRow("VPN dropped during a rejected write") << 7 << 1 << 1;
        QTest::newRow("route changed since the read") << 8 << 1 << -1;
        QTest::newRow("snapshot of another route") << 9 << 1 << -1;
        QTest::newRow("failed read as snapshot") << 10 << 4 << -1;
        QTest::newRow("pools changed on the miner") << 11 << 6 << 0;
    }

    void applyOutcomes()
    {
        QFETCH(int, kind);
        QFETCH(int, code);
        QFETCH(int, posted);
        // Taken from the unchanged panel. Whatever the switch alters comes between this read and
        // the apply.
        RemoteFarm::Snapshot before = readFirst();
        QCOMPARE(int(before.error), 0);
        Slots next = wanted;
        // Counted by the hook below; atomic, as is the flag, so that a hook may set them from a
        // thread other than the test's.
        std::atomic<int> infos{0};
        std::atomic<bool> wrote{false};
        Sim::HttpMiner *miner = &panel();
        switch (kind) {
        case 0: next[1].url = "stratum+tcp://user@b.example:6000"; break;
        case 1: miner->change([](Sim::HttpPanel &p) { p.systemInfo = RemoteKit::systemInfo("Antminer S19j Pro", RemoteKit::siteMac, "Fri Jun 2 2023"); }); break;
        case 2:
        case 3:
            // The first identity page answered with 200 takes infos from 0 to 1 and triggers the
            // change, once. Apply's first check has then passed on the old data, and its last
            // check before the write meets the new.
            miner->setHook([&, miner, kind](const Sim::HttpRequest &r) {
                if (r.target == systemPage && r.status == 200 && ++infos == 1)
                    miner->change([kind](Sim::HttpPanel &p) {
                        p.systemInfo = kind == 2 ? RemoteKit::systemInfo("Antminer S19j Pro", RemoteKit::siteMac, "new")
                                                 : RemoteKit::systemInfo("Antminer S19j Pro", "02:AB:CD:12:34:99");
                    });
            });
            break;
        case 4:
        case 5:
            // The flag holds the change back until a write has been answered with 200. The next
            // request for the configuration then sets it off, so what fails is the check after the
            // write.
            miner->setHook([&, miner, kind](const Sim::HttpRequest &r) {
                if (r.target == setPage && r.status == 200)
                    wrote = true;
                else if (wrote && r.target == confPage)
                    miner->change([kind](Sim::HttpPanel &p) {
                        if (kind == 4)
                            p.fault = Sim::HttpPanel::Fault::silent;
                        else
                            p.systemInfo = RemoteKit::systemInfo("Antminer S19j Pro", RemoteKit::siteMac, "new");
                    });
            });
            break;
        case 6:
        case 7:
            // The panel answers the write with 400 and leaves its configuration as it was.
            miner->change([](Sim::HttpPanel &p) {
                p.setStatus = 400;
                p.setApplies = false;
            });
            if (kind == 7)
                miner->setHook([](const Sim::HttpRequest &r) {
                    // The answer still reaches the program; the route is gone right after.
                    if (r.target == setPage && r.status == 400)
                        VpnHarness::failLookupsAfter(1);
                });
            break;
        // Done after the read and before target() is called below, so the target holds the new
        // route and the snapshot the old one.
        case 8: QVERIFY(VpnHarness::widenRoute()); break;
        // Just the prefix length differs from the route in the target, and that is enough for a
        // refusal.
        case 9: before.path.prefix = 16; break;
        // The entries are still there, but a snapshot that records an error is not accepted as the
        // basis for a write.
        case 10: before.error = RemoteFarm::noResponse; break;
        case 11: {
            QJsonObject config = AntminerKit::sleepingConfig();
            // Qt's JSON values are copies, so the changed pool goes back into the array and the
            // array back into the configuration. Leaving out either step would leave the panel
            // unchanged.
            QJsonArray pools = config.value("pools").toArray();
            QJsonObject first = pools.at(0).toObject();
            first.insert("user", "aaa.2");
            pools[0] = first;
            config.insert("pools", pools);
            Sim::HttpPanel p = RemoteKit::panel();
            p.config = QJsonDocument(config).toJson(QJsonDocument::Compact);
            miner->setPanel(p);
            break;
        }
        }
        const int result = RemoteFarm::apply(target(), before, next);
        // Removed before the comparisons, which return on failure: the hook refers to infos and
        // wrote, which end with this function.
        miner->setHook({});
        QCOMPARE(result, code);
        if (posted < 0)
            QVERIFY(panel().requests().isEmpty());
        else
            QCOMPARE(int(std::count_if(panel().requests().cbegin(), panel().requests().cend(),
                                       [](const Sim::HttpRequest &r) { return r.target == setPage && r.status != 401; })),
                     posted);
    }

    // The tool: the route and the read as JSON, never the login password; apply waits for
    // its line, so the miner can change between the two.
    void toolReadsAndApplies()
    {
        const QStringList login{"--mac", "02:AB:CD:12:34:56", "--user", "root", "--password", "root"};
        // The blanks around the address are deliberate: the tool has to accept it with them.
        const ToolScenario::Run read = ToolScenario::runTool("quilbex-remote", QStringList{"read", " 10.20.0.5 "} + login);
        QCOMPARE(read.code, 0);
        const QJsonObject r = read.json();
        QCOMPARE(r.value("op").toString(), QString("read"));
        // The default of -1 keeps a missing code from passing as 0, which is what toInt would give
        // without it.
        QCOMPARE(r.value("code").toInt(-1), 0);
        QCOMPARE(r.value("route").toObject().value("alias").toString(), VpnHarness::tunnelName);
        QCOMPARE(r.value("route").toObject().value("source").toString(), VpnHarness::tunnelSource);
        QCOMPARE(r.value("device").toObject().value("model").toString(), QString("Antminer S19j Pro"));
        QCOMPARE(r.value("device").toObject().value("mac").toString(), QString("02abcd123456"));
        QCOMPARE(r.value("entries").toArray().size(), 3);
        QCOMPARE(r.value("entries").toArray().at(0).toObject().value("passwordSet").toBool(), true);
        QVERIFY(!r.value("entries").toArray().at(0).toObject().contains("password"));
        // User and password are both "root" here, so neither may appear as a value in the output.
        QVERIFY(!read.out.contains("\"root\""));

        QProcess apply;
        apply.start(ToolScenario::tool("quilbex-remote"),
                    QStringList{"apply", "10.20.0.5"} + login
                        + QStringList{"--wait", "--new",
                                      "[{\"url\":\"stratum+tcp://c.example:3333\",\"worker\":\"ccc.7\",\"password\":\"y\"},"
                                      "{\"url\":\"b.example:6000\",\"worker\":\"bbb.1\",\"password\":\"x\"},"
                                      "{\"url\":\"\",\"worker\":\"\",\"password\":\"\"}]"});
        QVERIFY(apply.waitForReadyRead(30000));
        // The first data to arrive may be part of a line, so the test allows five more seconds for
        // the rest.
        QVERIFY(apply.canReadLine() || apply.waitForReadyRead(5000));
        QCOMPARE(QJsonDocument::fromJson(apply.readLine()).object().value("code").toInt(-1), 0);
        // The firmware changes while the tool waits: nothing is posted.
        panel().change([](Sim::HttpPanel &p) { p.systemInfo = RemoteKit::systemInfo("Antminer S19j Pro", RemoteKit::siteMac, "new"); });
        // Clears the requests of the tool's own read, so the count below covers what follows the
        // go-ahead.
        panel().clearRequests();
        apply.write("\n");
        apply.closeWriteChannel();
        QVERIFY(apply.waitForFinished(30000));
        // The exit code says that the tool ran; that the write was refused shows in the JSON code,
        // 6.
        QCOMPARE(apply.exitCode(), 0);
        // readLine has already taken the line about the read, so what is left parses as a single
        // document.
        const QJsonObject a = QJsonDocument::fromJson(apply.readAllStandardOutput()).object();
        QCOMPARE(a.value("op").toString(), QString("apply"));
        QCOMPARE(a.value("code").toInt(-1), 6);
        QCOMPARE(posts(), 0);
    }

    void toolUsage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no operation") << QStringList{};
        QTest::newRow("unknown operation") << QStringList{"write", "10.20.0.5"};
        QTest::newRow("no address") << QStringList{"read", "--mac", "x"};
        QTest::newRow("no password") << QStringList{"read", "10.20.0.5", "--mac", "m", "--user", "u"};
        QTest::newRow("apply without new") << QStringList{"apply", "10.20.0.5", "--mac", "m", "--user", "u", "--password", "p"};
        // The value is a valid empty array; what makes this a usage error is giving --new to a
        // read.
        QTest::newRow("new on a read") << QStringList{"read", "10.20.0.5", "--mac", "m", "--user", "u", "--password", "p", "--new", "[]"};
        // Valid JSON is not enough: an object in place of the array is refused as well.
        QTest::newRow("new no array") << QStringList{"apply", "10.20.0.5", "--mac", "m", "--user", "u", "--password", "p", "--new", "{}"};
    }

    void toolUsage()
    {
        QFETCH(QStringList, args);
        const ToolScenario::Run run = ToolScenario::runTool("quilbex-remote", args);
        // Usage errors have an exit code of their own and print nothing on standard output, so a
        // caller expecting JSON finds none there.
        QCOMPARE(run.code, 64);
        QVERIFY(run.out.isEmpty());
        QVERIFY(panel().requests().isEmpty());
    }

    void cleanupTestCase()
    {
        // After a skip the simulator has not been started, so there is nothing to stop.
        if (VpnHarness::entered())
            sim.stop();
    }
};

// The tests create no widgets, so the core application is enough.
QUILBEX_VPN_TEST_MAIN(QCoreApplication, TestRemoteFarm)

#include "test_remotefarm.moc"
