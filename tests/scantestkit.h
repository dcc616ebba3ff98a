#pragma once

#include "core.h"
#include "minerhealth.h"

#include <QSettings>
#include <QString>
#include <QVariant>

// Shared pieces of the scan, table and export tests.
namespace ScanTestKit {

// Writes one value into the farm.ini of a profile folder, before a window opens it.
inline void setFarmValue(const QString &profile, const QString &key, const QVariant &value)
{
    QSettings file(profile + QStringLiteral("/farm.ini"), QSettings::IniFormat);
    file.setIniCodec("UTF-8");
    file.setValue(key, value);
}

// One board's reading as the health check leaves it: a slow board's gap (in GH/s) and the
// median of its peers follow from its gap percent; other boards carry neither.
inline MinerHealth::Board board(int number, double rateGh, bool slow = false, double gapPercent = -1,
                                bool averaged = false)
{
    MinerHealth::Board b;
    b.number = number;
    b.rate = rateGh;
    b.slow = slow;
    b.gapPercent = gapPercent;
    b.averaged = averaged;
    b.gap = slow ? rateGh * gapPercent / (100 - gapPercent) : -1;
    b.peerMedian = slow ? rateGh + b.gap : -1;
    return b;
}

// An online Antminer S19 with every reading of a table row set.
inline Device s19(const QString &ip, const QString &mac)
{
    Device d;
    d.ip = ip;
    d.brand = QStringLiteral("Antminer");
    d.model = QStringLiteral("Antminer S19");
    d.mac = mac;
    d.online = true;
    d.rate = 100;
    d.rateAverage = 99.5;
    d.watts = 3250;
    d.uptime = 3661;
    d.mode = QStringLiteral("Normal");
    d.temperatures = QStringLiteral("61 / 63");
    d.fans = QStringLiteral("5400 / 5460");
    d.pool = QStringLiteral("pool.example:3333");
    d.worker = QStringLiteral("farm.s19");
    d.firmware = QStringLiteral("2023.01");
    d.access = Device::readable;
    return d;
}

} // namespace ScanTestKit
