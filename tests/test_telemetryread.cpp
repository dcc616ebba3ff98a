/*
 * Exercises the reading of a miner over the network at two levels. The lower-level tests pass a
 * scripted function to Telemetry::detail in place of the network, so they can assert the exact
 * requests, their order and their timeouts. The other tests add miners and web panels to a
 * simulator, call start(), run Telemetry::read against it, and then compare both the returned
 * Device and the requests the simulator logged. The simulator and the process-wide network
 * provider are set back around every test, so each test has to build its own miners first.
 */
#include "brandprofiles.h"
#include "nettables.h"
#include "simulator.h"
#include "telemetryread.h"
#include "testkit.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QThreadPool>
#include <QtConcurrent>
#include <QtTest>

#include <linux/neighbour.h>

#include <memory>

using Telemetry::detail::Rpc;

namespace {

// One logged request. The address is not kept, as each recorder here serves the read of a single
// device.
struct Call {
    quint16 port = 0;
    QJsonObject request;
    int timeout = 0;
};

// Watches the TCP API requests of one read: each call is logged, then answered by the
// given function (nothing by default, as from an address where nothing listens).
class Recorder {
public:
    using Answer = std::function<QJsonObject(quint16, const QJsonObject &)>;

    // The returned function copies the answer but holds a plain pointer to this recorder, so the
    // recorder must outlive every read that uses the function.
    Rpc rpc(Answer answer = {})
    {
        return [this, answer](const QString &, quint16 port, const QJsonObject &request, int timeout) {
            {
                // The lock covers the append only. The answer function runs after it is released,
                // so it may call log() without a deadlock.
                QMutexLocker locker(&lock);
                calls.append({port, request, timeout});
            }
            return answer ? answer(port, request) : QJsonObject();
        };
    }

    // Returns a copy taken under the lock, so a test can walk through it even if further calls
    // were still being logged.
    QVector<Call> log()
    {
        QMutexLocker locker(&lock);
        return calls;
    }

private:
    QMutex lock;
    QVector<Call> calls;
};

// The texts passed here quote strings with single quotes, which strict JSON does not allow, so
// they cannot go to QJsonDocument directly.
QJsonObject json(const char *text)
{
    return TestKit::object(text);
}

// This reply alone is enough for a read to name the brand, which answeredMinerKeepsTheUsualTimeout
// relies on.
const char *const s19Stats = "{'STATUS':[{'STATUS':'S','Description':'bmminer 1.0.0'}],'STATS':[{'BMMiner':'1.0.0',"
                             "'Type':'Antminer S19','CompileTime':'Mon Aug  1 10:00:00 CST 2022'},{'Elapsed':7200,"
                             "'GHS 5s':95000.5,'GHS av':94000,'fan1':5400,'fan2':5460,'temp1':61,'temp2':63}]}";
// The current rate is a string here but a number in the stats reply above, so a read meets both
// forms.
const char *const s19Summary = "{'STATUS':[{'STATUS':'S'}],'SUMMARY':[{'Elapsed':7200,'GHS 5s':'95000.5',"
                               "'GHS av':94000}]}";
// The scheme is expected to be cut off: this URL has to come out as "pool.example:3333" in the
// device.
const char *const s19Pools = "{'STATUS':[{'STATUS':'S'}],'POOLS':[{'POOL':0,'URL':'stratum+tcp://pool.example:3333',"
                             "'User':'farm.s19','Status':'Alive','Stratum Active':true}]}";

// The form Device::mac is compared in: twelve lower-case digits without separators. It is the
// address that the panel below writes as AA:BB:CC:DD:EE:01.
const QString s19Mac = QStringLiteral("aabbccddee01");

// Describes the same miner as the API replies above (7200 elapsed, 95000.5 GH/s, fans at 5400 and
// 5460) and adds what they lack: the MAC and the miner mode. Mode 0 is expected to read as
// "Normal", mode 1 as "Sleep".
Sim::HttpPanel s19Panel(const QString &password)
{
    Sim::HttpPanel panel;
    panel.password = password;
    panel.systemInfo = "{\"minertype\":\"Antminer S19\",\"macaddr\":\"AA:BB:CC:DD:EE:01\","
                       "\"system_filesystem_version\":\"Mon Aug  1 10:00:00 CST 2022\"}";
    panel.stats = "{\"STATUS\":{\"STATUS\":\"S\"},\"STATS\":[{\"elapsed\":7200,\"rate_5s\":95000.5,"
                  "\"rate_avg\":94000,\"rate_unit\":\"GH/s\",\"fan\":[5400,5460],\"miner-mode\":0}]}";
    return panel;
}

// The JSON reply of a command in one of the simulator's brand profiles.
QJsonValue profileReply(const QString &profile, const QString &command)
{
    // The directory is a string literal set by the build, so the profiles are read from the source
    // tree and that tree has to be present when the test runs.
    QFile file(QStringLiteral(QUILBEX_SOURCE_DIR "/sim/profiles/") + profile + QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A missing key gives an empty object or array at each step, so a profile without replies for
    // port 4028 just leaves the loop without a round.
    const QJsonArray replies
        = QJsonDocument::fromJson(file.readAll()).object()["ports"].toObject()["4028"].toObject()["replies"].toArray();
    for (const QJsonValue &reply : replies) {
        if (reply.toObject().value("cmd").toString() == command)
            return reply.toObject().value("json");
    }
    // An unknown command gives a null value, as does a file that cannot be opened. Callers have to
    // check the result, for instance with isObject(), before they use it as a reply.
    return {};
}

// A request names its command under either "cmd" or "command", and the absent key adds an empty
// string. Both {"cmd":"devs"} and {"command":"devs"} therefore give "devs", which lets tests match
// a command whatever form it was sent in.
QString requestName(const QJsonObject &request)
{
    return request.value(QStringLiteral("cmd")).toString() + request.value(QStringLiteral("command")).toString();
}

} // namespace

// Qt Test calls init() before and cleanup() after each test function, and again for each row of a
// _data table, so rows do not share a simulator either.
class TestTelemetryRead : public QObject {
    Q_OBJECT

private:
    // Has the same password as the default of addS19(), so it is the right login for that panel
    // unless a test passes another password.
    const Login web{QStringLiteral("root"), QStringLiteral("hunter2x")};
    std::unique_ptr<Sim::Simulator> sim;

