#include "relayserver.h"

#include "relayrequest.h"

#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

#include <sys/socket.h>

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

// What one connection has seen so far; a child of its socket.
class Session : public QObject {
public:
    explicit Session(QObject *socket) : QObject(socket) {}

    Request request;
    QElapsedTimer since; // from the accept
    QTimer deadline;
    bool admitted = false;
    bool continued = false;
    bool answered = false;
};

Server::Server(const Options &options, QObject *parent)
    : QTcpServer(parent), m_options(options), m_store(options.limits), m_sweep(this)
{
    m_clock.start();
    m_sweep.setInterval(1000);
    connect(&m_sweep, &QTimer::timeout, this, [this] { m_store.sweep(now()); });
    m_sweep.start();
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

void Server::incomingConnection(qintptr descriptor)
{
    QTcpSocket *socket = secure() ? new QSslSocket(this) : new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    if (++m_open >= m_options.maxConnections)
        pauseAccepting();
    socket->setReadBufferSize(readChunk);
    auto *session = new Session(socket);
    session->since.start();
    session->deadline.setSingleShot(true);
    connect(&session->deadline, &QTimer::timeout, socket, [this, socket, session] {
        if (auto *ssl = qobject_cast<QSslSocket *>(socket); ssl && !ssl->isEncrypted())
            socket->abort(); // no handshake in time
        else
            answer(socket, session, 408, "request not received in time", false);
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, session] { receive(socket, session); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        socket->deleteLater();
        closed();
    });
    if (auto *ssl = qobject_cast<QSslSocket *>(socket)) {
        ssl->setSslConfiguration(m_tls);
        connect(ssl, &QSslSocket::encrypted, session, [this, session] {
            session->deadline.start(int(std::max<qint64>(0, m_options.requestMs - session->since.elapsed())));
        });
        connect(ssl, &QAbstractSocket::errorOccurred, ssl, [ssl](QAbstractSocket::SocketError) {
            if (!ssl->isEncrypted())
                ssl->abort();
        });
        session->deadline.start(m_options.handshakeMs);
        ssl->startServerEncryption();
    } else {
        session->deadline.start(m_options.requestMs);
    }
}

void Server::closed()
{
    if (--m_open < m_options.maxConnections)
        resumeAccepting();
}

void Server::receive(QTcpSocket *socket, Session *session)
{
    while (socket->bytesAvailable() > 0) {
        const QByteArray bytes = socket->read(readChunk);
        if (session->answered)
            continue; // drained until the client closes
        const Request::State state = session->request.feed(bytes);
        if (state == Request::failed) {
            answer(socket, session, session->request.status(), session->request.reason(), false);
            continue;
        }
        if (state == Request::reading)
            continue;
        if (!session->admitted) {
            session->admitted = true;
            if (!m_store.admit(socket->peerAddress().toString().toLatin1(), now())) {
                answer(socket, session, 429, "too many requests from this address", false);
                continue;
            }
        }
        if (state == Request::headers && session->request.expectsContinue() && !session->continued) {
            session->continued = true;
            socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
        if (state == Request::complete) {
            const Answer result = m_store.exchange(session->request.body(), now());
            answer(socket, session, result.status, result.status == 200 ? result.frame : result.reason, result.status == 200);
        }
    }
}

void Server::answer(QTcpSocket *socket, Session *session, int status, const QByteArray &body, bool frame)
{
    if (session->answered)
        return;
    session->answered = true;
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
    // answer: the plain socket shuts its sending side once the answer is out and reads on
    // until the client closes or a second passes.
    session->deadline.stop();
    session->deadline.disconnect();
    connect(&session->deadline, &QTimer::timeout, socket, &QTcpSocket::abort);
    session->deadline.start(drainMs + 1000);
    auto *ssl = qobject_cast<QSslSocket *>(socket);
    if (ssl) {
        socket->disconnectFromHost();
        return;
    }
    auto shut = [socket] {
        if (socket->bytesToWrite() == 0 && socket->socketDescriptor() >= 0)
            ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, shut);
    socket->flush();
    shut();
}

} // namespace Relay
