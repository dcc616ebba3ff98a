/*
 * Pairs this PC with others over a relay and keeps each link going, one exchange at a time per
 * link. offer() or join() places a new channel in pending; agree() derives its key; confirm() then
 * moves it to site on the sharing PC, and finishJoin() moves it to watched on the operator PC.
 * tick() drives push(), which sends what message() builds on a pool thread and hands the result to
 * receive() on the GUI thread. A sync message takes effect there once it echoes an unexpired
 * challenge of this PC.
 */
#include "linkhub.h"

#include "core.h"
#include "linkdata.h"
#include "linkpairing.h"
#include "telemetry.h"
#include "window.h"

#include <QFutureWatcher>
#include <QJsonArray>
#include <QSystemTrayIcon>
#include <QtConcurrent/QtConcurrentRun>

#include <QDateTime>

#include <algorithm>
#include <cmath>

using LinkData::clean;
using LinkData::isId;
using LinkData::randomId;

namespace {

// Measured from Channel::created; tick() cancels a pairing that reaches this age, five minutes.
constexpr qint64 inviteLife = 300000;
// A challenge is replaced once less than challengeRenew remains, a little over 8 s into its 22 s,
// so an older one can still be echoed while the new one is on its way.
constexpr qint64 challengeLife = 22000;
constexpr qint64 challengeRenew = 14000;
constexpr qint64 pairingPace = 1200;
constexpr qint64 idlePace = 3200;
constexpr qint64 failurePause = 5000;
constexpr qint64 ticketLife = 32000;
constexpr qint64 ticketRenew = 16000;
// A request is put into outgoing messages for its first 20 s, then merely awaited until 60 s,
// which leaves time for an answer to a late delivery.
constexpr qint64 requestSendLife = 20000;
constexpr qint64 requestLife = 60000;
// In seconds, unlike the constants above: it is compared with Unix stamps.
constexpr qint64 readingsAhead = 30;
constexpr int maxDevices = 128;
constexpr int maxFarms = 12;
constexpr int nameLimit = 44;
constexpr qint64 firstScanAge = 55000; // ms a window scan stays good for a new link's first readings
constexpr qint64 readPeriodMs = 60000; // ms from those readings to the next

// Drops every entry whose expiry is not later than now.
void expire(QMap<QString, qint64> &entries, qint64 now)
{
    for (auto it = entries.begin(); it != entries.end();) {
        if (it.value() <= now)
            it = entries.erase(it);
        else
            ++it;
    }
}

} // namespace

// Runs when the last shared pointer goes. An exchange in progress holds one, so a released link
// may keep its secrets until that exchange has been delivered; the worker's own copy is wiped
// separately in push().
LinkHub::Channel::~Channel()
{
    LinkPairing::wipe(invite);
    LinkPairing::wipe(privateKey);
    LinkPairing::wipe(key);
}

// The clock starts before load() and the first tick, since now() reads it, and active() is asked
// after load() so that restored links start the hub without user action.
LinkHub::LinkHub(Window &owner)
    : QObject(&owner)
    , window(owner)
{
    executor = &LinkCommands::execute;
    transport = &LinkWire::exchange;
    clock.start();
    // Separate pools keep slow relay exchanges from taking the threads that device reads and
    // commands need.
    exchanges.setMaxThreadCount(8);
    workers.setMaxThreadCount(12);
    notifyTray = window.settings.value(QStringLiteral("linkNotifications"), true).toBool();
    load();
    timer.setInterval(500);
    connect(&timer, &QTimer::timeout, this, [this] { tick(); });
    if (active())
        wake();
}

// The timer stops first so no tick can start another exchange while links are released. Waiting
// for both pools then ensures that no task is running when the members are destroyed.
LinkHub::~LinkHub()
{
    timer.stop();
    if (site)
        release(site);
    if (pending)
        release(pending);
    for (const Link &farm : qAsConst(watched))
        release(farm);
    workers.waitForDone();
    exchanges.waitForDone();
}

