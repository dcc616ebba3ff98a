// A WhatsMiner's system log: the reader over small test pages and a large generated one,
// and the read through the simulated web panel with its refusals, faults and request log.
#include "pools.h"
#include "simulator.h"
#include "testkit.h"

#include <QtTest>

#include <curl/curl.h>

#include <functional>

using Sim::LuciPanel;

namespace {

// QUILBEX_SOURCE_DIR has to be a string literal, because it is joined to the rest of the path at
// compile time.
const QString pages = QStringLiteral(QUILBEX_SOURCE_DIR "/tests/data/syslog/");

// One event as "time|code|board|chip", to compare lists in one line.
QStringList texts(const QVector<Pools::LogEvent> &events)
{
    QStringList out;
    for (const Pools::LogEvent &e : events)
        out << QStringLiteral("%1|%2|%3|%4").arg(e.time, e.code).arg(e.board).arg(e.chip);
    return out;
}

} // namespace

// The numeric errors compared here are 0 for a log that was read, 1 when no usable answer came or
// the page was too large, 2 for missing or refused credentials, and 3 for another brand or a page
// that is not a log. The parse tests work on bytes alone, while the others go through the
// simulated panel.
class TestMinerLog : public QObject {
    Q_OBJECT

private:
    Sim::Simulator sim;
    QString whatsIp;
    QString silentIp; // nothing listens
    LuciPanel *luci = nullptr;

    // User and password are copied from the panel's present settings, so call this after setLuci.
    // If asked is given, the allowed callback sets it to true; the bool must outlive the returned
    // target, which holds its address.
    Pools::Target target(const QString &ip, bool *asked = nullptr) const
    {
        const LuciPanel::Settings s = luci->settings();
        Pools::Target t{ip, QStringLiteral("WhatsMiner"), s.user, s.password, {}};
        if (asked)
            t.allowed = [asked] { *asked = true; return true; };
        return t;
    }

    // The change is applied to default settings, not to the current ones, so nothing carries over
    // from an earlier test. Clearing the log afterwards makes requests() show only what follows.
    void setLuci(const std::function<void(LuciPanel::Settings &)> &change)
    {
        LuciPanel::Settings s;
        change(s);
        luci->setSettings(s);
        luci->clearLog();
    }

    QStringList requests() const
    {
        QStringList out;
        for (const LuciPanel::Entry &e : luci->log())
            out << QString::fromLatin1(e.method + ' ' + e.path);
        return out;
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
        whatsIp = TestKit::loopbackAddress();
        // This address is never handed to sim, which is what makes it silent for noAnswer.
        silentIp = TestKit::loopbackAddress();
        luci = &sim.addLuci(whatsIp);
        QString error;
        QVERIFY2(sim.start(&error), qPrintable(error + " (port 443 needs root)"));
    }

    void cleanupTestCase()
    {
        sim.stop();
        curl_global_cleanup();
    }

    void parse_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("error");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<int>("losses");
        QTest::addColumn<int>("restorations");
        QTest::addColumn<QString>("firstLoss");
        QTest::addColumn<QString>("lastLoss");
        QTest::addColumn<QString>("lastRecovery");

