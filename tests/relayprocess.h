#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

// The project's relay as a program of its own, plain HTTP on 127.0.0.1 on a port it picks.
struct RelayProcess {
    QProcess process;
    QString origin; // "http://127.0.0.1:PORT" once listening
    quint16 port = 0;

    bool start(const QStringList &options = {})
    {
        process.start(QDir(QStringLiteral(QUILBEX_BINARY_DIR)).filePath(QStringLiteral("relay/quilbex-relay")),
                      QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} + options);
        while (process.waitForReadyRead(10000)) {
            while (process.canReadLine()) {
                const QByteArray line = process.readLine().trimmed();
                if (line.startsWith("listening http://127.0.0.1:")) {
                    origin = QString::fromLatin1(line.mid(10));
                    port = quint16(line.mid(line.lastIndexOf(':') + 1).toUInt());
                    return true;
                }
            }
        }
        return false;
    }

    ~RelayProcess()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished();
        }
    }
};

// A non-blocking TCP connection to the relay from the given loopback address; -1 on failure.
inline int connectFrom(const char *source, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&from), sizeof from) != 0
        || (::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// Sockets from one address that send a request's headers a byte at a time and never finish,
// each opened again as soon as the relay closes it; on a thread of their own until destroyed.
class Slowloris {
public:
    Slowloris(const char *source, quint16 port, int sockets)
        : m_thread([this, source, port, sockets] { run(source, port, sockets); })
    {
    }
    ~Slowloris()
    {
        m_stop = true;
        m_thread.join();
    }
    // Connections opened so far; past the number of sockets once the relay closed some.
    int opened() const { return m_opened; }

private:
    void run(const char *source, quint16 port, int sockets)
    {
        const QByteArray head = "POST /v1/exchange HTTP/1.1\r\nHost: relay\r\nX-Pad: " + QByteArray(8000, 'p');
        std::vector<int> fds(size_t(sockets), -1);
        std::vector<int> sent(size_t(sockets), 0);
        for (int round = 0; !m_stop && round < 3000; ++round) {
            for (size_t i = 0; i < fds.size(); ++i) {
                char sink[512];
                if (fds[i] >= 0) {
                    const ssize_t got = ::recv(fds[i], sink, sizeof sink, MSG_DONTWAIT);
                    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                        || (::send(fds[i], head.constData() + sent[i] % head.size(), 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0
                            && errno != EAGAIN && errno != ENOTCONN)) {
                        ::close(fds[i]);
                        fds[i] = -1;
                    } else {
                        ++sent[i];
                    }
                }
                if (fds[i] < 0 && (fds[i] = connectFrom(source, port)) >= 0) {
                    sent[i] = 0;
                    ++m_opened;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (const int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }

    std::atomic<bool> m_stop{false};
    std::atomic<int> m_opened{0};
    std::thread m_thread;
};

// TcpExt ListenOverflows of the calling thread's network namespace; -1 when unreadable.
inline qint64 listenOverflows()
{
    QFile file(QStringLiteral("/proc/thread-self/net/netstat"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].startsWith("TcpExt:") || !lines[i + 1].startsWith("TcpExt:"))
            continue;
        const QList<QByteArray> names = lines[i].simplified().split(' ');
        const QList<QByteArray> values = lines[i + 1].simplified().split(' ');
        const int at = int(names.indexOf("ListenOverflows"));
        return at > 0 && at < values.size() ? values[at].toLongLong() : -1;
    }
    return -1;
}
