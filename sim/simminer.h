#pragma once

#include "simlistener.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <condition_variable>
#include <mutex>

// One simulated miner: its reply tables, fault modes and request log, and the handlers of
// its JSON APIs (bare JSON ended by a NUL, as on 4028; 4-byte little-endian length framing,
// as on 4433).
namespace Sim {

// What a miner sends back for one command, as bytes, so that invalid JSON can be sent the
// way real firmware sends it.
struct Reply {
    QByteArray bytes;

    // The value's compact JSON text (an object, an array or a scalar).
    static Reply json(const QJsonValue &value);
    static Reply raw(const QByteArray &bytes);
    // size bytes of an object that never completes: {"fill":"xxxx…
    static Reply filler(int size);
};

// One pool slot as a miner's API lists it.
struct PoolShown {
    QString url;
    QString user;
};

// How a reply goes out. The defaults send the reply at once and close.
struct Faults {
    int delayMs = 0;            // wait before the reply
    int chunkBytes = 0;         // > 0: write the reply in pieces of this size...
    int chunkPauseMs = 0;       // ...with this pause between them
    bool silent = false;        // read the request, never answer, keep the connection open
    bool noTerminator = false;  // bare: no NUL after the reply (with keepOpen: the peer must
                                // take the object as soon as it is complete)
    bool keepOpen = false;      // keep the connection open after the reply
    QByteArray trailer;         // bytes after the NUL (bare) or after the frame (framed)
    qint64 frameLength = -1;    // framed: the length field to send, -1 for the real length
};

// One request as the miner received it.
struct Request {
    quint16 port = 0;
    QJsonObject command; // the request object; empty when the text was no JSON object
    QByteArray raw;      // the request text (for framed ports the payload without length)
    qint64 atMs = 0;     // monotonicMs() when the request was complete
};

enum class Framing { bare, framed };

class Miner {
public:
    explicit Miner(const QString &address);
    Miner(const Miner &) = delete;
    Miner &operator=(const Miner &) = delete;

    QString address() const { return m_address; }

    // Ports this miner listens on; a new miner serves 4028 (bare) and 4433 (framed).
    // Changes of ports and of hangConnects take effect when the simulator starts.
    void serve(quint16 port, Framing framing);
    void unserve(quint16 port);
    QList<quint16> ports() const;
    Framing framing(quint16 port) const;
    // The port listens with a full accept queue and never accepts.
    void setHangConnects(quint16 port, bool hang = true);
    bool hangsConnects(quint16 port) const;

    // The reply to a command: keyed by its "cmd" (or "command") value and, when given, its
    // "param" (or "parameter") text; a reply set without param answers any param.
    // Replies and faults may change while the simulator runs.
    void setReply(quint16 port, const QString &command, const Reply &reply, const QString &param = QString());
    // The reply to commands with no entry (default: CGMiner-style "Invalid command" on bare
    // ports, {"code":-1,"msg":"invalid cmd"} on framed ones).
    void setDefaultReply(quint16 port, const Reply &reply);
    // The bytes of the table entry that answers a command (command and param, then the
    // command alone); false when neither is set, so a peer serving the port itself can
    // answer from the tables where they hold a reply and otherwise in its own way.
    bool tableReply(quint16 port, const QJsonObject &command, QByteArray *bytes) const;
    // The pools the miner mines from now on, as its web panel stored them: the "pools" replies
    // (CGMiner "POOLS" rows) and the "pools" lists of "get.miner.status" replies in its tables
    // list the slots with an address, the first of them active; other fields of each row are
    // kept. Replies that are not JSON objects are left as they are.
    void showPools(const QVector<PoolShown> &pools);
    // Faults for the whole port, or only for one command (and param).
    void setFaults(quint16 port, const Faults &faults, const QString &command = QString(),
                   const QString &param = QString());
    void clearFaults(quint16 port);

    // The request log, oldest first; safe from any thread.
    QList<Request> requests() const;
    QList<Request> requests(quint16 port) const;
    void clearRequests();
    // Waits until the log holds at least count requests; false on time-out.
    bool waitForRequests(int count, int timeoutMs) const;
    // Adds a request to the log (for handlers of other protocols).
    void record(const Request &request);

    // The connection handler of the JSON API on a port (bare or framed by serve()).
    Handler apiHandler(quint16 port);

    // A miner swapped for another while a client talks to it: the next `after` requests are
    // answered as before, every later JSON API reply has each from replaced by to (a
    // firmware text, a MAC). A new call re-arms it from the current request.
    void switchAfter(int after, const QByteArray &from, const QByteArray &to);

    // Observer called (on a connection thread) for every request recorded.
    using Observer = std::function<void(const Miner &, const Request &)>;
    void setObserver(Observer observer);

private:
    struct Answer {
        Reply reply;
        Faults faults;
    };
    struct Port {
        Framing framing = Framing::bare;
        bool hang = false;
        bool served = false;
        QHash<QString, Reply> replies; // key: command + '\n' + param, or the command alone
        QHash<QString, Faults> commandFaults;
        Faults faults;
        Reply fallback;
        bool fallbackSet = false;
    };

    Port &port(quint16 number);
    Answer answer(quint16 port, const QJsonObject &command) const;
    void serveBare(Connection &connection);
    void serveFramed(Connection &connection);
    void respond(Connection &connection, const Answer &answer, Framing framing);

    QString m_address;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_logged;
    QMap<quint16, Port> m_ports;
    QList<Request> m_log;
    qint64 m_recorded = 0;   // requests recorded since the start, never cleared
    qint64 m_switchAt = -1;  // replies to requests after this one are switched
    QByteArray m_switchFrom;
    QByteArray m_switchTo;
    Observer m_observer;
};

} // namespace Sim
