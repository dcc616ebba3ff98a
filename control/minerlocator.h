#pragma once

#include <QString>

// Finding a miner on the rack by blinking its LEDs. Blocking, keeps no state: starting and
// stopping are two independent calls, each with its own connection or session.
namespace MinerLocator {

// The miner addressed; an empty ip stands for no target where the main window keeps one.
struct Target {
    QString ip;
    QString model; // as last read; its prefix chooses the protocol
    QString user;
    QString password;
};

enum Result : int {
    done = 0,         // the LED state was set and confirmed
    unavailable = 1,  // not a local address, another model, no LED page, or no usable API session
    apiWritesOff = 2, // the WhatsMiner's API writes are switched off
    loginRejected = 3, // user or password missing, or the login was refused
    rejected = 4,     // the miner answered with an error or refused the command
    unconfirmed = 5,  // the command went out, or may have, but the new state was not confirmed
};

// True when the model starts with "WhatsMiner" or "Antminer", letter case ignored.
bool supports(const QString &model);

// Starts (on) or stops the blinking of the target's LEDs; stopping hands them back to the
// firmware. Runs on a worker thread: at most two HTTP exchanges, or a WhatsMiner API session
// and one or two commands.
Result setBlinking(const Target &target, bool on);

} // namespace MinerLocator
