// The key agreement of a pairing: X25519 against RFC 7748, the link key both sides derive,
// the peer keys that must give none, and the 8-digit code.
#include "linkpairing.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QtTest>

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so a mistyped vector is not
// reported here. It comes out with a wrong length or value and shows up only in a later
// comparison.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// RFC 7748, section 6.1.
const QByteArray alicePrivate = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
const QByteArray alicePublic = hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
const QByteArray bobPrivate = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
const QByteArray bobPublic = hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
const QByteArray shared = hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");

// The argument order follows the usual HMAC(key, message). QMessageAuthenticationCode::hash takes
// them the other way round, and swapping them would still compile.
QByteArray hmac(const QByteArray &key, const QByteArray &message)
{
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

struct ToolRun {
    // Stays -1 when the tool cannot be started, takes longer than 20 seconds or crashes, so such a
    // run never equals the 0, 1 or 2 the tests expect.
    int exitCode = -1;
    QByteArray line;
};

ToolRun linkTool(const QStringList &args)
{
    QProcess tool;
    tool.start(QStringLiteral(QUILBEX_BINARY_DIR "/tools/quilbex-link"), args);
    ToolRun run;
    if (!tool.waitForFinished(20000))
        return run;
    // QProcess gives a meaningful exit code only after a normal exit.
    run.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    run.line = tool.readAllStandardOutput().trimmed();
    return run;
}

} // namespace

// Keeps no state between tests: the two key pairs above serve as the site (Alice) and the viewer
// (Bob). Expected link keys and codes are computed here with plain HMAC-SHA256, so the library is
// not checked only against itself. The last two tests run the command line tool and compare its
// output with what the library returns for the same input.
class TestLinkPairing : public QObject {
    Q_OBJECT

private slots:
    void x25519MatchesRfc7748()
    {
        QCOMPARE(LinkPairing::publicKey(alicePrivate), alicePublic);
        QCOMPARE(LinkPairing::publicKey(bobPrivate), bobPublic);
        QCOMPARE(LinkPairing::sharedSecret(alicePrivate, bobPublic), shared);
        QCOMPARE(LinkPairing::sharedSecret(bobPrivate, alicePublic), shared);
        // A key of the wrong length gives an empty result and is neither cut nor padded: 31 bytes
        // for the private key here, 33 for the peer key below.
        QVERIFY(LinkPairing::publicKey(alicePrivate.left(31)).isEmpty());
        QVERIFY(LinkPairing::sharedSecret(alicePrivate, bobPublic + '\0').isEmpty());
    }

    void bothSidesDeriveTheSameLinkKey()
    {
        const QByteArray invite(32, '\x42');
        // The order is invitation, own private key, own public key, peer's public key, then
        // whether the caller is the site. That flag lets both sides put the two public keys in the
        // same order although each calls its own key "own".
        const QByteArray site = LinkPairing::agree(invite, alicePrivate, alicePublic, bobPublic, true);
        const QByteArray viewer = LinkPairing::agree(invite, bobPrivate, bobPublic, alicePublic, false);
        QCOMPARE(site.size(), 32);
        QCOMPARE(site, viewer);
        // HKDF-SHA256 (RFC 5869) in one block: extract with the invitation as salt, then expand.
        const QByteArray prk = hmac(invite, shared);
        // The site's public key comes first, then the viewer's. The last byte is the HKDF block
        // counter: the key is 32 bytes, one SHA-256 output, so block 1 is all of it.
        QCOMPARE(site, hmac(prk, QByteArray("quilbex/v1/pairing/x25519") + alicePublic + bobPublic + '\x01'));
        // The roles are bound in: swapped roles or another invitation give another key.
        QVERIFY(LinkPairing::agree(invite, alicePrivate, alicePublic, bobPublic, false) != site);
        QVERIFY(LinkPairing::agree(QByteArray(32, '\x43'), alicePrivate, alicePublic, bobPublic, true) != site);
        // The lengths of the two label texts used in this file, without a terminating null byte.
        // An added or lost character would change each derived key or code.
        QCOMPARE(QByteArray(LinkPairing::pairingLabel).size(), 25);
        QCOMPARE(QByteArray(LinkPairing::confirmLabel).size(), 18);
    }

    void noKeyFromUnusablePeers_data()
    {
        QTest::addColumn<QByteArray>("peer");
        QTest::addColumn<QByteArray>("invite");
        const QByteArray invite(32, '\x42');
        // A peer that only sends our own public key back has shown no key of its own, so it must
        // be refused.
        QTest::newRow("own key echoed") << alicePublic << invite;
        QTest::newRow("all-zero key") << QByteArray(32, '\0') << invite;
        // Order 8 point of Curve25519: the shared secret is all zeros.
        QTest::newRow("low-order point")
            << hex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800") << invite;
        // This row and the next are each one byte short of the required 32, once in the peer key
        // and once in the invitation.
        QTest::newRow("31 bytes") << bobPublic.left(31) << invite;
        QTest::newRow("short invitation") << bobPublic << invite.left(31);
    }

    void noKeyFromUnusablePeers()
    {
        QFETCH(QByteArray, peer);
        QFETCH(QByteArray, invite);
        QVERIFY(LinkPairing::agree(invite, alicePrivate, alicePublic, peer, true).isEmpty());
    }

