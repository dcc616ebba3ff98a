/*
 * Serves a LuCI web panel over TLS, with sessions, forms and faults driven by m_settings. Each
 * connection runs serve(), which reads requests one after another, hands each to respond(), logs
 * it through record() and writes the answer. respond() checks the armed faults first, then the
 * login, then the pages, and changes m_settings when an accepted post applies. m_lock guards the
 * settings, sessions, tokens, counters, hooks and log across connections; switchOn(), setSwitch()
 * and accessAnswer() expect it to be held already.
 */
#include "luciserver.h"

#include "simulator.h"
#include "whatsminerwrite.h"

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace Sim {
namespace {

constexpr int readTimeoutMs = 30000;
constexpr int unansweredMs = 8000; // longer than a client waits for a page
// Limits how much is buffered while the blank line after the headers has not yet arrived.
constexpr int headerCap = 65536;
constexpr int bodyCap = 16 * 1024 * 1024;

// Decodes application/x-www-form-urlencoded text.
QMap<QByteArray, QByteArray> formFields(const QByteArray &body)
{
    QMap<QByteArray, QByteArray> fields;
    auto decode = [](const QByteArray &text) {
        QByteArray out;
        for (int i = 0; i < text.size(); ++i) {
            const char c = text.at(i);
            if (c == '+') {
                out.append(' ');
            } else if (c == '%' && i + 2 < text.size()) {
                // A percent sign not followed by valid hexadecimal is kept, and the two characters
                // after it are then read as ordinary text.
                bool ok = false;
                const int v = text.mid(i + 1, 2).toInt(&ok, 16);
                out.append(ok ? char(v) : c);
                if (ok)
                    i += 2;
            } else {
                out.append(c);
            }
        }
        return out;
    };
    // Pairs are split before decoding, so "luci_password=a%26b" yields "a&b" rather than two
    // fields.
    for (const QByteArray &pair : body.split('&')) {
        const int eq = pair.indexOf('=');
        if (eq > 0)
            fields.insert(decode(pair.left(eq)), decode(pair.mid(eq + 1)));
    }
    return fields;
}

// The section of a pool form path ("/cgi-bin/luci/admin/network/<section>").
QString poolSection(const QString &path)
{
    // A section is a single path segment. A deeper path such as "<section>/power" gives an empty
    // result here and is left to powerSection().
    static const QString prefix = QStringLiteral("/cgi-bin/luci/admin/network/");
    const QString section = path.mid(prefix.size());
    return path.startsWith(prefix) && !section.isEmpty() && !section.contains(QLatin1Char('/')) ? section : QString();
}

QByteArray escaped(const QByteArray &text)
{
    QByteArray out = text;
    // The ampersand has to be replaced first, otherwise "<" would become "&lt;" and then
    // "&amp;lt;".
    out.replace('&', "&amp;").replace('"', "&quot;").replace('<', "&lt;").replace('>', "&gt;");
    return out;
}

// Slots count from 0 and field names from 1: slot 0 with "url" is "cbid.pools.default.pool1url".
// The page and the post handler both build names here, so they cannot drift apart.
QByteArray poolField(int slot, const char *part)
{
    return "cbid.pools.default.pool" + QByteArray::number(slot + 1) + part;
}

// Renders the stored form with its current token. Stored values are escaped, since they come from
// earlier posts or from the settings.
QByteArray poolPage(const QString &section, const LuciPanel::PoolForm &form)
{
    using PoolForm = LuciPanel::PoolForm;
    const QByteArray path = "/cgi-bin/luci/admin/network/" + section.toLatin1();
    QByteArray page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Pools - LuCI</title>\n"
                      "</head>\n<body>\n<form method=\"post\" name=\"cbi\" action=\"" + path
                      + "\" enctype=\"multipart/form-data\" onreset=\"return cbi_validate_reset(this)\" "
                        "onsubmit=\"return cbi_validate_form(this, 'Some fields are invalid, cannot save values!')\">\n"
                        "<div>\n<script type=\"text/javascript\" src=\"/luci-static/resources/cbi.js\"></script>\n"
                        "<input type=\"hidden\" name=\"token\" value=\"" + form.token + "\" />\n"
                        "<input type=\"hidden\" name=\"cbi.submit\" value=\"1\" />\n</div>\n"
                        "<fieldset class=\"cbi-section\">\n<legend>Pools</legend>\n";
    for (int slot = 0; slot < form.entries.size(); ++slot) {
        const PoolForm::Slot &entry = form.entries.at(slot);
        const QByteArray number = QByteArray::number(slot + 1);
        const struct {
            const char *part;
            const char *type;
            const char *label;
            QByteArray value;
        } inputs[] = {{"url", "text", "Pool ", entry.url}, {"user", "text", "Worker ", entry.user},
            {"pw", "password", "Password ", entry.password}};
        for (const auto &input : inputs) {
            const QByteArray name = poolField(slot, input.part);
            page += "<div class=\"cbi-value\"><label class=\"cbi-value-title\" for=\"" + name + "\">" + input.label
                    + number + "</label>\n<div class=\"cbi-value-field\"><input type=\"" + input.type
                    + "\" class=\"cbi-input-text\" name=\"" + name + "\" id=\"" + name + "\" value=\""
                    + escaped(input.value) + "\" /></div></div>\n";
        }
    }
    const QByteArray coin = "cbid.pools.default.coin_type";
    if (form.coin == PoolForm::coinInput)
        page += "<input type=\"text\" name=\"" + coin + "\" id=\"" + coin + "\" value=\"" + escaped(form.coinValue)
                + "\" />\n";
    if (form.coin == PoolForm::coinSelect) {
        page += "<select class=\"cbi-input-select\" name=\"" + coin + "\" id=\"" + coin + "\">\n";
        // When coinValue is none of these three, no option carries the selected mark.
        for (const QByteArray &value : {QByteArray("BTC"), QByteArray("BCH"), QByteArray("LTC")})
            page += "<option value=\"" + value + "\"" + (value == form.coinValue ? " selected=\"selected\"" : "") + ">"
                    + value + "</option>\n";
        page += "</select>\n";
    }
    page += "</fieldset>\n<div class=\"cbi-page-actions\"><input class=\"cbi-button cbi-button-apply\" "
            "type=\"submit\" name=\"cbi.apply\" value=\"Save &amp; Apply\" /></div>\n</form>\n</body>\n</html>\n";
    // Edits run on the finished markup, in order and on every occurrence, so a later edit also
    // sees the text that an earlier one put in.
    for (const auto &edit : form.edits)
        page.replace(edit.first, edit.second);
    return page;
}

// The section of a power page path, empty for any other path.
QString powerSection(const QString &path)
{
    static const QString prefix = QStringLiteral("/cgi-bin/luci/admin/network/");
    if (!path.startsWith(prefix) || !path.endsWith(QLatin1String("/power")))
        return {};
    // The 6 is the length of "/power". For section "btminer" the path has 41 characters, and 41 -
    // 28 - 6 leaves 7.
    const QString section = path.mid(prefix.size(), path.size() - prefix.size() - 6);
    return section.contains(QLatin1Char('/')) ? QString() : section;
}

// The section of a restart path ("/cgi-bin/luci/admin/status/<section>status/restart").
QString restartSection(const QString &path)
{
    static const QString prefix = QStringLiteral("/cgi-bin/luci/admin/status/");
    static const QString suffix = QStringLiteral("status/restart");
    if (!path.startsWith(prefix) || !path.endsWith(suffix))
        return {};
    // The section runs directly into the suffix without a slash, so "btminerstatus/restart" after
    // the prefix gives "btminer".
    const QString section = path.mid(prefix.size(), path.size() - prefix.size() - suffix.size());
    return section.contains(QLatin1Char('/')) ? QString() : section;
}

// Values outside 0 to 2 are shown as their number, so 3 becomes "3". The radio labels and the mode
// passed to the restart hook both come from here.
QString modeName(int value)
{
    static const char *const names[] = {"Low", "Normal", "High"};
    return value >= 0 && value < 3 ? QString::fromLatin1(names[value]) : QString::number(value);
}

// The variant changes the markup only: upper-case tags without ids, a form without a token, or a
// different number of choices.
QByteArray powerPage(const QString &section, const LuciPanel::Power &power)
{
    using Power = LuciPanel::Power;
    const bool upper = power.variant == Power::upperCase;
    const QByteArray field = "cbid." + section.toLatin1() + ".default.miner_type";
    // The values run from 0 to count - 1, so lowValues offers Low and Normal, and value3 adds a
    // fourth choice labelled "3". If power.checked lies outside that range, no radio is checked.
    const int count = power.variant == Power::lowValues ? 2 : power.variant == Power::value3 ? 4 : 3;
    QByteArray page = "<html><head><title>Power</title></head><body>\n<form method=\"post\" action=\"/cgi-bin/luci/admin/network/"
                      + section.toLatin1() + "/power\">\n";
    if (power.variant != Power::noToken)
        page += upper ? "<INPUT TYPE=\"hidden\" NAME=\"token\" VALUE=\"" + power.token + "\">\n"
                      : "<input type=\"hidden\" name=\"token\" value=\"" + power.token + "\" />\n";
    for (int value = 0; value < count; ++value) {
        const QByteArray number = QByteArray::number(value);
        const bool checked = value == power.checked;
        if (upper)
            page += "<INPUT TYPE=\"radio\" NAME=\"" + field + "\" VALUE=\"" + number + "\"" + (checked ? " CHECKED" : "")
                    + ">";
        else
            page += "<input class=\"cbi-input-radio\" type=\"radio\" name=\"" + field + "\" id=\"" + field + number
                    + "\" value=\"" + number + "\"" + (checked ? " checked=\"checked\"" : "") + " />";
        page += "<label>" + modeName(value).toLatin1() + "</label>\n";
    }
    page += "<input type=\"submit\" class=\"cbi-button\" name=\"cbi.submit\" value=\"Save &amp; Apply\" />\n"
            "</form></body></html>\n";
    return page;
}

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // Settings may ask for any status, so codes not listed still get a reason phrase.
    default: return "Status";
    }
}

