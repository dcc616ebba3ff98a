// The simulator as a peer, seen through plain sockets: what it writes on the wire, how it
// finds a command's reply, and that it binds, reports and stops cleanly.
#include "simulator.h"
#include "testkit.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/socket.h>

namespace {

// Replies on this port are bare JSON closed by a single NUL byte, which the expected values below
// therefore include.
constexpr quint16 barePort = 4028;
// Messages on this port carry a four-byte length before the JSON in both directions; frame()
// builds that form.
constexpr quint16 framedPort = 4433;

// Sends bytes (in two pieces with a pause between) and reads until the simulator closes.
QByteArray talk(const QString &address, quint16 port, const QByteArray &request, bool closeWrite = false)
{
    // The halves and the pause make it likely that the simulator gets the request in two reads, so
    // a test passes only if it joins partial input. A failed connection comes back as the text
    // "not connected", which then shows up in the caller's comparison as the actual value.
    QTcpSocket socket;
    socket.connectToHost(address, port);
    if (!socket.waitForConnected(2000))
        return "not connected";
    const int half = int(request.size() / 2);
    socket.write(request.left(half));
    socket.waitForBytesWritten(1000);
    // Without this pause the kernel could hand both halves over in one read, and the joining of
    // partial requests would go untested.
    QThread::msleep(50);
    socket.write(request.mid(half));
    socket.waitForBytesWritten(1000);
    // QTcpSocket has no call that ends only the sending side, so the descriptor is shut down
    // directly. The reading side stays open and the reply can still arrive.
    if (closeWrite)
        ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
    QByteArray reply;
    QElapsedTimer clock;
    clock.start();
    // The loop ends when the simulator closes the connection. The five seconds bound a connection
    // that is never closed: the caller then compares whatever came in until then instead of
    // hanging.
    while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < 5000) {
        socket.waitForReadyRead(200);
        reply += socket.readAll();
    }
    // Bytes that arrived together with the close may still sit in the socket's buffer after the
    // loop, so they are collected here.
    return reply + socket.readAll();
}

