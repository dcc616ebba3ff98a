#include "relayserver.h"

#include "relayrequest.h"

#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace Relay {
namespace {

constexpr int readChunk = 65536;
constexpr int drainMs = 1000;

const char *statusText(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 417: return "Expectation Failed";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

} // namespace

// What one connection has seen so far; a child of its socket. Its one deadline at a time
// (the handshake, the headers, the request, the drain) is a timer of its own.
class Session : public QObject {
public:
    Session(Server *owner, QTcpSocket *connection, const QByteArray &peer)
        : QObject(connection), server(owner), socket(connection), address(peer)
    {
    }

    void due(qint64 ms)
    {
        stop();
        timer = startTimer(int(std::max<qint64>(0, ms)));
    }
    void stop()
    {
        if (timer != 0)
            killTimer(timer);
        timer = 0;
    }

    Server *server;
    QTcpSocket *socket;
    QByteArray address; // the peer's, as text
    Request request;
    QElapsedTimer since; // from the accept
    int timer = 0;
    enum { unsettled, settled, draining } phase = unsettled;
    std::list<Session *>::iterator listedAt; // in m_unsettled or m_draining by the phase
    bool released = false;
    enum { unknown, allowed, limited } admission = unknown;
    bool continued = false;
    bool answered = false;

protected:
    void timerEvent(QTimerEvent *) override
    {
        stop();
        server->expired(this);
    }
};

Server::Server(const Options &options, QObject *parent)
    : QTcpServer(parent), m_options(options), m_store(options.limits), m_sweep(this)
{
    m_clock.start();
    m_sweep.setInterval(1000);
    connect(&m_sweep, &QTimer::timeout, this, [this] { m_store.sweep(now()); });
    m_sweep.start();
    // QTcpServer stops accepting for good when an accept fails for want of descriptors or
    // memory; try again shortly instead.
    connect(this, &QTcpServer::acceptError, this, [this] { QTimer::singleShot(100, this, &QTcpServer::resumeAccepting); });
}

bool Server::prepare(QString *error)
{
    if (!secure())
        return true;
    const QList<QSslCertificate> chain = QSslCertificate::fromData(m_options.certPem, QSsl::Pem);
    QSslKey key(m_options.keyPem, QSsl::Ec, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(m_options.keyPem, QSsl::Rsa, QSsl::Pem);
    if (chain.isEmpty() || key.isNull()) {
        if (error)
            *error = chain.isEmpty() ? QStringLiteral("cannot read the certificate")
                                     : QStringLiteral("cannot read the private key");
        return false;
    }
    m_tls = QSslConfiguration::defaultConfiguration();
    m_tls.setLocalCertificateChain(chain);
    m_tls.setPrivateKey(key);
    m_tls.setProtocol(QSsl::TlsV1_2OrLater);
    m_tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return true;
}

bool Server::listen(const QHostAddress &address, quint16 port)
{
    sockaddr_storage storage{};
    socklen_t size = 0;
    const bool v6 = address.protocol() != QAbstractSocket::IPv4Protocol;
    if (v6) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
        in6->sin6_scope_id = address.scopeId().toUInt();
        size = sizeof *in6;
    } else {
        auto *in = reinterpret_cast<sockaddr_in *>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        size = sizeof *in;
    }
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    // Only the unspecified address takes both families, as QTcpServer does it.
    const int v6only = address == QHostAddress::Any ? 0 : 1;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
        || (v6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only) != 0)
        || ::bind(fd, reinterpret_cast<const sockaddr *>(&storage), size) != 0
        || ::listen(fd, std::max(511, SOMAXCONN)) != 0) {
        m_error = qt_error_string(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    m_error.clear();
    if (!setSocketDescriptor(fd)) {
        ::close(fd);
        return false;
    }
    return true;
}

// QTcpServer accepts in a loop until the queue is empty and calls this for each connection.
void Server::incomingConnection(qintptr descriptor)
{
    // The socket reads its peer's address as it takes the descriptor.
    QTcpSocket *socket = secure() ? new QSslSocket(this) : new QTcpSocket(this);
    // Plain sockets unbuffered: the request is read straight from the kernel, with no read
    // buffer of the socket's own for each connection.
    const QIODevice::OpenMode mode = secure() ? QIODevice::ReadWrite : QIODevice::ReadWrite | QIODevice::Unbuffered;
    if (!socket->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState, mode)) {
        delete socket;
        ::close(int(descriptor));
        return;
    }
    const QByteArray address = socket->peerAddress().toString().toLatin1();
    if (address.isEmpty() || (m_options.maxPerAddress > 0 && m_perAddress.value(address) >= m_options.maxPerAddress)) {
        delete socket;
        return;
    }
    if (m_open >= m_options.maxConnections) {
        // Room from a connection that has its answer, else from the oldest one still sending
        // its headers; when every connection is past its headers, they are soon done.
        if (m_draining.empty() && m_unsettled.empty()) {
            delete socket;
            return;
        }
        Session *oldest = m_draining.empty() ? m_unsettled.front() : m_draining.front();
        release(oldest);
        oldest->stop();
        oldest->socket->abort();
        oldest->socket->deleteLater();
    }
    socket->setReadBufferSize(readChunk);
    auto *session = new Session(this, socket, address);
    ++m_open;
    ++m_perAddress[address];
    session->listedAt = m_unsettled.insert(m_unsettled.end(), session);
    session->since.start();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, session] { receive(socket, session); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket, session] {
        release(session);
        socket->deleteLater();
    });
    if (auto *ssl = qobject_cast<QSslSocket *>(socket)) {
        ssl->setSslConfiguration(m_tls);
        connect(ssl, &QSslSocket::encrypted, session, [this, session] {
            const qint64 left = m_options.requestMs - session->since.elapsed();
            session->due(std::min<qint64>(left, m_options.headerMs));
        });
        connect(ssl, &QAbstractSocket::errorOccurred, ssl, [ssl](QAbstractSocket::SocketError) {
            if (!ssl->isEncrypted())
                ssl->abort();
        });
        session->due(m_options.handshakeMs);
        ssl->startServerEncryption();
    } else {
        session->due(std::min(m_options.headerMs, m_options.requestMs));
    }
}

