// The key, sign and envelope derivations of the WhatsMiner write session, checked against
// the openssl command line and published known answers.
#include "whatsminerapi.h"

#include <QJsonValue>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

using namespace WhatsMinerApi;

namespace {

// The 22 hash characters "openssl passwd -1" gives, or empty when openssl is missing.
QByteArray opensslMd5Crypt(const QByteArray &password, const QByteArray &salt)
{
    // The lookup goes through PATH, and an empty result here ends in a skipped test, not a failed
    // one.
    const QString openssl = QStandardPaths::findExecutable("openssl");
    if (openssl.isEmpty())
        return {};
    QProcess p;
    // The arguments go to the program as a list, with no shell between, so an empty password or a
    // salt with dots and slashes arrives as it is.
    p.start(openssl, {"passwd", "-1", "-salt", QString::fromUtf8(salt), QString::fromUtf8(password)});
    // A run that times out after 10 seconds or exits with an error also gives empty, so the caller
    // cannot tell it from a missing program.
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return {};
    const QByteArray line = p.readAllStandardOutput().trimmed();
    // The output has the form $1$salt$hash. The hash alphabet has no dollar sign, so the last one
    // always ends the salt, even when the salt is empty.
    const int last = line.lastIndexOf('$');
    return last < 0 ? QByteArray() : line.mid(last + 1);
}

} // namespace

