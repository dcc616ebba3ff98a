// The farm link's wire: invitation codes, relay origins, frames checked against a hand-made
// AES-256-GCM implementation, and exchanges with a scripted relay over HTTP and HTTPS.
#include "linkwire.h"
#include "simlistener.h"
#include "simtls.h"
#include "testkit.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <QtTest>

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/ssl.h>

#include <unistd.h>

#include <memory>
#include <mutex>

using LinkWire::detail::Keys;

namespace {

// Tests invitation codes, relay origins, encrypted frames and whole exchanges of the farm link.
// The expected values come from a second implementation written here on OpenSSL: it derives the
// keys from a secret, seals frames and opens them, so an error made alike in the link's own
// sealing and opening still shows. For exchanges, a scripted relay in this process is told its
// reply first, then receives the request, records it and answers, and the test compares the result
// and the recorded request. The fixed test secret ties the sides together, since frames and keys
// on both are derived from it. libcurl is set up once before the first test and released after the
// last.
QByteArray testSecret(char fill = 7)
{
    // Byte i becomes fill + 13 * i modulo 256. With fill 7 that is 7, 20, 33 and so on up to 254
    // at i = 19, then 11 at i = 20. The 32 values all differ, so swapped or shifted bytes change
    // the derived keys.
    QByteArray secret(32, fill);
    for (int i = 0; i < secret.size(); ++i)
        secret[i] = char(secret[i] + i * 13);
    return secret;
}

// The derivation done with OpenSSL's one-shot HMAC.
QByteArray handKey(const QByteArray &secret, const QByteArray &label)
{
    unsigned char out[32];
    unsigned int length = 0;
    // The secret is the HMAC key and the label is the message. SHA-256 yields 32 bytes, which
    // fills out exactly.
    HMAC(EVP_sha256(), secret.constData(), int(secret.size()), reinterpret_cast<const unsigned char *>(label.constData()),
         size_t(label.size()), out, &length);
    return QByteArray(reinterpret_cast<const char *>(out), int(length));
}

// One secret gives three values through three labels. The channel travels unencrypted in the frame
// header, while the other two are encryption keys, one per direction.
QByteArray handChannel(const QByteArray &secret) { return handKey(secret, "quilbex/v1/channel"); }
QByteArray handSiteKey(const QByteArray &secret) { return handKey(secret, "quilbex/v1/site"); }
// The label says viewer although the rest of the code says operator. The label's bytes decide the
// key, so renaming it would break agreement with the other side.
QByteArray handOperatorKey(const QByteArray &secret) { return handKey(secret, "quilbex/v1/viewer"); }

// A frame built byte by byte: the header as given, encrypted under key.
struct HandFrame {
    char version = 1;
    bool site = false;
    QByteArray channel;
    qint64 time = 0;
    // A fixed nonce makes a sealed frame repeatable. It must stay 12 bytes long, as the header
    // layout and the cipher setup both count on it.
    QByteArray nonce = QByteArray(12, 'n');
    QByteArray plaintext = R"({"a":1})";

    QByteArray seal(const QByteArray &key) const
    {
        // Header layout: version at 0, direction at 1, channel at 2 to 33, time at 34 to 41, nonce
        // at 42 to 53, which makes 1 + 1 + 32 + 8 + 12 = 54 bytes.
        QByteArray header(54, '\0');
        header[0] = version;
        header[1] = site ? 1 : 0;
        // replace() puts in as many bytes as it is given, so the channel must be 32 bytes long, or
        // the fields after it would no longer sit at their offsets.
        header.replace(2, 32, channel);
        qToBigEndian<qint64>(time, header.data() + 34);
        header.replace(42, 12, nonce);
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        QByteArray cipher(plaintext.size(), '\0');
        unsigned char tag[16];
        int length = 0;
        // No IV length is set because 12 bytes is the default for GCM. The key must be 32 bytes,
        // as handKey() returns.
        EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                           reinterpret_cast<const unsigned char *>(nonce.constData()));
        // A null output buffer marks this input as additional authenticated data: the header stays
        // readable but is covered by the tag. It has to be fed before the plaintext.
        EVP_EncryptUpdate(ctx, nullptr, &length, reinterpret_cast<const unsigned char *>(header.constData()), 54);
        EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(cipher.data()), &length,
                          reinterpret_cast<const unsigned char *>(plaintext.constData()), int(plaintext.size()));
        // GCM writes no further bytes here, but this call completes the tag, so the tag can be
        // fetched only after it.
        EVP_EncryptFinal_ex(ctx, nullptr, &length);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
        EVP_CIPHER_CTX_free(ctx);
        // A frame is 54 bytes of header, as many bytes of ciphertext as there are of plaintext,
        // and 16 of tag. The default 7-byte plaintext thus gives 77 bytes.
        return header + cipher + QByteArray(reinterpret_cast<const char *>(tag), 16);
    }
};

// The plaintext of a frame decrypted by hand, or a null array when the tag does not verify.
QByteArray handOpen(const QByteArray &key, const QByteArray &frame)
{
    // 70 is the header plus the tag. Anything shorter would make n negative and the offsets below
    // point past the end.
    if (frame.size() < 70)
        return {};
    const int n = int(frame.size()) - 70;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    QByteArray plain(n, '\0');
    QByteArray tag = frame.right(16);
    int length = 0;
    // The nonce is taken from the frame itself, at offset 42, so just the key has to be known
    // beforehand.
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                       reinterpret_cast<const unsigned char *>(frame.constData() + 42));
    EVP_DecryptUpdate(ctx, nullptr, &length, reinterpret_cast<const unsigned char *>(frame.constData()), 54);
    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(plain.data()), &length,
                      reinterpret_cast<const unsigned char *>(frame.constData() + 54), n);
    // The expected tag must be in place before the final call, which is the one that compares it.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
    // The update above has already written decrypted bytes into plain, but they mean nothing until
    // the tag matches. A mismatch therefore drops them and returns a null array, which the tests
    // look for with isNull().
    const bool ok = EVP_DecryptFinal_ex(ctx, nullptr, &length) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok ? plain : QByteArray();
}

qint64 now()
{
    return QDateTime::currentSecsSinceEpoch();
}