// Puts a little-endian 32-bit length before the payload: frame("{}") gives 02 00 00 00 and then
// the two characters. A length of zero or more replaces the real size, which lets a test expect a
// header that does not match its body; 131073 becomes 01 00 02 00.
QByteArray frame(const QByteArray &payload, qint64 length = -1)
{
    const quint32 n = quint32(length < 0 ? payload.size() : length);
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char((n >> (8 * i)) & 0xff);
    return out + payload;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. Each test builds its own
// simulators and shares nothing with the others, so their order does not matter and one can be run
// alone.
class TestSimulator : public QObject {
    Q_OBJECT

private slots:
    void bareWireForm();
    void framedWireForm();
    void replyLookup();
    void poolsFollowTheWebPanel();
    void configFile();
    // Qt Test pairs this slot with configErrors() by the _data suffix and runs that test once for
    // each row added here.
    void configErrors_data();
    void configErrors();
    void hangingListenerDoesNotAccept();
    void busyAddressIsReported();
    void stopEndsOpenConnections();
    void highWaterCountsOpenConnections();
};

// Both miners count into one mark: two connections to the first and one to the second give 3. The
// miners use different ports, so the mark covers the whole simulator and not one listener.
void TestSimulator::highWaterCountsOpenConnections()
{
    Sim::Simulator sim;
    Sim::Miner &one = TestKit::addMiner(sim);
    Sim::Miner &two = TestKit::addMiner(sim);
    // The clients below send nothing and the faults are silent, so the connections stay open
    // together long enough to be counted.
    Sim::Faults silent;
    silent.silent = true;
    one.setFaults(barePort, silent);
    two.setFaults(framedPort, silent);
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    QCOMPARE(sim.highWater(), 0);
    {
        // The sockets live only in this block; leaving it closes all three, which the checks after
        // it depend on.
        QTcpSocket a, b, c;
        a.connectToHost(one.address(), barePort);
        b.connectToHost(one.address(), barePort);
        c.connectToHost(two.address(), framedPort);
        for (QTcpSocket *socket : {&a, &b, &c})
            QVERIFY(socket->waitForConnected(2000));
        // waitForConnected() returns once the system has completed the handshake, which can be
        // before the simulator has taken the connection, so the count is polled.
        QTRY_COMPARE(sim.highWater(), 3);
    }
    // Closed connections leave the mark; a reset starts from what is open now.
    QTRY_COMPARE(sim.highWater(), 3);
    // The simulator needs time to notice the three closed connections. A reset made too early
    // would start from those still counted as open, and the comparison with 0 would fail.
    QTest::qWait(300);
    sim.resetHighWater();
    QCOMPARE(sim.highWater(), 0);
    QTcpSocket d;
    d.connectToHost(two.address(), barePort);
    QVERIFY(d.waitForConnected(2000));
    // One new connection after the reset gives 1 and not 4, so the earlier three no longer count.
    QTRY_COMPARE(sim.highWater(), 1);
}

void TestSimulator::bareWireForm()
{
    Sim::Simulator sim;
    Sim::Miner &miner = TestKit::addMiner(sim);
    miner.setReply(barePort, "summary", Sim::Reply::raw("{\"a\":1}"));
    Sim::Faults faults;
    faults.trailer = "after";
    // The third argument limits the fault to the "pools" command. The "summary" reply on the same
    // port is therefore expected without the trailer.
    miner.setFaults(barePort, faults, "pools");
    miner.setReply(barePort, "pools", Sim::Reply::raw("{\"p\":2}"));
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));

    // The request ends with its complete object, with no terminator and no shutdown.
    QCOMPARE(talk(miner.address(), barePort, "{\"command\":\"summary\"}"), QByteArray("{\"a\":1}\0", 8));
    // The sizes are given because a NUL inside the literal would otherwise end the array: 7
    // characters of JSON, the NUL and 5 of trailer make 13. The trailer comes after the
    // terminator, not before it.
    QCOMPARE(talk(miner.address(), barePort, "{\"command\":\"pools\"}"), QByteArray("{\"p\":2}\0after", 13));
    // Text that never completes an object ends with the client's shutdown.
    const QByteArray unknown = talk(miner.address(), barePort, "not json", true);
    // The error reply ends in a NUL as well. It has to be cut off before parsing, since
    // QJsonDocument rejects bytes after the document.
    QVERIFY(unknown.endsWith('\0'));
    QCOMPARE(QJsonDocument::fromJson(unknown.chopped(1)).object().value("STATUS")[0]["Msg"].toString(),
             QString("Invalid command"));

    const QList<Sim::Request> log = miner.requests();
    QCOMPARE(log.size(), 3);
    QCOMPARE(log.at(0).command, QJsonObject({{"command", "summary"}}));
    // Text that cannot be parsed is still recorded: its command is an empty object, while raw
    // keeps the bytes as received.
    QCOMPARE(log.at(2).command, QJsonObject());
    QCOMPARE(log.at(2).raw, QByteArray("not json"));
    // Requests made within the same millisecond may share a time, hence the comparison allows
    // equality.
    QVERIFY(log.at(0).atMs <= log.at(1).atMs && log.at(1).atMs <= log.at(2).atMs);
}

void TestSimulator::framedWireForm()
{
    Sim::Simulator sim;
    Sim::Miner &miner = TestKit::addMiner(sim);
    miner.setReply(framedPort, "get.device.info", Sim::Reply::raw("{\"code\":0}"), "miner");
    Sim::Faults faults;
    // The header of this reply claims 131073 bytes although the body has 31, so a client under
    // test can be given a length that does not match what follows.
    faults.frameLength = 131073;
    faults.trailer = "xyz";
    miner.setFaults(framedPort, faults, "bad");
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));

    const QByteArray info("{\"cmd\":\"get.device.info\",\"param\":\"miner\"}");
    QCOMPARE(talk(miner.address(), framedPort, frame(info)), frame("{\"code\":0}"));
    // No reply is set for "bad", so the port's own error object is the body. The faults still
    // apply to it: the false length goes before it and the trailer after it, outside the length.
    QCOMPARE(talk(miner.address(), framedPort, frame("{\"cmd\":\"bad\"}")),
             frame("{\"code\":-1,\"msg\":\"invalid cmd\"}", 131073) + "xyz");
    // The recorded bytes are the payload alone; the four header bytes are taken off before
    // logging.
    QCOMPARE(miner.requests(framedPort).at(0).raw, info);
}

