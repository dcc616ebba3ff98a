// The relay server, in this process and as the quilbex-relay program: the farm link's
// exchange through it, its refusals, its bounds and its TLS.
#include "linkwire.h"
#include "netns.h"
#include "relayprocess.h"
#include "relayserver.h"
#include "simtls.h"
#include "testkit.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSemaphore>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

namespace Wire = LinkWire::detail;

namespace {

// The build directory is compiled in. initTestCase() requires the relay program to exist; the link
// tool is needed just for the last part of https(), which runs as root.
const QString relayProgram = QStringLiteral(QUILBEX_BINARY_DIR "/relay/quilbex-relay");
const QString linkTool = QStringLiteral(QUILBEX_BINARY_DIR "/tools/quilbex-link");

// A repeatable secret of 32 bytes: byte i is seed * 7 + i, cut to eight bits, so seed 1 gives 7,
// 8, 9 up to 38. Different seeds give different secrets and so different channels, which lets a
// test name a channel by one small number.
QByteArray secretOf(char seed)
{
    QByteArray secret(32, seed);
    for (int i = 0; i < 32; ++i)
        secret[i] = char(secret[i] * 7 + i);
    return secret;
}

// A frame the given side would post for the secret.
QByteArray sealed(const QByteArray &secret, bool site, const QByteArray &plaintext = R"({"n":1})")
{
    // When the keys cannot be derived the frame is empty, and post() would then announce a length
    // of 0.
    Wire::Keys keys;
    if (!Wire::derive(secret, keys))
        return {};
    return Wire::seal(keys, site, plaintext, QDateTime::currentSecsSinceEpoch(), QByteArray(12, 'r'));
}

// extra stands between Content-Length and the blank line, so it must consist of whole header lines
// that each end in CRLF. Several tests replace parts of this text to get a request that is wrong
// in one point.
QByteArray post(const QByteArray &body, const QByteArray &extra = {})
{
    return "POST /v1/exchange HTTP/1.1\r\nHost: relay\r\nContent-Type: application/octet-stream\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\n" + extra + "\r\n" + body;
}

// Sends the bytes and reads until the relay closes: the whole answer, or what came in time.
QByteArray raw(quint16 port, const QByteArray &bytes, int timeoutMs = 5000)
{
    // A failed connection gives a text that statusOf() reads as 0, so the caller's status check
    // fails instead of taking it for an answer.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), port);
    if (!socket.waitForConnected(2000))
        return "no connection";
    socket.write(bytes);
    QElapsedTimer clock;
    clock.start();
    QByteArray answer;
    while (clock.elapsed() < timeoutMs && socket.state() == QAbstractSocket::ConnectedState) {
        // At least 1 ms is asked for, because the clock can pass the limit between the loop's
        // check and this line, and Qt takes -1 as a wait without end.
        socket.waitForReadyRead(int(std::max<qint64>(1, timeoutMs - clock.elapsed())));
        answer += socket.readAll();
    }
    return answer + socket.readAll();
}

// The first line the program prints, within 10 s.
QByteArray firstLine(QProcess &process)
{
    // Waiting in steps of 200 ms lets the loop notice a program that has exited. The caller then
    // gets what was printed, possibly nothing, without sitting out the 10 s.
    QElapsedTimer clock;
    clock.start();
    while (!process.canReadLine() && clock.elapsed() < 10000 && process.state() != QProcess::NotRunning)
        process.waitForReadyRead(200);
    return process.readLine().trimmed();
}

// The prefix is 9 characters long, so the code is at offset 9: "HTTP/1.1 204 ..." gives 204. An
// empty answer or one without this prefix gives 0.
int statusOf(const QByteArray &answer)
{
    return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
}

// The relay under test: a server on a thread of its own in this process, or the program.
class Relay_ {
public:
    // ns: a network namespace of the test's own for the server's thread, else this one's.
    static std::unique_ptr<Relay_> inProcess(const Relay::Options &options, const QString &ns = {})
    {
        auto relay = std::make_unique<Relay_>();
        // Created without a parent, since an object with one cannot be moved to another thread. It
        // is moved before the thread starts, and listening, holding and deletion then run over
        // there through invokeMethod().
        relay->m_server = new Relay::Server(options);
        relay->m_server->moveToThread(&relay->m_thread);
        relay->m_thread.start();
        Relay::Server *server = relay->m_server;
        quint16 port = 0;
        // Blocking, because the lambda writes to port on this stack and the result is needed on
        // return. If the namespace, prepare() or listen() fails, port stays 0, which the tests
        // check for.
        QMetaObject::invokeMethod(
            server,
            [server, &port, ns] {
                // The namespace is joined first: a socket belongs to the network namespace its
                // thread is in when it is created. The calling thread stays where it was.
                if ((ns.isEmpty() || NetNs::join(ns)) && server->prepare(nullptr)
                    && server->listen(QHostAddress(QStringLiteral("127.0.0.1")), 0))
                    port = server->serverPort();
            },
            Qt::BlockingQueuedConnection);
        relay->m_port = port;
        return relay;
    }

    static std::unique_ptr<Relay_> process(const QStringList &options, const QString &ns = {})
    {
        auto relay = std::make_unique<Relay_>();
        relay->m_process = std::make_unique<QProcess>();
        // Port 0 lets the kernel pick a free one, so tests do not collide; the chosen port comes
        // back in the line the program prints.
        const QStringList arguments = QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} + options;
        // "ip netns exec" enters the namespace and becomes the relay itself.
        if (ns.isEmpty())
            relay->m_process->start(relayProgram, arguments);
        else
            relay->m_process->start(QStringLiteral("ip"),
                                    QStringList{QStringLiteral("netns"), QStringLiteral("exec"), ns, relayProgram} + arguments);
        if (!relay->m_process->waitForStarted(5000))
            return relay;
        const QByteArray line = firstLine(*relay->m_process);
        if (line.startsWith("listening http://127.0.0.1:"))
            relay->m_port = quint16(line.mid(int(qstrlen("listening http://127.0.0.1:"))).toUInt());
        return relay;
    }

