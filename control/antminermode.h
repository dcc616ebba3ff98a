#pragma once

#include "powermode.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// The pieces of an Antminer's configuration that its work-mode and pool writers share.
namespace AntminerMode {

// "Normal" for 0, "Sleep" for 1 (a JSON number or a text alike), else empty.
QString modeName(const QJsonValue &value);

// The text of a configuration value: a string unchanged, a number in its shortest decimal
// form, empty for anything else.
QString valueText(const QJsonValue &value);

// The configuration object as set_miner_conf.cgi takes it, compact with its keys in
// alphabetical order at every level: the fan settings and frequency level of config sent
// back as they were, the given pools and the work mode as a number.
QByteArray writeBody(const QJsonObject &config, const QJsonArray &pools, int mode);

} // namespace AntminerMode
