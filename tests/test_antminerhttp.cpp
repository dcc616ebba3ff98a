/*
 * These tests run the AntminerHttp client against a simulated web panel on loopback addresses,
 * port 80, and check both the Response and what the panel logged. Two ways of sending are covered:
 * request(), which uses the toolkit transport unless a VpnRoute::Scope is active, and
 * detail::viaRoute(), which confirms the source address through a callback while it works.
 * initTestCase starts the simulator that the other tests share. A test that reads the request log
 * calls serve() first, which sets the panel's behaviour and empties the log. Parsing of login
 * challenges, the Authorization header and the list of permitted pages are tested without the
 * network.
 */
#include "antminerhttp.h"
#include "httpminer.h"
#include "simulator.h"
#include "testkit.h"
#include "vpnroute.h"

#include <QElapsedTimer>
#include <QtTest>

#include <curl/curl.h>

#include <atomic>
#include <memory>

using AntminerHttp::Response;
using Sim::HttpPanel;

class TestAntminerHttp : public QObject {
    Q_OBJECT

private:
    QString ip;      // the web panel
    QString closed;  // nothing listens
    QString silent;  // accepts and never answers
    // Also searched for in the logged Authorization header, so it must be a string that would not
    // turn up there by chance.
    const QString pass = QStringLiteral("hunter2x");
    // Compared byte for byte with the body received, and parsed by Response::json() in
    // digestLogin.
    const QByteArray systemPage = "{\"minertype\":\"Antminer S19\",\"macaddr\":\"AA:BB:CC:DD:EE:01\"}";
    // Created in initTestCase and destroyed after the simulator has stopped, since the simulator
    // calls its handler.
    std::unique_ptr<Sim::HttpMiner> miner;
    Sim::Simulator sim;

    // The panel accepts the same password the tests send, so a login fails only where a test
    // passes another one or picks a fault.
    HttpPanel panel(HttpPanel::Fault fault = HttpPanel::Fault::none)
    {
        HttpPanel p;
        p.systemInfo = systemPage;
        p.stats = "{\"STATS\":[{\"Type\":\"Antminer S19\"}]}";
        p.password = pass;
        p.fault = fault;
        return p;
    }

    // Clearing the log makes request counts start at zero, whatever earlier tests have sent.
    void serve(HttpPanel::Fault fault)
    {
        miner->setPanel(panel(fault));
        miner->clearRequests();
    }

    // Stands in for the route lookup and names the loopback source for any destination. The check
    // inside viaRoute() then agrees with the real local address, and tests can look at the other
    // rules.
    static AntminerHttp::detail::SourceCheck loopbackRoute()
    {
        return [](const QString &) { return QStringLiteral("127.0.0.1"); };
    }

private slots:
    void initTestCase()
    {
        // libcurl's global setup has to come before other use of the library and is paired with
        // the cleanup in cleanupTestCase.
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // The three addresses have to differ: one gets the panel, one gets no listener and one
        // gets a listener that does not answer.
        ip = TestKit::loopbackAddress();
        closed = TestKit::loopbackAddress();
        silent = TestKit::loopbackAddress();
        QVERIFY(!ip.isEmpty() && !closed.isEmpty() && !silent.isEmpty());
        miner = std::make_unique<Sim::HttpMiner>(panel());
        sim.listen(ip, 80, miner->handler());
        // Holding the connection open without a reply leaves it to the client's own time limit to
        // end the call.
        sim.listen(silent, 80, [](Sim::Connection &connection) { connection.holdUntilClosed(); });
        QString error;
        QVERIFY2(sim.start(&error), qPrintable(error + " (port 80 needs root)"));
    }

    void cleanupTestCase()
    {
        // The simulator stops first, so no connection can still be calling the miner's handler
        // when the miner is destroyed.
        sim.stop();
        miner.reset();
        curl_global_cleanup();
    }