// A monotonic clock, so changing the system time neither expires nor extends a challenge, ticket
// or invitation. Its values mean nothing on another PC; stamps that travel use unixNow().
qint64 LinkHub::now() const
{
    return clockSource ? clockSource() : clock.elapsed();
}

qint64 LinkHub::unixNow() const
{
    return secondsSource ? secondsSource() : QDateTime::currentSecsSinceEpoch();
}

qint64 LinkHub::unixNowMs() const
{
    return secondsSource ? secondsSource() * 1000 : QDateTime::currentMSecsSinceEpoch();
}

bool LinkHub::known(const Link &channel) const
{
    if (!channel || !channel->alive->load())
        return false;
    // Compares pointers, not just ids: a different channel stored under the same id does not make
    // this one known. For an absent id value() gives null, which cannot equal the non-null
    // channel.
    return channel == site || channel == pending || watched.value(channel->id) == channel;
}

// Prepares the sharing side of a pairing. The channel is built locally and reaches pending after
// the last check, so a refusal leaves no half-made pairing. An existing site or pending pairing
// blocks a new offer.
bool LinkHub::offer(const QString &origin, const QString &name, bool allowControl, const QVector<Device> &devices)
{
    notice.clear();
    const QString cleaned = clean(name, nameLimit);
    if (site || pending || !LinkWire::validUrl(origin) || cleaned.isEmpty() || !LinkData::validScope(devices)
        || (allowControl && !canGrant()) || window.busy || window.scanning)
        return false;
    // The caller's list may be older than the current candidates, so each device must still match
    // one by identity. A single mismatch refuses the whole offer instead of sharing a shorter
    // list.
    const QVector<Device> offered = candidates();
    for (const Device &device : devices) {
        const QJsonObject wanted = LinkData::identity(device);
        const bool found = std::any_of(offered.cbegin(), offered.cend(), [&wanted](const Device &candidate) {
            return LinkData::identity(candidate) == wanted;
        });
        if (!found)
            return false;
    }
    auto channel = std::make_shared<Channel>();
    channel->id = randomId();
    channel->url = origin;
    channel->invite = LinkWire::secret();
    channel->host = true;
    channel->privateKey = LinkWire::secret();
    channel->publicKey = LinkPairing::publicKey(channel->privateKey);
    channel->control = allowControl;
    if (!isId(channel->id) || channel->publicKey.isEmpty() || channel->invite.size() != LinkPairing::keySize)
        return false;
    channel->created = now();
    channel->name = cleaned;
    // Only the identity of each miner is kept with the link.
    for (const Device &device : devices)
        channel->scope << LinkData::bare(device);
    pending = channel;
    wake();
    return true;
}

// The operator's counterpart of offer(): the invitation comes from the typed code, while the id is
// generated here and is local to this PC. A site does not block it, so one PC can share its farm
// and watch others. With twelve farms watched, another is refused.
bool LinkHub::join(const QString &origin, const QString &code)
{
    notice.clear();
    newFarm.clear();
    if (pending || !LinkWire::validUrl(origin) || watched.size() >= maxFarms)
        return false;
    auto channel = std::make_shared<Channel>();
    channel->id = randomId();
    channel->url = origin;
    channel->invite = LinkWire::parse(code.trimmed());
    channel->privateKey = LinkWire::secret();
    channel->publicKey = LinkPairing::publicKey(channel->privateKey);
    if (!isId(channel->id) || channel->publicKey.isEmpty() || channel->invite.size() != LinkPairing::keySize)
        return false;
    channel->created = now();
    pending = channel;
    wake();
    return true;
}

