// The scan: one read task per address on the window's pool, at most 24 in flight. Each task
// works on copies only; the results come back one by one to the GUI thread, which counts
// them, shows the progress and starts the next read. The end of the scan records each
// address's identity and each MAC's check history and replaces the device list.
#include "window.h"

#include "energyhistory.h"
#include "telemetry.h"
#include "visuals.h"

#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QThread>

namespace {

constexpr int inFlightLimit = 24;
// Length of each MAC's check history; older entries are dropped.
constexpr int checksKept = 32;
constexpr int retryPauseMs = 650;

// Keys by address: which miner was last accepted there.
QString inventory(const QString &ip, const char *field)
{
    return QStringLiteral("inventory/") + ip + QLatin1Char('/') + QLatin1String(field);
}

// Keys by MAC, so a miner's check history follows it to a new address.
QString link(const QString &mac, const char *field)
{
    return QStringLiteral("links/") + mac + QLatin1Char('/') + QLatin1String(field);
}

// What one task needs, copied on the GUI thread when the task starts.
struct ReadTask {
    QString ip;
    QString mac;   // expected, normalised; empty for an unknown address
    QString brand; // expected, as stored
    Login login;
    Login web;
    QMap<QString, Login> profiles;
    QMap<QString, Device::Access> access;
    Window::ReadDevice read = nullptr;

    // Runs on a pool thread and reads only the task's own members. For a known miner the result is
    // also checked against the expected identity; for an unknown address the first reading is
    // final.
    Device run() const
    {
        if (!read) {
            Device bare;
            bare.ip = ip;
            return bare;
        }
        // A web login refused once is not sent to that miner again.
        const bool withheld = !mac.isEmpty() && access.value(mac, Device::notChecked) == Device::loginRejected;
        // The profiles are held back together with the web login, as they carry logins too. The
        // other login is still passed.
        Device reading = read(ip, login, withheld ? Login() : web, withheld ? QMap<QString, Login>() : profiles,
                              mac, brand);
        if (!reading.online && !mac.isEmpty()) {
            // A known miner that did not answer: once more, without logins, unless the web
            // panel already gave a verdict.
            if (reading.access != Device::notChecked) {
                reading.access = Device::unconfirmed;
                return reading;
            }
            // The pause blocks a pool thread, not the interface, and keeps its in-flight slot
            // taken.
            QThread::msleep(retryPauseMs);
            Device second = read(ip, Login(), Login(), QMap<QString, Login>(), mac, brand);
            if (second.online) {
                // Replaces the first reading before the identity check below, so an answer from
                // the retry has to pass it as well.
                reading = second;
                reading.retried = true;
            } else {
                reading.access = Device::unconfirmed;
                return reading;
            }
        }
        if (reading.online && !mac.isEmpty()) {
            // Another miner may have taken over the address. Its reading is still returned as
            // online, but marked unconfirmed. An empty stored brand is not compared.
            if (reading.mac != mac || (!brand.isEmpty() && reading.brand != brand)) {
                reading.access = Device::unconfirmed;
                return reading;
            }
        }
        // No web login was sent this time, so the earlier refusal is carried over; otherwise the
        // row would lose it.
        if (withheld)
            reading.access = Device::loginRejected;
        return reading;
    }
};

// The word of one device in its MAC's check history.
QString checkWord(const Device &device)
{
    if (!device.online)
        return QStringLiteral("lost");
    // Comes before the retry test: a device that was both retried and read through the web panel
    // is recorded as "http".
    if (device.webOnly)
        return QStringLiteral("http");
    if (device.retried)
        return QStringLiteral("retry");
    return QStringLiteral("ok");
}

} // namespace

// Shows the message itself, so callers only have to stop when it returns false.
bool Window::validRange(const QString &text)
{
    if (!Farm::targets(text).isEmpty())
        return true;
    tell(pick("Enter one private IPv4 address or range per line, such as 192.168.0.1-254. Up to 1024 addresses per "
              "scan.",
              "На каждой строке укажите один локальный IPv4-адрес или диапазон, например 192.168.0.1-254. До 1024 "
              "адресов за опрос."),
         true);
    return false;
}

// Single-device mode wins over a passed list, and that wins over the stored targets. Only the
// stored targets are validated here. The call does nothing while another scan or other work is
// running.
void Window::scanStart(const QStringList &list)
{
    if (demo || busy || scanning || needSetup || !ledTarget.ip.isEmpty())
        return;
    QStringList addresses;
    if (!singleIp.isEmpty()) {
        addresses = QStringList{singleIp};
    } else if (!list.isEmpty()) {
        addresses = list;
    } else {
        if (!validRange(targets))
            return;
        addresses = Farm::targets(targets);
    }
    // The period is counted from the end of a scan, so complete() starts the timer again.
    monitor.stop();
    stopRequested = false;
    // Fixed for the whole scan: progress, the stop test and the offline rows all refer to this
    // list, even if targets change meanwhile.
    scanList = addresses;
    scanResults.clear();
    scanInFlight = 0;
    scanDone = 0;
    scanNext = 0;
    scanClock.restart();
    scanning = true;
    if (scanButton) {
        scanButton->setText(pick("Stop", "Стоп"));
        scanButton->setIcon(UiKit::icon(QStringLiteral("stop"), Qt::white));
    }
    if (status)
        status->setText(pick("Scanning…", "Сканирование…"));
    if (progress) {
        progress->setRange(0, scanList.size());
        progress->setValue(0);
        progress->show();
    }
    controls();
    if (devices.isEmpty() && emptyText)
        emptyText->setText(pick("Reading devices…", "Получаем показания…"));
    dispatch();
}

