// What one row of the device table shows: titles, cell texts, the health verdict, the note,
// the model shown, sort keys and the decorated items with the data behind the chips, which a
// refresh updates in place and whose tooltips are made when shown.
#include "devicetable.h"

#include "pools.h"
#include "telemetry.h"
#include "visuals.h"
#include "window.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QItemSelectionModel>
#include <QSettings>
#include <QTableWidget>
#include <QVariant>

#include <cmath>

namespace {

// Stands in for every value that is missing. cells() replaces empty texts with it, so a cell text
// of a dash does not by itself prove that a value is absent; fill() asks note() again for that
// reason.
const QString dash = QStringLiteral("—");

QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// The distinct event codes in order of first appearance, with 714 moved up to the second
// place: a network problem explains many other codes.
QStringList eventCodes(const Device &device)
{
    QStringList codes;
    for (const MinerHealth::Event &event : device.health.events)
        if (!codes.contains(event.code))
            codes.append(event.code);
    const int network = codes.indexOf(QStringLiteral("714"));
    // -1 means the code is absent, and 0 and 1 are already among the first two, so only later
    // positions move. 205, 350, 714 becomes 205, 714, 350, and state() then names 714 instead of
    // hiding it in its "+1".
    if (network > 1)
        codes.move(network, 1);
    return codes;
}

// Decides the strongest tone of the Health chip: an offline device, a slow board at least 50
// percent behind, or one of the listed event codes is enough. A gap that is not a number fails the
// comparison and does not count.
bool severe(const Device &device)
{
    if (!device.online)
        return true;
    for (const MinerHealth::Board &board : device.health.boards)
        if (board.slow && board.gapPercent >= 50)
            return true;
    for (const MinerHealth::Event &event : device.health.events) {
        if (event.code == QLatin1String("205") || event.code == QLatin1String("206")
            || event.code == QLatin1String("208"))
            return true;
        bool ok = false;
        // Codes need not be numbers. A failed conversion returns 0 and clears ok, so such a code
        // cannot match the range.
        const int code = event.code.toInt(&ok);
        if (ok && code >= 350 && code <= 352)
            return true;
    }
    return false;
}

// A cell's tooltip: outside text shown literally. Only a text with "<" could be taken for
// markup, so the others are used as they are.
QString cellTip(const QString &text)
{
    return text.contains(QLatin1Char('<')) ? UiKit::plainTip(text) : text;
}

// A text in the window's language.
QString pick(const Window &window, const char *en, const char *ru)
{
    return text(window.russian ? ru : en);
}

// The tooltip of the Health readout.
QString healthTip(const Window &window, const Device &device)
{
    QStringList lines;
    const QString summary = window.boardSummary(device);
    if (!summary.isEmpty())
        lines << summary;
    // Each event gets its own line, repeats included, while the verdict from state() counts a
    // repeated code once.
    for (const MinerHealth::Event &event : device.health.events) {
        Pools::LogEvent logged;
        logged.time = event.value;
        logged.code = event.code;
        lines << event.code + QStringLiteral("  ·  ") + window.describeLog(logged);
    }
    lines << pick(window, "Show diagnostics", "Показать диагностику");
    return UiKit::plainTip(lines.join(QLatin1Char('\n')));
}

// The tooltip of the Boards readout of a device with boards.
QString boardsTip(const Window &window, const Device &device)
{
    QStringList lines;
    for (const MinerHealth::Board &board : device.health.boards) {
        // Board rates are held in GH/s, hence the division by 1000: 33500 is shown as 33.5 TH/s,
        // with as many decimals as rateDecimals() gives.
        lines << pick(window, "Board %1   •   %2 TH/s", "Плата %1   •   %2 TH/s")
                         .arg(board.number)
                         .arg(Farm::metric(board.rate / 1000, Farm::rateDecimals(device, 2)))
                     + (board.averaged ? pick(window, " (avg.)", " (среднее)") : QString());
    }
    lines << pick(window, "Open diagnostics", "Открыть диагностику");
    return UiKit::plainTip(lines.join(QLatin1Char('\n')));
}

QVariantList tones(std::initializer_list<int> values)
{
    QVariantList list;
    for (int value : values)
        list.append(value);
    return list;
}

} // namespace

