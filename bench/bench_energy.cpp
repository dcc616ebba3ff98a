// bench_energy [ROUNDS]
// The energy record of a farm of 1024 miners whose histories are full (96 samples each):
// the time of one EnergyHistory::record, and beside it the time of writing the settings
// file out afterwards, as the end of a scan does. Target: record under 150 ms (release build).
#include "energyhistory.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5;
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("farm.ini")), QSettings::IniFormat);

    QVector<Device> farm;
    for (int i = 0; i < 1024; ++i) {
        Device device;
        device.ip = QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256);
        device.brand = QStringLiteral("WhatsMiner");
        device.model = QStringLiteral("WhatsMiner M50S");
        device.mac = QStringLiteral("c81122%1").arg(i, 6, 16, QLatin1Char('0'));
        device.mode = QStringLiteral("Normal");
        device.online = true;
        device.rate = 120.5 + i % 7;
        device.watts = 3300 + i % 200;
        farm.append(device);
    }
    EnergyHistory::Rates rates;
    rates.dayPrice = 5.2;
    rates.nightPrice = 2.4;
    rates.split = true;

    QDateTime when = QDateTime::currentDateTime();
    when.setTime(QTime(12, 0));
    for (int i = 0; i < 96; ++i) {
        EnergyHistory::record(settings, farm, when, rates);
        when = when.addSecs(60);
    }
    settings.sync();

    QTextStream out(stdout);
    qint64 worstRecord = 0;
    qint64 worstSync = 0;
    for (int round = 0; round < rounds; ++round) {
        for (Device &device : farm)
            device.watts += 1;
        QElapsedTimer clock;
        clock.start();
        EnergyHistory::record(settings, farm, when, rates);
        const qint64 record = clock.nsecsElapsed();
        clock.restart();
        settings.sync();
        const qint64 sync = clock.nsecsElapsed();
        worstRecord = std::max(worstRecord, record);
        worstSync = std::max(worstSync, sync);
        out << QStringLiteral("round %1: record %2 ms, settings write-out %3 ms\n")
                   .arg(round + 1)
                   .arg(double(record) / 1e6, 0, 'f', 1)
                   .arg(double(sync) / 1e6, 0, 'f', 1);
        when = when.addSecs(60);
    }
    const bool met = worstRecord < 150 * 1000000LL;
    out << QStringLiteral("worst: record %1 ms (target under 150 ms: %2), settings write-out %3 ms\n")
               .arg(double(worstRecord) / 1e6, 0, 'f', 1)
               .arg(met ? QStringLiteral("met") : QStringLiteral("missed"))
               .arg(double(worstSync) / 1e6, 0, 'f', 1);
    return met ? 0 : 1;
}
