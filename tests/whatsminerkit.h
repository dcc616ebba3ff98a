#pragma once

// A simulated WhatsMiner for the web-panel operation tests: a miner on an address of its
// own with its write API and its LuCI panel, and the panel's request log by path.
#include "luciserver.h"
#include "simulator.h"
#include "testkit.h"
#include "whatsminerwrite.h"

#include <curl/curl.h>

namespace WhatsMinerKit {

class Fixture {
protected:
    Sim::Simulator sim;
    QString ip;
    Sim::LuciPanel *luci = nullptr;
    Sim::WhatsMinerWrite *api = nullptr;

    // Adds the miner and starts the simulator, with the HTTP library set up meanwhile.
    bool startMiner(QString *error)
    {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            *error = QStringLiteral("curl_global_init failed");
            return false;
        }
        Sim::Miner &miner = TestKit::addMiner(sim);
        ip = miner.address();
        api = &sim.addWriteApi(miner, Sim::WriteSettings());
        luci = &sim.addLuci(ip);
        if (sim.start(error))
            return true;
        *error += QStringLiteral(" (port 443 needs root)");
        return false;
    }

    void stopMiner()
    {
        sim.stop();
        curl_global_cleanup();
    }

    // The panel's requests whose path ends with ending, of one method when given.
    QList<Sim::LuciPanel::Entry> requests(const char *ending, const QByteArray &method = QByteArray()) const
    {
        QList<Sim::LuciPanel::Entry> out;
        for (const Sim::LuciPanel::Entry &e : luci->log()) {
            if (e.path.endsWith(ending) && (method.isEmpty() || e.method == method))
                out << e;
        }
        return out;
    }
};

} // namespace WhatsMinerKit
