// Reads the kernel's real tables inside network namespaces of its own: an "app" namespace
// with a veth LAN 192.168.50.20/24 (its peer 192.168.50.1 in a "farm" namespace is the
// gateway) and a tun VPN 10.8.0.2/24 that carries 10.20.0.0/16, 192.168.50.128/25 and the
// host 192.168.50.77. The table readers run inside through "ip netns exec"; the one packet
// (a ping to the veth peer) is sent only after the app namespace proved to be the test's
// own. Skips where namespaces cannot be made (not root, no iproute2).
#include "netns.h"

#include <QtTest>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

namespace {

const QString appStem = "qb-nt-a-";
const QString farmStem = "qb-nt-f-";
const QString appNs = NetNs::ownName(appStem);
const QString farmNs = NetNs::ownName(farmStem);
const QString lanLink = NetNs::ownName("qnta");
const QString peerLink = NetNs::ownName("qntf");
const QString tunLink = NetNs::ownName("qntt");
const QString peerMac = "02:42:c0:a8:32:01";

using NetNs::ip;
using NetNs::run;

// A tun device created inside the namespace by a thread that entered it; the device keeps
// its carrier while the returned descriptor stays open.
int tunInside(const QString &ns, const QString &name)
{
    int fd = -1;
    NetNs::inside(ns, [&] {
        fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return;
        ifreq request{};
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strncpy(request.ifr_name, name.toLatin1().constData(), IFNAMSIZ - 1);
        if (::ioctl(fd, TUNSETIFF, &request) != 0) {
            ::close(fd);
            fd = -1;
        }
    });
    return fd;
}

// The kernel publishes a link's operational state a moment after its carrier comes up.
bool waitUntilUp(const QString &ns, const QString &name)
{
    for (int i = 0; i < 50; ++i) {
        QByteArray out;
        if (run("ip", {"-n", ns, "-o", "link", "show", name}, &out) && out.contains(",LOWER_UP")
            && !out.contains("state DOWN") && !out.contains("state LOWERLAYERDOWN"))
            return true;
        QThread::msleep(100);
    }
    return false;
}

} // namespace

class TestNetns : public QObject {
    Q_OBJECT

public:
    ~TestNetns() override { teardown(); }

private:
    NetNs::Owned namespaces;
    bool isolated = false;
    int tunFd = -1;

    void teardown()
    {
        if (tunFd >= 0)
            ::close(tunFd);
        tunFd = -1;
        namespaces.removeAll();
    }

    // The netinfo tool run inside the app namespace: its lines keyed by "address", the
    // choices under "choice N".
    QHash<QString, QJsonObject> netinfo(const QStringList &addresses)
    {
        QByteArray out;
        const QString tool = QUILBEX_BINARY_DIR "/tools/quilbex-netinfo";
        if (!run("ip", QStringList{"netns", "exec", appNs, tool} + addresses, &out))
            return {};
        QHash<QString, QJsonObject> lines;
        int choice = 0;
        for (const QByteArray &line : out.split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.isEmpty())
                continue;
            lines.insert(o.contains("address") ? o.value("address").toString() : "choice " + QString::number(choice++),
                         o);
        }
        return lines;
    }

