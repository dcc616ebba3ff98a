// The page scanners give the matches of the patterns they replace, on crafted pages, on
// every character of the basic plane where case matters, and on the real panel pages.
#include "luciscan.h"
#include "luciscankit.h"
#include "testkit.h"

#include <QDir>
#include <QtTest>

class TestLuciScan : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before the test of the same name and runs that test once for each row
    // added here.
    void samePatternResults_data();
    void samePatternResults();
    void caselessLikeTheEngine();
    void realPages();
};

void TestLuciScan::samePatternResults_data()
{
    QTest::addColumn<QString>("text");
    // No row says which matches it should give: the expected result comes from the patterns
    // themselves, so a new case needs only a name and a page text. Most rows sit on an edge of a
    // pattern, such as a missing closer, a word boundary or a letter that folds to ASCII.
    const char *rows[][2] = {
        {"empty", ""},
        {"comment", "a<!-- x -->b<!---->c<!-->d-->"},
        {"comment unclosed", "<!-- a <!-- b"},
        {"nested comment", "<!-- a <!-- b --> c -->"},
        {"elements", "<script src=x>a</script ><STYLE>b</style\n><Title>t</TITLE>"},
        {"element closer of another case", "<textarea>x</TEXTAREA></textarea>"},
        {"element word boundary", "<scripts>a</scripts><script-x>b</script>"},
        {"element closer needs >", "<title>a</title x><title>b</title>"},
        {"unclosed openers", "<title><title><title>x"},
        {"unclosed then closed", "<title>a<script>b</title>c</script>"},
        {"opener without >", "<script a</script>"},
        {"forms", "<form a=1>x</form><form\tb>y</FORM >"},
        {"form without attributes", "<form>x</form><form >y</form>"},
        {"form opener with <", "<form a<b>x</form>"},
        {"nested forms", "<form a>x<form b>y</form>z</form>"},
        {"form starts", "<form><form\n<forms <form>"},
        {"tags", "<a><A href=x></b><br/><img src='a>b'>"},
        {"tag name giving back", "<a->x<a-b-><9_x><-a><a_b c>"},
        {"tag unclosed", "<a <b> <c"},
        {"closing tag", "</select><//x></ select>"},
        {"anchors", "<a href=1><a\nhref=2><a>x<A  b c  ><ab c>"},
        {"anchor unclosed", "<a href <a href=2>"},
        {"inputs", "<input name=a><INPUT><inputs x><input/><input"},
        {"options", "<option value=1 selected>On<option>"},
        {"selects", "<select name=a><option>x</select><select>y</SELECT\t>"},
        {"select unclosed", "<select a><option><select b></select>"},
        {"unsafe meta", "<meta http-equiv=refresh content=1>"},
        {"meta refresh after >", "<meta a><p refresh>"},
        {"meta refresh word", "<meta x-refresh-y>"},
        {"meta refreshing", "<meta refreshing>"},
        {"fieldset", "<fieldset class=x disabled>"},
        {"fieldset disabled later", "<fieldset><p disabled>"},
        {"base", "<base href=x>"},
        {"bases", "<bases><basement>"},
        {"long s", "<\u017fcript>x</\u017fCRIPT><\u017felect>y</select>"},
        {"kelvin", "<a \u212a>x<\u212a>"},
        {"dotted capital i", "<\u0130nput><\u0131nput>"},
        {"non-ascii space", "<form\u00a0a>x</form><a\u00a0b>"},
        {"vertical tab", "<form\va>x</form\v><a\vb>"},
    };
    // The escapes above the ASCII range are decoded as UTF-8 here; reading them as Latin-1 would
    // turn the long s into two unrelated characters.
    for (const auto &row : rows)
        QTest::newRow(row[0]) << QString::fromUtf8(row[1]);
}

void TestLuciScan::samePatternResults()
{
    QFETCH(QString, text);
    // compare gives an empty text when scanners and patterns agree, so comparing with an empty
    // string prints the difference itself on failure.
    QCOMPARE(LuciScanKit::compare(text), QString());
}

// Unicode caseless matching: a pattern's ASCII letter also matches characters outside ASCII
// (the long s for "s"); the scanners agree with the engine on every character.
void TestLuciScan::caselessLikeTheEngine()
{
    // The back reference makes the closer repeat the captured element name, and the caseless match
    // applies to that repetition too.
    const QRegularExpression style = LuciScanKit::caseless(R"re(<(style)\b[^>]*>[\s\S]*?</\1\s*>)re");
    const QRegularExpression input = LuciScanKit::caseless(R"re(<input\b[^>]*>)re");
    const QRegularExpression tag = LuciScanKit::caseless(R"re(<(/?)([a-z0-9-]+)\b([^<>]*)>)re");
    int differences = 0;
    // The counter is wider than 16 bits on purpose: a char16_t would wrap from 0xFFFF to 0 and the
    // loop would not end.
    for (uint u = 0x80; u < 0x10000; ++u) {
        // A lone surrogate is half of a character outside the basic plane and makes no valid
        // UTF-16 text to match on.
        if (QChar::isSurrogate(u))
            continue;
        const QChar c{char16_t(u)};
        // The character stands in for the first letter of the opener while the closer stays ASCII.
        // With U+017F, a match needs both the opener and the repeated name to fold.
        const QString a = QStringLiteral("<") + c + QStringLiteral("tyle>x</style>");
        const QString b = QStringLiteral("<inpu") + c + QStringLiteral(" x><inpu") + c + QStringLiteral(">");
        // Here the character sits inside a tag name. One that folds to a letter, as U+212A does to
        // k, extends the name; another one ends it after "a", and the word boundary decides
        // whether the rest is taken as attributes.
        const QString d = QStringLiteral("<a") + c + QStringLiteral("b>");
        const bool same = LuciScanKit::describe(LuciScan::hidden(a)) == LuciScanKit::describe(LuciScanKit::reference(style, a))
            && LuciScanKit::describe(LuciScan::openers(b, QLatin1String("input")))
                == LuciScanKit::describe(LuciScanKit::reference(input, b))
            && LuciScanKit::describe(LuciScan::tags(d)) == LuciScanKit::describe(LuciScanKit::reference(tag, d));
        // The count goes up for each mismatch, but only the first four are printed, so a broad
        // failure does not flood the log.
        if (!same && ++differences < 5)
            qWarning("differs at U+%04X", u);
    }
    QCOMPARE(differences, 0);
}

void TestLuciScan::realPages()
{
    const QString dir = TestKit::fixturesDir();
    if (dir.isEmpty())
        QSKIP("no miner replies");
    const QStringList pages = QDir(dir).entryList({"*luci*.html"});
    // An absent fixtures directory skips the test, but one without panel pages fails it, so a
    // wrong name filter cannot pass unnoticed.
    QVERIFY(!pages.isEmpty());
    for (const QString &name : pages) {
        const QString text = QString::fromUtf8(TestKit::fixture(name));
        QVERIFY2(LuciScanKit::compare(text).isEmpty(), qPrintable(name + ": " + LuciScanKit::compare(text)));
    }
    // The macro has to be a string literal, because the path is joined to it at compile time.
    const QStringList own = QDir(QUILBEX_SOURCE_DIR "/tests/data/luci").entryList({"*.html"});
    for (const QString &name : own) {
        QFile file(QUILBEX_SOURCE_DIR "/tests/data/luci/" + name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY2(LuciScanKit::compare(text).isEmpty(), qPrintable(name + ": " + LuciScanKit::compare(text)));
    }
}

QTEST_GUILESS_MAIN(TestLuciScan)
#include "test_luciscan.moc"