    ~Relay_()
    {
        if (m_server) {
            Relay::Server *server = m_server;
            // The server is deleted on its own thread, where its sockets live, and before quit(),
            // after which that thread would run no more calls. The call waits for the thread, so a
            // relay that was paused must be resumed before it is destroyed.
            QMetaObject::invokeMethod(server, [server] { delete server; }, Qt::BlockingQueuedConnection);
            m_thread.quit();
            m_thread.wait();
        }
        if (m_process && m_process->state() != QProcess::NotRunning) {
            // SIGKILL also ends a program that is stopped by pause(). The orderly stop has a test
            // of its own, programStopsOnSignalsAndLogsOnlyCounts().
            m_process->kill();
            m_process->waitForFinished();
        }
    }

    // 0 means that the relay did not come up.
    quint16 port() const { return m_port; }
    // The in-process server's listening socket.
    qintptr listener() const { return m_server ? m_server->socketDescriptor() : -1; }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    // Null for a relay in this process.
    QProcess *program() { return m_process.get(); }

    // Holds the relay still (nothing accepted, nothing read) until resume().
    void pause()
    {
        // A stopped process accepts and reads nothing, while the kernel goes on completing
        // handshakes for its listening socket. Under "ip netns exec" the process id is the relay's
        // own, so the signal reaches the right process.
        if (m_process) {
            ::kill(pid_t(m_process->processId()), SIGSTOP);
            return;
        }
        // Two semaphores are needed: holding reports that the server's thread has arrived in the
        // lambda, held keeps it there.
        QSemaphore *held = &m_held;
        QSemaphore *holding = &m_holding;
        // Queued and not blocking, since a blocking call would wait for a lambda that itself waits
        // for resume().
        QMetaObject::invokeMethod(
            m_server,
            [held, holding] {
                holding->release();
                held->acquire();
            },
            Qt::QueuedConnection);
        // Returns once the server's thread is really held, so nothing the caller does next can
        // still be accepted.
        m_holding.acquire();
    }
    // Belongs after a pause(). A release without one would stay in m_held and let the next pause()
    // fall straight through.
    void resume()
    {
        if (m_process)
            ::kill(pid_t(m_process->processId()), SIGCONT);
        else
            m_held.release();
    }

private:
    QThread m_thread;
    // Acquired by the server's thread inside pause() and released by resume().
    QSemaphore m_held;
    // Released by the server's thread to tell pause() that it has stopped serving.
    QSemaphore m_holding;
    // Owned here but deleted by the destructor on m_thread, hence no smart pointer. Null when the
    // relay is the program.
    Relay::Server *m_server = nullptr;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
};

// Goes through the real link client. The seed picks the channel and site the side: true posts as
// the site, false as the operator.
LinkWire::Result exchange(const Relay_ &relay, char seed, bool site, const QJsonObject &message = {{"n", 1}})
{
    return LinkWire::exchange(relay.origin(), secretOf(seed), site, message);
}

std::unique_ptr<Relay_> start(bool asProcess, int ttlSeconds = 60)
{
    if (asProcess)
        return Relay_::process({QStringLiteral("--ttl"), QString::number(ttlSeconds)});
    Relay::Options options;
    // The program takes seconds, the server in this process milliseconds: 1 becomes 1000.
    options.limits.ttlMs = ttlSeconds * 1000;
    return Relay_::inProcess(options);
}

// The relay in this process or as the program with the given options of the program.
std::unique_ptr<Relay_> start(bool asProcess, const QStringList &arguments, const QString &ns = {})
{
    if (asProcess)
        return Relay_::process(arguments, ns);
    Relay::Options options;
    // Reads the program's options as pairs of name and value, so one list serves both kinds of
    // relay. A name that is not handled here stops the test run, since ignoring it would test
    // something else in this process than in the program.
    for (int i = 0; i + 1 < arguments.size(); i += 2) {
        const int value = arguments[i + 1].toInt();
        if (arguments[i] == QLatin1String("--max-channels"))
            options.limits.maxChannels = value;
        else if (arguments[i] == QLatin1String("--max-connections"))
            options.maxConnections = value;
        else if (arguments[i] == QLatin1String("--max-per-address"))
            options.maxPerAddress = value;
        else if (arguments[i] == QLatin1String("--header-ms"))
            options.headerMs = value;
        else if (arguments[i] == QLatin1String("--rate")) {
            // One option sets two limits: a rate of 5 a second allows a burst of 10.
            options.limits.addressRate = value;
            options.limits.addressBurst = 2 * value;
        } else
            qFatal("no such option in the test: %s", qPrintable(arguments[i]));
    }
    return Relay_::inProcess(options, ns);
}

} // namespace

class TestRelay : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Done once, before the relay threads start, because libcurl's global setup is not
        // guaranteed to be thread-safe.
        QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
        QVERIFY(QFile::exists(relayProgram));
    }
    void cleanupTestCase() { curl_global_cleanup(); }

    void mailbox_data();
    void mailbox();
    void refusalsStoreNothing_data();
    void refusalsStoreNothing();
    void timeToLive_data();
    void timeToLive();
    void trickleIsCut_data();
    void trickleIsCut();
    void malformedIsAnsweredAtOnce_data();
    void malformedIsAnsweredAtOnce();
    void malformedCountsAgainstTheRate_data();
    void malformedCountsAgainstTheRate();
    void expectContinueIsAnswered();
    void largeAnswerToASlowReader();
    void limits();
    void fullStoreServesStoredChannels_data();
    void fullStoreServesStoredChannels();
    void connectionCaps();
    void slowlorisFromOneAddress_data();
    void slowlorisFromOneAddress();
    void burstOfClientsIsQueued_data();
    void burstOfClientsIsQueued();
    void https();
    void programArguments_data();
    void programArguments();
    void programStopsOnSignalsAndLogsOnlyCounts();
};