    // An S19 whose TCP API and web panel answer; its API gives no MAC.
    Sim::Miner &addS19(const QString &password = QStringLiteral("hunter2x"))
    {
        Sim::Miner &miner = TestKit::addMiner(*sim);
        miner.setReply(4028, "stats", Sim::Reply::json(json(s19Stats)));
        miner.setReply(4028, "summary", Sim::Reply::json(json(s19Summary)));
        miner.setReply(4028, "pools", Sim::Reply::json(json(s19Pools)));
        // The panel sits at the miner's own address. Tests that need a different panel call
        // addPanel again for that address before start().
        sim->addPanel(miner.address(), s19Panel(password));
        return miner;
    }

    // Ends the whole run through qFatal when the profile cannot be loaded. QVERIFY cannot be used
    // here, since it returns without a value and this function has to return a reference.
    Sim::Miner &addProfile(const QString &profile)
    {
        const QString ip = TestKit::loopbackAddress();
        QString error;
        if (!sim->configure(TestKit::profileConfig(ip, profile), QString(), &error))
            qFatal("%s", qPrintable(error));
        return *sim->miner(ip);
    }

    // Call it once the miners and panels of the test are in place. The web panels listen on port
    // 80, one of the low ports that normally need privileges to open.
    void start()
    {
        QString error;
        QVERIFY2(sim->start(&error), qPrintable(error + " (port 80 needs root)"));
    }

private slots:
    void init() { sim = std::make_unique<Sim::Simulator>(); }
    void cleanup()
    {
        sim.reset();
        // A failing QVERIFY leaves its test at once, so the provider is taken back here and not at
        // the end of the tests that set it. Otherwise the next test would see their neighbour
        // tables.
        Platform::setNetProvider({});
    }

