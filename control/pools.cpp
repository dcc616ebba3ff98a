/*
 * Reads and changes a miner's three pool slots, reboots the miner and extracts events from a
 * WhatsMiner's log page. read, apply, reboot and history run checkTarget before they connect, then
 * follow the brand: Antminer work goes through AntminerPage, WhatsMiner reboots and logs through a
 * LuciHttp session, and WhatsMiner pools through readWhatsPools and saveWhats. An Antminer change
 * keeps a fixed order: read the settings, compare them with the caller's old ones, write, read
 * back. Only a matching read-back, or nothing to change, gives confirmed there.
 */
#include "pools.h"

#include "antminermode.h"
#include "antminerpage.h"
#include "dataprotect.h"
#include "lucihttp.h"
#include "powermode.h"
#include "safejson.h"
#include "whatsminerapi.h"
#include "whatspools.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <curl/curl.h>

namespace PoolField {

bool masked(const QString &text)
{
    // The whole trimmed text must be a mask: "***" is one, while "**" and "abc***" are taken as
    // real passwords.
    static const QRegularExpression mask(QStringLiteral("\\A(?:[*\u2022\u25CF]{3,}|<hidden>|<redacted>)\\z"),
                                         QRegularExpression::CaseInsensitiveOption);
    return mask.match(text.trimmed()).hasMatch();
}

} // namespace PoolField

