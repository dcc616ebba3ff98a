#include "telemetryreaders.h"
#include "testkit.h"

#include <QJsonDocument>
#include <QtTest>

using namespace Telemetry::detail;

namespace {

using TestKit::array;
using TestKit::object;

Device device(const QString &brand, const QString &model)
{
    Device d;
    d.brand = brand;
    d.model = model;
    return d;
}

} // namespace

class TestTelemetryReaders : public QObject {
    Q_OBJECT

private slots:
    void number_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<double>("expected");
        QTest::newRow("number") << QJsonValue(7.25) << 7.25;
        QTest::newRow("zero") << QJsonValue(0) << 0.0;
        QTest::newRow("text") << QJsonValue(QStringLiteral("12.5")) << 12.5;
        QTest::newRow("true") << QJsonValue(true) << -1.0;
        QTest::newRow("negative") << QJsonValue(-3) << -1.0;
        QTest::newRow("negative text") << QJsonValue(QStringLiteral("-3")) << -1.0;
        QTest::newRow("nan text") << QJsonValue(QStringLiteral("nan")) << -1.0;
        QTest::newRow("inf text") << QJsonValue(QStringLiteral("inf")) << -1.0;
        QTest::newRow("1e18") << QJsonValue(1e18) << -1.0;
        QTest::newRow("just below 1e18") << QJsonValue(9.99e17) << 9.99e17;
        QTest::newRow("trailing unit") << QJsonValue(QStringLiteral("12.5 TH")) << -1.0;
        QTest::newRow("decimal comma") << QJsonValue(QStringLiteral("12,5")) << -1.0;
        QTest::newRow("empty text") << QJsonValue(QString()) << -1.0;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << -1.0;
        QTest::newRow("array") << QJsonValue(QJsonArray{1}) << -1.0;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << -1.0;
    }

    void number()
    {
        QFETCH(QJsonValue, value);
        QFETCH(double, expected);
        QCOMPARE(Telemetry::detail::number(value), expected);
    }

    void metricFirstUsable()
    {
        const QJsonObject o = object(R"({"a":-5,"b":0,"c":9})");
        QCOMPARE(metric(o, {"a", "b", "c"}), 0.0);
        QCOMPARE(metric(o, {"x", "c"}), 9.0);
        QCOMPARE(metric(o, {"x", "a"}), -1.0);
    }

    void text_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty then value") << QByteArray(R"({"a":"","b":"x"})") << "x";
        QTest::newRow("blanks then value") << QByteArray(R"({"a":"   ","b":"x"})") << "x";
        QTest::newRow("number 3.0") << QByteArray(R"({"a":3.0})") << "3";
        QTest::newRow("number 2.5") << QByteArray(R"({"a":2.5})") << "2.5";
        QTest::newRow("bool skipped") << QByteArray(R"({"a":true,"b":"y"})") << "y";
        QTest::newRow("simplified") << QByteArray(R"({"a":"  two\t\nwords  "})") << "two words";
        QTest::newRow("none") << QByteArray(R"({"a":null,"b":{}})") << "";
    }

    void text()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        QCOMPARE(Telemetry::detail::text(QJsonDocument::fromJson(json).object(), {"a", "b"}), expected);
    }

    void textIsCut()
    {
        QJsonObject o;
        o.insert(QStringLiteral("a"), QString(300, QLatin1Char('x')));
        QCOMPARE(Telemetry::detail::text(o, {"a"}).size(), 256);
    }

    void firstAndRows()
    {
        QCOMPARE(first(QJsonValue(object(R"({"a":1})"))).value(QStringLiteral("a")).toInt(), 1);
        QCOMPARE(first(QJsonValue(array(R"([{"a":2},{"a":3}])"))).value(QStringLiteral("a")).toInt(), 2);
        QVERIFY(first(QJsonValue(array("[1,{}]"))).isEmpty());
        QVERIFY(first(QJsonValue(QStringLiteral("x"))).isEmpty());
        QCOMPARE(rows(QJsonValue(object(R"({"a":1})"))).size(), 1);
        QCOMPARE(rows(QJsonValue(array("[{},{}]"))).size(), 2);
        QVERIFY(rows(QJsonValue(5)).isEmpty());
    }

    void mode_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("lower") << "low" << "Low";
        QTest::newRow("upper") << "NORMAL" << "Normal";
        QTest::newRow("sleep") << "sleep" << "Sleep";
        QTest::newRow("off") << "Off" << "Off";
        QTest::newRow("unknown") << "Turbo" << "";
        QTest::newRow("padded") << " High" << "";
    }

    void mode()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(Telemetry::detail::mode(input), expected);
    }

    void branded_data()
    {
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("expected");
        QTest::newRow("own spelling") << "Antminer" << "antminer S19 Pro" << "Antminer S19 Pro";
        QTest::newRow("equal") << "Antminer" << "ANTMINER" << "Antminer";
        QTest::newRow("empty") << "WhatsMiner" << "" << "WhatsMiner";
        QTest::newRow("without brand") << "WhatsMiner" << "M30S++V40" << "WhatsMiner M30S++V40";
        QTest::newRow("glued prefix") << "Avalon" << "AvalonMiner 1246" << "AvalonMiner 1246";
    }

    void branded()
    {
        QFETCH(QString, brand);
        QFETCH(QString, model);
        QFETCH(QString, expected);
        QCOMPARE(Telemetry::detail::branded(brand, model), expected);
    }

    void sensorList()
    {
        QJsonArray twenty;
        for (int i = 1; i <= 20; ++i)
            twenty.append(i * 10);
        QCOMPARE(Telemetry::detail::sensorList(twenty, 200),
                 QStringLiteral("10 / 20 / 30 / 40 / 50 / 60 / 70 / 80 / 90 / 100 / 110 / 120 / 130 / 140 / 150 / 160"));
        // Skipped values do not count towards the sixteen.
        QJsonArray mixed{-1, 500, QStringLiteral("x")};
        for (int i = 0; i < 16; ++i)
            mixed.append(1);
        QCOMPARE(Telemetry::detail::sensorList(mixed, 200).split(QStringLiteral(" / ")).size(), 16);
        QCOMPARE(Telemetry::detail::sensorList(QJsonArray{62.456789, 200, 200.5}, 200), QStringLiteral("62.457 / 200"));
        QCOMPARE(Telemetry::detail::sensorList(QJsonArray{123456.0}, 200000), QStringLiteral("1.2346e+05"));
        QCOMPARE(Telemetry::detail::sensorList(QJsonArray{}, 200), QString());
    }

    void indexed_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("expected");
        QTest::newRow("fan_num keeps a stopped fan") << QByteArray(R"({"fan_num":2,"fan1":0,"fan2":5800,"fan3":6000})")
                                                     << "fan" << "0 / 5800";
        QTest::newRow("without fan_num zero is dropped") << QByteArray(R"({"fan1":0,"fan2":5800})") << "fan" << "5800";
        QTest::newRow("fan_num above 16") << QByteArray(R"({"fan_num":40,"fan1":1,"fan17":2})") << "fan" << "1";
        QTest::newRow("fractional fan_num below one") << QByteArray(R"({"fan_num":0.5,"fan1":4000})") << "fan" << "";
        QTest::newRow("fan_num as text") << QByteArray(R"({"fan_num":"1","fan1":"3000","fan2":7})") << "fan" << "3000";
        // Fans keyed by header position (S9): the counted keys stand still, later ones turn.
        QTest::newRow("fans by header position") << QByteArray(R"({"fan_num":2,"fan1":0,"fan2":0,"fan5":3720,"fan6":2400})")
                                                 << "fan" << "3720 / 2400";
        QTest::newRow("counted fans all stopped") << QByteArray(R"({"fan_num":2,"fan1":0,"fan2":0})") << "fan" << "0 / 0";
        QTest::newRow("temps skip gaps") << QByteArray(R"({"temp1":60,"temp3":70,"temp16":71,"temp17":72})") << "temp"
                                         << "60 / 70 / 71";
        QTest::newRow("temp above limit") << QByteArray(R"({"temp1":255,"temp2":65})") << "temp" << "65";
        QTest::newRow("fan_num not for temps") << QByteArray(R"({"fan_num":2,"temp1":0,"temp2":50})") << "temp" << "50";
    }

    void indexed()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, prefix);
        QFETCH(QString, expected);
        const int limit = prefix == QLatin1String("fan") ? 50000 : 200;
        QCOMPARE(Telemetry::detail::indexed(QJsonDocument::fromJson(json).object(), prefix.toLatin1().constData(), limit),
                 expected);
    }

    void readPool_data()
    {
        QTest::addColumn<QByteArray>("pools");
        QTest::addColumn<QString>("pool");
        QTest::addColumn<QString>("worker");
        QTest::newRow("second active")
            << QByteArray(R"([{"URL":"stratum+tcp:\/\/a.example:3333","User":"w1","Stratum Active":false}, {"URL":"stratum+tcp:\/\/b.example:443","User":"w2","Stratum Active":true}, {"URL":"stratum+tcp:\/\/c.example:25","User":"w3","Stratum Active":true}])")
            << "b.example:443" << "w2";
        QTest::newRow("none active keeps first with address")
            << QByteArray(R"([{"URL":"","User":"w0"},{"URL":"a.example:1","User":"w1"},{"URL":"b.example:2","User":"w2"}])")
            << "a.example:1" << "w1";
        QTest::newRow("empty URL is not replaced by url")
            << QByteArray(R"([{"URL":"","url":"x.example:9","user":"w0"},{"url":"y.example:8","user":"w1"}])")
            << "y.example:8" << "w1";
        QTest::newRow("lower-case keys, active as stratum-active")
            << QByteArray(R"([{"url":"p1:1","account":"a1"},{"url":"p2:2","account":"a2","stratum-active":true}])")
            << "p2:2" << "a2";
        QTest::newRow("every part stripped")
            << QByteArray("[{\"URL\":\" stratum+ssl://user:secret@pool.example:700/path?x=1#frag \",\"User\":\"w\"}]")
            << "pool.example:700" << "w";
        QTest::newRow("active flag must be a JSON true")
            << QByteArray(R"([{"URL":"a:1","User":"w1"},{"URL":"b:2","User":"w2","Stratum Active":"true"}])") << "a:1"
            << "w1";
        QTest::newRow("worker as number") << QByteArray(R"([{"URL":"a:1","User":12345}])") << "a:1" << "12345";
        QTest::newRow("no pools") << QByteArray("[]") << "" << "";
    }

    void readPool()
    {
        QFETCH(QByteArray, pools);
        QFETCH(QString, pool);
        QFETCH(QString, worker);
        Device d;
        Telemetry::detail::readPool(d, QJsonDocument::fromJson(pools).array());
        QCOMPARE(d.pool, pool);
        QCOMPARE(d.worker, worker);
    }

    void measuresKeepEarlierSources()
    {
        Device d = device(QStringLiteral("Antminer"), QStringLiteral("Antminer S19"));
        d.mode = QStringLiteral("Low");
        d.watts = 3000;
        d.rate = 90;
        d.mac = QStringLiteral("001a2b3c4d5e");
        readMeasures(d, object(R"({"Mode":"Normal","Power":1,"RT":"50000","MAC":"00:11:22:33:44:55", "Elapsed":100.9,"Firmware Version":"\u00272023 build\u0027","temp1":60,"fan1":5000, "AVG":"95000"})"));
        QCOMPARE(d.mode, QStringLiteral("Low"));
        QCOMPARE(d.watts, 3000.0);
        QCOMPARE(d.rate, 90.0);
        QCOMPARE(d.mac, QStringLiteral("001a2b3c4d5e"));
        QCOMPARE(d.uptime, qint64(100));
        QCOMPARE(d.firmware, QStringLiteral("2023 build"));
        QCOMPARE(d.temperatures, QStringLiteral("60"));
        QCOMPARE(d.fans, QStringLiteral("5000"));
        QCOMPARE(d.rateAverage, 95.0);
    }

    void measuresFanSpeedPair()
    {
        Device d;
        readMeasures(d, object(R"({"Fan Speed In":3000,"Fan Speed Out":"3100","fan-speed-in":1})"));
        QCOMPARE(d.fans, QStringLiteral("3000 / 3100 / 1"));
    }

    void measuresEmptyObjectChangesNothing()
    {
        Device d;
        readMeasures(d, QJsonObject());
        QCOMPARE(d.uptime, qint64(-1));
        QVERIFY(d.fans.isEmpty());
    }

    void rates_data()
    {
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("rateAverage");
        QTest::newRow("antminer S, no unit") << "Antminer" << "Antminer S19" << QByteArray(R"({"RT":95000,"AVG":94000})")
                                             << 95.0 << 94.0;
        QTest::newRow("antminer L, no unit") << "Antminer" << "Antminer L7" << QByteArray(R"({"RT":9500000,"AVG":9000000})")
                                             << 9.5 << 9.0;
        QTest::newRow("unit GH/s") << "WhatsMiner" << "WhatsMiner M30S" << QByteArray(R"({"rate_unit":"GH/s","rate_5s":86000})")
                                   << 86.0 << -1.0;
        QTest::newRow("unit th/s lower case") << "CGMiner" << "CGMiner" << QByteArray(R"({"rate-unit":"th/s","rate_30s":"100"})")
                                              << 100.0 << -1.0;
        QTest::newRow("unit MH S with blank") << "CGMiner" << "CGMiner" << QByteArray(R"({"rate_unit":"MH S","RT":5000000})")
                                              << 5.0 << -1.0;
        QTest::newRow("unknown unit skips RT") << "CGMiner" << "CGMiner" << QByteArray(R"({"rate_unit":"PH","RT":5})") << -1.0
                                               << -1.0;
        QTest::newRow("no unit on other brand") << "CGMiner" << "CGMiner" << QByteArray(R"({"RT":5})") << -1.0 << -1.0;
        QTest::newRow("THS keys") << "WhatsMiner" << "WhatsMiner M50" << QByteArray(R"({"THS 5s":120.5,"THS av":118})")
                                  << 120.5 << 118.0;
        QTest::newRow("GHS keys") << "Antminer" << "Antminer S9" << QByteArray(R"({"GHS 5s":"13500.5","GHS av":13400})")
                                  << 13.5005 << 13.4;
        QTest::newRow("GHS keys on L3 mean MH/s") << "Antminer" << "Antminer L3+" << QByteArray(R"({"GHS 5s":504.56,"GHS av":"500"})")
                                                  << 0.00050456 << 0.0005;
        QTest::newRow("GHS keys on L7 mean MH/s") << "Antminer" << "Antminer L7" << QByteArray(R"({"GHS 5s":"9500.00","GHS av":9480})")
                                                  << 0.0095 << 0.00948;
        QTest::newRow("GHS keys on L9 stating GH in its texts")
            << "Antminer" << "Antminer L9" << QByteArray(R"({"GHS 5s":11.48,"GHS av":12.85,"RT HASHRATE":"11.49 GH/s","AV HASHRATE":"12.85 GH/s"})")
            << 0.01148 << 0.01285;
        QTest::newRow("GHS keys on L3 stating MH in its texts")
            << "Antminer" << "Antminer L3+" << QByteArray(R"({"GHS 5s":504.56,"RT HASHRATE":"504.6 MH/s"})") << 0.00050456 << -1.0;
        QTest::newRow("average text alone states the unit")
            << "Antminer" << "Antminer L11" << QByteArray(R"({"GHS 5s":20.1,"GHS av":19.9,"AV HASHRATE":"19.9 gh/s"})")
            << 0.0201 << 0.0199;
        QTest::newRow("texts far from any power of 1000 state nothing")
            << "Antminer" << "Antminer L7" << QByteArray(R"({"GHS 5s":9500,"RT HASHRATE":"300 MH/s"})") << 0.0095 << -1.0;
        QTest::newRow("texts of 0 state nothing")
            << "Antminer" << "Antminer L7" << QByteArray(R"({"GHS 5s":9500,"RT HASHRATE":"0.00 GH/s"})") << 0.0095 << -1.0;
        QTest::newRow("unit key wins over texts")
            << "Antminer" << "Antminer L9" << QByteArray(R"({"rate_unit":"MH/s","RT":11480,"RT HASHRATE":"11480 GH/s"})")
            << 0.01148 << -1.0;
        QTest::newRow("GHS on L3 with a unit is GH") << "Antminer" << "Antminer L3+"
                                                     << QByteArray(R"({"rate_unit":"XH","GHS 5s":504})") << 0.504 << -1.0;
        QTest::newRow("MHS keys") << "Avalon" << "Avalon 1246" << QByteArray(R"({"MHS 1m":90000000,"MHS av":89000000})")
                                  << 90.0 << 89.0;
        QTest::newRow("KHS keys") << "CGMiner" << "CGMiner" << QByteArray(R"({"KHS 5s":2000000000,"KHS av":1000000000})")
                                  << 2.0 << 1.0;
        QTest::newRow("first key that is usable") << "WhatsMiner" << "WhatsMiner M30" << QByteArray(R"({"MHS 1m":-1,"MHS 30s":"x","MHS 5s":3000000})")
                                                  << 3.0 << -1.0;
        QTest::newRow("unit keys win over named keys")
            << "Antminer" << "Antminer S19" << QByteArray(R"({"RT":100000,"GHS 5s":1})") << 100.0 << -1.0;
        QTest::newRow("Z-series gets no rate") << "Antminer" << "Antminer Z15" << QByteArray(R"({"RT":420,"GHS 5s":420,"AVG":420})")
                                               << -1.0 << -1.0;
    }

    void rates()
    {
        QFETCH(QString, brand);
        QFETCH(QString, model);
        QFETCH(QByteArray, json);
        QFETCH(double, rate);
        QFETCH(double, rateAverage);
        Device d = device(brand, model);
        readMeasures(d, QJsonDocument::fromJson(json).object());
        QVERIFY2(qFuzzyCompare(1 + d.rate, 1 + rate), qPrintable(QString::number(d.rate, 'g', 12)));
        QVERIFY2(qFuzzyCompare(1 + d.rateAverage, 1 + rateAverage), qPrintable(QString::number(d.rateAverage, 'g', 12)));
    }

    // The rows of one reply, read in order as the decoder reads "stats": a row that names no
    // unit of its own takes the one its reply states.
    void replyStatedUnit_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("rateAverage");
        QTest::newRow("chain texts state GH for the device rates")
            << "Antminer L9"
            << QByteArray(R"([{"Type":"Antminer L9"},{"GHS 5s":11.48,"GHS av":12.85,"chain_rate1":5.659831296,
                             "CHAIN AVG HASHRATE1":"5659.83 MH/s","chain_rate2":5.82,"CHAIN AVG HASHRATE2":"5820.10 MH/s"}])")
            << 0.01148 << 0.01285;
        QTest::newRow("chain texts of another row")
            << "Antminer L11" << QByteArray(R"([{"chain_rate1":"10.1","CHAIN AVG HASHRATE1":"10.10 GH/s"},{"GHS 5s":20.2,"GHS av":20}])")
            << 0.0202 << 0.02;
        QTest::newRow("a row's rate text over the chain texts")
            << "Antminer L3+" << QByteArray(R"([{"GHS 5s":504.56,"RT HASHRATE":"504.6 MH/s","chain_rate1":0.126,"CHAIN AVG HASHRATE1":"0.126 GH/s"}])")
            << 0.00050456 << -1.0;
        QTest::newRow("the reply's rate text for a row without")
            << "Antminer L9" << QByteArray(R"([{"GHS 5s":11.48,"RT HASHRATE":"11.49 GH/s"},{"GHS av":12.85}])") << 0.01148 << 0.01285;
        QTest::newRow("unit key over the reply's texts")
            << "Antminer L9" << QByteArray(R"([{"rate_unit":"MH/s","RT":11480,"chain_rate1":5.66,"CHAIN AVG HASHRATE1":"5660 GH/s"}])")
            << 0.01148 << -1.0;
        QTest::newRow("chain texts far from a power of 1000 state nothing")
            << "Antminer L7" << QByteArray(R"([{"GHS 5s":9500,"chain_rate1":3166,"CHAIN AVG HASHRATE1":"300 MH/s"}])") << 0.0095 << -1.0;
        QTest::newRow("nothing stated: the L series' megahashes")
            << "Antminer L7" << QByteArray(R"([{"Type":"Antminer L7"},{"GHS 5s":"9500.00","GHS av":9480,"chain_rate1":3166}])")
            << 0.0095 << 0.00948;
    }

    void replyStatedUnit()
    {
        QFETCH(QString, model);
        QFETCH(QByteArray, json);
        QFETCH(double, rate);
        QFETCH(double, rateAverage);
        Device d = device(QStringLiteral("Antminer"), model);
        const QJsonArray rows = QJsonDocument::fromJson(json).array();
        QVERIFY(!rows.isEmpty());
        const double scale = statedScale(rows);
        for (const QJsonValue &row : rows)
            readMeasures(d, row.toObject(), scale);
        QVERIFY2(qFuzzyCompare(1 + d.rate, 1 + rate), qPrintable(QString::number(d.rate, 'g', 12)));
        QVERIFY2(qFuzzyCompare(1 + d.rateAverage, 1 + rateAverage), qPrintable(QString::number(d.rateAverage, 'g', 12)));
    }
};

QTEST_GUILESS_MAIN(TestTelemetryReaders)
#include "test_telemetryreaders.moc"
