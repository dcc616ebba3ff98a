// Bad input for decoding and the health records: truncated, mistyped, non-finite, negative
// and oversized replies must never crash, never show a negative or non-finite number and
// never guess a value that was not reported.
#include "minerhealth.h"
#include "minerrpc.h"
#include "telemetry.h"
#include "testkit.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <functional>

using TestKit::object;

namespace {

// An unknown mode is the empty text; contains compares by value, so a null and an empty QString
// both match the first entry.
const QStringList modes{QString(), QStringLiteral("Low"), QStringLiteral("Normal"), QStringLiteral("High"),
    QStringLiteral("Sleep"), QStringLiteral("Off")};

// A reported number is finite and 0 or more, or exactly -1 for "not reported".
bool sound(double v)
{
    // The finite test has to be there because infinity would pass v >= 0. So 0 and 12.5 are sound,
    // -1 is sound as the marker, and -0.5, NaN and infinity are not.
    return std::isfinite(v) && (v >= 0 || v == -1);
}

// Everything a reading may show, checked against the record's invariants; empty when sound.
QString fault(const Device &d)
{
    // The group is optional, so a MAC is either missing or exactly 12 lowercase hex digits without
    // separators.
    static const QRegularExpression macForm(QStringLiteral("^(?:[0-9a-f]{12})?$"));
    // The uptime is a whole number and needs no finite test; like the others it uses -1 for unset,
    // so only values below that are wrong.
    if (!sound(d.rate) || !sound(d.rateAverage) || !sound(d.watts) || d.uptime < -1)
        return QStringLiteral("number out of range");
    if (!modes.contains(d.mode))
        return QStringLiteral("mode ") + d.mode;
    // A resting miner has a known rate of exactly 0, so the unset marker -1 counts as a fault here
    // too.
    if ((d.mode == QLatin1String("Off") || d.mode == QLatin1String("Sleep")) && d.rate != 0)
        return QStringLiteral("rate while resting");
    if (!d.online && (!d.brand.isEmpty() || !d.model.isEmpty()))
        return QStringLiteral("brand of an offline miner");
    // An empty brand is a prefix of any text, so a model with no brand passes; the check only
    // bites when both are set and disagree.
    if (!d.model.isEmpty() && !d.model.startsWith(d.brand))
        return QStringLiteral("model without brand");
    if (!macForm.match(d.mac).hasMatch())
        return QStringLiteral("mac ") + d.mac;
    // Pointers keep the loop from copying the texts. The model has its own limit below, and the
    // mode and MAC are already held to fixed forms above.
    for (const QString *t : {&d.firmware, &d.pool, &d.worker, &d.platform, &d.controlBoard, &d.hashBoard, &d.apiVersion}) {
        if (t->size() > 256)
            return QStringLiteral("text longer than 256");
    }
    // The model may hold the brand, one blank and 256 characters of reported text: with the brand
    // "Antminer" that is 256 + 8 + 1 = 265.
    if (d.model.size() > 256 + d.brand.size() + 1)
        return QStringLiteral("model too long");
    // Sensor values are kept as one joined text, so they are counted by splitting: "60 / 62" gives
    // two parts, and 17 parts are a fault.
    for (const QString *list : {&d.temperatures, &d.fans}) {
        if (!list->isEmpty() && list->split(QStringLiteral(" / ")).size() > 16)
            return QStringLiteral("more than 16 sensor values");
    }
    if (d.apiSwitch < -1 || d.apiSwitch > 1)
        return QStringLiteral("api switch");
    if (d.health.boards.size() > 32)
        return QStringLiteral("more than 32 boards");
    for (const MinerHealth::Board &b : d.health.boards) {
        // Each board figure follows the same rule as the device numbers, -1 or finite and not
        // negative, including the figures derived by comparing boards.
        for (double v : {b.rate, b.frequency, b.rate15m, b.rateIdeal, b.chipTempMax, b.gapPercent, b.gap, b.peerMedian, b.rateAverage}) {
            if (!sound(v))
                return QStringLiteral("board figure out of range");
        }
        // Slots may start at 0 and use -1 for unset, whereas the board number counts from 1 and
        // has no unset value in a decoded reading.
        if (b.chips < -1 || b.hwErrors < -1 || b.slot < -1 || b.number < 1)
            return QStringLiteral("board count out of range");
    }
    return {};
}

// The replacements a leaf value gets: wrong types, non-finite and negative numbers.
QVector<QJsonValue> badValues()
{
    // JSON has no NaN or infinity, so these arrive as text, which a text-to-number conversion
    // might accept; 1e400 is beyond the range of a double. The numbers ±1e300 are finite as
    // doubles but do not fit any integer type, so they catch unchecked casts.
    return {QJsonValue(QStringLiteral("abc")), QJsonValue(QStringLiteral("NaN")), QJsonValue(QStringLiteral("-inf")),
        QJsonValue(QStringLiteral("1e400")), QJsonValue(-5), QJsonValue(-1e300), QJsonValue(1e300), QJsonValue(true),
        QJsonValue(QJsonValue::Null), QJsonValue(QJsonArray{1, 2}), QJsonValue(QJsonObject{{QStringLiteral("x"), 1}})};
}

// Calls visit with the value once for each leaf replaced by each bad value; every stride-th
// leaf only, so that large replies stay quick.
void mutations(const QJsonValue &root, int stride, const std::function<void(const QJsonValue &)> &visit)
{
    // The counter is shared by the whole walk, so the stride runs across nested objects and arrays
    // instead of starting again in each one.
    int leaf = 0;
    const QVector<QJsonValue> bad = badValues();
    // A lambda cannot name itself, so the walk is held in a std::function that is declared first
    // and captured by reference for the recursion.
    std::function<void(const QJsonValue &, const std::function<QJsonValue(const QJsonValue &)> &)> walk;
    // The parameter rebuild turns a changed node back into a complete root. Each level wraps it in
    // a step that puts the child into a copy of its container and passes that upwards. For
    // {"a":[1,2]} with 2 replaced by true, the steps give [1,true] and then {"a":[1,true]}.
    walk = [&](const QJsonValue &node, const std::function<QJsonValue(const QJsonValue &)> &rebuild) {
        // An empty object or array has no leaf and so brings no visit; containers themselves are
        // not replaced, only the values inside them.
        if (node.isObject()) {
            const QJsonObject o = node.toObject();
            for (auto it = o.begin(); it != o.end(); ++it) {
                const QString key = it.key();
                walk(it.value(), [&](const QJsonValue &child) {
                    QJsonObject copy = o;
                    // Inserting under an existing key replaces its value. The copy starts from the
                    // untouched object, so one visit differs from the root in a single leaf.
                    copy.insert(key, child);
                    return rebuild(copy);
                });
            }
        } else if (node.isArray()) {
            const QJsonArray a = node.toArray();
            for (int i = 0; i < a.size(); ++i) {
                walk(a.at(i), [&](const QJsonValue &child) {
                    QJsonArray copy = a;
                    copy[i] = child;
                    return rebuild(copy);
                });
            }
        } else if (leaf++ % stride == 0) {
            for (const QJsonValue &v : bad)
                visit(rebuild(v));
        }
    };
    // The outermost rebuild returns its argument unchanged, which ends the chain of wrappers at
    // the root.
    walk(root, [](const QJsonValue &v) { return v; });
}

// The packet slot a capture's file name suggests.
QString slotFor(const QString &file)
{
    // The first word found wins, so longer names must stand before the shorter ones they contain:
    // "edevs" before "devs" and "get_version" before "version". In the other order an edevs
    // capture would be tried as devs.
    static const QList<QPair<const char *, const char *>> words{{"edevs", "devs"}, {"get.device.info", "deviceInfo"},
        {"get.miner.status", "minerStatus"}, {"get_version", "getVersion"}, {"get_miner_info", "minerInfo"},
        {"get_psu", "psu"}, {"get_system_info", "systemInfo"}, {"summary", "summary"}, {"stats", "stats"},
        {"pools", "pools"}, {"devdetails", "devDetails"}, {"devs", "devs"}, {"version", "version"}};
    for (const auto &w : words) {
        if (file.contains(QLatin1String(w.first)))
            return QLatin1String(w.second);
    }
    // A file name without a known word still gets decoded, as a summary, because a reply in the
    // wrong slot must be handled soundly as well.
    return QStringLiteral("summary");
}

Telemetry::Packets packetsWith(const QString &slot, const QJsonObject &reply)
{
    Telemetry::Packets p;
    // Slots are found by name and written through a member pointer, so a new slot in the table
    // needs no change here. A name that matches no slot leaves all packets empty.
    for (const Telemetry::detail::Slot &s : Telemetry::detail::packetSlots()) {
        if (slot == QLatin1String(s.name))
            p.*s.member = reply;
    }
    return p;
}

} // namespace

