// The power-limit automation in the main window: the energy settings, the meters the plan
// reads, one step after every completed whole-farm scan, the one power-limit command a step
// may ask for and its result, and the way off; then the hashrate-drop alerts, the power
// alerts in the notification area and the power footer.
#include "window.h"

#include "efficiencywidget.h"
#include "telemetry.h"
#include "wattcommand.h"
#include "whatsminerapi.h"

#include <QApplication>
#include <QEvent>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QSystemTrayIcon>

#include <algorithm>
#include <cmath>

namespace {

// The keys hang on the MAC, not the IP, so the remembered values follow a miner to a new address.
// Normalizing here makes meters() and reducePower() meet at the same key however the MAC is
// written.
QString lastKey(const QString &mac, const char *name)
{
    return QStringLiteral("energy/last/") + Telemetry::normalizeMac(mac) + QLatin1Char('/') + QLatin1String(name);
}

// The reason a failed power-limit command ended the automation, English and Russian.
QPair<QString, QString> reason(int result)
{
    // Meant for results other than accepted. Those without a text of their own end up as a
    // rejected command.
    switch (result) {
    case WattCommand::changed:
        return {QStringLiteral("Device identity changed"), QStringLiteral("Изменилась идентификация ASIC")};
    case WattCommand::unavailable:
        return {QStringLiteral("No connection"), QStringLiteral("Нет связи")};
    case WattCommand::apiWritesOff:
    case WattCommand::credentials:
        return {QStringLiteral("Check API access"), QStringLiteral("Проверьте доступ к API")};
    case WattCommand::notSettled:
    case WattCommand::invalid:
        return {QStringLiteral("Check power and mode"), QStringLiteral("Проверьте мощность и режим")};
    case WattCommand::unconfirmed:
        return {QStringLiteral("Unconfirmed. Check power"), QStringLiteral("Нет подтверждения. Проверьте мощность")};
    default:
        return {QStringLiteral("Command rejected"), QStringLiteral("Команда отклонена")};
    }
}

// Shows as much of the footer's status link's text (its tooltip) as the width the footer gives
// it allows, again after every change of that width; only what does not fit is elided.
class NoticeFit : public QObject {
public:
    // The link owns the filter, which goes away with it. The object name is how energyFooter()
    // finds out that a link already has one.
    explicit NoticeFit(QPushButton *link)
        : QObject(link)
    {
        setObjectName(QStringLiteral("noticeFit"));
        link->installEventFilter(this);
    }

    // The full text is read from the tooltip because the button's own text may already be elided,
    // and eliding that again could never bring words back when the width grows.
    static void fit(QPushButton *link)
    {
        QStyleOptionButton option;
        option.initFrom(link);
        option.text = link->toolTip();
        // The style's contents rectangle excludes the button's frame and padding. It can come out
        // negative on a very narrow button, hence the qMax below.
        const int room = link->style()->subElementRect(QStyle::SE_PushButtonContents, &option, link).width();
        link->setText(link->fontMetrics().elidedText(option.text, Qt::ElideRight, qMax(0, room)));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The cast holds because the constructor installs this filter on the link alone.
        if (event->type() == QEvent::Resize)
            fit(static_cast<QPushButton *>(watched));
        // The event is passed on, as the button still has to handle its own resize.
        return false;
    }
};

} // namespace

// Settings that cannot be used never stop the start: each is replaced by a default or moved into
// its range.
void Window::loadEnergy()
{
    const auto price = [this](const char *key) {
        bool ok = false;
        const double value = settings.value(QLatin1String(key), 0.0).toDouble(&ok);
        // Written as a negation so that NaN, for which every comparison is false, also becomes 0.
        // An infinite price passes here and is capped below.
        if (!ok || !(value > 0))
            return 0.0;
        return qMin(value, 1000000.0);
    };
    const auto clamped = [this](const char *key, int fallback, int low, int high) {
        bool ok = false;
        const int value = settings.value(QLatin1String(key), fallback).toInt(&ok);
        // Text that is no number gives the fallback, while a number out of range moves to the
        // nearest bound: a start of 1500 minutes becomes 1439, not 1380.
        return ok ? qBound(low, value, high) : fallback;
    };
    dayWatts = clamped("energy/dayWatts", 0, 0, 100000000);
    nightWatts = clamped("energy/nightWatts", 0, 0, 100000000);
    rates.dayPrice = price("energy/dayPrice");
    rates.nightPrice = price("energy/nightPrice");
    // Minutes since midnight, as currentLimit() counts them: 1380 is 23:00 and 420 is 07:00.
    rates.from = clamped("energy/from", 1380, 0, 1439);
    rates.to = clamped("energy/to", 420, 0, 1439);
    // Equal start and end leave no period to tell apart, so the split is then off whatever was
    // stored.
    rates.split = settings.value(QStringLiteral("energy/split"), false).toBool() && rates.to != rates.from;
    energyNotify = settings.value(QStringLiteral("energy/notify"), false).toBool();
}

