#include "luciserver.h"

#include "simulator.h"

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
constexpr int headerCap = 65536;
constexpr int bodyCap = 16 * 1024 * 1024;

QByteArray bioText(BIO *bio)
{
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(length));
}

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
    for (const QByteArray &pair : body.split('&')) {
        const int eq = pair.indexOf('=');
        if (eq > 0)
            fields.insert(decode(pair.left(eq)), decode(pair.mid(eq + 1)));
    }
    return fields;
}

// The section of a power page path, empty for any other path.
QString powerSection(const QString &path)
{
    static const QString prefix = QStringLiteral("/cgi-bin/luci/admin/network/");
    if (!path.startsWith(prefix) || !path.endsWith(QLatin1String("/power")))
        return {};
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
    const QString section = path.mid(prefix.size(), path.size() - prefix.size() - suffix.size());
    return section.contains(QLatin1Char('/')) ? QString() : section;
}

QString modeName(int value)
{
    static const char *const names[] = {"Low", "Normal", "High"};
    return value >= 0 && value < 3 ? QString::fromLatin1(names[value]) : QString::number(value);
}

QByteArray powerPage(const QString &section, const LuciPanel::Power &power)
{
    using Power = LuciPanel::Power;
    const bool upper = power.variant == Power::upperCase;
    const QByteArray field = "cbid." + section.toLatin1() + ".default.miner_type";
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
    default: return "Status";
    }
}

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

// TLS over a Stream through two memory BIOs.
class Tls {
public:
    Tls(SSL_CTX *ctx, Stream &stream) : m_ssl(SSL_new(ctx)), m_stream(stream)
    {
        BIO *in = BIO_new(BIO_s_mem());
        BIO *out = BIO_new(BIO_s_mem());
        m_out = out;
        SSL_set_bio(m_ssl, in, out);
        m_in = in;
        SSL_set_accept_state(m_ssl);
    }
    ~Tls() { SSL_free(m_ssl); }
    Tls(const Tls &) = delete;
    Tls &operator=(const Tls &) = delete;

    bool handshake()
    {
        for (;;) {
            const int r = SSL_do_handshake(m_ssl);
            if (!flush())
                return false;
            if (r == 1)
                return true;
            if (SSL_get_error(m_ssl, r) != SSL_ERROR_WANT_READ || !fill())
                return false;
        }
    }

    // Appends decrypted bytes; false when the peer closed or on error.
    bool read(QByteArray &into)
    {
        char buffer[16384];
        for (;;) {
            const int r = SSL_read(m_ssl, buffer, int(sizeof buffer));
            if (r > 0) {
                into.append(buffer, r);
                return true;
            }
            if (SSL_get_error(m_ssl, r) != SSL_ERROR_WANT_READ || !flush() || !fill())
                return false;
        }
    }

    bool write(const QByteArray &bytes)
    {
        int done = 0;
        while (done < bytes.size()) {
            const int r = SSL_write(m_ssl, bytes.constData() + done, std::min(bytes.size() - done, 65536));
            if (r <= 0)
                return false;
            done += r;
            if (!flush())
                return false;
        }
        return true;
    }

private:
    bool flush()
    {
        char buffer[16384];
        while (BIO_ctrl_pending(m_out) > 0) {
            const int n = BIO_read(m_out, buffer, int(sizeof buffer));
            if (n <= 0 || !m_stream.write(QByteArray(buffer, n)))
                return false;
        }
        return true;
    }

    bool fill()
    {
        QByteArray bytes;
        if (!m_stream.read(bytes, readTimeoutMs) || bytes.isEmpty())
            return false;
        return BIO_write(m_in, bytes.constData(), bytes.size()) == bytes.size();
    }

    SSL *m_ssl;
    Stream &m_stream;
    BIO *m_in = nullptr;
    BIO *m_out = nullptr;
};

QString endpoint(int fd, bool peer)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    auto *raw = reinterpret_cast<sockaddr *>(&address);
    if ((peer ? getpeername(fd, raw, &length) : getsockname(fd, raw, &length)) != 0 || address.sin_family != AF_INET)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return QStringLiteral("%1:%2").arg(QLatin1String(text)).arg(ntohs(address.sin_port));
}

} // namespace

