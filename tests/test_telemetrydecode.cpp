// Telemetry::decode on one set of replies per brand and firmware variant, written in the forms
// the miners send, compared field by field with the whole Device and its board records.
#include "devicejson.h"
#include "telemetry.h"
#include "testkit.h"

#include <QJsonDocument>
#include <QTest>

#include <cmath>

using TestKit::object;

// The table tests build a complete expected record and compare all of it, so a field that changes
// unasked fails a row even when the row never mentions it. The smaller tests after them pin one
// rule each and look at single fields. Both kinds enter through decode(), which turns a JSON spec
// into Packets; only emptyPackets and scryptReplySets make their Packets themselves.
class TelemetryDecodeTest : public QObject {
    Q_OBJECT

private:
    // {"summary": {...}, "stats": {...}, ..., "stopped": true}: replies by Packets member name.
    static Telemetry::Packets packets(const QJsonObject &spec)
    {
        // A spec only names the replies it has. For any other slot, value() is undefined and
        // toObject() turns it into an empty object, so the decoder sees a reply that never came. A
        // misspelt reply name is dropped just as quietly, and then shows only as fields missing
        // from the result.
        Telemetry::Packets p;
        // Walking the decoder's own slot list, with a name and a member pointer per reply, means
        // that a reply added there can be used in specs without a change here.
        for (const Telemetry::detail::Slot &slot : Telemetry::detail::packetSlots())
            p.*slot.member = spec.value(QLatin1String(slot.name)).toObject();
        // Set apart from the loop because it is a flag and no reply object. A spec without it
        // gives false.
        p.stopped = spec.value(QStringLiteral("stopped")).toBool();
        return p;
    }

    // The view of a Device that the table tests compare. It goes through the serialized text, so a
    // field that DeviceJson does not write is not covered by them, and numbers are compared after
    // a trip through text.
    static QJsonObject json(const Device &d)
    {
        return QJsonDocument::fromJson(DeviceJson::text(d).toUtf8()).object();
    }

    // Lays changes over a copy of base, one level deep: an object in changes replaces the one in
    // base as a whole and is not merged with it. That is why expectedDevice treats the nested
    // "health" object and each board separately.
    static QJsonObject overlaid(QJsonObject base, const QJsonObject &changes)
    {
        for (auto it = changes.begin(); it != changes.end(); ++it)
            base.insert(it.key(), it.value());
        return base;
    }

    // The expected record: every field at its default unless the row names it.
    static QJsonObject expectedDevice(const QJsonObject &fields, const QJsonArray &boards, const QJsonObject &health)
    {
        // The defaults come from a Device made on the spot, not from a list kept in the test, so a
        // new field with a default needs no edit in the rows.
        Device blank;
        // Must be the address that decode() passes, or each row would fail on "ip".
        blank.ip = QStringLiteral("10.20.30.40");
        QJsonObject device = overlaid(json(blank), fields);
        const QJsonObject defaultBoard = boardDefaults();
        QJsonArray full;
        // Board rows get the same treatment as the device: the row {'number': 1, 'slot': 0,
        // 'rate': 30000} also asserts that chips, temperatures, errors and the comparison fields
        // are at their defaults.
        for (const QJsonValue &b : boards)
            full.append(overlaid(defaultBoard, b.toObject()));
        // Starts from the health object of the blank device, so that a row naming only 'state'
        // also expects the default notes. The boards go in last and replace the blank device's
        // list.
        QJsonObject h = overlaid(device.value(QStringLiteral("health")).toObject(), health);
        h.insert(QStringLiteral("boards"), full);
        device.insert(QStringLiteral("health"), h);
        return device;
    }

    static QJsonObject boardDefaults()
    {
        // A single default board is put into a Device and read back from its JSON, because the
        // defaults are needed in the form in which DeviceJson writes them. Without the added board
        // the list would hold no element to copy.
        Device d;
        d.health.boards.append(MinerHealth::Board());
        return json(d).value(QStringLiteral("health")).toObject().value(QStringLiteral("boards")).toArray().first().toObject();
    }

    // Walks both values together and carries the path in where, so a failure reads like
    // "device.health.boards[2].gap". The Qt Test macros return from the current call only; the
    // loops of the callers go on, so one row can report several differing fields.
    static void compare(const QJsonValue &actual, const QJsonValue &expected, const QString &where)
    {
        if (actual.isDouble() && expected.isDouble()) {
            const double a = actual.toDouble();
            const double e = expected.toDouble();
            // The tolerance is relative: for 90.0125 it is about 9e-8, which absorbs the rounding
            // of unit conversions and of figures typed with fewer digits. With an expected 0 any
            // other number fails, since its difference equals the larger value and is far above a
            // billionth of it. A rate of 0 is therefore told apart from a tiny one.
            const bool same = a == e || std::abs(a - e) <= 1e-9 * std::max(std::abs(a), std::abs(e));
            QVERIFY2(same, qPrintable(QStringLiteral("%1: %2, expected %3").arg(where).arg(a, 0, 'g', 17).arg(e, 0, 'g', 17)));
        } else if (actual.isObject() && expected.isObject()) {
            const QJsonObject a = actual.toObject();
            const QJsonObject e = expected.toObject();
            // Equal key lists are required first, so a field on one side only fails here. Without
            // this check the loop below would visit only expected keys and miss an unexpected one.
            QCOMPARE(a.keys(), e.keys());
            for (auto it = e.begin(); it != e.end(); ++it)
                compare(a.value(it.key()), it.value(), where + QLatin1Char('.') + it.key());
        } else if (actual.isArray() && expected.isArray()) {
            const QJsonArray a = actual.toArray();
            const QJsonArray e = expected.toArray();
            // The sizes must agree before the elements are visited; the loop runs over the
            // expected list and would pass over extra boards or notes at the end of the actual
            // one.
            QVERIFY2(a.size() == e.size(), qPrintable(QStringLiteral("%1: %2 elements, expected %3").arg(where).arg(a.size()).arg(e.size())));
            for (int i = 0; i < e.size(); ++i)
                compare(a.at(i), e.at(i), where + QStringLiteral("[%1]").arg(i));
        } else {
            // Strings, booleans and nulls land here, and so do values of different types: the
            // number 1 against the text '1' is a mismatch. Each value is wrapped in an array for
            // the message, because a QJsonDocument holds only an object or an array.
            QVERIFY2(actual == expected, qPrintable(QStringLiteral("%1: %2, expected %3")
                                                        .arg(where, QString::fromUtf8(QJsonDocument(QJsonArray{actual}).toJson(QJsonDocument::Compact)),
                                                            QString::fromUtf8(QJsonDocument(QJsonArray{expected}).toJson(QJsonDocument::Compact)))));
        }
    }

