#include "linkwire.h"

#include "compactjson.h"
#include "safejson.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QtEndian>

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>
#include <string.h>

namespace LinkWire {
namespace {

using namespace detail;

// Spelled with its length: clang does not take QLatin1String's length of a literal as a
// constant expression.
constexpr char codeStart[] = "QB-";
constexpr QLatin1String codePrefix(codeStart, int(sizeof codeStart - 1));
constexpr int codeLength = 46;
constexpr int maxOrigin = 280;

// Derivation labels; every PC that pairs with another must use the same ones.
constexpr char channelLabel[] = "quilbex/v1/channel";
constexpr char siteLabel[] = "quilbex/v1/site";
constexpr char operatorLabel[] = "quilbex/v1/viewer";
static_assert(sizeof channelLabel - 1 == 18 && sizeof siteLabel - 1 == 15 && sizeof operatorLabel - 1 == 17);

const unsigned char *bytes(const QByteArray &array)
{
    return reinterpret_cast<const unsigned char *>(array.constData());
}

unsigned char *bytes(char *data)
{
    return reinterpret_cast<unsigned char *>(data);
}

struct CipherFree {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

struct CipherTypeFree {
    void operator()(EVP_CIPHER *cipher) const { EVP_CIPHER_free(cipher); }
};

// AES-256-GCM, looked up in the provider once: a lookup per frame costs as much as the
// cipher itself on a small message. Its IV length is the nonce's by default.
static_assert(nonceSize == 12);
const EVP_CIPHER *gcm()
{
    static const std::unique_ptr<EVP_CIPHER, CipherTypeFree> cipher(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
    return cipher.get();
}

// A frame's AES-256-GCM operation on this thread's cipher context: keyed on construction
// (get() null when that fails), reset on destruction, which frees the provider's state
// cleansed, so no key or key stream of a frame outlives it, just as with a context freed.
// One at a time on a thread.
class Gcm {
public:
    Gcm(const QByteArray &key, const unsigned char *nonce, bool encrypt)
    {
        Cipher &context = thread();
        if (context && EVP_CipherInit_ex(context.get(), gcm(), nullptr, bytes(key), nonce, encrypt ? 1 : 0) == 1)
            ctx = context.get();
        else
            context.reset();
    }
    ~Gcm()
    {
        if (ctx)
            EVP_CIPHER_CTX_reset(ctx);
    }
    Gcm(const Gcm &) = delete;
    Gcm &operator=(const Gcm &) = delete;

    EVP_CIPHER_CTX *get() const { return ctx; }

private:
    static Cipher &thread()
    {
        thread_local Cipher context;
        if (!context)
            context.reset(EVP_CIPHER_CTX_new());
        return context;
    }

    EVP_CIPHER_CTX *ctx = nullptr;
};

constexpr int shaBlock = 64;
constexpr int labelCount = 3;

// The low-level SHA-256 calls, deprecated since OpenSSL 3.0 but still exported: their state is
// a plain struct that can be copied, where an EVP digest context allocates provider state on
// every restart and copy, which costs more than the hashing of a derivation.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// SHA-256 after one 64-byte block of the secret (shorter than a block, so its own HMAC key)
// XORed with pad.
bool padded(SHA256_CTX &state, const unsigned char *secret, unsigned char pad)
{
    unsigned char block[shaBlock];
    memset(block, pad, sizeof block);
    for (int i = 0; i < secretSize; ++i)
        block[i] ^= secret[i];
    const bool ok = SHA256_Init(&state) == 1 && SHA256_Update(&state, block, sizeof block) == 1;
    OPENSSL_cleanse(block, sizeof block);
    return ok;
}

// HMAC-SHA256 (RFC 2104) under the 32-byte secret of each label into its key (32 bytes,
// detached from any other). The states after the inner and the outer padded key are hashed
// once and copied for each label, as HMAC implementations precompute them; every state and
// the inner digest are on the stack and cleansed before returning.
bool hmacs(const QByteArray &secret, const char *const (&labels)[labelCount], const int (&lengths)[labelCount],
           QByteArray *const (&out)[labelCount])
{
    SHA256_CTX inner;
    SHA256_CTX outer;
    SHA256_CTX work;
    unsigned char hash[secretSize];
    bool ok = padded(inner, bytes(secret), 0x36) && padded(outer, bytes(secret), 0x5c);
    for (int l = 0; l < labelCount && ok; ++l) {
        *out[l] = QByteArray(secretSize, Qt::Uninitialized); // written whole by the last digest
        work = inner;
        ok = SHA256_Update(&work, labels[l], size_t(lengths[l])) == 1 && SHA256_Final(hash, &work) == 1;
        work = outer;
        ok = ok && SHA256_Update(&work, hash, secretSize) == 1 && SHA256_Final(bytes(out[l]->data()), &work) == 1;
    }
    OPENSSL_cleanse(&inner, sizeof inner);
    OPENSSL_cleanse(&outer, sizeof outer);
    OPENSSL_cleanse(&work, sizeof work);
    OPENSSL_cleanse(hash, sizeof hash);
    return ok;
}

#pragma GCC diagnostic pop

qint64 readTime(const QByteArray &frame)
{
    return qFromBigEndian<qint64>(frame.constData() + 34);
}

// Collects the reply up to the largest frame; a larger reply aborts the transfer.
size_t collect(char *data, size_t size, size_t count, void *user)
{
    auto *reply = static_cast<QByteArray *>(user);
    if (size == 0 || count > size_t(maxFrame) / size)
        return 0;
    const size_t length = size * count;
    if (size_t(reply->size()) + length > size_t(maxFrame))
        return 0;
    reply->append(data, int(length));
    return length;
}

// Notes whether the final reply's header announces a body (a length above zero or a chunked
// transfer), which libcurl would skip for a 204.
size_t header(char *data, size_t size, size_t count, void *user)
{
    auto *announced = static_cast<bool *>(user);
    const size_t length = size * count;
    const QByteArray line = QByteArray::fromRawData(data, int(length)).trimmed().toLower();
    if (line.startsWith("http/"))
        *announced = false; // a new status line: an interim reply's headers do not count
    else if (line.startsWith("transfer-encoding:"))
        *announced = true;
    else if (line.startsWith("content-length:"))
        *announced = *announced || line.mid(15).trimmed() != "0";
    return length;
}

struct CurlFree {
    void operator()(CURL *curl) const { curl_easy_cleanup(curl); }
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

Result failure(const char *code)
{
    Result result;
    result.error = QLatin1String(code);
    return result;
}

} // namespace

namespace detail {

Keys::~Keys()
{
    wipe(site);
    wipe(operatorKey);
}

void wipe(QByteArray &array)
{
    if (array.isEmpty())
        return;
    // explicit_bzero: a memset the compiler may not drop, four times the speed of
    // OPENSSL_cleanse on a long message.
    if (array.isDetached())
        explicit_bzero(array.data(), size_t(array.size()));
    array.clear();
}

bool derive(const QByteArray &secret, Keys &keys)
{
    wipe(keys.site);
    wipe(keys.operatorKey);
    keys.channel.clear();
    if (secret.size() != secretSize)
        return false;
    static const char *const labels[labelCount] = {channelLabel, siteLabel, operatorLabel};
    static const int lengths[labelCount] = {int(sizeof channelLabel - 1), int(sizeof siteLabel - 1),
                                            int(sizeof operatorLabel - 1)};
    if (hmacs(secret, labels, lengths, {&keys.channel, &keys.site, &keys.operatorKey}))
        return true;
    wipe(keys.site);
    wipe(keys.operatorKey);
    keys.channel.clear();
    return false;
}

QByteArray seal(const Keys &keys, bool site, const QByteArray &plaintext, qint64 time, const QByteArray &nonce)
{
    const QByteArray &key = keys.sender(site);
    const int n = plaintext.size();
    if (n < minMessage || n > maxMessage || nonce.size() != nonceSize || key.size() != secretSize
        || keys.channel.size() != secretSize)
        return {};
    QByteArray frame(n + overhead, Qt::Uninitialized); // every byte is written below
    char *out = frame.data();
    out[0] = 1;
    out[1] = site ? 1 : 0;
    memcpy(out + 2, keys.channel.constData(), secretSize);
    qToBigEndian<qint64>(time, out + 34);
    memcpy(out + 42, nonce.constData(), nonceSize);

    const Gcm ctx(key, bytes(out + 42), true);
    int length = 0;
    int last = 0;
    if (!ctx.get() || EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes(out), headerSize) != 1
        || EVP_EncryptUpdate(ctx.get(), bytes(out + headerSize), &length, bytes(plaintext), n) != 1 || length != n
        || EVP_EncryptFinal_ex(ctx.get(), bytes(out + headerSize + n), &last) != 1 || last != 0
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagSize, out + headerSize + n) != 1)
        return {};
    return frame;
}

QString open(const Keys &keys, bool site, const QByteArray &frame, qint64 now, QJsonObject *message)
{
    const QString refused = QStringLiteral("message");
    const int size = frame.size();
    if (size < minFrame || size > maxFrame || frame.at(0) != 1 || frame.at(1) != (site ? 0 : 1)
        || keys.channel.size() != secretSize
        || CRYPTO_memcmp(frame.constData() + 2, keys.channel.constData(), secretSize) != 0)
        return refused;
    const qint64 time = readTime(frame);
    if (time < now - maxAge || time > now + maxAhead)
        return refused;
    const QByteArray &key = keys.sender(!site);
    if (key.size() != secretSize)
        return refused;

    const int n = size - overhead;
    const char *in = frame.constData();
    QByteArray plain(n, Qt::Uninitialized); // written whole by the decryption, wiped after
    // The GCM control takes a writable buffer, the frame is the caller's.
    char tag[tagSize];
    memcpy(tag, in + size - tagSize, tagSize);
    const Gcm ctx(key, reinterpret_cast<const unsigned char *>(in + 42), false);
    int length = 0;
    int last = 0;
    const bool opened = ctx.get()
                        && EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes(frame), headerSize) == 1
                        && EVP_DecryptUpdate(ctx.get(), bytes(plain.data()),
                                             &length, reinterpret_cast<const unsigned char *>(in + headerSize), n) == 1
                        && length == n && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag) == 1
                        && EVP_DecryptFinal_ex(ctx.get(), bytes(plain.data() + n), &last) == 1 && last == 0;
    const bool read = opened && readMessage(plain, message);
    wipe(plain);
    return read ? QString() : refused;
}

bool readMessage(const QByteArray &plaintext, QJsonObject *message)
{
    // The peer's text goes through SafeJson: Qt's own parser never frees what a repeated key
    // held before.
    QJsonParseError error{};
    const QJsonDocument document = SafeJson::parse(plaintext, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    if (message)
        *message = document.object();
    return true;
}

QByteArray serialize(const QJsonObject &message)
{
    return CompactJson::write(message);
}

} // namespace detail

QByteArray secret()
{
    QByteArray bytes(secretSize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), secretSize) != 1)
        return {};
    return bytes;
}

