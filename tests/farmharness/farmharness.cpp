/*
 * Builds a small network out of two namespaces joined by a veth pair, moves the test process into
 * the app side and runs simulated miners on the farm side, one interface per miner. enter() must
 * succeed before a Farm can start, because start() refuses to run outside. Farm::start() turns the
 * miner descriptions into a simulator configuration, adds panels and write APIs, and starts the
 * simulator's threads in the farm namespace. The flags made and inside carry the state between the
 * functions, and leave() runs at exit or on a signal to remove the namespaces.
 */
#include "farmharness.h"

#include "httpminer.h"
#include "minerrpc.h"
#include "netns.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace FarmHarness {

namespace {

// The two namespace prefixes are repeated in removeStale() and must match there, or leftovers
// would not be found. Linux limits an interface name to 15 characters, so the link prefixes have
// to stay short.
const QString appNs = NetNs::ownName(QStringLiteral("qb-fh-a-"));
const QString farmNs = NetNs::ownName(QStringLiteral("qb-fh-f-"));
const QString appLink = NetNs::ownName(QStringLiteral("qfha"));
const QString farmLink = NetNs::ownName(QStringLiteral("qfhf"));
// made says that leave() has namespaces to remove; inside says that this process has joined the
// app namespace, which start() and setMac() require.
bool made = false;
bool inside = false;
// The farm-side addresses in the order of their interfaces m0, m1, ...
QStringList farmAddresses;

// Runs a program without a shell; true when it exits with 0. Forks directly rather than
// through QProcess, since the namespaces are also removed from a signal handler.
bool run(const QStringList &command)
{
    // argv holds pointers into these arrays, so bytes is filled completely first and not changed
    // afterwards.
    std::vector<QByteArray> bytes;
    for (const QString &part : command)
        bytes.push_back(part.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &part : bytes)
        argv.push_back(part.data());
    // execvp finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    // The child must end with _exit if the program cannot be run: a plain exit would run the
    // cleanUp() inherited from the parent and delete the namespaces still in use.
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait. Without the retry, status would still be 0, which reads as
    // a successful exit.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ip(const QStringList &args)
{
    return run(QStringList{QStringLiteral("ip")} + args);
}

// Namespaces of earlier runs that were killed before they could clean up.
void removeStale()
{
    NetNs::removeStale(QStringLiteral("qb-fh-a-"));
    NetNs::removeStale(QStringLiteral("qb-fh-f-"));
}

// The process's network must be the test's own: loopback and the app-side veth, nothing else.
void proveIsolated()
{
    // Two paths name the same namespace when their inodes agree, so this compares where the
    // process really is with where it should be.
    if (NetNs::inodeOf(QStringLiteral("/proc/self/ns/net")) != NetNs::inodeOf(NetNs::path(appNs))) {
        std::fputs("farm harness: not inside its own network namespace; aborting\n", stderr);
        // abort() raises SIGABRT, for which enter() has installed onSignal(), so the namespaces
        // are still removed on this way out.
        std::abort();
    }
    struct if_nameindex *names = ::if_nameindex();
    // A failed listing counts as foreign: without the list the isolation cannot be shown.
    bool foreign = names == nullptr;
    // The list ends with an entry whose index is 0, not with a count.
    for (struct if_nameindex *n = names; n && n->if_index != 0; ++n) {
        const QString name = QString::fromLocal8Bit(n->if_name);
        foreign = foreign || (name != QLatin1String("lo") && name != appLink);
    }
    if (names)
        ::if_freenameindex(names);
    if (foreign) {
        std::fputs("farm harness: an interface other than the test's veth is visible; aborting\n", stderr);
        std::abort();
    }
}

void cleanUp()
{
    leave();
}

// Removes the namespaces, then restores the default action and raises the signal again, so the
// process still ends by that signal and its parent sees the true cause.
void onSignal(int signal)
{
    leave();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// The model the web panel of an Antminer profile names, as its TCP API does.
QString panelModel(const QString &profile)
{
    static const QMap<QString, QString> models{{QStringLiteral("antminer-s19"), QStringLiteral("Antminer S19j Pro")},
                                               {QStringLiteral("antminer-s19-zero-based"), QStringLiteral("Antminer S19 XP")},
                                               {QStringLiteral("antminer-l7"), QStringLiteral("Antminer L7")},
                                               {QStringLiteral("antminer-z15"), QStringLiteral("Antminer Z15")}};
    return models.value(profile, QStringLiteral("Antminer"));
}

// Returns an empty array with the error set when the profile file cannot be opened; start() takes
// the empty result as failure.
QByteArray patchedProfile(const QString &profile, const QString &mac, QString *error)
{
    QFile file(QStringLiteral(QUILBEX_SOURCE_DIR "/sim/profiles/") + profile + QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("no profile ") + profile;
        return {};
    }
    // Every miner of a farm has its own MAC, also where the reply names one.
    QString text = QString::fromUtf8(file.readAll());
    // The quotes belong to the pattern, so it matches a string that is a colon-separated MAC and
    // nothing else. Twelve hex digits without colons stay as they are.
    static const QRegularExpression macText(QStringLiteral("\"(?:[0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2}\""));
    text.replace(macText, QLatin1Char('"') + mac.toUpper() + QLatin1Char('"'));
    return text.toUtf8();
}

} // namespace

// Derives a distinct MAC from each IPv4 address by writing its octets in hex after 02:77, so 10
// becomes 0a and 200 becomes c8. The 02 marks the MAC as locally administered. An octet that is
// missing or not a number becomes 00.
QString macOf(const QString &address)
{
    const QStringList octets = address.split(QLatin1Char('.'));
    QString mac = QStringLiteral("02:77");
    for (int i = 0; i < 4; ++i)
        mac += QLatin1Char(':') + QStringLiteral("%1").arg(octets.value(i).toInt(), 2, 16, QLatin1Char('0'));
    return mac;
}

// Both ends are set up from outside, and the process joins the app namespace as the last step but
// the proof. When a step after the namespaces were made fails, leave() takes them down again.
bool enter(const QStringList &addresses, const QString &appAddress, int prefix, QString *error)
{
    // Asking ip for its version shows that the program is there before anything is created, so
    // this return has nothing to undo.
    if (::geteuid() != 0 || !ip({QStringLiteral("-V")})) {
        *error = QStringLiteral("network namespaces need root and iproute2");
        return false;
    }
    removeStale();
    // setMac() turns a position in this list into an interface name, so the order must be the one
    // used for m0, m1 and so on below.
    farmAddresses = addresses;
    const QString mask = QLatin1Char('/') + QString::number(prefix);
    made = ip({QStringLiteral("netns"), QStringLiteral("add"), appNs});
    made = made && ip({QStringLiteral("netns"), QStringLiteral("add"), farmNs});
    // From here a normal exit, an interrupt, a termination and an abort all pass through leave().
    std::atexit(cleanUp);
    for (int s : {SIGINT, SIGTERM, SIGABRT})
        ::signal(s, onSignal);
    // Collects the farm side's commands for a single ip process instead of three processes per
    // miner. The temporary file is deleted with this object, so it must stay in scope until the
    // batch has run.
    QTemporaryFile batch;
    bool ok = made && batch.open();
    if (ok) {
        QByteArray lines;
        lines += "link set lo up\n";
        lines += "link set " + farmLink.toLatin1() + " up\n";
        for (int i = 0; i < addresses.size(); ++i) {
            const QByteArray name = "m" + QByteArray::number(i);
            // Each miner gets a macvlan on the farm end of the veth, which gives it a MAC of its
            // own on the shared link.
            lines += "link add " + name + " link " + farmLink.toLatin1() + " address " + macOf(addresses.at(i)).toLatin1()
                     + " type macvlan mode bridge\n";
            lines += "addr add " + addresses.at(i).toLatin1() + mask.toLatin1() + " dev " + name + "\n";
            lines += "link set " + name + " up\n";
        }
        batch.write(lines);
        // The ip program reads the file by name, so the text must have left Qt's buffer before
        // then.
        batch.flush();
    }
    ok = ok && ip({QStringLiteral("link"), QStringLiteral("add"), appLink, QStringLiteral("type"), QStringLiteral("veth"),
                   QStringLiteral("peer"), QStringLiteral("name"), farmLink});
    // The ends are moved before they get addresses or are brought up, because a link loses both
    // its addresses and its up state when it changes namespace.
    ok = ok && ip({QStringLiteral("link"), QStringLiteral("set"), appLink, QStringLiteral("netns"), appNs});
    ok = ok && ip({QStringLiteral("link"), QStringLiteral("set"), farmLink, QStringLiteral("netns"), farmNs});
    ok = ok && ip({QStringLiteral("-n"), appNs, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                   QStringLiteral("up")});
    ok = ok && ip({QStringLiteral("-n"), appNs, QStringLiteral("addr"), QStringLiteral("add"), appAddress + mask,
                   QStringLiteral("dev"), appLink});
    ok = ok && ip({QStringLiteral("-n"), appNs, QStringLiteral("link"), QStringLiteral("set"), appLink,
                   QStringLiteral("up")});
    // Each interface answers ARP for its own address only, as separate miners would.
    ok = ok && run({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), farmNs, QStringLiteral("sysctl"),
                    QStringLiteral("-qw"), QStringLiteral("net.ipv4.conf.all.arp_ignore=1"),
                    QStringLiteral("net.ipv4.conf.all.arp_announce=2")});
    // Comes after the move of the farm link, which the batch refers to, and after the ARP
    // settings, so the miners' interfaces appear with those already in force.
    ok = ok && ip({QStringLiteral("-n"), farmNs, QStringLiteral("-batch"), batch.fileName()});
    if (!ok) {
        *error = QStringLiteral("could not build the farm namespaces");
        leave();
        return false;
    }
    if (!NetNs::join(appNs)) {
        *error = QStringLiteral("could not enter the app namespace");
        leave();
        return false;
    }
    inside = true;
    // Ends the process if the proof fails, so a true result means that the isolation was checked.
    proveIsolated();
    return true;
}

// Puts many addresses on one more farm interface with no miner behind them. Where nothing listens,
// the kernel refuses a connection at once; with dropConnections the SYN is discarded instead, so
// the caller waits until its own timeout.
bool addSlots(const QStringList &addresses, bool dropConnections, QString *error)
{
    // Counts over all calls, so each group gets its own interface, s0, s1 and so on, and with it
    // its own nft table, such as qbfarms0.
    static int count = 0;
    const QString name = QStringLiteral("s") + QString::number(count++);
    QTemporaryFile batch;
    bool ok = made && batch.open();
    if (ok) {
        QByteArray lines = "link add " + name.toLatin1() + " link " + farmLink.toLatin1() + " type macvlan mode bridge\n";
        // A /32 adds the address without another route for the whole subnet, which would compete
        // with those of the miners' interfaces.
        for (const QString &address : addresses)
            lines += "addr add " + address.toLatin1() + "/32 dev " + name.toLatin1() + "\n";
        lines += "link set " + name.toLatin1() + " up\n";
        batch.write(lines);
        batch.flush();
    }
    ok = ok && ip({QStringLiteral("-n"), farmNs, QStringLiteral("-batch"), batch.fileName()});
    if (ok && dropConnections) {
        const QString table = QStringLiteral("qbfarm") + name;
        // The rule names the incoming interface, so other slots and the miners keep accepting
        // connections.
        const QString nft = QStringLiteral("add table inet %1\n"
                                           "add chain inet %1 input { type filter hook input priority 0; }\n"
                                           "add rule inet %1 input iifname \"%2\" tcp flags syn drop\n")
                                .arg(table, name);
        QTemporaryFile rules;
        ok = rules.open() && rules.write(nft.toUtf8()) > 0 && rules.flush();
        ok = ok && run({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), farmNs,
                        QStringLiteral("nft"), QStringLiteral("-f"), rules.fileName()});
    }
    if (!ok)
        *error = QStringLiteral("could not add the empty slots");
    return ok;
}

