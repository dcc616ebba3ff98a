// LED location against the simulated Antminer web panel and WhatsMiner write API: the result
// codes, what was sent, and that a target that does not qualify sends nothing.
#include "minerlocator.h"
#include "simulator.h"
#include "testkit.h"

#include <QJsonArray>
#include <QtTest>

#include <curl/curl.h>

using Sim::HttpPanel;
using MinerLocator::Target;

// The tests compare the numeric result of setBlinking: 0 when the LED change is confirmed, 1 when
// the target does not qualify or the panel has no LED pages, 2 when the API has writes switched
// off, 3 for missing or refused credentials, 4 for an error reply, and 5 when nothing confirms the
// change. The simulator is shared by the whole run, so a test that inspects traffic first sets its
// own conditions and clears the log it will read.
class TestMinerLocator : public QObject {
    Q_OBJECT

private:
    Sim::Simulator sim;
    QString antIp;
    // These pointers refer to objects handed out by sim as references. The test does not own them
    // and must not delete them, and they are valid only while sim keeps the objects.
    Sim::HttpMiner *panel = nullptr;
    Sim::Miner *v3Miner = nullptr;
    Sim::Miner *v2Miner = nullptr;
    Sim::WhatsMinerWrite *v3Api = nullptr;
    Sim::WhatsMinerWrite *v2Api = nullptr;

    // Default settings describe the v3 API, so v3 is the one field that has to change to get a v2
    // miner.
    static Sim::WriteSettings v2Settings()
    {
        Sim::WriteSettings s;
        s.v3 = false;
        return s;
    }

    // The paths the panel was asked for, each once, in the order first asked.
    QByteArrayList pathsAsked() const
    {
        // The digest login makes the same path appear twice, first for the challenge and then for
        // the authenticated repeat. Dropping repeats turns POST blink, POST blink into one entry,
        // so callers can compare steps rather than single requests.
        QByteArrayList out;
        for (const Sim::HttpRequest &r : panel->requests()) {
            if (!out.contains(r.target))
                out << r.target;
        }
        return out;
    }

    // The LED commands the API took, without the handshake.
    static QList<Sim::WhatsMinerWrite::Entry> ledCommands(const Sim::WhatsMinerWrite &api)
    {
        QList<Sim::WhatsMinerWrite::Entry> out;
        for (const Sim::WhatsMinerWrite::Entry &e : api.log()) {
            // v3 names its command set.system.led and v2 names it set_led. Filtering on both lets
            // one helper serve either API and keeps the counts independent of how many handshake
            // commands come first.
            const QString cmd = e.command.value("cmd").toString();
            if (cmd == "set.system.led" || cmd == "set_led")
                out << e;
        }
        return out;
    }

    static QJsonObject pattern(const char *color, int start)
    {
        // Each colour is lit for 500 of a period of 1000, so starts of 0 and 500 make the two
        // colours alternate without overlap.
        return {{"color", color}, {"period", 1000}, {"duration", 500}, {"start", start}};
    }

private slots:
    void initTestCase()
    {
        // libcurl's global state has to be set up before the first transfer. A failure here ends
        // initTestCase, and Qt Test then runs none of the test functions.
        QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
        antIp = TestKit::loopbackAddress();
        panel = &sim.addPanel(antIp, HttpPanel());
        v3Miner = &TestKit::addMiner(sim);
        // The two write APIs sit on separate miners, so v3 and v2 tests can change settings and
        // clear logs without disturbing each other.
        v3Api = &sim.addWriteApi(*v3Miner, {});
        v2Miner = &TestKit::addMiner(sim);
        v2Api = &sim.addWriteApi(*v2Miner, v2Settings());
        QString error;
        QVERIFY2(sim.start(&error), qPrintable(error + " (port 80 needs root)"));
    }

    void cleanupTestCase()
    {
        // Teardown runs in the reverse order of initTestCase: the simulator stops first, and
        // libcurl's global state goes last.
        sim.stop();
        curl_global_cleanup();
    }

