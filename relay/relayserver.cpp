#include "relayserver.h"

#include "relayrequest.h"

#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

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

// One connection and what it has seen so far. Over TLS it is a child of its QSslSocket; a
// plain connection is its own descriptor, read and written straight, with a notifier for
// reading and one for writing only while an answer waits for room. Its one deadline at a
// time (the handshake, the headers, the request, the drain) is a timer of its own.
class Session : public QObject {
public:
    Session(Server *owner, QSslSocket *connection, const QByteArray &peer)
        : QObject(connection), server(owner), tls(connection), address(peer)
    {
    }
    Session(Server *owner, int descriptor, const QByteArray &peer)
        : QObject(owner), server(owner), fd(descriptor), address(peer),
          reader(new QSocketNotifier(descriptor, QSocketNotifier::Read, this))
    {
        connect(reader, &QSocketNotifier::activated, this, [this] { server->receive(this); });
    }
    ~Session() override { shut(); }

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

    // The connection is still there to read from and write to.
    bool open() const { return tls ? tls->state() == QAbstractSocket::ConnectedState : fd >= 0; }
    void send(const QByteArray &bytes)
    {
        if (tls) {
            tls->write(bytes);
            return;
        }
        if (fd < 0)
            return;
        int done = 0;
        if (pending.isEmpty()) {
            const ssize_t n = ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                close();
                return;
            }
            done = int(std::max<ssize_t>(0, n));
        }
        if (done < bytes.size()) {
            pending += bytes.mid(done);
            writable();
        }
    }
    // All that was sent is with the kernel.
    bool sent() const { return tls ? tls->bytesToWrite() == 0 : pending.isEmpty(); }
    // After the answer: closed once it is out when nothing of the client's is left unread,
    // else its sending side shut and the client's bytes drained until it closes.
    void finish(bool whole)
    {
        if (tls) {
            tls->disconnectFromHost();
            return;
        }
        ending = whole ? closing : shutting;
        if (pending.isEmpty())
            end();
    }
    // Goes at once, its place given back.
    void close()
    {
        if (tls)
            tls->abort();
        gone();
    }
    // The connection ended: its place given back, the objects deleted.
    void gone()
    {
        server->release(this);
        stop();
        shut();
        if (tls)
            tls->deleteLater();
        else
            deleteLater();
    }
    // Reads what the kernel holds into buffer: > 0 bytes, 0 nothing for now, -1 the end.
    qint64 read(char *buffer, qint64 size)
    {
        if (tls)
            return tls->state() == QAbstractSocket::ConnectedState ? tls->read(buffer, size) : -1;
        if (fd < 0)
            return -1;
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, size_t(size), MSG_DONTWAIT);
            if (n > 0)
                return n;
            if (n < 0 && errno == EINTR)
                continue;
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
        }
    }

    Server *server;
    QSslSocket *tls = nullptr;
    int fd = -1;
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

private:
    void writable()
    {
        if (!writer) {
            writer = new QSocketNotifier(fd, QSocketNotifier::Write, this);
            connect(writer, &QSocketNotifier::activated, this, [this] {
                const QByteArray rest = std::exchange(pending, QByteArray());
                send(rest);
                if (pending.isEmpty() && fd >= 0) {
                    writer->setEnabled(false);
                    if (ending != sending)
                        end();
                }
            });
        }
        writer->setEnabled(true);
    }
    void end()
    {
        if (fd < 0)
            return;
        if (ending == closing)
            close();
        else
            ::shutdown(fd, SHUT_WR);
    }
    // The descriptor closed, its notifiers first so that a new connection may reuse it.
    void shut()
    {
        if (fd < 0)
            return;
        reader->setEnabled(false);
        if (writer)
            writer->setEnabled(false);
        ::close(fd);
        fd = -1;
    }

    QSocketNotifier *reader = nullptr;
    QSocketNotifier *writer = nullptr;
    QByteArray pending; // of the answer, not taken by the kernel yet
    enum { sending, shutting, closing } ending = sending;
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
    sockaddr_storage peer{};
    socklen_t peerSize = sizeof peer;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr *>(&peer), &peerSize) != 0) {
        ::close(int(descriptor));
        return;
    }
    const QByteArray address = QHostAddress(reinterpret_cast<const sockaddr *>(&peer)).toString().toLatin1();
    if (m_options.maxPerAddress > 0 && m_perAddress.value(address) >= m_options.maxPerAddress) {
        ::close(int(descriptor));
        return;
    }
    if (m_open >= m_options.maxConnections) {
        // Room from a connection that has its answer, else from the oldest one still sending
        // its headers; when every connection is past its headers, they are soon done.
        if (m_draining.empty() && m_unsettled.empty()) {
            ::close(int(descriptor));
            return;
        }
        Session *oldest = m_draining.empty() ? m_unsettled.front() : m_draining.front();
        oldest->close();
    }
    Session *session = nullptr;
    if (secure()) {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            ::close(int(descriptor));
            return;
        }
        socket->setReadBufferSize(readChunk);
        session = new Session(this, socket, address);
        connect(socket, &QTcpSocket::readyRead, session, [this, session] { receive(session); });
        connect(socket, &QTcpSocket::disconnected, session, [session] { session->gone(); });
        socket->setSslConfiguration(m_tls);
        connect(socket, &QSslSocket::encrypted, session, [this, session] {
            const qint64 left = m_options.requestMs - session->since.elapsed();
            session->due(std::min<qint64>(left, m_options.headerMs));
        });
        connect(socket, &QAbstractSocket::errorOccurred, socket, [socket](QAbstractSocket::SocketError) {
            if (!socket->isEncrypted())
                socket->abort();
        });
    } else {
        session = new Session(this, int(descriptor), address);
    }
    ++m_open;
    ++m_perAddress[address];
    session->listedAt = m_unsettled.insert(m_unsettled.end(), session);
    session->since.start();
    if (session->tls) {
        session->due(m_options.handshakeMs);
        session->tls->startServerEncryption();
    } else {
        session->due(std::min(m_options.headerMs, m_options.requestMs));
    }
}