// Returns exactly size bytes: whole log lines, then dots for the rest. A line has 78 bytes, so a
// size of 200 gives two lines (156 bytes) and 44 dots.
QByteArray syslogText(int size)
{
    static const QByteArray line = "Mon Dec 21 12:00:00 2026 daemon.info btminer[1234]: power ok, chain 0 running\n";
    QByteArray text;
    text.reserve(size);
    while (text.size() + line.size() <= size)
        text.append(line);
    text.append(QByteArray(size - text.size(), '.'));
    return text;
}

} // namespace

// The listener keeps a pointer to this panel, so the panel must outlive the listeners of the
// simulator.
void LuciPanel::install(Simulator &sim, const QString &address)
{
    m_address = address;
    sim.listen(address, 443, [this](Connection &connection) {
        Stream stream = Stream::of(connection);
        serve(stream);
    });
}

const QString LuciPanel::loginPath = QStringLiteral("/cgi-bin/luci");
const QString LuciPanel::logPath = QStringLiteral("/cgi-bin/luci/admin/status/syslog");
const QString LuciPanel::rebootPath = QStringLiteral("/cgi-bin/luci/admin/system/reboot");

LuciPanel::LuciPanel()
{
    // Two separate keys let a test change the certificate of the panel through useKey() without
    // building a new panel.
    for (int i = 0; i < 2; ++i) {
        m_keys[i] = KeyPair::generate(QStringLiteral("WhatsMiner panel %1").arg(i));
        m_contexts[i] = m_keys[i].serverContext();
    }
    // The third context reuses key 0, so m_settings.key has no effect while tls11 is set.
    m_contexts[2] = m_keys[0].serverContext();
    if (m_contexts[2]) {
        // TLS 1.1 needs the lowest security level of OpenSSL 3.
        SSL_CTX_set_security_level(m_contexts[2], 0);
        // Setting the minimum and the maximum to the same version makes a handshake with any other
        // version fail.
        SSL_CTX_set_min_proto_version(m_contexts[2], TLS1_1_VERSION);
        SSL_CTX_set_max_proto_version(m_contexts[2], TLS1_1_VERSION);
    }
}

