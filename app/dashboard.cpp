// The dashboard: header with the Network, Monitor and Scan controls, four KPI cards, filter
// tabs with search and the toolbar, the device table (or the empty panel), the footer with
// the totals and the status line. dashboard() builds it once per page; refresh() brings
// everything that depends on the devices and the window's state up to date.
#include "window.h"

#include "devicetable.h"
#include "linkhub.h"
#include "readoutdelegate.h"
#include "telemetry.h"
#include "visuals.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QSignalBlocker>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Pixels, indexed by logical column number, so the order must follow DeviceTable's columns. A new
// column needs its entry here: a missing initialiser becomes 0 without a compile error.
constexpr int defaultWidths[DeviceTable::count] = {40,  116, 133, 182, 142, 99,  162, 105, 116, 178,
                                                   176, 137, 192, 160, 92,  172, 152, 173, 250};

const QColor menuInk(0x41546c);

// The fixed health verdicts, English and Russian in turn, that a Health chip must show whole.
const char *const healthTexts[] = {"Healthy", "В норме", "Warning", "Внимание", "Stopped", "Остановлен",
                                   "Web only", "Веб-панель", "Retried", "Со 2-й попытки", "No board data",
                                   "Нет данных плат", "Unknown", "Нет данных", "Offline", "Нет связи", nullptr};

// The Network button's tooltip: the address entries, one a line, at most ten.
QString networkTip(const QString &text)
{
    // Twelve entries give the first ten and a line with an ellipsis; ten or fewer are shown whole,
    // as mid() stops at the end of the list.
    const QStringList entries = Farm::addressEntries(text);
    QString tip = entries.mid(0, 10).join(QLatin1Char('\n'));
    if (entries.size() > 10)
        tip += QStringLiteral("\n…");
    return tip;
}

// The width of a text in the style sheet's demi-bold font at a pixel size, as this system
// draws it (the sheet's font family may stand in for another here).
int textWidth(const QString &text, int pixels)
{
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(pixels);
    font.setWeight(QFont::DemiBold);
    return QFontMetrics(font).horizontalAdvance(text);
}

// A menu button's width with room for its icon, padding and menu arrow.
int menuButtonWidth(const QString &text)
{
    return textWidth(text, 14) + 70;
}

QString fraction(int count, int of)
{
    return QString::number(count) + QStringLiteral(" / ") + QString::number(of);
}

// Widths are saved by logical column number, so renumbering the columns would hand saved widths to
// the wrong ones.
QString widthKey(int column)
{
    return QStringLiteral("width/") + QString::number(column);
}

// The common "hidden/" prefix lets the header menu's "Show all" drop these keys as one settings
// group.
QString hiddenKey(int column)
{
    return QStringLiteral("hidden/") + QString::number(column);
}

} // namespace

