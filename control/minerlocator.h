#pragma once

#include <QString>

// Finding a miner on the rack by blinking its LEDs.
namespace MinerLocator {

// The miner addressed; an empty ip stands for no target where the main window keeps one.
struct Target {
    QString ip;
    QString model;
    QString user;
    QString password;
};

} // namespace MinerLocator