LuciPanel::~LuciPanel()
{
    // SSL_CTX_free() ignores null, so a context that could not be created needs no check.
    for (SSL_CTX *ctx : m_contexts)
        SSL_CTX_free(ctx);
}

KeyPair LuciPanel::keyPair(int index) const
{
    // Only the lowest bit counts, which keeps the index inside the two keys: 2 selects key 0
    // again.
    return m_keys[index & 1];
}

LuciPanel::Settings LuciPanel::settings() const
{
    // Returns a copy, which also shows what accepted posts have changed since setSettings(), such
    // as the password, the pools or the power mode.
    std::lock_guard<std::mutex> guard(m_lock);
    return m_settings;
}

void LuciPanel::setSettings(const Settings &settings)
{
    // Replaces everything at once, including values that posts have changed. Sessions, form tokens
    // and answer counts stay, so a client that is logged in remains so.
    std::lock_guard<std::mutex> guard(m_lock);
    m_settings = settings;
}

void LuciPanel::setRestartHook(std::function<void(const QString &mode)> hook)
{
    // respond() calls this hook while it holds m_lock, which is not recursive. The hook must not
    // call a method of the panel that takes the lock, such as settings() or log(), or the thread
    // would block itself.
    std::lock_guard<std::mutex> guard(m_lock);
    m_restartHook = std::move(hook);
}

