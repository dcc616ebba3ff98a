// The relay server, in this process and as the quilbex-relay program: the farm link's
// exchange through it, its refusals, its bounds and its TLS.
#include "linkwire.h"
#include "relayserver.h"
#include "simtls.h"
#include "testkit.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <curl/curl.h>

#include <csignal>
#include <memory>

namespace Wire = LinkWire::detail;

namespace {

const QString relayProgram = QStringLiteral(QUILBEX_BINARY_DIR "/relay/quilbex-relay");
const QString linkTool = QStringLiteral(QUILBEX_BINARY_DIR "/tools/quilbex-link");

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
    Wire::Keys keys;
    if (!Wire::derive(secret, keys))
        return {};
    return Wire::seal(keys, site, plaintext, QDateTime::currentSecsSinceEpoch(), QByteArray(12, 'r'));
}

QByteArray post(const QByteArray &body, const QByteArray &extra = {})
{
    return "POST /v1/exchange HTTP/1.1\r\nHost: relay\r\nContent-Type: application/octet-stream\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\n" + extra + "\r\n" + body;
}

// Sends the bytes and reads until the relay closes: the whole answer, or what came in time.
QByteArray raw(quint16 port, const QByteArray &bytes, int timeoutMs = 5000)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), port);
    if (!socket.waitForConnected(2000))
        return "no connection";
    socket.write(bytes);
    QElapsedTimer clock;
    clock.start();
    QByteArray answer;
    while (clock.elapsed() < timeoutMs && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(int(std::max<qint64>(1, timeoutMs - clock.elapsed())));
        answer += socket.readAll();
    }
    return answer + socket.readAll();
}

// The first line the program prints, within 10 s.
QByteArray firstLine(QProcess &process)
{
    QElapsedTimer clock;
    clock.start();
    while (!process.canReadLine() && clock.elapsed() < 10000 && process.state() != QProcess::NotRunning)
        process.waitForReadyRead(200);
    return process.readLine().trimmed();
}

int statusOf(const QByteArray &answer)
{
    return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
}

// The relay under test: a server on a thread of its own in this process, or the program.
class Relay_ {
public:
    static std::unique_ptr<Relay_> inProcess(const Relay::Options &options)
    {
        auto relay = std::make_unique<Relay_>();
        relay->m_server = new Relay::Server(options);
        relay->m_server->moveToThread(&relay->m_thread);
        relay->m_thread.start();
        Relay::Server *server = relay->m_server;
        quint16 port = 0;
        QMetaObject::invokeMethod(
            server,
            [server, &port] {
                if (server->prepare(nullptr) && server->listen(QHostAddress(QStringLiteral("127.0.0.1")), 0))
                    port = server->serverPort();
            },
            Qt::BlockingQueuedConnection);
        relay->m_port = port;
        return relay;
    }

    static std::unique_ptr<Relay_> process(const QStringList &options)
    {
        auto relay = std::make_unique<Relay_>();
        relay->m_process = std::make_unique<QProcess>();
        relay->m_process->start(relayProgram, QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} + options);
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
            QMetaObject::invokeMethod(server, [server] { delete server; }, Qt::BlockingQueuedConnection);
            m_thread.quit();
            m_thread.wait();
        }
        if (m_process && m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished();
        }
    }

    quint16 port() const { return m_port; }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QProcess *program() { return m_process.get(); }

private:
    QThread m_thread;
    Relay::Server *m_server = nullptr;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
};

LinkWire::Result exchange(const Relay_ &relay, char seed, bool site, const QJsonObject &message = {{"n", 1}})
{
    return LinkWire::exchange(relay.origin(), secretOf(seed), site, message);
}

std::unique_ptr<Relay_> start(bool asProcess, int ttlSeconds = 60)
{
    if (asProcess)
        return Relay_::process({QStringLiteral("--ttl"), QString::number(ttlSeconds)});
    Relay::Options options;
    options.limits.ttlMs = ttlSeconds * 1000;
    return Relay_::inProcess(options);
}

} // namespace

