/*
 * Checks how a miner reading is judged: its overall verdict, the median of peer rates, the marking
 * of slow hashboards and the lenient number readers beneath them. The board tests build a Reading
 * with the two helpers and pass it to assessBoards, which writes slow, peerMedian, gap and
 * gapPercent back into its boards. A rate of -1 means unknown, and a finding of -1 means that no
 * judgement was made, which differs from a gap of 0. The tests share no data; each builds its own
 * Reading.
 */
#include "minerhealth.h"

#include <QJsonValue>
#include <QtTest>

#include <cmath>
#include <limits>

using MinerHealth::Board;
using MinerHealth::Reading;

// Makes Board known to the meta-type system, so that a vector of boards can be a test column. The
// macro has to stand at global scope, outside the namespace below.
Q_DECLARE_METATYPE(MinerHealth::Board)

namespace {

// By default the 15-minute rate is unknown and the rate is not averaged, so a short call gives a
// board that is judged on its current rate alone.
Board board(int number, double rate, double rate15m = -1, bool averaged = false)
{
    Board b;
    b.number = number;
    // Slots count from 0, board numbers from 1.
    b.slot = number - 1;
    b.rate = rate;
    b.rate15m = rate15m;
    b.averaged = averaged;
    return b;
}

Reading reading(const QVector<Board> &boards)
{
    Reading r;
    r.boards = boards;
    return r;
}

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinite = std::numeric_limits<double>::infinity();

} // namespace

class TestMinerHealth : public QObject {
    Q_OBJECT

private slots:
    void state_data()
    {
        QTest::addColumn<int>("source");
        QTest::addColumn<bool>("slowBoard");
        QTest::addColumn<bool>("event");
        QTest::addColumn<bool>("note");
        // The verdict is 0 when there is a finding, 1 when nothing was read and 2 when a source
        // answered without findings.
        QTest::addColumn<int>("verdict");
        QTest::newRow("nothing read") << 0 << false << false << false << 1;
        // A slow board, an event or a note outweighs the missing source; without a finding, source
        // 0 gives 1.
        QTest::newRow("slow board without source") << 0 << true << false << false << 0;
        QTest::newRow("healthy v2") << 1 << false << false << false << 2;
        QTest::newRow("healthy antminer") << 3 << false << false << false << 2;
        QTest::newRow("event") << 2 << false << true << false << 0;
        QTest::newRow("note without source") << 0 << false << false << true << 0;
    }

    void state()
    {
        QFETCH(int, source);
        QFETCH(bool, slowBoard);
        QFETCH(bool, event);
        QFETCH(bool, note);
        QFETCH(int, verdict);
        // Both boards have the same rate and assessBoards is not called, so the slow mark comes
        // only from the row.
        Reading r = reading({board(1, 100), board(2, 100)});
        r.source = source;
        r.boards[1].slow = slowBoard;
        if (event)
            r.events.append({QStringLiteral("350"), QStringLiteral("2024-01-01 10:00:00"), QString()});
        if (note)
            r.notes.append(QStringLiteral("Some finding."));
        QCOMPARE(r.state(), verdict);
    }

    void median_data()
    {
        QTest::addColumn<QVector<double>>("values");
        QTest::addColumn<double>("expected");
        QTest::newRow("none") << QVector<double>{} << -1.0;
        // One value has nothing to agree with, so there is no median to rely on.
        QTest::newRow("one") << QVector<double>{100} << -1.0;
        QTest::newRow("two agreeing") << QVector<double>{100, 104} << 102.0;
        QTest::newRow("odd count") << QVector<double>{104, 60, 100} << 100.0;
        // The median is 80 and a quarter of it is 20; both values lie exactly 20 away, so the
        // limit is inclusive.
        QTest::newRow("even count, edge of the quarter") << QVector<double>{60, 100} << 80.0;
        // The median would be 75 with 18.75 allowed, but both values are 25 away.
        QTest::newRow("no value within a quarter") << QVector<double>{100, 50} << -1.0;
        // The middle value 100 is close only to itself, and that does not count as agreement.
        QTest::newRow("only one value close") << QVector<double>{10, 100, 1000} << -1.0;
        // Sorted this is 10, 90, 100, 110, so the median is (90 + 100) / 2 = 95; the outlier 10
        // does no harm because the other three lie within 23.75.
        QTest::newRow("unsorted four") << QVector<double>{90, 110, 100, 10} << 95.0;
    }

    void median()
    {
        QFETCH(QVector<double>, values);
        QFETCH(double, expected);
        QCOMPARE(MinerHealth::median(values), expected);
    }