void LuciPanel::setPoolsHook(std::function<void(const QVector<PoolShown> &)> hook)
{
    // Runs under m_lock like the restart hook, with the same restriction on calling back into the
    // panel.
    std::lock_guard<std::mutex> guard(m_lock);
    m_poolsHook = std::move(hook);
}

void LuciPanel::setObserver(std::function<void(const Entry &)> observer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_observer = std::move(observer);
}

// Appends the entry under the lock, but calls a copy of the observer after releasing it. The
// observer may therefore read log() or change the settings, and calls from several connections can
// overlap.
void LuciPanel::record(const Entry &entry)
{
    std::function<void(const Entry &)> observer;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_log.append(entry);
        observer = m_observer;
    }
    if (observer)
        observer(entry);
}

void LuciPanel::useKey(int index)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Takes effect with the next connection, because serve() picks its context once, before the
    // handshake.
    m_settings.key = index & 1;
}

QList<LuciPanel::Entry> LuciPanel::log() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_log;
}

// From here on the switch lives in the given API object instead of m_settings.apiWrites. The panel
// keeps the bare pointer, so the object must stay alive while the panel serves requests; null
// returns the switch to the settings.
void LuciPanel::shareSwitch(WhatsMinerWrite *api)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_writeApi = api;
}

bool LuciPanel::apiWrites() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Takes the lock for outside callers. Code that already holds it uses switchOn(), since
    // locking twice would block.
    return switchOn();
}

bool LuciPanel::switchOn() const
{
    // Needs m_lock. Reading the API object each time means that a change made there shows on the
    // next page.
    return m_writeApi ? m_writeApi->settings().writes : m_settings.apiWrites;
}

void LuciPanel::setSwitch(bool on)
{
    // Needs m_lock. Writes to the same place that switchOn() reads, so the page rendered after a
    // post shows the new state.
    if (m_writeApi)
        m_writeApi->setWrites(on);
    else
        m_settings.apiWrites = on;
}

