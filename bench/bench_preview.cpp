// bench_preview [ROUNDS]
// One run of the farm power dialog's live figures over 1024 rows of ticked, reducible
// WhatsMiners (the trial session included), as every keystroke in a number box costs.
// Target: under 10 ms per run (release build).
#include "energydialog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>

// Builds the rows, form and facts once, untimed, then times the same preview call in each round
// and judges the slowest one.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Text that is not a number reads as 0 and becomes 1, so the mean never divides by zero.
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 50;

    QVector<EnergyDialog::Row> rows;
    for (int i = 0; i < 1024; ++i) {
        EnergyDialog::Row row;
        // A reference into the row, so what is set here is in place when append copies the row.
        Device &device = row.meter.device;
        device.ip = QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256);
        device.brand = QStringLiteral("WhatsMiner");
        device.model = QStringLiteral("WhatsMiner M50S");
        device.mac = QStringLiteral("c81122%1").arg(i, 6, 16, QLatin1Char('0'));
        device.mode = QStringLiteral("Normal");
        device.firmware = QStringLiteral("20240101.1");
        device.apiVersion = QStringLiteral("3.0.1");
        device.apiSwitch = 1;
        device.uptime = 7200;
        device.online = true;
        // Rates cycle through 120.5 to 126.5 and watts through 3300 to 3499, so the rows are not
        // all alike.
        device.rate = 120.5 + i % 7;
        device.watts = 3300 + i % 200;
        row.meter.watts = device.watts;
        row.meter.control = true;
        row.meter.identity = true;
        row.ticked = true;
        rows.append(row);
    }
    EnergyDialog::Form form;
    form.dayCap = 3000;
    form.nightCap = 2800;
    form.split = true;
    form.dayPrice = 5.2;
    form.nightPrice = 2.4;
    EnergyDialog::Facts facts;
    facts.russian = false;

    qint64 worst = 0;
    qint64 total = 0;
    QString advice;
    for (int round = 0; round < rounds; ++round) {
        // Wall time, so a round interrupted by other work counts in full.
        QElapsedTimer clock;
        clock.start();
        const EnergyDialog::Preview preview = EnergyDialog::preview(form, rows, facts, 720);
        const qint64 spent = clock.nsecsElapsed();
        worst = std::max(worst, spent);
        total += spent;
        advice = preview.advice;
    }
    QTextStream out(stdout);
    out << "rows 1024, rounds " << rounds << '\n'
        << "preview mean " << double(total) / rounds / 1e6 << " ms, worst " << double(worst) / 1e6
        << " ms (target < 10 ms)\n"
        << "advice: " << advice << '\n';
    // Nanoseconds: the worst round decides, not the mean, and exactly 10 ms already misses.
    return worst < 10000000 ? 0 : 1;
}
