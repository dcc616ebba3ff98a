#pragma once

#include "core.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <vector>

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

// Turns the raw replies of one miner into a Device: brand, model and every reading from the
// first reply and key that has it. Pure; never fails (missing or malformed replies leave
// fields unset).
Device decode(const QString &ip, const Packets &packets);

namespace detail {
// The reply slots of Packets by member name, in declaration order (tools and tests that
// load replies from files named after the members).
struct Slot {
    const char *name;
    QJsonObject Packets::*member;
};
const std::vector<Slot> &packetSlots();

// The named payload of a CGMiner-style reply (also the WhatsMiner API v2 "STATUS"/"Code"
// 131/"Msg" shape); a null value for an error reply. An empty name gives a v2 "Msg" whole.
QJsonValue legacy(const QJsonObject &reply, const char *name);
// The "msg" object of a WhatsMiner API v3 reply whose "code" is 0; otherwise empty.
QJsonObject modern(const QJsonObject &reply);
} // namespace detail

} // namespace Telemetry