// Turns the pending offer into the site once the owner types the code shown on the operator PC.
// Both codes come from the agreed key, so there is nothing to compare until agree() has filled it.
// Conditions tested in offer() are tested again because minutes may have passed.
bool LinkHub::confirm(const QString &typed)
{
    notice.clear();
    if (!pending || !pending->host || pending->key.isEmpty() || secondsLeft() <= 0)
        return false;
    if (typed != LinkPairing::pin(pending->key)) {
        notice = tr2("Код проверки не совпал.", "Verification code mismatch.");
        // The first two wrong codes leave the pairing open for another try; the third ends it.
        if (++pending->mismatches >= 3)
            cancel();
        return false;
    }
    if ((pending->control && !canGrant()) || window.scanning || window.busy || window.demo || window.visitLoop
        || window.needSetup) {
        cancel();
        return false;
    }
    // Each shared miner must still be among the scan targets, with the same MAC recorded for its
    // address. A replaced miner at an unchanged IP therefore ends the pairing.
    const QStringList addresses = ::Farm::targets(window.targets);
    for (const Device &device : qAsConst(pending->scope)) {
        const QString recorded = window.settings.value(QStringLiteral("inventory/") + device.ip + QStringLiteral("/mac"))
                                     .toString();
        if (!addresses.contains(device.ip) || Telemetry::normalizeMac(recorded) != device.mac) {
            cancel();
            notice = tr2("Изменился список ASIC. Создайте новый код.", "Inventory changed. Create another code.");
            return false;
        }
    }
    // This copy keeps the channel alive through pending.reset() below. Saving comes before any
    // state change, so a link that could not be stored never becomes the site.
    const Link channel = pending;
    if (!save(channel)) {
        notice = tr2("Linux не сохранил ключ. Доступ закрыт.", "Linux could not save the key. Sharing remains off.");
        cancel();
        return false;
    }
    // From here push() seals with key instead of invite, and message() builds sync instead of pair
    // messages. The invitation and private key have no further use and are wiped.
    channel->paired = true;
    LinkPairing::wipe(channel->invite);
    LinkPairing::wipe(channel->privateKey);
    channel->nextPush = 0;
    channel->echo.clear();
    site = channel;
    pending.reset();
    events.clear();
    window.showLinkBadge();
    if (channel->control)
        record(QStringLiteral("Предоставлено управление"), QStringLiteral("Control granted"));
    else
        record(QStringLiteral("Предоставлен просмотр"), QStringLiteral("View access granted"));
    // First readings: a window scan of the whole farm from the last 55 s goes out at once, and
    // the next reading falls 60 s after it; otherwise the next tick reads the miners.
    nextRead = 0;
    if (window.singleIp.isEmpty() && window.lastScan.isValid()) {
        const qint64 age = unixNowMs() - window.lastScan.toMSecsSinceEpoch();
        // A scan 20 s old gives nextRead = now + 40 s. A negative age means the system clock was
        // set back since the scan, so its age can't be relied on and the miners are read instead.
        if (age >= 0 && age < firstScanAge) {
            updateSite(channel, window.devices, window.lastScan.toSecsSinceEpoch());
            nextRead = now() + readPeriodMs - age;
        }
    }
    return true;
}

// Harmless with nothing pending. It sets no notice itself, so callers give the reason. The reply
// to an exchange still running is dropped, because known() no longer accepts the channel.
void LinkHub::cancel()
{
    if (pending) {
        release(pending);
        pending.reset();
    }
    window.showLinkBadge();
}

// Derives the key from the peer's first usable pair message. Once set, the key is not replaced, so
// the code the owner is comparing can't change. The site stops here until confirm() and goes on
// sending its public key under the invitation; the operator side switches to the key at once.
void LinkHub::agree(const Link &channel, const QJsonObject &message)
{
    if (message.value(QStringLiteral("op")).toString() != QLatin1String("pair") || !channel->key.isEmpty()
        || secondsLeft() <= 0)
        return;
    const QByteArray peer = LinkWire::parse(message.value(QStringLiteral("pub")).toString());
    // Empty on any failure, so the next pair message is tried again.
    channel->key = LinkPairing::agree(channel->invite, channel->privateKey, channel->publicKey, peer, channel->host);
    if (channel->key.isEmpty() || channel->host)
        return;
    channel->name = clean(message.value(QStringLiteral("name")).toString(), nameLimit);
    channel->control = message.value(QStringLiteral("control")).toBool(false);
    channel->paired = true;
    LinkPairing::wipe(channel->invite);
    LinkPairing::wipe(channel->privateKey);
    channel->nextPush = 0;
}

