#pragma once

#include <QByteArray>

// A JSON number as QJsonDocument::toJson writes it, byte for byte, without Qt's generic
// number formatting: a whole number below 2^64 in plain digits, any other in the shortest
// form that reads back the same (exponent form only where it is shorter, or below 1e-4), a
// non-finite one as null.
namespace JsonNumber {

void append(QByteArray &out, double value);

} // namespace JsonNumber
