// The power-limit automation's hooks in the scan and on the dashboard. The automation itself
// is not part of this build: the session never gains members, so the hooks have nothing to
// sample, announce or end, and the footer shows the farm's power alone.
#include "window.h"

#include "energyhistory.h"

#include <QPushButton>

void Window::energyAlerts()
{
    alertCount = 0;
}

void Window::energyPoll(qint64 seconds)
{
    Q_UNUSED(seconds)
}

void Window::energyFooter()
{
    if (energyButton) {
        const Farm::Totals sum = Farm::aggregate(devices, settings);
        energyButton->setText(Farm::metric(sum.powered > 0 ? sum.kilowatts : -1, 2)
                              + pick(" kW", " кВт"));
    }
    if (energyNotice)
        energyNotice->setText(energyStatus);
}

void Window::energyDialog()
{
}

void Window::disableEnergy(bool restore)
{
    Q_UNUSED(restore)
    energy = EnergyPlan::Session();
    energyStatus.clear();
}
