#pragma once

#include "relaystore.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTimer>

class QTcpSocket;

// The relay over HTTP/1.1 (HTTPS with a certificate): one request per connection, answered
// from the store and closed. Bounded: connections at once (more wait in the listen queue),
// the time to send a request, the TLS handshake and every buffer.
namespace Relay {

class Session;

struct Options {
    Limits limits;
    int maxConnections = 128;
    int requestMs = 10000;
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
    const Store &store() const { return m_store; }
    int connections() const { return m_open; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    qint64 now() const { return m_clock.elapsed(); }
    void receive(QTcpSocket *socket, Session *session);
    void answer(QTcpSocket *socket, Session *session, int status, const QByteArray &body, bool frame);
    void closed();

    Options m_options;
    Store m_store;
    QSslConfiguration m_tls;
    QElapsedTimer m_clock;
    QTimer m_sweep;
    int m_open = 0;
};

} // namespace Relay
