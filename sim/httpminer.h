#pragma once

#include "simlistener.h"

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QVector>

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

    // The fault of a name as the configuration spells it ("none", "forbidden", "notFound",
    // "basic", "noAuth", "stall", "oversized", "redirect").
    static bool faultByName(const QString &name, Fault *fault);

    QString user = QStringLiteral("root");
    QString password = QStringLiteral("root");
    QByteArray realm = "antMiner Configuration";
    QByteArray systemInfo; // body of /cgi-bin/get_system_info.cgi; empty: 404
    QByteArray stats;      // body of /cgi-bin/stats.cgi; empty: 404
    // A POST to /cgi-bin/set_miner_conf.cgi is always answered with success.
    // /cgi-bin/reboot.cgi answers rebootStatus with rebootReply (which may be empty).
    int rebootStatus = 200;
    QByteArray rebootReply;
    Fault fault = Fault::none;
    // When set, the fault touches only this page (the path without its query); the others
    // are served normally.
    QByteArray faultPath;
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
// A name given twice keeps its first value.
QMap<QByteArray, QByteArray> digestParams(const QByteArray &value);
} // namespace detail

// The web panel of one miner; handler() serves its connections (one request each) for
// Simulator::listen on port 80:
//
//     Sim::HttpMiner panel(pages);
//     sim.listen(address, 80, panel.handler());
//
// The panel must outlive the simulator's listeners.
class HttpMiner {
public:
    explicit HttpMiner(HttpPanel panel);
    HttpMiner(const HttpMiner &) = delete;
    HttpMiner &operator=(const HttpMiner &) = delete;

    Handler handler();

    void setPanel(const HttpPanel &panel);
    QVector<HttpRequest> requests() const;
    void clearRequests();

    // Answers one complete request: the bytes to send; status is what was answered, stall
    // says the connection must then be held open.
    QByteArray answer(const QByteArray &method, const QByteArray &target,
                      const QVector<QPair<QByteArray, QByteArray>> &headers, const QByteArray &body, int &status,
                      bool &stall);

private:
    bool authorized(const QByteArray &method, const QByteArray &target, const QByteArray &authorization);
    QByteArray newNonce();
    void serve(Connection &connection);

    mutable QMutex lock;
    HttpPanel panel;
    QVector<HttpRequest> log;
    QSet<QByteArray> nonces;
};

} // namespace Sim
