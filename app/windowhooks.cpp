// Window members that belong to the power-limit automation built on top of the main window,
// in the least form that keeps the window consistent until that feature fills them in.
#include "window.h"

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