    // The short way from a spec to a Device for most tests. Specs are written with single quotes
    // so that they need no escaping in C++ strings.
    static Device decode(const char *spec)
    {
        return Telemetry::decode(QStringLiteral("10.20.30.40"), packets(object(spec)));
    }

private slots:
    void variants_data();
    void variants()
    {
        // The names must match the columns that variants_data declares, as QFETCH looks them up by
        // text at run time.
        QFETCH(QString, replies);
        QFETCH(QString, fields);
        QFETCH(QString, boards);
        QFETCH(QString, health);
        const Device d = decode(replies.toUtf8().constData());
        const QJsonObject expected = expectedDevice(object(fields.toUtf8().constData()),
            TestKit::array(boards.toUtf8().constData()), object(health.toUtf8().constData()));
        // One comparison covers the device fields, the health state with its notes and all the
        // boards.
        compare(json(d), expected, QStringLiteral("device"));
    }

    void emptyPackets()
    {
        // With no reply at all the decoder must return a Device that has nothing but its address:
        // offline, unnamed and with its readings unset. The serialized texts are compared
        // directly, so not even a rounding difference is allowed.
        const Device d = Telemetry::decode(QStringLiteral("10.0.0.1"), Telemetry::Packets());
        Device blank;
        blank.ip = QStringLiteral("10.0.0.1");
        QCOMPARE(DeviceJson::text(d), DeviceJson::text(blank));
    }

    void webSystemPageAlone()
    {
        const Device d = decode("{'systemInfo': {'minertype': 'Antminer S19j Pro', 'macaddr': '02:AA:BB:CC:DD:EE',"
                                " 'system_filesystem_version': 'Mon Jan 1 2024', 'ant_hwv': '1.0.1.3', 'platform': 'zynq'}}");
        // The page identifies the miner, and that is enough to count it as online although no
        // reply holds a rate.
        QVERIFY(d.online);
        QCOMPARE(d.brand, QStringLiteral("Antminer"));
        QCOMPARE(d.model, QStringLiteral("Antminer S19j Pro"));
        // The address is stored in lower case without its colons, so forms that differ only in
        // these compare equal.
        QCOMPARE(d.mac, QStringLiteral("02aabbccddee"));
        QCOMPARE(d.firmware, QStringLiteral("Mon Jan 1 2024"));
        QCOMPARE(d.controlBoard, QStringLiteral("1.0.1.3"));
        QCOMPARE(d.platform, QStringLiteral("zynq"));
        // -1 marks a rate that was not read. A miner at rest reports 0, and the two must stay
        // distinct.
        QCOMPARE(d.rate, -1.0);
        // "Antminer" must be a word of its own.
        QVERIFY(!decode("{'systemInfo': {'minertype': 'AntminerS19'}}").online);
    }

    void cgminerNeedsARate()
    {
        // The description names the software, yet without a rate the miner is not accepted: it
        // stays offline and gets neither brand nor model.
        Device d = decode("{'summary': {'STATUS': [{'STATUS': 'S', 'Description': 'cgminer 4.12'}], 'SUMMARY': [{'Elapsed': 60}]}}");
        QVERIFY(!d.online);
        QVERIFY(d.brand.isEmpty());
        QVERIFY(d.model.isEmpty());
        QCOMPARE(d.uptime, 60); // what was read stays
        // The same uptime with a rate added is enough, even though this reply carries no
        // description. 1200 GH/s becomes 1.2 TH/s.
        d = decode("{'summary': {'STATUS': [{'STATUS': 'S'}], 'SUMMARY': [{'Elapsed': 60, 'GHS 5s': 1200}]}}");
        QVERIFY(d.online);
        QCOMPARE(d.brand, QStringLiteral("CGMiner"));
        QCOMPARE(d.model, QStringLiteral("CGMiner"));
        QCOMPARE(d.rate, 1.2);
    }

    void envelopes()
    {
        // An error status contributes nothing.
        QVERIFY(!decode("{'stats': {'STATUS': [{'STATUS': 'E', 'Msg': 'x'}], 'STATS': [{'Type': 'Antminer S9'}]}}").online);
        // API v2: "STATUS" "S", "Code" 131, the payload in "Msg".
        Device d = decode("{'summary': {'STATUS': 'S', 'Code': 131, 'Msg': {'SUMMARY': [{'MHS 1m': 5000000, 'Power Mode': 'Low',"
                          " 'Fan Speed In': 4000}]}}}");
        // The figures lie one level deeper than in the older form, inside "Msg", and must be found
        // there: 5000000 MH/s gives 5 TH/s.
        QCOMPARE(d.brand, QStringLiteral("WhatsMiner"));
        QCOMPARE(d.rate, 5.0);
        QCOMPARE(d.mode, QStringLiteral("Low"));
        // A v2 error ("STATUS" "E") and a v3 error code contribute nothing.
        QVERIFY(!decode("{'summary': {'STATUS': 'E', 'Code': 131, 'Msg': {'SUMMARY': [{'MHS 1m': 5}]}}}").online);
        // The reply holds a complete miner description, so it would count as online if the code
        // were ignored.
        QVERIFY(!decode("{'deviceInfo': {'code': -2, 'msg': {'miner': {'working': 'true', 'type': 'M50'}}}}").online);

        using Telemetry::detail::legacy;
        using Telemetry::detail::modern;
        // From here the two unwrapping helpers are called directly. legacy takes a reply and the
        // name of a section: when "Msg" holds an object or a list, that is the payload.
        QCOMPARE(legacy(object("{'STATUS': 'S', 'Code': 131, 'Msg': {'a': 1}}"), ""), QJsonValue(object("{'a': 1}")));
        // Code 14 with a list serves as well as 131 with an object, so the form of "Msg" decides
        // here and not the code.
        QCOMPARE(legacy(object("{'STATUS': 'S', 'Code': 14, 'Msg': [1]}"), "SUMMARY"), QJsonValue(QJsonArray{1}));
        // A plain text in "Msg" is a remark and no payload, so the section named in the call is
        // used instead, giving 3.
        QCOMPARE(legacy(object("{'STATUS': 'S', 'Code': 131, 'Msg': 'ok', 'SUMMARY': 3}"), "SUMMARY"), QJsonValue(3));
        // A status other than "S" gives null, even when "Msg" is an object.
        QVERIFY(legacy(object("{'STATUS': 'I', 'Msg': {}}"), "").isNull());
        // The status may also stand in an object instead of a list or a bare text. An error there
        // hides the section X, which the next line shows to be readable under "S".
        QVERIFY(legacy(object("{'STATUS': {'STATUS': 'E'}, 'X': 1}"), "X").isNull());
        QCOMPARE(legacy(object("{'STATUS': {'STATUS': 'S'}, 'X': 1}"), "X"), QJsonValue(1));
        // A missing section is undefined, while a refused reply is null. A caller can tell "not
        // there" from "answered with an error".
        QVERIFY(legacy(object("{}"), "X").isUndefined());
        // modern hands out "msg" only when "code" is present and 0. The next two checks keep an
        // absent code from passing as 0 and refuse a positive one, as the test above did for -2.
        QCOMPARE(modern(object("{'code': 0, 'msg': {'a': 1}}")), object("{'a': 1}"));
        QVERIFY(modern(object("{'msg': {'a': 1}}")).isEmpty());
        QVERIFY(modern(object("{'code': 1, 'msg': {'a': 1}}")).isEmpty());
    }

