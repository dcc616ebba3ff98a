/*
 * Checks the address parsing of the Farm functions with tables of input text and expected results.
 * The text is first split into raw entries, then turned into a list of private IPv4 addresses with
 * ranges expanded and duplicates dropped, and single addresses are also converted to numbers.
 * Refusal shows up as an empty list or as zero, so the tables for bad input expect those values.
 * The cases share no state and can run in any order.
 */
#include "core.h"

#include <QSet>
#include <QtTest>

// Address lists as the user types them: entries, ranges and the all-or-nothing rule.
class TestFarmAddresses : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs each test with the slot of the same name plus "_data", and runs the test once
    // for every row that slot adds. Renaming one of a pair without the other breaks the link.
    void entries_data();
    void entries();
    void targets_data();
    void targets();
    void largeLists_data();
    void largeLists();
    void ipv4_data();
    void ipv4();
};

void TestFarmAddresses::entries_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("separators only") << QStringLiteral(" ,;\n\t;, ") << QStringList();
    // Spaces, commas, semicolons, tabs and line ends separate entries alike, and a run of them
    // leaves no empty entry.
    QTest::newRow("mixed runs") << QStringLiteral("  a,,b ;c\r\n\td;") << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
    // Splitting judges nothing: the hyphens stay inside the entry, and the public address passes
    // here although targets() refuses it.
    QTest::newRow("no checks") << QStringLiteral("x-y-z 8.8.8.8") << QStringList{QStringLiteral("x-y-z"), QStringLiteral("8.8.8.8")};
}

void TestFarmAddresses::entries()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QCOMPARE(Farm::addressEntries(text), expected);
}

void TestFarmAddresses::targets_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");

    // Splits at every single space, so an expected list needs exactly one space between addresses;
    // a doubled one would add an empty string.
    const auto list = [](const char *text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); };

    QTest::newRow("single") << QStringLiteral("192.168.1.10") << list("192.168.1.10");
    QTest::newRow("every private block") << QStringLiteral("10.0.0.1 172.16.0.1 172.31.255.254 192.168.255.255")
                                         << list("10.0.0.1 172.16.0.1 172.31.255.254 192.168.255.255");
    // The range gives .1, .2 and .3, the repeated .2 adds nothing, and .10 follows: four addresses
    // from five.
    QTest::newRow("range, duplicate, single") << QStringLiteral("10.0.0.1-3, 10.0.0.2;10.0.0.10") << list("10.0.0.1 10.0.0.2 10.0.0.3 10.0.0.10");
    QTest::newRow("first occurrence keeps its place") << QStringLiteral("10.0.0.3 10.0.0.1-3") << list("10.0.0.3 10.0.0.1 10.0.0.2");
    QTest::newRow("short end form") << QStringLiteral("10.0.0.5-8") << list("10.0.0.5 10.0.0.6 10.0.0.7 10.0.0.8");
    QTest::newRow("short end equal to start") << QStringLiteral("10.0.0.5-5") << list("10.0.0.5");
    QTest::newRow("full end form") << QStringLiteral("192.168.3.254-192.168.3.255") << list("192.168.3.254 192.168.3.255");
    QTest::newRow("across a /24") << QStringLiteral("10.0.0.250-10.0.1.5")
                                  << list("10.0.0.250 10.0.0.251 10.0.0.252 10.0.0.253 10.0.0.254 10.0.0.255 "
                                          "10.0.1.0 10.0.1.1 10.0.1.2 10.0.1.3 10.0.1.4 10.0.1.5");
    QTest::newRow("top of a /16") << QStringLiteral("10.7.255.254-255") << list("10.7.255.254 10.7.255.255");

    // Anything wrong anywhere empties the whole list.
    QTest::newRow("empty text") << QString() << QStringList();
    QTest::newRow("blank text") << QStringLiteral(" \n\t ;, ") << QStringList();
    // Only 12 addresses, so it is the crossing from 10.0 to 10.1 that refuses the range, not its
    // size.
    QTest::newRow("across a /16") << QStringLiteral("10.0.255.250-10.1.0.5") << QStringList();
    QTest::newRow("empty end") << QStringLiteral("10.0.0.5-") << QStringList();
    QTest::newRow("empty start") << QStringLiteral("-10.0.0.5") << QStringList();
    QTest::newRow("end below start") << QStringLiteral("10.0.0.5-1") << QStringList();
    QTest::newRow("three parts") << QStringLiteral("10.0.0.1-2-3") << QStringList();
    QTest::newRow("leading zero") << QStringLiteral("10.0.0.01") << QStringList();
    QTest::newRow("leading zero in short end") << QStringLiteral("10.0.0.1-05") << QStringList();
    QTest::newRow("short address form") << QStringLiteral("10.1") << QStringList();
    QTest::newRow("hexadecimal") << QStringLiteral("0xa.0.0.1") << QStringList();
    QTest::newRow("dotted end not canonical") << QStringLiteral("10.0.0.1-0.5") << QStringList();
    QTest::newRow("loopback") << QStringLiteral("127.0.0.1") << QStringList();
    QTest::newRow("public") << QStringLiteral("8.8.8.8") << QStringList();
    QTest::newRow("next to 172.16/12") << QStringLiteral("172.32.0.1") << QStringList();
    QTest::newRow("next to 192.168/16") << QStringLiteral("192.169.0.1") << QStringList();
    QTest::newRow("IPv6") << QStringLiteral("::ffff:10.0.0.1") << QStringList();
    QTest::newRow("host name") << QStringLiteral("miner.local") << QStringList();
    QTest::newRow("range ending public") << QStringLiteral("192.168.0.1-193.0.0.1") << QStringList();
    // Four valid addresses come before the bad entry, and none of them is kept.
    QTest::newRow("bad entry after good ones") << QStringLiteral("10.0.0.1, 10.0.0.2-4; 10.0.0.01") << QStringList();
    QTest::newRow("public entry among good ones") << QStringLiteral("10.0.0.1 8.8.8.8 10.0.0.2") << QStringList();
    QTest::newRow("loopback entry among good ones") << QStringLiteral("10.0.0.1 127.0.0.1") << QStringList();
}

