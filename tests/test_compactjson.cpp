// The link's own JSON writer against Qt's: the same bytes for every kind of value, the edge
// characters and numbers, and random message trees.
#include "compactjson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// The reference output. Where the two writers could differ, Qt's compact form is taken as right.
QByteArray qtText(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Builds text from raw UTF-16 units, so it can hold a NUL or half a surrogate pair, which ordinary
// literals do not express well.
QString units(std::initializer_list<char16_t> list)
{
    QString text;
    for (const char16_t unit : list)
        text.append(QChar(unit));
    return text;
}

// A string of random units, weighted towards what needs care: ASCII runs long enough for the
// block path, controls, quotes, backslashes, multi-byte characters and surrogates in and out
// of pairs.
QString randomText(QRandomGenerator &random)
{
    // Many of these sit on borders: 7f to 80 and 7ff to 800 are where UTF-8 needs one more byte,
    // and d800 to dfff is the surrogate range with its neighbours.
    static const char16_t special[] = {0x00, 0x01, 0x08, 0x09, 0x0a, 0x0c, 0x0d, 0x1f, 0x22, 0x2f, 0x5c, 0x7f,
                                       0x80, 0xe9, 0x7ff, 0x800, 0x2028, 0xd7ff, 0xd800, 0xdbff, 0xdc00, 0xdfff,
                                       0xe000, 0xfeff, 0xfffe, 0xffff};
    QString text;
    const int parts = random.bounded(6);
    for (int part = 0; part < parts; ++part) {
        switch (random.bounded(4)) {
        case 0:
            // Up to 39 copies of one letter, enough to span two sixteen-unit blocks with a
            // remainder.
            text += QString(random.bounded(40), QChar(u'a' + random.bounded(26)));
            break;
        case 1:
            text += QChar(special[random.bounded(int(std::size(special)))]);
            break;
        case 2:
            text += QChar(char16_t(random.bounded(0x10000)));
            break;
        default:
            for (int i = random.bounded(20); i > 0; --i)
                text += QChar(char16_t(0x20 + random.bounded(0x5f)));
        }
    }
    return text;
}

// Mixes sizes as well as values, because a number's printed form changes with its magnitude and
// with whether it is whole.
double randomNumber(QRandomGenerator &random)
{
    switch (random.bounded(6)) {
    case 0:
        return double(random.bounded(-1000000, 1000000));
    case 5:
        // Exponents down to -320 reach the subnormal range. The factor is below 1, so the upper
        // end stays finite.
        return random.generateDouble() * std::pow(10.0, random.bounded(-320, 308));
    case 1:
        return random.generateDouble() * std::pow(10.0, random.bounded(-30, 30));
    case 2:
        return -random.generateDouble() * 1e6;
    case 3:
        // Lies on both sides of 2 to the 53rd, above which a double can no longer hold every whole
        // number and the small addend may round away.
        return std::ldexp(1.0, random.bounded(40, 70)) + random.bounded(3);
    default:
        return double(random.generate64() >> random.bounded(64));
    }
}

// Declared ahead because objects contain values and values contain objects.
QJsonValue randomValue(QRandomGenerator &random, int depth);

QJsonObject randomObject(QRandomGenerator &random, int depth)
{
    QJsonObject object;
    // Two equal random keys leave one member, as insert replaces the earlier value.
    for (int i = random.bounded(depth > 0 ? 6 : 3); i > 0; --i)
        object.insert(randomText(random), randomValue(random, depth - 1));
    return object;
}

QJsonValue randomValue(QRandomGenerator &random, int depth)
{
    // With no depth left the choice stops at 5, which rules out arrays and objects and so ends the
    // recursion. An object inside a value uses two levels: from depth 4 objects nest at 4, 2 and
    // 0.
    switch (random.bounded(depth > 0 ? 8 : 6)) {
    case 0:
        return QJsonValue();
    case 1:
        return random.bounded(2) == 1;
    case 2:
        return randomNumber(random);
    case 3:
        return qint64(random.generate64());
    case 4:
    case 5:
        return randomText(random);
    case 6: {
        QJsonArray array;
        for (int i = random.bounded(5); i > 0; --i)
            array.append(randomValue(random, depth - 1));
        return array;
    }
    default:
        return randomObject(random, depth - 1);
    }
}

} // namespace

