/*
 * Checks the decision whether a private address is reached through a VPN adapter, and the scopes
 * that hold on to such a decision. Routes and addresses are either built by hand and passed to
 * evaluate, or placed in made-up Linux tables that an installed provider serves to inspect. The
 * result is a Path with a code: in these cases 0 is usable, 1 an unsuitable address, 2 something
 * local, 3 no usable VPN, 4 an unacceptable route, and 5 facts that do not fit together. init
 * restores the tables and the read counter in the shared member site before each row, since many
 * tests alter them.
 */
#include "nettables.h"
#include "vpnroute.h"

#include "netfixture.h"

#include <QtTest>

#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/rtnetlink.h>

using VpnRoute::Path;
using VpnRoute::detail::Address;
using VpnRoute::detail::Route;
using AddressList = QVector<Address>;

// Needed for Route and AddressList to be columns of the evaluate test data.
Q_DECLARE_METATYPE(Route)
Q_DECLARE_METATYPE(AddressList)

using namespace NetFixture;

namespace {

// The PC of most cases: a LAN adapter (index 2) with 192.168.1.20/24 and a VPN adapter
// (index 7) with 10.8.0.2/24.
Address lanAddress(const QString &ip = "192.168.1.20", int prefix = 24)
{
    // The last two values say whether the adapter is a VPN and whether its address is usable.
    // Index and luid are equal here; the cases that need them to differ set them on the route.
    return {2, 2, ip, prefix, false, true};
}

Address vpnAddress(const QString &ip = "10.8.0.2", int prefix = 24, bool usable = true)
{
    return {7, 7, ip, prefix, true, usable};
}

// The defaults describe a route that evaluate accepts for 10.20.0.5. Most cases change one thing
// about it, so the resulting code can be put down to that change.
Route vpnRoute(const char *destination = "10.20.0.0", int prefix = 16, const char *nextHop = "10.8.0.1")
{
    Route r;
    r.interfaceIndex = 7;
    r.luid = 7;
    r.alias = "wg0";
    r.source = "10.8.0.2";
    r.destination = v4(destination);
    r.prefix = prefix;
    // A null next hop becomes 0, which stands for an on-link route without a gateway.
    r.nextHop = nextHop ? v4(nextHop) : 0;
    return r;
}

// The counterpart on the LAN adapter. It is on-link unless a next hop is given, and its source
// matches lanAddress.
Route lanRoute(const char *destination, int prefix, const char *nextHop = nullptr)
{
    Route r;
    r.interfaceIndex = 2;
    r.luid = 2;
    r.alias = "eth0";
    r.source = "192.168.1.20";
    r.destination = v4(destination);
    r.prefix = prefix;
    r.nextHop = nextHop ? v4(nextHop) : 0;
    return r;
}

// lo, eth0 192.168.1.20/24 behind the gateway .1, and a tun VPN 10.8.0.2/24 that carries
// 10.20.0.0/16 through 10.8.0.1.
Platform::NetTables siteTables()
{
    Platform::NetTables t;
    Platform::Link lo = link(1, "lo", ARPHRD_LOOPBACK);
    lo.flags |= IFF_LOOPBACK;
    t.links = {lo, link(2, "eth0", ARPHRD_ETHER, "", true), link(3, "tun0", ARPHRD_NONE, "tun")};
    t.addresses = {address(1, "127.0.0.1", 8), address(2, "192.168.1.20", 24), address(3, "10.8.0.2", 24)};
    t.addresses[0].scope = RT_SCOPE_HOST;
    // The default route makes the LAN gateway answer for addresses that no other route covers,
    // such as 10.99.0.5.
    t.routes = {route(2, "0.0.0.0", 0, "192.168.1.1"), route(2, "192.168.1.0", 24), route(3, "10.8.0.0", 24),
                route(3, "10.20.0.0", 16, "10.8.0.1")};
    return t;
}

// Counts the table reads of an installed provider.
struct CountingTables {
    // The provider's functions refer to this object and read tables when called. It must outlive
    // the installed provider, and later edits are visible to the next read.
    Platform::NetTables tables;
    int reads = 0;

