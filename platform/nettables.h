#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>

// The kernel's IPv4 network tables as plain records: links, addresses, routes, the route
// the kernel picks for one destination, and the neighbour (ARP) table. The system provider
// reads them through rtnetlink and sysfs (platform/README.md maps each fact to what the
// route and range logic above expects); tests install tables of their own.
namespace Platform {

// One network interface (RTM_NEWLINK, plus sysfs).
struct Link {
    int index = 0;              // ifindex, never 0 for a real link
    QString name;               // IFLA_IFNAME
    QString kind;               // IFLA_INFO_KIND: "veth", "bridge", "vlan", "tun", "wireguard", ...
    quint16 arpType = 0;        // ifi_type, an ARPHRD_* value
    quint32 flags = 0;          // ifi_flags, IFF_* bits (IFF_UP, IFF_RUNNING, IFF_LOWER_UP, ...)
    quint8 operState = 0;       // IFLA_OPERSTATE, an IF_OPER_* value
    QByteArray hardwareAddress; // IFLA_ADDRESS
    bool hardware = false;      // sysfs: a bus device stands behind it (device link)
    bool wireless = false;      // sysfs: an 802.11 interface (wireless/ or phy80211)
    QString devType;            // sysfs uevent DEVTYPE: "wlan", "wwan", "bluetooth", "bridge", ...
    QString driver;             // sysfs: the device driver's name
    QStringList lower;          // sysfs: names of the links this one is stacked on (lower_*)
};

// One IPv4 address (RTM_NEWADDR).
struct Address {
    int index = 0;                     // its link's ifindex
    QHostAddress ip;                   // IFA_LOCAL (IFA_ADDRESS when absent)
    int prefixLength = 0;              // ifa_prefixlen
    quint32 flags = 0;                 // IFA_FLAGS, IFA_F_* bits
    quint8 scope = 0;                  // ifa_scope, an RT_SCOPE_* value
    quint32 validLifetime = 0xffffffffu; // IFA_CACHEINFO ifa_valid in seconds, all ones = forever
};

// One IPv4 route to one next hop (RTM_NEWROUTE); a multipath route gives one record per hop.
struct Route {
    int index = 0;              // output interface, 0 for none (blackhole, unreachable, ...)
    quint32 destination = 0;    // host order
    int prefixLength = 0;
    quint32 gateway = 0;        // host order, 0 for an on-link route
    bool gatewayIpv4 = true;    // false when the next hop is of another family (RTA_VIA)
    quint8 type = 0;            // rtm_type, an RTN_* value
    quint32 table = 0;
    quint32 priority = 0;       // metric
    quint32 preferredSource = 0;
};

// The kernel's answer for one destination: where it sends the packet (output interface,
// next hop, source address) and which route entry matched (destination and prefix length).
struct RouteLookup {
    int index = 0;
    quint8 type = 0;            // RTN_UNICAST, or RTN_LOCAL for one of this machine's addresses
    quint32 source = 0;         // the source address the kernel would use, 0 when none
    quint32 gateway = 0;        // host order, 0 on-link
    bool gatewayIpv4 = true;
    quint32 destination = 0;    // the matched entry's destination, host order
    int prefixLength = 0;       // the matched entry's prefix length
};

// One neighbour entry (RTM_NEWNEIGH).
struct Neighbour {
    int index = 0;
    quint32 ip = 0;             // host order
    QByteArray linkAddress;     // NDA_LLADDR
    quint16 state = 0;          // NUD_* bits
};

using LinkTable = QVector<Link>;
using AddressTable = QVector<Address>;
using RouteTable = QVector<Route>;
using NeighbourTable = QVector<Neighbour>;

// Where the tables come from. Every member returns nothing when the table cannot be read
// (routeTo: also when there is no route); a member left empty falls back to the system.
struct NetProvider {
    std::function<std::optional<LinkTable>()> links;
    std::function<std::optional<AddressTable>()> addresses;
    std::function<std::optional<RouteTable>()> routes;
    std::function<std::optional<RouteLookup>(quint32 destination)> routeTo;
    std::function<std::optional<NeighbourTable>()> neighbours;
};

// Fixed tables, for tests: the lookup picks among the routes by longest prefix.
struct NetTables {
    LinkTable links;
    AddressTable addresses;
    RouteTable routes;
    NeighbourTable neighbours;
};

// Replaces the provider; a default NetProvider restores the system one.
void setNetProvider(NetProvider provider);
NetProvider systemNetProvider();
NetProvider tablesProvider(const NetTables &tables);

// The tables, read afresh on every call from the installed provider.
std::optional<LinkTable> links();
std::optional<AddressTable> addresses();
std::optional<RouteTable> routes();
std::optional<RouteLookup> routeTo(quint32 destination);
std::optional<NeighbourTable> neighbours();

// The 6-byte link-layer address of a complete neighbour entry (reachable, stale, delay,
// probe or permanent) for this IPv4 address on the interface the kernel would route it
// through; empty otherwise. Sends nothing.
QByteArray neighbourMac(const QHostAddress &address);

// The link facts that stand for the interface properties of the route and range logic.
// IANA interface types: 6 Ethernet, 23 PPP, 24 software loopback, 71 IEEE 802.11,
// 131 tunnel, 1 other.
uint ianaType(const Link &link);
bool adminUp(const Link &link);   // IFF_UP
bool operUp(const Link &link);    // IFF_RUNNING: operational state up or unknown
bool connected(const Link &link); // IFF_LOWER_UP: carrier
bool dormant(const Link &link);   // IFF_DORMANT: waiting for authentication
// The driver name for a device, else the link kind; what a VPN or virtual-adapter name
// pattern is matched against.
QString description(const Link &link);
// A tunnelling link: tun/tap, WireGuard, IPsec (vti, xfrm), IP-in-IP, GRE, SIT, VXLAN, Geneve.
bool tunnelled(const Link &link);
// A VPN adapter: WireGuard, tun/tap, PPP, IPsec vti/xfrm; never a hardware device.
bool vpnLink(const Link &link);
// A wired or Wi-Fi segment that may hold miners: an Ethernet-framed link that is a
// hardware device (not wireless WAN, not Bluetooth), a veth, or a bridge, VLAN, bond,
// team, macvlan or ipvlan stacked on such a link; never a tunnel.
bool lanMedium(const Link &link, const LinkTable &all);
// An address the kernel may pick as a source: not tentative, deprecated or failed, still
// valid, and of global or link scope.
bool usableSource(const Address &address);

// The IPv4 netmask of a prefix length, host order (0 for 0 or less, all ones for 32 or more).
quint32 netmask(int prefix);

// The prefix of the private block that holds a host-order IPv4 address: 8 for 10/8, 12 for
// 172.16/12, 16 for 192.168/16, 0 outside them.
int privateBlock(quint32 address);

namespace detail {
QByteArray pickNeighbour(int index, quint32 ip, const NeighbourTable &table);
std::optional<RouteLookup> longestMatch(const NetTables &tables, quint32 destination);
} // namespace detail

} // namespace Platform