class DecodeRobustnessTest : public QObject {
    Q_OBJECT

private:
    // Filled once before the tests run; it stays empty when there is no fixtures folder, and the
    // capture tests then skip instead of failing.
    QStringList captures;

    static void verifyDecoded(const Telemetry::Packets &p, const QString &context)
    {
        const Device d = Telemetry::decode(QStringLiteral("10.9.8.7"), p);
        const QString problem = fault(d);
        // QVERIFY2 returns from this helper only, not from the test that called it, so a caller
        // that wants to stop must ask QTest::currentTestFailed itself.
        QVERIFY2(problem.isEmpty(), qPrintable(context + QStringLiteral(": ") + problem));
    }

private slots:
    void initTestCase()
    {
        const QString dir = TestKit::fixturesDir();
        // The patterns let *.src.txt through as ordinary text files, so the negative lookahead
        // takes them out again. Sorting by name keeps the order of failures the same between runs.
        if (!dir.isEmpty())
            captures = QDir(dir).entryList({QStringLiteral("*.json"), QStringLiteral("*.txt"), QStringLiteral("*.html")},
                QDir::Files, QDir::Name).filter(QRegularExpression(QStringLiteral("^(?!.*\\.src\\.txt$)")));
    }

    // Every capture in every slot: replies in the wrong place decode soundly too.
    void everyCaptureInEverySlot()
    {
        if (captures.isEmpty())
            QSKIP("the real miner replies are not present");
        for (const QString &file : std::as_const(captures)) {
            // One parse per file is enough, since the same object is then placed in each slot in
            // turn with the other slots left empty.
            const QJsonObject reply = MinerRpc::detail::parseBare(TestKit::fixture(file));
            for (const Telemetry::detail::Slot &s : Telemetry::detail::packetSlots())
                verifyDecoded(packetsWith(QLatin1String(s.name), reply), file + QStringLiteral(" as ") + QLatin1String(s.name));
        }
    }

