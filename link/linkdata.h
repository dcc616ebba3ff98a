#pragma once

#include "core.h"

#include <QJsonObject>
#include <QString>
#include <QVector>

// Small pieces of the farm link shared by the hub's sources: ids, cleaned texts and the
// identity of a shared miner.
namespace LinkData {

// 16 random bytes as 32 lower-case hex digits; empty when the random generator fails.
QString randomId();
// Exactly 32 characters of 0-9 and a-f.
bool isId(const QString &text);
// The value under key when it is a string that isId accepts, else empty.
QString idOf(const QJsonObject &object, const char *key);

// The first limit characters of text without control, format and line or paragraph
// separator characters, trimmed.
QString clean(const QString &text, int limit);

// A miner with only the ip, mac, brand and model of device, every other field unread.
Device bare(const Device &device);

// "ip", "mac", "brand" and "model" of a miner as links publish and store them.
QJsonObject identity(const Device &device);

// Whether the miners may be shared on one link: 1 to 128 of them, each with a MAC in normal
// form and a canonical private (not loopback) IPv4 address, neither seen before in the list,
// and a brand and a model.
bool validScope(const QVector<Device> &devices);

} // namespace LinkData
