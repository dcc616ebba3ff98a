#pragma once

#include "core.h"

// Shared by the device dialogs' write tasks; not for use outside dialogs/.
namespace Dialogs {

// Whether the miner at the device's address is still the one the user saw: one fresh
// telemetry read without any login, profile or expected identity (so no credential leaves
// this PC), compared by address, brand, model and MAC. Blocking; safe on any pool thread.
bool sameDevice(const Device &device);

} // namespace Dialogs
