// The quilbex-syslog tool: the result's fields by name on a test page, the size limit and the
// exit codes of misuse and unreadable files.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "toolscenario.h"

namespace {

const QString pages = QStringLiteral(QUILBEX_SOURCE_DIR "/tests/data/syslog/");

using ToolScenario::Run;

Run run(const QStringList &args)
{
    return ToolScenario::runTool("quilbex-syslog", args);
}

} // namespace

class TestSyslogTool : public QObject {
    Q_OBJECT

private slots:
    void page()
    {
        const Run r = run({pages + "crlf.html"});
        QCOMPARE(r.code, 0);
        // The output is one JSON object on one line: its only newline is the one that ends it.
        QVERIFY(r.out.endsWith("}\n") && r.out.count('\n') == 1);
        const QJsonObject o = r.json();
        // keys() returns the names sorted, so the expected list is alphabetical. Comparing the
        // whole list makes an added field fail as well as a lost one.
        QCOMPARE(o.keys(), QStringList({"error", "events", "firstLoss", "lastLoss", "lastRecovery", "losses", "restorations"}));
        QCOMPARE(o.value("error").toInt(), 0);
        QCOMPARE(o.value("losses").toInt(), 1);
        QCOMPARE(o.value("restorations").toInt(), 1);
        QCOMPARE(o.value("firstLoss").toString(), QString("12-21 10:00:01"));
        QCOMPARE(o.value("lastRecovery").toString(), QString("12-21 10:00:09"));
        const QJsonArray events = o.value("events").toArray();
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).toObject(),
                 QJsonObject({{"time", "12-21 10:00:00"}, {"code", "2010"}, {"board", 1}, {"chip", 2}}));
        // This page still yields a result object, with the problem given in its error field.
        QCOMPARE(run({pages + "nolog.html"}).json().value("error").toInt(), 3);
    }

    void sizeLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("code");
        // The limit is inclusive: 8 * 1024 * 1024 = 8388608 bytes still give 0, and one more gives
        // 65.
        QTest::newRow("8 MiB") << qint64(8388608) << 0;
        QTest::newRow("one byte more") << qint64(8388609) << 65;
    }

    void sizeLimit()
    {
        QFETCH(qint64, size);
        QFETCH(int, code);
        QTemporaryFile file;
        QVERIFY(file.open());
        // resize() sets the length without writing a page, so only the size differs between the
        // rows. Closing keeps the file on disk until the object goes.
        QVERIFY(file.resize(size));
        file.close();
        QCOMPARE(run({file.fileName()}).code, code);
    }

    void misuse_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        // In these rows 64 answers a wrong argument list, an option included, and 66 a single path
        // that cannot be read as a file.
        QTest::newRow("no file") << QStringList() << 64;
        QTest::newRow("two files") << QStringList{pages + "crlf.html", pages + "runs.txt"} << 64;
        QTest::newRow("an option") << QStringList{"--help"} << 64;
        QTest::newRow("missing file") << QStringList{pages + "absent.html"} << 66;
        QTest::newRow("a folder") << QStringList{pages} << 66;
    }

    void misuse()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        const Run r = run(args);
        QCOMPARE(r.code, code);
        // A caller finds no partial result in the output after any of these failures.
        QVERIFY(r.out.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSyslogTool)
#include "test_syslogtool.moc"
