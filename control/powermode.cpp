/*
 * Reads and changes a WhatsMiner's work mode over two channels: the web panel's power form holds
 * the configured Low, Normal or High, while the API tells whether the miner is mining and stops or
 * starts it. Web work runs over one Connection in a fixed order: log in, fetch and parse the form,
 * post it with the token from that page, read it back, then restart the service if asked.
 * applyWhatsMiner chooses between the channels from the mining state and the two mode names. A web
 * step's failure travels in PowerForm::error until a caller returns it.
 */
#include "powermode.h"

#include "dataprotect.h"
#include "lucihttp.h"
#include "minerrpc.h"
#include "whatsminerapi.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

#include <curl/curl.h>

#include <memory>

namespace PowerMode {
namespace {

const QString loginPath = QStringLiteral("/cgi-bin/luci");
const QString offMode = QStringLiteral("Off");
const QString low = QStringLiteral("Low");
const QString normal = QStringLiteral("Normal");
const QString high = QStringLiteral("High");

// The request limit covers the whole transfer, connecting included: a connect that takes the full
// 3500 ms leaves 3500 of the 7000 for the answer.
constexpr long connectTimeoutMs = 3500;
constexpr long requestTimeoutMs = 7000;
constexpr int pageLimit = 1048576;
constexpr int rpcTimeoutMs = 1800;
constexpr int serviceTimeoutMs = 7500;

// Radio value -> mode name.
const QMap<QString, QString> &radioModes()
{
    // Built on the first call and never changed afterwards, so the returned reference stays valid
    // for the whole run.
    static const QMap<QString, QString> names{
        {QStringLiteral("0"), low}, {QStringLiteral("1"), normal}, {QStringLiteral("2"), high}};
    return names;
}

// Returning fewer bytes than were offered makes libcurl abort the transfer, so a page over
// pageLimit ends as status 0 from request, the same as no answer.
size_t collect(char *data, size_t size, size_t count, void *target)
{
    auto *body = static_cast<QByteArray *>(target);
    // Dividing first keeps the multiplication below from overflowing.
    if (size != 0 && count > size_t(pageLimit) / size)
        return 0;
    const size_t bytes = size * count;
    // With 1048000 bytes stored, a block of 1000 would make 1049000, over 1048576, and is refused
    // whole. The limit also keeps the cast to int in range.
    if (size_t(body->size()) + bytes > size_t(pageLimit))
        return 0;
    body->append(data, int(bytes));
    return bytes;
}

struct HandleCleanup {
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};

// One HTTPS client of one miner's web panel for one work-mode operation. Its session
// cookie, set by the login, goes with every later request. The panel's certificate is
// self-signed and is not checked.
class Connection {
public:
    // Any failure in here leaves handle empty. There is no separate error state: each request then
    // returns 0, which callers turn into noResponse.
    explicit Connection(const QString &ip) : origin(QStringLiteral("https://") + ip)
    {
        // Checked before a handle exists, so the login is never sent to an address that fails this
        // test.
        if (!WhatsMinerApi::isLocalIpv4(ip))
            return;
        handle.reset(curl_easy_init());
        CURL *h = handle.get();
        if (!h)
            return;
        // A source address that libcurl will not take drops the handle instead of letting the
        // request leave by another route.
        const QByteArray source = MinerRpc::lanSource(ip).toLatin1();
        if (!source.isEmpty() && curl_easy_setopt(h, CURLOPT_INTERFACE, source.constData()) != CURLE_OK) {
            handle.reset();
            return;
        }
        using Write = size_t (*)(char *, size_t, size_t, void *);
        const Write write = collect;
        // One failed option drops the handle, so a half-configured client never sends anything.
        // Redirects are not followed because the 302 or 303 itself is the sign of success for the
        // login and the restart. NOSIGNAL keeps libcurl's timeouts from using signals, which
        // matters on worker threads. The function is variadic and reads a long for the numeric
        // options, hence the L suffixes and long constants.
        const bool ok = curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
                        && curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs) == CURLE_OK
                        && curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, requestTimeoutMs) == CURLE_OK
                        && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK
                        && curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK
                        && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK
                        && curl_easy_setopt(h, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2)) == CURLE_OK
                        && curl_easy_setopt(h, CURLOPT_COOKIEFILE, "") == CURLE_OK
                        && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write) == CURLE_OK
                        && curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L) == CURLE_OK
                        && curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L) == CURLE_OK;
        if (!ok)
            handle.reset();
    }

    // A GET without fields, else a POST of the fields URL-encoded in name order; the status
    // (0 when the transfer failed) and, when asked, the body. The encoded body, which holds
    // the password at the login, is overwritten after the request.
    int request(const QString &path, const QMap<QString, QString> &fields, QByteArray *page = nullptr)
    {
        CURL *h = handle.get();
        if (!h)
            return 0;
        // The path is relative to the panel root: an empty one addresses the login, and the
        // btminer form becomes /cgi-bin/luci/admin/network/btminer/power.
        const QByteArray url = (origin + loginPath + path).toUtf8();
        QByteArray body;
        QByteArray form;
        curl_easy_setopt(h, CURLOPT_URL, url.constData());
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
        if (fields.isEmpty()) {
            // Needed for every GET, because setting POSTFIELDS, even to null as below, switches
            // the reused handle back to POST.
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        } else {
            form = LuciHttp::detail::urlEncoded(fields);
            // libcurl does not copy POSTFIELDS, so form must stay alive and unmodified until the
            // transfer ends. The explicit size spares it from measuring the string.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(form.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, form.constData());
        }
        long code = 0;
        const bool done = curl_easy_perform(h) == CURLE_OK
                          && curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK;
        // The handle outlives form, so its pointer is cleared before the buffer is wiped and
        // freed.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
        DataProtect::wipe(form);
        // The page is handed over even after a failed transfer and may then be cut short, so
        // callers look at the status first.
        if (page)
            *page = body;
        return done ? int(code) : 0;
    }

