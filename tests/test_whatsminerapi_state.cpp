// WhatsMinerApi::readMiningState against the miner simulator: the "status" reply on 4028,
// the API v3 device information on 4433, and what is (not) sent.
#include "simulator.h"
#include "testkit.h"
#include "whatsminerapi.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QtTest>

namespace {

constexpr quint16 barePort = 4028;
constexpr quint16 framedPort = 4433;

using TestKit::object;

// The log entries are compared with these whole objects, so an additional key in a command that is
// sent fails the tests.
const QJsonObject statusCommand{{"cmd", "status"}};
const QJsonObject infoCommand{{"cmd", "get.device.info"}, {"param", "miner"}};

} // namespace

// Each test starts a simulator of its own, so replies, faults and request logs do not carry over.
// The states are 2 for stopped, 1 for mining and 0 for not known. The miner's request log shows
// what was sent, which the returned state alone could not prove.
class TestWhatsMinerState : public QObject {
    Q_OBJECT

private slots:
    void statusReply_data();
    void statusReply();
    void v3Reply_data();
    void v3Reply();
    void statusDecidesBeforeV3();
    void unansweredStatusFallsToV3();
    void nonLocalAddressSendsNothing_data();
    void nonLocalAddressSendsNothing();
};

// A reply counts only with the number 131 under "Code", spelled that way, and an object under
// "Msg". In it "mineroff" is looked at before "btmineroff".
void TestWhatsMinerState::statusReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("state");

    // The flags contradict each other on purpose: "mineroff" says false, so the result is 1 and
    // "btmineroff" is not consulted.
    QTest::newRow("first flag that reads decides")
        << QByteArray("{\"Code\":131,\"Msg\":{\"mineroff\":\"false\",\"btmineroff\":\"true\"}}") << 1;
    QTest::newRow("mineroff true") << QByteArray("{\"Code\":131,\"Msg\":{\"mineroff\":\"true\"}}") << 2;
    QTest::newRow("mineroff JSON true") << QByteArray("{\"Code\":131,\"Msg\":{\"mineroff\":true}}") << 2;
    QTest::newRow("mineroff JSON false") << QByteArray("{\"Code\":131,\"Msg\":{\"mineroff\":false}}") << 1;
    QTest::newRow("other text, no v3") << QByteArray("{\"Code\":131,\"Msg\":{\"mineroff\":\"yes\"}}") << 0;
    // "TRUE" is not read as a flag, so the search goes on to "btmineroff", whose "false" gives 1.
    QTest::newRow("case-sensitive, btmineroff reads")
        << QByteArray("{\"Code\":131,\"Msg\":{\"mineroff\":\"TRUE\",\"btmineroff\":\"false\"}}") << 1;
    QTest::newRow("only btmineroff") << QByteArray("{\"Code\":131,\"Msg\":{\"btmineroff\":\"true\"}}") << 2;
    QTest::newRow("number flag") << QByteArray("{\"Code\":131,\"Msg\":{\"mineroff\":1}}") << 0;
    // The text "131" is not converted, so even a clear "mineroff" is ignored and the state stays
    // 0.
    QTest::newRow("Code as text") << QByteArray("{\"Code\":\"131\",\"Msg\":{\"mineroff\":\"true\"}}") << 0;
    QTest::newRow("other Code") << QByteArray("{\"Code\":14,\"Msg\":{\"mineroff\":\"true\"}}") << 0;
    QTest::newRow("lower-case code") << QByteArray("{\"code\":131,\"Msg\":{\"mineroff\":\"true\"}}") << 0;
    QTest::newRow("Msg not an object") << QByteArray("{\"Code\":131,\"Msg\":\"mineroff\"}") << 0;
    QTest::newRow("not JSON") << QByteArray("mineroff true") << 0;
}

// With the v3 query not allowed only "status" goes out, and only once.
void TestWhatsMinerState::statusReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, state);

    Sim::Simulator sim;
    Sim::Miner &miner = TestKit::addMiner(sim);
    // Sent as raw bytes because one of the rows is not JSON at all.
    miner.setReply(barePort, "status", Sim::Reply::raw(reply));
    // This reply would give state 1. If v3 were asked despite the false argument, the rows that
    // expect 0 would fail as well as the log size.
    miner.setReply(framedPort, "get.device.info", Sim::Reply::json(object("{\"code\":0,\"msg\":{\"miner\":{\"working\":\"true\"}}}")));
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));

    QCOMPARE(WhatsMinerApi::readMiningState(miner.address(), false), state);
    const QList<Sim::Request> log = miner.requests();
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.at(0).port, barePort);
    QCOMPARE(log.at(0).command, statusCommand);
}

