// The control tool against simulated miners: its JSON line, its exit codes and that no
// password reaches its output.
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
