/*
 * Plays a miner's web panel over HTTP with digest authentication, one request per connection.
 * serve() reads the request, and answer() builds the reply under the lock: it looks at the
 * configured fault, then the credentials, then asks page() for the content. page() also carries
 * out the changes a request asks for, through applySet(), so later pages show them. The panel
 * settings, live configuration, mode, nonces and request log share that one lock, and the helpers
 * called from answer() rely on it being held already.
 */
#include "httpminer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QMutexLocker>
#include <QRandomGenerator>

#include <algorithm>

namespace Sim {
namespace {

constexpr int headLimit = 65536;
// The most body bytes waited for, 1,048,576; a larger declared length is cut to this in serve().
constexpr int bodyLimit = 1 << 20;
// Covers the whole request, not each read.
constexpr int requestWaitMs = 10000;
constexpr int stallMs = 5000;
constexpr int oversizedBytes = 300000;

QByteArray md5(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    default: return "Error";
    }
}

// The length is separate from any body so that the stall fault can announce more than it sends.
// Each line in extra must end with CRLF, because the next header follows directly.
QByteArray head(int status, qint64 length, const QByteArray &extra)
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\nServer: lighttpd/1.4.32\r\n"
           + "Content-Type: text/html\r\nContent-Length: " + QByteArray::number(length) + "\r\n" + extra
           + "Connection: close\r\n\r\n";
}

QByteArray message(int status, const QByteArray &extra = {})
{
    const QByteArray body = "<html><body>" + QByteArray::number(status) + ' ' + reason(status) + "</body></html>";
    return head(status, body.size(), extra) + body;
}

// The name must be given in lower case, as serve() stores it. The first match wins, and an absent
// header looks the same as an empty one.
QByteArray header(const QVector<QPair<QByteArray, QByteArray>> &headers, const QByteArray &name)
{
    for (const auto &h : headers) {
        if (h.first == name)
            return h.second;
    }
    return {};
}

// 0 or 1 from a work-mode value written as a number or a text; -1 for anything else.
int workMode(const QJsonValue &value)
{
    // The number 1 becomes "1" and matches, while 0.5 becomes "0.5" and gives -1. A missing value
    // or a boolean turns into an empty text and gives -1 too.
    const QString text = value.isDouble() ? QString::number(value.toDouble()) : value.toString();
    return text == QLatin1String("0") ? 0 : text == QLatin1String("1") ? 1 : -1;
}

QByteArray modeStats(int mode)
{
    QJsonObject stats{{QStringLiteral("elapsed"), 735}, {QStringLiteral("rate_5s"), mode == 1 ? 0.0 : 95321.4},
                      {QStringLiteral("rate_unit"), QStringLiteral("GH/s")}};
    // An unknown mode (-1) leaves the key out, and the rate is then the non-zero one, as in mode
    // 0.
    if (mode >= 0)
        stats.insert(QStringLiteral("miner-mode"), mode);
    const QJsonObject status{{QStringLiteral("STATUS"), QStringLiteral("S")}, {QStringLiteral("when"), 1621205793},
                             {QStringLiteral("Msg"), QStringLiteral("stats")}};
    const QJsonObject info{{QStringLiteral("miner_version"), QStringLiteral("49.0.1.3")},
                           {QStringLiteral("type"), QStringLiteral("Antminer S19")}};
    return QJsonDocument(QJsonObject{{QStringLiteral("STATUS"), status},
                                     {QStringLiteral("INFO"), info},
                                     {QStringLiteral("STATS"), QJsonArray{stats}}})
        .toJson(QJsonDocument::Compact);
}