// The position of a title is its column number, so the array must keep the order of
// DeviceTable::Column: "Live, TH/s" stands at index 7, as live does. A new column needs an entry
// here, in the enum and in cells().
QStringList Window::headers() const
{
    static const char *const titles[][2] = {
        {"№", "№"},
        {"Location / note", "Место / заметка"},
        {"IP", "IP"},
        {"Model", "Модель"},
        {"Work mode", "Режим работы"},
        {"Power, W", "Мощн., Вт"},
        {"Health", "Состояние"},
        {"Live, TH/s", "Тек., TH/s"},
        {"Avg., TH/s", "Сред., TH/s"},
        {"Temp., °C", "Темп., °C"},
        {"Fans, RPM", "Вент., об/мин"},
        {"Uptime", "В работе"},
        {"Pool", "Пул"},
        {"Worker", "Воркер"},
        {"J/TH", "J/TH"},
        {"Firmware", "Прошивка"},
        {"MAC", "MAC"},
        {"Web access", "Веб-доступ"},
        {"Boards, TH/s", "Платы, TH/s"},
    };
    QStringList list;
    for (const auto &title : titles)
        list.append(pick(title[0], title[1]));
    return list;
}

// Builds the texts strictly in the order of DeviceTable::Column, one append for each column.
// fill(), the sort key and the offline step below all index the list by column number, so a branch
// that appended nothing, or two texts, would shift every later cell.
QStringList Window::cells(const Device &device, int number) const
{
    const double p = Farm::power(device, settings);
    const int decimals = Farm::rateDecimals(device, 2);
    QStringList c;
    c.reserve(DeviceTable::count);
    c << QString::number(number) << note(device) << device.ip << displayModel(device)
      << Farm::mode(device.mode, russian);
    if (!device.online)
        c << dash;
    else
        c << Farm::metric(p, 0) + (p >= 0 && device.watts < 0 ? QStringLiteral(" *") : QString());
    c << state(device) << Farm::metric(device.rate, decimals) << Farm::metric(device.rateAverage, decimals)
      << device.temperatures << device.fans << Farm::up(device.uptime, russian) << device.pool << device.worker;
    // Watts divided by TH/s gives J/TH: 3400 W at 100 TH/s is 34.0. The test for a rate above zero
    // also prevents a division by zero.
    c << (device.online && p >= 0 && device.rate > 0 ? Farm::metric(p / device.rate, 1) : dash);
    c << device.firmware << device.mac.toUpper();
    switch (device.access) {
    case Device::readable:
        c << pick("Readable", "Данные прочитаны");
        break;
    case Device::loginRejected:
        c << pick("Login rejected", "Вход отклонён");
        break;
    case Device::unconfirmed:
        c << pick("Unconfirmed", "Не подтверждён");
        break;
    // Any other access value still has to append one text, or the boards cell would land in the
    // access column.
    default:
        c << pick("Not checked", "Не проверялся");
    }
    QStringList boards;
    for (const MinerHealth::Board &board : device.health.boards)
        boards << Farm::metric(board.rate / 1000, decimals) + (board.averaged ? QStringLiteral("*") : QString());
    c << boards.join(QStringLiteral(" / "));

    if (!device.online) {
        // Blanks the readings of an offline device, which may be left from an earlier reply.
        // Number, note, address, model, health and MAC stay, because they still identify the row
        // and say why it is empty.
        for (int column : {4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18})
            c[column] = dash;
    }
    // Runs last so that it also catches the empty boards text of a device without boards and a
    // missing note or MAC.
    for (QString &cell : c)
        if (cell.isEmpty())
            cell = dash;
    return c;
}