void LuciPanel::install(Simulator &sim, const QString &address)
{
    sim.listen(address, 443, [this](Connection &connection) {
        Stream stream;
        stream.read = [&connection](QByteArray &into, int timeoutMs) {
            return connection.read(into, timeoutMs) == Connection::data;
        };
        stream.write = [&connection](const QByteArray &bytes) { return connection.write(bytes); };
        stream.pause = [&connection](int ms) { return connection.pause(ms); };
        stream.peer = endpoint(connection.fd(), true);
        stream.local = endpoint(connection.fd(), false);
        serve(stream);
    });
}

const QString LuciPanel::loginPath = QStringLiteral("/cgi-bin/luci");
const QString LuciPanel::logPath = QStringLiteral("/cgi-bin/luci/admin/status/syslog");
const QString LuciPanel::rebootPath = QStringLiteral("/cgi-bin/luci/admin/system/reboot");

KeyPair KeyPair::generate(const QString &commonName)
{
    KeyPair pair;
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *cert = X509_new();
    BIO *keyBio = BIO_new(BIO_s_mem());
    BIO *certBio = BIO_new(BIO_s_mem());
    if (key && cert && keyBio && certBio) {
        X509_set_version(cert, 2);
        unsigned char serial[8];
        RAND_bytes(serial, sizeof serial);
        serial[0] &= 0x7f;
        BIGNUM *number = BN_bin2bn(serial, sizeof serial, nullptr);
        BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert));
        BN_free(number);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
        X509_set_pubkey(cert, key);
        X509_NAME *name = X509_get_subject_name(cert);
        const QByteArray cn = commonName.toUtf8();
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(cn.constData()),
                                   cn.size(), -1, 0);
        X509_set_issuer_name(cert, name);
        if (X509_sign(cert, key, EVP_sha256()) > 0 && PEM_write_bio_PrivateKey(keyBio, key, nullptr, nullptr, 0, nullptr, nullptr)
            && PEM_write_bio_X509(certBio, cert)) {
            pair.keyPem = bioText(keyBio);
            pair.certPem = bioText(certBio);
        }
    }
    BIO_free(keyBio);
    BIO_free(certBio);
    X509_free(cert);
    EVP_PKEY_free(key);
    return pair;
}

LuciPanel::LuciPanel()
{
    for (int i = 0; i < 2; ++i) {
        m_keys[i] = KeyPair::generate(QStringLiteral("WhatsMiner panel %1").arg(i));
        SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
        BIO *keyBio = BIO_new_mem_buf(m_keys[i].keyPem.constData(), m_keys[i].keyPem.size());
        BIO *certBio = BIO_new_mem_buf(m_keys[i].certPem.constData(), m_keys[i].certPem.size());
        EVP_PKEY *key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
        X509 *cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
        if (ctx && key && cert && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1)
            m_contexts[i] = ctx;
        else
            SSL_CTX_free(ctx);
        EVP_PKEY_free(key);
        X509_free(cert);
        BIO_free(keyBio);
        BIO_free(certBio);
    }
}

LuciPanel::~LuciPanel()
{
    for (SSL_CTX *ctx : m_contexts)
        SSL_CTX_free(ctx);
}

KeyPair LuciPanel::keyPair(int index) const
{
    return m_keys[index & 1];
}

LuciPanel::Settings LuciPanel::settings() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_settings;
}

void LuciPanel::setSettings(const Settings &settings)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_settings = settings;
}

void LuciPanel::setRestartHook(std::function<void(const QString &mode)> hook)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_restartHook = std::move(hook);
}

void LuciPanel::useKey(int index)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_settings.key = index & 1;
}

QList<LuciPanel::Entry> LuciPanel::log() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_log;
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
    m_connections = 0;
}

void LuciPanel::serve(Stream &stream)
{
    int number = 0;
    SSL_CTX *ctx = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        number = ++m_connections;
        ctx = m_contexts[m_settings.key & 1];
    }
    if (!ctx)
        return;
    Tls tls(ctx, stream);
    if (!tls.handshake())
        return;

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
                const int size = buffer.left(eol).split(';').value(0).trimmed().toInt(&ok, 16);
                if (!ok || size < 0 || entry.body.size() + size > bodyCap)
                    return;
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
        if (response.status == 0) { // the request is taken and never answered
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_log.append(entry);
            }
            if (stream.pause)
                stream.pause(unansweredMs);
            return;
        }
        const int delay = entry.path == loginPath.toLatin1() ? 0 : settings().delayMs;
        if (delay > 0 && stream.pause && !stream.pause(delay))
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
        for (const QByteArray &header : response.headers)
            head += header + "\r\n";
        head += "Content-Type: text/html\r\nContent-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_log.append(entry);
        }
        if (!tls.write(head + response.body))
            return;
    }
}