// The panel's script: the mode list and its writer, as the firmware's page builds them.
QByteArray modeScript()
{
    return "(function(){var conf={};\n"
           "var app={data:function(){return{modeList:[{text:\"\",id:0},{text:\"\",id:1}],mode:0}},\n"
           "created:function(){this.modeList[0].text=this.$i18n.prop(\"modeNormal\");"
           "this.modeList[1].text=this.$i18n.prop(\"modeSleep\")},\n"
           "methods:{save:function(){conf[\"miner-mode\"]=this.mode;"
           "$.ajax({url:\"/cgi-bin/set_miner_conf.cgi\",type:\"POST\",data:JSON.stringify(conf)})}}};\n"
           "window.minerApp=app;})();\n";
}

} // namespace

namespace detail {

// Splits the parameters of a Digest header into a map with lower-case names. For example,
// username="a,b", nc=00000001 gives username as a,b and nc as 00000001: a comma inside quotes does
// not end the value.
QMap<QByteArray, QByteArray> digestParams(const QByteArray &value)
{
    QMap<QByteArray, QByteArray> out;
    int i = 0;
    const int n = value.size();
    while (i < n) {
        while (i < n && (value.at(i) == ' ' || value.at(i) == ','))
            ++i;
        const int nameStart = i;
        while (i < n && value.at(i) != '=' && value.at(i) != ',')
            ++i;
        const QByteArray name = value.mid(nameStart, i - nameStart).trimmed().toLower();
        // A word without an equals sign is dropped. The index stands on a comma or at the end
        // here, so the next round still moves forward.
        if (i >= n || value.at(i) != '=') {
            continue;
        }
        ++i;
        QByteArray v;
        if (i < n && value.at(i) == '"') {
            ++i;
            while (i < n && value.at(i) != '"') {
                // A backslash is skipped and the character after it taken as it is, so an escaped
                // quote does not end the value.
                if (value.at(i) == '\\' && i + 1 < n)
                    ++i;
                v.append(value.at(i++));
            }
            // Steps over the closing quote. If the quote was never closed, the index becomes n +
            // 1, which still ends the outer loop.
            ++i;
        } else {
            const int start = i;
            while (i < n && value.at(i) != ',')
                ++i;
            v = value.mid(start, i - start).trimmed();
        }
        // The first of several parameters with the same name counts.
        if (!name.isEmpty() && !out.contains(name))
            out.insert(name, v);
    }
    return out;
}

} // namespace detail

// An unknown name returns false and leaves *fault untouched, so the caller keeps its earlier
// value.
bool HttpPanel::faultByName(const QString &name, Fault *fault)
{
    static const QMap<QString, Fault> names{
        {QStringLiteral("none"), Fault::none},         {QStringLiteral("forbidden"), Fault::forbidden},
        {QStringLiteral("notFound"), Fault::notFound}, {QStringLiteral("basic"), Fault::basic},
        {QStringLiteral("noAuth"), Fault::noAuth},     {QStringLiteral("stall"), Fault::stall},
        {QStringLiteral("oversized"), Fault::oversized}, {QStringLiteral("redirect"), Fault::redirect},
        {QStringLiteral("silent"), Fault::silent},
    };
    const auto it = names.constFind(name);
    if (it == names.constEnd())
        return false;
    *fault = it.value();
    return true;
}

HttpMiner::HttpMiner(HttpPanel p)
    : panel(std::move(p))
{
    takeConfig();
}

