// Which miners the site may share and who may control them, the readings it publishes and
// the site's event list.
#include "linkhub.h"

#include "core.h"
#include "linkdata.h"
#include "telemetry.h"
#include "window.h"

#include <QDateTime>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

using LinkData::clean;

namespace {

constexpr qint64 reuseAge = 45;     // seconds a window scan stays good for publishing
constexpr qint64 readPeriod = 60;   // seconds between publications
constexpr qint64 readGap = 10000;   // ms at least between the end of one refresh and the next
constexpr int maxBoards = 16;

// The published form of one reading; health is the device table's text for it.
QJsonObject published(const Device &device, const QString &health)
{
    QJsonObject entry = LinkData::identity(device);
    entry.insert(QStringLiteral("online"), device.online);
    entry.insert(QStringLiteral("current"), device.rate);
    entry.insert(QStringLiteral("average"), device.rateAverage);
    entry.insert(QStringLiteral("watts"), device.watts);
    entry.insert(QStringLiteral("uptime"), device.uptime);
    entry.insert(QStringLiteral("mode"), clean(device.mode, 32));
    entry.insert(QStringLiteral("temperatures"), clean(device.temperatures, 100));
    entry.insert(QStringLiteral("fans"), clean(device.fans, 100));
    entry.insert(QStringLiteral("firmware"), clean(device.firmware, 120));
    // A pool or worker that could carry a login or a query is not shared.
    static const QRegularExpression poolSecret(QStringLiteral("[@?#\\s]"));
    // Stricter than the pool pattern: a colon or slash, normal in a pool address with a port, bars
    // a worker name. A refused value leaves its key out of the entry instead of sending an empty
    // string.
    static const QRegularExpression workerSecret(QStringLiteral("[\\s:@/?#]"));
    if (!device.pool.contains(poolSecret))
        entry.insert(QStringLiteral("pool"), clean(device.pool, 160));
    if (device.worker.size() <= 100 && !device.worker.contains(workerSecret))
        entry.insert(QStringLiteral("worker"), clean(device.worker, 100));
    entry.insert(QStringLiteral("apiSwitch"), device.apiSwitch);
    entry.insert(QStringLiteral("apiVersion"), clean(device.apiVersion, 32));
    entry.insert(QStringLiteral("health"), clean(health, 90));
    // 2 is offline, whatever the health says; online gives 1 when health.state() is 0 and 0
    // otherwise.
    entry.insert(QStringLiteral("level"), !device.online ? 2 : device.health.state() == 0 ? 1 : 0);
    QJsonArray boards;
    // A negative rate is sent as exactly -1 and others are divided by 1000, so 13500 becomes 13.5.
    for (const MinerHealth::Board &board : device.health.boards.mid(0, maxBoards))
        boards.append(board.rate < 0 ? -1.0 : board.rate / 1000);
    entry.insert(QStringLiteral("boards"), boards);
    return entry;
}

// The window refuses every grant of control in these states.
bool grantBlocked(const Window &window)
{
    return window.needSetup || window.demo || window.viewOnly || window.vaultLocked || window.visitLoop;
}

} // namespace

// Devices that may be offered for sharing. The list is empty outright when the last scan is more
// than 600 s old or the window is in one of the states tested first; after that the devices are
// judged one by one.
QVector<Device> LinkHub::candidates() const
{
    if (window.needSetup || window.demo || window.visitLoop || window.scanning || !window.lastScan.isValid()
        || window.lastScan.secsTo(QDateTime::currentDateTime()) > 600)
        return {};
    const QStringList addresses = ::Farm::targets(window.targets);
    QVector<Device> found;
    for (const Device &device : window.devices) {
        if (!device.online || device.mac.isEmpty() || !addresses.contains(device.ip)
            || !LinkData::validScope({device}))
            continue;
        const QString recorded =
            window.settings.value(QStringLiteral("inventory/") + device.ip + QStringLiteral("/mac")).toString();
        // A device with no recorded MAC is left out, and so is one whose address now answers with
        // another MAC.
        const QString mac = Telemetry::normalizeMac(recorded);
        if (!mac.isEmpty() && mac == device.mac)
            found << device;
    }
    return found;
}

bool LinkHub::canGrant() const
{
    return !grantBlocked(window) && !window.vault.logins.isEmpty();
}

// Asked by command() when a request arrives. Beyond canGrant(), control must be part of the share,
// energy.members must be empty and closeAfterLed off.
bool LinkHub::permitted() const
{
    return canGrant() && site && site->control && window.energy.members.isEmpty() && !window.closeAfterLed;
}