LuciPanel::Response LuciPanel::respond(Entry &entry)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Response response;
    const QByteArray cookies = entry.headers.value("cookie");
    for (const QByteArray &part : cookies.split(';')) {
        const QByteArray cookie = part.trimmed();
        if (cookie.startsWith("sysauth=") && m_sessions.contains(cookie.mid(8)))
            entry.session = true;
    }
    const QString path = QString::fromLatin1(entry.path);

    if (path == loginPath && entry.method == "POST") {
        const QMap<QByteArray, QByteArray> form = formFields(entry.body);
        if (m_settings.loginStatus > 0) {
            response.status = m_settings.loginStatus;
        } else if (QString::fromUtf8(form.value("luci_username")) == m_settings.user
                   && QString::fromUtf8(form.value("luci_password")) == m_settings.password) {
            unsigned char random[16];
            RAND_bytes(random, sizeof random);
            const QByteArray session = QByteArray(reinterpret_cast<const char *>(random), sizeof random).toHex();
            m_sessions.insert(session);
            response.status = 302;
            response.headers << "Set-Cookie: sysauth=" + session + "; path=/cgi-bin/luci; HttpOnly"
                             << QByteArray("Location: /cgi-bin/luci/admin/status/overview");
        } else {
            response.status = 403;
            response.body = "<html><body><form method=\"post\"><input name=\"luci_username\">"
                            "<input type=\"password\" name=\"luci_password\"></form></body></html>";
        }
    } else if (!entry.session) {
        response.status = 403;
        response.body = "<html><body>Authorization Required</body></html>";
    } else if (path == logPath) {
        response.body = syslogText(m_settings.syslogBytes);
    } else if (path == rebootPath && entry.method == "GET") {
        response.body = !m_settings.rebootPage.isEmpty()
                            ? m_settings.rebootPage
                            : "<html><body><script>var reboot = { url: '/cgi-bin/luci/admin/system/reboot/call', "
                              "token: '" + m_settings.rebootToken + "' };</script></body></html>";
    } else if (path == rebootPath + QStringLiteral("/call") && entry.method == "POST") {
        if (formFields(entry.body).value("token") == m_settings.rebootToken) {
            response.status = m_settings.rebootStatus;
            response.body = m_settings.rebootReply;
        } else {
            response.status = 403;
            response.body = "<html><body>Invalid token</body></html>";
        }
    } else if (const QString section = powerSection(path); !section.isEmpty() && m_settings.power.contains(section)) {
        Power &power = m_settings.power[section];
        if (entry.method == "POST") {
            const QMap<QByteArray, QByteArray> form = formFields(entry.body);
            if (power.variant == Power::noToken || form.value("token") != power.token) {
                response.status = 403;
                response.body = "<html><body>Invalid token</body></html>";
            } else {
                response.status = power.postStatus;
                bool ok = false;
                const int value = form.value("cbid." + section.toLatin1() + ".default.miner_type").toInt(&ok);
                if (power.applies && ok)
                    power.checked = value;
                if (response.status == 302 || response.status == 303)
                    response.headers << "Location: " + entry.path;
            }
        } else {
            response.body = powerPage(section, power);
        }
    } else if (const QString restarted = restartSection(path); !restarted.isEmpty() && m_settings.power.contains(restarted)) {
        const Power &power = m_settings.power.value(restarted);
        response.status = power.restartStatus;
        if (response.status == 302 || response.status == 303) {
            response.headers << QByteArray("Location: /cgi-bin/luci/admin/status/overview");
            if (m_restartHook)
                m_restartHook(modeName(power.checked));
        }
    } else if (m_settings.pages.contains(path)) {
        response.body = m_settings.pages.value(path);
    } else if (!m_settings.statuses.contains(path)) {
        response.status = 404;
        response.body = "<html><body>Not Found</body></html>";
    }
    if (entry.session && m_settings.statuses.contains(path))
        response.status = m_settings.statuses.value(path);
    entry.status = response.status;
    return response;
}

} // namespace Sim
