/*
 * Checks how the Platform layer classifies links, judges source addresses, picks routes and finds
 * neighbour MACs, using tables built in memory so that the machine's own network does not matter.
 * Plain functions are given a Link, an Address or a table directly. Functions that read through
 * the installed provider are tested by filling a NetTables value, wrapping it with tablesProvider
 * and passing it to setNetProvider before the call. An installed provider outlives the test that
 * set it, so cleanup puts an empty one back, and the closing case depends on that to read the
 * kernel's real tables.
 */
#include "netinterfaces.h"
#include "nettables.h"

#include "netfixture.h"

#include <QtTest>

#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>

using Platform::Link;

// Lets QVariant carry a Link, which addColumn and QFETCH need. It has to stay at global scope and
// ahead of the first use of Link as a column type.
Q_DECLARE_METATYPE(Link)

using namespace NetFixture;

namespace {

Platform::Neighbour neighbour(int index, const char *ip, const QByteArray &mac, quint16 state)
{
    // The values are matched to fields by position, so the order here must follow the declaration
    // of Platform::Neighbour.
    return {index, v4(ip), mac, state};
}

// Six raw bytes, not hex text. The length matters, because pickNeighbour passes over an entry
// whose address is not 6 bytes long.
const QByteArray peerMac = QByteArray::fromHex("02aabbccdd01");

// eth0 192.168.1.20/24 and eth1 10.5.0.2/24; the default route leaves through eth0.
Platform::NetTables twoLans()
{
    Platform::NetTables t;
    t.links = {link(2, "eth0", ARPHRD_ETHER), link(3, "eth1", ARPHRD_ETHER)};
    t.addresses = {address(2, "192.168.1.20", 24), address(3, "10.5.0.2", 24)};
    // Positions count here: longestMatch() edits the default route through first() and later drops
    // it with removeFirst(), and interfacesFromTables() reaches eth1 as links[1].
    t.routes = {route(2, "0.0.0.0", 0, "192.168.1.1"), route(2, "192.168.1.0", 24), route(3, "10.5.0.0", 24)};
    return t;
}

} // namespace

class TestNetTables : public QObject {
    Q_OBJECT

private slots:
    // QTest calls this after each test function and each data row, so one case's tables cannot
    // answer in the next.
    void cleanup() { Platform::setNetProvider({}); }

    // vpn and tunnelled are independent answers: tun0 is both, plain ppp0 is only a VPN, gre1 is
    // only tunnelled and a veth is neither.
    void linkFacts_data()
    {
        QTest::addColumn<Link>("link");
        QTest::addColumn<uint>("type");
        QTest::addColumn<bool>("vpn");
        QTest::addColumn<bool>("tunnelled");

        Link lo = link(1, "lo", ARPHRD_LOOPBACK);
        lo.flags |= IFF_LOOPBACK;
        Link nic = link(2, "enp3s0", ARPHRD_ETHER);
        nic.hardware = true;
        // A copy of nic that differs in the wireless flag alone, which is enough to move the
        // expected type from 6 to 71.
        Link wifi = nic;
        wifi.wireless = true;
        // Same ARP type as the plain ppp row; the hardware flag is what turns the expected vpn
        // answer from true to false.
        Link hardwarePpp = link(9, "ppp0", ARPHRD_PPP);
        hardwarePpp.hardware = true;
        // The u suffix is needed: QTest insists that a streamed value has exactly the column's
        // type, here uint.
        QTest::newRow("loopback") << lo << 24u << false << false;
        QTest::newRow("nic") << nic << 6u << false << false;
        QTest::newRow("wifi") << wifi << 71u << false << false;
        QTest::newRow("tun") << link(3, "tun0", ARPHRD_NONE, "tun") << 131u << true << true;
        // A tap looks like Ethernet by ARP type, hence 6, yet still counts as a VPN because its
        // kind is "tun".
        QTest::newRow("tap") << link(3, "tap0", ARPHRD_ETHER, "tun") << 6u << true << true;
        QTest::newRow("wireguard") << link(3, "wg0", ARPHRD_NONE, "wireguard") << 131u << true << true;
        QTest::newRow("ppp") << link(3, "ppp0", ARPHRD_PPP) << 23u << true << false;
        QTest::newRow("ppp on a device is hardware") << hardwarePpp << 23u << false << false;
        QTest::newRow("vti") << link(3, "vti0", ARPHRD_TUNNEL, "vti") << 131u << true << true;
        QTest::newRow("xfrm") << link(3, "ipsec1", ARPHRD_NONE, "xfrm") << 131u << true << true;
        // Shares ARPHRD_TUNNEL with the vti row but is no VPN, so the ARP type alone cannot decide
        // that answer.
        QTest::newRow("ipip") << link(3, "tunl1", ARPHRD_TUNNEL, "ipip") << 131u << false << true;
        QTest::newRow("gre") << link(3, "gre1", ARPHRD_IPGRE, "gre") << 131u << false << true;
        QTest::newRow("vxlan") << link(3, "vx0", ARPHRD_ETHER, "vxlan") << 6u << false << true;
        QTest::newRow("veth") << link(3, "veth0", ARPHRD_ETHER, "veth") << 6u << false << false;
        QTest::newRow("infiniband") << link(3, "ib0", ARPHRD_INFINIBAND) << 1u << false << false;
    }