// The reply of cmd and param, else of cmd alone, else the port's default; "cmd" and
// "command", "param" and "parameter" are read alike.
void TestSimulator::replyLookup()
{
    Sim::Simulator sim;
    Sim::Miner &miner = TestKit::addMiner(sim);
    miner.setReply(barePort, "get.device.info", Sim::Reply::raw("{\"any\":1}"));
    // This adds a reply for one parameter and does not replace the one set just before for the
    // same command; both are needed further down.
    miner.setReply(barePort, "get.device.info", Sim::Reply::raw("{\"miner\":1}"), "miner");
    miner.setDefaultReply(barePort, Sim::Reply::raw("{\"default\":1}"));
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));

    const QString a = miner.address();
    QCOMPARE(talk(a, barePort, "{\"cmd\":\"get.device.info\",\"param\":\"miner\"}"), QByteArray("{\"miner\":1}\0", 12));
    QCOMPARE(talk(a, barePort, "{\"command\":\"get.device.info\",\"parameter\":\"miner\"}"), QByteArray("{\"miner\":1}\0", 12));
    // No reply is registered for "system", so the one stored without a parameter answers.
    QCOMPARE(talk(a, barePort, "{\"cmd\":\"get.device.info\",\"param\":\"system\"}"), QByteArray("{\"any\":1}\0", 10));
    // "summary" has no reply of its own yet and gets the default. The same request is repeated
    // below, after a reply was set, and must then no longer reach the default.
    QCOMPARE(talk(a, barePort, "{\"cmd\":\"summary\"}"), QByteArray("{\"default\":1}\0", 14));
    // Replies change while the simulator runs.
    miner.setReply(barePort, "summary", Sim::Reply::json(QJsonArray{1}));
    QCOMPARE(talk(a, barePort, "{\"cmd\":\"summary\"}"), QByteArray("[1]\0", 4));
}

// Pools a web panel stored show in both API forms of the profiles; a reply that is no JSON
// object is left as firmware sent it.
void TestSimulator::poolsFollowTheWebPanel()
{
    // The simulator is configured but not started. tableReply() is asked directly, so this test
    // needs no sockets.
    Sim::Simulator sim;
    const QString address = TestKit::loopbackAddress();
    QString error;
    QVERIFY2(sim.configure(TestKit::profileConfig(address, "whatsminer-api3"), QString(), &error), qPrintable(error));
    Sim::Miner &miner = *sim.miner(address);
    // The comma missing between the two objects makes this invalid JSON. It must be in place
    // before showPools() so that the call meets a reply it cannot rewrite.
    miner.setReply(barePort, "pools", Sim::Reply::raw("{\"POOLS\":[{}{}]}"));
    // The middle slot is empty and is left out of the answers, so three slots yield two pools and
    // the backup moves up to index 1.
    miner.showPools({{"stratum+tcp://new.example:25", "farm.9"}, {}, {"backup.example:26", "farm.9b"}});
    QByteArray bytes;
    for (const QString &param : {QStringLiteral("pools"), QStringLiteral("summary+pools")}) {
        QVERIFY(miner.tableReply(framedPort, QJsonObject{{"cmd", "get.miner.status"}, {"param", param}}, &bytes));
        const QJsonObject msg = QJsonDocument::fromJson(bytes).object().value("msg").toObject();
        const QJsonArray pools = msg.value("pools").toArray();
        QCOMPARE(pools.size(), 2);
        QCOMPARE(pools.at(0).toObject().value("url").toString(), QString("stratum+tcp://new.example:25"));
        QCOMPARE(pools.at(0).toObject().value("account").toString(), QString("farm.9"));
        QCOMPARE(pools.at(0).toObject().value("stratum-active"), QJsonValue(true));
        QCOMPARE(pools.at(1).toObject().value("account").toString(), QString("farm.9b"));
        // Of the two pools only the first is active, though the second is reported as alive too.
        QCOMPARE(pools.at(1).toObject().value("stratum-active"), QJsonValue(false));
        QCOMPARE(pools.at(1).toObject().value("status").toString(), QString("alive"));
        // Asking for both parts must bring the summary along, and asking for pools alone must not.
        QCOMPARE(msg.contains("summary"), param == QLatin1String("summary+pools"));
    }
    QVERIFY(miner.tableReply(barePort, QJsonObject{{"cmd", "pools"}}, &bytes));
    QCOMPARE(bytes, QByteArray("{\"POOLS\":[{}{}]}"));
}