void leave()
{
    if (!made)
        return;
    // Cleared before the deletions, so a signal that arrives during them, or the exit handler
    // later, does not start them again.
    made = false;
    // Deleting removes the name; the namespace itself lives on while this process is inside it.
    ip({QStringLiteral("netns"), QStringLiteral("del"), appNs});
    ip({QStringLiteral("netns"), QStringLiteral("del"), farmNs});
}

// With webLogin "ok" and control set, start() gives this miner a panel that accepts the login,
// offers the mode page and begins in Normal.
Miner controlledS19(const QString &address)
{
    Miner s19;
    s19.address = address;
    s19.profile = QStringLiteral("antminer-s19");
    s19.webLogin = QStringLiteral("ok");
    s19.control = true;
    return s19;
}

// Returns an empty string on success and the reason otherwise. If the configuration is missing,
// the namespaces already exist and stay until leave() runs.
QString enterServed(const QStringList &addresses, const QString &appAddress, int prefix)
{
    QString error;
    if (!enter(addresses, appAddress, prefix, &error))
        return error;
    if (Sim::HttpPanel::defaultConfig().isEmpty())
        return QStringLiteral("the real replies are absent: no Antminer configuration to serve");
    return {};
}

bool entered()
{
    return inside;
}

Farm::Farm() = default;