private:
    QString origin;
    std::unique_ptr<CURL, HandleCleanup> handle;
};

// Only a missing answer counts as noResponse. Any other status passed in, such as 200 from the
// login or 500 from the page, becomes loginRejected.
Error failure(int status)
{
    return status == 0 ? noResponse : loginRejected;
}

// Logs in and reads the power form of the first section that has one.
detail::PowerForm fetchPowerForm(Connection &connection, const QString &user, const QString &password)
{
    detail::PowerForm form;
    const int login = connection.request(
        QString(), {{QStringLiteral("luci_username"), user}, {QStringLiteral("luci_password"), password}});
    // A successful login answers with a redirect; a 200 is treated as a refusal.
    if (login != 302 && login != 303) {
        form.error = failure(login);
        return form;
    }
    // Only a 404 moves on to the next section. A timeout or refusal on btminer ends the search
    // without trying cgminer.
    for (const char *section : {"btminer", "cgminer"}) {
        // Must be set before the request and the parsing, since both the path and the radio field
        // name are built from it.
        form.section = QString::fromLatin1(section);
        QByteArray page;
        const int status = connection.request(form.path(), {}, &page);
        if (status == 404)
            continue;
        if (status == 200)
            detail::parsePowerForm(form, page);
        else
            form.error = failure(status);
        return form;
    }
    // Reached only when both sections answered 404.
    form.error = unsupportedForm;
    return form;
}

// Called once the wanted mode is already saved, so any answer but a redirect, a lost one included,
// gives restartUnconfirmed rather than a write error.
Error restartMiner(Connection &connection, const detail::PowerForm &form)
{
    const int status = connection.request(QStringLiteral("/admin/status/%1status/restart").arg(form.section), {});
    return status == 302 || status == 303 ? accepted : restartUnconfirmed;
}

