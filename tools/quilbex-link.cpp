// quilbex-link: the farm link's wire from the command line, one output line per call.
//   code HEX | parse TEXT | url ORIGIN | derive SECRET
//   seal SECRET site|operator UNIX NONCE JSON | open SECRET site|operator NOW BASE64
//   exchange ORIGIN SECRET site|operator JSON
//   pair INVITE PRIVATE PEER site|operator (hex; the caller's side) | pin KEY
//   autostart-exec PATH (the sign-in entry's Exec= line for that executable)
//   validate JSON (a remote command's action: "valid" or "invalid")
// Exit 0 done, 1 refused, 2 usage.
#include "autostart.h"
#include "linkcommands.h"
#include "linkpairing.h"
#include "linkwire.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTextStream>

#include <curl/curl.h>

namespace {

namespace Wire = LinkWire::detail;

// Writes to stderr and leaves stdout empty; its 2 sets malformed arguments apart from a refusal,
// which returns 1.
int usage()
{
    QTextStream(stderr) << "usage: quilbex-link code HEX | parse TEXT | url ORIGIN | derive SECRET\n"
                           "       quilbex-link seal SECRET site|operator UNIX NONCE JSON\n"
                           "       quilbex-link open SECRET site|operator NOW BASE64\n"
                           "       quilbex-link exchange ORIGIN SECRET site|operator JSON\n"
                           "       quilbex-link pair INVITE PRIVATE PEER site|operator | pin KEY\n"
                           "       quilbex-link autostart-exec PATH\n"
                           "       quilbex-link validate JSON\n";
    return 2;
}

// Hands the exit code back unchanged, so a branch of main can print its line and finish in one
// statement.
int print(const QByteArray &line, int code)
{
    QTextStream(stdout) << line << '\n';
    return code;
}

// A refusal is still one line on stdout: refuse("key") prints {"error":"key"} and returns 1.
int refuse(const char *error)
{
    return print(QJsonDocument(QJsonObject{{QStringLiteral("error"), QLatin1String(error)}}).toJson(QJsonDocument::Compact),
                 1);
}

// Hex of any even length; false for anything else.
bool hex(const QString &text, QByteArray *out)
{
    // The pattern has to run before the conversion, since QByteArray::fromHex skips characters
    // that are not hex digits instead of failing. "abc" is rejected for its odd length; an empty
    // text passes and gives empty bytes.
    static const QRegularExpression digits(QStringLiteral("\\A(?:[0-9a-fA-F]{2})*\\z"));
    if (!digits.match(text).hasMatch())
        return false;
    *out = QByteArray::fromHex(text.toLatin1());
    return true;
}

// False for any word but the two; *site is written even then, so it counts only after a true
// result.
bool side(const QString &text, bool *site)
{
    *site = text == QLatin1String("site");
    return *site || text == QLatin1String("operator");
}

bool seconds(const QString &text, qint64 *out)
{
    // The pattern rejects forms toLongLong accepts, such as a leading plus or surrounding spaces.
    // The range check comes from ok: 9999999999999999999 has 19 digits and matches, but overflows
    // qint64 and fails.
    static const QRegularExpression integer(QStringLiteral("\\A-?[0-9]{1,19}\\z"));
    bool ok = false;
    *out = text.toLongLong(&ok);
    return ok && integer.match(text).hasMatch();
}

// Requires an object at the top level, so a valid JSON array fails too; *out stays untouched on
// failure.
bool object(const QString &text, QJsonObject *out)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    *out = document.object();
    return true;
}

} // namespace

