// The relay under load, beside a trivial server: bench_relay [seconds per measurement]
//   1. exchanges per second through quilbex-relay over loopback from 8, 64 and 256 clients of
//      the link client (LinkWire::exchange, a connection each), and the same clients against
//      a server of a few lines below that answers every request 204; the ratio of the two;
//   2. the p99 latency of 8 clients while 300 sockets from one other address trickle headers
//      (the relay's own connection bounds), beside the p99 without them;
//   3. the exchanges per second of clients that ask for a new channel every other time, once
//      the store is full (20000 channels, 503 for each new one) against the rate before.
// Each line ends in "ok" or "SLOW"/"OVER"; the exit code is 1 when any target is missed.
#include "linkwire.h"
#include "relayprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <curl/curl.h>

#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

bool allMet = true;

void report(const QString &what, double value, const QString &unit, double target, bool atLeast)
{
    const bool met = atLeast ? value >= target : value < target;
    allMet = allMet && met;
    QTextStream(stdout) << what << ": " << QString::number(value, 'f', 2) << ' ' << unit << " (target "
                        << (atLeast ? ">= " : "< ") << target << ") " << (met ? "ok" : atLeast ? "SLOW" : "OVER")
                        << Qt::endl;
}

void note(const QString &text)
{
    QTextStream(stdout) << "  " << text << Qt::endl;
}

// The reference: one thread, epoll, reads each request to the end of its body, answers 204
// and closes, as a web server configured to return 204 does.
class TrivialServer {
public:
    TrivialServer()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_listen, reinterpret_cast<const sockaddr *>(&address), size) != 0 || ::listen(m_listen, SOMAXCONN) != 0
            || ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            qFatal("the trivial server cannot listen");
        port = ntohs(address.sin_port);
        m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        m_thread = std::thread([this] { run(); });
    }
    ~TrivialServer()
    {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
        m_thread.join();
        ::close(m_wake);
        ::close(m_listen);
    }

    quint16 port = 0;

private:
    // Whether the bytes hold a whole request: the head and Content-Length bytes of body.
    static bool complete(const std::string &bytes)
    {
        const size_t end = bytes.find("\r\n\r\n");
        if (end == std::string::npos)
            return false;
        std::string head = bytes.substr(0, end);
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        const size_t length = head.find("content-length:");
        return bytes.size() >= end + 4 + (length == std::string::npos ? 0 : std::stoul(head.substr(length + 15)));
    }

    void run()
    {
        const int poller = ::epoll_create1(EPOLL_CLOEXEC);
        for (const int fd : {m_listen, m_wake}) {
            epoll_event event{EPOLLIN, {}};
            event.data.fd = fd;
            ::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event);
        }
        std::map<int, std::string> requests;
        epoll_event events[256];
        for (bool stop = false; !stop;) {
            const int n = ::epoll_wait(poller, events, 256, -1);
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == m_wake) {
                    stop = true;
                } else if (fd == m_listen) {
                    for (int client; (client = ::accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
                        epoll_event event{EPOLLIN, {}};
                        event.data.fd = client;
                        ::epoll_ctl(poller, EPOLL_CTL_ADD, client, &event);
                        requests[client];
                    }
                } else {
                    char buffer[65536];
                    ssize_t got = 0;
                    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                        requests[fd].append(buffer, size_t(got));
                    const bool done = complete(requests[fd]);
                    if (done) {
                        static const char answer[] = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
                        [[maybe_unused]] const ssize_t sent = ::send(fd, answer, sizeof answer - 1, MSG_NOSIGNAL);
                    }
                    if (done || got == 0 || (got < 0 && errno != EAGAIN)) {
                        ::close(fd);
                        requests.erase(fd);
                    }
                }
            }
        }
        for (const auto &request : requests)
            ::close(request.first);
        ::close(poller);
    }

    int m_listen = -1;
    int m_wake = -1;
    std::thread m_thread;
};

QByteArray secretOf(int n)
{
    QByteArray secret(32, '\0');
    memcpy(secret.data(), &n, sizeof n);
    secret[31] = 2;
    return secret;
}

