/*
 * Reads one miner over its API and its web panel, condenses what it saw into a 64-byte layout, and
 * posts the password form, the API switch form or both only when an apply run computes that same
 * layout again. A State holds one reading: identify comes first, then a login, webIdentity and
 * inspectForms, since the form's switch value is compared with the one from the API. Before a
 * post, fresh reloads the form; after it, a new State reads the miner again, because replies to
 * posts are not used. The first error code ends the run.
 */
#include "activation.h"

#include "lucihttp.h"
#include "minerrpc.h"
#include "pools.h"
#include "safejson.h"
#include "telemetry.h"
#include "whatsminerapi.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QHostAddress>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace Activation {
namespace {

constexpr int apiTimeoutMs = 1800;
constexpr int retryPauseMs = 700;
// An overview page with more links than this is refused whole as unsupported; with six links all
// are read.
constexpr int linkLimit = 6;
const QString lanPath = LuciHttp::base + QStringLiteral("/admin/network/iface_status/lan");
const QString overviewPath = LuciHttp::base + QStringLiteral("/admin/status/overview");

// Null and empty strings are written alike (length 0), so a field that one reading leaves
// null and another empty does not make two layouts differ.
QString nonNull(const QString &text)
{
    // QDataStream writes a null QString with the length marker 0xffffffff and an empty one with
    // length 0, so the bytes would differ without this.
    return text.isNull() ? QStringLiteral("") : text;
}

QString mac(const Device &device)
{
    return Telemetry::normalizeMac(device.mac);
}

bool canonical(const QString &address)
{
    // The round trip through QHostAddress admits one spelling per address: an octet with leading
    // zeros either does not parse or prints back without them, and so fails the comparison.
    const QHostAddress host(address);
    return host.protocol() == QAbstractSocket::IPv4Protocol && host.toString() == address;
}

bool isOk(int status) { return status == 200; }

// What one run learned of the miner: its API facts and the forms of its panel.
class State {
public:
    State(const Device &d, const QByteArray &p) : device(d), pin(p) {}

    int identify();
    int webIdentity(LuciHttp::Luci &session) const;
    int inspectForms(LuciHttp::Luci &session);
    int fresh(LuciHttp::Luci &session, AccessForms::Form &out, bool password) const;
    QByteArray digest() const;