// Waits until just past the start of a second, so that a frame stamped now ± k seconds is
// still k seconds off when the exchange opens it a few milliseconds later.
qint64 freshSecond()
{
    // Up to 200 ms into a second, at least 800 ms are left and the call returns at once. Later
    // than that it sleeps into the next one: at 650 ms it waits 355 ms and wakes about 5 ms past
    // the tick.
    const qint64 ms = QDateTime::currentMSecsSinceEpoch() % 1000;
    if (ms > 200)
        QThread::msleep(ulong(1005 - ms));
    return now();
}

// A relay that answers every request with what the test scripted and records what it got.
class ScriptedRelay {
public:
    struct Reply {
        // An untouched Reply is an empty 204, so a test that scripts nothing gets a successful
        // exchange without data.
        int status = 204;
        QByteArray body;
        QByteArray headers;  // extra header lines, each ending in "\r\n"
        bool announceLength = true;
        // The wait comes after the request has been recorded, so a client that gives up still
        // shows in requests().
        int delayMs = 0;
        bool drop = false;   // close without answering
    };
    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray contentType;
        QByteArray body;
    };

    // Plain HTTP on 127.0.0.1 (a port of its own), or HTTPS on address:443 with the certificate.
    explicit ScriptedRelay(const QString &address, const Sim::KeyPair *certificate = nullptr)
        : m_listener(address, certificate ? 443 : 0, [this](Sim::Connection &c) { serve(c); })
    {
        // m_ctx is also the switch between the two protocols: origin() and serve() treat a null
        // one as plain HTTP. It is set here, before start() lets connections in.
        if (certificate)
            m_ctx = certificate->serverContext();
    }
    ~ScriptedRelay()
    {
        // The listener goes first because serve() works with m_ctx, the lock and the recorded
        // requests. The context belongs to this object; for plain HTTP it is null, which
        // SSL_CTX_free ignores.
        m_listener.stop();
        SSL_CTX_free(m_ctx);
    }

    bool start()
    {
        QString error;
        const bool ok = m_listener.start(&error);
        if (!ok)
            qWarning("%s", qPrintable(error));
        return ok;
    }
    QString origin() const
    {
        // HTTPS needs no port in the text because 443 is its default. For HTTP the listener was
        // asked for port 0, so the real number is known only once start() has succeeded; call this
        // after it.
        return (m_ctx ? QStringLiteral("https://%1").arg(m_listener.address())
                      : QStringLiteral("http://127.0.0.1:%1").arg(m_listener.port()));
    }
    void script(const Reply &reply)
    {
        // The reply stays in force for later requests until another is scripted. The lock is
        // needed because serve() runs while the test is held inside a blocking exchange.
        std::lock_guard<std::mutex> guard(m_lock);
        m_reply = reply;
    }
    QList<Request> requests() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // This returns a copy made under the lock, so the caller can go through it while the relay
        // goes on recording.
        return m_requests;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_requests.clear();
    }

private:
    // Handles one request per connection. A return before the request is complete leaves no
    // record, so an empty requests() means that no full request arrived, as after a failed TLS
    // handshake.
    void serve(Sim::Connection &connection)
    {
        Sim::Stream stream = Sim::Stream::of(connection);
        std::unique_ptr<Sim::TlsServer> tls;
        if (m_ctx) {
            tls = std::make_unique<Sim::TlsServer>(m_ctx, stream, 5000);
            if (!tls->handshake())
                return;
        }
        // These two lambdas hide from the parsing below whether TLS is in use. Reading has to
        // append to the array it is given, since the loops look for the end in what has gathered
        // so far.
        auto read = [&](QByteArray &into) { return tls ? tls->read(into) : stream.read(into, 5000); };
        auto write = [&](const QByteArray &bytes) { return tls ? tls->write(bytes) : stream.write(bytes); };

        QByteArray buffer;
        int end = -1;
        // The blank line that ends the headers may arrive split over several reads, so the search
        // is repeated on the whole buffer after each one.
        while ((end = int(buffer.indexOf("\r\n\r\n"))) < 0)
            if (!read(buffer))
                return;
        Request request;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        // value() yields an empty item where a part is missing, so a malformed request line gives
        // empty fields instead of an index error. trimmed() removes the carriage return left by
        // splitting at the newline.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        qsizetype length = 0;
        bool expect = false;
        for (const QByteArray &line : lines.mid(1)) {
            const int colon = int(line.indexOf(':'));
            // Header names do not depend on case in HTTP, so they are lowered before comparing.
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length")
                length = value.toLongLong();
            else if (name == "content-type")
                request.contentType = value;
            else if (name == "expect")
                expect = value.toLower() == "100-continue";
        }
        // A client that sends this header holds its body back until it hears the interim reply or
        // tires of waiting. Without the answer, large frames would be delayed or stall.
        if (expect && !write("HTTP/1.1 100 Continue\r\n\r\n"))
            return;
        // The read that brought the blank line may have brought the start of the body too. Those
        // bytes are kept, and the loop then fetches what Content-Length says is still to come.
        request.body = buffer.mid(end + 4);
        while (request.body.size() < length)
            if (!read(request.body))
                return;
        Reply reply;
        {
            // Recording comes before the delay and the drop, so requests that time out or get no
            // answer are still counted. The lock is released before the wait, so a slow reply does
            // not block script() or requests().
            std::lock_guard<std::mutex> guard(m_lock);
            m_requests.append(request);
            reply = m_reply;
        }
        if (reply.delayMs > 0 && !stream.pause(reply.delayMs))
            return;
        if (reply.drop)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\nConnection: close\r\n"
                          + reply.headers;
        // Without a length the client can tell the end of the body only from the connection
        // closing, which the head has already announced.
        if (reply.announceLength)
            head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        if (!reply.body.isEmpty())
            head += "Content-Type: application/octet-stream\r\n";
        write(head + "\r\n" + reply.body);
    }

    Sim::Listener m_listener;
    SSL_CTX *m_ctx = nullptr;
    // Guards m_reply and m_requests, which the serving side and the test both use. It is mutable
    // so that the const requests() can take it.
    mutable std::mutex m_lock;
    Reply m_reply;
    QList<Request> m_requests;
};

// A frame the operator sent for the test secret: what the site side receives.
HandFrame fromOperator(qint64 time, const QByteArray &plaintext = R"({"from":"operator","n":1})")
{
    // site stays at false, so a valid frame has to be sealed with the operator key. Tests that
    // need a bad frame start from this one and spoil a single property.
    HandFrame frame;
    frame.channel = handChannel(testSecret());
    frame.time = time;
    frame.plaintext = plaintext;
    return frame;
}

} // namespace

