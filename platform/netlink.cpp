// The system provider of the network tables: rtnetlink dumps and queries on a private
// NETLINK_ROUTE socket, and the link facts the kernel publishes only in sysfs. Nothing
// here sends a packet onto a network.
#include "nettables.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace Platform {
namespace {

constexpr int attributeHeader = int(sizeof(rtattr));
// Rounds up to a multiple of 4, the padding of netlink messages and attributes: 9 becomes 12, 8
// stays 8.
constexpr int align4(int n)
{
    return (n + 3) & ~3;
}

// Copies the bytes instead of casting the pointer, because a position in a byte buffer need not be
// aligned for T. The caller must have checked that sizeof(T) bytes are there.
template <typename T> T readAs(const char *p)
{
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Accepts a payload of any size: missing bytes stay zero and surplus ones are ignored.
template <typename T> T readAs(const QByteArray &bytes)
{
    T value{};
    std::memcpy(&value, bytes.constData(), std::min(sizeof value, size_t(bytes.size())));
    return value;
}

// Attribute type -> payload, for one level of rtattr records; a nested attribute's payload
// is parsed again with the same function.
using Attributes = QHash<quint16, QByteArray>;

// Walks records of header, payload and padding. A record's length counts its header but not its
// padding: a 5-byte payload has length 9, and the next record starts 12 bytes on. A bad length
// ends the walk, and the attributes read before it are kept.
Attributes parseAttributes(const char *data, int length)
{
    Attributes out;
    int offset = 0;
    while (length - offset >= attributeHeader) {
        const auto header = readAs<rtattr>(data + offset);
        const int size = header.rta_len;
        // A length of zero would keep the loop in place forever, and one below the header size
        // would make the payload size negative.
        if (size < attributeHeader || size > length - offset)
            break;
        // The mask removes the flag bits for nested and network-order payloads, so lookups by the
        // plain type number succeed.
        const quint16 type = quint16(header.rta_type & NLA_TYPE_MASK);
        // When a type occurs twice, the first one counts.
        if (!out.contains(type))
            out.insert(type, QByteArray(data + offset + attributeHeader, size - attributeHeader));
        // The last record may lack its padding; the offset then passes the end, the difference
        // turns negative and the loop stops.
        offset += align4(size);
    }
    return out;
}

// Turns network byte order into the host-order number used throughout: bytes 10, 0, 0, 5 become
// 0x0a000005. An absent attribute or one of another size gives 0, so callers that must tell this
// from a real zero check the size themselves.
quint32 ipv4At(const Attributes &attrs, quint16 type)
{
    const QByteArray bytes = attrs.value(type);
    if (bytes.size() != 4)
        return 0;
    return qFromBigEndian<quint32>(bytes.constData());
}

// These values come in host byte order, unlike addresses. The fallback stands in for an absent or
// short attribute.
quint32 u32At(const Attributes &attrs, quint16 type, quint32 fallback = 0)
{
    const QByteArray bytes = attrs.value(type);
    return bytes.size() >= 4 ? readAs<quint32>(bytes) : fallback;
}

// Cuts at the terminating zero that the kernel counts as part of the payload; otherwise it would
// end up in the string.
QString textAt(const Attributes &attrs, quint16 type)
{
    const QByteArray bytes = attrs.value(type);
    const int end = bytes.indexOf('\0');
    return QString::fromUtf8(end < 0 ? bytes : bytes.left(end));
}

// A message's fixed header and its attributes; false when the message is too short.
template <typename Head> bool split(const char *payload, int size, Head &head, Attributes &attrs)
{
    if (size < int(sizeof(Head)))
        return false;
    head = readAs<Head>(payload);
    // Attributes begin after the padded header. If the message ends there, the remaining length is
    // zero or negative and the attribute table stays empty.
    const int start = int(NLMSG_ALIGN(sizeof(Head)));
    attrs = parseAttributes(payload + start, size - start);
    return true;
}

// One rtnetlink socket for one table read or query.
class Netlink {
public:
    // A failure at any step leaves fd at -1, which run() reports as false, so the constructor
    // needs no error path of its own.
    Netlink()
    {
        fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (fd < 0)
            return;
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        timeval wait{};
        // Limits each wait for a datagram, not the whole reply, to three seconds; on timeout the
        // receive fails and so does run().
        wait.tv_sec = 3;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
            || ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Netlink()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor a second time.
    Netlink(const Netlink &) = delete;
    Netlink &operator=(const Netlink &) = delete;

    // Sends one request (a dump when dump is set) and hands each reply message's type and
    // payload to each. False on any error, an interrupted dump included.
    template <typename Each> bool run(quint16 type, bool dump, const QByteArray &body, Each each)
    {
        if (fd < 0)
            return false;
        // Replies carry the number of their request, which lets the loop below pass over messages
        // that belong to another one.
        const quint32 seq = ++sequence;
        nlmsghdr header{};
        header.nlmsg_len = quint32(NLMSG_HDRLEN + body.size());
        header.nlmsg_type = type;
        // A dump ends with NLMSG_DONE, but a single query has no such end mark. The
        // acknowledgement asked for here arrives after the answer and ends the loop.
        header.nlmsg_flags = quint16(NLM_F_REQUEST | (dump ? NLM_F_DUMP : NLM_F_ACK));
        header.nlmsg_seq = seq;
        QByteArray request(NLMSG_HDRLEN, '\0');
        std::memcpy(request.data(), &header, sizeof header);
        request.append(body);
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (::sendto(fd, request.constData(), size_t(request.size()), 0, reinterpret_cast<sockaddr *>(&kernel),
                     sizeof kernel)
            != request.size())
            return false;

        QByteArray buffer;
        for (;;) {
            // Peeking with MSG_TRUNC returns the full length of the waiting datagram without
            // taking it from the queue, so the buffer can be sized before the real read and
            // nothing is cut off.
            const ssize_t pending = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC);
            if (pending <= 0)
                return false;
            buffer.resize(int(pending));
            sockaddr_nl sender{};
            socklen_t senderSize = sizeof sender;
            const ssize_t got = ::recvfrom(fd, buffer.data(), size_t(buffer.size()), 0,
                                           reinterpret_cast<sockaddr *>(&sender), &senderSize);
            if (got <= 0)
                return false;
            if (sender.nl_pid != 0)
                continue; // only the kernel answers
            int offset = 0;
            const int total = int(got);
            while (total - offset >= int(NLMSG_HDRLEN)) {
                const auto msg = readAs<nlmsghdr>(buffer.constData() + offset);
                const int size = int(msg.nlmsg_len);
                // The length includes the message header, so a smaller value is malformed, as is
                // one that reaches past the received bytes. Either fails the whole run instead of
                // returning part of a table.
                if (size < int(NLMSG_HDRLEN) || size > total - offset)
                    return false;
                const char *payload = buffer.constData() + offset + NLMSG_HDRLEN;
                const int payloadSize = size - int(NLMSG_HDRLEN);
                // Moves on before the checks below, so that each continue reaches the next message
                // and does not read this one again.
                offset += align4(size);
                if (msg.nlmsg_seq != seq)
                    continue;
                // The table changed while it was being dumped and rows may be missing or doubled;
                // failing here makes dump() start over.
                if (msg.nlmsg_flags & NLM_F_DUMP_INTR)
                    return false;
                if (msg.nlmsg_type == NLMSG_DONE)
                    return true;
                if (msg.nlmsg_type == NLMSG_ERROR) {
                    if (payloadSize < int(sizeof(nlmsgerr)))
                        return false;
                    // Error 0 is the plain acknowledgement and means success; other values are
                    // negative errno codes.
                    return readAs<nlmsgerr>(payload).error == 0;
                }
                if (msg.nlmsg_type == NLMSG_NOOP)
                    continue;
                // The payload points into the receive buffer, which the next datagram overwrites,
                // so the callback must copy what it keeps.
                each(msg.nlmsg_type, payload, payloadSize);
            }
        }
    }

private:
    int fd = -1;
    quint32 sequence = 0;
};

// The body is padded with zeros to the netlink alignment, so the first attribute appended to it
// starts where the kernel looks for it.
template <typename T> QByteArray bodyOf(const T &head)
{
    QByteArray body(NLMSG_ALIGN(sizeof head), '\0');
    std::memcpy(body.data(), &head, sizeof head);
    return body;
}

// The stored length leaves out the padding while the body grows by the padded size: 5 bytes of
// data record 9 and add 12. The body must be aligned on entry, which bodyOf() and earlier calls
// ensure.
void appendAttribute(QByteArray &body, quint16 type, const void *data, int size)
{
    rtattr header{};
    header.rta_len = quint16(attributeHeader + size);
    header.rta_type = type;
    const int start = body.size();
    body.resize(start + align4(attributeHeader + size));
    // QByteArray::resize() leaves new bytes uninitialized; clearing them keeps stray memory out of
    // the padding.
    std::memset(body.data() + start, 0, size_t(body.size() - start));
    std::memcpy(body.data() + start, &header, sizeof header);
    std::memcpy(body.data() + start + attributeHeader, data, size_t(size));
}

// Dumps repeat once or twice when the kernel reports that the table changed meanwhile.
template <typename Row, typename Parse>
std::optional<QVector<Row>> dump(quint16 type, const QByteArray &body, quint16 rowType, Parse parse)
{
    // Each attempt has its own socket and row list, so neither unread replies nor partial rows of
    // a failed one carry over. An empty table is a success with no rows; nullopt means that all
    // three attempts failed.
    for (int attempt = 0; attempt < 3; ++attempt) {
        Netlink socket;
        QVector<Row> rows;
        const bool ok = socket.run(type, true, body, [&](quint16 msgType, const char *payload, int size) {
            if (msgType == rowType)
                parse(payload, size, rows);
        });
        if (ok)
            return rows;
    }
    return std::nullopt;
}

// A missing or unreadable file gives an empty string. Trimming drops the newline that ends sysfs
// values, which the ifindex comparison depends on.
QString sysfsText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(4096)).trimmed();
}