// Fills the free slots. scanStart() calls it once, and then each finished read calls it again
// while addresses remain.
void Window::dispatch()
{
    ReadTask shared;
    // In view-only mode the tasks get empty logins.
    if (!viewOnly) {
        shared.login = vault.forDevice(QStringLiteral("WhatsMiner"), QString());
        shared.web = vault.forDevice(QStringLiteral("Antminer"), QString());
        shared.profiles = vault.logins;
    }
    // Copied anew on each call, so a login refusal learned early in the scan already applies to
    // reads started later.
    shared.access = accessCache;
    shared.read = readDevice;

    while (scanInFlight < inFlightLimit && scanNext < scanList.size()) {
        ReadTask task = shared;
        task.ip = scanList.at(scanNext);
        ++scanNext;
        ++scanInFlight;
        auto *watcher = new QFutureWatcher<Device>(this);
        // Connected before setFuture() below, so that even a read that ends at once is noticed.
        // The handler runs on the GUI thread, which is why it may change the counters without a
        // lock.
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
            const Device reading = watcher->result();
            watcher->deleteLater();
            ++scanDone;
            --scanInFlight;
            // A silent address is only counted here; complete() decides whether it gets an offline
            // row.
            if (reading.online) {
                scanResults.append(reading);
                if (!reading.mac.isEmpty() && reading.access != Device::notChecked)
                    accessCache.insert(reading.mac, reading.access);
            }
            if (progress)
                progress->setValue(scanDone);
            if (status)
                status->setText(pick("Scanning  %1 / %2   •   Online %3", "Опрос  %1 / %2   •   Ответили %3")
                                    .arg(scanDone)
                                    .arg(scanList.size())
                                    .arg(scanResults.size()));
            // With 30 addresses, 24 start at once and the first six to finish each start one more.
            // The other 24 only count down, and the last of them calls complete().
            if (scanNext < scanList.size())
                dispatch();
            else if (scanInFlight == 0)
                complete();
        });
        // Settings are read here rather than in the task, which gets plain copies. The MAC is
        // normalised because run() compares it directly with the reading.
        task.mac = Telemetry::normalizeMac(settings.value(inventory(task.ip, "mac")).toString());
        task.brand = settings.value(inventory(task.ip, "brand")).toString();
        // The task is captured by value, so it does not depend on this loop or on the window's
        // state.
        watcher->setFuture(QtConcurrent::run(&pool, [task] { return task.run(); }));
    }
}

// Reads already under way are not interrupted; the scan ends when they have come back.
void Window::stopScan()
{
    if (!scanning)
        return;
    stopRequested = true;
    // Sets the interval to zero, otherwise complete() would schedule the next scan.
    setMonitor(0);
    // Makes the list look used up, so finishing reads start no new ones.
    scanNext = scanList.size();
    if (scanButton) {
        scanButton->setEnabled(false);
        scanButton->setText(pick("Stopping…", "Остановка…"));
    }
    // With no read under way, no finished handler would come to end the scan.
    if (scanInFlight == 0)
        complete();
}

