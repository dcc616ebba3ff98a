/*
 * Runs the PowerMode calls against two simulators, the web panel (luci) and the write API (api),
 * and checks both the returned code and the requests each simulator logged. A test that needs a
 * simulator first calls panel() or writeApi(), which install new settings and empty the log, so
 * the later counts cover that one scenario. Pure helpers such as the form parser are fed data
 * directly. The simulators are started once in initTestCase and shared by the tests. A restart
 * hook installed there links them: a restart through the panel changes the running mode that the
 * API reports.
 */
#include "powermode.h"
#include "whatsminerapi.h"
#include "whatsminerkit.h"

#include <QtTest>

#include <curl/curl.h>

#include <functional>

using PowerMode::detail::PowerForm;
using Power = Sim::LuciPanel::Power;
using Settings = Sim::LuciPanel::Settings;

// A WhatsMiner's power modes and mining service against the simulated web panel and write API.
class TestPowerMode : public QObject, private WhatsMinerKit::Fixture {
    Q_OBJECT

    QTemporaryFile tlsPolicy;

private:
    // Starts from fresh settings with one btminer section, so nothing a former row changed carries
    // over. The optional change runs before the settings are installed and may also remove that
    // default section, as the tests for a missing page do.
    void panel(const std::function<void(Settings &)> &change = {})
    {
        Settings s;
        s.power.insert("btminer", Power());
        if (change)
            change(s);
        luci->setSettings(s);
        // Cleared last, so that counts such as posts().size() start from zero for the call under
        // test.
        luci->clearLog();
    }

    // Counterpart of panel() for the write API. Calling it after panel() is harmless, since each
    // touches its own simulator.
    void writeApi(const std::function<void(Sim::WriteSettings &)> &change = {})
    {
        Sim::WriteSettings s;
        if (change)
            change(s);
        api->setSettings(s);
        api->clearLog();
    }

    // Panel login first, API login second. It returns a fresh copy, so a test can overwrite
    // apiPassword without affecting another row.
    PowerMode::WhatsMinerAccess access() const { return {ip, "admin", "Panel-Pass1", "super", "Farm-Pass1"}; }

    // Reading the form uses the same path, so the POST filter is what separates a change from a
    // read.
    QList<Sim::LuciPanel::Entry> posts() const { return requests("/power", "POST"); }
    QList<Sim::LuciPanel::Entry> restarts() const { return requests("status/restart"); }

    // Commands beyond the handshake the write API received: set.miner.service and the like.
    QStringList commands() const
    {
        // Keeps the service commands in log order, joined with their parameter, for example
        // "set.miner.service stop". Other log entries, such as the handshake and state queries,
        // are passed over, so an empty list means that no start or stop was sent.
        QStringList out;
        for (const Sim::WhatsMinerWrite::Entry &e : api->log()) {
            const QString cmd = e.command.value("cmd").toString();
            if (cmd == "set.miner.service")
                out << cmd + " " + e.command.value("param").toString();
        }
        return out;
    }