// Sysfs shows the links of the network namespace it was mounted in; its facts are taken
// only when its ifindex agrees with the kernel's.
void addSysfsFacts(Link &link)
{
    const QString base = QStringLiteral("/sys/class/net/") + link.name;
    // The name becomes part of a path, so an empty one or one with a slash is refused. On refusal
    // or an index mismatch the sysfs fields are left as they were.
    if (link.name.isEmpty() || link.name.contains(QLatin1Char('/'))
        || sysfsText(base + QStringLiteral("/ifindex")) != QString::number(link.index))
        return;
    link.hardware = QFileInfo::exists(base + QStringLiteral("/device"));
    link.wireless = QFileInfo::exists(base + QStringLiteral("/wireless"))
        || QFileInfo::exists(base + QStringLiteral("/phy80211"));
    const QStringList uevent = sysfsText(base + QStringLiteral("/uevent")).split(QLatin1Char('\n'));
    for (const QString &line : uevent) {
        // The prefix is 8 characters long: "DEVTYPE=wlan" yields "wlan".
        if (line.startsWith(QLatin1String("DEVTYPE=")))
            link.devType = line.mid(8).trimmed();
    }
    // The entry is a symbolic link to the driver's directory, whose last path component is the
    // driver's name.
    const QString driver = QFileInfo(base + QStringLiteral("/device/driver")).symLinkTarget();
    if (!driver.isEmpty())
        link.driver = QFileInfo(driver).fileName();
    // A stacked link has one "lower_<name>" entry for each link beneath it; dropping the
    // 6-character prefix leaves the name by which lanMedium() finds that link in the table.
    const QStringList lower = QDir(base).entryList({QStringLiteral("lower_*")}, QDir::AllEntries | QDir::System);
    for (const QString &entry : lower)
        link.lower.append(entry.mid(6));
}