    Device device;
    QByteArray pin;
    AccessForms::Form passwordPageForm;
    AccessForms::Form apiPageForm;
    // Set by identify from the API and then replaced by inspectForms when a switch form exists; -1
    // means neither has told.
    int apiState = -1;
    // True only when the framed API itself gave 0 or 1. Later readings must then report the switch
    // over the API too; the form alone is not enough.
    bool apiReported = false;
    // The framed API answered with code 0; run then allows new passwords of up to 256 characters
    // instead of 8.
    bool apiV3 = false;
    QString apiVersion;
};

// Asks the framed API first and falls back to the older port only when that gave no MAC. Callers
// must have made sure that the device has a non-empty normalized MAC, as the final comparison
// relies on it.
int State::identify()
{
    const QJsonObject v3 = MinerRpc::request(
        device.ip, MinerRpc::framedPort,
        {{QStringLiteral("cmd"), QStringLiteral("get.device.info")}, {QStringLiteral("param"), QStringLiteral("network,system,miner")}},
        apiTimeoutMs);
    QString found;
    const QJsonValue code = v3.value(QLatin1String("code"));
    // The type test matters: a missing code would also convert to 0.0 and pass for success.
    if (code.isDouble() && code.toDouble() == 0.0) {
        apiV3 = true;
        const QJsonObject info = v3.value(QLatin1String("msg")).toObject();
        const QJsonObject system = info.value(QLatin1String("system")).toObject();
        apiVersion = system.value(QLatin1String("api")).toString();
        if (apiVersion.isEmpty())
            apiVersion = system.value(QLatin1String("api-version")).toString();
        found = info.value(QLatin1String("network")).toObject().value(QLatin1String("mac")).toString();
        apiState = WhatsMinerApi::apiSwitch(info);
        if (apiState == -2)
            return formChanged;
        apiReported = apiState == 0 || apiState == 1;
        // A reported switch must come with the matching MAC in the same reply; a missing MAC ends
        // here instead of being fetched through the fallback.
        if (apiReported && mac(device) != Telemetry::normalizeMac(found))
            return macUnverified;
    }
    if (found.isEmpty()) {
        const QJsonObject v2 = MinerRpc::request(
            device.ip, MinerRpc::apiPort,
            {{QStringLiteral("cmd"), QStringLiteral("get_miner_info")}, {QStringLiteral("info"), QStringLiteral("mac")}},
            apiTimeoutMs);
        // Unreachable needs silence on both ports. If one gave an unusable answer, the run goes on
        // and ends as macUnverified.
        if (v2.isEmpty() && v3.isEmpty())
            return unreachable;
        const QJsonValue v2Code = v2.value(QLatin1String("Code"));
        const double c = v2Code.toDouble();
        // A whole-number Code other than 131 keeps Msg from being read, while a reply without a
        // numeric Code still has its Msg searched. Either way the top-level mac is tried next.
        if (!v2Code.isDouble() || c != std::floor(c) || c == 131)
            found = v2.value(QLatin1String("Msg")).toObject().value(QLatin1String("mac")).toString();
        if (found.isEmpty())
            found = v2.value(QLatin1String("mac")).toString();
    }
    return mac(device) == Telemetry::normalizeMac(found) ? none : macUnverified;
}

// Ties the web session to the same hardware as the API by reading the LAN interface's MAC, so it
// needs a logged-in session. A redirect counts as a refused login, like 401 and 403.
int State::webIdentity(LuciHttp::Luci &session) const
{
    const LuciHttp::Reply reply = session.request(lanPath, {}, false, false);
    if (reply.status == 0)
        return unreachable;
    if (reply.status == 401 || reply.status == 403 || reply.status == 302)
        return loginRejected;
    if (!isOk(reply.status))
        return unsupported;
    const QJsonDocument doc = SafeJson::parse(reply.body);
    // The status may be an array, whose first entry is used, or a plain object. An empty array or
    // unparsable body yields no MAC and so macUnverified.
    const QJsonObject lan = doc.isArray() ? doc.array().at(0).toObject() : doc.object();
    const QString seen = Telemetry::normalizeMac(lan.value(QLatin1String("macaddr")).toString());
    return !seen.isEmpty() && seen == mac(device) ? none : macUnverified;
}

// Follows the links of the overview page and keeps at most one password form and one API form; a
// second of either kind makes the panel unsupported, since the right target would be unclear.
int State::inspectForms(LuciHttp::Luci &session)
{
    passwordPageForm = {};
    apiPageForm = {};
    const LuciHttp::Reply overview = session.request(overviewPath, {}, false, false);
    if (overview.status == 0)
        return unreachable;
    // A login page can arrive with status 200, so its user-name field is looked for as well.
    if (!isOk(overview.status) || overview.body.contains("luci_username"))
        return unsupported;
    const QStringList links = AccessForms::links(overview.body);
    if (links.size() > linkLimit)
        return unsupported;
    for (const QString &link : links) {
        const LuciHttp::Reply reply = session.request(link, {}, false, false);
        if (reply.status == 0)
            return unreachable;
        // A linked page that answers with another status is skipped; its form then simply counts
        // as not offered.
        if (!isOk(reply.status))
            continue;
        const AccessForms::Page page = AccessForms::parse(link, reply.body);
        if (page.ambiguous)
            return unsupported;
        if (!page.password.action.isEmpty()) {
            if (!passwordPageForm.action.isEmpty() || (!page.api.action.isEmpty() && !apiPageForm.action.isEmpty()))
                return unsupported;
            passwordPageForm = page.password;
        }
        if (!page.api.action.isEmpty()) {
            if (!apiPageForm.action.isEmpty())
                return unsupported;
            apiPageForm = page.api;
        }
    }
    if (!apiPageForm.action.isEmpty()) {
        // API and form must agree when the API told a state: 0 from the API and 1 or -1 on the
        // form gives formChanged. With -1 from the API, the form's value is adopted.
        if (apiState != -1 && apiState != apiPageForm.apiState)
            return formChanged;
        apiState = apiPageForm.apiState;
    }
    return none;
}

// Reloads a stored form right before a post, after proving the MAC again on this session. Use out
// only when the result is none, as it is also written when the layout differs.
int State::fresh(LuciHttp::Luci &session, AccessForms::Form &out, bool password) const
{
    const AccessForms::Form &stored = password ? passwordPageForm : apiPageForm;
    if (stored.action.isEmpty())
        return unsupported;
    if (webIdentity(session) != none)
        return connectionLost;
    const LuciHttp::Reply reply = session.request(stored.action, {}, false, false);
    if (reply.status == 0)
        return connectionLost;
    if (!isOk(reply.status))
        return formChanged;
    const AccessForms::Page page = AccessForms::parse(stored.action, reply.body);
    out = password ? page.password : page.api;
    // The token is not part of the layout, so a renewed one passes and out carries it into the
    // post. The shown switch state is part of it, so a switch flipped meanwhile stops the post.
    if (page.ambiguous || detail::layout(out) != detail::layout(stored))
        return formChanged;
    return none;
}

QByteArray State::digest() const
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // Strings are written with their length, so neighbouring fields cannot run together. The API
    // version and the pin are not hashed; run puts the pin in front of the digest.
    stream << nonNull(device.ip) << nonNull(mac(device)) << qint32(apiState) << apiV3 << apiReported
           << detail::layout(passwordPageForm) << detail::layout(apiPageForm);
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// A web session of its own: its own handle, connection and cookies.
struct Session {
    Session() { luci.handle.reset(curl_easy_init()); }
    LuciHttp::Luci luci;
};

// Login results as run errors.
int loginError(int login)
{
    switch (login) {
    case LuciHttp::Luci::loggedIn:
        return none;
    case LuciHttp::Luci::noAnswer:
        return unreachable;
    case LuciHttp::Luci::rejected:
        return loginRejected;
    default:
        return unsupported;
    }
}

int logIn(Session &session, const Device &device, const QString &user, const QString &password, QByteArray &pin)
{
    const Pools::Target target{device.ip, QStringLiteral("WhatsMiner"), user, password, {}};
    return session.luci.login(target, &pin);
}

// Posts a reloaded form on a new connection; the reply is not read.
void post(LuciHttp::Luci &session, const AccessForms::Form &form, const QMap<QString, QString> &extra)
{
    // An entry in extra replaces a form field of the same name; the others, such as the reloaded
    // token, go back as read.
    QMap<QString, QString> fields = form.fields;
    for (auto it = extra.begin(); it != extra.end(); ++it)
        fields.insert(it.key(), it.value());
    session.request(form.action, fields, form.multipart, true);
}

bool validInput(const Device &device, const Login &login, const QString &next, int mode, const QByteArray &layout)
{
    const QChar nul(u'\0');
    if (device.brand != QLatin1String("WhatsMiner") || !WhatsMinerApi::isLocalIpv4(device.ip) || !canonical(device.ip)
        || mac(device).isEmpty())
        return false;
    if (login.user.trimmed().isEmpty() || login.password.isEmpty() || login.user != QLatin1String("admin")
        || login.password.contains(nul))
        return false;
    if (mode == check)
        return next.isEmpty() && layout.isEmpty();
    if (mode != enableApi && mode != passwordOnly)
        return false;
    // 32 bytes of pin followed by 32 bytes of SHA-256.
    if (layout.size() != 64)
        return false;
    if (mode == passwordOnly)
        return !next.isEmpty();
    // Without a new password, API writes are not switched on while the login still uses the
    // factory password.
    return !next.isEmpty() || login.password != QLatin1String(WhatsMinerApi::factoryPassword);
}

// Switches API writes on through the API form of state on session and confirms it with a
// third reading of the miner.
int switchApiOn(State &state, LuciHttp::Luci &session, Result &result)
{
    AccessForms::Form form;
    // Once this run has changed the password, an error here is reported as apiUnconfirmed, because
    // the plain code would suggest that nothing was changed.
    if (const int error = state.fresh(session, form, false))
        return result.passwordChanged ? apiUnconfirmed : error;
    post(session, form, {{form.apiField, form.apiValue}});
    // From the post on the old state no longer holds; it stays -1 unless the reading below
    // confirms 1.
    result.apiState = -1;

    // The order of the tests counts: the state from identify is checked before inspectForms
    // overwrites it with the form's. So an API that reported the switch before must say 1 itself,
    // and then the same field on the same page must show 1 too.
    State third(state.device, state.pin);
    if (third.identify() != none || (state.apiReported && third.apiState != 1) || third.webIdentity(session) != none
        || third.inspectForms(session) != none || third.apiPageForm.action.isEmpty()
        || third.apiPageForm.action != form.action || third.apiPageForm.apiField != form.apiField || third.apiState != 1)
        return apiUnconfirmed;
    result.apiEnabled = true;
    result.apiState = 1;
    return none;
}

Result run(const Device &device, const Login &login, const QString &next, Mode mode, const QByteArray &layout)
{
    Result result;
    if (!validInput(device, login, next, mode, layout)) {
        result.error = invalidInput;
        return result;
    }
    // An apply run takes its pin from the front of the layout; in a check the layout is empty and
    // so is the pin.
    State state(device, layout.left(32));
    Session first;
    Session second;

    int error = state.identify();
    // Only a check gets a second try, and only for silence; an apply run fails at once.
    if (error == unreachable && mode == check) {
        QThread::msleep(retryPauseMs);
        error = state.identify();
    }
    if (error) {
        result.error = error;
        return result;
    }
    QByteArray pin = state.pin;
    if ((error = loginError(logIn(first, device, login.user, login.password, pin)))) {
        result.error = error;
        return result;
    }
    state.pin = pin;
    // The chain stops at the first non-zero code, so error holds that one and inspectForms runs
    // only after the MAC matched.
    if ((error = state.webIdentity(first.luci)) || (error = state.inspectForms(first.luci))) {
        result.error = error;
        return result;
    }

    result.apiState = state.apiState;
    result.apiVersion = state.apiVersion;
    const AccessForms::Form &pw = state.passwordPageForm;
    // A page minlength of 8 gives 8, none (0) gives 6. A page maxlength of 20 is cut to a cap of
    // 8, and 0 leaves the cap. If the page asks for at least 10 under a cap of 8, the range is
    // empty and no password form is offered.
    result.minLength = std::max(6, pw.minLength);
    const int cap = state.apiV3 ? 256 : 8;
    result.maxLength = pw.maxLength != 0 && pw.maxLength < cap ? pw.maxLength : cap;
    result.passwordForm = result.minLength <= result.maxLength && !pw.action.isEmpty();
    result.apiSwitch = !state.apiPageForm.action.isEmpty();
    result.layout = state.pin + state.digest();

    if (mode == check)
        return result;
    // Compares pin and digest together, so a change of address, MAC, switch state or form since
    // the check ends the run before anything is posted.
    if (result.layout != layout) {
        result.error = formChanged;
        return result;
    }

    // Only enableApi gets here, as validInput refuses passwordOnly without a new password. A
    // switch that is already on needs no post.
    if (next.isEmpty()) {
        if (result.apiState == 1) {
            result.apiEnabled = true;
            return result;
        }
        result.error = result.apiSwitch ? switchApiOn(state, first.luci, result) : int(unsupported);
        return result;
    }

    // Checked this late because the length limits come from the form just read.
    if (!validPassword(next, login.password, result)) {
        result.error = invalidInput;
        return result;
    }
    // For enableApi the switch must be on already or have a form before the password is touched;
    // otherwise the run would change the password and then be unable to finish.
    if (!result.passwordForm || (mode == enableApi && result.apiState != 1 && !result.apiSwitch)) {
        result.error = unsupported;
        return result;
    }
    AccessForms::Form form;
    if ((error = state.fresh(first.luci, form, true))) {
        result.error = error;
        return result;
    }
    QMap<QString, QString> passwords{{form.newField, next}, {form.confirmField, next}};
    if (!form.currentField.isEmpty())
        passwords.insert(form.currentField, login.password);
    post(first.luci, form, passwords);

    // The password may have changed by now, so each failure up to the second login and MAC check
    // becomes passwordUnconfirmed. The second session has its own cookies, so its login proves the
    // new password rather than reusing the first one.
    State confirmed(device, state.pin);
    QByteArray secondPin = state.pin;
    if (confirmed.identify() != none || logIn(second, device, QStringLiteral("admin"), next, secondPin) != LuciHttp::Luci::loggedIn
        || confirmed.webIdentity(second.luci) != none) {
        result.error = passwordUnconfirmed;
        return result;
    }
    result.passwordChanged = true;
    result.apiState = confirmed.apiState;
    if (mode == passwordOnly)
        return result;

    if (confirmed.inspectForms(second.luci) != none) {
        result.error = apiUnconfirmed;
        return result;
    }
    result.apiState = confirmed.apiState;
    // A miner that told its switch state over the API before must still do so, or the form would
    // be the only witness.
    if (state.apiReported && !confirmed.apiReported) {
        result.error = apiUnconfirmed;
        return result;
    }
    if (confirmed.apiState == 1) {
        result.apiEnabled = true;
        return result;
    }
    // The second post is made only if the switch and its form look as they did before the password
    // change.
    if (confirmed.apiState != state.apiState
        || detail::layout(confirmed.apiPageForm) != detail::layout(state.apiPageForm)) {
        result.error = apiUnconfirmed;
        return result;
    }
    result.error = switchApiOn(confirmed, second.luci, result);
    return result;
}

} // namespace