QString code(const QByteArray &secret)
{
    if (secret.size() != secretSize)
        return {};
    return codePrefix
           + QString::fromLatin1(secret.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray parse(const QString &text)
{
    if (text.size() != codeLength || !text.startsWith(codePrefix))
        return {};
    const auto decoded = QByteArray::fromBase64Encoding(text.mid(codePrefix.size()).toLatin1(),
                                                        QByteArray::Base64UrlEncoding
                                                            | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != secretSize || code(decoded.decoded) != text)
        return {};
    return decoded.decoded;
}

bool validUrl(const QString &origin)
{
    static const QRegularExpression loopback(QStringLiteral("\\Ahttp://127\\.0\\.0\\.1:([1-9][0-9]{0,4})/?\\z"));
    static const QRegularExpression secure(QStringLiteral(
        "\\Ahttps://([a-zA-Z0-9.-]{1,253}|\\[[a-fA-F0-9:.]{2,45}\\])(?::([1-9][0-9]{0,4}))?/?\\z"));
    static const QRegularExpression letter(QStringLiteral("[A-Za-z]"));

    if (origin.size() > maxOrigin)
        return false;
    const QRegularExpressionMatch plain = loopback.match(origin);
    if (plain.hasMatch())
        return plain.captured(1).toInt() <= 65535;
    const QRegularExpressionMatch match = secure.match(origin);
    if (!match.hasMatch())
        return false;
    if (!match.captured(2).isEmpty() && match.captured(2).toInt() > 65535)
        return false;
    const QString host = match.captured(1);
    if (host.startsWith(QLatin1Char('['))) {
        QHostAddress address;
        return address.setAddress(host.mid(1, host.size() - 2))
               && address.protocol() == QAbstractSocket::IPv6Protocol;
    }
    QHostAddress address;
    if (address.setAddress(host))
        return address.protocol() == QAbstractSocket::IPv4Protocol && address.toString() == host;
    const QStringList labels = host.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    for (const QString &label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-'))
            || label.endsWith(QLatin1Char('-')))
            return false;
    }
    return labels.last().contains(letter);
}

Result exchange(const QString &origin, const QByteArray &secret, bool site, const QJsonObject &message)
{
    if (!validUrl(origin))
        return failure("url");
    if (secret.size() != secretSize)
        return failure("key");
    Keys keys;
    if (!derive(secret, keys))
        return failure("crypto");

    QByteArray plaintext = serialize(message);
    if (plaintext.size() < minMessage || plaintext.size() > maxMessage) {
        wipe(plaintext);
        return failure("size");
    }
    QByteArray nonce(nonceSize, '\0');
    const bool random = RAND_bytes(bytes(nonce.data()), nonceSize) == 1;
    const QByteArray frame =
        random ? seal(keys, site, plaintext, QDateTime::currentSecsSinceEpoch(), nonce) : QByteArray();
    wipe(plaintext);
    if (frame.isEmpty())
        return failure("crypto");

    const QByteArray url =
        origin.toLatin1() + (origin.endsWith(QLatin1Char('/')) ? QByteArray("v1/exchange") : QByteArray("/v1/exchange"));
    const bool secure = origin.startsWith(QLatin1String("https://"));
    std::unique_ptr<curl_slist, CurlFree> headers(curl_slist_append(nullptr, "Content-Type: application/octet-stream"));
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!headers || !curl)
        return failure("transport");
    CURL *c = curl.get();
    QByteArray reply;
    bool announced = false;
    const bool configured =
        curl_easy_setopt(c, CURLOPT_URL, url.constData()) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, secure ? "https" : "http") == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_PROXY, "") == CURLE_OK && curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 5500L) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 3500L) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maxFrame)) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_POST, 1L) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_POSTFIELDS, frame.constData()) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(frame.size())) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, header) == CURLE_OK
        && curl_easy_setopt(c, CURLOPT_HEADERDATA, &announced) == CURLE_OK;
    if (!configured)
        return failure("transport");
    // The system's CA bundle that libcurl was built with stays the trust anchor.
    if (secure
        && (curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) != CURLE_OK
            || curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) != CURLE_OK
            || curl_easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2)) != CURLE_OK))
        return failure("tls");

    const CURLcode performed = curl_easy_perform(c);
    if (performed == CURLE_SSL_CONNECT_ERROR || performed == CURLE_PEER_FAILED_VERIFICATION
        || performed == CURLE_SSL_CACERT_BADFILE)
        return failure("tls");
    long status = 0;
    if (performed != CURLE_OK || curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
        return failure("transport");
    curl.reset();

    if (status == 204) {
        if (!reply.isEmpty() || announced)
            return failure("server");
        Result result;
        result.ok = true;
        return result;
    }
    if (status == 429 || status == 503)
        return failure("limited");
    if (status != 200)
        return failure("server");
    Result result;
    if (!open(keys, site, reply, QDateTime::currentSecsSinceEpoch(), &result.data).isEmpty())
        return failure("message");
    result.ok = true;
    return result;
}

} // namespace LinkWire
