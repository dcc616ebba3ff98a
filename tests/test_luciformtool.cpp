// The quilbex-luciform tool: each mode's one JSON line on the test pages, pool passwords only
// when asked for, and the exit codes of misuse and unreadable files.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "toolscenario.h"

namespace {

// The macro has to expand to a string literal, because it is joined to the path at compile time.
// The trailing slash lets each test append a bare file name.
const QString pages = QStringLiteral(QUILBEX_SOURCE_DIR "/tests/data/luci/");

using ToolScenario::Run;

Run run(const QStringList &args)
{
    return ToolScenario::runTool("quilbex-luciform", args);
}

} // namespace

// The slots share no state: each starts the tool through run() and checks what the Run holds,
// which is the exit code, the raw output or the parsed JSON.
class TestLuciformTool : public QObject {
    Q_OBJECT

private slots:
    void form()
    {
        const Run r = run({"/cgi-bin/luci/admin/system/admin", pages + "admin.html"});
        QCOMPARE(r.code, 0);
        // The newline count guards the one-line format: JSON indented over several lines would
        // parse just as well and fail only here.
        QVERIFY(r.out.endsWith("}\n") && r.out.count('\n') == 1);
        const QJsonObject password = r.json().value("password").toObject();
        // Comparing with QJsonValue(false) also fails when the key is missing, which toBool()
        // would read as false.
        QCOMPARE(r.json().value("ambiguous"), QJsonValue(false));
        QCOMPARE(password.value("action").toString(), QString("/cgi-bin/luci/admin/system/admin"));
        QCOMPARE(password.value("cbiAdmin"), QJsonValue(true));
        QCOMPARE(password.value("fields").toObject().value("cbi.apply").toString(), QString("Save & Apply"));
        QCOMPARE(password.value("newField").toString(), QString("cbid.system._pass.pw1"));
        // toInt() gives 0 for a missing key, so -1 shows that the key was really written.
        QCOMPARE(password.value("apiState").toInt(), -1);
        // A key added to or dropped from the password object has to be followed by a change of
        // this count.
        QCOMPARE(password.keys().size(), 13);
        QCOMPARE(r.json().value("api").toObject().value("action").toString(), QString());
    }

    void document()
    {
        Run r = run({"--document", "0", pages + "links.html"});
        QCOMPARE(r.code, 0);
        QVERIFY(r.json().value("document").toString().contains("<inert-content>"));
        r = run({"--document", "1", pages + "links.html"});
        QCOMPARE(r.code, 0);
        QVERIFY(r.json().value("document").toString().contains("<dr-cbi-comment>"));
        // close() flushes the text but leaves the file in place, so the tool can open it by name;
        // the destructor removes it.
        QTemporaryFile refused;
        QVERIFY(refused.open());
        refused.write("<p>a</p><!-- b");
        refused.close();
        r = run({"--document", "1", refused.fileName()});
        // The unclosed comment gives an explicit null, not an empty string and not a missing key.
        QCOMPARE(r.out, QByteArray("{\"document\":null}\n"));
    }

    void links()
    {
        const Run r = run({"--links", pages + "links.html"});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.json().value("links").toArray().size(), 3);
        QCOMPARE(r.json().value("links").toArray().first().toString(), QString("/cgi-bin/luci/admin/system/admin"));
    }

    void tag()
    {
        QTemporaryFile text;
        QVERIFY(text.open());
        // One input covers four rules: the name is lowercased, entities are decoded, an attribute
        // without a value gets an empty string, and the final slash is no attribute.
        text.write(" Name=\"&lt;a&gt;\" checked /");
        text.close();
        const Run r = run({"--tag", text.fileName()});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.json().value("attributes").toObject(), (QJsonObject{{"name", "<a>"}, {"checked", ""}}));
    }

    void poolForm()
    {
        Run r = run({"--pool-form", pages + "pools.html"});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.json().value("code").toInt(), 0);
        const QJsonArray entries = r.json().value("entries").toArray();
        QCOMPARE(entries.size(), 3);
        // Comparing the whole object shows that no password key stands beside passwordSet unless
        // the flag is given.
        QCOMPARE(entries.at(1).toObject(),
            (QJsonObject{{"url", "stratum+tcp://backup.example:25"}, {"worker", "farm.rig1"}, {"passwordSet", true}}));
        QCOMPARE(entries.at(2).toObject().value("passwordSet"), QJsonValue(false));
        QCOMPARE(r.json().value("fieldNames").toArray().size(), 11);
        // Searching the raw bytes finds the password of the second entry under whatever key it
        // might appear. The URLs and workers in pools.html must therefore not contain 123
        // themselves.
        QVERIFY(!r.out.contains("123"));

        r = run({"--pool-form", pages + "pools.html", "--show-pool-passwords"});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.json().value("entries").toArray().at(1).toObject().value("password").toString(), QString("123"));

        r = run({"--pool-form", pages + "admin.html"});
        // A page without the pool form still gives a full answer: code 3 with both arrays present
        // and empty.
        QCOMPARE(r.out, QByteArray("{\"code\":3,\"entries\":[],\"fieldNames\":[]}\n"));
    }

    void exitCodes_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::newRow("nothing") << QStringList() << 64;
        QTest::newRow("path only") << QStringList{"/cgi-bin/luci/admin/system/admin"} << 64;
        QTest::newRow("unknown option") << QStringList{"--forms", pages + "admin.html"} << 64;
        QTest::newRow("document of 2") << QStringList{"--document", "2", pages + "admin.html"} << 64;
        // A shortened flag is refused, not completed to --show-pool-passwords.
        QTest::newRow("other flag") << QStringList{"--pool-form", pages + "pools.html", "--show"} << 64;
        QTest::newRow("too many") << QStringList{"--links", pages + "admin.html", "x"} << 64;
        // absent.html must never be added to the test data. The arguments are well formed here, so
        // 66 comes from reading the file and not from the argument check.
        QTest::newRow("unreadable") << QStringList{"--links", pages + "absent.html"} << 66;
        QTest::newRow("unreadable pool page") << QStringList{"--pool-form", pages + "absent.html", "--show-pool-passwords"}
                                              << 66;
    }

    void exitCodes()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        const Run r = run(args);
        QCOMPARE(r.code, code);
        // A failed run prints nothing on standard output, so a caller never has to parse half an
        // answer.
        QVERIFY(r.out.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLuciformTool)
#include "test_luciformtool.moc"
