/*
 * Builds a small two-sided network from namespaces, a veth pair and two tun devices, and moves the
 * test into one side. enter() works in a fixed order: namespaces and links, tunnel descriptors,
 * addresses and route, the relay thread, the move into the app namespace, the isolation check, and
 * last the route lookup hook. A packet routed into tun0 is read by the relay from one descriptor
 * and written to the other, so it arrives on tun1; replies take the same way back. The route
 * functions then change what the app side sees while a test runs, and leave() stops the relay
 * before it takes the rest down.
 */
#include "vpnharness.h"

#include "netns.h"
#include "nettables.h"
#include "simulator.h"

#include <fcntl.h>
#include <net/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace VpnHarness {

namespace {

const QString appNs = NetNs::ownName(QStringLiteral("qb-vpn-a-"));
const QString siteNs = NetNs::ownName(QStringLiteral("qb-vpn-s-"));
const QString appLink = NetNs::ownName(QStringLiteral("qvla"));
const QString siteLink = NetNs::ownName(QStringLiteral("qvls"));
const QString siteTunnel = QStringLiteral("tun1");

// True only once both namespaces were added; leave() deletes them only then.
bool made = false;
// Set after the move has succeeded and not cleared by leave(), since the process does not move
// back.
bool inside = false;
int tunnels[2] = {-1, -1}; // app side, site side
int wake = -1;
std::thread relay;
// Lookups that may still succeed: negative means no limit, 0 means that they fail.
std::atomic<int> lookupsLeft{-1};

bool ip(const QStringList &args)
{
    return NetNs::run(QStringLiteral("ip"), args);
}

bool inApp(const QStringList &args)
{
    return ip(QStringList{QStringLiteral("-n"), appNs} + args);
}

bool inSite(const QStringList &args)
{
    return ip(QStringList{QStringLiteral("-n"), siteNs} + args);
}

// A tun device (IP packets, no extra header) made inside the namespace; its descriptor.
int openTunnel(const QString &ns, const QString &name)
{
    int fd = -1;
    // A tun device belongs to the namespace in which it is set up, but its descriptor works from
    // anywhere. That lets one relay thread hold both ends.
    NetNs::inside(ns, [&] {
        fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return;
        struct ifreq request {};
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        // The request starts zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name stays
        // terminated.
        std::strncpy(request.ifr_name, name.toLatin1().constData(), IFNAMSIZ - 1);
        if (::ioctl(fd, TUNSETIFF, &request) < 0) {
            ::close(fd);
            fd = -1;
        }
    });
    return fd;
}

// Carries every packet from one tun descriptor to the other until woken.
void carry()
{
    // One read returns one packet, and an IP packet has at most 65535 bytes, so none is cut.
    char packet[65536];
    for (;;) {
        struct pollfd fds[3] = {{tunnels[0], POLLIN, 0}, {tunnels[1], POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the tunnels, so a wake-up ends the relay even under steady traffic. The
        // event is never read and stays pending.
        if (fds[2].revents)
            return;
        for (int side = 0; side < 2; ++side) {
            if (!(fds[side].revents & POLLIN))
                continue;
            const ssize_t n = ::read(tunnels[side], packet, sizeof packet);
            if (n > 0 && ::write(tunnels[1 - side], packet, size_t(n)) < 0) {
                // A tunnel that is down drops the packet, as a real one would.
            }
        }
    }
}

// The process's network must be the test's own: loopback, the LAN veth and tun0.
void proveIsolated()
{
    // On Linux a network namespace belongs to a thread, so the calling thread's own entry is
    // compared.
    if (NetNs::inodeOf(QStringLiteral("/proc/thread-self/ns/net")) != NetNs::inodeOf(NetNs::path(appNs))) {
        std::fputs("vpn harness: not inside its own network namespace; aborting\n", stderr);
        std::abort();
    }
    struct if_nameindex *names = ::if_nameindex();
    // A list that cannot be read counts as foreign: without proof of isolation the process aborts.
    bool foreign = names == nullptr;
    for (struct if_nameindex *n = names; n && n->if_index != 0; ++n) {
        const QString name = QString::fromLocal8Bit(n->if_name);
        foreign = foreign || (name != QLatin1String("lo") && name != appLink && name != tunnelName);
    }
    if (names)
        ::if_freenameindex(names);
    if (foreign) {
        std::fputs("vpn harness: an interface other than the test's own is visible; aborting\n", stderr);
        std::abort();
    }
}

// The system's tables, with the route lookups failing once the test says so.
std::optional<Platform::RouteLookup> lookup(quint32 destination)
{
    // After failLookupsAfter(2) two lookups are answered, taking the count to 1 and then 0; the
    // third finds no route and the count stays at 0. A failed exchange reloads left, so parallel
    // lookups do not spend the same unit, and a negative value stored meanwhile ends the loop.
    int left = lookupsLeft.load();
    while (left >= 0) {
        if (left == 0)
            return std::nullopt;
        if (lookupsLeft.compare_exchange_weak(left, left - 1))
            break;
    }
    return Platform::systemNetProvider().routeTo(destination);
}

} // namespace

bool enter(QString *error)
{
    if (const QString why = NetNs::unavailable(); !why.isEmpty()) {
        *error = why;
        return false;
    }
    NetNs::removeStale(QStringLiteral("qb-vpn-a-"));
    NetNs::removeStale(QStringLiteral("qb-vpn-s-"));
    made = ip({QStringLiteral("netns"), QStringLiteral("add"), appNs});
    made = made && ip({QStringLiteral("netns"), QStringLiteral("add"), siteNs});
    // Registered after this file's globals were constructed, so at exit it runs before they are
    // destroyed. Destroying a relay thread that is still joinable would terminate the program.
    std::atexit(leave);
    const QString up = QStringLiteral("up");
    bool ok = made && inApp({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), up})
              && inSite({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), up})
              && inApp({QStringLiteral("link"), QStringLiteral("add"), appLink, QStringLiteral("type"),
                        QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), siteLink,
                        QStringLiteral("netns"), siteNs})
              && inApp({QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("192.168.60.2/24"),
                        QStringLiteral("dev"), appLink})
              && inApp({QStringLiteral("link"), QStringLiteral("set"), appLink, up})
              && inSite({QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("192.168.60.1/24"),
                         QStringLiteral("dev"), siteLink})
              && inSite({QStringLiteral("link"), QStringLiteral("set"), siteLink, up});
    if (ok) {
        tunnels[0] = openTunnel(appNs, tunnelName);
        tunnels[1] = openTunnel(siteNs, siteTunnel);
        wake = ::eventfd(0, EFD_CLOEXEC);
        ok = tunnels[0] >= 0 && tunnels[1] >= 0 && wake >= 0;
        if (!ok)
            *error = QStringLiteral("tun devices cannot be made here (/dev/net/tun)");
    } else {
        *error = QStringLiteral("could not build the VPN namespaces");
    }
    // The tun devices exist only from here on, so their addresses wait until now. The route comes
    // last because it needs tun0 up.
    ok = ok
         && inApp({QStringLiteral("addr"), QStringLiteral("add"), tunnelSource + QStringLiteral("/24"),
                   QStringLiteral("dev"), tunnelName})
         && inApp({QStringLiteral("link"), QStringLiteral("set"), tunnelName, up})
         && inSite({QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("10.8.0.1/24"), QStringLiteral("dev"),
                    siteTunnel})
         && inSite({QStringLiteral("link"), QStringLiteral("set"), siteTunnel, up}) && restoreRoute();
    if (!ok) {
        if (error->isEmpty())
            *error = QStringLiteral("could not configure the tunnel");
        leave();
        return false;
    }
    // The relay uses open descriptors alone, so it can start before the move into the app
    // namespace.
    relay = std::thread(carry);
    if (!NetNs::join(appNs)) {
        *error = QStringLiteral("could not enter the app namespace");
        leave();
        return false;
    }
    inside = true;
    proveIsolated();
    Platform::NetProvider provider;
    provider.routeTo = lookup;
    Platform::setNetProvider(provider);
    return true;
}

