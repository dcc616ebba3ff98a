/*
 * Tests the simulated web panel by direct calls, without opening a socket. A fragment of JSON is
 * wrapped into a farm of one miner and given to a new simulator, which must either yield a panel
 * that answers requests or refuse with an error. The parser of digest authorization fields is
 * tested on its own.
 */
#include "simulator.h"

#include <QJsonDocument>
#include <QtTest>

// The simulator's web panel as a configuration describes it, and its answers.
class TestSimHttp : public QObject {
    Q_OBJECT

private:
    // Malformed text would make the parsed object empty and the web part would never reach
    // configure(), so callers must pass valid JSON.
    static QJsonObject config(const char *web)
    {
        const QByteArray text = QByteArray("{\"miners\":[{\"address\":\"127.9.9.9\",\"web\":") + web + "}]}";
        return QJsonDocument::fromJson(text).object();
    }

private slots:
    void configuredPanel()
    {
        Sim::Simulator sim;
        QString error;
        QVERIFY2(sim.configure(config("{\"user\":\"admin\",\"password\":\"pw\",\"fault\":\"stall\","
                                      "\"systemInfo\":{\"json\":{\"minertype\":\"Antminer S19\"}},"
                                      "\"stats\":{\"raw\":\"{}\"}}"),
                               QString(), &error),
                 qPrintable(error));
        Sim::HttpMiner *panel = sim.panel("127.9.9.9");
        QVERIFY(panel);
        int status = 0;
        bool stall = false;
        // The request carries no credentials, so the answer is the 401 challenge, and the
        // configured stall does not yet take effect.
        const QByteArray reply = panel->answer("GET", "/cgi-bin/get_system_info.cgi", {}, {}, status, stall);
        QCOMPARE(status, 401);
        QVERIFY(reply.contains("WWW-Authenticate: Digest realm=\"antMiner Configuration\", nonce=\""));
        QVERIFY(reply.contains("qop=\"auth\""));
        QVERIFY(!stall);
    }

    void badConfiguration_data()
    {
        QTest::addColumn<QByteArray>("web");
        QTest::newRow("unknown key") << QByteArray("{\"port\":81}");
        QTest::newRow("unknown fault") << QByteArray("{\"fault\":\"slow\"}");
        QTest::newRow("page without a kind") << QByteArray("{\"stats\":{}}");
    }
    void badConfiguration()
    {
        QFETCH(QByteArray, web);
        Sim::Simulator sim;
        QString error;
        QVERIFY(!sim.configure(config(web.constData()), QString(), &error));
        // The error must point to the web section, not merely report failure.
        QVERIFY(error.contains("web"));
    }

    void digestParameters()
    {
        // Splitting at every comma would give four parts here, because the quoted uri contains
        // one. The escaped quote in the username must not end its value either.
        const auto params = Sim::detail::digestParams("username=\"a\\\"b\", nc=00000001, uri=\"/x?y=1,2\"");
        QCOMPARE(params.size(), 3);
        QCOMPARE(params.value("username"), QByteArray("a\"b"));
        QCOMPARE(params.value("nc"), QByteArray("00000001"));
        QCOMPARE(params.value("uri"), QByteArray("/x?y=1,2"));
    }
};

QTEST_GUILESS_MAIN(TestSimHttp)
#include "test_simhttp.moc"