// Other tests that need no more than this one column call it for their own rows.
void TestRelay::mailbox_data()
{
    QTest::addColumn<bool>("asProcess");
    QTest::newRow("in process") << false;
    QTest::newRow("program") << true;
}

void TestRelay::mailbox()
{
    QFETCH(bool, asProcess);
    const auto relay = start(asProcess);
    QVERIFY(relay->port() != 0);

    // An exchange leaves the caller's frame and brings back the latest one of the other side. The
    // numbers show which frame came: site 1 is replaced by site 2 before the operator calls for
    // the first time.
    LinkWire::Result r = exchange(*relay, 1, true, {{"site", 1}});
    QCOMPARE(r.error, QString());
    QVERIFY(r.ok && r.data.isEmpty()); // the first caller finds nothing
    r = exchange(*relay, 1, true, {{"site", 2}});
    QVERIFY(r.ok && r.data.isEmpty()); // never its own frame
    r = exchange(*relay, 1, false, {{"operator", 1}});
    QCOMPARE(r.data, (QJsonObject{{"site", 2}})); // only the latest
    r = exchange(*relay, 1, true, {{"site", 3}});
    QCOMPARE(r.data, (QJsonObject{{"operator", 1}}));
    r = exchange(*relay, 1, false, {{"operator", 2}});
    QCOMPARE(r.data, (QJsonObject{{"site", 3}}));
    // Another secret is another channel.
    r = exchange(*relay, 2, false, {{"other", 1}});
    QVERIFY(r.ok && r.data.isEmpty());
    // Four a second on one channel and direction.
    int limited = 0;
    // Six calls are more than the four a second allowed. One refusal is enough for the check, as
    // slow calls may spread past the second. Seed 3 has not been used above, so no earlier call
    // counts.
    for (int i = 0; i < 6; ++i)
        limited += exchange(*relay, 3, true).error == QLatin1String("limited");
    QVERIFY(limited >= 1);
}

void TestRelay::refusalsStoreNothing_data()
{
    // A valid frame of the site for seed 5, the channel the test later reads as the operator. The
    // rows each spoil one point of the same request, so the status can be put down to that point.
    const QByteArray frame = sealed(secretOf(5), true);
    QTest::addColumn<bool>("asProcess");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    struct Row {
        const char *name;
        QByteArray bytes;
        int status;
    };
    // The "too large" row only announces its size and sends the small frame, so the refusal has to
    // come from the header. The row of 71 bytes is consistent, since post() counts the shortened
    // body.
    const QList<Row> rows = {
        {"GET", QByteArray(post(frame)).replace("POST", "GET"), 405},
        {"other path", QByteArray(post(frame)).replace("/v1/exchange", "/v2/exchange"), 404},
        {"no length", QByteArray(post(frame)).replace("Content-Length", "X-Length"), 411},
        {"chunked", post(frame, "Transfer-Encoding: chunked\r\n"), 411},
        {"too large", QByteArray(post(frame)).replace("Content-Length: " + QByteArray::number(frame.size()),
                                                      "Content-Length: 524359"),
         413},
        {"71 bytes", post(frame.left(71)), 400},
        {"text type", QByteArray(post(frame)).replace("application/octet-stream", "text/plain"), 415},
        {"version 2", post(QByteArray(frame).replace(0, 1, "\x02")), 400},
        {"direction 2", post(QByteArray(frame).replace(1, 1, "\x02")), 400},
        {"headers over 8 KiB", post(frame, "X-Pad: " + QByteArray(9000, 'p') + "\r\n"), 431},
    };
    for (const bool asProcess : {false, true})
        for (const Row &row : rows)
            QTest::addRow("%s, %s", asProcess ? "program" : "in process", row.name) << asProcess << row.bytes << row.status;
}

void TestRelay::refusalsStoreNothing()
{
    QFETCH(bool, asProcess);
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    // A fresh relay for each row, so nothing left by another row can hide or fake a stored frame.
    const auto relay = start(asProcess);
    QVERIFY(relay->port() != 0);
    const QByteArray answer = raw(relay->port(), request);
    QCOMPARE(statusOf(answer), status);
    QVERIFY(answer.contains("Connection: close\r\n"));
    // One line of text says why.
    const QByteArray body = answer.mid(answer.indexOf("\r\n\r\n") + 4);
    // Exactly one line break, at the end, and more than the break itself.
    QVERIFY(body.endsWith('\n') && body.count('\n') == 1 && body.size() > 1);
    // The operator of that channel finds nothing waiting.
    const LinkWire::Result r = exchange(*relay, 5, false);
    // The error is checked first: empty data after a failed exchange would say nothing about the
    // store.
    QCOMPARE(r.error, QString());
    QVERIFY(r.data.isEmpty());
}

void TestRelay::timeToLive_data()
{
    mailbox_data();
}

void TestRelay::timeToLive()
{
    QFETCH(bool, asProcess);
    const auto relay = start(asProcess, 1);
    QVERIFY(exchange(*relay, 6, true, {{"old", 1}}).ok);
    // 300 ms past the time to live of 1 s, so the site's frame has expired when the operator asks.
    QThread::msleep(1300);
    const LinkWire::Result r = exchange(*relay, 6, false);
    QVERIFY(r.ok);
    QVERIFY(r.data.isEmpty());
    // The operator's fresh frame is there for the site.
    QCOMPARE(exchange(*relay, 6, true).data, (QJsonObject{{"n", 1}}));
}

