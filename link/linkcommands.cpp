/*
 * Judges an operator's command object and carries it out on one miner, answering with an ok flag
 * and the same message in Russian and English. The checks on the action, pool address and password
 * work on the input alone. The executor repeats the action check, then settles target, logins and
 * network route, re-reads the miner, and branches on the kind of command. Mode and pool commands
 * also fetch the current settings and re-read the miner once more just before writing, because
 * that fetch takes time. The miner is reached through a table of function pointers, which the
 * public entry point fills with the real operations.
 */
#include "linkcommands.h"

#include "minerrpc.h"
#include "telemetry.h"
#include "telemetryread.h"
#include "wattcommand.h"
#include "whatsminerapi.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace LinkCommands {

namespace {

QJsonObject status(bool ok, const QString &ru, const QString &en)
{
    return {{QStringLiteral("ok"), ok}, {QStringLiteral("ru"), ru}, {QStringLiteral("en"), en}};
}

QJsonObject invalid()
{
    return status(false, QStringLiteral("Недопустимая команда или параметры."), QStringLiteral("Invalid command or parameters."));
}

QJsonObject changed()
{
    return status(false, QStringLiteral("Доступ, устройство или его состояние изменились. Обновите данные."),
                  QStringLiteral("Access, device or state changed. Refresh the readings."));
}

QJsonObject unavailable()
{
    return status(false, QStringLiteral("Команда недоступна для этой модели или прошивки."),
                  QStringLiteral("Command unavailable on this model or firmware."));
}

QJsonObject credentials()
{
    return status(false, QStringLiteral("Проверьте доступ к ASIC на компьютере фермы."),
                  QStringLiteral("Check the miner credentials on the farm PC."));
}

QJsonObject writesOff()
{
    return status(false, QStringLiteral("На ASIC нет доступа к записи через API."),
                  QStringLiteral("The miner has not granted API write access."));
}

QJsonObject miningState()
{
    return status(false, QStringLiteral("Не удалось проверить состояние добычи."), QStringLiteral("Mining state unavailable."));
}

QJsonObject unconfirmed()
{
    return status(false, QStringLiteral("Результат не подтверждён. Проверьте ASIC перед повтором."),
                  QStringLiteral("Result unconfirmed. Check the miner before trying again."));
}

// Takes a plain int because it is fed lock numbers as well as PowerMode errors. A code not listed
// becomes "unconfirmed", which tells the operator to look at the miner first instead of claiming
// that nothing happened. Callers test for 0 beforehand, since 0 would land there too.
QJsonObject modeError(int error)
{
    switch (error) {
    case 2:
    case 10:
        return credentials();
    case 3:
    case 4:
    case 14:
        return unavailable();
    case 5:
        return changed();
    case 9:
        return writesOff();
    case 11:
        return miningState();
    default:
        return unconfirmed();
    }
}

// Callers handle Pools::confirmed themselves; passed in here it would come out as "unconfirmed".
QJsonObject poolError(int error)
{
    switch (error) {
    case Pools::loginRejected:
        return credentials();
    case Pools::unsupported:
        return unavailable();
    case Pools::changed:
        return changed();
    case Pools::rejected:
        return status(false, QStringLiteral("ASIC отклонил команду."), QStringLiteral("The miner rejected the command."));
    default:
        return unconfirmed();
    }
}

// Unlike the two mappers above, this one covers success too, so run returns its answer directly.
// An ok here means the limit was taken, not that the power has already dropped.
QJsonObject powerError(int result)
{
    switch (result) {
    case WattCommand::accepted:
        return status(true, QStringLiteral("Лимит принят. Проверьте мощность по следующим замерам."),
                      QStringLiteral("Limit accepted. Check power in subsequent samples."));
    case WattCommand::changed:
        return changed();
    case WattCommand::unavailable:
        return unavailable();
    case WattCommand::apiWritesOff:
        return writesOff();
    case WattCommand::notSettled:
        return status(false, QStringLiteral("Мощность ещё нестабильна или уже действует меньший лимит."),
                      QStringLiteral("Power has not settled or a lower limit is already active."));
    case WattCommand::invalid:
        return invalid();
    case WattCommand::credentials:
        return credentials();
    case WattCommand::rejected:
        return status(false, QStringLiteral("ASIC отклонил лимит."), QStringLiteral("The miner rejected the power limit."));
    default:
        return unconfirmed();
    }
}

// The object has exactly these keys.
bool keysAre(const QJsonObject &object, std::initializer_list<const char *> keys)
{
    // Keys in an object are unique, so an equal count plus the presence of each listed key rules
    // out extras: {"kind","mode","x"} has 3 keys against 2 and fails. The list itself must not
    // repeat a key.
    if (object.size() != int(keys.size()))
        return false;
    for (const char *key : keys)
        if (!object.contains(QLatin1String(key)))
            return false;
    return true;
}

// A JSON number with an integral value in [low, high].
bool integral(const QJsonValue &value, double low, double high, int *out)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // The range is tested before the cast because converting a double that does not fit an int is
    // undefined. 3.0 passes as 3, 2.5 differs from its floor and fails, and out stays untouched on
    // failure.
    if (!std::isfinite(number) || number != std::floor(number) || number < low || number > high)
        return false;
    *out = int(number);
    return true;
}

