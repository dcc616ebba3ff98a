#pragma once

#include <QString>
#include <QVector>

// The local networks this PC can scan for miners, each with ready-made scan ranges. The
// tables are read afresh on every call.
namespace LocalNet {

struct Choice {
    QString name;          // the adapter's name, white space simplified
    QString ip;            // this PC's address on it
    QString ranges;        // one per line: a single address, or "first-last"
    int prefix = 0;        // the address's on-link prefix length
    bool large = false;    // prefix under 22: the ranges cover only this PC's /24
    bool wireless = false; // an 802.11 interface
};

// One choice per usable IPv4 address on a wired or Wi-Fi LAN adapter of a private network,
// Wi-Fi first, then by name, then by address; empty when nothing qualifies or a table
// cannot be read. Blocking, keeps nothing, callable from any thread.
QVector<Choice> choices();

namespace detail {

// One candidate address.
struct Adapter {
    QString name;
    QString description;     // the driver's name, matched against the virtual-adapter pattern
    QString ip;
    int prefix = 0;
    quint64 luid = 0;        // never 0 for a real interface
    bool up = false;         // administratively and operationally up, carrier, not dormant
    bool lanMedium = false;  // a wired or Wi-Fi LAN segment (Platform::lanMedium)
    bool wireless = false;
};

// One IPv4 route.
struct Route {
    quint64 luid = 0;        // the route's interface, 0 for a loopback route
    uint destination = 0;    // host order
    int prefix = 0;
    uint nextHop = 0;        // host order, 0 on-link
};

// The choice for one candidate address, or an empty choice when it does not qualify.
// ownAddresses are host-order IPv4 values. Free of system calls.
Choice suggest(const Adapter &adapter, const QVector<Route> &routes, const QVector<uint> &ownAddresses);

} // namespace detail

} // namespace LocalNet