void Server::expired(Session *session)
{
    if (session->phase == Session::draining)
        session->close();
    else if (session->tls && !session->tls->isEncrypted())
        session->close(); // no handshake in time
    else if (!admit(session))
        answer(session, 429, "too many requests from this address", false);
    else
        answer(session, 408, "request not received in time", false);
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

void Server::receive(Session *session)
{
    // Each read takes what the kernel (or the TLS socket) holds, up to the buffer, until it
    // has nothing more; at the client's end of stream or a reset the connection is done.
    char chunk[readChunk];
    while (session->open()) {
        const qint64 got = session->read(chunk, sizeof chunk);
        if (got == 0)
            return;
        if (got < 0) {
            if (!session->tls) // a TLS socket says so itself, once its answer is out
                session->gone();
            return;
        }
        // Less than asked for from the kernel: it holds nothing more of this client's for now.
        take(session, QByteArray::fromRawData(chunk, int(got)), !session->tls && got < qint64(sizeof chunk));
    }
}

void Server::take(Session *session, const QByteArray &bytes, bool drained)
{
    if (session->answered)
        return; // drained until the client closes
    const Request::State state = session->request.feed(bytes);
    if (state == Request::reading)
        return;
    // Every request counts against its address's rate, a malformed one too.
    if (!admit(session)) {
        answer(session, 429, "too many requests from this address", false);
        return;
    }
    if (state == Request::failed) {
        answer(session, session->request.status(), session->request.reason(), false);
        return;
    }
    if (session->phase == Session::unsettled) {
        settle(session);
        if (state != Request::complete) // else answered at once
            session->due(m_options.requestMs - session->since.elapsed());
    }
    if (state == Request::headers && session->request.expectsContinue() && !session->continued) {
        session->continued = true;
        session->send("HTTP/1.1 100 Continue\r\n\r\n");
    }
    if (state == Request::complete) {
        const Answer result = m_store.exchange(session->request.body(), now());
        answer(session, result.status, result.status == 200 ? result.frame : result.reason, result.status == 200,
               drained && !session->request.overrun());
    }
}

void Server::answer(Session *session, int status, const QByteArray &body, bool frame, bool whole)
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
    const QByteArray content = frame || status == 204 ? body : body + '\n';
    QByteArray reply;
    reply.reserve(160 + content.size());
    reply += "HTTP/1.1 ";
    reply += QByteArray::number(status);
    reply += ' ';
    reply += statusText(status);
    reply += "\r\nConnection: close\r\n";
    if (status != 204) {
        reply += frame ? "Content-Type: application/octet-stream\r\n" : "Content-Type: text/plain; charset=utf-8\r\n";
        reply += "Content-Length: ";
        reply += QByteArray::number(content.size());
        reply += "\r\n";
    }
    reply += "\r\n";
    if (status != 204)
        reply += content;
    session->request = Request(); // the body is no longer needed
    // Closing with the client's bytes unread would reset the connection and could lose the
    // answer: unless the request was read to its last byte and nothing followed it, the
    // connection shuts its sending side once the answer is out and reads on until the client
    // closes or a second passes. TLS ends with its close notify, then the same.
    session->send(reply);
    if (session->tls || !whole || !session->sent())
        session->due(drainMs + 1000);
    else
        session->stop();
    session->finish(whole && !session->tls);
}

} // namespace Relay