Farm::~Farm()
{
    stop();
}

// Works in two passes. The first turns each miner into JSON for the simulator; the second changes
// the live miners and adds panels and write APIs, which needs the configured simulator. The
// threads start last.
bool Farm::start(const QVector<Miner> &miners, QString *error, const std::function<void(Sim::Simulator &)> &extra)
{
    stop();
    // Outside the namespaces the miners' addresses would belong to the machine's real network.
    if (!inside) {
        *error = QStringLiteral("the farm runs only inside the harness's namespaces");
        return false;
    }
    QJsonArray entries;
    for (const Miner &miner : miners) {
        const QByteArray profile = patchedProfile(miner.profile, miner.mac.isEmpty() ? macOf(miner.address) : miner.mac, error);
        if (profile.isEmpty())
            return false;
        QJsonObject ports = QJsonDocument::fromJson(profile).object().value(QStringLiteral("ports")).toObject();
        // Keeps port, command and parameter of each table reply, because rewrite() later has to
        // ask for them one by one. Clearing first keeps a second start() from listing them twice.
        QVector<Entry> &replies = m_replies[miner.address];
        replies.clear();
        for (auto port = ports.constBegin(); port != ports.constEnd(); ++port) {
            const QJsonArray list = port.value().toObject().value(QStringLiteral("replies")).toArray();
            for (const QJsonValue &reply : list)
                replies.append({quint16(port.key().toUInt()), reply.toObject().value(QStringLiteral("cmd")).toString(),
                                reply.toObject().value(QStringLiteral("param")).toString()});
        }
        if (miner.latencyMs > 0) {
            for (auto port = ports.begin(); port != ports.end(); ++port) {
                QJsonObject entry = port.value().toObject();
                // Starts from the profile's own faults, so the delay is added to them and does not
                // replace them.
                QJsonObject faults = entry.value(QStringLiteral("faults")).toObject();
                faults.insert(QStringLiteral("delayMs"), miner.latencyMs);
                entry.insert(QStringLiteral("faults"), faults);
                // The JSON objects above are copies, so without this assignment the delay would be
                // lost.
                port.value() = entry;
            }
        }
        QJsonObject entry{{QStringLiteral("address"), miner.address}, {QStringLiteral("ports"), ports}};
        if (!miner.write.isEmpty())
            entry.insert(QStringLiteral("write"), miner.write);
        if (!miner.power.isEmpty())
            entry.insert(QStringLiteral("power"), miner.power);
        entries.append(entry);
    }
    m_sim = std::make_unique<Sim::Simulator>();
    if (!m_sim->configure(QJsonObject{{QStringLiteral("miners"), entries}}, QString(), error))
        return false;
    for (const Miner &miner : miners) {
        Sim::Miner *simulated = m_sim->miner(miner.address);
        // Walks a separate list, since unserve() takes ports away from the miner during the loop.
        const QList<quint16> served = simulated->ports();
        for (quint16 port : served) {
            if (miner.refuse)
                simulated->unserve(port);
            if (miner.silent) {
                Sim::Faults silent;
                silent.silent = true;
                simulated->setFaults(port, silent);
            }
        }
        // An empty webLogin means no panel at all, "ok" one that takes root/root, and another text
        // one that refuses it.
        if (!miner.webLogin.isEmpty()) {
            // The web panel of an Antminer: the login root/root opens it, or is refused.
            Sim::HttpPanel panel;
            if (miner.webLogin != QLatin1String("ok"))
                panel.password = QStringLiteral("another");
            panel.systemInfo = QJsonDocument(QJsonObject{{QStringLiteral("macaddr"), macOf(miner.address).toUpper()},
                                                         {QStringLiteral("minertype"), panelModel(miner.profile)}})
                                   .toJson(QJsonDocument::Compact);
            panel.modeStats = miner.control;
            panel.modePage = miner.control;
            if (miner.control) {
                // A controlled Antminer starts in Normal.
                QJsonObject config = QJsonDocument::fromJson(panel.config).object();
                // Changes just the work mode, so the pools and the rest of the default
                // configuration stay.
                config.insert(QStringLiteral("bitmain-work-mode"), QStringLiteral("0"));
                panel.config = QJsonDocument(config).toJson(QJsonDocument::Compact);
            }
            m_sim->addPanel(miner.address, panel);
        }
        if (miner.control && miner.profile.startsWith(QLatin1String("whatsminer"))) {
            // The write API in front of the profile's tables and the web panel with its power
            // page; a restart of the mining service shows the new mode in the summary.
            Sim::WriteSettings write;
            // The profile name decides the API generation: "whatsminer-api3" selects v3,
            // "whatsminer-api2" does not.
            write.v3 = miner.profile.contains(QLatin1String("api3"));
            Sim::WhatsMinerWrite *api = &m_sim->addWriteApi(*simulated, write);
            Sim::LuciPanel &luci = m_sim->addLuci(miner.address);
            Sim::LuciPanel::Settings web;
            web.power.insert(QStringLiteral("btminer"), Sim::LuciPanel::Power());
            luci.setSettings(web);
            // Ties the two services together: the hook passes the mode to the write API, so both
            // report the same one. The captured pointer belongs to m_sim, as does the panel that
            // keeps the hook.
            luci.setRestartHook([api](const QString &mode) { api->setPowerMode(mode); });
        }
    }
    // Runs when the miners exist but their threads do not yet, which is the place to add further
    // services, for instance with addPoolPeers().
    if (extra)
        extra(*m_sim);
    // Kept apart from the result of NetNs::inside(), which tells whether the namespace was
    // entered; if it was not, this stays false and the start counts as failed.
    bool started = false;
    // The simulator's threads, started inside the farm namespace, stay there.
    if (!NetNs::inside(farmNs, [&] { started = m_sim->start(error); }))
        *error = QStringLiteral("could not enter the farm namespace");
    return started;
}