// Checks one pool slot and notes its index in the caller's set, so a second slot with the same
// index is refused. The index is noted before the texts are checked, which does no harm because a
// failure ends the caller's loop.
bool validSlot(const QJsonValue &value, QSet<int> &indexes)
{
    // One to 256 characters, starting with a letter or digit: "farm.rig-1" passes, ".rig" does
    // not. \z is used because $ would also match before a trailing newline.
    static const QRegularExpression worker(QStringLiteral("\\A[A-Za-z0-9][A-Za-z0-9._-]{0,255}\\z"));
    const QJsonObject slot = value.toObject();
    int index = 0;
    if (!value.isObject() || !keysAre(slot, {"index", "url", "worker", "password"})
        || !integral(slot.value(QLatin1String("index")), 1, 3, &index) || indexes.contains(index))
        return false;
    indexes.insert(index);
    const QJsonValue url = slot.value(QLatin1String("url"));
    const QJsonValue name = slot.value(QLatin1String("worker"));
    const QJsonValue password = slot.value(QLatin1String("password"));
    return url.isString() && endpoint(url.toString()) && name.isString() && worker.match(name.toString()).hasMatch()
           && password.isString() && safeSecret(password.toString());
}

// Each kind has its own exact key set, and an unknown kind falls through to the final false. This
// looks at form and fixed bounds; limits that depend on the miner's state are left to run.
bool validAction(const QJsonObject &action)
{
    const QJsonValue kind = action.value(QLatin1String("kind"));
    if (!kind.isString())
        return false;
    const QString name = kind.toString();
    // "kind" is known to be present here, so a size of 1 means there is nothing else.
    if (name == QLatin1String("reboot"))
        return action.size() == 1;
    if (name == QLatin1String("mode")) {
        // "Sleep" is not accepted from outside; run turns "Off" into it for an Antminer.
        static const QStringList modes{QStringLiteral("Low"), QStringLiteral("Normal"), QStringLiteral("High"),
                                       QStringLiteral("Off")};
        const QJsonValue mode = action.value(QLatin1String("mode"));
        return keysAre(action, {"kind", "mode"}) && mode.isString() && modes.contains(mode.toString());
    }
    if (name == QLatin1String("watts")) {
        int watts = 0;
        return keysAre(action, {"kind", "watts"}) && integral(action.value(QLatin1String("watts")), 1, 100000, &watts);
    }
    if (name == QLatin1String("pools")) {
        // Slots may be left out; run fills those from the pools it reads off the miner.
        const QJsonValue given = action.value(QLatin1String("slots"));
        const QJsonArray list = given.toArray();
        if (!keysAre(action, {"kind", "slots"}) || !given.isArray() || list.isEmpty() || list.size() > 3)
            return false;
        QSet<int> indexes;
        for (const QJsonValue &slot : list)
            if (!validSlot(slot, indexes))
                return false;
        return true;
    }
    return false;
}

// A dotted-quad IPv4 address written the one canonical way.
bool canonicalIpv4(const QString &text, QHostAddress *address)
{
    // Comparing the text with the parsed address printed back refuses any spelling the parser
    // tolerates but would write differently. The output is set only on success.
    QHostAddress parsed;
    if (!parsed.setAddress(text) || parsed.protocol() != QAbstractSocket::IPv4Protocol || parsed.toString() != text)
        return false;
    *address = parsed;
    return true;
}

