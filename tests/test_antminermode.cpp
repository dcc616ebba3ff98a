/*
 * Drives the Antminer power mode code against a simulated web panel on a loopback address and
 * checks the returned codes as plain numbers. One simulator, started once, lives through the whole
 * run, and tests that talk to the panel first install a new one with serve, so the request log
 * they inspect starts empty. They then call PowerMode to read or switch the mode and look at three
 * things: the code, the bodies written, and how many requests were made. The tables vary the panel
 * one trait at a time, so a wrong code points to the step that went wrong.
 */
#include "antminerkit.h"
#include "antminermode.h"
#include "powermode.h"
#include "simulator.h"
#include "testkit.h"

#include <QJsonDocument>
#include <QtTest>

#include <functional>

using Sim::HttpPanel;


// Normal and Sleep of an Antminer against the simulated web panel.
class TestAntminerMode : public QObject {
    Q_OBJECT

private:
    // Shared by the whole run and started once; the panel behind ip is replaced between tests
    // while the simulator keeps listening.
    Sim::Simulator sim;
    QString ip;

    // The panel of a sleeping miner whose page offers both modes; change adjusts it.
    void serve(const std::function<void(HttpPanel &, QJsonObject &)> &change = {})
    {
        AntminerKit::serve(sim, ip, change);
    }

    QList<QByteArray> writes() const { return AntminerKit::writes(*sim.panel(ip)); }

    int asked(const QByteArray &path) const { return AntminerKit::asked(*sim.panel(ip), path); }

    // from is the mode the caller believes is configured and to is the target. The panel may
    // disagree with from, and several tests rely on that.
    PowerMode::Error apply(const QString &from, const QString &to)
    {
        return PowerMode::applyAntminer(ip, "root", "root", from, to);
    }

private slots:
    void initTestCase()
    {
        // The address comes first because serve installs the panel under it, and the panel is in
        // place before the simulator starts to listen.
        ip = TestKit::loopbackAddress();
        serve();
        QString error;
        QVERIFY2(sim.start(&error), qPrintable(error + " (port 80 needs root)"));
    }