// The access pages; false for a path that is none of them.
bool LuciPanel::accessAnswer(Entry &entry, const QString &path, Response &response)
{
    // Runs inside respond() with m_lock held and a valid session. Only the two forms look at the
    // method; the LAN status and the overview answer any.
    const AccessPages &pages = m_settings.access;
    const bool password = path == pages.passwordPath;
    const bool api = !pages.apiStyle.isEmpty() && path == pages.apiPath;
    if (path == AccessPages::lanPath) {
        response.body = Access::lanStatus(pages);
    } else if (path == AccessPages::overviewPath) {
        response.body = Access::overview(pages);
    } else if ((password || api) && entry.method == "GET") {
        // 12 random bytes give a token of 24 hexadecimal characters.
        unsigned char random[12];
        RAND_bytes(random, sizeof random);
        const QByteArray token = QByteArray(reinterpret_cast<const char *>(random), sizeof random).toHex();
        // The entry carries only the login number, so the session cookie is looked up by value.
        // Login numbers are unique, which makes the result unambiguous.
        const QByteArray cookie = m_sessions.key(entry.login);
        // A session holds one token for both forms, so opening the API page makes the token of an
        // earlier password page invalid.
        m_tokens.insert(cookie, token);
        response.body = password ? Access::passwordPage(pages, token) : Access::apiPage(pages, token, switchOn());
    } else if (password || api) {
        const QByteArray token = m_tokens.value(m_sessions.key(entry.login));
        // The empty check matters for a session that has not opened a form yet: its stored token
        // is empty and would equal a missing field.
        if (token.isEmpty() || entry.fields.value("token") != token) {
            response.status = 403;
            response.body = "<html><body>Invalid token</body></html>";
            return true;
        }
        // Arms the faults marked afterPost, even when the post then changes nothing.
        m_posted = true;
        if (password) {
            const bool plain = pages.passwordStyle == QLatin1String("plain");
            const QByteArray first = entry.fields.value(plain ? "pw1" : "cbid.system._pass.pw1");
            // Both new entries must match and not be empty, and the plain form must also give the
            // current password. A failed check returns the same page with status unchanged, so
            // only a new login shows whether the password changed.
            const bool right = !first.isEmpty() && first == entry.fields.value(plain ? "pw2" : "cbid.system._pass.pw2")
                && (!plain || entry.fields.value("oldpw") == m_settings.password.toUtf8());
            if (right && pages.passwordApplies)
                m_settings.password = QString::fromUtf8(first);
            response.body = Access::passwordPage(pages, token);
        } else {
            if (pages.apiApplies)
                setSwitch(entry.fields.value(pages.apiName.toUtf8()) == "1");
            response.body = Access::apiPage(pages, token, switchOn());
        }
    } else {
        return false;
    }
    return true;
}

int LuciPanel::connections() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_connections;
}

void LuciPanel::clearLog()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_log.clear();
    // Connection numbers start again at 1, so entries logged after this can carry the number of an
    // older connection that is still open.
    m_connections = 0;
}