void TestRelay::trickleIsCut_data()
{
    QTest::addColumn<bool>("asProcess");
    QTest::addColumn<bool>("headersFirst");
    // Bounds around the deadline under test: 2500 to 5500 ms for 3 s, 700 to 2700 ms for 1 s. The
    // lower one catches a cut that comes too early, the upper one a deadline that each new byte
    // would push back.
    QTest::addColumn<int>("leastMs");
    QTest::addColumn<int>("mostMs");
    QTest::addColumn<QStringList>("arguments");
    for (const bool asProcess : {false, true}) {
        const char *where = asProcess ? "program" : "in process";
        // The headers are due 3 s after the accept, the whole request 10 s after it.
        QTest::addRow("%s, headers trickled", where) << asProcess << false << 2500 << 5500 << QStringList();
        QTest::addRow("%s, body trickled", where) << asProcess << true << 9500 << 12500 << QStringList();
        QTest::addRow("%s, headers trickled, 1 s for them", where)
            << asProcess << false << 700 << 2700 << QStringList{"--header-ms", "1000"};
    }
}

void TestRelay::trickleIsCut()
{
    QFETCH(bool, asProcess);
    QFETCH(bool, headersFirst);
    QFETCH(int, leastMs);
    QFETCH(int, mostMs);
    QFETCH(QStringList, arguments);
    const auto relay = start(asProcess, arguments);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), relay->port());
    QVERIFY(socket.waitForConnected(2000));
    const QByteArray request = post(sealed(secretOf(7), true));
    QElapsedTimer clock;
    clock.start();
    int at = 0;
    if (headersFirst) {
        // The 4 skips the blank line, so the whole head goes out at once and the body is what
        // trickles.
        at = int(request.indexOf("\r\n\r\n")) + 4;
        socket.write(request.left(at));
    }
    QByteArray answer;
    // One byte goes out about every 400 ms, so 10 s take some 25 bytes. The head has more than 80
    // and a valid frame more than 71, so the deadline comes while the request is still unfinished.
    // The 14 s end the loop if the relay does not cut at all.
    for (; at < request.size() && clock.elapsed() < 14000 && socket.state() == QAbstractSocket::ConnectedState; ++at) {
        socket.write(request.mid(at, 1));
        socket.waitForBytesWritten(100);
        if (socket.waitForReadyRead(400))
            answer += socket.readAll();
        // Nothing more is written once the answer has begun: bytes sent to a closed connection can
        // bring a reset that loses the rest of the answer.
        if (!answer.isEmpty())
            break;
    }
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(2000))
        answer += socket.readAll();
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(statusOf(answer), 408);
    QVERIFY2(elapsed >= leastMs && elapsed < mostMs, qPrintable(QString::number(elapsed)));
    // The unfinished request has left nothing for the other side.
    QVERIFY(exchange(*relay, 7, false).data.isEmpty());
}

void TestRelay::malformedIsAnsweredAtOnce_data()
{
    QTest::addColumn<bool>("asProcess");
    QTest::addColumn<QByteArray>("bytes");
    struct Row {
        const char *name;
        // Bytes that include a zero are given with their length, because a plain C string would
        // end at the zero.
        QByteArray bytes;
    };
    // None of them ends its head: only the reader's byte-by-byte check can answer them
    // before the header deadline (which would answer 408).
    const QList<Row> rows = {
        {"binary", QByteArray("\x00\x01\x02\xff", 4)},
        {"TLS on the plain port", QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)},
        {"bare LF after the request line", "POST /v1/exchange HTTP/1.1\nHost: relay\r\n"},
        {"bare LF after a header", "POST /v1/exchange HTTP/1.1\r\nHost: relay\nContent-Length: 80\r\n"},
        {"bare CR in a header", "POST /v1/exchange HTTP/1.1\r\nHost: re\rlay\r\n"},
        {"text", "hello relay\r\n"},
        {"other protocol version", "PRI * HTTP/2.0\r\n"},
        {"space before the method", " POST /v1/exchange HTTP/1.1\r\n"},
    };
    for (const bool asProcess : {false, true})
        for (const Row &row : rows)
            QTest::addRow("%s, %s", asProcess ? "program" : "in process", row.name) << asProcess << row.bytes;
}

void TestRelay::malformedIsAnsweredAtOnce()
{
    QFETCH(bool, asProcess);
    QFETCH(QByteArray, bytes);
    const auto relay = start(asProcess);
    QVERIFY(relay->port() != 0);
    // 8 s is longer than the header deadline of 3 s. A relay that merely waited would still answer
    // in time, with 408, and so fail on the status and not on silence.
    const QByteArray answer = raw(relay->port(), bytes, 8000);
    QCOMPARE(statusOf(answer), 400);
    QVERIFY(answer.contains("Connection: close\r\n"));
}

void TestRelay::malformedCountsAgainstTheRate_data()
{
    mailbox_data();
}

void TestRelay::malformedCountsAgainstTheRate()
{
    QFETCH(bool, asProcess);
    // 5 a second, 10 at once.
    const auto relay = start(asProcess, {QStringLiteral("--rate"), QStringLiteral("5")});
    QVERIFY(relay->port() != 0);
    // The ten requests use up the burst. A token comes back every 200 ms, so the two checks after
    // the loop have to follow quickly; one miss out of ten is allowed for.
    int refused = 0;
    for (int i = 0; i < 10; ++i)
        refused += statusOf(raw(relay->port(), "GET / HTTP/1.1\n")) == 400;
    QVERIFY(refused >= 9);
    // The address's budget is spent: the next one, malformed or not, is refused for the rate.
    QCOMPARE(statusOf(raw(relay->port(), "\x16\x03\x01")), 429);
    // A well-formed request from the same address is refused too. The link client says "limited"
    // for a 429 as it does for a 503, see limits().
    QCOMPARE(exchange(*relay, 9, true).error, QStringLiteral("limited"));
}

