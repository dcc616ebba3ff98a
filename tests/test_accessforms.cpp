// The strict web-panel page reader: the sanitiser, the attribute reader, the links to the
// password and API pages, and the one form a password or API switch page may hold, on the
// pages in tests/data/luci (each row an edit of one of them) and on real panel pages.
#include "accessforms.h"
#include "testkit.h"

#include <QDir>
#include <QRegularExpression>
#include <QtTest>

namespace {

// The paths the test pages are parsed under. pathOf() ties each page to one of them, and formOf()
// tells the kinds apart by "api" in the path.
const QString passwordPath = QStringLiteral("/cgi-bin/luci/admin/system/password");
const QString checkboxPath = QStringLiteral("/cgi-bin/luci/admin/network/api_switch");
const QString selectPath = QStringLiteral("/cgi-bin/luci/admin/system/api");
const QString radioPath = QStringLiteral("/cgi-bin/luci/admin/system/apiswitch");

// A missing page aborts the whole run. Returned as empty bytes, it would look like a page without
// a form and let the rows that expect "none" pass.
QByteArray page(const QString &name)
{
    QFile file(QStringLiteral(QUILBEX_SOURCE_DIR "/tests/data/luci/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing test page %s", qPrintable(name));
    return file.readAll();
}

// The page with each (from, to) pair of edits replaced; a missing text fails the test.
QByteArray edited(const QString &name, const QByteArrayList &edits)
{
    QByteArray bytes = page(name);
    // The pairs are applied in order, each to the result of the ones before it, and each replaces
    // every occurrence of its text. A last element without a partner is ignored.
    for (int i = 0; i + 1 < edits.size(); i += 2) {
        if (!bytes.contains(edits.at(i)))
            qWarning("%s has no %s", qPrintable(name), edits.at(i).constData());
        bytes.replace(edits.at(i), edits.at(i + 1));
    }
    return bytes;
}

// The path has to equal the form's action in the page, or the form is refused. Any name not listed
// falls through to the radio page, so a new page needs its own branch.
QString pathOf(const QString &file)
{
    if (file == QLatin1String("admin.html"))
        return AccessForms::luciAdmin;
    if (file == QLatin1String("password.html"))
        return passwordPath;
    if (file == QLatin1String("api-checkbox.html"))
        return checkboxPath;
    if (file == QLatin1String("api-select.html"))
        return selectPath;
    return radioPath;
}

// Returns a reference into the page it is given, so that page must outlive the result; the callers
// keep it in a local variable.
const AccessForms::Form &formOf(const AccessForms::Page &p, const QString &path)
{
    return path.contains(QLatin1String("api")) ? p.api : p.password;
}

} // namespace

// Qt Test pairs each function with the one of the same name ending in _data and runs it once per
// row. The tests go from the sanitiser and the attribute reader up to whole forms.
class TestAccessForms : public QObject {
    Q_OBJECT

private slots:
    void document_data();
    void document();
    void pageBytes_data();
    void pageBytes();
    void decodeAttribute_data();
    void decodeAttribute();
    void parseTag_data();
    void parseTag();
    void links();
    void realPages();
    void forms_data();
    void forms();
    void stockAdminForm();
    void passwordForm();
    void apiForms_data();
    void apiForms();
    void otherPaths_data();
    void otherPaths();
};

// document.html with its slot filled; expected is what the slot reads as afterwards, null
// for a refused page.
void TestAccessForms::document_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<bool>("keepCbi");
    QTest::addColumn<QString>("expected");
    // These three placeholders stand for what the sanitiser takes out: a kept comment, a kept
    // validator script, and anything else it makes inert.
    const QString comment = QStringLiteral("<dr-cbi-comment>");
    const QString validator = QStringLiteral("<dr-cbi-validator>");
    const QString inert = QStringLiteral("<inert-content>");
    const QByteArray cbi = R"(<script type="text/javascript" src="/luci-static/resources/cbi.js"></script>)";
    QTest::newRow("comment kept") << QByteArray("<!-- tblsection -->") << true << comment;
    QTest::newRow("comment removed") << QByteArray("<!-- tblsection -->") << false << inert;
    // A comment that holds another opener is not treated as an ordinary comment, so it becomes
    // inert content even when comments are kept.
    QTest::newRow("comment in a comment kept") << QByteArray("<!-- a <!-- b -->") << true << inert;
    QTest::newRow("comment in a comment removed") << QByteArray("<!-- a <!-- b -->") << false << inert;
    QTest::newRow("validator") << cbi << true << validator;
    QTest::newRow("validator removed") << cbi << false << inert;
    QTest::newRow("validator with version")
        << QByteArray(R"(<script src="/luci-static/resources/cbi.js?v=git-1" type="text/javascript"></script>)")
        << true << validator;
    // Capitals in the tag name, blank content, a blank inside the closing tag and a data-strings
    // attribute are all accepted, while the next row shows that another extra attribute is not.
    QTest::newRow("validator with strings and blank content")
        << QByteArray(R"(<SCRIPT type="text/javascript" data-strings='{"a":1}' src="/luci-static/resources/cbi.js">
 </script >)")
        << true << validator;
    QTest::newRow("validator with a third attribute")
        << QByteArray(R"(<script type="text/javascript" defer src="/luci-static/resources/cbi.js"></script>)")
        << true << inert;
    // The type is compared with its case, unlike the tag name in the row above that writes SCRIPT
    // in capitals.
    QTest::newRow("validator of another type")
        << QByteArray(R"(<script type="Text/JavaScript" src="/luci-static/resources/cbi.js"></script>)") << true
        << inert;
    // The version after "?v=" may hold only certain characters: git-1 passes, and the semicolon in
    // a;b does not.
    QTest::newRow("validator from another source")
        << QByteArray(R"(<script type="text/javascript" src="/luci-static/resources/cbi.js?v=a;b"></script>)")
        << true << inert;
    QTest::newRow("validator with content")
        << QByteArray(R"(<script type="text/javascript" src="/luci-static/resources/cbi.js">x</script>)") << true
        << inert;
    QTest::newRow("title") << QByteArray("<title>a <b> c</TITLE>") << true << inert;
    // Inside a textarea only its own closer counts. If the comment opener in it were taken
    // seriously, the page would be refused as having an unterminated comment.
    QTest::newRow("textarea holding a closer of another element")
        << QByteArray("<textarea></script><!--</textarea>") << false << inert;
    // A page that already holds a placeholder could pass off its own text as a kept comment or
    // validator, so it is refused in either case of letters. When nothing is kept, the next rows
    // show the text staying as it is.
    QTest::newRow("reserved prefix") << QByteArray("<dr-cbi-comment>") << true << QString();
    QTest::newRow("reserved prefix in capitals") << QByteArray("<DR-CBI-x>") << true << QString();
    QTest::newRow("reserved prefix without keeping") << QByteArray("<DR-CBI-x>") << false << QStringLiteral("<DR-CBI-x>");
    QTest::newRow("unterminated comment") << QByteArray("<!-- a") << false << QString();
    QTest::newRow("unclosed script") << QByteArray("<script>a") << false << QString();
    // Each opener needs its own closer; the first title being closed doesn't make up for the
    // second.
    QTest::newRow("unclosed title after a closed one") << QByteArray("<title>a</title><title>") << true << QString();
    // A base element changes what the relative addresses of a page point to, and a meta refresh
    // leads away from it, so both refuse the page.
    QTest::newRow("base") << QByteArray("<base href=\"/\">") << false << QString();
    QTest::newRow("meta refresh") << QByteArray("<meta http-equiv=\"refresh\" content=\"0; url=/\">") << false
                                  << QString();
    QTest::newRow("fieldset disabled") << QByteArray("<fieldset class=\"x\" disabled>") << true << QString();
    // Here "disabled" is only part of a longer word, so the tag stays. In the next row a hyphen
    // ends the word, and the page is refused although the text is just a class name: the check
    // errs on the strict side.
    QTest::newRow("fieldset") << QByteArray("<fieldset class=\"undisabledness\">") << true
                              << QStringLiteral("<fieldset class=\"undisabledness\">");
    QTest::newRow("fieldset with a word after disabled") << QByteArray("<fieldset class=\"disabled-look\">") << true
                                                         << QString();
}