// Each branch matches the command word together with its exact argument count, so a known command
// with too few or too many arguments falls through to the usage text at the end. Most branches
// first decode their arguments, answering usage (2) when one is malformed, then call the link code
// and turn an empty or false result into exit code 1.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString command = args.value(0);
    QByteArray secret;
    bool site = false;

    if (command == QLatin1String("validate") && args.size() == 2) {
        QJsonObject action;
        // Text that is not a JSON object prints "invalid" with exit code 1 rather than the usage
        // text, and never reaches LinkCommands::validate.
        const bool valid = object(args[1], &action) && LinkCommands::validate(action);
        return print(valid ? "valid" : "invalid", valid ? 0 : 1);
    }
    if (command == QLatin1String("code") && args.size() == 2) {
        if (!hex(args[1], &secret))
            return usage();
        // An empty code means failure; the output is then an empty line with exit code 1.
        const QString code = LinkWire::code(secret);
        return print(code.toLatin1(), code.isEmpty() ? 1 : 0);
    }
    if (command == QLatin1String("parse") && args.size() == 2) {
        const QByteArray bytes = LinkWire::parse(args[1]);
        return print(bytes.toHex(), bytes.isEmpty() ? 1 : 0);
    }
    if (command == QLatin1String("url") && args.size() == 2) {
        const bool valid = LinkWire::validUrl(args[1]);
        return print(valid ? "valid" : "invalid", valid ? 0 : 1);
    }
    if (command == QLatin1String("derive") && args.size() == 2) {
        if (!hex(args[1], &secret))
            return usage();
        Wire::Keys keys;
        // derive() reports just success or failure, so the secret's length picks the word: a wrong
        // length gives "key", a failure at the right length "crypto".
        if (!Wire::derive(secret, keys))
            return refuse(secret.size() == Wire::secretSize ? "crypto" : "key");
        // The hex copies of both keys are named variables so that they can be wiped once the line
        // is built, which a temporary would not allow.
        QByteArray siteHex = keys.site.toHex();
        QByteArray operatorHex = keys.operatorKey.toHex();
        const QByteArray line = "{\"channel\":\"" + keys.channel.toHex() + "\",\"operator\":\"" + operatorHex
                                + "\",\"site\":\"" + siteHex + "\"}";
        Wire::wipe(siteHex);
        Wire::wipe(operatorHex);
        return print(line, 0);
    }
    if (command == QLatin1String("seal") && args.size() == 6) {
        qint64 time = 0;
        QByteArray nonce;
        QJsonObject message;
        // hex() accepts any even length, so the nonce's 24 digits, 12 bytes, are checked
        // separately.
        if (!hex(args[1], &secret) || !side(args[2], &site) || !seconds(args[3], &time) || args[4].size() != 24
            || !hex(args[4], &nonce) || !object(args[5], &message))
            return usage();
        Wire::Keys keys;
        if (!Wire::derive(secret, keys))
            return refuse(secret.size() == Wire::secretSize ? "crypto" : "key");
        QByteArray plaintext = Wire::serialize(message);
        // Taken before the wipe because the refusal below still needs the length to tell "size"
        // from "crypto". Both limits are inclusive: a message of exactly maxMessage bytes that
        // fails is reported as "crypto".
        const int size = int(plaintext.size());
        const QByteArray frame = Wire::seal(keys, site, plaintext, time, nonce);
        Wire::wipe(plaintext);
        if (frame.isEmpty())
            return refuse(size < Wire::minMessage || size > Wire::maxMessage ? "size" : "crypto");
        return print(frame.toBase64(), 0);
    }
    if (command == QLatin1String("open") && args.size() == 5) {
        qint64 now = 0;
        if (!hex(args[1], &secret) || !side(args[2], &site) || !seconds(args[3], &now))
            return usage();
        Wire::Keys keys;
        if (!Wire::derive(secret, keys))
            return refuse(secret.size() == Wire::secretSize ? "crypto" : "key");
        // With this option a stray character makes the decoding fail instead of being skipped.
        const auto frame =
            QByteArray::fromBase64Encoding(args[4].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        QJsonObject message;
        // Wire::open returns an error text, empty on success. That text is dropped, so bad base64
        // and a frame that does not open both answer "message".
        if (!frame || !Wire::open(keys, site, frame.decoded, now, &message).isEmpty())
            return refuse("message");
        return print(QJsonDocument(message).toJson(QJsonDocument::Compact), 0);
    }
    if (command == QLatin1String("exchange") && args.size() == 5) {
        QJsonObject message;
        if (!hex(args[2], &secret) || !side(args[3], &site) || !object(args[4], &message))
            return usage();
        // libcurl's global setup has to come before the transfer, and its cleanup after the
        // exchange has returned; a failed setup needs no cleanup.
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            return refuse("transport");
        const LinkWire::Result result = LinkWire::exchange(args[1], secret, site, message);
        Wire::wipe(secret);
        curl_global_cleanup();
        // A failed exchange prints the same three fields as a successful one, so the caller reads
        // "ok" or the exit code, not the shape of the line.
        const QJsonObject line{{QStringLiteral("data"), result.data},
                               {QStringLiteral("error"), result.error},
                               {QStringLiteral("ok"), result.ok}};
        return print(QJsonDocument(line).toJson(QJsonDocument::Compact), result.ok ? 0 : 1);
    }
    if (command == QLatin1String("pair") && args.size() == 5) {
        QByteArray privateKey;
        QByteArray peer;
        if (!hex(args[1], &secret) || !hex(args[2], &privateKey) || !hex(args[3], &peer) || !side(args[4], &site))
            return usage();
        const QByteArray own = LinkPairing::publicKey(privateKey);
        // Computed just for the output, as agree() takes the private key and the peer's key
        // itself. When the peer's key equals the own one it stays empty, and agree() still decides
        // the outcome.
        QByteArray shared = own == peer ? QByteArray() : LinkPairing::sharedSecret(privateKey, peer);
        QByteArray key = LinkPairing::agree(secret, privateKey, own, peer, site);
        LinkPairing::wipe(privateKey);
        // An empty key means no agreement; the shared secret is wiped on this path as well.
        if (key.isEmpty()) {
            LinkPairing::wipe(shared);
            return refuse("nokey");
        }
        // secret holds the decoded INVITE here, so "code" is the invite's text form, not that of
        // the agreed key.
        const QJsonObject line{{QStringLiteral("code"), LinkWire::code(secret)},
                               {QStringLiteral("key"), QString::fromLatin1(key.toHex())},
                               {QStringLiteral("pin"), LinkPairing::pin(key)},
                               {QStringLiteral("public"), QString::fromLatin1(own.toHex())},
                               {QStringLiteral("shared"), QString::fromLatin1(shared.toHex())}};
        LinkPairing::wipe(key);
        LinkPairing::wipe(shared);
        return print(QJsonDocument(line).toJson(QJsonDocument::Compact), 0);
    }
    if (command == QLatin1String("pin") && args.size() == 2) {
        // secret holds the KEY argument here; an empty pin counts as failure.
        if (!hex(args[1], &secret))
            return usage();
        const QString pin = LinkPairing::pin(secret);
        return print(pin.toLatin1(), pin.isEmpty() ? 1 : 0);
    }
    if (command == QLatin1String("autostart-exec") && args.size() == 2) {
        // An empty result means the path was not accepted, answered as "path" with exit code 1.
        const QString exec = Autostart::exec(args[1]);
        if (exec.isEmpty())
            return refuse("path");
        return print(QByteArray("Exec=") + exec.toUtf8(), 0);
    }
    return usage();
}