// The first check that matches is the verdict, so the order is the priority: connection, slow
// board, event codes, general health, then the reasons for having little data. Moving a check
// changes what the Health column shows for devices that match several.
QString Window::state(const Device &device) const
{
    if (!device.online)
        return pick("Offline", "Нет связи");
    for (const MinerHealth::Board &board : device.health.boards) {
        if (board.slow) {
            // Only the first slow board is named. Board 2 with a gap of 33.6 gives "Board 2
            // −34%"; the last percent sign is literal. A gap that is not finite shows as 0, since
            // std::lround has no defined result for it.
            return pick("Board %1  −%2%", "Плата %1  −%2%")
                .arg(board.number)
                .arg(std::isfinite(board.gapPercent) ? std::lround(board.gapPercent) : 0L);
        }
    }
    const QStringList codes = eventCodes(device);
    // Two codes are spelled out and the rest are counted: 205, 714 and 350 read as "205  ·  714
    // +1".
    if (codes.size() >= 2) {
        QString verdict = codes.at(0) + QStringLiteral("  ·  ") + codes.at(1);
        if (codes.size() > 2)
            verdict += QStringLiteral("  +") + QString::number(codes.size() - 2);
        return verdict;
    }
    // At most one distinct code is left here, so finding 714 means that it is the only one, and
    // the first event below stands for all of them.
    if (codes.contains(QStringLiteral("714")))
        return pick("Network  ·  714", "Сеть  ·  714");
    if (!device.health.events.isEmpty())
        return pick("Error %1", "Ошибка %1").arg(device.health.events.first().code);
    const int health = device.health.state();
    if (health == 0)
        return pick("Warning", "Внимание");
    // Comes after the fault checks, so a stopped miner with an error still shows the error, and
    // before the board check, so that one without board readings is not reported as lacking data.
    if (device.mode == QLatin1String("Off") || device.mode == QLatin1String("Sleep"))
        return pick("Stopped", "Остановлен");
    if (device.webOnly)
        return pick("Web only", "Веб-панель");
    if (device.retried)
        return pick("Retried", "Со 2-й попытки");
    if (Farm::supported(device)) {
        bool missing = device.health.boards.isEmpty();
        // One board with a negative rate is enough to withhold "Healthy", as is an empty board
        // list.
        for (const MinerHealth::Board &board : device.health.boards)
            missing = missing || board.rate < 0;
        if (missing)
            return pick("No board data", "Нет данных плат");
    }
    // fill() recognises this verdict by comparing the cell text with its own copy of the words, so
    // both must be changed together in both languages, or the chip loses its healthy tone.
    if (health == 2)
        return pick("Healthy", "В норме");
    return pick("Unknown", "Нет данных");
}

// Notes are stored under the MAC, so a note follows the miner when its address changes, and a
// device without a MAC has none.
QString Window::note(const Device &device) const
{
    if (demo) {
        const int octet = device.ip.section(QLatin1Char('.'), 3).toInt();
        // The demo places three miners in a rack, counting from last octet 21: 21 gives "Rack 1 /
        // 01", 23 gives "Rack 1 / 03" and 25 gives "Rack 2 / 02". The division is in whole
        // numbers.
        return pick("Rack ", "Стойка ") + QString::number((octet - 21) / 3 + 1) + QStringLiteral(" / 0")
               + QString::number(octet % 3 + 1);
    }
    if (device.mac.isEmpty())
        return QString();
    return settings.value(QStringLiteral("minerNotes/") + device.mac).toString();
}

// Falls back on the saved inventory only when an online device names no model or just its brand.
// In every other case the device's own model is returned unchanged, which fill() relies on to tell
// whether a saved model is being shown.
QString Window::displayModel(const Device &device) const
{
    if (demo || !device.online || !(device.model.isEmpty() || device.model == device.brand))
        return device.model;
    const QString mac = Telemetry::normalizeMac(device.mac);
    if (mac.isEmpty())
        return device.model;
    const QString group = QStringLiteral("inventory/") + device.ip;
    const QString saved = settings.value(group + QStringLiteral("/model")).toString();
    // The inventory is stored by address, and an address can pass to another miner, so MAC and
    // brand must both match. The space after the brand rejects a saved entry that is itself only
    // the brand.
    if (Telemetry::normalizeMac(settings.value(group + QStringLiteral("/mac")).toString()) == mac
        && settings.value(group + QStringLiteral("/brand")).toString() == device.brand
        && saved.startsWith(device.brand + QLatin1Char(' ')))
        return saved;
    return device.model;
}