bool entered()
{
    return inside;
}

// Can run again at exit after an explicit call: by then the thread is joined, the descriptors are
// -1 and made is false, so nothing is left to do.
void leave()
{
    if (relay.joinable()) {
        const uint64_t one = 1;
        if (::write(wake, &one, sizeof one) < 0) {
        }
        // The join comes before the descriptors are closed; otherwise the relay could poll numbers
        // that are closed or already reused.
        relay.join();
    }
    for (int &fd : tunnels) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    if (!made)
        return;
    made = false;
    ip({QStringLiteral("netns"), QStringLiteral("del"), appNs});
    ip({QStringLiteral("netns"), QStringLiteral("del"), siteNs});
}

bool addSiteAddress(const QString &address, QString *error)
{
    const bool ok = inSite({QStringLiteral("addr"), QStringLiteral("add"), address + QStringLiteral("/32"),
                            QStringLiteral("dev"), QStringLiteral("lo")});
    if (!ok)
        *error = QStringLiteral("could not add the site address ") + address;
    return ok;
}

bool startSite(Sim::Simulator &sim, QString *error)
{
    bool started = false;
    // Sockets stay in the namespace where they were created, so start() has to run in the site's.
    // If it runs but fails, the simulator's own *error is kept.
    if (!inside || !NetNs::inside(siteNs, [&] { started = sim.start(error); })) {
        *error = QStringLiteral("the site runs only inside the harness's namespaces");
        return false;
    }
    return started;
}

bool restoreRoute()
{
    // The link goes up first, as a route through a device that is down is refused. The results of
    // this step and of the delete are ignored, since the /16 is often absent; the final replace
    // decides.
    inApp({QStringLiteral("link"), QStringLiteral("set"), tunnelName, QStringLiteral("up")});
    inApp({QStringLiteral("route"), QStringLiteral("del"), QStringLiteral("10.20.0.0/16")});
    failLookupsAfter(-1);
    return inApp({QStringLiteral("route"), QStringLiteral("replace"), QStringLiteral("10.20.0.0/24"),
                  QStringLiteral("dev"), tunnelName});
}

bool widenRoute()
{
    // The /16 is in place before the /24 goes, so there is no moment without a route. While both
    // exist the longer prefix, /24, wins.
    return inApp({QStringLiteral("route"), QStringLiteral("replace"), QStringLiteral("10.20.0.0/16"),
                  QStringLiteral("dev"), tunnelName})
           && inApp({QStringLiteral("route"), QStringLiteral("del"), QStringLiteral("10.20.0.0/24")});
}

bool dropTunnel()
{
    // The kernel drops the routes of a device that goes down, so bringing the link up again is not
    // enough: restoreRoute() also puts the route back.
    return inApp({QStringLiteral("link"), QStringLiteral("set"), tunnelName, QStringLiteral("down")});
}

void failLookupsAfter(int next)
{
    lookupsLeft.store(next);
}

} // namespace VpnHarness
