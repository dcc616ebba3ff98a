/*
 * Decides whether a private IPv4 address is reached through a VPN adapter and gives out a source
 * address only while that holds. inspect() turns the Platform tables into plain Address and Route
 * values, and evaluate() reaches the verdict from those alone. A Scope keeps one resulting Path
 * behind a per-thread pointer, and source() inspects again and compares before it answers. A
 * caller therefore inspects first, builds the Scope on the thread that sends the requests, and
 * asks source() while it lives.
 */
#include "vpnroute.h"

#include "nettables.h"

#include <QHash>
#include <QHostAddress>
#include <QRegularExpression>

namespace VpnRoute {
namespace {

// Per thread, so a Scope made on one thread gives no source address to requests sent from another.
thread_local Scope *current = nullptr;

Path coded(int code)
{
    Path p;
    p.code = code;
    return p;
}

// Dial-up style tunnels and VPN drivers, by their adapter descriptions.
const QRegularExpression &rasPattern()
{
    // Anchored at both ends, with an optional instance number: "WAN Miniport (SSTP) #2" matches,
    // "WAN Miniport (IP)" does not.
    static const QRegularExpression pattern(QStringLiteral("^WAN Miniport \\((?:IKEv2|L2TP|SSTP)\\)(?: #\\d+)?$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression &driverPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^(?:WireGuard Tunnel|Wintun Userspace Tunnel|Tailscale(?: Tunnel)?|TAP-Windows Adapter V9"
                       "|OpenVPN Data Channel Offload)(?: #\\d+)?$"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

bool properSource(const QString &text)
{
    QHostAddress ip;
    if (!ip.setAddress(text) || ip.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    const quint32 v = ip.toIPv4Address();
    return !ip.isLoopback() && !ip.isMulticast() && v != 0 && v != 0xffffffffu;
}

} // namespace

namespace detail {

int privateBits(const QString &address)
{
    QHostAddress ip;
    // The round trip through toString() admits one spelling per address, which matters because
    // destinations are later compared as strings.
    if (!ip.setAddress(address) || ip.protocol() != QAbstractSocket::IPv4Protocol || ip.toString() != address)
        return 0;
    const quint32 v = ip.toIPv4Address();
    const quint32 last = v & 0xffu;
    if (last == 0 || last == 0xffu)
        return 0;
    return Platform::privateBlock(v);
}

bool vpnDriver(uint interfaceType, bool hardware, const QString &description)
{
    if (interfaceType == 24 || hardware)
        return false;
    const QString text = description.simplified();
    // Type 131 may match either pattern, 23 only the first, and 53 or 6 only the driver pattern.
    if (interfaceType == 23 || interfaceType == 131) {
        if (rasPattern().match(text).hasMatch())
            return true;
        return interfaceType == 131 && driverPattern().match(text).hasMatch();
    }
    if (interfaceType == 53 || interfaceType == 6)
        return driverPattern().match(text).hasMatch();
    return false;
}

// The first rule that fails picks the code, so the order of the checks is part of the result.
Path evaluate(const QString &address, const Route &route, const QVector<Address> &addresses)
{
    const int minimumPrefix = privateBits(address);
    if (minimumPrefix == 0)
        return coded(1);
    if (route.gateway)
        return coded(2);
    if (addresses.isEmpty())
        return coded(3);

    const quint32 g = QHostAddress(address).toIPv4Address();
    int vpnOnSource = 0;
    int onSource = 0;
    bool sawVpn = false;
    bool overlap = false;
    for (const Address &a : addresses) {
        QHostAddress ip;
        // A malformed row ends the evaluation instead of being skipped, as it might be the local
        // subnet that holds the address.
        if (!ip.setAddress(a.ip) || ip.protocol() != QAbstractSocket::IPv4Protocol || a.prefix < 0 || a.prefix > 32)
            return coded(4);
        const quint32 v = ip.toIPv4Address();
        if (v == g)
            return coded(2);
        const bool isSource = a.ip == route.source;
        const quint32 m = Platform::netmask(a.prefix);
        // Prefix 0 is left out because it would hold every address.
        const bool holds = a.prefix != 0 && (g & m) == (v & m);
        const quint32 network = v & m;
        const quint32 broadcast = network | ~m;
        const bool edge = g == network || g == broadcast;

        // A local subnet that holds the address wins unless a /32 route leads out through a
        // different adapter.
        if (!a.vpn && holds) {
            if (route.prefix != 32 || a.prefix >= 32)
                return coded(2);
            if (route.interfaceIndex == a.interfaceIndex && route.luid == a.luid)
                return coded(2);
            // A /31 has no network or broadcast address; both of its addresses are hosts.
            if (a.prefix != 31 && edge)
                return coded(1);
            overlap = true;
        } else if (a.vpn && holds && a.prefix <= 30 && edge) {
            return coded(1);
        } else if (a.vpn && a.usable) {
            sawVpn = true;
            if (isSource && a.interfaceIndex == route.interfaceIndex && a.luid == route.luid)
                ++vpnOnSource;
        }
        // Counts rows of every adapter, so a source address present on two interfaces is refused
        // below.
        if (isSource)
            ++onSource;
    }
    // Tested before the route, so a missing VPN gives 3 and a missing route beside a usable VPN
    // gives 4.
    if (!sawVpn)
        return coded(3);

    const bool proper = route.interfaceIndex != 0 && route.luid != 0 && vpnOnSource == 1 && onSource == 1
        && !route.alias.trimmed().isEmpty() && route.prefix >= minimumPrefix && route.prefix <= 32
        && (g & Platform::netmask(route.prefix)) == route.destination && g != route.nextHop && properSource(route.source);
    if (!proper)
        return coded(4);
    const quint32 routeMask = Platform::netmask(route.prefix);
    if (route.prefix <= 30 && (g == route.destination || g == (route.destination | ~routeMask)))
        return coded(1);

    Path p;
    p.code = 0;
    p.source = route.source;
    p.alias = route.alias;
    p.interfaceIndex = route.interfaceIndex;
    p.destination = address;
    p.luid = route.luid;
    p.nextHop = route.nextHop;
    p.prefix = route.prefix;
    p.overlap = overlap;
    return p;
}

// Two failed paths do not match even when their codes are equal.
bool matches(const Path &a, const Path &b)
{
    return a.code == 0 && b.code == 0 && a.destination == b.destination && a.interfaceIndex == b.interfaceIndex
        && a.luid == b.luid && a.source == b.source && a.alias == b.alias && a.nextHop == b.nextHop
        && a.prefix == b.prefix && a.overlap == b.overlap;
}

} // namespace detail

Path inspect(const QString &address)
{
    if (detail::privateBits(address) == 0)
        return coded(1);
    const std::optional<Platform::LinkTable> links = Platform::links();
    if (!links)
        return coded(4);
    const std::optional<Platform::AddressTable> addressTable = Platform::addresses();
    if (!addressTable)
        return coded(4);

    // The values point into *links, which must outlive this hash.
    QHash<int, const Platform::Link *> byIndex;
    for (const Platform::Link &link : *links)
        byIndex.insert(link.index, &link);

    QVector<detail::Address> list;
    for (const Platform::Address &a : *addressTable) {
        if (a.ip.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        const Platform::Link *link = byIndex.value(a.index);
        // The tables are read one after another, so an address may name an interface that the
        // earlier link table lacks.
        if (!link)
            return coded(5);
        const uint type = Platform::ianaType(*link);
        if (!Platform::operUp(*link) || !Platform::adminUp(*link) || type == 24)
            continue;
        detail::Address entry;
        entry.interfaceIndex = uint(link->index);
        entry.luid = quint64(link->index);
        entry.ip = a.ip.toString();
        entry.prefix = a.prefixLength;
        // A VPN adapter that is dormant or not connected counts as an ordinary one, so evaluate()
        // treats its subnet as local.
        entry.vpn = Platform::connected(*link) && !Platform::dormant(*link)
            && (detail::vpnDriver(type, link->hardware, Platform::description(*link)) || Platform::vpnLink(*link));
        entry.usable = Platform::usableSource(a);
        list.append(entry);
    }

    const quint32 g = QHostAddress(address).toIPv4Address();
    detail::Route route;
    const std::optional<Platform::RouteLookup> best = Platform::routeTo(g);
    // Without a route the default Route goes on to evaluate(), where interface index 0 cannot pass
    // as proper.
    if (best && best->index != 0) {
        const Platform::Link *link = byIndex.value(best->index);
        if (!link)
            return coded(5);
        if (!best->gatewayIpv4 || Platform::ianaType(*link) == 24)
            return coded(4);
        route.interfaceIndex = uint(link->index);
        route.luid = quint64(link->index);
        route.alias = link->name;
        route.source = QHostAddress(best->source).toString();
        route.destination = best->destination;
        route.prefix = best->prefixLength;
        route.nextHop = best->gateway;
        const std::optional<Platform::RouteTable> routes = Platform::routes();
        if (!routes)
            return coded(4);
        // Looks through all routes, not just the best one, because the address may be the next hop
        // of an unrelated route.
        for (const Platform::Route &r : *routes) {
            if (r.gatewayIpv4 && r.gateway == g)
                route.gateway = true;
        }
    }
    return detail::evaluate(address, route, list);
}

Scope::Scope(const QString &address, const Path &path)
    : m_previous(current)
    , m_path(path)
{
    // A path from a failed inspection has an empty destination, so it ends up here as code 5
    // whatever its code was.
    if (m_previous || m_path.destination != address)
        m_path = coded(5);
    // Set even for a refused scope: active() then reports true while source() returns nothing,
    // also for an outer scope's address until this one ends.
    current = this;
}

Scope::~Scope()
{
    // Right only when scopes end on their own thread in reverse order of creation, as stack
    // objects do.
    current = m_previous;
}

bool active()
{
    return current != nullptr;
}

QString source(const QString &address)
{
    const Scope *scope = current;
    if (!scope || scope->path().code != 0 || scope->path().destination != address)
        return {};
    // Reads the tables again on every call, so a route that changed after the Scope was made
    // yields an empty string.
    const Path fresh = inspect(address);
    return detail::matches(scope->path(), fresh) ? fresh.source : QString();
}

} // namespace VpnRoute
