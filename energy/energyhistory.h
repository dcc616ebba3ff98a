#pragma once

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

} // namespace EnergyHistory
