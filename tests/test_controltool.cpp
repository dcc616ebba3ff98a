// The control tool against simulated miners: its JSON line, its exit codes and that no
// password reaches its output.
#include "accesskit.h"
#include "antminerkit.h"
#include "devicejson.h"
#include "simulator.h"
#include "testkit.h"
#include "whatsminerwrite.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The tests start the built control program as a child process and judge it by its exit code, its
// standard output and, in places, by what the simulated miners recorded. Two outcomes are kept
// apart throughout: a call the tool understands exits with 0 and reports success or refusal in the
// "code" field, while a malformed command line exits with 64 and prints nothing to standard
// output. Output lines are mostly compared byte for byte, so a new field or another field order in
// the tool breaks these tests.
class TestControlTool : public QObject {
    Q_OBJECT

private:
    // Runs the tool once with args and waits for its end. A result of -1 means that it did not
    // start or did not finish in time; no test expects that value, so such a run fails at the exit
    // code comparison, and out and err keep what they held before.
    static int run(const QStringList &args, QByteArray *out, QByteArray *err = nullptr)
    {
        QProcess process;
        process.start(QStringLiteral(QUILBEX_BINARY_DIR "/tools/quilbex-control"), args);
        // This wait blocks the thread without running its event loop, so the simulated miners have
        // to answer independently of it while the tool talks to them.
        if (!process.waitForFinished(30000))
            return -1;
        *out = process.readAllStandardOutput();
        // Standard error is read apart from standard output: diagnostics cannot disturb the exact
        // comparison of the JSON line, and the password checks can look at both channels.
        if (err)
            *err = process.readAllStandardError();
        return process.exitCode();
    }

    // One folder for the whole test object, so files of different tests lie side by side and need
    // different names. It goes away with the object.
    QTemporaryDir dir;

    // Puts bytes into the shared folder and returns the path for a --device option, or an empty
    // string if the write failed.
    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        return TestKit::writeFile(path, bytes) ? path : QString();
    }