// Reached on the first live sync from the site. The site sends sync messages after confirm() has
// set paired, so its arrival shows that the owner accepted the code. By then the site has stored
// the link, hence the advice to revoke it if saving fails here.
bool LinkHub::finishJoin(const Link &channel, const QJsonObject &message)
{
    if (secondsLeft() <= 0)
        return false; // the tick ends the pairing
    channel->name = clean(message.value(QStringLiteral("name")).toString(), nameLimit);
    if (channel->name.isEmpty() || !save(channel)) {
        notice = tr2("Не удалось сохранить подключение. Попросите владельца отозвать доступ и повторите привязку.",
                     "Cannot save this connection. Ask the owner to revoke and pair again.");
        cancel();
        return false;
    }
    watched.insert(channel->id, channel);
    newFarm = channel->id;
    pending.reset();
    window.showLinkBadge();
    record(QStringLiteral("Ферма подключена"), QStringLiteral("Farm paired"));
    return true;
}

void LinkHub::tick()
{
    // Expiry comes before the pushes so that an overdue invitation is not sent again.
    if (pending && now() - pending->created >= inviteLife) {
        cancel();
        notice = tr2("Время приглашения истекло. Создайте новый код.", "Invitation expired. Create a new code.");
    }
    // A refresh waits until no command, earlier read, window scan or other listed activity is
    // under way. nextRead stays due meanwhile, so the refresh starts on the first free tick.
    if (site && nextRead <= now() && !commandRunning && reads == 0 && !window.busy && !window.scanning && !window.demo
        && !window.needSetup && window.ledTarget.ip.isEmpty())
        readFarm();
    if (pending)
        push(pending);
    if (site)
        push(site);
    const QList<Link> farms = watched.values();
    for (const Link &farm : farms) {
        // freshNoted is set by accept() and cleared here, which gives one alert per loss, not one
        // every 500 ms.
        if (farm->freshNoted && !fresh(farm)) {
            farm->freshNoted = false;
            alert(farm->name + tr2("  ·  связь потеряна или данные устарели", "  ·  disconnected or readings stale"));
        }
        // Giving up does not mean the command failed: it may have run with its answer lost, so the
        // text asks for a check before a repeat.
        if (!farm->request.isEmpty() && now() - farm->requestAt > requestLife) {
            farm->request = QJsonObject();
            farm->result = tr2("Ответ не получен. Проверьте состояние перед повтором.",
                               "No result. Verify the device before retrying.");
        }
        push(farm);
    }
    if (!site && !pending && watched.isEmpty())
        timer.stop();
}

// Starts one exchange unless the link is busy, not yet due or no longer known. The next due time
// counts from the start of the exchange, and busy prevents overlap if it takes longer.
void LinkHub::push(const Link &channel)
{
    const qint64 at = now();
    if (!channel || channel->busy || at < channel->nextPush || !known(channel))
        return;
    channel->busy = true;
    // Pairings, waiting requests and links whose peer has not yet echoed a challenge use the
    // shorter pace. With 500 ms ticks, 1200 ms becomes about 1.5 s and 3200 ms about 3.5 s.
    const bool quick = channel == pending || !channel->request.isEmpty() || !channel->seen;
    channel->nextPush = at + (quick ? pairingPace : idlePace);
    // Built here on the GUI thread because message() also renews challenges and tickets in the
    // channel.
    const QJsonObject outgoing = message(channel);
    const QByteArray &secret = channel->paired ? channel->key : channel->invite;
    // The task holds a copy of its own, which it wipes; the channel's stays unshared.
    auto copy = std::make_shared<QByteArray>(secret.constData(), secret.size());
    const Transport relay = transport;
    const QString origin = channel->url;
    const bool host = channel->host;
    const std::shared_ptr<std::atomic<bool>> alive = channel->alive;
    auto *watcher = new QFutureWatcher<LinkWire::Result>(this);
    // The channel is captured by value, so it survives pending.reset() while its reply is handled.
    // Connecting before setFuture() ensures that even an exchange that ends at once is noticed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, channel] {
        channel->busy = false;
        watcher->deleteLater();
        if (known(channel))
            receive(channel, watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(&exchanges, [relay, origin, copy, host, outgoing, alive] {
        LinkWire::Result result;
        // A task may wait in the pool while its link is released; it then skips the relay but
        // still wipes its copy of the secret.
        if (alive->load() && relay)
            result = relay(origin, *copy, host, outgoing);
        LinkPairing::wipe(*copy);
        return result;
    }));
}

