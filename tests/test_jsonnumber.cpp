// The JSON number writer against Qt's: the same bytes for the edge numbers of both forms and
// for a million random doubles of every magnitude.
#include "jsonnumber.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// QJsonDocument takes an array or an object at the top, so the number travels in a one-element
// array and the brackets are cut off again: for 0.5 the compact text is [0.5], five bytes, and
// mid(1, 3) leaves 0.5.
QByteArray qtText(double value)
{
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

QByteArray ours(double value)
{
    QByteArray out;
    JsonNumber::append(out, value);
    return out;
}

} // namespace

class TestJsonNumber : public QObject {
    Q_OBJECT

private slots:
    void edges_data()
    {
        QTest::addColumn<double>("value");
        // JSON has no literal for infinity or NaN. Qt writes null for them, so the last three rows
        // need that word from both writers.
        const double inf = std::numeric_limits<double>::infinity();
        const struct {
            const char *name;
            double value;
        } rows[] = {
            {"zero", 0.0},
            {"negative zero", -0.0},
            {"one", 1},
            {"a sample's time", 1781093000},
            {"watts with a fraction", 3300.5},
            {"a rate with a fraction", 120.5},
            {"an L miner's rate", 11.48 / 1000},
            {"unknown rate", -1},
            {"ten thousand", 1e4},
            {"a million", 1e6},
            {"1e-4, still plain", 1e-4},
            {"1.2345e-4, still plain", 0.00012345},
            {"1e-5, exponent form", 1e-5},
            {"-1.5e-5", -1.5e-5},
            {"2^53", 9007199254740992.0},
            {"2^53 + 2", 9007199254740994.0},
            {"below 2^64", 18446744073709549568.0},
            {"2^64", 18446744073709551616.0},
            {"1e17", 1e17},
            {"1.5e20", 1.5e20},
            {"tie of both forms at 1e20", 2.969528223329271e20},
            {"1e21", 1e21},
            {"1e100", 1e100},
            {"1.5e-100", 1.5e-100},
            {"largest", std::numeric_limits<double>::max()},
            {"smallest normal", std::numeric_limits<double>::min()},
            {"smallest subnormal", std::numeric_limits<double>::denorm_min()},
            {"infinity", inf},
            {"minus infinity", -inf},
            {"not a number", std::numeric_limits<double>::quiet_NaN()},
        };
        for (const auto &row : rows)
            QTest::newRow(row.name) << row.value;
    }

    void edges()
    {
        QFETCH(double, value);
        // The bytes are compared, not the numbers, so a zero with the wrong sign fails even though
        // 0.0 == -0.0.
        QCOMPARE(ours(value), qtText(value));
    }

    // Raw bit patterns (every exponent, subnormals), decimals of a few digits at every power
    // of ten, and integers scaled down: the shapes readings and totals take.
    void randomNumbers()
    {
        // The fixed seed gives the same numbers on every run, so a mismatch can be repeated.
        QRandomGenerator random(20261227);
        for (int i = 0; i < 1000000; ++i) {
            double value = 0;
            switch (i % 4) {
            case 0: {
                // One pattern in 2048 has all exponent bits set, so NaNs turn up here too.
                const quint64 bits = random.generate64();
                std::memcpy(&value, &bits, sizeof value);
                break;
            }
            case 1:
                value = std::ldexp(random.generateDouble(), random.bounded(-80, 90));
                break;
            case 2:
                // A shift of 60 leaves 0 to 15, and 15 with a power of -2 becomes 0.15. A shift of
                // 0 can leave the top bit set, which the cast to qint64 turns into a negative
                // number.
                value = double(qint64(random.generate64() >> random.bounded(64))) * std::pow(10.0, -random.bounded(25));
                break;
            default:
                // The exponent runs from -330 to 309, past both ends of double: 1e-330 underflows
                // to a zero of either sign and 1e309 overflows to infinity.
                value = std::pow(10.0, random.bounded(-330, 310)) * random.bounded(1, 1000) * (random.bounded(2) ? 1 : -1);
            }
            const QByteArray expected = qtText(value);
            // The message is built only on a mismatch, with 17 significant digits, enough to
            // identify a finite double. QFAIL then returns, so the first mismatch ends the loop.
            if (ours(value) != expected)
                QFAIL(qPrintable(QStringLiteral("%1: %2 against Qt's %3")
                                     .arg(value, 0, 'g', 17)
                                     .arg(QString::fromLatin1(ours(value)), QString::fromLatin1(expected))));
        }
    }

    void appendsToWhatIsThere()
    {
        // The bytes already there must stay, and no separator or bracket may be added.
        QByteArray out("[1,");
        JsonNumber::append(out, 0.5);
        QCOMPARE(out, QByteArray("[1,0.5"));
    }
};

QTEST_APPLESS_MAIN(TestJsonNumber)
#include "test_jsonnumber.moc"
