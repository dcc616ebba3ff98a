// quilbex-link: every command's one output line and exit code, checked against the library.
#include "linkwire.h"

#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

namespace {

const QString tool = QStringLiteral(QUILBEX_BINARY_DIR "/tools/quilbex-link");
// 64 hex digits, or 32 bytes counting from 00 to 1f. The rows below move to the neighbouring
// lengths: left(62) is 31 bytes, left(63) is not a whole number of bytes, and a further "00" makes
// 33.
const QString secretHex = QStringLiteral("000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0");

struct Run {
    QByteArray out;
    int code = -1;
};

Run run(const QStringList &args)
{
    QProcess process;
    process.start(tool, args);
    if (!process.waitForFinished(15000))
        process.kill();
    Run r;
    r.out = process.readAllStandardOutput();
    // A crash leaves no usable exit code, so it is reported as -1, which no row expects.
    r.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return r;
}

} // namespace

// Expected bytes are written out or computed with LinkWire while the table is built, so the tool
// is held to the library's own results. The rows share one convention for exit codes: 0 for
// success, 1 for a refused value, with a line on standard output, and 2 for unusable arguments,
// with nothing there.
class TestLinkTool : public QObject {
    Q_OBJECT

private slots:
    void commands_data();
    void commands();
    void sealThenOpen();
};

void TestLinkTool::commands_data()
{
    const QByteArray secret = QByteArray::fromHex(secretHex.toLatin1());
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<int>("code");
    QTest::newRow("code") << QStringList{"code", secretHex} << LinkWire::code(secret).toLatin1() + '\n' << 0;
    QTest::newRow("code of 31 bytes") << QStringList{"code", secretHex.left(62)} << QByteArray("\n") << 1;
    QTest::newRow("code of odd hex") << QStringList{"code", secretHex.left(63)} << QByteArray() << 2;
    QTest::newRow("code of no hex") << QStringList{"code", "zz"} << QByteArray() << 2;
    QTest::newRow("parse") << QStringList{"parse", LinkWire::code(secret)} << secretHex.toLatin1() + '\n' << 0;
    // Swaps the first three characters of a valid code for "qb-" and keeps the rest, so the prefix
    // alone can cause the refusal.
    QTest::newRow("parse refused") << QStringList{"parse", "qb-" + LinkWire::code(secret).mid(3)} << QByteArray("\n")
                                   << 1;
    QTest::newRow("url valid") << QStringList{"url", "https://relay.example.com/"} << QByteArray("valid\n") << 0;
    QTest::newRow("url invalid") << QStringList{"url", "http://relay.example.com"} << QByteArray("invalid\n") << 1;
    LinkWire::detail::Keys keys;
    LinkWire::detail::derive(secret, keys);
    QTest::newRow("derive") << QStringList{"derive", secretHex}
                            << "{\"channel\":\"" + keys.channel.toHex() + "\",\"operator\":\""
                                   + keys.operatorKey.toHex() + "\",\"site\":\"" + keys.site.toHex() + "\"}\n"
                            << 0;
    QTest::newRow("derive of 33 bytes") << QStringList{"derive", secretHex + "00"} << QByteArray("{\"error\":\"key\"}\n")
                                        << 1;
    // "00" is valid hex but only one byte, hence a key error and exit 1. The nonce is 24 digits,
    // 12 bytes; the four digits in the next row count as an unusable argument, exit 2.
    QTest::newRow("seal, key") << QStringList{"seal", "00", "site", "1", "000000000000000000000000", "{}"}
                               << QByteArray("{\"error\":\"key\"}\n") << 1;
    QTest::newRow("seal, short nonce") << QStringList{"seal", secretHex, "site", "1", "0000", "{}"} << QByteArray() << 2;
    QTest::newRow("seal, not an object") << QStringList{"seal", secretHex, "site", "1", "000000000000000000000000", "[]"}
                                         << QByteArray() << 2;
    QTest::newRow("seal, other side") << QStringList{"seal", secretHex, "viewer", "1", "000000000000000000000000", "{}"}
                                      << QByteArray() << 2;
    QTest::newRow("open, not base64") << QStringList{"open", secretHex, "site", "1", "!!"}
                                      << QByteArray("{\"error\":\"message\"}\n") << 1;
    // A refused exchange still prints the full reply, with empty data and ok false; the key is
    // good here, so the error is about the /v1 path.
    QTest::newRow("exchange, url") << QStringList{"exchange", "https://relay.example.com/v1", secretHex, "site", "{}"}
                                   << QByteArray("{\"data\":{},\"error\":\"url\",\"ok\":false}\n") << 1;
    QTest::newRow("exchange, key") << QStringList{"exchange", "https://relay.example.com", "0011", "operator", "{}"}
                                   << QByteArray("{\"data\":{},\"error\":\"key\",\"ok\":false}\n") << 1;
    // Two layers of escaping apply to the quote, dollar, backquote and backslash in this path:
    // quoting puts one backslash before each, then the desktop entry's string rule doubles every
    // backslash. The quote therefore follows two backslashes, and the single backslash becomes
    // four.
    QTest::newRow("autostart-exec") << QStringList{"autostart-exec", "/opt/my farm/a\"$`\\b"}
                                    << QByteArray("Exec=\"/opt/my farm/a\\\\\"\\\\$\\\\`\\\\\\\\b\" --background\n") << 0;
    // A percent sign introduces a field code in an Exec line; the path is refused, not escaped.
    QTest::newRow("autostart-exec, percent") << QStringList{"autostart-exec", "/opt/100%"}
                                             << QByteArray("{\"error\":\"path\"}\n") << 1;
    QTest::newRow("autostart-exec, newline") << QStringList{"autostart-exec", "/opt/a\nb"}
                                             << QByteArray("{\"error\":\"path\"}\n") << 1;
    QTest::newRow("validate, reboot") << QStringList{"validate", "{\"kind\":\"reboot\"}"} << QByteArray("valid\n") << 0;
    QTest::newRow("validate, extra key") << QStringList{"validate", "{\"kind\":\"reboot\",\"now\":1}"}
                                         << QByteArray("invalid\n") << 1;
    QTest::newRow("validate, not json") << QStringList{"validate", "reboot"} << QByteArray("invalid\n") << 1;
    QTest::newRow("validate, no action") << QStringList{"validate"} << QByteArray() << 2;
    QTest::newRow("no command") << QStringList() << QByteArray() << 2;
    QTest::newRow("unknown command") << QStringList{"frobnicate", "x"} << QByteArray() << 2;
}

