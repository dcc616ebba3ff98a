#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>

// JSON from outside the program (miner replies, web pages). Qt 5.15's parser keeps a key
// repeated inside one object by its later value but never frees the earlier value when that
// is a non-empty array or object, so a device repeating keys would grow the program at every
// read. parse() gives exactly what QJsonDocument::fromJson gives (document, error code and
// offset) without that leak, with two exceptions where Qt is not consistent itself: in an object
// of more than 16 members Qt keeps a repeated key's earlier or later value by chance, parse()
// the later; and where Qt takes keys for one by rules that disagree (a U+FFFD written as bytes
// equals a lone high and a lone low surrogate escape, which differ), parse() may keep fewer of
// them than Qt.
namespace SafeJson {

QJsonDocument parse(const QByteArray &bytes, QJsonParseError *error = nullptr);

} // namespace SafeJson
