// The quilbex-firmware tool: the comparison of a catalog file by name, both languages, the
// installation's hosts, the size limit and the exit codes of misuse and unreadable files.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "toolscenario.h"

namespace {

// Runs the command-line tool through ToolScenario::runTool and judges it by its exit code and the
// JSON it prints. A comparison takes the path of a catalog file, six target fields and optionally
// --russian, while --hosts stands alone. The tests share this catalog file and the m30 fields, and
// add, drop or replace arguments to reach the other cases.
const QString catalog = QStringLiteral(QUILBEX_SOURCE_DIR "/tests/data/firmware/catalog.json");

using ToolScenario::Run;

Run run(const QStringList &args)
{
    return ToolScenario::runTool("quilbex-firmware", args);
}

// The fields stand in the order the tool expects, with the installed build last. That build is
// older than the newest one in the catalog file, so the comparison reports a newer build.
const QStringList m30{"WhatsMiner", "M30S++_VH60", "H616", "CB6_V10", "HB1", "20251201.02"};

} // namespace

class TestFirmwareTool : public QObject {
    Q_OBJECT

private slots:
    void compare()
    {
        Run r = run(QStringList{catalog} + m30);
        QCOMPARE(r.code, 0);
        // Exactly one line break, at the very end, means the whole answer is one line that a
        // caller can read at once.
        QVERIFY(r.out.endsWith("}\n") && r.out.count('\n') == 1);
        QJsonObject o = r.json();
        // QJsonObject returns its keys sorted, so the expected list is alphabetical, whatever
        // order the tool wrote.
        QCOMPARE(o.keys(), QStringList({"message", "releases", "source"}));
        QVERIFY(o.value("message").toString().startsWith("The catalog lists a newer build"));
        QVERIFY(o.value("source").toString().endsWith("/src/views/firmware-download.html"));
        const QJsonArray releases = o.value("releases").toArray();
        QCOMPARE(releases.size(), 2);
        // Compares the whole object, so an additional or missing field fails too.
        QCOMPARE(releases.at(0).toObject(), QJsonObject({{"version", "20260101.01"}, {"date", "2026-01-04"},
                                                         {"series", "M30 series · H616 (CB6)"},
                                                         {"notes", "1.1 Applies to M30 series. 1.2 Support only for H616 (CB6) type"}}));
        QCOMPARE(releases.at(1).toObject().value("notes").toString(),
                 QString("1.1 Applies to M30 series. 1.2 Support only for H616 (CB6) type. 2.1 Fixes to fan control & power."));

        r = run(QStringList{catalog} + m30 + QStringList{"--russian"});
        QCOMPARE(r.code, 0);
        o = r.json();
        QVERIFY(o.value("message").toString().startsWith(QString("В каталоге есть более новая сборка")));
        QCOMPARE(o.value("releases").toArray().at(0).toObject().value("series").toString(), QString("Серия M30 · H616 (CB6)"));

        // Empty fields are still passed as arguments; leaving them out would make the count wrong
        // and end in code 64.
        r = run({catalog, "Antminer", "S19", "", "", "", "1.0"});
        QCOMPARE(r.code, 0);
        QVERIFY(r.json().value("source").toString().endsWith("/support/download"));
        QCOMPARE(r.json().value("releases").toArray().size(), 0);
    }

    void hosts()
    {
        const Run r = run({"--hosts"});
        QCOMPARE(r.code, 0);
        const QJsonObject o = r.json();
        QCOMPARE(o.keys(), QStringList({"antminer", "catalog", "storage", "whatsminer"}));
        // The catalog is given as a bare host, without scheme or path, whereas the maker's page is
        // a full address.
        QVERIFY(!o.value("catalog").toString().contains('/'));
        QVERIFY(o.value("whatsminer").toString().startsWith("https://"));
    }

    void sizeLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("code");
        // 16 × 1,048,576 = 16,777,216 bytes is the most the tool reads. The comparison has its own
        // lower limit of 1 MiB, so this file ends normally with the "could not verify" message,
        // and one byte more gives code 65.
        QTest::newRow("16 MiB") << qint64(16777216) << 0;
        QTest::newRow("one byte more") << qint64(16777217) << 65;
    }

    void sizeLimit()
    {
        QFETCH(qint64, size);
        QFETCH(int, code);
        QTemporaryFile file;
        // A QTemporaryFile gets its name on opening. Closing it keeps the file on disk until the
        // object is destroyed, so the tool can read it.
        QVERIFY(file.open());
        QVERIFY(file.resize(size));
        file.close();
        const Run r = run(QStringList{file.fileName()} + m30);
        QCOMPARE(r.code, code);
        if (code == 0)
            QVERIFY(r.json().value("message").toString().startsWith("Could not verify the official catalog."));
    }

    void misuse_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::newRow("nothing") << QStringList() << 64;
        // Five of the six fields; the installed build is left off.
        QTest::newRow("one field short") << (QStringList{catalog} + m30.mid(0, 5)) << 64;
        QTest::newRow("another flag") << (QStringList{catalog} + m30 + QStringList{"--english"}) << 64;
        QTest::newRow("hosts with more") << QStringList{"--hosts", catalog} << 64;
        QTest::newRow("missing file") << (QStringList{catalog + ".absent"} + m30) << 66;
        // The path exists but cannot be read as a file, so it gives the same code as a missing
        // one.
        QTest::newRow("a folder") << (QStringList{QUILBEX_SOURCE_DIR "/tests/data/firmware"} + m30) << 66;
    }

    void misuse()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        const Run r = run(args);
        QCOMPARE(r.code, code);
        // Nothing is printed to the output on failure, so a caller never takes an error text for
        // an answer.
        QVERIFY(r.out.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFirmwareTool)
#include "test_firmwaretool.moc"