// Writes mode into the form, reads it back and, with restart, restarts the mining service.
Error applyMode(Connection &connection, const detail::PowerForm &form, const QString &mode, bool restart)
{
    // Lets a caller such as startMining pass on a fetched form without testing it first.
    if (form.error != accepted)
        return form.error;
    // Without this test a missing mode would be posted as an empty radio value.
    if (!form.modes.contains(mode))
        return modeUnavailable;
    // Returns before the restart too: restart has an effect only when the mode is really written.
    if (form.current == mode)
        return accepted;
    // For High in the btminer section this posts cbid.btminer.default.miner_type=2, along with the
    // token that came with the form in this same session.
    const QMap<QString, QString> fields{{QStringLiteral("token"), form.token},
                                        {form.modeField(), form.modes.value(mode)},
                                        {QStringLiteral("cbi.submit"), QStringLiteral("1")},
                                        {QStringLiteral("cbi.apply"), QStringLiteral("1")}};
    const int posted = connection.request(form.path(), fields);
    // A post whose answer was lost may still have been saved: the read-back decides.
    if (posted != 0 && posted != 200 && posted != 302 && posted != 303)
        return writeUnconfirmed;
    // Read into a new form because parsePowerForm clears nothing: in a reused one the old mode or
    // token could pass for the answer.
    detail::PowerForm back;
    back.section = form.section;
    QByteArray page;
    if (connection.request(back.path(), {}, &page) != 200)
        return writeUnconfirmed;
    detail::parsePowerForm(back, page);
    if (back.error != accepted || back.current != mode)
        return writeUnconfirmed;
    return restart ? restartMiner(connection, form) : accepted;
}

// Lists the modes in menu order; the map's own key order would give High, Low, Normal.
QStringList offered(const detail::PowerForm &form)
{
    QStringList modes;
    for (const QString &mode : {low, normal, high}) {
        if (form.modes.contains(mode))
            modes << mode;
    }
    return modes;
}

// After a stop or start was sent: confirmed only by the state read right afterwards.
Error serviceResult(int sent, const QString &ip, int expected)
{
    // A missing reply does not prove that the command failed, so the mining state is read in that
    // case as well. The other send results are translated without a read.
    if (sent != WhatsMinerApi::WriteSession::accepted && sent != WhatsMinerApi::WriteSession::noReply)
        return detail::sessionError(sent);
    // The state is read once, with no retry: a miner that has not reached the expected state by
    // then gives miningUnconfirmed.
    return WhatsMinerApi::readMiningState(ip, true) == expected ? accepted : miningUnconfirmed;
}

// The state comes from the caller's reading; a miner already stopped needs neither a session nor a
// command.
Error stopMining(const WhatsMinerAccess &access, int state)
{
    if (state == WhatsMinerApi::stopped)
        return accepted;
    const WhatsMinerApi::WriteSession session(access.ip, access.apiUser, access.apiPassword);
    if (session.status != WhatsMinerApi::WriteSession::ready)
        return detail::sessionError(session.status);
    const int sent = session.send(QStringLiteral("set.miner.service"), QStringLiteral("stop"), QStringLiteral("power_off"),
                                  QJsonObject{{QStringLiteral("respbefore"), QStringLiteral("false")}}, serviceTimeoutMs);
    return serviceResult(sent, access.ip, WhatsMinerApi::stopped);
}

Error startMining(const WhatsMinerAccess &access, const QString &to)
{
    // The session comes first: nothing is changed on a miner that could not be started.
    const WhatsMinerApi::WriteSession session(access.ip, access.apiUser, access.apiPassword);
    if (session.status != WhatsMinerApi::WriteSession::ready)
        return detail::sessionError(session.status);
    {
        // The mode is written without a restart because the start command follows. If the write
        // fails, no start is sent. If the start fails, the new mode stays saved on a stopped
        // miner. The block closes the web connection before the start.
        Connection connection(access.ip);
        const detail::PowerForm form = fetchPowerForm(connection, access.webUser, access.webPassword);
        const Error written = applyMode(connection, form, to, false);
        if (written != accepted)
            return written;
    }
    const int sent = session.send(QStringLiteral("set.miner.service"), QStringLiteral("start"), QStringLiteral("power_on"),
                                  QJsonObject(), serviceTimeoutMs);
    return serviceResult(sent, access.ip, WhatsMinerApi::mining);
}

