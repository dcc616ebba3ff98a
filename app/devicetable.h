#pragma once

#include "core.h"

#include <QString>
#include <QStringList>
#include <QTableWidgetItem>
#include <QVariant>

class QSettings;
class QTableWidget;
class Window;

// The device table's rows: sort keys, row order and the items of one row, kept from one
// refresh to the next.
namespace DeviceTable {

// Columns whose numbers are fixed (settings keys, CSV indexes).
enum Column : int {
    number = 0,
    note = 1,
    ip = 2,
    model = 3,
    mode = 4,
    power = 5,
    health = 6,
    live = 7,
    average = 8,
    temperatures = 9,
    fans = 10,
    uptime = 11,
    pool = 12,
    worker = 13,
    efficiency = 14,
    firmware = 15,
    mac = 16,
    access = 17,
    boards = 18,
    count = 19,
};

// Chip texts and tones on the Health and Boards items, read by the readout delegate.
constexpr int chipTexts = Qt::UserRole + 1;
constexpr int chipTones = Qt::UserRole + 2;

// An item of the device table. It remembers what its row's decoration gave it, so that a
// refresh sets only what changed, and makes its tooltip only when asked for it.
class Item : public QTableWidgetItem {
public:
    static constexpr int kind = QTableWidgetItem::UserType + 1;

    // Where the tooltip comes from: the cell's own text, a fixed text, outside text shown
    // literally with its numbers kept on the line of their units, or the row's device (the
    // Health and Boards readouts).
    enum class Tip { cell, fixed, plain, health, boards };

    explicit Item(const Window &window);

    // The tooltip as decorated, unless one was set on the item since the last refresh.
    QVariant data(int role) const override;
    // Whatever sets a role the decoration gives lasts until the next refresh sets it again.
    void setData(int role, const QVariant &value) override;

    // Sets the text and the foreground colour (0xRRGGBB, -1 none), each only where it differs
    // from what the item shows.
    void show(const QString &text, int ink);
    // Sets where the tooltip comes from: the text for a fixed or plain tooltip, the device's
    // position in the window's devices for the readouts.
    void showTip(Tip tip, const QString &text, int device);
    // Sets the chip texts and tones, or takes them away for empty lists.
    void showChips(const QStringList &texts, const QVariantList &tones);
    // Sets the position of the row's device in the window's devices.
    void showIndex(int index);

private:
    // What the decoration last set; after a role was set from elsewhere, a value that no
    // decoration gives, so that the next refresh sets it again.
    static constexpr int unknown = -2;
    const Window &owner;
    bool updating = false;
    QString shownText;
    int shownInk = -1;
    bool ownTip = false;
    Tip tipForm = Tip::cell;
    QString tipSource;
    int tipDevice = -1;
    QStringList chips;
    QVariantList chipTone;
    bool chipsKnown = true;
    int shownIndex = unknown;
};

// One shown device: its position in the window's devices, its cells and its sort key.
struct Row {
    int index = 0;
    QStringList cells;
    double key = -1;
};

// The numeric sort key of a column, -1 for columns that sort by their text.
double key(const Device &device, const QStringList &cells, int column, const QSettings &settings);

// Whether row a comes before row b: by key, then by the column's text ignoring case.
bool before(const Row &a, const Row &b, int column, bool ascending);

// Brings the decorated items of one row up to date, making the ones the row lacks. The
// table's model is expected to be quiet meanwhile: the caller reports the changes at once.
void fill(const Window &window, QTableWidget *table, int row, const Device &device, const Row &shown);

} // namespace DeviceTable