class TestLinkWire : public QObject {
    Q_OBJECT

private slots:
    // libcurl's global setup has to come before its other use and be paired with one cleanup, so
    // it brackets the whole run and not each exchange.
    void initTestCase() { QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK); }
    void cleanupTestCase() { curl_global_cleanup(); }

    void code_data();
    void code();
    void parse_data();
    void parse();
    void validUrl_data();
    void validUrl();

    void derivationMatchesHmacOfTheLabels();
    void sealedFrameOpensByHand();
    void handMadeFrameOpens();
    void openChecks_data();
    void openChecks();

    void mutatedFramesAreNeverAccepted();
    void exchangeRefusesBeforeSending_data();
    void exchangeRefusesBeforeSending();
    void exchangePostsTheSealedFrame_data();
    void exchangePostsTheSealedFrame();
    void exchangeStatuses_data();
    void exchangeStatuses();
    void exchangeReplyChecks_data();
    void exchangeReplyChecks();
    void untrustedCertificateIsTls();
    void httpsWithTrustedAuthority();
};

void TestLinkWire::code_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("31 bytes") << 31;
    QTest::newRow("32 bytes") << 32;
    QTest::newRow("33 bytes") << 33;
    QTest::newRow("empty") << 0;
}

void TestLinkWire::code()
{
    QFETCH(int, size);
    // The 32-byte row takes a newly generated secret, which also checks the generator's length.
    // The other rows use filler, because code() must answer a wrong length with an empty text.
    const QByteArray secret = size == 32 ? LinkWire::secret() : QByteArray(size, 'x');
    QCOMPARE(secret.size(), size);
    const QString text = LinkWire::code(secret);
    if (size != 32) {
        QVERIFY(text.isEmpty());
        return;
    }
    // 32 bytes are 256 bits, which take 43 base64 characters of 6 bits without padding. With the 3
    // characters of the prefix that makes 46.
    QCOMPARE(text.size(), 46);
    QVERIFY(text.startsWith(QLatin1String("QB-")));
    QCOMPARE(LinkWire::parse(text), secret);
    // Every byte value survives: 0xfb.. and 0xff.. map to "-" and "_".
    const QByteArray high(32, char(0xff));
    QCOMPARE(LinkWire::parse(LinkWire::code(high)), high);
    // Bytes of 0xff split into 6-bit groups of value 63, which the URL-safe alphabet writes as an
    // underscore where plain base64 has a slash.
    QVERIFY(LinkWire::code(high).contains(QLatin1Char('_')));
}

void TestLinkWire::parse_data()
{
    // Three 0xfb bytes split into the 6-bit values 62, 63, 47 and 59, written "-_v7". The good
    // code therefore contains both characters in which the URL-safe alphabet differs from the
    // plain one.
    const QString good = LinkWire::code(QByteArray(32, char(0xfb)) + QByteArray());
    // The last of 43 characters carries 2 spare bits; "A" has them zero, "B" does not.
    const QString zeros = QStringLiteral("QB-") + QString(43, QLatin1Char('A'));
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("canonical") << good << true;
    QTest::newRow("all zero") << zeros << true;
    QTest::newRow("lower-case prefix") << QStringLiteral("qb-") + good.mid(3) << false;
    QTest::newRow("trailing newline") << good + QLatin1Char('\n') << false;
    QTest::newRow("leading space") << QLatin1Char(' ') + good << false;
    QTest::newRow("plus for minus") << QString(good).replace(QLatin1Char('-'), QLatin1Char('+')) << false;
    QTest::newRow("slash for underscore")
        << LinkWire::code(QByteArray(32, char(0xff))).replace(QLatin1Char('_'), QLatin1Char('/')) << false;
    // The padding sign replaces the last character here, so the length is still 46 and cannot be
    // the ground for refusal. The next row appends it and gets 47.
    QTest::newRow("padding") << good.left(45) + QLatin1Char('=') << false;
    QTest::newRow("padding appended") << good + QLatin1Char('=') << false;
    // "B" has the value 1, which sets just a spare bit. A lenient decoder would return the same 32
    // zero bytes as for the canonical code, so one secret would have several texts.
    QTest::newRow("spare bits set") << zeros.left(45) + QLatin1Char('B') << false;
    QTest::newRow("one short") << good.left(45) << false;
    QTest::newRow("other prefix") << QStringLiteral("QX-") + good.mid(3) << false;
    // U+0410 is the Cyrillic capital A, which looks like the Latin one. The length is right, so
    // the character itself has to be refused.
    QTest::newRow("non-Latin letter") << good.left(45) + QChar(0x0410) << false;
    QTest::newRow("empty") << QString() << false;
}

void TestLinkWire::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    const QByteArray secret = LinkWire::parse(text);
    QCOMPARE(secret.size(), accepted ? 32 : 0);
    // Encoding the accepted secret again must give the same text, which shows that the accepted
    // spelling is the canonical one.
    if (accepted)
        QCOMPARE(LinkWire::code(secret), text);
}

