// Remote commands carried out with the real miner operations on a simulated farm on a
// private LAN of the test's own (network namespaces built by the farm harness): a reboot
// reaches its Antminer once, a link downgraded during the command sends nothing, and a
// miner swapped during the command is not written. Skips where namespaces cannot be made.
#include "farmharness.h"
#include "httpminer.h"
#include "linkcommands.h"
#include "telemetryread.h"

#include <QtTest>

#include <curl/curl.h>

#include <atomic>

namespace {

const QString steady = QStringLiteral("10.79.0.10");
const QString swapped = QStringLiteral("10.79.0.11");
const QByteArray firmware = "18:25:36";
const QByteArray otherFirmware = "19:00:00";
const QString changedText = QStringLiteral("Access, device or state changed. Refresh the readings.");

QMap<QString, Login> logins()
{
    return {{QStringLiteral("Antminer"), {QStringLiteral("root"), QStringLiteral("root")}}};
}

} // namespace

class TestLinkExecute : public QObject {
    Q_OBJECT

    FarmHarness::Farm farm;

    Sim::Miner &miner(const QString &ip) { return *farm.simulator()->miner(ip); }

    // What the site last published of the miner: a read with its logins.
    Device reading(const QString &ip)
    {
        return Telemetry::read(ip, Login(), logins().value(QStringLiteral("Antminer")), logins(), QString(), QString());
    }

    // The panel requests that changed something: reboots and posted settings that got past
    // the digest challenge.
    QStringList writes(const QString &ip)
    {
        QStringList out;
        for (const Sim::HttpRequest &r : farm.simulator()->panel(ip)->requests())
            if ((r.method == "POST" || r.target.startsWith("/cgi-bin/reboot.cgi")) && r.status != 401)
                out << QString::fromLatin1(r.method + ' ' + r.target);
        return out;
    }

    LinkCommands::Request request(const QString &ip, const char *action)
    {
        LinkCommands::Request r;
        r.device = reading(ip);
        r.logins = logins();
        r.action = QJsonDocument::fromJson(action).object();
        return r;
    }

private slots:
    void initTestCase()
    {
        const QString why = FarmHarness::enterServed({steady, swapped}, QStringLiteral("10.79.0.2"), 24);
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        QString error;
        QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
        QVector<FarmHarness::Miner> miners;
        for (const QString &ip : {steady, swapped})
            miners << FarmHarness::controlledS19(ip);
        QVERIFY2(farm.start(miners, &error), qPrintable(error));
        const Device d = reading(steady);
        QVERIFY2(d.online && d.brand == QLatin1String("Antminer"), qPrintable(d.model));
    }

    void cleanupTestCase()
    {
        farm.stop();
        curl_global_cleanup();
    }

    void rebootReachesTheMinerOnce()
    {
        LinkCommands::Request r = request(steady, R"({"kind":"reboot"})");
        const QStringList before = writes(steady);
        const QJsonObject answer = LinkCommands::execute(r);
        QCOMPARE(answer.value(QStringLiteral("en")).toString(), QStringLiteral("Reboot accepted. Wait for the miner to reconnect."));
        QVERIFY(answer.value(QStringLiteral("ok")).toBool());
        const QStringList sent = writes(steady).mid(before.size());
        QVERIFY2(sent == QStringList{QStringLiteral("GET /cgi-bin/reboot.cgi")}, qPrintable(sent.join(QLatin1Char(','))));
    }

    // The link's flag cleared while the miner is read again: nothing is sent to it.
    void downgradeDuringTheCommand_data()
    {
        QTest::addColumn<QByteArray>("action");
        QTest::newRow("reboot") << QByteArray(R"({"kind":"reboot"})");
        QTest::newRow("sleep") << QByteArray(R"({"kind":"mode","mode":"Off"})");
    }
    void downgradeDuringTheCommand()
    {
        QFETCH(QByteArray, action);
        LinkCommands::Request r = request(steady, action.constData());
        auto alive = std::make_shared<std::atomic<bool>>(true);
        r.allowed = [alive] { return alive->load(); };
        miner(steady).setObserver([alive](const Sim::Miner &, const Sim::Request &) { alive->store(false); });
        const QStringList before = writes(steady);
        const QJsonObject answer = LinkCommands::execute(r);
        miner(steady).setObserver({});
        QCOMPARE(answer.value(QStringLiteral("en")).toString(), changedText);
        QCOMPARE(writes(steady), before);
    }

    // A miner that answers with another firmware text from some request on: refused at
    // the first re-read, or at the one just before the change, and never written.
    void swappedMiner_data()
    {
        QTest::addColumn<QByteArray>("action");
        QTest::addColumn<bool>("afterFirstRead");
        QTest::newRow("reboot, at the re-read") << QByteArray(R"({"kind":"reboot"})") << false;
        QTest::newRow("sleep, at the re-read") << QByteArray(R"({"kind":"mode","mode":"Off"})") << false;
        QTest::newRow("sleep, before the change") << QByteArray(R"({"kind":"mode","mode":"Off"})") << true;
    }
    void swappedMiner()
    {
        QFETCH(QByteArray, action);
        QFETCH(bool, afterFirstRead);
        LinkCommands::Request r = request(swapped, action.constData());
        QVERIFY(!r.device.firmware.isEmpty());
        // The requests of one re-read without logins and of one mode read.
        Sim::Miner &m = miner(swapped);
        m.clearRequests();
        Telemetry::read(swapped, Login(), Login(), {}, r.device.mac, r.device.brand);
        PowerMode::readAntminer(swapped, QStringLiteral("root"), QStringLiteral("root"));
        const int oneRead = m.requests().size();
        QVERIFY(oneRead > 0);
        m.switchAfter(afterFirstRead ? oneRead : 0, firmware, otherFirmware);
        const QStringList before = writes(swapped);
        const QJsonObject answer = LinkCommands::execute(r);
        m.switchAfter(0, QByteArray(), QByteArray());
        QCOMPARE(answer.value(QStringLiteral("en")).toString(), changedText);
        QCOMPARE(writes(swapped), before);
        if (afterFirstRead)
            QVERIFY2(farm.simulator()->panel(swapped)->requests().size() > 0, "the mode was read before the swap showed");
    }

    // Control run: the same command on the unswapped miner is carried out.
    void sleepIsCarriedOut()
    {
        LinkCommands::Request r = request(swapped, R"({"kind":"mode","mode":"Off"})");
        const QJsonObject answer = LinkCommands::execute(r);
        QCOMPARE(answer.value(QStringLiteral("en")).toString(), QStringLiteral("Mode command accepted. Check the next readings."));
        QVERIFY2(writes(swapped).size() == 1, qPrintable(writes(swapped).join(QLatin1Char(','))));
    }
};

QTEST_GUILESS_MAIN(TestLinkExecute)
#include "test_linkexecute.moc"