    bool sessionOpened() const
    {
        // The request for the salt marks the start of a session. It shows that a login was begun,
        // not that it succeeded: the factory password row of readWhatsMiner expects true here
        // together with a lock.
        for (const Sim::WhatsMinerWrite::Entry &e : api->log()) {
            if (e.command.value("param").toString() == "system,salt")
                return true;
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        // This process's OpenSSL would take TLS 1.0 and 1.1 (the distribution's default
        // refuses them), so the TLS floor the client sets itself is what a test sees. It must
        // be in place before OpenSSL first starts.
        QVERIFY(tlsPolicy.open());
        // Security level 0 is needed besides the lower MinProtocol, because higher OpenSSL levels
        // reject the SHA-1 based signatures of TLS 1.0 and 1.1. The file is a member of the class
        // so that it outlives this method; a QTemporaryFile deletes its file when destroyed.
        tlsPolicy.write("openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = floor\n"
                        "[floor]\nMinProtocol = TLSv1\nCipherString = DEFAULT:@SECLEVEL=0\n");
        // Closing flushes the text to disk before OpenSSL reads it. The name stays valid after the
        // close.
        tlsPolicy.close();
        qputenv("OPENSSL_CONF", QFile::encodeName(tlsPolicy.fileName()));
        QString error;
        QVERIFY2(startMiner(&error), qPrintable(error));
        // Without this link the two simulators would disagree after a restart, and
        // restartChangesTheRunningMode would still see the old mode. It is set after startMiner(),
        // which has to succeed before luci and api are used.
        luci->setRestartHook([this](const QString &mode) { api->setPowerMode(mode); });
    }

    void cleanupTestCase() { stopMiner(); }

    void parsePowerForm_data()
    {
        QTest::addColumn<QByteArray>("page");
        // The error columns hold the numeric values of the enum, so renumbering its members breaks
        // these rows even if the logic is unchanged.
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QStringList>("modes");
        const QByteArray token = "<input type=\"hidden\" name=\"token\" value=\"abc\">";
        // Builds one radio button of the btminer form. The values 0, 1 and 2 stand for Low, Normal
        // and High, as the rows below show.
        auto radio = [](const char *value, bool checked) {
            return QByteArray("<input type=\"radio\" name=\"cbid.btminer.default.miner_type\" value=\"") + value
                   + "\"" + (checked ? " checked=\"checked\"" : "") + " />";
        };
        // Value 1 is checked, so the current mode is Normal. The expected modes are in
        // alphabetical order because they are compared with the keys of a sorted map, not with the
        // Low, Normal, High order that read() returns.
        QTest::newRow("three radios") << token + radio("0", false) + radio("1", true) + radio("2", false) << 0
                                      << "Normal" << QStringList{"High", "Low", "Normal"};
        QTest::newRow("upper-case markup, bare CHECKED")
            << token + "<INPUT TYPE=\"radio\" NAME=\"cbid.btminer.default.miner_type\" VALUE=\"2\" CHECKED>" << 0
            << "High" << QStringList{"High"};
        // Tag and attribute names match in any case, as the row above shows, but the value of type
        // is compared exactly. The button is therefore skipped, leaving no modes and error 3.
        QTest::newRow("type value in capitals does not count")
            << token + "<input type=\"RADIO\" name=\"cbid.btminer.default.miner_type\" value=\"2\" checked>" << 3
            << "" << QStringList{};
        QTest::newRow("values 0 and 1 only") << token + radio("0", true) + radio("1", false) << 0 << "Low"
                                             << QStringList{"Low", "Normal"};
        QTest::newRow("value 3 ignored") << token + radio("1", true) + radio("3", false) << 0 << "Normal"
                                         << QStringList{"Normal"};
        // An ignored value cannot be the current mode even when checked. Normal is still listed
        // from value 1, yet without a current mode the form is an error.
        QTest::newRow("only value 3 checked") << token + radio("1", false) + radio("3", true) << 3 << ""
                                              << QStringList{"Normal"};
        // The parser fills in the current mode and the list even when it reports an error, so a
        // caller has to look at error before using them.
        QTest::newRow("no token") << radio("0", false) + radio("1", true) << 3 << "Normal"
                                  << QStringList{"Low", "Normal"};
        QTest::newRow("no checked radio") << token + radio("0", false) + radio("1", false) << 3 << ""
                                          << QStringList{"Low", "Normal"};
        // The field name contains the section, and the form under test is set to btminer, so a
        // cgminer button does not count.
        QTest::newRow("other section's field") << token + "<input type=\"radio\" name=\"cbid.cgminer.default.miner_type\""
                                                          " value=\"1\" checked>"
                                               << 3 << "" << QStringList{};
        // Both 0 and 2 are checked and the result is High, the later one, which is also how a
        // browser treats a radio group.
        QTest::newRow("later checked radio wins")
            << token + radio("0", true) + radio("2", true) << 0 << "High" << QStringList{"High", "Low"};
        // Covers unquoted values that are followed directly by the closing slash. The row proves
        // that a token was found, but its text is not compared.
        QTest::newRow("single-quoted and bare values")
            << QByteArray("<input type=hidden name='token' value=t1/><input type='radio' "
                          "name=cbid.btminer.default.miner_type value=0 checked/>")
            << 0 << "Low" << QStringList{"Low"};
        // The explicit length is required: built from the literal alone, the byte array would be
        // empty and the row would test nothing. Parsing ends at the NUL, so the button behind it
        // is not seen.
        QTest::newRow("radio after a NUL byte") << token + QByteArray("\0", 1) + radio("1", true) << 3 << ""
                                                << QStringList{};
    }
    void parsePowerForm()
    {
        QFETCH(QByteArray, page);
        QFETCH(int, error);
        QFETCH(QString, current);
        QFETCH(QStringList, modes);
        PowerForm form;
        // Must be set before parsing, because the parser looks for the field name of this section.
        form.section = "btminer";
        PowerMode::detail::parsePowerForm(form, page);
        QCOMPARE(int(form.error), error);
        QCOMPARE(form.current, current);
        QCOMPARE(form.modes.keys(), modes);
    }

    void sessionError_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("error");
        QTest::newRow("ready") << 0 << 0;
        QTest::newRow("unusable") << 1 << 11;
        QTest::newRow("writes off") << 2 << 9;
        QTest::newRow("credentials") << 3 << 10;
        QTest::newRow("miner error") << 4 << 12;
        QTest::newRow("no reply") << 5 << 13;
        // A code without a row of its own falls back to 11, the same result as "unusable".
        QTest::newRow("other") << 7 << 11;
    }
    void sessionError()
    {
        QFETCH(int, code);
        QFETCH(int, error);
        QCOMPARE(int(PowerMode::detail::sessionError(code)), error);
    }