class TestRelay : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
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
    void expectContinueIsAnswered();
    void limits();
    void connectionsWaitInTheQueue();
    void https();
    void programArguments_data();
    void programArguments();
    void programStopsOnSignalsAndLogsOnlyCounts();
};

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
    for (int i = 0; i < 6; ++i)
        limited += exchange(*relay, 3, true).error == QLatin1String("limited");
    QVERIFY(limited >= 1);
}

void TestRelay::refusalsStoreNothing_data()
{
    const QByteArray frame = sealed(secretOf(5), true);
    QTest::addColumn<bool>("asProcess");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    struct Row {
        const char *name;
        QByteArray bytes;
        int status;
    };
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
    const auto relay = start(asProcess);
    QVERIFY(relay->port() != 0);
    const QByteArray answer = raw(relay->port(), request);
    QCOMPARE(statusOf(answer), status);
    QVERIFY(answer.contains("Connection: close\r\n"));
    // One line of text says why.
    const QByteArray body = answer.mid(answer.indexOf("\r\n\r\n") + 4);
    QVERIFY(body.endsWith('\n') && body.count('\n') == 1 && body.size() > 1);
    // The operator of that channel finds nothing waiting.
    const LinkWire::Result r = exchange(*relay, 5, false);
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
    QThread::msleep(1300);
    const LinkWire::Result r = exchange(*relay, 6, false);
    QVERIFY(r.ok);
    QVERIFY(r.data.isEmpty());
    // The operator's fresh frame is there for the site.
    QCOMPARE(exchange(*relay, 6, true).data, (QJsonObject{{"n", 1}}));
}

void TestRelay::trickleIsCut_data()
{
    mailbox_data();
}

void TestRelay::trickleIsCut()
{
    QFETCH(bool, asProcess);
    const auto relay = start(asProcess);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), relay->port());
    QVERIFY(socket.waitForConnected(2000));
    const QByteArray request = post(sealed(secretOf(7), true));
    QElapsedTimer clock;
    clock.start();
    QByteArray answer;
    for (int i = 0; i < request.size() && clock.elapsed() < 14000 && socket.state() == QAbstractSocket::ConnectedState;
         ++i) {
        socket.write(request.mid(i, 1));
        socket.waitForBytesWritten(100);
        if (socket.waitForReadyRead(400))
            answer += socket.readAll();
        if (!answer.isEmpty())
            break;
    }
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(2000))
        answer += socket.readAll();
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(statusOf(answer), 408);
    QVERIFY2(elapsed >= 9500 && elapsed < 12500, qPrintable(QString::number(elapsed)));
    QVERIFY(exchange(*relay, 7, false).data.isEmpty());
}

void TestRelay::expectContinueIsAnswered()
{
    const auto relay = start(false);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), relay->port());
    QVERIFY(socket.waitForConnected(2000));
    const QByteArray request = post(sealed(secretOf(8), true), "Expect: 100-continue\r\n");
    const int head = int(request.indexOf("\r\n\r\n")) + 4;
    socket.write(request.left(head));
    QVERIFY(socket.waitForReadyRead(2000));
    QCOMPARE(socket.readAll(), QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
    socket.write(request.mid(head));
    QByteArray answer;
    while (socket.waitForReadyRead(2000))
        answer += socket.readAll();
    QCOMPARE(statusOf(answer), 204);
    // A large frame goes through libcurl's own 100-continue handshake.
    const QJsonObject big{{"x", QString(300000, QLatin1Char('b'))}};
    QVERIFY(exchange(*relay, 8, false, big).ok);
    QCOMPARE(exchange(*relay, 8, true).data, big);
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
    QCOMPARE(exchange(*relay, 12, false).error, QStringLiteral("limited"));
    QCOMPARE(exchange(*relay, 10, false).data, (QJsonObject{{"n", 1}}));
    // Ten from one address in a burst, then 429.
    int limited = 0;
    for (int i = 0; i < 10; ++i)
        limited += statusOf(raw(relay->port(), post(sealed(secretOf(10), i % 2 == 0)))) == 429;
    QVERIFY(limited >= 4);
    QCOMPARE(exchange(*relay, 11, false).error, QStringLiteral("limited"));
}