// In seconds, whereas scanAge() below returns milliseconds. A function set in clock takes the
// place of the real timer in both.
qint64 Window::energySeconds() const
{
    if (clock.energySeconds)
        return clock.energySeconds();
    return energyClock.isValid() ? energyClock.elapsed() / 1000 : 0;
}

qint64 Window::scanAge() const
{
    if (clock.scanAge)
        return clock.scanAge();
    // A scan clock that never started reads as age 0, which looks fresh, so energyPoll() checks
    // its validity separately.
    return scanClock.isValid() ? scanClock.elapsed() : 0;
}

QDateTime Window::localNow() const
{
    return clock.local ? clock.local() : QDateTime::currentDateTime();
}

// The limit in watts for this moment, worked out anew at each call, so a change between day and
// night takes effect with the next step. At 23:30 the minute passed on is 1410.
int Window::currentLimit() const
{
    const QTime now = localNow().time();
    return EnergyHistory::night(rates, now.hour() * 60 + now.minute()) ? nightWatts : dayWatts;
}

// Builds one meter per listed device, in list order. Devices without a usable MAC are included
// too, but keep the meter's default identity, start and last target.
QVector<EnergyPlan::Meter> Window::meters() const
{
    QVector<EnergyPlan::Meter> list;
    list.reserve(devices.size());
    for (const Device &device : devices) {
        const QString key = Telemetry::normalizeMac(device.mac);
        const Login login = vault.forDevice(QStringLiteral("WhatsMiner API"), key);
        EnergyPlan::Meter meter;
        // The factory password is known to everyone: a miner that still has it is never reduced.
        meter.control = !login.user.trimmed().isEmpty() && !login.password.isEmpty()
                        && login.password != QLatin1String(WhatsMinerApi::factoryPassword) && !vaultLocked && !viewOnly;
        meter.device = device;
        meter.watts = Farm::power(device, settings);
        if (!key.isEmpty()) {
            // The identity holds only if the MAC the miner reports is the one the inventory stored
            // for this address, so another miner that has taken over the IP does not pass for the
            // old one.
            const QString stored = settings.value(QStringLiteral("inventory/") + device.ip + QStringLiteral("/mac")).toString();
            meter.identity = key == Telemetry::normalizeMac(stored);
            // The starting power and last limit were stored for one mode and say nothing about
            // another, so after a change of mode they are not used.
            if (settings.value(lastKey(key, "mode")).toString() == device.mode) {
                meter.start = settings.value(lastKey(key, "start")).toInt();
                meter.lastTarget = settings.value(lastKey(key, "target")).toInt();
            }
        }
        list.append(meter);
    }
    return list;
}

// The parameters come English first, while log() takes Russian first; the swap below is intended.
void Window::announce(const QString &en, const QString &ru)
{
    log(ru, en);
    energyAlert(russian ? ru : en);
}