    void readsThePowerPage_data()
    {
        QTest::addColumn<int>("variant");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QStringList>("modes");
        QTest::newRow("plain") << int(Power::plain) << 0 << "Normal" << QStringList{"Low", "Normal", "High"};
        QTest::newRow("upper case") << int(Power::upperCase) << 0 << "Normal" << QStringList{"Low", "Normal", "High"};
        // Only the error is compared in this row, since the test skips the mode columns when an
        // error is expected.
        QTest::newRow("no token") << int(Power::noToken) << 3 << "Normal" << QStringList{"Low", "Normal", "High"};
        QTest::newRow("values 0 and 1") << int(Power::lowValues) << 0 << "Normal" << QStringList{"Low", "Normal"};
        QTest::newRow("value 3 too") << int(Power::value3) << 0 << "Normal" << QStringList{"Low", "Normal", "High"};
    }
    void readsThePowerPage()
    {
        QFETCH(int, variant);
        QFETCH(int, error);
        QFETCH(QString, current);
        QFETCH(QStringList, modes);
        panel([&](Settings &s) { s.power["btminer"].variant = Power::Variant(variant); });
        const PowerMode::Available a = PowerMode::read(ip, "admin", "Panel-Pass1");
        QCOMPARE(int(a.error), error);
        if (error == 0) {
            QCOMPARE(a.current, current);
            QCOMPARE(a.modes, modes);
        }
        // Reading the panel alone leaves lock and active at their empty values; readWhatsMiner,
        // which also asks the API, fills them in.
        QCOMPARE(int(a.lock), 0);
        QVERIFY(a.active.isEmpty());
    }

    // A 0 in a status column means that the row does not override that answer. An answer of 200 to
    // the login counts as a failed login, so it shares code 2 with a wrong password.
    void readFailures_data()
    {
        QTest::addColumn<int>("loginStatus");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("pageStatus");
        QTest::addColumn<bool>("noSection");
        QTest::addColumn<int>("error");
        QTest::newRow("login answered 200") << 200 << "Panel-Pass1" << 0 << false << 2;
        QTest::newRow("wrong password") << 0 << "wrong" << 0 << false << 2;
        QTest::newRow("power page 403") << 0 << "Panel-Pass1" << 403 << false << 2;
        QTest::newRow("power page 500") << 0 << "Panel-Pass1" << 500 << false << 2;
        QTest::newRow("no power page in either section") << 0 << "Panel-Pass1" << 0 << true << 3;
    }
    void readFailures()
    {
        QFETCH(int, loginStatus);
        QFETCH(QString, password);
        QFETCH(int, pageStatus);
        QFETCH(bool, noSection);
        QFETCH(int, error);
        panel([&](Settings &s) {
            s.loginStatus = loginStatus;
            if (pageStatus)
                s.statuses.insert("/cgi-bin/luci/admin/network/btminer/power", pageStatus);
            if (noSection)
                s.power.clear();
        });
        // Both calls run against the same panel and must give the same code. The empty POST list
        // then shows that apply() gave up before changing anything.
        QCOMPARE(int(PowerMode::read(ip, "admin", password).error), error);
        QCOMPARE(int(PowerMode::apply(ip, "admin", password, "Normal", "High")), error);
        QVERIFY(posts().isEmpty());
    }

