// bench_energy [ROUNDS]
// The energy record of a farm of 1024 miners whose histories are full (96 samples each): the
// time of one EnergyHistory::record beside a reference that keeps the same settings keys and
// only splices the new sample into each stored text (drops the oldest entry, appends the new
// one), on a copy of the same farm in the same process, round by round. Also the time of
// writing the settings file out afterwards, as the end of a scan does.
// Target: the median record at most 6 times the median reference (release build).
#include "energyhistory.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <charconv>
#include <vector>

namespace {

const QString samples = QStringLiteral("energyHistory/samples/");
const QString daily = QStringLiteral("energyHistory/daily");

void appendNumber(QByteArray &out, double value)
{
    char text[32];
    out.append(text, int(std::to_chars(text, text + sizeof text, value).ptr - text));
}

// The least a record must do: per miner, the stored text read, its oldest entry cut, the new
// sample appended and the text written back; the daily record written.
void spliceReference(QSettings &settings, const QVector<Device> &farm, qint64 t)
{
    for (const Device &device : farm) {
        const QString key = samples + device.mac;
        const QByteArray text = settings.value(key).toByteArray();
        const int cut = text.indexOf("],[") + 2;
        QByteArray next;
        next.reserve(text.size() + 48);
        next.append('[');
        next.append(text.constData() + cut, text.size() - cut - 1);
        next.append(",[", 2);
        appendNumber(next, double(t));
        next.append(',');
        appendNumber(next, device.watts);
        next.append(',');
        appendNumber(next, device.rate);
        next.append(",false]]", 8);
        settings.setValue(key, next);
    }
    const QByteArray previous = settings.value(daily).toByteArray();
    settings.setValue(daily, QByteArray(previous).replace(0, 1, "{"));
}

double median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? double(values[n / 2]) : (double(values[n / 2 - 1]) + double(values[n / 2])) / 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 9;
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("farm.ini")), QSettings::IniFormat);
    QSettings reference(dir.filePath(QStringLiteral("reference.ini")), QSettings::IniFormat);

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
    // The reference starts from the same stored texts.
    for (const QString &key : settings.allKeys())
        reference.setValue(key, settings.value(key));
    reference.sync();

    QTextStream out(stdout);
    std::vector<qint64> records;
    std::vector<qint64> references;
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
        clock.restart();
        spliceReference(reference, farm, when.toSecsSinceEpoch());
        const qint64 splice = clock.nsecsElapsed();
        reference.sync();
        records.push_back(record);
        references.push_back(splice);
        worstSync = std::max(worstSync, sync);
        out << QStringLiteral("round %1: record %2 ms, splice reference %3 ms, settings write-out %4 ms\n")
                   .arg(round + 1)
                   .arg(double(record) / 1e6, 0, 'f', 1)
                   .arg(double(splice) / 1e6, 0, 'f', 1)
                   .arg(double(sync) / 1e6, 0, 'f', 1);
        when = when.addSecs(60);
    }
    const double ratio = median(records) / std::max(1.0, median(references));
    const bool met = ratio <= 6;
    out << QStringLiteral("median: record %1 ms, splice reference %2 ms: %3x (target at most 6x: %4); "
                          "worst settings write-out %5 ms\n")
               .arg(median(records) / 1e6, 0, 'f', 1)
               .arg(median(references) / 1e6, 0, 'f', 1)
               .arg(ratio, 0, 'f', 2)
               .arg(met ? QStringLiteral("met") : QStringLiteral("missed"))
               .arg(double(worstSync) / 1e6, 0, 'f', 1);
    return met ? 0 : 1;
}