void TestAccessForms::document()
{
    QFETCH(QByteArray, slot);
    QFETCH(bool, keepCbi);
    QFETCH(QString, expected);
    const QString result = AccessForms::detail::document(edited("document.html", {"@SLOT@", slot}), keepCbi);
    // Null means refused, which is different from an empty result, so the check is isNull() and
    // not isEmpty().
    if (expected.isNull()) {
        QVERIFY(result.isNull());
    } else {
        // The whole page is compared, so the text around the slot must come through unchanged too.
        QCOMPARE(result, QString::fromUtf8(page("document.html")).replace(QLatin1String("@SLOT@"), expected));
    }
}

void TestAccessForms::pageBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("read");
    const QByteArray base = page("document.html");
    // Pads the page with spaces to 1048576 bytes, which is 1024 times 1024. The content stays
    // valid, so only the size separates this row from the one with a byte more.
    const QByteArray full = base + QByteArray(1048576 - base.size(), ' ');
    QTest::newRow("exactly 1 MiB") << full << true;
    QTest::newRow("1 MiB and a byte") << full + ' ' << false;
    // The length 3 is given because a plain C string would end at the NUL and put just "a" into
    // the slot.
    QTest::newRow("NUL byte") << QByteArray(base).replace("@SLOT@", QByteArray("a\0b", 3)) << false;
    QTest::newRow("invalid byte") << QByteArray(base).replace("@SLOT@", "\xff") << false;
    // The bytes C0 AF spell "/" in two bytes where one is enough, and ED A0 80 in the next row
    // spells the surrogate U+D800; UTF-8 allows neither.
    QTest::newRow("overlong form") << QByteArray(base).replace("@SLOT@", "\xc0\xaf") << false;
    QTest::newRow("encoded surrogate") << QByteArray(base).replace("@SLOT@", "\xed\xa0\x80") << false;
    QTest::newRow("four-byte character") << QByteArray(base).replace("@SLOT@", "\xf0\x9f\x98\x80") << true;
    // An empty page is read, not refused, so the result has to be an empty string that isn't null.
    QTest::newRow("empty page") << QByteArray("") << true;
}

