#pragma once

#include "antminerkit.h"
#include "httpminer.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// The S19 at the remote site of the VPN tests: its address, MAC, login and web panel.
namespace RemoteKit {

inline const QString siteIp = QStringLiteral("10.20.0.5");
inline const QString siteMac = QStringLiteral("02:AB:CD:12:34:56");
inline const QString firmware = QStringLiteral("Thu Mar 10 2022 S19j");

// The system information of the S19, with its model, MAC and firmware as given.
inline QByteArray systemInfo(const QString &model = QStringLiteral("Antminer S19j Pro"), const QString &mac = siteMac,
                             const QString &fw = firmware)
{
    QJsonObject info{{QStringLiteral("minertype"), model},
                     {QStringLiteral("macaddr"), mac},
                     {QStringLiteral("ipaddress"), siteIp},
                     {QStringLiteral("system_filesystem_version"), fw},
                     {QStringLiteral("platform"), QStringLiteral("zynq")},
                     {QStringLiteral("control_board"), QStringLiteral("C52")}};
    return QJsonDocument(info).toJson(QJsonDocument::Compact);
}

// The panel (login root/root) with statistics and the sleeping configuration's pools.
inline Sim::HttpPanel panel()
{
    Sim::HttpPanel p = AntminerKit::modePanel(AntminerKit::sleepingConfig());
    p.systemInfo = systemInfo();
    p.modeStats = false;
    p.stats = "{\"STATS\":[{\"elapsed\":3600,\"rate_5s\":95123.4,\"rate_avg\":94876.5,\"rate_unit\":\"GH/s\"}]}";
    return p;
}

} // namespace RemoteKit