void TestRelay::expectContinueIsAnswered()
{
    const auto relay = start(false);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), relay->port());
    QVERIFY(socket.waitForConnected(2000));
    // The head goes first and the body is held back until the relay asks for it.
    const QByteArray request = post(sealed(secretOf(8), true), "Expect: 100-continue\r\n");
    const int head = int(request.indexOf("\r\n\r\n")) + 4;
    socket.write(request.left(head));
    QVERIFY(socket.waitForReadyRead(2000));
    // Exactly the interim answer and nothing after it: the final status must wait for the body.
    QCOMPARE(socket.readAll(), QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
    socket.write(request.mid(head));
    QByteArray answer;
    while (socket.waitForReadyRead(2000))
        answer += socket.readAll();
    // 204 means that the other side has left nothing. With a frame waiting the status is 200 and
    // the frame is the body, as in largeAnswerToASlowReader().
    QCOMPARE(statusOf(answer), 204);
    // A large frame goes through libcurl's own 100-continue handshake.
    const QJsonObject big{{"x", QString(300000, QLatin1Char('b'))}};
    QVERIFY(exchange(*relay, 8, false, big).ok);
    QCOMPARE(exchange(*relay, 8, true).data, big);
}

// An answer larger than the kernel takes at once reaches, whole, a client that reads late
// through a small receive buffer: one that sent just its request and one that sent more.
void TestRelay::largeAnswerToASlowReader()
{
    const auto relay = start(false);
    // Its connections take this small a send buffer from the listening socket.
    const int small = 4096;
    // Set before the first connection, because Linux hands the value on when a socket is accepted.
    // It needs the listening descriptor, which is why this relay runs in this process.
    QCOMPARE(::setsockopt(int(relay->listener()), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    // A JSON string of 400000 letters, far more than two small buffers hold, so the relay has to
    // send the answer in many pieces.
    const QByteArray frame = sealed(secretOf(9), false, "\"" + QByteArray(400000, 'b') + "\"");
    // Stored once and read in both passes below, so delivery must leave the frame in place.
    QCOMPARE(statusOf(raw(relay->port(), post(frame))), 204);
    // The second pass sends four bytes beyond the request. Closing a socket with unread input
    // makes the kernel send a reset, which could cut off the end of the answer.
    for (const QByteArray &after : {QByteArray(), QByteArray("more")}) {
        // A plain socket, since QTcpSocket would read ahead into a buffer of its own. The receive
        // buffer is set before connecting, so that the small window holds from the start.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(relay->port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to), 0);
        const QByteArray request = post(sealed(secretOf(9), true)) + after;
        QCOMPARE(::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL), ssize_t(request.size()));
        // Time for the relay to fill both buffers and get stuck before the first read.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        QByteArray answer;
        char chunk[65536];
        pollfd wait{fd, POLLIN, 0};
        // Ends when the relay closes, on an error or after 5 s without data; the comparison below
        // then shows whether the frame came whole.
        while (::poll(&wait, 1, 5000) == 1) {
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                break;
            answer.append(chunk, int(got));
        }
        ::close(fd);
        QCOMPARE(statusOf(answer), 200);
        QCOMPARE(answer.mid(answer.indexOf("\r\n\r\n") + 4), frame);
    }
}

void TestRelay::limits()
{
    Relay::Options options;
    options.limits.maxChannels = 2;
    options.limits.addressRate = 5;
    options.limits.addressBurst = 10;
    const auto relay = Relay_::inProcess(options);
    QCOMPARE(exchange(*relay, 10, true).error, QString());
    QCOMPARE(exchange(*relay, 11, true).error, QString());
    // A third channel: 503, seen as "limited", and nothing stored for it.
    QCOMPARE(exchange(*relay, 12, true).error, QStringLiteral("limited"));
    // Had the refused frame been stored, the channel would exist and the other side would now get
    // it.
    QCOMPARE(exchange(*relay, 12, false).error, QStringLiteral("limited"));
    // A full store goes on serving the channels it already has.
    QCOMPARE(exchange(*relay, 10, false).data, (QJsonObject{{"n", 1}}));
    // Ten from one address in a burst, then 429.
    int limited = 0;
    // The five calls above and these ten make fifteen against a burst of 10, which leaves five
    // over. Asking for four allows for a token that comes back meanwhile.
    for (int i = 0; i < 10; ++i)
        limited += statusOf(raw(relay->port(), post(sealed(secretOf(10), i % 2 == 0)))) == 429;
    QVERIFY(limited >= 4);
    // Channel 11 is stored and its operator has not called before, so neither the full store nor
    // the channel's own rate explains this refusal: it is the address's.
    QCOMPARE(exchange(*relay, 11, false).error, QStringLiteral("limited"));
}

void TestRelay::fullStoreServesStoredChannels_data()
{
    mailbox_data();
}

void TestRelay::fullStoreServesStoredChannels()
{
    QFETCH(bool, asProcess);
    // The high rate keeps the address limit out of the way, so that "limited" can stand for the
    // full store below.
    const auto relay =
        start(asProcess, {QStringLiteral("--max-channels"), QStringLiteral("4"), QStringLiteral("--rate"), QStringLiteral("1000")});
    QVERIFY(relay->port() != 0);
    for (char seed = 20; seed < 24; ++seed)
        QCOMPARE(exchange(*relay, seed, true, {{"site", 0}}).error, QString());
    // In round 1 the operator finds site 0 and leaves operator 1, which the site picks up as it
    // leaves site 1. With the filling call that makes four frames of the site on a channel, no
    // more than its four a second.
    for (int round = 1; round <= 3; ++round) {
        for (char seed = 20; seed < 24; ++seed) {
            // Each side gets what the other left last.
            const LinkWire::Result fromSite = exchange(*relay, seed, false, {{"operator", round}});
            QCOMPARE(fromSite.error, QString());
            QCOMPARE(fromSite.data, (QJsonObject{{"site", round - 1}}));
            const LinkWire::Result fromOperator = exchange(*relay, seed, true, {{"site", round}});
            QCOMPARE(fromOperator.error, QString());
            QCOMPARE(fromOperator.data, (QJsonObject{{"operator", round}}));
        }
        // A new channel finds the relay full.
        QCOMPARE(exchange(*relay, char(30 + round), true).error, QStringLiteral("limited"));
        // The other side is refused as well, so the refused call has not taken up a place.
        QCOMPARE(exchange(*relay, char(30 + round), false).error, QStringLiteral("limited"));
    }
}

void TestRelay::connectionCaps()
{
    Relay::Options options;
    options.maxConnections = 4;
    options.maxPerAddress = 2;
    const auto relay = Relay_::inProcess(options);
    const auto open = [&relay](const char *source, QTcpSocket &socket) {
        socket.bind(QHostAddress(QString::fromLatin1(source)));
        socket.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), relay->port());
        return socket.waitForConnected(2000);
    };
    const auto answerOf = [](QTcpSocket &socket) {
        QByteArray answer;
        while (socket.waitForReadyRead(3000))
            answer += socket.readAll();
        return answer;
    };
    // The Expect header serves as a signal here: the interim answer proves that the relay has read
    // the head, which cannot be seen from outside otherwise.
    const QByteArray request = post(sealed(secretOf(13), true), "Expect: 100-continue\r\n");
    const int head = int(request.indexOf("\r\n\r\n")) + 4;

    // Past two from one address, the third is closed at once, without an answer.
    QTcpSocket first[2], third;
    QVERIFY(open("127.0.0.2", first[0]) && open("127.0.0.2", first[1]));
    QVERIFY(first[0].write(request.left(head)) > 0 && first[0].waitForReadyRead(2000)); // its headers are in
    QCOMPARE(first[0].readAll(), QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
    QVERIFY(open("127.0.0.2", third));
    // waitForDisconnected() also returns false when the socket is closed already, hence the look
    // at the state.
    QVERIFY(third.waitForDisconnected(3000) || third.state() == QAbstractSocket::UnconnectedState);
    QVERIFY(third.readAll().isEmpty());

    // At four in all, a fifth from elsewhere closes the oldest that has not sent its headers.
    QTcpSocket other[2], fifth;
    // The third is gone, so these two bring the count to exactly four, and nobody may be closed
    // yet.
    QVERIFY(open("127.0.0.3", other[0]) && open("127.0.0.3", other[1]));
    QVERIFY(!first[1].waitForDisconnected(300));
    QVERIFY(open("127.0.0.4", fifth));
    QVERIFY(first[1].waitForDisconnected(3000) || first[1].state() == QAbstractSocket::UnconnectedState);
    QCOMPARE(other[0].state(), QAbstractSocket::ConnectedState);
    fifth.write(post(sealed(secretOf(14), true)));
    QCOMPARE(statusOf(answerOf(fifth)), 204);

    // The one past its headers was kept and finishes its request.
    first[0].write(request.mid(head));
    QCOMPARE(statusOf(answerOf(first[0])), 204);
}

