#pragma once

#include "core.h"
#include "vault.h"

// One step down of a WhatsMiner's power limit through its API v3 command "set.miner.power".
namespace WattCommand {

// The outcome of reduce; the texts belong to the callers.
enum Result : int {
    accepted = 0,     // the miner accepted the limit
    changed = 1,      // not a qualifying WhatsMiner, or no longer the miner of the reading
    unavailable = 2,  // offline, no API v3, a fresh read failed, or no usable v3 session
    apiWritesOff = 3, // the miner has not granted API writes
    notSettled = 4,   // not in a steady state that allows this step
    invalid = 5,      // target or reference outside the allowed range
    credentials = 6,  // API login missing, malformed or refused
    rejected = 7,     // the miner answered the command with an error
    unconfirmed = 8,  // sent, but no reply confirmed it
};

// Lowers the power limit of the miner of the reading device to target watts, reference
// being the power from which the caller's reduction started. Every check on the reading
// and on three fresh API reads (device information, settings, status) runs before the one
// write; the result is judged by the miner's reply alone. Blocking: at most five exchanges
// of 1800 ms each; safe on any pool thread.
int reduce(const Device &device, const Login &login, int target, int reference);

} // namespace WattCommand
