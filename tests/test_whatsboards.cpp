/*
 * Checks how Telemetry::detail::whatsBoards turns a WhatsMiner's device rows, v3 rows and
 * summaries into the hashboard list of a Device. Tests build a Device with running(), pass it with
 * JSON rows through assemble(), then look at the returned copy's boards, notes and totals. Board
 * rates are in GH/s while device rates are in TH/s, so expected numbers differ by a factor of 1000
 * between the two. In these tests -1 stands for an unknown value. No state is shared between
 * tests, so they can run in any order.
 */
#include "testkit.h"
#include "whatsboards.h"

#include <QTest>

using MinerHealth::Board;
using TestKit::array;
using TestKit::object;

namespace {
// Compared as a whole with the notes on the device, so a change of wording in the board code has
// to be made here too.
const QString incompleteNote = QStringLiteral("Incomplete hashboard data. Check the board list and scan again.");
}

class WhatsBoardsTest : public QObject {
    Q_OBJECT

private:
    // The default uptime of 5000 s is well past the 900 s warm-up, so an incomplete list gets its
    // note unless a test sets a shorter uptime, a mode or a tuning flag.
    static Device running(double rate = 100, qint64 uptime = 5000)
    {
        Device d;
        d.brand = QStringLiteral("WhatsMiner");
        d.model = QStringLiteral("WhatsMiner M30S");
        d.rate = rate;
        d.uptime = uptime;
        return d;
    }

    // Takes the device by value and returns the changed copy, so the caller's device stays as it
    // was. An expected count of -1 means that the number of boards is not known, which leaves only
    // the rows themselves to judge completeness by.
    static Device assemble(Device d, const QJsonArray &devs, const QJsonArray &edevs = {}, int expected = -1,
        const QJsonObject &summary = {}, const QJsonObject &v3Summary = {})
    {
        Telemetry::detail::whatsBoards(d, devs, edevs, summary, v3Summary, expected);
        return d;
    }

    static QVector<double> rates(const Device &d)
    {
        QVector<double> r;
        for (const Board &b : d.health.boards)
            r.append(b.rate);
        return r;
    }

private slots:
    // The key name does not settle the unit: all three "MHS 1m" rows must end at the same GH/s.
    // The sum is held against the device's rate, as in 33 + 33 + 34 = 100, which fits 100 TH/s
    // only if the values are TH/s.
    void devsUnit_data()
    {
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QVector<double>>("rates");
        // The device reports 100 TH/s in all; the rows hold the same boards in three units.
        QTest::newRow("MH/s") << "[{'Slot': 0, 'MHS 1m': 33000000}, {'Slot': 1, 'MHS 1m': 33000000}, {'Slot': 2, 'MHS 1m': 34000000}]"
                              << QVector<double>{33000, 33000, 34000};
        QTest::newRow("GH/s") << "[{'Slot': 0, 'MHS 1m': 33000}, {'Slot': 1, 'MHS 1m': 33000}, {'Slot': 2, 'MHS 1m': 34000}]"
                              << QVector<double>{33000, 33000, 34000};
        QTest::newRow("TH/s") << "[{'Slot': 0, 'MHS 1m': 33}, {'Slot': 1, 'MHS 1m': 33}, {'Slot': 2, 'MHS 1m': 34}]"
                              << QVector<double>{33000, 33000, 34000};
        // The rows may also name the board by "ASC", and one list may mix units by key: 'THS RT'
        // 34 becomes 34000 beside 'GHS 5s' 33000.
        QTest::newRow("GHS keys") << "[{'ASC': 0, 'GHS 5s': 33000}, {'ASC': 1, 'GHS 5s': 33000}, {'ASC': 2, 'THS RT': 34}]"
                                  << QVector<double>{33000, 33000, 34000};
    }

    void devsUnit()
    {
        QFETCH(QString, rows);
        QFETCH(QVector<double>, rates);
        // The pointer from constData() is valid only until the end of this full expression, so the
        // conversion has to stay inside the call.
        const Device d = assemble(running(), array(rows.toLatin1().constData()));
        // The class name is needed because the fetched column "rates" hides the method of the same
        // name.
        QCOMPARE(WhatsBoardsTest::rates(d), rates);
        // Slots count from 0 and board numbers from 1, so slot 2 is board 3.
        QCOMPARE(d.health.boards.at(2).number, 3);
        QCOMPARE(d.health.boards.at(2).slot, 2);
        QVERIFY(d.health.notes.isEmpty());
    }