    void linkFacts()
    {
        QFETCH(Link, link);
        QFETCH(uint, type);
        QFETCH(bool, vpn);
        QFETCH(bool, tunnelled);
        QCOMPARE(Platform::ianaType(link), type);
        QCOMPARE(Platform::vpnLink(link), vpn);
        QCOMPARE(Platform::tunnelled(link), tunnelled);
    }

    void usableSource_data()
    {
        QTest::addColumn<quint32>("flags");
        QTest::addColumn<int>("scope");
        QTest::addColumn<quint32>("valid");
        QTest::addColumn<bool>("usable");
        // 0xffffffff is the kernel's value for a lifetime without end. Each refused row below has
        // one disqualifying property, be it the scope, a flag or the lifetime.
        QTest::newRow("permanent") << quint32(IFA_F_PERMANENT) << int(RT_SCOPE_UNIVERSE) << 0xffffffffu << true;
        // Neither being secondary nor having a finite lifetime, here 3600 seconds, rules an
        // address out.
        QTest::newRow("secondary") << quint32(IFA_F_SECONDARY) << int(RT_SCOPE_UNIVERSE) << 3600u << true;
        QTest::newRow("link scope") << 0u << int(RT_SCOPE_LINK) << 0xffffffffu << true;
        QTest::newRow("host scope") << 0u << int(RT_SCOPE_HOST) << 0xffffffffu << false;
        QTest::newRow("tentative") << quint32(IFA_F_TENTATIVE) << int(RT_SCOPE_UNIVERSE) << 0xffffffffu << false;
        QTest::newRow("dad failed") << quint32(IFA_F_DADFAILED) << int(RT_SCOPE_UNIVERSE) << 0xffffffffu << false;
        QTest::newRow("deprecated") << quint32(IFA_F_DEPRECATED) << int(RT_SCOPE_UNIVERSE) << 0xffffffffu << false;
        QTest::newRow("expired") << 0u << int(RT_SCOPE_UNIVERSE) << 0u << false;
    }

    void usableSource()
    {
        QFETCH(quint32, flags);
        QFETCH(int, scope);
        QFETCH(quint32, valid);
        QFETCH(bool, usable);
        Platform::Address a = address(2, "192.168.1.20", 24);
        // All three tested fields are overwritten, so the outcome does not hang on what the
        // fixture's address() puts in them.
        a.flags = flags;
        a.scope = quint8(scope);
        a.validLifetime = valid;
        QCOMPARE(Platform::usableSource(a), usable);
    }