// One step of the automation. The plan judges the readings, this method turns its answer into a
// notice, and energyState keeps the last answer so that a lasting condition is announced once and
// not after every scan. No members means the automation is off.
void Window::energyPoll(qint64 seconds)
{
    if (energy.members.isEmpty())
        return;
    // Anything that makes the readings or the farm's composition doubtful ends the automation.
    // The window itself is application-modal in a site visit; only a dialog over it counts.
    QWidget *modal = QApplication::activeModalWidget();
    // Times here are in milliseconds: monitoring must repeat at least once a minute, and the last
    // scan may be at most 90 seconds old. The scanned list must also still equal the configured
    // targets, or the sum would describe another set of miners.
    if (needSetup || demo || busy || scanning || stopRequested || viewOnly || vaultLocked || !singleIp.isEmpty()
        || !ledTarget.ip.isEmpty() || monitor.interval() < 1 || monitor.interval() > 60000 || !energyClock.isValid()
        || !scanClock.isValid() || scanAge() > 90000 || scanList != Farm::targets(targets) || (modal && modal != this)
        || QApplication::activePopupWidget()) {
        disableEnergy(true);
        return;
    }

    const EnergyPlan::Step step = energy.sample(meters(), currentLimit(), seconds);
    switch (step.kind) {
    case EnergyPlan::Step::confirmingExcess:
        energyStatus = pick("Confirming excess", "Проверяем превышение");
        break;
    case EnergyPlan::Step::readingsMissing:
        energyStatus = pick("Paused. Readings missing", "Пауза. Не все показания получены");
        // energyState still holds the previous step here, as it is updated only at the end. A
        // second scan with missing readings therefore keeps the notice but raises no new alert.
        if (energyState != EnergyPlan::Step::readingsMissing)
            announce(QStringLiteral("Paused. Readings missing"), QStringLiteral("Пауза. Не все показания получены"));
        break;
    case EnergyPlan::Step::rosterChanged:
        // Comes before the notice is set, because disableEnergy() clears energyStatus.
        disableEnergy(true);
        energyStatus = pick("Auto off. Check farm roster and access", "Авто выключено. Проверьте состав фермы и доступ");
        announce(QStringLiteral("Auto off. Check farm roster and access"),
                 QStringLiteral("Авто выключено. Проверьте состав фермы и доступ"));
        break;
    case EnergyPlan::Step::noReductionLeft:
        energyStatus = pick("Over limit. No further reduction available", "Лимит превышен. Достигнут предел снижения");
        if (energyState != EnergyPlan::Step::noReductionLeft)
            announce(QStringLiteral("Over limit. No further reduction available"),
                     QStringLiteral("Лимит превышен. Достигнут предел снижения"));
        break;
    case EnergyPlan::Step::checkingReduction:
        energyStatus = pick("Checking reduction", "Проверяем снижение");
        break;
    case EnergyPlan::Step::unconfirmed:
        disableEnergy(true);
        energyStatus = pick("Auto off. Reduction unconfirmed", "Авто выключено. Снижение не подтверждено");
        announce(QStringLiteral("Auto off. Reduction unconfirmed"), QStringLiteral("Авто выключено. Снижение не подтверждено"));
        break;
    case EnergyPlan::Step::reduce:
        // Returns without reaching the assignment at the end, since reducePower() sets energyState
        // itself and may already have switched the automation off. The footer is drawn again for
        // its settings error, where the notice is set after disableEnergy() has drawn it.
        reducePower(step);
        energyFooter();
        return;
    case EnergyPlan::Step::reductionConfirmed:
        energyStatus = step.device.ip + pick("  •  Draw decreased", "  •  Потребление снизилось");
        log(step.device.ip + QStringLiteral("  •  Подтверждено снижение мощности"),
            step.device.ip + QStringLiteral("  •  Power decrease observed"));
        break;
    default:
        // With nothing to report the notice is emptied, which lets the footer show the hashrate
        // drops instead.
        energyStatus.clear();
        break;
    }
    energyState = step.kind;
    energyFooter();
}

