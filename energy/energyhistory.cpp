#include "energyhistory.h"

namespace EnergyHistory {

void record(QSettings &settings, const QVector<Device> &devices, const QDateTime &when, const Rates &rates)
{
    // The daily energy record joins with the power-limit automation.
    Q_UNUSED(settings)
    Q_UNUSED(devices)
    Q_UNUSED(when)
    Q_UNUSED(rates)
}

} // namespace EnergyHistory
