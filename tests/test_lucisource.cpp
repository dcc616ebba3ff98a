// The web-panel session leaves from the address that faces the miner. Inside network
// namespaces of its own: an "app" namespace whose veth holds 10.77.0.20/24 (the kernel's
// choice: the only subnet route names it as source) and 10.77.0.30/25 without a route of
// its own (the longer prefix, so the program's choice), and a "farm" namespace holding the
// simulated panel on 10.77.0.10:443. Threads enter the namespaces; the panel sees which
// address the login came from. Nothing is sent before the app namespace proved to be the
// test's own. Skips where namespaces cannot be made (not root, no iproute2).
#include "luciserver.h"
#include "lucihttp.h"
#include "minerrpc.h"
#include "pools.h"
#include "simulator.h"

#include <QProcess>
#include <QtTest>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace {

const QString pid = QString::number(QCoreApplication::applicationPid());
const QString appNs = "qb-ls-a-" + pid;
const QString farmNs = "qb-ls-f-" + pid;
const QString appLink = "qlsa" + pid;
const QString farmLink = "qlsf" + pid;

QString nsPath(const QString &name)
{
    return "/run/netns/" + name;
}

ino_t inodeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

bool run(const QString &program, const QStringList &args, QByteArray *out = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(15000)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool ip(const QStringList &args)
{
    return run("ip", args);
}

// Runs work on a thread that entered the namespace; false when it could not enter.
bool inside(const QString &ns, const std::function<void()> &work)
{
    bool entered = false;
    std::thread worker([&] {
        const int fd = ::open(QFile::encodeName(nsPath(ns)).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        entered = ::setns(fd, CLONE_NEWNET) == 0 && inodeOf("/proc/thread-self/ns/net") == inodeOf(nsPath(ns));
        ::close(fd);
        if (entered)
            work();
    });
    worker.join();
    return entered;
}

void removeStale()
{
    const QStringList names = QDir("/run/netns").entryList({"qb-ls-?-*"}, QDir::Files);
    for (const QString &name : names) {
        bool ok = false;
        const int owner = name.section('-', 3).toInt(&ok);
        if (ok && owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH)
            ip({"netns", "del", name});
    }
}

} // namespace

class TestLuciSource : public QObject {
    Q_OBJECT

public:
    ~TestLuciSource() override { teardown(); }

private:
    bool made = false;

    void teardown()
    {
        if (made) {
            ip({"netns", "del", appNs});
            ip({"netns", "del", farmNs});
        }
        made = false;
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
        if (::geteuid() != 0)
            QSKIP("network namespaces need root; not running as root");
        if (QStandardPaths::findExecutable("ip").isEmpty())
            QSKIP("network namespaces need iproute2's ip, which is not installed");
        removeStale();
        if (!ip({"netns", "add", appNs}))
            QSKIP("this machine cannot make network namespaces (ip netns add failed)");
        made = true;
        QVERIFY(ip({"netns", "add", farmNs}));
        QVERIFY(ip({"-n", appNs, "link", "set", "lo", "up"}));
        QVERIFY(ip({"-n", farmNs, "link", "set", "lo", "up"}));
        QVERIFY(ip({"-n", appNs, "link", "add", appLink, "type", "veth", "peer", "name", farmLink, "netns", farmNs}));
        QVERIFY(ip({"-n", appNs, "addr", "add", "10.77.0.20/24", "dev", appLink}));
        QVERIFY(ip({"-n", appNs, "addr", "add", "10.77.0.30/25", "dev", appLink, "noprefixroute"}));
        QVERIFY(ip({"-n", farmNs, "addr", "add", "10.77.0.10/24", "dev", farmLink}));
        QVERIFY(ip({"-n", appNs, "link", "set", appLink, "up"}));
        QVERIFY(ip({"-n", farmNs, "link", "set", farmLink, "up"}));
    }

    void cleanupTestCase()
    {
        teardown();
        curl_global_cleanup();
    }

    void loginLeavesFromTheAddressFacingTheMiner()
    {
        // The app namespace must be the test's own: not this process's, holding only the
        // links made here.
        QVERIFY(inodeOf(nsPath(appNs)) != 0);
        QVERIFY2(inodeOf(nsPath(appNs)) != inodeOf("/proc/self/ns/net"), "the app namespace is this machine's own");
        QByteArray links;
        QVERIFY(run("ip", {"-n", appNs, "-o", "link", "show"}, &links));
        QStringList names;
        for (const QByteArray &line : links.split('\n')) {
            if (!line.trimmed().isEmpty())
                names << QString::fromLatin1(line.split(':').value(1).trimmed()).section('@', 0, 0);
        }
        names.sort();
        QVERIFY2((names == QStringList{"lo", appLink}), qPrintable("unexpected links: " + names.join(' ')));

        Sim::Simulator sim;
        Sim::LuciPanel panel;
        panel.install(sim, "10.77.0.10");
        QString error;
        bool started = false;
        QVERIFY(inside(farmNs, [&] { started = sim.start(&error); }));
        QVERIFY2(started, qPrintable(error));

        const Sim::LuciPanel::Settings s = panel.settings();
        int login = -1;
        int page = -1;
        QString source;
        QVERIFY(inside(appNs, [&] {
            MinerRpc::detail::resetInterfaceCache();
            source = MinerRpc::lanSource("10.77.0.10");
            LuciHttp::Luci luci;
            luci.handle.reset(curl_easy_init());
            login = luci.login(Pools::Target{"10.77.0.10", "WhatsMiner", s.user, s.password, {}}, nullptr);
            page = luci.request(LuciHttp::logPath, {}, false, true).status;
            MinerRpc::detail::resetInterfaceCache();
        }));
        QCOMPARE(source, QString("10.77.0.30"));
        QCOMPARE(login, 0);
        QCOMPARE(page, 200);
        const QList<Sim::LuciPanel::Entry> log = panel.log();
        QCOMPARE(log.size(), 2);
        for (const Sim::LuciPanel::Entry &entry : log) {
            QCOMPARE(entry.peer.section(':', 0, 0), QString("10.77.0.30"));
            QCOMPARE(entry.local, QString("10.77.0.10:443"));
        }
        QVERIFY(log.at(0).connection != log.at(1).connection);
        sim.stop();
    }
};

QTEST_GUILESS_MAIN(TestLuciSource)
#include "test_lucisource.moc"
