// The farm power dialog's figures through quilbex-preview: every scenario of tests/data/preview
// must print the object written beside it (those named "russian-" in Russian), and the tool's
// exit codes.
#include "toolscenario.h"

#include <QTemporaryDir>

// Both tests are table driven: Qt Test fills the table from the slot ending in _data, then runs
// the test body once per row.
class PreviewToolTest : public QObject {
    Q_OBJECT

private slots:
    // The rows must supply QString columns named input and expected, because scenarios() fetches
    // them by those names.
    void scenarios_data() { ToolScenario::rows("preview"); }
    void scenarios()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QFile file(expected);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QStringList args{input};
        // The file name selects the language: russian-x.json gives the arguments {path,
        // --russian}, while x.json gives just {path}.
        if (QFileInfo(input).fileName().startsWith(QLatin1String("russian-")))
            args << QStringLiteral("--russian");
        const ToolScenario::Run run = ToolScenario::runTool("quilbex-preview", args);
        // The exit code is compared before the output, so a failed run shows up as a wrong code
        // and not as a JSON difference.
        QCOMPARE(run.code, 0);
        const QJsonObject want = QJsonDocument::fromJson(file.readAll()).object();
        const QString where = ToolScenario::difference(run.json(), want);
        QVERIFY2(where.isEmpty(), qPrintable(where + QStringLiteral("\n got ") + QString::fromUtf8(run.out)));
    }

    void exitCodes_data()
    {
        // FILE in args is a placeholder that exitCodes() replaces with the path of a temporary
        // file holding content. The rows expect 64 for a wrong command line, 66 for a file that
        // does not exist and 65 for content that cannot be used.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("code");
        QTest::newRow("no file") << QStringList{} << QByteArray() << 64;
        QTest::newRow("two files") << QStringList{QStringLiteral("FILE"), QStringLiteral("FILE")} << QByteArray("{}") << 64;
        QTest::newRow("unknown option") << QStringList{QStringLiteral("FILE"), QStringLiteral("--english")} << QByteArray("{}")
                                        << 64;
        QTest::newRow("missing") << QStringList{QStringLiteral("/nonexistent/preview.json")} << QByteArray() << 66;
        QTest::newRow("not json") << QStringList{QStringLiteral("FILE")} << QByteArray("{\"form\":") << 65;
        QTest::newRow("meters not a list") << QStringList{QStringLiteral("FILE")} << QByteArray("{\"meters\":{}}") << 65;
        QTest::newRow("bad night start") << QStringList{QStringLiteral("FILE")}
                                         << QByteArray("{\"form\":{\"from\":\"25:00\"}}") << 65;
        QTest::newRow("bad now") << QStringList{QStringLiteral("FILE"), QStringLiteral("--russian")}
                                 << QByteArray("{\"now\":\"noon\"}") << 65;
        // An object with no fields is valid input, and the option may stand before the file.
        QTest::newRow("empty object") << QStringList{QStringLiteral("--russian"), QStringLiteral("FILE")} << QByteArray("{}")
                                      << 0;
    }
    void exitCodes()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, content);
        QFETCH(int, code);
        QTemporaryDir folder;
        QFile file(folder.filePath(QStringLiteral("preview.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Closing flushes the buffered bytes, so the tool, a separate process, sees the whole
        // content.
        file.close();
        args.replaceInStrings(QStringLiteral("FILE"), file.fileName());
        const ToolScenario::Run run = ToolScenario::runTool("quilbex-preview", args);
        QCOMPARE(run.code, code);
        // A successful run must print a JSON object with efficiency in it, and a failed one must
        // leave standard output empty.
        if (code == 0)
            QVERIFY(run.json().contains(QStringLiteral("efficiency")));
        else
            QVERIFY(run.out.isEmpty());
    }
};

QTEST_GUILESS_MAIN(PreviewToolTest)
#include "test_previewtool.moc"
