/*
 * Checks how MinerRpc::lanSource picks the computer's own IPv4 address for reaching a given miner,
 * or answers an empty string when no address fits or several fit equally well. The adapters come
 * from a table held by the test object and handed over through Platform::setInterfaceProvider, so
 * the result does not depend on the machine running the tests. A test installs a table, which also
 * drops the list kept from before, then asks for a source and compares the text. The provider
 * counts its calls, which lets the later tests tell a kept list from a fresh read.
 */
#include "minerrpc.h"
#include "netinterfaces.h"

#include <QtTest>

// Needed so that the list can be a QTest column and be fetched again, since both go through Qt's
// meta types.
Q_DECLARE_METATYPE(Platform::InterfaceList)

using Platform::NetInterface;

namespace {

// Gives an adapter that passes the filter, so a test changes just the property it is about. Each
// entry is an address with its prefix length.
NetInterface lan(const QString &name, const QVector<QPair<QString, int>> &entries,
                 NetInterface::Kind kind = NetInterface::Kind::Ethernet)
{
    NetInterface ni;
    ni.name = name;
    ni.kind = kind;
    ni.up = true;
    ni.running = true;
    for (const auto &e : entries)
        ni.addresses.append({QHostAddress(e.first), e.second});
    return ni;
}

} // namespace

class TestLanSource : public QObject {
    Q_OBJECT

private:
    Platform::InterfaceList table;
    int reads = 0;

    // The kept list is dropped after the table is replaced; setting table alone leaves lanSource
    // on the old list, which cacheIsKept uses.
    void install(const Platform::InterfaceList &list)
    {
        table = list;
        MinerRpc::detail::resetInterfaceCache();
    }

private slots:
    void init()
    {
        reads = 0;
        Platform::setInterfaceProvider([this] {
            ++reads;
            return table;
        });
        MinerRpc::detail::resetInterfaceCache();
    }

    void cleanupTestCase()
    {
        // The lambda set in init() holds this, so it must not stay registered once the test object
        // is gone.
        Platform::setInterfaceProvider({});
        MinerRpc::detail::resetInterfaceCache();
    }

    void choice_data()
    {
        QTest::addColumn<Platform::InterfaceList>("interfaces");
        QTest::addColumn<QString>("miner");
        QTest::addColumn<QString>("expected");

        QTest::newRow("one lan") << Platform::InterfaceList{lan("eth0", {{"192.168.1.10", 24}})} << "192.168.1.50"
                                 << "192.168.1.10";
        QTest::newRow("outside every subnet")
            << Platform::InterfaceList{lan("eth0", {{"192.168.1.10", 24}})} << "192.168.2.50" << QString();
        // Both /24 networks contain .50 and neither is more specific, so the answer is empty
        // rather than whichever came first.
        QTest::newRow("equal prefixes, two addresses")
            << Platform::InterfaceList{lan("eth0", {{"192.168.1.10", 24}}), lan("eth1", {{"192.168.1.20", 24}})}
            << "192.168.1.50" << QString();
        // .20/25 covers .0 to .127, so .50 lies in both networks and 25 bits beat 24.
        QTest::newRow("longer prefix wins")
            << Platform::InterfaceList{lan("eth0", {{"192.168.1.10", 24}}), lan("eth1", {{"192.168.1.20", 25}})}
            << "192.168.1.50" << "192.168.1.20";
        QTest::newRow("longer prefix first, shorter later")
            << Platform::InterfaceList{lan("eth1", {{"192.168.1.20", 25}}), lan("eth0", {{"192.168.1.10", 24}})}
            << "192.168.1.50" << "192.168.1.20";
        QTest::newRow("tie then a longer prefix")
            << Platform::InterfaceList{lan("eth0", {{"10.0.0.1", 16}}), lan("eth1", {{"10.0.0.2", 16}}),
                                       lan("eth2", {{"10.0.1.3", 24}})}
            << "10.0.1.50" << "10.0.1.3";
        QTest::newRow("tie is not undone by an equal prefix")
            << Platform::InterfaceList{lan("eth0", {{"10.0.0.1", 16}}), lan("eth1", {{"10.0.0.2", 16}}),
                                       lan("eth2", {{"10.0.0.1", 16}})}
            << "10.0.1.50" << QString();
        QTest::newRow("same address on two interfaces")
            << Platform::InterfaceList{lan("eth0", {{"192.168.1.10", 24}}), lan("br0", {{"192.168.1.10", 24}})}
            << "192.168.1.50" << "192.168.1.10";
        QTest::newRow("/32 never chosen")
            << Platform::InterfaceList{lan("eth0", {{"192.168.1.10", 32}})} << "192.168.1.10" << QString();
        QTest::newRow("/7 never chosen")
            << Platform::InterfaceList{lan("eth0", {{"10.0.0.1", 7}})} << "10.1.2.3" << QString();
        QTest::newRow("/31 chosen") << Platform::InterfaceList{lan("eth0", {{"10.0.0.0", 31}})} << "10.0.0.1"
                                    << "10.0.0.0";
        QTest::newRow("/8 chosen") << Platform::InterfaceList{lan("eth0", {{"10.0.0.1", 8}})} << "10.200.0.9"
                                   << "10.0.0.1";
        QTest::newRow("own address") << Platform::InterfaceList{lan("eth0", {{"192.168.1.10", 24}})}
                                     << "192.168.1.10" << QString();
        // eth0 is passed over because the miner's address is its own, and the shorter /16 of
        // wlan0, which also covers it, is left to answer.
        QTest::newRow("own address held by another adapter's subnet")
            << Platform::InterfaceList{lan("eth0", {{"192.168.1.10", 24}}), lan("wlan0", {{"192.168.1.99", 16}},
                                                                                  NetInterface::Kind::Wifi)}
            << "192.168.1.10" << "192.168.1.99";
        QTest::newRow("wifi counts")
            << Platform::InterfaceList{lan("wlan0", {{"172.16.5.4", 24}}, NetInterface::Kind::Wifi)} << "172.16.5.9"
            << "172.16.5.4";
        QTest::newRow("ipv6 entries ignored")
            << Platform::InterfaceList{lan("eth0", {{"fe80::1", 64}, {"192.168.7.2", 24}})} << "192.168.7.9"
            << "192.168.7.2";
    }