    void whatsMinerIdentity_data()
    {
        // Each row gives a different piece of evidence that is sufficient for the brand. The two
        // v3 rows show that one reply of that API is enough by itself; in the last two rows the
        // power mode comes together with a platform or a model name.
        QTest::addColumn<QString>("replies");
        QTest::newRow("btminer in any case") << "{'summary': {'STATUS': [{'STATUS': 'S', 'Description': 'BtMiner 3.1'}], 'SUMMARY': [{'MHS 1m': 1}]}}";
        QTest::newRow("v3 miner") << "{'deviceInfo': {'code': 0, 'msg': {'miner': {'working': 'true', 'type': 'M50S'}}}}";
        QTest::newRow("v3 summary") << "{'minerStatus': {'code': 0, 'msg': {'summary': {'hash-realtime': 100}}}}";
        QTest::newRow("power mode and platform") << "{'summary': {'SUMMARY': [{'Power Mode': 'Normal', 'CB Platform': 'H6', 'MHS 1m': 1}]}}";
        QTest::newRow("power mode and model") << "{'summary': {'SUMMARY': [{'Power Mode': 'Normal', 'Model': 'M31S+', 'MHS 1m': 1}]}}";
    }

    void whatsMinerIdentity()
    {
        QFETCH(QString, replies);
        // Only the brand is compared, since the rows differ in what else they tell about the
        // miner.
        QCOMPARE(decode(replies.toUtf8().constData()).brand, QStringLiteral("WhatsMiner"));
    }

    void avalonVersionPairs()
    {
        const Device d = decode(R"({'stats': {'STATS': [{'ID': 'AVA100', 'MM ID0': 'Ver[1166pro-81-2104-a] GHSspd[81000.5]
            GHSavg[80000] MTavg[70 71  72] Fan1[5000] Fan2[5100] FanR[80%] Ver[2nd-version] GHSspd[1]'}]}})");
        // The status text is a run of Name[value] pairs, here broken by a new line and a double
        // space. "Ver" and "GHSspd" both appear twice, and the checks below show which of the two
        // each field takes.
        QCOMPARE(d.brand, QStringLiteral("Avalon"));
        // The model comes from the first "Ver" pair, up to its first hyphen: 1166pro-81-2104-a
        // gives 1166pro.
        QCOMPARE(d.model, QStringLiteral("Avalon 1166pro"));
        // The firmware comes from the last "Ver" pair, so model and firmware can differ within one
        // text.
        QCOMPARE(d.firmware, QStringLiteral("2nd-version"));
        // The first "GHSspd" counts: 81000.5 GH/s is 81.0005 TH/s. The later value of 1 would give
        // 0.001.
        QCOMPARE(d.rate, 81.0005);
        QCOMPARE(d.rateAverage, 80.0);
        // The double space before 72 must not produce an empty reading between 71 and 72.
        QCOMPARE(d.temperatures, QStringLiteral("70 / 71 / 72"));
        // FanR holds a percentage and is not taken for a third fan.
        QCOMPARE(d.fans, QStringLiteral("5000 / 5100"));
        QVERIFY(d.online);
    }

    void precedence()
    {
        // Stats rows come before the summary: the first source that has a field keeps it.
        const Device d = decode(R"({'stats': {'STATS': [{'Type': 'Antminer S9'}, {'Elapsed': 100, 'GHS 5s': 13000,
            'Mode': 'Low'}]}, 'summary': {'SUMMARY': [{'Elapsed': 999, 'GHS 5s': 1, 'GHS av': 12900, 'Power Mode': 'High'}]}})");
        // Both replies have an uptime, and the 100 from "stats" stays against the 999 of the
        // summary.
        QCOMPARE(d.uptime, 100);
        // 13000 GH/s from "stats" gives 13; the summary's value of 1 would give 0.001.
        QCOMPARE(d.rate, 13.0);
        // The order applies field by field and not to whole replies: the average is absent from
        // "stats", so the summary fills it with 12900 GH/s, which is 12.9.
        QCOMPARE(d.rateAverage, 12.9);
        // The two sources use different keys, "Mode" and "Power Mode", for the same field, and the
        // rule still holds.
        QCOMPARE(d.mode, QStringLiteral("Low"));
    }

    void s19ModeFromStats()
    {
        // The rows disagree about the mode: "miner-mode" says 0, and "Mode" appears once as the
        // text '1' and once as the number 2. The expected result is Sleep.
        const char *spec = R"({'stats': {'STATS': [{'Type': 'Antminer S19'}, {'miner-mode': 0, 'GHS 5s': 95000},
            {'Mode': '1'}, {'Mode': 2}]}})";
        Device d = decode(spec);
        QCOMPARE(d.mode, QStringLiteral("Sleep"));
        // Sleep overrides the reading: the reply states 95000 GH/s, but a sleeping miner has the
        // rate 0.
        QCOMPARE(d.rate, 0.0);
        // Other models' "Mode" is no sleep flag.
        d = decode(QByteArray(spec).replace("S19", "T17").constData());
        QCOMPARE(d.mode, QString());
        // With no sleep found the reading stands: 95000 GH/s is 95 TH/s.
        QCOMPARE(d.rate, 95.0);
    }

    // Scrypt firmware of both shapes: the unit the miner states decides, else the model rule;
    // the result must agree with the rate the miner itself calls nominal.
    void scryptReplySets_data();
    void scryptReplySets();
    void whatsMinerApiSwitch()
    {
        // The switch arrives as the text '1' and must become the number 1, the form in which
        // Device keeps it.
        Device d = decode("{'deviceInfo': {'code': 0, 'msg': {'miner': {'working': 'true', 'type': 'M50'},"
                          " 'system': {'apiswitch': '1', 'api': '3.0.1'}}}}");
        QCOMPARE(d.apiSwitch, 1);
        QCOMPARE(d.apiVersion, QStringLiteral("3.0.1"));
        // The flag can be given in the miner part, the system part or both. Here they say 0 and
        // '1', and neither is believed: the result is -1, the same as unset.
        d = decode("{'deviceInfo': {'code': 0, 'msg': {'miner': {'working': 'true', 'type': 'M50', 'apiswitch': 0},"
                   " 'system': {'apiswitch': '1'}}}}");
        QCOMPARE(d.apiSwitch, -1); // contradictory
    }
};