void TestAccessForms::pageBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, read);
    // Size and encoding are judged alike in both modes, so each row runs with both.
    for (const bool keepCbi : {false, true})
        QCOMPARE(!AccessForms::detail::document(bytes, keepCbi).isNull(), read);
}

void TestAccessForms::decodeAttribute_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("decoded");
    // U+1F600 doesn't fit into one 16-bit QChar, so the decoder has to produce a surrogate pair.
    QTest::newRow("outside the basic plane") << "&#x1F600;" << QString::fromUcs4(U"\U0001F600");
    QTest::newRow("surrogate") << "&#xD800;" << "&#xD800;";
    // 1114112 is hexadecimal 110000, one past the last code point 10FFFF. Like the lone surrogate
    // above, it stays as written.
    QTest::newRow("beyond Unicode") << "&#1114112;" << "&#1114112;";
    // The length of the number is limited apart from its value: both rows mean 65, but eight
    // digits are left alone and seven give "A".
    QTest::newRow("eight digits") << "&#00000065;" << "&#00000065;";
    QTest::newRow("seven digits") << "&#0000065;" << "A";
    QTest::newRow("upper-case x") << "a&#X41;b" << "aAb";
    // Zero gives a string of one NUL character, which is not the same as an empty string.
    QTest::newRow("zero") << "&#0;" << QString(QChar(0));
    QTest::newRow("named") << "x&amp;&lt;&gt;&quot;&apos;y" << "x&<>\"'y";
    QTest::newRow("named in capitals") << "&AMP;&Lt;" << "&AMP;&Lt;";
    QTest::newRow("unknown name") << "&nbsp;&copy;" << "&nbsp;&copy;";
    QTest::newRow("without semicolon") << "&amp &#65" << "&amp &#65";
    // Decoding is a single pass: the "&" that comes out of "&amp;" is not joined with the
    // following "lt;" to make "<".
    QTest::newRow("decoded once") << "&amp;lt;" << "&lt;";
}

void TestAccessForms::decodeAttribute()
{
    QFETCH(QString, text);
    QFETCH(QString, decoded);
    QCOMPARE(AccessForms::detail::decodeAttribute(text), decoded);
}

