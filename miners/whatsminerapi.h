#pragma once

#include <QJsonObject>
#include <QString>

class QJsonValue;

// Checks shared by everything that talks to WhatsMiner miners.
namespace WhatsMinerApi {

enum MiningState { unknown = 0, mining = 1, stopped = 2 };

// True for a private (192.168/16, 10/8, 172.16/12) or loopback IPv4 address.
bool isLocalIpv4(const QString &address);

// The API-write switch of a "get.device.info" msg object: 1 on, 0 off, -1 not reported,
// -2 invalid or contradictory.
int apiSwitch(const QJsonObject &info);

// Whether the miner's mining service runs: "status" on 4028 and, when allowed, API v3's
// device information on 4433. At most two requests of 1800 ms.
int readMiningState(const QString &address, bool allowV3);

namespace detail {
// One flag value as a mining state; stoppedWhenTrue for flags such as "mineroff".
int flag(const QJsonValue &value, bool stoppedWhenTrue);
} // namespace detail

} // namespace WhatsMinerApi