// A row reads as replies, then the device fields, the boards and the health object. Whatever it
// leaves out is asserted to be at its default, so a new row should name each field its replies
// set. The comments above the rows tell what each variant adds. Where a row has two pools, the one
// marked "Stratum Active" is expected though it is listed second, and its address is cut to host
// and port, without scheme, user part, path or query.
void TelemetryDecodeTest::variants_data()
{
    QTest::addColumn<QString>("replies");
    // Device rates are in TH/s whatever the source uses. In the first row 90012.5 GH/s is divided
    // by 1000 to give 90.0125; the v2 row has 111800000.25 MH/s, divided by a million to give
    // 111.80000025, and takes the one-minute figure over the five-second one. The v3 row states
    // 265.5, which is TH/s already. A field left out says something too: the Z-series row lists no
    // rate although its reply contains 'GHS 5s', so taking that figure for a hash rate would fail
    // the row.
    QTest::addColumn<QString>("fields");
    // Board rates are in GH/s; "slot" is the miner's own index and "number" the one counted from
    // 1. Slots 0 and 2 give numbers 1 and 3, so a missing board leaves a gap. "peerMedian" is the
    // median of the other boards. In the first row, with 30000, 30000 and 27000, board 1 has the
    // peers 30000 and 27000, hence 28500, and its gap is 0 because it is faster. Board 3 has the
    // peers 30000 and 30000, hence a gap of 3000, or 10 percent.
    QTest::addColumn<QString>("boards");
    // Holds the health state and, where there are any, the notes; expectedDevice adds the boards
    // from their own column. State 0 appears in the two rows whose board list is incomplete,
    // together with the note. In one of them slot 1 is absent between 0 and 2. In the other slots
    // 0, 1 and 2 are all there, but a fourth entry has the unreadable id 'two'. Neither row
    // expects a device rate, although the boards' rates could be added up, nor any comparison
    // between boards.
    QTest::addColumn<QString>("health");

    // Stock BMMiner on an S19-class miner: the version row first, chains numbered from 1,
    // chain 4 left empty, rates in GH with "rate_unit".
    QTest::newRow("Antminer S19j Pro, chains from 1") << R"({
        'summary': {'STATUS': [{'STATUS': 'S', 'Code': 11, 'Msg': 'Summary', 'Description': 'cgminer 1.0.0'}],
            'SUMMARY': [{'Elapsed': 86400, 'GHS 5s': 90012.5, 'GHS av': 89950.25, 'Hardware Errors': 20}]},
        'stats': {'STATUS': [{'STATUS': 'S', 'Code': 70, 'Msg': 'CGMiner stats', 'Description': 'cgminer 1.0.0'}],
            'STATS': [{'BMMiner': '1.0.0', 'Miner': '49.0.1.3', 'CompileTime': 'Thu Jul 1 18:25:36 CST 2021', 'Type': 'Antminer S19j Pro'},
            {'STATS': 0, 'ID': 'BTM_SOC0', 'Elapsed': 86400, 'GHS 5s': 90012.5, 'GHS av': 89950.25, 'miner_count': 3,
             'fan_num': 4, 'fan1': 5520, 'fan2': 5400, 'fan3': 5520, 'fan4': 5400, 'temp_num': 3, 'temp1': 60, 'temp2': 62,
             'temp3': 61, 'temp2_1': 75, 'temp2_2': 77, 'temp2_3': 76, 'temp_chip1': '61-60-75-74', 'rate_unit': 'GH',
             'chain_acn1': 126, 'chain_acn2': 126, 'chain_acn3': 126, 'chain_acn4': 0,
             'chain_acs1': ' oooo oooo', 'chain_acs2': ' oooo oooo', 'chain_acs3': ' oooo oooo', 'chain_acs4': '',
             'chain_hw1': 5, 'chain_hw2': 7, 'chain_hw3': 8, 'chain_hw4': 0,
             'chain_rate1': '30000.00', 'chain_rate2': '30000.00', 'chain_rate3': '27000.00', 'chain_rate4': '',
             'freq1': 500, 'chain_freq1': 505}]},
        'pools': {'STATUS': [{'STATUS': 'S'}], 'POOLS': [
            {'POOL': 0, 'URL': 'stratum+tcp://btc.pool-a.example:3333', 'User': 'farm.s19a', 'Stratum Active': false},
            {'POOL': 1, 'URL': 'stratum+tcp://worker@btc.pool-b.example:443/path?x=1', 'User': 'farm.s19b', 'Stratum Active': true}]},
        'version': {'STATUS': [{'STATUS': 'S'}], 'VERSION': [{'BMMiner': '1.0.0', 'API': '3.1', 'Miner': '49.0.1.3',
            'CompileTime': 'Thu Jul 1 18:25:36 CST 2021', 'Type': 'Antminer S19j Pro'}]}})"
        << R"({'brand': 'Antminer', 'model': 'Antminer S19j Pro', 'firmware': 'Thu Jul 1 18:25:36 CST 2021',
            'temperatures': '60 / 62 / 61', 'fans': '5520 / 5400 / 5520 / 5400', 'pool': 'btc.pool-b.example:443',
            'worker': 'farm.s19b', 'rate': 90.0125, 'rateAverage': 89.95025, 'uptime': 86400, 'online': true, 'apiVersion': '3.1'})"
        << R"([{'number': 1, 'slot': 1, 'chips': 126, 'rate': 30000, 'hwErrors': 5, 'frequency': 505, 'chipTempMax': 75,
               'peerMedian': 28500, 'gap': 0, 'gapPercent': 0},
              {'number': 2, 'slot': 2, 'chips': 126, 'rate': 30000, 'hwErrors': 7, 'chipTempMax': 77,
               'peerMedian': 28500, 'gap': 0, 'gapPercent': 0},
              {'number': 3, 'slot': 3, 'chips': 126, 'rate': 27000, 'hwErrors': 8, 'chipTempMax': 76,
               'peerMedian': 30000, 'gap': 3000, 'gapPercent': 10}])"
        << "{'state': 2}";

    // Newer firmware: chains numbered from 0, the web panel's system and statistics pages read
    // too; the web rows add the 15-minute and ideal rates, and "miner-mode" 0 is Normal.
    QTest::newRow("Antminer S19 XP, chains from 0, web panel") << R"({
        'stats': {'STATUS': [{'STATUS': 'S', 'Description': 'cgminer 1.0.0'}],
            'STATS': [{'BMMiner': '1.0.0', 'CompileTime': 'Wed Mar 1 10:00:00 CST 2023', 'Type': 'Antminer S19 XP'},
            {'Elapsed': 600, 'GHS 5s': '140100.00', 'GHS av': 139900.0, 'rate_unit': 'GH/s', 'chain_num': 3, 'fan_num': 4,
             'fan1': 4000, 'fan2': 4100, 'fan3': 4000, 'fan4': 4100, 'chain_acn0': 110, 'chain_acn1': 110, 'chain_acn2': 110,
             'chain_rate0': 46700, 'chain_rate1': 46800, 'chain_rate2': 46600, 'chain_acs0': 'oo', 'chain_acs1': 'oo',
             'chain_acs2': 'oo'}]},
        'systemInfo': {'minertype': 'Antminer S19 XP', 'macaddr': 'E0:A5:09:10:20:30', 'system_filesystem_version': 'Wed Mar 1 2023',
            'platform': 'amlogic', 'control_board_version': 'AML_2.0', 'hash_board': 'BHB42601', 'api_version': '3.1'},
        'webStats': {'STATUS': {'STATUS': 'S', 'when': 1700000000, 'Msg': 'stats', 'api_version': '1.0.0'},
            'INFO': {'miner_version': '49.0.1.3', 'type': 'Antminer S19 XP'},
            'STATS': [{'elapsed': 600, 'rate_5s': 140100.5, 'rate_avg': 139900, 'rate_ideal': 141000, 'rate_unit': 'GH/s',
             'chain_num': 3, 'fan_num': 4, 'fan': [4000, 4100, 4000, 4100], 'miner-mode': 0,
             'chain': [{'index': 0, 'freq_avg': 590, 'rate_ideal': 47000, 'rate_real': 46700, 'rate_15m': 46650, 'asic_num': 110,
                        'temp_chip': [55, 62, 58, 61], 'hw': 1},
                       {'index': 1, 'freq_avg': 590, 'rate_ideal': 47000, 'rate_real': 46800, 'rate_15m': 46750, 'asic_num': 110,
                        'temp_chip': [56, 63, 59, 62], 'hw': 2},
                       {'index': 2, 'freq_avg': 590, 'rate_ideal': 47000, 'rate_real': 46600, 'rate_15m': 46600, 'asic_num': 110,
                        'temp_chip': [54, 60, 57, 60], 'hw': 0}]}]}})"
        << R"({'brand': 'Antminer', 'model': 'Antminer S19 XP', 'mac': 'e0a509102030', 'firmware': 'Wed Mar 1 10:00:00 CST 2023',
            'mode': 'Normal', 'fans': '4000 / 4100 / 4000 / 4100', 'rate': 140.1, 'rateAverage': 139.9, 'uptime': 600,
            'online': true, 'platform': 'amlogic', 'controlBoard': 'AML_2.0', 'hashBoard': 'BHB42601', 'apiVersion': '3.1'})"
        << R"([{'number': 1, 'slot': 0, 'chips': 110, 'rate': 46700, 'hwErrors': 1, 'frequency': 590, 'rate15m': 46650,
               'rateIdeal': 47000, 'chipTempMax': 62},
              {'number': 2, 'slot': 1, 'chips': 110, 'rate': 46800, 'hwErrors': 2, 'frequency': 590, 'rate15m': 46750,
               'rateIdeal': 47000, 'chipTempMax': 63},
              {'number': 3, 'slot': 2, 'chips': 110, 'rate': 46600, 'hwErrors': 0, 'frequency': 590, 'rate15m': 46600,
               'rateIdeal': 47000, 'chipTempMax': 60}])"
        << "{'state': 2}";

    // The web panel says "miner-mode" 1: asleep, whatever the API rate; the average stays,
    // and a sleeping miner gets no board notes or comparison.
    QTest::newRow("Antminer S19 in Sleep") << R"({
        'stats': {'STATS': [{'Type': 'Antminer S19'}, {'Elapsed': 5000, 'GHS 5s': 12.5, 'GHS av': 80000, 'rate_unit': 'GH',
             'miner_count': 3, 'chain_acn1': 76, 'chain_rate1': '0.00', 'chain_acn2': 76, 'chain_rate2': '0.00',
             'chain_acs1': 'xx', 'chain_acs2': 'xx', 'fan_num': 4, 'fan1': 0, 'fan2': 0, 'fan3': 0, 'fan4': 0}]},
        'webStats': {'STATUS': {'STATUS': 'S'}, 'STATS': [{'miner-mode': 1}]}})"
        << R"({'brand': 'Antminer', 'model': 'Antminer S19', 'mode': 'Sleep', 'fans': '0 / 0 / 0 / 0', 'rate': 0,
            'rateAverage': 80, 'uptime': 5000, 'online': true})"
        << R"([{'number': 1, 'slot': 1, 'chips': 76, 'rate': 0}, {'number': 2, 'slot': 2, 'chips': 76, 'rate': 0}])"
        << "{'state': 2}";

    // Scrypt L-series: the web page's rates are MH/s; every Device rate is TH/s, so 9.5 GH/s
    // shows as 0.0095; the TCP chain rates carry no unit and are read as MH/s too.
    QTest::newRow("Antminer L7") << R"({
        'stats': {'STATS': [{'Type': 'Antminer L7'}, {'Elapsed': 7200, 'chain_acn1': 120, 'chain_acn2': 120,
             'chain_acn3': 120, 'chain_rate1': '3170.00', 'chain_rate2': '3170.00', 'chain_rate3': '3160.00'}]},
        'webStats': {'STATUS': {'STATUS': 'S'}, 'STATS': [{'elapsed': 7200, 'rate_5s': 9500, 'rate_avg': 9480.5,
             'rate_unit': 'MH/s', 'fan': [5200, 5210, 5190, 5200], 'miner-mode': 0,
             'chain': [{'index': 0, 'rate_real': 3170, 'rate_15m': 3168, 'asic_num': 120},
                       {'index': 1, 'rate_real': 3170, 'rate_15m': 3169, 'asic_num': 120},
                       {'index': 2, 'rate_real': 3160, 'rate_15m': 3161, 'asic_num': 120}]}]}})"
        << R"({'brand': 'Antminer', 'model': 'Antminer L7', 'mode': 'Normal', 'fans': '5200 / 5210 / 5190 / 5200',
            'rate': 0.0095, 'rateAverage': 0.0094805, 'uptime': 7200, 'online': true})"
        << R"([{'number': 1, 'slot': 1, 'chips': 120, 'rate': 3.17, 'rate15m': 3.168, 'peerMedian': 3.165, 'gap': 0, 'gapPercent': 0},
              {'number': 2, 'slot': 2, 'chips': 120, 'rate': 3.17, 'rate15m': 3.169, 'peerMedian': 3.165, 'gap': 0, 'gapPercent': 0},
              {'number': 3, 'slot': 3, 'chips': 120, 'rate': 3.16, 'rate15m': 3.161, 'peerMedian': 3.17, 'gap': 0.01,
               'gapPercent': 0.31545741324921}])"
        << "{'state': 2}";

    // Z-series: recognised, no rates of any kind, boards with their chips only.
    QTest::newRow("Antminer Z15") << R"({
        'stats': {'STATS': [{'Type': 'Antminer Z15'}, {'Elapsed': 3000, 'GHS 5s': '420.00', 'GHS av': 418.2,
             'chain_acn1': 3, 'chain_acn2': 3, 'chain_acn3': 3, 'chain_rate1': '140.00', 'chain_rate2': '140.10',
             'chain_rate3': '139.90', 'temp2_1': 70, 'temp2_2': 71, 'temp2_3': 69, 'temp1': 50, 'temp2': 51, 'temp3': 49,
             'fan_num': 2, 'fan1': 4800, 'fan2': 4900}]},
        'version': {'VERSION': [{'API': '3.1', 'Type': 'Antminer Z15'}]}})"
        << R"({'brand': 'Antminer', 'model': 'Antminer Z15', 'temperatures': '50 / 51 / 49', 'fans': '4800 / 4900',
            'uptime': 3000, 'online': true, 'apiVersion': '3.1'})"
        << R"([{'number': 1, 'slot': 1, 'chips': 3, 'chipTempMax': 70}, {'number': 2, 'slot': 2, 'chips': 3, 'chipTempMax': 71},
              {'number': 3, 'slot': 3, 'chips': 3, 'chipTempMax': 69}])"
        << "{'state': 2}";

    // WhatsMiner API 2.x over port 4028: summary with the v2 marks, DEVS rows in MH/s,
    // get_version / get_miner_info / get_psu in the "STATUS" "S" / "Code" 131 / "Msg" form.
    QTest::newRow("WhatsMiner M30S++, API 2.0.4") << R"({
        'summary': {'STATUS': [{'STATUS': 'S', 'Code': 11, 'Msg': 'Summary', 'Description': 'btminer'}],
            'SUMMARY': [{'Elapsed': 40000, 'MHS av': 111000000.5, 'MHS 5s': 112500000, 'MHS 1m': 111800000.25,
             'Temperature': 70, 'Fan Speed In': 4500, 'Fan Speed Out': 4470, 'Power': 3472, 'Power Mode': 'Normal',
             'Firmware Version': '\u002720210322.22.REL\u0027', 'CB Platform': 'ALLWINNER_H6', 'CB Version': 'V10',
             'MAC': 'C4:08:28:00:11:22', 'Factory GHS': 112000, 'Hash Stable': true}]},
        'devs': {'STATUS': [{'STATUS': 'S', 'Code': 9, 'Msg': '3 ASC(s)', 'Description': 'btminer'}],
            'DEVS': [{'ASC': 0, 'Slot': 0, 'Temperature': 71.5, 'Chip Frequency': 560, 'MHS av': 37000000,
                      'MHS 1m': 37300000, 'MHS 15m': 37100000, 'Upfreq Complete': 1, 'Effective Chips': 215,
                      'Chip Temp Max': 88.5, 'Hardware Errors': 3},
                     {'ASC': 1, 'Slot': 1, 'Temperature': 70, 'Chip Frequency': 562, 'MHS av': 37000000,
                      'MHS 1m': 37300000, 'MHS 15m': 37200000, 'Upfreq Complete': 1, 'Effective Chips': 215,
                      'Chip Temp Max': 87, 'Hardware Errors': 0},
                     {'ASC': 2, 'Slot': 2, 'Temperature': 69.5, 'Chip Frequency': 561, 'MHS av': 37000000.5,
                      'MHS 1m': 37200000.25, 'MHS 15m': 37000000, 'Upfreq Complete': 1, 'Effective Chips': 215,
                      'Chip Temp Max': 86, 'Hardware Errors': 1}]},
        'pools': {'STATUS': [{'STATUS': 'S'}], 'POOLS': [{'URL': 'stratum+tcp://btc.f2pool.com:1314', 'User': 'farm.001',
             'Status': 'Alive', 'Stratum Active': true}]},
        'getVersion': {'STATUS': 'S', 'When': 1, 'Code': 131, 'Msg': {'api_ver': '2.0.4', 'fw_ver': '20210322.22.REL',
             'platform': 'H6', 'chip': 'K88'}, 'Description': ''},
        'minerInfo': {'STATUS': 'S', 'Code': 131, 'Msg': {'ip': '10.20.30.40', 'mac': 'C4:08:28:00:11:22'}},
        'psu': {'STATUS': 'S', 'Code': 131, 'Msg': {'name': 'P21', 'pin': '3510', 'vin': '22000'}}})"
        << R"({'brand': 'WhatsMiner', 'model': 'WhatsMiner', 'mac': 'c40828001122', 'firmware': '20210322.22.REL',
            'mode': 'Normal', 'temperatures': '71.5 / 70 / 69.5', 'fans': '4500 / 4470', 'pool': 'btc.f2pool.com:1314',
            'worker': 'farm.001', 'rate': 111.80000025, 'rateAverage': 111.0000005, 'watts': 3472, 'uptime': 40000,
            'online': true, 'platform': 'ALLWINNER_H6', 'controlBoard': 'V10', 'apiVersion': '2.0.4'})"
        << R"([{'number': 1, 'slot': 0, 'chips': 215, 'rate': 37300, 'hwErrors': 3, 'frequency': 560, 'rate15m': 37100,
               'chipTempMax': 88.5, 'rateAverage': 37000, 'peerMedian': 37250.000125, 'gap': 0, 'gapPercent': 0},
              {'number': 2, 'slot': 1, 'chips': 215, 'rate': 37300, 'hwErrors': 0, 'frequency': 562, 'rate15m': 37200,
               'chipTempMax': 87, 'rateAverage': 37000, 'peerMedian': 37250.000125, 'gap': 0, 'gapPercent': 0},
              {'number': 3, 'slot': 2, 'chips': 215, 'rate': 37200.00025, 'hwErrors': 1, 'frequency': 561, 'rate15m': 37000,
               'chipTempMax': 86, 'rateAverage': 37000.0005, 'peerMedian': 37300, 'gap': 99.99975,
               'gapPercent': 0.26809584450402144}])"
        << "{'state': 1}";

    // WhatsMiner API 3.x on port 4433: device info with miner/network/system, status with
    // summary+pools, edevs, and the work mode from get.miner.setting.
    QTest::newRow("WhatsMiner M66S, API 3.0.1") << R"({
        'deviceInfo': {'code': 0, 'when': 1, 'msg': {
            'miner': {'working': 'true', 'type': 'M66S_VM20', 'hash-board': 'VM20', 'board-num': '3'},
            'network': {'mac': 'C6:00:11:22:33:44', 'ip': '10.20.30.40'},
            'system': {'api': '3.0.1', 'apiswitch': '1', 'platform': 'H616', 'fwversion': '20240301.18.Rel',
                       'control-board-version': 'CB6V10'}}},
        'minerStatus': {'code': 0, 'msg': {
            'summary': {'elapsed': 9000, 'hash-realtime': 265.5, 'hash-average': 264.25, 'power-realtime': 5400,
                        'fan-speed-in': 0, 'fan-speed-out': 0, 'board-temperature': [35.5, 36, 35], 'up-freq-finish': 1},
            'pools': [{'url': 'stratum+tcp://stratum.example.com:3333', 'account': 'farm.m66', 'stratum-active': true}]}},
        'edevs': {'code': 0, 'msg': {'edevs': [
            {'id': 0, 'hash-realtime': 88.5, 'hash-average': 88.1, 'factory-hash': 89, 'freq': 480, 'chip-temp-max': 72.5,
             'effective-chips': 198},
            {'id': 1, 'hash-realtime': 88.5, 'hash-average': 88.05, 'factory-hash': 89, 'freq': 480, 'chip-temp-max': 71,
             'effective-chips': 198},
            {'id': 2, 'hash-realtime': 88.5, 'hash-average': 88.1, 'factory-hash': 89, 'freq': 480, 'chip-temp-max': 73,
             'effective-chips': 198}]}},
        'minerSetting': {'code': 0, 'msg': {'power-mode': 'high', 'power-limit': 5600}}})"
        << R"({'brand': 'WhatsMiner', 'model': 'WhatsMiner M66S_VM20', 'mac': 'c60011223344', 'firmware': '20240301.18.Rel',
            'mode': 'High', 'temperatures': '35.5 / 36 / 35', 'fans': '0 / 0', 'pool': 'stratum.example.com:3333',
            'worker': 'farm.m66', 'rate': 265.5, 'rateAverage': 264.25, 'watts': 5400, 'uptime': 9000, 'online': true,
            'platform': 'H616', 'controlBoard': 'CB6V10', 'hashBoard': 'VM20', 'apiVersion': '3.0.1', 'apiSwitch': 1})"
        << R"([{'number': 1, 'slot': 0, 'chips': 198, 'rate': 88500, 'frequency': 480, 'rateIdeal': 89000, 'chipTempMax': 72.5,
               'rateAverage': 88100, 'peerMedian': 88500, 'gap': 0, 'gapPercent': 0},
              {'number': 2, 'slot': 1, 'chips': 198, 'rate': 88500, 'frequency': 480, 'rateIdeal': 89000, 'chipTempMax': 71,
               'rateAverage': 88050, 'peerMedian': 88500, 'gap': 0, 'gapPercent': 0},
              {'number': 3, 'slot': 2, 'chips': 198, 'rate': 88500, 'frequency': 480, 'rateIdeal': 89000, 'chipTempMax': 73,
               'rateAverage': 88100, 'peerMedian': 88500, 'gap': 0, 'gapPercent': 0}])"
        << "{'state': 1}";

    // Mining switched off: "working" false; the rate is 0 (a reading), the average is kept.
    QTest::newRow("WhatsMiner with mining off") << R"({
        'deviceInfo': {'code': 0, 'msg': {'miner': {'working': 'false', 'type': 'M50S', 'board-num': 3},
            'system': {'api': '3.0.1'}}},
        'minerStatus': {'code': 0, 'msg': {'summary': {'elapsed': 0, 'hash-realtime': 12.5, 'hash-average': 40.5,
            'power-realtime': 30}}}})"
        << R"({'brand': 'WhatsMiner', 'model': 'WhatsMiner M50S', 'mode': 'Off', 'rate': 0, 'rateAverage': 40.5, 'watts': 30,
            'uptime': 0, 'online': true, 'apiVersion': '3.0.1'})"
        << "[]" << "{'state': 1}";

    // No power anywhere (no "Power", get_psu answered with an error): watts stay unset; a
    // board list with a gap (slot 1 missing) and no tuning in progress is noted as incomplete,
    // and no device rate is derived from it.
    QTest::newRow("WhatsMiner without power reading, missing board") << R"({
        'summary': {'STATUS': [{'STATUS': 'S', 'Description': 'btminer'}], 'SUMMARY': [{'Elapsed': 3600,
            'Power Mode': 'Low', 'Fan Speed In': 3000, 'Fan Speed Out': 3100}]},
        'devs': {'STATUS': [{'STATUS': 'S'}], 'DEVS': [{'Slot': 0, 'MHS 1m': 30000000, 'Temperature': 60},
            {'Slot': 2, 'MHS 1m': 30000000, 'Temperature': 61}]},
        'psu': {'STATUS': 'E', 'Code': 14, 'Msg': 'invalid cmd'}})"
        << R"({'brand': 'WhatsMiner', 'model': 'WhatsMiner', 'mode': 'Low', 'temperatures': '60 / 61', 'fans': '3000 / 3100',
            'uptime': 3600, 'online': true})"
        << R"([{'number': 1, 'slot': 0, 'rate': 30000}, {'number': 3, 'slot': 2, 'rate': 30000}])"
        << "{'notes': ['Incomplete hashboard data. Check the board list and scan again.'], 'state': 0}";

    // An incomplete row (its slot unreadable) marks the list incomplete even though the
    // declared three boards look present.
    QTest::newRow("WhatsMiner with an incomplete board row") << R"({
        'deviceInfo': {'code': 0, 'msg': {'miner': {'working': 'true', 'type': 'M60', 'board-num': '3'}}},
        'minerStatus': {'code': 0, 'msg': {'summary': {'elapsed': 5000, 'hash-average': 170}}},
        'edevs': {'code': 0, 'msg': {'edevs': [{'id': 0, 'hash-realtime': 57}, {'id': 1, 'hash-realtime': 57},
            {'id': 'two', 'hash-realtime': 56}, {'id': 2, 'hash-realtime': 56}]}}})"
        << R"({'brand': 'WhatsMiner', 'model': 'WhatsMiner M60', 'rateAverage': 170, 'uptime': 5000, 'online': true})"
        << R"([{'number': 1, 'slot': 0, 'rate': 57000}, {'number': 2, 'slot': 1, 'rate': 57000},
              {'number': 3, 'slot': 2, 'rate': 56000}])"
        << "{'notes': ['Incomplete hashboard data. Check the board list and scan again.'], 'state': 0}";

    // Avalon: model from the "Ver" pair, firmware as the status text spells it; the summary
    // is read before the status text, so its "MHS 1m" is the live rate.
    QTest::newRow("Avalon 1246 with MM ID0") << R"({
        'summary': {'STATUS': [{'STATUS': 'S', 'Description': 'cgminer 4.11.1'}], 'SUMMARY': [{'Elapsed': 24684,
            'MHS av': 79656630, 'MHS 1m': 81000000}]},
        'stats': {'STATUS': [{'STATUS': 'S', 'Description': 'cgminer 4.11.1'}], 'STATS': [{'STATS': 0, 'ID': 'AVA100',
            'Elapsed': 24684, 'MM ID0': 'Ver[1246-83-21072802_4ec6bb0_211fc46] DNA[02010000cbd2fd6d] Elapsed[24684] Fan1[5344] Fan2[5392] Fan3[5349] Fan4[5309] FanR[72%] GHSspd[81072.68] GHSavg[79656.63] MTavg[66 65 64]',
            'MM Count': 1}, {'STATS': 1, 'ID': 'POOL0'}]},
        'pools': {'STATUS': [{'STATUS': 'S'}], 'POOLS': [{'URL': 'stratum+tcp://btc.viabtc.io:3333', 'User': 'farm.a1246',
            'Stratum Active': true}]},
        'version': {'STATUS': [{'STATUS': 'S'}], 'VERSION': [{'CGMiner': '4.11.1', 'API': '3.7', 'PROD': 'AvalonMiner 1246',
            'MODEL': '1246'}]}})"
        << R"({'brand': 'Avalon', 'model': 'Avalon 1246', 'firmware': '1246-83-21072802_4ec6bb0_211fc46',
            'temperatures': '66 / 65 / 64', 'fans': '5344 / 5392 / 5349 / 5309', 'pool': 'btc.viabtc.io:3333',
            'worker': 'farm.a1246', 'rate': 81, 'rateAverage': 79.65663, 'uptime': 24684, 'online': true})"
        << "[]" << "{'state': 1}";

    // Any other CGMiner-style miner, by what it reports: the model from its device details.
    QTest::newRow("Generic CGMiner") << R"({
        'summary': {'STATUS': [{'STATUS': 'S', 'Description': 'cgminer 4.12.0'}], 'SUMMARY': [{'Elapsed': 1800,
            'MHS av': 1200000, 'MHS 5s': 1250000, 'Temperature': 48.25}]},
        'devDetails': {'STATUS': [{'STATUS': 'S'}], 'DEVDETAILS': [{'DEVDETAILS': 0, 'Name': 'GSF', 'Driver': 'gekko',
            'Model': 'GekkoScience CompacF'}]},
        'devs': {'STATUS': [{'STATUS': 'S'}], 'DEVS': [{'ASC': 0, 'Temperature': 47.5, 'MHS 5s': 1250000}]},
        'pools': {'STATUS': [{'STATUS': 'S'}], 'POOLS': [{'URL': 'stratum+tcp://public-pool.example:21496', 'User': 'bc1qxyz.cf'}]}})"
        << R"({'brand': 'CGMiner', 'model': 'CGMiner GekkoScience CompacF', 'temperatures': '47.5', 'pool': 'public-pool.example:21496',
            'worker': 'bc1qxyz.cf', 'rate': 1.25, 'rateAverage': 1.2, 'uptime': 1800, 'online': true})"
        << "[]" << "{'state': 1}";
}