    void neighbourStates_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("found");
        QTest::newRow("reachable") << int(NUD_REACHABLE) << true;
        QTest::newRow("stale") << int(NUD_STALE) << true;
        QTest::newRow("delay") << int(NUD_DELAY) << true;
        QTest::newRow("probe") << int(NUD_PROBE) << true;
        QTest::newRow("permanent") << int(NUD_PERMANENT) << true;
        QTest::newRow("incomplete") << int(NUD_INCOMPLETE) << false;
        QTest::newRow("failed") << int(NUD_FAILED) << false;
        QTest::newRow("noarp") << int(NUD_NOARP) << false;
        QTest::newRow("none") << int(NUD_NONE) << false;
    }

    void neighbourStates()
    {
        QFETCH(int, state);
        QFETCH(bool, found);
        // The single entry matches in interface, address and MAC length, which leaves the state as
        // the only ground for refusal. A refusal shows up as an empty array.
        const Platform::NeighbourTable table{neighbour(2, "192.168.1.50", peerMac, quint16(state))};
        QCOMPARE(Platform::detail::pickNeighbour(2, v4("192.168.1.50"), table), found ? peerMac : QByteArray());
    }

    // The first three entries each miss one condition. The last two both qualify, and the earlier
    // one is taken although it is merely stale and the later one is reachable.
    void neighbourRows()
    {
        const QByteArray other = QByteArray::fromHex("02aabbccdd02");
        const Platform::NeighbourTable table{
            neighbour(3, "192.168.1.50", other, NUD_REACHABLE),                       // another interface
            neighbour(2, "192.168.1.51", other, NUD_REACHABLE),                       // another address
            neighbour(2, "192.168.1.50", QByteArray::fromHex("0011"), NUD_PERMANENT), // not 6 bytes
            neighbour(2, "192.168.1.50", peerMac, NUD_STALE),
            neighbour(2, "192.168.1.50", other, NUD_REACHABLE),
        };
        QCOMPARE(Platform::detail::pickNeighbour(2, v4("192.168.1.50"), table), peerMac);
    }

    // Only the entry on the interface that routing would use counts.
    void neighbourMacFollowsTheRoute()
    {
        Platform::NetTables t = twoLans();
        t.neighbours = {neighbour(3, "192.168.1.50", QByteArray::fromHex("02aabbccdd09"), NUD_REACHABLE),
                        neighbour(2, "192.168.1.50", peerMac, NUD_REACHABLE),
                        neighbour(2, "10.5.0.9", peerMac, NUD_REACHABLE)};
        Platform::setNetProvider(Platform::tablesProvider(t));
        QCOMPARE(Platform::neighbourMac(QHostAddress("192.168.1.50")), peerMac);
        QCOMPARE(Platform::neighbourMac(QHostAddress("10.5.0.9")), QByteArray()); // lives on eth1
        QCOMPARE(Platform::neighbourMac(QHostAddress("192.168.1.51")), QByteArray());
        // An IPv6 address gives an empty result, like an address that has no entry.
        QCOMPARE(Platform::neighbourMac(QHostAddress("fe80::1")), QByteArray());
    }

    // The tables do hold a matching entry, so an empty MAC here comes from the failed callback and
    // not from a missing row.
    void neighbourMacWithoutTables()
    {
        Platform::NetTables t = twoLans();
        t.neighbours = {neighbour(2, "192.168.1.50", peerMac, NUD_REACHABLE)};
        Platform::NetProvider p = Platform::tablesProvider(t);
        // An optional without a value means the table could not be read, which differs from a
        // table that was read and is empty.
        p.neighbours = [] { return std::optional<Platform::NeighbourTable>(); };
        Platform::setNetProvider(p);
        QCOMPARE(Platform::neighbourMac(QHostAddress("192.168.1.50")), QByteArray());
        // Starts again from a complete provider, so that this time the route lookup alone fails.
        p = Platform::tablesProvider(t);
        p.routeTo = [](quint32) { return std::optional<Platform::RouteLookup>(); };
        Platform::setNetProvider(p);
        QCOMPARE(Platform::neighbourMac(QHostAddress("192.168.1.50")), QByteArray());
    }

    void longestMatch()
    {
        Platform::NetTables t = twoLans();
        t.routes.append(route(3, "192.168.1.128", 25, "10.5.0.1"));
        t.routes.append(route(3, "172.16.0.0", 12, "10.5.0.1"));
        t.routes.append(route(2, "172.16.0.0", 12, "192.168.1.1"));
        t.routes.last().priority = 5;
        t.routes.first().priority = 10;
        Platform::Route blackhole = route(0, "10.99.0.0", 16);
        blackhole.type = RTN_BLACKHOLE;
        t.routes.append(blackhole);

        auto r = Platform::detail::longestMatch(t, v4("192.168.1.200"));
        QVERIFY(r);
        QCOMPARE(r->index, 3);
        QCOMPARE(r->prefixLength, 25);
        QCOMPARE(r->gateway, v4("10.5.0.1"));
        // The source is eth1's own address, since the chosen route leaves through that interface.
        QCOMPARE(r->source, v4("10.5.0.2"));

        r = Platform::detail::longestMatch(t, v4("172.20.0.1"));
        QVERIFY(r);
        QCOMPARE(r->index, 3); // equal prefixes: the lower metric wins (0 before 5)

        // One of the machine's own addresses. No row in t.routes says so: the local /32 result on
        // interface 2 has to come from the address table.
        r = Platform::detail::longestMatch(t, v4("192.168.1.20"));
        QVERIFY(r);
        // Both sides are cast because QCOMPARE wants operands of the same type.
        QCOMPARE(int(r->type), int(RTN_LOCAL));
        QCOMPARE(r->index, 2);
        QCOMPARE(r->prefixLength, 32);

        QVERIFY(!Platform::detail::longestMatch(t, v4("10.99.1.1")));
        // Without the default route no remaining prefix covers 8.8.8.8.
        t.routes.removeFirst();
        QVERIFY(!Platform::detail::longestMatch(t, v4("8.8.8.8")));
    }

    // The adapter list of the source-address choice follows the installed tables.
    void interfacesFromTables()
    {
        Platform::NetTables t = twoLans();
        Link wifi = link(4, "wlan0", ARPHRD_ETHER);
        wifi.wireless = true;
        Link lo = link(1, "lo", ARPHRD_LOOPBACK);
        lo.flags |= IFF_LOOPBACK;
        Link wg = link(5, "wg0", ARPHRD_NONE, "wireguard");
        wg.flags |= IFF_POINTOPOINT;
        // The checks below go by position: the list keeps the order of the table, not of the
        // interface indexes, so lo with index 1 comes out fourth.
        t.links << wifi << lo << wg;
        // Clears one bit and leaves IFF_UP set, giving an adapter that is up but not running.
        t.links[1].flags &= ~quint32(IFF_RUNNING);
        t.addresses.append(address(4, "172.16.5.4", 24));
        Platform::setNetProvider(Platform::tablesProvider(t));
        const Platform::InterfaceList list = Platform::systemInterfaces();
        QCOMPARE(list.size(), 5);
        QCOMPARE(list.at(0).kind, Platform::NetInterface::Kind::Ethernet);
        QCOMPARE(list.at(0).addresses.size(), 1);
        QCOMPARE(list.at(0).addresses.first().ip, QHostAddress("192.168.1.20"));
        QCOMPARE(list.at(0).addresses.first().prefixLength, 24);
        QVERIFY(list.at(0).up && list.at(0).running);
        QVERIFY(list.at(1).up && !list.at(1).running);
        QCOMPARE(list.at(2).kind, Platform::NetInterface::Kind::Wifi);
        QCOMPARE(list.at(3).kind, Platform::NetInterface::Kind::Loopback);
        QVERIFY(list.at(3).loopback);
        QCOMPARE(list.at(4).kind, Platform::NetInterface::Kind::Tunnel);
        QVERIFY(list.at(4).pointToPoint);
    }

    // The system provider answers in any namespace; the machine has at least a loopback
    // link. Reading tables sends nothing.
    void systemTablesRead()
    {
        // No provider is installed at this point. The optionals are tested for having a value,
        // because apart from lo the contents depend on the machine.
        const auto links = Platform::links();
        QVERIFY(links);
        QVERIFY(std::any_of(links->cbegin(), links->cend(), [](const Link &l) { return l.name == "lo"; }));
        QVERIFY(Platform::addresses());
        QVERIFY(Platform::routes());
        QVERIFY(Platform::neighbours());
    }
};

// These tests need no widgets, so a core application without a display will do. The moc file is
// included after it because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestNetTables)
#include "test_nettables.moc"