    void mistypedValues()
    {
        if (captures.isEmpty())
            QSKIP("the real miner replies are not present");
        for (const QString &file : std::as_const(captures)) {
            const QJsonObject reply = MinerRpc::detail::parseBare(TestKit::fixture(file));
            const QString slot = slotFor(file);
            int count = 0;
            // Each leaf taken costs eleven decodes, one for each bad value, so only one leaf in
            // seven of a capture is changed.
            mutations(reply, 7, [&](const QJsonValue &mutated) {
                ++count;
                verifyDecoded(packetsWith(slot, mutated.toObject()), file);
            });
            // Without this stop, one fault would be followed by the mutations of all remaining
            // files, since the helper's failure does not end this loop.
            if (QTest::currentTestFailed())
                return;
        }
    }

    void truncatedReplies()
    {
        if (captures.isEmpty())
            QSKIP("the real miner replies are not present");
        for (const QString &file : std::as_const(captures)) {
            const QByteArray raw = TestKit::fixture(file);
            // The cuts fall at 1/16 to 15/16 of the reply: 1600 bytes are cut to 100, 200 and so
            // on up to 1500. The size is multiplied before dividing, so short replies do not round
            // down to nothing too early.
            for (int cut = 1; cut < 16; ++cut) {
                const QJsonObject reply = MinerRpc::detail::parseBare(raw.left(raw.size() * cut / 16));
                verifyDecoded(packetsWith(slotFor(file), reply), file + QStringLiteral(" cut"));
            }
        }
    }

