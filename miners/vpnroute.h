#pragma once

#include <QString>
#include <QVector>

// Is a private IPv4 address of a miner at another site reached from this PC through a VPN
// adapter, and by which route? The tables are read afresh on every call; a Scope pins the
// requests of one thread to one checked route for the time of one operation.
namespace VpnRoute {

// code: 0 usable VPN route; 1 not a usable target (not a canonical private IPv4 address, or
// the network or broadcast address of the subnet or route that would carry it); 2 reached
// without the VPN (own address, local subnet, host route through that local adapter, or a
// route's gateway); 3 no usable IPv4 address on a VPN adapter; 4 a table cannot be read or
// holds a malformed row, or the route does not lead through exactly one usable VPN address
// with a proper source; 5 an interface missing from the interface table or inconsistent,
// also a scope that was nested or made for another address.
// Every field but code is set only for code 0.
struct Path {
    int code = 0;
    QString source;          // this PC's address on the VPN adapter, the address to bind to
    QString alias;           // the VPN adapter's name
    uint interfaceIndex = 0;
    QString destination;     // the inspected address, as the caller passed it
    quint64 luid = 0;        // the adapter's unique identifier (the ifindex here)
    uint nextHop = 0;        // host order, 0 for an on-link route
    int prefix = 0;          // prefix length of the chosen route
    bool overlap = false;    // also inside a local non-VPN subnet, reached by a /32 host route
                             // that does not leave through that adapter
};

// Blocking, callable from any thread, keeps nothing.
Path inspect(const QString &address);

// Pins this thread's requests to one checked path; made on the stack, never nested.
class Scope {
public:
    Scope(const QString &address, const Path &path);
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

    const Path &path() const { return m_path; }

private:
    Scope *m_previous = nullptr;
    Path m_path;
};

// A scope exists on the calling thread, whatever its code.
bool active();

// The source address for requests to this address from this thread, or empty when they
// must not be sent: no scope, a scope for another address or with a code other than 0, or a
// fresh inspection that no longer finds exactly the scope's route.
QString source(const QString &address);

namespace detail {

// One IPv4 address of an interface that is up.
struct Address {
    uint interfaceIndex = 0;
    quint64 luid = 0;
    QString ip;
    int prefix = 0;
    bool vpn = false;     // its interface is a VPN adapter
    bool usable = false;  // it may serve as a source address
};

// The best route to the inspected address; an empty Route stands for no route.
struct Route {
    uint interfaceIndex = 0;
    quint64 luid = 0;
    QString alias;
    QString source;          // the best source address, dotted decimal
    uint destination = 0;    // host order
    int prefix = 0;
    uint nextHop = 0;        // host order
    bool gateway = false;    // the inspected address is the next hop of some IPv4 route
};

// The decision, free of system calls.
Path evaluate(const QString &address, const Route &route, const QVector<Address> &addresses);
bool matches(const Path &a, const Path &b);
// An adapter whose IANA interface type and description name a VPN driver.
bool vpnDriver(uint interfaceType, bool hardware, const QString &description);
// 8, 12 or 16 for a canonical address in 10/8, 172.16/12 or 192.168/16 whose last octet is
// neither 0 nor 255; 0 otherwise.
int privateBits(const QString &address);

} // namespace detail

} // namespace VpnRoute
