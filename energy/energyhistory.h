#pragma once

#include "core.h"

#include <QVector>

class QDateTime;
class QSettings;

// The farm's energy use and cost by tariff, and a short power history of every miner, kept in
// the settings as compact JSON values.
namespace EnergyHistory {

// Tariffs and the night window (minutes after midnight; the window may cross midnight).
struct Rates {
    double dayPrice = 0;
    double nightPrice = 0;
    int from = 1380;
    int to = 420;
    bool split = false;
};

// One stored reading of one miner.
struct Sample {
    qint64 time = 0;    // seconds since the epoch
    double watts = 0;   // W
    double rate = -1;   // TH/s, -1 unknown
    double jth = -1;    // J/TH, -1 unknown
    bool manual = false;
};

// Today's counted energy. All zeros: nothing valid recorded today.
struct Total {
    double kwh = 0;
    double cost = 0;
    qint64 seconds = 0;
    bool estimated = false;
};

// Whether a minute of the local day lies in the night window of split rates.
bool night(const Rates &rates, int minute);

// Today's totals for the local date of now.
Total today(const QSettings &settings, const QDateTime &now);

// The valid samples of one miner, oldest first; empty for a MAC that does not normalise.
QVector<Sample> history(const QSettings &settings, const QString &mac);

// Adds one scan's readings: a sample per plausible miner, and the energy since the previous
// complete reading to today's total when both readings are complete and close enough.
void record(QSettings &settings, const QVector<Device> &devices, const QDateTime &when, const Rates &rates);

} // namespace EnergyHistory
