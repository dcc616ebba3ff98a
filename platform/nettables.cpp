/*
 * Answers queries about links, addresses, routes and neighbours through a replaceable provider,
 * and classifies the rows it returns. Each query goes through current(), which copies the
 * installed provider under a mutex and fills its unset functions from the system one, so a
 * provider may replace just some tables. The classifying functions work only on the rows passed to
 * them. tablesProvider() serves fixed tables instead and leaves the route choice to
 * longestMatch().
 */
#include "nettables.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_arp.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>

namespace Platform {
namespace {

QMutex providerLock;

NetProvider &installed()
{
    static NetProvider provider;
    return provider;
}

// The returned functions are called after the lock is released, so a slow kernel read does not
// hold up setNetProvider() or other queries.
NetProvider current()
{
    NetProvider chosen;
    {
        QMutexLocker locker(&providerLock);
        chosen = installed();
    }
    const NetProvider system = systemNetProvider();
    if (!chosen.links)
        chosen.links = system.links;
    if (!chosen.addresses)
        chosen.addresses = system.addresses;
    if (!chosen.routes)
        chosen.routes = system.routes;
    if (!chosen.routeTo)
        chosen.routeTo = system.routeTo;
    if (!chosen.neighbours)
        chosen.neighbours = system.neighbours;
    return chosen;
}

bool isKind(const Link &link, std::initializer_list<const char *> kinds)
{
    for (const char *k : kinds) {
        if (link.kind == QLatin1String(k))
            return true;
    }
    return false;
}

// Follows a stacked link down to what carries it; one suitable lower link is enough. A bridge over
// a tap device and a wired card counts through the card, although the tap alone would not.
bool lanMediumAt(const Link &link, const LinkTable &all, int depth)
{
    if (link.arpType != ARPHRD_ETHER || tunnelled(link))
        return false;
    if (link.hardware)
        return link.devType != QLatin1String("wwan") && link.devType != QLatin1String("bluetooth");
    if (link.kind == QLatin1String("veth"))
        return true;
    // The depth limit ends the recursion even if lower names form a loop. Hardware and veth links
    // are still accepted at depth 8, but nothing beneath that is followed.
    if (depth >= 8 || !isKind(link, {"bridge", "vlan", "bond", "team", "macvlan", "macvtap", "ipvlan"}))
        return false;
    for (const QString &lowerName : link.lower) {
        for (const Link &other : all) {
            if (other.name == lowerName && lanMediumAt(other, all, depth + 1))
                return true;
        }
    }
    return false;
}

} // namespace

void setNetProvider(NetProvider provider)
{
    QMutexLocker locker(&providerLock);
    installed() = std::move(provider);
}

// Each function captures its own copy of the tables, so the caller's may change or go away
// afterwards.
NetProvider tablesProvider(const NetTables &tables)
{
    NetProvider p;
    p.links = [tables] { return std::optional<LinkTable>(tables.links); };
    p.addresses = [tables] { return std::optional<AddressTable>(tables.addresses); };
    p.routes = [tables] { return std::optional<RouteTable>(tables.routes); };
    p.routeTo = [tables](quint32 destination) { return detail::longestMatch(tables, destination); };
    p.neighbours = [tables] { return std::optional<NeighbourTable>(tables.neighbours); };
    return p;
}

std::optional<LinkTable> links()
{
    return current().links();
}

std::optional<AddressTable> addresses()
{
    return current().addresses();
}

std::optional<RouteTable> routes()
{
    return current().routes();
}

std::optional<RouteLookup> routeTo(quint32 destination)
{
    return current().routeTo(destination);
}

std::optional<NeighbourTable> neighbours()
{
    return current().neighbours();
}

QByteArray neighbourMac(const QHostAddress &address)
{
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return {};
    // One copy serves both queries, so route and neighbour table come from the same provider even
    // if it is replaced meanwhile.
    const NetProvider p = current();
    const quint32 ip = address.toIPv4Address();
    const std::optional<RouteLookup> route = p.routeTo(ip);
    if (!route || route->index == 0)
        return {};
    const std::optional<NeighbourTable> table = p.neighbours();
    if (!table)
        return {};
    // The interface from the route matters because the same IP can be listed on several links. The
    // search is for the address itself, so a host behind a gateway yields nothing, not the
    // gateway's MAC.
    return detail::pickNeighbour(route->index, ip, *table);
}

uint ianaType(const Link &link)
{
    if (link.arpType == ARPHRD_LOOPBACK || (link.flags & IFF_LOOPBACK))
        return 24;
    // Must come before the Ethernet test: Wi-Fi links usually report the Ethernet hardware type as
    // well and would be returned as 6.
    if (link.wireless || link.devType == QLatin1String("wlan"))
        return 71;
    if (link.arpType == ARPHRD_PPP)
        return 23;
    if (link.arpType == ARPHRD_ETHER)
        return 6;
    switch (link.arpType) {
    case ARPHRD_NONE:
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_IPGRE:
    case ARPHRD_IP6GRE:
    case ARPHRD_SIT:
        return 131;
    default:
        return tunnelled(link) ? 131 : 1;
    }
}

bool adminUp(const Link &link)
{
    return link.flags & IFF_UP;
}

bool operUp(const Link &link)
{
    return link.flags & IFF_RUNNING;
}

bool connected(const Link &link)
{
    return link.flags & IFF_LOWER_UP;
}

bool dormant(const Link &link)
{
    return link.flags & IFF_DORMANT;
}

QString description(const Link &link)
{
    return link.driver.isEmpty() ? link.kind : link.driver;
}

bool tunnelled(const Link &link)
{
    return isKind(link, {"tun", "wireguard", "vti", "vti6", "xfrm", "ipip", "ip6tnl", "gre", "gretap", "ip6gre",
                         "ip6gretap", "erspan", "sit", "vxlan", "geneve", "l2tp", "amt"});
}

// Narrower than tunnelled(): gre or vxlan links are tunnels but do not count here, while PPP links
// without hardware do.
bool vpnLink(const Link &link)
{
    if (link.hardware || link.arpType == ARPHRD_LOOPBACK)
        return false;
    return link.arpType == ARPHRD_PPP || isKind(link, {"tun", "wireguard", "vti", "vti6", "xfrm"});
}

bool lanMedium(const Link &link, const LinkTable &all)
{
    return lanMediumAt(link, all, 0);
}

// Both ends are handled apart because shifting a 32-bit value by 32 is undefined. For 24,
// 0xffffffff >> 24 is 0xff, inverted 0xffffff00.
quint32 netmask(int prefix)
{
    return prefix <= 0 ? 0u : prefix >= 32 ? 0xffffffffu : ~(0xffffffffu >> prefix);
}

// Returns the prefix length of the private block holding the address, or 0 for none: 0xac140101
// masked with 0xfff00000 is 0xac100000, so the result is 12.
int privateBlock(quint32 address)
{
    if ((address & 0xff000000u) == 0x0a000000u)
        return 8;
    if ((address & 0xfff00000u) == 0xac100000u)
        return 12;
    if ((address & 0xffff0000u) == 0xc0a80000u)
        return 16;
    return 0;
}

bool usableSource(const Address &address)
{
    const quint32 unusable = IFA_F_TENTATIVE | IFA_F_DADFAILED | IFA_F_DEPRECATED;
    // Scope numbers grow as the reach shrinks, so the comparison admits global and link scope and
    // excludes host scope. A lifetime of 0 means the address has expired.
    return !(address.flags & unusable) && address.validLifetime != 0 && address.scope < RT_SCOPE_HOST;
}

namespace detail {

QByteArray pickNeighbour(int index, quint32 ip, const NeighbourTable &table)
{
    // Entries still being resolved or failed have none of these states, so a leftover address in
    // them is not used.
    const quint16 complete = NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT;
    for (const Neighbour &n : table) {
        if (n.index == index && n.ip == ip && n.linkAddress.size() == 6 && (n.state & complete))
            return n.linkAddress;
    }
    return {};
}

std::optional<RouteLookup> longestMatch(const NetTables &tables, quint32 destination)
{
    // Own addresses come before the routes, as a local destination is delivered on the machine
    // whatever the routes say.
    for (const Address &a : tables.addresses) {
        if (a.ip.protocol() == QAbstractSocket::IPv4Protocol && a.ip.toIPv4Address() == destination) {
            RouteLookup own;
            own.index = a.index;
            own.type = RTN_LOCAL;
            own.source = destination;
            own.destination = destination;
            own.prefixLength = 32;
            return own;
        }
    }

    const Route *best = nullptr;
    for (const Route &r : tables.routes) {
        if (r.prefixLength < 0 || r.prefixLength > 32)
            continue;
        const quint32 m = netmask(r.prefixLength);
        if ((destination & m) != (r.destination & m))
            continue;
        // The longest prefix wins, then the lowest priority number; on a full tie the earlier row
        // stays. A /24 thus beats the default route even when its priority number is higher.
        if (!best || r.prefixLength > best->prefixLength
            || (r.prefixLength == best->prefixLength && r.priority < best->priority))
            best = &r;
    }
    // If the best match is, say, an unreachable route, the lookup fails; it does not fall back to
    // a shorter prefix.
    if (!best || best->type != RTN_UNICAST || best->index == 0)
        return std::nullopt;

    RouteLookup found;
    found.index = best->index;
    found.type = best->type;
    found.gateway = best->gateway;
    found.gatewayIpv4 = best->gatewayIpv4;
    found.destination = best->destination;
    found.prefixLength = best->prefixLength;
    found.source = best->preferredSource;
    if (found.source == 0) {
        const quint32 nearest = best->gateway ? best->gateway : destination;
        for (const Address &a : tables.addresses) {
            if (a.index != best->index || a.ip.protocol() != QAbstractSocket::IPv4Protocol || !usableSource(a))
                continue;
            const quint32 m = netmask(a.prefixLength);
            if (found.source == 0 || (a.ip.toIPv4Address() & m) == (nearest & m))
                found.source = a.ip.toIPv4Address();
            if ((a.ip.toIPv4Address() & m) == (nearest & m))
                break;
        }
    }
    return found;
}

} // namespace detail

} // namespace Platform