struct Run {
    double rate = 0;  // answered exchanges a second, refusals for load included
    qint64 ok = 0;
    qint64 failed = 0;
    qint64 limited = 0;
    double p99Ms = 0;
    QString errors; // "code: count" of the failures
};

// Clients exchanging through the origin for the given time, each over channels of its own
// (first + client * perClient ..), each channel's two directions in turn; with fresh, every
// other exchange is on a channel never used before (fresh + ..). The time of every exchange
// is kept for the p99.
Run measure(const QString &origin, int clients, double seconds, int first, int perClient, int fresh = -1)
{
    std::atomic<qint64> done{0}, failed{0}, limited{0};
    std::vector<double> latencies;
    std::map<QString, int> errors;
    std::mutex lock;
    std::vector<std::thread> threads;
    QElapsedTimer clock;
    clock.start();
    const QJsonObject message{{QStringLiteral("x"), QString(280, QLatin1Char('r'))}};
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            std::vector<double> own;
            std::map<QString, int> ownErrors;
            QElapsedTimer one;
            for (int i = 0; clock.elapsed() < qint64(seconds * 1000); ++i) {
                one.start();
                const int channel = fresh >= 0 && i % 2 == 1 ? fresh + c * 1000000 + i
                                                             : first + c * perClient + i % perClient;
                const LinkWire::Result r = LinkWire::exchange(origin, secretOf(channel), (i / perClient) % 2 == 0, message);
                own.push_back(double(one.nsecsElapsed()) / 1e6);
                ++(r.ok ? done : r.error == QLatin1String("limited") ? limited : failed);
                if (!r.ok)
                    ++ownErrors[r.error];
            }
            const std::lock_guard<std::mutex> guard(lock);
            latencies.insert(latencies.end(), own.begin(), own.end());
            for (const auto &e : ownErrors)
                errors[e.first] += e.second;
        });
    }
    for (std::thread &t : threads)
        t.join();
    Run run;
    run.rate = double(done + limited) * 1000.0 / double(clock.elapsed());
    run.ok = done;
    for (const auto &e : errors)
        run.errors += QStringLiteral(" %1 %2").arg(e.first).arg(e.second);
    if (!run.errors.isEmpty())
        note(QStringLiteral("%1 clients of %2, not answered 200 or 204:%3").arg(clients).arg(origin, run.errors));
    run.failed = failed;
    run.limited = limited;
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        run.p99Ms = latencies[std::min(latencies.size() - 1, size_t(double(latencies.size()) * 0.99))];
    }
    return run;
}

// CPU seconds the process has used so far.
double cpuSeconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = file.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(::sysconf(_SC_CLK_TCK));
}

// The relay as fast as it goes: no address rate, no cap of one address, room for every client.
const QStringList unbounded{QStringLiteral("--rate"), QStringLiteral("0"), QStringLiteral("--max-per-address"),
                            QStringLiteral("0"), QStringLiteral("--max-connections"), QStringLiteral("512")};

void throughput(double seconds)
{
    RelayProcess relay;
    if (!relay.start(unbounded))
        qFatal("relay did not start");
    TrivialServer trivial;
    const QString reference = QStringLiteral("http://127.0.0.1:%1").arg(trivial.port);
    for (const int clients : {8, 64, 256}) {
        // 16000 channels in all, so that no channel's own rate binds and the store never fills.
        const qint64 overflows = listenOverflows();
        const Run base = measure(reference, clients, seconds, 0, 16000 / clients);
        const double cpu = cpuSeconds(relay.process.processId());
        const Run run = measure(relay.origin, clients, seconds, 0, 16000 / clients);
        const double used = cpuSeconds(relay.process.processId()) - cpu;
        note(QStringLiteral("%1 clients: relay %2 exchanges/s (%3 failed, p99 %4 ms), trivial 204 server %5/s (%6 failed, "
                            "p99 %7 ms), listen overflows on this machine (all its programs) meanwhile %8, the relay's CPU %9 us an exchange")
                 .arg(clients)
                 .arg(run.rate, 0, 'f', 0)
                 .arg(run.failed + run.limited)
                 .arg(run.p99Ms, 0, 'f', 1)
                 .arg(base.rate, 0, 'f', 0)
                 .arg(base.failed + base.limited)
                 .arg(base.p99Ms, 0, 'f', 1)
                 .arg(listenOverflows() - overflows)
                 .arg(used * 1e6 / std::max(1.0, run.rate * seconds), 0, 'f', 0));
        report(QStringLiteral("relay / trivial server, %1 clients").arg(clients), run.rate / base.rate,
               QStringLiteral("x"), clients == 64 ? 0.8 : 0.0, true);
    }
}