        QTest::newRow("notices: slot and chip, entity forms, fraction, tabs; level, process and Code spelled otherwise")
            << "notices.html" << 0
            << QStringList{"12-21 10:00:01.5|2010|1|37", "12-21 10:00:02|541|2|-1", "12-21 10:00:03.123456|110|-1|-1",
                           "12-21 10:00:04|23456789|0|0"}
            << 0 << 0 << "" << "" << "";
        // The expected texts show values that must still be accepted: slot 99, chip 9999, codes of
        // one and of eight digits, and 02-29, which has to pass because the log carries no year.
        QTest::newRow("limits of slot, chip, code, process id, date and fraction")
            << "limits.html" << 0
            << QStringList{"01-01 00:00:00|1|99|9999", "12-31 23:59:59|12345678|-1|-1", "02-29 12:00:00|7|5|-1"} << 0 << 0
            << "" << "" << "";
        QTest::newRow("CRLF lines") << "crlf.html" << 0 << QStringList{"12-21 10:00:00|2010|1|2"} << 1 << 1
                                    << "12-21 10:00:01" << "12-21 10:00:01" << "12-21 10:00:09";
        // A run of equal link states is one change, dated by its last line. Three downs thus give
        // one loss at 09:00:20, which is both the first and the last loss.
        QTest::newRow("three downs then one up count once each, at the line nearest the end")
            << "runs.txt" << 0 << QStringList() << 1 << 1 << "12-21 09:00:20" << "12-21 09:00:20" << "12-21 09:01:00";
        // The second down follows an up, so it starts a new loss: two losses and one restoration.
        // The last recovery, 09:05:01, is earlier than the last loss, 10:00:05.
        QTest::newRow("down, up, down") << "downupdown.txt" << 0 << QStringList() << 2 << 1 << "12-21 09:00:00"
                                        << "12-21 10:00:05" << "12-21 09:05:01";
        QTest::newRow("link line forms: tags, brackets, eth01, downgraded, 240 characters, fraction")
            << "linkforms.txt" << 0 << QStringList() << 2 << 2 << "12-21 08:59:59" << "12-21 09:00:04"
            << "12-21 09:00:06";
        QTest::newRow("only the first 1024 bytes of a line") << "longlines.html" << 0
                                                             << QStringList{"12-21 10:00:01|1|1|-1", "12-21 10:00:02|2|-1|-1"}
                                                             << 1 << 0 << "12-21 10:00:05" << "12-21 10:00:05" << "";
        // Error 3 does not wipe the result: the link counts and times found on the page are still
        // returned with it.
        QTest::newRow("link lines only: not a system log, counts kept")
            << "linksonly.txt" << 3 << QStringList() << 1 << 1 << "12-21 09:00:00" << "12-21 09:00:00" << "12-21 09:00:30";
        QTest::newRow("id='syslog' is not the exact marker") << "singlequotes.txt" << 3 << QStringList() << 1 << 0
                                                           << "12-21 09:00:00" << "12-21 09:00:00" << "";
        QTest::newRow("other page") << "nolog.html" << 3 << QStringList() << 0 << 0 << "" << "" << "";
    }

    void parse()
    {
        QFETCH(QString, page);
        QFETCH(int, error);
        QFETCH(QStringList, events);
        QFETCH(int, losses);
        QFETCH(int, restorations);
        QFETCH(QString, firstLoss);
        QFETCH(QString, lastLoss);
        QFETCH(QString, lastRecovery);
        const QByteArray bytes = TestKit::readFile(pages + page);
        // An unreadable page must fail here. Empty input also parses to error 3 with no events, so
        // without this check the "other page" row would pass with its file missing.
        QVERIFY(!bytes.isEmpty());
        const Pools::LogResult r = Pools::detail::parseHistory(bytes);
        QCOMPARE(int(r.error), error);
        QCOMPARE(texts(r.events), events);
        QCOMPARE(r.losses, losses);
        QCOMPARE(r.restorations, restorations);
        QCOMPARE(r.firstLoss, firstLoss);
        QCOMPARE(r.lastLoss, lastLoss);
        QCOMPARE(r.lastRecovery, lastRecovery);
    }

    void emptyPage()
    {
        const Pools::LogResult r = Pools::detail::parseHistory(QByteArray());
        QCOMPARE(int(r.error), 3);
        QVERIFY(r.events.isEmpty());
        // Either marker alone is enough for error 0, even cut off and with no event after it. The
        // error tells whether the page is a log, not whether the log holds anything.
        QCOMPARE(int(Pools::detail::parseHistory("btminer[").error), 0);
        QCOMPARE(int(Pools::detail::parseHistory("\n\n<textarea").error), 0);
    }

    void lastHundredOfThousand()
    {
        QByteArray page = "<textarea>\n";
        // Line i carries i as both code and chip, which makes each event traceable to its line.
        // For i = 125 the time is 10:02:05, the slot 2 and the chip 125.
        for (int i = 1; i <= 1000; ++i)
            page += "12-21 10:" + QByteArray::number(i / 60 % 60).rightJustified(2, '0') + ':'
                    + QByteArray::number(i % 60).rightJustified(2, '0') + " W btminer[7]: Code<warn>["
                    + QByteArray::number(i) + "]: Slot " + QByteArray::number(i % 3) + " chip " + QByteArray::number(i)
                    + "\n";
        page += "</textarea>";
        const Pools::LogResult r = Pools::detail::parseHistory(page);
        QCOMPARE(int(r.error), 0);
        QCOMPARE(r.events.size(), 100);
        for (int i = 0; i < 100; ++i) {
            // Of 1000 events the last 100 remain, in page order: index 0 is event 901 and index 99
            // is event 1000.
            QCOMPARE(r.events.at(i).code, QString::number(901 + i));
            QCOMPARE(r.events.at(i).chip, 901 + i);
        }
    }

    void read_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<int>("error");
        QTest::newRow("redirect to the login page") << 302 << QByteArray() << 2;
        QTest::newRow("303") << 303 << QByteArray() << 2;
        QTest::newRow("401") << 401 << QByteArray() << 2;
        QTest::newRow("403") << 403 << QByteArray() << 2;
        // This page also contains a textarea, which alone would mark it as a log. The result 2
        // shows that a login form takes precedence.
        QTest::newRow("login form in a 200 page")
            << 200 << QByteArray("<textarea></textarea><form><input type=\"password\" name=\"luci_password\"></form>") << 2;
        QTest::newRow("login form, single quotes") << 200 << QByteArray("<input name='luci_password'>") << 2;
        // The body would pass as a log, so these two rows show that the HTTP status is judged
        // before the content.
        QTest::newRow("500") << 500 << QByteArray("<textarea>") << 3;
        QTest::newRow("404") << 404 << QByteArray("<textarea>") << 3;
        QTest::newRow("200, not a log") << 200 << QByteArray("<html><body>Status</body></html>") << 3;
    }

    void read()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, page);
        QFETCH(int, error);
        setLuci([&](LuciPanel::Settings &s) {
            s.syslog = page;
            if (status != 200)
                s.statuses.insert(LuciPanel::logPath, status);
        });
        bool asked = false;
        const Pools::LogResult r = Pools::history(target(whatsIp, &asked));
        QCOMPARE(int(r.error), error);
        // Reading the log must not consult the allowed callback.
        QVERIFY(!asked);
        // One login and one page; a redirect is not followed.
        QCOMPARE(requests(), QStringList({"POST /cgi-bin/luci", "GET /cgi-bin/luci/admin/status/syslog"}));
    }

    void readLog()
    {
        setLuci([&](LuciPanel::Settings &s) { s.syslog = TestKit::readFile(pages + "crlf.html"); });
        bool asked = false;
        const Pools::LogResult r = Pools::history(target(whatsIp, &asked));
        QCOMPARE(int(r.error), 0);
        QCOMPARE(texts(r.events), QStringList{"12-21 10:00:00|2010|1|2"});
        QCOMPARE(r.losses, 1);
        QCOMPARE(r.lastRecovery, QString("12-21 10:00:09"));
        QVERIFY(!asked);
        const QList<LuciPanel::Entry> log = luci->log();
        QCOMPARE(log.size(), 2);
        QCOMPARE(log.at(1).method, QByteArray("GET"));
        // The page request has to carry the session from the login and reuse the login's
        // connection rather than open a second one.
        QVERIFY(log.at(1).session);
        QCOMPARE(log.at(1).connection, log.at(0).connection);
    }

    void pageSize_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("error");
        // The limit is inclusive: 8 × 1024 × 1024 = 8388608 bytes are read, and one more byte
        // gives error 1.
        QTest::newRow("8 MiB") << 8388608 << 0;
        QTest::newRow("one byte more") << 8388609 << 1;
    }

    void pageSize()
    {
        QFETCH(int, bytes);
        QFETCH(int, error);
        setLuci([&](LuciPanel::Settings &s) { s.syslogBytes = bytes; });
        QCOMPARE(int(Pools::history(target(whatsIp)).error), error);
    }

    void refusedLogin()
    {
        setLuci([](LuciPanel::Settings &) {});
        Pools::Target t = target(whatsIp);
        // Only the target's copy of the password changes, so the panel refuses the login. The
        // request list then proves that the log page is not asked for afterwards.
        t.password = QStringLiteral("wrong");
        QCOMPARE(int(Pools::history(t).error), 2);
        QCOMPARE(requests(), QStringList{"POST /cgi-bin/luci"});
    }

    void noRequest_data()
    {
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("error");
        QTest::newRow("Antminer") << "Antminer" << "admin" << 3;
        // The brand is compared exactly here, so "whatsminer" is refused like a different brand.
        QTest::newRow("brand in other letter case") << "whatsminer" << "admin" << 3;
        QTest::newRow("no user") << "WhatsMiner" << "" << 2;
    }

    void noRequest()
    {
        QFETCH(QString, brand);
        QFETCH(QString, user);
        QFETCH(int, error);
        setLuci([](LuciPanel::Settings &) {});
        // Earlier tests have already connected, so the count is compared with its value before the
        // call. It would reveal a connection opened without sending a request, which the log alone
        // might not show.
        const int before = luci->connections();
        Pools::Target t = target(whatsIp);
        t.brand = brand;
        t.user = user;
        const Pools::LogResult r = Pools::history(t);
        QCOMPARE(int(r.error), error);
        QVERIFY(r.events.isEmpty());
        QCOMPARE(luci->connections(), before);
        QVERIFY(luci->log().isEmpty());
    }

    void noAnswer() { QCOMPARE(int(Pools::history(target(silentIp)).error), 1); }
};

QTEST_GUILESS_MAIN(TestMinerLog)
#include "test_minerlog.moc"