void TestSimulator::configFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString address = TestKit::loopbackAddress();
    QFile reply(dir.filePath("stats.txt"));
    QVERIFY(reply.open(QIODevice::WriteOnly));
    reply.write("{\"STATS\":[{}{}]}");
    // QFile buffers what is written; closing puts it on disk before the simulator reads it. The
    // same holds for the two files below.
    reply.close();
    QFile profile(dir.filePath("brand.json"));
    QVERIFY(profile.open(QIODevice::WriteOnly));
    // The profile gives port 4028 two replies. The miner's own entry later overrides "version" and
    // leaves "stats" untouched, so the test can tell merging from replacing the whole port.
    profile.write("{\"ports\":{\"4028\":{\"replies\":[{\"cmd\":\"stats\",\"file\":\"stats.txt\"},"
                  "{\"cmd\":\"version\",\"json\":{\"v\":1}}]}}}");
    profile.close();
    QFile config(dir.filePath("sim.json"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // The raw reply is JSON text inside a JSON string inside a C++ literal, hence the doubled
    // escapes. Null drops port 4433, and port 4029 is added with framing set explicitly because it
    // is not one of the usual two.
    config.write(QStringLiteral("{\"miners\":[{\"address\":\"%1\",\"profile\":\"brand.json\",\"ports\":{"
                                "\"4028\":{\"replies\":[{\"cmd\":\"version\",\"raw\":\"{\\\"v\\\":2}\","
                                "\"faults\":{\"trailer\":\"!\"}}]},"
                                "\"4433\":null,\"4029\":{\"framing\":\"framed\",\"default\":{\"base64\":\"e30=\"}}}}]}")
                     .arg(address)
                     .toUtf8());
    config.close();

    Sim::Simulator sim;
    QString error;
    // The configuration names the profile, and the profile its reply text, by bare file names,
    // which are found although the test does not change its working directory.
    QVERIFY2(sim.configureFile(config.fileName(), &error), qPrintable(error));
    Sim::Miner *miner = sim.miner(address);
    QVERIFY(miner);
    QCOMPARE(miner->ports(), QList<quint16>({4028, 4029}));
    QVERIFY2(sim.start(&error), qPrintable(error));

    QCOMPARE(talk(address, barePort, "{\"command\":\"stats\"}"), QByteArray("{\"STATS\":[{}{}]}\0", 17));
    // The miner's version 2 wins over the profile's version 1, and the fault given next to that
    // reply adds its "!" after the NUL.
    QCOMPARE(talk(address, barePort, "{\"command\":\"version\"}"), QByteArray("{\"v\":2}\0!", 9));
    QCOMPARE(talk(address, 4029, frame("{\"cmd\":\"x\"}")), frame("{}"));
}

// Each row breaks one rule of the configuration. The message is only a part of the expected error,
// so the text around it can change freely.
void TestSimulator::configErrors_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown key") << QByteArray("{\"miners\":[{\"address\":\"127.9.9.9\",\"prots\":{}}]}") << "unknown key \"prots\"";
    QTest::newRow("no address") << QByteArray("{\"miners\":[{}]}") << "\"address\" missing";
    QTest::newRow("bad port") << QByteArray("{\"miners\":[{\"address\":\"127.9.9.9\",\"ports\":{\"x\":{}}}]}") << "bad port";
    // A reply must state its content in one way only; this one has both "raw" and "json".
    QTest::newRow("two reply kinds")
        << QByteArray("{\"miners\":[{\"address\":\"127.9.9.9\",\"ports\":{\"4028\":{\"replies\":[{\"cmd\":\"a\",\"raw\":\"\",\"json\":1}]}}}]}")
        << "exactly one of";
    QTest::newRow("missing file")
        << QByteArray("{\"miners\":[{\"address\":\"127.9.9.9\",\"ports\":{\"4028\":{\"replies\":[{\"cmd\":\"a\",\"file\":\"nothere\"}]}}}]}")
        << "cannot read";
    QTest::newRow("unknown fault")
        << QByteArray("{\"miners\":[{\"address\":\"127.9.9.9\",\"ports\":{\"4028\":{\"faults\":{\"slow\":true}}}}]}")
        << "unknown key \"slow\"";
    QTest::newRow("pool form slot key")
        << QByteArray("{\"miners\":[{\"address\":\"127.9.9.9\",\"luci\":{\"pools\":{\"btminer\":{\"entries\":[{\"pw\":\"x\"}]}}}}]}")
        << "btminer entry: unknown key \"pw\"";
    // The form has three slots, so the fourth entry must be refused and not silently dropped.
    QTest::newRow("pool form of four slots")
        << QByteArray("{\"miners\":[{\"address\":\"127.9.9.9\",\"luci\":{\"pools\":{\"btminer\":{\"entries\":[{},{},{},{}]}}}}]}")
        << "at most three";
    QTest::newRow("pool form coin")
        << QByteArray("{\"miners\":[{\"address\":\"127.9.9.9\",\"luci\":{\"pools\":{\"btminer\":{\"coin\":\"radio\"}}}}]}")
        << "unknown coin radio";
}