void TestRelay::connectionsWaitInTheQueue()
{
    Relay::Options options;
    options.maxConnections = 2;
    const auto relay = Relay_::inProcess(options);
    QTcpSocket idle[2];
    for (QTcpSocket &socket : idle) {
        socket.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), relay->port());
        QVERIFY(socket.waitForConnected(2000));
    }
    QThread::msleep(200);
    QTcpSocket third;
    third.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), relay->port());
    QVERIFY(third.waitForConnected(2000)); // the listen queue takes it
    third.write(post(sealed(secretOf(13), true)));
    QVERIFY(!third.waitForReadyRead(800));
    idle[0].abort();
    QByteArray answer;
    while (third.waitForReadyRead(3000))
        answer += third.readAll();
    QCOMPARE(statusOf(answer), 204);
}

void TestRelay::https()
{
    const QString address = TestKit::loopbackAddress();
    QVERIFY(!address.isEmpty());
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
    tls.setCaCertificates(QSslCertificate::fromData(authority.certPem));
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    socket.setSslConfiguration(tls);
    socket.connectToHostEncrypted(address, port);
    QVERIFY2(socket.waitForEncrypted(5000), qPrintable(socket.errorString()));
    socket.write(post(sealed(secretOf(14), true)));
    QByteArray answer;
    while (socket.waitForReadyRead(3000))
        answer += socket.readAll();
    QCOMPARE(statusOf(answer), 204);

    // TLS 1.1 is refused.
    QSslSocket old;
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
    while (silent.state() == QAbstractSocket::ConnectedState && clock.elapsed() < 9000)
        silent.waitForDisconnected(500);
    QVERIFY2(clock.elapsed() >= 4500 && clock.elapsed() < 7500, qPrintable(QString::number(clock.elapsed())));

    // With the authority as the bundle (a mount namespace of its own), the link tool exchanges.
    if (::geteuid() == 0) {
        QProcess tool;
        tool.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                          QStringLiteral("bundle=$(curl-config --ca 2>/dev/null); [ -f \"$bundle\" ] || "
                                                         "bundle=/etc/ssl/certs/ca-certificates.crt; exec unshare "
                                                         "--mount --propagation private sh -c 'mount --bind \"$0\" \"$1\" "
                                                         "|| exit 99; exec \"$2\" exchange \"$3\" \"$4\" operator "
                                                         "\"{\\\"n\\\":3}\"' \"$0\" \"$bundle\" \"$1\" \"$2\" \"$3\""),
                                          ca, linkTool, origin, QString::fromLatin1(secretOf(14).toHex())});
        QVERIFY(tool.waitForFinished(20000));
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
    QTest::newRow("cert without key") << QStringList{"--listen", "127.0.0.1:0", "--cert", "/nonexistent"} << 2;
    QTest::newRow("missing certificate")
        << QStringList{"--listen", "127.0.0.2:0", "--cert", "/nonexistent", "--key", "/nonexistent"} << 1;
    QTest::newRow("not a certificate")
        << QStringList{"--listen", "127.0.0.2:0", "--cert", "/etc/hostname", "--key", "/etc/hostname"} << 1;
    QTest::newRow("address not here") << QStringList{"--listen", "127.0.0.1:1", "--rate", "0"} << -1;
}

void TestRelay::programArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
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
        QVERIFY(relay->program()->waitForFinished(5000));
        QCOMPARE(relay->program()->exitStatus(), QProcess::NormalExit);
        QCOMPARE(relay->program()->exitCode(), 0);
        const QByteArray log = relay->program()->readAllStandardError();
        QVERIFY2(log.contains("stored 2 delivered 1"), log.constData());
        Wire::Keys keys;
        QVERIFY(Wire::derive(secretOf(15), keys));
        QVERIFY(!log.contains(keys.channel.toHex()));
        QVERIFY(!log.toLower().contains(keys.channel.toBase64().toLower()));
    }
}

QTEST_GUILESS_MAIN(TestRelay)
#include "test_relay.moc"