void TestLinkWire::validUrl_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<bool>("valid");
    QTest::newRow("https name") << "https://relay.example.com" << true;
    QTest::newRow("https name slash") << "https://relay.example.com/" << true;
    QTest::newRow("https port 1") << "https://relay.example.com:1" << true;
    QTest::newRow("https port 65535") << "https://relay.example.com:65535/" << true;
    QTest::newRow("https port 65536") << "https://relay.example.com:65536" << false;
    QTest::newRow("https port 0") << "https://relay.example.com:0" << false;
    QTest::newRow("https port leading zero") << "https://relay.example.com:0443" << false;
    QTest::newRow("single label") << "https://relay" << true;
    QTest::newRow("ipv4") << "https://203.0.113.7:8443" << true;
    QTest::newRow("ipv4 zero padded") << "https://203.0.113.07" << false;
    QTest::newRow("ipv4 shortened") << "https://10.1" << false;
    QTest::newRow("ipv4 as one number") << "https://3405803783" << false;
    QTest::newRow("ipv6") << "https://[2001:db8::1]:443/" << true;
    QTest::newRow("ipv6 mapped ipv4") << "https://[::ffff:192.0.2.1]" << true;
    QTest::newRow("ipv6 bad") << "https://[2001:db8:::1]" << false;
    QTest::newRow("ipv6 unbracketed") << "https://2001:db8::1" << false;
    QTest::newRow("loopback") << "http://127.0.0.1:8080" << true;
    QTest::newRow("loopback slash") << "http://127.0.0.1:8080/" << true;
    QTest::newRow("loopback 65535") << "http://127.0.0.1:65535" << true;
    QTest::newRow("loopback 65536") << "http://127.0.0.1:65536" << false;
    QTest::newRow("loopback without port") << "http://127.0.0.1" << false;
    QTest::newRow("loopback port 0") << "http://127.0.0.1:0" << false;
    QTest::newRow("http other loopback") << "http://127.0.0.2:8080" << false;
    QTest::newRow("http localhost") << "http://localhost:8080" << false;
    QTest::newRow("http name") << "http://relay.example.com" << false;
    QTest::newRow("upper-case scheme") << "HTTPS://relay.example.com" << false;
    QTest::newRow("upper-case http") << "HTTP://127.0.0.1:8080" << false;
    QTest::newRow("path") << "https://relay.example.com/v1" << false;
    QTest::newRow("two slashes") << "https://relay.example.com//" << false;
    QTest::newRow("query") << "https://relay.example.com/?a=1" << false;
    QTest::newRow("fragment") << "https://relay.example.com#x" << false;
    QTest::newRow("user info") << "https://user@relay.example.com" << false;
    QTest::newRow("trailing dot") << "https://relay.example.com." << false;
    QTest::newRow("empty label") << "https://relay..example.com" << false;
    QTest::newRow("label 63") << "https://" + QString(63, QLatin1Char('a')) + ".com" << true;
    QTest::newRow("label 64") << "https://" + QString(64, QLatin1Char('a')) + ".com" << false;
    QTest::newRow("label begins with -") << "https://-relay.example.com" << false;
    QTest::newRow("label ends with -") << "https://relay-.example.com" << false;
    QTest::newRow("inner hyphen") << "https://my-relay.example.com" << true;
    // A last label of digits alone is refused, while one that contains a letter passes in the next
    // row. This keeps names apart from numeric addresses.
    QTest::newRow("last label digits") << "https://relay.example.123" << false;
    QTest::newRow("last label mixed") << "https://relay.example.x1" << true;
    QTest::newRow("underscore") << "https://relay_1.example.com" << false;
    QTest::newRow("space") << "https://relay.example.com " << false;
    QTest::newRow("empty") << "" << false;
    // 280 characters pass the length rule; 281 never do.
    const QString labels = QString(63, QLatin1Char('a')) + QLatin1Char('.') + QString(63, QLatin1Char('b'))
                           + QLatin1Char('.') + QString(63, QLatin1Char('c')) + QLatin1Char('.')
                           + QString(61, QLatin1Char('d'));
    // Three labels of 63, one of 61 and three dots make 63 * 3 + 61 + 3 = 253 characters.
    QTest::newRow("host 253") << "https://" + labels << true;
    // One more character makes the last label 62 long, still within the limit of 63, so the total
    // of 254 is the one rule broken.
    QTest::newRow("host 254") << "https://" + labels + QLatin1Char('d') << false;
    QTest::newRow("281 characters") << "https://" + QString(273, QLatin1Char('a')) << false;
}

void TestLinkWire::validUrl()
{
    QFETCH(QString, origin);
    QFETCH(bool, valid);
    QCOMPARE(LinkWire::validUrl(origin), valid);
}

void TestLinkWire::derivationMatchesHmacOfTheLabels()
{
    const QByteArray secret = testSecret();
    Keys keys;
    QVERIFY(LinkWire::detail::derive(secret, keys));
    QCOMPARE(keys.channel, handChannel(secret));
    QCOMPARE(keys.site, handSiteKey(secret));
    QCOMPARE(keys.operatorKey, handOperatorKey(secret));
    // If two labels led to the same key, frames of one direction would open as frames of the
    // other.
    QVERIFY(keys.site != keys.operatorKey && keys.site != keys.channel);

    // keys still holds the good values from above. A failed derivation must clear them, so that a
    // caller who misses the result cannot go on with old keys.
    QVERIFY(!LinkWire::detail::derive(secret.left(31), keys));
    QVERIFY(keys.channel.isEmpty() && keys.site.isEmpty() && keys.operatorKey.isEmpty());
}

void TestLinkWire::sealedFrameOpensByHand()
{
    const QByteArray secret = testSecret();
    Keys keys;
    QVERIFY(LinkWire::detail::derive(secret, keys));
    const QByteArray nonce = QByteArray::fromHex("00112233445566778899aabb");
    // The members are given as b, a and expected as a, b, compact and in UTF-8. Fixed output of
    // this kind is what lets the tests compare plaintexts byte by byte and predict sizes.
    const QByteArray plaintext = LinkWire::detail::serialize(QJsonObject{{"b", 2}, {"a", "ö"}});
    QCOMPARE(plaintext, QByteArray("{\"a\":\"\xc3\xb6\",\"b\":2}"));

    for (const bool site : {true, false}) {
        // A time of -2 is stored as a signed 64-bit big-endian number, ff seven times and then fe,
        // which the check of bytes 34 to 41 confirms. A wrong byte order would put fe first.
        const QByteArray frame = LinkWire::detail::seal(keys, site, plaintext, -2, nonce);
        QCOMPARE(frame.size(), plaintext.size() + 70);
        QCOMPARE(frame.at(0), char(1));
        QCOMPARE(frame.at(1), char(site ? 1 : 0));
        QCOMPARE(frame.mid(2, 32), handChannel(secret));
        QCOMPARE(frame.mid(34, 8), QByteArray::fromHex("fffffffffffffffe"));
        QCOMPARE(frame.mid(42, 12), nonce);
        QCOMPARE(handOpen(site ? handSiteKey(secret) : handOperatorKey(secret), frame), plaintext);
        // The direction chooses the key, so the key of the other direction must fail the tag
        // check.
        QVERIFY(handOpen(site ? handOperatorKey(secret) : handSiteKey(secret), frame).isNull());
        QByteArray changedHeader = frame;
        // Byte 40 lies in the time field. The header is not encrypted, but changing one bit of it
        // must still break the tag, or a frame could be given a new time.
        changedHeader[40] = char(changedHeader[40] ^ 1);
        QVERIFY(handOpen(site ? handSiteKey(secret) : handOperatorKey(secret), changedHeader).isNull());
    }
    // Out of range: plaintext sizes, nonce size.
    QVERIFY(LinkWire::detail::seal(keys, true, "1", 0, nonce).isEmpty());
    QVERIFY(LinkWire::detail::seal(keys, true, QByteArray(524289, ' '), 0, nonce).isEmpty());
    QCOMPARE(LinkWire::detail::seal(keys, true, QByteArray(524288, ' '), 0, nonce).size(), 524358);
    QVERIFY(LinkWire::detail::seal(keys, true, plaintext, 0, nonce.left(11)).isEmpty());
}