// Returns one entry for each selected row, so callers must be ready for an empty Device among
// them.
QVector<Device> Window::selected() const
{
    QVector<Device> list;
    if (!table || !table->selectionModel())
        return list;
    const QModelIndexList rows = table->selectionModel()->selectedRows(0);
    for (const QModelIndex &row : rows) {
        const QTableWidgetItem *first = table->item(row.row(), 0);
        // A row's place in the table is not its place in devices. The position comes from the item
        // in the number column, the one column where fill() calls showIndex().
        const int index = first ? first->data(Qt::UserRole).toInt() : -1;
        // Every refresh brings the rows up to date after the list changed; a stale position
        // reads as an empty device rather than another miner.
        list.append(index >= 0 && index < devices.size() ? devices.at(index) : Device());
    }
    return list;
}

namespace DeviceTable {

// Offline devices get -1 for readings, which puts them below a working device that reads 0. Text
// columns get -1 throughout, so that before() decides by their text.
double key(const Device &device, const QStringList &cells, int column, const QSettings &settings)
{
    switch (column) {
    case ip:
        return Farm::ipv4(device.ip);
    case power:
        return device.online ? Farm::power(device, settings) : -1;
    case live:
        return device.online ? device.rate : -1;
    case average:
        return device.online ? device.rateAverage : -1;
    case temperatures:
    case fans:
    case efficiency: {
        bool ok = false;
        // Takes the number before the first space, so "34.0" gives 34, while a dash does not parse
        // and gives 0. Values that are not finite become 0 too: a NaN key would differ even from
        // itself and leave the sort without a consistent order.
        const double value = cells.value(column).section(QLatin1Char(' '), 0, 0).toDouble(&ok);
        return ok && std::isfinite(value) ? value : 0;
    }
    case uptime:
        return device.online ? double(device.uptime) : -1;
    default:
        return -1;
    }
}

// Descending order swaps the comparison instead of negating the result. Rows with equal key and
// text are then before each other in neither direction, as a sort requires; a negation would claim
// both.
bool before(const Row &a, const Row &b, int column, bool ascending)
{
    if (a.key != b.key)
        return ascending ? a.key < b.key : a.key > b.key;
    const int order = QString::compare(a.cells.value(column), b.cells.value(column), Qt::CaseInsensitive);
    return ascending ? order < 0 : order > 0;
}

// The type passed to the base is what fill() checks before it casts. The window is kept by
// reference and read when a tooltip is made, so it must outlive the item.
Item::Item(const Window &window)
    : QTableWidgetItem(kind)
    , owner(window)
{
}

// All roles but the tooltip come from the stored data, as does a tooltip set from outside. The
// others are built on each request, so a refresh does no work for tooltips that nobody opens.
QVariant Item::data(int role) const
{
    if (role != Qt::ToolTipRole || ownTip)
        return QTableWidgetItem::data(role);
    switch (tipForm) {
    case Tip::fixed:
        return tipSource;
    case Tip::plain:
        return UiKit::plainTip(tipSource);
    case Tip::health:
    case Tip::boards: {
        // The device of the last refresh, which every change of the list is followed by.
        static const Device none;
        // The position is checked against the current list, since the list may have become shorter
        // since it was stored. Out of range, the tooltip describes an empty device.
        const QVector<Device> &devices = owner.devices;
        const Device &device = tipDevice >= 0 && tipDevice < devices.size() ? devices.at(tipDevice) : none;
        if (tipForm == Tip::health)
            return healthTip(owner, device);
        // Without connection or boards there is nothing to list, and the tooltip falls back to the
        // cell text.
        if (device.online && !device.health.boards.isEmpty())
            return boardsTip(owner, device);
        break;
    }
    case Tip::cell:
        break;
    }
    // Cells hold outside text (models, pools, notes): tooltips show it literally.
    return cellTip(text());
}

void Item::setData(int role, const QVariant &value)
{
    QTableWidgetItem::setData(role, value);
    // The value is stored in either case. While updating is set, the write comes from a show
    // function that keeps its own record; otherwise the record for that role is dropped, so the
    // next refresh writes it again.
    if (updating)
        return;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        // A null string equals an empty one in the comparison in show(). That suffices because
        // cells() leaves no text empty, so the next refresh always sees a difference.
        shownText = QString();
        break;
    case Qt::ForegroundRole:
        shownInk = unknown;
        break;
    case Qt::ToolTipRole:
        ownTip = true;
        break;
    case Qt::UserRole:
        shownIndex = unknown;
        break;
    case chipTexts:
    case chipTones:
        // Empty lists are a valid state of the chips, so no list value can mean "unknown" and a
        // separate flag is needed.
        chipsKnown = false;
        break;
    default:
        break;
    }
}

