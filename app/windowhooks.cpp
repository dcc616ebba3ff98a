// Window members that belong to the features built on top of the main window (LED location,
// the power-limit automation), in the least form that keeps the window
// consistent until those features fill them in.
#include "window.h"

#include "linkhub.h"

#include <QPushButton>

void Window::loadEnergy()
{
    const auto price = [this](const char *key) {
        bool ok = false;
        const double value = settings.value(QLatin1String(key), 0.0).toDouble(&ok);
        if (!ok || !(value > 0))
            return 0.0;
        return qMin(value, 1000000.0);
    };
    const auto clamped = [this](const char *key, int fallback, int low, int high) {
        bool ok = false;
        const int value = settings.value(QLatin1String(key), fallback).toInt(&ok);
        return ok ? qBound(low, value, high) : fallback;
    };
    dayWatts = clamped("energy/dayWatts", 0, 0, 100000000);
    nightWatts = clamped("energy/nightWatts", 0, 0, 100000000);
    rates.dayPrice = price("energy/dayPrice");
    rates.nightPrice = price("energy/nightPrice");
    rates.from = clamped("energy/from", 1380, 0, 1439);
    rates.to = clamped("energy/to", 420, 0, 1439);
    rates.split = settings.value(QStringLiteral("energy/split"), false).toBool() && rates.to != rates.from;
    energyNotify = settings.value(QStringLiteral("energy/notify"), false).toBool();
}

void Window::stopLed()
{
    if (ledTarget.ip.isEmpty())
        return;
    if (busy || scanning) {
        ledStopPending = true;
        return;
    }
    ledStopPending = false;
    ledTimer.stop();
    // Restoring the miner's LED is the LED operation's; without it the target stays, so a
    // pending close keeps waiting rather than leaving a miner blinking unnoticed.
}

void Window::showLinkBadge()
{
    // The header makes no badge until the farm link dialog exists; then it shows while a link
    // or a pairing is active.
    if (!hub || !linkBadge)
        return;
    linkBadge->setVisible(hub->active());
}
