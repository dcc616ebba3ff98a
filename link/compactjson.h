#pragma once

#include <QByteArray>
#include <QJsonObject>

// Compact JSON text of a message, byte for byte what QJsonDocument::toJson(Compact) writes,
// written in one pass over the values. The farm link serialises every message it seals, some
// of them half a megabyte; Qt's writer spends most of a sealed exchange on those.
namespace CompactJson {

// The text, or an empty array when it would not fit in a QByteArray.
QByteArray write(const QJsonObject &object);

} // namespace CompactJson