void TestLinkTool::commands()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, out);
    QFETCH(int, code);
    const Run r = run(args);
    QCOMPARE(r.code, code);
    QCOMPARE(r.out, out);
}

void TestLinkTool::sealThenOpen()
{
    // The frame is the one the library seals from the compact serialisation.
    const Run sealed = run({"seal", secretHex, "operator", "1700000000", "013bbd2b349a4fe8bee6ab31",
                            "{ \"b\" : [1, 2], \"a\" : \"é\" }"});
    QCOMPARE(sealed.code, 0);
    LinkWire::detail::Keys keys;
    LinkWire::detail::derive(QByteArray::fromHex(secretHex.toLatin1()), keys);
    // The tool was given spaces and b before a; the sealed text has sorted keys, no spaces, and é
    // as its two UTF-8 bytes.
    const QByteArray frame = LinkWire::detail::seal(keys, false, QByteArray("{\"a\":\"\xc3\xa9\",\"b\":[1,2]}"),
                                                    1700000000, QByteArray::fromHex("013bbd2b349a4fe8bee6ab31"));
    // Time and nonce are both fixed by the arguments, so the whole frame can be compared byte for
    // byte.
    QCOMPARE(sealed.out, frame.toBase64() + '\n');

    const QString base64 = QString::fromLatin1(sealed.out.trimmed());
    // The site side opens what the operator side sealed. The frame is stamped 1700000000: at 90
    // seconds old it still opens, at 91 it is refused.
    QCOMPARE(run({"open", secretHex, "site", "1700000090", base64}).out, QByteArray("{\"a\":\"\xc3\xa9\",\"b\":[1,2]}\n"));
    QCOMPARE(run({"open", secretHex, "site", "1700000091", base64}).code, 1);
    // Opened at the very second of sealing, so age is no factor: a side cannot open its own frame.
    const Run own = run({"open", secretHex, "operator", "1700000000", base64});
    QCOMPARE(own.code, 1);
    QCOMPARE(own.out, QByteArray("{\"error\":\"message\"}\n"));
}

QTEST_GUILESS_MAIN(TestLinkTool)
#include "test_linktool.moc"
