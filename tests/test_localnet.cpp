/*
 * Checks how IPv4 ranges are suggested for a LAN adapter, at two levels. The table-driven half
 * passes an adapter, its routes and the host's own addresses straight to detail::suggest() and
 * compares the resulting text. The other half fills Platform::NetTables in memory, installs them
 * with Platform::setNetProvider() and reads LocalNet::choices(), which also covers link filtering,
 * sorting and failed reads. The installed provider is shared state, so each test that calls
 * choices() installs its own tables first.
 */
#include "localnet.h"
#include "nettables.h"

#include "netfixture.h"

#include <QtTest>

#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_arp.h>
#include <linux/rtnetlink.h>

using LocalNet::Choice;
using LocalNet::detail::Adapter;
using LocalNet::detail::Route;
using RouteList = QVector<Route>;
using OwnList = QVector<uint>;

// QTest::addColumn and QFETCH identify a column's type by its metatype, which these declarations
// supply for the types used as columns below.
Q_DECLARE_METATYPE(Adapter)
Q_DECLARE_METATYPE(RouteList)
Q_DECLARE_METATYPE(OwnList)

using namespace NetFixture;

namespace {

// Builds an adapter that meets every condition of suggest(), so a test can break one field at a
// time. The default luid equals that of onLink() and via(), so routes belong to this adapter
// unless a row passes another number.
Adapter adapter(const char *ip, int prefix, quint64 luid = 2)
{
    Adapter a;
    a.name = "Ethernet";
    a.description = "Intel(R) Ethernet Connection I219-V";
    a.ip = QString::fromLatin1(ip);
    a.prefix = prefix;
    a.luid = luid;
    a.up = true;
    a.lanMedium = true;
    return a;
}

// A next hop of 0 marks the destination as directly reachable; via() fills in a real one.
Route onLink(const char *destination, int prefix, quint64 luid = 2)
{
    return {luid, v4(destination), prefix, 0};
}

Route via(const char *destination, int prefix, const char *nextHop, quint64 luid = 2)
{
    return {luid, v4(destination), prefix, v4(nextHop)};
}

// One LAN link with its address and the on-link route the kernel adds for it.
void addLan(Platform::NetTables &t, const Platform::Link &l, const char *ip, int prefix, const char *network)
{
    t.links.append(l);
    // Appended last, so a caller can still adjust this entry through addresses.last(), as the
    // tentative case does.
    t.addresses.append(address(l.index, ip, prefix));
    t.routes.append(route(l.index, network, prefix));
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data.
class TestLocalNet : public QObject {
    Q_OBJECT

private slots:
    // Runs once after the last test and replaces the in-memory tables with an empty provider.
    void cleanupTestCase() { Platform::setNetProvider({}); }

    // The expected text holds one range per line in ascending order, with a lone address written
    // without a dash. Empty text means that nothing is suggested.
    void suggest_data()
    {
        QTest::addColumn<Adapter>("adapter");
        QTest::addColumn<RouteList>("routes");
        QTest::addColumn<OwnList>("own");
        QTest::addColumn<QString>("ranges");

        // A /24 has hosts .1 to .254. The gateway .1 and the adapter's own .20 are taken out,
        // which leaves .2-.19 and .21-.254.
        const RouteList home{onLink("192.168.1.0", 24), via("0.0.0.0", 0, "192.168.1.1")};
        QTest::newRow("lan with its gateway") << adapter("192.168.1.20", 24) << home << OwnList{}
                                              << "192.168.1.2-192.168.1.19\n192.168.1.21-192.168.1.254";
        QTest::newRow("other own addresses")
            << adapter("192.168.1.20", 24) << home << OwnList{v4("192.168.1.30"), v4("10.8.0.2")}
            << "192.168.1.2-192.168.1.19\n192.168.1.21-192.168.1.29\n192.168.1.31-192.168.1.254";
        QTest::newRow("large subnet keeps its /24")
            << adapter("10.0.5.7", 16) << RouteList{onLink("10.0.0.0", 16), via("0.0.0.0", 0, "10.0.5.1")}
            << OwnList{} << "10.0.5.2-10.0.5.6\n10.0.5.8-10.0.5.254";
        QTest::newRow("a /23 spans its inner .255 and .0")
            << adapter("192.168.0.9", 23) << RouteList{onLink("192.168.0.0", 23)} << OwnList{}
            << "192.168.0.1-192.168.0.8\n192.168.0.10-192.168.1.254";
        QTest::newRow("/22 whole subnet")
            << adapter("192.168.4.10", 22) << RouteList{onLink("192.168.4.0", 22), via("0.0.0.0", 0, "192.168.7.254")}
            << OwnList{} << "192.168.4.1-192.168.4.9\n192.168.4.11-192.168.7.253";
        // The longest matching prefix wins, so traffic for .128 to .255 leaves through luid 9 and
        // not the LAN. The range has to stop at .127.
        QTest::newRow("vpn /25 trims the lan")
            << adapter("192.168.1.20", 24)
            << RouteList{onLink("192.168.1.0", 24), via("0.0.0.0", 0, "192.168.1.1"), onLink("192.168.1.128", 25, 9)}
            << OwnList{} << "192.168.1.2-192.168.1.19\n192.168.1.21-192.168.1.127";
        // The /26 covers .64 to .127, so the neighbouring ranges must end at .63 and resume at
        // .128. No gateway is listed, hence .1 stays in.
        QTest::newRow("loopback route excludes")
            << adapter("192.168.1.20", 24) << RouteList{onLink("192.168.1.0", 24), onLink("192.168.1.64", 26, 0)}
            << OwnList{} << "192.168.1.1-192.168.1.19\n192.168.1.21-192.168.1.63\n192.168.1.128-192.168.1.254";
        QTest::newRow("own interface routes never exclude")
            << adapter("192.168.1.20", 24) << RouteList{onLink("192.168.1.0", 24), onLink("192.168.1.64", 26)}
            << OwnList{} << "192.168.1.1-192.168.1.19\n192.168.1.21-192.168.1.254";
        // Unlike the on-link /26 above, this route sends .96 to .111 through a router, so those
        // addresses are not on the LAN even though the interface is the same. The router .2 is
        // removed as well, leaving .1 alone.
        QTest::newRow("routed /28 on the own interface excludes")
            << adapter("192.168.1.20", 24)
            << RouteList{onLink("192.168.1.0", 24), via("192.168.1.96", 28, "192.168.1.2")} << OwnList{}
            << "192.168.1.1\n192.168.1.3-192.168.1.19\n192.168.1.21-192.168.1.95\n192.168.1.112-192.168.1.254";
        // The /16 on luid 9 covers the LAN but is less specific than its /24, so the adapter keeps
        // all its addresses.
        QTest::newRow("shorter routes elsewhere are ignored")
            << adapter("192.168.1.20", 24) << RouteList{onLink("192.168.1.0", 24), onLink("192.168.0.0", 16, 9)}
            << OwnList{} << "192.168.1.1-192.168.1.19\n192.168.1.21-192.168.1.254";
        QTest::newRow("next hop anywhere is excluded")
            << adapter("192.168.1.20", 24)
            << RouteList{onLink("192.168.1.0", 24), via("10.0.0.0", 8, "192.168.1.200", 9)} << OwnList{}
            << "192.168.1.1-192.168.1.19\n192.168.1.21-192.168.1.199\n192.168.1.201-192.168.1.254";
        // A /30 has two hosts, .1 and .2. The adapter holds .2, so one address is left; in the
        // next row the gateway takes that one too.
        QTest::newRow("single addresses left")
            << adapter("192.168.1.2", 30) << RouteList{onLink("192.168.1.0", 30)} << OwnList{} << "192.168.1.1";
        QTest::newRow("everything excluded")
            << adapter("192.168.1.2", 30) << RouteList{onLink("192.168.1.0", 30), via("0.0.0.0", 0, "192.168.1.1")}
            << OwnList{} << "";
        // The adapter's subnet needs an on-link route that matches in interface, destination and
        // prefix length. This row and the next two each miss part of that.
        QTest::newRow("no on-link route") << adapter("192.168.1.20", 24) << RouteList{via("0.0.0.0", 0, "192.168.1.1")}
                                          << OwnList{} << "";
        QTest::newRow("on-link route of another interface")
            << adapter("192.168.1.20", 24) << RouteList{onLink("192.168.1.0", 24, 9)} << OwnList{} << "";
        QTest::newRow("on-link route of another prefix")
            << adapter("192.168.1.20", 24) << RouteList{onLink("192.168.1.0", 25)} << OwnList{} << "";
        // Prefix length 33 is beyond IPv4's 32. One such entry discards the whole result, even
        // though it sits on another interface and the LAN's own route is fine.
        QTest::newRow("malformed route")
            << adapter("192.168.1.20", 24) << RouteList{onLink("192.168.1.0", 24), onLink("10.0.0.0", 33, 9)}
            << OwnList{} << "";
        QTest::newRow("public address") << adapter("100.64.1.20", 24) << RouteList{onLink("100.64.1.0", 24)}
                                        << OwnList{} << "";
        QTest::newRow("/31") << adapter("10.0.0.0", 31) << RouteList{onLink("10.0.0.0", 31)} << OwnList{} << "";
        QTest::newRow("/32") << adapter("10.0.0.1", 32) << RouteList{onLink("10.0.0.1", 32)} << OwnList{} << "";
        QTest::newRow("shorter than its block")
            << adapter("192.168.0.5", 15) << RouteList{onLink("192.168.0.0", 15)} << OwnList{} << "";
        QTest::newRow("172.16/12 at its minimum")
            << adapter("172.16.3.9", 12) << RouteList{onLink("172.16.0.0", 12)} << OwnList{}
            << "172.16.3.1-172.16.3.8\n172.16.3.10-172.16.3.254";
        QTest::newRow("network address") << adapter("192.168.0.0", 23) << RouteList{onLink("192.168.0.0", 23)}
                                         << OwnList{} << "";
        QTest::newRow("broadcast address") << adapter("192.168.1.255", 23) << RouteList{onLink("192.168.0.0", 23)}
                                           << OwnList{} << "";
        QTest::newRow("not canonical") << adapter("192.168.001.20", 24) << home << OwnList{} << "";

        // Starts from an adapter that yields ranges with the home routes and applies one change,
        // so an empty result can only come from that change.
        const auto tweaked = [](std::function<void(Adapter &)> change) {
            Adapter a = adapter("192.168.1.20", 24);
            change(a);
            return a;
        };
        QTest::newRow("down") << tweaked([](Adapter &a) { a.up = false; }) << home << OwnList{} << "";
        QTest::newRow("not a lan medium") << tweaked([](Adapter &a) { a.lanMedium = false; }) << home << OwnList{}
                                          << "";
        // The route gets luid 0 as well. With the home routes the result would be empty merely
        // because the interface numbers differ.
        QTest::newRow("luid 0") << tweaked([](Adapter &a) { a.luid = 0; }) << RouteList{onLink("192.168.1.0", 24, 0)}
                                << OwnList{} << "";
        QTest::newRow("blank name") << tweaked([](Adapter &a) { a.name = " \t"; }) << home << OwnList{} << "";
        // The default description also contains "Ethernet" and is accepted, so that word alone
        // must not match. The lower-case "wireguard" row shows that case is ignored.
        for (const char *d : {"Hyper-V Virtual Ethernet Adapter", "VirtualBox Host-Only Ethernet Adapter",
                              "VMware Virtual Ethernet Adapter for VMnet8", "WireGuard Tunnel", "SoftEther VPN Client",
                              "wireguard", "Microsoft Wi-Fi Direct Virtual Adapter", "ZeroTier One Virtual Port"}) {
            QTest::newRow(d) << tweaked([d](Adapter &a) { a.description = QString::fromLatin1(d); }) << home
                             << OwnList{} << "";
        }
    }

    void suggest()
    {
        QFETCH(Adapter, adapter);
        QFETCH(RouteList, routes);
        QFETCH(OwnList, own);
        QFETCH(QString, ranges);
        const Choice c = LocalNet::detail::suggest(adapter, routes, own);
        QCOMPARE(c.ranges, ranges);
        if (ranges.isEmpty())
            return; // no choice; choices() drops it
        QCOMPARE(c.name, adapter.name.simplified());
        QCOMPARE(c.ip, adapter.ip);
        QCOMPARE(c.prefix, adapter.prefix);
        // Follows the narrowing rule: a /16 is flagged as large, while a /22 is still offered
        // whole and is not.
        QCOMPARE(c.large, adapter.prefix < 22);
    }

    // The table test stops at the empty ranges, so this checks that a refused adapter leaves the
    // other fields unset too.
    void emptyChoiceForFailedConditions()
    {
        const Choice c = LocalNet::detail::suggest(adapter("100.64.1.20", 24), {onLink("100.64.1.0", 24)}, {});
        QVERIFY(c.name.isEmpty() && c.ip.isEmpty() && c.ranges.isEmpty());
        QCOMPARE(c.prefix, 0);
    }

    void nameIsSimplified()
    {
        Adapter a = adapter("192.168.1.20", 24);
        a.name = "  Office \t LAN ";
        QCOMPARE(LocalNet::detail::suggest(a, {onLink("192.168.1.0", 24)}, {}).name, QStringLiteral("Office LAN"));
    }

    // Wi-Fi first, then by name, then by address as text.
    void choicesAreSorted()
    {
        Platform::NetTables t;
        Platform::Link wifi = link(5, "wlp2s0", ARPHRD_ETHER, "", true);
        wifi.wireless = true;
        wifi.devType = "wlan";
        // Links go in as eth1, eth0, then Wi-Fi, so the expected order can't come from insertion
        // order.
        addLan(t, link(3, "eth1", ARPHRD_ETHER, "", true), "192.168.3.9", 24, "192.168.3.0");
        addLan(t, link(2, "eth0", ARPHRD_ETHER, "", true), "192.168.2.10", 24, "192.168.2.0");
        t.addresses.append(address(2, "192.168.2.9", 24));
        addLan(t, wifi, "192.168.9.5", 24, "192.168.9.0");
        Platform::setNetProvider(Platform::tablesProvider(t));
        const QVector<Choice> list = LocalNet::choices();
        QStringList order;
        for (const Choice &c : list)
            order << c.name + ' ' + c.ip;
        QCOMPARE(order, QStringList({"wlp2s0 192.168.9.5", "eth0 192.168.2.10", "eth0 192.168.2.9",
                                     "eth1 192.168.3.9"}));
        QVERIFY(list.first().wireless);
        // Each choice leaves out both addresses of the link, so .9 and .10 form the gap.
        QCOMPARE(list.at(1).ranges, QStringLiteral("192.168.2.1-192.168.2.8\n192.168.2.11-192.168.2.254"));
    }

    // Which Linux links count as a wired or Wi-Fi LAN.
    void linuxLinks_data()
    {
        // The number selects a case in linuxLinks(). 0 keeps the plain nic, and 11 has no case
        // because it changes the address, which doesn't exist until later.
        QTest::addColumn<int>("variant");
        QTest::addColumn<bool>("offered");
        QTest::newRow("hardware nic") << 0 << true;
        QTest::newRow("veth") << 1 << true;
        QTest::newRow("bridge over a nic") << 2 << true;
        QTest::newRow("bridge without a nic (virbr0, docker0)") << 3 << false;
        QTest::newRow("vlan on a nic") << 4 << true;
        QTest::newRow("tap") << 5 << false;
        QTest::newRow("dummy") << 6 << false;
        QTest::newRow("wireless wan modem") << 7 << false;
        QTest::newRow("bluetooth pan") << 8 << false;
        QTest::newRow("no carrier") << 9 << false;
        QTest::newRow("dormant (802.1X pending)") << 10 << false;
        QTest::newRow("tentative address") << 11 << false;
        QTest::newRow("wireguard") << 12 << false;
        QTest::newRow("admin down") << 13 << false;
        QTest::newRow("virtual nic driver name") << 14 << false;
    }

    void linuxLinks()
    {
        QFETCH(int, variant);
        QFETCH(bool, offered);
        Platform::NetTables t;
        Platform::Link nic = link(2, "enp3s0", ARPHRD_ETHER, "", true);
        Platform::Link l = nic;
        switch (variant) {
        case 1: l = link(4, "veth1", ARPHRD_ETHER, "veth", false); break;
        case 2:
        case 3:
            l = link(4, "br0", ARPHRD_ETHER, "bridge", false);
            // A bridge is judged by what it is built on: enp3s0 is the hardware nic, while vnet0
            // is a tun link added below.
            l.lower = QStringList{variant == 2 ? "enp3s0" : "vnet0"};
            break;
        case 4:
            l = link(4, "enp3s0.20", ARPHRD_ETHER, "vlan", false);
            l.lower = QStringList{"enp3s0"};
            break;
        case 5: l = link(4, "tap0", ARPHRD_ETHER, "tun", false); break;
        case 6: l = link(4, "dummy0", ARPHRD_ETHER, "dummy", false); break;
        case 7: l.devType = "wwan"; break;
        case 8: l.devType = "bluetooth"; break;
        // The link is still administratively up here but has no carrier; variant 13 clears IFF_UP
        // itself. Both flags have to be set for an offer.
        case 9: l.flags &= ~quint32(IFF_LOWER_UP); break;
        case 10: l.flags |= IFF_DORMANT; break;
        case 12:
            l = link(4, "wg0", ARPHRD_ETHER, "wireguard", false);
            l.arpType = ARPHRD_NONE;
            break;
        case 13: l.flags &= ~quint32(IFF_UP); break;
        case 14: l.driver = "vboxnetadp virtual"; break;
        default: break;
        }
        // Variants that modify the nic keep its index, and adding the original again would
        // duplicate it. The others need it in the table so that a lower name can be found. Neither
        // it nor vnet0 has an address, so at most one choice can appear.
        if (l.index != nic.index)
            t.links.append(nic);
        Platform::Link vnet = link(6, "vnet0", ARPHRD_ETHER, "tun", false);
        t.links.append(vnet);
        addLan(t, l, "192.168.1.20", 24, "192.168.1.0");
        // A tentative address has not passed duplicate address detection, so the host can't use it
        // yet.
        if (variant == 11)
            t.addresses.last().flags = IFA_F_TENTATIVE;
        Platform::setNetProvider(Platform::tablesProvider(t));
        const QVector<Choice> list = LocalNet::choices();
        QCOMPARE(list.size(), offered ? 1 : 0);
        if (offered)
            QCOMPARE(list.first().name, l.name);
    }

    void unreadableOrMalformedTables_data()
    {
        QTest::addColumn<int>("variant");
        QTest::newRow("links") << 0;
        QTest::newRow("addresses") << 1;
        QTest::newRow("routes") << 2;
        QTest::newRow("next hop of another family") << 3;
    }

    void unreadableOrMalformedTables()
    {
        QFETCH(int, variant);
        Platform::NetTables t;
        addLan(t, link(2, "eth0", ARPHRD_ETHER, "", true), "192.168.1.20", 24, "192.168.1.0");
        // The extra route is unrelated to the LAN, yet a gateway that isn't IPv4 makes the tables
        // malformed and removes every choice.
        if (variant == 3) {
            t.routes.append(route(2, "10.0.0.0", 8));
            t.routes.last().gatewayIpv4 = false;
        }
        Platform::NetProvider p = Platform::tablesProvider(t);
        Platform::setNetProvider(p);
        // Proves that the unmodified tables give a choice, so the empty list at the end is due to
        // the failed read.
        QCOMPARE(LocalNet::choices().size(), variant == 3 ? 0 : 1);
        // An empty optional reports a failed read, which differs from an empty table. Losing any
        // one of the three tables must give no choices, since ranges worked out without it could
        // be wrong.
        if (variant == 0)
            p.links = [] { return std::optional<Platform::LinkTable>(); };
        if (variant == 1)
            p.addresses = [] { return std::optional<Platform::AddressTable>(); };
        if (variant == 2)
            p.routes = [] { return std::optional<Platform::RouteTable>(); };
        Platform::setNetProvider(p);
        QVERIFY(LocalNet::choices().isEmpty());
    }

    // A VPN's route and its local address sit on other links and cut the LAN's ranges.
    void vpnRouteInTheTables()
    {
        Platform::NetTables t;
        addLan(t, link(2, "eth0", ARPHRD_ETHER, "", true), "192.168.1.20", 24, "192.168.1.0");
        t.routes.append(route(2, "0.0.0.0", 0, "192.168.1.1"));
        Platform::Link tun = link(3, "tun0", ARPHRD_ETHER, "tun", false);
        tun.arpType = ARPHRD_NONE;
        t.links.append(tun);
        // This address is inside the /25 that the next route removes, so it adds no gap of its
        // own. The tunnel has an address but must not become a choice.
        t.addresses.append(address(3, "192.168.1.130", 32));
        t.routes.append(route(3, "192.168.1.128", 25));
        Platform::Link lo = link(1, "lo", ARPHRD_ETHER, "", false);
        lo.arpType = ARPHRD_LOOPBACK;
        lo.flags |= IFF_LOOPBACK;
        t.links.append(lo);
        // A single-address route on the loopback link cuts out just .100, splitting the range into
        // .21-.99 and .101-.127.
        t.routes.append(route(1, "192.168.1.100", 32));
        Platform::setNetProvider(Platform::tablesProvider(t));
        const QVector<Choice> list = LocalNet::choices();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().ranges,
                 QStringLiteral("192.168.1.2-192.168.1.19\n192.168.1.21-192.168.1.99\n192.168.1.101-192.168.1.127"));
        QCOMPARE(list.first().prefix, 24);
        QVERIFY(!list.first().large);
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestLocalNet)
#include "test_localnet.moc"
