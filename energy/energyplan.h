#pragma once

#include "core.h"

#include <QMap>
#include <QString>

// The farm power-limit automation's memory between scans.
namespace EnergyPlan {

// One device of a running session, keyed in the session by its normalised MAC.
struct Member {
    QString ip;
    QString model;
    QString brand;
    QString mode;
    QString firmware;
    QString apiVersion;
    int start = 0; // W, reference power for the floor of reductions
    int limit = 0; // W, the miner's present cap
    bool selected = false;
    bool manual = false;
};

// The answer of one sample of the automation.
struct Step {
    enum Kind : int {
        idle = 0,
        withinLimit = 1,
        confirmingExcess = 2,
        readingsMissing = 3,
        rosterChanged = 4,
        noReductionLeft = 5,
        checkingReduction = 6,
        unconfirmed = 7,
        reduce = 8,
        reductionConfirmed = 9,
    };
    int kind = idle;
    Device device;
    int target = 0;    // W
    int reference = 0; // W
};

// The automation is on exactly while members is not empty. Clocks are whole seconds.
struct Session {
    QMap<QString, Member> members;
    qint64 overSince = -1;
    qint64 lastSample = -1;
    qint64 sentAt = -1;
    int limit = 0;
    Step lastStep;
    bool sending = false;
};

} // namespace EnergyPlan
