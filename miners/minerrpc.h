#pragma once

#include <QJsonObject>
#include <QString>

// One JSON command to a miner's TCP management API: bare JSON text on 4028 (reply ended by
// a NUL), length-framed JSON on 4433. Blocking; safe on any worker thread.
namespace MinerRpc {

// The CGMiner-style API (bare JSON) and the WhatsMiner API v3 (length-framed JSON).
constexpr quint16 apiPort = 4028;
constexpr quint16 framedPort = 4433;

// The miner's reply object, or an empty object on any failure. The timeout covers the whole
// exchange; the connection wait is at most min(timeout, 1350) ms.
QJsonObject request(const QString &address, quint16 port, const QJsonObject &command, int timeoutMs);

// This PC's own IPv4 address on the subnet that holds the miner, or empty when there is
// none or the choice is ambiguous.
QString lanSource(const QString &address);

namespace detail {
// Parses a bare reply text as a JSON object; text that fails to parse is repaired once for
// the two firmware faults seen in the field ("}{" between array objects, bare nan/inf
// numbers). isObject tells an empty reply object from text that is no JSON object.
QJsonObject parseBare(const QByteArray &text, bool *isObject = nullptr);

// Drops the cached interface list, so the next lanSource call reads it afresh.
void resetInterfaceCache();
} // namespace detail

} // namespace MinerRpc
