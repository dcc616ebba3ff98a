#pragma once

#include "core.h"

#include <QString>
#include <QVector>

class QSettings;
class QWidget;

// The efficiency comparison of the farm power dialog: the SHA-256 miners ranked by energy per
// terahash, a status and a one-sentence diagnosis for each, and the chosen miner's J/TH
// history. The ranking and its texts are plain functions; create() builds the tab page.
namespace EfficiencyWidget {

// One listed miner.
struct Row {
    Device device;
    double power = -1; // W, reported or manual; -1 unknown (always for an offline miner)
    double jth = -1;   // J/TH; -1 not computed
    bool manual = false;

    // The cells as the table shows them.
    QString wattsText() const;
    QString rateText() const;
    QString jthText() const;
    // The status word or line, and whether it is shown in the warning colour.
    QString status(bool russian) const;
    bool warning() const;
    // The diagnosis under the table when the row is chosen.
    QString explanation(bool russian) const;
};

struct Ranking {
    QVector<Row> rows; // least efficient first
    QString heading;   // with no rows, the tab's single text
    QString subtitle;
};

// Whether the device's model is one of the SHA-256 families compared here.
bool sha256(const Device &device);

// The ranking of the SHA-256 miners of the list; power comes from the settings' manual readings
// where a miner reports none.
Ranking rank(const QVector<Device> &devices, const QSettings &settings, bool russian);

// The one-sentence diagnosis of a miner's reading.
QString diagnosis(const Device &device, bool russian);

// The short label of the miner's first firmware event ("Network · 714"); empty without events.
QString eventLabel(const Device &device, bool russian);

// The tab page, a child of parent: the ranking, the diagnosis of the chosen row and its trend.
QWidget *create(const QVector<Device> &devices, QSettings &settings, bool russian, QWidget *parent);

} // namespace EfficiencyWidget
