#pragma once

#include "core.h"

#include <QString>
#include <QStringList>

class QSettings;
class QTableWidget;
class Window;

// The device table's rows: sort keys, row order and the items of one row.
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

// Puts the decorated items of one row into the table.
void fill(const Window &window, QTableWidget *table, int row, const Device &device, const Row &shown);

} // namespace DeviceTable