void TestLinkWire::handMadeFrameOpens()
{
    Keys keys;
    QVERIFY(LinkWire::detail::derive(testSecret(), keys));
    const qint64 t = 1700000000;
    QJsonObject message;
    // The flag names the receiver's side: true opens as the site and so expects a frame marked as
    // coming from the operator. An empty string means success.
    QCOMPARE(LinkWire::detail::open(keys, true, fromOperator(t).seal(handOperatorKey(testSecret())), t, &message),
             QString());
    QCOMPARE(message, (QJsonObject{{"from", "operator"}, {"n", 1}}));

    // The reverse direction needs both changes, the direction byte and the site key, and is then
    // opened with false.
    HandFrame fromSite = fromOperator(t);
    fromSite.site = true;
    QCOMPARE(LinkWire::detail::open(keys, false, fromSite.seal(handSiteKey(testSecret())), t, &message), QString());
    // A repeated key keeps its later value, and the earlier array is not lost to the leak
    // checker (Qt's own parser would lose it).
    const QByteArray repeated = R"({"data":[1],"data":2,"n":{"a":{"b":[3]},"a":[]}})";
    QCOMPARE(LinkWire::detail::open(keys, true, fromOperator(t, repeated).seal(handOperatorKey(testSecret())), t,
                                    &message),
             QString());
    // The rule about repeated keys holds for nested objects too: in "n" the first "a" is an object
    // and the second an empty array, and the array stays.
    QCOMPARE(message, (QJsonObject{{"data", 2}, {"n", QJsonObject{{"a", QJsonArray()}}}}));
    // The largest frame.
    HandFrame big = fromOperator(t, "{\"x\":\"" + QByteArray(524288 - 8, 'y') + "\"}");
    QCOMPARE(big.seal(handOperatorKey(testSecret())).size(), 524358);
    QCOMPARE(LinkWire::detail::open(keys, true, big.seal(handOperatorKey(testSecret())), t, &message), QString());
    QCOMPARE(message.value("x").toString().size(), 524288 - 8);
}

void TestLinkWire::openChecks_data()
{
    const QByteArray secret = testSecret();
    const QByteArray key = handOperatorKey(secret);
    const qint64 t = 1700000000;
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("opens");

    const QByteArray good = fromOperator(t).seal(key);
    QTest::newRow("valid") << good << true;
    // The least a frame can be is 70 + 2 = 72 bytes, since the plaintext has to hold at least an
    // empty object. The next row is exactly that long and opens.
    QTest::newRow("71 bytes") << good.left(71) << false;
    QTest::newRow("72 bytes minimum") << fromOperator(t, "{}").seal(key) << true;
    QTest::newRow("one byte cut") << good.left(good.size() - 1) << false;
    // Properly sealed and stamped, with 524289 bytes of plaintext, so its size is the one thing
    // wrong with it.
    QTest::newRow("524359 bytes")
        << fromOperator(t, "{\"x\":\"" + QByteArray(524289 - 8, 'y') + "\"}").seal(key) << false;
    HandFrame version = fromOperator(t);
    version.version = 2;
    QTest::newRow("version 2") << version.seal(key) << false;
    HandFrame own = fromOperator(t);
    own.site = true;
    // The site must not accept a frame marked as sent by a site, such as its own sent back to it.
    // This row uses the key that fits the mark, and the next the key the receiver expects, where
    // the tag would verify and the direction byte has to decide.
    QTest::newRow("own direction, own key") << own.seal(handSiteKey(secret)) << false;
    QTest::newRow("own direction, peer key") << own.seal(key) << false;
    HandFrame other = fromOperator(t);
    // The key is the right one and the tag covers the foreign channel, so this fails only if the
    // channel is compared with the receiver's own.
    other.channel = handChannel(testSecret(9));
    QTest::newRow("other channel") << other.seal(key) << false;
    // Together these four rows fix the time window: a frame may be up to 90 s old or up to 30 s
    // ahead, both limits included.
    QTest::newRow("90 s old") << fromOperator(t - 90).seal(key) << true;
    QTest::newRow("91 s old") << fromOperator(t - 91).seal(key) << false;
    QTest::newRow("30 s ahead") << fromOperator(t + 30).seal(key) << true;
    QTest::newRow("31 s ahead") << fromOperator(t + 31).seal(key) << false;
    // The extremes test the arithmetic: now minus the smallest time does not fit in qint64, and
    // neither does the largest time plus a tolerance. An overflow could make such a frame look
    // current.
    QTest::newRow("time min") << fromOperator(std::numeric_limits<qint64>::min()).seal(key) << false;
    QTest::newRow("time max") << fromOperator(std::numeric_limits<qint64>::max()).seal(key) << false;
    QByteArray tag = good;
    tag[tag.size() - 1] = char(tag[tag.size() - 1] ^ 0x80);
    QTest::newRow("flipped tag bit") << tag << false;
    QByteArray body = good;
    // Ciphertext starts at byte 54, so this is its seventh byte.
    body[60] = char(body[60] ^ 1);
    QTest::newRow("flipped ciphertext bit") << body << false;
    QByteArray nonce = good;
    // Bytes 42 to 53 hold the nonce, which is used for decryption and is also part of the
    // authenticated header.
    nonce[45] = char(nonce[45] ^ 1);
    QTest::newRow("flipped nonce bit") << nonce << false;
    QTest::newRow("wrong key") << fromOperator(t).seal(handOperatorKey(testSecret(9))) << false;
    // From here on the frames are authentic and current but do not hold exactly one JSON object,
    // which must be refused as well.
    QTest::newRow("array plaintext") << fromOperator(t, "[1,2]").seal(key) << false;
    QTest::newRow("invalid JSON") << fromOperator(t, "{\"a\":}").seal(key) << false;
    QTest::newRow("trailing bytes after object") << fromOperator(t, "{}x").seal(key) << false;
    QTest::newRow("string plaintext") << fromOperator(t, "\"ab\"").seal(key) << false;
}

