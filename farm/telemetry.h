#pragma once

#include "core.h"

#include <QJsonObject>
#include <QString>

namespace Telemetry {

// The raw replies of one miner, each the whole reply object as the transport returned it
// (an empty object when the command was not sent or got no reply).
struct Packets {
    QJsonObject summary;      // "summary", 4028
    QJsonObject stats;        // "stats", 4028
    QJsonObject devDetails;   // "devdetails", 4028
    QJsonObject devs;         // "devs", 4028
    QJsonObject pools;        // "pools", 4028, or {"POOLS": [...]} from the v3 pool list
    QJsonObject minerInfo;    // "get_miner_info", 4028
    QJsonObject psu;          // "get_psu", 4028
    QJsonObject getVersion;   // "get_version", 4028
    QJsonObject deviceInfo;   // "get.device.info", 4433
    QJsonObject minerStatus;  // "get.miner.status" summary+pools, 4433
    QJsonObject minerSetting; // "get.miner.setting", 4433
    QJsonObject systemInfo;   // web page /cgi-bin/get_system_info.cgi
    QJsonObject webStats;     // web page /cgi-bin/stats.cgi
    bool stopped = false;     // the WhatsMiner reported that mining is stopped
    QJsonObject edevs;        // "get.miner.status" edevs, 4433
    QJsonObject version;      // "version", 4028
};

// MAC text to 12 lower-case hex digits; empty for anything that is not a unicast MAC.
QString normalizeMac(const QString &text);

} // namespace Telemetry