namespace Pools {
namespace {

constexpr int slotCount = 3;
// Both limits count UTF-16 units, as QString::size does, not bytes.
constexpr int urlLimit = 512;
constexpr int fieldLimit = 256;

// checkTarget compares a target's brand with these exactly, while the type an Antminer reports
// only has to start with the name, in any letter case.
const QString antminer = QStringLiteral("Antminer");
const QString whatsminer = QStringLiteral("WhatsMiner");

bool hasControl(const QString &text)
{
    static const QRegularExpression forbidden(QStringLiteral("[\\x00-\\x1F\\x7F]"));
    return forbidden.match(text).hasMatch();
}

// A pool address: host and port, with one of the stratum schemes or none.
bool validUrl(const QString &url)
{
    static const QStringList schemes{QStringLiteral("stratum+tcp"),  QStringLiteral("stratum+ssl"),
                                     QStringLiteral("stratum+tls"),  QStringLiteral("stratum"),
                                     QStringLiteral("stratum2+tcp"), QStringLiteral("stratum2+ssl")};
    // Without a scheme, the host in "pool.example.com:3333" would itself be read as the scheme.
    // The prefix serves this check only; the entry keeps its text.
    const QString text = url.contains(QLatin1String("://")) ? url : QStringLiteral("stratum+tcp://") + url;
    const QUrl parsed(text, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host(QUrl::FullyDecoded).isEmpty())
        return false;
    // userInfo() is also empty when nothing stands before an "@", so the authority is searched for
    // the sign itself.
    if (!parsed.userInfo().isEmpty() || parsed.authority(QUrl::FullyEncoded).contains(QLatin1Char('@')))
        return false;
    if (!schemes.contains(parsed.scheme().toLower()))
        return false;
    // port() is -1 when the address names none, so the port has to be written out.
    if (parsed.port() <= 0)
        return false;
    const QString path = parsed.path();
    if (!path.isEmpty() && path != QLatin1String("/"))
        return false;
    return !parsed.hasQuery() && !parsed.hasFragment();
}

bool validSlot(const Entry &entry)
{
    if (entry.url.isEmpty() || entry.url.size() > urlLimit)
        return false;
    // A worker of blanks alone counts as missing, whereas an empty password is allowed.
    if (entry.worker.trimmed().isEmpty() || entry.worker.size() > fieldLimit || entry.password.size() > fieldLimit)
        return false;
    // A mask shown in place of a password would otherwise be written to the miner as the password.
    if (PoolField::masked(entry.password))
        return false;
    if (hasControl(entry.url) || hasControl(entry.worker) || hasControl(entry.password))
        return false;
    return validUrl(entry.url);
}

// The page text as the panel's script would see it: UTF-8 up to the first NUL byte.
QString pageText(const QByteArray &body)
{
    const int nul = body.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? body : body.left(nul));
}

Error rebootWhatsMiner(const Target &target)
{
    static const QRegularExpression token(QStringLiteral("\\btoken\\s*:\\s*['\"]([a-zA-Z0-9_-]{1,256})['\"]"));
    static const QString page = LuciHttp::base + QStringLiteral("/admin/system/reboot");
    LuciHttp::Luci luci;
    luci.handle.reset(curl_easy_init());
    const int login = luci.login(target, nullptr);
    if (login != LuciHttp::Luci::loggedIn)
        return login == LuciHttp::Luci::noAnswer ? noResponse : loginRejected;
    // This page carries the token that the call below has to send back in the same session.
    const LuciHttp::Reply reply = luci.request(page, {}, false, false);
    if (reply.status == 0)
        return noResponse;
    if (reply.status == 401 || reply.status == 403)
        return loginRejected;
    if (reply.status != 200)
        return unsupported;
    const QRegularExpressionMatch found = token.match(pageText(reply.body));
    if (!found.hasMatch())
        return unsupported;
    const LuciHttp::Reply call =
        luci.request(page + QStringLiteral("/call"), {{QStringLiteral("token"), found.captured(1)}}, false, false);
    return detail::rebootResult(call.status, call.body);
}

Error rebootAntminer(const Target &target)
{
    const AntminerHttp::Response info =
        AntminerPage::get(target.ip, target.user, target.password, "/cgi-bin/get_system_info.cgi");
    if (info.status == 0)
        return noResponse;
    if (info.status == 401 || info.status == 403)
        return loginRejected;
    if (info.status != 200)
        return unsupported;
    // The device has to name itself an Antminer before the reboot is requested, whatever brand the
    // target claims.
    if (!info.json().value(QStringLiteral("minertype")).toString().startsWith(antminer, Qt::CaseInsensitive))
        return unsupported;
    const AntminerHttp::Response reply = AntminerPage::get(target.ip, target.user, target.password, "/cgi-bin/reboot.cgi");
    // From here a lost answer is unconfirmed rather than noResponse, because the reboot may
    // already be under way.
    return detail::rebootResult(reply.status, reply.body);
}

// ---- Antminer pools: the configuration of get_miner_conf.cgi and set_miner_conf.cgi ----

const QByteArray configPath = "/cgi-bin/get_miner_conf.cgi";

// The three slots of the configuration; the configuration itself (an empty object when the
// body was none) goes back through configuration.
Snapshot readAnt(const Target &target, QJsonObject &configuration)
{
    // Cleared first, so an early return does not leave the caller with an older configuration.
    configuration = QJsonObject();
    const AntminerHttp::Response page = AntminerPage::get(target.ip, target.user, target.password, configPath);
    if (page.status == 0)
        return {noResponse, {}};
    if (page.status == 401 || page.status == 403)
        return {loginRejected, {}};
    if (page.status != 200)
        return {unsupported, {}};
    configuration = page.json();
    const QJsonArray pools = configuration.value(QStringLiteral("pools")).toArray();
    // A body without a pools array ends here too, as toArray then gives an empty one.
    if (pools.size() != slotCount)
        return {unsupported, {}};
    Snapshot snapshot{confirmed, {}};
    for (const QJsonValue &value : pools) {
        const QJsonObject pool = value.toObject();
        const QJsonValue url = pool.value(QStringLiteral("url"));
        const QJsonValue user = pool.value(QStringLiteral("user"));
        const QJsonValue pass = pool.value(QStringLiteral("pass"));
        // A masked password can be neither compared nor written back, so one such slot fails the
        // whole read instead of giving a partial snapshot.
        if (!url.isString() || !user.isString() || !pass.isString() || PoolField::masked(pass.toString()))
            return {unsupported, {}};
        snapshot.entries.append({url.toString(), user.toString(), pass.toString()});
    }
    return snapshot;
}

bool textOrNumber(const QJsonValue &value)
{
    return value.isString() || value.isDouble();
}

Error saveAnt(const Target &target, const QVector<Entry> &old, const QVector<Entry> &next)
{
    // The work-mode check: the firmware's page writes this configuration, and the
    // configuration holds nothing that cannot go back unchanged (a hidden pool password).
    const PowerMode::Error modes = PowerMode::readAntminer(target.ip, target.user, target.password).error;
    if (modes == PowerMode::noResponse)
        return noResponse;
    if (modes == PowerMode::loginRejected)
        return loginRejected;
    if (modes != PowerMode::accepted)
        return unsupported;

    QJsonObject config;
    // Read afresh just before the write: if the slots differ from what the caller last saw, they
    // were changed meanwhile and nothing is overwritten.
    const Snapshot current = readAnt(target, config);
    if (current.error != confirmed)
        return current.error;
    if (current.entries.size() != old.size() || !detail::same(current.entries, old))
        return changed;
    // With nothing to change, success is reported without a write.
    if (next.size() == old.size() && detail::same(old, next))
        return confirmed;

    const QString mode = AntminerMode::valueText(config.value(QStringLiteral("bitmain-work-mode")));
    // Only these two values go on, so toInt below cannot fail.
    if (mode != QLatin1String("0") && mode != QLatin1String("1"))
        return unsupported;
    // A missing key gives an undefined value, which fails these tests, so an incomplete
    // configuration is never written.
    if (!config.value(QStringLiteral("bitmain-fan-ctrl")).isBool()
        || !textOrNumber(config.value(QStringLiteral("bitmain-fan-pwm")))
        || !textOrNumber(config.value(QStringLiteral("bitmain-freq-level"))))
        return unsupported;

    QJsonArray pools = config.value(QStringLiteral("pools")).toArray();
    for (int i = 0; i < next.size() && i < pools.size(); ++i) {
        // The existing object is copied and three keys are replaced, so its other keys stay; being
        // a copy, it must be put back into the array.
        QJsonObject pool = pools.at(i).toObject();
        pool.insert(QStringLiteral("url"), next.at(i).url);
        pool.insert(QStringLiteral("user"), next.at(i).worker);
        pool.insert(QStringLiteral("pass"), next.at(i).password);
        pools[i] = pool;
    }
    const QByteArray body = AntminerMode::writeBody(config, pools, mode.toInt());

    // The caller's last chance to stop the change; an unset allowed means no restriction. After
    // this the request goes out.
    if (target.allowed && !target.allowed())
        return changed;
    // Statuses 200, 0 and 500 upwards go on to the read-back, while a 302 or 404 ends as rejected.
    const int status =
        AntminerPage::post(target.ip, target.user, target.password, "/cgi-bin/set_miner_conf.cgi", body).status;
    if (status == 401 || status == 403)
        return loginRejected;
    // A write whose answer was lost or failed may still have been applied: read it back.
    if (status > 0 && status < 500 && status != 200)
        return rejected;

    QJsonObject after;
    const Snapshot back = readAnt(target, after);
    // Even a refused login is unconfirmed at this point, because the write has already been sent.
    if (back.error != confirmed || back.entries.size() != next.size() || !detail::same(back.entries, next))
        return unconfirmed;
    // A pool change must leave mode, fan and frequency as they were. The comparison includes the
    // JSON type, so "1" coming back as the number 1 counts as a difference.
    for (const char *key : {"bitmain-work-mode", "bitmain-fan-pwm", "bitmain-fan-ctrl", "bitmain-freq-level"}) {
        if (after.value(QLatin1String(key)) != config.value(QLatin1String(key)))
            return unconfirmed;
    }
    return confirmed;
}

} // namespace

