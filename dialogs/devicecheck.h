#pragma once

#include "core.h"
#include "pools.h"

#include <QString>
#include <QVector>

#include <functional>

class Window;

// Shared by the device dialogs' write tasks; not for use outside dialogs/.
namespace Dialogs {

// Whether the miner at the device's address is still the one the user saw: one fresh
// telemetry read without any login, profile or expected identity (so no credential leaves
// this PC), compared by address, brand, model and MAC. Blocking; safe on any pool thread.
bool sameDevice(const Device &device);

// A batch write over devices in order: each miner passes sameDevice (else changed) before
// write(i) is asked of it, and the first code that is not confirmed ends the batch. One
// code per device attempted, the failing one last. Blocking; for the write tasks.
QVector<Pools::Error> writeEach(const QVector<Device> &devices, const std::function<Pools::Error(int)> &write);

// What the result of a batch write says: each device's line is its address, separator and
// the text of its code, or skipped after the failure; each device with a code gets the
// activity line of its address and the words for a confirmed or another code.
struct BatchTexts {
    QString separator;
    std::function<QString(Pools::Error)> text;
    QString skipped;
    QString confirmedRu, confirmedEn;
    QString otherRu, otherEn;
    QString closing; // after the lines and a blank line
};

// Logs a batch write's devices and shows the lines as an information message.
void reportBatch(Window &window, const QVector<Device> &devices, const QVector<Pools::Error> &codes,
                 const BatchTexts &texts);

} // namespace Dialogs
