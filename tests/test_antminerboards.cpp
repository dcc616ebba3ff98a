/*
 * These tests feed hand-written JSON rows to MinerHealth::antminerStats and check the Reading that
 * comes back: its boards, notes, source and state. Most go through read(), which passes the rows
 * of the miner's TCP interface, optional rows of its web page and a Target saying which device
 * they belong to. Rates are expected in GH/s, and -1 stands for a value the input did not give.
 * Two tests also call the detail helpers for numbered keys and positional fans directly. The tests
 * share no state, so they can run in any order.
 */
#include "minerhealth.h"
#include "testkit.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using MinerHealth::Board;
using MinerHealth::Reading;
using MinerHealth::Target;
using TestKit::array;

class AntminerBoardsTest : public QObject {
    Q_OBJECT

private:
    // The defaults describe an awake device whose 1200 s of uptime are past the warm-up, so tests
    // that do not care about uptime still get their notes. An elapsed of -1 means the uptime is
    // unknown.
    static Target target(const char *model = "Antminer S19", qint64 elapsed = 1200, bool sleeping = false)
    {
        Target t;
        t.ip = QStringLiteral("10.0.0.7");
        t.model = QString::fromLatin1(model);
        t.elapsed = elapsed;
        t.sleeping = sleeping;
        return t;
    }