    // Three boards at 100, 104 and 60 GH/s after 901 s.
    void threeBoards()
    {
        Reading r = reading({board(1, 100), board(2, 104), board(3, 60)});
        MinerHealth::assessBoards(r, 901, false, false);
        const Board &b1 = r.boards.at(0);
        const Board &b2 = r.boards.at(1);
        const Board &b3 = r.boards.at(2);

        QVERIFY(b3.slow);
        // A board's own rate is left out of its median: the peers of board 3 are 100 and 104,
        // giving 102, a gap of 102 - 60 = 42 and 42 / 102 = 41.18 percent.
        QCOMPARE(b3.peerMedian, 102.0);
        QCOMPARE(b3.gap, 42.0);
        QVERIFY(std::abs(b3.gapPercent - 41.176470588) < 1e-6);

        QVERIFY(!b2.slow);
        // The peers 100 and 60 give 80. Board 2 is faster than that, so its gap is held at 0
        // instead of going negative.
        QCOMPARE(b2.peerMedian, 80.0);
        QCOMPARE(b2.gap, 0.0);
        QCOMPARE(b2.gapPercent, 0.0);

        QVERIFY(!b1.slow);
        // The peers 104 and 60 have the median 82 but both lie 22 away, more than the 20.5
        // allowed, so board 1 is not judged at all.
        QCOMPARE(b1.peerMedian, -1.0);
        QCOMPARE(b1.gap, -1.0);
        QCOMPARE(b1.gapPercent, -1.0);
        QCOMPARE(r.state(), 0);
    }

    void nothingJudged_data()
    {
        QTest::addColumn<qint64>("uptime");
        QTest::addColumn<bool>("sleeping");
        QTest::addColumn<bool>("tuning");
        // 899 s still counts as warm-up, while the 901 s used above is judged.
        QTest::newRow("warming up") << qint64(899) << false << false;
        QTest::newRow("uptime unknown") << qint64(-1) << false << false;
        QTest::newRow("sleeping") << qint64(5000) << true << false;
        QTest::newRow("tuning") << qint64(5000) << false << true;
    }

    // Earlier findings are reset too, so a stale mark never survives a new reading.
    void nothingJudged()
    {
        QFETCH(qint64, uptime);
        QFETCH(bool, sleeping);
        QFETCH(bool, tuning);
        Reading r = reading({board(1, 100), board(2, 104), board(3, 60)});
        r.boards[0].slow = true;
        r.boards[0].gap = 5;
        MinerHealth::assessBoards(r, uptime, sleeping, tuning);
        for (const Board &b : std::as_const(r.boards)) {
            QVERIFY(!b.slow);
            QCOMPARE(b.gap, -1.0);
            QCOMPARE(b.gapPercent, -1.0);
            QCOMPARE(b.peerMedian, -1.0);
        }
    }

    void peers_data()
    {
        QTest::addColumn<QVector<Board>>("boards");
        QTest::addColumn<QVector<bool>>("slow");
        // Board 2 runs at a tenth of the other rate, but a single peer cannot show which of the
        // two is wrong.
        QTest::newRow("two boards: one peer each")
            << QVector<Board>{board(1, 100), board(2, 10)} << QVector<bool>{false, false};
        // The peers of board 3 are 100 and 50; their median fails the agreement rule, so even a
        // rate of 10 is not marked.
        QTest::newRow("peers disagree")
            << QVector<Board>{board(1, 100), board(2, 50), board(3, 10)} << QVector<bool>{false, false, false};
        // The limit is 0.75 x 100 = 75 and includes the limit itself; the next row lies just above
        // it.
        QTest::newRow("exactly three quarters is slow")
            << QVector<Board>{board(1, 100), board(2, 100), board(3, 75)} << QVector<bool>{false, false, true};
        QTest::newRow("just above three quarters")
            << QVector<Board>{board(1, 100), board(2, 100), board(3, 75.01)} << QVector<bool>{false, false, false};
        QTest::newRow("dead board is slow")
            << QVector<Board>{board(1, 100), board(2, 100), board(3, 0)} << QVector<bool>{false, false, true};
        // With the zero rates left out, board 1 has no peer and the other two have only one, so
        // the dead boards are not marked here either.
        QTest::newRow("zero-rate peers do not count")
            << QVector<Board>{board(1, 100), board(2, 0), board(3, 0)} << QVector<bool>{false, false, false};
        QTest::newRow("unknown rate is not judged")
            << QVector<Board>{board(1, 100), board(2, 100), board(3, -1)} << QVector<bool>{false, false, false};
        // Boards 1 and 2 are neither judged nor used as peers; board 5 is still marked against the
        // two at 100.
        QTest::newRow("non-finite rates stay out")
            << QVector<Board>{board(1, notANumber), board(2, infinite), board(3, 100), board(4, 100), board(5, 10)}
            << QVector<bool>{false, false, false, false, true};
        QTest::newRow("averaged compared only with averaged")
            << QVector<Board>{board(1, 10, -1, true), board(2, 100), board(3, 100)}
            << QVector<bool>{false, false, false};
        // Board 1 is marked against the two averaged boards at 100. Board 4 is the only one that
        // is not averaged, so it has no peers despite its rate of 5.
        QTest::newRow("averaged group judged on its own")
            << QVector<Board>{board(1, 10, -1, true), board(2, 100, -1, true), board(3, 100, -1, true), board(4, 5)}
            << QVector<bool>{true, false, false, false};
        // The current rate 60 is under the limit of 75, but the 15-minute rate 98 is not, and a
        // board must be low in both to be marked.
        QTest::newRow("15 min: rate low but 15-minute rate in line")
            << QVector<Board>{board(1, 100, 100), board(2, 100, 100), board(3, 60, 98)}
            << QVector<bool>{false, false, false};
        QTest::newRow("15 min: both low")
            << QVector<Board>{board(1, 100, 100), board(2, 100, 100), board(3, 60, 60)}
            << QVector<bool>{false, false, true};
        QTest::newRow("15 min: own 15-minute rate unknown")
            << QVector<Board>{board(1, 100, 100), board(2, 100, 100), board(3, 60, -1)}
            << QVector<bool>{false, false, false};
        // Board 2 has no 15-minute rate and drops out, which leaves board 3 a single peer.
        QTest::newRow("15 min: peers without 15-minute rate drop out")
            << QVector<Board>{board(1, 100, 100), board(2, 100, -1), board(3, 60, 60)}
            << QVector<bool>{false, false, false};
    }