void TestAccessForms::parseTag_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariantMap>("attributes");
    QTest::newRow("none") << "" << QVariantMap();
    // Names are compared without case, and a repeated one empties the whole result. The next row
    // shows that the attributes read before the repeat are dropped as well.
    QTest::newRow("repeated in another case") << " name=a NAME=b" << QVariantMap();
    QTest::newRow("repeated after others") << " a=1 b=2 c a" << QVariantMap();
    QTest::newRow("bare") << " checked" << QVariantMap{{"checked", ""}};
    QTest::newRow("single-quoted with a double quote") << " v='say \"hi\"'" << QVariantMap{{"v", "say \"hi\""}};
    // An unquoted value is decoded like a quoted one and runs up to the next blank, so the slash
    // stays part of "d/".
    QTest::newRow("unquoted") << " v=a&amp;b c=d/" << QVariantMap{{"v", "a&b"}, {"c", "d/"}};
    // The name is put in lower case, and a slash standing alone at the end is not taken as an
    // attribute.
    QTest::newRow("blanks around =") << " V = \"x\" /" << QVariantMap{{"v", "x"}};
    // A colon is not part of a name: "xml" ends there as an attribute without a value, and
    // "lang=en" is read as the next one.
    QTest::newRow("colon skipped") << " xml:lang=en" << QVariantMap{{"xml", ""}, {"lang", "en"}};
    // Without a closing quote the value is read as unquoted: it keeps the quote character, ends at
    // the blank, and "b" becomes an attribute of its own.
    QTest::newRow("unclosed quote") << " v=\"a b" << QVariantMap{{"v", "\"a"}, {"b", ""}};
    // The ampersand, semicolon and equals sign only separate here, so the text falls apart into
    // the names a, amp and 1, each without a value.
    QTest::newRow("names not decoded") << " a&amp;=1" << QVariantMap{{"a", ""}, {"amp", ""}, {"1", ""}};
}

void TestAccessForms::parseTag()
{
    QFETCH(QString, text);
    QFETCH(QVariantMap, attributes);
    QVariantMap got;
    const QMap<QString, QString> parsed = AccessForms::parseTag(text);
    // Copied into a QVariantMap because that is the type of the expected column.
    for (auto it = parsed.begin(); it != parsed.end(); ++it)
        got.insert(it.key(), it.value());
    QCOMPARE(got, attributes);
}

void TestAccessForms::links()
{
    QCOMPARE(AccessForms::links(page("links.html")),
        QStringList({"/cgi-bin/luci/admin/system/admin", "/cgi-bin/luci/admin/network/api_switch",
            "/cgi-bin/luci/admin/system/password"}));
    // The unterminated comment at the end refuses the whole page, so the links standing before it
    // are lost too.
    QCOMPARE(AccessForms::links(page("links.html") + "<!--"), QStringList());
}

// The real overview pages are read both ways, and their links are the allowed paths they
// hold in href attributes.
void TestAccessForms::realPages()
{
    const QString dir = TestKit::fixturesDir();
    if (dir.isEmpty())
        QSKIP("no miner replies");
    const QStringList names = QDir(dir).entryList({"*luci*.html"});
    // A fixed count makes a lost fixture show up; with no names the loop below would check
    // nothing.
    QCOMPARE(names.size(), 4);
    // A second way of finding the links, independent of the reader. The closing quote in the
    // pattern makes the path end there, so an address with a query or a longer path doesn't match.
    const QRegularExpression href(R"re(href="(/cgi-bin/luci/admin/(?:system/(?:admin|password|admin/password|admin/api|api|apiswitch|api_switch)|network/(?:api|apiswitch|api_switch)))")re");
    qsizetype linked = 0;
    for (const QString &name : names) {
        const QByteArray bytes = TestKit::fixture(name);
        QVERIFY2(!AccessForms::detail::document(bytes, false).isNull(), qPrintable(name));
        QVERIFY2(!AccessForms::detail::document(bytes, true).isNull(), qPrintable(name));
        QStringList expected;
        for (auto it = href.globalMatch(QString::fromUtf8(bytes)); it.hasNext();) {
            const QString path = it.next().captured(1);
            // Repeated links count once, at the place of their first appearance, as the result of
            // links() is compared in order.
            if (!expected.contains(path))
                expected.append(path);
        }
        QCOMPARE(AccessForms::links(bytes), expected);
        linked += expected.size();
    }
    // Two empty lists agree as well, so at least one link must have been found for the comparison
    // to mean anything.
    QVERIFY(linked > 0);
}