// Handles one connection until the client leaves, a limit is exceeded or an answer calls for
// closing. Requests share the connection and are answered in the order they arrive.
void LuciPanel::serve(Stream &stream)
{
    int number = 0;
    SSL_CTX *ctx = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Counted before the handshake, so a client that rejects the certificate still shows up in
        // connections().
        number = ++m_connections;
        ctx = m_contexts[m_settings.tls11 ? 2 : m_settings.key & 1];
    }
    if (!ctx)
        return;
    TlsServer tls(ctx, stream, readTimeoutMs);
    if (!tls.handshake())
        return;

    // Lives across requests, because one read can bring the end of one request and the start of
    // the next.
    QByteArray buffer;
    for (;;) {
        int end = buffer.indexOf("\r\n\r\n");
        while (end < 0) {
            if (buffer.size() > headerCap || !tls.read(buffer))
                return;
            end = buffer.indexOf("\r\n\r\n");
        }
        Entry entry;
        entry.connection = number;
        entry.peer = stream.peer;
        entry.local = stream.local;
        // Splitting at "\n" leaves a "\r" at the line ends, which trimmed() removes below.
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        buffer.remove(0, end + 4);
        const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
        entry.method = start.value(0);
        entry.path = start.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines.at(i).indexOf(':');
            if (colon > 0)
                entry.headers.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
        }
        // Such a client holds its body back until it gets this interim answer, so it must go out
        // before the body is read.
        if (entry.headers.value("expect").toLower() == "100-continue" && !tls.write("HTTP/1.1 100 Continue\r\n\r\n"))
            return;
        if (entry.headers.value("transfer-encoding").toLower() == "chunked") {
            for (;;) {
                int eol = buffer.indexOf("\r\n");
                while (eol < 0) {
                    if (!tls.read(buffer))
                        return;
                    eol = buffer.indexOf("\r\n");
                }
                bool ok = false;
                // The size is hexadecimal and may be followed by an extension after ";", so "1a;x"
                // means 26 bytes.
                const int size = buffer.left(eol).split(';').value(0).trimmed().toInt(&ok, 16);
                if (!ok || size < 0 || entry.body.size() + size > bodyCap)
                    return;
                // A chunk takes up its size line, a line break, the data and another line break.
                // The closing "0" chunk has eol 1 and so uses 1 + 2 + 0 + 2 = 5 bytes.
                while (buffer.size() < eol + 2 + size + 2) {
                    if (!tls.read(buffer))
                        return;
                }
                entry.body.append(buffer.mid(eol + 2, size));
                buffer.remove(0, eol + 2 + size + 2);
                if (size == 0)
                    break;
            }
        } else {
            // A request without the header has no body. Only the announced bytes are removed, and
            // what follows belongs to the next request.
            const int length = entry.headers.value("content-length", "0").toInt();
            if (length < 0 || length > bodyCap)
                return;
            while (buffer.size() < length) {
                if (!tls.read(buffer))
                    return;
            }
            entry.body = buffer.left(length);
            buffer.remove(0, length);
        }

        const Response response = respond(entry);
        // Status 0 without drop keeps the client waiting before the connection closes, which is a
        // timeout from its side; drop closes immediately. Both are logged first, since no answer
        // follows.
        if (response.drop || response.status == 0) { // closed at once, or taken and never answered
            record(entry);
            if (!response.drop && stream.pause)
                stream.pause(unansweredMs);
            return;
        }
        // Logins are answered without the delay. settings() takes the lock itself, which works
        // because respond() has released it by now.
        const int delay = entry.path == loginPath.toLatin1() ? 0 : settings().delayMs;
        if (delay > 0 && stream.pause && !stream.pause(delay))
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
        for (const QByteArray &header : response.headers)
            head += header + "\r\n";
        head += "Content-Type: text/html\r\nContent-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
        // Logged before the bytes are sent, so a client that has its answer can rely on the entry
        // being in log().
        record(entry);
        if (!tls.write(head + response.body))
            return;
    }
}