    void peers()
    {
        QFETCH(QVector<Board>, boards);
        QFETCH(QVector<bool>, slow);
        Reading r = reading(boards);
        MinerHealth::assessBoards(r, 3600, false, false);
        // The sizes are compared first because the loop indexes both vectors.
        QCOMPARE(r.boards.size(), slow.size());
        for (int i = 0; i < slow.size(); ++i)
            QVERIFY2(r.boards.at(i).slow == slow.at(i), qPrintable(QStringLiteral("board %1").arg(i + 1)));
    }

    void lenientReaders_data()
    {
        QTest::addColumn<QJsonValue>("input");
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("integer");
        // The integer reader cuts the fraction off instead of rounding: 12.75 gives 12.
        QTest::newRow("number") << QJsonValue(12.75) << 12.75 << 12;
        QTest::newRow("text with blanks") << QJsonValue(QStringLiteral("  42.5 ")) << 42.5 << 42;
        QTest::newRow("negative") << QJsonValue(-3) << -1.0 << -1;
        QTest::newRow("too large for value") << QJsonValue(1e15) << -1.0 << -1;
        // The upper limit itself, 1e15, is refused and the number just below it is kept; as an
        // integer it does not fit an int, so the fallback is returned.
        QTest::newRow("just below the cap") << QJsonValue(999999999999999.0) << 999999999999999.0 << -1;
        QTest::newRow("int max") << QJsonValue(2147483647.0) << 2147483647.0 << 2147483647;
        // Qt's text conversion accepts "nan" and "inf" as numbers, so a successful conversion
        // alone is not enough.
        QTest::newRow("nan text") << QJsonValue(QStringLiteral("nan")) << -1.0 << -1;
        QTest::newRow("inf text") << QJsonValue(QStringLiteral("inf")) << -1.0 << -1;
        QTest::newRow("word") << QJsonValue(QStringLiteral("abc")) << -1.0 << -1;
        QTest::newRow("bool") << QJsonValue(true) << -1.0 << -1;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << -1.0 << -1;
        // Zero is a real value and must stay distinct from -1, which stands for unreadable.
        QTest::newRow("zero") << QJsonValue(QStringLiteral("0")) << 0.0 << 0;
    }

    void lenientReaders()
    {
        QFETCH(QJsonValue, input);
        QFETCH(double, value);
        QFETCH(int, integer);
        QCOMPARE(MinerHealth::detail::value(input), value);
        QCOMPARE(MinerHealth::detail::integer(input, -1), integer);
    }

    void numberReportsParse()
    {
        // Starts at 7 so that the 0 below proves that a failed read overwrites the variable.
        double d = 7;
        QVERIFY(!MinerHealth::detail::number(QJsonValue(QStringLiteral("x")), d));
        QCOMPARE(d, 0.0);
        // Unlike value, number lets negative figures through.
        QVERIFY(MinerHealth::detail::number(QJsonValue(QStringLiteral("-2.5")), d));
        QCOMPARE(d, -2.5);
        QVERIFY(!MinerHealth::detail::number(QJsonValue(QStringLiteral("inf")), d));
    }
};

QTEST_GUILESS_MAIN(TestMinerHealth)
#include "test_minerhealth.moc"