// Builds the next outgoing message and, for a paired link, drops expired challenges and tickets
// and issues new ones. Calling it therefore changes the channel.
QJsonObject LinkHub::message(const Link &channel)
{
    if (!channel->paired) {
        QJsonObject pair{{QStringLiteral("op"), QStringLiteral("pair")},
                         {QStringLiteral("pub"), LinkWire::code(channel->publicKey)}};
        if (channel->host) {
            pair.insert(QStringLiteral("name"), channel->name);
            pair.insert(QStringLiteral("control"), channel->control);
        }
        return pair;
    }
    const qint64 at = now();
    expire(channel->challenges, at);
    // A challenge made at 0 expires at 22000. At 8000 exactly 14000 remains and it is kept; at
    // 8500 a new one is made, while the old stays in the map and its echo counts until 22000.
    if (!channel->challenges.contains(channel->challenge)
        || channel->challenges.value(channel->challenge) - at < challengeRenew) {
        channel->challenge = randomId();
        if (!channel->challenge.isEmpty())
            channel->challenges.insert(channel->challenge, at + challengeLife);
    }
    QJsonObject sync{{QStringLiteral("op"), QStringLiteral("sync")},
                     {QStringLiteral("challenge"), channel->challenge},
                     {QStringLiteral("echo"), channel->echo}};
    if (channel->host) {
        const bool control = permitted() && fresh(channel);
        sync.insert(QStringLiteral("name"), channel->name);
        sync.insert(QStringLiteral("control"), control);
        // Readings go out while the peer is live and until it acknowledges this revision, so a
        // lost message is made good by the next one and unchanged readings are not sent
        // repeatedly.
        if (channel->liveUntil > at && !channel->revision.isEmpty() && channel->revision != channel->acked) {
            sync.insert(QStringLiteral("data"), channel->data);
            sync.insert(QStringLiteral("revision"), channel->revision);
        }
        expire(channel->tickets, at);
        if (control) {
            // The old ticket stays good until it expires: a request may be on its way with it.
            if (!channel->tickets.contains(channel->ticket)
                || channel->tickets.value(channel->ticket) - at < ticketRenew) {
                channel->ticket = randomId();
                if (!channel->ticket.isEmpty())
                    channel->tickets.insert(channel->ticket, at + ticketLife);
            }
            if (!channel->ticket.isEmpty())
                sync.insert(QStringLiteral("ticket"), channel->ticket);
        } else {
            // Withdrawing control forgets all tickets issued so far, including older ones that had
            // not expired.
            channel->tickets.clear();
            channel->ticket.clear();
        }
        // Repeated in each sync, since its delivery is not confirmed. The operator side ignores
        // repeats because its request is empty after the first.
        if (!channel->answer.isEmpty())
            sync.insert(QStringLiteral("answer"), channel->answer);
    } else {
        // The same request, with the same id, is repeated in each message of its first 20 s as
        // long as the farm stays fresh and grants control.
        if (!channel->request.isEmpty() && at - channel->requestAt <= requestSendLife && fresh(channel)
            && channel->control)
            sync.insert(QStringLiteral("request"), channel->request);
        // Names the last readings accepted. Refused readings leave it unchanged, so the site keeps
        // sending them.
        sync.insert(QStringLiteral("ack"), channel->revision);
    }
    return sync;
}