void slowloris(double seconds)
{
    // The relay's own bounds, without the address rate the clients of one address would hit.
    RelayProcess relay;
    if (!relay.start({QStringLiteral("--rate"), QStringLiteral("0")}))
        qFatal("relay did not start");
    const Run quiet = measure(relay.origin, 8, seconds, 0, 2000);
    Run attacked;
    {
        Slowloris attack("127.0.0.2", relay.port, 300);
        while (attack.opened() < 300)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        attacked = measure(relay.origin, 8, seconds, 0, 2000);
        note(QStringLiteral("slowloris: %1 connections opened from 127.0.0.2").arg(attack.opened()));
    }
    note(QStringLiteral("8 clients: %1 exchanges/s and p99 %2 ms during the slowloris (%3 failed), %4/s and p99 %5 ms "
                        "without it")
             .arg(attacked.rate, 0, 'f', 0)
             .arg(attacked.p99Ms, 0, 'f', 1)
             .arg(attacked.failed + attacked.limited)
             .arg(quiet.rate, 0, 'f', 0)
             .arg(quiet.p99Ms, 0, 'f', 1));
    report(QStringLiteral("p99 during a slowloris of 300 sockets from one address (the client gives up at 5500)"),
           attacked.p99Ms, QStringLiteral("ms"), 1000, false);
    report(QStringLiteral("exchanges/s during the slowloris / without it"), attacked.rate / quiet.rate,
           QStringLiteral("x"), 0.8, true);
}

void fullStore(double seconds)
{
    RelayProcess relay;
    if (!relay.start(unbounded))
        qFatal("relay did not start");
    const int clients = 64;
    const int stored = 62; // channels of each client
    // Every other exchange asks for a new channel: stored while there is room, 503 once the
    // store holds its 20000 channels. Before: a few thousand channels, room for every new one.
    const Run before = measure(relay.origin, clients, seconds, 0, stored, 100000);
    std::vector<std::thread> fillers;
    std::atomic<int> next{1000000000};
    for (int f = 0; f < 16; ++f)
        fillers.emplace_back([&] {
            for (int n = next++; n < 1000020000; n = next++)
                LinkWire::exchange(relay.origin, secretOf(n), true, {{QStringLiteral("n"), n}});
        });
    for (std::thread &t : fillers)
        t.join();
    if (LinkWire::exchange(relay.origin, secretOf(1), true, {{QStringLiteral("n"), 1}}).error != QLatin1String("limited"))
        qFatal("the store did not fill");
    const Run full = measure(relay.origin, clients, seconds, 0, stored, 200000000);
    note(QStringLiteral("%1 clients, every other exchange on a new channel: %2/s before the store was full (%3 not "
                        "answered 200/204), %4/s full (%5 answered 503, %6 failed, p99 %7 ms)")
             .arg(clients)
             .arg(before.rate, 0, 'f', 0)
             .arg(before.limited + before.failed)
             .arg(full.rate, 0, 'f', 0)
             .arg(full.limited)
             .arg(full.failed)
             .arg(full.p99Ms, 0, 'f', 1));
    report(QStringLiteral("exchanges/s with the store full / before"), full.rate / before.rate, QStringLiteral("x"), 0.8,
           true);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::max(0.2, QByteArray(argv[1]).toDouble()) : 2.0;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    throughput(seconds);
    slowloris(seconds);
    fullStore(seconds);
    curl_global_cleanup();
    return allMet ? 0 : 1;
}
