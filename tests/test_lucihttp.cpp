// The web-panel session: the form body, the key pin and the body limits, the refusals that
// happen before anything is sent, and logins and pages against the simulated HTTPS panel.
#include "luciserver.h"
#include "lucihttp.h"
#include "pools.h"
#include "simulator.h"
#include "testkit.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Returns the standard output, or an empty array when the program does not start, crashes, runs
// past 20 s or exits with a code other than 0. Callers see a failure only as empty output.
QByteArray run(const QString &program, const QStringList &args, const QByteArray &input = {})
{
    QProcess p;
    p.start(program, args);
    p.write(input);
    // The program sees the end of its input only once this channel is closed; openssl reading a
    // key or certificate from standard input would otherwise wait until the timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return p.readAllStandardOutput();
}

// Each session gets a curl handle of its own, so cookies, open connections and a captured pin do
// not pass from one session to the next. No login has happened yet.
LuciHttp::Luci session()
{
    LuciHttp::Luci luci;
    luci.handle.reset(curl_easy_init());
    return luci;
}

// SHA-256 of a certificate's DER SubjectPublicKeyInfo, by the openssl command line.
QByteArray opensslPin(const QByteArray &certPem)
{
    const QString openssl = QStandardPaths::findExecutable("openssl");
    if (openssl.isEmpty())
        return {};
    // The certificate goes in as PEM and its public key comes out as PEM; the next step turns that
    // into DER, and the last hashes those bytes. With -binary the digest is 32 raw bytes and not
    // hex text.
    const QByteArray spki = run(openssl, {"x509", "-pubkey", "-noout"}, certPem);
    const QByteArray der = run(openssl, {"pkey", "-pubin", "-outform", "DER"}, spki);
    return run(openssl, {"dgst", "-sha256", "-binary"}, der);
}

// A simulated panel on an address of its own.
struct Panel {
    // The address is checked first, so the simulator is not started without one. A constructor
    // cannot end the test that builds it, so a failure is only recorded in started, and each test
    // has to verify that before it uses the panel.
    Panel()
    {
        address = TestKit::loopbackAddress();
        panel.install(sim, address);
        QString error;
        started = !address.isEmpty() && sim.start(&error);
        if (!started)
            qWarning("simulator: %s", qPrintable(error));
    }

    // A null password means the panel's current one, while an empty string that is not null is
    // passed on as it is. The settings are read at the time of the call, so a password changed
    // with set() must be set before the target is built.
    Pools::Target target(const QString &password = QString()) const
    {
        const Sim::LuciPanel::Settings s = panel.settings();
        return {address, "WhatsMiner", s.user, password.isNull() ? s.password : password, {}};
    }

    // A session without a pin; logged in unless the login failed (the test then fails
    // on its first page).
    LuciHttp::Luci loggedIn() const
    {
        LuciHttp::Luci luci = session();
        const int result = luci.login(target(), nullptr);
        if (result != 0)
            qWarning("login gave %d", result);
        return luci;
    }

    // Reads the current settings, lets the caller change them and writes the whole set back, so
    // whatever the caller leaves alone keeps its value. In timeLimits() the second call adds a
    // delay and the page from the first call is still there.
    void set(const std::function<void(Sim::LuciPanel::Settings &)> &change)
    {
        Sim::LuciPanel::Settings s = panel.settings();
        change(s);
        panel.setSettings(s);
    }

    Sim::Simulator sim;
    Sim::LuciPanel panel;
    QString address;
    bool started = false;
};

} // namespace

