/*
 * Checks that the three pool slots of an Antminer are read, validated, written and confirmed
 * correctly through its web panel. The simulator, started once, holds both the panel and a miner
 * API on one address; serve renews the panel before a test changes or counts anything. An apply
 * passes through a fixed chain: settings check without network, configuration reads, comparison
 * with the slots the user saw, the caller's own check, one write, and a read-back. The numeric
 * codes, the written bodies and the number of configuration reads together show where that chain
 * stopped. The last tests go round the panel and look at the same miner through its API and the
 * neighbour table.
 */
#include "antminerkit.h"
#include "core.h"
#include "nettables.h"
#include "pools.h"
#include "simulator.h"
#include "telemetryread.h"
#include "testkit.h"

#include <QHostAddress>
#include <QtTest>

#include <linux/neighbour.h>

#include <functional>
#include <mutex>

using Pools::Entry;
using Sim::HttpPanel;
using Slots = QVector<Entry>;

Q_DECLARE_METATYPE(Slots)

namespace {

// The slots of the configuration serve installs. Apply compares them with what the miner has, so
// they must stay in step with that configuration.
const Slots seen{{"stratum+tcp://a.example:700", "aaa.1", "x"}, {"b.example:6000", "bbb.1", "x"}, {"", "", ""}};
// Differs from seen in the first slot alone, so the other two show that unchanged slots are
// written back as they were.
const Slots wanted{{"stratum+tcp://c.example:3333", "ccc.7", "y"}, {"b.example:6000", "bbb.1", "x"}, {"", "", ""}};

// The body that writes wanted over the sleeping configuration: the pool object's own key
// kept, the mode as a number, keys in alphabetical order at every level.
const QByteArray wantedBody =
    "{\"bitmain-fan-ctrl\":false,\"bitmain-fan-pwm\":\"100\",\"freq-level\":\"100\",\"miner-mode\":1,"
    "\"pools\":[{\"pass\":\"y\",\"url\":\"stratum+tcp://c.example:3333\",\"user\":\"ccc.7\"},"
    "{\"extra\":7,\"pass\":\"x\",\"url\":\"b.example:6000\",\"user\":\"bbb.1\"},"
    "{\"pass\":\"\",\"url\":\"\",\"user\":\"\"}]}";

} // namespace

// An Antminer's three pool slots read and written against the simulated web panel.
class TestAntminerPools : public QObject {
    Q_OBJECT

private:
    Sim::Simulator sim;
    QString ip;

    void serve(const std::function<void(HttpPanel &, QJsonObject &)> &change = {})
    {
        AntminerKit::serve(sim, ip, change);
    }

    // Carries no caller check. Tests that need one set allowed on a copy.
    Pools::Target target() const { return {ip, "Antminer", "root", "root", {}}; }
    QList<QByteArray> writes() const { return AntminerKit::writes(*sim.panel(ip)); }
    // Counts requests for the configuration, which tells apart an apply that stopped before the
    // read-back (2) from one that went through it (3).
    int configReads() const { return AntminerKit::asked(*sim.panel(ip), "/cgi-bin/get_miner_conf.cgi"); }

private slots:
    void initTestCase()
    {
        // The miner behind the panel, for the identity check of the last test.
        QString error;
        ip = TestKit::loopbackAddress();
        // The profile sets up a miner API on the same address as the panel, so telemetry reads
        // find a brand, a MAC and pools there.
        QVERIFY(sim.configure(TestKit::profileConfig(ip, "antminer-s19"), QString(), &error));
        serve();
        QVERIFY2(sim.start(&error), qPrintable(error + " (port 80 needs root)"));
    }

    // The provider is global to the process, so it is cleared again at the end of the run, also
    // when a test stopped early.
    void cleanupTestCase() { Platform::setNetProvider({}); }

    void readsThreeSlots()
    {
        serve();
        const Pools::Snapshot s = Pools::read(target());
        QCOMPARE(int(s.error), 0);
        QCOMPARE(s.entries.size(), 3);
        QCOMPARE(s.entries.at(0).url, QString("stratum+tcp://a.example:700"));
        QCOMPARE(s.entries.at(0).worker, QString("aaa.1"));
        QCOMPARE(s.entries.at(0).password, QString("x"));
        QVERIFY(s.entries.at(2).url.isEmpty());
        // A plain read takes one configuration request; the additional ones in the write tests
        // come from apply.
        QCOMPARE(configReads(), 1);
    }

