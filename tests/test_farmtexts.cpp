/*
 * Checks four functions of Farm that turn raw values into display or export text, each through a
 * table of inputs and exact expected strings. QTest fills the table in the _data slot and runs the
 * matching slot once per row, which makes a single call and a single comparison. The rows share no
 * state, so they can be added or reordered freely. Many of them sit at the edges: unknown values,
 * signs, overflow and text that a spreadsheet would read as a formula.
 */
#include "core.h"

#include <QtTest>

#include <cmath>
#include <limits>

// The texts every view shares: CSV fields, numbers, uptimes and work modes.
class TestFarmTexts : public QObject {
    Q_OBJECT

private slots:
    void csv_data();
    void csv();
    void metric_data();
    void metric();
    void up_data();
    void up();
    void mode_data();
    void mode();
};

// A cell is always wrapped in quotes, with inner quotes doubled, and each tab, carriage return or
// line feed becomes one blank, so "\r\n" leaves two. One cell therefore stays on one line of the
// file.
void TestFarmTexts::csv_data()
{
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << QString() << QStringLiteral("\"\"");
    QTest::newRow("plain") << QStringLiteral("WhatsMiner M50S") << QStringLiteral("\"WhatsMiner M50S\"");
    QTest::newRow("separators stay inside") << QStringLiteral("a,b;c") << QStringLiteral("\"a,b;c\"");
    QTest::newRow("inner quotes doubled") << QStringLiteral("say \"hi\"") << QStringLiteral("\"say \"\"hi\"\"\"");
    QTest::newRow("only a quote") << QStringLiteral("\"") << QStringLiteral("\"\"\"\"");
    QTest::newRow("tab and line breaks") << QStringLiteral("a\tb\r\nc\nd") << QStringLiteral("\"a b  c d\"");
    // Spreadsheets take a cell beginning with =, +, - or @ as a formula. An apostrophe in front
    // keeps it as text, at the price that a plain -5 is exported as '-5.
    QTest::newRow("equals") << QStringLiteral("=SUM(A1)") << QStringLiteral("\"'=SUM(A1)\"");
    QTest::newRow("plus") << QStringLiteral("+1") << QStringLiteral("\"'+1\"");
    QTest::newRow("minus") << QStringLiteral("-5") << QStringLiteral("\"'-5\"");
    QTest::newRow("at") << QStringLiteral("@cmd") << QStringLiteral("\"'@cmd\"");
    QTest::newRow("blank before minus") << QStringLiteral(" -5") << QStringLiteral("\"' -5\"");
    // The first character that is not blank decides, so leading white space cannot hide the sign.
    // The apostrophe goes before the blank that replaces the tab: ' =1+1.
    QTest::newRow("tab before equals") << QStringLiteral("\t=1+1") << QStringLiteral("\"' =1+1\"");
    QTest::newRow("line break before at") << QStringLiteral("\r\n@x") << QStringLiteral("\"'  @x\"");
    QTest::newRow("formula with quotes") << QStringLiteral("=HYPERLINK(\"http://x\")") << QStringLiteral("\"'=HYPERLINK(\"\"http://x\"\")\"");
    // A minus further inside is harmless, so an address range is exported unchanged. The two rows
    // below likewise gain no apostrophe: one has no first character other than blanks, the other
    // already starts with one.
    QTest::newRow("minus inside") << QStringLiteral("10.0.0.1-5") << QStringLiteral("\"10.0.0.1-5\"");
    QTest::newRow("blanks only") << QStringLiteral("   ") << QStringLiteral("\"   \"");
    QTest::newRow("already an apostrophe") << QStringLiteral("'=1") << QStringLiteral("\"'=1\"");
}

void TestFarmTexts::csv()
{
    QFETCH(QString, cell);
    QFETCH(QString, expected);
    QCOMPARE(Farm::csv(cell), expected);
}

