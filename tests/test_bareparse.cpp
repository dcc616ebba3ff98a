#include "minerrpc.h"
#include "testkit.h"

#include "bareparse_cases.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QtTest>

// The text of a bare reply as the client parses it, including the repair of the two faults
// that real firmware sends: "}{" between the objects of an array and bare nan/inf numbers.
class TestBareParse : public QObject {
    Q_OBJECT

private slots:
    void repair_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected"); // compact JSON, or empty for the empty object
        for (const auto &c : bareParseCases())
            QTest::newRow(c.name) << c.text << c.expected;
    }

    void repair()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        bool isObject = false;
        const QJsonObject reply = MinerRpc::detail::parseBare(text, &isObject);
        QCOMPARE(isObject, !expected.isEmpty());
        QCOMPARE(QJsonDocument(reply).toJson(QJsonDocument::Compact), expected.isEmpty() ? QByteArray("{}") : expected);
    }

    void emptyObjectIsAnObject()
    {
        bool isObject = false;
        QVERIFY(MinerRpc::detail::parseBare("{}", &isObject).isEmpty());
        QVERIFY(isObject);
    }

    // Every captured reply that is valid JSON parses unchanged; every one with a "}{" or a
    // bare nan parses after the repair; a stray quote after the reply is not repaired and
    // gives the empty object.
    void realReplies()
    {
        const QString dir = TestKit::fixturesDir();
        if (dir.isEmpty())
            QSKIP("the folder of real miner replies is absent");
        const QStringList files = QDir(dir).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
        QVERIFY(files.size() > 50);
        int repairedCount = 0;
        for (const QString &name : files) {
            QFile file(QDir(dir).filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray text = file.readAll();
            QFile sidecar(QDir(dir).filePath(name.chopped(5) + QStringLiteral(".src.txt")));
            QVERIFY(sidecar.open(QIODevice::ReadOnly));
            const QByteArray notes = sidecar.readAll();

            QJsonParseError error{};
            QJsonDocument::fromJson(text, &error);
            const bool valid = error.error == QJsonParseError::NoError;
            const bool fixable = text.contains("}{") || notes.contains("bare nan");
            const bool trailingGarbage = notes.contains("stray");

            bool isObject = false;
            const QJsonObject reply = MinerRpc::detail::parseBare(text, &isObject);
            if (valid) {
                QVERIFY2(isObject, qPrintable(name));
            } else if (trailingGarbage) {
                QVERIFY2(!isObject, qPrintable(name));
            } else if (fixable) {
                QVERIFY2(isObject && !reply.isEmpty(), qPrintable(name));
                ++repairedCount;
            }
        }
        QVERIFY(repairedCount >= 8);
    }

    // A repaired STATS array holds every object the firmware sent.
    void repairedStatsKeepsRows()
    {
        const QString dir = TestKit::fixturesDir();
        if (dir.isEmpty())
            QSKIP("the folder of real miner replies is absent");
        QFile file(QDir(dir).filePath(QStringLiteral("antminer-l3plus-a-stats.json")));
        if (!file.open(QIODevice::ReadOnly))
            QSKIP("antminer-l3plus-a-stats.json is absent");
        const QJsonObject reply = MinerRpc::detail::parseBare(file.readAll());
        const QJsonArray stats = reply.value(QStringLiteral("STATS")).toArray();
        QCOMPARE(stats.size(), 2);
        QVERIFY(stats.at(1).toObject().contains(QStringLiteral("GHS 5s")));
    }

    // Hostile text never crashes and gives the empty object.
    void hostile()
    {
        QRandomGenerator random(20261221);
        for (int round = 0; round < 2000; ++round) {
            QByteArray text(int(random.bounded(1, 400)), Qt::Uninitialized);
            for (char &c : text)
                c = char(random.bounded(256));
            if (round % 3 == 0)
                text.prepend("{\"a\":[");
            bool isObject = true;
            MinerRpc::detail::parseBare(text, &isObject);
        }
        bool isObject = true;
        QVERIFY(MinerRpc::detail::parseBare(QByteArray(100000, '['), &isObject).isEmpty());
        QVERIFY(!isObject);
        QVERIFY(MinerRpc::detail::parseBare(QByteArray(50000, '{'), &isObject).isEmpty());
        QByteArray deep = QByteArray("{\"a\":") + QByteArray(5000, '[') + QByteArray(5000, ']') + "}";
        MinerRpc::detail::parseBare(deep, &isObject);
        const QJsonObject huge = MinerRpc::detail::parseBare("{\"a\":1e999999,\"b\":-1e400}", &isObject);
        Q_UNUSED(huge);
    }
};

QTEST_GUILESS_MAIN(TestBareParse)
#include "test_bareparse.moc"