void TestLinkWire::openChecks()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, opens);
    Keys keys;
    QVERIFY(LinkWire::detail::derive(testSecret(), keys));
    // The message starts with a marker so that the last check can tell whether a refused frame
    // wrote to it. A caller's earlier message must survive a failure.
    QJsonObject message{{"untouched", true}};
    const QString error = LinkWire::detail::open(keys, true, frame, 1700000000, &message);
    // The table's failures share one error word, whatever the cause: size, time, key or content.
    QCOMPARE(error, opens ? QString() : QStringLiteral("message"));
    if (!opens)
        QCOMPARE(message, (QJsonObject{{"untouched", true}}));
}

// Frames with random damage, fixed seed: none that differs from the sealed one opens, and
// nothing crashes or leaves a message behind.
void TestLinkWire::mutatedFramesAreNeverAccepted()
{
    Keys keys;
    QVERIFY(LinkWire::detail::derive(testSecret(), keys));
    const qint64 t = 1700000000;
    const QByteArray original = fromOperator(t, R"({"readings":[1,2,3],"stamp":1700000000})").seal(handOperatorKey(testSecret()));
    // The fixed seed makes a failing round come back on the next run.
    QRandomGenerator random(7101);
    int unchanged = 0;
    for (int round = 0; round < 20000; ++round) {
        QByteArray frame = original;
        const int changes = 1 + int(random.bounded(3));
        // Removals can shorten the frame. Should it ever become empty, there would be no position
        // left to choose, so the loop stops.
        for (int c = 0; c < changes && !frame.isEmpty(); ++c) {
            const int at = int(random.bounded(quint32(frame.size())));
            // Four kinds of damage: flip one bit, overwrite a byte, cut out up to 4 bytes, or
            // insert one. The last two change the length and shift the fields that follow.
            switch (random.bounded(4)) {
            case 0: frame[at] = char(frame[at] ^ char(1 << random.bounded(8))); break;
            case 1: frame[at] = char(random.bounded(256)); break;
            case 2: frame.remove(at, 1 + int(random.bounded(4))); break;
            default: frame.insert(at, char(random.bounded(256))); break;
            }
        }
        QJsonObject message;
        const QString error = LinkWire::detail::open(keys, true, frame, t, &message);
        // Damage can amount to nothing, for example when a byte is overwritten with its own value.
        // Such a frame is still valid and must open.
        if (frame == original) {
            ++unchanged;
            QCOMPARE(error, QString());
            continue;
        }
        QCOMPARE(error, QStringLiteral("message"));
        QVERIFY(message.isEmpty());
    }
    // One round in three makes a single change, a quarter of those overwrite a byte, and 1 in 256
    // of these picks the old value: about 7 of 20000 rounds. The limit fails the test if the
    // damage loop stops doing real damage.
    QVERIFY(unchanged < 200);
}

void TestLinkWire::exchangeRefusesBeforeSending_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QByteArray>("secret");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("error");
    QTest::newRow("origin with path") << "/v1" << testSecret() << 10 << "url";
    QTest::newRow("31-byte secret") << "" << testSecret().left(31) << 10 << "key";
    QTest::newRow("33-byte secret") << "" << testSecret() + 'x' << 10 << "key";
    // Both the origin and the secret are wrong here, which fixes the order of the checks: the
    // origin is reported first.
    QTest::newRow("url before key") << "/v1" << QByteArray() << 10 << "url";
    QTest::newRow("524289 bytes of JSON") << "" << testSecret() << 524289 << "size";
}

void TestLinkWire::exchangeRefusesBeforeSending()
{
    QFETCH(QString, origin);
    QFETCH(QByteArray, secret);
    QFETCH(int, size);
    QFETCH(QString, error);
    ScriptedRelay relay(QStringLiteral("127.0.0.1"));
    QVERIFY(relay.start());
    // {"x":"…"} is 8 bytes around the string.
    const QJsonObject message{{"x", QString(size - 8, QLatin1Char('m'))}};
    QCOMPARE(LinkWire::detail::serialize(message).size(), size);
    // The origin column is just a suffix to the running relay's address. Because that relay would
    // have answered, the empty request list below shows that the refusal came before anything was
    // sent.
    const LinkWire::Result result = LinkWire::exchange(relay.origin() + origin, secret, true, message);
    QCOMPARE(result.error, error);
    QVERIFY(!result.ok);
    QVERIFY(result.data.isEmpty());
    QVERIFY(relay.requests().isEmpty());
}

void TestLinkWire::exchangePostsTheSealedFrame_data()
{
    QTest::addColumn<bool>("site");
    QTest::addColumn<bool>("slash");
    QTest::addColumn<int>("size");
    QTest::newRow("site, no slash") << true << false << 30;
    QTest::newRow("operator, slash") << false << true << 30;
    QTest::newRow("smallest message") << true << false << 2;
    QTest::newRow("largest message") << false << false << 524288;
}

void TestLinkWire::exchangePostsTheSealedFrame()
{
    QFETCH(bool, site);
    QFETCH(bool, slash);
    QFETCH(int, size);
    ScriptedRelay relay(QStringLiteral("127.0.0.1"));
    QVERIFY(relay.start());
    // Size 2 is the empty object. For other sizes the string is filled up around the 8 bytes that
    // the object itself needs, so 30 means 22 letters.
    const QJsonObject message = size == 2 ? QJsonObject() : QJsonObject{{"x", QString(size - 8, QLatin1Char('m'))}};
    const qint64 before = now();
    const LinkWire::Result result =
        LinkWire::exchange(relay.origin() + (slash ? "/" : ""), testSecret(), site, message);
    QCOMPARE(result.error, QString());
    QVERIFY(result.ok);
    QVERIFY(result.data.isEmpty());

    const QList<ScriptedRelay::Request> requests = relay.requests();
    QCOMPARE(requests.size(), 1);
    const ScriptedRelay::Request &request = requests.first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QByteArray("/v1/exchange"));
    QCOMPARE(request.contentType, QByteArray("application/octet-stream"));
    const QByteArray &frame = request.body;
    QCOMPARE(frame.size(), size + 70);
    QCOMPARE(frame.at(0), char(1));
    QCOMPARE(frame.at(1), char(site ? 1 : 0));
    QCOMPARE(frame.mid(2, 32), handChannel(testSecret()));
    const qint64 time = qFromBigEndian<qint64>(frame.constData() + 34);
    // The frame's time is in whole seconds and must lie between the clock readings taken before
    // and after the exchange, which holds even if a second ticks over in between.
    QVERIFY(time >= before && time <= now());
    const QByteArray plain = handOpen(site ? handSiteKey(testSecret()) : handOperatorKey(testSecret()), frame);
    QCOMPARE(plain, LinkWire::detail::serialize(message));
}

