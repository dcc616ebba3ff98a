#pragma once

#include "luciaccess.h"
#include "simminer.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include "simtls.h"

#include <functional>
#include <memory>
#include <mutex>

struct ssl_ctx_st;

// The LuCI web panel of a simulated WhatsMiner: HTTPS with a self-signed certificate of one
// of two key pairs made when the panel is created (switchable, so a pinned key can be seen
// to change), the login form on /cgi-bin/luci answered with a redirect and a session
// cookie, pages that need the cookie, the system-log page, and a log of every request with
// its body and connection. TLS runs over the simulator's connections through OpenSSL memory
// buffers; nothing here shares code with the program.
namespace Sim {

class Simulator;
class WhatsMinerWrite;

class LuciPanel {
public:
    static const QString loginPath; // "/cgi-bin/luci"
    static const QString logPath;   // "/cgi-bin/luci/admin/status/syslog"
    static const QString rebootPath; // "/cgi-bin/luci/admin/system/reboot"

    // The power page of one panel section, /cgi-bin/luci/admin/network/<section>/power: a
    // form with a hidden "token" and the mode radios "cbid.<section>.default.miner_type".
    struct Power {
        enum Variant {
            plain,     // radios 0, 1 and 2 (Low, Normal, High) in lower-case markup
            upperCase, // tag and attribute names in capitals, a bare CHECKED
            noToken,   // without the token input
            lowValues, // radios 0 and 1 only
            value3,    // radios 0 to 3
        };
        Variant variant = plain;
        int checked = 1;               // value of the checked radio
        QByteArray token = "9a7c41d2e5b8f036";
        int postStatus = 302;          // answer to a post with the right token (a wrong one: 403);
                                       // 0: never answered (the connection is held, then closed)
        bool applies = true;           // whether such a post changes the checked radio
        int restartStatus = 302;       // /cgi-bin/luci/admin/status/<section>status/restart
    };

    // The pool form of a section's mining program at /cgi-bin/luci/admin/network/<section>:
    // three slots, the form's token and optionally a coin type, as a stock CBI page. A POST
    // with the right token, cbi.submit "1" and a cbi.apply stores the slots (a wrong one:
    // 403) and is answered postStatus.
    struct PoolForm {
        struct Slot {
            QByteArray url;
            QByteArray user;
            QByteArray password;
        };
        enum Coin {
            noCoin,     // no coin type field
            coinInput,  // a text input
            coinSelect, // a select with the coin selected
        };
        QList<Slot> entries = {{"stratum+tcp://pool.example:3333", "farm.rig1", "x"}, {}, {}};
        QByteArray token = "5e1f0c9a7b3d2468";
        Coin coin = noCoin;
        QByteArray coinValue = "BTC";
        // Replacements applied in order to the rendered page: variants of the markup.
        QList<QPair<QByteArray, QByteArray>> edits;
        int postStatus = 302;
        bool applies = true;  // whether an accepted post stores the slots
        int driftSlot = -1;   // a stored post also appends "-b" to this slot's worker (0..2)
        int restartStatus = 302; // /cgi-bin/luci/admin/status/<section>status/restart
    };

    struct Settings {
        QString user = QStringLiteral("admin");
        QString password = QStringLiteral("Panel-Pass1");
        int key = 0;          // which key pair the panel presents: 0 or 1
        bool tls11 = false;   // offers only TLS 1.1 (key pair 0), as old firmware may
        int loginStatus = 0;  // > 0: every login post is answered with this status
        int syslogBytes = 2048; // size of the filler log page
        QByteArray syslog;      // the log page's bytes in place of the filler, when not null
        int delayMs = 0;      // wait before answering anything but the login
        QHash<QString, QByteArray> pages; // path -> body, served only with the session cookie
        QHash<QString, int> statuses;     // path -> status answered (with its page, if any) in place of 200;
                                          // a 302 or 303 sends the client back to the login page
        // The reboot page (rebootPath) shows the token as "token: '…'" in its script, or is
        // rebootPage when that is set; a POST of "token" to rebootPath + "/call" answers
        // rebootStatus with rebootReply when the token is right, 403 otherwise.
        QByteArray rebootToken = "c3f1e0a9b27d4c58";
        QByteArray rebootPage;
        int rebootStatus = 200;
        QByteArray rebootReply = "{\"status\":\"ok\"}";
        // The LAN status, overview, password and API switch pages (see luciaccess.h). A
        // right password post changes password, so later logins need the new one.
        AccessPages access;
        // The API-write switch the API page shows and sets, unless the panel shares the
        // switch of its address's write API (shareSwitch, done by the simulator).
        bool apiWrites = false;
        QMap<QString, Power> power; // section -> its power page; other sections answer 404
        QMap<QString, PoolForm> pools; // section -> its pool form; other sections answer 404
    };

