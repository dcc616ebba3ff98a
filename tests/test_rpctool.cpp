// The quilbex-rpc tool against quilbex-sim, both as separate processes, as from a shell.
#include "testkit.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Paths are resolved against the QUILBEX_BINARY_DIR macro, so the tests find the executables
// whatever the current directory is.
QString binary(const char *relative)
{
    return QDir(QUILBEX_BINARY_DIR).filePath(relative);
}

// The -1 defaults mark a run that gave no usable result. They match neither the exit codes
// expected below nor any lower time bound, so such a run cannot pass.
struct ToolRun {
    int exitCode = -1;
    QByteArray reply;  // the first line
    qint64 elapsed = -1;
    QByteArray errors;
};

// Runs the tool to its end and blocks meanwhile. If it fails to start or is still running after 20
// seconds, the default ToolRun comes back, and the QProcess destructor kills what is left.
ToolRun runTool(const QStringList &args)
{
    QProcess tool;
    tool.start(binary("tools/quilbex-rpc"), args);
    ToolRun run;
    if (!tool.waitForFinished(20000))
        return run;
    run.exitCode = tool.exitCode();
    run.errors = tool.readAllStandardError();
    const QList<QByteArray> lines = tool.readAllStandardOutput().split('\n');
    // Reply and time are taken only together, when the second line has the expected prefix. The
    // prefix is 11 characters long, so "elapsed_ms 42" gives 42.
    if (lines.size() >= 2 && lines.at(1).startsWith("elapsed_ms ")) {
        run.reply = lines.at(0);
        run.elapsed = lines.at(1).mid(11).toLongLong();
    }
    return run;
}

} // namespace

// Qt Test calls initTestCase first and cleanupTestCase last, with the other slots in declaration
// order between them. One simulator process serves them all.
class TestRpcTool : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void exchange_data();
    void exchange();
    void badArguments_data();
    void badArguments();
    void busyAddressIsReported();

private:
    // Declared before m_sim, so it is destroyed after it: the directory with the configuration and
    // the log outlives the process using them.
    QTemporaryDir m_dir;
    QProcess m_sim;
    QString m_miner;
    QString m_hanging;
};

