// SafeJson::parse: what QJsonDocument::fromJson gives, for any text, without keeping the
// earlier value of a repeated key.
#include "safejson.h"
#include "safejson_cases.h"
#include "testkit.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

class TestSafeJson : public QObject {
    Q_OBJECT

private:
    // Compares the document, the error and its offset of both parsers.
    static void compareWithQt(const QByteArray &text, const QByteArray &reference)
    {
        QJsonParseError safeError{}, qtError{};
        const QJsonDocument safe = SafeJson::parse(text, &safeError);
        const QJsonDocument qt = QJsonDocument::fromJson(reference, &qtError);
        QCOMPARE(safeError.error, qtError.error);
        QCOMPARE(safeError.offset, qtError.offset);
        QCOMPARE(safe, qt);
        QCOMPARE(safe.isNull(), qt.isNull());
    }

private slots:
    // Texts without a repeated key go to Qt as they are.
    // Texts without that case go to Qt as they are.
    void sameAsQt_data()
    {
        QTest::addColumn<QByteArray>("text");
        for (const SafeJsonCase &c : plainCases())
            QTest::newRow(c.name) << c.text;
    }

    void sameAsQt()
    {
        QFETCH(QByteArray, text);
        compareWithQt(text, text);
    }

    // A repeated key keeps its later value; the reference is the same text with the dropped
    // values written as numbers of the same length, which Qt parses without losing anything.
    void repeatedKeys_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("reference");
        for (const SafeJsonCase &c : repeatedKeyCases())
            QTest::newRow(c.name) << c.text << c.reference;
    }

    void repeatedKeys()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, reference);
        QCOMPARE(text.size(), reference.size());
        compareWithQt(text, reference);
    }

    void laterValueKept()
    {
        const QJsonObject o = SafeJson::parse("{\"a\":[1],\"b\":{\"c\":1},\"a\":{\"d\":2},\"b\":3}").object();
        QCOMPARE(o.value("a").toObject().value("d").toInt(), 2);
        QCOMPARE(o.value("b").toInt(), 3);
        QCOMPARE(o.size(), 2);
    }

    // Qt alone leaks here (see sameAsQt: texts without that case are given to it unchanged).
    void repeatedKeysLeakNothing()
    {
        if (!TestKit::leakCheckAvailable())
            QSKIP("built without LeakSanitizer");
        QVERIFY(!TestKit::leaksFound());
        const QByteArray text = repeatedKeysReply();
        for (int i = 0; i < 100; ++i)
            QVERIFY(SafeJson::parse(text).isObject());
        QVERIFY(!TestKit::leaksFound());
    }

    void unevenKeysLeakNothing_data()
    {
        QTest::addColumn<QByteArray>("text");
        int n = 0;
        for (const QByteArray &text : unevenKeysReplies())
            QTest::addRow("text %d", ++n) << text;
    }

    // What Qt keeps of keys it compares unevenly depends on all the keys it sorts together:
    // nothing it drops once the repeated members are out may hold memory.
    void unevenKeysLeakNothing()
    {
        QFETCH(QByteArray, text);
        if (!TestKit::leakCheckAvailable())
            QSKIP("built without LeakSanitizer");
        QVERIFY(!TestKit::leaksFound());
        QVERIFY(SafeJson::parse(text).isObject());
        QVERIFY(!TestKit::leaksFound());
    }

    void realReplies()
    {
        const QString dir = TestKit::fixturesDir();
        if (dir.isEmpty())
            QSKIP("no miner replies");
        const QStringList files = QDir(dir).entryList({QStringLiteral("*.json")}, QDir::Files);
        QVERIFY(!files.isEmpty());
        for (const QString &name : files) {
            const QByteArray text = TestKit::readFile(dir + '/' + name);
            QJsonParseError safeError{}, qtError{};
            const QJsonDocument safe = SafeJson::parse(text, &safeError);
            const QJsonDocument qt = QJsonDocument::fromJson(text, &qtError);
            QVERIFY2(safe == qt && safeError.error == qtError.error && safeError.offset == qtError.offset,
                     qPrintable(name));
        }
    }
};

QTEST_GUILESS_MAIN(TestSafeJson)
#include "test_safejson.moc"