    // Fixes how long a silent address may hold up a read. The first request to port 4028 may wait
    // 1800; after its silence the next two on that port get only 500 each. Port 4433 has not been
    // tried yet and gets 1800 again, so the waits add up to 4600 at most.
    void nothingListeningGetsFourRequests()
    {
        Recorder recorder;
        // The web login is the second argument here but the third in Telemetry::read. The expected
        // MAC and the expected brand come last before the request function.
        const Device d = Telemetry::detail::read("127.0.0.1", web, {}, {}, {}, recorder.rpc());
        const QVector<Call> log = recorder.log();
        QCOMPARE(log.size(), 4);
        QCOMPARE(log.at(0).port, quint16(4028));
        QCOMPARE(log.at(0).request, json("{'command':'summary'}"));
        QCOMPARE(log.at(0).timeout, 1800);
        QCOMPARE(log.at(1).request, json("{'command':'stats'}"));
        QCOMPARE(log.at(1).timeout, 500);
        QCOMPARE(log.at(2).request, json("{'cmd':'summary'}"));
        QCOMPARE(log.at(2).timeout, 500);
        QCOMPARE(log.at(3).port, quint16(4433));
        QCOMPARE(log.at(3).request, json("{'cmd':'get.device.info','param':'miner'}"));
        QCOMPARE(log.at(3).timeout, 1800);

        QCOMPARE(d.ip, QString("127.0.0.1"));
        QVERIFY(!d.online);
        QVERIFY(d.brand.isEmpty() && d.model.isEmpty() && d.mac.isEmpty());
        // A rate of -1 stands for "not known". It must stay distinct from 0, which the tests below
        // expect for a miner that sleeps or is switched off.
        QCOMPARE(d.rate, -1.0);
        // A web login was passed, yet access stays 0 because no miner was found.
        QCOMPARE(int(d.access), 0);
    }

    // With an expected MAC and brand, each of the four requests may wait 2600 and none is cut to
    // 500 after a silence. That is 10400 in all, against 4600 for an unknown address. The MAC is
    // given with dashes, a form that has to be accepted too.
    void knownDeviceWaitsLonger()
    {
        Recorder recorder;
        const Device d = Telemetry::detail::read("127.0.0.1", web, {}, "AA-BB-CC-DD-EE-01", "Antminer", recorder.rpc());
        QVERIFY(!d.online);
        const QVector<Call> log = recorder.log();
        QCOMPARE(log.size(), 4);
        for (const Call &call : log)
            QCOMPARE(call.timeout, 2600);
    }

    void answeredMinerKeepsTheUsualTimeout()
    {
        // "summary" is silent, "stats" answers: the later 4028 requests are not shortened.
        Recorder recorder;
        const Device d = Telemetry::detail::read("127.0.0.1", {}, {}, {}, {},
                                                 recorder.rpc([](quint16 port, const QJsonObject &request) {
                                                     if (port == 4028 && requestName(request) == "stats")
                                                         return json(s19Stats);
                                                     return QJsonObject();
                                                 }));
        QCOMPARE(d.brand, QString("Antminer"));
        QVERIFY(d.online);
        const QVector<Call> log = recorder.log();
        // The answer to "stats" ends the probing, so neither the "cmd" form of "summary" nor port
        // 4433 is tried. "stats" itself still had the short wait, since the silence of "summary"
        // came before it.
        QCOMPARE(log.size(), 3);
        QCOMPARE(log.at(1).timeout, 500);
        QCOMPARE(log.at(2).request, json("{'command':'pools'}"));
        QCOMPARE(log.at(2).timeout, 1800);
    }

    void refusedWithoutSending_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("mac");
        // Some parsers take a leading zero as octal, which would turn 010 into 8 and send the
        // requests to another host.
        QTest::newRow("leading zero") << "192.168.1.010" << "";
        QTest::newRow("leading blank") << " 192.168.1.10" << "";
        QTest::newRow("public") << "8.8.8.8" << "";
        QTest::newRow("not an address") << "miner" << "";
        QTest::newRow("expected MAC not a MAC") << "127.0.0.1" << "AA:BB";
        // The lowest bit of the first byte, 01, marks a group address, which cannot belong to a
        // single device.
        QTest::newRow("expected MAC a group address") << "127.0.0.1" << "01:00:5E:00:00:FB";
    }
    void refusedWithoutSending()
    {
        QFETCH(QString, address);
        QFETCH(QString, mac);
        Recorder recorder;
        const Device d = Telemetry::detail::read(address, web, {}, mac, {}, recorder.rpc());
        QVERIFY(recorder.log().isEmpty());
        // The address comes back exactly as given, even when it is refused, so a caller can match
        // the result to its request.
        QCOMPARE(d.ip, address);
        QVERIFY(!d.online);
        QCOMPARE(int(d.access), 0);
    }

