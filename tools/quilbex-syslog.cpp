// quilbex-syslog FILE
// What the system-log reader makes of FILE, a WhatsMiner's log page of at most 8 MiB, as one
// compact JSON line: {"error":N,"events":[{"time","code","board","chip"}...],"losses":N,
// "restorations":N,"firstLoss":T,"lastLoss":T,"lastRecovery":T}; error is 0 for a page read as
// a system log, else 3.
// Exit 0 once printed, 64 on a usage error, 65 for a file over 8 MiB, 66 for an unreadable FILE.
#include "lucihttp.h"
#include "pools.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() != 1 || args.at(0).startsWith(QLatin1Char('-'))) {
        QTextStream(stderr) << "usage: quilbex-syslog FILE\n";
        return 64;
    }
    QFile file(args.at(0));
    if (QFileInfo(file).isDir() || !file.open(QIODevice::ReadOnly)) {
        QTextStream(stderr) << "quilbex-syslog: cannot read " << file.fileName() << '\n';
        return 66;
    }
    const QByteArray page = file.read(qint64(LuciHttp::logLimit) + 1);
    if (file.error() != QFileDevice::NoError) {
        QTextStream(stderr) << "quilbex-syslog: cannot read " << file.fileName() << '\n';
        return 66;
    }
    if (page.size() > LuciHttp::logLimit) {
        QTextStream(stderr) << "quilbex-syslog: " << file.fileName() << " is larger than 8 MiB\n";
        return 65;
    }

    const Pools::LogResult r = Pools::detail::parseHistory(page);
    QJsonArray events;
    for (const Pools::LogEvent &e : r.events)
        events.append(QJsonObject{{QStringLiteral("time"), e.time}, {QStringLiteral("code"), e.code},
            {QStringLiteral("board"), e.board}, {QStringLiteral("chip"), e.chip}});
    const QJsonObject out{{QStringLiteral("error"), int(r.error)}, {QStringLiteral("events"), events},
        {QStringLiteral("losses"), r.losses}, {QStringLiteral("restorations"), r.restorations},
        {QStringLiteral("firstLoss"), r.firstLoss}, {QStringLiteral("lastLoss"), r.lastLoss},
        {QStringLiteral("lastRecovery"), r.lastRecovery}};
    QTextStream(stdout) << QJsonDocument(out).toJson(QJsonDocument::Compact) << '\n';
    return 0;
}