namespace detail {

Error checkTarget(const Target &target)
{
    if (target.brand != antminer && target.brand != whatsminer)
        return unsupported;
    if (!WhatsMinerApi::isLocalIpv4(target.ip))
        return unsupported;
    const QHostAddress address(target.ip);
    if (address.protocol() != QAbstractSocket::IPv4Protocol || address.toString() != target.ip)
        return unsupported;
    if (target.user.isEmpty() || target.password.isEmpty())
        return loginRejected;
    // Here confirmed means only that the checks passed; the miner has not been contacted.
    return confirmed;
}

bool same(const QVector<Entry> &a, const QVector<Entry> &b)
{
    // Only a is walked, so a shorter a equals the beginning of b and an empty one equals anything.
    // The callers here compare the sizes first.
    for (int i = 0; i < a.size(); ++i) {
        if (i >= b.size())
            return false;
        const Entry &x = a.at(i);
        const Entry &y = b.at(i);
        if (x.url != y.url || x.worker != y.worker || x.password != y.password)
            return false;
    }
    return true;
}

bool validSettings(const QVector<Entry> &old, const QVector<Entry> &next)
{
    if (old.size() != slotCount || next.size() != slotCount)
        return false;
    for (int i = 0; i < slotCount; ++i) {
        const Entry &entry = next.at(i);
        // The first slot must be filled; the other two may be empty, and then may have no worker.
        if (i > 0 && entry.url.isEmpty()) {
            if (!entry.worker.isEmpty())
                return false;
            if (entry.password.isEmpty())
                continue;
            // A password left in an unused slot may go back unchanged: with "123" in an empty old
            // slot, "123" passes and "456" is refused.
            const Entry &was = old.at(i);
            if (was.url.isEmpty() && was.worker.isEmpty() && was.password == entry.password)
                continue;
            return false;
        }
        if (!validSlot(entry))
            return false;
    }
    return true;
}

Error rebootResult(int status, const QByteArray &body)
{
    // A miner that is going down may drop the connection or answer with a server error after
    // taking the command, so the outcome stays open.
    if (status == 0 || status >= 500)
        return unconfirmed;
    if (status == 401 || status == 403)
        return loginRejected;
    if (status != 200)
        return rejected;
    // A login form can arrive with status 200; its field names show that the session was not
    // accepted.
    if (body.contains("luci_username") || body.contains("luci_password"))
        return loginRejected;
    const QJsonDocument document = SafeJson::parse(body);
    const QJsonObject reply = document.isObject() ? document.object() : QJsonObject();
    QString state;
    // When both keys hold text, "stats" wins and "status" is not looked at.
    if (reply.value(QStringLiteral("stats")).isString())
        state = reply.value(QStringLiteral("stats")).toString();
    else if (reply.value(QStringLiteral("status")).isString())
        state = reply.value(QStringLiteral("status")).toString();
    state = state.toLower();
    const QJsonValue success = reply.value(QStringLiteral("success"));
    // Failure is tested before success, so {"success": true, "status": "error"} is rejected.
    if (state == QLatin1String("error") || state == QLatin1String("failed") || state == QLatin1String("fail"))
        return rejected;
    if (success.isBool() && !success.toBool())
        return rejected;
    const QByteArray text = body.trimmed();
    // An empty body with status 200 counts as acceptance.
    if (text.isEmpty())
        return confirmed;
    if (state == QLatin1String("success") || state == QLatin1String("ok"))
        return confirmed;
    if (success.isBool() && success.toBool())
        return confirmed;
    const QByteArray lower = text.toLower();
    if (lower == "ok" || lower == "rebooting")
        return confirmed;
    // Other text, such as an HTML page, says neither yes nor no.
    return unconfirmed;
}

} // namespace detail