    void readsTheRealConfiguration()
    {
        if (HttpPanel::defaultConfig().isEmpty())
            QSKIP("the real miner replies are absent");
        HttpPanel p;
        sim.addPanel(ip, p);
        const Pools::Snapshot s = Pools::read(target());
        QCOMPARE(int(s.error), 0);
        QCOMPARE(s.entries.at(2).url, QString("ccc:1314"));
        QCOMPARE(s.entries.at(2).worker, QString("ccc.248x75"));
    }

    void unreadable_data()
    {
        QTest::addColumn<int>("variant");
        // 1 is a reply that did not arrive whole, 2 a refused login or access, and 3 a
        // configuration whose content cannot be used.
        QTest::addColumn<int>("code");
        QTest::newRow("two pools") << 1 << 3;
        QTest::newRow("four pools") << 2 << 3;
        QTest::newRow("password as a number") << 3 << 3;
        QTest::newRow("masked password") << 4 << 3;
        QTest::newRow("no configuration page") << 5 << 3;
        QTest::newRow("wrong login") << 6 << 2;
        QTest::newRow("page cut off") << 7 << 1;
        QTest::newRow("403") << 8 << 2;
    }
    void unreadable()
    {
        QFETCH(int, variant);
        QFETCH(int, code);
        serve([&](HttpPanel &p, QJsonObject &c) {
            // A copy: changes to it reach the panel only through the insert after the switch.
            QJsonArray pools = c.value("pools").toArray();
            switch (variant) {
            case 1: pools.removeLast(); break;
            case 2: pools.append(pools.first()); break;
            case 3: {
                QJsonObject first = pools.first().toObject();
                // A number where text is expected is refused, not turned into "1234".
                first.insert("pass", 1234);
                pools[0] = first;
                break;
            }
            case 4: p.maskPasswords = true; break;
            case 5: c = QJsonObject(); break;
            case 6: p.password = "other"; break;
            // No path is given, unlike in the write tests, so the stall strikes while reading.
            case 7: p.fault = HttpPanel::Fault::stall; break;
            case 8: p.fault = HttpPanel::Fault::forbidden; break;
            default: break;
            }
            // Variants above 3 leave the pools alone. Without this condition, variant 5 would get
            // a pools key again after its configuration was emptied.
            if (variant <= 3)
                c.insert("pools", pools);
        });
        const Pools::Snapshot s = Pools::read(target());
        QCOMPARE(int(s.error), code);
        // A failed read hands out no partial list, so nobody can edit slots that were not fully
        // understood.
        QVERIFY(s.entries.isEmpty());
        if (variant == 4) // a hidden password cannot be written back either
            QCOMPARE(int(Pools::apply(target(), seen, wanted)), 3);
        QVERIFY(writes().isEmpty());
    }