void TestFarmAddresses::targets()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QCOMPARE(Farm::targets(text), expected);
}

void TestFarmAddresses::largeLists_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");

    // Four blocks of 256 make 1024, the largest list accepted; the next row goes one over and gets
    // nothing, not a shortened list.
    QTest::newRow("1024 addresses") << QStringLiteral("10.0.0.0-10.0.3.255") << 1024 << QStringLiteral("10.0.0.0") << QStringLiteral("10.0.3.255");
    QTest::newRow("1025 addresses") << QStringLiteral("10.0.0.0-10.0.4.0") << 0 << QString() << QString();
    QTest::newRow("1024 and a duplicate") << QStringLiteral("10.0.0.0-10.0.3.255 10.0.1.7") << 1024 << QStringLiteral("10.0.0.0") << QStringLiteral("10.0.3.255");
    QTest::newRow("1024 and one more") << QStringLiteral("10.0.0.0-10.0.3.255 10.0.4.0") << 0 << QString() << QString();
    QTest::newRow("one more, then 1024") << QStringLiteral("10.0.4.0 10.0.0.0-10.0.3.255") << 0 << QString() << QString();
    // Each range holds 2 * 256 + 88 = 600 addresses. Two separate ones make 1200 and are refused,
    // while the same one twice stays at 600.
    QTest::newRow("600 twice, different") << QStringLiteral("10.0.0.0-10.0.2.87 10.0.4.0-10.0.6.87") << 0 << QString() << QString();
    QTest::newRow("600 twice, the same") << QStringLiteral("10.0.0.0-10.0.2.87\n10.0.0.0-10.0.2.87") << 600 << QStringLiteral("10.0.0.0") << QStringLiteral("10.0.2.87");
    // 512 and 768 addresses share the 256 of 192.168.1.x, which leaves exactly 1024.
    QTest::newRow("overlapping ranges") << QStringLiteral("192.168.0.0-192.168.1.255 192.168.1.0-192.168.3.255") << 1024 << QStringLiteral("192.168.0.0") << QStringLiteral("192.168.3.255");
    QTest::newRow("whole /16 refused") << QStringLiteral("10.0.0.0-10.0.255.255") << 0 << QString() << QString();
}

void TestFarmAddresses::largeLists()
{
    QFETCH(QString, text);
    QFETCH(int, size);
    QFETCH(QString, first);
    QFETCH(QString, last);

    const QStringList list = Farm::targets(text);
    QCOMPARE(list.size(), size);
    // An empty list has no first or last element to read.
    if (size == 0)
        return;
    QCOMPARE(list.first(), first);
    QCOMPARE(list.last(), last);
    // A set drops repeats, so equal sizes prove that no address occurs twice.
    QCOMPARE(QSet<QString>(list.cbegin(), list.cend()).size(), size);
}

void TestFarmAddresses::ipv4_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("value");
    QTest::newRow("address") << "10.0.1.2" << quint32(10u << 24 | 1u << 8 | 2u);
    QTest::newRow("highest") << "255.255.255.255" << quint32(0xffffffffu);
    QTest::newRow("part over 255") << "10.0.0.256" << 0u;
    QTest::newRow("four digits") << "10.0.0.0001" << 0u;
    QTest::newRow("empty part") << "10..0.1" << 0u;
    QTest::newRow("three parts") << "10.0.1" << 0u;
    QTest::newRow("letters") << "a.b.c.d" << 0u;
    QTest::newRow("empty") << "" << 0u;
}

void TestFarmAddresses::ipv4()
{
    QFETCH(QString, text);
    QFETCH(quint32, value);
    QCOMPARE(Farm::ipv4(text), value);
}

QTEST_APPLESS_MAIN(TestFarmAddresses)
#include "test_farmaddresses.moc"
