#pragma once

#include "pools.h"

#include <QByteArray>
#include <QMap>
#include <QString>

namespace LuciHttp {
struct Luci;
}

// A WhatsMiner's pools, kept in the pool form of its mining program's page on the LuCI web
// panel. The page is read strictly: exactly the nine pool fields, the form's token and at
// most a coin type, each once and enabled, or nothing.
namespace Pools::detail {

inline const QString poolPrefix = QStringLiteral("cbid.pools.default.pool");
inline const QString coinKey = QStringLiteral("cbid.pools.default.coin_type");

// The pool form as read: the section whose page answered ("btminer" or "cgminer") and every
// field posted back.
struct WhatsForm {
    QString section;
    QMap<QString, QString> fields;
};

// The pool form page's body: 0 with the three slots and the form's fields, or 3 with
// neither for a page that is not clean UTF-8 or not exactly the expected form.
Snapshot readPoolPage(const QByteArray &body, QMap<QString, QString> &fields);

// One login and the pool form read on its connection.
Snapshot readWhatsPools(const Target &target);

// The pool form of the first section whose page is served, on a logged-in session.
Snapshot readWhats(LuciHttp::Luci &luci, WhatsForm &form);

// One login; the form read, the post, the read-back and, while the miner mines, the
// restart of its mining service, all on that connection.
Error saveWhats(const Target &target, const QVector<Entry> &old, const QVector<Entry> &next);

} // namespace Pools::detail
