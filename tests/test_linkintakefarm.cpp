// Remote commands taken in by a site window and carried out with the real miner operations,
// on a simulated farm on a private LAN of the test's own (network namespaces built by the farm
// harness): a reboot reaches its Antminer once, a link downgraded during the command posts
// nothing, and a miner swapped during the command is not written. Skips where namespaces
// cannot be made or the real replies are absent.
#include "farmharness.h"
#include "httpminer.h"
#include "linkkit.h"
#include "telemetryread.h"

#include <QtTest>

#include <curl/curl.h>

using namespace LinkKit;

namespace {

const QString steady = QStringLiteral("10.80.0.10");
const QString swapped = QStringLiteral("10.80.0.11");

} // namespace

class TestLinkIntakeFarm : public QObject {
    Q_OBJECT

    FarmHarness::Farm miners;
    Pc pc;
    LinkHub::Link link;

    LinkHub &hub() { return *pc.hub; }

    QStringList writes(const QString &ip)
    {
        QStringList out;
        for (const Sim::HttpRequest &r : miners.simulator()->panel(ip)->requests())
            if ((r.method == "POST" || r.target.startsWith("/cgi-bin/reboot.cgi")) && r.status != 401)
                out << QString::fromLatin1(r.method + ' ' + r.target);
        return out;
    }

    QString mac(const QString &ip) const
    {
        for (const Device &device : link->readings)
            if (device.ip == ip)
                return device.mac;
        return {};
    }

    // Takes in one command for the miner and waits for its end; the answer left on the link.
    QJsonObject run(const QString &ip, const char *action)
    {
        const QString ticket = LinkData::randomId();
        link->tickets.insert(ticket, pc.clock + 32000);
        link->answer = QJsonObject();
        hub().command(link, {{QStringLiteral("id"), LinkData::randomId()},
                             {QStringLiteral("ticket"), ticket},
                             {QStringLiteral("target"), mac(ip)},
                             {QStringLiteral("action"), QJsonDocument::fromJson(action).object()}});
        if (!hub().commandRunning || !QTest::qWaitFor([this] { return !hub().commandRunning; }, 60000))
            return {};
        return link->answer;
    }

private slots:
    void initTestCase()
    {
        const QString why = FarmHarness::enterServed({steady, swapped}, QStringLiteral("10.80.0.2"), 24);
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        QString error;
        QVERIFY(ownKeyring());
        QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
        QVector<FarmHarness::Miner> farm;
        for (const QString &ip : {steady, swapped})
            farm << FarmHarness::controlledS19(ip);
        QVERIFY2(miners.start(farm, &error), qPrintable(error));
    }

    void cleanupTestCase()
    {
        miners.stop();
        curl_global_cleanup();
    }

    // A site window that scanned both miners with the real reads and shares them with control.
    void init()
    {
        pc = Pc();
        pc.prepare();
        pc.fixture.set(QStringLiteral("targets"), steady + QLatin1Char('-') + swapped);
        pc.open();
        Window &window = pc.window();
        window.readDevice = &Telemetry::read;
        window.vault.logins.insert(QStringLiteral("Antminer"), Login{QStringLiteral("root"), QStringLiteral("root")});
        QVERIFY(pc.scan());
        QCOMPARE(hub().candidates().size(), 2);
        pc.freeze(100000);
        pc.freezeSeconds(window.lastScan.toSecsSinceEpoch());
        link = shareDirectly(hub(), true, hub().candidates());
        hub().updateSite(link, window.devices, pc.seconds);
        link->liveUntil = pc.clock + 22000;
        QVERIFY(!mac(steady).isEmpty() && !mac(swapped).isEmpty());
    }

    void cleanup()
    {
        link.reset();
        pc.discard();
    }

    void rebootReachesTheMinerOnce()
    {
        const QStringList before = writes(steady);
        const QJsonObject answer = run(steady, R"({"kind":"reboot"})");
        QCOMPARE(answer.value(QStringLiteral("en")).toString(),
                 QStringLiteral("Reboot accepted. Wait for the miner to reconnect."));
        QCOMPARE(answer.value(QStringLiteral("ok")), QJsonValue(true));
        QCOMPARE(writes(steady).mid(before.size()), QStringList{QStringLiteral("GET /cgi-bin/reboot.cgi")});
        QVERIFY(hub().events.first().endsWith(
            QStringLiteral("  ·  reboot  ·  Reboot accepted. Wait for the miner to reconnect.")));
    }

    // Dropping to view only clears the link's flag at once; the command in flight sends nothing.
    void downgradeDuringTheCommandPostsNothing()
    {
        const std::shared_ptr<std::atomic<bool>> alive = link->alive;
        miners.simulator()->miner(steady)->setObserver(
            [alive](const Sim::Miner &, const Sim::Request &) { alive->store(false); });
        const QStringList before = writes(steady);
        hub().command(link, {{QStringLiteral("id"), LinkData::randomId()},
                             {QStringLiteral("ticket"), [this] {
                                  const QString ticket = LinkData::randomId();
                                  link->tickets.insert(ticket, pc.clock + 32000);
                                  return ticket;
                              }()},
                             {QStringLiteral("target"), mac(steady)},
                             {QStringLiteral("action"), QJsonObject{{QStringLiteral("kind"), QStringLiteral("mode")},
                                                                     {QStringLiteral("mode"), QStringLiteral("Off")}}}});
        QVERIFY(hub().commandRunning);
        QVERIFY(QTest::qWaitFor([this] { return !hub().commandRunning; }, 60000));
        miners.simulator()->miner(steady)->setObserver({});
        QCOMPARE(writes(steady), before);
        QVERIFY(link->answer.isEmpty()); // the link is no longer known: no answer is stored
        QVERIFY(hub().events.first().contains(QStringLiteral("Access, device or state changed. Refresh the readings.")));
    }

    void swappedMinerIsNotWritten_data()
    {
        QTest::addColumn<QByteArray>("action");
        QTest::newRow("reboot") << QByteArray(R"({"kind":"reboot"})");
        QTest::newRow("sleep") << QByteArray(R"({"kind":"mode","mode":"Off"})");
    }

    void swappedMinerIsNotWritten()
    {
        QFETCH(QByteArray, action);
        Sim::Miner &m = *miners.simulator()->miner(swapped);
        m.switchAfter(0, "18:25:36", "19:00:00");
        const QStringList before = writes(swapped);
        const QJsonObject answer = run(swapped, action.constData());
        m.switchAfter(0, QByteArray(), QByteArray());
        QCOMPARE(answer.value(QStringLiteral("en")).toString(),
                 QStringLiteral("Access, device or state changed. Refresh the readings."));
        QCOMPARE(answer.value(QStringLiteral("ok")), QJsonValue(false));
        QCOMPARE(writes(swapped), before);
    }
};

QTEST_MAIN(TestLinkIntakeFarm)
#include "test_linkintakefarm.moc"