// Here the keys are lower-case and the code has to be the number 0. A missing code, the text "0"
// or an error code makes the reply void, even if "working" is readable.
void TestWhatsMinerState::v3Reply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("state");

    QTest::newRow("working text false") << QByteArray("{\"code\":0,\"msg\":{\"miner\":{\"working\":\"false\"}}}") << 2;
    QTest::newRow("working JSON false") << QByteArray("{\"code\":0,\"msg\":{\"miner\":{\"working\":false}}}") << 2;
    QTest::newRow("working text true") << QByteArray("{\"code\":0,\"msg\":{\"miner\":{\"working\":\"true\"}}}") << 1;
    QTest::newRow("working JSON true") << QByteArray("{\"code\":0,\"msg\":{\"miner\":{\"working\":true}}}") << 1;
    QTest::newRow("working missing") << QByteArray("{\"code\":0,\"msg\":{\"miner\":{}}}") << 0;
    QTest::newRow("miner missing") << QByteArray("{\"code\":0,\"msg\":{}}") << 0;
    // The spelling matters as for "status": "False" is not read, so the state is 0 and not 2.
    QTest::newRow("working other text") << QByteArray("{\"code\":0,\"msg\":{\"miner\":{\"working\":\"False\"}}}") << 0;
    QTest::newRow("error code") << QByteArray("{\"code\":-1,\"msg\":{\"miner\":{\"working\":\"true\"}}}") << 0;
    QTest::newRow("code as text") << QByteArray("{\"code\":\"0\",\"msg\":{\"miner\":{\"working\":\"true\"}}}") << 0;
    QTest::newRow("code missing") << QByteArray("{\"msg\":{\"miner\":{\"working\":\"true\"}}}") << 0;
}

// "status" gives no state (an unknown command here), so the v3 device information decides.
void TestWhatsMinerState::v3Reply()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, state);

    Sim::Simulator sim;
    Sim::Miner &miner = TestKit::addMiner(sim);
    // The last argument is the same "miner" that infoCommand carries as its param.
    miner.setReply(framedPort, "get.device.info", Sim::Reply::raw(reply), "miner");
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));

    QCOMPARE(WhatsMinerApi::readMiningState(miner.address(), true), state);
    const QList<Sim::Request> log = miner.requests();
    // Exactly two requests, "status" first: no repeat of either, and v3 only after the bare port
    // has given no state.
    QCOMPARE(log.size(), 2);
    QCOMPARE(log.at(0).port, barePort);
    QCOMPARE(log.at(0).command, statusCommand);
    QCOMPARE(log.at(1).port, framedPort);
    QCOMPARE(log.at(1).command, infoCommand);
}

// The two replies contradict each other, stopped on "status" and working on v3. The result 2
// together with an empty log on the v3 port shows that v3 is not asked once "status" has answered,
// even though it is allowed.
void TestWhatsMinerState::statusDecidesBeforeV3()
{
    Sim::Simulator sim;
    Sim::Miner &miner = TestKit::addMiner(sim);
    miner.setReply(barePort, "status", Sim::Reply::json(object("{\"Code\":131,\"Msg\":{\"mineroff\":\"true\"}}")));
    miner.setReply(framedPort, "get.device.info", Sim::Reply::json(object("{\"code\":0,\"msg\":{\"miner\":{\"working\":\"true\"}}}")));
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));

    QCOMPARE(WhatsMinerApi::readMiningState(miner.address(), true), 2);
    QVERIFY(miner.requests(framedPort).isEmpty());
}

// A "status" that never answers costs its 1800 ms, then v3 is asked.
void TestWhatsMinerState::unansweredStatusFallsToV3()
{
    Sim::Simulator sim;
    Sim::Miner &miner = TestKit::addMiner(sim);
    Sim::Faults silent;
    // The port gives no answer at all, so the wait ends by its time limit and not by an error
    // reply.
    silent.silent = true;
    miner.setFaults(barePort, silent);
    miner.setReply(framedPort, "get.device.info", Sim::Reply::json(object("{\"code\":0,\"msg\":{\"miner\":{\"working\":\"false\"}}}")));
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(WhatsMinerApi::readMiningState(miner.address(), true), 2);
    const qint64 elapsed = clock.elapsed();
    // The lower limit allows 100 ms of timer slack below 1800 ms; the upper one leaves 1200 ms for
    // the v3 exchange and a slow machine.
    QVERIFY2(elapsed >= 1700 && elapsed <= 3000, qPrintable(QString("elapsed %1 ms").arg(elapsed)));
    QCOMPARE(miner.requests(framedPort).size(), 1);
}

// Addresses that the guard refuses; each of them would stay on this machine if sent.
void TestWhatsMinerState::nonLocalAddressSendsNothing_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("unspecified") << "0.0.0.0";
    QTest::newRow("IPv6 loopback") << "::1";
    // A marker, not an address: the test replaces it, since the simulated miner's address is known
    // only at run time.
    QTest::newRow("IPv4-mapped loopback") << "mapped";
    QTest::newRow("host name") << "localhost";
    QTest::newRow("empty") << "";
}

void TestWhatsMinerState::nonLocalAddressSendsNothing()
{
    QFETCH(QString, address);

    Sim::Simulator sim;
    Sim::Miner &miner = TestKit::addMiner(sim);
    // With this reply an address that slipped past the guard and reached the miner would give 2,
    // so the expected 0 cannot come from the miner.
    miner.setReply(barePort, "status", Sim::Reply::json(object("{\"Code\":131,\"Msg\":{\"mineroff\":\"true\"}}")));
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    if (address == "mapped")
        address = "::ffff:" + miner.address();

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(WhatsMinerApi::readMiningState(address, true), 0);
    // Far below the 1800 ms that a "status" without an answer takes, so a refusal after waiting
    // would fail too.
    QVERIFY2(clock.elapsed() < 200, qPrintable(QString("elapsed %1 ms").arg(clock.elapsed())));
    // Asked without a port, so the log has to be empty for 4028 and 4433 alike.
    QVERIFY(miner.requests().isEmpty());
}

// The moc include below is needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestWhatsMinerState)
#include "test_whatsminerapi_state.moc"