// Each row edits one test page and says what its form reads as: "form" accepted, "none"
// refused, "ambiguous".
void TestAccessForms::forms_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArrayList>("edits");
    QTest::addColumn<QString>("expected");
    // The edits stay raw bytes, so the Cyrillic labels below reach the page in the encoding of
    // this source.
    auto row = [](const char *name, const char *file, const QByteArrayList &edits, const char *expected) {
        QTest::newRow(name) << QString::fromLatin1(file) << edits << QString::fromLatin1(expected);
    };
    const char *admin = "admin.html";
    const char *password = "password.html";
    const char *checkbox = "api-checkbox.html";
    const char *select = "api-select.html";
    const char *radio = "api-radio.html";

    // The unedited page is accepted, so the refusals in the rows after it come from their edits.
    // Each kind of page has such a row.
    row("stock admin", admin, {}, "form");
    row("stock admin with a second validator", admin,
        {"<!-- /tblsection -->", R"(<script type="text/javascript" src="/luci-static/resources/cbi.js"></script>)"},
        "none");
    row("stock admin without its validator", admin,
        {R"(<script type="text/javascript" src="/luci-static/resources/cbi.js?v=git-16.336.70424-1fd43b4"></script>)",
            ""},
        "none");
    row("stock admin with another hidden field", admin,
        {R"(<br />
</div>)", R"(<input type="hidden" name="lang" value="en" /></div>)"},
        "none");
    // The scripts of the stock page are compared by their text, so a single missing word is enough
    // for a refusal.
    row("stock admin with a changed handler", admin, {"cannot save values!", "cannot save!"}, "none");
    row("stock admin icon with another script", admin,
        {"var e = document.getElementById('cbid.system._pass.pw1');", "alert(1);"}, "none");
    row("stock admin button of another value", admin, {"Save &amp; Apply", "Apply"}, "none");
    // More than one form tag makes the page ambiguous, whether the second stands after the first,
    // inside it or has no attributes at all.
    row("second form", admin, {"</body>", R"(<form method="post" action="/x"></form></body>)"}, "ambiguous");
    row("form tag inside the form", admin, {"</fieldset>", "</fieldset><form action=\"/x\">"}, "ambiguous");
    row("attribute-less second form", admin, {"</body>", "<form></body>"}, "ambiguous");
    // A single form without attributes is not ambiguous, but it names neither method nor action
    // and so is refused.
    row("only an attribute-less form", password, {R"(<form method="post" action="/cgi-bin/luci/admin/system/password">)", "<form>"},
        "none");
    // The action has to be exactly the path the page was asked for; a query after it already
    // spoils the match.
    row("action with a query", admin,
        {R"(action="/cgi-bin/luci/admin/system/admin")", R"(action="/cgi-bin/luci/admin/system/admin?a=1")"}, "none");
    row("method get", admin, {R"(method="post")", R"(method="get")"}, "none");
    row("method in capitals", admin, {R"(method="post")", R"(method="POST")"}, "form");
    row("form with a target", password, {R"(<form method="post")", R"(<form target="_blank" method="post")"}, "none");

    row("plain password form", password, {}, "form");
    // The part before the field name may be anything the fields share, here "cbid.system.1.". The
    // next row gives the fields different prefixes and is refused.
    row("names after a common prefix", password,
        {R"(name="oldpw")", R"(name="cbid.system.1.oldpw")", R"(name="pw1")", R"(name="cbid.system.1.pw1")",
            R"(name="pw2")", R"(name="cbid.system.1.pw2")"},
        "form");
    row("names after different prefixes", password,
        {R"(name="pw1")", R"(name="cbid.system.1.pw1")", R"(name="pw2")", R"(name="cbid.admin.1.pw2")"}, "none");
    // The names come in sets: new_password goes with confirm_password and pw1 with pw2. The rows
    // below mix the sets and are refused, except for pw0, which may take the place of oldpw.
    row("long names", password,
        {R"(name="oldpw")", R"(name="old_password")", R"(name="pw1")", R"(name="new_password")", R"(name="pw2")",
            R"(name="confirm_password")"},
        "form");
    row("pw1 with confirm_password", password, {R"(name="pw2")", R"(name="confirm_password")"}, "none");
    row("pw0 beside pw1", password, {R"(name="oldpw")", R"(name="pw0")"}, "form");
    row("old_password beside pw1", password, {R"(name="oldpw")", R"(name="old_password")"}, "none");
    row("password with a value", password, {R"(name="pw1")", R"(name="pw1" value="x")"}, "none");
    row("second pw1", password, {"@SLOT@", R"(<input type="password" name="pw1">)"}, "none");
    row("unknown password name", password, {"@SLOT@", R"(<input type="password" name="pw3">)"}, "none");
    row("text input", password, {"@SLOT@", R"(<input type="text" name="user">)"}, "none");
    // The reader doesn't run scripts, so it can't tell what a handler would change in the data
    // sent. A plain form with one is refused, and the next row shows that even a handler on a span
    // counts.
    row("onsubmit on a plain form", password, {"<form method=\"post\"", "<form onsubmit=\"go()\" method=\"post\""},
        "none");
    row("onclick on any tag", password, {"@SLOT@", "<span onclick=\"go()\">x</span>"}, "none");
    row("hidden attribute", password, {"@SLOT@", "<span hidden>x</span>"}, "none");
    row("disabled input", password, {R"(name="pw2")", R"(name="pw2" disabled)"}, "none");
    // A switch attribute like this may be bare or carry its own name in any case of letters;
    // another value, even "true", is refused.
    row("checked with the value true", password, {R"(name="pw2")", R"(name="pw2" checked="true")"}, "none");
    row("checked as its own value", password, {R"(name="pw2")", R"(name="pw2" checked="CHECKED")"}, "form");
    // Name and name are the same attribute, and parseTag() answers a repeat with an empty map.
    row("repeated attribute", password, {R"(name="pw2")", R"(name="pw2" Name="pw2")"}, "none");
    row("lone slash", password, {"@SLOT@", "<br />"}, "none");
    row("iframe", password, {"@SLOT@", "<iframe src=\"/x\"></iframe>"}, "none");
    row("placeholder written in the page", password, {"@SLOT@", "<dr-cbi-comment>"}, "none");
    row("comment on a plain password page", password, {"@SLOT@", "<!-- x -->"}, "none");
    // 4096 is the largest length accepted and 4097 the first one refused. Negative numbers and
    // fractions are refused as well.
    row("minlength 4097", password, {R"(minlength="6")", R"(minlength="4097")"}, "none");
    row("minlength 4096", password, {R"(minlength="6")", R"(minlength="4096")"}, "form");
    row("negative minlength", password, {R"(minlength="6")", R"(minlength="-1")"}, "none");
    row("minlength not a number", password, {R"(minlength="6")", R"(minlength="6.5")"}, "none");
    // A maximum of 0 would leave no password that could be typed in.
    row("maxlength 0", password, {R"(maxlength="64")", R"(maxlength="0")"}, "none");
    // The token value in password.html, replaced below to try its limits: 256 characters pass,
    // while 257 or a blank inside do not. Exactly one token field has to be there.
    const QByteArray token = "a1b2c3d4e5f60718";
    row("token of 256", password, {token, QByteArray(256, 'x')}, "form");
    row("token of 257", password, {token, QByteArray(257, 'x')}, "none");
    row("token with a space", password, {token, "a b"}, "none");
    row("no token", password, {R"(<input type="hidden" name="token" value="a1b2c3d4e5f60718">)", ""}, "none");
    row("second token", password, {"@SLOT@", R"(<input type="hidden" name="token" value="a1b2c3d4e5f60718">)"}, "none");
    row("cbi.cbe field on a password page", password, {"@SLOT@", R"(<input type="hidden" name="cbi.cbe.pw1" value="1">)"},
        "none");
    // On a plain page the apply button must have the value 1, unlike the stock admin page, where
    // it reads "Save & Apply".
    row("apply button valued other than 1", password, {R"(name="cbi.apply" value="1")", R"(name="cbi.apply" value="Go")"},
        "none");
    row("named reset button", password, {R"(<button type="reset">)", R"(<button type="reset" name="r">)"}, "none");

    row("api checkbox", checkbox, {}, "form");
    // An unchecked box is still a valid form; the difference shows in apiState, which apiForms()
    // checks.
    row("api checkbox unchecked", checkbox, {" value=\"1\" checked>", " value=\"1\">"}, "form");
    // With this wording a checked box could mean that the API is off, so the state can't be told
    // from the box and the form is refused.
    row("api checkbox saying disable the miner API", checkbox, {"@SLOT@", "Disable the miner API"}, "none");
    row("api checkbox without the words", checkbox, {"API write switch", "Remote writes"}, "none");
    // A ticked box is expected to send 1; with the value 0 ticking it would say the opposite.
    row("api checkbox of value 0", checkbox, {R"(value="1" checked)", R"(value="0" checked)"}, "none");
    row("cbi.cbe field of another switch", checkbox,
        {"cbi.cbe.btminer.default.api_switch", "cbi.cbe.btminer.default.apiswitch"}, "none");
    row("api checkbox of another name", checkbox,
        {R"(name="cbid.btminer.default.api_switch")", R"(name="cbid.btminer.default.api")"}, "none");
    row("api checkbox and a text input", checkbox, {"@SLOT@", R"(<input type="text" name="api_switch">)"}, "none");
    row("api select", select, {}, "form");
    // The label and the value of an option have to agree, and "On" with the value 0 contradicts
    // itself.
    row("api select option On of value 0", select, {R"(selected="selected">Disable)", R"(selected="selected">On)"},
        "none");
    // Exactly one option must be marked as selected: with none or two of them the current state of
    // the switch is unknown.
    row("api select without a selected option", select, {R"( selected="selected")", ""}, "none");
    row("api select with two selected options", select, {R"(<option value="1">)", R"(<option value="1" selected>)"},
        "none");
    row("api select unclosed", select, {"</select>", ""}, "none");
    row("api select without its validator", select, {R"(<script type="text/javascript" src="/luci-static/resources/cbi.js?v=git-1" data-strings="{}"></script>)", ""},
        "none");
    row("api radio buttons", radio, {}, "form");
    // A button's label may be empty, as in the unedited page, or agree with its value, as the
    // Russian word for "off" does with 0. The next row has a label that contradicts its button.
    row("api radio labels matching", radio, {R"(value="0"></label>)", R"(value="0"> выкл</label>)"}, "form");
    row("api radio label not matching", radio, {" Вкл.</label>", " Off</label>"}, "none");
    row("third radio button", radio, {"@SLOT@", R"(<input type="radio" name="api_switch" value="1">)"}, "none");
    row("two radio buttons checked", radio, {R"(value="0">)", R"(value="0" checked>)"}, "none");
    row("radio and checkbox", radio, {R"(type="radio" name="api_switch" value="0")", R"(type="checkbox" name="api_switch" value="0")"},
        "none");
}

