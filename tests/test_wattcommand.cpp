// The power-limit step against a simulated WhatsMiner: every check in its order, what each
// one leaves on the wire, and the one write with its reply.
#include "devicejson.h"
#include "simulator.h"
#include "testkit.h"
#include "wattcommand.h"
#include "whatsminerapi.h"
#include "whatsminerwrite.h"

#include <QJsonDocument>
#include <QtTest>

#include <limits>

namespace {

// object with patch laid over it: objects merge member by member, null removes a member.
QJsonObject merged(QJsonObject object, const QJsonObject &patch)
{
    // The object arrives by value, so the caller's copy stays as it was. Recursion happens only
    // when both sides hold an object under the key; otherwise the patch value replaces the old one
    // whole. Because null means removal, a patch cannot put a literal null into a reply:
    // {'api':null,'api-version':'3.0.1'} drops api and adds api-version beside the untouched
    // fwversion.
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        if (it.value().isNull())
            object.remove(it.key());
        else if (it.value().isObject() && object.value(it.key()).isObject())
            object.insert(it.key(), merged(object.value(it.key()).toObject(), it.value().toObject()));
        else
            object.insert(it.key(), it.value());
    }
    return object;
}

// The reading the caller holds: an M30S++ drawing 3000 W in Normal mode with API writes on.
QJsonObject reading(const QString &address)
{
    // These values have to agree with infoReply below: the same MAC in another notation, the same
    // firmware and API version, and the model equal to the brand plus the reported type. Change
    // one side alone and the unpatched rows stop matching.
    QJsonObject d = TestKit::object("{'brand':'WhatsMiner','model':'WhatsMiner M30S++_VH60','mac':'c810aabbccdd',"
                                    "'firmware':'20240101.22.REL','mode':'Normal','watts':3000,'uptime':900,"
                                    "'online':true,'apiVersion':'3.0.1','apiSwitch':1}");
    d.insert("ip", address);
    return d;
}

// Answers the first read. The rows patch single members of it, so each mismatch is tested with
// everything else still in agreement.
const char *const infoReply = "{'code':0,'desc':'get.device.info','msg':{'network':{'mac':'C8:10:AA:BB:CC:DD'},"
                              "'system':{'api':'3.0.1','fwversion':'20240101.22.REL'},"
                              "'miner':{'type':'M30S++_VH60','working':'true'}}}";
// A power-limit of 0 does not stop a target of 2900, while the row with a limit of 2900 and a
// target of 2950 is refused.
const char *const settingReply = "{'code':0,'desc':'get.miner.setting','msg':{'power-mode':'normal','power-limit':0}}";
// 3050 W lies above the usual target of 2900 and below 3090, the highest draw the rows accept
// against 3000 W, so the unpatched status passes.
const char *const statusReply = "{'code':0,'desc':'get.miner.status','msg':{'summary':"
                                "{'elapsed':1000,'power-realtime':3050,'up-freq-finish':1}}}";