void TestLinkWire::exchangeStatuses_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("drop");
    QTest::addColumn<QString>("error");
    // The stamp is taken when the table is built, before its rows run. The row that uses this
    // frame comes ahead of the slow one, so the frame is still well inside its 90 s.
    const QByteArray frame = fromOperator(now()).seal(handOperatorKey(testSecret()));
    QTest::newRow("204 empty") << 204 << QByteArray() << QByteArray() << 0 << false << "";
    QTest::newRow("204 with one byte") << 204 << QByteArray("x") << QByteArray() << 0 << false << "server";
    QTest::newRow("429") << 429 << QByteArray("slow down") << QByteArray() << 0 << false << "limited";
    QTest::newRow("503") << 503 << QByteArray() << QByteArray() << 0 << false << "limited";
    QTest::newRow("500") << 500 << QByteArray("oops") << QByteArray() << 0 << false << "server";
    QTest::newRow("404") << 404 << QByteArray() << QByteArray() << 0 << false << "server";
    QTest::newRow("302 not followed") << 302 << QByteArray() << QByteArray("Location: /v1/other\r\n") << 0 << false
                                      << "server";
    QTest::newRow("200 frame") << 200 << frame << QByteArray() << 0 << false << "";
    QTest::newRow("200 empty") << 200 << QByteArray() << QByteArray() << 0 << false << "message";
    // One byte more than the largest frame. The expected word is transport and not message, so the
    // reply is refused while it is received, before any attempt to open it.
    QTest::newRow("524359 bytes") << 200 << QByteArray(524359, 'z') << QByteArray() << 0 << false << "transport";
    // The relay waits longer than the exchange may take. With the limit of 5800 ms below, the test
    // shows that the client gives up by itself and does not sit out the 6 s.
    QTest::newRow("reply after 6 s") << 204 << QByteArray() << QByteArray() << 6000 << false << "transport";
    QTest::newRow("dropped connection") << 204 << QByteArray() << QByteArray() << 0 << true << "transport";
}

void TestLinkWire::exchangeStatuses()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, headers);
    QFETCH(int, delayMs);
    QFETCH(bool, drop);
    QFETCH(QString, error);
    ScriptedRelay relay(QStringLiteral("127.0.0.1"));
    QVERIFY(relay.start());
    ScriptedRelay::Reply reply;
    reply.status = status;
    reply.body = body;
    reply.headers = headers;
    reply.delayMs = delayMs;
    reply.drop = drop;
    relay.script(reply);
    QElapsedTimer clock;
    clock.start();
    // The exchange is made as the site, so a frame from the operator is the kind of reply it can
    // open.
    const LinkWire::Result result = LinkWire::exchange(relay.origin(), testSecret(), true, QJsonObject{{"n", 1}});
    QCOMPARE(result.error, error);
    QCOMPARE(result.ok, error.isEmpty());
    // Data is expected in one case alone, a 200 whose frame opened. Errors and an empty 204 must
    // leave it empty.
    QCOMPARE(result.data.isEmpty(), status != 200 || !error.isEmpty());
    if (status == 200 && error.isEmpty())
        QCOMPARE(result.data.value("from").toString(), QStringLiteral("operator"));
    // Exactly one request also rules out a second try after a failure and a redirect being
    // followed to /v1/other.
    QCOMPARE(relay.requests().size(), 1);
    QVERIFY(clock.elapsed() < 5800);
}

void TestLinkWire::exchangeReplyChecks_data()
{
    const QByteArray secret = testSecret();
    const QByteArray key = handOperatorKey(secret);
    QTest::addColumn<int>("offset"); // the frame's time relative to the exchange's second
    QTest::addColumn<QByteArray>("plaintext");
    QTest::addColumn<int>("change");
    QTest::addColumn<QString>("error");
    // The test function compares with the bare numbers 0 to 5 in this order, because these names
    // exist only inside this function. A new kind has to go at the end, or the numbers there must
    // change too.
    enum { none, cut, version, ownDirection, otherChannel, tagBit };
    QTest::newRow("valid") << 0 << QByteArray(R"({"a":1})") << int(none) << "";
    // An empty object gives the shortest frame, 72 bytes, and the cut takes one off.
    QTest::newRow("71 bytes") << 0 << QByteArray("{}") << int(cut) << "message";
    QTest::newRow("version 2") << 0 << QByteArray(R"({"a":1})") << int(version) << "message";
    QTest::newRow("own direction") << 0 << QByteArray(R"({"a":1})") << int(ownDirection) << "message";
    QTest::newRow("other channel") << 0 << QByteArray(R"({"a":1})") << int(otherChannel) << "message";
    QTest::newRow("90 s old") << -90 << QByteArray(R"({"a":1})") << int(none) << "";
    QTest::newRow("91 s old") << -91 << QByteArray(R"({"a":1})") << int(none) << "message";
    QTest::newRow("30 s ahead") << 30 << QByteArray(R"({"a":1})") << int(none) << "";
    QTest::newRow("31 s ahead") << 31 << QByteArray(R"({"a":1})") << int(none) << "message";
    QTest::newRow("flipped tag bit") << 0 << QByteArray(R"({"a":1})") << int(tagBit) << "message";
    QTest::newRow("array plaintext") << 0 << QByteArray("[1]") << int(none) << "message";
}