// The configured mode stays; the miner runs another one until its service restarts.
Error restartOnly(const WhatsMinerAccess &access, const QString &from, const QString &to)
{
    // Called with from equal to to, so apply writes nothing here: it gives accepted when the form
    // still shows that mode and changed when it shows another.
    const QString running = detail::activeWhatsMinerMode(access.ip);
    if (running.isEmpty() || running == to)
        return apply(access.ip, access.webUser, access.webPassword, from, to);
    Connection connection(access.ip);
    const detail::PowerForm form = fetchPowerForm(connection, access.webUser, access.webPassword);
    if (form.error != accepted)
        return form.error;
    // With High configured and Low running, the restart is requested; if the form meanwhile shows
    // Normal, the caller's view is out of date and nothing is restarted.
    return form.current == to ? restartMiner(connection, form) : changed;
}

} // namespace

namespace detail {

QString PowerForm::modeField() const
{
    return QStringLiteral("cbid.%1.default.miner_type").arg(section);
}

QString PowerForm::path() const
{
    return QStringLiteral("/admin/network/%1/power").arg(section);
}

// The section must already be set. Values are only added and error is only ever raised, so form
// has to come in fresh.
void parsePowerForm(PowerForm &form, const QByteArray &page)
{
    // A tag may span several lines, but ends at the first > even inside a quoted value.
    static const QRegularExpression inputTag(QStringLiteral("<input\\b[^>]*>"), QRegularExpression::CaseInsensitiveOption);
    // Group 1 is the name, and groups 2, 3 and 4 are a double-quoted, single-quoted or bare value.
    // In <input type=radio value=2 checked> this finds type with radio, value with 2 and checked
    // with no value; the tag's own name is also picked up, without effect.
    static const QRegularExpression attribute(
        QStringLiteral("([a-zA-Z][\\w.-]*)(?:\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>/]+)))?"));
    // Only the text before the first zero byte is searched.
    const int nul = page.indexOf('\0');
    const QString text = QString::fromUtf8(nul < 0 ? page : page.left(nul));
    const QString field = form.modeField();
    QRegularExpressionMatchIterator tags = inputTag.globalMatch(text);
    while (tags.hasNext()) {
        const QString tag = tags.next().captured(0);
        QMap<QString, QString> attributes;
        QRegularExpressionMatchIterator it = attribute.globalMatch(tag);
        while (it.hasNext()) {
            const QRegularExpressionMatch a = it.next();
            QString value;
            for (int group = 2; group <= 4; ++group) {
                // At most one of the three groups takes part in a match, and the others report -1.
                // An attribute without a value is stored as empty, so checked is tested by its
                // presence, not its value.
                if (a.capturedStart(group) >= 0) {
                    value = a.captured(group);
                    break;
                }
            }
            attributes.insert(a.captured(1).toLower(), value);
        }
        const QString name = attributes.value(QStringLiteral("name"));
        const QString value = attributes.value(QStringLiteral("value"));
        if (name == QLatin1String("token")) {
            // When the page has several token inputs, the last one is kept.
            form.token = value;
        } else if (name == field && attributes.value(QStringLiteral("type")) == QLatin1String("radio")
                   && radioModes().contains(value)) {
            // A radio with an unlisted value, such as 3, never gets here. It is not offered, and
            // if it is the checked one, current stays empty and the form ends as unsupportedForm.
            const QString mode = radioModes().value(value);
            form.modes.insert(mode, value);
            if (attributes.contains(QStringLiteral("checked")))
                form.current = mode;
        }
    }
    if (form.token.isEmpty() || form.current.isEmpty() || form.modes.isEmpty())
        form.error = unsupportedForm;
}

QString activeWhatsMinerMode(const QString &ip)
{
    if (!WhatsMinerApi::isLocalIpv4(ip))
        return {};
    const QJsonObject reply =
        MinerRpc::request(ip, MinerRpc::apiPort, QJsonObject{{QStringLiteral("command"), QStringLiteral("summary")}},
                          rpcTimeoutMs);
    // The first SUMMARY entry is used; when that array is missing or empty, the fields are looked
    // up in the Msg object instead.
    const QJsonArray summary = reply.value(QStringLiteral("SUMMARY")).toArray();
    const QJsonObject object = summary.isEmpty() ? reply.value(QStringLiteral("Msg")).toObject()
                                                 : summary.first().toObject();
    const QString mode = object.value(QStringLiteral("Power Mode")).toString();
    // Case is ignored but the fixed spelling is returned, so "normal" gives Normal and callers can
    // compare with ==. Any other text gives an empty result, which restartOnly treats as not
    // known.
    for (const QString &name : {low, normal, high}) {
        if (mode.compare(name, Qt::CaseInsensitive) == 0)
            return name;
    }
    return {};
}

// Takes both a session's status and a send result. Only 0 means success; 1 and any unlisted
// number, such as 7, become stateUnknown.
Error sessionError(int code)
{
    switch (code) {
    case 0: return accepted;
    case 2: return apiWritesOff;
    case 3: return apiProfileNeeded;
    case 4: return firmwareRejected;
    case 5: return miningUnconfirmed;
    default: return stateUnknown;
    }
}

} // namespace detail

