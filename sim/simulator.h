#pragma once

#include "luciserver.h"
#include "httpminer.h"
#include "simlistener.h"
#include "simminer.h"
#include "whatsminerwrite.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// Many simulated miners in one process, each bound to its own loopback address.
//
//     Sim::Simulator sim;
//     Sim::Miner &miner = sim.addMiner(QStringLiteral("127.12.0.7"));
//     miner.setReply(4028, QStringLiteral("summary"), Sim::Reply::json(summary));
//     QString error;
//     if (!sim.start(&error)) ...
//
// The destructor stops every listener and joins every thread.
namespace Sim {

// One request an Antminer web panel (port 80) or a LuCI panel (443) took, as a log shows it:
// the form fields decoded, a JSON body's members as sent, every password hidden.
struct WebRequest {
    QString address;
    quint16 port = 0;
    QByteArray method;
    QByteArray path; // as requested, with its query
    QJsonObject fields;
    int status = 0; // what the panel answered; 0 when nothing
};

namespace detail {
// The fields of a body for the log: a JSON object's members, else URL-encoded fields; the
// value of every member whose name holds "pass" or "pw" (any case, also inside nested
// objects and arrays) replaced by "<hidden>".
QJsonObject shownFields(const QByteArray &body);
QJsonObject shownFields(const QMap<QByteArray, QByteArray> &fields);
} // namespace detail

class Simulator {
public:
    Simulator();
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // A new miner, or the existing one of that address.
    Miner &addMiner(const QString &address);
    Miner *miner(const QString &address) const;
    QList<Miner *> miners() const;

    // The Antminer web panel on port 80 of an address (a miner's or any other), started with
    // the miners'; a second call for the same address changes its pages.
    HttpMiner &addPanel(const QString &address, const HttpPanel &panel);
    HttpMiner *panel(const QString &address) const;

    // A listener of another protocol on (address, port), started with the miners'.
    void listen(const QString &address, quint16 port, Handler handler);

    // The authenticated write API in place of the miner's reply tables on 4028 and 4433,
    // and the HTTPS LuCI panel on address:443; both live as long as the simulator.
    WhatsMinerWrite &addWriteApi(Miner &miner, const WriteSettings &settings);
    LuciPanel &addLuci(const QString &address);
    // The write API of an address, or null.
    WhatsMinerWrite *writeApi(const QString &address) const;

    // Adds the miners of a configuration (see README.md); relative file names are taken
    // from baseDir. False with *error on a malformed configuration.
    bool configure(const QJsonObject &config, const QString &baseDir, QString *error);
    bool configureFile(const QString &path, QString *error);

    // Observer of every request of every miner, set on the miners at start().
    void setObserver(Miner::Observer observer);
    // Observer of every request of every web panel and LuCI panel, set on them at start().
    using WebObserver = std::function<void(const WebRequest &)>;
    void setWebObserver(WebObserver observer);

    // Binds every port of every miner; on failure nothing stays bound.
    bool start(QString *error);
    bool isRunning() const { return m_running; }
    void stop();

    // The most connections the miners held open at once since start or the last reset.
    int highWater() const { return m_gauge.peak.load(); }
    void resetHighWater() { m_gauge.peak.store(m_gauge.open.load()); }

private:
    struct Extra {
        QString address;
        quint16 port;
        Handler handler;
    };

    std::vector<std::unique_ptr<Miner>> m_miners;
    std::vector<std::unique_ptr<WhatsMinerWrite>> m_writeApis;
    std::vector<std::unique_ptr<LuciPanel>> m_lucis;
    std::vector<Extra> m_extras;
    std::vector<std::pair<QString, std::unique_ptr<HttpMiner>>> m_panels;
    std::vector<std::unique_ptr<Listener>> m_listeners;
    Miner::Observer m_observer;
    WebObserver m_webObserver;
    Gauge m_gauge;
    bool m_running = false;
};

} // namespace Sim