    void modeName_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("name");
        QTest::newRow("number 0") << QJsonValue(0) << "Normal";
        QTest::newRow("text 0") << QJsonValue("0") << "Normal";
        QTest::newRow("number 1") << QJsonValue(1) << "Sleep";
        QTest::newRow("text 1") << QJsonValue("1") << "Sleep";
        // JSON has a single number type, so 1.0 has to count as the same mode as 1.
        QTest::newRow("number 1.0") << QJsonValue(1.0) << "Sleep";
        QTest::newRow("number 2") << QJsonValue(2) << "";
        // Text is matched exactly, not converted to a number: "01" and "1 " would both convert to
        // 1, yet they give no name.
        QTest::newRow("text 01") << QJsonValue("01") << "";
        QTest::newRow("text with blank") << QJsonValue("1 ") << "";
        QTest::newRow("true") << QJsonValue(true) << "";
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << "";
        // A default QJsonValue is null, which Qt keeps apart from Undefined, the value of a key
        // that is not there. Both give an empty name.
        QTest::newRow("null") << QJsonValue() << "";
    }
    void modeName()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, name);
        QCOMPARE(AntminerMode::modeName(value), name);
    }

    void readsTheConfiguredMode()
    {
        serve();
        const PowerMode::Available a = PowerMode::readAntminer(ip, "root", "root");
        QCOMPARE(int(a.error), 0);
        QCOMPARE(a.current, QString("Sleep"));
        QCOMPARE(a.modes, QStringList({"Normal", "Sleep"}));
        QCOMPARE(int(a.lock), 0);
        QVERIFY(a.active.isEmpty());
        // Reading the mode must leave the miner's configuration alone.
        QVERIFY(writes().isEmpty());
    }

    void readsTheRealConfiguration()
    {
        const QByteArray real = HttpPanel::defaultConfig();
        if (real.isEmpty())
            QSKIP("the real miner replies are absent");
        // This panel keeps its default configuration, so the expected Sleep comes from the
        // recorded replies and not from the values serve sets up.
        HttpPanel p;
        p.modePage = true;
        sim.addPanel(ip, p);
        const PowerMode::Available a = PowerMode::readAntminer(ip, "root", "root");
        QCOMPARE(int(a.error), 0);
        QCOMPARE(a.current, QString("Sleep"));
    }

    // Sleep to Normal: the whole configuration goes back with only the mode changed, keys in
    // alphabetical order at every level, the mode as a number, unused keys of a pool kept.
    void switchesAndConfirms()
    {
        serve();
        QCOMPARE(int(apply("Sleep", "Normal")), 0);
        // One write with the complete configuration. The panel stores the mode as
        // bitmain-work-mode, but the body calls it miner-mode. The key "extra" of the second pool
        // and the empty third pool must survive, since the body replaces the whole pool list.
        QCOMPARE(writes(), QList<QByteArray>{
                               "{\"bitmain-fan-ctrl\":false,\"bitmain-fan-pwm\":\"100\",\"freq-level\":\"100\","
                               "\"miner-mode\":0,\"pools\":[{\"pass\":\"x\",\"url\":\"stratum+tcp://a.example:700\","
                               "\"user\":\"aaa.1\"},{\"extra\":7,\"pass\":\"x\",\"url\":\"b.example:6000\","
                               "\"user\":\"bbb.1\"},{\"pass\":\"\",\"url\":\"\",\"user\":\"\"}]}"});
        // The number 0 from the body is stored as the text "0", which is one reason modeName
        // accepts both forms.
        QCOMPARE(sim.panel(ip)->config().value("bitmain-work-mode").toString(), QString("0"));
        // A matching configuration is not enough for success: the statistics are asked too, and
        // one answer that shows the mode ends the check.
        QCOMPARE(asked("/cgi-bin/stats.cgi"), 1);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("variant");
        QTest::addColumn<int>("code");
        // The count shows how far the switch got: 0 before any answered request, 1 after the page,
        // 2 after its script, 3 after the configuration.
        QTest::addColumn<int>("requests"); // answered requests (not counting login challenges)
        QTest::newRow("target Low") << "Sleep" << "Low" << 0 << 4 << 0;
        QTest::newRow("page without script") << "Sleep" << "Normal" << 1 << 3 << 1;
        QTest::newRow("script without modeSleep") << "Sleep" << "Normal" << 2 << 3 << 2;
        QTest::newRow("script without the writer") << "Sleep" << "Normal" << 3 << 3 << 2;
        QTest::newRow("four pools") << "Sleep" << "Normal" << 4 << 3 << 3;
        QTest::newRow("fan control as text") << "Sleep" << "Normal" << 5 << 3 << 3;
        QTest::newRow("masked pool password") << "Sleep" << "Normal" << 6 << 14 << 3;
        QTest::newRow("work mode 2") << "Sleep" << "Normal" << 7 << 3 << 3;
        // The panel is configured for Sleep, so Normal to Normal matches neither side and is
        // refused with 5 after the configuration has been read.
        QTest::newRow("configured neither from nor to") << "Normal" << "Normal" << 0 << 5 << 3;
        QTest::newRow("wrong login") << "Sleep" << "Normal" << 8 << 2 << 0;
    }
    void refusals()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, variant);
        QFETCH(int, code);
        QFETCH(int, requests);
        // c is the configuration the panel will serve, p its behaviour. Variant 0 changes neither,
        // which leaves the refusal to from and to alone.
        serve([&](HttpPanel &p, QJsonObject &c) {
            switch (variant) {
            case 1: p.scriptReference = false; break;
            // Dropping one piece of text from the script makes the mode switch look unsupported,
            // so the refusal comes before the configuration is requested.
            case 2: p.scriptOmits = "prop(\"modeSleep\")"; break;
            case 3: p.scriptOmits = "/cgi-bin/set_miner_conf.cgi"; break;
            case 4: {
                QJsonArray pools = c.value("pools").toArray();
                // A copy of the first pool turns three slots into four, a layout the writer does
                // not accept.
                pools.append(pools.first());
                c.insert("pools", pools);
                break;
            }
            // The text "true" instead of a boolean: a value of an unexpected type is refused
            // rather than converted.
            case 5: c.insert("bitmain-fan-ctrl", "true"); break;
            case 6: p.maskPasswords = true; break;
            case 7: c.insert("bitmain-work-mode", "2"); break;
            case 8: p.password = "other"; break;
            default: break;
            }
        });
        QCOMPARE(int(apply(from, to)), code);
        QVERIFY(writes().isEmpty());
        int answered = 0;
        // A 401 is part of logging in, so it is left out. With the wrong password there is nothing
        // else, and the count stays 0.
        for (const Sim::HttpRequest &r : sim.panel(ip)->requests())
            answered += r.status != 401;
        QCOMPARE(answered, requests);
    }

    void maskedPasswordReadsAsHidden()
    {
        serve([](HttpPanel &p, QJsonObject &) { p.maskPasswords = true; });
        const PowerMode::Available a = PowerMode::readAntminer(ip, "root", "root");
        // The same 14 as for a refused switch: with a hidden password the mode is not offered at
        // all, because writing the configuration back would need that password.
        QCOMPARE(int(a.error), 14);
        QVERIFY(a.current.isEmpty());
        QVERIFY(a.modes.isEmpty());
    }

    // Already configured for the target: no write; the statistics alone decide.
    void noWriteWhenAlreadyConfigured_data()
    {
        QTest::addColumn<int>("statsDelayMs");
        QTest::addColumn<int>("running");
        QTest::addColumn<int>("code");
        QTest::newRow("running Sleep") << 0 << 1 << 0;
        QTest::newRow("still running Normal") << 0 << 0 << 8;
    }
    void noWriteWhenAlreadyConfigured()
    {
        QFETCH(int, running);
        QFETCH(int, code);
        serve([&](HttpPanel &p, QJsonObject &) {
            // The configuration still says Sleep while the statistics report mode 0, as on a miner
            // that has not yet changed over.
            if (running == 0)
                p.stats = "{\"STATS\":[{\"miner-mode\":0}]}";
        });
        // from is out of date here, since the panel is already at Sleep. The target is what
        // counts, so this is not refused as a mismatch.
        QCOMPARE(int(apply("Normal", "Sleep")), code);
        QVERIFY(writes().isEmpty());
        QCOMPARE(asked("/cgi-bin/stats.cgi"), 1);
    }

    void afterTheWrite_data()
    {
        QTest::addColumn<int>("variant");
        // After a write, 6 means the configuration was not confirmed and the statistics are left
        // unasked; 8 means it was confirmed but the statistics do not show the mode.
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("statsAsked");
        QTest::newRow("reply lost, applied") << 0 << 0 << true;
        QTest::newRow("frequency level drifts") << 1 << 6 << false;
        QTest::newRow("fan speed drifts") << 2 << 6 << false;
        QTest::newRow("500, not applied") << 3 << 6 << false;
        // A 500 ends in 6 even though the panel stored the change, whereas a lost reply with the
        // change stored can still end in 0.
        QTest::newRow("500, applied") << 4 << 6 << false;
        QTest::newRow("200, not applied") << 5 << 6 << false;
        QTest::newRow("statistics never show the mode") << 6 << 8 << true;
        QTest::newRow("statistics show it later") << 7 << 8 << true;
        QTest::newRow("statistics missing") << 8 << 8 << true;
    }
    void afterTheWrite()
    {
        QFETCH(int, variant);
        QFETCH(int, code);
        QFETCH(bool, statsAsked);
        serve([&](HttpPanel &p, QJsonObject &) {
            switch (variant) {
            case 0:
                // The stall is limited to the write path, so the login and the reads around it
                // still work and the read-back can find the new mode.
                p.fault = HttpPanel::Fault::stall;
                p.faultPath = "/cgi-bin/set_miner_conf.cgi";
                break;
            case 1: p.drift.insert("bitmain-freq-level", "95"); break;
            case 2: p.drift.insert("bitmain-fan-pwm", "80"); break;
            case 3:
                p.setStatus = 500;
                p.setApplies = false;
                break;
            case 4: p.setStatus = 500; break;
            case 5: p.setApplies = false; break;
            case 6: p.statsDelayMs = -1; break;
            // A minute is far longer than the switch waits, so the result equals that of
            // statistics that never change.
            case 7: p.statsDelayMs = 60000; break;
            case 8: p.modeStats = false; break;
            default: break;
            }
        });
        QCOMPARE(int(apply("Sleep", "Normal")), code);
        // One write in all variants: neither a lost reply nor an error status leads to a second
        // attempt.
        QCOMPARE(writes().size(), 1);
        QCOMPARE(asked("/cgi-bin/stats.cgi") > 0, statsAsked);
    }

    void statisticsCatchUpWithTheMode()
    {
        // The delay outlasts the first call's patience, so that call ends in 8. Waiting 1600 ms
        // passes the 1500 ms delay, and the second call then finds the statistics agreeing.
        serve([](HttpPanel &p, QJsonObject &) { p.statsDelayMs = 1500; });
        QCOMPARE(int(apply("Sleep", "Normal")), 8);
        QTest::qWait(1600);
        QCOMPARE(int(apply("Sleep", "Normal")), 0); // configured Normal now: no second write
        QCOMPARE(writes().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestAntminerMode)
#include "test_antminermode.moc"
