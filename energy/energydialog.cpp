// The "Farm power" dialog: the day and night limits and tariffs with live tiles and forecast,
// the miners the automation may reduce and wattmeter readings, the efficiency ranking, and
// the only way to switch the power limit on or off.
#include "energydialog.h"

#include "efficiencywidget.h"
#include "telemetry.h"
#include "visuals.h"
#include "window.h"

#include <QCheckBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <memory>

namespace {

// A number box for limits and prices: two decimals, no arrows, either decimal separator
// typed, and a mouse wheel that scrolls the page instead of changing the value.
class Decimal : public QDoubleSpinBox {
public:
    // Locale, decimals and range go in before setValue, which rounds and clamps to whatever is in
    // force. With Qt's default maximum of 99.99, a stored 150 kW set before setRange would show as
    // 99.99. Dropping group separators keeps 1500 from being displayed with a thousands mark.
    Decimal(const QString &name, double value, const QString &suffix, bool russian)
    {
        setObjectName(name);
        QLocale numbers = russian ? QLocale(QLocale::Russian, QLocale::Russia) : QLocale::c();
        numbers.setNumberOptions(QLocale::OmitGroupSeparator);
        setLocale(numbers);
        setGroupSeparatorShown(false);
        setDecimals(2);
        setRange(0, 100000);
        setSingleStep(0.1);
        setSuffix(suffix);
        setMinimumWidth(145);
        setButtonSymbols(QAbstractSpinBox::NoButtons);
        setAlignment(Qt::AlignCenter);
        // Emits valueChanged on each keystroke, so the dialog's preview follows the typing instead
        // of waiting for the field to lose focus.
        setKeyboardTracking(true);
        setValue(value);
    }

protected:
    // An ignored event travels up to the parent widgets, where the tab's scroll area picks it up.
    void wheelEvent(QWheelEvent *event) override { event->ignore(); }

    // Rewrites the text in place before the base class checks it, so "3.5" becomes "3,5" under the
    // Russian locale. One character replaces one, which keeps the cursor position valid. The text
    // includes the suffix, so a suffix must contain neither a dot nor a comma.
    QValidator::State validate(QString &text, int &pos) const override
    {
        if (locale().decimalPoint() == QLatin1Char(','))
            text.replace(QLatin1Char('.'), QLatin1Char(','));
        else
            text.replace(QLatin1Char(','), QLatin1Char('.'));
        return QDoubleSpinBox::validate(text, pos);
    }
};

// The # selectors match object names set in energyDialog, so renaming dayCap, nightCap or
// powerMetrics there silently drops the styling here. Unselected tabs carry a white bottom border
// of the same 3px width, so the text does not shift when a tab is selected.
const char *const dialogStyle =
    "QTabWidget::pane{border:0;border-top:1px solid #d6deeb;background:white;}"
    "QTabBar::tab{background:white;color:#50617e;min-width:139px;padding:7px 10px;"
    "border-bottom:3px solid white;font-weight:600;}"
    "QTabBar::tab:selected{color:#174ad6;border-bottom-color:#2057de;}"
    "QTabBar::tab:hover{background:#f2f6fc;}"
    "QTimeEdit{min-height:26px;border-radius:6px;border:1px solid #bfcce1;padding:3px 7px;}"
    "QDoubleSpinBox#dayCap,QDoubleSpinBox#nightCap{font-size:19px;color:#392d89;font-weight:600;min-width:155px;}"
    "QDoubleSpinBox:focus,QTimeEdit:focus{border-color:#2154e3;}"
    "QFrame#powerMetrics{background:#f2f5fc;border-radius:9px;}";

// The minimum width of 1 lets a layout squeeze the label and wrap its text rather than widen the
// page to fit a long line. The vertical policy from UiKit::label is kept.
QLabel *wrapped(const QString &text, const QString &role)
{
    QLabel *label = UiKit::label(text, role);
    label->setWordWrap(true);
    label->setMinimumWidth(1);
    label->setSizePolicy(QSizePolicy::Expanding, label->sizePolicy().verticalPolicy());
    return label;
}

// Takes minutes since midnight, from 0 to 1439: 1410 becomes 23:30. A value of 1440 would build
// QTime(24, 0), which is invalid. minutesOf is the inverse.
QTimeEdit *timeEdit(int minutes)
{
    auto *edit = new QTimeEdit(QTime(minutes / 60, minutes % 60));
    edit->setDisplayFormat(QStringLiteral("HH:mm"));
    edit->setMinimumWidth(87);
    edit->setAlignment(Qt::AlignCenter);
    edit->setButtonSymbols(QAbstractSpinBox::NoButtons);
    return edit;
}

// Turns the edited time back into minutes since midnight, the unit of rates.from and rates.to:
// 23:30 gives 23 * 60 + 30 = 1410.
int minutesOf(const QTimeEdit *edit)
{
    const QTime time = edit->time();
    return time.hour() * 60 + time.minute();
}

// A scrolling tab page; its layout is returned through page.
QScrollArea *scrolling(QVBoxLayout **page)
{
    auto *area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget {background:white;}"));
    auto *inner = new QWidget;
    *page = new QVBoxLayout(inner);
    (*page)->setSpacing(8);
    (*page)->setContentsMargins(5, 10, 5, 5);
    // The layout must already be installed when setWidget is called, or the contents may not show.
    // The area takes ownership of inner, and the caller keeps filling the page through the
    // returned layout pointer.
    area->setWidget(inner);
    return area;
}

// One row of the Devices tab as the dialog holds it.
struct Line {
    EnergyDialog::Row row;
    QCheckBox *tick = nullptr;
    QSpinBox *watts = nullptr;
};

} // namespace