// Sends one limit to one miner: remembers the old stored values, writes the new ones, then runs
// the command and handles its result. Device and login are copied because the functions given to
// run() must not depend on step, a local of energyPoll().
void Window::reducePower(const EnergyPlan::Step &step)
{
    const Device device = step.device;
    const Login login = vault.forDevice(QStringLiteral("WhatsMiner API"), device.mac);
    const QStringList keys{lastKey(device.mac, "mode"), lastKey(device.mac, "start"), lastKey(device.mac, "target")};
    // Runs parallel to keys. A key that was missing is kept as an empty string, and if put back as
    // such it reads as 0 in meters().
    QStringList kept;
    for (const QString &key : keys)
        kept << settings.value(key).toString();

    // A later session learns from these the miner's power before its first reduction and its
    // last limit, so they are on disk before the miner hears of the limit.
    settings.setValue(keys.at(1), step.reference);
    settings.setValue(keys.at(2), step.target);
    settings.setValue(keys.at(0), device.mode);
    settings.sync();
    // sync() itself returns nothing; status() tells whether the write failed. In that case the
    // method ends before any command goes to the miner.
    if (settings.status() != QSettings::NoError) {
        disableEnergy(true);
        energyStatus = pick("Auto off. Settings error", "Авто выключено. Ошибка сохранения");
        announce(QStringLiteral("Auto off. Settings error"), QStringLiteral("Авто выключено. Ошибка сохранения"));
        // Set after disableEnergy(), which resets it to 0. A nonzero state lets a later
        // disableEnergy() get past its first check and clear this notice, although no members are
        // left.
        energyState = EnergyPlan::Step::unconfirmed;
        return;
    }

    energyStatus = pick("Reducing power ", "Снижаем мощность ") + device.ip;
    energyState = EnergyPlan::Step::reduce;
    energyFooter();
    // Copied so that the function doing the work captures no part of the window.
    const ReduceWatts reduce = reduceWatts;
    const int target = step.target;
    const int reference = step.reference;
    // The draw before the command, rounded to whole watts, for the log line only: 3420.6 becomes
    // 3421, and an unknown draw becomes 0.
    const int before = std::isfinite(device.watts) && device.watts >= 1 ? int(device.watts + 0.5) : 0;
    run(
        energyStatus, [reduce, device, login, target, reference] { return reduce(device, login, target, reference); },
        [this, device, keys, kept, target, before](int result) {
            const QString detail = QStringLiteral("  %1 → %2 ").arg(before).arg(target);
            // The plan hears the outcome first, while its members still exist; on failure
            // disableEnergy() below switches it off.
            energy.sent(result == WattCommand::accepted);
            if (result == WattCommand::accepted) {
                energyState = EnergyPlan::Step::checkingReduction;
                energyStatus = pick("Checking reduction", "Проверяем снижение");
                log(device.ip + detail + QStringLiteral("Вт. Команда принята, ждём замер"),
                    device.ip + detail + QStringLiteral("W. Accepted, awaiting readings"));
            } else {
                // The limit may have been applied when its outcome is unknown: then the
                // remembered values stay, otherwise the earlier ones come back.
                if (result != WattCommand::unconfirmed) {
                    // Puts back what was stored before, so that a limit the miner did not take is
                    // not mistaken later for its last one.
                    for (int i = 0; i < keys.size(); ++i)
                        settings.setValue(keys.at(i), kept.at(i));
                }
                disableEnergy(true);
                const QPair<QString, QString> why = reason(result);
                log(device.ip + detail + QStringLiteral("Вт. Авто выключено. ") + why.second,
                    device.ip + detail + QStringLiteral("W. Auto off. ") + why.first);
                // The notice is written after disableEnergy() has emptied it, and the footer is
                // then redrawn below.
                energyStatus = device.ip + (russian ? QStringLiteral("  Авто выкл. ") + why.second
                                                    : QStringLiteral("  Auto off. ") + why.first);
                energyState = EnergyPlan::Step::unconfirmed;
                energyAlert(energyStatus);
            }
            energyFooter();
            controls();
            if (status)
                status->setText(energyStatus);
        });
}

// With restore set, monitoring goes back to the interval it had before the automation; otherwise
// the timer is left as it is and the saved interval is forgotten.
void Window::disableEnergy(bool restore)
{
    // Avoids a second log entry when there is nothing to end. The state counts as well as the
    // members, because a notice can remain after the plan is already off.
    if (energy.members.isEmpty() && energyState == 0)
        return;
    energy.off();
    energyState = 0;
    energyStatus.clear();
    if (restore) {
        monitor.stop();
        monitor.setInterval(savedInterval);
        // A saved interval of 0 means that monitoring was not running before, so the timer stays
        // stopped.
        if (savedInterval > 0 && !scanning)
            monitor.start();
    }
    savedInterval = 0;
    // Limits the miners accepted stay in force: nothing is sent to undo them.
    log(QStringLiteral("Автоматическое снижение выключено. Заданные мощности не менялись."),
        QStringLiteral("Automatic reduction disabled. Previous wattage commands remain in effect."));
    energyFooter();
    controls();
}

// The hashrate-drop check after every completed whole-farm scan: a drop is announced once, when
// it is new, and counted in the footer while it lasts.
void Window::energyAlerts()
{
    QSet<QString> keys;
    QStringList ru;
    QStringList en;
    for (const Device &device : qAsConst(devices)) {
        // A miner up for less than 900 seconds, a quarter of an hour, is still warming up and its
        // low rate is no drop. A negative uptime is unknown and counts as warm.
        const bool warm = device.uptime > 899 || device.uptime < 0;
        if (!device.online || device.mode == QLatin1String("Off") || device.mode == QLatin1String("Sleep") || !warm)
            continue;
        QString key = Telemetry::normalizeMac(device.mac);
        // Without a MAC the address has to identify the miner between scans.
        if (key.isEmpty())
            key = device.ip;
        const auto &boards = device.health.boards;
        // A slow board takes precedence, so each miner adds one key at most. The suffix makes a
        // change from one kind of drop to the other count as new. The rate test needs a known rate
        // and a positive average: against an average of 100, a rate of 85 alerts and 95 does not,
        // while 0 alerts and -1, unknown, does not.
        if (std::any_of(boards.cbegin(), boards.cend(), [](const MinerHealth::Board &board) { return board.slow; }))
            key += QStringLiteral("/board");
        else if (device.rate >= 0 && device.rateAverage > 0 && device.rate < 0.9 * device.rateAverage)
            key += QStringLiteral("/rate");
        else
            continue;
        keys.insert(key);
        // Compares with the set of the previous check, which is replaced only after the loop.
        if (!alertKeys.contains(key)) {
            ru << device.ip + QStringLiteral("  ") + EfficiencyWidget::diagnosis(device, true);
            en << device.ip + QStringLiteral("  ") + EfficiencyWidget::diagnosis(device, false);
        }
    }
    alertCount = int(keys.size());
    // Replaced as a whole: a miner that recovers or goes offline leaves the set, and a later drop
    // is announced again. Done before the early return, so the count also falls when nothing is
    // new.
    alertKeys = keys;
    if (en.isEmpty())
        return;
    // The number covers all new drops, but only the first three are spelled out: five drops give
    // (5) and three lines.
    const QString ruText = QStringLiteral("Просадка хешрейта (%1)  ").arg(ru.size()) + ru.mid(0, 3).join(QLatin1Char('\n'));
    const QString enText = QStringLiteral("Hashrate drop (%1)  ").arg(en.size()) + en.mid(0, 3).join(QLatin1Char('\n'));
    // Written out with the rest of the scan that called this.
    log(ruText, enText, false);
    energyAlert(russian ? ruText : enText);
}