private slots:
    // Two calls that differ in --brand alone: with it the limit is written to the miner, without
    // it the brand from the device file stands and the call is refused with code 1.
    void powerReduce()
    {
        Sim::Simulator sim;
        Sim::Miner &miner = TestKit::addMiner(sim);
        // These replies and device.json below describe the same miner: the MAC C8:10:AA:BB:CC:DD
        // is c810aabbccdd there, and the type, API version, High mode and 3400 watts agree. Change
        // them together.
        miner.setReply(4433, "get.device.info", Sim::Reply::json(TestKit::object(
            "{'code':0,'msg':{'network':{'mac':'C8:10:AA:BB:CC:DD'},'system':{'api':'3.0.1'},"
            "'miner':{'type':'M30S++_VH60','working':1}}}")), "network,system,miner");
        miner.setReply(4433, "get.miner.setting", Sim::Reply::json(TestKit::object("{'code':0,'msg':{'power-mode':'High'}}")));
        miner.setReply(4433, "get.miner.status", Sim::Reply::json(TestKit::object(
            "{'code':0,'msg':{'summary':{'power-realtime':3400,'up-freq-finish':'true'}}}")), "summary");
        Sim::WriteSettings w;
        // Has to equal the --api-password passed below, as the write API of the simulated miner is
        // set up with it.
        w.password = "Tool-Secret-91";
        sim.addWriteApi(miner, w);
        QString error;
        QVERIFY2(sim.start(&error), qPrintable(error));

        // The address comes from the command line, the rest from the file; the brand from
        // --brand over the file's.
        const QString device = file("device.json", "{\"ip\":\"10.9.9.9\",\"brand\":\"Antminer\",\"model\":\"M30S++_VH60\","
                                                   "\"mac\":\"c810aabbccdd\",\"mode\":\"High\",\"watts\":3400,\"online\":true,"
                                                   "\"apiVersion\":\"3.0.1\",\"apiSwitch\":1}");
        // The order matters: the second call takes the first eight entries by position, so a new
        // option belongs behind --reference and its value.
        const QStringList args{"power-reduce", miner.address(), "--device", device, "--target", "3200", "--reference", "3400",
                               "--brand", "WhatsMiner", "--api-user", "admin", "--api-password", "Tool-Secret-91"};
        QByteArray out, err;
        QCOMPARE(run(args, &out, &err), 0);
        QCOMPARE(out, QByteArray("{\"op\":\"power-reduce\",\"code\":0}\n"));
        QVERIFY(!err.contains("Tool-Secret-91"));
        QCOMPARE(miner.requests(4433).last().command.value("cmd").toString(), QString("set.miner.power"));

        // mid(0, 8) keeps the operation, the address and the --device, --target and --reference
        // pairs. That drops --brand and the login, and the login is added again.
        QCOMPARE(run(args.mid(0, 8) + QStringList{"--api-user", "admin", "--api-password", "Tool-Secret-91"}, &out), 0);
        QCOMPARE(out, QByteArray("{\"op\":\"power-reduce\",\"code\":1}\n"));
    }

    // A check, then an apply with its layout: the result by field name, no password shown.
    void activation()
    {
        AccessKit::Rig rig;
        QVERIFY(rig.started);
        // Shared by the check and the apply. The MAC has colons here, while a later call passes
        // the same one as twelve plain digits; the tool takes both forms.
        const QStringList login{"--mac", "c8:10:aa:bb:cc:dd", "--web-user", "admin", "--web-password", AccessKit::panelPassword};
        QByteArray out, err;
        QCOMPARE(run(QStringList{"activate-check", rig.miner->address()} + login, &out, &err), 0);
        // The start of the line is compared as text, which fixes the order of the first three
        // fields; the others are read by name.
        QVERIFY(out.startsWith("{\"op\":\"activate-check\",\"code\":0,\"apiState\":0,"));
        const QJsonObject check = QJsonDocument::fromJson(out).object();
        // The check returns the layout as text, and the apply below hands back the same string. It
        // ties the apply to the page that was checked.
        const QString layout = check.value("layout").toString();
        // 128 hex digits are 64 bytes.
        QCOMPARE(layout.size(), 128);
        // toLower() leaves digits alone, so this holds only if no upper-case hex letter was
        // printed.
        QCOMPARE(layout, layout.toLower());
        QCOMPARE(check.value("passwordForm"), QJsonValue(true));
        QCOMPARE(check.value("maxLength"), QJsonValue(256));
        QCOMPARE(check.value("apiVersion"), QJsonValue("3.0.1"));
        // A check must leave the panel as it was: no form may have been posted so far. This has to
        // stand before the apply.
        QVERIFY(rig.posts().isEmpty());

        // Mode 1 with the layout just read. The apply changes the panel's password to Tool-New-7,
        // so the calls after it can no longer use the login list as it is.
        QCOMPARE(run(QStringList{"activate-apply", rig.miner->address(), "--mode", "1", "--layout", layout,
                                 "--new-password", "Tool-New-7"} + login, &out, &err), 0);
        const QJsonObject apply = QJsonDocument::fromJson(out).object();
        QCOMPARE(apply.value("code"), QJsonValue(0));
        QCOMPARE(apply.value("passwordChanged"), QJsonValue(true));
        QCOMPARE(apply.value("apiEnabled"), QJsonValue(true));
        QCOMPARE(apply.value("apiState"), QJsonValue(1));
        // Both the old and the new password are on the command line of the apply, so both are
        // looked for in its two output channels.
        for (const QByteArray &secret : {QByteArray("Tool-New-7"), AccessKit::panelPassword.toUtf8()}) {
            QVERIFY(!out.contains(secret));
            QVERIFY(!err.contains(secret));
        }

        // Input errors are results, not misuse: the layout no longer fits the panel.
        QCOMPARE(run(QStringList{"activate-apply", rig.miner->address(), "--mode", "2", "--layout", layout,
                                 "--new-password", "Other-Pw9"} + login.mid(0, 4) + QStringList{"--web-password", "Tool-New-7"}, &out), 0);
        QCOMPARE(QJsonDocument::fromJson(out).object().value("code"), QJsonValue(6));
        // "00" is a well-formed layout of one byte, so it passes the command line check and the
        // answer is a result, not exit code 64.
        QCOMPARE(run({"activate-check", rig.miner->address(), "--mac", "c810aabbccdd", "--layout", "00"}, &out), 0);
        // The line carries its full set of fields even when the check fails. Those not read from a
        // panel show their starting values, such as apiState -1 and maxLength 8, where the
        // successful check above reported 256.
        QCOMPARE(out, QByteArray("{\"op\":\"activate-check\",\"code\":1,\"apiState\":-1,\"passwordForm\":false,"
                                 "\"apiSwitch\":false,\"passwordChanged\":false,\"apiEnabled\":false,\"minLength\":6,"
                                 "\"maxLength\":8,\"layout\":\"\",\"apiVersion\":\"\"}\n"));
    }

    // The capability check with its check-mode activation, from a device file.
    void features()
    {
        AccessKit::Rig rig(&AccessKit::otherPages);
        QVERIFY(rig.started);
        // The device file is written with the DeviceJson code, so this also covers that the tool
        // can read that form back.
        const QString device = file("whats.json", DeviceJson::text(rig.device()).toUtf8());
        QByteArray out, err;
        // With --one and both logins the tool goes on to the activation check, whose result comes
        // back nested under "precheck".
        QCOMPARE(run({"features", rig.miner->address(), "--device", device, "--one", "--web-user", "admin", "--web-password",
                      AccessKit::panelPassword, "--api-user", "super", "--api-password", "Farm-Pass1"}, &out, &err), 0);
        // The whole line is the failure message here, because a mismatch in such a long prefix is
        // hard to find otherwise.
        QVERIFY2(out.startsWith("{\"op\":\"features\",\"code\":0,\"verified\":true,\"offline\":false,\"apiState\":0,"
                                "\"webLogin\":1,\"poolsError\":0,\"modeError\":0,\"current\":\"Normal\","
                                "\"modes\":[\"Low\",\"Normal\",\"High\",\"Off\"],\"lock\":9,"),
                 out.constData());
        const QJsonObject line = QJsonDocument::fromJson(out).object();
        QCOMPARE(line.value("prechecked"), QJsonValue(true));
        const QJsonObject precheck = line.value("precheck").toObject();
        QCOMPARE(precheck.value("error"), QJsonValue(0));
        // The same length as the layout printed by activate-check, 64 bytes in hex.
        QCOMPARE(precheck.value("layout").toString().size(), 128);
        // contains() respects case: "Pass" finds Farm-Pass1 but not a lower-case field name such
        // as "password". A new field with "Pass" inside its name would make this fail without any
        // leak.
        QVERIFY(!out.contains("Pass") && !err.contains("Pass"));

        // Without --one and the API login the capability check still succeeds, but "prechecked" is
        // false.
        QCOMPARE(run({"features", rig.miner->address(), "--device", device, "--web-user", "admin", "--web-password",
                      AccessKit::panelPassword}, &out), 0);
        QCOMPARE(QJsonDocument::fromJson(out).object().value("prechecked"), QJsonValue(false));
    }

    // The rows sit at the edges of the range 6 to 8. Abc-12 has exactly 6 characters, so the
    // minimum itself is allowed; Abc-12345 has 9 and is too long; Old-123 has 7 and would fit, so
    // only being equal to the current password refuses it.
    void passwordRule_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("valid");
        QTest::newRow("fits") << QStringList{"--new", "Abc-12", "--current", "Old-123", "--min", "6", "--max", "8"} << true;
        QTest::newRow("too long") << QStringList{"--new", "Abc-12345", "--current", "Old-123", "--min", "6", "--max", "8"} << false;
        QTest::newRow("the current one") << QStringList{"--new", "Old-123", "--current", "Old-123", "--min", "6", "--max", "8"} << false;
    }

    // The rule needs no miner and no address. A password that breaks it is still an answer: exit
    // code and "code" stay 0 and "valid" says no.
    void passwordRule()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, valid);
        QByteArray out;
        QCOMPARE(run(QStringList{"password-rule"} + args, &out), 0);
        QCOMPARE(out, "{\"op\":\"password-rule\",\"code\":0,\"valid\":" + QByteArray(valid ? "true" : "false") + "}\n");
    }

    // The operations on one miner of each brand; no login password reaches the output.
    void rebootModesAndPools()
    {
        Sim::Simulator sim;
        const QString ant = TestKit::loopbackAddress();
        // The panel starts from the sleeping configuration, which is why the first mode-read
        // expects Sleep.
        Sim::HttpPanel panel = AntminerKit::modePanel(AntminerKit::sleepingConfig());
        panel.password = "Web-Secret-77";
        sim.addPanel(ant, panel);
        Sim::Miner &whats = TestKit::addMiner(sim);
        Sim::WriteSettings w;
        w.password = "Tool-Secret-91";
        sim.addWriteApi(whats, w);
        Sim::LuciPanel &luci = sim.addLuci(whats.address());
        // settings() is copied, changed and handed back; without setSettings() the password and
        // the two forms would stay in the copy.
        Sim::LuciPanel::Settings ls = luci.settings();
        ls.password = "Web-Secret-77";
        // The power and pool forms are left at their defaults. The expected Normal mode and the
        // pool.example entry below therefore rest on what the simulator starts with.
        ls.power.insert("btminer", Sim::LuciPanel::Power());
        ls.pools.insert("btminer", Sim::LuciPanel::PoolForm());
        luci.setSettings(ls);
        QString error;
        QVERIFY2(sim.start(&error), qPrintable(error + " (ports 80 and 443 need root)"));

        const QStringList antWeb{"--web-user", "root", "--web-password", "Web-Secret-77"};
        const QStringList whatsWeb{"--web-user", "admin", "--web-password", "Web-Secret-77"};
        const QStringList api{"--api-user", "super", "--api-password", "Tool-Secret-91"};
        // What the Antminer panel holds at the start, as its pools-read line below shows. The {}
        // stands for an empty slot, printed as empty texts with passwordSet false.
        const QString oldPools = "[{\"url\":\"stratum+tcp://a.example:700\",\"worker\":\"aaa.1\",\"password\":\"x\"},"
                                 "{\"url\":\"b.example:6000\",\"worker\":\"bbb.1\",\"password\":\"x\"},{}]";
        const QString newPools = "[{\"url\":\"c.example:3333\",\"worker\":\"ccc.1\",\"password\":\"x\"},{},{}]";
        const QString whatsPools = "[{\"url\":\"stratum+tcp://pool.example:3333\",\"worker\":\"farm.rig1\",\"password\":\"x\"},{},{}]";
        // The calls run in this order and build on each other. A mode-apply from Low gives code 5
        // because the miner is in Normal; the one from Normal works. The pool change with
        // --allowed no is refused with code 4 after one question, so oldPools still fits the next
        // apply; after that newPools is the old state. Four entries are refused before the
        // question, hence allowedCalls 0. Without --allowed the field is absent. Moving or
        // dropping a line can break later ones.
        const struct {
            QStringList args;
            QByteArray line;
        } calls[] = {
            {QStringList{"mode-read", ant, "--brand", "Antminer"} + antWeb,
             R"({"op":"mode-read","code":0,"current":"Sleep","modes":["Normal","Sleep"],"lock":0,"active":""})"},
            {QStringList{"mode-read", whats.address(), "--brand", "WhatsMiner", "--panel-only"} + whatsWeb,
             R"({"op":"mode-read","code":0,"current":"Normal","modes":["Low","Normal","High"],"lock":0,"active":""})"},
            {QStringList{"mode-read", whats.address(), "--brand", "WhatsMiner"} + whatsWeb + api,
             R"({"op":"mode-read","code":0,"current":"Normal","modes":["Low","Normal","High","Off"],"lock":0,"active":"Normal"})"},
            {QStringList{"mode-apply", whats.address(), "--brand", "WhatsMiner", "--from", "Low", "--to", "High",
                         "--panel-only"} + whatsWeb,
             R"({"op":"mode-apply","code":5})"},
            {QStringList{"mode-apply", whats.address(), "--brand", "WhatsMiner", "--from", "Normal", "--to", "Off"}
                 + whatsWeb + api,
             R"({"op":"mode-apply","code":0})"},
            {QStringList{"pools-read", ant, "--brand", "Antminer"} + antWeb,
             R"({"op":"pools-read","code":0,"entries":[{"url":"stratum+tcp://a.example:700","worker":"aaa.1","passwordSet":true},)"
             R"({"url":"b.example:6000","worker":"bbb.1","passwordSet":true},{"url":"","worker":"","passwordSet":false}]})"},
            {QStringList{"pools-read", ant, "--brand", "Antminer", "--show-pool-passwords"} + antWeb,
             R"({"op":"pools-read","code":0,"entries":[{"url":"stratum+tcp://a.example:700","worker":"aaa.1","passwordSet":true,"password":"x"},)"
             R"({"url":"b.example:6000","worker":"bbb.1","passwordSet":true,"password":"x"},{"url":"","worker":"","passwordSet":false,"password":""}]})"},
            {QStringList{"pools-read", ant, "--brand", "antminer"} + antWeb, R"({"op":"pools-read","code":3,"entries":[]})"},
            {QStringList{"pools-apply", ant, "--brand", "Antminer", "--old", oldPools, "--new", newPools, "--allowed", "no"}
                 + antWeb,
             R"({"op":"pools-apply","code":4,"allowedCalls":1})"},
            {QStringList{"pools-apply", ant, "--brand", "Antminer", "--old", oldPools, "--new", newPools} + antWeb,
             R"({"op":"pools-apply","code":0})"},
            {QStringList{"pools-apply", ant, "--brand", "Antminer", "--old", newPools, "--new", "[{},{},{},{}]",
                         "--allowed", "yes"} + antWeb,
             R"({"op":"pools-apply","code":5,"allowedCalls":0})"},
            {QStringList{"pools-read", whats.address(), "--brand", "WhatsMiner"} + whatsWeb,
             R"({"op":"pools-read","code":0,"entries":[{"url":"stratum+tcp://pool.example:3333","worker":"farm.rig1","passwordSet":true},)"
             R"({"url":"","worker":"","passwordSet":false},{"url":"","worker":"","passwordSet":false}]})"},
            {QStringList{"pools-apply", whats.address(), "--brand", "WhatsMiner", "--old", whatsPools, "--new", newPools}
                 + whatsWeb,
             R"({"op":"pools-apply","code":0})"},
            {QStringList{"reboot", whats.address(), "--brand", "WhatsMiner"} + whatsWeb, R"({"op":"reboot","code":0})"},
            {QStringList{"reboot", ant, "--brand", "Antminer", "--web-user", "root", "--web-password", ""},
             R"({"op":"reboot","code":2})"},
        };
        for (const auto &call : calls) {
            QByteArray out, err;
            QCOMPARE(run(call.args, &out, &err), 0);
            // The tool ends its line with a newline, which the table leaves out.
            QCOMPARE(out, call.line + '\n');
            // "Secret" is the part that both login passwords share. The pool password x is not
            // covered, since --show-pool-passwords prints it on request.
            QVERIFY(!out.contains("Secret") && !err.contains("Secret"));
        }
        // Just the one accepted pool change wrote to the Antminer: the reads, the refused changes
        // and the reboot with an empty password must not add a write.
        QCOMPARE(AntminerKit::writes(*sim.panel(ant)).size(), 1);
    }

    // The login follows the model: the web login for an Antminer, the API login otherwise.
    void led()
    {
        Sim::Simulator sim;
        const QString ant = TestKit::loopbackAddress();
        Sim::HttpPanel panel;
        panel.password = "Web-Secret-77";
        sim.addPanel(ant, panel);
        Sim::Miner &whats = TestKit::addMiner(sim);
        Sim::WriteSettings w;
        w.password = "Api-Secret-83";
        sim.addWriteApi(whats, w);
        QString error;
        QVERIFY2(sim.start(&error), qPrintable(error));
        // Both logins are passed together, so the tool has to choose by itself and a wrong choice
        // shows up in the result.
        const QStringList logins{"--web-user", "root", "--web-password", panel.password,
                                 "--api-user", "admin", "--api-password", w.password};

        QByteArray out;
        // The model decides even against --brand WhatsMiner, and its case does not matter:
        // ANTMINER here, Antminer in the next call.
        QCOMPARE(run(QStringList{"led", ant, "--model", "ANTMINER S19", "--on", "--brand", "WhatsMiner"} + logins, &out), 0);
        QCOMPARE(out, QByteArray("{\"op\":\"led\",\"code\":0}\n"));
        // The panel's own state is checked, as code 0 does not show that the light changed.
        QVERIFY(sim.panel(ant)->blinking());
        QCOMPARE(run(QStringList{"led", ant, "--model", "Antminer S19", "--off"} + logins, &out), 0);
        QCOMPARE(out, QByteArray("{\"op\":\"led\",\"code\":0}\n"));
        QVERIFY(!sim.panel(ant)->blinking());
        // The API login does not open the web panel.
        QCOMPARE(run({"led", ant, "--model", "Antminer S19", "--on", "--api-user", "root", "--api-password", panel.password}, &out), 0);
        QCOMPARE(out, QByteArray("{\"op\":\"led\",\"code\":3}\n"));

        QByteArray err;
        QCOMPARE(run(QStringList{"led", whats.address(), "--model", "WhatsMiner M30S", "--off"} + logins, &out, &err), 0);
        QCOMPARE(out, QByteArray("{\"op\":\"led\",\"code\":0}\n"));
        // The mirror case: the API's password given as a web login does not serve for a
        // WhatsMiner.
        QCOMPARE(run({"led", whats.address(), "--model", "WhatsMiner M30S", "--off", "--web-user", "admin",
                      "--web-password", w.password}, &out, &err), 0);
        QCOMPARE(out, QByteArray("{\"op\":\"led\",\"code\":3}\n"));
        QVERIFY(!(out + err).contains("Secret"));
    }

    // No simulator runs for these rows and their addresses are plain loopback, so the mistakes
    // have to be found from the command line and the files alone.
    void misuse_data()
    {
        QTest::addColumn<QStringList>("args");
        // A readable, valid JSON object, so the rows that use it are refused for their options and
        // not for the device file.
        const QString device = file("empty.json", "{}");
        QTest::newRow("no operation") << QStringList{};
        QTest::newRow("unknown operation") << QStringList{"power-raise", "127.0.0.1"};
        QTest::newRow("no address") << QStringList{"power-reduce", "--device", device};
        QTest::newRow("no target") << QStringList{"power-reduce", "127.0.0.1", "--device", device, "--reference", "1"};
        // 2e3 would be 2000 in floating-point notation; the target has to be written in plain
        // digits.
        QTest::newRow("target not a number") << QStringList{"power-reduce", "127.0.0.1", "--device", device, "--target", "2e3", "--reference", "1"};
        QTest::newRow("unknown option") << QStringList{"power-reduce", "127.0.0.1", "--device", device, "--target", "1", "--reference", "1", "--force", "1"};
        QTest::newRow("option twice") << QStringList{"power-reduce", "127.0.0.1", "--device", device, "--target", "1", "--target", "1", "--reference", "1"};
        QTest::newRow("option without value") << QStringList{"power-reduce", "127.0.0.1", "--device", device, "--target", "1", "--reference"};
        QTest::newRow("check without a MAC") << QStringList{"activate-check", "127.0.0.1", "--web-user", "admin"};
        QTest::newRow("apply in mode 0") << QStringList{"activate-apply", "127.0.0.1", "--mac", "c810aabbccdd", "--mode", "0", "--layout", ""};
        QTest::newRow("apply without a layout") << QStringList{"activate-apply", "127.0.0.1", "--mac", "c810aabbccdd", "--mode", "1"};
        // Two characters, so the length is fine and only the g is wrong. The next row is the
        // reverse: abc is all hex digits but ends in half a byte.
        QTest::newRow("layout not hex") << QStringList{"activate-check", "127.0.0.1", "--mac", "c810aabbccdd", "--layout", "0g"};
        QTest::newRow("layout of odd length") << QStringList{"activate-check", "127.0.0.1", "--mac", "c810aabbccdd", "--layout", "abc"};
        // Mode 1 is accepted by activate-apply, but a check takes no mode at all.
        QTest::newRow("mode with check") << QStringList{"activate-check", "127.0.0.1", "--mac", "c810aabbccdd", "--mode", "1"};
        QTest::newRow("rule with an address") << QStringList{"password-rule", "127.0.0.1", "--new", "a", "--current", "b", "--min", "1", "--max", "2"};
        QTest::newRow("features without a device") << QStringList{"features", "127.0.0.1", "--one"};
        QTest::newRow("rule without max") << QStringList{"password-rule", "--new", "a", "--current", "b", "--min", "1"};
        // For mode-read a wrong brand is misuse, while pools-read with the same lower-case brand
        // exits with 0 and reports code 3.
        QTest::newRow("mode brand in lower case") << QStringList{"mode-read", "127.0.0.1", "--brand", "antminer"};
        QTest::newRow("mode without brand") << QStringList{"mode-read", "127.0.0.1"};
        QTest::newRow("mode-apply without to") << QStringList{"mode-apply", "127.0.0.1", "--brand", "Antminer", "--from", "Sleep"};
        QTest::newRow("reboot without brand") << QStringList{"reboot", "127.0.0.1"};
        // This row and the next two go one level deeper each time: text that does not parse, an
        // array with a number in it, and an object whose url is a number.
        QTest::newRow("pools not JSON") << QStringList{"pools-apply", "127.0.0.1", "--brand", "Antminer", "--old", "[", "--new", "[]"};
        QTest::newRow("pool entry not an object") << QStringList{"pools-apply", "127.0.0.1", "--brand", "Antminer", "--old", "[1]", "--new", "[]"};
        QTest::newRow("pool field not a text") << QStringList{"pools-apply", "127.0.0.1", "--brand", "Antminer", "--old", "[{\"url\":1}]", "--new", "[]"};
        QTest::newRow("allowed maybe") << QStringList{"pools-apply", "127.0.0.1", "--brand", "Antminer", "--old", "[]", "--new", "[]", "--allowed", "maybe"};
        // --panel-only is valid for mode-read and mode-apply, so options are checked against the
        // operation and not against one common list.
        QTest::newRow("flag of another operation") << QStringList{"pools-read", "127.0.0.1", "--brand", "Antminer", "--panel-only"};
        QTest::newRow("led without on or off") << QStringList{"led", "127.0.0.1", "--model", "Antminer S19"};
        QTest::newRow("led both on and off") << QStringList{"led", "127.0.0.1", "--model", "Antminer S19", "--on", "--off"};
        QTest::newRow("led without model") << QStringList{"led", "127.0.0.1", "--on"};
        // All other options are complete here. No test may ever write none.json into the shared
        // folder, or this row loses its point.
        QTest::newRow("device file missing") << QStringList{"power-reduce", "127.0.0.1", "--device", dir.filePath("none.json"), "--target", "1", "--reference", "1"};
    }

    void misuse()
    {
        QFETCH(QStringList, args);
        QByteArray out;
        QCOMPARE(run(args, &out), 64);
        // Whoever reads the JSON line gets either a whole line or nothing, never a usage text.
        QVERIFY(out.isEmpty());
    }
};

// No window is involved, so the test runs without a display. The include below is needed because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestControlTool)
#include "test_controltool.moc"
