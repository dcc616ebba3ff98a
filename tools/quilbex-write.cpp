// quilbex-write ADDRESS USER PASSWORD V3CMD V3PARAM_JSON V2CMD V2FIELDS_JSON
// Opens a WhatsMiner write session and prints "status N v3 true|false"; when the status is
// 0 it sends the command in the protocol the miner speaks and prints "result N".
// V3PARAM_JSON is any JSON value ("null", "5", "\"text\"", an object); V2FIELDS_JSON a
// JSON object. Nothing secret is printed.
#include "whatsminerapi.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>

namespace {

// Parses any JSON value, wrapped in an array since a document holds only arrays and objects.
bool parseValue(const QString &text, QJsonValue &value)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson("[" + text.toUtf8() + "]", &error);
    if (error.error != QJsonParseError::NoError || doc.array().size() != 1)
        return false;
    value = doc.array().at(0);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QTextStream err(stderr);
    if (args.size() != 8) {
        err << "usage: quilbex-write ADDRESS USER PASSWORD V3CMD V3PARAM_JSON V2CMD V2FIELDS_JSON\n";
        return 64;
    }
    QJsonValue param;
    if (!parseValue(args.at(5), param)) {
        err << "quilbex-write: V3PARAM_JSON is not a JSON value\n";
        return 64;
    }
    QJsonValue fields;
    if (!parseValue(args.at(7), fields) || !fields.isObject()) {
        err << "quilbex-write: V2FIELDS_JSON must be a JSON object\n";
        return 64;
    }

    const WhatsMinerApi::WriteSession session(args.at(1), args.at(2), args.at(3));
    QTextStream out(stdout);
    out << "status " << session.status << " v3 " << (session.v3 ? "true" : "false") << '\n';
    if (session.status == WhatsMinerApi::WriteSession::ready) {
        out.flush();
        out << "result " << session.send(args.at(4), param, args.at(6), fields.toObject(), 1800) << '\n';
    }
    return 0;
}