void Window::energyAlert(const QString &text)
{
    if (!energyNotify || demo || !QSystemTrayIcon::isSystemTrayAvailable() || !QSystemTrayIcon::supportsMessages())
        return;
    // The icon is created with the first alert that can be shown and reused afterwards; the window
    // owns it.
    if (!tray) {
        tray = new QSystemTrayIcon(windowIcon(), this);
        tray->setToolTip(QStringLiteral("QuilBex"));
        connect(tray, &QSystemTrayIcon::messageClicked, this, [this] {
            if (isMinimized())
                showNormal();
            raise();
            activateWindow();
            // A click can come at any moment, so the dialog opens only when the window is idle and
            // no other modal window is up. Otherwise the click just brings the window forward.
            if (!busy && !scanning && !needSetup && ledTarget.ip.isEmpty() && !QApplication::activeModalWidget())
                energyDialog();
        });
    }
    // Qt shows no message for a hidden icon, so this has to come first.
    tray->show();
    tray->showMessage(QStringLiteral("QuilBex"), text, QSystemTrayIcon::Warning, 10000);
}

void Window::energyFooter()
{
    // Can be called before the footer and table have been built.
    if (needSetup || !energyButton || !table)
        return;
    const Farm::Totals sum = Farm::aggregate(devices, settings);
    const bool automation = !energy.members.isEmpty();
    // If no miner has a power value, -1 is passed in place of the sum, to keep an unknown draw
    // apart from a draw of 0.
    QString power = (sum.manual > 0 ? QStringLiteral("≈ ") : QString()) + Farm::metric(sum.powered > 0 ? sum.kilowatts : -1, 2);
    if (automation)
        power += QStringLiteral(" / ") + Farm::metric(currentLimit() / 1000.0, 2);
    power += pick(" kW", " кВт");
    // Shows how many miners the sum covers when some have no reading, such as (18/20).
    if (sum.powered != devices.size())
        power += QStringLiteral("  (%1/%2)").arg(sum.powered).arg(devices.size());
    const QString label = automation ? pick("Auto", "Авто") : !singleIp.isEmpty() ? pick("Power", "Мощность") : pick("Farm", "Ферма");
    energyButton->setText(label + QStringLiteral("   ") + power + QStringLiteral("  ▾"));
    energyButton->setToolTip(pick("Farm limit, tariffs and efficiency. ≈ includes manual readings.",
                                  "Лимит фермы, тарифы и эффективность. ≈ включает показания, введённые вручную."));

    // The automation's own notice goes before the count of drops, which appears only when there is
    // none.
    QString notice = energyStatus;
    if (notice.isEmpty() && alertCount > 0)
        notice = pick("Hashrate drops  %1", "Просадка хешрейта  %1").arg(alertCount);
    if (!energyNotice)
        return;
    // This method runs many times, and each further filter would fit the text once more on every
    // resize.
    if (!energyNotice->findChild<QObject *>(QStringLiteral("noticeFit"), Qt::FindDirectChildrenOnly))
        new NoticeFit(energyNotice);
    energyNotice->setVisible(!notice.isEmpty());
    // Has to precede fit(), which takes the text from the tooltip. The direct call is needed
    // because a new text alone need not cause a resize event.
    energyNotice->setToolTip(notice);
    NoticeFit::fit(energyNotice);
}
