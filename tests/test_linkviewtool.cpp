// quilbex-linkpeer view: what the operator's viewer shows of a data file, by its flags, and
// its refusals.
#include "linkviewkit.h"
#include "testkit.h"
#include "toolscenario.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace LinkViewKit;

// Runs the quilbex-linkpeer tool's view command as a child process and checks its exit code and
// the JSON it prints. Data files are written into one temporary folder that the tests share and
// that goes away with the test object. The _data functions fill tables of flags and expected
// values, and the test of the same name then runs once per table row. Accepted input must exit
// with 0 and describe the view; refused input must exit with 2.
class TestLinkViewTool : public QObject {
    Q_OBJECT

    QTemporaryDir folder;

    QString write(const QByteArray &bytes)
    {
        // The counter is static, so each call gets a fresh name (farm1.json, farm2.json and so on)
        // and no run reads a file left by an earlier row. An empty path reports a failed write.
        static int n = 0;
        const QString path = folder.filePath(QStringLiteral("farm%1.json").arg(++n));
        return TestKit::writeFile(path, bytes) ? path : QString();
    }

private slots:
    void shows_data()
    {
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<QString>("feedback");
        QTest::addColumn<QJsonArray>("hidden");
        QTest::addColumn<QString>("reason");
        QTest::newRow("fresh with control, wide") << QStringList{QStringLiteral("--width"), QStringLiteral("1200")}
                                                  << QStringLiteral("10.0.0.51   ·   Offline") << QJsonArray{}
                                                  << QString();
        QTest::newRow("view only, narrow") << QStringList{QStringLiteral("--view-only"), QStringLiteral("--width"),
                                                          QStringLiteral("965")}
                                           << QStringLiteral("10.0.0.51   ·   Offline") << QJsonArray{6, 7}
                                           << QStringLiteral("View only");
        QTest::newRow("stale") << QStringList{QStringLiteral("--stale")} << QStringLiteral("Farm disconnected")
                               << QJsonArray{} << QStringLiteral("Offline. Showing last known readings.");
        // The status goes in with two spaces on both sides of the dot and is expected back with
        // one, so this row also covers how spacing in the text is tidied.
        QTest::newRow("waiting with a status")
            << QStringList{QStringLiteral("--waiting"), QStringLiteral("--status"), QStringLiteral("Online  ·  Sent")}
            << QStringLiteral("Online · Sent") << QJsonArray{} << QStringLiteral("Waiting for a command response…");
    }

    void shows()
    {
        QFETCH(QStringList, flags);
        // Two devices that differ on purpose: the first is in High mode and gives a power range,
        // the second is offline and gives none. The checks on index 0 and 1 below rely on this
        // order.
        const QJsonObject data = farm(QStringLiteral("f"), {with(whatsMiner(1), QStringLiteral("mode"), QStringLiteral("High")),
                                                            with(antminer(1), QStringLiteral("online"), false)});
        const QString path = write(QJsonDocument(data).toJson());
        QVERIFY(!path.isEmpty());
        const ToolScenario::Run run = ToolScenario::runTool(
            "quilbex-linkpeer", QStringList{QStringLiteral("view"), path, QStringLiteral("--lang"), QStringLiteral("en")} + flags);
        QCOMPARE(run.code, 0);
        const QJsonObject shown = run.json();
        // QTEST compares with the column of that name in the current table row, so no QFETCH is
        // needed for it.
        QTEST(shown.value(QStringLiteral("feedback")).toString(), "feedback");
        QTEST(shown.value(QStringLiteral("hidden")).toArray(), "hidden");
        const QJsonArray rows = shown.value(QStringLiteral("rows")).toArray();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).toArray().size(), 8);
        QCOMPARE(rows.at(0).toArray().at(3).toString(), QStringLiteral("100.00 TH/s"));
        QFETCH(QString, reason);
        QCOMPARE(shown.value(QStringLiteral("reason")).toArray().at(0).toString(), reason);
        // The device is in High mode, and the modes expected on offer are the other ones. The
        // extra parentheses keep the macro from splitting the list at its commas.
        QCOMPARE(shown.value(QStringLiteral("modes")).toArray().at(0).toArray(),
                 (QJsonArray{QStringLiteral("Low"), QStringLiteral("Normal"), QStringLiteral("Off")}));
        QCOMPARE(shown.value(QStringLiteral("power")).toArray().at(0).toObject(),
                 (QJsonObject{{QStringLiteral("max"), 3217}, {QStringLiteral("min"), 2925}, {QStringLiteral("start"), 3088}}));
        // The second device must still have an entry, a null one, so that positions in this array
        // go on matching the rows.
        QVERIFY(shown.value(QStringLiteral("power")).toArray().at(1).isNull());
        QCOMPARE(shown.value(QStringLiteral("cards")).toArray().size(), 4);
    }

    void russian()
    {
        // A farm without devices: the view must still open, say that it waits for data, and count
        // 0 / 0 in its first card.
        const QString path = write(QJsonDocument(farm(QStringLiteral("f"), {})).toJson());
        const ToolScenario::Run run =
            ToolScenario::runTool("quilbex-linkpeer", {QStringLiteral("view"), path, QStringLiteral("--lang"), QStringLiteral("ru")});
        QCOMPARE(run.code, 0);
        QCOMPARE(run.json().value(QStringLiteral("feedback")).toString(), QStringLiteral("Ожидаем данные фермы…"));
        QCOMPARE(run.json().value(QStringLiteral("cards")).toArray().first().toString(), QStringLiteral("0 / 0"));
    }

    void refuses_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("flags");
        QTest::newRow("no JSON") << QByteArray("{\"farmId\":") << QStringList{};
        // Well-formed JSON, but not an object. From the next row on the content is a plain object
        // and the flags are at fault.
        QTest::newRow("an array") << QByteArray("[]") << QStringList{};
        QTest::newRow("unknown flag") << QByteArray("{}") << QStringList{QStringLiteral("--fast")};
        QTest::newRow("bad language") << QByteArray("{}") << QStringList{QStringLiteral("--lang"), QStringLiteral("de")};
        QTest::newRow("bad width") << QByteArray("{}") << QStringList{QStringLiteral("--width"), QStringLiteral("wide")};
        QTest::newRow("status without text") << QByteArray("{}") << QStringList{QStringLiteral("--status")};
    }

    void refuses()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, flags);
        const ToolScenario::Run run =
            ToolScenario::runTool("quilbex-linkpeer", QStringList{QStringLiteral("view"), write(content)} + flags);
        QCOMPARE(run.code, 2);
        // A refusal must leave standard output empty, so that a caller reading JSON from it does
        // not take part of an answer for a result.
        QVERIFY(run.out.isEmpty());
    }

    void missingFile()
    {
        // write() names its files farm1.json and up, so "none" cannot exist in the folder. The
        // second call leaves the path out altogether.
        QCOMPARE(ToolScenario::runTool("quilbex-linkpeer", {QStringLiteral("view"), folder.filePath(QStringLiteral("none"))}).code, 2);
        QCOMPARE(ToolScenario::runTool("quilbex-linkpeer", {QStringLiteral("view")}).code, 2);
    }
};

QTEST_GUILESS_MAIN(TestLinkViewTool)
#include "test_linkviewtool.moc"