void TestAccessForms::forms()
{
    QFETCH(QString, file);
    QFETCH(QByteArrayList, edits);
    QFETCH(QString, expected);
    const QString path = pathOf(file);
    const AccessForms::Page result = AccessForms::parse(path, edited(file, edits));
    const AccessForms::Form &form = formOf(result, path);
    // Ambiguous is asked first, so that a page with several forms is not reported as a plain
    // refusal when its action is empty.
    const QString got = result.ambiguous ? QStringLiteral("ambiguous")
        : form.action.isEmpty()          ? QStringLiteral("none")
                                         : QStringLiteral("form");
    QCOMPARE(got, expected);
    // Whatever the page holds, the form of the other kind must stay empty: a password page may not
    // yield an API switch, nor the reverse.
    QVERIFY(formOf(result, path == passwordPath || path == AccessForms::luciAdmin ? checkboxPath : passwordPath)
                .action.isEmpty());
    // A refused form leaves no half-read fields behind that a caller could send.
    if (got != QLatin1String("form"))
        QCOMPARE(form.fields.size(), 0);
}

void TestAccessForms::stockAdminForm()
{
    // The form is copied out of the temporary page, so it stays valid after that page is gone.
    const AccessForms::Form form = AccessForms::parse(AccessForms::luciAdmin, page("admin.html")).password;
    QCOMPARE(form.action, AccessForms::luciAdmin);
    QVERIFY(form.cbiAdmin);
    QVERIFY(!form.cbiApi);
    QVERIFY(form.multipart);
    // The fields hold what is sent back unchanged, with "&amp;" in the button's value already
    // decoded. The password inputs are not among them; only their names are kept, in newField and
    // confirmField.
    QCOMPARE(form.fields,
        (QMap<QString, QString>{{"token", "6b3d2f0e9a1c4b7d8e5f0a1b2c3d4e5f"}, {"cbi.submit", "1"},
            {"cbi.apply", "Save & Apply"}}));
    // The stock page doesn't ask for the current password, so the name of that field stays empty.
    QCOMPARE(form.currentField, QString());
    QCOMPARE(form.newField, AccessForms::firstPassword);
    QCOMPARE(form.confirmField, AccessForms::secondPassword);
    // -1 means that there is no switch; a page that has one gives 0 or 1.
    QCOMPARE(form.apiState, -1);
    QCOMPARE(form.apiValue, QString());

    // The same page at another password path is no stock page: its handlers refuse it.
    QVERIFY(AccessForms::parse(passwordPath, edited("admin.html", {"/cgi-bin/luci/admin/system/admin\"", "/cgi-bin/luci/admin/system/password\""}))
                .password.action.isEmpty());
}