void TestRelay::slowlorisFromOneAddress_data()
{
    mailbox_data();
}

// 300 sockets from 127.0.0.2 hold their headers back while 127.0.0.1 exchanges with the
// link client's own time-outs.
void TestRelay::slowlorisFromOneAddress()
{
    QFETCH(bool, asProcess);
    const auto relay = start(asProcess, {QStringLiteral("--rate"), QStringLiteral("1000")});
    QVERIFY(relay->port() != 0);
    Slowloris attack("127.0.0.2", relay->port(), 300);
    // The relay has closed some of them (past 16 from the address) and they came back.
    QTRY_VERIFY_WITH_TIMEOUT(attack.opened() > 400, 20000);
    // Two calls share a channel: i = 0 posts as the site on seed 40 and i = 1 asks as the operator
    // on the same seed, so an odd i must bring back i - 1. The last pair uses seed 64.
    for (int i = 0; i < 50; ++i) {
        const LinkWire::Result r = exchange(*relay, char(40 + i / 2), i % 2 == 0, {{"i", i}});
        QVERIFY2(r.ok, qPrintable(QStringLiteral("exchange %1: %2").arg(i).arg(r.error)));
        if (i % 2 == 1)
            QCOMPARE(r.data, (QJsonObject{{"i", i - 1}}));
    }
}

void TestRelay::burstOfClientsIsQueued_data()
{
    mailbox_data();
}