// The reading names a miner of this farm that the executor may address.
bool targetOk(const Device &device)
{
    const bool brand = device.brand == QLatin1String("WhatsMiner") || device.brand == QLatin1String("Antminer");
    const QString prefix = device.brand + QLatin1Char(' ');
    QHostAddress address;
    // The model must repeat the brand, a space and at least one more character: "Antminer S19"
    // passes, "Antminer " alone does not. The brand is compared exactly, the prefix of the model
    // without regard to case.
    return device.online && brand && device.model.startsWith(prefix, Qt::CaseInsensitive) && device.model.size() > prefix.size()
           && !Telemetry::normalizeMac(device.mac).isEmpty() && WhatsMinerApi::isLocalIpv4(device.ip)
           && canonicalIpv4(device.ip, &address) && !address.isLoopback();
}

// A user name of spaces counts as missing, while a password is taken as it stands, spaces
// included.
bool usable(const Login &login)
{
    return !login.user.trimmed().isEmpty() && !login.password.isEmpty();
}

// An empty text means the value was not read, so it cannot prove a difference; only two non-empty,
// unequal texts do.
bool same(const QString &a, const QString &b)
{
    return a.isEmpty() || b.isEmpty() || a == b;
}

} // namespace

bool validate(const QJsonObject &action)
{
    return validAction(action);
}

bool endpoint(const QString &url)
{
    // Group 1 is the host and group 2 the port. User info and paths cannot match, since neither
    // '@' nor an inner '/' is allowed. The port may not start with 0, and its five digits at most
    // keep toInt from overflowing before the 65535 test.
    static const QRegularExpression form(
        QStringLiteral("\\A(?:stratum(?:\\+(?:tcp|ssl|tls)|2\\+(?:tcp|ssl))?://)?([a-z0-9.-]{1,253}):([1-9][0-9]{0,4})/?\\z"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression label(QStringLiteral("\\A[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\z"));
    // Case-insensitive matching lets a few non-ASCII letters stand for ASCII ones.
    for (const QChar c : url)
        if (c.unicode() > 0x7f)
            return false;
    const QRegularExpressionMatch match = form.match(url);
    if (!match.hasMatch() || match.captured(2).toInt() > 65535)
        return false;
    const QString host = match.captured(1);
    QHostAddress address;
    if (address.setAddress(host)) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol || address.toString() != host || address.isLoopback())
            return false;
        const quint32 ip = address.toIPv4Address();
        const bool unicast = ip >= 0x01000000u && ip <= 0xdfffffffu;
        // 0xa9fe is 169.254, the link-local block.
        const bool linkLocal = (ip & 0xffff0000u) == 0xa9fe0000u;
        return unicast && !linkLocal;
    }
    const QStringList labels = host.split(QLatin1Char('.'));
    if (labels.size() < 2 || labels.last().size() < 2 || !labels.last().at(0).isLetter())
        return false;
    for (const QString &part : labels)
        if (!label.match(part).hasMatch())
            return false;
    return true;
}