void TestLinkWire::exchangeReplyChecks()
{
    QFETCH(int, offset);
    QFETCH(QByteArray, plaintext);
    QFETCH(int, change);
    QFETCH(QString, error);
    ScriptedRelay relay(QStringLiteral("127.0.0.1"));
    QVERIFY(relay.start());
    const QByteArray secret = testSecret();
    // Taken after the relay is up and right before the frame is built, so that little time passes
    // until the reply is opened. Otherwise the rows at 90 and 91 s could slip over the limit.
    const qint64 second = freshSecond();
    HandFrame hand = fromOperator(second + offset, plaintext);
    QByteArray key = handOperatorKey(secret);
    if (change == 2)
        hand.version = 2;
    if (change == 3) {
        // The mark and the key are changed together, so the frame is a proper one from a site and
        // fails just for its direction.
        hand.site = true;
        key = handSiteKey(secret);
    }
    if (change == 4)
        hand.channel = handChannel(testSecret(9));
    QByteArray frame = hand.seal(key);
    if (change == 1)
        frame.chop(1);
    // The tag is the last 16 bytes, so the fifth from the end is inside it.
    if (change == 5)
        frame[frame.size() - 5] = char(frame[frame.size() - 5] ^ 4);
    ScriptedRelay::Reply reply;
    reply.status = 200;
    reply.body = frame;
    relay.script(reply);
    const LinkWire::Result result = LinkWire::exchange(relay.origin(), secret, true, QJsonObject{{"n", 1}});
    QCOMPARE(result.error, error);
    QCOMPARE(result.ok, error.isEmpty());
    QCOMPARE(result.data, (error.isEmpty() ? QJsonObject{{"a", 1}} : QJsonObject()));
}

void TestLinkWire::untrustedCertificateIsTls()
{
    const QString address = TestKit::loopbackAddress();
    QVERIFY(!address.isEmpty());
    const Sim::KeyPair authority = Sim::KeyPair::authority(QStringLiteral("QuilBex test authority"));
    // The certificate is issued for the very address the relay uses, so the unknown authority is
    // what must make the exchange fail.
    const Sim::KeyPair certificate = Sim::KeyPair::issue(authority, {address});
    ScriptedRelay relay(address, &certificate);
    QVERIFY(relay.start());
    const LinkWire::Result result = LinkWire::exchange(relay.origin(), testSecret(), true, QJsonObject{{"n", 1}});
    QCOMPARE(result.error, QStringLiteral("tls"));
    // The handshake fails before the client sends its request, so the sealed frame does not reach
    // the relay.
    QVERIFY(relay.requests().isEmpty());
}

// In a child in a mount namespace of its own, the CA bundle libcurl reads is replaced by the
// test authority, so the relay's certificate is trusted there and nowhere else.
void TestLinkWire::httpsWithTrustedAuthority()
{
    if (::geteuid() != 0)
        QSKIP("needs root for a mount namespace");
    const char *bundle = nullptr;
    {
        CURL *curl = curl_easy_init();
        QVERIFY(curl);
        // Asks libcurl for its default bundle path, since that is the file the tool will read and
        // the one to cover with the test authority.
        QCOMPARE(curl_easy_getinfo(curl, CURLINFO_CAINFO, &bundle), CURLE_OK);
        curl_easy_cleanup(curl);
    }
    if (!bundle || !QFile::exists(QString::fromLocal8Bit(bundle)))
        QSKIP("libcurl reports no CA bundle file");
    const QByteArray bundlePath(bundle);

    const QString address = TestKit::loopbackAddress();
    // Both relays listen on port 443, so each needs an address of its own.
    const QString mismatchAddress = TestKit::loopbackAddress();
    QVERIFY(!address.isEmpty() && !mismatchAddress.isEmpty());
    const Sim::KeyPair authority = Sim::KeyPair::authority(QStringLiteral("QuilBex test authority"));
    const Sim::KeyPair certificate = Sim::KeyPair::issue(authority, {address});
    const Sim::KeyPair wrongName = Sim::KeyPair::issue(authority, {QStringLiteral("relay.example.com"), address});
    QTemporaryDir dir;
    const QString caFile = dir.filePath(QStringLiteral("ca.pem"));
    QVERIFY(TestKit::writeFile(caFile, authority.certPem));

    ScriptedRelay relay(address, &certificate);
    ScriptedRelay mismatch(mismatchAddress, &wrongName);
    QVERIFY(relay.start() && mismatch.start());
    ScriptedRelay::Reply reply;
    reply.status = 200;
    reply.body = fromOperator(now()).seal(handOperatorKey(testSecret()));
    relay.script(reply);

    // The link tool runs in a mount namespace of its own where the bundle is the authority.
    const QString tool = QStringLiteral(QUILBEX_BINARY_DIR "/tools/quilbex-link");
    auto inNamespace = [&](const QString &origin) {
        QProcess process;
        // The arguments after the script become $0 to $4: the test authority, the bundle, the
        // tool, the origin and the secret in hex. Private propagation keeps the bind mount inside
        // the child's namespace. exec then puts the tool in the shell's place, so its exit code
        // comes back directly, while 99 marks a failed mount.
        process.start(QStringLiteral("unshare"),
                      {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                       QStringLiteral("sh"), QStringLiteral("-c"),
                       QStringLiteral("mount --bind \"$0\" \"$1\" || exit 99; exec \"$2\" exchange \"$3\" \"$4\" site '{\"n\":1}'"),
                       caFile, QString::fromLocal8Bit(bundlePath), tool, origin, QString::fromLatin1(testSecret().toHex())});
        if (!process.waitForFinished(20000))
            process.kill();
        // After a kill this waits for the process to end, so that its exit code and output can be
        // read. If it has already finished, the call returns at once.
        process.waitForFinished();
        return process.exitCode() == 99 ? QByteArray("namespace") : process.readAllStandardOutput().trimmed();
    };
    const QByteArray good = inNamespace(relay.origin());
    // Some environments refuse the mount even to root. The test is then skipped, as a failure
    // would say nothing about the link.
    if (good == "namespace")
        QSKIP("no mount namespace here");
    QCOMPARE(good, QByteArray(R"({"data":{"from":"operator","n":1},"error":"","ok":true})"));
    // Trust in the authority is not enough: this relay's certificate was issued by the same one,
    // and the exchange must still end with tls and send no request.
    QCOMPARE(inNamespace(mismatch.origin()), QByteArray(R"({"data":{},"error":"tls","ok":false})"));
    QCOMPARE(relay.requests().size(), 1);
    QVERIFY(mismatch.requests().isEmpty());
    // Nothing changed outside the child.
    QVERIFY(TestKit::readFile(QString::fromLocal8Bit(bundlePath)) != authority.certPem);
}

QTEST_GUILESS_MAIN(TestLinkWire)
#include "test_linkwire.moc"