// Decides the answer and applies the effects of a post in one locked step, so two connections
// never change the settings at the same time. It also fills the session, login, fields and status
// of the entry for the log.
LuciPanel::Response LuciPanel::respond(Entry &entry)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Response response;
    const QByteArray cookies = entry.headers.value("cookie");
    for (const QByteArray &part : cookies.split(';')) {
        const QByteArray cookie = part.trimmed();
        // "sysauth=" has 8 characters, and the rest must be a session handed out by a login here.
        // Unknown values are ignored, which leaves the request without a session.
        if (cookie.startsWith("sysauth=") && m_sessions.contains(cookie.mid(8))) {
            entry.session = true;
            entry.login = m_sessions.value(cookie.mid(8));
        }
    }
    // The path is compared as sent, including any query, so a query string makes it a different
    // path.
    const QString path = QString::fromLatin1(entry.path);
    entry.fields = Access::fields(entry.headers.value("content-type"), entry.body);
    // Faults come before the login check and hit requests without a session too. With after = 2
    // the first two requests for the path are answered normally and the third is the first to
    // fail. The first matching fault in the list wins.
    for (const AccessFault &fault : m_settings.access.faults) {
        if (fault.path == path && (fault.afterPost ? m_posted : m_answered.value(path) >= fault.after)) {
            m_answered[path] += 1;
            response.status = fault.status;
            response.body = fault.body;
            // A fault with status 0 closes at once, unlike a status 0 from other settings, which
            // leaves the client waiting.
            response.drop = fault.status == 0;
            entry.status = response.status;
            return response;
        }
    }
    // Refused requests count as answered too, because this runs before the session is checked.
    m_answered[path] += 1;

    if (path == loginPath && entry.method == "POST") {
        const QMap<QByteArray, QByteArray> form = formFields(entry.body);
        // A forced status wins over the credentials, so even a correct login gets no session.
        if (m_settings.loginStatus > 0) {
            response.status = m_settings.loginStatus;
        } else if (QString::fromUtf8(form.value("luci_username")) == m_settings.user
                   && QString::fromUtf8(form.value("luci_password")) == m_settings.password) {
            unsigned char random[16];
            RAND_bytes(random, sizeof random);
            const QByteArray session = QByteArray(reinterpret_cast<const char *>(random), sizeof random).toHex();
            // Numbers start at 1 and grow with the map, giving each login its own number that can
            // be logged in place of the cookie.
            entry.login = int(m_sessions.size()) + 1;
            m_sessions.insert(session, entry.login);
            response.status = 302;
            response.headers << "Set-Cookie: sysauth=" + session + "; path=/cgi-bin/luci; HttpOnly"
                             << QByteArray("Location: /cgi-bin/luci/admin/status/overview");
        } else {
            response.status = 403;
            response.body = "<html><body><form method=\"post\"><input name=\"luci_username\">"
                            "<input type=\"password\" name=\"luci_password\"></form></body></html>";
        }
    } else if (!entry.session) {
        // Every branch below can rely on a valid session.
        response.status = 403;
        response.body = "<html><body>Authorization Required</body></html>";
    } else if (path == logPath) {
        // Null and empty differ here: a null syslog produces generated text, while an empty one
        // that is not null is served as an empty page.
        response.body = m_settings.syslog.isNull() ? syslogText(m_settings.syslogBytes) : m_settings.syslog;
    } else if (path == rebootPath && entry.method == "GET") {
        response.body = !m_settings.rebootPage.isEmpty()
                            ? m_settings.rebootPage
                            : "<html><body><script>var reboot = { url: '/cgi-bin/luci/admin/system/reboot/call', "
                              "token: '" + m_settings.rebootToken + "' };</script></body></html>";
    } else if (path == rebootPath + QStringLiteral("/call") && entry.method == "POST") {
        // The reboot page shows this token in its script, and the call must send it back.
        if (formFields(entry.body).value("token") == m_settings.rebootToken) {
            response.status = m_settings.rebootStatus;
            response.body = m_settings.rebootReply;
        } else {
            response.status = 403;
            response.body = "<html><body>Invalid token</body></html>";
        }
    } else if (const QString section = powerSection(path); !section.isEmpty() && m_settings.power.contains(section)) {
        // A reference, so that a post changes the stored settings and the next GET shows the new
        // choice.
        Power &power = m_settings.power[section];
        if (entry.method == "POST") {
            const QMap<QByteArray, QByteArray> form = formFields(entry.body);
            // The noToken variant refuses every post, because its page offers no token to send
            // back.
            if (power.variant == Power::noToken || form.value("token") != power.token) {
                response.status = 403;
                response.body = "<html><body>Invalid token</body></html>";
            } else {
                response.status = power.postStatus;
                bool ok = false;
                const int value = form.value("cbid." + section.toLatin1() + ".default.miner_type").toInt(&ok);
                // A missing or non-numeric value leaves the mode alone, while the client still
                // gets postStatus.
                if (power.applies && ok)
                    power.checked = value;
                // The redirect leads back to the same page, where the client can read the stored
                // state.
                if (response.status == 302 || response.status == 303)
                    response.headers << "Location: " + entry.path;
            }
        } else {
            response.body = powerPage(section, power);
        }
    } else if (const QString pooled = poolSection(path); !pooled.isEmpty() && m_settings.pools.contains(pooled)) {
        PoolForm &form = m_settings.pools[pooled];
        if (entry.method == "POST") {
            const QMap<QByteArray, QByteArray> fields = formFields(entry.body);
            // Besides the token, the post must carry both markers of the rendered form, the hidden
            // cbi.submit and the name of the apply button.
            if (fields.value("token") != form.token || fields.value("cbi.submit") != "1"
                || !fields.contains("cbi.apply")) {
                response.status = 403;
                response.body = "<html><body>Invalid token</body></html>";
            } else {
                response.status = form.postStatus;
                if (form.applies) {
                    // Every slot is overwritten, and a field missing from the post becomes empty.
                    // A client that wants to keep a pool has to send it again.
                    for (int slot = 0; slot < form.entries.size(); ++slot) {
                        PoolForm::Slot &stored = form.entries[slot];
                        stored.url = fields.value(poolField(slot, "url"));
                        stored.user = fields.value(poolField(slot, "user"));
                        stored.password = fields.value(poolField(slot, "pw"));
                    }
                    // Unlike the slot fields, a coin missing from the post keeps its stored value.
                    if (form.coin != PoolForm::noCoin && fields.contains("cbid.pools.default.coin_type"))
                        form.coinValue = fields.value("cbid.pools.default.coin_type");
                    // Changes the stored worker after the post, "x" to "x-b", so reading the page
                    // back shows something other than what was sent. An index outside the slots
                    // turns this off.
                    if (form.driftSlot >= 0 && form.driftSlot < form.entries.size())
                        form.entries[form.driftSlot].user += "-b";
                    // Runs after the drift, so the hook sees what the page will show. Passwords
                    // are not passed on.
                    if (m_poolsHook) {
                        QVector<PoolShown> shown;
                        for (const PoolForm::Slot &slot : std::as_const(form.entries))
                            shown.append({QString::fromUtf8(slot.url), QString::fromUtf8(slot.user)});
                        m_poolsHook(shown);
                    }
                }
                if (response.status == 302 || response.status == 303)
                    response.headers << "Location: " + entry.path;
            }
        } else {
            response.body = poolPage(pooled, form);
        }
    } else if (const QString poolRestart = restartSection(path); !poolRestart.isEmpty() && m_settings.pools.contains(poolRestart)
               && !m_settings.power.contains(poolRestart)) {
        // A section that has both pools and power skips this branch, so that its restart reaches
        // the power branch and the restart hook.
        response.status = m_settings.pools.value(poolRestart).restartStatus;
        if (response.status == 302 || response.status == 303)
            response.headers << QByteArray("Location: /cgi-bin/luci/admin/status/overview");
    } else if (const QString restarted = restartSection(path); !restarted.isEmpty() && m_settings.power.contains(restarted)) {
        const Power &power = m_settings.power.value(restarted);
        response.status = power.restartStatus;
        if (response.status == 302 || response.status == 303) {
            response.headers << QByteArray("Location: /cgi-bin/luci/admin/status/overview");
            // A power post only stores the choice; the mode is reported here, and only when the
            // restart answers with a redirect. Any other status stands for a restart that did not
            // happen.
            if (m_restartHook)
                m_restartHook(modeName(power.checked));
        }
    } else if (m_settings.pages.contains(path)) {
        // Fixed pages are looked up before the access pages, so an entry here can replace one of
        // them.
        response.body = m_settings.pages.value(path);
    } else if (accessAnswer(entry, path, response)) {
    } else if (!m_settings.statuses.contains(path)) {
        // Paths with a configured status are left out, because the step below gives them their
        // answer.
        response.status = 404;
        response.body = "<html><body>Not Found</body></html>";
    }
    // Replaces the status after the branches have run, so a post keeps its effect and its body
    // even when the client is told it failed. Requests without a session keep their 403.
    if (entry.session && m_settings.statuses.contains(path)) {
        response.status = m_settings.statuses.value(path);
        if (response.status == 302 || response.status == 303)
            response.headers << "Location: " + loginPath.toLatin1();
    }
    entry.status = response.status;
    return response;
}

} // namespace Sim
