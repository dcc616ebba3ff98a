#pragma once

#include "relaystore.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTimer>

#include <list>

// The relay over HTTP/1.1 (HTTPS with a certificate): one request per connection, answered
// from the store and closed. Bounded: connections at once and from one address, the time to
// send the request's headers and the whole request, the TLS handshake and every buffer.
namespace Relay {

class Session;

struct Options {
    Limits limits;
    int maxConnections = 128; // at the cap an answered one, else the oldest still sending its headers, goes
    int maxPerAddress = 16;   // unanswered; one more is closed at once; 0: no limit
    int headerMs = 3000;      // from the accept (over TLS from the end of the handshake)
    int requestMs = 10000;    // from the accept
    int handshakeMs = 5000;
    QByteArray certPem; // empty: plain HTTP
    QByteArray keyPem;
};

class Server : public QTcpServer {
    Q_OBJECT
public:
    explicit Server(const Options &options, QObject *parent = nullptr);

    // Loads the certificate and key when there are any; false with *error when they do not load.
    bool prepare(QString *error);
    bool secure() const { return !m_options.certPem.isEmpty(); }
    // Listens with an accept queue of SOMAXCONN (at least 511); QTcpServer::listen() would
    // fix it at 50, which overflows under a burst of clients. Hides QTcpServer's own.
    bool listen(const QHostAddress &address, quint16 port);
    QString errorString() const { return m_error.isEmpty() ? QTcpServer::errorString() : m_error; }
    const Store &store() const { return m_store; }
    int connections() const { return m_open; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    friend class Session;

    qint64 now() const { return m_clock.elapsed(); }
    // A connection's deadline passed.
    void expired(Session *session);
    void receive(Session *session);
    // Feeds what was read to the request and answers once it is done; drained: the kernel had
    // no more of the client's bytes.
    void take(Session *session, const QByteArray &bytes, bool drained);
    // Counts the request against its address's rate, once; false: answer 429.
    bool admit(Session *session);
    // The headers are in: the connection is no longer one that is dropped to make room.
    void settle(Session *session);
    void unlist(Session *session);
    void leaveAddress(Session *session);
    // whole: the request was read to its end with nothing after it, so the connection may
    // close as soon as the answer is out.
    void answer(Session *session, int status, const QByteArray &body, bool frame, bool whole = false);
    // Gives back the connection's place; once for each connection.
    void release(Session *session);

    Options m_options;
    Store m_store;
    QSslConfiguration m_tls;
    QElapsedTimer m_clock;
    QTimer m_sweep;
    int m_open = 0;
    QHash<QByteArray, int> m_perAddress;  // open connections of each address
    std::list<Session *> m_unsettled;     // by accept time: still sending their headers
    std::list<Session *> m_draining;      // by answer time: answered, waiting for the client to close
    QString m_error;
};

} // namespace Relay
