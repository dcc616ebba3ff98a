// The power-limit plan through quilbex-plan: every scenario of tests/data/plan runs the plan
// over scripted readings and must print exactly the decisions written beside it.
#include "testkit.h"
#include "toolscenario.h"

#include <QTemporaryDir>

class PlanToolTest : public QObject {
    Q_OBJECT

private slots:
    void scenarios_data() { ToolScenario::rows("plan"); }
    void scenarios()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        ToolScenario::check(ToolScenario::tool("quilbex-plan"), input, expected);
    }

    // The codes follow one pattern: 66 for a path that does not exist, 65 for text that is not the
    // expected JSON, and 0 for an empty object, whose keys are therefore optional. present says
    // whether the file is written at all.
    void exitCodes_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("present");
        QTest::addColumn<int>("code");
        for (const char *tool : {"quilbex-plan", "quilbex-energy"}) {
            const QByteArray name(tool);
            QTest::newRow(name + " no file") << tool << QByteArray() << false << 66;
            QTest::newRow(name + " not JSON") << tool << QByteArray("{\"samples\": [") << true << 65;
            QTest::newRow(name + " an array") << tool << QByteArray("[]") << true << 65;
            QTest::newRow(name + " empty object") << tool << QByteArray("{}") << true << 0;
        }
        // Valid JSON with a known key of the wrong type counts as bad data too, unlike a missing
        // key.
        QTest::newRow("plan samples not a list") << "quilbex-plan" << QByteArray("{\"samples\": {}}") << true << 65;
        QTest::newRow("plan settings not an object") << "quilbex-plan" << QByteArray("{\"settings\": []}") << true << 65;
        QTest::newRow("energy readings not a list") << "quilbex-energy" << QByteArray("{\"readings\": 3}") << true << 65;
    }
    void exitCodes()
    {
        QFETCH(QString, tool);
        QFETCH(QByteArray, text);
        QFETCH(bool, present);
        QFETCH(int, code);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("farm.json"));
        if (present)
            QVERIFY(TestKit::writeFile(path, text));
        // No expected code is negative, so a run that reported nothing could not pass as a match.
        int exit = -1;
        ToolScenario::run(ToolScenario::tool(qPrintable(tool)), {path}, &exit);
        QCOMPARE(exit, code);
        // A wrong number of arguments gives 64 whatever the row holds. In the rows without a file,
        // two missing paths still give 64 and not 66, so the count takes precedence over the
        // missing file.
        ToolScenario::run(ToolScenario::tool(qPrintable(tool)), {}, &exit);
        QCOMPARE(exit, 64);
        ToolScenario::run(ToolScenario::tool(qPrintable(tool)), {path, path}, &exit);
        QCOMPARE(exit, 64);
    }
};

QTEST_GUILESS_MAIN(PlanToolTest)
#include "test_plantool.moc"