// Publishes from a recent window scan if one is good enough, else reads the shared devices on the
// worker pool and publishes when the last one is back. Both ways end in updateSite() and both set
// nextRead.
void LinkHub::readFarm()
{
    const qint64 at = now();
    const qint64 seconds = unixNow();
    if (!site)
        return;
    const QStringList addresses = ::Farm::targets(window.targets);
    const qint64 scanned = window.lastScan.isValid() ? window.lastScan.toSecsSinceEpoch() : 0;
    // The scan must be newer than what was published, so one scan is not sent twice, and a scan
    // time ahead of the clock is turned down.
    const bool reuse = window.singleIp.isEmpty() && window.lastScan.isValid() && scanned > site->stamp
                       && scanned <= seconds && seconds - scanned <= reuseAge;
    for (const Device &entry : qAsConst(site->scope)) {
        const QString recorded =
            window.settings.value(QStringLiteral("inventory/") + entry.ip + QStringLiteral("/mac")).toString();
        // One changed device ends the whole share. revoke() with an empty id means this site, and
        // the loop is left at once because site may be gone after it.
        if (!addresses.contains(entry.ip) || Telemetry::normalizeMac(recorded) != entry.mac) {
            revoke(QString());
            notice = tr2("Состав фермы изменился. Общий доступ отозван.", "Home inventory changed. Access revoked.");
            alert(notice);
            return;
        }
    }
    if (reuse) {
        updateSite(site, window.devices, scanned);
        // A scan 20 s old puts the next read 40 s away; at the 45 s limit 15 s remain.
        nextRead = at + qMax(readGap, (scanned + readPeriod - seconds) * 1000);
        return;
    }
    Login miner;
    Login web;
    QMap<QString, Login> profiles;
    if (!window.viewOnly) {
        miner = window.vault.forDevice(QStringLiteral("WhatsMiner"), QString());
        web = window.vault.forDevice(QStringLiteral("Antminer"), QString());
        profiles = window.vault.logins;
    }
    const Link channel = site;
    auto results = std::make_shared<QVector<Device>>();
    // Counts down this batch, while reads counts running reads for the whole hub and makes
    // command() answer busy.
    auto outstanding = std::make_shared<int>(channel->scope.size());
    nextRead = at + readPeriod * 1000;
    const Window::ReadDevice read = window.readDevice;
    for (const Device &entry : qAsConst(channel->scope)) {
        ++reads;
        const std::shared_ptr<std::atomic<bool>> alive = channel->alive;
        auto *watcher = new QFutureWatcher<Device>(this);
        // Carries the time the batch began as its stamp, so a slow read makes the data look older,
        // not newer, to fresh().
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, channel, results, outstanding, seconds] {
            watcher->deleteLater();
            --reads;
            results->append(watcher->result());
            if (--*outstanding > 0 || !channel->alive->load() || !known(channel))
                return;
            updateSite(channel, *results, seconds);
            // For a batch that took 55 s this moves the next read from 60 to 65 s after the start;
            // a quick one keeps 60.
            nextRead = qMax(nextRead, now() + readGap);
        });
        watcher->setFuture(QtConcurrent::run(&workers, [entry, alive, read, miner, web, profiles] {
            if (!alive->load() || !read)
                return Device();
            return read(entry.ip, miner, web, profiles, entry.mac, entry.brand);
        }));
    }
}

void LinkHub::updateSite(const Link &channel, const QVector<Device> &readings, qint64 stamp)
{
    // Turns away a batch older than the one published, as when a window scan was used in the
    // meantime; an equal stamp passes.
    if (!known(channel) || channel != site || stamp < channel->stamp)
        return;
    QVector<Device> kept;
    QJsonArray devices;
    for (const Device &entry : qAsConst(channel->scope)) {
        // Address, MAC, brand and model must all match. A device that fails this still gets an
        // entry built from the scope, so the published list keeps the scope's length and order.
        const auto found = std::find_if(readings.cbegin(), readings.cend(), [&entry](const Device &reading) {
            return reading.online && reading.mac == entry.mac && reading.ip == entry.ip
                   && reading.brand == entry.brand && reading.model == entry.model;
        });
        const Device reading = found != readings.cend() ? *found : LinkData::bare(entry);
        devices.append(published(reading, window.state(reading)));
        kept << reading;
    }
    channel->stamp = stamp;
    // command() looks up its target in these readings, so what it can act on is what was last
    // published.
    channel->readings = kept;
    channel->revision = LinkData::randomId();
    channel->data = {{QStringLiteral("stamp"), stamp},
                     {QStringLiteral("devices"), devices},
                     {QStringLiteral("events"), QJsonArray::fromStringList(events)}};
}

QString LinkHub::scopeText() const
{
    if (!site)
        return {};
    QStringList lines;
    for (const Device &entry : qAsConst(site->scope))
        lines << entry.ip + QStringLiteral("    ") + clean(entry.model, 100) + QStringLiteral("    ") + entry.mac;
    return lines.join(QLatin1Char('\n'));
}

void LinkHub::record(const QString &ru, const QString &en)
{
    // Entries keep the language in use when they were written, newest first, up to 20; the window
    // log gets both languages.
    events.prepend(QDateTime::currentDateTime().toString(QStringLiteral("dd.MM HH:mm  ")) + (window.russian ? ru : en));
    events = events.mid(0, 20);
    window.log(QStringLiteral("QuilBex  •  ") + ru, QStringLiteral("QuilBex  •  ") + en);
}