    static Reading read(const QJsonArray &stats, const QJsonArray &web = {}, const Target &t = target())
    {
        return MinerHealth::antminerStats(t, stats, web);
    }

private slots:
    // The first row has no chain keys and is passed over. The second supplies the boards, and
    // chain 4 of the third row is not merged in, hence 3 boards and not 4.
    void oneBasedChainsAfterVersionRow()
    {
        const Reading r = read(array(R"([
            {'BMMiner': '1.0.0', 'Type': 'Antminer S19'},
            {'chain_acn1': 76, 'chain_acn2': 76, 'chain_acn3': 76, 'rate_unit': 'GH/s',
             'chain_rate1': '31000.5', 'chain_rate2': 30900, 'chain_rate3': 31100, 'chain_hw1': 12,
             'chain_freq1': 650, 'temp_chip1': [60, 71, 65], 'chain_rate_ideal1': 31500},
            {'chain_acn4': 76, 'chain_rate4': 31000}])"));
        QCOMPARE(r.ip, QStringLiteral("10.0.0.7"));
        QCOMPARE(r.source, 3);
        QCOMPARE(r.boards.size(), 3);
        // Keys that start at 1 give a board the same slot and number; zeroBasedChains shows the
        // shifted case.
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(r.boards.at(i).number, i + 1);
            QCOMPARE(r.boards.at(i).slot, i + 1);
            QCOMPARE(r.boards.at(i).chips, 76);
        }
        const Board &b = r.boards.at(0);
        QCOMPARE(b.rate, 31000.5);
        QCOMPARE(b.hwErrors, 12);
        QCOMPARE(b.frequency, 650.0);
        // A list of chip temperatures is reduced to its largest value, here 71 out of 60, 71 and
        // 65.
        QCOMPARE(b.chipTempMax, 71.0);
        QCOMPARE(b.rateIdeal, 31500.0);
        QCOMPARE(b.rateAverage, -1.0);
        QVERIFY(!b.averaged);
        QCOMPARE(r.boards.at(1).hwErrors, -1);
        QCOMPARE(r.boards.at(1).chipTempMax, -1.0);
        QVERIFY(r.notes.isEmpty());
        // state() is 2 for chain data without notes. Compare 0 in zeroRateAndWorkingCount, where
        // there are faults to note, and 1 in noChainData.
        QCOMPARE(r.state(), 2);
    }

    // A chain 0 makes the numbering zero-based: the slot keeps the index of the key while the
    // number is one higher, so chain_acn0 becomes slot 0, number 1. Position 3 has 0 chips and
    // yields no board.
    void zeroBasedChains()
    {
        const Reading r = read(array(R"([{'chain_acn0': 63, 'chain_acn1': 63, 'chain_acn2': 63,
            'chain_rate0': 4500, 'chain_rate1': 4510, 'chain_rate2': 4490, 'chain_acn3': 0,
            'temp2_0': 70, 'frequency0': 600}])"));
        QCOMPARE(r.boards.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(r.boards.at(i).number, i + 1);
            QCOMPARE(r.boards.at(i).slot, i);
        }
        QCOMPARE(r.boards.at(0).chipTempMax, 70.0);
        QCOMPARE(r.boards.at(0).frequency, 600.0);
    }

    // Expected rates are in GH/s whatever unit the row uses: 31.5 TH/s becomes 31500 and 4500000
    // MH/s becomes 4500. The spelling of the unit is matched loosely, ignoring case and blanks and
    // accepting "THS".
    void units_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("row");
        QTest::addColumn<double>("rate");
        QTest::newRow("TH/s") << "Antminer S19" << "{'chain_rate1': 31.5, 'rate_unit': 'TH/s'}" << 31500.0;
        QTest::newRow("GH/s") << "Antminer S19" << "{'chain_rate1': 31500, 'rate_unit': 'GH/s'}" << 31500.0;
        QTest::newRow("small letters") << "Antminer S19" << "{'chain_rate1': 31500, 'rate_unit': 'gh/s'}" << 31500.0;
        QTest::newRow("blank") << "Antminer S19" << "{'chain_rate1': 31500, 'rate_unit': 'gh /s'}" << 31500.0;
        QTest::newRow("rate-unit") << "Antminer S19" << "{'chain_rate1': 31.5, 'rate-unit': 'THS'}" << 31500.0;
        QTest::newRow("MH/s") << "Antminer S9" << "{'chain_rate1': 4500000, 'rate_unit': 'MH/s'}" << 4500.0;
        QTest::newRow("no unit S") << "Antminer S9" << "{'chain_rate1': 4500}" << 4500.0;
        // Without a unit the model decides: an S model counts in GH/s, an L model in MH/s, so 3100
        // becomes 3.1.
        QTest::newRow("no unit L") << "Antminer L7" << "{'chain_rate1': 3100}" << 3.1;
        // The chain text settles the unit by comparison: 5659.83 MH/s is about 5.66 GH/s, so the
        // bare 5.66 is already in GH/s. In the next row 3100 stands beside 3.1 GH/s, so it is in
        // MH/s and gets divided by 1000.
        QTest::newRow("L stating GH in its chain texts") << "Antminer L9"
                                                         << "{'chain_rate1': 5.66, 'CHAIN AVG HASHRATE1': '5659.83 MH/s'}" << 5.66;
        QTest::newRow("L stating MH in its chain texts") << "Antminer L7"
                                                         << "{'chain_rate1': 3100, 'CHAIN AVG HASHRATE1': '3.1 GH/s'}" << 3.1;
        // No chain text here, but the device total of 11.48 beside "11.49 GH/s" shows that the row
        // counts in GH/s.
        QTest::newRow("device texts state the chain unit") << "Antminer L9"
                                                           << "{'chain_rate1': 5.66, 'GHS 5s': 11.48, 'RT HASHRATE': '11.49 GH/s'}" << 5.66;
        // The text would contradict the key, yet the key decides: 5660 MH/s is 5.66 GH/s.
        QTest::newRow("unit key wins over texts") << "Antminer L9"
                                                  << "{'chain_rate1': 5660, 'rate_unit': 'MH/s', 'CHAIN AVG HASHRATE1': '5.66 MH/s'}" << 5.66;
        // For this model the rate stays unknown even with a unit that is otherwise understood. The
        // chip count is a known value beside it, and units() still expects one board.
        QTest::newRow("Z any unit") << "Antminer Z15" << "{'chain_acn1': 10, 'chain_rate1': 140, 'rate_unit': 'GH/s'}" << -1.0;
        QTest::newRow("unknown unit") << "Antminer S19" << "{'chain_acn1': 10, 'chain_rate1': 31.5, 'rate_unit': 'PH/s'}" << -1.0;
        // A unit that is not text is ignored, and the model's default of GH/s applies.
        QTest::newRow("unit not text") << "Antminer S19" << "{'chain_rate1': 31500, 'rate_unit': 1000}" << 31500.0;
        QTest::newRow("negative rate") << "Antminer S19" << "{'chain_acn1': 76, 'chain_rate1': -5}" << -1.0;
    }

    void units()
    {
        QFETCH(QString, model);
        QFETCH(QString, row);
        QFETCH(double, rate);
        const QByteArray json = "[" + row.toLatin1() + "]";
        Target t = target();
        t.model = model;
        const Reading r = read(array(json.constData()), {}, t);
        QCOMPARE(r.source, 3);
        QCOMPARE(r.boards.size(), 1);
        // QCOMPARE compares doubles with a relative tolerance, so rounding in the unit conversion
        // does not fail the test.
        QCOMPARE(r.boards.at(0).rate, rate);
    }

    // 600 s of uptime still counts as warming up and 1200 s does not. An unknown uptime must not
    // hide a fault, while a sleeping device gets no note.
    void faultyChips_data()
    {
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<bool>("sleeping");
        QTest::addColumn<bool>("noted");
        QTest::newRow("warm") << qint64(1200) << false << true;
        QTest::newRow("unknown uptime counts as warm") << qint64(-1) << false << true;
        QTest::newRow("warming up") << qint64(600) << false << false;
        QTest::newRow("sleeping") << qint64(1200) << true << false;
    }

    void faultyChips()
    {
        QFETCH(qint64, elapsed);
        QFETCH(bool, sleeping);
        QFETCH(bool, noted);
        // An X of either case in the status text marks a bad chip (zeroRateAndWorkingCount uses
        // small ones). Blanks are mere grouping, so the leading one of board 2 is no fault.
        const Reading r = read(array(R"([{'chain_acn1': 3, 'chain_acs1': 'oo ooX', 'chain_rate1': 100,
            'chain_acn2': 3, 'chain_acs2': ' ooo', 'chain_rate2': 100}])"), {}, target("Antminer S9", elapsed, sleeping));
        QCOMPARE(r.notes, noted ? QStringList{QStringLiteral("Board 1 reports faulty chips.")} : QStringList());
    }

    void stoppedFans()
    {
        // fan9 at 0 gives no note although fan_num declares 12 fans.
        Reading r = read(array("[{'chain_acn1': 3, 'chain_rate1': 100, 'fan_num': 12, 'fan9': 0, 'fan1': 4000}]"));
        QVERIFY(r.notes.isEmpty());
        // The text '0' counts as a zero reading. 'x' is no number and fan4 is absent, so both are
        // unknown and must not be reported as stopped.
        r = read(array("[{'chain_acn1': 3, 'chain_rate1': 100, 'fan_num': 4, 'fan1': 4000, 'fan2': '0', 'fan3': 'x'}]"));
        QCOMPARE(r.notes, QStringList{QStringLiteral("Fan 2 reports 0 RPM.")});
        // At 300 s the device is still warming up, when a fan at 0 is not reported.
        r = read(array("[{'chain_acn1': 3, 'chain_rate1': 100, 'fan_num': 4, 'fan2': 0}]"), {}, target("Antminer S9", 300));
        QVERIFY(r.notes.isEmpty());
        // S9 firmware keys its two fans by header ("fan5", "fan6") and leaves "fan1", "fan2" at 0.
        r = read(array("[{'chain_acn6': 63, 'chain_rate6': 4500, 'fan_num': 2, 'fan1': 0, 'fan2': 0, 'fan5': 3720, 'fan6': 2400}]"));
        QVERIFY(r.notes.isEmpty());
    }

    // Any device can declare more fans than firmware ever numbers; the count must not reach
    // past the numbered keys.
    void fanCountBeyondNumberedKeys_data()
    {
        // The largest int is the hard case: a loop running while i <= count could not end by its
        // condition and would overflow i.
        QTest::addColumn<QByteArray>("count");
        QTest::newRow("17") << QByteArray("17");
        QTest::newRow("100") << QByteArray("100");
        QTest::newRow("largest int") << QByteArray("2147483647");
    }

    void fanCountBeyondNumberedKeys()
    {
        QFETCH(QByteArray, count);
        const QJsonArray stats = array("[{'Type': 'Antminer S19', 'chain_acn1': 63, 'fan_num': " + count + "}]");
        // No fan key is present at all, so whatever count is declared, no fan may be reported as
        // stopped.
        QVERIFY(read(stats).notes.isEmpty());
        QVERIFY(!MinerHealth::detail::positionalFans(stats.first().toObject(), count.toInt()));
    }

    // Numbers outside the prebuilt keys must still give the prefix followed by the number, without
    // reading past the stored ones; -1 and the largest int are the extremes.
    void numberedKeysOutsideTheBuiltRange()
    {
        const MinerHealth::detail::NumberedKeys fan("fan");
        QCOMPARE(fan[16], QStringLiteral("fan16"));
        QCOMPARE(fan[17], QStringLiteral("fan17"));
        QCOMPARE(fan[2147483647], QStringLiteral("fan2147483647"));
        QCOMPARE(fan[-1], QStringLiteral("fan-1"));
    }

    void zeroRateAndWorkingCount()
    {
        // Board 2 has chips but a rate of '0.00', which is a known zero and not an unknown rate.
        // It therefore drops out of the working boards, leaving 2 of the 3 that chain_num
        // declares.
        const Reading r = read(array(R"([{'chain_num': 3, 'chain_acn1': 76, 'chain_rate1': 31000,
            'chain_acn2': 76, 'chain_rate2': '0.00', 'chain_acs2': 'xxxx', 'chain_acn3': 76, 'chain_rate3': 31000,
            'fan_num': 2, 'fan1': 0, 'fan2': 5000}])"));
        QCOMPARE(r.boards.size(), 3);
        // Notes in their fixed order: faulty chips, stopped fans, zero-rate boards, working boards.
        QCOMPARE(r.notes, (QStringList{QStringLiteral("Board 2 reports faulty chips."), QStringLiteral("Fan 1 reports 0 RPM."),
                              QStringLiteral("Board 2 reports zero hashrate."), QStringLiteral("Working hashboards: 2 of 3.")}));
        QCOMPARE(r.state(), 0);
    }

    // With no declared count, the expected number comes from the span of the positions: chains 1
    // and 3 imply a chain 2, so 2 of 3 work. Chains 1 and 2 leave no gap and give no note. Board 3
    // keeps its number.
    void missingBoardFromSpan()
    {
        Reading r = read(array("[{'chain_acn1': 76, 'chain_rate1': 31000, 'chain_acn3': 76, 'chain_rate3': 31000}]"));
        QCOMPARE(r.boards.size(), 2);
        QCOMPARE(r.boards.at(1).number, 3);
        QCOMPARE(r.notes, QStringList{QStringLiteral("Working hashboards: 2 of 3.")});

        r = read(array("[{'chain_acn1': 76, 'chain_rate1': 31000, 'chain_acn2': 76, 'chain_rate2': 31000}]"));
        QVERIFY(r.notes.isEmpty());
    }

    // The empty chain gives no board, but miner_count still raises the expected number to 4.
    void declaredCountWithMissingBoard()
    {
        // Real S19 firmware keeps an empty fourth chain: chips 0, rate "" and a blank status.
        const Reading r = read(array(R"([{'miner_count': 4, 'chain_acn1': 76, 'chain_rate1': 31000,
            'chain_acn2': 76, 'chain_rate2': 31000, 'chain_acn3': 76, 'chain_rate3': 31000,
            'chain_acn4': 0, 'chain_rate4': '', 'chain_acs4': ''}])"));
        QCOMPARE(r.boards.size(), 3);
        QCOMPARE(r.notes, QStringList{QStringLiteral("Working hashboards: 3 of 4.")});
    }

    // A position with 0 chips, rate 0 and a blank status is empty, not faulty. Its row still
    // counts as chain data, so the source is 3 and the next row with its 76 chips is not
    // consulted.
    void emptyPositionIsChainData()
    {
        const Reading r = read(array("[{'chain_acn1': 0, 'chain_rate1': 0, 'chain_acs1': '  '}, {'chain_acn1': 76}]"));
        QCOMPARE(r.source, 3);
        QVERIFY(r.boards.isEmpty());
        QVERIFY(r.notes.isEmpty());
        QCOMPARE(r.state(), 2);
    }

    // A row that is not an object is skipped, and a chain status that is a number instead of text
    // does not count as chain data.
    void noChainData()
    {
        const Reading r = read(array("[{'Type': 'Antminer S9'}, 7, {'chain_acs1': 5}]"));
        QCOMPARE(r.source, 0);
        QVERIFY(r.boards.isEmpty());
        QCOMPARE(r.state(), 1);
    }

    void elapsedFromRows()
    {
        const char *rows = R"([{'Elapsed': %1, 'chain_acs1': 'x', 'chain_rate1': 100, 'chain_rate2': 104, 'chain_rate3': 60}])";
        // The target's uptime is unknown, so the row's Elapsed is used. Board 3 is measured
        // against its peers: the median of 100 and 104 is 102, and 102 - 60 gives the gap of 42.
        Reading r = read(array(QByteArray(rows).replace("%1", "1200").constData()), {}, target("Antminer S9", -1));
        QCOMPARE(r.notes, QStringList{QStringLiteral("Board 1 reports faulty chips.")});
        QVERIFY(r.boards.at(2).slow);
        QCOMPARE(r.boards.at(2).gap, 42.0);

        // With no usable uptime anywhere the faulty chips are still noted, but no board is
        // compared with its peers, so the median stays at -1.
        r = read(array(QByteArray(rows).replace("%1", "'none'").constData()), {}, target("Antminer S9", -1));
        QCOMPARE(r.notes, QStringList{QStringLiteral("Board 1 reports faulty chips.")});
        QVERIFY(!r.boards.at(2).slow);
        QCOMPARE(r.boards.at(2).peerMedian, -1.0);

        // The web page's "elapsed" counts when the API gives none.
        r = read(array("[{'chain_rate1': 100, 'chain_rate2': 104, 'chain_rate3': 60}]"), array("[{'elapsed': 5000}]"),
            target("Antminer S9", -1));
        QVERIFY(r.boards.at(2).slow);
    }

    // The web page's index is zero-based and becomes the slot, with the number one higher. That
    // number is what matches a web chain to a TCP chain.
    void webChains()
    {
        const QJsonArray web = array(R"([{'rate_unit': 'GH/s', 'chain_num': 3, 'chain': [
            {'index': 0, 'rate_real': 31000, 'rate_15m': 30900, 'rate_ideal': 31500, 'asic_num': 76, 'hw': 3,
             'freq_avg': 640, 'temp_chip': [66, 70, 69, 68]},
            {'index': 1, 'rate_real': 31100, 'asic_num': 76},
            {'index': 2, 'rate_real': 30950, 'asic_num': 76}]}])");
        Reading r = read({}, web);
        QCOMPARE(r.source, 3);
        QCOMPARE(r.boards.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(r.boards.at(i).number, i + 1);
            QCOMPARE(r.boards.at(i).slot, i);
        }
        QCOMPARE(r.boards.at(0).rate15m, 30900.0);
        QCOMPARE(r.boards.at(0).rateIdeal, 31500.0);
        QCOMPARE(r.boards.at(0).hwErrors, 3);
        QCOMPARE(r.boards.at(0).frequency, 640.0);
        QCOMPARE(r.boards.at(0).chipTempMax, 70.0);

        // The TCP chain keys win; the web page fills only what they left unknown.
        r = read(array("[{'chain_acn1': 75, 'chain_rate1': 29000, 'chain_acn2': 76, 'chain_acn3': 76}]"), web);
        QCOMPARE(r.boards.size(), 3);
        QCOMPARE(r.boards.at(0).slot, 1);
        QCOMPARE(r.boards.at(0).chips, 75);
        QCOMPARE(r.boards.at(0).rate, 29000.0);
        QCOMPARE(r.boards.at(0).rate15m, 30900.0);
        QCOMPARE(r.boards.at(1).rate, 31100.0);
    }

    void webChainIndexes()
    {
        // The row with an empty chain list is passed over. An entry without an index takes its
        // place in the list counted from 1, here slot 1. Index 40, the empty object and the 5 give
        // no board. The last entry's 30000 TH/s becomes 30000000 GH/s.
        const Reading r = read({}, array(R"([{'chain': []}, {'chain': [{'rate_real': 30000}, {'index': 2, 'rate_real': 30000},
            {'index': 40, 'rate_real': 30000}, {}, 5, {'index': 3, 'rate_real': 30000, 'rate_unit': 'TH/s'}]}])"));
        QCOMPARE(r.boards.size(), 3);
        QCOMPARE(r.boards.at(0).number, 1);
        QCOMPARE(r.boards.at(0).slot, 1);
        QCOMPARE(r.boards.at(1).number, 2);
        QCOMPARE(r.boards.at(2).number, 3);
        // An entry's own unit wins over the row's.
        QCOMPARE(r.boards.at(2).rate, 30000000.0);
    }

    // Board 3 has only a status text, so its chips and rate are unknown. Unknown is not failed: it
    // counts toward the 3 declared boards and no shortfall is noted.
    void unknownBoardCountsTowardExpected()
    {
        const Reading r = read(array(R"([{'chain_num': 3, 'chain_acn1': 76, 'chain_rate1': 31000,
            'chain_acn2': 76, 'chain_rate2': 31000, 'chain_acs3': 'oooo'}])"));
        QCOMPARE(r.boards.size(), 3);
        QCOMPARE(r.boards.at(2).chips, -1);
        QCOMPARE(r.boards.at(2).rate, -1.0);
        QVERIFY(r.notes.isEmpty());
    }

    void sixteenPositionsAtMost()
    {
        QJsonObject row;
        // 41 chains from 0 to 40 are offered; the first 16, slots 0 to 15, are kept.
        for (int i = 0; i <= 40; ++i)
            row.insert(QStringLiteral("chain_acn") + QString::number(i), 10);
        const Reading r = read(QJsonArray{row});
        QCOMPARE(r.boards.size(), 16);
        QCOMPARE(r.boards.last().slot, 15);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(AntminerBoardsTest)
#include "test_antminerboards.moc"