void TestAccessForms::passwordForm()
{
    const AccessForms::Form form = AccessForms::parse(passwordPath, page("password.html")).password;
    QCOMPARE(form.action, passwordPath);
    QVERIFY(!form.multipart);
    QVERIFY(!form.cbiAdmin);
    QCOMPARE(form.currentField, QStringLiteral("oldpw"));
    QCOMPARE(form.newField, QStringLiteral("pw1"));
    QCOMPARE(form.confirmField, QStringLiteral("pw2"));
    // minlength 6 and 8, maxlength 64 and 32; the current password's 4097 is not looked at.
    QCOMPARE(form.minLength, 8);
    // The new password goes into both fields, so it must suit both: the larger minimum and the
    // smaller maximum apply.
    QCOMPARE(form.maxLength, 32);
    QCOMPARE(form.fields, (QMap<QString, QString>{{"token", "a1b2c3d4e5f60718"}, {"cbi.apply", "1"}}));
}

void TestAccessForms::apiForms_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArrayList>("edits");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("state");
    // True for the select page only, which is also the one sent as multipart.
    QTest::addColumn<bool>("stock");
    QTest::newRow("checkbox checked") << "api-checkbox.html" << QByteArrayList() << "cbid.btminer.default.api_switch" << 1
                                      << false;
    QTest::newRow("checkbox unchecked") << "api-checkbox.html" << QByteArrayList{" value=\"1\" checked>", " value=\"1\">"}
                                        << "cbid.btminer.default.api_switch" << 0 << false;
    QTest::newRow("select on disable") << "api-select.html" << QByteArrayList() << "cbid.api.1.apiswitch" << 0 << true;
    // The mark is taken off the "disable" option and put on the other one. Adding it without the
    // removal would leave two selected options, which is refused.
    QTest::newRow("select on enable")
        << "api-select.html"
        << QByteArrayList{R"( selected="selected")", "", R"(<option value="1">)", R"(<option value="1" selected>)"}
        << "cbid.api.1.apiswitch" << 1 << true;
    QTest::newRow("radio on") << "api-radio.html" << QByteArrayList() << "api_switch" << 1 << false;
    QTest::newRow("radio off") << "api-radio.html"
                               << QByteArrayList{R"(value="1" checked)", R"(value="1")", R"(value="0">)", R"(value="0" checked>)"}
                               << "api_switch" << 0 << false;
}