void TestRpcTool::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_miner = TestKit::loopbackAddress();
    m_hanging = TestKit::loopbackAddress();
    QVERIFY(!m_miner.isEmpty() && !m_hanging.isEmpty());

    // Shared by three replies. Since "quiet" carries a valid body too, its empty result in the
    // test comes from the silent fault, not from the content.
    const QJsonObject summary{{"SUMMARY", QJsonArray{QJsonObject{{"GHS 5s", 104.5}}}}};
    const QJsonObject config{
        {"miners",
         QJsonArray{
             QJsonObject{
                 {"address", m_miner},
                 {"ports",
                  QJsonObject{
                      {"4028",
                       QJsonObject{{"replies",
                                    QJsonArray{
                                        QJsonObject{{"cmd", "summary"}, {"json", summary}},
                                        QJsonObject{{"cmd", "stats"}, {"raw", "{\"STATS\":[{\"a\":1}{\"b\":nan}]}"}},
                                        QJsonObject{{"cmd", "devs"}, {"raw", "[1,2]"}, {"faults", QJsonObject{{"keepOpen", true}}}},
                                        QJsonObject{{"cmd", "pools"},
                                                    {"json", summary},
                                                    {"faults", QJsonObject{{"noTerminator", true}, {"keepOpen", true}}}},
                                        QJsonObject{{"cmd", "big"}, {"fill", 140000}},
                                        QJsonObject{{"cmd", "quiet"}, {"json", summary}, {"faults", QJsonObject{{"silent", true}}}},
                                    }}}},
                      {"4433",
                       QJsonObject{{"replies",
                                    QJsonArray{
                                        QJsonObject{{"cmd", "get.device.info"},
                                                    {"param", "miner"},
                                                    {"json", QJsonObject{{"code", 0}}},
                                                    {"faults", QJsonObject{{"trailer", "garbage"}}}},
                                        QJsonObject{{"cmd", "get.device.info"},
                                                    {"json", QJsonObject{{"code", 0}}},
                                                    {"faults", QJsonObject{{"frameLength", 0}, {"keepOpen", true}}}},
                                    }}}},
                  }},
             },
             QJsonObject{{"address", m_hanging}, {"ports", QJsonObject{{"4028", QJsonObject{{"hangConnects", true}}}}}},
         }},
    };
    // The file has to be closed before the simulator starts, so that buffered data is on disk when
    // it is read.
    QFile file(m_dir.filePath("sim.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(config).toJson());
    file.close();

    m_sim.setProcessChannelMode(QProcess::SeparateChannels);
    m_sim.start(binary("sim/quilbex-sim"), {"--config", file.fileName(), "--log", m_dir.filePath("requests.log")});
    QVERIFY2(m_sim.waitForStarted(5000), qPrintable(m_sim.errorString()));
    // Started only means that the process exists. Waiting for the "ready" line keeps the first
    // exchange from racing the simulator's setup.
    QVERIFY(m_sim.waitForReadyRead(10000));
    QVERIFY2(m_sim.readLine().startsWith("ready"), m_sim.readAllStandardError().constData());
}

void TestRpcTool::cleanupTestCase()
{
    // The simulator has to turn the terminate request into an orderly exit with code 0; on Unix,
    // dying from the signal would count as CrashExit. The log is read only after it has ended.
    m_sim.terminate();
    QVERIFY(m_sim.waitForFinished(5000));
    QCOMPARE(m_sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_sim.exitCode(), 0);

    // The simulator logged every request it received, one JSON line each.
    QFile log(m_dir.filePath("requests.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // Without trimmed(), the final newline would add an empty element and inflate the count.
    const QList<QByteArray> lines = log.readAll().trimmed().split('\n');
    // Eight of the nine rows in exchange_data send a request to m_miner, and the hanging connect
    // adds none. Running a selection of the tests without exchange therefore fails here.
    QVERIFY(lines.size() >= 8);
    const QJsonObject first = QJsonDocument::fromJson(lines.first()).object();
    QCOMPARE(first.value("address").toString(), m_miner);
    QVERIFY(first.value("command").isObject());
    QVERIFY(first.value("atMs").toDouble() > 0);
}

void TestRpcTool::exchange_data()
{
    // Values in each row must follow this column order. An empty timeout means that the argument
    // is left out.
    QTest::addColumn<bool>("hanging");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("timeout");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs");

    QTest::newRow("reply object") << false << "4028" << "{\"command\":\"summary\"}" << "" << QByteArray("{\"SUMMARY\":[{\"GHS 5s\":104.5}]}")
                                  << 0 << 1000;
    // The raw reply lacks a comma between two objects and contains nan; the expected text has the
    // comma and null instead.
    QTest::newRow("firmware quirks repaired") << false << "4028" << "{\"command\":\"stats\"}" << ""
                                              << QByteArray("{\"STATS\":[{\"a\":1},{\"b\":null}]}") << 0 << 1000;
    // With neither terminator nor close, only the content shows that the reply is complete. The
    // 1000 ms ceiling, far below the 5000 ms timeout, proves that the tool does not wait it out.
    QTest::newRow("no NUL, taken at once") << false << "4028" << "{\"command\":\"pools\"}" << "5000"
                                           << QByteArray("{\"SUMMARY\":[{\"GHS 5s\":104.5}]}") << 0 << 1000;
    QTest::newRow("array before the NUL") << false << "4028" << "{\"command\":\"devs\"}" << "5000" << QByteArray("{}") << 0 << 1000;
    QTest::newRow("oversized") << false << "4028" << "{\"command\":\"big\"}" << "5000" << QByteArray("{}") << 0 << 2500;
    // The lower bound shows that the 700 ms timeout was really waited for, with 50 ms of
    // tolerance.
    QTest::newRow("silent peer") << false << "4028" << "{\"command\":\"quiet\"}" << "700" << QByteArray("{}") << 650 << 1700;
    QTest::newRow("frame and trailing bytes") << false << "4433" << "{\"cmd\":\"get.device.info\",\"param\":\"miner\"}" << ""
                                              << QByteArray("{\"code\":0}") << 0 << 1000;
    // The connection stays open here, so finishing within 1000 ms means that the zero length
    // itself ended the exchange.
    QTest::newRow("length 0") << false << "4433" << "{\"cmd\":\"get.device.info\"}" << "5000" << QByteArray("{}") << 0 << 1000;
    // The upper bound lies well under the 5000 ms given, so connecting must have a shorter limit
    // of its own.
    QTest::newRow("hanging connect") << true << "4028" << "{\"command\":\"summary\"}" << "5000" << QByteArray("{}") << 1300
                                     << 2500;
}

void TestRpcTool::exchange()
{
    QFETCH(bool, hanging);
    QFETCH(QString, port);
    QFETCH(QString, command);
    QFETCH(QString, timeout);
    QFETCH(QByteArray, reply);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);

    QStringList args{hanging ? m_hanging : m_miner, port, command};
    if (!timeout.isEmpty())
        args << timeout;
    const ToolRun run = runTool(args);
    // A failed exchange also exits with 0; the reply "{}" is what tells it apart.
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.reply, reply);
    QVERIFY2(run.elapsed >= minMs && run.elapsed <= maxMs, qPrintable(QString("elapsed %1 ms").arg(run.elapsed)));
}

void TestRpcTool::badArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("too few") << QStringList{"127.0.0.1", "4028"};
    // 70000 is above 65535, the highest TCP port.
    QTest::newRow("bad port") << QStringList{"127.0.0.1", "70000", "{}"};
    QTest::newRow("command not an object") << QStringList{"127.0.0.1", "4028", "[1]"};
    QTest::newRow("bad timeout") << QStringList{"127.0.0.1", "4028", "{}", "-5"};
}

void TestRpcTool::badArguments()
{
    QFETCH(QStringList, args);
    const ToolRun run = runTool(args);
    QCOMPARE(run.exitCode, 64);
    QVERIFY(!run.errors.isEmpty());
}

// A second simulator on a bound address says which address and port and exits.
void TestRpcTool::busyAddressIsReported()
{
    QProcess second;
    // Relies on m_sim still running and holding port 4028 on this address.
    second.start(binary("sim/quilbex-sim"), {"--miner", m_miner});
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitCode(), 1);
    const QByteArray errors = second.readAllStandardError();
    QVERIFY2(errors.contains(m_miner.toLatin1() + ":4028") && errors.contains("Address already in use"), errors.constData());
}

// Needs no display, as it creates a QCoreApplication. The moc output is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestRpcTool)
#include "test_rpctool.moc"
