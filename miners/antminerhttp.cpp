/*
 * Sends one HTTP request to a miner on the local network and answers a Digest challenge if one
 * comes back. request() checks the address and path, then picks a transport. viaToolkit() runs up
 * to two rounds of fetch() and builds the Authorization header itself from digestChallenge() and
 * digestAuthorization(). viaRoute() leaves the Digest arithmetic to libcurl and steers the
 * transfer through callbacks that share one Exchange, whose counters let the body out only on the
 * second, authenticated request. A refusal comes back as a default Response with status 0.
 */
#include "antminerhttp.h"

#include "safejson.h"
#include "vpnroute.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace AntminerHttp {
namespace {

// Both limits apply to a single curl_easy_perform(), so the total covers the first request, the
// challenge and the authenticated repeat together.
constexpr int vpnConnectTimeoutMs = 4000;
constexpr int vpnTotalTimeoutMs = 10000;
constexpr int vpnPort = 80;

// Loopback or private IPv4 and a path that begins with exactly one "/".
bool acceptable(const QString &address, const QByteArray &path, QHostAddress &host)
{
    // setAddress() takes only address literals, so a host name fails here and no name lookup takes
    // place. It also fills host for the caller.
    if (!host.setAddress(address) || host.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    const bool local = host.isLoopback() || host.isInSubnet(QHostAddress(QStringLiteral("192.168.0.0")), 16)
                       || host.isInSubnet(QHostAddress(QStringLiteral("10.0.0.0")), 8)
                       || host.isInSubnet(QHostAddress(QStringLiteral("172.16.0.0")), 12);
    return local && path.startsWith('/') && !path.startsWith("//");
}

// ---- toolkit transport ----

struct Round {
    int status = 0;
    QByteArray body;
    QByteArray challenge; // WWW-Authenticate of a 401
    bool cut = false;
};

// One request on the manager; the reply is aborted when remainingMs pass or when it holds
// more than the body limit unread.
Round fetch(QNetworkAccessManager &manager, QNetworkRequest request, const QByteArray &body, qint64 remainingMs)
{
    // The manager is the reply's parent, but the reply is deleted here at the end of its round, so
    // a second round starts with nothing left from the first.
    std::unique_ptr<QNetworkReply> reply(body.isEmpty() ? manager.get(request) : manager.post(request, body));
    Round round;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QNetworkReply *r = reply.get();
    // The flag is set before abort(), because abort() makes the reply emit finished, which ends
    // the loop below.
    QObject::connect(&timer, &QTimer::timeout, r, [&round, r] {
        round.cut = true;
        r->abort();
    });
    // Nothing is read before the reply ends, so bytesAvailable() is the size of the whole body so
    // far.
    QObject::connect(r, &QNetworkReply::readyRead, r, [&round, r] {
        if (r->bytesAvailable() > detail::bodyLimit) {
            round.cut = true;
            r->abort();
        }
    });
    QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The second round may have no time left: 3500 - 3600 gives -100, which becomes 0 and fires
    // the timer as soon as the loop runs.
    timer.start(int(std::max<qint64>(0, remainingMs)));
    // A reply that has already finished will not emit the signal again, so the loop is entered
    // only while one is still to come. User input stays queued meanwhile and cannot re-enter the
    // caller.
    if (!r->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    timer.stop();

    const QVariant code = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    round.status = code.isValid() ? code.toInt() : 0;
    // An aborted reply keeps its status but gives no body. The size is checked again on the
    // complete body: 262144 bytes pass, 262145 are dropped and marked as cut.
    if (!round.cut && r->isOpen()) {
        round.body = r->readAll();
        if (round.body.size() > detail::bodyLimit) {
            round.body.clear();
            round.cut = true;
        }
    }
    if (round.status == 401)
        round.challenge = r->rawHeader("WWW-Authenticate");
    return round;
}

// The first round goes out without credentials but already carries the body; a 401 with a usable
// challenge leads to one repeat. Both rounds draw on the same 3500 ms: if the first takes 1200,
// the second gets 2300.
Response viaToolkit(const QHostAddress &host, const QString &user, const QString &password, const QByteArray &path,
                    const QByteArray &body)
{
    QElapsedTimer clock;
    clock.start();

    // Nothing is ever given to the manager's own authenticator: the Digest answer is made
    // here, so that no other scheme can be answered.
    QNetworkAccessManager manager;
    // Keeps a proxy configured for the application from carrying a request meant for a local
    // address.
    manager.setProxy(QNetworkProxy::NoProxy);

    // StrictMode rejects a malformed path instead of repairing it into a different one.
    const QUrl url(QStringLiteral("http://") + host.toString() + QString::fromLatin1(path), QUrl::StrictMode);
    if (!url.isValid())
        return {};
    QNetworkRequest request(url);
    // A redirect is returned as its 3xx status and not followed, so the request stays with the
    // address that was checked.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));

    Round round = fetch(manager, request, body, detail::requestTimeoutMs);
    // A user name that could end the header line is never put into one.
    const bool sendable = !user.isEmpty() && !password.isEmpty() && !user.contains(QLatin1Char('\r'))
                          && !user.contains(QLatin1Char('\n'));
    if (round.status == 401 && !round.cut && sendable) {
        const detail::Challenge challenge = detail::digestChallenge(round.challenge);
        if (challenge.valid) {
            // The two numbers are not zero-padded, so the result has at most 32 hex digits. Digest
            // treats it as plain text, so the length may vary.
            const QByteArray cnonce = QByteArray::number(QRandomGenerator::system()->generate64(), 16)
                                      + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
            // The miner hashes the request target it receives, so the uri signed here must be the
            // encoded path with its query, as it stands on the request line.
            QByteArray uri = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
            if (uri.isEmpty())
                uri = "/";
            // The method goes into the hash and must match the one fetch() picks; both follow from
            // whether the body is empty.
            request.setRawHeader("Authorization",
                                 detail::digestAuthorization(challenge, user, password,
                                                             body.isEmpty() ? "GET" : "POST", uri, cnonce));
            // Replaces the first round's result entirely, so a rejected login shows up as the 401
            // of this round.
            round = fetch(manager, request, body, detail::requestTimeoutMs - clock.elapsed());
        }
    }
    Response response;
    response.status = round.status;
    response.body = round.body;
    response.cut = round.cut;
    return response;
}

// ---- digest ----

bool isTokenChar(char c)
{
    // The range test comes first because strchr() would also find the terminating zero. It also
    // drops bytes above 126, whether char is signed or not.
    return c > 32 && c < 127 && !std::strchr("()<>@,;:\\\"/[]?={}", c);
}

struct Param {
    QByteArray name;
    QByteArray value;
};

struct Scheme {
    QByteArray name; // lower-cased
    QVector<Param> params;
};

// Splits a WWW-Authenticate value into challenges: a scheme token followed by its
// comma-separated parameters. A token not followed by "=" starts the next challenge.
QVector<Scheme> challenges(const QByteArray &text)
{
    // Example: Basic realm="a", Digest realm="b", nonce="c" gives basic with realm a, then digest
    // with realm b and nonce c. "Digest" starts a new entry because a letter, not "=", follows its
    // blank.
    QVector<Scheme> out;
    int i = 0;
    const int n = text.size();
    auto skipBlanks = [&] {
        while (i < n && (text.at(i) == ' ' || text.at(i) == '\t' || text.at(i) == ','))
            ++i;
    };
    while (true) {
        skipBlanks();
        if (i >= n)
            break;
        int start = i;
        while (i < n && isTokenChar(text.at(i)))
            ++i;
        if (i == start) { // stray character: give up on the rest
            break;
        }
        const QByteArray token = text.mid(start, i - start).toLower();
        int look = i;
        while (look < n && (text.at(look) == ' ' || text.at(look) == '\t'))
            ++look;
        // A parameter before any scheme has nothing to belong to: its name is stored as a scheme,
        // and the "=" then stops the loop as a stray character.
        if (look < n && text.at(look) == '=' && !out.isEmpty()) {
            // a parameter of the current challenge
            i = look + 1;
            while (i < n && (text.at(i) == ' ' || text.at(i) == '\t'))
                ++i;
            QByteArray value;
            // Commas inside quotes belong to the value, so "auth,auth-int" stays whole. A
            // backslash is dropped and the character after it is taken literally.
            if (i < n && text.at(i) == '"') {
                ++i;
                while (i < n && text.at(i) != '"') {
                    if (text.at(i) == '\\' && i + 1 < n)
                        ++i;
                    value.append(text.at(i));
                    ++i;
                }
                // If the closing quote is missing, i ends at n + 1, which is why the loops test i
                // < n and i >= n, not equality.
                ++i; // closing quote
            } else {
                start = i;
                while (i < n && text.at(i) != ',' && text.at(i) != ' ' && text.at(i) != '\t')
                    ++i;
                value = text.mid(start, i - start);
            }
            out.last().params.append(Param{token, value});
        } else {
            out.append(Scheme{token, {}});
        }
    }
    return out;
}

// Reverses the unescaping done in challenges(): a"b becomes "a\"b" with its surrounding quotes.
QByteArray quoted(const QByteArray &value)
{
    QByteArray out("\"");
    for (const char c : value) {
        if (c == '"' || c == '\\')
            out.append('\\');
        out.append(c);
    }
    out.append('"');
    return out;
}

// toHex() gives lower-case digits. Their case matters, because Digest hashes the hex text of one
// hash into the next.
QByteArray md5Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

// ---- VPN transport ----

struct Exchange {
    // ip, body and check point at viaRoute()'s arguments, which stay valid because the transfer
    // blocks inside that call.
    const QString *ip = nullptr;
    QString source;
    const QByteArray *body = nullptr;
    const detail::SourceCheck *check = nullptr;
    // Counts the requests that passed the address checks: 1 is the unauthenticated one, 2 the
    // answer to the challenge.
    int requests = 0;
    qint64 sent = 0;
    QByteArray received;
    bool unauthorized = false;
    // Set only by a Digest challenge in a 401 to the first request. Neither the second request nor
    // any body byte goes out without it.
    bool digest = false;
};

// libcurl calls this once connected but before it sends each request; an abort here ends the whole
// transfer with nothing of that request sent.
int beforeRequest(void *context, char *remote, char *local, int remotePort, int /*localPort*/)
{
    auto *x = static_cast<Exchange *>(context);
    if (!remote || !local || remotePort != vpnPort)
        return CURL_PREREQFUNC_ABORT;
    // Comparing text is enough because viaRoute() accepts an address only in the form QHostAddress
    // prints.
    if (QString::fromLatin1(remote) != *x->ip || QString::fromLatin1(local) != x->source)
        return CURL_PREREQFUNC_ABORT;
    if ((*x->check)(*x->ip) != x->source)
        return CURL_PREREQFUNC_ABORT;
    ++x->requests;
    // A third request is refused, so a login the miner rejects is not tried again, even if a fresh
    // challenge comes with the rejection.
    const bool allowed = (x->requests == 1 && x->sent == 0) || (x->requests == 2 && x->digest && x->sent == 0);
    if (!allowed)
        return CURL_PREREQFUNC_ABORT;
    // Drops the page that came with the 401, so received holds only the latest answer and the size
    // cap starts afresh.
    x->received.clear();
    return CURL_PREREQFUNC_OK;
}

// Returning anything but the byte count makes libcurl fail with CURLE_WRITE_ERROR, which
// viaRoute() reports as cut.
size_t header(char *data, size_t size, size_t count, void *context)
{
    auto *x = static_cast<Exchange *>(context);
    const size_t bytes = size * count;
    if (bytes > size_t(detail::bodyLimit))
        return 0;
    // Headers of the second answer are passed over, so they cannot change what the first one
    // established.
    if (x->requests != 1)
        return bytes;
    const QByteArray line = QByteArray(data, int(bytes)).trimmed().toLower();
    // Each status line resets the state, so an interim answer ahead of the final one leaves
    // nothing behind. "http/1.1 401 unauthorized" has "401" as its second part.
    if (line.startsWith("http/")) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        x->unauthorized = parts.size() > 1 && parts.at(1) == "401";
        x->digest = false;
    } else if (x->unauthorized && line.startsWith("www-authenticate:")) {
        // 17 is the length of "www-authenticate:". Only a line whose value begins with the Digest
        // scheme counts; other lines leave the flag as it is, so the order of several such headers
        // does not matter.
        const QByteArray rest = line.mid(17).trimmed();
        if (rest.startsWith("digest ") && line.contains("nonce=") && line.contains("realm="))
            x->digest = true;
    }
    return bytes;
}

// The cap is tested before appending: 262000 bytes held plus 144 fit exactly, and one more ends
// the transfer.
size_t collect(char *data, size_t size, size_t count, void *context)
{
    auto *x = static_cast<Exchange *>(context);
    const size_t bytes = size * count;
    if (size_t(x->received.size()) + bytes > size_t(detail::bodyLimit))
        return 0;
    x->received.append(data, int(bytes));
    return bytes;
}

// Hands libcurl the next piece of the body and asks for the route again before each one. With a
// 16384-byte buffer, 40000 bytes go out as 16384, 16384 and 7232, and then 0 marks the end.
size_t upload(char *buffer, size_t size, size_t count, void *context)
{
    auto *x = static_cast<Exchange *>(context);
    if (x->requests != 2 || !x->digest || (*x->check)(*x->ip) != x->source)
        return CURL_READFUNC_ABORT;
    const qint64 left = x->body->size() - x->sent;
    const size_t n = std::min(size * count, size_t(left));
    std::memcpy(buffer, x->body->constData() + x->sent, n);
    x->sent += qint64(n);
    return n;
}

struct EasyDeleter {
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

// The Exchange's callbacks as the plain function pointers libcurl takes.
using PrereqFn = int (*)(void *, char *, char *, int, int);
using DataFn = size_t (*)(char *, size_t, size_t, void *);

} // namespace

// A body whose top level is an array gives the same empty object as "{}", so failures have to be
// told apart by status and cut.
QJsonObject Response::json() const
{
    const QJsonDocument document = SafeJson::parse(body);
    return document.isObject() ? document.object() : QJsonObject();
}

namespace detail {

// Takes the schemes in the miner's order and moves on when one is unusable. Unknown parameters are
// ignored, and a repeated one keeps its last value.
Challenge digestChallenge(const QByteArray &header)
{
    const QVector<Scheme> list = challenges(header);
    for (const Scheme &entry : list) {
        if (entry.name != "digest")
            continue;
        Challenge c;
        QByteArray qop;
        bool hasRealm = false;
        for (const Param &p : entry.params) {
            if (p.name == "realm") {
                c.realm = p.value;
                hasRealm = true;
            } else if (p.name == "nonce") {
                c.nonce = p.value;
            } else if (p.name == "opaque") {
                c.opaque = p.value;
            } else if (p.name == "algorithm") {
                c.algorithm = p.value;
            } else if (p.name == "qop") {
                qop = p.value;
            }
        }
        // The realm may be empty but must be present, while the nonce must have content. A SHA-256
        // challenge is passed over, so an MD5 one after it can still be chosen.
        const QByteArray algorithm = c.algorithm.toLower();
        if (!hasRealm || c.nonce.isEmpty() || !(algorithm.isEmpty() || algorithm == "md5" || algorithm == "md5-sess"))
            continue;
        // "auth-int, auth" is accepted for its second item and "auth-int" alone is not. Without
        // qop the challenge stays valid and gets the older answer, which has no nonce count or
        // cnonce.
        if (!qop.isEmpty()) {
            const QList<QByteArray> offered = qop.split(',');
            for (const QByteArray &o : offered) {
                if (o.trimmed().toLower() == "auth")
                    c.qopAuth = true;
            }
            if (!c.qopAuth)
                continue; // only auth-int or unknown protection offered
        }
        c.valid = true;
        return c;
    }
    return {};
}

// Hashes the login into ha1 and the method with the uri into ha2, then joins both with the nonce.
// Values are hashed unquoted and quoted only in the header text.
QByteArray digestAuthorization(const Challenge &challenge, const QString &user, const QString &password,
                               const QByteArray &method, const QByteArray &uri, const QByteArray &cnonce)
{
    const QByteArray name = user.toUtf8();
    const QByteArray nc("00000001");
    QCryptographicHash secretHash(QCryptographicHash::Md5); // the UTF-8 copy of the password is wiped
    secretHash.addData(name + ':' + challenge.realm + ':');
    QByteArray secret = password.toUtf8();
    secretHash.addData(secret);
    secret.fill('\0');
    QByteArray ha1 = secretHash.result().toHex();
    // The session variant ties ha1 to this nonce and cnonce, so it cannot be computed from the
    // login alone.
    if (challenge.algorithm.toLower() == "md5-sess")
        ha1 = md5Hex(ha1 + ':' + challenge.nonce + ':' + cnonce);
    const QByteArray ha2 = md5Hex(method + ':' + uri);
    const QByteArray response = challenge.qopAuth
                                    ? md5Hex(ha1 + ':' + challenge.nonce + ':' + nc + ':' + cnonce + ":auth:" + ha2)
                                    : md5Hex(ha1 + ':' + challenge.nonce + ':' + ha2);
    QByteArray out = "Digest username=" + quoted(name) + ", realm=" + quoted(challenge.realm)
                     + ", nonce=" + quoted(challenge.nonce) + ", uri=" + quoted(uri);
    if (!challenge.algorithm.isEmpty())
        out += ", algorithm=" + challenge.algorithm;
    out += ", response=" + quoted(response);
    if (!challenge.opaque.isEmpty())
        out += ", opaque=" + quoted(challenge.opaque);
    // nc and cnonce must be the same values that went into the response hash, or the miner
    // computes a different one.
    if (challenge.qopAuth)
        out += ", qop=auth, nc=" + nc + ", cnonce=" + quoted(cnonce);
    return out;
}

// Paths are compared whole, so a listed page with a query string added is refused.
bool permitted(const QByteArray &path, bool post)
{
    if (post)
        return path == "/cgi-bin/set_miner_conf.cgi";
    if (path == "/cgi-bin/get_system_info.cgi" || path == "/cgi-bin/get_miner_conf.cgi" || path == "/cgi-bin/stats.cgi"
        || path == "/miner.html")
        return true;
    // \A and \z tie the pattern to the whole text; "$" would let a trailing newline through.
    // "/js/miner.a1b2.js" matches, "/js/miner.a.b.js" does not, since the middle part allows no
    // dot.
    static const QRegularExpression script(QStringLiteral("\\A/js/miner\\.[a-zA-Z0-9_-]{1,128}\\.js\\z"));
    return script.match(QString::fromLatin1(path)).hasMatch();
}

Response viaRoute(const QString &address, const QString &user, const QString &password, const QByteArray &path,
                  const QByteArray &body, const SourceCheck &check)
{
    QHostAddress host;
    // The address must already be in canonical form, because beforeRequest() compares it as text
    // with the peer libcurl reports.
    if (!acceptable(address, path, host) || host.toString() != address)
        return {};
    if (!permitted(path, !body.isEmpty()))
        return {};
    // libcurl takes the login as C strings, so a zero character would silently cut the name or
    // password short.
    if (body.size() > bodyLimit || user.isEmpty() || password.isEmpty() || user.contains(QChar(0))
        || password.contains(QChar(0)) || user.contains(QLatin1Char('\r')) || user.contains(QLatin1Char('\n')))
        return {};
    const QString source = check(address);
    if (source.isEmpty())
        return {};

    // Declared before the handle, so it outlives the handle that holds pointers to it.
    Exchange x;
    x.ip = &address;
    x.source = source;
    x.body = &body;
    x.check = &check;

    // The "host!" prefix makes libcurl read the value as an address and not as the name of a
    // network interface.
    const QByteArray interface = "host!" + source.toLatin1();
    const QByteArray url = "http://" + address.toLatin1() + path;
    // libcurl does not copy the header list, so it has to live until the transfer ends. Being
    // declared before the handle, it is also freed after it.
    std::unique_ptr<curl_slist, ListDeleter> headers;
    if (!body.isEmpty()) {
        headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
        if (!headers)
            return {};
    }
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy)
        return {};
    CURL *h = easy.get();
    QByteArray name = user.toUtf8();
    QByteArray secret = password.toUtf8();
    const auto wipe = [&] {
        name.fill('\0');
        secret.fill('\0');
    };
    // curl_easy_setopt() is variadic and checks no signatures; these typed variables make the
    // compiler do so.
    const PrereqFn prereq = beforeRequest;
    const DataFn onHeader = header;
    const DataFn onData = collect;
    const DataFn onUpload = upload;
    // The chain stops at the first option that fails, and the transfer then never starts, so it
    // cannot run with one of its limits or callbacks unset. The empty proxy string also overrides
    // proxies set in the environment.
    bool ok = curl_easy_setopt(h, CURLOPT_URL, url.constData()) == CURLE_OK
              && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK
              && curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK
              && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK
              && curl_easy_setopt(h, CURLOPT_INTERFACE, interface.constData()) == CURLE_OK
              && curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, prereq) == CURLE_OK
              && curl_easy_setopt(h, CURLOPT_PREREQDATA, &x) == CURLE_OK
              && curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(vpnConnectTimeoutMs)) == CURLE_OK
              && curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(vpnTotalTimeoutMs)) == CURLE_OK
              && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
              && curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(bodyLimit)) == CURLE_OK
              && curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader) == CURLE_OK
              && curl_easy_setopt(h, CURLOPT_HEADERDATA, &x) == CURLE_OK
              && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onData) == CURLE_OK
              && curl_easy_setopt(h, CURLOPT_WRITEDATA, &x) == CURLE_OK
              && curl_easy_setopt(h, CURLOPT_HTTPAUTH, long(CURLAUTH_DIGEST)) == CURLE_OK
              && curl_easy_setopt(h, CURLOPT_USERNAME, name.constData()) == CURLE_OK
              && curl_easy_setopt(h, CURLOPT_PASSWORD, secret.constData()) == CURLE_OK;
    // The body is pulled through upload() instead of being handed over as a block, which lets the
    // callback withhold it until the challenge has been answered.
    if (ok && !body.isEmpty()) {
        ok = curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK
             && curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK
             && curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size())) == CURLE_OK
             && curl_easy_setopt(h, CURLOPT_READFUNCTION, onUpload) == CURLE_OK
             && curl_easy_setopt(h, CURLOPT_READDATA, &x) == CURLE_OK;
    }
    if (!ok) {
        wipe();
        return {};
    }
    // One call covers both requests: libcurl itself repeats the request with the Digest answer
    // after a 401.
    const CURLcode result = curl_easy_perform(h);
    long code = 0;
    const bool answered = result == CURLE_OK && curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK;
    // The response code has to be read before this, since it is gone with the handle.
    easy.reset(); // releases the library's copies of the login
    wipe();
    // Status stays 0 even if headers had arrived. A refusal by beforeRequest() or a failed
    // connection leaves cut false.
    if (result != CURLE_OK) {
        Response failed;
        failed.cut = result == CURLE_OPERATION_TIMEDOUT || result == CURLE_FILESIZE_EXCEEDED
                     || result == CURLE_WRITE_ERROR;
        return failed;
    }
    // If the route changed during the transfer, the answer is dropped even though it arrived
    // complete.
    if (check(address) != source || !answered)
        return {};
    Response response;
    response.status = int(code);
    // A refused login is reported by status alone, without the miner's error page.
    if (code == 401 || code == 403)
        return response;
    // A success counts only as the answer to the authenticated request that carried the whole body.
    if (code == 200 && (x.requests != 2 || x.sent != body.size()))
        return {};
    // Other statuses, such as 404, arrive here with their body, whichever request they answered.
    response.body = x.received;
    return response;
}

} // namespace detail

Response request(const QString &address, const QString &user, const QString &password, const QByteArray &path,
                 const QByteArray &body)
{
    QHostAddress host;
    if (!acceptable(address, path, host))
        return {};
    // Inside a VPN scope the result is final: a failure there does not fall back to the toolkit,
    // which would send the request without the source binding.
    if (VpnRoute::active())
        return detail::viaRoute(address, user, password, path, body, VpnRoute::source);
    return viaToolkit(host, user, password, path, body);
}

} // namespace AntminerHttp