bool validChange(const QVector<Entry> &old, const QVector<Entry> &next)
{
    // Unchanged settings are no valid change here, whereas saveAnt answers confirmed for them.
    if (old.size() == next.size() && detail::same(old, next))
        return false;
    return detail::validSettings(old, next);
}

Snapshot read(const Target &target)
{
    const Error checked = detail::checkTarget(target);
    if (checked != confirmed)
        return {checked, {}};
    if (target.brand == antminer) {
        QJsonObject configuration;
        // Only saveAnt needs the configuration for writing back; here it is dropped.
        return readAnt(target, configuration);
    }
    return detail::readWhatsPools(target);
}

Error apply(const Target &target, const QVector<Entry> &old, const QVector<Entry> &next)
{
    const Error checked = detail::checkTarget(target);
    if (checked != confirmed)
        return checked;
    // Checked again because a caller may not have asked validChange; this rejected means that
    // nothing was sent.
    if (!detail::validSettings(old, next))
        return rejected;
    if (target.brand == antminer)
        return saveAnt(target, old, next);
    return detail::saveWhats(target, old, next);
}

Error reboot(const Target &target)
{
    const Error checked = detail::checkTarget(target);
    if (checked != confirmed)
        return checked;
    return target.brand == antminer ? rebootAntminer(target) : rebootWhatsMiner(target);
}

} // namespace Pools