// Many labels are created empty here and get their text from the refresh() at the end. The card
// and tab lists are appended to, and refresh() fills them only at exactly four cards and three
// tabs, so they must be empty on entry.
void Window::dashboard(QVBoxLayout *page)
{
    pageLayout = UiKit::stack(14);

    // Header.
    QHBoxLayout *head = UiKit::row(10);
    heading = UiKit::label(demo ? pick("Demo farm", "Демонстрационная ферма") : pick("My farm", "Моя ферма"),
                           QStringLiteral("heading"));
    head->addWidget(heading);
    if (hub && !demo) {
        linkBadge = UiKit::button(QString(), QStringLiteral("globe"), QStringLiteral("link"));
        linkBadge->setObjectName(QStringLiteral("linkBadge"));
        connect(linkBadge, &QPushButton::clicked, this, [this] {
            // The hub is tested again at the moment of the click. The argument picks the side of
            // the dialog: true, as in the "Share this farm" entry, when this farm is already
            // hosting or offering.
            if (hub)
                linksDialog(hub->hosting() || hub->offering());
        });
        head->addWidget(linkBadge);
        showLinkBadge();
    }
    head->addStretch();

    networkButton = UiKit::button(pick("Network", "Сеть"), QStringLiteral("network"), QString());
    networkButton->setObjectName(QStringLiteral("networkMenu"));
    // Room for the menu arrow as this system's font draws the text.
    networkButton->setMinimumWidth(qMax(russian ? 126 : 134, menuButtonWidth(networkButton->text())));
    auto *networkMenu = new QMenu(networkButton);
    // Adds one menu entry with its icon. The object name is optional: a null name leaves it unset.
    const auto entry = [networkMenu](const QString &text, const char *icon, const char *name) {
        QAction *action = networkMenu->addAction(UiKit::icon(QLatin1String(icon), menuInk), text);
        if (name)
            action->setObjectName(QLatin1String(name));
        return action;
    };
    connect(entry(visitLoop ? pick("Site network", "Сеть на объекте") : pick("Home network", "Домашняя сеть"),
                  "network", "homeNetwork"),
            &QAction::triggered, this, [this] { showNetwork(); });
    // While visitLoop is set the first entry reads "Site network" and this one is left out, so a
    // visit cannot be started again from this menu.
    if (!visitLoop)
        connect(entry(pick("Site visit", "На выезде"), "server", "siteVisit"), &QAction::triggered, this,
                [this] { visitSite(); });
    // The farm link dialog takes the remote farm where there is a hub; without one the entry
    // opens the remote-site dialog.
    connect(entry(pick("Remote farm", "Удалённая ферма"), "globe", "remoteFarm"), &QAction::triggered, this, [this] {
        if (hub)
            linksDialog(false);
        else
            remoteFarm();
    });
    if (hub)
        connect(entry(pick("Share this farm", "Предоставить доступ"), "key", "shareFarm"), &QAction::triggered, this,
                [this] { linksDialog(true); });
    networkMenu->addSeparator();
    oneDevice = entry(pick("One ASIC", "Один ASIC"), "server", "oneDevice");
    connect(oneDevice, &QAction::triggered, this, [this] {
        // Narrowing the farm to one address would cut across a running operation, a scan or a
        // device whose LED is being handled, so the choice is ignored in those states.
        if (busy || scanning || !ledTarget.ip.isEmpty())
            return;
        // If the address text yields no targets there is nothing to choose from, and the network
        // dialog opens instead.
        const QStringList addresses = Farm::targets(targets);
        if (addresses.isEmpty()) {
            showNetwork();
            return;
        }
        const QVector<Device> chosen = selected();
        // The list opens on the one selected miner, or else on the address used for single polling
        // before. If that is not among the targets, indexOf() returns -1 and qMax() turns it into
        // 0, the first address.
        const QString preferred = chosen.size() == 1 ? chosen.first().ip : singleIp;
        const int at = qMax(0, addresses.indexOf(preferred));
        bool ok = false;
        const QString ip = QInputDialog::getItem(
            this, pick("Single device scan", "Опрос одного ASIC"),
            pick("Choose an IP. Scans and monitoring will stay on this address until you change the network.",
                 "Выберите IP. До смены сети сканирование и мониторинг будут работать только с этим адресом."),
            addresses, at, false, &ok);
        if (ok && !ip.isEmpty())
            inspectOne(ip);
    });
    allDevices = entry(pick("Return to all miners", "Вернуться ко всей ферме"), "scan", nullptr);
    connect(allDevices, &QAction::triggered, this, [this] { allMiners(); });
    networkButton->setMenu(networkMenu);
    networkButton->setToolTip(UiKit::plainTip(networkTip(targets)));
    head->addWidget(networkButton);

    monitorButton = UiKit::button(pick("Monitor", "Мониторинг"), QStringLiteral("pulse"), QString());
    monitorButton->setMinimumWidth(qMax(russian ? 158 : 136, menuButtonWidth(monitorButton->text())));
    auto *monitorMenu = new QMenu(monitorButton);
    // Zero stands for monitoring off. The value is captured by copy, because the handler runs long
    // after the loop variable is gone.
    for (int seconds : {0, 30, 60, 300}) {
        const QString text = seconds == 0 ? pick("Off • manual only", "Выкл. • только вручную")
                                          : pick("Every %1 s", "Каждые %1 с").arg(seconds);
        connect(monitorMenu->addAction(text), &QAction::triggered, this, [this, seconds] { setMonitor(seconds); });
    }
    monitorButton->setMenu(monitorMenu);
    head->addWidget(monitorButton);

    scanButton = UiKit::button(pick("Scan", "Сканировать"), QString(), QStringLiteral("primary"));
    scanButton->setIcon(UiKit::icon(QStringLiteral("scan"), Qt::white));
    // One button serves both ways: the state at the click, not the one at building time, decides
    // between stopping and starting.
    connect(scanButton, &QPushButton::clicked, this, [this] {
        if (scanning)
            stopScan();
        else
            scanStart(QStringList());
    });
    head->addWidget(scanButton);
    pageLayout->addLayout(head);

    // KPI cards.
    struct Card {
        const char *en;
        const char *ru;
        const char *icon;
        const char *colour;
        const char *tile;
        const char *unitEn;
        const char *unitRu;
    };
    // The order is a contract with refresh(), which writes by index: 0 online, 1 hashrate, 2
    // power, 3 attention. Moving a card here without changing the indexes there would put values
    // under the wrong titles.
    const Card cards[] = {{"Devices online", "Устройства в сети", "server", "#194cc2", "#e3edff", "", ""},
                          {"Live hashrate", "Текущий хешрейт", "pulse", "#144bd2", "#e1ecff", "TH/s", "TH/s"},
                          {"Power draw", "Мощность", "bolt", "#6331b8", "#efe7ff", "kW", "кВт"},
                          {"Needs attention", "Требуют внимания", "alert", "#ad360c", "#ffeadb", "", ""}};
    QHBoxLayout *kpis = UiKit::row(12);
    for (int i = 0; i < 4; ++i) {
        const Card &card = cards[i];
        QVBoxLayout *layout = UiKit::stack(3);
        kpiLayouts.append(layout);
        QHBoxLayout *title = UiKit::row(6);
        title->addWidget(UiKit::label(pick(card.en, card.ru), QStringLiteral("field")), 1);
        auto *tile = new QLabel;
        tile->setFixedSize(30, 30);
        tile->setAlignment(Qt::AlignCenter);
        tile->setPixmap(UiKit::icon(QLatin1String(card.icon), QColor(QLatin1String(card.colour))).pixmap(20, 20));
        tile->setStyleSheet(QStringLiteral("background:") + QLatin1String(card.tile)
                            + QStringLiteral(";border-radius:7px;"));
        title->addWidget(tile);
        layout->addLayout(title);
        QHBoxLayout *value = UiKit::row(6);
        QLabel *number = UiKit::label(QStringLiteral("—"), QStringLiteral("kpi"));
        // The hashrate and power numbers keep their card's colour. The attention number is
        // coloured by refresh(), since it depends on the count.
        if (i == 1 || i == 2)
            number->setStyleSheet(QStringLiteral("color:") + QLatin1String(card.colour) + QLatin1Char(';'));
        kpiValues.append(number);
        value->addWidget(number);
        value->addWidget(UiKit::label(pick(card.unitEn, card.unitRu), QStringLiteral("unit")), 0, Qt::AlignVCenter);
        value->addStretch();
        layout->addLayout(value);
        QLabel *detail = UiKit::label(QString(), QStringLiteral("muted"));
        kpiDetails.append(detail);
        layout->addWidget(detail);
        QFrame *box = UiKit::box(layout, QStringLiteral("surface"));
        // With the width hint ignored and equal stretch, the four cards stay equally wide;
        // otherwise a long detail line would widen its own card at the others' cost.
        box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        kpis->addWidget(box, 1);
    }
    pageLayout->addLayout(kpis);

    // Filter tabs, search and the toolbar.
    QVBoxLayout *content = UiKit::stack(0);
    filterRow = UiKit::row(6);
    for (int i = 0; i < 3; ++i) {
        QPushButton *tab = UiKit::button(QString(), QString(), QStringLiteral("tab"));
        // A click on the tab that is already checked would uncheck it, as the buttons are not an
        // exclusive group. The refresh() that follows sets each tab's state again from filter.
        tab->setCheckable(true);
        connect(tab, &QPushButton::clicked, this, [this, i] {
            // The tab's index is the filter value that refresh() tests: 0 all, 1 alerts, 2
            // offline.
            filter = i;
            refresh(false);
        });
        tabs.append(tab);
        filterRow->addWidget(tab);
    }
    filterRow->addStretch();
    // The box starts with the stored search text, so a page built anew shows the same rows. The
    // signal is connected afterwards and does not fire for this text.
    searchBox = new QLineEdit(search);
    searchBox->setClearButtonEnabled(true);
    searchBox->setPlaceholderText(pick("IP, model, note", "IP, модель, заметка"));
    searchBox->addAction(UiKit::icon(QStringLiteral("search"), menuInk), QLineEdit::LeadingPosition);
    searchBox->setMinimumWidth(125);
    searchBox->setMaximumWidth(280);
    connect(searchBox, &QLineEdit::textChanged, this, [this](const QString &text) {
        search = text;
        // Passing false drops the selection, as the rows it covered may no longer be shown.
        refresh(false);
    });
    filterRow->addWidget(searchBox, 2);
    poolsButton = UiKit::button(pick("Pools", "Пулы"), QStringLiteral("pool"), QString());
    connect(poolsButton, &QPushButton::clicked, this, [this] { pools(selected()); });
    filterRow->addWidget(poolsButton);
    QPushButton *csvButton = UiKit::button(QStringLiteral("CSV"), QStringLiteral("export"), QString());
    csvButton->setToolTip(pick("Export all columns, including hidden ones. Review IPs, MACs, workers and notes before "
                               "sharing.",
                               "Экспорт всех столбцов, включая скрытые. Проверьте IP, MAC, воркеры и заметки перед "
                               "отправкой."));
    connect(csvButton, &QPushButton::clicked, this, [this] { exportCsv(); });
    filterRow->addWidget(csvButton);
    actionsButton = UiKit::button(pick("Actions", "Действия"), QStringLiteral("dots"), QString());
    // The menu opens at the button's lower left corner, converted to screen coordinates.
    connect(actionsButton, &QPushButton::clicked, this,
            [this] { actions(actionsButton->mapToGlobal(QPoint(0, actionsButton->height()))); });
    filterRow->addWidget(actionsButton);
    content->addLayout(filterRow);

    progress = new QProgressBar;
    progress->setFixedHeight(3);
    progress->setTextVisible(false);
    progress->hide();
    content->addWidget(progress);

    // The device table.
    table = new QTableWidget(0, DeviceTable::count);
    table->setHorizontalHeaderLabels(headers());
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(39);
    table->setWordWrap(false);
    table->setAlternatingRowColors(true);
    table->setShowGrid(false);
    table->setFrameShape(QFrame::NoFrame);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // A view does not take ownership of a column's delegate, so the table is given as the parent
    // that deletes it.
    table->setItemDelegateForColumn(DeviceTable::health, new ReadoutDelegate(false, table));
    table->setItemDelegateForColumn(DeviceTable::boards, new ReadoutDelegate(true, table));
    for (int c = 0; c < DeviceTable::count; ++c) {
        const bool right = c == DeviceTable::power || c == DeviceTable::live || c == DeviceTable::average
                           || c == DeviceTable::efficiency;
        table->horizontalHeaderItem(c)->setTextAlignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    }
    table->horizontalHeaderItem(DeviceTable::boards)
        ->setToolTip(pick("Board rates in slot order. Click the values for details.",
                          "Хешрейт плат по порядку. Нажмите на значения для подробностей."));
    QHeaderView *header = table->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setToolTip(pick("Right-click to choose columns", "Правый щелчок — выбор столбцов"));
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    // The default widths, widened where this system's fonts need more room for a title or
    // for the health verdicts in the Health chip.
    int verdicts = 0;
    // The texts come in English and Russian pairs, hence the step of two, and the null pointer
    // ends the loop. An unpaired text would shift the languages and make the loop step past the
    // end mark.
    for (int i = 0; healthTexts[i]; i += 2)
        verdicts = qMax(verdicts, textWidth(pick(healthTexts[i], healthTexts[i + 1]), 14));
    const QStringList columnTitles = headers();
    for (int c = 0; c < DeviceTable::count; ++c) {
        bool ok = false;
        // ok stays false when nothing is stored or the value is not a number, and the fallback
        // width is used then.
        const int stored = settings.value(widthKey(c)).toInt(&ok);
        // With a default of 40 and a title 20 pixels wide, the title needs 20 + 30 = 50, so 50
        // wins; a default of 116 would stay.
        int fallback = qMax(defaultWidths[c], textWidth(columnTitles.at(c), 13) + 30);
        if (c == DeviceTable::health)
            fallback = qMax(fallback, verdicts + 44);
        // A stored width is bounded too: 20 becomes 38 and 2000 becomes 960, so a column can
        // neither shrink out of reach nor fill the table. This runs before sectionResized is
        // connected, so computed defaults are not saved as if the user had chosen them.
        header->resizeSection(c, qBound(38, ok ? stored : fallback, 960));
        // The row number and the IP stay visible whatever the settings hold, because the header
        // menu offers no way to bring them back.
        if (c != DeviceTable::number && c != DeviceTable::ip)
            header->setSectionHidden(c, settings.value(hiddenKey(c), false).toBool());
    }
    // Only the visual order changes; logical numbers, used for settings keys, cells and clicks,
    // stay as they are. The target is a visual position, and the number of the average column can
    // serve as one because nothing has been moved before.
    header->moveSection(header->visualIndex(DeviceTable::boards), DeviceTable::average);
    connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int width) {
        // Hiding a column reports a resize to width 0. Saving that would lose the width the column
        // should have when it is shown again.
        if (width > 0)
            settings.setValue(widthKey(column), width);
    });
    connect(header, &QHeaderView::customContextMenuRequested, this, [this, header](const QPoint &at) {
        QMenu menu(this);
        const QStringList titles = headers();
        // The loop starts after the row number and skips the IP, the two columns that cannot be
        // hidden.
        for (int c = 1; c < DeviceTable::count; ++c) {
            if (c == DeviceTable::ip)
                continue;
            QAction *column = menu.addAction(titles.at(c));
            column->setCheckable(true);
            column->setChecked(!header->isSectionHidden(c));
            // Connected after setChecked(), so that filling the menu does not count as a change
            // and writes no settings.
            connect(column, &QAction::toggled, this, [this, header, c](bool shown) {
                header->setSectionHidden(c, !shown);
                settings.setValue(hiddenKey(c), !shown);
            });
        }
        menu.addSeparator();
        connect(menu.addAction(pick("Show all", "Показать все")), &QAction::triggered, this, [this, header] {
            // Removing the group name deletes the stored flag of each column at once, and a column
            // without a flag is shown by default.
            settings.remove(QStringLiteral("hidden"));
            for (int c = 1; c < DeviceTable::count; ++c)
                header->setSectionHidden(c, false);
        });
        // exec() returns when the menu has closed, so the menu and its actions can live on the
        // stack.
        menu.exec(header->mapToGlobal(at));
    });
    connect(header, &QHeaderView::sectionClicked, this, [this](int column) {
        // The row number is given after sorting, so it offers nothing to sort by.
        if (column == DeviceTable::number)
            return;
        // A second click on the same column turns the order round, and another column starts
        // ascending. The comparison needs the old sortColumn, so this line must come before the
        // next one.
        sortAscending = column == sortColumn ? !sortAscending : true;
        sortColumn = column;
        // Sorting hides no rows, so the selection is kept, unlike after a change of filter or
        // search.
        refresh(true);
    });
    // This covers changes made by the user. refresh() blocks the selection model's signals while
    // it rebuilds the rows and calls controls() itself.
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { controls(); });

    // The device behind a row: the list position its first item holds.
    const auto deviceAt = [this](int row) {
        // A row number says nothing about the place in devices once the table is sorted or
        // filtered. The Device is returned by value, so a dialog works on its own copy even if the
        // list changes meanwhile.
        const QTableWidgetItem *first = table ? table->item(row, 0) : nullptr;
        const int index = first ? first->data(Qt::UserRole).toInt() : -1;
        return index >= 0 && index < devices.size() ? devices.at(index) : Device();
    };
    connect(table, &QTableWidget::cellClicked, this, [this, deviceAt](int row, int column) {
        // A click with Ctrl or Shift is meant to change the selection, and with several rows
        // selected the target would be unclear, so neither opens a dialog.
        if (QApplication::keyboardModifiers() != Qt::NoModifier || selected().size() != 1)
            return;
        const Device device = deviceAt(row);
        // The mode and firmware dialogs lead to device commands, so they need a supported device,
        // real data and no other operation or scan under way.
        const bool commands = Farm::supported(device) && !demo && !busy && !scanning;
        switch (column) {
        case DeviceTable::mode:
            if (commands)
                chooseMode(device);
            break;
        case DeviceTable::power:
            // Power can be entered by hand only where an online miner reports none, which a
            // negative value marks.
            if (device.online && device.watts < 0 && !demo)
                editPower(device);
            break;
        case DeviceTable::health:
        case DeviceTable::boards:
            detail(device);
            break;
        case DeviceTable::firmware:
            if (commands)
                firmwareDialog(device);
            break;
        default:
            break;
        }
    });
    connect(table, &QTableWidget::cellDoubleClicked, this, [this, deviceAt](int row, int column) {
        const Device device = deviceAt(row);
        // A double click also delivers a single click first. The columns that react to a single
        // click do nothing here, or one gesture would open two dialogs.
        switch (column) {
        case DeviceTable::note:
            if (demo)
                detail(device);
            else
                editNote(device);
            break;
        case DeviceTable::mode:
        case DeviceTable::power:
        case DeviceTable::health:
        case DeviceTable::firmware:
        case DeviceTable::boards:
            break;
        default:
            detail(device);
        }
    });
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table, &QTableWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        // The position is in viewport coordinates, which rowAt() expects and the viewport's
        // mapToGlobal() converts below. Under the last row the result is -1 and no menu opens.
        const int row = table->rowAt(at.y());
        if (row < 0)
            return;
        const QTableWidgetItem *first = table->item(row, 0);
        // A right click inside a selection of several rows keeps it, so the menu can act on them
        // all; a click on another row selects that row alone first.
        if (first && !first->isSelected())
            table->selectRow(row);
        actions(table->viewport()->mapToGlobal(at));
    });
    // Hidden until refresh() decides between the table and the empty panel.
    table->hide();
    content->addWidget(table, 1);

    // The empty panel.
    QVBoxLayout *empty = UiKit::stack(14);
    empty->addStretch();
    emptyText = UiKit::label(QString(), QStringLiteral("text"));
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setWordWrap(true);
    empty->addWidget(emptyText);
    passwordButton = UiKit::button(pick("Change password", "Сменить пароль"), QStringLiteral("key"), QString());
    passwordButton->setToolTip(pick("Choose a saved WhatsMiner without scanning the network.",
                                    "Выберите сохранённый WhatsMiner без сканирования сети."));
    connect(passwordButton, &QPushButton::clicked, this, [this] { changePasswordFromList(); });
    empty->addWidget(passwordButton, 0, Qt::AlignCenter);
    empty->addStretch();
    emptyPanel = UiKit::box(empty, QStringLiteral("emptyPanel"));
    content->addWidget(emptyPanel, 1);

    // Footer.
    footerRow = UiKit::row(10);
    rowsLabel = UiKit::label(QString(), QStringLiteral("muted"));
    footerRow->addWidget(rowsLabel);
    energyNotice = UiKit::button(QString(), QString(), QStringLiteral("link"));
    energyNotice->setObjectName(QStringLiteral("energyNotice"));
    // The notice takes the width that is left over instead of asking for its own, so a long text
    // cannot force the window wider.
    energyNotice->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    footerRow->addWidget(energyNotice, 1);
    footerRow->addStretch();
    energyButton = UiKit::button(QString(), QStringLiteral("bolt"), QString());
    energyButton->setObjectName(QStringLiteral("energyButton"));
    energyButton->setAccessibleName(pick("Farm power and limit", "Мощность фермы и лимит"));
    footerRow->addWidget(energyButton);
    connect(energyNotice, &QPushButton::clicked, this, [this] { energyDialog(true); });
    connect(energyButton, &QPushButton::clicked, this, [this] { energyDialog(false); });
    totals = UiKit::label(QString(), QStringLiteral("field"));
    footerRow->addWidget(totals);
    content->addWidget(UiKit::box(footerRow, QStringLiteral("bar")));
    pageLayout->addWidget(UiKit::box(content, QStringLiteral("surface")), 1);

    // Status row.
    QHBoxLayout *statusRow = UiKit::row(10);
    status = UiKit::label(QString(), QStringLiteral("muted"));
    statusRow->addWidget(status, 1);
    ledLink = UiKit::button(QString(), QString(), QStringLiteral("link"));
    connect(ledLink, &QPushButton::clicked, this, [this] { stopLed(); });
    statusRow->addWidget(ledLink);
    statusRow->addWidget(UiKit::label(demo ? pick("DEMO  •  Sample data", "ДЕМО  •  Условные данные")
                                           : pick("Local network", "Локальная сеть"),
                                      QStringLiteral("tag")));
    pageLayout->addLayout(statusRow);

    page->addLayout(pageLayout, 1);
    // Has to come last: it fills the labels, tabs and rows created above and shows either the
    // table or the empty panel.
    refresh(false);
}

