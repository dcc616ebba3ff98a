#pragma once

#include "core.h"
#include "telemetry.h"
#include "vault.h"

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <functional>

namespace Telemetry {

// Reads one miner into a Device: the fixed command sequence over the TCP API (4028) and the
// WhatsMiner API v3 (4433), the identity check against the expected MAC and brand, the
// Antminer web panel with the web login, the WhatsMiner stopped check and board recovery,
// and the health check. Blocking, on any pool thread; anything unreliable gives the bare
// device (only the address set). The second argument is not used.
Device read(const QString &address, const Login &unused, const Login &web, const QMap<QString, Login> &profiles,
            const QString &expectedMac, const QString &expectedBrand);

namespace detail {

// One request to the miner being read: port and request object in, reply out (empty when
// there was none).
using Transport = std::function<QJsonObject(quint16 port, const QJsonObject &request)>;

// One TCP API request as MinerRpc::request makes it (address, port, command, time-out).
using Rpc = std::function<QJsonObject(const QString &, quint16, const QJsonObject &, int)>;

// read with the TCP API requests made through rpc (tests watch commands and time-outs). The
// MAC of a miner whose replies carry none comes from the neighbour table of the platform
// layer (Platform::neighbourMac, whose provider tests replace).
Device read(const QString &address, const Login &web, const QMap<QString, Login> &profiles,
            const QString &expectedMac, const QString &expectedBrand, const Rpc &rpc);

// The raw replies of one miner in the fixed order of commands and fallbacks; systemInfo,
// webStats and stopped are left empty.
Packets collect(const QString &address, const Transport &transport);

// A WhatsMiner without boards in its reading, known by its MAC: confirms the MAC once more
// and reads the board list again; takes it into packets when it gives boards.
bool recoverBoards(Packets &packets, const Device &device, const QString &expectedMac, const Transport &transport);

} // namespace detail

} // namespace Telemetry