void TestSimulator::configErrors()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, message);
    Sim::Simulator sim;
    QString error;
    // A new simulator for each row keeps a half-read configuration from influencing the next one.
    QVERIFY(!sim.configure(QJsonDocument::fromJson(config).object(), QDir::tempPath(), &error));
    QVERIFY2(error.contains(message), qPrintable(error));
}

void TestSimulator::hangingListenerDoesNotAccept()
{
    Sim::Simulator sim;
    Sim::Miner &miner = TestKit::addMiner(sim);
    // The setting is made before start(), which must still succeed: a hanging port is not a failed
    // one.
    miner.setHangConnects(barePort);
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));

    QTcpSocket socket;
    socket.connectToHost(miner.address(), barePort);
    QVERIFY(!socket.waitForConnected(700));
}

void TestSimulator::busyAddressIsReported()
{
    Sim::Simulator first;
    Sim::Miner &miner = TestKit::addMiner(first);
    QString error;
    QVERIFY2(first.start(&error), qPrintable(error));

    Sim::Simulator second;
    // The first simulator is still running on this address, so the second cannot bind. It gets no
    // port settings, and the error is expected to name 4028, one of the ports a miner has by
    // default.
    second.addMiner(miner.address());
    QVERIFY(!second.start(&error));
    QVERIFY2(error.contains(miner.address() + ":4028") && error.contains("Address already in use"), qPrintable(error));
    // A failed start must leave nothing running, even if other listeners could have been opened.
    QVERIFY(!second.isRunning());

    Sim::Simulator bad;
    // addMiner() takes the text unchecked; the address is judged only when start() tries to use
    // it.
    bad.addMiner("not an address");
    QVERIFY(!bad.start(&error));
    QVERIFY2(error.contains("not an IPv4 address"), qPrintable(error));
}

// Stopping ends connections that a fault holds open and joins every thread at once.
void TestSimulator::stopEndsOpenConnections()
{
    // The client sockets are declared outside the block so that they outlive the simulator and can
    // see it close their connections.
    QTcpSocket silent;
    QTcpSocket open;
    QElapsedTimer clock;
    {
        Sim::Simulator sim;
        Sim::Miner &miner = TestKit::addMiner(sim);
        Sim::Faults faults;
        faults.silent = true;
        miner.setFaults(barePort, faults);
        // The faults are reset first; otherwise the second port would be silent as well and the
        // delay would not be what holds its connection.
        faults = Sim::Faults{};
        faults.delayMs = 60000;
        miner.setFaults(framedPort, faults);
        QString error;
        QVERIFY2(sim.start(&error), qPrintable(error));
        silent.connectToHost(miner.address(), barePort);
        open.connectToHost(miner.address(), framedPort);
        QVERIFY(silent.waitForConnected(2000) && open.waitForConnected(2000));
        silent.write("{\"cmd\":\"status\"}");
        open.write(frame("{\"cmd\":\"status\"}"));
        QVERIFY(silent.waitForBytesWritten(1000) && open.waitForBytesWritten(1000));
        // Both requests must have reached the simulator before it stops. Otherwise the faults
        // might not yet hold the connections, and the test would measure an easier stop.
        QVERIFY(miner.waitForRequests(2, 3000));
        // The clock starts as the last statement of the block, so it times little more than the
        // simulator's destructor. With a pending delay of 60000 ms, staying below 1000 ms means
        // the delay was cut short.
        clock.start();
    }
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString("stop took %1 ms").arg(clock.elapsed())));
    // waitForDisconnected() returns false for a socket that is already unconnected, so the state
    // is checked as well.
    QVERIFY(silent.waitForDisconnected(2000) || silent.state() == QAbstractSocket::UnconnectedState);
    QVERIFY(open.waitForDisconnected(2000) || open.state() == QAbstractSocket::UnconnectedState);
}

// A QCoreApplication is enough for sockets and timers, so the tests run without a display.
QTEST_GUILESS_MAIN(TestSimulator)
#include "test_sim.moc"