void Item::show(const QString &text, int ink)
{
    updating = true;
    if (text != shownText) {
        // setText() arrives at the overridden setData(), which is why updating is raised around
        // it.
        setText(text);
        shownText = text;
    }
    if (ink != shownInk) {
        // An invalid value removes the colour, so the view's own applies again. QColor ignores the
        // alpha byte of a QRgb, so 0xRRGGBB gives an opaque colour.
        setData(Qt::ForegroundRole, ink < 0 ? QVariant() : QVariant(QBrush(QColor(QRgb(ink)))));
        shownInk = ink;
    }
    updating = false;
}

void Item::showTip(Tip tip, const QString &text, int device)
{
    // A tooltip set from outside hides the decorated one in data(), so it is removed first.
    // Without one, only the three fields below change and the table's model hears nothing.
    if (ownTip) {
        updating = true;
        setData(Qt::ToolTipRole, QVariant());
        updating = false;
        ownTip = false;
    }
    tipForm = tip;
    tipSource = text;
    tipDevice = device;
}

void Item::showChips(const QStringList &texts, const QVariantList &tones)
{
    updating = true;
    // A new item starts as known with empty lists, so a cell without chips causes no write at all.
    // After an outside change both roles are written, even if the lists are the same.
    if (!chipsKnown || texts != chips) {
        setData(chipTexts, texts.isEmpty() ? QVariant() : QVariant(texts));
        chips = texts;
    }
    if (!chipsKnown || tones != chipTone) {
        setData(chipTones, tones.isEmpty() ? QVariant() : QVariant(tones));
        chipTone = tones;
    }
    chipsKnown = true;
    updating = false;
}

void Item::showIndex(int index)
{
    if (index != shownIndex) {
        updating = true;
        setData(Qt::UserRole, index);
        updating = false;
        shownIndex = index;
    }
}

