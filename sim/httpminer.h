#pragma once

#include "simlistener.h"
#include "simminer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QVector>

#include <functional>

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
        silent,    // reads the request and closes the connection without a word
    };

    // How /cgi-bin/get_blink_status.cgi shows the blink state.
    enum class BlinkShown {
        state, // "blink" the state as a JSON boolean
        text,  // "blink" the state as the text "true" or "false"
        other, // "blink" the other state as a JSON boolean
    };

    // The fault of a name as the configuration spells it ("none", "forbidden", "notFound",
    // "basic", "noAuth", "stall", "oversized", "redirect", "silent").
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
    // A POST of {"blink":bool} to /cgi-bin/blink.cgi sets the blink state (unless blinkApplies
    // is false) and answers blinkStatus with the "code" blinkCode: "auto" is the firmware's
    // ("B000" started, "B100" stopped), empty a reply without a code, any other text that code.
    QByteArray blinkCode = "auto";
    int blinkStatus = 200;
    bool blinkApplies = true;
    BlinkShown blinkShown = BlinkShown::state;
    bool blinkPages = true; // false: neither blink page exists (404 after the login)
    Fault fault = Fault::none;
    // When set, the fault touches only this page (the path without its query); the others
    // are served normally.
    QByteArray faultPath;

    // The configuration of /cgi-bin/get_miner_conf.cgi (empty: 404). A set_miner_conf.cgi
    // post changes it as firmware does: "miner-mode" becomes the text of "bitmain-work-mode",
    // "freq-level" goes to "bitmain-freq-level", "pools", "bitmain-fan-ctrl" and
    // "bitmain-fan-pwm" are taken over.
    QByteArray config = defaultConfig();
    int setStatus = 200;        // the answer to a set
    bool setApplies = true;     // whether a set changes the configuration (also when not 200)
    QJsonObject drift;          // keys overwritten after every applied set
    bool maskPasswords = false; // pool passwords shown as "****"
    // stats.cgi, when stats is empty and modeStats set, reports the configured work mode as
    // "miner-mode", a set's new mode statsDelayMs after the set (< 0: never).
    bool modeStats = false;
    int statsDelayMs = 0;
    // /miner.html naming its script /js/miner.8c1f2e.js, which offers the two work modes.
    bool modePage = false;
    bool scriptReference = true; // false: the page names no script
    QByteArray scriptOmits;      // a text the script lacks (one of its markers)

    // The configuration of a real Antminer S19 (in sleep mode) from the real replies; empty
    // when that folder is absent.
    static QByteArray defaultConfig();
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
    // Edits the pages in place, keeping the configuration as it stands now.
    void change(const std::function<void(HttpPanel &)> &edit);
    // Called with every request once its answer is ready and before it is sent, on the
    // connection's thread: a test changes the miner or its network between two requests.
    using Hook = std::function<void(const HttpRequest &request)>;
    void setHook(Hook hook);
    // Called with every request as it is logged, after the hook (the simulator's request log).
    void setObserver(Hook observer);
    QVector<HttpRequest> requests() const;
    void clearRequests();
    // The configuration as it stands now.
    QJsonObject config() const;
    // Whether the LEDs blink now.
    bool blinking() const;
    // Called with the stored pools after every set that changes them (the simulator shows
    // them in the API of the miner at the panel's address).
    void setPoolsHook(std::function<void(const QVector<PoolShown> &)> callback);

    // Answers one complete request: the bytes to send; status is what was answered, stall
    // says the connection must then be held open.
    QByteArray answer(const QByteArray &method, const QByteArray &target,
                      const QVector<QPair<QByteArray, QByteArray>> &headers, const QByteArray &body, int &status,
                      bool &stall);

private:
    struct Page {
        bool exists = false;
        int status = 200;
        QByteArray body;
    };
    // The page of an authorized request; a set is applied here.
    Page page(const QByteArray &method, const QByteArray &path, const QByteArray &body);
    void takeConfig();
    void applySet(const QJsonObject &set);
    bool authorized(const QByteArray &method, const QByteArray &target, const QByteArray &authorization);
    QByteArray newNonce();
    void serve(Connection &connection);

    mutable QMutex lock;
    HttpPanel panel;
    QVector<HttpRequest> log;
    Hook hook;
    Hook observer;
    QSet<QByteArray> nonces;
    QJsonObject current;  // the configuration
    std::function<void(const QVector<PoolShown> &)> poolsHook;
    bool blink = false;   // the LEDs blink
    int running = -1;     // the work mode stats.cgi reports
    int pending = -1;     // the mode of the last set, shown once its delay has passed
    qint64 pendingAt = 0; // when that set arrived
};

} // namespace Sim