void TestAccessForms::apiForms()
{
    QFETCH(QString, file);
    QFETCH(QByteArrayList, edits);
    QFETCH(QString, field);
    QFETCH(int, state);
    QFETCH(bool, stock);
    const QString path = pathOf(file);
    const AccessForms::Form form = AccessForms::parse(path, edited(file, edits)).api;
    QCOMPARE(form.action, path);
    QCOMPARE(form.apiField, field);
    // The value that turns the switch on, so it is 1 in the rows where the switch is off too; the
    // current position is in apiState.
    QCOMPARE(form.apiValue, QStringLiteral("1"));
    QCOMPARE(form.apiState, state);
    QCOMPARE(form.cbiApi, stock);
    QCOMPARE(form.multipart, stock);
}

// Only the allowed paths, exactly as written, are read at all.
void TestAccessForms::otherPaths_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("read");
    QTest::newRow("admin password") << "password.html" << "/cgi-bin/luci/admin/system/admin/password" << true;
    QTest::newRow("trailing slash") << "password.html" << "/cgi-bin/luci/admin/system/password/" << false;
    QTest::newRow("other case") << "password.html" << "/cgi-bin/luci/admin/system/Password" << false;
    QTest::newRow("query") << "password.html" << "/cgi-bin/luci/admin/system/password?x" << false;
    QTest::newRow("network api") << "api-checkbox.html" << "/cgi-bin/luci/admin/network/api_switch" << true;
    // The path is judged apart from the field name: this page's field ends in api_switch and is
    // still read under apiswitch.
    QTest::newRow("network apiswitch") << "api-checkbox.html" << "/cgi-bin/luci/admin/network/apiswitch" << true;
    QTest::newRow("network api-switch") << "api-checkbox.html" << "/cgi-bin/luci/admin/network/api-switch" << false;
    QTest::newRow("api under admin") << "api-checkbox.html" << "/cgi-bin/luci/admin/system/admin/api" << true;
    // The permitted endings differ from branch to branch: under system/admin "api" is read, as the
    // row above shows, but "api_switch" is not.
    QTest::newRow("api_switch under admin") << "api-checkbox.html" << "/cgi-bin/luci/admin/system/admin/api_switch" << false;
    QTest::newRow("status api") << "api-checkbox.html" << "/cgi-bin/luci/admin/status/api_switch" << false;
}

void TestAccessForms::otherPaths()
{
    QFETCH(QString, file);
    QFETCH(QString, path);
    QFETCH(bool, read);
    // The form's own action follows the path asked for, so only the path decides.
    const QByteArray bytes = edited(file, {pathOf(file).toUtf8() + '"', path.toUtf8() + '"'});
    const AccessForms::Page result = AccessForms::parse(path, bytes);
    QCOMPARE(!formOf(result, path).action.isEmpty(), read);
}

QTEST_GUILESS_MAIN(TestAccessForms)
#include "test_accessforms.moc"
