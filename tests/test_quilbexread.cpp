/*
 * Runs the built quilbex-read program as a child process and judges it by its exit code and its
 * two output streams. The reading test first starts a simulated miner with an API reply and a web
 * panel, then runs the tool with and without the web login. The usage test needs no simulator,
 * since its command lines are refused.
 */
#include "simulator.h"
#include "testkit.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

// The quilbex-read tool against a simulated S19 with a web panel.
class TestQuilbexRead : public QObject {
    Q_OBJECT

private:
    static QString tool() { return QStringLiteral(QUILBEX_BINARY_DIR "/tools/quilbex-read"); }

    // Returns the exit code, or -1 if the tool could not be started or did not finish within 30
    // seconds. In that case out and err keep their old content, so callers must check the code
    // first.
    static int run(const QStringList &args, QByteArray *out, QByteArray *err)
    {
        QProcess process;
        process.start(tool(), args);
        if (!process.waitForFinished(30000))
            return -1;
        *out = process.readAllStandardOutput();
        *err = process.readAllStandardError();
        return process.exitCode();
    }

private slots:
    void readsTheMinerWithoutShowingThePassword()
    {
        Sim::Simulator sim;
        Sim::Miner &miner = TestKit::addMiner(sim);
        miner.setReply(4028, "stats",
                       Sim::Reply::json(TestKit::object("{'STATUS':[{'STATUS':'S'}],'STATS':[{'Type':'Antminer S19'},"
                                                        "{'Elapsed':7200,'GHS 5s':95000.5,'GHS av':94000}]}")));
        // The MAC comes from the panel alone; the API reply above has none.
        Sim::HttpPanel panel;
        panel.password = "Tool-Secret-77";
        panel.systemInfo = "{\"minertype\":\"Antminer S19\",\"macaddr\":\"AA:BB:CC:DD:EE:07\"}";
        panel.stats = "{\"STATS\":[{\"miner-mode\":0}]}";
        sim.addPanel(miner.address(), panel);
        QString error;
        QVERIFY2(sim.start(&error), qPrintable(error));

        QByteArray out, err;
        QCOMPARE(run({miner.address(), "--web-user", "root", "--web-password", "Tool-Secret-77"}, &out, &err), 0);
        const QJsonObject device = QJsonDocument::fromJson(out).object();
        QCOMPARE(device.value("ip").toString(), miner.address());
        QCOMPARE(device.value("model").toString(), QString("Antminer S19"));
        // The panel's AA:BB:CC:DD:EE:07 is reported in lower case without colons.
        QCOMPARE(device.value("mac").toString(), QString("aabbccddee07"));
        QCOMPARE(device.value("access").toInt(), 1);
        QCOMPARE(device.value("mode").toString(), QString("Normal"));
        // Both streams are searched, as a diagnostic message could show the password just as the
        // JSON could.
        QVERIFY(!out.contains("Tool-Secret-77"));
        QVERIFY(!err.contains("Tool-Secret-77"));

        // The tool still exits with 0 for the wrong miner; the JSON tells the difference, with
        // access 3 here against 1 above.
        QCOMPARE(run({miner.address(), "--mac", "AA:BB:CC:DD:EE:08", "--brand", "Antminer"}, &out, &err), 0);
        // The API gives no MAC and loopback has no neighbour entry: not the expected miner.
        QCOMPARE(QJsonDocument::fromJson(out).object().value("access").toInt(), 3);
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no address") << QStringList();
        // The option is the last argument, so there is nothing to take as its value.
        QTest::newRow("option without value") << QStringList{"127.0.0.1", "--mac"};
        QTest::newRow("unknown option") << QStringList{"127.0.0.1", "--port", "80"};
        QTest::newRow("user without password") << QStringList{"127.0.0.1", "--web-user", "root"};
    }
    void usageErrors()
    {
        QFETCH(QStringList, args);
        QByteArray out, err;
        QCOMPARE(run(args, &out, &err), 64);
        // The usage text goes to standard error, so a program that reads JSON from standard output
        // gets nothing.
        QVERIFY(out.isEmpty());
        QVERIFY(err.contains("usage"));
    }
};

QTEST_GUILESS_MAIN(TestQuilbexRead)
#include "test_quilbexread.moc"