    // The rows pin down a prefix match that ignores letter case: "antminer s19" passes, while "S19
    // Antminer" fails although it contains the brand.
    void supports_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("supported");
        QTest::newRow("Antminer") << "Antminer S19" << true;
        QTest::newRow("antminer in lower case") << "antminer s19" << true;
        QTest::newRow("WHATSMINER in capitals") << "WHATSMINER M30S" << true;
        QTest::newRow("WhatsMiner") << "WhatsMiner M50" << true;
        QTest::newRow("Avalon") << "Avalon 1246" << false;
        QTest::newRow("brand not at the start") << "S19 Antminer" << false;
        QTest::newRow("empty") << "" << false;
    }
    void supports()
    {
        QFETCH(QString, model);
        QFETCH(bool, supported);
        QCOMPARE(MinerLocator::supports(model), supported);
    }

    // Each row breaks one condition and leaves the others valid, so the result can be put down to
    // that condition. An unsuitable address or model gives 1, and an empty user or password gives
    // 3.
    void refusedBeforeAnyTraffic_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("result");
        QTest::newRow("public address") << "8.8.8.8" << "Antminer S19" << "root" << "root" << 1;
        QTest::newRow("no address") << "" << "Antminer S19" << "root" << "root" << 1;
        QTest::newRow("Avalon") << "panel" << "Avalon 1246" << "root" << "root" << 1;
        QTest::newRow("no model") << "panel" << "" << "root" << "root" << 1;
        QTest::newRow("empty password") << "panel" << "Antminer S19" << "root" << "" << 3;
        QTest::newRow("empty user") << "panel" << "Antminer S19" << "" << "root" << 3;
        QTest::newRow("WhatsMiner, empty password") << "v3" << "WhatsMiner M30S" << "admin" << "" << 3;
    }
    // The address "panel" in a row stands for the Antminer panel's, "v3" for the WhatsMiner's.
    void refusedBeforeAnyTraffic()
    {
        QFETCH(QString, ip);
        QFETCH(QString, model);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(int, result);
        const QString address = ip == "panel" ? antIp : ip == "v3" ? v3Miner->address() : ip;
        panel->clearRequests();
        v3Api->clearLog();
        // Start and stop must be refused alike. The logs are cleared once before the loop, so the
        // emptiness checks after it cover both calls.
        for (const bool on : {true, false})
            QCOMPARE(int(MinerLocator::setBlinking({address, model, user, password}, on)), result);
        QVERIFY(panel->requests().isEmpty());
        // This looks at the whole log rather than at ledCommands, so even a handshake without an
        // LED command would fail the test.
        QVERIFY(v3Api->log().isEmpty());
    }

    // The column code is the reply code the panel gives, where "auto" yields the one that confirms
    // the request: B000 for a start, B100 for a stop. The column shown selects what the status
    // page reports, and statusRead says whether that page must be asked for at all.
    void antminer_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("on");
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<int>("shown");
        QTest::addColumn<bool>("applies");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("statusRead");
        // The enum values travel as int, a type Qt Test can store in a column without
        // registration; antminer() casts them back.
        const int state = int(HttpPanel::BlinkShown::state);
        const int text = int(HttpPanel::BlinkShown::text);
        const int other = int(HttpPanel::BlinkShown::other);
        // The status page would contradict the request here, yet the result is 0 and the page is
        // not read. A confirming code is therefore enough by itself.
        QTest::newRow("start confirmed by B000") << "Antminer S19" << true << QByteArray("auto") << other << true << 0 << false;
        QTest::newRow("stop confirmed by B100") << "Antminer S19" << false << QByteArray("auto") << other << true << 0 << false;
        QTest::newRow("lower-case model") << "antminer s19" << true << QByteArray("auto") << state << true << 0 << false;
        QTest::newRow("model in capitals") << "ANTMINER S19" << false << QByteArray("auto") << state << true << 0 << false;
        // B100 confirms a stop, so after a start it proves nothing and the status page decides: a
        // matching state gives 0, any other gives 5.
        QTest::newRow("B100 after a start, status confirms")
            << "Antminer S19" << true << QByteArray("B100") << state << true << 0 << true;
        QTest::newRow("B100 after a start, other state")
            << "Antminer S19" << true << QByteArray("B100") << other << true << 5 << true;
        QTest::newRow("B000 after a stop, other state")
            << "Antminer S19" << false << QByteArray("B000") << other << true << 5 << true;
        // When the status does not confirm either, B001 gives 4 where a missing or opposite code
        // gives 5. A status that does confirm outweighs B001 and gives 0, as the next row shows.
        QTest::newRow("B001, other state") << "Antminer S19" << true << QByteArray("B001") << other << true << 4 << true;
        QTest::newRow("B001, status confirms") << "Antminer S19" << true << QByteArray("B001") << state << true << 0 << true;
        QTest::newRow("no code, status confirms") << "Antminer S19" << true << QByteArray() << state << true << 0 << true;
        // A blink value reported as text does not count as confirmation, so the result is the same
        // as for a wrong state.
        QTest::newRow("no code, blink as text") << "Antminer S19" << true << QByteArray() << text << true << 5 << true;
        QTest::newRow("B001, blink as text") << "Antminer S19" << false << QByteArray("B001") << text << true << 4 << true;
    }
    void antminer()
    {
        QFETCH(QString, model);
        QFETCH(bool, on);
        QFETCH(QByteArray, code);
        QFETCH(int, shown);
        QFETCH(bool, applies);
        QFETCH(int, result);
        QFETCH(bool, statusRead);
        // Starting from a fresh HttpPanel keeps settings of an earlier row from leaking into this
        // one. The test goes on reading through panel, so it relies on addPanel with the same
        // address still serving that object.
        HttpPanel p;
        p.blinkCode = code;
        p.blinkShown = HttpPanel::BlinkShown(shown);
        p.blinkApplies = applies;
        sim.addPanel(antIp, p);
        panel->clearRequests();
        QCOMPARE(int(MinerLocator::setBlinking({antIp, model, "root", "root"}, on)), result);
        QByteArrayList expected{"/cgi-bin/blink.cgi"};
        if (statusRead)
            expected << "/cgi-bin/get_blink_status.cgi";
        // The comparison is exact and ordered: the LED request comes first, and a status read that
        // the row does not expect fails the test.
        QCOMPARE(pathsAsked(), expected);
        const Sim::HttpRequest post = panel->requests().at(1); // after the digest challenge
        QCOMPARE(post.method, QByteArray("POST"));
        // The body is compared byte for byte, so a change in spacing or key order would fail as
        // well.
        QCOMPARE(post.body, QByteArray(on ? "{\"blink\":true}" : "{\"blink\":false}"));
        for (const Sim::HttpRequest &r : panel->requests()) {
            if (r.target == "/cgi-bin/get_blink_status.cgi")
                QCOMPARE(r.method, QByteArray("GET"));
        }
    }

    // An HTTP error reply settles the result at once. Without a complete reply it stays unknown
    // whether the panel acted, so the status page is still asked, and the result is 5 when that
    // brings no confirmation either.
    void antminerFailures_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("pages");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("statusRead");
        const int none = int(HttpPanel::Fault::none);
        QTest::newRow("wrong password: 401") << none << "wrong" << 200 << true << 3 << false;
        QTest::newRow("403") << int(HttpPanel::Fault::forbidden) << "root" << 200 << true << 3 << false;
        // The panel can lack the pages in two ways: it answers 404 before any login, or it has no
        // LED pages in its settings. Both must give 1, the code for a target that cannot be used.
        QTest::newRow("404 without a login") << int(HttpPanel::Fault::notFound) << "root" << 200 << true << 1 << false;
        QTest::newRow("no LED pages") << none << "root" << 200 << false << 1 << false;
        QTest::newRow("500") << none << "root" << 500 << true << 4 << false;
        QTest::newRow("no answer at all") << int(HttpPanel::Fault::silent) << "root" << 200 << true << 5 << true;
        QTest::newRow("reply cut off") << int(HttpPanel::Fault::stall) << "root" << 200 << true << 5 << true;
    }
    void antminerFailures()
    {
        QFETCH(int, fault);
        QFETCH(QString, password);
        QFETCH(int, status);
        QFETCH(bool, pages);
        QFETCH(int, result);
        QFETCH(bool, statusRead);
        HttpPanel p;
        p.fault = HttpPanel::Fault(fault);
        p.blinkStatus = status;
        p.blinkPages = pages;
        sim.addPanel(antIp, p);
        panel->clearRequests();
        QCOMPARE(int(MinerLocator::setBlinking({antIp, "Antminer S19", "root", password}, true)), result);
        QCOMPARE(pathsAsked().contains("/cgi-bin/get_blink_status.cgi"), statusRead);
    }

    // A v3 start is one command holding both patterns, red first, green half a period later.
    void whatsMinerV3Start()
    {
        // Default settings are put back first, so the test does not depend on writes or errors
        // changed by another one.
        v3Api->setSettings({});
        v3Api->clearLog();
        const Sim::WriteSettings s = v3Api->settings();
        QCOMPARE(int(MinerLocator::setBlinking({v3Miner->address(), "WhatsMiner M30S", "admin", s.password}, true)), 0);
        const QList<Sim::WhatsMinerWrite::Entry> sent = ledCommands(*v3Api);
        QCOMPARE(sent.size(), 1);
        QVERIFY(sent.at(0).authenticated);
        QCOMPARE(sent.at(0).command.value("cmd").toString(), QString("set.system.led"));
        // Comparing the whole array fixes the order of the patterns and would also catch an extra
        // or missing key inside them.
        QCOMPARE(sent.at(0).command.value("param"), QJsonValue(QJsonArray{pattern("red", 0), pattern("green", 500)}));
    }

    // An empty password means the API's own valid one, and an error of 0 means no error reply is
    // planted.
    void whatsMinerV3_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("writes");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("result");
        QTest::newRow("stop") << false << true << "" << 0 << 0;
        QTest::newRow("stop, API writes off") << false << false << "" << 0 << 2;
        QTest::newRow("start, API writes off") << true << false << "" << 0 << 2;
        QTest::newRow("start, wrong password") << true << true << "wrong" << 0 << 3;
        QTest::newRow("stop, error reply") << false << true << "" << -1 << 4;
    }
    void whatsMinerV3()
    {
        QFETCH(bool, on);
        QFETCH(bool, writes);
        QFETCH(QString, password);
        QFETCH(int, error);
        QFETCH(int, result);
        Sim::WriteSettings s;
        s.writes = writes;
        if (error)
            s.errors.insert("set.system.led", error);
        v3Api->setSettings(s);
        v3Api->clearLog();
        const Target target{v3Miner->address(), "whatsminer m30s", "admin", password.isEmpty() ? s.password : password};
        QCOMPARE(int(MinerLocator::setBlinking(target, on)), result);
        const QList<Sim::WhatsMinerWrite::Entry> sent = ledCommands(*v3Api);
        // Only a stop that the API accepts for processing has its content checked. That includes
        // the row with an error reply, where a count of 1 shows that the command is not repeated
        // after the error.
        if (!on && writes) {
            QCOMPARE(sent.size(), 1);
            QCOMPARE(sent.at(0).command.value("param"), QJsonValue("auto"));
        }
    }

    // A v2 start takes two commands, and the second goes out only after the first succeeded. With
    // silentUse 1 the first gets no reply, giving one command and result 5; with silentUse 2 both
    // are sent and the result is again 5. An error reply to the first stops there with result 4.
    void whatsMinerV2_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("writes");
        QTest::addColumn<int>("silentUse");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("commands");
        QTest::newRow("start") << true << true << 0 << 0 << 0 << 2;
        QTest::newRow("start, API writes off") << true << false << 0 << 0 << 2 << 0;
        QTest::newRow("start, no reply to the first") << true << true << 1 << 0 << 5 << 1;
        QTest::newRow("start, no reply to the second") << true << true << 2 << 0 << 5 << 2;
        QTest::newRow("start, error reply") << true << true << 0 << 14 << 4 << 1;
        QTest::newRow("stop") << false << true << 0 << 0 << 0 << 1;
        QTest::newRow("stop, API writes off") << false << false << 0 << 0 << 2 << 0;
        QTest::newRow("stop, no reply") << false << true << 1 << 0 << 5 << 1;
    }
    void whatsMinerV2()
    {
        QFETCH(bool, on);
        QFETCH(bool, writes);
        QFETCH(int, silentUse);
        QFETCH(int, error);
        QFETCH(int, result);
        QFETCH(int, commands);
        Sim::WriteSettings s = v2Settings();
        s.writes = writes;
        // Zero stands for "no fault" in both columns, so nothing is inserted and the API answers
        // normally.
        if (silentUse)
            s.silentUse.insert("set_led", silentUse);
        if (error)
            s.errors.insert("set_led", error);
        v2Api->setSettings(s);
        v2Api->clearLog();
        QCOMPARE(int(MinerLocator::setBlinking({v2Miner->address(), "WhatsMiner M20S", "admin", s.password}, on)), result);
        const QList<Sim::WhatsMinerWrite::Entry> sent = ledCommands(*v2Api);
        QCOMPARE(sent.size(), commands);
        for (const Sim::WhatsMinerWrite::Entry &e : sent) {
            QVERIFY(e.authenticated);
            QCOMPARE(e.port, quint16(4028));
        }
        // In v2 the pattern fields lie at the top level of the command, not inside param. Looping
        // over the wanted keys checks those and ignores whatever else the command carries. Index 0
        // must be red with start 0, index 1 green with start 500.
        if (on && commands == 2) {
            for (int i = 0; i < 2; ++i) {
                const QJsonObject want = pattern(i == 0 ? "red" : "green", i == 0 ? 0 : 500);
                for (auto it = want.begin(); it != want.end(); ++it)
                    QCOMPARE(sent.at(i).command.value(it.key()), it.value());
            }
        }
        // The unanswered stop is covered too, since its command was logged even though no reply
        // came.
        if (!on && commands == 1)
            QCOMPARE(sent.at(0).command.value("param"), QJsonValue("auto"));
    }
};

// The guiless main creates a QCoreApplication, so no display is needed. The moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestMinerLocator)
#include "test_minerlocator.moc"
