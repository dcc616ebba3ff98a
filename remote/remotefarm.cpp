/*
 * Reads the three pool slots of one miner across a VPN and writes new ones over them. Both entry
 * points hold a VpnRoute::Scope for the address, put the target through checkTarget and identity,
 * and then hand over to Pools. A snapshot from read is the baseline for apply: its device is the
 * reference for the later identity checks, and its entries are the old slots the write starts
 * from.
 */
#include "remotefarm.h"

#include "antminerhttp.h"
#include "telemetry.h"

#include <QJsonValue>
#include <QRegularExpression>
#include <QVariant>

namespace RemoteFarm {

namespace {

const QByteArray systemPage = "/cgi-bin/get_system_info.cgi";
const QByteArray statsPage = "/cgi-bin/stats.cgi";
const QString brand = QStringLiteral("Antminer");

// A JSON value as the text it stands for: strings as they are, numbers in plain notation.
QString valueText(const QJsonValue &value)
{
    // A missing key arrives as an undefined value whose variant is invalid, so it becomes empty
    // text and the caller's comparison fails in the ordinary way.
    return value.isString() ? value.toString() : value.toVariant().toString();
}

Error checkTarget(const Target &target)
{
    if (VpnRoute::source(target.ip).isEmpty())
        return routeChanged;
    if (!detail::safeText(target.mac) || Telemetry::normalizeMac(target.mac).isEmpty())
        return identityMismatch;
    // HTTP credentials join name and password with a colon, so a name such as ad:min would be
    // split at the wrong place. The password may contain one.
    if (target.user.trimmed().isEmpty() || target.password.isEmpty() || !detail::safeText(target.user)
        || !detail::safeText(target.password) || target.user.contains(QLatin1Char(':')))
        return loginRejected;
    return verified;
}

// Proves that the address still answers as the same S19 (and, with a reference, as the one
// that was read); the system information lands in packets.
Error identity(const Target &target, Telemetry::Packets &packets, const Device *reference)
{
    const AntminerHttp::Response reply =
        AntminerHttp::request(target.ip, target.user, target.password, systemPage, QByteArray());
    // Comes before the status: a 401 received after the route went away says nothing about this
    // miner's login.
    if (VpnRoute::source(target.ip).isEmpty())
        return routeChanged;
    if (reply.status == 401 || reply.status == 403)
        return loginRejected;
    if (reply.status == 0 || reply.status >= 500)
        return noResponse;
    if (reply.status != 200)
        return unsupported;
    packets.systemInfo = reply.json();
    const QJsonObject &info = packets.systemInfo;
    if (!detail::s19Model(valueText(info.value(QLatin1String("minertype"))).trimmed()))
        return unsupported;
    const QString mac = Telemetry::normalizeMac(target.mac);
    // Either key may be absent, but one that is present has to match. Both sides are normalised,
    // so 02:AB:CD:12:34:56 equals 02abcd123456.
    for (const char *key : {"macaddr", "mac"}) {
        if (info.contains(QLatin1String(key))
            && Telemetry::normalizeMac(valueText(info.value(QLatin1String(key)))) != mac)
            return identityMismatch;
    }
    for (const char *key : {"ipaddress", "ipaddr"}) {
        if (info.contains(QLatin1String(key)) && valueText(info.value(QLatin1String(key))).trimmed() != target.ip)
            return identityMismatch;
    }
    const Device device = Telemetry::decode(target.ip, packets);
    if (!device.online || device.brand != brand || device.mac != mac)
        return identityMismatch;
    if (device.firmware.isEmpty() || device.firmware.size() > 256 || !detail::safeText(device.firmware))
        return unsupported;
    // read passes no reference because nothing is known yet. apply passes the device from the
    // snapshot, so a firmware update in between ends as changed.
    if (reference
        && (device.model != reference->model || device.firmware != reference->firmware
            || device.controlBoard != reference->controlBoard || device.platform != reference->platform))
        return changed;
    return verified;
}

// A pool result while the route still holds.
Error mapped(int pools)
{
    switch (pools) {
    case Pools::confirmed: return verified;
    case Pools::noResponse: return noResponse;
    case Pools::loginRejected: return loginRejected;
    case Pools::changed: return changed;
    case Pools::rejected: return rejected;
    case Pools::unconfirmed: return unconfirmed;
    default: return unsupported;
    }
}

Pools::Target poolTarget(const Target &target)
{
    return {target.ip, brand, target.user, target.password, {}};
}

} // namespace

namespace detail {

bool s19Model(const QString &model)
{
    // Antminer S19j Pro passes as the letter j, a space and the suffix Pro. Antminer S19XP fails
    // because X is neither an accepted letter nor a separator, while Antminer S19 XP passes.
    static const QRegularExpression pattern(
        QStringLiteral("\\AAntminer S19[ajk]?(?:[ +_-][a-z0-9+ _.-]{0,48})?\\z"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(model).hasMatch();
}

bool safeText(const QString &text)
{
    // Works on whole code points, so a character beyond U+FFFF is judged by its own category and
    // not as two surrogates. U+202E, which reverses the display order, is refused as a format
    // character.
    const QVector<uint> points = text.toUcs4();
    for (const uint point : points) {
        switch (QChar::category(point)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return false;
        default:
            break;
        }
    }
    return true;
}

bool safeEntries(const QVector<Pools::Entry> &entries)
{
    if (entries.size() != 3)
        return false;
    // A masked password is a placeholder; written back, it would replace the real one on the
    // miner.
    for (const Pools::Entry &e : entries) {
        if (e.url.size() > 512 || e.worker.size() > 256 || e.password.size() > 256
            || e.url.contains(QLatin1Char('@')) || !safeText(e.url) || !safeText(e.worker) || !safeText(e.password)
            || PoolField::masked(e.password))
            return false;
    }
    return true;
}

} // namespace detail

Snapshot read(const Target &target)
{
    Snapshot snapshot;
    const VpnRoute::Scope scope(target.ip, target.path);
    snapshot.error = checkTarget(target);
    if (snapshot.error != verified)
        return snapshot;
    Telemetry::Packets packets;
    snapshot.error = identity(target, packets, nullptr);
    if (snapshot.error != verified)
        return snapshot;

    const AntminerHttp::Response stats =
        AntminerHttp::request(target.ip, target.user, target.password, statsPage, QByteArray());
    if (VpnRoute::source(target.ip).isEmpty()) {
        snapshot.error = routeChanged;
        return snapshot;
    }
    // A refused login ends the read here, while other bad statuses merely leave webStats empty.
    if (stats.status == 401 || stats.status == 403) {
        snapshot.error = loginRejected;
        return snapshot;
    }
    // The statistics are optional: without them the device is read from its system information.
    if (stats.status == 200)
        packets.webStats = stats.json();
    snapshot.device = Telemetry::decode(target.ip, packets);
    snapshot.device.access = Device::readable;

    const Pools::Snapshot pools = Pools::read(poolTarget(target));
    snapshot.error = VpnRoute::source(target.ip).isEmpty() ? routeChanged : mapped(pools.error);
    if (snapshot.error != verified)
        return snapshot;
    if (!detail::safeEntries(pools.entries)) {
        snapshot.error = unsupported;
        return snapshot;
    }
    // Filled last, so a failure above leaves entries empty even when device is already set.
    snapshot.entries = pools.entries;
    snapshot.path = target.path;
    return snapshot;
}

int apply(const Target &target, const Snapshot &before, const QVector<Pools::Entry> &next)
{
    const VpnRoute::Scope scope(target.ip, target.path);
    if (const Error e = checkTarget(target); e != verified)
        return e;
    if (before.error != verified || !before.device.online || before.device.brand != brand
        || !detail::safeEntries(before.entries))
        return unsupported;
    if (!VpnRoute::detail::matches(before.path, target.path))
        return routeChanged;
    if (target.ip != before.device.ip || Telemetry::normalizeMac(target.mac) != before.device.mac)
        return identityMismatch;
    if (!detail::safeEntries(next))
        return rejected;

    Telemetry::Packets packets;
    if (const Error e = identity(target, packets, &before.device); e != verified)
        return e;
    // The last look just before the post: the device may have changed since the check above.
    Error kept = verified;
    Pools::Target writer = poolTarget(target);
    // The lambda refers to locals of this call, so writer must not outlive it. kept stays verified
    // when Pools::apply stops before asking, and then the result of the write decides.
    writer.allowed = [&] {
        kept = identity(target, packets, &before.device);
        return kept == verified;
    };
    const Pools::Error written = Pools::apply(writer, before.entries, next);
    if (kept != verified)
        return kept;
    // Returned ahead of the route lookup, because routeChanged would hide that the slots may
    // already be written.
    if (written == Pools::unconfirmed)
        return unconfirmed;
    // The slots are already written at this point, so a failed identity check is reported as
    // unconfirmed instead of by its own code.
    if (written == Pools::confirmed)
        return identity(target, packets, &before.device) == verified ? verified : unconfirmed;
    return VpnRoute::source(target.ip).isEmpty() ? routeChanged : mapped(written);
}

} // namespace RemoteFarm