// Handles one finished exchange: a failure sets the error text and a pause, an unpaired link goes
// to agree(), and a paired one must pass the echo test before its contents count.
void LinkHub::receive(const Link &channel, const LinkWire::Result &result)
{
    if (!known(channel))
        return;
    if (!result.ok) {
        const QString &code = result.error;
        if (code == QLatin1String("tls"))
            channel->error = tr2("Ошибка сертификата HTTPS", "HTTPS certificate error");
        else if (code == QLatin1String("message"))
            channel->error = tr2("Не удалось проверить сообщение. Сверьте часы обоих ПК.",
                                 "Message invalid. Check both clocks.");
        else if (code == QLatin1String("limited"))
            channel->error = tr2("Сервер занят", "Server busy");
        else
            channel->error = tr2("Нет связи с сервером QuilBex", "Cannot reach the QuilBex server");
        // Replaces the due time set in push(), so the 5 s run from the end of the failed exchange.
        channel->nextPush = now() + failurePause;
        return;
    }
    channel->error.clear();
    if (!channel->paired) {
        if (!result.data.isEmpty())
            agree(channel, result.data);
        return;
    }
    const QJsonObject &data = result.data;
    if (data.isEmpty() || data.value(QStringLiteral("op")).toString() != QLatin1String("sync"))
        return;
    const QString challenge = LinkData::idOf(data, "challenge");
    const QString echoed = LinkData::idOf(data, "echo");
    if (challenge.isEmpty())
        return;
    // Stored before the echo test. The peer's first message can't echo a challenge it has not yet
    // received, and without this reply neither side would get past that point.
    channel->echo = challenge;
    const qint64 at = now();
    const auto own = channel->challenges.constFind(echoed);
    if (echoed.isEmpty() || own == channel->challenges.constEnd() || own.value() <= at)
        return; // replayed or stale
    channel->seen = true;
    // Liveness lasts as long as the echoed challenge. If challenges expire at 22000 and 30500 and
    // the older is echoed last, qMax keeps 30500.
    channel->liveUntil = qMax(channel->liveUntil, own.value());
    if (channel->host) {
        channel->acked = LinkData::idOf(data, "ack");
        const QJsonValue request = data.value(QStringLiteral("request"));
        if (request.isObject())
            command(channel, request.toObject());
        return;
    }
    // A pairing joins watched before its first readings are taken; if that fails, nothing else in
    // the message is used.
    if (channel == pending && !finishJoin(channel, data))
        return;
    channel->control = data.value(QStringLiteral("control")).toBool(false);
    channel->ticket = channel->control ? LinkData::idOf(data, "ticket") : QString();
    accept(channel, data);
    answered(channel, data.value(QStringLiteral("answer")).toObject());
}