// The token is not passed on, since a later apply logs in again and fetches its own. After an
// error the mode fields may be partly filled.
Available read(const QString &ip, const QString &user, const QString &password)
{
    Connection connection(ip);
    const detail::PowerForm form = fetchPowerForm(connection, user, password);
    Available available;
    available.error = form.error;
    available.current = form.current;
    available.modes = offered(form);
    return available;
}

Available readWhatsMiner(const WhatsMinerAccess &access)
{
    Available available = read(access.ip, access.webUser, access.webPassword);
    if (available.error != accepted)
        return available;
    const int state = WhatsMinerApi::readMiningState(access.ip, true);
    // Appended last, so a full menu reads Low, Normal, High, Off.
    available.modes << offMode;
    if (state == WhatsMinerApi::stopped) {
        // Replaces the mode configured in the form; active stays empty because nothing is running.
        available.current = offMode;
    } else if (state == WhatsMinerApi::mining) {
        available.active = detail::activeWhatsMinerMode(access.ip);
    } else {
        // The power page was still read, so error stays accepted and current keeps the configured
        // mode; only lock reports the problem.
        available.lock = stateUnknown;
        return available;
    }
    // Opened only to learn whether API writes would work; nothing is sent.
    const WhatsMinerApi::WriteSession session(access.ip, access.apiUser, access.apiPassword);
    available.lock = detail::sessionError(session.status);
    return available;
}

Error apply(const QString &ip, const QString &user, const QString &password, const QString &from, const QString &to)
{
    Connection connection(ip);
    const detail::PowerForm form = fetchPowerForm(connection, user, password);
    if (form.error != accepted)
        return form.error;
    // The order of these tests matters. If the caller saw Low and the form now shows High, a
    // change to High is accepted as already done, while a change to Normal gives changed.
    if (!form.modes.contains(to))
        return modeUnavailable;
    if (form.current == to)
        return accepted;
    if (form.current != from)
        return changed;
    return applyMode(connection, form, to, true);
}

Error applyWhatsMiner(const WhatsMinerAccess &access, const QString &from, const QString &to)
{
    const int state = WhatsMinerApi::readMiningState(access.ip, true);
    if (state == WhatsMinerApi::unknown)
        return stateUnknown;
    // Tested before from, so a stop is carried out whichever mode the caller saw.
    if (to == offMode)
        return stopMining(access, state);
    // A miner that was seen stopped but is mining now is left alone.
    if (from == offMode)
        return state == WhatsMinerApi::stopped ? startMining(access, to) : changed;
    // The reverse case: the caller saw a running mode, but mining has stopped since, so no mode is
    // written.
    if (state == WhatsMinerApi::stopped)
        return changed;
    // Choosing the mode already configured is not a no-op: the miner may still be running another
    // one.
    if (from == to)
        return restartOnly(access, from, to);
    return apply(access.ip, access.webUser, access.webPassword, from, to);
}

} // namespace PowerMode