// Builds the dialog, runs it modally and acts on its result code: 2 saves the settings, 3 saves
// them and starts a session, 4 turns the running limit off, and other codes discard the edits. The
// dialog lives on the stack until this method returns, so its widgets can still be read after
// exec.
void Window::energyDialog(bool fromNotice)
{
    if (needSetup || busy || scanning || !ledTarget.ip.isEmpty())
        return;
    const auto text = [this](const char *en, const char *ru) { return pick(en, ru); };
    // A session with members means the limit is running. This snapshot is taken once and decides
    // whether the fields are locked, what the main button does and what may be saved afterwards.
    const bool automation = !energy.members.isEmpty();
    const bool whole = singleIp.isEmpty();
    const QDateTime now = localNow();
    const EnergyHistory::Total today = EnergyHistory::today(settings, now);
    const Farm::Totals farmTotals = Farm::aggregate(devices, settings);
    const QString selectedKey = QStringLiteral("energy/selected");
    // Tells "never saved" apart from "saved as empty". Without the key, each candidate starts
    // ticked; with an empty stored list, none does.
    const bool selectedStored = settings.contains(selectedKey);
    const QStringList selectedList = settings.value(selectedKey).toStringList();

    QVector<EnergyPlan::Meter> meterList = meters();
    // Sorting comes before the table is filled because the index in meterList also serves as the
    // table row and the position in lines.
    EnergyDialog::sortByAddress(meterList);

    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("energyDialog"));
    dialog.setWindowTitle(text("Farm power", "Мощность фермы"));
    const QRect available = (screen() ? screen() : QGuiApplication::primaryScreen())->availableGeometry();
    // Caps the preferred size so the window fits small screens: with 800 pixels available, the
    // width becomes min(772, 764) = 764.
    dialog.resize(qMin(772, available.width() - 36), qMin(674, available.height() - 43));
    dialog.setStyleSheet(QLatin1String(dialogStyle));
    auto *layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(20, 12, 20, 12);
    layout->setSpacing(8);

    QHBoxLayout *header = UiKit::row(10);
    header->addWidget(UiKit::label(dialog.windowTitle(), QStringLiteral("heading")));
    header->addStretch();
    header->addWidget(UiKit::label(demo         ? text("DEMO", "ДЕМО")
                                   : automation ? text("AUTO PAUSED WHILE DIALOG IS OPEN", "АВТО НА ПАУЗЕ ДО ЗАКРЫТИЯ ОКНА")
                                                : text("AUTO OFF", "АВТО ВЫКЛЮЧЕНО"),
                                   QStringLiteral("tag")));
    layout->addLayout(header);

    // Tiles.
    QHBoxLayout *tiles = UiKit::row(10);
    tiles->setContentsMargins(14, 9, 14, 9);
    // Adds a caption with an empty value label below it and returns that label, so the text can be
    // set later. Equal stretch gives the tiles even shares of the row.
    const auto tile = [&tiles](const QString &caption, const QString &colour) {
        QVBoxLayout *stack = UiKit::stack(2);
        stack->addWidget(UiKit::label(caption, QStringLiteral("muted")));
        QLabel *value = UiKit::label(QString(), QStringLiteral("title"));
        value->setStyleSheet(QStringLiteral("font-size:18px;color:") + colour + QLatin1Char(';'));
        stack->addWidget(value);
        tiles->addLayout(stack, 1);
        return value;
    };
    QLabel *farmNow = tile(whole ? text("Farm now", "Сейчас на ферме") : singleIp, QStringLiteral("#562aa3"));
    QLabel *headroom = tile(text("Headroom", "Запас до лимита"), QStringLiteral("#143980"));
    QLabel *recorded = tile(text("Today, recorded", "За сегодня по замерам"), QStringLiteral("#142747"));
    // Zero recorded seconds shows a dash, so having no measurements is not mistaken for a measured
    // 0 kWh. An estimated total gets the ≈ prefix.
    recorded->setText(today.seconds != 0 ? (today.estimated ? QStringLiteral("≈ ") : QString()) + Farm::metric(today.kwh, 2)
                                               + text(" kWh", " кВт·ч")
                                         : QStringLiteral("—"));
    layout->addWidget(UiKit::box(tiles, QStringLiteral("powerMetrics")));

    // The order of the addTab calls below matters: Limit is 0, Tariffs 1, Devices 2 and Efficiency
    // 3, and later code selects tabs by these numbers.
    auto *pages = new QTabWidget;
    pages->setObjectName(QStringLiteral("energyTabs"));
    layout->addWidget(pages, 1);

    // Limit tab.
    const QString kw = text(" kW", " кВт");
    // Rounds the present load up to the next 0.1 kW, so 12.34 becomes 12.4. Subtracting 1e-9
    // absorbs floating-point noise: without it, 12.3 * 10 arriving as slightly more than 123 would
    // round up to 12.4.
    const double present = std::ceil(farmTotals.kilowatts * 10 - 1e-9) / 10;
    // A stored 0 means no limit has been set, and the box then starts from the rounded present
    // load rather than from zero. Storage is in watts and the box in kilowatts, so 3500 shows as
    // 3.5.
    const double dayStart = dayWatts > 0 ? dayWatts / 1000.0 : present;
    auto *dayCap = new Decimal(QStringLiteral("dayCap"), dayStart, kw, russian);
    // An unset night limit starts equal to the day box, so dayCap has to be built first.
    auto *nightCap = new Decimal(QStringLiteral("nightCap"), nightWatts > 0 ? nightWatts / 1000.0 : dayCap->value(), kw, russian);
    QVBoxLayout *limitPage = nullptr;
    pages->addTab(scrolling(&limitPage), text("Limit", "Лимит"));
    QHBoxLayout *capRow = UiKit::row(14);
    QLabel *capCaption = UiKit::label(QString(), QStringLiteral("title"));
    capRow->addWidget(capCaption, 1);
    capRow->addWidget(dayCap);
    limitPage->addLayout(capRow);
    auto *split = new QCheckBox(text("Separate night limit and tariff", "Отдельный лимит и тариф ночью"));
    split->setObjectName(QStringLiteral("splitTariff"));
    split->setChecked(rates.split);
    limitPage->addWidget(split);
    QTimeEdit *from = timeEdit(rates.from);
    QTimeEdit *to = timeEdit(rates.to);
    QHBoxLayout *nightRow = UiKit::row(8);
    nightRow->addWidget(UiKit::label(text("Night from", "Ночь с"), QStringLiteral("field")));
    nightRow->addWidget(from);
    nightRow->addWidget(UiKit::label(text("to", "до"), QStringLiteral("field")));
    nightRow->addWidget(to);
    nightRow->addStretch();
    nightRow->addWidget(nightCap);
    auto *nightBox = new QWidget;
    nightBox->setLayout(nightRow);
    limitPage->addWidget(nightBox);
    // With the limit off, a remaining status text is shown here, on the tab that opens by default
    // while such a text exists.
    if (!automation && !energyStatus.isEmpty())
        limitPage->addWidget(wrapped(energyStatus, QStringLiteral("notice")));
    QLabel *advice = wrapped(QString(), QStringLiteral("tip"));
    advice->setProperty("energyPreview", true);
    limitPage->addWidget(advice);
    // Starts without text; update supplies the wording from the preview, and a click leads to the
    // Devices tab.
    QPushButton *selectedLink = UiKit::button(QString(), QString(), QStringLiteral("link"));
    limitPage->addWidget(selectedLink, 0, Qt::AlignLeft);
    limitPage->addWidget(wrapped(text("After two high readings, QuilBex reduces one miner at a time, starting with less "
                                   "efficient units. Up to 10% per step and 20% from the initial reading. Power is "
                                   "never raised automatically.",
                                   "После двух превышений снижаем по одному ASIC, начиная с менее эффективных. До 10% "
                                   "за шаг, всего до 20% от первого замера. Автоматического повышения нет."),
                              QStringLiteral("muted")));
    limitPage->addWidget(wrapped(text("Polls once per minute. Dialogs and LED location pause polling. Overages are "
                                   "possible. Use independent electrical protection.",
                                   "Опрос раз в минуту. Диалоги и поиск LED ставят его на паузу. Возможны превышения. "
                                   "Лимит не заменяет электрозащиту."),
                              QStringLiteral("muted")));
    limitPage->addStretch();

    // Tariffs tab.
    const QString perKwh = text(" RUB/kWh", " ₽/кВт·ч");
    auto *dayPrice = new Decimal(QStringLiteral("dayPrice"), rates.dayPrice, perKwh, russian);
    auto *nightPrice = new Decimal(QStringLiteral("nightPrice"), rates.nightPrice, perKwh, russian);
    QVBoxLayout *tariffPage = nullptr;
    pages->addTab(scrolling(&tariffPage), text("Tariffs", "Тарифы"));
    QHBoxLayout *priceRow = UiKit::row(10);
    QLabel *priceCaption = UiKit::label(QString(), QStringLiteral("field"));
    priceRow->addWidget(priceCaption, 1);
    priceRow->addWidget(dayPrice);
    tariffPage->addLayout(priceRow);
    QHBoxLayout *nightPriceRow = UiKit::row(10);
    QLabel *nightCaption = UiKit::label(QString(), QStringLiteral("field"));
    nightPriceRow->addWidget(nightCaption, 1);
    nightPriceRow->addWidget(nightPrice);
    auto *nightPriceBox = new QWidget;
    nightPriceBox->setLayout(nightPriceRow);
    tariffPage->addWidget(nightPriceBox);
    QLabel *forecast = wrapped(QString(), QStringLiteral("tip"));
    tariffPage->addWidget(forecast);
    QLabel *todayNote = wrapped(QString(), QStringLiteral("text"));
    tariffPage->addWidget(todayNote);
    tariffPage->addWidget(wrapped(text("Costs use complete readings up to 10 minutes apart. Enter rates before monitoring. "
                                    "Set night hours on the Limit tab using the computer’s local time.",
                                    "Стоимость считается по полным замерам с интервалом до 10 минут. Введите цену до "
                                    "начала наблюдения. Ночное время задаётся на вкладке «Лимит» по часам компьютера."),
                               QStringLiteral("muted")));
    tariffPage->addStretch();

    // Devices tab.
    auto *devicesTab = new QWidget;
    QVBoxLayout *devicesPage = UiKit::stack(8);
    devicesPage->setContentsMargins(4, 10, 4, 4);
    devicesTab->setLayout(devicesPage);
    devicesPage->addWidget(wrapped(text("Check the miners that may be reduced. Others count toward the total only. For "
                                     "missing power enter a wattmeter reading in W for the current mode.",
                                     "Отметьте, кому можно снижать мощность. Остальные входят только в сумму. Для ASIC "
                                     "без датчика введите замер ваттметра в столбце «Вт» для текущего режима."),
                                QStringLiteral("muted")));
    auto *deviceTable = new QTableWidget(int(meterList.size()), 4);
    deviceTable->setObjectName(QStringLiteral("energyDevices"));
    deviceTable->setHorizontalHeaderLabels({text("Auto", "Авто"), QStringLiteral("IP"), text("W", "Вт"),
                                      text("Power control", "Участие в лимите")});
    deviceTable->verticalHeader()->hide();
    deviceTable->verticalHeader()->setDefaultSectionSize(37);
    deviceTable->setShowGrid(false);
    deviceTable->setAlternatingRowColors(true);
    // Table items are read-only, so input comes only through the check boxes and watt boxes placed
    // as cell widgets.
    deviceTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    deviceTable->setSelectionMode(QAbstractItemView::NoSelection);
    deviceTable->setFocusPolicy(Qt::NoFocus);
    deviceTable->horizontalHeader()->setStretchLastSection(true);
    deviceTable->setColumnWidth(0, 60);
    deviceTable->setColumnWidth(1, 148);
    deviceTable->setColumnWidth(2, 113);
    devicesPage->addWidget(deviceTable, 1);
    pages->addTab(devicesTab, text("Devices", "Устройства"));

    pages->addTab(EfficiencyWidget::create(devices, settings, russian, pages), text("Efficiency", "Эффективность"));

    // The lambdas below capture by value. Sharing one vector through a pointer lets update change
    // the same rows that the confirmation and the saving code read later.
    auto lines = std::make_shared<QVector<Line>>();
    for (int r = 0; r < meterList.size(); ++r) {
        const EnergyPlan::Meter &meter = meterList.at(r);
        const Device &device = meter.device;
        // The normalized MAC is the key for both the session members and the stored selection. The
        // saving code normalizes in the same way, otherwise ticks would not be found on the next
        // opening.
        const QString mac = Telemetry::normalizeMac(device.mac);
        const bool candidate = EnergyPlan::candidate(meter);
        // Testing for a good value and negating it also catches NaN, which a plain "watts < 0"
        // would miss. A reported 0 W counts as a reading.
        const bool reportsNone = !(std::isfinite(device.watts) && device.watts >= 0);
        Line line;
        line.row.meter = meter;
        // Captures the loop's variables by reference, so it must not outlive this pass. The
        // tooltip adds the model and MAC, which have no column of their own.
        const auto cell = [&](int column, const QString &shown) {
            auto *item = new QTableWidgetItem(shown);
            item->setToolTip(UiKit::plainTip(device.model + QStringLiteral("  ") + device.mac.toUpper()
                                             + QLatin1Char('\n') + shown));
            deviceTable->setItem(r, column, item);
        };

        line.tick = new QCheckBox;
        line.tick->setAccessibleName(device.ip);
        // Ticks can be changed only for candidates, in the whole-farm view, outside demo and with
        // the limit off. The saving code relies on this enabled state to know which choices the
        // user could really make.
        line.tick->setEnabled(candidate && !demo && whole && !automation);
        // While the limit runs, the ticks mirror the session's own members rather than the stored
        // list, which may differ.
        if (automation)
            line.tick->setChecked(energy.members.contains(mac) && energy.members.value(mac).selected);
        else if (candidate && !demo && whole)
            line.tick->setChecked(!selectedStored || selectedList.contains(mac));
        // A check box set directly as the cell widget would stretch over the cell with its
        // indicator at the edge; the holder's layout centres it.
        auto *holder = new QWidget;
        QHBoxLayout *centre = UiKit::row(0);
        centre->addWidget(line.tick, 0, Qt::AlignCenter);
        holder->setLayout(centre);
        deviceTable->setCellWidget(r, 0, holder);
        cell(1, device.ip);

        // A manual reading is offered to an online miner that reports no power, provided it has a
        // settings key to store the value under and a confirmed meter identity. Other rows show
        // the meter's figure as text.
        if (device.online && reportsNone && !Farm::manualKey(device).isEmpty() && meter.identity && !demo) {
            line.watts = new QSpinBox;
            line.watts->setRange(0, 100000);
            line.watts->setButtonSymbols(QAbstractSpinBox::NoButtons);
            // Qt shows this text in place of the minimum value, so 0 appears as "Enter" and stands
            // for no reading.
            line.watts->setSpecialValueText(text("Enter", "Ввести"));
            line.watts->setValue(EnergyPlan::watts(meter));
            line.watts->setEnabled(!automation);
            line.watts->setAccessibleName(device.ip + QStringLiteral(" W"));
            line.watts->setStyleSheet(QStringLiteral(
                "QSpinBox{background:white;color:#1744ae;border:1px solid #a1bae7;border-radius:5px;padding:3px;}"));
            deviceTable->setCellWidget(r, 2, line.watts);
            // update sends boxWatts as 0 both for an empty box and for a row without one; this
            // flag tells the two apart.
            line.row.wattBox = true;
        } else {
            cell(2, Farm::metric(meter.watts, 0));
        }

        // The first matching branch wins, so the text names the most basic obstacle. A WhatsMiner
        // with API version 2.0 shows "Meter only" even if its API switch is off too. This is
        // display text; whether the tick is enabled depends on candidate above.
        QString control;
        if (!device.online)
            control = text("Offline", "Нет связи");
        else if (demo)
            control = text("Demo", "Демо");
        else if (!meter.identity)
            control = text("Check MAC", "Проверьте MAC");
        else if (reportsNone)
            control = text("Manual • ", "Вручную • ") + Farm::mode(device.mode, russian);
        else if (device.brand != QLatin1String("WhatsMiner") || !device.apiVersion.startsWith(QLatin1String("3.")))
            control = text("Meter only", "Только учёт");
        else if (device.apiSwitch != 1)
            control = text("Check API writes", "Проверьте запись API");
        else if (!meter.control)
            control = text("Enter control password", "Укажите пароль управления");
        else if (candidate)
            control = text("Control • ", "Управление • ") + Farm::mode(device.mode, russian);
        else
            control = text("Check mode and readiness", "Проверьте режим и готовность");
        cell(3, control);
        lines->append(line);
    }

    auto *notify = new QCheckBox(
        text("Linux notifications for drops and limit issues", "Уведомлять в Linux о просадках и проблемах с лимитом"));
    notify->setObjectName(QStringLiteral("notifyDrops"));
    notify->setChecked(energyNotify);
    layout->addWidget(notify);

    QHBoxLayout *buttons = UiKit::row(9);
    QPushButton *close = UiKit::button(text("Close", "Закрыть"), QString(), QString());
    buttons->addWidget(close);
    buttons->addStretch();
    QPushButton *save = UiKit::button(text("Save settings", "Сохранить настройки"), QString(), QString());
    save->setObjectName(QStringLiteral("saveEnergy"));
    buttons->addWidget(save);
    QPushButton *apply = automation
                             ? UiKit::button(text("Turn off limit", "Выключить лимит"), QStringLiteral("stop"), QStringLiteral("danger"))
                             : UiKit::button(text("Enable limit", "Включить лимит"), QStringLiteral("bolt"), QStringLiteral("primary"));
    apply->setProperty("applyEnergy", true);
    buttons->addWidget(apply);
    layout->addLayout(buttons);

    // A running limit keeps the values it was started with, so the form is locked until the limit
    // is turned off.
    for (QWidget *field : std::initializer_list<QWidget *>{dayCap, nightCap, split, from, to, dayPrice, nightPrice, notify})
        field->setEnabled(!automation);
    save->setVisible(!automation && !demo);
    // Must follow the loop above, which would otherwise enable this box again in demo mode.
    notify->setEnabled(!automation && !demo);

    // Collects the state that stays fixed while the dialog is open, so each preview needs only the
    // current form and rows besides.
    EnergyDialog::Facts facts;
    facts.russian = russian;
    facts.demo = demo;
    facts.wholeFarm = whole;
    facts.automation = automation;
    facts.lastScan = lastScan.isValid();
    facts.viewOnly = viewOnly;
    facts.vaultLocked = vaultLocked;
    facts.energyStatus = energyStatus;
    facts.today = today;

    // Reads the widgets afresh on each call. It serves the preview, the confirmation text and the
    // saving after exec, so the three use the same conversion.
    const auto form = [=] {
        EnergyDialog::Form f;
        f.dayCap = dayCap->value();
        f.nightCap = nightCap->value();
        f.dayPrice = dayPrice->value();
        f.nightPrice = nightPrice->value();
        f.from = minutesOf(from);
        f.to = minutesOf(to);
        f.split = split->isChecked();
        return f;
    };
    // Holds the selection from the latest preview; starting the session after exec uses it instead
    // of working it out again.
    auto selected = std::make_shared<QStringList>();
    // The single place that refreshes the dialog: it gathers the form and rows, passes them to
    // EnergyDialog::preview and spreads the result over labels, buttons and visibility. Changes to
    // limits, prices, hours, ticks and watt boxes all lead here, so a new input must be connected
    // to it too.
    const auto update = [=, this] {
        const EnergyDialog::Form f = form();
        nightBox->setVisible(f.split);
        nightPriceBox->setVisible(f.split);
        QVector<EnergyDialog::Row> rows;
        rows.reserve(lines->size());
        for (Line &line : *lines) {
            line.row.ticked = line.tick->isChecked();
            line.row.boxWatts = line.watts ? line.watts->value() : 0;
            rows.append(line.row);
        }
        // The time of day is taken anew on each call, since the preview depends on it and the
        // dialog may stay open across the start or end of the night period.
        const QTime moment = localNow().time();
        const EnergyDialog::Preview p = EnergyDialog::preview(f, rows, facts, moment.hour() * 60 + moment.minute());
        // Copies the meters back as preview left them, because the session is later started from
        // the meters in lines and not from this temporary list.
        for (int i = 0; i < rows.size(); ++i)
            (*lines)[i].row.meter = rows.at(i).meter;
        *selected = p.selected;
        capCaption->setText(p.limitCaption);
        priceCaption->setText(p.priceCaption);
        nightCaption->setText(p.nightCaption);
        farmNow->setText(p.farmNow);
        headroom->setText(p.headroom);
        headroom->setStyleSheet(QStringLiteral("font-size:18px;color:") + p.headroomColour + QLatin1Char(';'));
        recorded->setToolTip(p.today);
        forecast->setText(p.forecast);
        todayNote->setText(p.today);
        selectedLink->setText(p.selectedLink);
        advice->setText(p.advice);
        save->setEnabled(p.saveEnabled);
        apply->setEnabled(p.applyEnabled);
        apply->setToolTip(p.refusal);
        apply->setVisible(p.applyVisible);
    };

    // Signals are connected after the initial values are set, so building the form does not
    // trigger previews halfway. Using the dialog as context drops the connections when it is
    // destroyed.
    for (Decimal *box : {dayCap, nightCap, dayPrice, nightPrice})
        connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), &dialog, update);
    for (QTimeEdit *edit : {from, to})
        connect(edit, &QTimeEdit::timeChanged, &dialog, update);
    for (const Line &line : qAsConst(*lines)) {
        connect(line.tick, &QCheckBox::toggled, &dialog, update);
        if (line.watts)
            connect(line.watts, QOverload<int>::of(&QSpinBox::valueChanged), &dialog, update);
    }
    // Turning the split on with a night limit of 0 copies the day limit, giving the user a usable
    // starting value. The explicit update is still needed for when the night value is already set
    // and no valueChanged fires.
    connect(split, &QCheckBox::toggled, &dialog, [=](bool on) {
        if (on && nightCap->value() == 0)
            nightCap->setValue(dayCap->value());
        update();
    });
    connect(selectedLink, &QPushButton::clicked, &dialog, [pages] { pages->setCurrentIndex(2); });
    connect(close, &QPushButton::clicked, &dialog, &QDialog::reject);
    connect(save, &QPushButton::clicked, &dialog, [&dialog, automation, this] {
        if (!automation && !demo)
            dialog.done(2);
    });
    // With the limit running, the button closes with code 4 at once, without a confirmation.
    // Otherwise it checks the form again, asks the user, and closes with code 3 only after a yes;
    // a refusal leaves the dialog open with the edits intact.
    connect(apply, &QPushButton::clicked, &dialog, [&, automation] {
        if (automation) {
            dialog.done(4);
            return;
        }
        // Time may have passed since the last edit, so the preview is recomputed and the button's
        // enabled state then read as the verdict.
        update();
        if (!apply->isEnabled() || demo)
            return;
        const EnergyDialog::Form f = form();
        QString question = text("Enable automatic reduction to %1 kW", "Включить автоматическое снижение до %1 кВт")
                               .arg(Farm::metric(f.dayCap, 2));
        if (f.split)
            question += text(", at night to %1 kW (%2–%3)", ", ночью до %1 кВт (%2–%3)")
                            .arg(Farm::metric(f.nightCap, 2), from->time().toString(QStringLiteral("HH:mm")),
                                 to->time().toString(QStringLiteral("HH:mm")));
        QStringList ticked;
        for (const Line &line : qAsConst(*lines))
            if (line.tick->isChecked())
                ticked << line.row.meter.device.ip;
        // The question repeats the ticked addresses and the current advice, so the user sees which
        // miners are affected before agreeing.
        question += QStringLiteral("?\n\n") + text("Only the selected WhatsMiners will receive commands", "Команды получат только выбранные WhatsMiner")
                    + QLatin1Char('\n') + ticked.join(QStringLiteral(", ")) + QStringLiteral("\n\n") + advice->text()
                    + QStringLiteral("\n\n")
                    + text("Polls every minute. Hashrate may drop. Stopping automation leaves power targets unchanged. "
                           "Firmware may retain them after a restart.",
                           "Опрос раз в минуту. Хешрейт может снизиться. Остановка автоматики не вернёт прежнюю "
                           "мощность. Прошивка может сохранить изменения после перезагрузки.");
        if (confirm(text("Power limit", "Лимит мощности"), question))
            dialog.done(3);
    });

    // Fills the labels created empty and sets the button states before the dialog is first shown.
    update();
    // Coming from a notice with alerts and no limit status, the dialog opens on Efficiency, tab 3.
    // If there is a status text, the Limit tab is shown instead.
    pages->setCurrentIndex(fromNotice && energyStatus.isEmpty() && alertCount > 0 ? 3 : 0);
    const int result = dialog.exec();

    // Handled before the form is read, so turning the limit off writes none of the dialog's fields
    // to the settings here.
    if (result == 4) {
        disableEnergy(true);
        refresh(true);
        return;
    }
    if ((result != 2 && result != 3) || demo || automation)
        return;

    // The session is prepared in a local object before any setting changes. If it cannot start,
    // the method returns with the stored settings and the current session untouched.
    EnergyPlan::Session started;
    if (result == 3) {
        QVector<EnergyPlan::Meter> chosen;
        // Every listed meter is passed, ticked or not, because unticked miners still count toward
        // the farm total. The set names those that may be reduced.
        for (const Line &line : qAsConst(*lines))
            chosen.append(line.row.meter);
        const QSet<QString> set(selected->cbegin(), selected->cend());
        if (!whole || vaultLocked || viewOnly || !started.start(chosen, set))
            return;
    }

    const EnergyDialog::Form f = form();
    rates = f.rates();
    dayWatts = EnergyDialog::wattsOf(f.dayCap);
    nightWatts = EnergyDialog::wattsOf(f.nightCap);
    energyNotify = notify->isChecked();
    if (!energyNotify && tray)
        tray->hide();
    settings.setValue(QStringLiteral("energy/dayWatts"), dayWatts);
    settings.setValue(QStringLiteral("energy/nightWatts"), nightWatts);
    settings.setValue(QStringLiteral("energy/dayPrice"), rates.dayPrice);
    settings.setValue(QStringLiteral("energy/nightPrice"), rates.nightPrice);
    settings.setValue(QStringLiteral("energy/split"), rates.split);
    settings.setValue(QStringLiteral("energy/from"), rates.from);
    settings.setValue(QStringLiteral("energy/to"), rates.to);
    settings.setValue(QStringLiteral("energy/notify"), energyNotify);

    // The selection is written only if at least one tick could be edited. Otherwise a save with no
    // candidates would create the key with an empty list, and miners that become candidates later
    // would start unticked instead of ticked.
    bool anyEnabled = false;
    for (const Line &line : qAsConst(*lines))
        anyEnabled = anyEnabled || line.tick->isEnabled();
    if (whole && !lines->isEmpty() && anyEnabled) {
        // Starts from the stored list so miners that are absent or have a disabled tick keep their
        // earlier choice. With A and B stored, A disabled, B unticked and C ticked, the result is
        // A and C.
        QStringList merged = selectedList;
        for (const Line &line : qAsConst(*lines)) {
            if (!line.tick->isEnabled())
                continue;
            const QString mac = Telemetry::normalizeMac(line.row.meter.device.mac);
            // Removing before appending keeps a MAC from being listed twice and also handles the
            // unticked case.
            merged.removeAll(mac);
            if (line.tick->isChecked())
                merged.append(mac);
        }
        settings.setValue(selectedKey, merged);
    }
    for (const Line &line : qAsConst(*lines)) {
        if (!line.watts)
            continue;
        const QString key = Farm::manualKey(line.row.meter.device);
        // Zero means no manual reading, so the key is removed rather than stored as a measured 0
        // W.
        if (line.watts->value() != 0)
            settings.setValue(key, line.watts->value());
        else
            settings.remove(key);
    }
    // Forces the write now, so that a failure shows up in status before the session is started. On
    // an error the method returns without assigning energy.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        tell(text("Could not save settings. Limit off.", "Не удалось сохранить настройки. Лимит выключен."), true);
        return;
    }

    // The old status belongs to an earlier run, so it is cleared for both a plain save and a new
    // start.
    energyStatus.clear();
    energyState = 0;
    if (result == 2) {
        refresh(true);
        if (status)
            status->setText(text("Settings saved. Automation is off.", "Настройки сохранены. Автоматика выключена."));
        return;
    }
    // The polling interval is remembered before setMonitor(60) replaces it at the end.
    savedInterval = monitor.interval();
    // From here energy holds the new session, and the next opening of the dialog will find its
    // members and lock the form. The assignment comes after the settings are stored, so a session
    // does not run on values that failed to save.
    energy = started;
    energyClock.start();
    energyState = 1;
    log(QStringLiteral("Включён лимит мощности %1 Вт. Выбрано ASIC %2").arg(currentLimit()).arg(selected->size()),
        QStringLiteral("Power limit enabled at %1 W. Selected devices %2").arg(currentLimit()).arg(selected->size()));
    refresh(true);
    // Polls every 60 seconds, the rate promised in the dialog's texts.
    setMonitor(60);
}