// Takes in readings as a whole or not at all. An alert names a miner when its problem is new, not
// each time it is reported.
void LinkHub::accept(const Link &channel, const QJsonObject &message)
{
    const QJsonObject farm = message.value(QStringLiteral("data")).toObject();
    const QJsonValue stampValue = farm.value(QStringLiteral("stamp"));
    const double stampNumber = stampValue.toDouble(0);
    // A whole number of seconds within the range any clock could give.
    if (!stampValue.isDouble() || stampNumber != std::floor(stampNumber) || stampNumber <= 0 || stampNumber > 1e15)
        return;
    const qint64 stamp = static_cast<qint64>(stampNumber);
    const QJsonArray devices = farm.value(QStringLiteral("devices")).toArray();
    // Readings older than the last accepted are refused, while an equal stamp passes. A stamp 30 s
    // ahead of this PC's clock is accepted and one 31 s ahead is not.
    if (stamp < channel->stamp || stamp - unixNow() > readingsAhead || devices.isEmpty()
        || devices.size() > maxDevices)
        return;
    QSet<QString> current;
    QStringList announced;
    for (const QJsonValue &value : devices) {
        const QJsonObject device = value.toObject();
        const int level = device.value(QStringLiteral("level")).toInt();
        if (level < 1 && device.value(QStringLiteral("online")).toBool(false))
            continue;
        // The level is part of the key: a miner going from level 1 to 2 is announced again, one
        // staying at 1 is not.
        const QString key = device.value(QStringLiteral("mac")).toString() + QLatin1Char('/') + QString::number(level);
        if (!channel->problems.contains(key) && !current.contains(key))
            announced << clean(device.value(QStringLiteral("ip")).toString(), 20);
        current.insert(key);
    }
    // Replaced, not merged, so a problem that clears and later returns is announced again.
    channel->problems = current;
    if (!announced.isEmpty())
        alert(channel->name + tr2("  ·  Проверьте ASIC  ", "  ·  Check miners  ")
              + QStringList(announced.mid(0, 3)).join(QStringLiteral(", ")));
    channel->data = farm;
    channel->stamp = stamp;
    channel->revision = LinkData::idOf(message, "revision");
    if (fresh(channel))
        channel->freshNoted = true;
}

// Accepts an answer whose id matches the waiting request. One that comes after tick() gave up, or
// repeats an earlier one, finds no match and is ignored.
void LinkHub::answered(const Link &channel, const QJsonObject &answer)
{
    const QJsonValue ok = answer.value(QStringLiteral("ok"));
    if (channel->request.isEmpty() || !ok.isBool() || !answer.value(QStringLiteral("id")).isString()
        || answer.value(QStringLiteral("id")).toString() != channel->request.value(QStringLiteral("id")).toString())
        return;
    channel->request = QJsonObject();
    channel->result = (ok.toBool() ? tr2("Готово. ", "Done. ") : tr2("Внимание. ", "Attention. "))
                      + clean(answer.value(window.russian ? QStringLiteral("ru") : QStringLiteral("en")).toString(), 205);
    if (!ok.toBool())
        alert(channel->name + QStringLiteral("  ·  ") + channel->result);
}

// Queues the request without sending it; with nextPush at 0 the next tick does so, unless an
// exchange is still running.
bool LinkHub::send(const QString &farmId, const QString &target, const QJsonObject &action)
{
    const Link farm = watched.value(farmId);
    if (!farm || !fresh(farm) || !farm->control || !isId(farm->ticket) || !farm->request.isEmpty()
        || !LinkCommands::validate(action) || target.isEmpty())
        return false;
    // The target must already be in normalized form, because it is compared as plain text with the
    // MACs in the readings.
    if (Telemetry::normalizeMac(target) != target || !farm->error.isEmpty())
        return false;
    const QJsonArray devices = farm->data.value(QStringLiteral("devices")).toArray();
    const auto matches = std::count_if(devices.cbegin(), devices.cend(), [&target](const QJsonValue &value) {
        const QJsonObject device = value.toObject();
        return device.value(QStringLiteral("mac")).toString() == target
               && device.value(QStringLiteral("online")).toBool(false);
    });
    // Zero means the miner is absent or offline; two or more would leave it unclear which one is
    // meant.
    if (matches != 1)
        return false;
    const QString id = randomId();
    if (id.isEmpty())
        return false;
    // The ticket is fixed at this moment. Later renewals do not change the request, which relies
    // on the site keeping older tickets until they expire.
    farm->request = {{QStringLiteral("id"), id},
                     {QStringLiteral("target"), target},
                     {QStringLiteral("ticket"), farm->ticket},
                     {QStringLiteral("action"), action}};
    farm->result.clear();
    farm->requestAt = now();
    farm->nextPush = 0;
    return true;
}