    void choice()
    {
        QFETCH(Platform::InterfaceList, interfaces);
        QFETCH(QString, miner);
        QFETCH(QString, expected);
        install(interfaces);
        QCOMPARE(MinerRpc::lanSource(miner), expected);
    }

    void adapterFilter_data()
    {
        QTest::addColumn<int>("variant");
        QTest::newRow("down") << 0;
        QTest::newRow("not running") << 1;
        QTest::newRow("loopback") << 2;
        QTest::newRow("point to point") << 3;
        QTest::newRow("tunnel kind") << 4;
        QTest::newRow("other kind") << 5;
    }

    // Only Ethernet and Wi-Fi adapters that are up and running, neither loopback nor
    // point-to-point, face the miners.
    void adapterFilter()
    {
        QFETCH(int, variant);
        NetInterface ni = lan("if0", {{"192.168.1.10", 24}});
        switch (variant) {
        case 0: ni.up = false; break;
        case 1: ni.running = false; break;
        case 2: ni.loopback = true; break;
        case 3: ni.pointToPoint = true; break;
        case 4: ni.kind = NetInterface::Kind::Tunnel; break;
        default: ni.kind = NetInterface::Kind::Other; break;
        }
        install({ni});
        QCOMPARE(MinerRpc::lanSource(QStringLiteral("192.168.1.50")), QString());
    }

    void notForLoopbackOrNonIpv4_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("loopback") << "127.0.0.1";
        QTest::newRow("other loopback") << "127.9.8.7";
        QTest::newRow("ipv6") << "fe80::1";
        QTest::newRow("text") << "miner-1";
        QTest::newRow("empty") << "";
    }

    // These never consult the adapter list.
    void notForLoopbackOrNonIpv4()
    {
        QFETCH(QString, address);
        install({lan("lo", {{"127.0.0.1", 8}}), lan("eth0", {{"10.0.0.1", 8}})});
        QCOMPARE(MinerRpc::lanSource(address), QString());
        QCOMPARE(reads, 0);
    }

    // The adapter list is read once and kept for three seconds.
    void cacheIsKept()
    {
        install({lan("eth0", {{"192.168.1.10", 24}})});
        QCOMPARE(MinerRpc::lanSource(QStringLiteral("192.168.1.50")), QStringLiteral("192.168.1.10"));
        table = {lan("eth0", {{"192.168.1.11", 24}})};
        QCOMPARE(MinerRpc::lanSource(QStringLiteral("192.168.1.50")), QStringLiteral("192.168.1.10"));
        QCOMPARE(reads, 1);
        QTest::qWait(3100);
        QCOMPARE(MinerRpc::lanSource(QStringLiteral("192.168.1.50")), QStringLiteral("192.168.1.11"));
        QCOMPARE(reads, 2);
    }

    // Many threads at once see one consistent answer.
    void concurrentCallers()
    {
        install({lan("eth0", {{"192.168.1.10", 24}}), lan("eth1", {{"10.1.0.10", 16}})});
        // Sized before the tasks start and written at a different index by each, so the threads
        // share no element.
        QVector<QString> answers(64);
        QThreadPool pool;
        pool.setMaxThreadCount(16);
        for (int i = 0; i < answers.size(); ++i) {
            pool.start([&answers, i] {
                answers[i] = MinerRpc::lanSource(i % 2 ? QStringLiteral("192.168.1.7") : QStringLiteral("10.1.3.4"));
            });
        }
        pool.waitForDone();
        for (int i = 0; i < answers.size(); ++i)
            QCOMPARE(answers.at(i), i % 2 ? QStringLiteral("192.168.1.10") : QStringLiteral("10.1.0.10"));
        // The 64 calls start with nothing kept, so one read means the threads shared the first
        // result.
        QCOMPARE(reads, 1);
    }
};

QTEST_GUILESS_MAIN(TestLanSource)
#include "test_lansource.moc"
