#pragma once

#include "core.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <initializer_list>

// Field readers that absorb the firmware variants of the miners' replies: a reading comes
// from the first key of a fixed list that yields a usable value. Internal to telemetry
// decoding; declared here so that the decoder's sources and tests share them.
namespace Telemetry::detail {

using Keys = std::initializer_list<const char *>;

// The value as a number when it is finite, 0 or more and below 1e18; otherwise -1.
double number(const QJsonValue &value);
// The first usable number among the keys, or -1.
double metric(const QJsonObject &object, Keys keys);
// The first non-empty string or number text among the keys, simplified and cut to 256.
QString text(const QJsonObject &object, Keys keys);
// An object as it is, or the first element of an array.
QJsonObject first(const QJsonValue &value);
// An object as a one-row array, or the array itself.
QJsonArray rows(const QJsonValue &value);
// Canonical work-mode name, or empty.
QString mode(const QString &text);
// The model name with the brand in front, spelled as the brand.
QString branded(const QString &brand, const QString &model);
// Up to 16 usable values, at most limit each, joined by " / ".
QString sensorList(const QJsonArray &values, int limit);
// The numbered keys prefix1, prefix2, ... as a sensor list.
QString indexed(const QJsonObject &object, const char *prefix, int limit);
// Sets pool and worker from the active pool, or from the first pool with an address.
void readPool(Device &device, const QJsonArray &pools);
// The factor that turns a reply's rates into GH/s as the reply's rows state it in their
// hashrate texts: the first "RT HASHRATE"/"AV HASHRATE" of any row, else the first chain text
// ("CHAIN AVG HASHRATEn"); -1 when the reply states none.
double statedScale(const QJsonArray &rows);
// Fills the fields of the device that are still unset. replyScale is statedScale of the reply
// the object is a row of: where the object names no unit of its own, the reply's decides.
void readMeasures(Device &device, const QJsonObject &object, double replyScale = -1);

// Whitespace simplified and cut to 256 characters, as every copied reply text is.
QString clip(const QString &text);

} // namespace Telemetry::detail