    // Replies in the shapes decoding reads, with every value replaced in turn.
    void mistypedSyntheticReplies()
    {
        // The outermost keys are the packet slot names, which lets the loops below pick replies
        // and fill the packets by name. A new field that decoding reads should be added here to
        // have its bad values tried.
        const QJsonObject full = object(R"({
            'summary': {'STATUS': 'S', 'Code': 131, 'Msg': {'SUMMARY': [{'Elapsed': 100, 'MHS 1m': 5000000, 'Power': 3000,
                'Power Mode': 'Normal', 'Fan Speed In': 4000, 'MAC': '00:11:22:33:44:55', 'Hash Stable': true}]}},
            'devs': {'DEVS': [{'Slot': 0, 'MHS 1m': 1600000, 'Effective Chips': 100, 'Chip Temp Max': 80, 'Upfreq Complete': 1},
                {'Slot': 1, 'MHS 1m': 1700000, 'Temperature': 70}, {'Slot': 2, 'MHS 1m': 1700000}]},
            'edevs': {'code': 0, 'msg': {'edevs': [{'id': 0, 'hash-realtime': 1.6, 'hash-15min': 1.5, 'effective-chips': 100}]}},
            'deviceInfo': {'code': 0, 'msg': {'miner': {'working': 'true', 'type': 'M50', 'board-num': 3},
                'network': {'mac': '00:11:22:33:44:66'}, 'system': {'apiswitch': '1', 'api': '3.0'}}},
            'minerStatus': {'code': 0, 'msg': {'summary': {'hash-realtime': 5, 'elapsed': 100, 'board-temperature': [50, 51]},
                'pools': [{'url': 'stratum+tcp://a:1', 'account': 'w', 'stratum-active': true}]}},
            'psu': {'STATUS': 'S', 'Code': 131, 'Msg': {'pin': 3000}},
            'stats': {'STATS': [{'Type': 'Antminer S19'}, {'Elapsed': 1000, 'GHS 5s': 1, 'chain_acn1': 5, 'chain_rate1': 1,
                'chain_acs1': 'oo', 'chain_hw1': 1, 'temp_chip1': [1, 2], 'fan_num': 2, 'fan1': 1, 'fan2': 0, 'miner_count': 3,
                'MM ID0': 'Ver[1-2] GHSspd[5] GHSavg[6] MTavg[1 2] Fan1[3]'}]},
            'webStats': {'STATS': [{'rate_unit': 'GH/s', 'fan': [1, 2], 'miner-mode': 0,
                'chain': [{'index': 0, 'rate_real': 1, 'asic_num': 3, 'temp_chip': [50]}]}]},
            'systemInfo': {'minertype': 'Antminer S19', 'macaddr': '00:11:22:33:44:77'},
            'pools': {'POOLS': [{'URL': 'stratum+tcp://u@b:2/p', 'User': 'x', 'Stratum Active': true}]}})");
        // The WhatsMiner and the Antminer halves, each with all of its replies.
        for (const QStringList &names : {QStringList{"summary", "devs", "edevs", "deviceInfo", "minerStatus", "psu", "pools"},
                 QStringList{"stats", "webStats", "systemInfo", "pools"}}) {
            QJsonObject spec;
            for (const QString &s : names)
                spec.insert(s, full.value(s));
            // A stride of 1 is affordable on these small replies, so here no leaf is left out. All
            // replies of the half stay in place, which tests a bad value in one reply against good
            // values in the others.
            mutations(spec, 1, [&](const QJsonValue &mutated) {
                Telemetry::Packets p;
                // A slot that is not in this half has no key in the spec, and toObject on the
                // missing value gives an empty reply.
                for (const Telemetry::detail::Slot &s : Telemetry::detail::packetSlots())
                    p.*s.member = mutated.toObject().value(QLatin1String(s.name)).toObject();
                verifyDecoded(p, names.first());
            });
        }
    }

    // Values that are not usable numbers leave their fields unset instead of being guessed.
    void unusableNumbersStayUnset_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("text") << "'fast'";
        QTest::newRow("nan text") << "'nan'";
        QTest::newRow("infinite text") << "'inf'";
        QTest::newRow("overflow text") << "'1e400'";
        // The value is not -1, so a number passed through unchecked cannot be mistaken for the
        // unset marker.
        QTest::newRow("negative") << "-120";
        // This one is finite, positive and even fits 64 bits, so only a limit on plausible size
        // can reject it.
        QTest::newRow("huge") << "1e18";
        QTest::newRow("bool") << "true";
        // The 5 inside this array and the next object must not be dug out and used as the figure.
        QTest::newRow("array") << "[5]";
        QTest::newRow("object") << "{'v': 5}";
    }

    void unusableNumbersStayUnset()
    {
        QFETCH(QString, value);
        const QByteArray v = value.toLatin1();
        QByteArray spec = R"({'summary': {'SUMMARY': [{'Elapsed': %, 'GHS 5s': %, 'GHS av': %, 'Power': %, 'temp1': %,
            'fan1': %}]}, 'stats': {'STATS': [{'Type': 'Antminer S19'}, {'chain_acn1': %, 'chain_rate1': %, 'chain_acs1': 'o'}]},
            'devs': {'DEVS': [{'Temperature': %}]}})";
        // All nine placeholders take the same value, so 'Power': % becomes 'Power': -120 in the
        // "negative" row. A percent sign may therefore not be used for anything else in the text.
        spec.replace("%", v);
        const Device d = Telemetry::decode(QStringLiteral("10.9.8.7"), []( const QJsonObject &o) {
            Telemetry::Packets p;
            p.summary = o.value(QStringLiteral("summary")).toObject();
            p.stats = o.value(QStringLiteral("stats")).toObject();
            p.devs = o.value(QStringLiteral("devs")).toObject();
            return p;
        }(object(spec.constData())));
        QVERIFY(d.online); // a recognised Antminer
        QCOMPARE(d.rate, -1.0);
        QCOMPARE(d.rateAverage, -1.0);
        QCOMPARE(d.watts, -1.0);
        QCOMPARE(d.uptime, -1);
        QVERIFY(d.temperatures.isEmpty());
        QVERIFY(d.fans.isEmpty());
        // The board is still listed, with chain_acs1 as its only readable entry, while its figures
        // stay unset.
        QCOMPARE(d.health.boards.size(), 1);
        QCOMPARE(d.health.boards.at(0).rate, -1.0);
        QCOMPARE(d.health.boards.at(0).chips, -1);
    }

    void hugeTexts()
    {
        // Ten mebi characters, far above the 256 that a shown text may have.
        const QString huge(10 * 1024 * 1024, QLatin1Char('A'));
        QJsonObject row{{QStringLiteral("Type"), QStringLiteral("Antminer ") + huge}, {QStringLiteral("CompileTime"), huge}};
        QJsonObject pool{{QStringLiteral("URL"), huge}, {QStringLiteral("User"), huge}, {QStringLiteral("Stratum Active"), true}};
        QJsonObject mm{{QStringLiteral("MM ID0"), QStringLiteral("Ver[") + huge + QStringLiteral("] GHSspd[") + huge + QLatin1Char(']')}};
        Telemetry::Packets p;
        p.stats = QJsonObject{{QStringLiteral("STATS"), QJsonArray{row, mm}}};
        p.pools = QJsonObject{{QStringLiteral("POOLS"), QJsonArray{pool}}};
        p.systemInfo = QJsonObject{{QStringLiteral("macaddr"), huge}, {QStringLiteral("platform"), huge}};
        const Device d = Telemetry::decode(QStringLiteral("10.9.8.7"), p);
        QVERIFY2(fault(d).isEmpty(), qPrintable(fault(d)));
        // The limit holds for the whole model including its "Antminer " start, so this is stricter
        // than the 265 that the general check allows.
        QCOMPARE(d.model.size(), 256);
        QCOMPARE(d.firmware.size(), 256);
        QCOMPARE(d.pool.size(), 256);
        QCOMPARE(d.worker.size(), 256);
        QCOMPARE(d.platform.size(), 256);
        // A MAC is not cut to length like the other texts; one that cannot be an address is
        // dropped whole.
        QVERIFY(d.mac.isEmpty());
        QCOMPARE(d.rate, -1.0); // the pairs longer than 120 characters are not read
    }

    // The health check on readings that carry garbage, against an address where nothing
    // listens: nothing non-finite is shown and the verdict stays defined.
    void checkWithBadInput()
    {
        MinerHealth::Reading r;
        MinerHealth::Board b;
        b.number = 1;
        // The rate is NaN in all three boards, so any comparison between the boards meets it as
        // well.
        b.rate = std::nan("");
        r.boards = {b, b, b};
        // The empty model covers a miner whose maker is not known.
        for (const char *model : {"WhatsMiner M50", "Antminer S19", "Avalon 1246", ""}) {
            MinerHealth::Target t;
            t.ip = QStringLiteral("127.0.77.1");
            t.model = QLatin1String(model);
            t.rateText = QStringLiteral("nan TH/s");
            t.needStats = true;
            t.v3 = true;
            const MinerHealth::Reading checked = MinerHealth::check(t, r);
            // The reading passed in carries no address, so this one must have come from the
            // target.
            QCOMPARE(checked.ip, t.ip);
            QVERIFY(checked.checked.isValid());
            QVERIFY(checked.events.isEmpty());
            QVERIFY(checked.notes.isEmpty());
            QVERIFY(checked.state() >= 0 && checked.state() <= 2);
        }
    }
};

// The guiless main sets up a QCoreApplication, so the test runs on machines without a display.
QTEST_GUILESS_MAIN(DecodeRobustnessTest)
#include "test_decoderobustness.moc"