// Negative and non-finite values mean unknown and give a dash; the rest is printed with exactly
// the number of decimals asked for.
void TestFarmTexts::metric_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("expected");

    const QString dash = QStringLiteral("—");
    QTest::newRow("unknown") << -1.0 << 2 << dash;
    // The sign is tested before rounding; otherwise this value would be printed as a zero.
    QTest::newRow("slightly negative") << -0.001 << 2 << dash;
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 2 << dash;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 0 << dash;
    QTest::newRow("minus infinite") << -std::numeric_limits<double>::infinity() << 0 << dash;
    QTest::newRow("pi") << 3.14159 << 2 << QStringLiteral("3.14");
    QTest::newRow("zero") << 0.0 << 1 << QStringLiteral("0.0");
    // Negative zero is not less than zero, so it counts as a known value, and its sign must not
    // show.
    QTest::newRow("negative zero") << -0.0 << 2 << QStringLiteral("0.00");
    QTest::newRow("no decimals") << 3047.0 << 0 << QStringLiteral("3047");
    // Rounds .789 to .8 and puts nothing between the thousands.
    QTest::newRow("no group separator") << 123456.789 << 1 << QStringLiteral("123456.8");
    QTest::newRow("padded decimals") << 61.07 << 3 << QStringLiteral("61.070");
}

void TestFarmTexts::metric()
{
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QString, expected);
    QCOMPARE(Farm::metric(value, decimals), expected);
}

// Days appear only from 86400 seconds on. 90061 is 86400 + 3600 + 60 + 1, hence 1 d 01:01:01.
void TestFarmTexts::up_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<bool>("russian");
    QTest::addColumn<QString>("expected");

    QTest::newRow("unknown") << qint64(-1) << false << QStringLiteral("—");
    QTest::newRow("negative") << qint64(-90061) << true << QStringLiteral("—");
    QTest::newRow("zero") << qint64(0) << false << QStringLiteral("00:00:00");
    QTest::newRow("hour minutes seconds") << qint64(3725) << false << QStringLiteral("01:02:05");
    QTest::newRow("last second of a day") << qint64(86399) << true << QStringLiteral("23:59:59");
    QTest::newRow("one day, Russian") << qint64(86400) << true << QStringLiteral("1 д 00:00:00");
    QTest::newRow("one day, English") << qint64(86400) << false << QStringLiteral("1 d 00:00:00");
    QTest::newRow("day hour minute second") << qint64(90061) << false << QStringLiteral("1 d 01:01:01");
    QTest::newRow("many days") << qint64(864059) << false << QStringLiteral("10 d 00:00:59");
    // The day count here does not fit into 32 bits, so the calculation has to stay in qint64
    // throughout. The remainder of 55807 seconds is 15:30:07.
    QTest::newRow("largest") << std::numeric_limits<qint64>::max() << false << QStringLiteral("106751991167300 d 15:30:07");
}

void TestFarmTexts::up()
{
    QFETCH(qint64, seconds);
    QFETCH(bool, russian);
    QFETCH(QString, expected);
    QCOMPARE(Farm::up(seconds, russian), expected);
}

// Five mode names are translated for Russian, and only in this exact spelling. Other names pass
// through unchanged, so a mode the program does not know remains visible, and an empty one is a
// dash in both languages.
void TestFarmTexts::mode_data()
{
    QTest::addColumn<QString>("workMode");
    QTest::addColumn<bool>("russian");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << QString() << false << QStringLiteral("—");
    QTest::newRow("empty, Russian") << QString() << true << QStringLiteral("—");
    QTest::newRow("Low") << QStringLiteral("Low") << true << QStringLiteral("Пониженный");
    QTest::newRow("Normal") << QStringLiteral("Normal") << true << QStringLiteral("Обычный");
    QTest::newRow("High") << QStringLiteral("High") << true << QStringLiteral("Повышенный");
    QTest::newRow("Sleep") << QStringLiteral("Sleep") << true << QStringLiteral("Сон");
    QTest::newRow("Off") << QStringLiteral("Off") << true << QStringLiteral("Выключение");
    QTest::newRow("other case unchanged") << QStringLiteral("sleep") << true << QStringLiteral("sleep");
    QTest::newRow("unknown mode unchanged") << QStringLiteral("Turbo") << true << QStringLiteral("Turbo");
    QTest::newRow("English unchanged") << QStringLiteral("Sleep") << false << QStringLiteral("Sleep");
}

void TestFarmTexts::mode()
{
    QFETCH(QString, workMode);
    QFETCH(bool, russian);
    QFETCH(QString, expected);
    QCOMPARE(Farm::mode(workMode, russian), expected);
}

// No application object is created, so the functions tested here must work without one.
QTEST_APPLESS_MAIN(TestFarmTexts)
#include "test_farmtexts.moc"
