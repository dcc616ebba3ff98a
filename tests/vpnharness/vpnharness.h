#pragma once

#include <QString>

#include <cstdio>

namespace Sim {
class Simulator;
}

// A VPN of the test's own between two network namespaces made for this process. The
// program's side ("app") has a veth LAN (192.168.60.2/24) and tun0 (10.8.0.2/24) carrying
// the route to the remote site's subnet 10.20.0.0/24; the site's side has tun1
// (10.8.0.1/24) and the site's addresses. The test relays the packets between the two tun
// descriptors, as a VPN client and its gateway would. The calling process moves into the
// app namespace for good and aborts when it finds itself anywhere else, so nothing it sends
// leaves the test's network.
namespace VpnHarness {

inline const QString tunnelSource = QStringLiteral("10.8.0.2");
inline const QString tunnelName = QStringLiteral("tun0");

// Builds both namespaces, the tunnel and its relay, then enters the app namespace. Must run
// on the main thread before any thread that sends exists. False with *error when
// namespaces or tun devices cannot be made here.
bool enter(QString *error);
bool entered();
// Removes both namespaces (also registered to run at exit).
void leave();

// One more address of the site (a /32 on its loopback), for a listener of the simulator.
bool addSiteAddress(const QString &address, QString *error);
// Starts the simulator inside the site namespace; its listeners and threads stay there.
bool startSite(Sim::Simulator &sim, QString *error);

// The route to the site as it is at the start: 10.20.0.0/24 through tun0.
bool restoreRoute();
// Another route to the site (10.20.0.0/16 through tun0): packets still flow, but the route
// is no longer the one that was checked.
bool widenRoute();
// The tunnel goes down: no route to the site at all.
bool dropTunnel();

// From the next+1-th route lookup of this process on, every lookup finds no route (the VPN
// is gone for the program, at a point the test chooses precisely); negative: lookups work.
void failLookupsAfter(int next);

} // namespace VpnHarness

// main() of a test inside the harness's network: a temporary home, the network built first
// (why it could not be is printed; the tests then skip), Application and the test, and the
// network taken down afterwards.
#define QUILBEX_VPN_TEST_MAIN(Application, TestClass)                                             \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        TestKit::isolateHome();                                                                    \
        QString error;                                                                             \
        if (!VpnHarness::enter(&error))                                                            \
            std::fprintf(stderr, "vpn harness: %s\n", error.toLocal8Bit().constData());            \
        int result = 0;                                                                            \
        {                                                                                          \
            Application app(argc, argv);                                                           \
            app.setAttribute(Qt::AA_Use96Dpi, true);                                               \
            TestClass test;                                                                        \
            QTEST_SET_MAIN_SOURCE_PATH                                                             \
            result = QTest::qExec(&test, argc, argv);                                              \
        }                                                                                          \
        VpnHarness::leave();                                                                       \
        return result;                                                                             \
    }