// Checks the detail functions one by one, without a session or a network. Qt Test runs each
// private slot as a test and feeds it the rows of the slot with the same name plus _data. The
// tests share no state, so their order does not matter.
class TestWriteCrypto : public QObject {
    Q_OBJECT

private slots:
    void md5CryptMatchesOpenssl_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("salt");
        QTest::newRow("short") << QByteArray("hello") << QByteArray("abcdefgh");
        QTest::newRow("empty password") << QByteArray() << QByteArray("ab");
        QTest::newRow("empty salt") << QByteArray("abc") << QByteArray();
        // MD5-crypt uses at most eight salt characters, so this salt must count as abcdefgh on
        // both sides.
        QTest::newRow("salt cut at 8") << QByteArray("abc") << QByteArray("abcdefghijk");
        QTest::newRow("one byte") << QByteArray("x") << QByteArray("s");
        // The algorithm mixes in a 16-byte digest once per 16 bytes of password, so the lengths on
        // either side of 16 and 32 catch a wrong count in that loop.
        QTest::newRow("15 bytes") << QByteArray(15, 'p') << QByteArray("12345678");
        QTest::newRow("16 bytes") << QByteArray(16, 'p') << QByteArray("12345678");
        QTest::newRow("17 bytes") << QByteArray(17, 'q') << QByteArray("A.b/9z");
        QTest::newRow("32 bytes") << QByteArray("0123456789abcdef0123456789ABCDEF") << QByteArray("zz");
        QTest::newRow("33 bytes") << QByteArray("0123456789abcdef0123456789ABCDEF!") << QByteArray("yy");
        // The length that counts is in bytes: six Cyrillic letters of two bytes, a sign of three
        // and one digit make 16 bytes from 8 characters.
        QTest::newRow("utf-8") << QString::fromUtf8("пароль№1").toUtf8() << QByteArray("Qw3rty");
        // The password has the shape used for the v2 sign: a 22-character hash followed by four
        // digits of a time, 26 bytes in all.
        QTest::newRow("sign input") << QByteArray("Kn5qrjcQzV7oAHBJ23Cu3/0412") << QByteArray("nEwSaLt9");
    }

    void md5CryptMatchesOpenssl()
    {
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, salt);
        const QByteArray expected = opensslMd5Crypt(password, salt);
        if (expected.isEmpty())
            QSKIP("the openssl command is not available");
        const QByteArray hash = detail::md5Crypt(password, salt);
        // A 128-bit digest at six bits a character needs 22 characters, the last one only partly
        // used.
        QCOMPARE(hash.size(), 22);
        QCOMPARE(hash, expected);
    }

    // Known answers produced once with "openssl passwd -1", so the check runs without it.
    void md5CryptKnownAnswers_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<QByteArray>("hash");
        QTest::newRow("hello") << QByteArray("hello") << QByteArray("abcdefgh") << QByteArray("rwnEbRiN0agqVgZBovWNQ/");
        QTest::newRow("empty salt") << QByteArray("abc") << QByteArray() << QByteArray("j0yT3c/2mYPQF09fpvPLb0");
        // The extra three characters of the salt must change nothing, as only abcdefgh goes into
        // the hash.
        QTest::newRow("long salt") << QByteArray("abc") << QByteArray("abcdefghijk") << QByteArray("Kn5qrjcQzV7oAHBJ23Cu3/");
        QTest::newRow("empty password") << QByteArray() << QByteArray("ab") << QByteArray("rn6aQS/o7141mj179E/zA.");
    }

    void md5CryptKnownAnswers()
    {
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, salt);
        QFETCH(QByteArray, hash);
        QCOMPARE(detail::md5Crypt(password, salt), hash);
    }

    void sha256KnownAnswers()
    {
        // The function returns the 32 raw bytes, so they are turned to hex only for the
        // comparison.
        QCOMPARE(detail::sha256("abc").toHex(),
                 QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        QCOMPARE(detail::sha256({}).toHex(),
                 QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    }

    // Produced with: printf 'set.system.ledSecretP4ss9Xq2salty1766300000' | openssl dgst
    // -sha256 -binary | base64 | cut -c1-8
    void v3TokenKnownAnswer()
    {
        // The four parts are joined without separators, with the time in decimal. Eight Base64
        // characters keep the first 6 of the 32 digest bytes.
        QCOMPARE(detail::v3Token("set.system.led", "SecretP4ss", "9Xq2salty", 1766300000), QByteArray("I0GWgJTN"));
    }

    // NIST SP 800-38A, ECB-AES256, first block; the encrypted form carries one more block
    // for the zero padding.
    void aesKnownAnswer()
    {
        const QByteArray key = QByteArray::fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
        const QByteArray plain = QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172a");
        const QByteArray cipher = QByteArray::fromHex("f3eed1bdb5d2a03c064b5a7e3db181f8");
        // The plaintext fills one block exactly and still grows to 32 bytes. ECB encrypts each
        // block on its own, so the first 16 bytes can be compared with the published block
        // whatever the padding block holds.
        const QByteArray sealed = detail::legacyCipher(plain, key, true);
        QCOMPARE(sealed.size(), 32);
        QCOMPARE(sealed.left(16), cipher);
        // A lone block without padding must decrypt too. It comes back whole because this
        // plaintext has no zero byte to cut at.
        QCOMPARE(detail::legacyCipher(cipher, key, false), plain);
        QCOMPARE(detail::legacyCipher(sealed, key, false), plain);
    }

    void envelopeSizes_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("sealed");
        // The sealed size is (length / 16 + 1) * 16, since at least one zero byte is added: 15
        // gives 16, 16 gives 32 and 33 gives 48.
        QTest::newRow("1") << 1 << 16;
        QTest::newRow("15") << 15 << 16;
        QTest::newRow("16") << 16 << 32;
        QTest::newRow("32") << 32 << 48;
        QTest::newRow("33") << 33 << 48;
        // An empty text becomes one block of padding and decrypts back to an empty text.
        QTest::newRow("empty") << 0 << 16;
    }

    void envelopeSizes()
    {
        QFETCH(int, length);
        QFETCH(int, sealed);
        const QByteArray key(32, '\x5a');
        const QByteArray text(length, 'j');
        const QByteArray out = detail::legacyCipher(text, key, true);
        QCOMPARE(out.size(), sealed);
        QCOMPARE(detail::legacyCipher(out, key, false), text);
    }

    void cipherRefusals_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("encrypt");
        // Only 32-byte keys are taken; 16 bytes would be a valid AES-128 key but is refused as
        // well.
        QTest::newRow("short key") << QByteArray("abc") << QByteArray(16, 'k') << true;
        QTest::newRow("long key") << QByteArray("abc") << QByteArray(33, 'k') << true;
        // Decryption needs at least one block and a whole number of blocks.
        QTest::newRow("decrypt empty") << QByteArray() << QByteArray(32, 'k') << false;
        QTest::newRow("decrypt 17 bytes") << QByteArray(17, 'c') << QByteArray(32, 'k') << false;
        QTest::newRow("decrypt 15 bytes") << QByteArray(15, 'c') << QByteArray(32, 'k') << false;
    }

    void cipherRefusals()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, key);
        QFETCH(bool, encrypt);
        // A refusal is reported as an empty result, with no separate error value.
        QVERIFY(detail::legacyCipher(data, key, encrypt).isEmpty());
    }

    void decryptCutsAtFirstZero()
    {
        const QByteArray key(32, '\x11');
        // The text is 7 bytes, one zero and 4 more, 12 in all, so it fits one block. Decryption
        // must stop after the first 7 bytes rather than only strip zeros from the end, which would
        // leave the tail in place.
        QByteArray text("{\"a\":1}");
        text.append('\0');
        text.append("tail");
        const QByteArray sealed = detail::legacyCipher(text, key, true);
        QCOMPARE(detail::legacyCipher(sealed, key, false), QByteArray("{\"a\":1}"));
    }

    void tokenTime_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QByteArray>("text");
        // Text passes through unchanged, however short, while a number must be whole and is
        // written out in plain decimal digits.
        QTest::newRow("string") << QJsonValue("1766300123") << QByteArray("1766300123");
        QTest::newRow("short string") << QJsonValue("12") << QByteArray("12");
        QTest::newRow("integral number") << QJsonValue(1766300123.0) << QByteArray("1766300123");
        // What is neither text nor a whole number gives empty, which is how a caller sees that no
        // usable time was sent.
        QTest::newRow("fraction") << QJsonValue(12.5) << QByteArray();
        QTest::newRow("bool") << QJsonValue(true) << QByteArray();
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QByteArray();
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << QByteArray();
    }

    void tokenTime()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QByteArray, text);
        QCOMPARE(detail::tokenTime(value), text);
    }
};

QTEST_GUILESS_MAIN(TestWriteCrypto)
#include "test_writecrypto.moc"