private slots:
    void initTestCase()
    {
        if (const QString why = NetNs::unavailable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        const NetNs::Pair made = NetNs::makePair(namespaces, appStem, farmStem, lanLink, peerLink);
        if (made == NetNs::Pair::unsupported)
            QSKIP("this machine cannot make network namespaces (ip netns add failed)");
        QVERIFY(made == NetNs::Pair::made);
        // Every device is made inside the namespaces; nothing touches this machine's own.
        QVERIFY(ip({"-n", farmNs, "link", "set", peerLink, "address", peerMac}));
        QVERIFY(ip({"-n", farmNs, "addr", "add", "192.168.50.1/24", "dev", peerLink}));
        QVERIFY(ip({"-n", farmNs, "link", "set", peerLink, "up"}));
        QVERIFY(ip({"-n", appNs, "addr", "add", "192.168.50.20/24", "dev", lanLink}));
        QVERIFY(ip({"-n", appNs, "link", "set", lanLink, "up"}));
        QVERIFY(ip({"-n", appNs, "route", "add", "default", "via", "192.168.50.1"}));

        tunFd = tunInside(appNs, tunLink);
        if (tunFd < 0)
            QSKIP("cannot make a tun device inside the namespace (no /dev/net/tun?)");
        QVERIFY(ip({"-n", appNs, "addr", "add", "10.8.0.2/24", "dev", tunLink}));
        QVERIFY(ip({"-n", appNs, "link", "set", tunLink, "up"}));
        QVERIFY(ip({"-n", appNs, "route", "add", "10.20.0.0/16", "via", "10.8.0.1", "dev", tunLink}));
        QVERIFY(ip({"-n", appNs, "route", "add", "192.168.50.128/25", "dev", tunLink}));
        QVERIFY(ip({"-n", appNs, "route", "add", "192.168.50.77/32", "dev", tunLink}));

        QVERIFY(waitUntilUp(appNs, lanLink));
        QVERIFY(waitUntilUp(appNs, tunLink));

        // The app namespace must be the test's own before anything is sent from it: another
        // namespace than this process's, holding exactly the links made here.
        QString why;
        QVERIFY2(NetNs::isOwn(appNs, {"lo", lanLink, tunLink}, &why), qPrintable(why));
        isolated = true;
    }

    void cleanupTestCase() { teardown(); }

    void choices()
    {
        const QHash<QString, QJsonObject> lines = netinfo({});
        QCOMPARE(lines.size(), 1);
        const QJsonObject c = lines.value("choice 0");
        QCOMPARE(c.value("name").toString(), lanLink);
        QCOMPARE(c.value("ip").toString(), QStringLiteral("192.168.50.20"));
        QCOMPARE(c.value("prefix").toInt(), 24);
        QCOMPARE(c.value("large").toBool(), false);
        QCOMPARE(c.value("wireless").toBool(), false);
        // Gateway, own address, the VPN's /25 and its host route are left out.
        QCOMPARE(c.value("ranges").toString(),
                 QStringLiteral("192.168.50.2-192.168.50.19\n192.168.50.21-192.168.50.76\n192.168.50.78-192.168.50.127"));
    }

    void route_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("prefix");
        QTest::addColumn<QString>("nextHop");
        QTest::addColumn<bool>("overlap");
        QTest::newRow("through the tunnel") << "10.20.0.5" << 0 << 16 << "10.8.0.1" << false;
        QTest::newRow("host route through the tunnel") << "192.168.50.77" << 0 << 32 << "0.0.0.0" << true;
        QTest::newRow("lan") << "192.168.50.30" << 2 << 0 << "" << false;
        QTest::newRow("lan part routed to the tunnel") << "192.168.50.200" << 2 << 0 << "" << false;
        QTest::newRow("own address") << "192.168.50.20" << 2 << 0 << "" << false;
        QTest::newRow("the gateway") << "192.168.50.1" << 2 << 0 << "" << false;
        QTest::newRow("own vpn address") << "10.8.0.2" << 2 << 0 << "" << false;
        QTest::newRow("through the lan gateway") << "10.99.0.5" << 4 << 0 << "" << false;
        QTest::newRow("vpn subnet's network address") << "10.20.0.0" << 1 << 0 << "" << false;
    }

    void route()
    {
        QFETCH(QString, address);
        QFETCH(int, code);
        QFETCH(int, prefix);
        QFETCH(QString, nextHop);
        QFETCH(bool, overlap);
        const QJsonObject p = netinfo({address}).value(address);
        QVERIFY(!p.isEmpty());
        QCOMPARE(p.value("code").toInt(), code);
        QCOMPARE(p.value("overlap").toBool(), overlap);
        if (code != 0)
            return;
        QCOMPARE(p.value("alias").toString(), tunLink);
        QCOMPARE(p.value("source").toString(), QStringLiteral("10.8.0.2"));
        QCOMPARE(p.value("destination").toString(), address);
        QCOMPARE(p.value("prefix").toInt(), prefix);
        QCOMPARE(p.value("nextHop").toString(), nextHop);
        QVERIFY(p.value("interfaceIndex").toInt() > 0);
    }

    void neighbour()
    {
        QVERIFY2(isolated, "not inside the test's own namespace: nothing is sent");
        QCOMPARE(netinfo({"192.168.50.1"}).value("192.168.50.1").value("mac").toString(), QString());
        QVERIFY(run("ip", {"netns", "exec", appNs, "ping", "-c", "1", "-W", "2", "192.168.50.1"}));
        const QHash<QString, QJsonObject> lines = netinfo({"192.168.50.1", "192.168.50.30", "10.20.0.5"});
        QCOMPARE(lines.value("192.168.50.1").value("mac").toString(), QString(peerMac).remove(':'));
        QCOMPARE(lines.value("192.168.50.30").value("mac").toString(), QString());
        QCOMPARE(lines.value("10.20.0.5").value("mac").toString(), QString());
    }
};

QTEST_GUILESS_MAIN(TestNetns)
#include "test_netns.moc"
