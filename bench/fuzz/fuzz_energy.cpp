// The energy record's stored values over any bytes: a miner's sample list and the daily
// record as the settings file may hold them, read back, then two new readings recorded on top
// (the second splices what the first wrote) and read back again.
#include "energyhistory.h"

#include <QDateTime>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    static QTemporaryDir dir;
    static QSettings settings(dir.filePath(QStringLiteral("farm.ini")), QSettings::IniFormat);
    const QByteArray value(reinterpret_cast<const char *>(data), int(size));
    const QString mac = QStringLiteral("c81122334401");
    settings.setValue(QStringLiteral("energyHistory/samples/") + mac, value);
    settings.setValue(QStringLiteral("energyHistory/daily"), value);
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1781093000);
    EnergyHistory::history(settings, mac);
    EnergyHistory::today(settings, now);
    Device device;
    device.ip = QStringLiteral("10.0.0.1");
    device.mac = mac;
    device.online = true;
    device.watts = 3400;
    device.rate = 100;
    EnergyHistory::Rates rates;
    rates.dayPrice = 5;
    EnergyHistory::record(settings, {device}, now, rates);
    device.watts = 3400.5;
    EnergyHistory::record(settings, {device}, now.addSecs(30), rates);
    EnergyHistory::history(settings, mac);
    EnergyHistory::today(settings, now.addSecs(30));
    return 0;
}
