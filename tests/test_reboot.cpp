/*
 * Tests Pools::reboot at two levels: the judgement of a status and body on its own, and whole
 * exchanges with simulated panels. One simulator is started in initTestCase() and shared, so tests
 * that use a panel set it up afresh and clear its log before calling reboot. They then check the
 * result code and whether a reboot request was sent. In these tables 0 is accepted, 1 unreachable,
 * 2 login refused, 3 an unsuitable device or page, 5 refused and 6 an unclear outcome.
 */
#include "pools.h"
#include "simulator.h"
#include "testkit.h"

#include <QtTest>

#include <curl/curl.h>

#include <functional>

using Sim::HttpPanel;
using Sim::LuciPanel;

// The reboot of both brands against the simulated web panels, and the judgement of a reply.
class TestReboot : public QObject {
    Q_OBJECT

private:
    Sim::Simulator sim;
    QString antIp;
    QString whatsIp;
    QString silentIp; // nothing listens
    // Points into the simulator, which owns the panel; it is null until initTestCase() sets it.
    LuciPanel *luci = nullptr;
    const QByteArray systemInfo = "{\"minertype\":\"Antminer S19\",\"macaddr\":\"AA:BB:CC:DD:EE:01\"}";

    // Builds a new panel on each call, so changes from an earlier test do not carry over. The
    // check for an empty function is needed because calling an empty std::function throws.
    HttpPanel antPanel(const std::function<void(HttpPanel &)> &change = {}) const
    {
        HttpPanel p;
        p.systemInfo = systemInfo;
        if (change)
            change(p);
        return p;
    }

    // Looks the panel up on each call, because tests put a new one at the same address through
    // addPanel.
    Sim::HttpMiner &ant() { return *sim.panel(antIp); }

    Pools::Target antTarget() const { return {antIp, "Antminer", "root", "root", {}}; }

    // Takes the login from the panel's current settings, so it matches whatever setLuci() has just
    // put in place.
    Pools::Target whatsTarget() const
    {
        const LuciPanel::Settings s = luci->settings();
        return {whatsIp, "WhatsMiner", s.user, s.password, {}};
    }

    // Starts from default settings and not from the current ones, so a status set for one row is
    // gone in the next. Clearing the log makes its first entry belong to the coming exchange.
    void setLuci(const std::function<void(LuciPanel::Settings &)> &change)
    {
        LuciPanel::Settings s;
        change(s);
        luci->setSettings(s);
        luci->clearLog();
    }

    // Picks out the requests that trigger the reboot, leaving out the login and the page that
    // carries the token.
    QList<LuciPanel::Entry> calls() const
    {
        QList<LuciPanel::Entry> out;
        for (const LuciPanel::Entry &e : luci->log()) {
            if (e.path.endsWith("/reboot/call"))
                out << e;
        }
        return out;
    }