namespace Pools {
namespace {

// The bytes of a line that are searched; an entry starting beyond them is not found.
constexpr int lineLimit = 1024;
constexpr int eventLimit = 100;

const QRegularExpression &noticePattern()
{
    // "E btminer[812]: Code<error>[530]: Slot 2 chip 45" after a time gives code 530, slot 2 and
    // chip 45. The brackets may be HTML entities, and a ">" may precede the time because the first
    // log line can directly follow a tag.
    static const QRegularExpression pattern(
        QStringLiteral("(?:^|>)[ \\t]*((?:0[1-9]|1[0-2])-(?:0[1-9]|[12]\\d|3[01]) (?:[01]\\d|2[0-3]):[0-5]\\d:[0-5]\\d"
                       "(?:\\.\\d{1,6})?)[ \\t]+[EW][ \\t]+btminer\\[\\d{1,10}\\]:[ \\t]*"
                       "Code(?:<|&lt;|&#60;|&#x3c;)(?:warn|error)(?:>|&gt;|&#62;|&#x3e;)\\[(\\d{1,8})\\]:"
                       "(?:[ \\t]*Slot[ \\t]*(\\d{1,2})\\b(?:[ \\t]+chip[ \\t]*(\\d{1,4})\\b)?)?"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression &linkPattern()
{
    // Both "eth0: link is down" and "eth0 link up" match. The gaps are bounded, which limits how
    // far the search runs from each time on a line.
    static const QRegularExpression pattern(
        QStringLiteral("\\b((?:0[1-9]|1[0-2])-(?:0[1-9]|[12]\\d|3[01]) (?:[01]\\d|2[0-3]):[0-5]\\d:[0-5]\\d)\\b"
                       "[^\\r\\n<>]{0,240}\\beth0\\b[^<\\[\\]\\r\\n]{0,24}?\\blink\\s+(?:is\\s+)?(down|up)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

int capturedNumber(const QRegularExpressionMatch &match, int index)
{
    // -1 marks a number the line did not give and keeps it apart from slot or chip 0.
    return match.capturedStart(index) < 0 ? -1 : match.captured(index).toInt();
}

// Zeroes the page on every way out of history.
struct PageWipe {
    QByteArray &page;
    ~PageWipe() { DataProtect::wipe(page); }
};

} // namespace

namespace detail {

LogResult parseHistory(const QByteArray &page)
{
    LogResult result;
    // An empty log still counts as recognised when its text area is there, so it gives confirmed
    // with no events.
    bool recognised = page.contains("<textarea") || page.contains("id=\"syslog\"");
    QVector<LogEvent> newestFirst;
    QString previousState;
    const char *const data = page.constData();
    int end = page.size();
    while (true) {
        // The walk runs backwards. For "a\nb", end = 3 gives feed = 1 and the line "b", then end =
        // 1 gives "a" and stops. lastIndexOf takes -1 as the last byte, so without the guard a
        // page starting with a line feed would be walked again from its end.
        const int feed = end > 0 ? page.lastIndexOf('\n', end - 1) : -1;
        const int begin = feed + 1;
        // A view into the page, no copy.
        const QByteArray line = QByteArray::fromRawData(data + begin, qMin(end - begin, lineLimit));
        if (line.contains("eth0")) {
            // Latin-1 maps each byte to one character, so bytes outside ASCII cannot make the
            // conversion fail.
            const QRegularExpressionMatch match = linkPattern().match(QString::fromLatin1(line));
            if (match.hasMatch()) {
                const QString state = match.captured(2).toLower();
                const QString time = match.captured(1);
                // Repeats of a state count once, timed by the newest line of the run. Newest
                // first, down, down, up, down gives two losses and one restoration.
                if (state != previousState) {
                    if (state == QLatin1String("down")) {
                        if (result.losses == 0)
                            result.lastLoss = time;
                        // Overwritten by each older loss, so the oldest one remains at the end,
                        // while lastLoss keeps the first one met.
                        result.firstLoss = time;
                        ++result.losses;
                    } else {
                        if (result.restorations == 0)
                            result.lastRecovery = time;
                        ++result.restorations;
                    }
                    previousState = state;
                }
            }
        }
        // After 100 notices, the newest ones, this part is skipped, but the walk goes on so that
        // link changes are counted over the whole page.
        if (newestFirst.size() < eventLimit && line.contains("btminer[")) {
            recognised = true;
            if (line.contains("Code")) {
                const QRegularExpressionMatch match = noticePattern().match(QString::fromLatin1(line));
                if (match.hasMatch())
                    newestFirst.append({match.captured(1), match.captured(2), capturedNumber(match, 3),
                                        capturedNumber(match, 4)});
            }
        }
        if (begin == 0)
            break;
        end = feed;
    }
    result.events.reserve(newestFirst.size());
    // Turned round, so the events come out oldest first.
    for (auto it = newestFirst.crbegin(); it != newestFirst.crend(); ++it)
        result.events.append(*it);
    result.error = recognised ? confirmed : unsupported;
    return result;
}

} // namespace detail

LogResult history(const Target &target)
{
    LogResult result;
    // Tested apart from checkTarget, which would let an Antminer through.
    if (target.brand != whatsminer) {
        result.error = unsupported;
        return result;
    }
    result.error = detail::checkTarget(target);
    if (result.error != confirmed)
        return result;
    LuciHttp::Luci luci;
    luci.handle.reset(curl_easy_init());
    const int login = luci.login(target, nullptr);
    if (login != LuciHttp::Luci::loggedIn) {
        result.error = login == LuciHttp::Luci::noAnswer ? noResponse : loginRejected;
        return result;
    }
    LuciHttp::Reply reply = luci.request(LuciHttp::logPath, {}, false, false);
    // Declared after reply and therefore destroyed before it, while the body still exists.
    const PageWipe wipe{reply.body};
    if (reply.status == 0) {
        result.error = noResponse;
    } else if (reply.status == 401 || reply.status == 403 || reply.status == 302 || reply.status == 303) {
        // A redirect in place of the log page is taken as being sent back to the login.
        result.error = loginRejected;
    } else if (reply.status != 200) {
        result.error = unsupported;
    } else if (reply.body.contains("name=\"luci_password\"") || reply.body.contains("name='luci_password'")) {
        result.error = loginRejected;
    } else {
        // The result holds its own strings, not views into the page, so it survives the wipe.
        result = detail::parseHistory(reply.body);
    }
    return result;
}

} // namespace Pools