// Unlike variants_data, these rows point to reply files and check only rates, boards and the
// state. They cover the choice of unit, where a mistake changes a figure by a factor of 1000 and
// still leaves it looking like a plausible number.
void TelemetryDecodeTest::scryptReplySets_data()
{
    // Name of the folder under tests/data/scrypt that holds the replies of one miner, and so must
    // match it exactly.
    QTest::addColumn<QString>("set");
    QTest::addColumn<double>("rate");        // TH/s
    QTest::addColumn<double>("rateAverage"); // TH/s
    // One entry per board in the order of the decoded list; their number is checked too. In each
    // row they add up to the device rate: 5.66 + 5.82 = 11.48 GH/s, which is 0.01148 TH/s.
    QTest::addColumn<QVector<double>>("boards"); // GH/s
    // Independent of the decoded rates, so it catches an expected value that was itself written in
    // the wrong unit.
    QTest::addColumn<double>("nominal");     // GH/s, the model's rating
    // Gigahashes under the "GHS" and chain keys, as its "RT HASHRATE" and "CHAIN AVG
    // HASHRATEn" texts state; nominal from its own "total_rateideal".
    QTest::newRow("L9 stock firmware") << "l9-stock" << 0.01148 << 0.01285 << QVector<double>{5.66, 5.82} << 17.03;
    // The same firmware stating its units in the summary's texts and, in "stats", only in the
    // chain texts: each reply's rates in the unit that reply states.
    QTest::newRow("L9 stock firmware, units in the summary and chain texts")
        << "l9-stock-summary" << 0.01148 << 0.01285 << QVector<double>{5.659831296, 5.820104704} << 17.03;
    // No unit stated anywhere: the L series' megahash rule; an L3+ is rated 504 MH/s.
    QTest::newRow("L3+") << "l3plus" << 504.56e-6 << 500.28e-6 << QVector<double>{0.12612, 0.12579, 0.12606, 0.12659}
                         << 0.504;
}

