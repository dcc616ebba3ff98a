#pragma once

#include "core.h"

#include <QVector>

class QDateTime;
class QSettings;

// The farm's energy use and cost by tariff.
namespace EnergyHistory {

// Tariffs and the night window (minutes after midnight; the window may cross midnight).
struct Rates {
    double dayPrice = 0;
    double nightPrice = 0;
    int from = 1380;
    int to = 420;
    bool split = false;
};

// Adds the farm's energy and cost of one whole-farm scan to the daily record.
void record(QSettings &settings, const QVector<Device> &devices, const QDateTime &when, const Rates &rates);

} // namespace EnergyHistory
