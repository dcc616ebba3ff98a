#pragma once

#include "energyhistory.h"
#include "energyplan.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

// The farm power dialog's live figures: everything the dialog shows about its form and rows
// is computed here from plain values, so that a run depends on nothing but its arguments.
namespace EnergyDialog {

// The editable fields: limits in kW, prices per kWh, the night window in minutes after
// midnight.
struct Form {
    double dayCap = 0;
    double nightCap = 0;
    double dayPrice = 0;
    double nightPrice = 0;
    int from = 1380;
    int to = 420;
    bool split = false;

    EnergyHistory::Rates rates() const;
};

// One row of the Devices tab: its meter, its tick and, where the row has one, its wattmeter box.
struct Row {
    EnergyPlan::Meter meter;
    bool ticked = false;
    bool wattBox = false;
    int boxWatts = 0; // W typed in the box; 0 means no reading
};

// What the dialog knew when it opened, and the window state it shows.
struct Facts {
    bool russian = true;
    bool demo = false;
    bool wholeFarm = true;
    bool automation = false;
    bool lastScan = true; // the window has a completed scan
    bool viewOnly = false;
    bool vaultLocked = false;
    QString energyStatus;
    EnergyHistory::Total today;
};

struct Preview {
    bool night = false;
    int limit = 0;  // W, the limit in force now
    int lowest = 0; // W, the lower of the two limits in use
    QString limitCaption;
    QString priceCaption;
    QString nightCaption;
    QString farmNow;
    QString headroom;
    QString headroomColour;
    QString forecast;
    QString today;
    QString selectedLink;
    QString refusal; // the first reason "Enable limit" cannot be used; empty when it can
    QString advice;
    bool saveEnabled = false;
    bool applyEnabled = false;
    bool applyVisible = true;
    QStringList selected; // normalised MACs of the ticked rows, in table order
};

// One run over the form and the rows at a minute of the local day. Writes the wattmeter
// boxes into their rows' meters (0 means none, so -1); touches nothing else.
Preview preview(const Form &form, QVector<Row> &rows, const Facts &facts, int minute);

// The meters in ascending numeric order of their IPv4 addresses (not stable).
void sortByAddress(QVector<EnergyPlan::Meter> &meters);

// kW as whole W, halves up.
int wattsOf(double kilowatts);

} // namespace EnergyDialog