// The address must be that of a miner already configured in sim, because the pointer looked up is
// used directly. The returned pointers refer to services owned by sim.
PoolPeers addPoolPeers(Sim::Simulator &sim, const QString &address, const QList<Sim::LuciPanel::PoolForm::Slot> &entries)
{
    Sim::WriteSettings write;
    write.v3 = false;
    PoolPeers peers;
    peers.api = &sim.addWriteApi(*sim.miner(address), write);
    peers.luci = &sim.addLuci(address);
    Sim::LuciPanel::Settings web;
    Sim::LuciPanel::PoolForm form;
    form.entries = entries;
    web.pools.insert(QStringLiteral("btminer"), form);
    peers.luci->setSettings(web);
    return peers;
}

// Changes the interface's MAC and then flushes the app side's neighbour entry. Without the flush
// the app could go on using the cached old MAC; after it, the next packet has to ask by ARP again.
bool setMac(const QString &address, const QString &mac, QString *error)
{
    // Finds just the addresses given to enter(). Those added by addSlots() share an interface and
    // are reported as an error here.
    const int index = int(farmAddresses.indexOf(address));
    if (!inside || index < 0) {
        *error = QStringLiteral("no farm interface for ") + address;
        return false;
    }
    const bool ok = ip({QStringLiteral("-n"), farmNs, QStringLiteral("link"), QStringLiteral("set"),
                        QStringLiteral("m") + QString::number(index), QStringLiteral("address"), mac})
                    && ip({QStringLiteral("-n"), appNs, QStringLiteral("neigh"), QStringLiteral("flush"),
                           QStringLiteral("to"), address});
    if (!ok)
        *error = QStringLiteral("could not change the MAC of ") + address;
    return ok;
}