void Window::refresh(bool keepSelection)
{
    // Callers may ask for a refresh before the page is built; without a table there is nothing to
    // update.
    if (!table)
        return;
    QSet<QString> keep;
    // The selection is remembered by IP, since sorting and filtering move rows, and it must be
    // read here, before the table is cleared below.
    if (keepSelection) {
        const QVector<Device> chosen = selected();
        for (const Device &device : chosen)
            keep.insert(device.ip);
    }

    // The totals cover the whole device list, so the cards and the footer do not change with the
    // filter or the search.
    const Farm::Totals sum = Farm::aggregate(devices, settings);
    const int n = devices.size();
    const int offline = n - sum.online;
    if (kpiValues.size() == 4 && kpiDetails.size() == 4) {
        kpiValues[0]->setText(fraction(sum.online, n));
        // With no device reporting, -1 is passed instead of the sum, which keeps "no reading"
        // apart from a true total of 0.
        kpiValues[1]->setText(Farm::metric(sum.rateCount > 0 ? sum.rate : -1, 2));
        kpiValues[2]->setText(Farm::metric(sum.powered > 0 ? sum.kilowatts : -1, 2));
        kpiValues[3]->setText(QString::number(sum.attention));
        kpiDetails[0]->setText(pick("Offline  ", "Нет связи  ") + QString::number(offline));
        kpiDetails[1]->setText(pick("Reporting  ", "Показания  ") + fraction(sum.rateCount, n));
        QString power = pick("Reporting  ", "Показания  ") + fraction(sum.powered, n);
        if (sum.manual > 0)
            power += pick("  •  manual %1", "  •  вручную %1").arg(sum.manual);
        kpiDetails[2]->setText(power);
        // Scrypt rates are in GH/s and are not added to the others. If no other miner reports, the
        // card shows them in TH/s with six decimals: 9.5 GH/s becomes 0.0095, which two decimals
        // would blur to 0.01.
        if (sum.scryptRateCount > 0) {
            if (sum.rateCount == 0)
                kpiValues[1]->setText(Farm::metric(sum.scryptRate / 1000, 6));
            kpiDetails[1]->setText(QStringLiteral("Scrypt   ") + Farm::metric(sum.scryptRate, 3)
                                   + QStringLiteral(" GH/s  (") + QString::number(sum.scryptRateCount)
                                   + QLatin1Char(')'));
        }
        int slow = 0;
        double gap = 0;
        // Boards of offline miners are left out, as their readings are not current. Gaps of 3000
        // and 4500 add up to two slow boards and 7.5 TH/s.
        for (const Device &device : qAsConst(devices)) {
            if (!device.online)
                continue;
            for (const MinerHealth::Board &board : device.health.boards) {
                if (board.slow) {
                    ++slow;
                    gap += board.gap / 1000;
                }
            }
        }
        kpiValues[3]->setStyleSheet(sum.attention > 0 ? QStringLiteral("color:#b52227;")
                                                      : QStringLiteral("color:#14254b;"));
        // Slow boards take precedence over the warning count. The attention count includes offline
        // miners, so they are taken off for "Warnings": with 10 devices, 8 online and 5 needing
        // attention, 5 - 10 + 8 leaves 3.
        kpiDetails[3]->setText(slow > 0 ? pick("Slow boards  %1  ·  %2 TH/s", "Просадка плат  %1  ·  %2 TH/s")
                                              .arg(slow)
                                              .arg(Farm::metric(gap, 1))
                                        : pick("Warnings  ", "С ошибками  ")
                                              + QString::number(sum.attention - n + sum.online));
        kpiDetails[3]->setToolTip(pick("Gap to peer boards. Estimated, recovery is not guaranteed.",
                                       "Разница с соседними платами. Это оценка, восстановление не гарантировано."));
    }
    if (tabs.size() == 3) {
        const bool attention = sum.attention > 0;
        // The style sheet reads the property when the widget is polished, so a change needs a new
        // polish, done only when the value differs. An unset property also reads as false; the
        // validity test makes sure that it gets set the first time.
        if (tabs[1]->property("attention").toBool() != attention || !tabs[1]->property("attention").isValid()) {
            tabs[1]->setProperty("attention", attention);
            tabs[1]->style()->unpolish(tabs[1]);
            tabs[1]->style()->polish(tabs[1]);
        }
        tabs[0]->setText(pick("All  ", "Все  ") + QString::number(n));
        tabs[1]->setText(pick("Alerts  ", "Внимание  ") + QString::number(sum.attention));
        tabs[2]->setText(pick("Offline  ", "Нет связи  ") + QString::number(offline));
        for (int i = 0; i < 3; ++i)
            tabs[i]->setChecked(i == filter);
    }

    if (networkButton) {
        networkButton->setText(pick("Network", "Сеть"));
        networkButton->setToolTip(singleIp.isEmpty()
                                      ? UiKit::plainTip(networkTip(targets))
                                      : pick("Only polling ", "Сейчас опрашивается только ") + singleIp);
    }
    if (allDevices)
        allDevices->setVisible(!singleIp.isEmpty());
    // A single polled address takes precedence over the site visit title, and the demo farm keeps
    // the heading it was built with.
    if (heading && !demo)
        heading->setText(!singleIp.isEmpty() ? singleIp
                         : visitLoop          ? pick("Site visit", "На выезде")
                                              : pick("My farm", "Моя ферма"));

    energyFooter();

    if (totals) {
        // Taken from the card's text, so the footer and the card show the same figure; the cards
        // must therefore be filled first.
        const QString live = kpiValues.size() > 1 ? kpiValues[1]->text() : Farm::metric(sum.rate, 2);
        QString line = pick("Live  %1 TH/s    •    Average  %2 TH/s  (%3)",
                            "Сейчас  %1 TH/s    •    Средний  %2 TH/s  (%3)")
                           .arg(live, Farm::metric(sum.averageCount > 0 ? sum.rateAverage : -1, 2),
                                fraction(sum.averageCount, n));
        if (!singleIp.isEmpty())
            line = singleIp + QStringLiteral("   ") + line;
        // Scrypt miners get a part of their own with its own unit, and the TH/s part appears only
        // if some other miner reports a live or average rate.
        if (sum.scryptRateCount > 0 || sum.scryptAverageCount > 0) {
            QStringList parts;
            if (sum.rateCount > 0 || sum.averageCount > 0)
                parts << Farm::metric(sum.rateCount > 0 ? sum.rate : -1, 2) + QStringLiteral(" / ")
                             + Farm::metric(sum.averageCount > 0 ? sum.rateAverage : -1, 2) + QStringLiteral(" TH/s");
            parts << QStringLiteral("Scrypt  ") + Farm::metric(sum.scryptRateCount > 0 ? sum.scryptRate : -1, 3)
                         + QStringLiteral(" / ")
                         + Farm::metric(sum.scryptAverageCount > 0 ? sum.scryptAverage : -1, 3)
                         + QStringLiteral(" GH/s");
            line = pick("Live / avg.    ", "Тек. / сред.    ") + parts.join(QStringLiteral("    •    "));
        }
        totals->setText(line);
        totals->setToolTip(pick("Average sums the firmware readings. Averaging windows may differ. The Antminer L "
                                "Scrypt total is separate. An asterisk marks manual power.",
                                "Средний хешрейт суммируется по данным прошивок. Интервалы усреднения могут "
                                "отличаться. Для Antminer L итог Scrypt показан отдельно. Звёздочка означает ручной "
                                "ввод."));
    }

    // The rows that pass the filter and the search, in the chosen order.
    const QString needle = search.trimmed();
    QVector<DeviceTable::Row> rows;
    rows.reserve(n);
    for (int i = 0; i < n; ++i) {
        const Device &device = devices.at(i);
        // State 0 is the one that needs attention, and an offline miner passes whatever its state,
        // so the Alerts tab includes what the Offline tab shows.
        if (filter == 1 && device.online && device.health.state() != 0)
            continue;
        if (filter == 2 && device.online)
            continue;
        DeviceTable::Row row;
        row.index = i;
        row.cells = cells(device, i + 1);
        // The search runs over the cells joined with spaces, without regard to case or to which
        // columns are hidden, so a row can match on text that is not on screen.
        if (!needle.isEmpty() && !row.cells.join(QLatin1Char(' ')).contains(needle, Qt::CaseInsensitive))
            continue;
        // The sort key is worked out once per row here rather than in each comparison, and after
        // the filters, so dropped rows cost nothing.
        row.key = DeviceTable::key(device, row.cells, sortColumn, settings);
        rows.append(row);
    }
    const int column = sortColumn;
    const bool ascending = sortAscending;
    // The sort is stable, so rows that compare equal keep their order in devices and do not jump
    // about from one refresh to the next. The direction is passed to the comparison; reversing the
    // finished list would turn equal rows round as well.
    std::stable_sort(rows.begin(), rows.end(), [column, ascending](const DeviceTable::Row &a, const DeviceTable::Row &b) {
        return DeviceTable::before(a, b, column, ascending);
    });
    table->horizontalHeader()->setSortIndicator(sortColumn, sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);

    table->setUpdatesEnabled(false);
    {
        // Without the blockers, clearing and restoring the selection would run controls() in the
        // middle of the rebuild, while rows and devices do not yet match.
        const QSignalBlocker quietTable(table);
        const QSignalBlocker quietSelection(table->selectionModel());
        // The rows keep their items; a refresh starts with no selection and no current cell,
        // as on a table made anew.
        QItemSelectionModel *selection = table->selectionModel();
        selection->clear();
        // The row count changes while the model can still signal, because the view has to learn of
        // added and removed rows.
        table->setRowCount(rows.size());
        QAbstractItemModel *model = table->model();
        QItemSelection again;
        {
            // One report of the changed items for the whole table, not one for each.
            const QSignalBlocker quietModel(model);
            for (int r = 0; r < rows.size(); ++r) {
                DeviceTable::Row &row = rows[r];
                // The cells were made with the place in devices; the number shown is the row's
                // position after filtering and sorting.
                row.cells[0] = QString::number(r + 1);
                const Device &device = devices.at(row.index);
                DeviceTable::fill(*this, table, r, device, row);
                // Rows to reselect are gathered and applied in one step after filling. A
                // remembered device that no longer passes the filter is not in rows and so loses
                // its selection.
                if (keep.contains(device.ip))
                    again.select(model->index(r, 0), model->index(r, DeviceTable::count - 1));
            }
        }
        // Sent after the model's blocker has gone out of scope, or the report would be swallowed
        // too. With no rows the last index would be row -1, hence the test.
        if (!rows.isEmpty())
            emit model->dataChanged(model->index(0, 0), model->index(rows.size() - 1, DeviceTable::count - 1));
        if (!again.isEmpty())
            selection->select(again, QItemSelectionModel::Select);
    }
    table->setUpdatesEnabled(true);
    // Table and empty panel are shown in turn, depending on whether any row passed the filter and
    // the search.
    table->setVisible(!rows.isEmpty());
    if (emptyPanel)
        emptyPanel->setVisible(rows.isEmpty());

    if (passwordButton) {
        bool saved = false;
        // The button is for changing a password without a scan, so it appears while the list is
        // empty and nothing is running. One target address saved as a WhatsMiner with a usable MAC
        // is enough, and the loop stops there.
        if (devices.isEmpty() && !demo && !scanning) {
            const QStringList addresses = Farm::targets(targets);
            for (const QString &ip : addresses) {
                const QString group = QStringLiteral("inventory/") + ip;
                if (settings.value(group + QStringLiteral("/brand")).toString() == QLatin1String("WhatsMiner")
                    && !Telemetry::normalizeMac(settings.value(group + QStringLiteral("/mac")).toString()).isEmpty()) {
                    saved = true;
                    break;
                }
            }
        }
        passwordButton->setVisible(saved);
    }
    if (emptyText) {
        // The order of the tests matters: devices without visible rows mean that the filter or
        // search hides them, and only an empty list is explained by a running scan or by none
        // having been made.
        emptyText->setText(!devices.isEmpty() ? pick("No matches. Adjust the search or filter.",
                                                     "Нет совпадений. Измените поиск или фильтр.")
                           : scanning ? pick("Reading devices…", "Получаем показания…")
                                      : pick("Click Scan to read the selected addresses.",
                                             "Нажмите «Сканировать», чтобы опросить выбранные адреса."));
    }
    // During an operation or a scan the status line is left alone, so that a refresh does not
    // overwrite its progress text.
    if (status && !busy && !scanning)
        status->setText(idleStatus());
    // Called at the end because the selection signals were blocked above, so the buttons have not
    // yet followed the new rows.
    controls();
}