QByteArray HttpPanel::defaultConfig()
{
    // The file is read once, on the first call, and the result is kept for the life of the
    // process, even when opening failed and it is empty.
    static const QByteArray config = [] {
        QFile file(QStringLiteral(QUILBEX_SIM_FIXTURES "/antminer-s19-sleeping-get-miner-conf.json"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return config;
}

// Starts the live state afresh from panel.config and drops a mode change still waiting. Text that
// is not a JSON object leaves the configuration empty, which makes the configuration page a 404.
// Outside the constructor the caller must hold the lock.
void HttpMiner::takeConfig()
{
    current = QJsonDocument::fromJson(panel.config).object();
    running = workMode(current.value(QStringLiteral("bitmain-work-mode")));
    pending = -1;
}

QJsonObject HttpMiner::config() const
{
    QMutexLocker locker(&lock);
    return current;
}

// Runs with the lock held by answer(), which turns a page whose exists is false into a 404. A
// known path with the wrong method matches no branch, so it changes nothing.
HttpMiner::Page HttpMiner::page(const QByteArray &method, const QByteArray &path, const QByteArray &body)
{
    Page p;
    if (path == "/cgi-bin/get_system_info.cgi") {
        p.body = panel.systemInfo;
        p.exists = !p.body.isEmpty();
    } else if (path == "/cgi-bin/stats.cgi") {
        if (!panel.stats.isEmpty()) {
            p.body = panel.stats;
        } else if (panel.modeStats && !current.isEmpty()) {
            // A new mode reaches the statistics only when they are requested after the delay. With
            // pendingAt 1000 and a delay of 3000, a request at 3999 still shows the old mode and
            // one at 4000 the new. A negative delay keeps the old mode for good.
            if (pending >= 0 && panel.statsDelayMs >= 0 && monotonicMs() >= pendingAt + panel.statsDelayMs) {
                running = pending;
                pending = -1;
            }
            p.body = modeStats(running);
        }
        p.exists = !p.body.isEmpty();
    } else if (path == "/cgi-bin/get_miner_conf.cgi" && method == "GET") {
        p.exists = !current.isEmpty();
        QJsonObject shown = current;
        // Only the copy is masked; current keeps the real passwords. A client that sends the
        // masked pools back would have them stored as they are by applySet().
        if (panel.maskPasswords) {
            QJsonArray pools = shown.value(QStringLiteral("pools")).toArray();
            for (int i = 0; i < pools.size(); ++i) {
                QJsonObject pool = pools.at(i).toObject();
                pool.insert(QStringLiteral("pass"), QStringLiteral("****"));
                pools[i] = pool;
            }
            shown.insert(QStringLiteral("pools"), pools);
        }
        p.body = QJsonDocument(shown).toJson(QJsonDocument::Indented);
    } else if (path == "/cgi-bin/set_miner_conf.cgi" && method == "POST") {
        p.exists = true;
        // Without a configuration the request reports success and stores nothing, whatever
        // setStatus says.
        if (current.isEmpty()) {
            p.body = "{\"stats\":\"success\",\"code\":\"M000\",\"msg\":\"OK!\"}";
            return p;
        }
        p.status = panel.setStatus;
        p.body = p.status == 200 ? QByteArray("{\"stats\":\"success\",\"code\":\"M000\",\"msg\":\"OK!\"}")
                                 : QByteArray("{\"stats\":\"error\",\"code\":\"M001\",\"msg\":\"Error\"}");
        // Independent of the status: a reply of 500 can still change the configuration, and one of
        // 200 can leave it alone.
        if (panel.setApplies)
            applySet(QJsonDocument::fromJson(body).object());
    } else if (path == "/cgi-bin/reboot.cgi") {
        p.exists = true;
        p.status = panel.rebootStatus;
        p.body = panel.rebootReply;
    } else if (path == "/cgi-bin/blink.cgi" && method == "POST" && panel.blinkPages) {
        p.exists = true;
        const QJsonValue asked = QJsonDocument::fromJson(body).object().value(QLatin1String("blink"));
        // A value that is not a boolean leaves the light as it was, though the "auto" code below
        // then treats it as false.
        if (asked.isBool() && panel.blinkApplies)
            blink = asked.toBool();
        p.status = panel.blinkStatus;
        QJsonObject reply{{QStringLiteral("stats"), p.status == 200 ? QStringLiteral("success") : QStringLiteral("error")}};
        if (panel.blinkCode == "auto")
            reply.insert(QStringLiteral("code"), asked.toBool() ? QStringLiteral("B000") : QStringLiteral("B100"));
        else if (!panel.blinkCode.isEmpty())
            reply.insert(QStringLiteral("code"), QString::fromLatin1(panel.blinkCode));
        p.body = QJsonDocument(reply).toJson(QJsonDocument::Compact);
    } else if (path == "/cgi-bin/get_blink_status.cgi" && panel.blinkPages) {
        p.exists = true;
        // The default is a JSON boolean; the other settings send the same state as a string, or
        // the opposite state.
        QJsonValue shown(blink);
        if (panel.blinkShown == HttpPanel::BlinkShown::text)
            shown = blink ? QStringLiteral("true") : QStringLiteral("false");
        else if (panel.blinkShown == HttpPanel::BlinkShown::other)
            shown = !blink;
        p.body = QJsonDocument(QJsonObject{{QStringLiteral("blink"), shown}}).toJson(QJsonDocument::Compact);
    } else if (path == "/miner.html" && panel.modePage) {
        p.exists = true;
        // Leaving out the script reference does not remove the script, which is still served at
        // its own path.
        p.body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Miner Configuration</title>"
                 + QByteArray(panel.scriptReference ? "<script type=\"text/javascript\" src=\"/js/miner.8c1f2e.js\"></script>"
                                                    : "")
                 + "</head><body><div id=\"app\"></div></body></html>";
    } else if (path == "/js/miner.8c1f2e.js" && panel.modePage) {
        p.exists = true;
        p.body = modeScript();
        // Removes every occurrence of the given text, so it must match the script character for
        // character.
        if (!panel.scriptOmits.isEmpty())
            p.body.replace(panel.scriptOmits, QByteArray());
    }
    return p;
}

// Merges a request into the live configuration; keys the request leaves out keep their values, and
// keys not handled here are ignored. The caller holds the lock.
void HttpMiner::applySet(const QJsonObject &set)
{
    for (const char *key : {"pools", "bitmain-fan-ctrl", "bitmain-fan-pwm"}) {
        if (set.contains(QLatin1String(key)))
            current.insert(QLatin1String(key), set.value(QLatin1String(key)));
    }
    // The request and the stored configuration use different names for this value, and for the
    // mode below.
    if (set.contains(QLatin1String("freq-level")))
        current.insert(QStringLiteral("bitmain-freq-level"), set.value(QLatin1String("freq-level")));
    if (set.contains(QLatin1String("miner-mode"))) {
        const QJsonValue mode = set.value(QLatin1String("miner-mode"));
        // Stored as text either way: the number 1 and the string "1" both become "1". The
        // configuration page shows this at once, while the statistics wait for the delay in
        // page().
        current.insert(QStringLiteral("bitmain-work-mode"),
                       mode.isDouble() ? QString::number(mode.toInt()) : mode.toString());
        // An unrecognised mode gives -1, which also cancels an earlier change still waiting.
        pending = workMode(mode);
        pendingAt = monotonicMs();
    }
    // Comes after the requested values so that drift overrides them, and before the hook so that
    // the hook sees the final pools.
    for (auto it = panel.drift.begin(); it != panel.drift.end(); ++it)
        current.insert(it.key(), it.value());
    if (poolsHook && set.contains(QLatin1String("pools"))) {
        QVector<PoolShown> shown;
        const QJsonArray pools = current.value(QLatin1String("pools")).toArray();
        for (const QJsonValue &pool : pools)
            shown.append({pool.toObject().value(QLatin1String("url")).toString(),
                          pool.toObject().value(QLatin1String("user")).toString()});
        // Unlike the hook and the observer in serve(), this runs while answer() holds the lock, so
        // the callback must not call methods that take it, such as config().
        poolsHook(shown);
    }
}

void HttpMiner::setPoolsHook(std::function<void(const QVector<PoolShown> &)> callback)
{
    QMutexLocker locker(&lock);
    poolsHook = std::move(callback);
}

// The handler captures this, so the miner must outlive it.
Handler HttpMiner::handler()
{
    return [this](Connection &connection) { serve(connection); };
}

void HttpMiner::serve(Connection &connection)
{
    QByteArray buffer;
    const qint64 deadline = monotonicMs() + requestWaitMs;
    int end = -1;
    int length = 0;
    QList<QByteArray> first; // method, target, version
    QVector<QPair<QByteArray, QByteArray>> headers;
    // Reads until the head and the declared body are complete: with the blank line at 200 and a
    // length of 50, that is 254 bytes.
    while (end < 0 || buffer.size() < end + 4 + length) {
        // Each read gets only what is left of the common deadline. A timeout or a closed
        // connection ends here, without a log entry.
        if (connection.read(buffer, int(std::max<qint64>(0, deadline - monotonicMs()))) != Connection::data)
            return;
        // The head is parsed once; later rounds only collect the body.
        if (end >= 0)
            continue;
        end = buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (buffer.size() > headLimit)
                return;
            continue;
        }
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        first = lines.value(0).trimmed().split(' ');
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines.at(i).indexOf(':');
            if (colon > 0)
                headers.append({lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed()});
        }
        // A missing, malformed or negative length counts as 0, and 2000000 is cut to 1048576. A
        // number too large for int fails to convert and also gives 0.
        length = std::clamp(header(headers, "content-length").toInt(), 0, bodyLimit);
    }
    int status = 0;
    bool stall = false;
    const QByteArray reply = answer(first.value(0), first.value(1), headers, buffer.mid(end + 4, length), status, stall);
    Hook next;
    Hook watch;
    HttpRequest answered;
    {
        QMutexLocker locker(&lock);
        // The callbacks are copied under the lock but called after it is released, so they may use
        // the miner's own methods, such as setPanel().
        next = hook;
        watch = observer;
        answered = log.isEmpty() ? HttpRequest() : log.constLast();
    }
    // Both callbacks finish before the reply is written, so what they change is in place before
    // the client can react.
    if (next)
        next(answered);
    if (watch)
        watch(answered);
    // The silent fault gives an empty reply: the connection ends without a byte, although the
    // request is logged.
    if (reply.isEmpty() || !connection.write(reply))
        return;
    // Keeps the connection open with the body incomplete, so that the client meets its own timeout
    // instead of an early close.
    if (stall)
        connection.pause(stallMs);
}

// Replaces the settings and reloads the configuration, so changes made by earlier requests are
// lost. The request log, the nonces and the blink state stay.
void HttpMiner::setPanel(const HttpPanel &p)
{
    QMutexLocker locker(&lock);
    panel = p;
    takeConfig();
}

// Edits the settings in place and keeps the live configuration; a new panel.config set here does
// not reach it. The edit runs under the lock and must not call methods that take it.
void HttpMiner::change(const std::function<void(HttpPanel &)> &edit)
{
    QMutexLocker locker(&lock);
    edit(panel);
}

void HttpMiner::setHook(Hook h)
{
    QMutexLocker locker(&lock);
    hook = std::move(h);
}

void HttpMiner::setObserver(Hook o)
{
    QMutexLocker locker(&lock);
    observer = std::move(o);
}

bool HttpMiner::blinking() const
{
    QMutexLocker locker(&lock);
    return blink;
}

QVector<HttpRequest> HttpMiner::requests() const
{
    QMutexLocker locker(&lock);
    return log;
}

void HttpMiner::clearRequests()
{
    QMutexLocker locker(&lock);
    log.clear();
}

// Remembers each nonce it hands out, since authorized() accepts no others. The caller holds the
// lock.
QByteArray HttpMiner::newNonce()
{
    const QByteArray nonce = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    nonces.insert(nonce);
    return nonce;
}

bool HttpMiner::authorized(const QByteArray &method, const QByteArray &target, const QByteArray &authorization)
{
    if (!authorization.startsWith("Digest "))
        return false;
    // Skips the seven characters of "Digest ".
    const QMap<QByteArray, QByteArray> p = detail::digestParams(authorization.mid(7));
    const QByteArray nonce = p.value("nonce");
    const QByteArray uri = p.value("uri");
    const QByteArray nc = p.value("nc");
    const QByteArray cnonce = p.value("cnonce");
    // The uri must equal the whole target, query string included, and only qop "auth" is accepted,
    // because the hash below is built for that form.
    if (!nonces.contains(nonce) || p.value("realm") != panel.realm || uri != target || p.value("qop") != "auth"
        || nc.isEmpty()
        || cnonce.isEmpty())
        return false;
    // User, realm and password come from the panel, so the response matches only if the client
    // hashed the same values. The comparison is with lower-case hex, as md5() returns it.
    const QByteArray ha1 = md5(panel.user.toUtf8() + ':' + panel.realm + ':' + panel.password.toUtf8());
    const QByteArray ha2 = md5(method + ':' + uri);
    const QByteArray expected = md5(ha1 + ':' + nonce + ':' + nc + ':' + cnonce + ":auth:" + ha2);
    return p.value("username") == panel.user.toUtf8() && p.value("response") == expected;
}

// The order of the cases matters. Silent, notFound, redirect, forbidden and basic answer before
// credentials are looked at; stall and oversized apply only to an authorized request for an
// existing page.
QByteArray HttpMiner::answer(const QByteArray &method, const QByteArray &target,
                             const QVector<QPair<QByteArray, QByteArray>> &headers, const QByteArray &body,
                             int &status, bool &stall)
{
    QMutexLocker locker(&lock);
    HttpRequest entry{method, target, header(headers, "authorization"), body, 0};
    stall = false;
    QByteArray reply;
    // Pages and faults are matched without the query string, while authorized() gets the full
    // target.
    const QByteArray path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
    using Fault = HttpPanel::Fault;
    // An empty faultPath applies the fault to every path.
    const Fault fault = panel.faultPath.isEmpty() || panel.faultPath == path ? panel.fault : Fault::none;
    if (fault == Fault::silent) {
        status = 0;
    } else if (fault == Fault::notFound) {
        status = 404;
        reply = message(status);
    } else if (fault == Fault::redirect) {
        status = 302;
        reply = message(status, "Location: /index.html\r\n");
    } else if (fault == Fault::forbidden) {
        status = 403;
        reply = message(status);
    } else if (fault == Fault::basic) {
        status = 401;
        reply = message(status, "WWW-Authenticate: Basic realm=\"" + panel.realm + "\"\r\n");
    } else if (fault != Fault::noAuth && !authorized(method, target, entry.authorization)) {
        // page() has not run at this point, so a refused request changes nothing. The client can
        // repeat it with the new nonce.
        status = 401;
        reply = message(status, "WWW-Authenticate: Digest realm=\"" + panel.realm + "\", nonce=\"" + newNonce()
                                    + "\", qop=\"auth\", algorithm=MD5\r\n");
    } else if (const Page p = page(method, path, body); !p.exists) {
        status = 404;
        reply = message(status);
    } else if (fault == Fault::stall) {
        status = p.status;
        // Announces 4096 bytes more than the page has and sends half of it: for a page of 1000
        // bytes, 5096 are announced and 500 sent.
        reply = head(status, p.body.size() + 4096, {}) + p.body.left(p.body.size() / 2);
        stall = true;
    } else if (fault == Fault::oversized) {
        status = p.status;
        // The filler replaces the page's body, but page() has already run, so a change requested
        // by POST still takes effect.
        reply = head(status, oversizedBytes, {}) + QByteArray(oversizedBytes, ' ');
    } else {
        status = p.status;
        reply = head(status, p.body.size(), {}) + p.body;
    }
    // Filled in last because the status is known only now. Refused and failed requests are logged
    // too, the silent ones with status 0.
    entry.status = status;
    log.append(entry);
    return reply;
}

} // namespace Sim