    // One HTTP request as the panel received it.
    struct Entry {
        int connection = 0;   // number of the TLS connection it arrived on, from 1
        QString peer;
        QString local;
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // names lower-cased
        QByteArray body;
        bool session = false; // carried a valid session cookie
        int login = 0;        // number of the login (from 1) whose session the cookie names,
                              // or that this login post opened; 0 for none
        QMap<QByteArray, QByteArray> fields; // the body's form fields, decoded
        int status = 0;       // the status answered; 0 when the connection was dropped
    };

    LuciPanel();
    ~LuciPanel();
    LuciPanel(const LuciPanel &) = delete;
    LuciPanel &operator=(const LuciPanel &) = delete;

    KeyPair keyPair(int index) const;

    Settings settings() const;
    void setSettings(const Settings &settings);
    void useKey(int index);

    // The API switch the pages show and the posts set: the write API's when shared.
    void shareSwitch(WhatsMinerWrite *api);
    bool apiWrites() const;
    QString address() const { return m_address; }
    // Called with the mode name ("Low", "Normal", "High" or the radio value) of the checked
    // radio when a section's restart page is answered with 302: the mining service starts
    // again in the configured mode (a write API can report it in its summary).
    void setRestartHook(std::function<void(const QString &mode)> hook);
    // Called with the slots of a pool form post that stored them (the simulator shows them
    // in the API of the miner at the panel's address).
    void setPoolsHook(std::function<void(const QVector<PoolShown> &)> hook);
    // Called with every request as it is logged, on the connection's thread (the
    // simulator's request log).
    void setObserver(std::function<void(const Entry &)> observer);

    // Serves one connection until the peer closes it: the TLS handshake under the current
    // key, then requests on the connection (keep-alive).
    void serve(Stream &stream);

    // Serves the panel on address:443 of the simulator (call before it starts).
    void install(Simulator &sim, const QString &address);

    QList<Entry> log() const;
    int connections() const; // TLS handshakes started
    void clearLog();

private:
    struct Response {
        int status = 200;
        QByteArray body;
        QList<QByteArray> headers;
        bool drop = false; // close the connection without an answer
    };
    Response respond(Entry &entry);
    void record(const Entry &entry); // into the log, then to the observer
    bool accessAnswer(Entry &entry, const QString &path, Response &response);
    bool switchOn() const; // with m_lock held
    void setSwitch(bool on); // with m_lock held

    KeyPair m_keys[2];
    ssl_ctx_st *m_contexts[3] = {nullptr, nullptr, nullptr}; // key 0, key 1, key 0 over TLS 1.1 only
    mutable std::mutex m_lock;
    Settings m_settings;
    QHash<QByteArray, int> m_sessions; // session -> login number
    QHash<QByteArray, QByteArray> m_tokens; // session -> the token of its last form page
    QHash<QString, int> m_answered;        // path -> requests answered
    bool m_posted = false;                 // a form post was taken
    WhatsMinerWrite *m_writeApi = nullptr;
    QString m_address;
    QList<Entry> m_log;
    int m_connections = 0;
    std::function<void(const QString &)> m_restartHook;
    std::function<void(const QVector<PoolShown> &)> m_poolsHook;
    std::function<void(const Entry &)> m_observer;
};

} // namespace Sim