namespace detail {

QByteArray layout(const AccessForms::Form &form)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    for (const QString *text : {&form.action, &form.currentField, &form.newField, &form.confirmField, &form.apiField, &form.apiValue})
        stream << nonNull(*text);
    stream << qint32(form.apiState) << form.multipart << form.cbiAdmin << form.cbiApi << qint32(form.minLength)
           << qint32(form.maxLength);
    QMap<QString, QString> fields = form.fields;
    // The token may differ from one page load to the next and would make equal forms look changed.
    fields.remove(QStringLiteral("token"));
    stream << qint32(fields.size());
    // Walks the sorted map from its last key to its first. The order shapes the bytes, and through
    // the digest also the layouts handed out by a check.
    for (auto it = fields.end(); it != fields.begin();) {
        --it;
        stream << nonNull(it.key()) << nonNull(it.value());
    }
    return bytes;
}

} // namespace detail

Result execute(const Device &device, const Login &login, const QString &newPassword, Mode mode, const QByteArray &layout)
{
    return run(device, login, newPassword, mode, layout);
}

bool validPassword(const QString &next, const QString &current, const Result &result)
{
    if (next.size() < result.minLength || next.size() > result.maxLength || next == current
        || next.compare(QLatin1String(WhatsMinerApi::factoryPassword), Qt::CaseInsensitive) == 0)
        return false;
    // The range runs from "!" to "~", which leaves out the space (0x20), control characters and
    // everything beyond ASCII.
    return std::all_of(next.cbegin(), next.cend(), [](QChar c) { return c.unicode() >= 0x21 && c.unicode() <= 0x7e; });
}

int identifyOnly(const Device &device, int &apiState)
{
    // Reset first, so that every error return leaves -1 behind.
    apiState = -1;
    if (device.brand != QLatin1String("WhatsMiner") || !WhatsMinerApi::isLocalIpv4(device.ip) || !canonical(device.ip)
        || mac(device).isEmpty())
        return invalidInput;
    // The pin can be empty because identify opens no web session.
    State state(device, {});
    const int error = state.identify();
    if (error == none)
        apiState = state.apiState;
    return error;
}

} // namespace Activation
