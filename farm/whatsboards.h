#pragma once

#include "core.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

// WhatsMiner hash boards from the CGMiner-style "DEVS" rows and the API v3 "edevs" rows.
// Internal to telemetry decoding; declared here for the decoder and its tests.
namespace Telemetry::detail {

// The board index a row names ("Slot", "slot", "ASC", "id": a whole number 0 to 31, else -1),
// or the fallback when the row names none.
int boardIndex(const QJsonObject &row, int fallback);

// True when the value's text form is "false", "0" or "no" (any case, blanks trimmed).
bool negativeFlag(const QJsonValue &value);

// Merges both board lists into the device's health reading (GH/s, ascending index), derives
// the device's total rates from complete lists when the miner reported none, notes an
// incomplete list and runs the peer comparison. expected is the declared board count, or -1.
void whatsBoards(Device &device, const QJsonArray &devs, const QJsonArray &edevs, const QJsonObject &summary,
    const QJsonObject &v3Summary, int expected);

} // namespace Telemetry::detail
