/*
 * Accepts TCP connections on an IPv4 address and runs a handler for each on its own thread, with
 * waits that a shutdown can cut short. Listener::start binds the port and starts the accept loop,
 * which wraps each client in a Connection for the handler. The two share an eventfd: stop writes
 * to it once and nothing here reads it back, so it stays readable and wakes each poll that watches
 * it. In hang mode no thread accepts, and the listener fills its own queue instead.
 */
#include "simlistener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace Sim {
namespace {

constexpr int fillerConnectWaitMs = 300;
constexpr int maxFillers = 16;

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

bool toSockaddr(const QString &address, quint16 port, sockaddr_in *out)
{
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    return inet_pton(AF_INET, address.toLatin1().constData(), &out->sin_addr) == 1;
}

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

// Steady time for measuring intervals, unaffected by changes to the system clock. It is not a
// date.
qint64 monotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

Connection::Connection(int fd, int stopFd, quint16 localPort)
    : m_fd(fd)
    , m_stopFd(stopFd)
    , m_localPort(localPort)
{
}

// The connection owns its socket but only borrows the stop descriptor, which the listener closes.
Connection::~Connection()
{
    ::shutdown(m_fd, SHUT_WR);
    ::close(m_fd);
}

bool Connection::stopping() const
{
    pollfd p{m_stopFd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// True means the socket has an event, which may be an error or hang-up that the next recv or send
// then reports. Timeout, poll failure and stop all give false, and stop wins over waiting data. A
// negative timeout waits without limit.
bool Connection::wait(short events, int timeoutMs)
{
    const qint64 deadline = timeoutMs < 0 ? -1 : monotonicMs() + timeoutMs;
    for (;;) {
        pollfd fds[2] = {{m_fd, events, 0}, {m_stopFd, POLLIN, 0}};
        // The time left is worked out again after a signal: with 500 ms and an interruption at
        // 200, the next poll gets 300. The floor of 0 matters because a negative value would make
        // poll wait forever.
        const int left = deadline < 0 ? -1 : int(std::max<qint64>(0, deadline - monotonicMs()));
        const int n = ::poll(fds, 2, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || (fds[1].revents & POLLIN))
            return false;
        return fds[0].revents != 0;
    }
}

// Appends at most one chunk of 16384 bytes and keeps what the buffer already held. A timeout or a
// stop counts as failed; closed means the peer ended its side.
Connection::ReadResult Connection::read(QByteArray &into, int timeoutMs)
{
    if (!wait(POLLIN, timeoutMs))
        return failed;
    char chunk[16384];
    const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
    if (n < 0)
        return failed;
    if (n == 0)
        return closed;
    into.append(chunk, int(n));
    return data;
}

bool Connection::write(const QByteArray &bytes)
{
    qint64 sent = 0;
    while (sent < bytes.size()) {
        if (!wait(POLLOUT, -1))
            return false;
        // send may take only part of the bytes, hence the loop. Without MSG_NOSIGNAL, writing to a
        // closed peer would raise SIGPIPE and could end the whole process.
        const ssize_t n = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        sent += n;
    }
    return true;
}

// True when the full time has passed, false when the listener is stopping. Zero or less does not
// wait but still reports a stop.
bool Connection::pause(int ms)
{
    if (ms <= 0)
        return !stopping();
    pollfd p{m_stopFd, POLLIN, 0};
    const qint64 deadline = monotonicMs() + ms;
    for (;;) {
        const qint64 left = deadline - monotonicMs();
        if (left <= 0)
            return true;
        const int n = ::poll(&p, 1, int(left));
        if (n > 0)
            return false;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

void Connection::holdUntilClosed()
{
    QByteArray discard;
    while (read(discard, -1) == data)
        discard.clear();
}

Listener::Listener(const QString &address, quint16 port, Handler handler, Mode mode)
    : m_address(address)
    , m_port(port)
    , m_handler(std::move(handler))
    , m_mode(mode)
{
}

Listener::~Listener()
{
    stop();
}

bool Listener::start(QString *error)
{
    const QString where = m_address + QLatin1Char(':') + QString::number(m_port);
    // The errno text is built before this runs, so the closing calls in stop cannot overwrite the
    // reason.
    auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("cannot listen on %1: %2").arg(where, why);
        stop();
        return false;
    };
    sockaddr_in addr{};
    if (!toSockaddr(m_address, m_port, &addr))
        return fail(QStringLiteral("not an IPv4 address"));
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stopFd < 0)
        return fail(errnoText(errno));
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return fail(errnoText(errno));
    const int on = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(m_fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0)
        return fail(errnoText(errno));
    // Storing the real port lets fillBacklog connect to it and gives each Connection the right
    // local port.
    if (m_port == 0) { // the kernel picked one
        socklen_t length = sizeof addr;
        if (::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &length) != 0)
            return fail(errnoText(errno));
        m_port = ntohs(addr.sin_port);
    }
    if (::listen(m_fd, m_mode == Mode::hang ? 0 : SOMAXCONN) != 0)
        return fail(errnoText(errno));
    if (m_mode == Mode::hang)
        fillBacklog();
    else
        m_acceptor = std::thread([this] { acceptLoop(); });
    return true;
}

// The acceptor is joined first so no worker can be added while the list is emptied. Descriptors
// close last because the threads still poll them. A repeated call, as from the destructor, finds
// nothing left to do.
void Listener::stop()
{
    if (m_stopFd >= 0) {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_stopFd, &one, sizeof one);
    }
    if (m_acceptor.joinable())
        m_acceptor.join();
    {
        std::lock_guard<std::mutex> guard(m_workersLock);
        for (auto &worker : m_workers) {
            if (worker->thread.joinable())
                worker->thread.join();
        }
        m_workers.clear();
    }
    for (int &fd : m_fillers)
        closeFd(fd);
    m_fillers.clear();
    closeFd(m_fd);
    closeFd(m_stopFd);
}

// Linux drops a SYN while the accept queue is full. With a backlog of 0 the queue holds
// one connection; our own connections fill it, so every later connect waits for a
// SYN-ACK that never comes.
void Listener::fillBacklog()
{
    sockaddr_in addr{};
    toSockaddr(m_address, m_port, &addr);
    for (int i = 0; i < maxFillers; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return;
        const int rc = ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
        bool connected = rc == 0;
        // The socket also becomes writable when a connect fails, so SO_ERROR decides. A connect
        // still unfinished after 300 ms is taken to mean that the queue is full, which ends the
        // filling.
        if (!connected && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int soError = 0;
            socklen_t len = sizeof soError;
            connected = ::poll(&p, 1, fillerConnectWaitMs) > 0
                && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0;
        }
        if (!connected) {
            closeFd(fd);
            return;
        }
        m_fillers.push_back(fd);
    }
}

// Joins only workers that have set done, their last step, so the accept loop is barely held up.
// The rest stay until a later accept or stop.
void Listener::reapFinished()
{
    std::lock_guard<std::mutex> guard(m_workersLock);
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if ((*it)->done.load()) {
            (*it)->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

void Listener::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (fds[1].revents & POLLIN))
            return;
        const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        reapFinished();
        if (m_gauge)
            m_gauge->enter();
        auto worker = std::make_unique<Worker>();
        Worker *w = worker.get();
        // Held until the worker is in the list, since the list is changed only under this lock.
        std::lock_guard<std::mutex> guard(m_workersLock);
        w->thread = std::thread([this, client, w] {
            {
                // The inner block destroys the connection, closing its socket, before the gauge is
                // left and done is set.
                Connection connection(client, m_stopFd, m_port);
                m_handler(connection);
            }
            if (m_gauge)
                m_gauge->leave();
            w->done.store(true);
        });
        m_workers.push_back(std::move(worker));
    }
}

} // namespace Sim
