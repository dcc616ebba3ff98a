// The control tool against simulated miners: its JSON line, its exit codes and that no
// password reaches its output.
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

class TestControlTool : public QObject {
    Q_OBJECT

private:
    static int run(const QStringList &args, QByteArray *out, QByteArray *err = nullptr)
    {
        QProcess process;
        process.start(QStringLiteral(QUILBEX_BINARY_DIR "/tools/quilbex-control"), args);
        if (!process.waitForFinished(30000))
            return -1;
        *out = process.readAllStandardOutput();
        if (err)
            *err = process.readAllStandardError();
        return process.exitCode();
    }

    QTemporaryDir dir;

    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        return TestKit::writeFile(path, bytes) ? path : QString();
    }

private slots:
    void powerReduce()
    {
        Sim::Simulator sim;
        Sim::Miner &miner = TestKit::addMiner(sim);
        miner.setReply(4433, "get.device.info", Sim::Reply::json(TestKit::object(
            "{'code':0,'msg':{'network':{'mac':'C8:10:AA:BB:CC:DD'},'system':{'api':'3.0.1'},"
            "'miner':{'type':'M30S++_VH60','working':1}}}")), "network,system,miner");
        miner.setReply(4433, "get.miner.setting", Sim::Reply::json(TestKit::object("{'code':0,'msg':{'power-mode':'High'}}")));
        miner.setReply(4433, "get.miner.status", Sim::Reply::json(TestKit::object(
            "{'code':0,'msg':{'summary':{'power-realtime':3400,'up-freq-finish':'true'}}}")), "summary");
        Sim::WriteSettings w;
        w.password = "Tool-Secret-91";
        sim.addWriteApi(miner, w);
        QString error;
        QVERIFY2(sim.start(&error), qPrintable(error));

        // The address comes from the command line, the rest from the file; the brand from
        // --brand over the file's.
        const QString device = file("device.json", "{\"ip\":\"10.9.9.9\",\"brand\":\"Antminer\",\"model\":\"M30S++_VH60\","
                                                   "\"mac\":\"c810aabbccdd\",\"mode\":\"High\",\"watts\":3400,\"online\":true,"
                                                   "\"apiVersion\":\"3.0.1\",\"apiSwitch\":1}");
        const QStringList args{"power-reduce", miner.address(), "--device", device, "--target", "3200", "--reference", "3400",
                               "--brand", "WhatsMiner", "--api-user", "admin", "--api-password", "Tool-Secret-91"};
        QByteArray out, err;
        QCOMPARE(run(args, &out, &err), 0);
        QCOMPARE(out, QByteArray("{\"op\":\"power-reduce\",\"code\":0}\n"));
        QVERIFY(!err.contains("Tool-Secret-91"));
        QCOMPARE(miner.requests(4433).last().command.value("cmd").toString(), QString("set.miner.power"));

        QCOMPARE(run(args.mid(0, 8) + QStringList{"--api-user", "admin", "--api-password", "Tool-Secret-91"}, &out), 0);
        QCOMPARE(out, QByteArray("{\"op\":\"power-reduce\",\"code\":1}\n"));
    }

    // The operations on one miner of each brand; no login password reaches the output.
    void rebootModesAndPools()
    {
        Sim::Simulator sim;
        const QString ant = TestKit::loopbackAddress();
        Sim::HttpPanel panel = AntminerKit::modePanel(AntminerKit::sleepingConfig());
        panel.password = "Web-Secret-77";
        sim.addPanel(ant, panel);
        Sim::Miner &whats = TestKit::addMiner(sim);
        Sim::WriteSettings w;
        w.password = "Tool-Secret-91";
        sim.addWriteApi(whats, w);
        Sim::LuciPanel &luci = sim.addLuci(whats.address());
        Sim::LuciPanel::Settings ls = luci.settings();
        ls.password = "Web-Secret-77";
        ls.power.insert("btminer", Sim::LuciPanel::Power());
        ls.pools.insert("btminer", Sim::LuciPanel::PoolForm());
        luci.setSettings(ls);
        QString error;
        QVERIFY2(sim.start(&error), qPrintable(error + " (ports 80 and 443 need root)"));

        const QStringList antWeb{"--web-user", "root", "--web-password", "Web-Secret-77"};
        const QStringList whatsWeb{"--web-user", "admin", "--web-password", "Web-Secret-77"};
        const QStringList api{"--api-user", "super", "--api-password", "Tool-Secret-91"};
        const QString oldPools = "[{\"url\":\"stratum+tcp://a.example:700\",\"worker\":\"aaa.1\",\"password\":\"x\"},"
                                 "{\"url\":\"b.example:6000\",\"worker\":\"bbb.1\",\"password\":\"x\"},{}]";
        const QString newPools = "[{\"url\":\"c.example:3333\",\"worker\":\"ccc.1\",\"password\":\"x\"},{},{}]";
        const QString whatsPools = "[{\"url\":\"stratum+tcp://pool.example:3333\",\"worker\":\"farm.rig1\",\"password\":\"x\"},{},{}]";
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
            QCOMPARE(out, call.line + '\n');
            QVERIFY(!out.contains("Secret") && !err.contains("Secret"));
        }
        QCOMPARE(AntminerKit::writes(*sim.panel(ant)).size(), 1);
    }

    void misuse_data()
    {
        QTest::addColumn<QStringList>("args");
        const QString device = file("empty.json", "{}");
        QTest::newRow("no operation") << QStringList{};
        QTest::newRow("unknown operation") << QStringList{"power-raise", "127.0.0.1"};
        QTest::newRow("no address") << QStringList{"power-reduce", "--device", device};
        QTest::newRow("no target") << QStringList{"power-reduce", "127.0.0.1", "--device", device, "--reference", "1"};
        QTest::newRow("target not a number") << QStringList{"power-reduce", "127.0.0.1", "--device", device, "--target", "2e3", "--reference", "1"};
        QTest::newRow("unknown option") << QStringList{"power-reduce", "127.0.0.1", "--device", device, "--target", "1", "--reference", "1", "--force", "1"};
        QTest::newRow("option twice") << QStringList{"power-reduce", "127.0.0.1", "--device", device, "--target", "1", "--target", "1", "--reference", "1"};
        QTest::newRow("option without value") << QStringList{"power-reduce", "127.0.0.1", "--device", device, "--target", "1", "--reference"};
        QTest::newRow("mode brand in lower case") << QStringList{"mode-read", "127.0.0.1", "--brand", "antminer"};
        QTest::newRow("mode without brand") << QStringList{"mode-read", "127.0.0.1"};
        QTest::newRow("mode-apply without to") << QStringList{"mode-apply", "127.0.0.1", "--brand", "Antminer", "--from", "Sleep"};
        QTest::newRow("reboot without brand") << QStringList{"reboot", "127.0.0.1"};
        QTest::newRow("pools not JSON") << QStringList{"pools-apply", "127.0.0.1", "--brand", "Antminer", "--old", "[", "--new", "[]"};
        QTest::newRow("pool entry not an object") << QStringList{"pools-apply", "127.0.0.1", "--brand", "Antminer", "--old", "[1]", "--new", "[]"};
        QTest::newRow("pool field not a text") << QStringList{"pools-apply", "127.0.0.1", "--brand", "Antminer", "--old", "[{\"url\":1}]", "--new", "[]"};
        QTest::newRow("allowed maybe") << QStringList{"pools-apply", "127.0.0.1", "--brand", "Antminer", "--old", "[]", "--new", "[]", "--allowed", "maybe"};
        QTest::newRow("flag of another operation") << QStringList{"pools-read", "127.0.0.1", "--brand", "Antminer", "--panel-only"};
        QTest::newRow("device file missing") << QStringList{"power-reduce", "127.0.0.1", "--device", dir.filePath("none.json"), "--target", "1", "--reference", "1"};
    }

    void misuse()
    {
        QFETCH(QStringList, args);
        QByteArray out;
        QCOMPARE(run(args, &out), 64);
        QVERIFY(out.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestControlTool)
#include "test_controltool.moc"