    void devsUnitFromFactoryRates()
    {
        // No device rate: the factory rates (GH/s) are the reference, so MH/s values are found.
        Device d = running(-1);
        d = assemble(d, array(R"([{'Slot': 0, 'MHS av': 40000000, 'Factory GHS': 42000},
            {'Slot': 1, 'MHS av': 41000000, 'Factory GHS': 42000}])"));
        // 40000000 read as MH/s is 40000 GH/s, close to the factory's 42000; read as GH/s it would
        // be about a thousand times too high.
        QCOMPARE(d.health.boards.at(0).rateAverage, 40000.0);
        QCOMPARE(d.health.boards.at(0).rateIdeal, 42000.0);
        // Only averages: they stand in for the live rates, marked as averaged, and total the device.
        QVERIFY(d.health.boards.at(0).averaged);
        QCOMPARE(d.health.boards.at(0).rate, 40000.0);
        QCOMPARE(d.rate, -1.0);
        QCOMPARE(d.rateAverage, 81.0);
    }

    void rowFields()
    {
        // A device rate of 0.07 TH/s is 70 GH/s, so 70000 has to be MH/s. This keeps the unit
        // choice working for small rates too.
        const Device d = assemble(running(0.07), array(R"([{'Slot': 0, 'MHS 1m': 70000, 'MHS 15m': 69000,
            'Chip Frequency': 587.5, 'Chip Temp Max': 250, 'Effective Chips': 111.0, 'Hardware Errors': 4,
            'Upfreq Complete': 1}])"));
        const Board &b = d.health.boards.at(0);
        QCOMPARE(b.rate, 70.0);
        QCOMPARE(b.rate15m, 69.0);
        QCOMPARE(b.frequency, 587.5);
        // A chip temperature of 250 is dropped as implausible and the field stays at -1, while the
        // rest of the row is still used.
        QCOMPARE(b.chipTempMax, -1.0);
        QCOMPARE(b.chips, 111);
        QCOMPARE(b.hwErrors, 4);
        QVERIFY(!b.averaged);
    }

    // In the first five cases the second row gives no board of its own, and the first row must
    // survive it. Slots run from 0 to 31, so 32 is just outside.
    void badRowsMakeListIncomplete_data()
    {
        QTest::addColumn<QString>("rows");
        QTest::addColumn<int>("boards");
        QTest::newRow("slot 32") << "[{'Slot': 0, 'MHS 1m': 1}, {'Slot': 32, 'MHS 1m': 1}]" << 1;
        QTest::newRow("slot 1.5") << "[{'Slot': 0, 'MHS 1m': 1}, {'Slot': 1.5, 'MHS 1m': 1}]" << 1;
        QTest::newRow("slot text") << "[{'Slot': 0, 'MHS 1m': 1}, {'Slot': 'one', 'MHS 1m': 1}]" << 1;
        QTest::newRow("same slot twice") << "[{'Slot': 0, 'MHS 1m': 1}, {'Slot': 0, 'MHS 1m': 2}]" << 1;
        // An empty row is not given a board by its position, unlike a row that has a rate but no
        // slot.
        QTest::newRow("empty row") << "[{'Slot': 0, 'MHS 1m': 1}, {}]" << 1;
        // All three rows are good and kept, but slots 0, 1, 3 leave out 2, which alone makes the
        // list incomplete.
        QTest::newRow("gap") << "[{'Slot': 0, 'MHS 1m': 1}, {'Slot': 1, 'MHS 1m': 1}, {'Slot': 3, 'MHS 1m': 1}]" << 3;
    }

    void badRowsMakeListIncomplete()
    {
        QFETCH(QString, rows);
        QFETCH(int, boards);
        const Device d = assemble(running(-1), array(rows.toLatin1().constData()));
        QCOMPARE(d.health.boards.size(), boards);
        QCOMPARE(d.health.notes, QStringList{incompleteNote});
        QCOMPARE(d.rate, -1.0); // no totals from an incomplete list
        QCOMPARE(d.health.state(), 0);
    }

    void expectedCount()
    {
        // Without a device rate or factory rates as reference the values are taken as MH/s, as the
        // key says: 4 x 1 MH/s = 4e-6 TH/s.
        const char *four = "[{'Slot': 0, 'MHS 1m': 1}, {'Slot': 1, 'MHS 1m': 1}, {'Slot': 2, 'MHS 1m': 1}, {'Slot': 3, 'MHS 1m': 1}]";
        Device d = assemble(running(-1), array(four), {}, 4);
        QVERIFY(d.health.notes.isEmpty());
        QCOMPARE(d.rate, 4e-6);
        // More boards than expected counts as incomplete too, so the note appears and the total is
        // withheld, although the slots 0 to 3 have no gap.
        d = assemble(running(-1), array(four), {}, 3);
        QCOMPARE(d.health.notes, QStringList{incompleteNote});
        QCOMPARE(d.rate, -1.0);
    }

    // Rows without a slot take their position as index, so the 33rd row would be index 32, past
    // the last allowed one. It is left out and the list counts as incomplete.
    void tooManyRows()
    {
        QJsonArray rows;
        for (int i = 0; i < 33; ++i)
            rows.append(QJsonObject{{QStringLiteral("MHS 1m"), 1}});
        const Device d = assemble(running(-1), rows);
        QCOMPARE(d.health.boards.size(), 32);
        QCOMPARE(d.health.notes, QStringList{incompleteNote});
    }

    void v3RowMergesIntoDevsBoard()
    {
        // The v3 row with id 1 meets the devs row with slot 1, and id 2 has no devs row, so one
        // board is merged and one is added. The v3 rates are in TH/s.
        const Device d = assemble(running(), array(R"([{'Slot': 0, 'MHS 1m': 33000, 'Chip Frequency': 600},
            {'Slot': 1, 'MHS 1m': 33000, 'Chip Frequency': 610, 'Effective Chips': 156}])"),
            array(R"([{'id': 1, 'hash-realtime': 33.5, 'factory-hash': 34, 'chip-temp-max': 80.5},
                      {'id': 2, 'hash-realtime': 33.2, 'hash-15min': 33.1, 'effective-chips': 156, 'freq': 620}])"));
        QCOMPARE(d.health.boards.size(), 3);
        const Board &merged = d.health.boards.at(1);
        // The v3 live rate replaces the 33000 from devs, as 33.5 TH/s = 33500 GH/s.
        QCOMPARE(merged.rate, 33500.0);
        QCOMPARE(merged.rateIdeal, 34000.0);
        QCOMPARE(merged.chipTempMax, 80.5);
        // The v3 row for this board has no 'freq', and a missing field must not wipe out the 610
        // already read from devs.
        QCOMPARE(merged.frequency, 610.0);
        QCOMPARE(merged.chips, 156);
        const Board &added = d.health.boards.at(2);
        QCOMPARE(added.number, 3);
        QCOMPARE(added.slot, 2);
        QCOMPARE(added.rate15m, 33100.0);
        QCOMPARE(added.frequency, 620.0);
    }

    // Rows without an id are numbered by position. With all three expected boards there, both
    // totals are filled: 60.5 + 59.5 + 61 = 181 live and 61 + 60 + 60 = 181 average.
    void v3OnlyBoardsGiveTotals()
    {
        Device d = running(-1);
        d.rateAverage = -1;
        d = assemble(d, {}, array(R"([{'hash-realtime': 60.5, 'hash-average': 61}, {'hash-realtime': 59.5, 'hash-average': 60},
            {'hash-realtime': 61, 'hash-average': 60}])"), 3);
        QCOMPARE(d.health.boards.size(), 3);
        QCOMPARE(d.health.boards.at(0).number, 1);
        QCOMPARE(d.rate, 181.0);
        QCOMPARE(d.rateAverage, 181.0);
    }

    // The first row for an index wins: the board keeps 50 TH/s and the second row only marks the
    // list as incomplete.
    void repeatedV3Index()
    {
        const Device d = assemble(running(), {}, array("[{'id': 0, 'hash-realtime': 50}, {'id': 0, 'hash-realtime': 51}]"));
        QCOMPARE(d.health.boards.size(), 1);
        QCOMPARE(d.health.boards.at(0).rate, 50000.0);
        QCOMPARE(d.health.notes, QStringList{incompleteNote});
    }

    // One case for each place where a tuning flag can stand: the summary, the v3 summary, a devs
    // row and a v3 row. The values also cover the forms false, 0, 'no' and 'False'.
    void tuning_data()
    {
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("v3Summary");
        QTest::addColumn<QString>("row");
        QTest::newRow("Hash Stable") << "{'Hash Stable': false}" << "{}" << "{}";
        QTest::newRow("up-freq-finish summary") << "{}" << "{'up-freq-finish': 0}" << "{}";
        QTest::newRow("Upfreq Complete") << "{}" << "{}" << "{'Upfreq Complete': 'no'}";
        QTest::newRow("up-freq-finish row") << "{}" << "{}" << "{'up-freq-finish': 'False'}";
    }

    void tuning()
    {
        QFETCH(QString, summary);
        QFETCH(QString, v3Summary);
        QFETCH(QString, row);
        // Boards 0, 1 and 3 (a gap) with board 3 far behind: while tuning, neither the
        // incomplete-data note nor a slow board.
        QJsonArray devs = array("[{'Slot': 0, 'MHS 1m': 33000}, {'Slot': 1, 'MHS 1m': 33000}, {'Slot': 3, 'MHS 1m': 10000}]");
        // toObject() gives a copy, so the extended row has to be written back to devs[0] below to
        // take effect.
        QJsonObject first = devs.at(0).toObject();
        const QJsonObject extra = object(row.toLatin1().constData());
        for (auto it = extra.begin(); it != extra.end(); ++it)
            first.insert(it.key(), it.value());
        devs[0] = first;
        // Only the v3 key is also sent as a v3 row. It has no id, so it counts as index 0 and
        // belongs to the first board.
        const QJsonArray edevs = extra.contains(QStringLiteral("up-freq-finish")) ? QJsonArray{extra} : QJsonArray();
        const Device d = assemble(running(), devs, edevs, -1, object(summary.toLatin1().constData()),
            object(v3Summary.toLatin1().constData()));
        QVERIFY(d.health.notes.isEmpty());
        for (const Board &b : d.health.boards)
            QVERIFY(!b.slow);
    }

    // The counterpart to tuning(): the flags say that tuning is done, so 10000 against 33000 is
    // now marked slow. The median of the board rates is 33000.
    void slowBoardWhenStable()
    {
        const Device d = assemble(running(), array(R"([{'Slot': 0, 'MHS 1m': 33000, 'Upfreq Complete': 1},
            {'Slot': 1, 'MHS 1m': 33000}, {'Slot': 2, 'MHS 1m': 10000}])"), {}, -1, object("{'Hash Stable': true}"));
        QVERIFY(d.health.boards.at(2).slow);
        QCOMPARE(d.health.boards.at(2).peerMedian, 33000.0);
    }

    // The limit is exact: 900 s counts as warm and 899 s does not. An unknown uptime does not hold
    // the note back, but the modes Off and Sleep do, even after 5000 s.
    void warmUpForNote_data()
    {
        QTest::addColumn<qint64>("uptime");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("noted");
        QTest::newRow("unknown uptime") << qint64(-1) << QString() << true;
        QTest::newRow("warm") << qint64(900) << QString() << true;
        QTest::newRow("warming up") << qint64(899) << QString() << false;
        QTest::newRow("off") << qint64(5000) << QStringLiteral("Off") << false;
        QTest::newRow("sleep") << qint64(5000) << QStringLiteral("Sleep") << false;
    }

    void warmUpForNote()
    {
        QFETCH(qint64, uptime);
        QFETCH(QString, mode);
        QFETCH(bool, noted);
        Device d = running(100, uptime);
        d.mode = mode;
        // Slots 0 and 2 leave a gap, so the list is incomplete in each case and only uptime or
        // mode decides on the note.
        d = assemble(d, array("[{'Slot': 0, 'MHS 1m': 1}, {'Slot': 2, 'MHS 1m': 1}]"));
        QCOMPARE(d.health.notes, noted ? QStringList{incompleteNote} : QStringList());
    }

    void shortestUptimeDecides()
    {
        // The summary's 600 s wins over the device's 5000 s: still warming up.
        const Device d = assemble(running(100, 5000), array("[{'Slot': 0, 'MHS 1m': 1}, {'Slot': 2, 'MHS 1m': 1}]"), {}, -1,
            object("{'Elapsed': 600}"));
        QVERIFY(d.health.notes.isEmpty());
        // The shorter uptime is used for the decision only; the device keeps its own value.
        QCOMPARE(d.uptime, 5000);
    }

    // No rows and no expected count is not an incomplete list, so there is no note even though the
    // uptime is past the warm-up.
    void nothingAtAll()
    {
        const Device d = assemble(running(-1), {}, {});
        QVERIFY(d.health.boards.isEmpty());
        QVERIFY(d.health.notes.isEmpty());
        QCOMPARE(d.rate, -1.0);
    }

    void boardIndexAndFlags()
    {
        using Telemetry::detail::boardIndex;
        using Telemetry::detail::negativeFlag;
        QCOMPARE(boardIndex(object("{'slot': '2'}"), 7), 2);
        // A slot key that is present but unreadable gives -1. Neither the good 'id' nor the
        // position 7 may replace it, or the row could land on another board.
        QCOMPARE(boardIndex(object("{'Slot': null, 'id': 1}"), 7), -1);
        QCOMPARE(boardIndex(object("{'id': 31}"), 7), 31);
        // The second argument, the row's position, counts only if no index key is present.
        QCOMPARE(boardIndex(object("{'MHS 1m': 3}"), 7), 7);
        QVERIFY(negativeFlag(QJsonValue(false)));
        QVERIFY(negativeFlag(QJsonValue(0)));
        // Text is compared without regard to case or surrounding blanks.
        QVERIFY(negativeFlag(QJsonValue(QStringLiteral(" NO "))));
        QVERIFY(!negativeFlag(QJsonValue(true)));
        // A missing value or unknown text is not a "no", so it does not make the miner count as
        // tuning.
        QVERIFY(!negativeFlag(QJsonValue()));
        QVERIFY(!negativeFlag(QJsonValue(QStringLiteral("done"))));
    }
};

// The tests need no window system, so a core application is enough. The moc include below is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(WhatsBoardsTest)
#include "test_whatsboards.moc"