    // A panel that offers only TLS 1.1 is not spoken to: no request reaches it.
    void olderTlsRefused()
    {
        panel([](Settings &s) { s.tls11 = true; });
        QCOMPARE(int(PowerMode::read(ip, "admin", "Panel-Pass1").error), 1);
        QCOMPARE(int(PowerMode::apply(ip, "admin", "Panel-Pass1", "Normal", "High")), 1);
        // The TLS handshake fails before any HTTP request can be sent, so the log stays empty. The
        // code is 1, the same as for a panel that cannot be reached.
        QVERIFY(luci->log().isEmpty());
    }

    void unreachablePanel()
    {
        const QString nobody = TestKit::loopbackAddress();
        QCOMPARE(int(PowerMode::read(nobody, "admin", "x").error), 1);
        // A public address gives the same code as a local address where nobody answers.
        QCOMPARE(int(PowerMode::read("8.8.8.8", "admin", "x").error), 1);
    }

    // The post goes to the section that served the page, with that section's field, in the
    // order cbi.apply, cbi.submit, the mode, the token; the restart follows the read-back.
    void appliesThroughTheSectionThatAnswered_data()
    {
        QTest::addColumn<QString>("section");
        QTest::newRow("btminer") << "btminer";
        QTest::newRow("cgminer after a 404") << "cgminer";
    }
    void appliesThroughTheSectionThatAnswered()
    {
        QFETCH(QString, section);
        // Replaces the default section instead of adding to it. In the cgminer row the btminer
        // page is thus absent, and the call has to move on to the second section.
        panel([&](Settings &s) {
            s.power.clear();
            s.power.insert(section, Power());
        });
        QCOMPARE(int(PowerMode::apply(ip, "admin", "Panel-Pass1", "Normal", "High")), 0);
        const QList<Sim::LuciPanel::Entry> sent = posts();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.at(0).path, "/cgi-bin/luci/admin/network/" + section.toLatin1() + "/power");
        // Compares the whole body, so a changed field order, an extra field or a different token
        // fails. The mode High is sent as value 2.
        QCOMPARE(sent.at(0).body, "cbi.apply=1&cbi.submit=1&cbid." + section.toLatin1()
                                      + ".default.miner_type=2&token=9a7c41d2e5b8f036");
        QCOMPARE(restarts().size(), 1);
        // The section name and "status" form one path segment, for example btminerstatus.
        QCOMPARE(restarts().at(0).path, "/cgi-bin/luci/admin/status/" + section.toLatin1() + "status/restart");
        QCOMPARE(luci->settings().power.value(section).checked, 2);
        // One login, on one connection with its cookie.
        QCOMPARE(requests("/cgi-bin/luci").size(), 1);
        // The log cannot be empty here, because the size checks above end the test when they fail.
        for (const Sim::LuciPanel::Entry &e : luci->log())
            QCOMPARE(e.connection, luci->log().first().connection);
    }

    void applyOutcomes_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("variant"); // what the panel does differently
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("postsSent");
        QTest::addColumn<int>("restartsSent");
        // The form already has Normal checked, so the call succeeds without sending anything,
        // although "from" says Low.
        QTest::newRow("already the target") << "Low" << "Normal" << 0 << 0 << 0 << 0;
        // The checked mode is Normal, so "from" is out of date. The change is refused with 5
        // rather than overwriting a mode the caller did not know about.
        QTest::newRow("checked is neither from nor to") << "Low" << "High" << 0 << 5 << 0 << 0;
        QTest::newRow("mode not offered") << "Normal" << "High" << 1 << 4 << 0 << 0;
        // The read-back decides, not the answer to the post: with no answer but a saved form, the
        // call goes on to the restart and returns 0.
        QTest::newRow("post unanswered, saved") << "Normal" << "High" << 2 << 0 << 1 << 1;
        QTest::newRow("post answered 200") << "Normal" << "High" << 3 << 0 << 1 << 1;
        QTest::newRow("post answered 500") << "Normal" << "High" << 4 << 6 << 1 << 0;
        // The opposite case: the post is answered normally, but the read-back still finds Normal.
        // The result is 6 and there is no restart.
        QTest::newRow("post not saved") << "Normal" << "High" << 5 << 6 << 1 << 0;
        // The new mode is already saved at this point, so code 7 means that the form has changed
        // while the restart was not accepted.
        QTest::newRow("restart answered 200") << "Normal" << "High" << 6 << 7 << 1 << 1;
        // Off is not a mode of the panel's form. Only applyWhatsMiner handles it, through the
        // mining service.
        QTest::newRow("name not a mode") << "Normal" << "Off" << 0 << 4 << 0 << 0;
    }
    void applyOutcomes()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, variant);
        QFETCH(int, code);
        QFETCH(int, postsSent);
        QFETCH(int, restartsSent);
        panel([&](Settings &s) {
            Power &p = s.power["btminer"];
            switch (variant) {
            case 1: p.variant = Power::lowValues; break;
            case 2: p.postStatus = 0; break;
            case 3: p.postStatus = 200; break;
            // The panel both answers 500 and keeps the old mode, so the read-back does not find
            // High.
            case 4:
                p.postStatus = 500;
                p.applies = false;
                break;
            case 5: p.applies = false; break;
            case 6: p.restartStatus = 200; break;
            default: break;
            }
        });
        QCOMPARE(int(PowerMode::apply(ip, "admin", "Panel-Pass1", from, to)), code);
        QCOMPARE(posts().size(), postsSent);
        QCOMPARE(restarts().size(), restartsSent);
    }

    void activeMode_data()
    {
        QTest::addColumn<QString>("reported");
        QTest::addColumn<QString>("active");
        // The reported text is matched without regard to case and returned in the panel's
        // spelling; text that is not a mode gives an empty string.
        QTest::newRow("Normal") << "Normal" << "Normal";
        QTest::newRow("lower case") << "normal" << "Normal";
        QTest::newRow("capitals") << "HIGH" << "High";
        QTest::newRow("other text") << "Sleep" << "";
        QTest::newRow("none") << "" << "";
    }
    void activeMode()
    {
        QFETCH(QString, reported);
        QFETCH(QString, active);
        writeApi([&](Sim::WriteSettings &s) { s.powerMode = reported; });
        QCOMPARE(PowerMode::detail::activeWhatsMinerMode(ip), active);
        QVERIFY(PowerMode::detail::activeWhatsMinerMode("8.8.8.8").isEmpty());
    }

    // State 0 is unknown, 1 is mining and 2 is stopped. The current mode comes from the panel's
    // form, where Normal is checked, and the active mode from the API, which reports High, so the
    // two differ on purpose.
    void readWhatsMiner_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("password"); // of the API profile
        QTest::addColumn<bool>("writes");
        QTest::addColumn<QString>("current");
        QTest::addColumn<int>("lock");
        QTest::addColumn<QString>("active");
        QTest::addColumn<bool>("session");
        QTest::newRow("mining") << 1 << "Farm-Pass1" << true << "Normal" << 0 << "High" << true;
        QTest::newRow("stopped reads Off") << 2 << "Farm-Pass1" << true << "Off" << 0 << "" << true;
        // With the state unknown the lock is 11 and no session is tried, while the current mode
        // still falls back to the form.
        QTest::newRow("state unknown") << 0 << "Farm-Pass1" << true << "Normal" << 11 << "" << false;
        // The factory password is noticed after a session has been started, an absent password
        // before it. Both end in lock 10, and only the session column tells them apart.
        QTest::newRow("factory password") << 1 << QString(WhatsMinerApi::factoryPassword) << true << "Normal" << 10
                                          << "High" << true;
        QTest::newRow("no API password") << 1 << "" << true << "Normal" << 10 << "High" << false;
        QTest::newRow("API writes off") << 1 << "Farm-Pass1" << false << "Normal" << 9 << "High" << true;
    }
    void readWhatsMiner()
    {
        QFETCH(int, state);
        QFETCH(QString, password);
        QFETCH(bool, writes);
        QFETCH(QString, current);
        QFETCH(int, lock);
        QFETCH(QString, active);
        QFETCH(bool, session);
        panel();
        writeApi([&](Sim::WriteSettings &s) {
            s.state = Sim::WriteSettings::Mining(state);
            s.writes = writes;
            s.powerMode = "High";
        });
        PowerMode::WhatsMinerAccess a = access();
        a.apiPassword = password;
        const PowerMode::Available read = PowerMode::readWhatsMiner(a);
        // A lock is not a read error: the modes are still returned, and Off is offered in the
        // locked rows too.
        QCOMPARE(int(read.error), 0);
        QCOMPARE(read.current, current);
        QCOMPARE(read.modes, QStringList({"Low", "Normal", "High", "Off"}));
        QCOMPARE(int(read.lock), lock);
        QCOMPARE(read.active, active);
        QCOMPARE(sessionOpened(), session);
        // Opening a session to find the lock must not start or stop mining.
        QVERIFY(commands().isEmpty());
    }

    void readWhatsMinerPanelFailure()
    {
        panel([](Settings &s) { s.power.clear(); });
        writeApi();
        const PowerMode::Available read = PowerMode::readWhatsMiner(access());
        QCOMPARE(int(read.error), 3);
        // The panel is read first, and its failure ends the call before the API is contacted.
        QVERIFY(api->log().isEmpty());
    }

    // Changes through applyWhatsMiner: which path is taken, what is sent, what confirms it.
    void applyWhatsMiner_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        // Variants 1 to 6 change the API or its password, 7 and 9 the panel. Variants 8, 9 and 10
        // also set the running mode.
        QTest::addColumn<int>("variant");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("sent"); // service commands
        QTest::addColumn<int>("postsSent");
        QTest::addColumn<int>("restartsSent");
        QTest::addColumn<bool>("session");
        const QStringList none;
        const QStringList stop{"set.miner.service stop"};
        const QStringList start{"set.miner.service start"};
        QTest::newRow("state unknown") << 0 << "Normal" << "Low" << 0 << 11 << none << 0 << 0 << false;
        QTest::newRow("stop") << 1 << "Normal" << "Off" << 0 << 0 << stop << 0 << 0 << true;
        // The miner is already in the wanted state, so the call succeeds without a session or a
        // command.
        QTest::newRow("stop on a stopped miner") << 2 << "Normal" << "Off" << 0 << 0 << none << 0 << 0 << false;
        // The command gets no reply, but the state read afterwards says stopped, so the result is
        // success. In the next row the command is accepted while mining goes on, and the result is
        // 13.
        QTest::newRow("stop times out, miner stopped") << 1 << "High" << "Off" << 1 << 0 << stop << 0 << 0 << true;
        QTest::newRow("stop accepted, still mining") << 1 << "Normal" << "Off" << 2 << 13 << stop << 0 << 0 << true;
        QTest::newRow("stop accepted, state lost") << 1 << "Normal" << "Off" << 3 << 13 << stop << 0 << 0 << true;
        QTest::newRow("stop refused by firmware") << 1 << "Normal" << "Off" << 4 << 12 << stop << 0 << 0 << true;
        QTest::newRow("stop with writes off") << 1 << "Normal" << "Off" << 5 << 9 << none << 0 << 0 << true;
        QTest::newRow("stop with factory password") << 1 << "Normal" << "Off" << 6 << 10 << none << 0 << 0 << true;
        // From Off requires a stopped miner. This one is mining, so the call ends with 5 before a
        // session is opened.
        QTest::newRow("Off to High on a mining miner") << 1 << "Off" << "High" << 0 << 5 << none << 0 << 0 << false;
        QTest::newRow("start in High") << 2 << "Off" << "High" << 0 << 0 << start << 1 << 0 << true;
        // Normal is already checked in the form, so no post is needed and only the start command
        // is sent.
        QTest::newRow("start in the checked mode") << 2 << "Off" << "Normal" << 0 << 0 << start << 0 << 0 << true;
        // The session is checked before the form is posted. With writes off, the panel therefore
        // keeps its old mode.
        QTest::newRow("start with writes off") << 2 << "Off" << "High" << 5 << 9 << none << 0 << 0 << true;
        // Starting now would run the miner in the old mode, so a form that was not saved ends the
        // call with 6 and no start command.
        QTest::newRow("start, form not saved") << 2 << "Off" << "High" << 7 << 6 << none << 1 << 0 << true;
        QTest::newRow("start, mining not confirmed") << 2 << "Off" << "High" << 2 << 13 << start << 1 << 0 << true;
        QTest::newRow("Low to High on a stopped miner") << 2 << "Low" << "High" << 0 << 5 << none << 0 << 0 << false;
        // A change between two modes of a mining miner goes through the panel alone, with one post
        // and one restart.
        QTest::newRow("Normal to High") << 1 << "Normal" << "High" << 0 << 0 << none << 1 << 1 << false;
        // The form already holds the target, but the miner still runs High. A restart without a
        // post makes the configured mode take effect.
        QTest::newRow("Normal to Normal running High: restart")
            << 1 << "Normal" << "Normal" << 8 << 0 << none << 0 << 1 << false;
        QTest::newRow("Normal to Normal running High, restart 200")
            << 1 << "Normal" << "Normal" << 9 << 7 << none << 0 << 1 << false;
        QTest::newRow("Normal to Normal running Normal") << 1 << "Normal" << "Normal" << 0 << 0 << none << 0 << 0
                                                         << false;
        // The running mode differs from the target here too, but the form holds Normal, not High.
        // A restart would not bring High, so the call returns 5.
        QTest::newRow("High to High running Low, form Normal") << 1 << "High" << "High" << 10 << 5 << none << 0 << 0
                                                               << false;
    }
    void applyWhatsMiner()
    {
        QFETCH(int, state);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, variant);
        QFETCH(int, code);
        QFETCH(QStringList, sent);
        QFETCH(int, postsSent);
        QFETCH(int, restartsSent);
        QFETCH(bool, session);
        panel([&](Settings &s) {
            if (variant == 7)
                s.power["btminer"].applies = false;
            if (variant == 9)
                s.power["btminer"].restartStatus = 200;
        });
        // Declared before writeApi() because variant 6 replaces its password inside the callback,
        // which runs before applyWhatsMiner() uses it.
        PowerMode::WhatsMinerAccess a = access();
        writeApi([&](Sim::WriteSettings &s) {
            s.state = Sim::WriteSettings::Mining(state);
            // The running mode is High for variants 8 and 9, Low for 10 and Normal otherwise,
            // which equals the mode checked in the form.
            s.powerMode = variant == 8 || variant == 9 ? "High" : variant == 10 ? "Low" : "Normal";
            switch (variant) {
            case 1: s.silent.insert("set.miner.service"); break;
            case 2: s.serviceEffect = Sim::WriteSettings::ignored; break;
            case 3: s.serviceEffect = Sim::WriteSettings::lost; break;
            case 4: s.errors.insert("set.miner.service", 23); break;
            case 5: s.writes = false; break;
            case 6: a.apiPassword = WhatsMinerApi::factoryPassword; break;
            default: break;
            }
        });
        QCOMPARE(int(PowerMode::applyWhatsMiner(a, from, to)), code);
        QCOMPARE(commands(), sent);
        QCOMPARE(posts().size(), postsSent);
        QCOMPARE(restarts().size(), restartsSent);
        QCOMPARE(sessionOpened(), session);
    }

    // The start path writes the form before it starts the service, and never restarts it.
    void startWritesTheFormFirst()
    {
        panel();
        writeApi([](Sim::WriteSettings &s) { s.state = Sim::WriteSettings::stopped; });
        QCOMPARE(int(PowerMode::applyWhatsMiner(access(), "Off", "Low")), 0);
        // Value 0 is Low. The panel starts with Normal checked, so this proves that the post was
        // saved.
        QCOMPARE(luci->settings().power.value("btminer").checked, 0);
        QCOMPARE(api->state(), Sim::WriteSettings::mining);
        QCOMPARE(posts().size(), 1);
        QVERIFY(restarts().isEmpty());
        QCOMPARE(commands(), QStringList{"set.miner.service start"});
    }

    // After a restart the summary shows the configured mode.
    void restartChangesTheRunningMode()
    {
        panel();
        writeApi([](Sim::WriteSettings &s) { s.powerMode = "Normal"; });
        QCOMPARE(int(PowerMode::applyWhatsMiner(access(), "Normal", "High")), 0);
        // The API's mode was set to Normal above and changes only through the restart hook, so
        // High here shows that the restart took place after the form was saved.
        QCOMPARE(PowerMode::detail::activeWhatsMinerMode(ip), QString("High"));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file has to be included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPowerMode)
#include "test_powermode.moc"