void TelemetryDecodeTest::scryptReplySets()
{
    QFETCH(QString, set);
    QFETCH(double, rate);
    QFETCH(double, rateAverage);
    QFETCH(QVector<double>, boards);
    QFETCH(double, nominal);

    // Filled from one file per slot, named after the slot. The files go through the same slot list
    // as the specs in packets(), but with plain JSON and no conversion by TestKit.
    Telemetry::Packets packets;
    for (const Telemetry::detail::Slot &slot : Telemetry::detail::packetSlots()) {
        const QByteArray text = TestKit::readFile(QStringLiteral(QUILBEX_SOURCE_DIR "/tests/data/scrypt/") + set + '/'
                                                  + slot.name + ".json");
        // A slot with no text keeps its empty object, just as in packets() for a reply that is not
        // named. Text that is not valid JSON also ends as an empty object, so a broken file shows
        // up as missing readings in the checks below.
        if (!text.isEmpty())
            packets.*slot.member = QJsonDocument::fromJson(text).object();
    }
    const Device d = Telemetry::decode("10.0.0.9", packets);
    // Checked first: the unit rule depends on the model, and a wrong folder name, which leaves all
    // the replies empty, stops here with a clear cause.
    QVERIFY(d.model.startsWith("Antminer L"));
    // qFuzzyCompare is relative, to about 12 digits, and therefore works for values as small as
    // 504.56e-6. It would be of no use against an expected 0, which no row has. The message prints
    // 12 digits so that a small difference is visible.
    QVERIFY2(qFuzzyCompare(d.rate, rate), qPrintable(QString::number(d.rate, 'g', 12)));
    QVERIFY2(qFuzzyCompare(d.rateAverage, rateAverage), qPrintable(QString::number(d.rateAverage, 'g', 12)));
    // Must come before the loop, which uses the expected list's index on the decoded boards.
    QCOMPARE(d.health.boards.size(), boards.size());
    // Summed from the decoded boards, so that the boards as a whole can be held against the rating
    // below.
    double boardSum = 0;
    for (int i = 0; i < boards.size(); ++i) {
        const MinerHealth::Board &b = d.health.boards.at(i);
        QVERIFY2(qFuzzyCompare(b.rate, boards.at(i)), qPrintable(QString::number(b.rate, 'g', 12)));
        boardSum += b.rate;
        // A negative ideal rate means that the miner gave none. Where there is one, the board must
        // lie between 50 and 105 percent of it, which fails if the two figures were read in
        // different units.
        if (b.rateIdeal >= 0)
            QVERIFY2(b.rate > 0.5 * b.rateIdeal && b.rate <= 1.05 * b.rateIdeal, qPrintable(QString::number(b.rateIdeal)));
    }
    // Against the rating: a unit off by 1000 lands far outside.
    for (double gh : {d.rate * 1000, d.rateAverage * 1000, boardSum})
        QVERIFY2(gh > 0.5 * nominal && gh < 1.2 * nominal, qPrintable(QString::number(gh)));
    // The same state that the Antminer rows of variants_data expect.
    QCOMPARE(d.health.state(), 2);
}

QTEST_GUILESS_MAIN(TelemetryDecodeTest)
#include "test_telemetrydecode.moc"