class TestCompactJson : public QObject {
    Q_OBJECT

private slots:
    void sameAsQt_data()
    {
        QTest::addColumn<QJsonValue>("value");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double infinity = std::numeric_limits<double>::infinity();
        QTest::newRow("null") << QJsonValue();
        QTest::newRow("undefined in an array") << QJsonValue(QJsonArray{QJsonValue(QJsonValue::Undefined), 1});
        QTest::newRow("booleans") << QJsonValue(QJsonArray{true, false});
        // Includes 2 to the 53rd and the number after it, which a double cannot represent, besides
        // both ends of the 64-bit range.
        QTest::newRow("integers") << QJsonValue(QJsonArray{0, -1, 1700000000, qint64(1) << 53, (qint64(1) << 53) + 1,
                                                           std::numeric_limits<qint64>::max(),
                                                           std::numeric_limits<qint64>::min()});
        QTest::newRow("whole doubles") << QJsonValue(QJsonArray{3.0, -0.0, std::ldexp(1.0, 60), 1e21, 1e300});
        QTest::newRow("fractions") << QJsonValue(QJsonArray{0.1, 1e-7, 123456789012.5, -2.5e-300, 5e-324, 1.7976931348623157e308});
        // JSON has no notation for these, so the writer must use the same substitute as Qt.
        QTest::newRow("non-finite") << QJsonValue(QJsonArray{nan, infinity, -infinity});
        QTest::newRow("escapes") << QJsonValue(QStringLiteral("\"\\/\b\f\n\r\t"));
        QTest::newRow("controls") << QJsonValue(units({0x00, 0x01, 0x1e, 0x1f, 0x20, 0x7f}));
        QTest::newRow("multi-byte") << QJsonValue(units({0x80, 0x7ff, 0x800, 0x2028, 0xfeff, 0xfffe, 0xffff}));
        QTest::newRow("pair") << QJsonValue(units({0xd83d, 0xde00}));
        QTest::newRow("lone high, then text") << QJsonValue(units({0xd800, u'x'}));
        QTest::newRow("lone high at the end") << QJsonValue(units({u'x', 0xdbff}));
        QTest::newRow("lone low") << QJsonValue(units({0xdc00, 0xdfff}));
        QTest::newRow("two highs, one low") << QJsonValue(units({0xd800, 0xd800, 0xdc00}));
        // A quote, a control or a surrogate at each place of a sixteen-unit block and across
        // the block's edge.
        for (const char16_t odd : {char16_t(u'"'), char16_t(0x1f), char16_t(0xe9), char16_t(0xd800)}) {
            // The places are the start, middle and end of the first block, then the first unit and
            // last unit of the second. The 40 units leave a tail of eight behind two full blocks.
            for (const int at : {0, 7, 8, 15, 16, 31}) {
                QString text(40, QLatin1Char('r'));
                text[at] = QChar(odd);
                QTest::addRow("unit %04x at %d", unsigned(odd), at) << QJsonValue(text);
            }
        }
        // The high half is the last unit of the first block and the low half the first of the
        // second, so the pair must be joined across the edge.
        QString pairOnEdge(32, QLatin1Char('r'));
        pairOnEdge[15] = QChar(0xd83d);
        pairOnEdge[16] = QChar(0xde00);
        QTest::newRow("pair across a block") << QJsonValue(pairOnEdge);
        // 100003 is 6250 blocks of sixteen plus three, so a long run also ends in a partial block.
        QTest::newRow("long ASCII") << QJsonValue(QString(100003, QLatin1Char('q')));
        QTest::newRow("empty containers") << QJsonValue(QJsonArray{QJsonArray(), QJsonObject(), QString()});
        QTest::newRow("nested") << QJsonValue(QJsonObject{
            {QStringLiteral("b"), QJsonArray{1, QJsonObject{{QStringLiteral("\""), QJsonArray{QJsonArray{}}}}}},
            {QStringLiteral("a"), QStringLiteral("x")},
            {units({0xe9}), 2}});
    }

    void sameAsQt()
    {
        QFETCH(QJsonValue, value);
        // The value is written twice, the second time under a key with a control character and a
        // lone surrogate, so keys are checked for escaping too.
        const QJsonObject object{{QStringLiteral("value"), value}, {units({0x1f, 0xd800}), value}};
        QCOMPARE(CompactJson::write(object), qtText(object));
    }

    void randomTrees()
    {
        // A fixed seed repeats the same random sequence on each run, so a failing round number can
        // be looked up again.
        QRandomGenerator random(20261226);
        for (int round = 0; round < 3000; ++round) {
            const QJsonObject object = randomObject(random, 4);
            const QByteArray ours = CompactJson::write(object);
            const QByteArray theirs = qtText(object);
            if (ours != theirs)
                QFAIL(qPrintable(QStringLiteral("round %1: %2 instead of %3")
                                     .arg(round)
                                     .arg(QString::fromLatin1(ours.toPercentEncoding()),
                                          QString::fromLatin1(theirs.toPercentEncoding()))));
        }
    }

    void readsBack()
    {
        const QJsonObject object{{QStringLiteral("devices"),
                                  QJsonArray{QJsonObject{{QStringLiteral("ip"), QStringLiteral("10.0.0.7")},
                                                         {QStringLiteral("rate"), 104.25},
                                                         {QStringLiteral("model"), QStringLiteral("S19 «Pro»")}}}},
                                 {QStringLiteral("stamp"), 1700000000}};
        QJsonParseError error{};
        // Checks meaning instead of bytes: Qt's parser must accept the text and give back an equal
        // object, including the non-ASCII quotes.
        const QJsonDocument document = QJsonDocument::fromJson(CompactJson::write(object), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(document.object(), object);
    }
};

QTEST_APPLESS_MAIN(TestCompactJson)
#include "test_compactjson.moc"
