/*
 * Turns this PC's IPv4 addresses into scan choices for the LANs they sit on. choices reads the
 * link, address and route tables, converts them into plain Adapter and Route values, and sorts
 * what detail::suggest returns for them. suggest works on those values alone: it checks the
 * adapter, lays out an interval of candidates and cuts out own addresses, gateways and whatever
 * other routes claim. The interface index travels as luid, with 0 reserved for loopback routes.
 */
#include "localnet.h"

#include "nettables.h"

#include <QHash>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace LocalNet {
namespace {

// Adapters of virtual machines, tunnels and overlay networks, by their descriptions.
const QRegularExpression &softwarePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("virtual|loopback|hyper-v|vmware|vbox|wintun|wireguard|tailscale|vpn|tap-windows|zerotier"
                       "|hamachi|wi-fi direct"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

QString dotted(quint32 v)
{
    return QHostAddress(v).toString();
}

struct Span {
    quint32 first;
    quint32 last;
};

} // namespace

namespace detail {

Choice suggest(const Adapter &adapter, const QVector<Route> &routes, const QVector<uint> &ownAddresses)
{
    // A luid of 0 would match the loopback routes in the on-link test below, so it is refused
    // first.
    if (adapter.luid == 0 || !adapter.up || !adapter.lanMedium)
        return {};
    if (adapter.name.trimmed().isEmpty() || softwarePattern().match(adapter.description).hasMatch())
        return {};
    QHostAddress ip;
    if (!ip.setAddress(adapter.ip) || ip.protocol() != QAbstractSocket::IPv4Protocol || ip.toString() != adapter.ip)
        return {};
    const quint32 v = ip.toIPv4Address();
    const int minimum = Platform::privateBlock(v);
    // privateBlock supplies the shortest prefix accepted here, 0 meaning no private address. A /30
    // still has two host addresses; longer prefixes have none between network and broadcast.
    if (minimum == 0 || adapter.prefix < minimum || adapter.prefix > 30)
        return {};
    const quint32 mask = Platform::netmask(adapter.prefix);
    const quint32 network = v & mask;
    if (v == network || v == (network | ~mask))
        return {};

    const quint32 rangeMask = adapter.prefix >= 22 ? mask : Platform::netmask(24);
    const quint32 firstCandidate = (v & rangeMask) + 1;
    const quint32 lastCandidate = ((v & rangeMask) | ~rangeMask) - 1;

    QSet<quint32> excluded(ownAddresses.cbegin(), ownAddresses.cend());
    excluded.insert(v);
    QVector<Span> spans;
    bool onLink = false;
    for (const Route &r : routes) {
        if (r.prefix > 32)
            return {};
        // Gateways are collected before the prefix test, because the default route has prefix 0
        // and would be skipped by it.
        if (r.nextHop != 0)
            excluded.insert(r.nextHop);
        // The longest prefix wins in routing, so a broader route takes no address away from the
        // adapter's own subnet.
        if (r.prefix < adapter.prefix)
            continue;
        if (r.nextHop == 0 && r.luid == adapter.luid) {
            if (r.prefix == adapter.prefix && r.destination == network)
                onLink = true;
            continue;
        }
        const quint32 from = std::max<quint32>(firstCandidate, r.destination);
        const quint32 to = std::min<quint32>(lastCandidate, r.destination | ~Platform::netmask(r.prefix));
        if (from <= to)
            spans.append({from, to});
    }
    if (!onLink)
        return {};

    const auto isExcluded = [&](quint32 a) {
        return excluded.contains(a)
            || std::any_of(spans.cbegin(), spans.cend(), [a](const Span &s) { return a >= s.first && a <= s.last; });
    };
    QStringList runs;
    quint32 a = firstCandidate;
    while (a <= lastCandidate) {
        if (isExcluded(a)) {
            ++a;
            continue;
        }
        const quint32 start = a;
        // Looks one address ahead, so the run ends on its last usable address. With .1 as gateway
        // and .20 as own address, a /24 yields .2-.19 and .21-.254.
        while (a < lastCandidate && !isExcluded(a + 1))
            ++a;
        runs.append(start == a ? dotted(a) : dotted(start) + QLatin1Char('-') + dotted(a));
        ++a;
    }

    Choice choice;
    choice.name = adapter.name.simplified();
    choice.ip = adapter.ip;
    choice.ranges = runs.join(QLatin1Char('\n'));
    choice.prefix = adapter.prefix;
    // Must use the same limit as rangeMask above, since it tells the user that the ranges were cut
    // to a /24.
    choice.large = adapter.prefix < 22;
    choice.wireless = adapter.wireless;
    return choice;
}

} // namespace detail

QVector<Choice> choices()
{
    const std::optional<Platform::LinkTable> links = Platform::links();
    const std::optional<Platform::AddressTable> addresses = Platform::addresses();
    const std::optional<Platform::RouteTable> routes = Platform::routes();
    if (!links || !addresses || !routes)
        return {};

    // The maps point into links, which has to stay alive and unchanged until the end of the
    // function.
    QHash<int, const Platform::Link *> lans;
    QHash<int, const Platform::Link *> all;
    for (const Platform::Link &link : *links) {
        all.insert(link.index, &link);
        const uint type = Platform::ianaType(link);
        if (type == 6 || type == 71)
            lans.insert(link.index, &link);
    }

    // Addresses of all interfaces count, not just LAN ones, so that this PC never appears in its
    // own ranges.
    QVector<uint> own;
    for (const Platform::Address &a : *addresses) {
        if (a.ip.protocol() == QAbstractSocket::IPv4Protocol)
            own.append(a.ip.toIPv4Address());
    }

    QVector<detail::Route> table;
    for (const Platform::Route &r : *routes) {
        // One gateway that is not IPv4 voids the whole result, because ranges built without that
        // route could include addresses it claims.
        if (!r.gatewayIpv4)
            return {};
        const Platform::Link *link = all.value(r.index);
        // A route whose link is unknown also gets 0. suggest accepts no adapter with that value,
        // so such a route can take addresses away but never prove a subnet on-link.
        const bool loopback = !link || Platform::ianaType(*link) == 24;
        table.append({loopback ? 0 : quint64(r.index), r.destination, r.prefixLength, r.gateway});
    }

    QVector<Choice> out;
    for (const Platform::Address &a : *addresses) {
        const Platform::Link *link = lans.value(a.index);
        if (!link || a.ip.protocol() != QAbstractSocket::IPv4Protocol || !Platform::usableSource(a))
            continue;
        detail::Adapter adapter;
        adapter.name = link->name.simplified();
        adapter.description = Platform::description(*link);
        adapter.ip = a.ip.toString();
        adapter.prefix = a.prefixLength;
        adapter.luid = quint64(link->index);
        adapter.up = Platform::adminUp(*link) && Platform::operUp(*link) && Platform::connected(*link)
            && !Platform::dormant(*link);
        adapter.lanMedium = Platform::lanMedium(*link, *links);
        adapter.wireless = Platform::ianaType(*link) == 71;
        const Choice choice = detail::suggest(adapter, table, own);
        // Empty ranges mean either an adapter that did not qualify or a subnet with every
        // candidate excluded.
        if (!choice.ranges.isEmpty())
            out.append(choice);
    }
    std::sort(out.begin(), out.end(), [](const Choice &x, const Choice &y) {
        if (x.wireless != y.wireless)
            return x.wireless;
        if (x.name != y.name)
            return x.name < y.name;
        return x.ip < y.ip;
    });
    return out;
}

} // namespace LocalNet
