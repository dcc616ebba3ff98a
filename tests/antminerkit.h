#pragma once

#include "httpminer.h"
#include "simulator.h"
#include "testkit.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

// The simulated Antminer web panel that the work-mode and pool tests change.
namespace AntminerKit {

// A sleeping Antminer's configuration: a pool object with a key of its own, an empty slot.
inline QJsonObject sleepingConfig()
{
    return TestKit::object(
        "{'pools':[{'url':'stratum+tcp://a.example:700','user':'aaa.1','pass':'x'},"
        "{'url':'b.example:6000','user':'bbb.1','pass':'x','extra':7},{'url':'','user':'','pass':''}],"
        "'api-listen':true,'bitmain-fan-ctrl':false,'bitmain-fan-pwm':'100','bitmain-work-mode':'1',"
        "'bitmain-freq-level':'100'}");
}

// A panel (login root/root) whose page offers both work modes, with the configuration given.
inline Sim::HttpPanel modePanel(const QJsonObject &config)
{
    Sim::HttpPanel p;
    p.systemInfo = "{\"minertype\":\"Antminer S19\"}";
    p.modePage = true;
    p.modeStats = true;
    p.config = QJsonDocument(config).toJson(QJsonDocument::Compact);
    return p;
}

// Serves the mode panel of a sleeping miner at ip, adjusted by change, with an empty log.
inline void serve(Sim::Simulator &sim, const QString &ip,
                  const std::function<void(Sim::HttpPanel &, QJsonObject &)> &change = {})
{
    QJsonObject config = sleepingConfig();
    Sim::HttpPanel p = modePanel(config);
    if (change) {
        change(p, config);
        p.config = QJsonDocument(config).toJson(QJsonDocument::Compact);
    }
    sim.addPanel(ip, p);
    sim.panel(ip)->clearRequests();
}

// The bodies of the configuration writes the panel took a login for.
inline QList<QByteArray> writes(const Sim::HttpMiner &panel)
{
    QList<QByteArray> out;
    for (const Sim::HttpRequest &r : panel.requests()) {
        if (r.target == "/cgi-bin/set_miner_conf.cgi" && r.status != 401)
            out << r.body;
    }
    return out;
}

// How often a page was answered past its login challenge.
inline int asked(const Sim::HttpMiner &panel, const QByteArray &path)
{
    int n = 0;
    for (const Sim::HttpRequest &r : panel.requests())
        n += r.target == path && r.status != 401;
    return n;
}

} // namespace AntminerKit