bool safeSecret(const QString &text)
{
    // The size counts UTF-16 units, so a character outside the basic plane uses two of the 256.
    if (text.size() > 256 || PoolField::masked(text))
        return false;
    for (int i = 0; i < text.size(); ++i) {
        uint point = text.at(i).unicode();
        // A surrogate pair is joined so that the real character is judged. A lone surrogate stays
        // as it is and fails isPrint.
        if (QChar::isHighSurrogate(point) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            point = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        const QChar::Category category = QChar::category(point);
        // Qt counts line and paragraph separators as printable, so they are refused by category.
        if (!QChar::isPrint(point) || category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            return false;
    }
    return true;
}

QString modeName(const QString &mode)
{
    return mode == QLatin1String("Sleep") ? QStringLiteral("Off") : mode;
}

namespace detail {

// Each check returns before the next step begins, and in every branch the driver call that changes
// the miner comes last. A caller can therefore read "changed", "invalid" or "unavailable" from the
// early checks as nothing having been sent to alter it.
QJsonObject run(const Request &request, const Drivers &drivers)
{
    // The code below relies on this: it converts values and indexes the pool list without testing
    // types or ranges again.
    if (!validAction(request.action))
        return invalid();
    const Device &reading = request.device;
    if (!targetOk(reading))
        return changed();
    const QString kind = request.action.value(QLatin1String("kind")).toString();
    const bool antminer = reading.brand == QLatin1String("Antminer");
    const QString actionMode = request.action.value(QLatin1String("mode")).toString();
    // For an Antminer only Normal and Off are offered, and no power limit; this is refused before
    // any network contact.
    if (antminer && (kind == QLatin1String("watts")
                     || (kind == QLatin1String("mode") && actionMode != QLatin1String("Normal")
                         && actionMode != QLatin1String("Off"))))
        return unavailable();

    // The profiles in a store of their own that never touches a file.
    Vault scratch{QString()};
    if (!scratch.save(request.logins, false))
        return credentials();
    const QString mac = Telemetry::normalizeMac(reading.mac);
    const Login web = scratch.forDevice(reading.brand, mac);
    const Login api = scratch.forDevice(QStringLiteral("WhatsMiner API"), mac);
    // Power limits go out with the API login, the other commands with the web login. A mode
    // command passes both on, but only the web login is required here.
    if (!usable(kind == QLatin1String("watts") ? api : web))
        return credentials();

    const QString ip = reading.ip;
    // The first answer is kept and compared at each later check, so a change of network route in
    // mid-command ends it.
    const QString source = drivers.lanSource(ip);
    if (source.isEmpty())
        return changed();
    // Still allowed, and still reached the same way.
    const auto stillAllowed = [&] { return (!request.allowed || request.allowed()) && drivers.lanSource(ip) == source; };
    // Still the miner the operator saw, read again without any login.
    const auto sameDevice = [&]() -> bool {
        // Asked both before and after the read, since the read blocks and the permission can lapse
        // meanwhile.
        if (!stillAllowed())
            return false;
        const Device fresh = drivers.read(ip, Login(), Login(), QMap<QString, Login>(), reading.mac, reading.brand);
        if (!stillAllowed())
            return false;
        // Address, brand, model and MAC must match exactly; firmware may be missing on either
        // side.
        if (!fresh.online || fresh.ip != ip || fresh.brand != reading.brand || fresh.model != reading.model
            || Telemetry::normalizeMac(fresh.mac) != mac || !same(fresh.firmware, reading.firmware))
            return false;
        // Mode and pool values are compared only for the commands that depend on them, so an
        // unrelated change does not stop a reboot.
        if ((kind == QLatin1String("mode") || kind == QLatin1String("watts"))
            && !same(modeName(fresh.mode), modeName(reading.mode)))
            return false;
        if (kind == QLatin1String("pools") && (!same(fresh.worker, reading.worker) || !same(fresh.pool, reading.pool)))
            return false;
        return true;
    };
    if (!sameDevice())
        return changed();

    if (kind == QLatin1String("watts")) {
        const double watts = reading.watts;
        if (!std::isfinite(watts) || watts <= 0 || watts > 100000)
            return invalid();
        // Rounds to the nearest watt, so 3000.4 gives 3000. The range test above keeps this cast
        // and the product below within an int.
        const int reference = int(std::floor(watts + 0.5));
        const int target = request.action.value(QLatin1String("watts")).toInt();
        // The integer division yields nine tenths of the reference, rounded up. For 3000 it is
        // 27009 / 10 = 2700, so 2700 to 2999 are accepted; for 3005 it is 27054 / 10 = 2705,
        // because 2704 would cut more than 10%.
        if (target >= reference || target < (9 * (reference + 1)) / 10)
            return status(false, QStringLiteral("Уменьшите текущую мощность не более чем на 10% за один шаг."),
                          QStringLiteral("Reduce the current power by at most 10% per step."));
        if (!stillAllowed())
            return changed();
        return powerError(drivers.reduce(reading, api, target, reference));
    }

    if (kind == QLatin1String("mode")) {
        const PowerMode::WhatsMinerAccess access{ip, web.user, web.password, api.user, api.password};
        const PowerMode::Available available =
            antminer ? drivers.readAntminer(ip, web.user, web.password) : drivers.readWhatsMiner(access);
        if (available.error != 0)
            return modeError(available.error);
        // This lock ends the command whatever the target mode; other locks matter only in the Off
        // test further down.
        if (available.lock == 11)
            return miningState();
        // The active mode, when reported, is what counts for comparison. The apply calls below
        // still receive available.current as the starting mode.
        const QString current = available.active.isEmpty() ? available.current : available.active;
        const QString target = antminer && actionMode == QLatin1String("Off") ? QStringLiteral("Sleep") : actionMode;
        if (available.current.isEmpty() || !available.modes.contains(target))
            return unavailable();
        // Both sides go through modeName, so "Sleep" on the miner agrees with "Off" in the
        // reading.
        if (!reading.mode.isEmpty() && modeName(current) != modeName(reading.mode))
            return changed();
        if (current == target)
            return status(true, QStringLiteral("Этот режим уже включён."), QStringLiteral("This mode is already active."));
        // A lock blocks a WhatsMiner only when going into or out of Off; Low to High still
        // proceeds.
        if (!antminer && (target == QLatin1String("Off") || current == QLatin1String("Off")) && available.lock != 0)
            return modeError(available.lock);
        if (!sameDevice())
            return changed();
        const int result = antminer ? drivers.applyAntminer(ip, web.user, web.password, available.current, target)
                                    : drivers.applyWhatsMiner(access, available.current, target);
        if (result != 0)
            return modeError(result);
        return status(true, QStringLiteral("Команда режима принята. Проверьте показания после запуска."),
                      QStringLiteral("Mode command accepted. Check the next readings."));
    }

    Pools::Target target{ip, reading.brand, web.user, web.password, {}};
    if (kind == QLatin1String("reboot")) {
        // Nothing slow has run since sameDevice, so asking for the permission and route again is
        // enough.
        if (!stillAllowed())
            return changed();
        const Pools::Error result = drivers.reboot(target);
        if (result != Pools::confirmed)
            return poolError(result);
        return status(true, QStringLiteral("Запрос перезагрузки принят. Дождитесь возвращения ASIC в сеть."),
                      QStringLiteral("Reboot accepted. Wait for the miner to reconnect."));
    }

    // Pools.
    const Pools::Snapshot snapshot = drivers.readPools(target);
    if (snapshot.error != Pools::confirmed)
        return poolError(snapshot.error);
    // Slot indexes 1 to 3 map to entries 0 to 2, so any other count would make the indexing below
    // unsound.
    if (snapshot.entries.size() != 3)
        return unavailable();
    // The new list carries all three slots, including those not being edited. A masked password in
    // any of them would be passed on as if it were the real one, so the whole command is refused.
    for (const Pools::Entry &entry : snapshot.entries)
        if (entry.url.contains(QLatin1Char('@')) || !safeSecret(entry.password))
            return unavailable();
    QVector<Pools::Entry> next = snapshot.entries;
    bool change = false;
    const QJsonArray changes = request.action.value(QLatin1String("slots")).toArray();
    for (const QJsonValue &value : changes) {
        const QJsonObject slot = value.toObject();
        Pools::Entry &entry = next[slot.value(QLatin1String("index")).toInt() - 1];
        const QString url = slot.value(QLatin1String("url")).toString();
        const QString worker = slot.value(QLatin1String("worker")).toString();
        const QString password = slot.value(QLatin1String("password")).toString();
        // An empty password means "keep the stored one", which holds only while the address stays
        // the same. Otherwise the old pool's password would go to the new address. If none is
        // stored there is nothing to leak, and the slot passes.
        if (url != entry.url && password.isEmpty() && !entry.password.isEmpty())
            return status(false, QStringLiteral("Для нового адреса задайте пароль пула. Старый пароль не переносится."),
                          QStringLiteral("Enter the password for the new pool address. The previous password will not be sent."));
        // Compared before the entry is overwritten. An empty password does not count as a change,
        // so resending the present settings ends below without a write.
        change = change || url != entry.url || worker != entry.worker || (!password.isEmpty() && password != entry.password);
        entry.url = url;
        entry.worker = worker;
        if (!password.isEmpty())
            entry.password = password;
    }
    if (!change)
        return status(true, QStringLiteral("Пулы уже настроены так же."), QStringLiteral("Pool settings already match."));
    if (!Pools::validChange(snapshot.entries, next))
        return invalid();
    if (!sameDevice())
        return changed();
    // Lets the apply operation repeat the check itself. The closure refers to locals of run, so it
    // must not be kept beyond this call.
    if (antminer)
        target.allowed = sameDevice;
    const Pools::Error result = drivers.applyPools(target, snapshot.entries, next);
    if (result != Pools::confirmed)
        return poolError(result);
    return status(true, QStringLiteral("Настройки пулов сохранены и проверены. Проверьте хешрейт у пула."),
                  QStringLiteral("Saved pool settings verified. Check hashrate at the pool."));
}

} // namespace detail

QJsonObject execute(const Request &request)
{
    // Filled by position, so the order must follow the fields of Drivers.
    const detail::Drivers drivers{&MinerRpc::lanSource,       &Telemetry::read,           &PowerMode::readWhatsMiner,
                                  &PowerMode::applyWhatsMiner, &PowerMode::readAntminer, &PowerMode::applyAntminer,
                                  &Pools::read,                &Pools::apply,             &Pools::reboot,
                                  &WattCommand::reduce};
    return detail::run(request, drivers);
}

} // namespace LinkCommands