// Each test builds its own session and, where it needs one, its own panel; only libcurl's global
// state is shared. The login results checked here are 0 for success, 1 for no usable answer, 2 for
// a rejected login and 4 for a malformed pin. A request that fails reports status 0.
class TestLuciHttp : public QObject {
    Q_OBJECT

private slots:
    // libcurl's global state has to exist before session() creates the first handle. When this
    // check fails, QtTest runs none of the tests.
    void initTestCase() { QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK); }
    void cleanupTestCase() { curl_global_cleanup(); }

    void urlEncoded_data()
    {
        // A flat list of name, value, name, value; urlEncoded() below folds it into a map.
        QTest::addColumn<QStringList>("pairs");
        QTest::addColumn<QByteArray>("body");
        // The pairs go in as b, a and come out as a, b, because QMap iterates by key. The exact
        // bodies compared in the login tests rely on this order.
        QTest::newRow("sorted by name") << QStringList{"b", "2", "a", "1"} << QByteArray("a=1&b=2");
        QTest::newRow("space and ampersand") << QStringList{"v", "x y&z"} << QByteArray("v=x%20y%26z");
        QTest::newRow("unreserved kept") << QStringList{"k", "Az09-._~"} << QByteArray("k=Az09-._~");
        // A bare + in a form body is decoded as a space, so a plus sign in a password must become
        // %2B.
        QTest::newRow("reserved encoded") << QStringList{"k", "+=/?%#"} << QByteArray("k=%2B%3D%2F%3F%25%23");
        // These characters sit directly outside the kept ranges: / and : around 0-9, @ and [
        // around A-Z, the backquote and { around a-z. A range check that is off by one lets one of
        // them through.
        QTest::newRow("neighbours of the kept ranges") << QStringList{"k", "@[`{/:"} << QByteArray("k=%40%5B%60%7B%2F%3A");
        // U+00E4 must become the two UTF-8 bytes C3 A4; a Latin-1 conversion would give the single
        // byte E4.
        QTest::newRow("control and high bytes") << QStringList{"k", QString::fromLatin1("\x01\x7f") + QChar(0xe4)}
                                                << QByteArray("k=%01%7F%C3%A4");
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
        // The bound i + 1 keeps at() inside the list; a last name without a value would be
        // dropped.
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
        // With -nodes the key is stored unencrypted, so openssl does not stop to ask for a
        // passphrase. The result is not checked here: if no certificate was written, opening the
        // file below fails.
        run(openssl, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                      key, "-out", cert, "-days", "2", "-subj", "/CN=miner"});
        QFile file(cert);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray pem = file.readAll();
        const QByteArray spki = run(openssl, {"x509", "-in", cert, "-pubkey", "-noout"});
        const QByteArray der = run(openssl, {"pkey", "-pubin", "-outform", "DER"}, spki);
        const QByteArray expected = run(openssl, {"dgst", "-sha256", "-binary"}, der);
        // publicKeyPin() returns an empty array on bad input, so without this check two empty
        // results could compare as equal.
        QCOMPARE(expected.size(), 32);
        QCOMPARE(LuciHttp::detail::publicKeyPin(pem), expected);
        // This is the form libcurl takes for a pinned public key: the prefix sha256// followed by
        // the digest in base64.
        QCOMPARE(LuciHttp::detail::pinOption(expected), "sha256//" + expected.toBase64());
    }

    void publicKeyPinOfGarbage()
    {
        QVERIFY(LuciHttp::detail::publicKeyPin({}).isEmpty());
        // AAAA is valid base64 for three zero bytes, so the PEM frame decodes and the refusal has
        // to come from parsing the certificate itself.
        QVERIFY(LuciHttp::detail::publicKeyPin("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n").isEmpty());
    }

    void receiveLimit_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("have");
        QTest::addColumn<int>("chunk");
        QTest::addColumn<bool>("taken");
        // 4 + 6 = 10 just reaches the limit and is taken; in the next row 4 + 7 = 11 is refused.
        QTest::newRow("fits exactly") << 10 << 4 << 6 << true;
        QTest::newRow("one byte over") << 10 << 4 << 7 << false;
        // The return value is 0 whether an empty chunk is taken or refused, so this row really
        // checks that a full body stays as it was.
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
        // The arguments are those of a libcurl write callback: data, item size, item count and
        // user pointer. When the callback returns fewer bytes than it was given, libcurl aborts
        // the transfer, which is how a body over the limit ends the request.
        const size_t result = LuciHttp::receive(data.data(), 1, size_t(chunk), &reply);
        QCOMPARE(result, taken ? size_t(chunk) : size_t(0));
        // A refused chunk is dropped whole: with limit 10, 4 bytes held and 7 offered, the body
        // stays at 4 and is not filled up to 10.
        QCOMPARE(reply.body.size(), taken ? have + chunk : have);
    }

    void receiveZeroSizeTakesNothing()
    {
        LuciHttp::Reply reply;
        char byte = 'z';
        QCOMPARE(LuciHttp::receive(&byte, 0, 1, &reply), size_t(0));
        // The product of size and count wraps around to size_t(-2), which would read as -2 in a
        // signed type and could slip under a limit. Only one byte exists here, so nothing may be
        // copied.
        QCOMPARE(LuciHttp::receive(&byte, size_t(-1), 2, &reply), size_t(0));
        QVERIFY(reply.body.isEmpty());
    }

    void nullHandleIsNoAnswer()
    {
        // A default Luci has no curl handle. Both kinds of login, without and with a pin buffer,
        // must report that as noAnswer.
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
        QTest::newRow("not local") << "0.0.0.0";
        QTest::newRow("name") << "miner.local";
        QTest::newRow("path in address") << "127.0.0.1/x";
        QTest::newRow("leading zeros") << "127.000.000.001";
        QTest::newRow("empty") << "";
    }

    void addressRefused()
    {
        QFETCH(QString, ip);
        // The session has a real handle, so the noAnswer below comes from the address and not from
        // a missing handle, which gives the same code.
        LuciHttp::Luci luci = session();
        QCOMPARE(luci.login(Pools::Target{ip, "WhatsMiner", "admin", "secret", {}}, nullptr),
                 int(LuciHttp::Luci::noAnswer));
        QVERIFY(luci.origin.isEmpty());
        // A refused login leaves no origin to send to, so a later request must fail with status 0
        // as well.
        QCOMPARE(luci.request(LuciHttp::base, {}, false, false).status, 0);
    }

    void goodLoginSendsTheSortedForm()
    {
        Panel p;
        QVERIFY(p.started);
        // Unencoded, the ampersand in this password would end the field early, and the panel would
        // see a shortened password and a stray field.
        p.set([](Sim::LuciPanel::Settings &s) { s.password = "p&ss word=1"; });
        LuciHttp::Luci luci = session();
        QCOMPARE(luci.login(p.target(), nullptr), 0);
        QCOMPARE(luci.origin, "https://" + p.address.toLatin1());
        // The last entry is still the POST although the panel answered 302, so the client takes
        // the redirect as its answer and does not follow it.
        const Sim::LuciPanel::Entry entry = p.panel.log().last();
        QCOMPARE(entry.method, QByteArray("POST"));
        QCOMPARE(entry.path, QByteArray("/cgi-bin/luci"));
        QCOMPARE(entry.headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
        QVERIFY(entry.body == "luci_password=p%26ss%20word%3D1&luci_username=admin");
        QCOMPARE(entry.status, 302);
        QVERIFY(!entry.headers.contains("cookie"));
    }

    void loginCodes_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("result");
        // Only 302 and 303 count as a successful login. A 200 or a 301 gives 2, the same as a 403.
        QTest::newRow("200") << 200 << 2;
        QTest::newRow("301") << 301 << 2;
        QTest::newRow("302") << 302 << 0;
        QTest::newRow("303") << 303 << 0;
        QTest::newRow("403") << 403 << 2;
        QTest::newRow("404") << 404 << 2;
        // 408 and 429 are 4xx codes but are grouped with the 5xx codes as 1, so a busy or slow
        // panel is not reported as a rejected password.
        QTest::newRow("408") << 408 << 1;
        QTest::newRow("429") << 429 << 1;
        QTest::newRow("500") << 500 << 1;
        QTest::newRow("503") << 503 << 1;
    }

    void loginCodes()
    {
        QFETCH(int, answer);
        QFETCH(int, result);
        Panel p;
        QVERIFY(p.started);
        // The password is the right one in all rows, so the result depends on the forced status
        // alone.
        p.set([answer](Sim::LuciPanel::Settings &s) { s.loginStatus = answer; });
        LuciHttp::Luci luci = session();
        QCOMPARE(luci.login(p.target(), nullptr), result);
    }

    void wrongPasswordIsRejected()
    {
        Panel p;
        QVERIFY(p.started);
        LuciHttp::Luci luci = session();
        QCOMPARE(luci.login(p.target("Wrong-Pass"), nullptr), 2);
        QCOMPARE(p.panel.log().last().status, 403);
        // Without the session cookie the panel's pages stay closed.
        QCOMPARE(luci.request(LuciHttp::logPath, {}, false, false).status, 403);
    }

    void noPanelIsNoAnswer()
    {
        const QString address = TestKit::loopbackAddress();
        QVERIFY(!address.isEmpty());
        LuciHttp::Luci luci = session();
        QCOMPARE(luci.login(Pools::Target{address, "WhatsMiner", "admin", "x", {}}, nullptr), 1);
        QByteArray pin;
        // The second attempt passes an empty buffer, which asks for a capture. Without a
        // connection there is no key to take, so the buffer must stay empty.
        QCOMPARE(luci.login(Pools::Target{address, "WhatsMiner", "admin", "x", {}}, &pin), 1);
        QVERIFY(pin.isEmpty());
    }

    // Pages need the cookie the login set; a fresh connection keeps it.
    void pagesUseTheSessionCookie()
    {
        Panel p;
        QVERIFY(p.started);
        p.set([](Sim::LuciPanel::Settings &s) { s.pages.insert("/cgi-bin/luci/admin/network/lan", "<html>lan</html>"); });
        LuciHttp::Luci luci = p.loggedIn();
        // Empty fields make this a GET. The third argument selects a multipart body and the fourth
        // a new connection.
        const LuciHttp::Reply page = luci.request("/cgi-bin/luci/admin/network/lan", {}, false, false);
        QCOMPARE(page.status, 200);
        QCOMPARE(page.body, QByteArray("<html>lan</html>"));
        QCOMPARE(page.limit, LuciHttp::pageLimit);
        const LuciHttp::Reply fresh = luci.request("/cgi-bin/luci/admin/network/lan", {}, false, true);
        QCOMPARE(fresh.status, 200);

        const QList<Sim::LuciPanel::Entry> log = p.panel.log();
        // One login and two pages make exactly three entries, so the client sends no extra
        // requests of its own.
        QCOMPARE(log.size(), 3);
        QVERIFY(log.at(1).session);
        QCOMPARE(log.at(1).connection, log.at(0).connection);
        QVERIFY(log.at(2).session);
        // The cookie belongs to the session and not to the connection: the third request arrives
        // on another connection and still counts as logged in.
        QVERIFY(log.at(2).connection != log.at(1).connection);
        QCOMPARE(log.at(2).method, QByteArray("GET"));
    }

    void formsArePosted()
    {
        Panel p;
        QVERIFY(p.started);
        p.set([](Sim::LuciPanel::Settings &s) { s.pages.insert("/cgi-bin/luci/admin/network/pools", "saved"); });
        LuciHttp::Luci luci = p.loggedIn();
        const QMap<QString, QString> fields{{"pool1url", "stratum+tcp://pool.example:3333"}, {"a b", "x&y"}};
        QCOMPARE(luci.request("/cgi-bin/luci/admin/network/pools", fields, false, false).status, 200);
        // A field name is encoded like a value, and "a b" sorts before "pool1url" although it was
        // added second.
        QCOMPARE(p.panel.log().last().body,
                 QByteArray("a%20b=x%26y&pool1url=stratum%2Btcp%3A%2F%2Fpool.example%3A3333"));

        QMap<QString, QString> parts = fields;
        // An empty field must still be sent as a part of its own. Leaving it out would tell the
        // panel nothing about that field, where an empty value can clear it.
        parts.insert("blank", "");
        QCOMPARE(luci.request("/cgi-bin/luci/admin/network/pools", parts, true, false).status, 200);
        const Sim::LuciPanel::Entry multipart = p.panel.log().last();
        QVERIFY(multipart.headers.value("content-type").startsWith("multipart/form-data; boundary="));
        QVERIFY(multipart.body.contains("Content-Disposition: form-data; name=\"pool1url\"\r\n\r\nstratum+tcp://pool.example:3333\r\n"));
        QVERIFY(multipart.body.contains("name=\"a b\"\r\n\r\nx&y\r\n"));
        // An empty value leaves the blank line after the part's headers, then directly the line
        // break and the dashes of the next boundary.
        QVERIFY(multipart.body.contains("name=\"blank\"\r\n\r\n\r\n--"));
        // The declared length must match the bytes that arrived, boundaries included.
        QCOMPARE(multipart.headers.value("content-length").toInt(), multipart.body.size());
        QVERIFY(multipart.body.indexOf("name=\"a b\"") < multipart.body.indexOf("name=\"pool1url\""));
    }

    void bodyLimits_data()
    {
        QTest::addColumn<bool>("log");
        QTest::addColumn<bool>("withFields");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("status");
        QTest::newRow("page of 1 MiB") << false << false << LuciHttp::pageLimit << 200;
        QTest::newRow("page of 1 MiB + 1") << false << false << LuciHttp::pageLimit + 1 << 0;
        QTest::newRow("syslog of 8 MiB") << true << false << LuciHttp::logLimit << 200;
        QTest::newRow("syslog of 8 MiB + 1") << true << false << LuciHttp::logLimit + 1 << 0;
        // The 8 MiB allowance needs both the log path and empty fields. With a field added, the
        // same path falls back to 1 MiB, so one byte more is refused.
        QTest::newRow("syslog with fields keeps 1 MiB") << true << true << LuciHttp::pageLimit + 1 << 0;
    }

    void bodyLimits()
    {
        QFETCH(bool, log);
        QFETCH(bool, withFields);
        QFETCH(int, size);
        QFETCH(int, status);
        Panel p;
        QVERIFY(p.started);
        const QString path = log ? LuciHttp::logPath : QString("/cgi-bin/luci/admin/big");
        p.set([&](Sim::LuciPanel::Settings &s) {
            // The log and the page get the same size, and the path chosen above decides which of
            // them is fetched.
            s.syslogBytes = size;
            s.pages.insert("/cgi-bin/luci/admin/big", QByteArray(size, 'b'));
        });
        LuciHttp::Luci luci = p.loggedIn();
        QMap<QString, QString> fields;
        if (withFields)
            fields.insert("lines", "all");
        const LuciHttp::Reply reply = luci.request(path, fields, false, false);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.limit, log && !withFields ? LuciHttp::logLimit : LuciHttp::pageLimit);
        // This holds for the failing rows too: the chunk that would pass the limit is not stored,
        // and the status becomes 0 although the panel did send an answer.
        QVERIFY(reply.body.size() <= reply.limit);
        if (status == 200)
            QCOMPARE(reply.body.size(), size);
    }

    // A page may take 7 s, the system log 25 s: a panel that answers after 7.5 s is too
    // slow for a page and in time for the log.
    void timeLimits()
    {
        Panel p;
        QVERIFY(p.started);
        p.set([](Sim::LuciPanel::Settings &s) { s.pages.insert("/cgi-bin/luci/admin/status/overview", "overview"); });
        LuciHttp::Luci luci = p.loggedIn();
        // The delay is set only after the login, which would otherwise be slowed as well.
        p.set([](Sim::LuciPanel::Settings &s) { s.delayMs = 7500; });
        QCOMPARE(luci.request("/cgi-bin/luci/admin/status/overview", {}, false, false).status, 0);
        // The same session is used after its page timed out, so a timeout must not cost the login.
        // Both requests together make this test run for about 14.5 s.
        QCOMPARE(luci.request(LuciHttp::logPath, {}, false, false).status, 200);
    }

    // The pin taken at the first login is the certificate's key as openssl computes it; a
    // panel that presents the other key is then refused before the password is sent.
    void pinCapturedAndEnforced()
    {
        Panel p;
        QVERIFY(p.started);
        const QByteArray expected = opensslPin(p.panel.keyPair(0).certPem);
        if (expected.size() != 32)
            QSKIP("the openssl command is not available");

        QByteArray pin;
        {
            // Each login here uses a session of its own, so no open connection is reused and the
            // key is presented and checked anew. The empty buffer makes this first login capture
            // the key; the filled one makes the later logins enforce it.
            LuciHttp::Luci luci = session();
            QCOMPARE(luci.login(p.target(), &pin), 0);
        }
        QCOMPARE(pin.size(), 32);
        QVERIFY(pin == expected);
        {
            LuciHttp::Luci luci = session();
            QCOMPARE(luci.login(p.target(), &pin), 0);
        }

        p.panel.useKey(1);
        // Both counters are read after the key change and before the refused login, so the checks
        // below see only what that login and the request after it cause.
        const int before = p.panel.log().size();
        const int handshakes = p.panel.connections();
        {
            LuciHttp::Luci luci = session();
            QCOMPARE(luci.login(p.target(), &pin), 1);
            QCOMPARE(luci.request(LuciHttp::logPath, {}, false, true).status, 0);
        }
        // More connections but no new log entry means that the refusal came during the TLS
        // handshake, before any HTTP request carried the password.
        QVERIFY(p.panel.connections() > handshakes);
        QCOMPARE(p.panel.log().size(), before);
        // The refused login must not replace the stored pin with the new key, or the next login
        // would accept it.
        QVERIFY(pin == expected);
    }

    // After the capture the pin holds for the rest of the session: a new connection to a
    // panel that changed its key fails.
    void capturedPinHoldsForTheSession()
    {
        Panel p;
        QVERIFY(p.started);
        QByteArray pin;
        LuciHttp::Luci luci = session();
        QCOMPARE(luci.login(p.target(), &pin), 0);
        QCOMPARE(luci.request(LuciHttp::logPath, {}, false, false).status, 200);
        p.panel.useKey(1);
        // The new connection matters: the one opened at login has already passed the check and
        // would not present the changed key.
        QCOMPARE(luci.request(LuciHttp::logPath, {}, false, true).status, 0);
        p.panel.useKey(0);
        // With the first key back, the same session works again without another login, so a failed
        // connection loses neither the cookie nor the pin.
        QCOMPARE(luci.request(LuciHttp::logPath, {}, false, true).status, 200);
    }

    // A rejected login leaves an empty buffer empty.
    void noPinFromARejectedLogin()
    {
        Panel p;
        QVERIFY(p.started);
        QByteArray pin;
        LuciHttp::Luci luci = session();
        QCOMPARE(luci.login(p.target("Wrong-Pass"), &pin), 2);
        // The key is handed out only after a successful login, so a caller does not store the key
        // of a panel that refused its password.
        QVERIFY(pin.isEmpty());
    }

    // The panel from the simulator's configuration, as quilbex-sim builds it.
    void panelFromConfiguration()
    {
        const QString address = TestKit::loopbackAddress();
        QVERIFY(!address.isEmpty());
        const QString password = "Conf-Pass";
        const QJsonObject luci{{"user", "root"}, {"password", password}, {"key", 1},
                               {"pages", QJsonObject{{"/cgi-bin/luci/admin/status/overview", "<html>overview</html>"}}}};
        Sim::Simulator sim;
        QString error;
        QVERIFY2(sim.configure(QJsonObject{{"miners", QJsonArray{QJsonObject{{"address", address}, {"luci", luci}}}}}, ".",
                               &error),
                 qPrintable(error));
        QVERIFY2(sim.start(&error), qPrintable(error));
        LuciHttp::Luci luci1 = session();
        const Pools::Target target{address, "WhatsMiner", "root", password, {}};
        QCOMPARE(luci1.login(target, nullptr), 0);
        const LuciHttp::Reply page = luci1.request("/cgi-bin/luci/admin/status/overview", {}, false, false);
        QCOMPARE(page.status, 200);
        QCOMPARE(page.body, QByteArray("<html>overview</html>"));
        // A misspelt key makes configure() fail and is named in the error; ignoring it would leave
        // the panel running with a default user.
        QVERIFY(!sim.configure(QJsonObject{{"miners", QJsonArray{QJsonObject{{"address", address}, {"luci", QJsonObject{{"usr", "x"}}}}}}},
                               ".", &error));
        QVERIFY(error.contains("usr"));
    }

    void malformedPinSendsNothing()
    {
        Panel p;
        QVERIFY(p.started);
        QByteArray pin(16, '\x01');
        LuciHttp::Luci luci = session();
        QCOMPARE(luci.login(p.target(), &pin), 4);
        // Not even a connection is opened, so the length is checked before the TLS handshake and
        // not by it.
        QCOMPARE(p.panel.connections(), 0);
        QVERIFY(p.panel.log().isEmpty());
    }

    void malformedPin_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("16 bytes") << 16;
        // 31 and 33 lie on either side of the 32 bytes of a SHA-256 digest, so the check has to be
        // for the exact length.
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
        // The malformed pin is left as it was. Were it cleared, the next login would find an empty
        // buffer and capture whatever key the panel presents.
        QCOMPARE(pin, QByteArray(length, '\x42'));
    }
};

QTEST_GUILESS_MAIN(TestLuciHttp)
#include "test_lucihttp.moc"
