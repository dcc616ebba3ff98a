#pragma once

// Published farm data as a site PC sends it, for the tests of the operator's viewer, its
// miner control window and the remote farm dialog.

#include "linkviewer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QTableWidget>
#include <QVector>

namespace LinkViewKit {

// An online miner that answers everything the viewer shows.
inline QJsonObject miner(const QString &ip, const QString &mac, const QString &brand, const QString &model)
{
    return {{QStringLiteral("ip"), ip},
            {QStringLiteral("mac"), mac},
            {QStringLiteral("brand"), brand},
            {QStringLiteral("model"), model},
            {QStringLiteral("online"), true},
            {QStringLiteral("current"), 100.0},
            {QStringLiteral("average"), 99.5},
            {QStringLiteral("watts"), 3250},
            {QStringLiteral("uptime"), 3600},
            {QStringLiteral("mode"), QStringLiteral("Normal")},
            {QStringLiteral("temperatures"), QStringLiteral("61 / 63")},
            {QStringLiteral("fans"), QStringLiteral("5400 / 5520")},
            {QStringLiteral("firmware"), QStringLiteral("20240101")},
            {QStringLiteral("pool"), QStringLiteral("pool.example.com:3333")},
            {QStringLiteral("worker"), QStringLiteral("farm.one")},
            {QStringLiteral("apiVersion"), QStringLiteral("3.0.1")},
            {QStringLiteral("apiSwitch"), 1},
            {QStringLiteral("level"), 0},
            {QStringLiteral("boards"), QJsonArray{33.0, 33.5, 33.5}}};
}

inline QJsonObject whatsMiner(int n)
{
    return miner(QStringLiteral("10.0.0.%1").arg(10 + n), QStringLiteral("c8:1f:66:00:00:%1").arg(10 + n),
                 QStringLiteral("WhatsMiner"), QStringLiteral("WhatsMiner M30S+"));
}

inline QJsonObject antminer(int n)
{
    return miner(QStringLiteral("10.0.0.%1").arg(50 + n), QStringLiteral("0c:2a:86:00:00:%1").arg(10 + n),
                 QStringLiteral("Antminer"), QStringLiteral("Antminer S19"));
}

inline QJsonObject farm(const QString &id, const QVector<QJsonObject> &devices, qint64 stamp = 1798300000,
                        const QJsonArray &events = {})
{
    QJsonArray list;
    for (const QJsonObject &device : devices)
        list.append(device);
    return {{QStringLiteral("farmId"), id},
            {QStringLiteral("stamp"), stamp},
            {QStringLiteral("devices"), list},
            {QStringLiteral("events"), events}};
}

inline QJsonObject with(QJsonObject device, const QString &key, const QJsonValue &value)
{
    if (value.isUndefined())
        device.remove(key);
    else
        device.insert(key, value);
    return device;
}

inline QString cell(const LinkViewer &viewer, int row, int column)
{
    const QTableWidgetItem *item = viewer.table->item(row, column);
    return item ? item->text() : QString();
}

inline void select(LinkViewer &viewer, int row)
{
    viewer.table->selectRow(row);
}

} // namespace LinkViewKit
