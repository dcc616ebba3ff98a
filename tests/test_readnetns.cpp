// A known Antminer whose TCP API is closed, read through the web panel alone with the MAC
// from the kernel's real neighbour table. Two network namespaces of the test's own: "app"
// (veth 10.77.0.2/24, where quilbex-read runs) and "farm" (the miner 10.77.0.10 on a macvlan
// with a MAC of its own, served by quilbex-sim). Nothing leaves the namespaces; skips where
// they cannot be made (not root, no iproute2).
#include "netns.h"

#include <QtTest>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

namespace {

const QString appStem = "qb-rd-a-";
const QString farmStem = "qb-rd-f-";
const QString appNs = NetNs::ownName(appStem);
const QString farmNs = NetNs::ownName(farmStem);
const QString lanLink = NetNs::ownName("qrda");
const QString peerLink = NetNs::ownName("qrdf");
const QString minerLink = NetNs::ownName("qrdm");
const QString minerMac = "02:51:00:00:00:10";

// The read tool and the commands run inside the namespaces get more time than a plain ip call.
constexpr int slowTimeoutMs = 30000;

using NetNs::ip;
using NetNs::run;

} // namespace

class TestReadNetns : public QObject {
    Q_OBJECT

public:
    ~TestReadNetns() override { teardown(); }

private:
    NetNs::Owned namespaces;
    QTemporaryDir dir;
    QProcess sim;

    void teardown()
    {
        if (sim.state() != QProcess::NotRunning) {
            sim.terminate();
            if (!sim.waitForFinished(5000))
                sim.kill();
            sim.waitForFinished();
        }
        namespaces.removeAll();
    }

    QJsonObject read(const QStringList &args)
    {
        QByteArray out;
        const QString tool = QUILBEX_BINARY_DIR "/tools/quilbex-read";
        if (!run("ip", QStringList{"netns", "exec", appNs, tool} + args, &out, slowTimeoutMs))
            return {};
        return QJsonDocument::fromJson(out).object();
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
        QVERIFY(ip({"-n", appNs, "addr", "add", "10.77.0.2/24", "dev", lanLink}));
        QVERIFY(ip({"-n", appNs, "link", "set", lanLink, "up"}));
        QVERIFY(ip({"-n", farmNs, "link", "set", peerLink, "up"}));
        QVERIFY(run("ip", {"netns", "exec", farmNs, "sysctl", "-qw", "net.ipv4.conf.all.arp_ignore=1",
                           "net.ipv4.conf.all.arp_announce=2"},
                    nullptr, slowTimeoutMs));
        QVERIFY(ip({"-n", farmNs, "link", "add", minerLink, "link", peerLink, "type", "macvlan", "mode", "bridge"}));
        QVERIFY(ip({"-n", farmNs, "link", "set", minerLink, "address", minerMac}));
        QVERIFY(ip({"-n", farmNs, "addr", "add", "10.77.0.10/24", "dev", minerLink}));
        QVERIFY(ip({"-n", farmNs, "link", "set", minerLink, "up"}));

        // The app namespace must be the test's own before anything is sent from it: only
        // its loopback and the veth.
        QByteArray links;
        QVERIFY(run("ip", {"-n", appNs, "-o", "link", "show"}, &links, slowTimeoutMs));
        QCOMPARE(links.trimmed().split('\n').size(), 2);
        QVERIFY(links.contains(lanLink.toLatin1()));

        QVERIFY(dir.isValid());
        const QByteArray config = "{\"miners\":[{\"address\":\"10.77.0.10\",\"ports\":{\"4028\":null,\"4433\":null},"
                                  "\"web\":{\"password\":\"Netns-Pass-1\",\"systemInfo\":{\"json\":{"
                                  "\"minertype\":\"Antminer S19\",\"macaddr\":\"02:51:00:00:00:10\"}},"
                                  "\"stats\":{\"json\":{\"STATS\":[{\"rate_5s\":95000,\"rate_avg\":94000,"
                                  "\"rate_unit\":\"GH/s\",\"miner-mode\":0}]}}}}]}";
        QFile file(dir.filePath("farm.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(config);
        file.close();
        sim.setProcessChannelMode(QProcess::MergedChannels);
        sim.start("ip", {"netns", "exec", farmNs, QUILBEX_BINARY_DIR "/sim/quilbex-sim", "--config", file.fileName()});
        QVERIFY(sim.waitForStarted());
        QByteArray said;
        for (int i = 0; i < 100 && !said.contains('\n') && sim.state() == QProcess::Running; ++i) {
            sim.waitForReadyRead(100);
            said += sim.readAll();
        }
        QVERIFY2(said.startsWith("ready"), said.constData());
    }

    void cleanupTestCase() { teardown(); }

    void webOnlyThroughTheNeighbourTable()
    {
        const QJsonObject d = read({"10.77.0.10", "--mac", minerMac, "--brand", "Antminer", "--web-user", "root",
                                    "--web-password", "Netns-Pass-1"});
        QVERIFY(d.value("online").toBool());
        QVERIFY(d.value("webOnly").toBool());
        QCOMPARE(d.value("access").toInt(), 1);
        QCOMPARE(d.value("mac").toString(), QString("025100000010"));
        QCOMPARE(d.value("model").toString(), QString("Antminer S19"));
        QCOMPARE(d.value("rate").toDouble(), 95.0);
    }

    void anotherMinerBehindTheAddress()
    {
        const QJsonObject d = read({"10.77.0.10", "--mac", "02:51:00:00:00:11", "--brand", "Antminer", "--web-user",
                                    "root", "--web-password", "Netns-Pass-1"});
        QCOMPARE(d.value("ip").toString(), QString("10.77.0.10"));
        QVERIFY(!d.value("online").toBool());
        QVERIFY(!d.value("webOnly").toBool());
        QCOMPARE(d.value("access").toInt(), 0);
    }
};

QTEST_GUILESS_MAIN(TestReadNetns)
#include "test_readnetns.moc"
