#pragma once

#include "localnet.h"

#include <QString>
#include <QVector>
#include <QWidget>

class QComboBox;
class QLabel;
class QPlainTextEdit;

// Offers this PC's local networks as ready-made scan ranges above an address box: a combo
// of "my address list" and every network the lister returns, a Refresh button and a hint
// line. Choosing a network writes its ranges into the box; typing in the box switches back
// to the manual entry. Before a scan, current() checks that the chosen network is still
// exactly as it was listed. GUI thread only.
class LanPicker : public QWidget {
public:
    using Lister = QVector<LocalNet::Choice> (*)();

    // autoPick: with an empty box and exactly one network, choose that network at once.
    LanPicker(bool russian, QPlainTextEdit *addresses, bool autoPick, Lister choices);
    ~LanPicker() override;

    // Reads the networks again and rebuilds the combo; with pickSingle and exactly one
    // network, that network is chosen.
    void reload(bool pickSingle);
    // Writes item index into the box (0: the text the box had at first) and selects it.
    void choose(int index);
    // The hint for the selected item.
    void describe();
    // Selects the manual entry.
    void manual();
    // True when a scan may use the box as it is; false after resetting the picker with a
    // warning because the chosen network changed or the box no longer holds its ranges.
    bool current();

    bool russian = true;
    Lister choices = nullptr;
    QPlainTextEdit *addresses = nullptr;
    QComboBox *combo = nullptr;
    QLabel *hint = nullptr;
    QVector<LocalNet::Choice> networks;
    QString manualText;

private:
    QString pick(const char *en, const char *ru) const;
    QVector<LocalNet::Choice> list() const;
};