void Server::expired(Session *session)
{
    QTcpSocket *socket = session->socket;
    if (session->phase == Session::draining) {
        socket->abort();
        return;
    }
    if (auto *ssl = qobject_cast<QSslSocket *>(socket); ssl && !ssl->isEncrypted())
        socket->abort(); // no handshake in time
    else if (!admit(session))
        answer(socket, session, 429, "too many requests from this address", false);
    else
        answer(socket, session, 408, "request not received in time", false);
}

void Server::release(Session *session)
{
    if (session->released)
        return;
    session->released = true;
    if (session->phase != Session::draining)
        leaveAddress(session);
    unlist(session);
    --m_open;
}

void Server::unlist(Session *session)
{
    if (session->phase == Session::unsettled)
        m_unsettled.erase(session->listedAt);
    else if (session->phase == Session::draining)
        m_draining.erase(session->listedAt);
}

void Server::leaveAddress(Session *session)
{
    const auto count = m_perAddress.find(session->address);
    if (count != m_perAddress.end() && --*count <= 0)
        m_perAddress.erase(count);
}

void Server::settle(Session *session)
{
    if (session->phase != Session::unsettled)
        return;
    unlist(session);
    session->phase = Session::settled;
}

bool Server::admit(Session *session)
{
    if (session->admission == Session::unknown)
        session->admission = m_store.admit(session->address, now()) ? Session::allowed : Session::limited;
    return session->admission == Session::allowed;
}

