#pragma once

#include "core.h"
#include "pools.h"
#include "vpnroute.h"

#include <QString>
#include <QVector>

// The three pool slots of one Antminer S19 at another site, reached through a VPN route that
// already exists. Every request goes through AntminerHttp inside a VpnRoute::Scope for the
// one address, and after every exchange the route and the device's identity are proved
// again before a reply is used. Blocking, keeps nothing between calls, safe on any worker
// thread; nothing is written to the settings or the credential store.
namespace RemoteFarm {

enum Error : int {
    verified = 0,         // written, read back and the same S19 answers afterwards
    routeChanged = 1,     // the checked route is gone or another one
    loginRejected = 2,
    identityMismatch = 3, // another MAC or address answers, or not an online Antminer
    unsupported = 4,      // not an S19, unexpected pages, masked or unsafe pool slots
    noResponse = 5,
    changed = 6,          // model, firmware, platform, control board or the pools changed
    rejected = 7,         // the new slots fail the checks, or the miner refused them
    unconfirmed = 8,      // sent, and the result could not be confirmed
};

// What the operator entered, with the route as checked for the address.
struct Target {
    VpnRoute::Path path; // usable only with code 0 and destination equal to ip
    QString ip;          // trimmed
    QString mac;         // 12 lower-case hex digits
    QString user;
    QString password;
};

// A read: the device and its slots; entries and path only when error is 0.
struct Snapshot {
    Error error = unsupported;
    Device device;
    QVector<Pools::Entry> entries;
    VpnRoute::Path path = defaultPath();

    static VpnRoute::Path defaultPath()
    {
        VpnRoute::Path p;
        p.code = 1;
        return p;
    }
};

Snapshot read(const Target &target);

// Writes next (three slots, blank passwords already replaced by the read ones) over the
// slots of before, which must be a successful read of the same target through the same route.
int apply(const Target &target, const Snapshot &before, const QVector<Pools::Entry> &next);

namespace detail {
// The model names accepted as an S19 (one family, an optional letter, a short suffix).
bool s19Model(const QString &model);
// A text without control, format, line or paragraph separator characters.
bool safeText(const QString &text);
// Exactly three slots of bounded, safe texts without '@' in a URL or a masked password.
bool safeEntries(const QVector<Pools::Entry> &entries);
} // namespace detail

} // namespace RemoteFarm
