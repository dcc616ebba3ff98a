#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The simulator's transport: one listening TCP socket per (address, port), each accepted
// connection served on its own thread by a pluggable handler. Plain POSIX sockets; every
// blocking wait also watches a stop signal, so stop() ends all threads promptly.
namespace Sim {

// Monotonic milliseconds (CLOCK_MONOTONIC, the clock of QElapsedTimer::msecsSinceReference).
qint64 monotonicMs();

// One accepted connection, as its handler sees it.
class Connection {
public:
    enum ReadResult { data = 1, closed = 0, failed = -1 };

    Connection(int fd, int stopFd, quint16 localPort);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    int fd() const { return m_fd; }
    quint16 localPort() const { return m_localPort; }

    // Appends what arrives within timeoutMs (-1: no limit): data when bytes were appended,
    // closed when the peer shut its side down, failed on time-out, error or stop.
    ReadResult read(QByteArray &into, int timeoutMs);
    // Sends all bytes; false on error or stop.
    bool write(const QByteArray &bytes);
    // Sleeps, ending early (false) when the simulator stops.
    bool pause(int ms);
    // Keeps the connection open, discarding what the peer sends, until the peer closes it
    // or the simulator stops.
    void holdUntilClosed();
    bool stopping() const;

private:
    // Waits for events on the socket; false on time-out, error or stop.
    bool wait(short events, int timeoutMs);

    int m_fd;
    int m_stopFd;
    quint16 m_localPort;
};

using Handler = std::function<void(Connection &)>;

// Connections open at once across the listeners that share it, and the most ever open.
struct Gauge {
    std::atomic<int> open{0};
    std::atomic<int> peak{0};

    void enter()
    {
        const int now = ++open;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
    }
    void leave() { --open; }
};

class Listener {
public:
    enum class Mode {
        serve, // accept and hand every connection to the handler
        hang,  // listen with a full accept queue and never accept: connects hang
    };

    Listener(const QString &address, quint16 port, Handler handler, Mode mode = Mode::serve);
    ~Listener();
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    QString address() const { return m_address; }
    // The port given, or after start() the one the kernel picked for port 0.
    quint16 port() const { return m_port; }

    // Binds and starts accepting; on failure *error says which address and port and why.
    bool start(QString *error);
    // Stops accepting, ends every connection and joins all threads. Idempotent.
    void stop();
    // Counts this listener's open connections on gauge (set before start).
    void setGauge(Gauge *gauge) { m_gauge = gauge; }

private:
    void acceptLoop();
    void fillBacklog();
    void reapFinished();

    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    QString m_address;
    quint16 m_port;
    Handler m_handler;
    Mode m_mode;
    Gauge *m_gauge = nullptr;
    int m_fd = -1;
    int m_stopFd = -1;
    std::thread m_acceptor;
    std::mutex m_workersLock;
    std::list<std::unique_ptr<Worker>> m_workers;
    std::vector<int> m_fillers; // own connections that keep a hanging listener's queue full
};

} // namespace Sim