// 256 connections arrive while the relay is held still, all of them in its accept queue at
// once, in a network namespace of the test's own so that the kernel's count of listen
// overflows is this test's alone.
void TestRelay::burstOfClientsIsQueued()
{
    QFETCH(bool, asProcess);
    if (const QString why = NetNs::unavailable(); !why.isEmpty())
        QSKIP(qPrintable(why));
    NetNs::removeStale(QStringLiteral("qbrelay"));
    // Declared before the relay and therefore destroyed after it, so the relay has ended first.
    NetNs::Owned owned;
    const QString ns = NetNs::ownName(QStringLiteral("qbrelay"));
    QVERIFY(owned.add(ns));
    // Loopback is down in a new network namespace, and no 127.x address could be reached without
    // this.
    QVERIFY(NetNs::ip({QStringLiteral("-n"), ns, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                       QStringLiteral("up")}));
    QString why;
    QVERIFY2(NetNs::isOwn(ns, {QStringLiteral("lo")}, &why), qPrintable(why));
    // Sixteen addresses of sixteen clients each, within the cap of one address.
    const auto relay = start(asProcess, {QStringLiteral("--max-connections"), QStringLiteral("256")}, ns);
    QVERIFY(relay->port() != 0);
    const quint16 port = relay->port();

    qint64 before = -1, after = -1;
    int answered = 0, connected = 0;
    // The lambda only collects numbers; they are compared after it, when the sockets are closed.
    QVERIFY(NetNs::inside(ns, [&] {
        // Read before the first connection, so that the difference counts what this burst causes.
        before = listenOverflows();
        relay->pause();
        std::vector<int> fds;
        for (int i = 0; i < 256; ++i) {
            const QByteArray source = "127.0.0." + QByteArray::number(1 + i / 16);
            fds.push_back(connectFrom(source.constData(), port));
        }
        // Every handshake completes in the kernel while the relay accepts nothing.
        QElapsedTimer waited;
        waited.start();
        for (const int fd : fds) {
            // POLLOUT says that the connect has ended, well or not, and SO_ERROR says which. error
            // starts at -1, so a failed query does not count as connected. The 5 s are shared by
            // the sockets; once they are spent the wait is 0, which still counts those that are
            // ready.
            pollfd p{fd, POLLOUT, 0};
            int error = -1;
            socklen_t size = sizeof error;
            connected += fd >= 0 && ::poll(&p, 1, int(std::max<qint64>(0, 5000 - waited.elapsed()))) == 1
                && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
        // Read while the relay is still held, with the whole burst waiting in the queue.
        after = listenOverflows();
        relay->resume();
        for (int i = 0; i < int(fds.size()); ++i) {
            // i and i + 100 share a seed and, both being even or both odd, also a side. That makes
            // at most three frames for one channel and side (i = 0, 100, 200), below the four a
            // second.
            const QByteArray request = post(sealed(secretOf(char(50 + i % 100)), i % 2 == 0));
            if (fds[size_t(i)] >= 0)
                ::send(fds[size_t(i)], request.constData(), size_t(request.size()), MSG_NOSIGNAL);
        }
        QElapsedTimer clock;
        clock.start();
        for (const int fd : fds) {
            QByteArray answer;
            char buffer[4096];
            pollfd p{fd, POLLIN, 0};
            while (fd >= 0 && ::poll(&p, 1, int(std::max<qint64>(0, 20000 - clock.elapsed()))) == 1) {
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                answer.append(buffer, int(got));
            }
            const int status = statusOf(answer);
            answered += status == 200 || status == 204;
            if (fd >= 0)
                ::close(fd);
        }
        // Read again, so an overflow after the resume counts too.
        after = std::max(after, listenOverflows());
    }));
    QVERIFY(before >= 0);
    QCOMPARE(connected, 256);
    // This shows what the connected count may hide: a client turned away by a full queue tries
    // again and can still connect a little later.
    QCOMPARE(after - before, 0);
    QCOMPARE(answered, 256);
}

void TestRelay::https()
{
    const QString address = TestKit::loopbackAddress();
    QVERIFY(!address.isEmpty());
    // The certificate is issued for the address the relay will listen on. Clients are given the
    // authority and not the certificate itself, so the chain is checked as well.
    const Sim::KeyPair authority = Sim::KeyPair::authority(QStringLiteral("QuilBex test authority"));
    const Sim::KeyPair certificate = Sim::KeyPair::issue(authority, {address});
    QTemporaryDir dir;
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    const QString ca = dir.filePath(QStringLiteral("ca.pem"));
    QVERIFY(TestKit::writeFile(cert, certificate.certPem) && TestKit::writeFile(key, certificate.keyPem)
            && TestKit::writeFile(ca, authority.certPem));

    QProcess relay;
    relay.start(relayProgram, {QStringLiteral("--listen"), address + QStringLiteral(":0"), QStringLiteral("--cert"), cert,
                               QStringLiteral("--key"), key});
    const QByteArray line = firstLine(relay);
    QVERIFY2(line.startsWith("listening https://" + address.toLatin1() + ':'), line.constData());
    const quint16 port = quint16(line.mid(line.lastIndexOf(':') + 1).toUInt());
    const QString origin = QStringLiteral("https://%1:%2").arg(address).arg(port);

    // Trusting the authority, a client speaks TLS 1.2 or later to it.
    QSslSocket socket;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Replaces the system's authorities, so the connection can succeed through the test authority
    // alone.
    tls.setCaCertificates(QSslCertificate::fromData(authority.certPem));
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    socket.setSslConfiguration(tls);
    socket.connectToHostEncrypted(address, port);
    QVERIFY2(socket.waitForEncrypted(5000), qPrintable(socket.errorString()));
    // This leaves the site's {"n":1} on channel 14, which the link tool collects at the end of the
    // test.
    socket.write(post(sealed(secretOf(14), true)));
    QByteArray answer;
    while (socket.waitForReadyRead(3000))
        answer += socket.readAll();
    QCOMPARE(statusOf(answer), 204);

    // TLS 1.1 is refused.
    QSslSocket old;
    // The rest of the configuration is the one that has just worked, so the protocol is what
    // differs.
    tls.setProtocol(QSsl::TlsV1_1);
    old.setSslConfiguration(tls);
    old.connectToHostEncrypted(address, port);
    QVERIFY(!old.waitForEncrypted(5000));

    // Without the authority in libcurl's bundle the exchange fails on the certificate.
    QCOMPARE(LinkWire::exchange(origin, secretOf(14), false, {{"n", 2}}).error, QStringLiteral("tls"));

    // A connection that never starts the handshake is closed after 5 s.
    QTcpSocket silent;
    silent.connectToHost(QHostAddress(address), port);
    QVERIFY(silent.waitForConnected(2000));
    QElapsedTimer clock;
    clock.start();
    // Waits in steps of 500 ms and gives up at 9 s. The check after it allows 4.5 to 7.5 s around
    // the deadline of 5 s.
    while (silent.state() == QAbstractSocket::ConnectedState && clock.elapsed() < 9000)
        silent.waitForDisconnected(500);
    QVERIFY2(clock.elapsed() >= 4500 && clock.elapsed() < 7500, qPrintable(QString::number(clock.elapsed())));

    // With the authority as the bundle (a mount namespace of its own), the link tool exchanges.
    if (::geteuid() == 0) {
        // The script asks curl-config for the bundle and falls back to the usual path if that file
        // is missing. It then binds the test authority over the bundle inside a private mount
        // namespace, so the rest of the system keeps its own. Mounting needs root, hence the
        // condition.
        QProcess tool;
        tool.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                          QStringLiteral("bundle=$(curl-config --ca 2>/dev/null); [ -f \"$bundle\" ] || "
                                                         "bundle=/etc/ssl/certs/ca-certificates.crt; exec unshare "
                                                         "--mount --propagation private sh -c 'mount --bind \"$0\" \"$1\" "
                                                         "|| exit 99; exec \"$2\" exchange \"$3\" \"$4\" operator "
                                                         "\"{\\\"n\\\":3}\"' \"$0\" \"$bundle\" \"$1\" \"$2\" \"$3\""),
                                          ca, linkTool, origin, QString::fromLatin1(secretOf(14).toHex())});
        QVERIFY(tool.waitForFinished(20000));
        // 99 is the script's own code for a bind mount that failed; the exchange has not run then
        // and there is no output to compare.
        if (tool.exitCode() != 99)
            QCOMPARE(tool.readAllStandardOutput().trimmed(), QByteArray(R"({"data":{"n":1},"error":"","ok":true})"));
    }
    relay.terminate();
    QVERIFY(relay.waitForFinished(5000));
    QCOMPARE(relay.exitCode(), 0);
}

