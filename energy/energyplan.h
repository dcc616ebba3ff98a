#pragma once

#include "core.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QVector>

// The farm power-limit automation's decisions and its memory between scans. Pure logic: the
// caller passes the readings, the limit in force and a clock of whole seconds since the
// automation was enabled; nothing here reads a clock, touches the network or the settings.
namespace EnergyPlan {

// One scanned device as the automation sees it.
struct Meter {
    Device device;
    double watts = -1;     // W counted against the limit: reported, or the manual reading
    bool control = false;  // a usable API login exists and may be used
    bool identity = false; // the MAC is the one the inventory holds for the address
    int lastTarget = 0;    // W, last limit an earlier session sent in this work mode; 0 unknown
    int start = 0;         // W, power before an earlier session's first reduction; 0 unknown
};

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

// The meter's power in whole watts for the limit, or 0 when it has no usable one.
int watts(const Meter &meter);
// The lowest power a reduction may reach from a reference power: 80 % rounded up.
int floorWatts(int watts);
// Whether the automation may send a power limit to this miner.
bool candidate(const Meter &meter);

// The automation is on exactly while members is not empty. Clocks are whole seconds.
struct Session {
    QMap<QString, Member> members;
    qint64 overSince = -1;
    qint64 lastSample = -1;
    qint64 sentAt = -1;
    int limit = 0;
    Step lastStep;
    bool sending = false;

    // Turns the automation on for this farm; selected holds the normalised MACs that may be
    // reduced. False, with the session unchanged, when the farm cannot be trusted.
    bool start(const QVector<Meter> &meters, const QSet<QString> &selected);
    // One decision after a completed whole-farm scan.
    Step sample(const QVector<Meter> &meters, int limit, qint64 clock);
    // The outcome of the command a reduce step asked for.
    void sent(bool ok);
    // Ends the automation.
    void off();

private:
    Step end(int kind);
};

} // namespace EnergyPlan