    void install()
    {
        Platform::NetProvider p;
        p.links = [this] {
            // Only the link table is counted. One inspection reads it once, so the counter equals
            // the number of inspections.
            ++reads;
            return std::optional<Platform::LinkTable>(tables.links);
        };
        p.addresses = [this] { return std::optional<Platform::AddressTable>(tables.addresses); };
        p.routes = [this] { return std::optional<Platform::RouteTable>(tables.routes); };
        // The kernel's choice of route is imitated on the same tables: the longest matching prefix
        // wins.
        p.routeTo = [this](quint32 d) { return Platform::detail::longestMatch(tables, d); };
        Platform::setNetProvider(p);
    }
};

} // namespace

// Runs each test row against fresh tables; the provider installed through site stays in force
// between rows until init or a test replaces it.
class TestVpnRoute : public QObject {
    Q_OBJECT

private:
    CountingTables site;

private slots:
    // The tables are rebuilt before installing, so a link taken down in one row is up again in the
    // next.
    void init()
    {
        site.tables = siteTables();
        site.reads = 0;
        site.install();
    }

    // Removes the provider while site still exists, because its functions point into it.
    void cleanupTestCase() { Platform::setNetProvider({}); }

    // The result is the prefix length of the private block that holds the address, or 0 if the
    // address is no possible target. evaluate uses such a length as the lower limit for a route's
    // prefix.
    void privateBits_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("bits");
        QTest::newRow("10/8") << "10.1.1.1" << 8;
        QTest::newRow("172.16/12 low") << "172.16.0.1" << 12;
        // A /12 starting at 172.16 runs up to 172.31, so this row and the next stand on both sides
        // of its upper end.
        QTest::newRow("172.16/12 high") << "172.31.255.254" << 12;
        QTest::newRow("172.32 is public") << "172.32.0.1" << 0;
        QTest::newRow("192.168/16") << "192.168.1.1" << 16;
        // A last octet of 0 or 255 is refused without knowing the subnet's prefix.
        QTest::newRow("last octet 0") << "10.0.0.0" << 0;
        QTest::newRow("last octet 255") << "192.168.1.255" << 0;
        QTest::newRow("public") << "8.8.8.8" << 0;
        // Only the canonical spelling counts. Some parsers read a leading zero as octal, so 010
        // could mean 8.
        QTest::newRow("leading zero") << "010.1.1.1" << 0;
        QTest::newRow("trailing space") << "10.1.1.1 " << 0;
        QTest::newRow("short form") << "10.1" << 0;
        QTest::newRow("ipv6") << "fd00::1" << 0;
        QTest::newRow("empty") << "" << 0;
    }

    void privateBits()
    {
        QFETCH(QString, address);
        QFETCH(int, bits);
        QCOMPARE(VpnRoute::detail::privateBits(address), bits);
    }

    // Unusable targets are refused before any table is read.
    void notATargetReadsNothing_data()
    {
        QTest::addColumn<QString>("address");
        for (const char *a : {"10.0.0.0", "192.168.1.255", "8.8.8.8", "010.1.1.1", "10.1.1.1 "})
            QTest::newRow(a) << QString::fromLatin1(a);
    }

    void notATargetReadsNothing()
    {
        QFETCH(QString, address);
        // The counter was reset by init, so a value of 0 afterwards proves that the refusal came
        // before the tables were read.
        QCOMPARE(VpnRoute::inspect(address).code, 1);
        QCOMPARE(site.reads, 0);
    }

    // An adapter passes if it is not hardware, its description names a known VPN driver and its
    // interface type suits that driver. Case and extra blanks in the description do not matter,
    // and a trailing "#" with a number is allowed.
    void vpnDriver_data()
    {
        QTest::addColumn<uint>("type");
        QTest::addColumn<bool>("hardware");
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("vpn");
        QTest::newRow("wireguard #2, proprietary virtual") << 53u << false << "WireGuard Tunnel #2" << true;
        QTest::newRow("wireguard on tunnel type") << 131u << false << "WireGuard Tunnel" << true;
        QTest::newRow("sstp, any case, ppp") << 23u << false << "wan miniport (sstp)" << true;
        QTest::newRow("ikev2 #3, tunnel") << 131u << false << "WAN Miniport (IKEv2) #3" << true;
        QTest::newRow("ovpn dco, ethernet") << 6u << false << "OpenVPN Data Channel Offload" << true;
        QTest::newRow("tap, extra spaces") << 6u << false << "  TAP-Windows   Adapter V9 " << true;
        QTest::newRow("tailscale") << 53u << false << "Tailscale" << true;
        // A description alone is not enough: the hardware flag overrules even an exact driver
        // name.
        QTest::newRow("hardware flag wins") << 6u << true << "WireGuard Tunnel" << false;
        QTest::newRow("loopback type") << 24u << false << "WireGuard Tunnel" << false;
        // The PPP type goes with the WAN Miniport drivers. This row has the right name on the
        // wrong type, and the row "ras on ethernet" has it the other way round.
        QTest::newRow("ppp only ras") << 23u << false << "WireGuard Tunnel" << false;
        QTest::newRow("pppoe miniport") << 23u << false << "WAN Miniport (PPPOE)" << false;
        QTest::newRow("ras on ethernet") << 6u << false << "WAN Miniport (L2TP)" << false;
        QTest::newRow("wifi type") << 71u << false << "Wintun Userspace Tunnel" << false;
        // Only "#" introduces an instance number; a bare 2 makes it a different name.
        QTest::newRow("suffix without #") << 53u << false << "WireGuard Tunnel 2" << false;
        QTest::newRow("ordinary nic") << 6u << false << "Intel(R) Ethernet" << false;
    }

    void vpnDriver()
    {
        QFETCH(uint, type);
        QFETCH(bool, hardware);
        QFETCH(QString, description);
        QFETCH(bool, vpn);
        QCOMPARE(VpnRoute::detail::vpnDriver(type, hardware, description), vpn);
    }

    // The order of the checks matters where several apply, and many rows pin it down. For example,
    // a target inside the LAN gets 2 even if a VPN route leads there, unless that route is for the
    // single host.
    void evaluate_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<Route>("route");
        QTest::addColumn<AddressList>("addresses");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("overlap");

        const AddressList pc{lanAddress(), vpnAddress()};
        QTest::newRow("vpn route") << "10.20.0.5" << vpnRoute() << pc << 0 << false;
        QTest::newRow("on-link vpn route") << "10.20.0.5" << vpnRoute("10.20.0.0", 16, nullptr) << pc << 0 << false;
        QTest::newRow("not canonical") << "10.20.0.05" << vpnRoute() << pc << 1 << false;
        QTest::newRow("own lan address") << "192.168.1.20" << lanRoute("192.168.1.20", 32) << pc << 2 << false;
        QTest::newRow("own vpn address") << "10.8.0.2" << vpnRoute("10.8.0.2", 32, nullptr) << pc << 2 << false;
        QTest::newRow("lan subnet") << "192.168.1.50" << lanRoute("192.168.1.0", 24) << pc << 2 << false;
        QTest::newRow("lan subnet through a vpn /25") << "192.168.1.200" << vpnRoute("192.168.1.128", 25, nullptr)
                                                     << pc << 2 << false;
        // A /32 names exactly this host, so it is accepted inside the LAN's range. overlap reports
        // that the address belongs to both.
        QTest::newRow("host route through the vpn overlaps") << "192.168.1.77" << vpnRoute("192.168.1.77", 32)
                                                             << pc << 0 << true;
        QTest::newRow("host route through the lan itself") << "192.168.1.77" << lanRoute("192.168.1.77", 32)
                                                           << pc << 2 << false;
        QTest::newRow("host route to the lan's network address")
            << "10.30.0.0" << vpnRoute("10.30.0.0", 32) << AddressList{{2, 2, "10.30.0.9", 24, false, true},
                                                                       vpnAddress()}
            << 1 << false;
        QTest::newRow("host route to the broadcast of a /30")
            << "10.30.0.3" << vpnRoute("10.30.0.3", 32) << AddressList{{2, 2, "10.30.0.1", 30, false, true},
                                                                       vpnAddress()}
            << 1 << false;
        // A /31 has two addresses and both are hosts, so the check for network and broadcast
        // addresses must leave it out.
        QTest::newRow("host route into a /31 is no edge")
            << "10.30.0.1" << vpnRoute("10.30.0.1", 32) << AddressList{{2, 2, "10.30.0.0", 31, false, true},
                                                                       vpnAddress()}
            << 0 << true;
        QTest::newRow("default route through the vpn") << "10.20.0.5" << vpnRoute("0.0.0.0", 0) << pc << 4 << false;
        QTest::newRow("route shorter than the private block")
            << "10.20.0.5" << vpnRoute("10.0.0.0", 7) << pc << 4 << false;
        QTest::newRow("lan default gateway, vpn present")
            << "10.20.0.5" << lanRoute("0.0.0.0", 0, "192.168.1.1") << pc << 4 << false;
        // The same route as in the row above, but without a VPN address the code is 3 and not 4:
        // no VPN is different from a VPN that does not carry the target.
        QTest::newRow("lan default gateway, no vpn")
            << "10.20.0.5" << lanRoute("0.0.0.0", 0, "192.168.1.1") << AddressList{lanAddress()} << 3 << false;
        QTest::newRow("only an unusable vpn address")
            << "10.20.0.5" << vpnRoute() << AddressList{lanAddress(), vpnAddress("10.8.0.2", 24, false)} << 3
            << false;
        QTest::newRow("empty address list") << "10.20.0.5" << vpnRoute() << AddressList{} << 3 << false;
        QTest::newRow("no route") << "10.20.0.5" << Route{} << pc << 4 << false;
        Route gateway = vpnRoute();
        // The flag marks the target as the gateway of some route, which makes it part of the local
        // network and gives 2 despite the VPN route.
        gateway.gateway = true;
        QTest::newRow("a route's gateway") << "10.20.0.5" << gateway << pc << 2 << false;
        // The source address exists on adapters 7 and 2. Binding to it would not settle which one
        // is used, so the route is refused.
        QTest::newRow("vpn source also on the lan")
            << "10.20.0.5" << vpnRoute() << AddressList{lanAddress(), vpnAddress(), {2, 2, "10.8.0.2", 32, false, true}}
            << 4 << false;
        // The source exists only on adapter 9, while the route leaves through 7.
        QTest::newRow("two vpn adapters, source on the other one")
            << "10.20.0.5" << vpnRoute() << AddressList{lanAddress(), {9, 9, "10.8.0.2", 24, true, true}} << 4
            << false;
        QTest::newRow("vpn subnet's network address") << "10.8.0.0" << vpnRoute("10.8.0.0", 24, nullptr) << pc << 1
                                                      << false;
        QTest::newRow("route's broadcast address") << "10.20.0.127" << vpnRoute("10.20.0.0", 25) << pc << 1 << false;
        QTest::newRow("route's network address")
            << "10.20.0.128" << vpnRoute("10.20.0.128", 25) << pc << 1 << false;
        // A target that is its own next hop is not reached behind the VPN's gateway.
        QTest::newRow("destination is the next hop") << "10.20.0.5" << vpnRoute("10.20.0.0", 16, "10.20.0.5") << pc
                                                     << 4 << false;
        // A route that does not contain the target cannot be the answer for it, so the two are
        // inconsistent.
        QTest::newRow("destination outside the route") << "10.21.0.5" << vpnRoute("10.20.0.0", 16) << pc << 4
                                                       << false;
        Route noAlias = vpnRoute();
        noAlias.alias = "  ";
        QTest::newRow("blank alias") << "10.20.0.5" << noAlias << pc << 4 << false;
        Route noIndex = vpnRoute();
        noIndex.interfaceIndex = 0;
        QTest::newRow("interface index 0") << "10.20.0.5" << noIndex << pc << 4 << false;
        Route otherLuid = vpnRoute();
        // The index still agrees with the VPN adapter; the luid alone is enough to break the
        // match.
        otherLuid.luid = 8;
        QTest::newRow("route on another luid") << "10.20.0.5" << otherLuid << pc << 4 << false;
        Route longPrefix = vpnRoute();
        longPrefix.prefix = 33;
        QTest::newRow("prefix over 32") << "10.20.0.5" << longPrefix << pc << 4 << false;
        // The bad row is on the LAN and not on the route's adapter. It still spoils the decision,
        // because without it a local subnet could be overlooked.
        QTest::newRow("malformed address row")
            << "10.20.0.5" << vpnRoute() << AddressList{{2, 2, "192.168.1.x", 24, false, true}, vpnAddress()} << 4
            << false;
        QTest::newRow("address prefix over 32")
            << "10.20.0.5" << vpnRoute() << AddressList{{2, 2, "192.168.1.20", 33, false, true}, vpnAddress()} << 4
            << false;
        // Adapter 7 really has this address, so only its being a loopback address leads to the
        // refusal.
        Route loopSource = vpnRoute();
        loopSource.source = "127.0.0.2";
        QTest::newRow("loopback source")
            << "10.20.0.5" << loopSource << AddressList{lanAddress(), {7, 7, "127.0.0.2", 8, true, true}} << 4
            << false;
        // Taken literally, a /0 would contain all targets and make each of them local with code 2.
        // It is ignored, and the VPN route is accepted.
        QTest::newRow("prefix 0 address holds nothing")
            << "10.20.0.5" << vpnRoute() << AddressList{{2, 2, "192.168.1.20", 0, false, true}, vpnAddress()} << 0
            << false;
    }

    void evaluate()
    {
        QFETCH(QString, address);
        QFETCH(Route, route);
        QFETCH(AddressList, addresses);
        QFETCH(int, code);
        QFETCH(bool, overlap);
        const Path p = VpnRoute::detail::evaluate(address, route, addresses);
        QCOMPARE(p.code, code);
        QCOMPARE(p.overlap, overlap);
        // On success the path carries the route's values unchanged. On refusal they are blank, so
        // a caller that forgets to look at the code has no source or interface to use.
        if (code == 0) {
            QCOMPARE(p.destination, address);
            QCOMPARE(p.source, route.source);
            QCOMPARE(p.alias, route.alias);
            QCOMPARE(p.interfaceIndex, route.interfaceIndex);
            QCOMPARE(p.luid, route.luid);
            QCOMPARE(p.nextHop, route.nextHop);
            QCOMPARE(p.prefix, route.prefix);
        } else {
            QVERIFY(p.destination.isEmpty() && p.source.isEmpty() && p.alias.isEmpty());
            QCOMPARE(p.interfaceIndex, 0u);
            QCOMPARE(p.prefix, 0);
        }
    }

    // Two paths match if both are usable and agree in the fields changed here. Scopes need this to
    // notice that a route has changed since it was checked.
    void matches()
    {
        const Path a = VpnRoute::detail::evaluate("10.20.0.5", vpnRoute(), {lanAddress(), vpnAddress()});
        QVERIFY(VpnRoute::detail::matches(a, a));
        Path b = a;
        b.nextHop = 0;
        QVERIFY(!VpnRoute::detail::matches(a, b));
        b = a;
        b.overlap = true;
        QVERIFY(!VpnRoute::detail::matches(a, b));
        b = a;
        // A path with code 5 does not match even itself, so two failures in a row are not taken
        // for an unchanged route.
        b.code = 5;
        QVERIFY(!VpnRoute::detail::matches(b, b));
    }

    // The Linux tables give the same decisions: tun is a VPN adapter, eth0 is not.
    void inspectTables_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("code");
        QTest::newRow("through the tunnel") << "10.20.0.5" << 0;
        QTest::newRow("lan") << "192.168.1.50" << 2;
        QTest::newRow("own address") << "192.168.1.20" << 2;
        QTest::newRow("the lan gateway") << "192.168.1.1" << 2;
        // No route is specific to this address, so the default route sends it through the LAN
        // gateway.
        QTest::newRow("through the lan gateway") << "10.99.0.5" << 4;
    }

    void inspectTables()
    {
        QFETCH(QString, address);
        QFETCH(int, code);
        const Path p = VpnRoute::inspect(address);
        QCOMPARE(p.code, code);
        // These values come from three tables: the address, the link's name and the route. They
        // show that the rows were joined by interface index 3.
        if (code == 0) {
            QCOMPARE(p.source, QStringLiteral("10.8.0.2"));
            QCOMPARE(p.alias, QStringLiteral("tun0"));
            QCOMPARE(p.interfaceIndex, 3u);
            QCOMPARE(p.prefix, 16);
            QCOMPARE(p.nextHop, v4("10.8.0.1"));
        }
    }

    // The number picks a change in inspectLinuxFacts. Code 3 appears where the tunnel stops
    // counting as a usable VPN, 5 where a table refers to a link that does not exist.
    void inspectLinuxFacts_data()
    {
        QTest::addColumn<int>("variant");
        QTest::addColumn<int>("code");
        QTest::newRow("wireguard link") << 0 << 0;
        QTest::newRow("ppp link") << 1 << 0;
        QTest::newRow("xfrm link") << 2 << 0;
        QTest::newRow("gre is no vpn") << 3 << 3;
        QTest::newRow("tunnel without carrier") << 4 << 3;
        QTest::newRow("tunnel down") << 5 << 3;
        QTest::newRow("tentative source") << 6 << 3;
        QTest::newRow("address of an unknown link") << 7 << 5;
        QTest::newRow("route through lo") << 8 << 4;
        QTest::newRow("next hop of another family") << 9 << 4;
        QTest::newRow("route on an unknown link") << 10 << 5;
        QTest::newRow("link table unreadable") << 11 << 4;
        QTest::newRow("windows driver name on a tunnel") << 12 << 0;
    }

    void inspectLinuxFacts()
    {
        QFETCH(int, variant);
        QFETCH(int, code);
        Platform::NetTables &t = site.tables;
        // A reference into the link list. It stays valid because the cases below append only to
        // addresses and routes.
        Platform::Link &tun = t.links[2];
        switch (variant) {
        case 0: tun = link(3, "wg0", ARPHRD_NONE, "wireguard"); break;
        case 1: tun = link(3, "ppp0", ARPHRD_PPP); break;
        case 2: tun = link(3, "ipsec0", ARPHRD_NONE, "xfrm"); break;
        // GRE is a tunnel but does not count as a VPN. It replaces the only VPN link, which is why
        // the code is 3.
        case 3: tun = link(3, "gre1", ARPHRD_IPGRE, "gre"); break;
        // IFF_LOWER_UP reports the carrier and IFF_RUNNING, in the next case, the operational
        // state. Losing either one disqualifies the link.
        case 4: tun.flags &= ~quint32(IFF_LOWER_UP); break;
        case 5: tun.flags &= ~quint32(IFF_RUNNING); break;
        // A tentative address is still being tested for duplicates and cannot be used as a source
        // yet.
        case 6: t.addresses[2].flags = IFA_F_TENTATIVE; break;
        // The route to the target is untouched. An address whose link is not in the table is
        // enough to make the whole picture inconsistent.
        case 7: t.addresses.append(address(42, "10.9.9.9", 24)); break;
        case 8: t.routes.append(route(1, "10.20.0.0", 24)); break;
        case 9: t.routes[3].gatewayIpv4 = false; break;
        case 10: t.routes.append(route(42, "10.20.0.0", 24)); break;
        // The link has no kind that would mark it as a VPN, so the driver's name decides.
        case 12: tun = link(3, "Tunnel", ARPHRD_NONE); tun.driver = "WireGuard Tunnel #2"; break;
        default: break;
        }
        site.install();
        // Has to come after install, which would otherwise put the readable link table back. An
        // empty optional means that reading failed, unlike a table without rows.
        if (variant == 11) {
            Platform::NetProvider p = Platform::tablesProvider(t);
            p.links = [] { return std::optional<Platform::LinkTable>(); };
            Platform::setNetProvider(p);
        }
        QCOMPARE(VpnRoute::inspect("10.20.0.5").code, code);
    }

    // A scope offers the checked source for its own address while it exists. Outside of it source
    // gives an empty string, even though the same path was found usable.
    void scope()
    {
        const Path checked = VpnRoute::inspect("10.20.0.5");
        QCOMPARE(checked.code, 0);
        QVERIFY(!VpnRoute::active());
        QCOMPARE(VpnRoute::source("10.20.0.5"), QString());
        {
            VpnRoute::Scope outer("10.20.0.5", checked);
            QVERIFY(VpnRoute::active());
            QCOMPARE(outer.path().code, 0);
            QCOMPARE(VpnRoute::source("10.20.0.5"), QStringLiteral("10.8.0.2"));
            QCOMPARE(VpnRoute::source("10.20.0.6"), QString());
            {
                VpnRoute::Scope inner("10.20.0.5", checked);
                // Scopes do not nest: the inner one gets code 5 although its path is good. While
                // it lives it also hides the outer one.
                QCOMPARE(inner.path().code, 5);
                QVERIFY(VpnRoute::active());
                QCOMPARE(VpnRoute::source("10.20.0.5"), QString());
            }
            // The inner scope ended with its block, and the outer one works again without a new
            // check.
            QCOMPARE(VpnRoute::source("10.20.0.5"), QStringLiteral("10.8.0.2"));
        }
        QVERIFY(!VpnRoute::active());
    }

    // The path was checked for .5 and is offered for .6. The scope refuses it and serves neither
    // address, so a result cannot be carried over to another target.
    void scopeForAnotherAddress()
    {
        const Path checked = VpnRoute::inspect("10.20.0.5");
        VpnRoute::Scope scope("10.20.0.6", checked);
        QCOMPARE(scope.path().code, 5);
        QVERIFY(scope.path().destination.isEmpty());
        QCOMPARE(VpnRoute::source("10.20.0.6"), QString());
        QCOMPARE(VpnRoute::source("10.20.0.5"), QString());
    }

    // Scopes belong to the thread that made them.
    void scopeIsPerThread()
    {
        VpnRoute::Scope scope("10.20.0.5", VpnRoute::inspect("10.20.0.5"));
        // Both variables start with values the test would reject, so a thread that did not run
        // cannot look like a pass.
        bool otherActive = true;
        QString otherSource = "unset";
        QThread *thread = QThread::create([&] {
            otherActive = VpnRoute::active();
            otherSource = VpnRoute::source("10.20.0.5");
        });
        thread->start();
        // The lambda writes to locals by reference, so they may be read only after the thread has
        // ended.
        thread->wait();
        delete thread;
        QVERIFY(!otherActive);
        QCOMPARE(otherSource, QString());
        QCOMPARE(VpnRoute::source("10.20.0.5"), QStringLiteral("10.8.0.2"));
    }

    void sourceInspectsEveryCall()
    {
        VpnRoute::Scope scope("10.20.0.5", VpnRoute::inspect("10.20.0.5"));
        // Taken after the scope exists, because building the path and the scope may read the
        // tables too. Each source call then adds exactly one inspection; a cached answer would
        // miss a change of route.
        const int before = site.reads;
        QCOMPARE(VpnRoute::source("10.20.0.5"), QStringLiteral("10.8.0.2"));
        QCOMPARE(VpnRoute::source("10.20.0.5"), QStringLiteral("10.8.0.2"));
        QCOMPARE(site.reads, before + 2);
    }

    void routeChangesAfterTheCheck_data()
    {
        QTest::addColumn<int>("change");
        QTest::newRow("vpn reconnects with another address") << 0;
        QTest::newRow("new host route") << 1;
        QTest::newRow("tunnel goes down") << 2;
        QTest::newRow("another next hop") << 3;
    }

    // Each change comes after a successful check. source must then return nothing instead of the
    // old address, and also not the new one, since nobody has approved that.
    void routeChangesAfterTheCheck()
    {
        QFETCH(int, change);
        VpnRoute::Scope scope("10.20.0.5", VpnRoute::inspect("10.20.0.5"));
        QCOMPARE(VpnRoute::source("10.20.0.5"), QStringLiteral("10.8.0.2"));
        Platform::NetTables &t = site.tables;
        switch (change) {
        case 0: t.addresses[2].ip = QHostAddress("10.8.0.3"); break;
        // Adapter, source and next hop stay the same; only the prefix grows from 16 to 32. Even
        // this counts as another route.
        case 1: t.routes.append(route(3, "10.20.0.5", 32, "10.8.0.1")); break;
        case 2: t.links[2].flags &= ~quint32(IFF_RUNNING); break;
        default: t.routes[3].gateway = v4("10.8.0.254"); break;
        }
        site.install();
        QCOMPARE(VpnRoute::source("10.20.0.5"), QString());
    }
};

// Needs no display. The moc include after it is required because the Q_OBJECT class is defined in
// a source file and not in a header.
QTEST_GUILESS_MAIN(TestVpnRoute)
#include "test_vpnroute.moc"
