/*
 * Answers HTTPS requests inside the simulator with failures chosen at run time. The constructor
 * prepares one TLS context per certificate or protocol case; serve() copies the settings, picks a
 * context, completes the handshake, reads one request head, logs it and replies. Settings, log and
 * connection count are shared with the controlling code under m_lock, while the contexts are set
 * once and then only read.
 */
#include "catalogserver.h"

#include "simulator.h"

#include <openssl/ssl.h>

namespace Sim {

const QByteArray CatalogServer::catalogPath = "/renren-fast/app/supportfilesmenu/list";

CatalogServer::CatalogServer(const QString &hostName)
    : m_authority(KeyPair::authority(QStringLiteral("Catalog test authority")))
{
    const KeyPair right = KeyPair::issue(m_authority, {hostName});
    m_contexts[0] = right.serverContext();
    m_contexts[1] = KeyPair::issue(m_authority, {QStringLiteral("other.") + hostName}).serverContext();
    const KeyPair stranger = KeyPair::authority(QStringLiteral("Unknown test authority"));
    m_contexts[2] = KeyPair::issue(stranger, {hostName}).serverContext();
    m_contexts[3] = right.serverContext();
    if (m_contexts[3]) {
        // TLS 1.1 needs the lowest security level of OpenSSL 3.
        SSL_CTX_set_security_level(m_contexts[3], 0);
        // Minimum and maximum are equal, so a client that does not offer TLS 1.1 fails in the
        // handshake.
        SSL_CTX_set_min_proto_version(m_contexts[3], TLS1_1_VERSION);
        SSL_CTX_set_max_proto_version(m_contexts[3], TLS1_1_VERSION);
    }
}

CatalogServer::~CatalogServer()
{
    // SSL_CTX_free accepts null, so a slot whose context could not be made needs no check.
    for (ssl_ctx_st *context : m_contexts)
        SSL_CTX_free(context);
}

CatalogServer::Settings CatalogServer::settings() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_settings;
}

void CatalogServer::setSettings(const Settings &settings)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_settings = settings;
}

QList<CatalogServer::Entry> CatalogServer::log() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_log;
}

int CatalogServer::connections() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_connections;
}

void CatalogServer::clearLog()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_log.clear();
    m_connections = 0;
}

// The handler captures this, so the server must outlive the simulator's use of it.
void CatalogServer::install(Simulator &sim, const QString &address, quint16 port)
{
    sim.listen(address, port, [this](Connection &connection) {
        Stream stream = Stream::of(connection);
        serve(stream);
    });
}

void CatalogServer::serve(Stream &stream)
{
    // One copy serves the whole connection: a setSettings() call midway cannot pair the
    // certificate of one fault with the reply of another.
    const Settings now = settings();
    const int index = now.fault == otherHost ? 1 : now.fault == unknownAuthority ? 2 : now.fault == tls11 ? 3 : 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Counted before the handshake, so a client that refuses the otherHost certificate raises
        // connections() but leaves no log entry.
        ++m_connections;
    }
    if (!m_contexts[index])
        return;
    TlsServer tls(m_contexts[index], stream, 10000);
    if (!tls.handshake())
        return;
    QByteArray buffer;
    int end = -1;
    while ((end = buffer.indexOf("\r\n\r\n")) < 0) {
        if (buffer.size() > 65536 || !tls.read(buffer))
            return;
    }
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
    Entry entry{start.value(0), start.value(1), {}, tls.serverName()};
    // Splitting at the line feed leaves a carriage return that trimmed() removes; if Host is
    // repeated, the last one is kept.
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines.at(i).indexOf(':');
        if (colon > 0 && lines.at(i).left(colon).trimmed().toLower() == "host")
            entry.host = lines.at(i).mid(colon + 1).trimmed();
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Logged before the reply is written, so a client that has its answer can already find the
        // entry.
        m_log.append(entry);
    }

    int status = now.status;
    QByteArray body = now.body;
    QByteArray headers = "Content-Type: application/json\r\n";
    // The whole target is compared, so the catalog path with a query string also gets 404.
    if (entry.path != catalogPath) {
        status = 404;
        body = "{\"msg\":\"not found\"}";
    } else if (now.fault == redirect) {
        status = 302;
        body.clear();
        headers += "Location: /renren-fast/app/supportfilesmenu/moved\r\n";
    } else if (now.fault == oversize) {
        status = 200;
        // 1 + 1,048,575 + 1 bytes, one more than 1 MiB.
        body = "[" + QByteArray(1048575, ' ') + "]";
    }
    const QByteArray reason = status == 200 ? "OK" : status == 302 ? "Found" : status == 404 ? "Not Found" : "Status";
    tls.write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n" + headers
              + "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

} // namespace Sim