// What the miner received on its API v3 port, one line per request: the command, then its
// parameter as compact JSON.
QStringList wire(const Sim::Miner &miner)
{
    // Requests keep the order in which the simulator lists them, so comparing the result with a
    // list checks the sequence as well as the content.
    QStringList lines;
    for (const Sim::Request &r : miner.requests(4433)) {
        const QJsonValue param = r.command.value("param");
        QString line = r.command.value("cmd").toString();
        // QJsonDocument holds only an object or an array at its top level, so the value is wrapped
        // in an array and the two brackets are cut off again: 2900 becomes [2900] and then 2900,
        // while a text keeps its quotes. A request without param yields the bare command.
        if (!param.isUndefined())
            line += ' ' + QString::fromUtf8(QJsonDocument(QJsonArray{param}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
        lines.append(line);
    }
    return lines;
}

// The three reads in the order they are sent. Rows that stop early expect a prefix of this list,
// cut with mid().
const QStringList reads{"get.device.info \"network,system,miner\"", "get.miner.setting", "get.miner.status \"summary\""};
// The same command as the first read with another param. It follows the reads and precedes the
// write.
const QString probe = "get.device.info \"system,salt\"";
// The complete exchange for a target of 2900. It is built from the two constants above, which must
// stay defined before it, since initialisation in a source file runs from top to bottom.
const QStringList all = reads + QStringList{probe, "set.miner.power 2900"};

} // namespace

// Qt Test pairs steps with steps_data by name and runs steps once for each row. Every row starts
// from a miner that would accept the command and changes what its check needs.
class TestWattCommand : public QObject {
    Q_OBJECT

private slots:
    void steps_data()
    {
        // The first four columns are patches for merged(): one for the stored reading and one for
        // each of the three replies. The order and types of the columns must match the values
        // streamed into each row, and QFETCH looks them up by the same names.
        QTest::addColumn<QJsonObject>("device");
        QTest::addColumn<QJsonObject>("info");
        QTest::addColumn<QJsonObject>("setting");
        QTest::addColumn<QJsonObject>("status");
        QTest::addColumn<int>("target");
        QTest::addColumn<int>("reference");
        // Selects a misbehaviour of the simulated write API; empty means none. The accepted words
        // are those compared in steps().
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("password");
        // As the rows use them: 0 accepted, 1 wrong or unsuitable miner, 2 offline, unsupported
        // API or unusable answer, 3 writes off, 4 state of the miner forbids it, 5 wattage out of
        // bounds, 6 password, 7 refused by the miner, 8 no reply to the write.
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("sent");
        const QJsonObject none;
        const QString right = "Farm-Pass1";
        const auto o = [](const char *json) { return TestKit::object(json); };
        const QStringList nothing;

        QTest::newRow("accepted") << none << none << none << none << 2900 << 3000 << "" << right << 0 << all;

        // The stored reading; nothing is sent.
        QTest::newRow("not local") << o("{'ip':'8.8.8.8'}") << none << none << none << 2900 << 3000 << "" << right << 1 << nothing;
        QTest::newRow("address not canonical") << o("{'ip':'127.000.0.1'}") << none << none << none << 2900 << 3000 << "" << right << 1 << nothing;
        QTest::newRow("brand in other case") << o("{'brand':'Whatsminer'}") << none << none << none << 2900 << 3000 << "" << right << 1 << nothing;
        // A MAC of all ones counts as no MAC.
        QTest::newRow("no mac") << o("{'mac':'ff:ff:ff:ff:ff:ff'}") << none << none << none << 2900 << 3000 << "" << right << 1 << nothing;
        QTest::newRow("model M3") << o("{'model':'WhatsMiner M3'}") << none << none << none << 2900 << 3000 << "" << right << 1 << nothing;
        QTest::newRow("offline") << o("{'online':false}") << none << none << none << 2900 << 3000 << "" << right << 2 << nothing;
        QTest::newRow("api 2.0.5") << o("{'apiVersion':'2.0.5'}") << none << none << none << 2900 << 3000 << "" << right << 2 << nothing;
        QTest::newRow("api 3.0.1.1") << o("{'apiVersion':'3.0.1.1'}") << none << none << none << 2900 << 3000 << "" << right << 2 << nothing;
        QTest::newRow("writes off in reading") << o("{'apiSwitch':0}") << none << none << none << 2900 << 3000 << "" << right << 3 << nothing;
        QTest::newRow("blank password") << none << none << none << none << 2900 << 3000 << "" << " \t" << 6 << nothing;
        // The NUL is appended as a QChar because a string literal passed to QString would end at
        // it.
        QTest::newRow("password with nul") << none << none << none << none << 2900 << 3000 << "" << QString("Farm") + QChar(0) << 6 << nothing;
        QTest::newRow("retried") << o("{'retried':true}") << none << none << none << 2900 << 3000 << "" << right << 4 << nothing;
        QTest::newRow("web only") << o("{'webOnly':true}") << none << none << none << 2900 << 3000 << "" << right << 4 << nothing;
        QTest::newRow("sleeping") << o("{'mode':'Sleep'}") << none << none << none << 2900 << 3000 << "" << right << 4 << nothing;
        QTest::newRow("watts unknown") << o("{'watts':-1}") << none << none << none << 2900 << 3000 << "" << right << 5 << nothing;
        QTest::newRow("watts 0") << o("{'watts':0}") << none << none << none << 2900 << 3000 << "" << right << 5 << nothing;
        QTest::newRow("watts above 100000") << o("{'watts':100001}") << none << none << none << 2900 << 3000 << "" << right << 5 << nothing;
        QTest::newRow("reference 0") << none << none << none << none << 2900 << 0 << "" << right << 5 << nothing;
        QTest::newRow("reference 100001") << none << none << none << none << 2900 << 100001 << "" << right << 5 << nothing;
        // The target has to be below the stored draw; equal is already refused.
        QTest::newRow("target at the draw") << none << none << none << none << 3000 << 3000 << "" << right << 5 << nothing;
        // 90 % of 3000 W is 2700, so 2699 is the first whole watt too low.
        QTest::newRow("target below 90 %") << none << none << none << none << 2699 << 3000 << "" << right << 5 << nothing;
        // 2700 is exactly 90 % of the 3000 W draw and passes that check, but 80 % of the 3500 W
        // reference is 2800. The reference thus keeps repeated small reductions from adding up.
        QTest::newRow("target below 80 % of reference") << none << none << none << none << 2700 << 3500 << "" << right << 5 << nothing;

        // The fresh device information.
        const QStringList info = reads.mid(0, 1);
        QTest::newRow("info error code") << none << o("{'code':-1}") << none << none << 2900 << 3000 << "" << right << 2 << info;
        QTest::newRow("info of another command") << none << o("{'desc':'get.miner.status'}") << none << none << 2900 << 3000 << "" << right << 2 << info;
        // Only the last byte differs. The accepted row shows that case and colons do not matter in
        // this comparison.
        QTest::newRow("other mac") << none << o("{'msg':{'network':{'mac':'C8:10:AA:BB:CC:DE'}}}") << none << none << 2900 << 3000 << "" << right << 1 << info;
        QTest::newRow("other type") << none << o("{'msg':{'miner':{'type':'M30S+_VH60'}}}") << none << none << 2900 << 3000 << "" << right << 1 << info;
        QTest::newRow("other api version") << none << o("{'msg':{'system':{'api':'3.0.2'}}}") << none << none << 2900 << 3000 << "" << right << 1 << info;
        QTest::newRow("other firmware") << none << o("{'msg':{'system':{'fwversion':'20240202.22.REL'}}}") << none << none << 2900 << 3000 << "" << right << 1 << info;
        // With no firmware in the reading there is nothing to compare, so the differing version in
        // the reply does not stop the command.
        QTest::newRow("no stored firmware") << o("{'firmware':''}") << o("{'msg':{'system':{'fwversion':'20240202.22.REL'}}}") << none << none << 2900 << 3000 << "" << right << 0 << all;
        QTest::newRow("api-version as text") << none << o("{'msg':{'system':{'api':null,'api-version':'3.0.1'}}}") << none << none << 2900 << 3000 << "" << right << 0 << all;
        // The reading still says apiSwitch 1, so the refusal comes only after the first request to
        // the miner.
        QTest::newRow("writes switched off since") << none << none << none << none << 2900 << 3000 << "writes off" << right << 3 << info;
        QTest::newRow("not working") << none << o("{'msg':{'miner':{'working':'false'}}}") << none << none << 2900 << 3000 << "" << right << 4 << info;

        // The settings.
        const QStringList setting = reads.mid(0, 2);
        QTest::newRow("setting missing") << none << none << o("{'code':14}") << none << 2900 << 3000 << "" << right << 2 << setting;
        QTest::newRow("other power mode") << none << none << o("{'msg':{'power-mode':'low'}}") << none << 2900 << 3000 << "" << right << 4 << setting;
        // A limit already below the target is refused, since the command would raise it; the next
        // row shows that a limit above the target may be lowered.
        QTest::newRow("limit below target") << none << none << o("{'msg':{'power-limit':2900}}") << none << 2950 << 3000 << "" << right << 4 << setting;
        QTest::newRow("limit above target") << none << none << o("{'msg':{'power-limit':2950}}") << none << 2900 << 3000 << "" << right << 0 << all;
        // The base reply has no power member and passes, but one that is present must be a whole
        // JSON number.
        QTest::newRow("power as text") << none << none << o("{'msg':{'power':'3200'}}") << none << 2900 << 3000 << "" << right << 4 << setting;
        QTest::newRow("power not whole") << none << none << o("{'msg':{'power':3200.5}}") << none << 2900 << 3000 << "" << right << 4 << setting;

        // The status.
        QTest::newRow("status missing") << none << none << none << o("{'code':-1}") << 2900 << 3000 << "" << right << 2 << reads;
        QTest::newRow("warming up") << none << none << none << o("{'msg':{'summary':{'elapsed':300}}}") << 2900 << 3000 << "" << right << 4 << reads;
        // The same 300 s that are refused in the row above pass here, because the stored uptime is
        // 300 as well instead of 900.
        QTest::newRow("short uptime skips warm-up") << o("{'uptime':300}") << none << none << o("{'msg':{'summary':{'elapsed':300}}}") << 2900 << 3000 << "" << right << 0 << all;
        QTest::newRow("still tuning") << none << none << none << o("{'msg':{'summary':{'up-freq-finish':0}}}") << 2900 << 3000 << "" << right << 4 << reads;
        QTest::newRow("draw at the target") << none << none << none << o("{'msg':{'summary':{'power-realtime':2900}}}") << 2900 << 3000 << "" << right << 4 << reads;
        // 3000 W plus 3 % is 3090, which is still allowed; 3091 in the next row is not.
        QTest::newRow("draw 3 % above") << none << none << none << o("{'msg':{'summary':{'power-realtime':3090}}}") << 2900 << 3000 << "" << right << 0 << all;
        QTest::newRow("draw over 3 % above") << none << none << none << o("{'msg':{'summary':{'power-realtime':3091}}}") << 2900 << 3000 << "" << right << 4 << reads;
        QTest::newRow("draw missing") << none << none << none << o("{'msg':{'summary':{'power-realtime':null}}}") << 2900 << 3000 << "" << right << 4 << reads;
        // 2999.5 becomes 3000, leaving 2999 below the draw. Rounded down, the target would equal
        // the draw and be refused with 5. The row needs its own list because all ends in 2900.
        QTest::newRow("2999.5 W rounds up") << o("{'watts':2999.5}") << none << none << none << 2999 << 3000 << "" << right << 0
                                            << reads + QStringList{probe, "set.miner.power 2999"};

        // The session and the command.
        const QStringList session = reads + QStringList{probe};
        // The factory password is turned down after the probe and before the write, whereas a
        // merely wrong one in the next row is noticed only through the write itself.
        QTest::newRow("factory password") << none << none << none << none << 2900 << 3000 << "" << QString(WhatsMinerApi::factoryPassword) << 6 << session;
        QTest::newRow("wrong password") << none << none << none << none << 2900 << 3000 << "" << "not-it" << 6 << all;
        QTest::newRow("miner refuses") << none << none << none << none << 2900 << 3000 << "error" << right << 7 << all;
        // The write did reach the miner, so this outcome has its own code, apart from the refusal
        // in the row above.
        QTest::newRow("no reply") << none << none << none << none << 2900 << 3000 << "silent" << right << 8 << all;
        QTest::newRow("probe fails") << none << none << none << none << 2900 << 3000 << "probe" << right << 2 << session;
        // Nothing arrives on port 4433, and steps() also checks that port 4028 stays unused, so
        // there is no fallback to the older API.
        QTest::newRow("only api v2") << none << none << none << none << 2900 << 3000 << "v2" << right << 2 << nothing;
    }

    void steps()
    {
        QFETCH(QJsonObject, device);
        QFETCH(QJsonObject, info);
        QFETCH(QJsonObject, setting);
        QFETCH(QJsonObject, status);
        QFETCH(int, target);
        QFETCH(int, reference);
        QFETCH(QString, fault);
        QFETCH(QString, password);
        QFETCH(int, code);
        QFETCH(QStringList, sent);

        // A new simulator for each row, so the request lists hold nothing from earlier rows.
        Sim::Simulator sim;
        Sim::Miner &miner = TestKit::addMiner(sim);
        // The last argument repeats the param of the read; the later probe sends the same command
        // with "system,salt".
        miner.setReply(4433, "get.device.info", Sim::Reply::json(merged(TestKit::object(infoReply), info)), "network,system,miner");
        miner.setReply(4433, "get.miner.setting", Sim::Reply::json(merged(TestKit::object(settingReply), setting)));
        miner.setReply(4433, "get.miner.status", Sim::Reply::json(merged(TestKit::object(statusReply), status)), "summary");
        Sim::WriteSettings w;
        // A fault word that matches none of these comparisons leaves the simulator healthy without
        // any warning, so a new word in the table needs a branch here.
        w.v3 = fault != "v2";
        w.writes = fault != "writes off";
        if (fault == "error")
            w.errors.insert("set.miner.power", -1);
        if (fault == "silent")
            w.silent.insert("set.miner.power");
        if (fault == "probe")
            w.probeCode = -1;
        Sim::WhatsMinerWrite &api = sim.addWriteApi(miner, w);
        QString error;
        QVERIFY2(sim.start(&error), qPrintable(error));

        // The local variable hides the function of the same name even in its own initialiser,
        // hence the leading ::. The address goes in before the row's patch, so a row can still
        // replace ip.
        const Device reading = DeviceJson::device(merged(::reading(miner.address()), device));
        // The result is compared first, and a failing QCOMPARE leaves the function, so a wrong
        // code is reported without the wire comparison.
        QCOMPARE(WattCommand::reduce(reading, {"admin", password}, target, reference), code);
        QCOMPARE(wire(miner), sent);
        QVERIFY(miner.requests(4028).isEmpty());
        // Five requests mean that the write was sent, also in the rows where it fails. Shorter
        // exchanges have no write entry to inspect.
        if (sent.size() == all.size()) {
            // The limit goes out as a JSON integer on an authenticated request.
            const Sim::WhatsMinerWrite::Entry last = api.log().last();
            QCOMPARE(last.request.value("cmd").toString(), QString("set.miner.power"));
            // Checked on the raw bytes because wire() prints parsed JSON, where 2900 and 2900.0
            // look alike.
            QVERIFY(miner.requests(4433).last().raw.contains(",\"param\":" + QByteArray::number(target) + ','));
            // Written as a comparison so that the wrong-password row expects an unauthenticated
            // entry.
            QCOMPARE(last.authenticated, password == w.password);
        }
    }

    // The real replies of an M60S pass the checks on a reading of the same miner.
    void realReplies()
    {
        const QByteArray info = TestKit::fixture("whatsminer-m60s-vk40-api3.0.2-get.device.info.json");
        const QByteArray summary = TestKit::fixture("whatsminer-m60s-vk40-api3.0.2-get.miner.status-summary.json");
        // Without the fixtures the test is skipped instead of failing.
        if (info.isEmpty() || summary.isEmpty())
            QSKIP("the real miner replies are absent");
        Sim::Simulator sim;
        Sim::Miner &miner = TestKit::addMiner(sim);
        miner.setReply(4433, "get.device.info", Sim::Reply::raw(info), "network,system,miner");
        // Unlike the other two replies, this one is made up; its limit of 3600 lies above the
        // target of 3000 and so permits it.
        miner.setReply(4433, "get.miner.setting", Sim::Reply::json(TestKit::object(
            "{'code':0,'desc':'get.miner.setting','msg':{'power-mode':'normal','power-limit':3600}}")));
        miner.setReply(4433, "get.miner.status", Sim::Reply::raw(summary), "summary");
        sim.addWriteApi(miner, {});
        QString error;
        QVERIFY2(sim.start(&error), qPrintable(error));
        // Filled in by hand to agree with the recorded replies; a different fixture needs a
        // matching MAC, model, firmware and API version here.
        Device d;
        d.ip = miner.address();
        d.brand = "WhatsMiner";
        d.model = "WhatsMiner M60S_VK40";
        d.mac = "ce0201008c36";
        d.firmware = "20251209.16.Rel2";
        d.mode = "Normal";
        d.watts = 3156;
        d.uptime = 50000;
        d.online = true;
        d.apiVersion = "3.0.2";
        d.apiSwitch = 1;
        // 3000 is below the draw of 3156 and above 90 % of it, about 2840, so the target passes
        // the wattage checks.
        QCOMPARE(WattCommand::reduce(d, {"admin", "Farm-Pass1"}, 3000, 3156), 0);
        QCOMPARE(wire(miner).last(), QString("set.miner.power 3000"));
    }
};

// Runs with a QCoreApplication, which needs no display. The moc file is included after it because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestWattCommand)
#include "test_wattcommand.moc"