void parseLink(const char *payload, int size, LinkTable &rows)
{
    ifinfomsg info{};
    Attributes attrs;
    if (!split(payload, size, info, attrs))
        return;
    Link link;
    link.index = info.ifi_index;
    link.arpType = info.ifi_type;
    link.flags = info.ifi_flags;
    link.name = textAt(attrs, IFLA_IFNAME);
    const QByteArray oper = attrs.value(IFLA_OPERSTATE);
    // Without the attribute the state is recorded as unknown, not as down.
    link.operState = oper.isEmpty() ? quint8(IF_OPER_UNKNOWN) : quint8(oper.at(0));
    link.hardwareAddress = attrs.value(IFLA_ADDRESS);
    // The kind is nested one level deeper: the payload of IFLA_LINKINFO is itself a run of
    // attributes. A link without it gets an empty kind.
    const QByteArray linkInfo = attrs.value(IFLA_LINKINFO);
    link.kind = textAt(parseAttributes(linkInfo.constData(), linkInfo.size()), IFLA_INFO_KIND);
    addSysfsFacts(link);
    rows.append(link);
}

void parseAddress(const char *payload, int size, AddressTable &rows)
{
    ifaddrmsg info{};
    Attributes attrs;
    if (!split(payload, size, info, attrs))
        return;
    if (info.ifa_family != AF_INET)
        return;
    Address a;
    a.index = int(info.ifa_index);
    // On a point-to-point link IFA_ADDRESS holds the peer's address and IFA_LOCAL the own one, so
    // the local attribute is preferred when present.
    const quint16 which = attrs.contains(IFA_LOCAL) ? quint16(IFA_LOCAL) : quint16(IFA_ADDRESS);
    if (attrs.value(which).size() != 4)
        return;
    a.ip = QHostAddress(ipv4At(attrs, which));
    a.prefixLength = info.ifa_prefixlen;
    // The header has only 8 bits for flags; the attribute carries all 32 and the header value
    // serves when it is absent.
    a.flags = u32At(attrs, IFA_FLAGS, info.ifa_flags);
    a.scope = info.ifa_scope;
    const QByteArray cache = attrs.value(IFA_CACHEINFO);
    if (cache.size() >= int(sizeof(ifa_cacheinfo)))
        a.validLifetime = readAs<ifa_cacheinfo>(cache).ifa_valid;
    rows.append(a);
}