    void collectOrderForWhatsMinerV2()
    {
        // A WhatsMiner on API 2.x with rates: no v3 command; pools, devs, psu in the command form.
        const QJsonObject summary = json("{'STATUS':[{'STATUS':'S','Description':'cgminer 4.9.2'}],'SUMMARY':[{"
                                         "'Elapsed':25000,'MHS av':125000000.0,'HS RT':124500000.0,'Power Mode':'Normal',"
                                         "'Fan Speed In':5400,'Fan Speed Out':5280,'MAC':'D4:01:02:03:04:05'}]}");
        const QJsonObject details
            = json("{'STATUS':[{'STATUS':'S'}],'DEVDETAILS':[{'Name':'SM','Model':'M50S','Driver':'bitmicro'}]}");
        const QJsonObject version = json("{'STATUS':'S','Code':131,'Msg':{'api_ver':'2.0.5','fw_ver':'20230803.11'}}");
        QVector<QString> sent;
        const Telemetry::Packets p
            = Telemetry::detail::collect("127.0.0.1", [&](quint16 port, const QJsonObject &request) -> QJsonObject {
                  // Compact JSON keeps port and request on one line, so the whole sequence can be
                  // compared as a list of strings.
                  sent.append(QString::number(port) + ' ' + QJsonDocument(request).toJson(QJsonDocument::Compact));
                  const QString name = requestName(request);
                  if (name == "summary")
                      return summary;
                  if (name == "devdetails")
                      return details;
                  if (name == "get_version")
                      return version;
                  // An empty object means no answer. Here that applies to "stats", "pools", "devs"
                  // and "get_psu".
                  return {};
              });
        // "summary" was answered in the "command" form, so the general commands keep that form,
        // while "get_version" and "get_psu" go out with "cmd". A request without an answer neither
        // ends the sequence nor is sent again in the other form.
        const QVector<QString> expected{
            "4028 {\"command\":\"summary\"}",
            "4028 {\"command\":\"stats\"}",
            "4028 {\"command\":\"devdetails\"}",
            "4028 {\"cmd\":\"get_version\"}",
            "4028 {\"command\":\"pools\"}",
            "4028 {\"command\":\"devs\"}",
            "4028 {\"cmd\":\"get_psu\"}",
        };
        QCOMPARE(sent, expected);
        QCOMPARE(p.getVersion, version);
        QVERIFY(p.systemInfo.isEmpty() && p.webStats.isEmpty() && !p.stopped);
    }

    void collectFallsBackToTheCmdForm()
    {
        const QJsonObject summary = json("{'STATUS':[{'STATUS':'S'}],'SUMMARY':[{'Elapsed':5,'MHS av':1000.0}]}");
        QVector<QJsonObject> sent;
        const Telemetry::Packets p
            = Telemetry::detail::collect("127.0.0.1", [&](quint16 port, const QJsonObject &request) -> QJsonObject {
                  // Only port 4028 is recorded, so that a request to another port cannot shift the
                  // positions checked below.
                  if (port == 4028)
                      sent.append(request);
                  // Silent for everything except "summary" in the "cmd" form. The first two
                  // requests, "summary" and "stats" in the "command" form, thus fail, and the
                  // third one decides the form.
                  return request.contains("cmd") && requestName(request) == "summary" ? summary : QJsonObject();
              });
        QCOMPARE(p.summary, summary);
        // Guards the at() calls below, which must not go past the end. The exact number of
        // requests is left open.
        QVERIFY(sent.size() >= 4);
        QCOMPARE(sent.at(2), json("{'cmd':'summary'}"));
        QCOMPARE(sent.at(3), json("{'cmd':'devdetails'}")); // the later requests keep the cmd form
    }