// Can be called when nothing runs. rewrite() and highWater() test for the missing simulator and
// return false and 0.
void Farm::stop()
{
    m_sim.reset();
}

// Fetches each recorded reply of the miner, replaces every occurrence of the text in it and
// installs the result as a raw reply. True means that at least one reply contained the text.
bool Farm::rewrite(const QString &address, const QByteArray &from, const QByteArray &to)
{
    Sim::Miner *miner = m_sim ? m_sim->miner(address) : nullptr;
    if (!miner)
        return false;
    bool found = false;
    for (const Entry &entry : m_replies.value(address)) {
        QJsonObject request{{QStringLiteral("cmd"), entry.command}};
        if (!entry.param.isEmpty())
            request.insert(QStringLiteral("param"), entry.param);
        QByteArray bytes;
        if (!miner->tableReply(entry.port, request, &bytes) || !bytes.contains(from))
            continue;
        found = true;
        miner->setReply(entry.port, entry.command, Sim::Reply::raw(bytes.replace(from, to)), entry.param);
    }
    return found;
}

int Farm::highWater() const
{
    return m_sim ? m_sim->highWater() : 0;
}

// Sends the requests one after another, and the order matters: what the first ones bring decides
// how long later ones wait and which are sent at all.
Telemetry::Packets readPackets(const QString &ip, int timeoutMs, bool probe)
{
    // An address with nothing behind it gives up early, as the program's read does: after
    // a silent first request on 4028 the next ones there wait 500 ms until something answers.
    bool answered = false;
    bool silent = false;
    const auto ask = [&](quint16 port, const QJsonObject &command) {
        // With probe and a timeout of 3000 ms, a dead address costs up to 3000 for the first
        // request, 500 for each of the next two on 4028 and 3000 for the one on 4433, 7000 in all.
        // Without probe each request gets the full timeout.
        const int wait = probe && port == 4028 && silent && !answered ? 500 : timeoutMs;
        const QJsonObject reply = MinerRpc::request(ip, port, command, wait);
        // Stays set once something has answered, on either port, and thereby ends the short waits.
        answered = answered || !reply.isEmpty();
        silent = silent || (port == 4028 && reply.isEmpty());
        return reply;
    };
    const auto tcp = [&ask](const char *key, const char *name) {
        return ask(4028, QJsonObject{{QLatin1String(key), QLatin1String(name)}});
    };
    const auto v3 = [&ask](const char *name, const char *param) {
        QJsonObject command{{QStringLiteral("cmd"), QLatin1String(name)}};
        // A null name sends the command without a "param" key, as get.miner.setting below does.
        if (param)
            command.insert(QStringLiteral("param"), QLatin1String(param));
        return ask(4433, command);
    };
    Telemetry::Packets p;
    p.summary = tcp("command", "summary");
    p.stats = tcp("command", "stats");
    if (probe && !answered) {
        // Nothing on 4028: the cmd form once more, then the API v3 alone.
        p.summary = tcp("cmd", "summary");
        p.deviceInfo = v3("get.device.info", "miner");
        if (!answered)
            return p;
        // Reached when the cmd form or the v3 port did answer. Without a "code" there is no API v3
        // to ask further, and the summary is what remains.
        if (!p.deviceInfo.contains(QStringLiteral("code")))
            return p;
    } else {
        p.devDetails = tcp("command", "devdetails");
        p.devs = tcp("command", "devs");
        p.pools = tcp("command", "pools");
        p.version = tcp("command", "version");
        p.getVersion = tcp("cmd", "get_version");
        p.minerInfo = ask(4028, QJsonObject{{QStringLiteral("cmd"), QStringLiteral("get_miner_info")},
                                            {QStringLiteral("info"), QStringLiteral("mac")}});
        p.psu = tcp("cmd", "get_psu");
        p.deviceInfo = v3("get.device.info", "miner");
    }
    if (p.deviceInfo.contains(QStringLiteral("code"))) {
        // Gathers the parts into one msg, as if a single reply had held them: the miner part is
        // there from the first request, network and system follow. A part that is absent from its
        // reply yields an undefined value, which QJsonObject does not store, so its key is simply
        // missing.
        QJsonObject msg = Telemetry::detail::modern(p.deviceInfo);
        for (const char *part : {"network", "system"}) {
            const QJsonObject reply = v3("get.device.info", part);
            msg.insert(QLatin1String(part), Telemetry::detail::modern(reply).value(QLatin1String(part)));
        }
        p.deviceInfo.insert(QStringLiteral("msg"), msg);
        p.minerStatus = v3("get.miner.status", "summary+pools");
        p.edevs = v3("get.miner.status", "edevs");
        p.minerSetting = v3("get.miner.setting", nullptr);
    }
    return p;
}

} // namespace FarmHarness