// The next hop of a route or of one hop of a multipath route.
void readHop(const Attributes &attrs, Route &route)
{
    route.gateway = ipv4At(attrs, RTA_GATEWAY);
    // RTA_VIA names a next hop whose address family may differ from the route's: a 2-byte family
    // in host order, then the address in network order. An IPv4 hop thus needs at least 6 bytes;
    // for another family gatewayIpv4 becomes false and the gateway number is not taken from it.
    const QByteArray via = attrs.value(RTA_VIA);
    const int familySize = int(sizeof(quint16));
    if (via.size() < familySize)
        return;
    route.gatewayIpv4 = readAs<quint16>(via.constData()) == AF_INET && via.size() >= familySize + 4;
    if (route.gatewayIpv4)
        route.gateway = qFromBigEndian<quint32>(via.constData() + familySize);
}

// One route message as records, one per next hop. Dumps skip cached clones; the answer to
// a query is one.
QVector<Route> routeRows(const char *payload, int size, bool clones = false)
{
    rtmsg info{};
    Attributes attrs;
    if (!split(payload, size, info, attrs))
        return {};
    if (info.rtm_family != AF_INET || (!clones && (info.rtm_flags & RTM_F_CLONED)))
        return {};
    Route base;
    // A default route carries no destination attribute; the resulting 0 with prefix length 0
    // describes it correctly.
    base.destination = ipv4At(attrs, RTA_DST);
    base.prefixLength = info.rtm_dst_len;
    base.type = info.rtm_type;
    // The header field is one byte wide, so table numbers above 255 are found only in the
    // attribute.
    base.table = u32At(attrs, RTA_TABLE, info.rtm_table);
    base.priority = u32At(attrs, RTA_PRIORITY);
    base.preferredSource = ipv4At(attrs, RTA_PREFSRC);
    base.index = int(u32At(attrs, RTA_OIF));
    const QByteArray hops = attrs.value(RTA_MULTIPATH);
    if (hops.isEmpty()) {
        readHop(attrs, base);
        return {base};
    }
    QVector<Route> out;
    int offset = 0;
    // Each hop has a fixed 8-byte header followed by its own attributes, and its length covers
    // both. A hop with just an IPv4 gateway takes 8 + 8 = 16 bytes, so the second hop starts at
    // offset 16. A malformed length ends the walk with the hops read so far.
    while (hops.size() - offset >= int(sizeof(rtnexthop))) {
        const auto hop = readAs<rtnexthop>(hops.constData() + offset);
        const int hopSize = hop.rtnh_len;
        if (hopSize < int(sizeof(rtnexthop)) || hopSize > hops.size() - offset)
            break;
        // The hops share destination, priority, table and source; interface and gateway are their
        // own.
        Route r = base;
        r.index = hop.rtnh_ifindex;
        const int attrStart = offset + int(RTNH_ALIGN(sizeof(rtnexthop)));
        readHop(parseAttributes(hops.constData() + attrStart, offset + hopSize - attrStart), r);
        out.append(r);
        offset += int(RTNH_ALIGN(hopSize));
    }
    return out;
}

void parseRoute(const char *payload, int size, RouteTable &rows)
{
    rows.append(routeRows(payload, size));
}