    void refusedBeforeSending_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("public address") << "8.8.8.8" << QByteArray("/cgi-bin/stats.cgi");
        QTest::newRow("not an address") << "miner.local" << QByteArray("/cgi-bin/stats.cgi");
        QTest::newRow("IPv6") << "::1" << QByteArray("/cgi-bin/stats.cgi");
        // Data functions run after initTestCase, so ip is already set here. These rows have a
        // usable address and must be refused for their path alone.
        QTest::newRow("path without slash") << ip << QByteArray("cgi-bin/stats.cgi");
        QTest::newRow("path with two slashes") << ip << QByteArray("//cgi-bin/stats.cgi");
        QTest::newRow("empty path") << ip << QByteArray();
    }
    void refusedBeforeSending()
    {
        QFETCH(QString, address);
        QFETCH(QByteArray, path);
        serve(HttpPanel::Fault::none);
        const Response r = AntminerHttp::request(address, "root", pass, path, {});
        // Status 0 means that no HTTP answer was accepted. A refusal gives it too, so the empty
        // log is what shows that nothing was sent to the panel.
        QCOMPARE(r.status, 0);
        QVERIFY(r.body.isEmpty());
        const Response v = AntminerHttp::detail::viaRoute(address, "root", pass, path, {}, loopbackRoute());
        QCOMPARE(v.status, 0);
        QVERIFY(miner->requests().isEmpty());
    }

    void digestLogin()
    {
        serve(HttpPanel::Fault::none);
        const Response r = AntminerHttp::request(ip, "root", pass, "/cgi-bin/get_system_info.cgi", {});
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, systemPage);
        QVERIFY(!r.cut);
        QCOMPARE(r.json().value("minertype").toString(), QString("Antminer S19"));
        const auto log = miner->requests();
        // Digest login takes two requests: the first goes out without credentials and draws a 401
        // with a nonce, the second answers it. The password enters the header only as part of a
        // hash, so it must not be readable there.
        QCOMPARE(log.size(), 2);
        QVERIFY(log.at(0).authorization.isEmpty());
        QVERIFY(log.at(1).authorization.startsWith("Digest "));
        QVERIFY(!log.at(1).authorization.contains("hunter2x"));
        QCOMPARE(log.at(1).target, QByteArray("/cgi-bin/get_system_info.cgi"));
    }

    void otherPagesOnTheToolkitTransport()
    {
        serve(HttpPanel::Fault::none);
        const Response r = AntminerHttp::request(ip, "root", pass, "/miner.html", {});
        QCOMPARE(r.status, 404); // the panel has no such page, but it was asked
        // The same two steps as in digestLogin; the 404 is the answer to the request that carried
        // the login.
        QCOMPARE(miner->requests().size(), 2);
    }

    void rejectedLogin()
    {
        serve(HttpPanel::Fault::none);
        const Response r = AntminerHttp::request(ip, "root", "wrong", "/cgi-bin/get_system_info.cgi", {});
        QCOMPARE(r.status, 401);
        // This transport hands on the body of the 401 page, whereas viaRoute() drops it, as
        // routeTransportOutcomes shows.
        QVERIFY(r.body.contains("401"));
        QCOMPARE(miner->requests().size(), 2); // the challenge is answered once, never again
    }

    // With no password there is nothing to answer the challenge with, so the first 401 stands and
    // no second request follows.
    void emptyPasswordLeavesTheChallengeUnanswered()
    {
        serve(HttpPanel::Fault::none);
        const Response r = AntminerHttp::request(ip, "root", QString(), "/cgi-bin/get_system_info.cgi", {});
        QCOMPARE(r.status, 401);
        QCOMPARE(miner->requests().size(), 1);
    }

    // A line break inside the user name would end the Authorization line and begin a new header.
    // The login is therefore not attempted: one request without credentials goes out and its 401
    // stands. viaRoute() is stricter and sends nothing for such a name.
    void userNameCannotAddHeaders()
    {
        serve(HttpPanel::Fault::none);
        const Response r
            = AntminerHttp::request(ip, "root\r\nX-Injected: 1", pass, "/cgi-bin/get_system_info.cgi", {});
        QCOMPARE(r.status, 401);
        QCOMPARE(miner->requests().size(), 1);
    }

    // Basic login would send the password merely Base64-encoded, which anyone on the path can
    // decode. Neither transport may answer such a challenge.
    void basicChallengeGetsNoPassword()
    {
        serve(HttpPanel::Fault::basic);
        const Response r = AntminerHttp::request(ip, "root", pass, "/cgi-bin/get_system_info.cgi", {});
        QCOMPARE(r.status, 401);
        const auto log = miner->requests();
        QCOMPARE(log.size(), 1);
        QVERIFY(log.at(0).authorization.isEmpty());

        // Emptied again so that the loop below looks only at what viaRoute() sent.
        miner->clearRequests();
        const Response v = AntminerHttp::detail::viaRoute(ip, "root", pass, "/cgi-bin/get_system_info.cgi", {},
                                                          loopbackRoute());
        QCOMPARE(v.status, 401);
        QVERIFY(v.body.isEmpty());
        for (const auto &request : miner->requests())
            QVERIFY(request.authorization.isEmpty());
    }

    void forbidden()
    {
        serve(HttpPanel::Fault::forbidden);
        QCOMPARE(AntminerHttp::request(ip, "root", pass, "/cgi-bin/stats.cgi", {}).status, 403);
        const Response v
            = AntminerHttp::detail::viaRoute(ip, "root", pass, "/cgi-bin/stats.cgi", {}, loopbackRoute());
        QCOMPARE(v.status, 403);
        // viaRoute() keeps the status of a 403 but not its page.
        QVERIFY(v.body.isEmpty());
    }

    // The status survives because the headers came in, but an incomplete page is not handed on:
    // cut is set and the body is empty.
    void stalledReplyIsCut()
    {
        serve(HttpPanel::Fault::stall);
        QElapsedTimer clock;
        clock.start();
        const Response r = AntminerHttp::request(ip, "root", pass, "/cgi-bin/stats.cgi", {});
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(r.status, 200); // the headers had arrived ...
        QVERIFY(r.cut);          // ... but the page did not
        QVERIFY(r.body.isEmpty());
        // The lower bound in milliseconds shows that the client waited for its time limit instead
        // of failing early, the upper one that the limit does end the call.
        QVERIFY2(elapsed >= 3450 && elapsed < 5000, QByteArray::number(elapsed));
    }

    void oversizedBodyIsRefused()
    {
        serve(HttpPanel::Fault::oversized);
        const Response r = AntminerHttp::request(ip, "root", pass, "/cgi-bin/stats.cgi", {});
        // The body is discarded whole, not shortened, so json() has nothing to misread.
        QVERIFY(r.cut);
        QVERIFY(r.body.isEmpty());
        QVERIFY(r.json().isEmpty());

        const Response v
            = AntminerHttp::detail::viaRoute(ip, "root", pass, "/cgi-bin/stats.cgi", {}, loopbackRoute());
        // Here the two transports may differ: viaRoute() gives up the status as well, and cut
        // tells this apart from a plain refusal.
        QCOMPARE(v.status, 0);
        QVERIFY(v.body.isEmpty());
        QVERIFY(v.cut);
    }

    // A refused connection brings no headers, so the status stays 0.
    void nothingListening()
    {
        const Response r = AntminerHttp::request(closed, "root", pass, "/cgi-bin/stats.cgi", {});
        QCOMPARE(r.status, 0);
        QVERIFY(r.body.isEmpty());
    }

    void silentServerEndsAtTheTimeout()
    {
        QElapsedTimer clock;
        clock.start();
        const Response r = AntminerHttp::request(silent, "root", pass, "/cgi-bin/stats.cgi", {});
        const qint64 elapsed = clock.elapsed();
        // Unlike in stalledReplyIsCut no header ever arrives, so there is no status to keep; cut
        // still marks the timeout.
        QCOMPARE(r.status, 0);
        QVERIFY(r.body.isEmpty());
        QVERIFY(r.cut);
        QVERIFY2(elapsed >= 3450 && elapsed < 5000, QByteArray::number(elapsed));
    }

    // "[1,2]" is valid JSON but not an object. It must give the same empty object as a missing
    // body or an HTML page.
    void jsonOfOtherBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("array") << QByteArray("[1,2]");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("<html></html>");
    }
    void jsonOfOtherBodies()
    {
        QFETCH(QByteArray, body);
        Response r;
        // A successful status is set so that the body alone decides the result.
        r.status = 200;
        r.body = body;
        QVERIFY(r.json().isEmpty());
    }

    void challengeParsing_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("qopAuth");
        QTest::addColumn<QByteArray>("nonce");
        QTest::newRow("plain digest") << QByteArray("Digest realm=\"r\", nonce=\"n1\", qop=\"auth\"") << true << true
                                      << QByteArray("n1");
        // Two difficulties in one header: the Basic challenge in front must be skipped, and the
        // comma inside the quoted realm must not be taken for a separator.
        QTest::newRow("basic first, then digest")
            << QByteArray("Basic realm=\"x\", Digest realm=\"r, with comma\", nonce=\"n2\", qop=\"auth,auth-int\"")
            << true << true << QByteArray("n2");
        // The scheme name is matched without regard to case. A challenge without qop is valid, but
        // the answer must then leave out the qop fields, hence qopAuth false.
        QTest::newRow("no qop, unquoted values") << QByteArray("digest realm=r,nonce=n3") << true << false
                                                 << QByteArray("n3");
        QTest::newRow("basic only") << QByteArray("Basic realm=\"x\"") << false << false << QByteArray();
        QTest::newRow("no nonce") << QByteArray("Digest realm=\"r\"") << false << false << QByteArray();
        // auth-int would also hash the body. Offered alone it makes the challenge unusable, while
        // "auth,auth-int" above is accepted because auth is among the choices.
        QTest::newRow("auth-int only") << QByteArray("Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"") << false
                                       << false << QByteArray();
        QTest::newRow("other algorithm")
            << QByteArray("Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256") << false << false << QByteArray();
        QTest::newRow("empty") << QByteArray() << false << false << QByteArray();
    }
    void challengeParsing()
    {
        QFETCH(QByteArray, header);
        QFETCH(bool, valid);
        QFETCH(bool, qopAuth);
        QFETCH(QByteArray, nonce);
        const auto c = AntminerHttp::detail::digestChallenge(header);
        QCOMPARE(c.valid, valid);
        QCOMPARE(c.qopAuth, qopAuth);
        // An unusable challenge must come back with an empty nonce too, even when the header had
        // one.
        QCOMPARE(c.nonce, nonce);
    }

    void digestResponseOfTheStandardExample()
    {
        const auto c = AntminerHttp::detail::digestChallenge(
            "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
            "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
        QVERIFY(c.valid);
        // The client nonce is passed in, which makes the hash reproducible. With qop=auth it is
        // MD5 over the hash of user, realm and password, the nonce, the count, the client nonce,
        // the qop and the hash of method and path.
        const QByteArray header = AntminerHttp::detail::digestAuthorization(c, "Mufasa", "Circle Of Life", "GET",
                                                                            "/dir/index.html", "0a4f113b");
        QVERIFY(header.contains("response=\"6629fae49393a05397450978507c4ef1\""));
        QVERIFY(header.contains("opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""));
        // The count is 00000001 because the nonce is used for the first time. It and qop are sent
        // without quotes, and they must match what went into the hash.
        QVERIFY(header.contains("qop=auth, nc=00000001, cnonce=\"0a4f113b\""));
        QVERIFY(!header.contains("Circle"));
    }

    // Pages are matched whole and together with the method: the conf setter is allowed for POST
    // but not GET, the conf getter the other way round, and a query string makes a listed page
    // unlisted.
    void permittedPages_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("post");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("system info") << QByteArray("/cgi-bin/get_system_info.cgi") << false << true;
        QTest::newRow("miner conf") << QByteArray("/cgi-bin/get_miner_conf.cgi") << false << true;
        QTest::newRow("stats") << QByteArray("/cgi-bin/stats.cgi") << false << true;
        QTest::newRow("miner page") << QByteArray("/miner.html") << false << true;
        // The part between "miner." and ".js" may hold letters, digits, underscores and hyphens,
        // but it may not be empty or contain a dot.
        QTest::newRow("script") << QByteArray("/js/miner.4f2a_c-1.js") << false << true;
        QTest::newRow("script with dot") << QByteArray("/js/miner.4f2a.c.js") << false << false;
        QTest::newRow("script without name") << QByteArray("/js/miner..js") << false << false;
        // In many regular expression dialects a closing $ also matches before a final newline, so
        // a pattern that relied on it would let this path through.
        QTest::newRow("script with newline") << QByteArray("/js/miner.a.js\n") << false << false;
        QTest::newRow("reboot") << QByteArray("/cgi-bin/reboot.cgi") << false << false;
        QTest::newRow("post conf") << QByteArray("/cgi-bin/set_miner_conf.cgi") << true << true;
        QTest::newRow("get set conf") << QByteArray("/cgi-bin/set_miner_conf.cgi") << false << false;
        QTest::newRow("post read page") << QByteArray("/cgi-bin/get_miner_conf.cgi") << true << false;
        QTest::newRow("query") << QByteArray("/cgi-bin/stats.cgi?x=1") << false << false;
    }
    void permittedPages()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, post);
        QFETCH(bool, allowed);
        QCOMPARE(AntminerHttp::detail::permitted(path, post), allowed);
    }

    void routeTransportRefusals_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        const QByteArray page("/cgi-bin/stats.cgi");
        // Puts a zero before the last number, so an ending of .5 becomes .05. Some parsers read
        // such a number as octal, so one text could name two hosts.
        QTest::newRow("leading zeros") << ip.section('.', 0, 2) + ".0" + ip.section('.', 3) << "root" << "hunter2x" << page << QByteArray();
        QTest::newRow("unlisted page") << ip << "root" << "hunter2x" << QByteArray("/cgi-bin/reboot.cgi")
                                       << QByteArray();
        // A non-empty body makes the call a POST, which this page does not permit.
        QTest::newRow("post to a read page")
            << ip << "root" << "hunter2x" << QByteArray("/cgi-bin/get_miner_conf.cgi") << QByteArray("{}");
        QTest::newRow("empty user") << ip << "" << "root" << page << QByteArray();
        QTest::newRow("empty password") << ip << "root" << "" << page << QByteArray();
        QTest::newRow("line break in user") << ip << "root\nX: 1" << "hunter2x" << page << QByteArray();
        // The explicit length of 5 keeps the NUL in the string; without it the conversion would
        // stop after "ro". C functions would cut the password at the same place.
        QTest::newRow("NUL in password") << ip << "root" << QString::fromLatin1("ro\0ot", 5) << page << QByteArray();
        // 262145 bytes is one more than 256 KiB (262144).
        QTest::newRow("body too large") << ip << "root" << "root"
                                        << QByteArray("/cgi-bin/set_miner_conf.cgi") << QByteArray(262145, 'x');
    }
    void routeTransportRefusals()
    {
        QFETCH(QString, address);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        serve(HttpPanel::Fault::none);
        const Response r = AntminerHttp::detail::viaRoute(address, user, password, path, body, loopbackRoute());
        QCOMPARE(r.status, 0);
        QVERIFY(r.body.isEmpty());
        // The refusal has to come before the first request, so not even an unauthenticated one may
        // be in the log.
        QVERIFY(miner->requests().isEmpty());
    }

    void routeTransportReads()
    {
        serve(HttpPanel::Fault::none);
        const Response r = AntminerHttp::detail::viaRoute(ip, "root", pass, "/cgi-bin/get_system_info.cgi", {},
                                                          loopbackRoute());
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, systemPage);
        const auto log = miner->requests();
        QCOMPARE(log.size(), 2);
        QVERIFY(log.at(0).authorization.isEmpty());
        QVERIFY(log.at(1).authorization.startsWith("Digest "));
    }

    void routeTransportOutcomes_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("withBody");
        QTest::addColumn<int>("requests");
        // A panel that answers without asking for a login has not shown itself to be the expected
        // one, so its success is turned into status 0.
        QTest::newRow("success without a login") << int(HttpPanel::Fault::noAuth) << "hunter2x" << 0 << false << 1;
        QTest::newRow("rejected login") << int(HttpPanel::Fault::none) << "wrong" << 401 << false << 2;
        // Errors such as 404 and a redirect are passed on with their body after a single request,
        // without a login. The 302 is reported as it is, and the missing second request shows that
        // it was not followed.
        QTest::newRow("not found") << int(HttpPanel::Fault::notFound) << "hunter2x" << 404 << true << 1;
        QTest::newRow("redirect not followed") << int(HttpPanel::Fault::redirect) << "hunter2x" << 302 << true << 1;
    }
    void routeTransportOutcomes()
    {
        QFETCH(int, fault);
        QFETCH(QString, password);
        QFETCH(int, status);
        QFETCH(bool, withBody);
        QFETCH(int, requests);
        // The fault travels through the data table as an int and becomes the enum again here.
        serve(HttpPanel::Fault(fault));
        const Response r
            = AntminerHttp::detail::viaRoute(ip, "root", password, "/cgi-bin/stats.cgi", {}, loopbackRoute());
        QCOMPARE(r.status, status);
        QCOMPARE(!r.body.isEmpty(), withBody);
        QCOMPARE(miner->requests().size(), requests);
    }

    void routeTransportPostsOnlyAfterTheChallenge()
    {
        serve(HttpPanel::Fault::none);
        const QByteArray conf("{\"pools\":[]}");
        const Response r = AntminerHttp::detail::viaRoute(ip, "root", pass, "/cgi-bin/set_miner_conf.cgi", conf,
                                                          loopbackRoute());
        QCOMPARE(r.status, 200);
        QVERIFY(r.json().value("stats").toString() == "success");
        const auto log = miner->requests();
        QCOMPARE(log.size(), 2);
        QCOMPARE(log.at(0).method, QByteArray("POST"));
        // The first POST only fetches the challenge and goes out empty. The settings follow in the
        // second request, once the panel has asked for a digest login.
        QVERIFY(log.at(0).body.isEmpty());
        QCOMPARE(log.at(1).body, conf);

        // Without a challenge the settings must not leave at all: the call ends with status 0, and
        // the requests in the log have empty bodies.
        serve(HttpPanel::Fault::noAuth);
        const Response open = AntminerHttp::detail::viaRoute(ip, "root", pass, "/cgi-bin/set_miner_conf.cgi", conf,
                                                             loopbackRoute());
        QCOMPARE(open.status, 0);
        for (const auto &request : miner->requests())
            QVERIFY(request.body.isEmpty());
    }

    // changesAt is the number of the route check that first sees another source. Check 2 comes
    // before the first request, check 3 before the second and check 4 after the transfer, so
    // changes there leave 0, 1 and 2 requests in the log.
    void routeChangeDuringTheCall_data()
    {
        QTest::addColumn<int>("changesAt");
        QTest::addColumn<int>("requests");
        QTest::newRow("before the first request") << 2 << 0;
        QTest::newRow("before the second request") << 3 << 1;
        QTest::newRow("after the transfer") << 4 << 2;
    }
    void routeChangeDuringTheCall()
    {
        QFETCH(int, changesAt);
        QFETCH(int, requests);
        serve(HttpPanel::Fault::none);
        // Held through a shared pointer so that copies of the callback go on with one count, and
        // atomic in case it is called from another thread.
        auto calls = std::make_shared<std::atomic<int>>(0);
        const AntminerHttp::detail::SourceCheck route = [calls, changesAt](const QString &) {
            // The increment comes first, so the first call counts as 1. With changesAt 3, calls 1
            // and 2 name the right source and call 3 another.
            return ++*calls >= changesAt ? QStringLiteral("127.0.0.2") : QStringLiteral("127.0.0.1");
        };
        const Response r
            = AntminerHttp::detail::viaRoute(ip, "root", pass, "/cgi-bin/get_system_info.cgi", {}, route);
        // This holds for a change after the transfer as well: a complete page is thrown away if
        // the route no longer matches when it has arrived.
        QCOMPARE(r.status, 0);
        QVERIFY(r.body.isEmpty());
        QCOMPARE(miner->requests().size(), requests);
    }

    void scopeSwitchesToTheRouteTransport()
    {
        serve(HttpPanel::Fault::none);
        VpnRoute::Path path;
        path.destination = ip;
        path.source = QStringLiteral("127.0.0.1");
        // A loopback address is never a VPN destination: the route is not confirmed and the
        // route transport sends nothing, where the toolkit transport would have.
        VpnRoute::Scope scope(ip, path);
        // The scope object is still alive here, and that is what sends this ordinary request()
        // over the route transport. digestLogin makes the same call without a scope and gets a
        // 200.
        const Response r = AntminerHttp::request(ip, "root", pass, "/cgi-bin/get_system_info.cgi", {});
        QCOMPARE(r.status, 0);
        QVERIFY(miner->requests().isEmpty());
    }

    // The wrong source is named from the first check on and does not change. What stops the call
    // is thus the mismatch with the connection's own address, not a difference between two checks.
    void routeSourceMustBeTheBoundAddress()
    {
        serve(HttpPanel::Fault::none);
        // The route names a source this connection cannot leave from.
        const Response r = AntminerHttp::detail::viaRoute(ip, "root", pass, "/cgi-bin/get_system_info.cgi", {},
                                                          [](const QString &) { return QStringLiteral("10.9.9.9"); });
        QCOMPARE(r.status, 0);
        QVERIFY(miner->requests().isEmpty());
    }
};

// Starts a QCoreApplication without a GUI, then runs initTestCase, the tests in their declared
// order and cleanupTestCase.
QTEST_GUILESS_MAIN(TestAntminerHttp)
#include "test_antminerhttp.moc"
