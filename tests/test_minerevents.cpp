// Firmware event lists and their texts.
#include "minerhealth.h"
#include "testkit.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QTest>

using MinerHealth::Event;
using TestKit::array;
using TestKit::object;

class MinerEventsTest : public QObject {
    Q_OBJECT

private slots:
    // Descriptions format their figures in the default locale, so it is fixed here; on a machine
    // with a decimal comma the expected texts below would not match.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void cleanupTestCase() { QLocale::setDefault(QLocale::system()); }

    void readsCodedObjects()
    {
        QVector<Event> events;
        QVERIFY(MinerHealth::readEvents(array(R"([{'350': '2024-06-15 10:30:00', 'reason': 'Slot0 temperature protecting 95.5/90'},
            {}, {'P101': 5, '110': '2024-06-15 09:15:00'}])"), events));
        // The first object gives one event, the empty one none and the last one two, one for each
        // code key: 1 + 0 + 2 = 3.
        QCOMPARE(events.size(), 3);
        QCOMPARE(events.at(0).code, QStringLiteral("350"));
        QCOMPARE(events.at(0).value, QStringLiteral("2024-06-15 10:30:00"));
        QCOMPARE(events.at(0).reason, QStringLiteral("Slot0 temperature protecting 95.5/90"));
        // The object's keys in sorted order; a number value as its text.
        QCOMPARE(events.at(1).code, QStringLiteral("110"));
        QCOMPARE(events.at(2).code, QStringLiteral("P101"));
        QCOMPARE(events.at(2).value, QStringLiteral("5"));
        QVERIFY(events.at(2).reason.isEmpty());
    }

    void oneObjectIsAList()
    {
        QVector<Event> events;
        // A bare object is read like a list with that one element, and its numeric reason is
        // dropped without refusing the event.
        QVERIFY(MinerHealth::readEvents(QJsonValue(object("{'205': 't', 'reason': 7}")), events));
        QCOMPARE(events.size(), 1);
        QVERIFY(events.at(0).reason.isEmpty()); // a reason that is no text
        // Cleared so that the emptiness checked below speaks for the second call alone.
        events.clear();
        // An empty list is a successful reading without events, which callers must be able to tell
        // from a malformed one.
        QVERIFY(MinerHealth::readEvents(QJsonValue(QJsonArray()), events));
        QVERIFY(events.isEmpty());
    }

    void malformedLists_data()
    {
        QTest::addColumn<QString>("list");
        // An object with a reason but no code is refused, although a wholly empty object is
        // accepted above.
        QTest::newRow("only a reason") << "[{'reason': 'fan error'}]";
        // One bad element refuses the whole list, even after a good one.
        QTest::newRow("number element") << "[{'110': 'x'}, 5]";
        // This row and the next three mark the limits of a code: digits with at most one capital
        // letter in front, as in 350 or P101.
        QTest::newRow("small letter") << "[{'p101': 'x'}]";
        QTest::newRow("trailing letter") << "[{'101P': 'x'}]";
        QTest::newRow("no digit") << "[{'P': 'x'}]";
        QTest::newRow("two letters") << "[{'PW101': 'x'}]";
        QTest::newRow("text") << "'error'";
        QTest::newRow("null") << "null";
    }

    void malformedLists()
    {
        QFETCH(QString, list);
        // The row is wrapped in an array because a bare text or null may not parse as a document
        // of its own; at(0) takes it out again.
        const QJsonArray wrapped = array(("[" + list.toLatin1() + "]").constData());
        QVector<Event> events;
        QVERIFY(!MinerHealth::readEvents(wrapped.at(0), events));
    }

    void texts_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("text");
        // Codes 350, 351 and 352 stand for boards 1, 2 and 3 in these rows.
        QTest::newRow("350 with figures") << "350" << "Slot0 temperature protecting 95.5/90"
                                          << QString::fromUtf8("Board 1 temperature protection triggered at 95.5 °C (limit 90 °C).");
        // The board comes from the code, not from the slot the reason names.
        QTest::newRow("352") << "352" << "slot0 Temperature Protecting  95.5/90"
                             << QString::fromUtf8("Board 3 temperature protection triggered at 95.5 °C (limit 90 °C).");
        // Figures keep four significant digits, with the half rounded up: 100.25 becomes 100.3 and
        // 90.125 becomes 90.13.
        QTest::newRow("four digits") << "351" << "Slot1 temperature protecting 100.25/90.125"
                                     << QString::fromUtf8("Board 2 temperature protection triggered at 100.3 °C (limit 90.13 °C).");
        QTest::newRow("350 without figures") << "351" << "temperature too high" << "Board 2 temperature protection.";
        // 9.5.5 is no number, so both figures are left out, although the limit of 90 could be
        // read.
        QTest::newRow("350 with broken figures") << "350" << "Slot0 temperature protecting 9.5.5/90" << "Board 1 temperature protection.";
        QTest::newRow("205 with currents") << "205" << "iout now: 12.25A, last: 3.5A"
                                           << "Power supply output current error: 12.25 A; previous reading 3.5 A.";
        QTest::newRow("205 plain") << "205" << "" << "Power supply output current error.";
        // The letter makes this a different code from 205, so the reason is shown as it came,
        // without the sentence about currents.
        QTest::newRow("lettered 205") << "P205" << "iout now: 12.25A, last: 3.5A" << "iout now: 12.25A, last: 3.5A";
        QTest::newRow("other with reason") << "714" << "Pool connection lost." << "Pool connection lost.";
        QTest::newRow("other without reason") << "714" << "" << "The firmware did not provide a description.";
    }

    void texts()
    {
        QFETCH(QString, code);
        QFETCH(QString, reason);
        QFETCH(QString, text);
        // The time is passed in but appears in none of the expected texts.
        QCOMPARE(MinerHealth::describeEvent(Event{code, QStringLiteral("2024-01-01 00:00:00"), reason}), text);
    }

    void figuresInTheUsersLocale()
    {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const QString text = MinerHealth::describeEvent(Event{QStringLiteral("350"), {}, QStringLiteral("Slot0 temperature protecting 95.5/90")});
        // Restored before the comparison, because a failing QCOMPARE leaves the function at once
        // and would hand the German locale to later tests.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(text, QString::fromUtf8("Board 1 temperature protection triggered at 95,5 °C (limit 90 °C)."));
    }
};

QTEST_GUILESS_MAIN(MinerEventsTest)
#include "test_minerevents.moc"
