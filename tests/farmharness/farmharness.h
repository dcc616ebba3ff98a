#pragma once

#include "core.h"
#include "simulator.h"
#include "telemetry.h"

#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

// A miner farm on a private LAN of the test's own: two network namespaces made for this
// process, the program's side ("app") with one veth on the farm's subnet and the farm's side
// with one macvlan (own MAC) per miner address, the simulator's listeners bound inside the
// farm namespace. The calling process moves into the app namespace for good, so every
// socket the program opens afterwards stays inside the test's network; nothing reaches the
// machine's own network.
namespace FarmHarness {

// The two namespaces and their links. addresses are the farm side's interfaces (miners and
// empty slots that refuse); the app side takes appAddress. Must run on the main thread
// before any other thread exists. False with *error when namespaces cannot be made here;
// aborts the process when it is not inside its own namespace afterwards.
bool enter(const QStringList &addresses, const QString &appAddress, int prefix, QString *error);

// enter() for a farm whose Antminers are served from the real miner replies: empty when the
// test can go on, else why it cannot run here (no namespaces, or the real replies absent).
QString enterServed(const QStringList &addresses, const QString &appAddress, int prefix);

// More farm-side addresses on one shared interface, with no miner: connections are refused,
// or with dropConnections their SYNs are dropped so that connects wait until they time out.
bool addSlots(const QStringList &addresses, bool dropConnections, QString *error);

// Removes both namespaces (also registered to run at exit).
void leave();

// Whether enter() succeeded in this process.
bool entered();

// The MAC of the farm-side interface of an address: 02:77 and the address's four octets.
QString macOf(const QString &address);

// Gives the farm-side interface of an address another MAC at run time; the app side's
// neighbour entry for it is flushed, so the next connection learns the new one.
bool setMac(const QString &address, const QString &mac, QString *error);

// One simulated miner of a farm description.
struct Miner {
    QString address;
    QString profile;   // a brand profile of the simulator (sim/profiles)
    QString mac;       // the MAC its replies name, where they name one; empty: its interface's
    int latencyMs = 0; // before every reply
    bool refuse = false; // no listener: connections are refused
    bool silent = false; // accepts, reads, never answers
    // An Antminer web panel on port 80 that opens to the login root/root ("ok") or refuses
    // it ("rejected"); empty for no web panel.
    QString webLogin;
    // The peers of work-mode changes: a WhatsMiner's write API (account "super", password
    // "Farm-Pass1") and LuCI panel on 443 with its power page (admin / Panel-Pass1); an
    // Antminer's web panel (with webLogin) with its work-mode page and statistics, in Normal.
    bool control = false;
    // The simulator's "write" and "power" of the miner entry (see sim/README.md); empty for none.
    QJsonObject write;
    QJsonObject power;
};

// An Antminer S19 at the address with its web panel open to root/root and its control pages.
Miner controlledS19(const QString &address);

// A WhatsMiner's API writes (v2, account "super", password "Farm-Pass1") and its web panel
// (admin / Panel-Pass1) with the pool form of its mining program holding the entries given;
// for the extra peers of Farm::start.
struct PoolPeers {
    Sim::WhatsMinerWrite *api = nullptr;
    Sim::LuciPanel *luci = nullptr;
};
PoolPeers addPoolPeers(Sim::Simulator &sim, const QString &address, const QList<Sim::LuciPanel::PoolForm::Slot> &entries);

// The simulator running the miners of a description inside the farm namespace.
class Farm {
public:
    Farm();
    ~Farm();
    // extra, when given, adds peers of its own (a write API, a LuCI panel) to the simulator
    // before it starts.
    bool start(const QVector<Miner> &miners, QString *error, const std::function<void(Sim::Simulator &)> &extra = {});
    void stop();
    Sim::Simulator *simulator() { return m_sim.get(); }
    int highWater() const;
    // Replaces a text (a model, a MAC as the replies write it) in every reply of the miner
    // at the address from now on, as a miner swapped at run time would answer; false when
    // no reply holds it.
    bool rewrite(const QString &address, const QByteArray &from, const QByteArray &to);

private:
    struct Entry {
        quint16 port;
        QString command;
        QString param;
    };
    std::unique_ptr<Sim::Simulator> m_sim;
    QHash<QString, QVector<Entry>> m_replies; // address -> the profile's reply entries
};

// The raw replies of every command decoding reads; a closed port answers nothing. With probe
// (an address not known to hold a miner) a silent 4028 cuts the later requests short.
Telemetry::Packets readPackets(const QString &ip, int timeoutMs = 1800, bool probe = false);

} // namespace FarmHarness