    void linkKeyWipesTheSharedSecret()
    {
        // Needs a copy, because linkKey empties the variable it is given. The copy shares its
        // buffer with the constant until it is written to, and the constant must keep its value
        // for the tests that follow.
        QByteArray secret = shared;
        const QByteArray key = LinkPairing::linkKey(QByteArray(32, '\x42'), secret, alicePublic, bobPublic);
        QCOMPARE(key.size(), 32);
        QVERIFY(secret.isEmpty());
    }

    void pinIsEightDigits()
    {
        QVERIFY(LinkPairing::pin(QByteArray(31, '\x01')).isEmpty());
        bool leadingZero = false;
        // About one code in ten starts with a zero, so 400 keys exercise the padding to eight
        // digits. The keys are hashes of 0 to 399, so each run sees the same codes.
        for (int i = 0; i < 400; ++i) {
            const QByteArray key = QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256);
            const QString pin = LinkPairing::pin(key);
            QCOMPARE(pin.size(), 8);
            const QByteArray mac = hmac(key, "quilbex/v1/confirm");
            // The first six bytes of the HMAC are read as a big-endian number and its last eight
            // decimal digits are the code. Bytes 00 00 05 f5 e1 07 make 100000007, which leaves 7
            // and is shown as 00000007.
            quint64 number = 0;
            for (int b = 0; b < 6; ++b)
                number = number << 8 | static_cast<unsigned char>(mac.at(b));
            QCOMPARE(pin.toULongLong(), number % 100000000ULL);
            leadingZero = leadingZero || pin.startsWith(QLatin1Char('0'));
        }
        QVERIFY(leadingZero);
    }

    void pairTool_data()
    {
        QTest::addColumn<QByteArray>("privateKey");
        QTest::addColumn<QByteArray>("peer");
        QTest::addColumn<QString>("side");
        QTest::newRow("site") << alicePrivate << bobPublic << "site";
        QTest::newRow("operator") << bobPrivate << alicePublic << "operator";
    }

    void pairTool()
    {
        QFETCH(QByteArray, privateKey);
        QFETCH(QByteArray, peer);
        QFETCH(QString, side);
        const QByteArray invite(32, '\x42');
        const ToolRun run = linkTool({QStringLiteral("pair"), QString::fromLatin1(invite.toHex()),
                                      QString::fromLatin1(privateKey.toHex()), QString::fromLatin1(peer.toHex()), side});
        QCOMPARE(run.exitCode, 0);
        // Computed from the site's side for both rows, so the operator row passes only if the
        // tool, given the other private key and role, arrives at the same key.
        const QByteArray key = LinkPairing::agree(invite, alicePrivate, alicePublic, bobPublic, true);
        // QJsonObject keeps its keys sorted, so the compact text is the same each time and can be
        // compared byte for byte.
        const QJsonObject expected{{QStringLiteral("code"), QStringLiteral("QB-QkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkI")},
                                   {QStringLiteral("key"), QString::fromLatin1(key.toHex())},
                                   {QStringLiteral("pin"), LinkPairing::pin(key)},
                                   {QStringLiteral("public"), QString::fromLatin1(LinkPairing::publicKey(privateKey).toHex())},
                                   {QStringLiteral("shared"), QString::fromLatin1(shared.toHex())}};
        QCOMPARE(run.line, QJsonDocument(expected).toJson(QJsonDocument::Compact));
    }

    void pairAndPinToolRefusals()
    {
        const QString invite = QString::fromLatin1(QByteArray(32, '\x42').toHex());
        const QString alice = QString::fromLatin1(alicePrivate.toHex());
        // Exit code 1 means the arguments were well formed but gave no key, here because the peer
        // key is the site's own. Exit code 2 stands for arguments the tool cannot use.
        ToolRun run = linkTool({QStringLiteral("pair"), invite, alice, QString::fromLatin1(alicePublic.toHex()),
                                QStringLiteral("site")});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.line, QByteArray("{\"error\":\"nokey\"}"));
        run = linkTool({QStringLiteral("pair"), invite, alice, QString(64, QLatin1Char('0')), QStringLiteral("operator")});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.line, QByteArray("{\"error\":\"nokey\"}"));
        QCOMPARE(linkTool({QStringLiteral("pair"), invite, alice, QStringLiteral("xyz"), QStringLiteral("site")}).exitCode, 2);
        // The invitation serves as a peer key of valid form, which leaves the unknown side "both"
        // as the reason for the refusal.
        QCOMPARE(linkTool({QStringLiteral("pair"), invite, alice, invite, QStringLiteral("both")}).exitCode, 2);

        const QByteArray key = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
        run = linkTool({QStringLiteral("pin"), QString::fromLatin1(key.toHex())});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.line, LinkPairing::pin(key).toLatin1());
        // A key of 31 bytes is readable hex but yields no code, hence 1; leaving the key out
        // altogether is a usage error, hence 2.
        QCOMPARE(linkTool({QStringLiteral("pin"), QString::fromLatin1(key.left(31).toHex())}).exitCode, 1);
        QCOMPARE(linkTool({QStringLiteral("pin")}).exitCode, 2);
    }
};

// No application object is created. The tool runs use only the blocking calls of QProcess, which
// need no event loop.
QTEST_APPLESS_MAIN(TestLinkPairing)
#include "test_linkpairing.moc"
