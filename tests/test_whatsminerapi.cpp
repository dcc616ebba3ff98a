/*
 * Checks the parts of WhatsMinerApi that decide without a miner's reply: which addresses count as
 * local, how the API switch is read from device information, and how a single JSON flag becomes a
 * mining state. Three tests run over tables of inputs and expected results. The last one calls
 * readMiningState with addresses that the local check refuses and expects a quick 0.
 */
#include "whatsminerapi.h"

#include <QJsonDocument>
#include <QtTest>

class TestWhatsMinerApi : public QObject {
    Q_OBJECT

private slots:
    void isLocalIpv4_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("local");
        QTest::newRow("172.31 top") << "172.31.255.254" << true;
        QTest::newRow("172.32 outside") << "172.32.0.1" << false;
        QTest::newRow("172.15 outside") << "172.15.255.255" << false;
        QTest::newRow("172.16 start") << "172.16.0.0" << true;
        QTest::newRow("loopback") << "127.0.0.1" << true;
        QTest::newRow("loopback block") << "127.200.3.4" << true;
        QTest::newRow("public") << "8.8.8.8" << false;
        QTest::newRow("10/8") << "10.255.0.1" << true;
        QTest::newRow("192.168") << "192.168.100.200" << true;
        QTest::newRow("192.169") << "192.169.0.1" << false;
        QTest::newRow("11.0.0.1") << "11.0.0.1" << false;
        QTest::newRow("ipv6") << "::1" << false;
        QTest::newRow("mapped ipv6") << "::ffff:192.168.1.1" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("name") << "miner.local" << false;
        QTest::newRow("out of range octet") << "192.168.1.256" << false;
    }

    void isLocalIpv4()
    {
        QFETCH(QString, address);
        QFETCH(bool, local);
        QCOMPARE(WhatsMinerApi::isLocalIpv4(address), local);
    }

    // Results are 1 for on, 0 for off, -1 when no section has the switch and -2 when a value is
    // unreadable or the two sections disagree.
    void apiSwitch_data()
    {
        QTest::addColumn<QByteArray>("info");
        QTest::addColumn<int>("expected");
        QTest::newRow("system true") << QByteArray(R"({"system":{"apiswitch":true}})") << 1;
        QTest::newRow("system false") << QByteArray(R"({"system":{"apiswitch":false}})") << 0;
        QTest::newRow("miner string 0") << QByteArray(R"({"miner":{"apiswitch":"0"}})") << 0;
        // Both values read well, as 1 and 0, but they contradict each other, so neither is
        // preferred.
        QTest::newRow("disagree after lower-casing")
            << QByteArray(R"({"system":{"apiswitch":1},"miner":{"apiswitch":"FALSE"}})") << -2;
        QTest::newRow("agree in different forms")
            << QByteArray(R"({"system":{"apiswitch":1},"miner":{"apiswitch":"TRUE"}})") << 1;
        // Of the numbers only 0 and 1 are accepted; 2 and 0.5 are not rounded or taken as true.
        QTest::newRow("number 2") << QByteArray(R"({"system":{"apiswitch":2}})") << -2;
        QTest::newRow("number 0.5") << QByteArray(R"({"system":{"apiswitch":0.5}})") << -2;
        // A null is a switch that is present but unreadable, so it gives -2 and not the -1 of a
        // missing one.
        QTest::newRow("null") << QByteArray(R"({"system":{"apiswitch":null}})") << -2;
        QTest::newRow("array") << QByteArray(R"({"miner":{"apiswitch":[1]}})") << -2;
        QTest::newRow("odd text") << QByteArray(R"({"miner":{"apiswitch":"on"}})") << -2;
        QTest::newRow("empty object") << QByteArray("{}") << -1;
        QTest::newRow("string True, empty miner") << QByteArray(R"({"system":{"apiswitch":"True"},"miner":{}})") << 1;
        // A section that is not an object is passed over, so the miner section alone gives the 0.
        QTest::newRow("section not an object") << QByteArray(R"({"system":"apiswitch","miner":{"apiswitch":0}})") << 0;
        // One readable section does not make up for an unreadable one.
        QTest::newRow("invalid second section")
            << QByteArray(R"({"system":{"apiswitch":true},"miner":{"apiswitch":"yes"}})") << -2;
    }

    void apiSwitch()
    {
        QFETCH(QByteArray, info);
        QFETCH(int, expected);
        // Text that does not parse becomes an empty object here, so a typing error in a row would
        // show up as -1.
        QCOMPARE(WhatsMinerApi::apiSwitch(QJsonDocument::fromJson(info).object()), expected);
    }

    // States are 2 for stopped, 1 for mining and 0 for unreadable. stoppedWhenTrue gives the
    // flag's sense: true means stopped for "mineroff" but mining for "working".
    void flag_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("stoppedWhenTrue");
        QTest::addColumn<int>("state");
        QTest::newRow("mineroff true") << QJsonValue(true) << true << 2;
        QTest::newRow("mineroff \"true\"") << QJsonValue(QStringLiteral("true")) << true << 2;
        QTest::newRow("mineroff \"false\"") << QJsonValue(QStringLiteral("false")) << true << 1;
        QTest::newRow("working false") << QJsonValue(false) << false << 2;
        QTest::newRow("working \"false\"") << QJsonValue(QStringLiteral("false")) << false << 2;
        QTest::newRow("working true") << QJsonValue(true) << false << 1;
        // Stricter than apiSwitch, which accepts "True" and the number 1: here only JSON booleans
        // and lower-case text are read.
        QTest::newRow("capitals do not read") << QJsonValue(QStringLiteral("True")) << true << 0;
        QTest::newRow("number 1 does not read") << QJsonValue(1) << true << 0;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << true << 0;
        // Undefined is what a QJsonObject lookup returns for a key that is not there.
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << false << 0;
    }

    void flag()
    {
        QFETCH(QJsonValue, value);
        QFETCH(bool, stoppedWhenTrue);
        QFETCH(int, state);
        QCOMPARE(WhatsMinerApi::detail::flag(value, stoppedWhenTrue), state);
    }

    // A public address is refused before anything is sent.
    void miningStateOfPublicAddress()
    {
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(WhatsMinerApi::readMiningState(QStringLiteral("8.8.8.8"), true), 0);
        QCOMPARE(WhatsMinerApi::readMiningState(QStringLiteral("not an address"), true), 0);
        // The limit covers both calls together, so waiting for a connection or a reply would
        // overrun it.
        QVERIFY(clock.elapsed() < 100);
    }
};

// Runs the tests without a GUI; the generated moc code is included because the class lives in this
// source file.
QTEST_GUILESS_MAIN(TestWhatsMinerApi)
#include "test_whatsminerapi.moc"