void fill(const Window &window, QTableWidget *table, int row, const Device &device, const Row &shown)
{
    // The decoration's fixed texts, made once for each language.
    struct Words {
        QString editNote, savedModel, modes, wattmeter, healthy, catalog;
    };
    static const Words english{text("Double-click to edit note"),
                               text("Model from the matching saved MAC. This reply only provided the brand."),
                               text("Check available modes"), text("Enter a wattmeter reading for this mode"),
                               text("Healthy"), text("Compare with official catalog")};
    static const Words russian{text("Дважды нажмите, чтобы изменить заметку"),
                               text("Модель по сохранённому MAC. Текущий ответ содержит только марку."),
                               text("Посмотреть доступные режимы"), text("Указать показание ваттметра для этого режима"),
                               text("В норме"), text("Сравнить с официальным каталогом")};
    const Words &words = window.russian ? russian : english;
    const bool commands = Farm::supported(device) && !window.demo;
    constexpr int muted = 0x8897aa;
    constexpr int link = 0x1345c1;

    for (int column = 0; column < count; ++column) {
        QTableWidgetItem *cell = table->item(row, column);
        // Missing items and those of another type are replaced; the table takes ownership of the
        // new item and deletes the old one. This check is what makes the cast below valid.
        if (!cell || cell->type() != Item::kind) {
            cell = new Item(window);
            // What depends on the column alone is set once.
            if (column == ip || column == live) {
                QFont demiBold = cell->font();
                demiBold.setWeight(63);
                cell->setFont(demiBold);
            }
            if (column == power || column == live || column == average || column == efficiency)
                cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table->setItem(row, column, cell);
        }
        auto *item = static_cast<Item *>(cell);
        // at() needs a full row: shown.cells must hold a text for every column, as cells()
        // provides.
        const QString &cellText = shown.cells.at(column);
        QString marked; // the cell text with a mark, where the decoration adds one
        int ink = -1;
        Item::Tip tip = Item::Tip::cell;
        QString tipText;
        switch (column) {
        case number:
            item->showIndex(shown.index);
            ink = 0x7e91a7;
            break;
        case note:
            if (!window.demo) {
                tip = Item::Tip::fixed;
                tipText = words.editNote;
                // An empty note shows as the dash; only then can the note be empty.
                if (cellText == dash && window.note(device).isEmpty())
                    ink = 0x91a5bc;
            }
            break;
        case model:
            if (window.displayModel(device) != device.model) {
                tip = Item::Tip::fixed;
                tipText = words.savedModel;
            }
            break;
        case mode:
            if (commands) {
                // The arrow goes only into the item. The row's own text stays unmarked, so sorting
                // does not see it.
                marked = cellText + QStringLiteral("  ▾");
                ink = link;
                tip = Item::Tip::fixed;
                tipText = words.modes;
            }
            break;
        case power:
            if (device.online && device.watts < 0 && !window.demo) {
                tip = Item::Tip::fixed;
                tipText = words.wattmeter;
            }
            break;
        case health: {
            // Tones run from 3 for severe through 2 for a warning and 1 for healthy to 0 for the
            // rest. The severe test comes first, so an offline device gets 3 whatever its last
            // health state was.
            const int tone = severe(device) ? 3
                             : device.health.state() == 0 ? 2
                             : cellText == words.healthy ? 1
                                                          : 0;
            item->showChips(QStringList{cellText}, tones({tone}));
            tip = Item::Tip::health;
            break;
        }
        case live:
            // A Scrypt miner's small TH/s figure, with its unit and in the unit it is rated in.
            if (device.online && device.rate >= 0 && Farm::scrypt(device)) {
                // A rate of 0.016 TH/s is explained as 16 GH/s here.
                tip = Item::Tip::plain;
                tipText = cellText + QStringLiteral(" TH/s  (") + Farm::metric(device.rate * 1000, 3)
                          + QStringLiteral(" GH/s)");
            }
            break;
        case firmware:
            if (commands) {
                tip = Item::Tip::fixed;
                tipText = words.catalog;
                ink = link;
            }
            break;
        case boards: {
            QStringList chips;
            QVariantList chipTone;
            if (device.online && !device.health.boards.isEmpty()) {
                // Asks for 1 decimal where cells() asks for 2, so a chip may show fewer digits
                // than the cell text behind it.
                const int decimals = Farm::rateDecimals(device, 1);
                for (const MinerHealth::Board &board : device.health.boards) {
                    chips << Farm::metric(board.rate / 1000, decimals) + (board.averaged ? QStringLiteral("*") : QString());
                    // Uses the same limit of 50 as severe(): a slow board 62 percent behind gets
                    // 3, one 20 percent behind gets 2.
                    chipTone << (board.slow ? (board.gapPercent >= 50 ? 3 : 2) : 0);
                }
                tip = Item::Tip::boards;
            }
            // Also called with empty lists, which clears the chips left from when the device was
            // online.
            item->showChips(chips, chipTone);
            break;
        }
        default:
            break;
        }
        // Comes after the switch so that grey wins over the link and note colours of an offline
        // row.
        if (!device.online)
            ink = muted;
        item->show(marked.isNull() ? cellText : marked, ink);
        item->showTip(tip, tipText, shown.index);
    }
}

} // namespace DeviceTable