    // Readable pools whose other settings could not go back as they are: 0 to read, 3 to
    // write, and nothing is sent.
    void readableButNotWritable_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("work mode 2") << "bitmain-work-mode" << QJsonValue("2");
        QTest::newRow("fan control missing") << "bitmain-fan-ctrl" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("fan control as text") << "bitmain-fan-ctrl" << QJsonValue("true");
        QTest::newRow("fan speed as an object") << "bitmain-fan-pwm" << QJsonValue(QJsonObject{{"a", 1}});
    }
    void readableButNotWritable()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        serve([&](HttpPanel &, QJsonObject &c) {
            // An Undefined value in the table stands for an absent key.
            if (value.isUndefined())
                c.remove(key);
            else
                c.insert(key, value);
        });
        // Reading looks at the pools alone, while apply must send the other settings back too and
        // so refuses what it cannot reproduce.
        QCOMPARE(int(Pools::read(target()).error), 0);
        QCOMPARE(int(Pools::apply(target(), seen, wanted)), 3);
        QVERIFY(writes().isEmpty());
    }

    void writesAndReadsBack()
    {
        serve();
        QCOMPARE(int(Pools::apply(target(), seen, wanted)), 0);
        QCOMPARE(writes(), QList<QByteArray>{wantedBody});
        QCOMPARE(configReads(), 3); // the mode check, the slots, the read-back
        // A separate read after the apply shows that the panel really holds the new first slot.
        QCOMPARE(Pools::read(target()).entries.at(0).worker, QString("ccc.7"));
    }

    void nothingToChange()
    {
        serve();
        // seen against itself: success without a write, and so without the read-back that would
        // make three reads.
        QCOMPARE(int(Pools::apply(target(), seen, seen)), 0);
        QVERIFY(writes().isEmpty());
        QCOMPARE(configReads(), 2); // the mode check and one configuration read
    }

    void minerNoLongerHasTheSlotsSeen()
    {
        serve();
        Slots shown = seen;
        // The miner has bbb.1 in slot 1. What the user saw is out of date there, so the write is
        // refused, even though wanted holds the miner's own value for that slot.
        shown[1].worker = "bbb.2";
        QCOMPARE(int(Pools::apply(target(), shown, wanted)), 4);
        QVERIFY(writes().isEmpty());
    }

    void settingsCheckComesFirst()
    {
        serve();
        Slots bad = wanted;
        // An address is missing while worker and password remain, which is invalid; the fully
        // empty third slot of wanted is valid.
        bad[0].url.clear();
        QCOMPARE(int(Pools::apply(target(), seen, bad)), 5);
        // The list must have three slots, so two are refused even though both are well formed.
        QCOMPARE(int(Pools::apply(target(), seen, Slots{wanted.at(0), wanted.at(1)})), 5);
        // The log is empty, not even a login: these mistakes are found before the miner is
        // contacted.
        QVERIFY(sim.panel(ip)->requests().isEmpty());
    }

    void callerRefusesAtTheLastMoment()
    {
        serve();
        int calls = 0;
        Pools::Target t = target();
        t.allowed = [&calls] {
            ++calls;
            return false;
        };
        // A refusing caller gives the same 4 as slots that changed in the meantime.
        QCOMPARE(int(Pools::apply(t, seen, wanted)), 4);
        // Asked a single time, after the reads showed that there is something to write.
        QCOMPARE(calls, 1);
        QVERIFY(writes().isEmpty());
        // Nothing to change: the check is not asked.
        QCOMPARE(int(Pools::apply(t, seen, seen)), 0);
        QCOMPARE(calls, 1);
    }

    void afterTheWrite_data()
    {
        QTest::addColumn<int>("setStatus");
        QTest::addColumn<bool>("applies");
        QTest::addColumn<int>("variant");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("readBack");
        // A 500 or a lost reply leaves open whether the miner stored the change, so the read-back
        // decides: 0 if the slots are there, 6 if not.
        QTest::newRow("500, applied") << 500 << true << 0 << 0 << true;
        QTest::newRow("500, not applied") << 500 << false << 0 << 6 << true;
        QTest::newRow("reply lost, applied") << 200 << true << 1 << 0 << true;
        QTest::newRow("reply lost, not applied") << 200 << false << 1 << 6 << true;
        // The new pools alone do not make a success: another setting that changed along with the
        // write also gives 6.
        QTest::newRow("200, fan speed drifts") << 200 << true << 2 << 6 << true;
        QTest::newRow("200, work mode drifts") << 200 << true << 3 << 6 << true;
        QTest::newRow("200, not applied") << 200 << false << 0 << 6 << true;
        // With 302 and 404 the write counts as refused at once, with 5 and no read-back.
        QTest::newRow("302") << 302 << false << 0 << 5 << false;
        QTest::newRow("404") << 404 << false << 0 << 5 << false;
    }
    void afterTheWrite()
    {
        QFETCH(int, setStatus);
        QFETCH(bool, applies);
        QFETCH(int, variant);
        QFETCH(int, code);
        QFETCH(bool, readBack);
        serve([&](HttpPanel &p, QJsonObject &) {
            p.setStatus = setStatus;
            p.setApplies = applies;
            if (variant == 1) {
                p.fault = HttpPanel::Fault::stall;
                p.faultPath = "/cgi-bin/set_miner_conf.cgi";
            }
            // The panel stores 80 where the body said 100.
            if (variant == 2)
                p.drift.insert("bitmain-fan-pwm", "80");
            if (variant == 3)
                p.drift.insert("bitmain-work-mode", "0");
        });
        QCOMPARE(int(Pools::apply(target(), seen, wanted)), code);
        // The body is sent exactly once, whatever the reply was; a lost reply is not answered by
        // sending it again.
        QCOMPARE(writes(), QList<QByteArray>{wantedBody});
        QCOMPARE(configReads(), readBack ? 3 : 2);
    }

    // The caller's check re-reads the miner through the neighbour table: a MAC that changed
    // between the read the user saw and the write stops it.
    void identityCheckedJustBeforeTheWrite_data()
    {
        QTest::addColumn<QByteArray>("macAtWrite");
        QTest::addColumn<int>("code");
        QTest::newRow("same miner") << QByteArray("02aabbccdd41") << 0;
        QTest::newRow("another MAC") << QByteArray("02aabbccdd42") << 4;
    }
    void identityCheckedJustBeforeTheWrite()
    {
        QFETCH(QByteArray, macAtWrite);
        QFETCH(int, code);
        serve();
        // Guards mac, which the test changes while the provider's callback may be reading it.
        std::mutex lock;
        QByteArray mac = "02aabbccdd41";
        const quint32 address = QHostAddress(ip).toIPv4Address();
        Platform::NetProvider provider;
        provider.routeTo = [](quint32) {
            Platform::RouteLookup route;
            // The same interface number as in the neighbour entry below, so that entry belongs to
            // the route.
            route.index = 5;
            return std::optional<Platform::RouteLookup>(route);
        };
        provider.neighbours = [&lock, &mac, address] {
            std::lock_guard<std::mutex> guard(lock);
            // The twelve hex digits become the six raw bytes of the address, as a neighbour table
            // holds them.
            return std::optional<Platform::NeighbourTable>(
                {Platform::Neighbour{5, address, QByteArray::fromHex(mac), NUD_REACHABLE}});
        };
        Platform::setNetProvider(provider);

        const Device shown = Telemetry::read(ip, {}, {}, {}, {}, {});
        QCOMPARE(shown.brand, QString("Antminer"));
        QCOMPARE(shown.mac, QString("02aabbccdd41"));
        {
            // The change falls between the read the user saw and the write. The inner block frees
            // the lock before apply, because the check inside apply runs the provider, which takes
            // the same lock.
            std::lock_guard<std::mutex> guard(lock);
            mac = macAtWrite;
        }
        Pools::Target t = target();
        // shown is captured by value: it stays the device the user saw, while now is read anew
        // each time the check runs.
        t.allowed = [shown] {
            const Device now = Telemetry::read(shown.ip, {}, {}, {}, shown.mac, shown.brand);
            return Farm::match(shown, now);
        };
        QCOMPARE(int(Pools::apply(t, seen, wanted)), code);
        // With the other MAC, Farm::match fails, apply returns 4 and nothing has been sent.
        QCOMPARE(writes().size(), code == 0 ? 1 : 0);
        // The provider refers to the local lock and mac, so it must be gone before they are.
        Platform::setNetProvider({});
    }

    // The miner's API lists what the panel stored, as firmware reloads it, so a rescan reads
    // the new pool: slots with an address only, the first active, the other fields kept.
    void apiListsTheWrittenPools()
    {
        // A failed check in the previous test returns before its own reset, so a provider with
        // references to ended locals could still be installed.
        Platform::setNetProvider({});
        serve();
        QCOMPARE(Pools::apply(target(), seen, wanted), Pools::confirmed);
        const Device now = Telemetry::read(ip, {}, {}, {}, {}, {});
        QCOMPARE(now.pool, QString("c.example:3333"));
        QCOMPARE(now.worker, QString("ccc.7"));
        QByteArray bytes;
        QVERIFY(sim.miner(ip)->tableReply(4028, QJsonObject{{"command", "pools"}}, &bytes));
        const QJsonArray rows = QJsonDocument::fromJson(bytes).object().value("POOLS").toArray();
        // Three slots were written, but the third has no address and therefore gets no row.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(1).toObject().value("URL").toString(), QString("b.example:6000"));
        QCOMPARE(rows.at(1).toObject().value("Stratum Active"), QJsonValue(false));
        // 900 is not part of the written slots; it comes from the miner's own table and must
        // survive the change of address.
        QCOMPARE(rows.at(0).toObject().value("Accepted"), QJsonValue(900));
    }
};

QTEST_GUILESS_MAIN(TestAntminerPools)
#include "test_antminerpools.moc"
