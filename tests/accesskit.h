/*
 * Sets up one simulated miner whose device information, write API and web panel answer on a shared
 * address, then lets a test run the activation check against it and read back what the panel was
 * asked. The constructor configures the parts before it starts the simulator, so a test's changes
 * hold from the first request. Afterwards the panel's log is the evidence: its entries are
 * filtered into logins, other posts and page reads.
 */
#pragma once

#include "activation.h"
#include "luciserver.h"
#include "simulator.h"
#include "testkit.h"
#include "whatsminerwrite.h"

#include <functional>

// A simulated WhatsMiner taken under control in tests: API v3 device information with its
// MAC, the write API (writes off) and the LuCI panel on one address, sharing one switch.
namespace AccessKit {

using Entry = Sim::LuciPanel::Entry;
inline const QString panelPassword = QStringLiteral("Panel-Pass1");

// The pages of a panel beyond the access pages: the pool form and the power page of
// "btminer".
inline void otherPages(Sim::LuciPanel::Settings &s)
{
    s.pools.insert(QStringLiteral("btminer"), Sim::LuciPanel::PoolForm());
    s.power.insert(QStringLiteral("btminer"), Sim::LuciPanel::Power());
}

struct Rig {
    // A failed start only prints a warning and leaves started false, so a test has to look at
    // started before it relies on the rig.
    explicit Rig(const std::function<void(Sim::LuciPanel::Settings &)> &panelChange = {},
                 const std::function<void(Sim::WriteSettings &)> &apiChange = {})
    {
        miner = &TestKit::addMiner(sim);
        miner->setReply(4433, "get.device.info", Sim::Reply::json(TestKit::object(
            "{'code':0,'desc':'get.device.info','msg':{'network':{'mac':'C8:10:AA:BB:CC:DD'},"
            "'system':{'api':'3.0.1'},'miner':{'type':'M30S++_VH60'}}}")), "network,system,miner");
        Sim::WriteSettings w;
        w.writes = false;
        if (apiChange)
            apiChange(w);
        api = &sim.addWriteApi(*miner, w);
        panel = &sim.addLuci(miner->address());
        if (panelChange)
            set(panelChange);
        QString error;
        started = sim.start(&error);
        if (!started)
            qWarning("simulator: %s", qPrintable(error));
    }

    // Edits a copy of the current settings and hands it back, so fields the change leaves alone
    // keep their values and successive calls add up.
    void set(const std::function<void(Sim::LuciPanel::Settings &)> &change)
    {
        Sim::LuciPanel::Settings s = panel->settings();
        change(s);
        panel->setSettings(s);
    }

    Device device() const
    {
        Device d;
        d.ip = miner->address();
        d.brand = "WhatsMiner";
        d.model = "WhatsMiner M30S++_VH60";
        // Must stay the MAC of the constructor's reply, C8:10:AA:BB:CC:DD, written in lower case
        // without colons.
        d.mac = "c810aabbccdd";
        return d;
    }

    Activation::Result check(const QString &password = panelPassword) const
    {
        return Activation::execute(device(), {"admin", password}, {}, Activation::check, {});
    }

    QList<Entry> posts() const
    {
        QList<Entry> out;
        for (const Entry &e : panel->log()) {
            if (e.method == "POST" && e.path != "/cgi-bin/luci")
                out.append(e);
        }
        return out;
    }

    QList<Entry> logins() const
    {
        QList<Entry> out;
        for (const Entry &e : panel->log()) {
            if (e.method == "POST" && e.path == "/cgi-bin/luci")
                out.append(e);
        }
        return out;
    }

    int gets(const QString &path) const
    {
        int n = 0;
        for (const Entry &e : panel->log())
            n += e.method == "GET" && e.path == path.toUtf8();
        return n;
    }

    // The pointers below come from sim, so they hold only while it lives.
    Sim::Simulator sim;
    Sim::Miner *miner = nullptr;
    Sim::WhatsMinerWrite *api = nullptr;
    Sim::LuciPanel *panel = nullptr;
    bool started = false;
};

} // namespace AccessKit