QString Window::idleStatus() const
{
    if (demo)
        return pick("Sample data. Device commands are disabled.", "Учебные данные. Команды отключены.");
    QString text;
    // A stopped scan is tested first, since the time of an earlier completed scan may still be
    // valid and would hide that the latest one was cut short.
    if (lastScanStopped) {
        text = devices.isEmpty() ? pick("Scan stopped.", "Опрос остановлен.")
                                 : pick("Scan stopped. Previous readings retained.",
                                        "Опрос остановлен. Сохранены предыдущие показания.");
    } else if (lastScan.isValid()) {
        // The monitor's interval decides the wording, whether or not it is counting at this
        // moment; below 1 means that scans are started by hand.
        text = pick("Updated at %1   •   %2", "Обновлено в %1   •   %2")
                   .arg(lastScan.toString(QStringLiteral("HH:mm:ss")),
                        monitor.interval() >= 1 ? pick("Monitoring on", "Мониторинг включён")
                                                : pick("One-time scan complete", "Однократный опрос завершён"));
        int readable = 0;
        int rejected = 0;
        int failed = 0;
        for (const Device &device : qAsConst(devices)) {
            if (!Farm::supported(device))
                continue;
            // Each comparison adds 0 or 1. Rejected logins count as failed too: 5 readable, 1
            // rejected and 2 unconfirmed give "5 / 8". Supported devices with another access value
            // enter neither number.
            readable += device.access == Device::readable;
            rejected += device.access == Device::loginRejected;
            failed += device.access == Device::loginRejected || device.access == Device::unconfirmed;
        }
        if (readable > 0 || failed > 0) {
            text += pick("   •   Web access  %1 / %2", "   •   Веб-доступ  %1 / %2").arg(readable).arg(readable + failed);
            // A rejected login is named ahead of an unavailable panel, so with both present the
            // text reads "Login rejected".
            if (rejected > 0)
                text += pick("   •   Login rejected", "   •   Вход отклонён");
            else if (failed > 0)
                text += pick("   •   Some web panels unavailable", "   •   Не все веб-панели доступны");
        }
    } else {
        text = pick("Ready for a manual scan", "Сканирование запускается вручную");
    }
    // The address is filled in before the rest is appended, so percent signs in the text behind it
    // are not taken for placeholders.
    if (!singleIp.isEmpty())
        text = pick("Only %1   •   ", "Только %1   •   ").arg(singleIp) + text;
    return text;
}