void TestRelay::programArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("no arguments") << QStringList() << 2;
    QTest::newRow("plain elsewhere") << QStringList{"--listen", "127.0.0.2:0"} << 2;
    QTest::newRow("plain on every address") << QStringList{"--listen", "0.0.0.0:0"} << 2;
    QTest::newRow("no port") << QStringList{"--listen", "127.0.0.1"} << 2;
    QTest::newRow("port too large") << QStringList{"--listen", "127.0.0.1:65536"} << 2;
    QTest::newRow("unknown option") << QStringList{"--listen", "127.0.0.1:0", "--fast", "1"} << 2;
    QTest::newRow("negative ttl") << QStringList{"--listen", "127.0.0.1:0", "--ttl", "-1"} << 2;
    QTest::newRow("negative cap of one address") << QStringList{"--listen", "127.0.0.1:0", "--max-per-address", "-1"} << 2;
    QTest::newRow("no header time") << QStringList{"--listen", "127.0.0.1:0", "--header-ms", "0"} << 2;
    QTest::newRow("header time past the request's")
        << QStringList{"--listen", "127.0.0.1:0", "--header-ms", "10001"} << 2;
    QTest::newRow("cert without key") << QStringList{"--listen", "127.0.0.1:0", "--cert", "/nonexistent"} << 2;
    QTest::newRow("missing certificate")
        << QStringList{"--listen", "127.0.0.2:0", "--cert", "/nonexistent", "--key", "/nonexistent"} << 1;
    QTest::newRow("not a certificate")
        << QStringList{"--listen", "127.0.0.2:0", "--cert", "/etc/hostname", "--key", "/etc/hostname"} << 1;
    // -1 is no exit code but a mark for programArguments(), which puts in a port that is in use
    // and expects 1. A rate of 0 must get past the argument check, as the code would be 2
    // otherwise.
    QTest::newRow("address not here") << QStringList{"--listen", "127.0.0.1:1", "--rate", "0"} << -1;
}

void TestRelay::programArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    // Declared outside the block, because it has to keep the port until the program has ended.
    std::unique_ptr<QTcpServer> taken;
    if (exitCode == -1) {
        // The port is in use.
        taken = std::make_unique<QTcpServer>();
        QVERIFY(taken->listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        arguments[1] = QStringLiteral("127.0.0.1:%1").arg(taken->serverPort());
        exitCode = 1;
    }
    QProcess relay;
    relay.start(relayProgram, arguments);
    QVERIFY(relay.waitForFinished(10000));
    QCOMPARE(relay.exitCode(), exitCode);
    // The "listening" line must not appear on a failed start, since it is what Relay_::process()
    // takes the port from. The reason goes to the error output.
    QVERIFY(relay.readAllStandardOutput().isEmpty());
    QVERIFY(!relay.readAllStandardError().isEmpty());
}

void TestRelay::programStopsOnSignalsAndLogsOnlyCounts()
{
    for (const int signal : {SIGTERM, SIGINT}) {
        const auto relay = Relay_::process({});
        QVERIFY(relay->port() != 0);
        QVERIFY(exchange(*relay, 15, true).ok);
        QVERIFY(exchange(*relay, 15, false).ok);
        ::kill(pid_t(relay->program()->processId()), signal);
        // Waiting for the end first means that the log read below is complete.
        QVERIFY(relay->program()->waitForFinished(5000));
        QCOMPARE(relay->program()->exitStatus(), QProcess::NormalExit);
        QCOMPARE(relay->program()->exitCode(), 0);
        const QByteArray log = relay->program()->readAllStandardError();
        // Two exchanges store two frames, and the operator's call delivers the site's: stored 2,
        // delivered 1.
        QVERIFY2(log.contains("stored 2 delivered 1"), log.constData());
        // The channel is derived again here, to make sure that the log names it neither in hex nor
        // in base64. The base64 check lowers both sides, so a change of case would not hide it.
        Wire::Keys keys;
        QVERIFY(Wire::derive(secretOf(15), keys));
        QVERIFY(!log.contains(keys.channel.toHex()));
        QVERIFY(!log.toLower().contains(keys.channel.toBase64().toLower()));
    }
}

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestRelay)
#include "test_relay.moc"