void parseNeighbour(const char *payload, int size, NeighbourTable &rows)
{
    ndmsg info{};
    Attributes attrs;
    if (!split(payload, size, info, attrs))
        return;
    if (info.ndm_family != AF_INET)
        return;
    // An entry without an IPv4 address is dropped. One without a link address is kept, and
    // pickNeighbour() passes over it later.
    if (attrs.value(NDA_DST).size() != 4)
        return;
    Neighbour n;
    n.index = info.ndm_ifindex;
    n.ip = ipv4At(attrs, NDA_DST);
    n.linkAddress = attrs.value(NDA_LLADDR);
    n.state = info.ndm_state;
    rows.append(n);
}

// One RTM_GETROUTE query for the destination: the resolved route (the kernel's choice of
// interface, next hop and source), or with RTM_F_FIB_MATCH the route entry that matched.
bool queryRoute(quint32 destination, bool fibMatch, QVector<Route> &rows)
{
    rtmsg head{};
    head.rtm_family = AF_INET;
    // A prefix length of 32 asks about this one host, not a network.
    head.rtm_dst_len = 32;
    head.rtm_flags = fibMatch ? RTM_F_FIB_MATCH : 0;
    QByteArray body = bodyOf(head);
    const quint32 wire = qToBigEndian(destination);
    appendAttribute(body, RTA_DST, &wire, 4);
    Netlink socket;
    // True only says that the kernel accepted the query; rows stays empty if no route message
    // came, so the caller checks it too. Clones are let through because a resolved route is marked
    // as one.
    return socket.run(RTM_GETROUTE, false, body, [&](quint16 type, const char *payload, int size) {
        if (type == RTM_NEWROUTE)
            rows = routeRows(payload, size, true);
    });
}

// Asks twice because the answers complement each other: the resolved route tells interface,
// gateway and source but describes the single host, while the matching entry tells the network.
// For a host in a directly attached /24, the result has the interface from the first and prefix
// length 24 from the second.
std::optional<RouteLookup> systemRouteTo(quint32 destination)
{
    QVector<Route> resolved;
    QVector<Route> entry;
    // Resolving must end in exactly one route, whereas the entry may be multipath and have one row
    // per next hop.
    if (!queryRoute(destination, false, resolved) || resolved.size() != 1 || !queryRoute(destination, true, entry)
        || entry.isEmpty())
        return std::nullopt;
    const Route &r = resolved.first();
    RouteLookup found;
    found.type = r.type;
    found.source = r.preferredSource;
    found.gateway = r.gateway;
    found.gatewayIpv4 = r.gatewayIpv4;
    found.destination = entry.first().destination;
    found.prefixLength = entry.first().prefixLength;
    if (r.type == RTN_LOCAL) {
        // The resolved route of an own address leaves through lo; the entry names the
        // link that holds the address.
        found.index = entry.first().index;
        return found;
    }
    found.index = r.index;
    // The interface chosen by the first answer must be among the hops of the second; otherwise the
    // two describe different routes and are not combined.
    for (const Route &hop : std::as_const(entry)) {
        if (hop.index == r.index)
            return found;
    }
    return std::nullopt; // the table changed between the two queries
}

} // namespace

// The functions hold no state: each call opens its own sockets, so calls from several threads do
// not share a descriptor or a reply.
NetProvider systemNetProvider()
{
    NetProvider p;
    p.links = [] {
        ifinfomsg head{};
        head.ifi_family = AF_UNSPEC;
        QByteArray body = bodyOf(head);
        // Leaves the traffic counters out of the reply, since parseLink() does not read them.
        const quint32 mask = RTEXT_FILTER_SKIP_STATS;
        appendAttribute(body, IFLA_EXT_MASK, &mask, 4);
        return dump<Link>(RTM_GETLINK, body, RTM_NEWLINK, parseLink);
    };
    p.addresses = [] {
        ifaddrmsg head{};
        head.ifa_family = AF_INET;
        return dump<Address>(RTM_GETADDR, bodyOf(head), RTM_NEWADDR, parseAddress);
    };
    p.routes = [] {
        rtmsg head{};
        head.rtm_family = AF_INET;
        return dump<Route>(RTM_GETROUTE, bodyOf(head), RTM_NEWROUTE, parseRoute);
    };
    p.routeTo = systemRouteTo;
    p.neighbours = [] {
        ndmsg head{};
        head.ndm_family = AF_INET;
        return dump<Neighbour>(RTM_GETNEIGH, bodyOf(head), RTM_NEWNEIGH, parseNeighbour);
    };
    return p;
}

} // namespace Platform