    void recoverBoardsChecksTheMacFirst_data()
    {
        QTest::addColumn<QString>("replyMac");
        QTest::addColumn<bool>("recovered");
        QTest::newRow("same MAC") << "D4:01:02:03:04:05" << true;
        QTest::newRow("other MAC") << "D4:01:02:03:04:06" << false;
    }
    // Boards may only be filled in from the device they belong to. The MAC is asked for first, and
    // the board list is requested only if it matches; the expected MAC is in lower case and the
    // reply in upper case, so case must not matter.
    void recoverBoardsChecksTheMacFirst()
    {
        QFETCH(QString, replyMac);
        QFETCH(bool, recovered);
        Device d;
        d.ip = "127.0.0.1";
        d.online = true;
        d.brand = "WhatsMiner";
        d.model = "WhatsMiner M50S";
        // The two boards add up to 83300000 MH/s, close to the 83000000 that the summary below
        // reports for the whole miner.
        const QJsonObject devs = json("{'STATUS':[{'STATUS':'S'}],'DEVS':[{'ASC':0,'Slot':0,'MHS av':41500000.0,"
                                      "'Effective Chips':135,'Temperature':65},{'ASC':1,'Slot':1,'MHS av':41800000.0,"
                                      "'Effective Chips':135,'Temperature':66}]}");
        // p.devs is left empty on purpose: it is the gap that recoverBoards has to fill, in place,
        // in the packets passed to it.
        Telemetry::Packets p;
        p.summary = json("{'STATUS':[{'STATUS':'S'}],'SUMMARY':[{'MHS av':83000000.0,'Power Mode':'Normal',"
                         "'Fan Speed In':5400}]}");
        QVector<QJsonObject> sent;
        const bool result = Telemetry::detail::recoverBoards(
            p, d, "d4:01:02:03:04:05", [&](quint16, const QJsonObject &request) -> QJsonObject {
                sent.append(request);
                if (requestName(request) == "get_miner_info") {
                    QJsonObject msg{{"mac", replyMac}};
                    return QJsonObject{{"STATUS", "S"}, {"Code", 131}, {"Msg", msg}};
                }
                // Every other request gets the board list, so a board request sent despite a wrong
                // MAC would fill p.devs and fail the checks below.
                return devs;
            });
        QCOMPARE(result, recovered);
        QCOMPARE(sent.first(), json("{'cmd':'get_miner_info','info':'mac'}"));
        // Two requests are the MAC and then the boards; with another MAC the first one is also the
        // last.
        QCOMPARE(sent.size(), recovered ? 2 : 1);
        QCOMPARE(p.devs.isEmpty(), !recovered);
    }

    void s19WithWebLogin()
    {
        Sim::Miner &miner = addS19();
        start();
        const Device d = Telemetry::read(miner.address(), {}, web, {}, {}, {});
        QVERIFY(d.online);
        QCOMPARE(d.brand, QString("Antminer"));
        QCOMPARE(d.model, QString("Antminer S19"));
        QCOMPARE(int(d.access), int(Device::readable));
        QCOMPARE(d.mac, s19Mac); // from the system info page
        QCOMPARE(d.pool, QString("pool.example:3333"));
        QCOMPARE(d.mode, QString("Normal"));
        QVERIFY(!d.webOnly && !d.retried);
        QVERIFY(d.health.checked.isValid());
        QCOMPARE(d.health.ip, miner.address());
        QCOMPARE(sim->panel(miner.address())->requests().size(), 4); // two pages, each challenged once
    }

    void profileLoginForTheMacWins()
    {
        // The web login is wrong, the access profile of the miner's MAC (from the neighbour
        // table) is right.
        Sim::Miner &miner = addS19();
        start();
        const quint32 ip = QHostAddress(miner.address()).toIPv4Address();
        Platform::NetProvider provider;
        provider.routeTo = [](quint32) {
            Platform::RouteLookup route;
            // The interface index has to equal the one in the neighbour entry below, which ties
            // the route to that entry.
            route.index = 7;
            return std::optional<Platform::RouteLookup>(route);
        };
        // The address is captured by value, because the provider stays installed until cleanup(),
        // after the locals of this test are gone.
        provider.neighbours = [ip] {
            return std::optional<Platform::NeighbourTable>(
                {Platform::Neighbour{7, ip, QByteArray::fromHex("aabbccddee01"), NUD_REACHABLE}});
        };
        Platform::setNetProvider(provider);
        QMap<QString, Login> profiles;
        // Profile keys are "MAC/" and twelve upper-case digits, unlike Device::mac, which is in
        // lower case.
        profiles.insert("MAC/AABBCCDDEE01", web);
        const Device d = Telemetry::read(miner.address(), {}, Login{"root", "wrong"}, profiles, {}, {});
        // The panel accepts only the profile's password, so "readable" proves that the profile was
        // used and not the web login passed beside it.
        QCOMPARE(int(d.access), int(Device::readable));
        QCOMPARE(d.mac, s19Mac);
    }