void Server::receive(QTcpSocket *socket, Session *session)
{
    if (qobject_cast<QSslSocket *>(socket)) {
        while (socket->bytesAvailable() > 0) {
            // What is there, not a 64 KiB buffer for every read.
            const QByteArray bytes = socket->read(std::min<qint64>(readChunk, socket->bytesAvailable()));
            take(socket, session, bytes, false);
        }
        return;
    }
    // A plain socket is unbuffered: each read is one of the kernel's, straight into this
    // buffer, until it has nothing more; at the client's end of stream (or a reset) the read
    // fails and the socket is done, without a disconnected().
    char chunk[readChunk];
    while (socket->isOpen()) {
        const qint64 got = socket->read(chunk, sizeof chunk);
        if (got == 0)
            return;
        if (got < 0) {
            release(session);
            socket->deleteLater();
            return;
        }
        // Less than asked for: the kernel holds nothing more of this client's for now.
        take(socket, session, QByteArray::fromRawData(chunk, int(got)), got < qint64(sizeof chunk));
    }
}

void Server::take(QTcpSocket *socket, Session *session, const QByteArray &bytes, bool drained)
{
    if (session->answered)
        return; // drained until the client closes
    const Request::State state = session->request.feed(bytes);
    if (state == Request::reading)
        return;
    // Every request counts against its address's rate, a malformed one too.
    if (!admit(session)) {
        answer(socket, session, 429, "too many requests from this address", false);
        return;
    }
    if (state == Request::failed) {
        answer(socket, session, session->request.status(), session->request.reason(), false);
        return;
    }
    if (session->phase == Session::unsettled) {
        settle(session);
        if (state != Request::complete) // else answered at once
            session->due(m_options.requestMs - session->since.elapsed());
    }
    if (state == Request::headers && session->request.expectsContinue() && !session->continued) {
        session->continued = true;
        socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    if (state == Request::complete) {
        const Answer result = m_store.exchange(session->request.body(), now());
        answer(socket, session, result.status, result.status == 200 ? result.frame : result.reason, result.status == 200,
               drained && !session->request.overrun());
    }
}

void Server::answer(QTcpSocket *socket, Session *session, int status, const QByteArray &body, bool frame, bool whole)
{
    if (session->answered)
        return;
    session->answered = true;
    // Answered, it no longer counts against its address, and it is the first to go when the
    // relay needs room.
    leaveAddress(session);
    unlist(session);
    session->phase = Session::draining;
    session->listedAt = m_draining.insert(m_draining.end(), session);
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + statusText(status) + "\r\nConnection: close\r\n";
    QByteArray content;
    if (status != 204) {
        content = frame ? body : body + '\n';
        head += frame ? "Content-Type: application/octet-stream\r\n" : "Content-Type: text/plain; charset=utf-8\r\n";
        head += "Content-Length: " + QByteArray::number(content.size()) + "\r\n";
    }
    socket->write(head + "\r\n" + content);
    session->request = Request(); // the body is no longer needed
    // Closing with the client's bytes unread would reset the connection and could lose the
    // answer: unless the request was read to its last byte and nothing followed it, the
    // plain socket shuts its sending side once the answer is out and reads on until the
    // client closes or a second passes.
    auto *ssl = qobject_cast<QSslSocket *>(socket);
    if (ssl) {
        session->due(drainMs + 1000);
        socket->disconnectFromHost();
        return;
    }
    socket->flush();
    if (!whole || socket->bytesToWrite() != 0)
        session->due(drainMs + 1000);
    if (socket->bytesToWrite() == 0) {
        if (whole) {
            session->stop();
            socket->close(); // nothing of the client's is left unread: the answer goes out before the FIN
        } else
            ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
        return;
    }
    connect(socket, &QTcpSocket::bytesWritten, socket, [socket, whole] {
        if (socket->bytesToWrite() != 0 || socket->socketDescriptor() < 0)
            return;
        QObject::disconnect(socket, &QTcpSocket::bytesWritten, socket, nullptr);
        if (whole)
            socket->close();
        else
            ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
    });
}

} // namespace Relay