    // Compares the whole request target, so the path with a query string added would not count.
    bool rebootRequested()
    {
        for (const Sim::HttpRequest &r : ant().requests()) {
            if (r.target == "/cgi-bin/reboot.cgi")
                return true;
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        // curl's global setup comes before any transfer and is paired with the cleanup in
        // cleanupTestCase(), which runs once the simulator has stopped.
        QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
        antIp = TestKit::loopbackAddress();
        whatsIp = TestKit::loopbackAddress();
        silentIp = TestKit::loopbackAddress();
        // Panels are registered for two of the addresses before the start; silentIp gets none, so
        // connecting to it fails.
        sim.addPanel(antIp, antPanel());
        luci = &sim.addLuci(whatsIp);
        QString error;
        QVERIFY2(sim.start(&error), qPrintable(error + " (ports 80 and 443 need root)"));
    }

    void cleanupTestCase()
    {
        sim.stop();
        curl_global_cleanup();
    }

    void rebootResult_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("code");
        // An empty body with status 200 counts as acceptance, and so does one made of blanks.
        QTest::newRow("200, empty body") << 200 << QByteArray() << 0;
        QTest::newRow("200, blanks") << 200 << QByteArray(" \r\n\t") << 0;
        QTest::newRow("stats success") << 200 << QByteArray("{\"stats\":\"success\"}") << 0;
        QTest::newRow("status OK in capitals") << 200 << QByteArray("{\"status\":\"OK\"}") << 0;
        QTest::newRow("success true") << 200 << QByteArray("{\"success\":true}") << 0;
        QTest::newRow("stats error") << 200 << QByteArray("{\"stats\":\"error\"}") << 5;
        QTest::newRow("status fail") << 200 << QByteArray("{\"status\":\"fail\"}") << 5;
        QTest::newRow("status failed") << 200 << QByteArray("{\"status\":\"Failed\"}") << 5;
        QTest::newRow("success false") << 200 << QByteArray("{\"success\":false}") << 5;
        // An explicit success of false outweighs a favourable text in stats.
        QTest::newRow("ok but success false") << 200 << QByteArray("{\"stats\":\"ok\",\"success\":false}") << 5;
        // When both are texts, stats is judged and status is not: error with ok gives 5.
        QTest::newRow("stats wins over status") << 200 << QByteArray("{\"stats\":\"error\",\"status\":\"ok\"}") << 5;
        // A stats value that is not a text is passed over, so status decides and the result is 0.
        QTest::newRow("stats not a text") << 200 << QByteArray("{\"stats\":1,\"status\":\"ok\"}") << 0;
        // Only a JSON boolean counts for success. The text "true" is no known answer, so the
        // outcome is unclear and not accepted.
        QTest::newRow("success as text") << 200 << QByteArray("{\"success\":\"true\"}") << 6;
        QTest::newRow("plain Rebooting") << 200 << QByteArray("Rebooting") << 0;
        QTest::newRow("ok and line feed") << 200 << QByteArray("ok\n") << 0;
        QTest::newRow("html page") << 200 << QByteArray("<html><body>Done</body></html>") << 6;
        QTest::newRow("other object") << 200 << QByteArray("{\"code\":\"M000\"}") << 6;
        // A login form sent with status 200 means that the session was not accepted, so it maps to
        // 2 like a 401 or 403.
        QTest::newRow("login form") << 200 << QByteArray("<input name=\"luci_username\">") << 2;
        QTest::newRow("login password field") << 200 << QByteArray("<input name=\"luci_password\">") << 2;
        // The status is judged before the body: a 502 stays unclear even when the body reports
        // success.
        QTest::newRow("502") << 502 << QByteArray("{\"stats\":\"success\"}") << 6;
        QTest::newRow("500") << 500 << QByteArray() << 6;
        QTest::newRow("no reply") << 0 << QByteArray() << 6;
        QTest::newRow("401") << 401 << QByteArray() << 2;
        QTest::newRow("403") << 403 << QByteArray() << 2;
        // A 404 or 302 is a definite refusal, 5, whereas a server error or no reply leaves open
        // whether the reboot began, 6.
        QTest::newRow("404") << 404 << QByteArray() << 5;
        QTest::newRow("302") << 302 << QByteArray() << 5;
    }
    void rebootResult()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, code);
        QCOMPARE(int(Pools::detail::rebootResult(status, body)), code);
    }

    void antminer_data()
    {
        QTest::addColumn<QByteArray>("minertype");
        QTest::addColumn<int>("rebootStatus");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("code");
        // States whether the reboot address must have been called. It is false where the system
        // page does not name an Antminer, which shows that the make is checked before anything is
        // restarted.
        QTest::addColumn<bool>("requested");
        QTest::newRow("accepted, empty reply") << QByteArray("Antminer S19") << 200 << QByteArray() << 0 << true;
        QTest::newRow("minertype in lower case") << QByteArray("antminer s9") << 200 << QByteArray("ok") << 0 << true;
        QTest::newRow("reported failure") << QByteArray("Antminer S19") << 200 << QByteArray("{\"stats\":\"error\"}")
                                          << 5 << true;
        QTest::newRow("reply of no known form") << QByteArray("Antminer S19") << 200 << QByteArray("<html></html>") << 6
                                                << true;
        QTest::newRow("502 to the reboot") << QByteArray("Antminer S19") << 502 << QByteArray() << 6 << true;
        QTest::newRow("404 to the reboot") << QByteArray("Antminer S19") << 404 << QByteArray() << 5 << true;
        QTest::newRow("another make") << QByteArray("Whatsminer M30") << 200 << QByteArray() << 3 << false;
        QTest::newRow("no minertype") << QByteArray() << 200 << QByteArray() << 3 << false;
    }
    void antminer()
    {
        QFETCH(QByteArray, minertype);
        QFETCH(int, rebootStatus);
        QFETCH(QByteArray, reply);
        QFETCH(int, code);
        QFETCH(bool, requested);
        sim.addPanel(antIp, antPanel([&](HttpPanel &p) {
            // An empty minertype leaves the key out altogether, so the row tests a missing field
            // and not an empty value.
            p.systemInfo = minertype.isEmpty() ? QByteArray("{\"macaddr\":\"AA:BB:CC:DD:EE:01\"}")
                                               : "{\"minertype\":\"" + minertype + "\"}";
            p.rebootStatus = rebootStatus;
            p.rebootReply = reply;
        }));
        // Clears the request log so that the checks below see just this row's exchange.
        ant().clearRequests();
        QCOMPARE(int(Pools::reboot(antTarget())), code);
        QCOMPARE(rebootRequested(), requested);
        for (const Sim::HttpRequest &r : ant().requests())
            QCOMPARE(r.method, QByteArray("GET"));
    }

    // A reply whose headers said 200 but whose body never arrived is no acceptance.
    void antminerReplyCutAfterItsStatus()
    {
        // The stall is limited to the reboot path, so the system page still answers and the
        // exchange gets as far as the reboot request.
        sim.addPanel(antIp, antPanel([](HttpPanel &p) {
            p.rebootReply = "{\"stats\":\"success\"}";
            p.fault = HttpPanel::Fault::stall;
            p.faultPath = "/cgi-bin/reboot.cgi";
        }));
        ant().clearRequests();
        // The cut-off body must not be judged as an empty one: rebootResult(200, "") gives 0,
        // while the outcome here is unknown and has to be 6.
        QCOMPARE(int(Pools::reboot(antTarget())), 6);
        QVERIFY(rebootRequested());
    }

    // These faults strike before the reboot request, so each row expects that none was sent. The
    // code depends on how the system page fails: 2 for a refused login, 3 for a missing page, 1
    // for a reply that does not finish.
    void antminerRefusals_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("code");
        QTest::newRow("wrong password") << int(HttpPanel::Fault::none) << "wrong" << 2;
        QTest::newRow("403") << int(HttpPanel::Fault::forbidden) << "root" << 2;
        QTest::newRow("404 everywhere") << int(HttpPanel::Fault::notFound) << "root" << 3;
        QTest::newRow("system page cut off") << int(HttpPanel::Fault::stall) << "root" << 1;
    }
    void antminerRefusals()
    {
        QFETCH(int, fault);
        QFETCH(QString, password);
        QFETCH(int, code);
        sim.addPanel(antIp, antPanel([&](HttpPanel &p) { p.fault = HttpPanel::Fault(fault); }));
        ant().clearRequests();
        Pools::Target target = antTarget();
        // Changes just the client's copy of the password; the panel keeps its own, so a different
        // text is a wrong login.
        target.password = password;
        QCOMPARE(int(Pools::reboot(target)), code);
        QVERIFY(!rebootRequested());
    }

    void antminerSilent()
    {
        QCOMPARE(int(Pools::reboot({silentIp, "Antminer", "root", "root", {}})), 1);
    }

    void whatsminer_data()
    {
        // An empty page leaves the simulator's own reboot page in use, which has its token in
        // apostrophes.
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<int>("callStatus");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("posted");
        // Must equal the simulator's default rebootToken, because whatsminer() compares the posted
        // body with that setting even when a row supplies its own page.
        const QByteArray token = "c3f1e0a9b27d4c58";
        QTest::newRow("token in apostrophes") << QByteArray() << 200 << QByteArray("{\"status\":\"ok\"}") << 0 << true;
        QTest::newRow("token in double quotes")
            << "<script>var x = {token : \"" + token + "\"};</script>" << 200 << QByteArray() << 0 << true;
        QTest::newRow("no token") << QByteArray("<html><body>Reboot</body></html>") << 200 << QByteArray() << 3 << false;
        // A token of 257 characters is too long to be used, so the page is treated as having none
        // and nothing is posted.
        QTest::newRow("token of 257 characters")
            << "<script>token: '" + QByteArray(257, 'a') + "'</script>" << 200 << QByteArray() << 3 << false;
        // The length 7 covers the six characters of <html> and the NUL byte; without it the text
        // would end before the NUL. A token behind that byte is not found.
        QTest::newRow("token after a NUL byte")
            << QByteArray("<html>\0", 7) + "token: '" + token + "'" << 200 << QByteArray() << 3 << false;
        // The result is 2 although posted is true: the call had already gone out when the login
        // form came back.
        QTest::newRow("login form in the reply")
            << QByteArray() << 200 << QByteArray("<form><input name=\"luci_username\"></form>") << 2 << true;
        QTest::newRow("502 to the call") << QByteArray() << 502 << QByteArray() << 6 << true;
        QTest::newRow("302 to the call") << QByteArray() << 302 << QByteArray() << 5 << true;
        QTest::newRow("success false") << QByteArray() << 200 << QByteArray("{\"success\":false}") << 5 << true;
    }
    void whatsminer()
    {
        QFETCH(QByteArray, page);
        QFETCH(int, callStatus);
        QFETCH(QByteArray, reply);
        QFETCH(int, code);
        QFETCH(bool, posted);
        setLuci([&](LuciPanel::Settings &s) {
            s.rebootPage = page;
            s.rebootStatus = callStatus;
            s.rebootReply = reply;
        });
        QCOMPARE(int(Pools::reboot(whatsTarget())), code);
        const QList<LuciPanel::Entry> sent = calls();
        // Exactly one call is expected, even after a 502. Sending it again could restart the miner
        // twice.
        QCOMPARE(sent.size(), posted ? 1 : 0);
        if (posted) {
            QCOMPARE(sent.at(0).method, QByteArray("POST"));
            QCOMPARE(sent.at(0).body, "token=" + luci->settings().rebootToken);
            // setLuci() emptied the log, so its first entry is this exchange's login.
            QCOMPARE(sent.at(0).connection, luci->log().first().connection); // the login's connection
        }
    }

    void whatsminerRefusals_data()
    {
        // Zero in either status column means that the panel's normal answer is kept, so each row
        // disturbs a single step.
        QTest::addColumn<int>("loginStatus");
        QTest::addColumn<int>("pageStatus");
        QTest::addColumn<int>("code");
        QTest::newRow("login refused") << 403 << 0 << 2;
        // A 200 to the login is no success here: it means that the form was shown again, so it
        // gives the same code as a 403.
        QTest::newRow("login page shown again") << 200 << 0 << 2;
        // A server error at login says nothing about the password, so the panel counts as
        // unreachable, 1, and not as refusing the login.
        QTest::newRow("login answered 503") << 503 << 0 << 1;
        QTest::newRow("reboot page 403") << 0 << 403 << 2;
        // A 404 gives 3 here but 5 as the answer to a reboot request, because at this point
        // nothing has been asked of the miner.
        QTest::newRow("reboot page 404") << 0 << 404 << 3;
        QTest::newRow("reboot page 500") << 0 << 500 << 3;
    }
    void whatsminerRefusals()
    {
        QFETCH(int, loginStatus);
        QFETCH(int, pageStatus);
        QFETCH(int, code);
        setLuci([&](LuciPanel::Settings &s) {
            s.loginStatus = loginStatus;
            // A zero must not be inserted, or it would stand as an override for the page instead
            // of leaving the normal answer.
            if (pageStatus)
                s.statuses.insert(LuciPanel::rebootPath, pageStatus);
        });
        QCOMPARE(int(Pools::reboot(whatsTarget())), code);
        // Whichever step failed, no reboot call may follow.
        QVERIFY(calls().isEmpty());
    }

    void whatsminerSilent()
    {
        QCOMPARE(int(Pools::reboot({silentIp, "WhatsMiner", "admin", "x", {}})), 1);
    }
};

QTEST_GUILESS_MAIN(TestReboot)
#include "test_reboot.moc"