// Ends a scan on either path. A stopped one writes no inventory or history and leaves the previous
// device list in place.
void Window::complete()
{
    // Too few results also count as a stop: 24 reads done out of 30 addresses must not replace the
    // list.
    const bool stopped = stopRequested || scanDone != scanList.size();
    stopRequested = stopped;
    scanning = false;
    if (scanButton) {
        scanButton->setText(pick("Scan", "Сканировать"));
        scanButton->setIcon(UiKit::icon(QStringLiteral("scan"), Qt::white));
    }
    if (progress)
        progress->hide();

    if (!stopped) {
        QSet<QString> answered;
        QSet<QString> seen;
        for (const Device &device : qAsConst(scanResults)) {
            answered.insert(device.ip);
            if (!device.mac.isEmpty())
                seen.insert(device.mac);
        }
        QSet<QString> single;
        for (const QString &entry : Farm::addressEntries(targets))
            if (!entry.contains(QLatin1Char('-')))
                single.insert(entry);

        // Known miners and addresses typed one by one that did not answer get offline rows;
        // a miner that now answers elsewhere takes its inventory along.
        for (const QString &ip : qAsConst(scanList)) {
            if (answered.contains(ip))
                continue;
            QString stored = settings.value(inventory(ip, "mac")).toString();
            // The miner answered at another address. Its old entry goes, and as the brand key goes
            // with it, the old address keeps a row only if it was typed singly.
            if (!stored.isEmpty() && seen.contains(stored)) {
                settings.remove(QStringLiteral("inventory/") + ip);
                stored.clear();
            }
            if (single.contains(ip) || settings.contains(inventory(ip, "brand"))) {
                Device row;
                row.ip = ip;
                row.mac = stored;
                row.model = settings.value(inventory(ip, "model")).toString();
                row.brand = settings.value(inventory(ip, "brand")).toString();
                scanResults.append(row);
            }
        }

        const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        // Runs before the inventory is updated, so the owner is still the one known before this
        // scan. A device found at another miner's address is skipped.
        for (const Device &device : qAsConst(scanResults)) {
            const QString mac = Telemetry::normalizeMac(device.mac);
            if (mac.isEmpty())
                continue;
            const QString owner = Telemetry::normalizeMac(settings.value(inventory(device.ip, "mac")).toString());
            if (!owner.isEmpty() && owner != mac)
                continue;
            QStringList checks = settings.value(link(mac, "checks")).toStringList();
            // Newest first, so cutting the list to its limit drops the oldest checks.
            checks.prepend(now + QLatin1Char(' ') + checkWord(device));
            settings.setValue(link(mac, "checks"), QStringList(checks.mid(0, checksKept)));
            if (device.online)
                settings.setValue(link(mac, "lastSeen"), now);
        }

        for (const Device &device : qAsConst(scanResults)) {
            if (!device.online)
                continue;
            const QString stored = settings.value(inventory(device.ip, "mac")).toString();
            // An address recorded for a different MAC keeps its inventory, and no sample is
            // recorded for the device found there.
            if (!stored.isEmpty() && stored != device.mac)
                continue;
            recordSample(device);
            // A reply that names no model (or only the brand) keeps what the same miner said before.
            const bool weak = device.model.isEmpty() || device.model == device.brand
                              || device.brand == QLatin1String("CGMiner");
            // Keeps the fuller name only if the MAC is the same and a model is stored. For
            // example, a reply with "Antminer" as both model and brand does not replace a stored
            // full model name.
            const bool keep = weak && !device.mac.isEmpty() && Telemetry::normalizeMac(stored) == device.mac
                              && !settings.value(inventory(device.ip, "model")).toString().isEmpty();
            if (!keep) {
                settings.setValue(inventory(device.ip, "model"), device.model);
                settings.setValue(inventory(device.ip, "brand"), device.brand);
            }
            settings.setValue(inventory(device.ip, "mac"), device.mac);
        }

        devices = scanResults;
        lastScan = QDateTime::currentDateTime();
        // Only a scan of the complete address list enters the energy history; one device or a
        // partial list would pass for the whole farm.
        if (!demo && singleIp.isEmpty() && Farm::targets(targets) == scanList) {
            EnergyHistory::record(settings, devices, lastScan, rates);
            energyAlerts();
        }
        QStringList silent;
        QStringList late;
        for (const Device &device : qAsConst(devices)) {
            if (!device.online)
                silent << device.ip;
            else if (device.retried || device.webOnly)
                late << device.ip;
        }
        // Counts rows, not addresses: with 254 scanned, 10 answering and 2 known miners silent,
        // the log says 10 of 12.
        const int online = devices.size() - silent.size();
        log(QStringLiteral("Опрос завершён. На связи %1 из %2 ASIC").arg(online).arg(devices.size()),
            QStringLiteral("Scan complete. Online %1 of %2 ASICs").arg(online).arg(devices.size()),
            false);
        // At most 12 addresses are named to keep the line short; the counts above cover all rows.
        const QString listed = silent.mid(0, 12).join(QStringLiteral(", "));
        if (!silent.isEmpty())
            log(QStringLiteral("Не ответили   ") + listed, QStringLiteral("No reply   ") + listed, false);
        if (!late.isEmpty()) {
            const QString recovered = late.mid(0, 12).join(QStringLiteral(", "));
            log(QStringLiteral("Ответ после повтора или через веб-панель   ") + recovered,
                QStringLiteral("Recovered by retry or web panel   ") + recovered, false);
        }
        // One write of the settings file per scan, with its activity lines.
        settings.sync();
    }

    // After a stop the interval is zero, so no further scan is scheduled.
    if (monitor.interval() > 0)
        monitor.start(monitor.interval());
    lastScanStopped = stopped;
    refresh(false);
    if (status)
        status->setText(idleStatus());
    if (!singleIp.isEmpty() && table && table->rowCount() == 1)
        table->selectRow(0);
    if (ledStopPending)
        stopLed();
    // Only after a full scan, when devices holds fresh readings.
    if (!stopped && !energy.members.isEmpty())
        energyPoll(energySeconds());
}
