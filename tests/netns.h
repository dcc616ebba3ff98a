#pragma once

// Network namespaces of a test's own: the tools to make them, to check that a namespace is
// the test's and not this machine's, and to run code inside one. Everything a test sends
// from inside such a namespace stays in it.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <thread>

namespace NetNs {

inline QString path(const QString &name)
{
    return QStringLiteral("/run/netns/") + name;
}

inline ino_t inodeOf(const QString &file)
{
    struct stat st {};
    return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? st.st_ino : 0;
}

// The name of a namespace or link of this process: the stem followed by the process id,
// by which removeStale() tells the ones whose process is gone.
inline QString ownName(const QString &stem)
{
    return stem + QString::number(::getpid());
}

// Runs a program to its end (15 s at most unless told); true when it exited with 0.
inline bool run(const QString &program, const QStringList &args, QByteArray *out = nullptr, int timeoutMs = 15000)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

inline bool ip(const QStringList &args)
{
    return run(QStringLiteral("ip"), args);
}

// Why this machine cannot make network namespaces for a test, empty when it can: they need
// root and iproute2's ip. A test skips with the reason.
inline QString unavailable()
{
    if (::geteuid() != 0)
        return QStringLiteral("network namespaces need root; not running as root");
    if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty())
        return QStringLiteral("network namespaces need iproute2's ip, which is not installed");
    return {};
}

// Removes the namespaces "<prefix><pid>" of earlier runs whose process is gone (killed
// before they cleaned up).
inline void removeStale(const QString &prefix)
{
    const QStringList names = QDir(QStringLiteral("/run/netns")).entryList({prefix + QLatin1Char('*')}, QDir::Files);
    for (const QString &name : names) {
        bool ok = false;
        const int owner = name.mid(prefix.size()).toInt(&ok);
        if (ok && owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH)
            ip({QStringLiteral("netns"), QStringLiteral("del"), name});
    }
}

// Namespaces made by a test, deleted when it ends (also when it fails half-way).
class Owned {
public:
    Owned() = default;
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    ~Owned() { removeAll(); }

    bool add(const QString &name)
    {
        if (!ip({QStringLiteral("netns"), QStringLiteral("add"), name}))
            return false;
        m_names.append(name);
        return true;
    }

    void removeAll()
    {
        for (const QString &name : std::as_const(m_names))
            ip({QStringLiteral("netns"), QStringLiteral("del"), name});
        m_names.clear();
    }

private:
    QStringList m_names;
};

// How makePair() went: both namespaces and their veth made; this machine cannot make
// namespaces at all (the test skips); or a step after the first failed (the test fails).
enum class Pair { made, unsupported, failed };

// The two namespaces of a test, "<appStem><pid>" and "<farmStem><pid>" (earlier runs' leftovers
// removed first), with loopback up in both and a veth pair between them: appLink in the
// program's namespace, farmLink in the farm's. Addresses and link states are the test's.
inline Pair makePair(Owned &owned, const QString &appStem, const QString &farmStem, const QString &appLink,
                     const QString &farmLink)
{
    removeStale(appStem);
    removeStale(farmStem);
    const QString app = ownName(appStem);
    const QString farm = ownName(farmStem);
    if (!owned.add(app))
        return Pair::unsupported;
    const QString n = QStringLiteral("-n");
    const bool made = owned.add(farm)
        && ip({n, app, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")})
        && ip({n, farm, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")})
        && ip({n, app, QStringLiteral("link"), QStringLiteral("add"), appLink, QStringLiteral("type"), QStringLiteral("veth"),
               QStringLiteral("peer"), QStringLiteral("name"), farmLink, QStringLiteral("netns"), farm});
    return made ? Pair::made : Pair::failed;
}

// The sorted link names of a namespace; empty when they cannot be read.
inline QStringList links(const QString &ns)
{
    QByteArray out;
    if (!run(QStringLiteral("ip"), {QStringLiteral("-n"), ns, QStringLiteral("-o"), QStringLiteral("link"), QStringLiteral("show")}, &out))
        return {};
    QStringList names;
    for (const QByteArray &line : out.split('\n')) {
        if (!line.trimmed().isEmpty())
            names << QString::fromLatin1(line.split(':').value(1).trimmed()).section(QLatin1Char('@'), 0, 0);
    }
    names.sort();
    return names;
}

// The namespace is the test's own: another one than this process's, holding exactly the
// expected links. Checked before anything is sent from it.
inline bool isOwn(const QString &ns, QStringList expected, QString *why)
{
    if (inodeOf(path(ns)) == 0) {
        *why = QStringLiteral("the namespace does not exist");
        return false;
    }
    if (inodeOf(path(ns)) == inodeOf(QStringLiteral("/proc/self/ns/net"))) {
        *why = QStringLiteral("the namespace is this machine's own");
        return false;
    }
    expected.sort();
    const QStringList names = links(ns);
    if (names != expected) {
        *why = QStringLiteral("unexpected links: ") + names.join(QLatin1Char(' '));
        return false;
    }
    return true;
}

// Moves the calling thread into the namespace and proves it is there; false when it could
// not enter.
inline bool join(const QString &ns)
{
    const int fd = ::open(QFile::encodeName(path(ns)).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return entered && inodeOf(QStringLiteral("/proc/thread-self/ns/net")) == inodeOf(path(ns));
}

// Runs work on a thread that entered the namespace; false when it could not enter (work
// then does not run). Sockets the work creates belong to that namespace.
inline bool inside(const QString &ns, const std::function<void()> &work)
{
    bool entered = false;
    std::thread worker([&] {
        entered = join(ns);
        if (entered)
            work();
    });
    worker.join();
    return entered;
}

} // namespace NetNs
