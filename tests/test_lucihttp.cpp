// The parts of the web-panel session that need no panel: the form body, the key pin and
// the body limit, and the refusals that happen before anything is sent.
#include "lucihttp.h"
#include "pools.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray run(const QString &program, const QStringList &args, const QByteArray &input = {})
{
    QProcess p;
    p.start(program, args);
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return p.readAllStandardOutput();
}

LuciHttp::Luci session()
{
    LuciHttp::Luci luci;
    luci.handle.reset(curl_easy_init());
    return luci;
}

} // namespace

class TestLuciHttp : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK); }
    void cleanupTestCase() { curl_global_cleanup(); }

    void urlEncoded_data()
    {
        QTest::addColumn<QStringList>("pairs");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("sorted by name") << QStringList{"b", "2", "a", "1"} << QByteArray("a=1&b=2");
        QTest::newRow("space and ampersand") << QStringList{"v", "x y&z"} << QByteArray("v=x%20y%26z");
        QTest::newRow("unreserved kept") << QStringList{"k", "Az09-._~"} << QByteArray("k=Az09-._~");
        QTest::newRow("reserved encoded") << QStringList{"k", "+=/?%#"} << QByteArray("k=%2B%3D%2F%3F%25%23");
        QTest::newRow("name encoded") << QStringList{"a b", ""} << QByteArray("a%20b=");
        QTest::newRow("utf-8") << QStringList{"p", QString::fromUtf8("пароль")}
                               << QByteArray("p=%D0%BF%D0%B0%D1%80%D0%BE%D0%BB%D1%8C");
        QTest::newRow("login form") << QStringList{"luci_username", "root", "luci_password", "p&ss word"}
                                    << QByteArray("luci_password=p%26ss%20word&luci_username=root");
    }

    void urlEncoded()
    {
        QFETCH(QStringList, pairs);
        QFETCH(QByteArray, body);
        QMap<QString, QString> fields;
        for (int i = 0; i + 1 < pairs.size(); i += 2)
            fields.insert(pairs.at(i), pairs.at(i + 1));
        QCOMPARE(LuciHttp::detail::urlEncoded(fields), body);
    }

    // The pin equals what the openssl command line computes from the same certificate.
    void publicKeyPinMatchesOpenssl()
    {
        const QString openssl = QStandardPaths::findExecutable("openssl");
        if (openssl.isEmpty())
            QSKIP("the openssl command is not available");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString key = dir.filePath("key.pem");
        const QString cert = dir.filePath("cert.pem");
        run(openssl, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                      key, "-out", cert, "-days", "2", "-subj", "/CN=miner"});
        QFile file(cert);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray pem = file.readAll();
        const QByteArray spki = run(openssl, {"x509", "-in", cert, "-pubkey", "-noout"});
        const QByteArray der = run(openssl, {"pkey", "-pubin", "-outform", "DER"}, spki);
        const QByteArray expected = run(openssl, {"dgst", "-sha256", "-binary"}, der);
        QCOMPARE(expected.size(), 32);
        QCOMPARE(LuciHttp::detail::publicKeyPin(pem), expected);
        QCOMPARE(LuciHttp::detail::pinOption(expected), "sha256//" + expected.toBase64());
    }

    void publicKeyPinOfGarbage()
    {
        QVERIFY(LuciHttp::detail::publicKeyPin({}).isEmpty());
        QVERIFY(LuciHttp::detail::publicKeyPin("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n").isEmpty());
    }

    void receiveLimit_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("have");
        QTest::addColumn<int>("chunk");
        QTest::addColumn<bool>("taken");
        QTest::newRow("fits exactly") << 10 << 4 << 6 << true;
        QTest::newRow("one byte over") << 10 << 4 << 7 << false;
        QTest::newRow("empty chunk") << 10 << 10 << 0 << true;
        QTest::newRow("full page") << LuciHttp::pageLimit << 0 << LuciHttp::pageLimit << true;
        QTest::newRow("page plus one") << LuciHttp::pageLimit << LuciHttp::pageLimit << 1 << false;
    }

    void receiveLimit()
    {
        QFETCH(int, limit);
        QFETCH(int, have);
        QFETCH(int, chunk);
        QFETCH(bool, taken);
        LuciHttp::Reply reply;
        reply.limit = limit;
        reply.body = QByteArray(have, 'x');
        QByteArray data(chunk, 'y');
        const size_t result = LuciHttp::receive(data.data(), 1, size_t(chunk), &reply);
        QCOMPARE(result, taken ? size_t(chunk) : size_t(0));
        QCOMPARE(reply.body.size(), taken ? have + chunk : have);
    }

    void receiveZeroSizeTakesNothing()
    {
        LuciHttp::Reply reply;
        char byte = 'z';
        QCOMPARE(LuciHttp::receive(&byte, 0, 1, &reply), size_t(0));
        QCOMPARE(LuciHttp::receive(&byte, size_t(-1), 2, &reply), size_t(0));
        QVERIFY(reply.body.isEmpty());
    }

    void nullHandleIsNoAnswer()
    {
        LuciHttp::Luci luci;
        const Pools::Target target{"127.0.0.1", "WhatsMiner", "admin", "secret", {}};
        QCOMPARE(luci.login(target, nullptr), int(LuciHttp::Luci::noAnswer));
        QByteArray pin;
        QCOMPARE(luci.login(target, &pin), int(LuciHttp::Luci::noAnswer));
    }

    // The target is refused before anything is sent: no public host, no name, no text that
    // would change the URL.
    void addressRefused_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::newRow("public") << "8.8.8.8";
        QTest::newRow("name") << "miner.local";
        QTest::newRow("path in address") << "127.0.0.1/x";
        QTest::newRow("leading zeros") << "127.000.000.001";
        QTest::newRow("empty") << "";
    }

    void addressRefused()
    {
        QFETCH(QString, ip);
        LuciHttp::Luci luci = session();
        QCOMPARE(luci.login(Pools::Target{ip, "WhatsMiner", "admin", "secret", {}}, nullptr),
                 int(LuciHttp::Luci::noAnswer));
        QVERIFY(luci.origin.isEmpty());
        QCOMPARE(luci.request(LuciHttp::base, {}, false, false).status, 0);
    }

    void malformedPin_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("16 bytes") << 16;
        QTest::newRow("31 bytes") << 31;
        QTest::newRow("33 bytes") << 33;
    }

    // A pin of the wrong length is refused before any connection (nothing listens on the
    // port 443 of this address; a connection attempt would give 1).
    void malformedPin()
    {
        QFETCH(int, length);
        LuciHttp::Luci luci = session();
        QByteArray pin(length, '\x42');
        QCOMPARE(luci.login(Pools::Target{"127.0.0.1", "WhatsMiner", "admin", "secret", {}}, &pin),
                 int(LuciHttp::Luci::badPin));
        QCOMPARE(pin, QByteArray(length, '\x42'));
    }
};

QTEST_GUILESS_MAIN(TestLuciHttp)
#include "test_lucihttp.moc"
