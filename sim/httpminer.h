#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVector>

#include <memory>

class QTcpServer;
class QTcpSocket;
class QThread;

// The Antminer web panel as a miner serves it: CGI pages over plain HTTP behind MD5 Digest
// authentication (qop "auth"), with the faults seen in the field on demand.
namespace Sim {

struct HttpPanel {
    enum class Fault {
        none,
        forbidden, // 403 to every request
        notFound,  // 404 to every request, without asking for a login
        basic,     // asks for Basic authentication instead of Digest
        noAuth,    // serves the pages without asking for a login
        stall,     // after the login: headers and part of the body, then nothing for 5 s
        oversized, // after the login: a 300000-byte body
        redirect,  // 302 to another page, without asking for a login
    };

    QString user = QStringLiteral("root");
    QString password = QStringLiteral("root");
    QByteArray realm = "antMiner Configuration";
    QByteArray systemInfo; // body of /cgi-bin/get_system_info.cgi; empty: 404
    QByteArray stats;      // body of /cgi-bin/stats.cgi; empty: 404
    // A POST to /cgi-bin/set_miner_conf.cgi is always answered with success.
    Fault fault = Fault::none;
};

// One request as the panel received it.
struct HttpRequest {
    QByteArray method;
    QByteArray target;
    QByteArray authorization; // the Authorization header as sent, empty when none
    QByteArray body;
    int status = 0; // what the panel answered
};

namespace detail {
// The parameters of a Digest Authorization or challenge value, names lower-cased.
QVector<QPair<QByteArray, QByteArray>> digestParams(const QByteArray &value);
} // namespace detail

// A web panel listening on one address and port, served on a thread of its own.
class HttpMiner {
public:
    explicit HttpMiner(HttpPanel panel);
    ~HttpMiner();
    HttpMiner(const HttpMiner &) = delete;
    HttpMiner &operator=(const HttpMiner &) = delete;

    // Starts listening; false when the address and port cannot be bound.
    bool listen(const QHostAddress &address, quint16 port = 80);

    void setPanel(const HttpPanel &panel);
    QVector<HttpRequest> requests() const;
    void clearRequests();

    // Answers one complete request (head and body already read); used by the connection
    // handler and by tests of the panel itself. Returns the bytes to send and the status.
    QByteArray answer(const QByteArray &method, const QByteArray &target,
                      const QVector<QPair<QByteArray, QByteArray>> &headers, const QByteArray &body, int &status,
                      bool &stall);

private:
    bool authorized(const QByteArray &method, const QByteArray &target, const QByteArray &authorization);
    QByteArray newNonce();
    void serve(QTcpSocket *socket);

    mutable QMutex lock;
    HttpPanel panel;
    QVector<HttpRequest> log;
    QSet<QByteArray> nonces;
    QThread *thread = nullptr;
    QTcpServer *server = nullptr;
};

} // namespace Sim