    // The TCP API still answers, so the miner counts as online. The MAC stays empty because only
    // the panel could have supplied it.
    void wrongWebPassword()
    {
        Sim::Miner &miner = addS19(QStringLiteral("other-password"));
        start();
        const Device d = Telemetry::read(miner.address(), {}, web, {}, {}, {});
        QVERIFY(d.online);
        QCOMPARE(int(d.access), int(Device::loginRejected));
        QVERIFY(d.mac.isEmpty());
        // The first page is requested once without and once with the login. After that refusal the
        // read gives up, where a right login leads to four requests.
        QCOMPARE(sim->panel(miner.address())->requests().size(), 2); // no second page
    }

    // A 403 or a demand for Basic authentication counts as a rejected login. A missing or
    // oversized page tells nothing about the login, so the access is only unconfirmed.
    void webPanelFaults_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("access");
        QTest::newRow("forbidden") << int(Sim::HttpPanel::Fault::forbidden) << int(Device::loginRejected);
        QTest::newRow("basic challenge") << int(Sim::HttpPanel::Fault::basic) << int(Device::loginRejected);
        QTest::newRow("not found") << int(Sim::HttpPanel::Fault::notFound) << int(Device::unconfirmed);
        QTest::newRow("oversized") << int(Sim::HttpPanel::Fault::oversized) << int(Device::unconfirmed);
    }
    void webPanelFaults()
    {
        QFETCH(int, fault);
        QFETCH(int, access);
        Sim::Miner &miner = addS19();
        Sim::HttpPanel panel = s19Panel(web.password);
        panel.fault = Sim::HttpPanel::Fault(fault);
        sim->addPanel(miner.address(), panel);
        start();
        const Device d = Telemetry::read(miner.address(), {}, web, {}, {}, {});
        QVERIFY(d.online);
        QCOMPARE(int(d.access), access);
        // Basic authentication would send the password merely base64-encoded. No request may carry
        // it, not even when the panel asks for it.
        for (const Sim::HttpRequest &request : sim->panel(miner.address())->requests())
            QVERIFY(!request.authorization.startsWith("Basic"));
    }

    void otherExpectedMac()
    {
        // A WhatsMiner whose API reports its MAC; the caller expected another miner.
        Sim::Miner &miner = addProfile("whatsminer-api2");
        start();
        const Device d = Telemetry::read(miner.address(), {}, web, {}, "AA:BB:CC:DD:EE:02", "WhatsMiner");
        QVERIFY(d.online);
        QCOMPARE(int(d.access), int(Device::unconfirmed));
        // The device keeps the MAC it reported itself; the expected one is not put in its place.
        QCOMPARE(d.mac, QString("c40828001122"));
        QVERIFY(!d.health.checked.isValid()); // no health check
        for (const Sim::Request &request : miner.requests()) {
            const QString name = requestName(request.command);
            // Neither the error codes nor the miner status may be asked for once the MAC turns out
            // to be another one.
            QVERIFY2(name != "get_error_code" && name != "status", qPrintable(name));
        }
    }

    // The expected MAC matches here and only the brand differs, which shows that a wrong brand is
    // enough by itself to leave the access unconfirmed. The detected brand is reported, not the
    // expected one.
    void otherExpectedBrand()
    {
        Sim::Miner &miner = addProfile("whatsminer-api2");
        start();
        const Device d = Telemetry::read(miner.address(), {}, web, {}, "C4:08:28:00:11:22", "Antminer");
        QCOMPARE(d.brand, QString("WhatsMiner"));
        QCOMPARE(int(d.access), int(Device::unconfirmed));
        QVERIFY(!d.health.checked.isValid());
    }

    // Without the TCP API a miner counts as online only if the panel accepts the login and the
    // neighbour table holds the expected MAC for its address. Each of the last three rows breaks
    // one of these conditions.
    void webOnlyAntminer_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("neighbourMac");
        QTest::addColumn<bool>("online");
        QTest::newRow("panel confirms the miner") << "hunter2x" << "aabbccddee01" << true;
        QTest::newRow("login rejected") << "wrong" << "aabbccddee01" << false;
        QTest::newRow("neighbour is another miner") << "hunter2x" << "aabbccddee09" << false;
        QTest::newRow("no neighbour entry") << "hunter2x" << "" << false;
    }
    void webOnlyAntminer()
    {
        QFETCH(QString, password);
        QFETCH(QString, neighbourMac);
        QFETCH(bool, online);
        Sim::Miner &miner = TestKit::addMiner(*sim);
        miner.unserve(4028); // the TCP API is closed
        miner.unserve(4433);
        sim->addPanel(miner.address(), s19Panel(web.password));
        start();
        const quint32 ip = QHostAddress(miner.address()).toIPv4Address();
        Platform::NetProvider provider;
        provider.routeTo = [](quint32) {
            Platform::RouteLookup route;
            route.index = 3;
            return std::optional<Platform::RouteLookup>(route);
        };
        provider.neighbours = [ip, neighbourMac] {
            Platform::NeighbourTable table;
            // Without a MAC the provider returns an empty table, not an empty optional: the lookup
            // worked but found no entry.
            if (!neighbourMac.isEmpty())
                table.append({3, ip, QByteArray::fromHex(neighbourMac.toLatin1()), NUD_STALE});
            return std::optional<Platform::NeighbourTable>(table);
        };
        Platform::setNetProvider(provider);

        const Device d = Telemetry::read(miner.address(), {}, Login{"root", password}, {}, "AA:BB:CC:DD:EE:01",
                                         "Antminer");
        QCOMPARE(d.online, online);
        QCOMPARE(d.webOnly, online);
        // A rejected login shows as 0 here and not as loginRejected, since the device as a whole
        // is reported offline.
        QCOMPARE(int(d.access), online ? int(Device::readable) : 0);
        if (online) {
            QCOMPARE(d.model, QString("Antminer S19"));
            QCOMPARE(d.mac, s19Mac);
            QCOMPARE(d.mode, QString("Normal"));
        } else {
            // The brand the caller expected must not be passed off as a detected one.
            QVERIFY(d.brand.isEmpty());
        }
    }

    void whatsMinerV2BoardsRetriedThroughDevs()
    {
        Sim::Miner &miner = addProfile("whatsminer-api2");
        const QJsonValue boards = profileReply("whatsminer-api2", "devs");
        // Stops here if the profile has no "devs" reply. The swap below would otherwise put in
        // nothing useful and the test would fail for a misleading reason.
        QVERIFY(boards.isObject());
        // The first board list comes back empty; the second read finds the boards.
        miner.setReply(4028, "devs", Sim::Reply::json(json("{'STATUS':[{'STATUS':'S'}],'DEVS':[]}")));
        // Shared because an atomic cannot be copied along with the lambda, and atomic because the
        // observer may run on a thread other than the test's.
        auto devsSeen = std::make_shared<std::atomic<int>>(0);
        // The observer is handed a const miner, so changing a reply takes a pointer of its own.
        Sim::Miner *target = &miner;
        miner.setObserver([devsSeen, boards, target](const Sim::Miner &, const Sim::Request &request) {
            // The counter goes up only for "devs", as && skips the rest for other commands. At the
            // second one the full list is put in place, which relies on the observer running
            // before the reply is chosen.
            if (requestName(request.command) == "devs" && ++*devsSeen == 2)
                target->setReply(4028, "devs", Sim::Reply::json(boards));
        });
        start();

        const Device d = Telemetry::read(miner.address(), {}, web, {}, "C4:08:28:00:11:22", "WhatsMiner");
        QVERIFY(d.online);
        QCOMPARE(d.brand, QString("WhatsMiner"));
        QVERIFY(d.retried);
        QVERIFY(!d.health.boards.isEmpty());
        QCOMPARE(int(d.access), 0);
        const QList<Sim::Request> log = miner.requests();
        int devs = 0;
        for (const Sim::Request &request : log) {
            if (requestName(request.command) == "devs")
                ++devs;
        }
        // One request from the normal read and one from the retry: boards that are still missing
        // must not lead to an endless loop of requests.
        QCOMPARE(devs, 2);
        QVERIFY(sim->panel(miner.address()) == nullptr);
    }

    // The TCP API of this miner still reports 95000.5 GH/s, but the sleep mode from the panel
    // takes precedence and the rate has to become 0.
    void sleepingAntminerIsNotChecked()
    {
        Sim::Miner &miner = addS19();
        Sim::HttpPanel panel = s19Panel(web.password);
        panel.stats = "{\"STATS\":[{\"miner-mode\":1}]}";
        sim->addPanel(miner.address(), panel);
        start();
        const Device d = Telemetry::read(miner.address(), {}, web, {}, {}, {});
        QCOMPARE(d.mode, QString("Sleep"));
        QCOMPARE(d.rate, 0.0);
        QVERIFY(d.health.checked.isValid());
        QCOMPARE(d.health.ip, miner.address());
        // A check would have found the zero hashrate of a miner mining for two hours.
        QVERIFY(!d.health.notes.contains("The current hashrate is zero."));
    }

    // The board list is as empty as in the retry test, but the status says that mining is off. An
    // empty list is then expected, so "devs" is sent once, not twice, and the read is not marked
    // as retried.
    void stoppedWhatsMinerIsOffWithoutRecovery()
    {
        Sim::Miner &miner = addProfile("whatsminer-api2");
        miner.setReply(4028, "status",
                       Sim::Reply::json(json("{'STATUS':'S','Code':131,'Msg':{'mineroff':'true'},'Description':''}")));
        miner.setReply(4028, "devs", Sim::Reply::json(json("{'STATUS':[{'STATUS':'S'}],'DEVS':[]}")));
        start();
        const Device d = Telemetry::read(miner.address(), {}, web, {}, "C4:08:28:00:11:22", "WhatsMiner");
        QVERIFY(d.online);
        QCOMPARE(d.mode, QString("Off"));
        QCOMPARE(d.rate, 0.0);
        QVERIFY(!d.retried);
        int devs = 0;
        for (const Sim::Request &request : miner.requests())
            devs += requestName(request.command) == "devs" ? 1 : 0;
        QCOMPARE(devs, 1);
    }

    // The rows and their expected values come from BrandProfiles; fetch() reads back the row that
    // is being run.
    void brandProfiles_data() { BrandProfiles::addRows(); }
    void brandProfiles()
    {
        const BrandProfiles::Row row = BrandProfiles::fetch();

        const QString ip = TestKit::loopbackAddress();
        QString error;
        QVERIFY2(sim->configure(TestKit::profileConfig(ip, row.profile), QString(), &error), qPrintable(error));
        start();

        // No login, profile, MAC or brand is given, so everything compared below has to come from
        // the replies of the profile alone.
        const Device d = Telemetry::read(ip, {}, {}, {}, {}, {});
        QVERIFY(d.online);
        QCOMPARE(d.ip, ip);
        QVERIFY(row.model.startsWith(d.brand));
        QCOMPARE(d.model, row.model);
        QCOMPARE(d.rate, row.rate);
        QCOMPARE(d.rateAverage, row.rateAverage);
        QCOMPARE(d.mode, row.mode);
        QCOMPARE(d.mac, row.mac);
        QCOMPARE(d.watts, row.watts);
        QVERIFY(d.uptime > 0);
        QVERIFY(!d.pool.isEmpty() && !d.worker.isEmpty());
        QCOMPARE(d.health.boards.size(), row.boards);
        QCOMPARE(d.health.source, row.source);
        QStringList codes;
        for (const MinerHealth::Event &e : d.health.events)
            codes.append(e.code);
        // Compared as lists, so the order of the events counts as well as their codes.
        QCOMPARE(codes, row.events);
        QVERIFY(d.health.checked.isValid());
        QCOMPARE(int(d.access), 0);
        QVERIFY(!d.retried && !d.webOnly);
    }

    // Runs 24 reads at once to show that they do not mix up their results. All the panels report
    // the same MAC, so the address is what tells the devices apart.
    void parallelReads()
    {
        constexpr int count = 24;
        QStringList addresses;
        for (int i = 0; i < count; ++i)
            addresses.append(addS19().address());
        start();
        QThreadPool pool;
        // One thread for each read. The default limit follows the number of processor cores and
        // could make the reads wait for each other.
        pool.setMaxThreadCount(count);
        QVector<QFuture<Device>> futures;
        for (const QString &address : addresses)
            futures.append(QtConcurrent::run(&pool, [address, this] {
                return Telemetry::read(address, {}, web, {}, {}, {});
            }));
        for (int i = 0; i < count; ++i) {
            // Waits for this read to finish. The futures are in the order of the addresses, so
            // index i belongs to the same miner in both lists, whichever read ends first.
            const Device d = futures.at(i).result();
            QCOMPARE(d.ip, addresses.at(i));
            QVERIFY(d.online);
            QCOMPARE(int(d.access), int(Device::readable));
            QCOMPARE(d.mac, s19Mac);
        }
    }
};

// Creates a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestTelemetryRead)
#include "test_telemetryread.moc"
