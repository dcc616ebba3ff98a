/*
 * Runs an HTTPS session with a miner's web panel over one libcurl easy handle. Luci::login sets
 * the lasting options on the handle, stores the origin and posts the credentials through
 * Luci::request, which later page fetches use too; without an origin, request returns status 0 at
 * once. Each transfer writes into its own Reply through receive, which enforces the size limit.
 * For pinning, peerPin takes the certificate from the finished login and detail::publicKeyPin
 * hashes its key. Encoded form bodies and multipart values are wiped after sending.
 */
#include "lucihttp.h"

#include "dataprotect.h"
#include "minerrpc.h"
#include "pools.h"
#include "whatsminerapi.h"

#include <QHostAddress>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace LuciHttp {
namespace {

constexpr long connectTimeoutMs = 3200;
constexpr long pageTimeoutMs = 7000;
constexpr long logTimeoutMs = 25000;
constexpr int pinLength = 32;

struct BioDeleter {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
struct X509Deleter {
    void operator()(X509 *cert) const { X509_free(cert); }
};
struct MimeDeleter {
    void operator()(curl_mime *mime) const { curl_mime_free(mime); }
};

// A private or loopback IPv4 address written in its canonical dotted form, so the origin
// holds nothing but the address.
bool plainLocalAddress(const QString &ip)
{
    QHostAddress host;
    return WhatsMinerApi::isLocalIpv4(ip) && host.setAddress(ip) && host.toString() == ip;
}

// curl_easy_setopt is variadic and reads a long for numeric options. This overload converts an int
// argument first, which a direct call would not do.
bool set(CURL *h, CURLoption option, long value)
{
    return curl_easy_setopt(h, option, value) == CURLE_OK;
}

bool set(CURL *h, CURLoption option, const char *value)
{
    return curl_easy_setopt(h, option, value) == CURLE_OK;
}

// The panel's key from the certificate information of the connection that just logged in:
// the first certificate's first "Cert:" entry, in PEM form.
QByteArray peerPin(CURL *h)
{
    // The list belongs to the handle and must not be freed here. It is filled during the
    // handshake, so CURLOPT_CERTINFO has to be on before the connection is made.
    curl_certinfo *info = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CERTINFO, &info) != CURLE_OK || !info || info->num_of_certs < 1 || !info->certinfo)
        return {};
    for (const curl_slist *entry = info->certinfo[0]; entry; entry = entry->next) {
        const QByteArray text(entry->data);
        if (text.startsWith("Cert:"))
            return detail::publicKeyPin(text.mid(5));
    }
    return {};
}

// One multipart value, read by the library through readPart and seekPart.
struct PartSource {
    QByteArray bytes;
    // Stays between 0 and bytes.size(), which keeps the unsigned subtraction in readPart from
    // wrapping.
    qint64 offset = 0;
};

size_t readPart(char *buffer, size_t size, size_t count, void *arg)
{
    auto *source = static_cast<PartSource *>(arg);
    const size_t room = size * count; // the library asks for at most its buffer size
    const size_t left = size_t(source->bytes.size() - source->offset);
    // A value of 10 bytes read through a 4-byte buffer goes out as 4, 4 and 2, then 0, which ends
    // the part.
    const size_t n = std::min(room, left);
    std::memcpy(buffer, source->bytes.constData() + source->offset, n);
    source->offset += qint64(n);
    return n;
}

int seekPart(void *arg, curl_off_t offset, int origin)
{
    auto *source = static_cast<PartSource *>(arg);
    // The library seeks when it has to send the body again, for example after a reused connection
    // turned out to be closed. An offset equal to the size is valid and means the end.
    if (origin != SEEK_SET || offset < 0 || offset > source->bytes.size())
        return CURL_SEEKFUNC_CANTSEEK;
    source->offset = qint64(offset);
    return CURL_SEEKFUNC_OK;
}

} // namespace

namespace detail {

QByteArray urlEncoded(const QMap<QString, QString> &fields)
{
    static const char hex[] = "0123456789ABCDEF";
    // Written straight into a buffer reserved up front, so the text holding a password is
    // never reallocated or copied, which would leave an unwiped copy behind.
    int size = 0;
    // The 2 covers "=" and "&". A surrogate pair needs 4 UTF-8 bytes for two units, so 12
    // characters against the 18 reserved.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        size += 9 * (it.key().size() + it.value().size()) + 2; // 3 UTF-8 bytes per unit, 3 characters per byte
    QByteArray body;
    body.reserve(size);
    auto encode = [&body](const QString &text) {
        QByteArray bytes = text.toUtf8();
        for (const char c : std::as_const(bytes)) {
            // The shift and mask below need an unsigned value, as a negative char would index
            // outside hex. The bytes C3 A9 become %C3%A9, and a space becomes %20 rather than "+".
            const auto u = static_cast<unsigned char>(c);
            const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
                || c == '.' || c == '_' || c == '~';
            if (unreserved) {
                body.append(c);
            } else {
                body.append('%');
                body.append(hex[u >> 4]);
                body.append(hex[u & 0xf]);
            }
        }
        DataProtect::wipe(bytes);
    };
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        if (!body.isEmpty())
            body.append('&');
        encode(it.key());
        body.append('=');
        encode(it.value());
    }
    return body;
}

QByteArray publicKeyPin(const QByteArray &pem)
{
    // The BIO reads the caller's bytes in place, so pem must outlive it.
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    if (!bio)
        return {};
    std::unique_ptr<X509, X509Deleter> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    // This pointer is owned by cert and is not freed separately.
    X509_PUBKEY *key = cert ? X509_get_X509_PUBKEY(cert.get()) : nullptr;
    if (!key)
        return {};
    // A null pointer makes i2d_X509_PUBKEY allocate the buffer, which is released with
    // OPENSSL_free below on both outcomes of the digest. Hashing the key instead of the
    // certificate keeps the pin valid when a certificate is renewed with the same key.
    unsigned char *der = nullptr;
    const int length = i2d_X509_PUBKEY(key, &der);
    if (length <= 0 || !der)
        return {};
    QByteArray pin(EVP_MAX_MD_SIZE, '\0');
    unsigned int digestLength = 0;
    const bool ok = EVP_Digest(der, size_t(length), reinterpret_cast<unsigned char *>(pin.data()), &digestLength,
                               EVP_sha256(), nullptr) == 1;
    OPENSSL_free(der);
    if (!ok || digestLength != pinLength)
        return {};
    pin.resize(pinLength);
    return pin;
}

QByteArray pinOption(const QByteArray &pin)
{
    // The 32 bytes give 44 Base64 characters, so the option is 52 characters long.
    return QByteArrayLiteral("sha256//") + pin.toBase64();
}

} // namespace detail

size_t receive(char *data, size_t size, size_t count, void *target)
{
    auto *reply = static_cast<Reply *>(target);
    // Dividing avoids the overflow that size * count could run into before it is checked.
    if (size == 0 || count > std::numeric_limits<size_t>::max() / size)
        return 0;
    const size_t bytes = size * count;
    const size_t have = size_t(reply->body.size());
    const size_t limit = size_t(std::max(reply->limit, 0));
    // Comparing with the room left avoids a sum that could wrap. With a limit of 1048576 and
    // 1048000 bytes held, a block of 576 fits and one of 577 is refused whole. Since the limit is
    // an int, the cast below cannot truncate.
    if (have > limit || bytes > limit - have)
        return 0;
    reply->body.append(data, int(bytes));
    return bytes;
}

// Checks the address, prepares the handle, posts the form and maps the HTTP status to a Login
// value. The order matters: source binding and a known pin have to be in place before the first
// handshake.
int Luci::login(const Pools::Target &target, QByteArray *pin)
{
    CURL *h = handle.get();
    if (!h || !plainLocalAddress(target.ip))
        return noAnswer;
    origin = QByteArrayLiteral("https://") + target.ip.toLatin1();

    const QByteArray source = MinerRpc::lanSource(target.ip).toLatin1();
    // An empty source leaves the choice of interface to the system; one that is found but refused
    // stops the login before anything is sent.
    if (!source.isEmpty() && !set(h, CURLOPT_INTERFACE, source.constData()))
        return noAnswer;

    // Cookies in memory only, no proxy, no redirects, HTTPS only with TLS 1.2 or later. The
    // certificate is self-signed, so neither it nor the host name is checked; the pin below
    // is what identifies the panel.
    set(h, CURLOPT_COOKIEFILE, "");
    set(h, CURLOPT_PROXY, "");
    set(h, CURLOPT_FOLLOWLOCATION, 0L);
    set(h, CURLOPT_PROTOCOLS_STR, "https");
    set(h, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    set(h, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
    set(h, CURLOPT_TIMEOUT_MS, pageTimeoutMs);
    set(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &receive);
    set(h, CURLOPT_SSL_VERIFYHOST, 0L);
    set(h, CURLOPT_SSL_VERIFYPEER, 0L);

    // Recorded now, because *pin is overwritten after the login.
    const bool capture = pin && pin->isEmpty();
    if (pin) {
        if (pin->size() == pinLength) {
            const QByteArray option = detail::pinOption(*pin);
            if (!set(h, CURLOPT_PINNEDPUBLICKEY, option.constData()))
                return badPin;
        } else if (!capture) {
            return badPin;
        }
        set(h, CURLOPT_CERTINFO, 1L);
    }

    const QMap<QString, QString> form{{QStringLiteral("luci_username"), target.user},
                                      {QStringLiteral("luci_password"), target.password}};
    const int status = request(base, form, false, false).status;
    // These statuses say nothing about the credentials, so they are kept apart from a rejection. A
    // 200 or 403 falls through to rejected.
    if (status == 0 || status == 408 || status == 429 || status >= 500)
        return noAnswer;
    if (status != 302 && status != 303)
        return rejected;
    if (!capture)
        return loggedIn;

    *pin = peerPin(h);
    // peerPin yields 32 bytes or nothing. Setting the option now affects later handshakes,
    // including those request makes with fresh.
    if (pin->size() != pinLength)
        return pinUnavailable;
    const QByteArray option = detail::pinOption(*pin);
    return set(h, CURLOPT_PINNEDPUBLICKEY, option.constData()) ? loggedIn : pinUnavailable;
}

// Reconfigures the shared handle for one transfer. Whatever a previous call may have changed is
// set again here, and pointers to local data are withdrawn before returning.
Reply Luci::request(const QString &path, const QMap<QString, QString> &fields, bool multipart, bool fresh)
{
    Reply reply;
    CURL *h = handle.get();
    if (!h || origin.isEmpty())
        return reply;
    const QByteArray url = origin + path.toLatin1();

    // A POST to the log path keeps the ordinary page limits.
    const bool log = fields.isEmpty() && path == logPath;
    if (log)
        reply.limit = logLimit;
    set(h, CURLOPT_TIMEOUT_MS, log ? logTimeoutMs : pageTimeoutMs);
    // Lets an announced log length above the limit fail early. The 0 removes the limit a previous
    // log request left on the handle; receive still caps the page.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(log ? logLimit : 0));
    set(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    set(h, CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);

    auto perform = [&] {
        long code = 0;
        // The status is stored after a complete transfer only, so a broken one reads as 0 even if
        // headers and part of the body arrived.
        if (curl_easy_perform(h) == CURLE_OK && curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK)
            reply.status = int(code);
    };

    if (fields.isEmpty()) {
        set(h, CURLOPT_HTTPGET, 1L);
        perform();
    } else if (!multipart) {
        QByteArray body = detail::urlEncoded(fields);
        // The library does not copy POSTFIELDS, so body must live through perform. The pointer is
        // withdrawn before the buffer is wiped.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.constData());
        perform();
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, static_cast<const char *>(nullptr));
        DataProtect::wipe(body);
    } else {
        // The parts read their values from buffers of ours, which are wiped afterwards;
        // data handed to the library would be copied and freed unwiped.
        std::vector<PartSource> sources(size_t(fields.size()));
        std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(h));
        bool built = bool(mime);
        size_t i = 0;
        for (auto it = fields.cbegin(); built && it != fields.cend(); ++it, ++i) {
            const QByteArray name = it.key().toUtf8();
            // The callbacks receive a pointer to this element, so the vector is sized once and
            // must not grow while the form exists.
            sources[i].bytes = it.value().toUtf8();
            curl_mimepart *part = curl_mime_addpart(mime.get());
            built = part && curl_mime_name(part, name.constData()) == CURLE_OK
                && curl_mime_data_cb(part, curl_off_t(sources[i].bytes.size()), &readPart, &seekPart, nullptr, &sources[i])
                    == CURLE_OK;
        }
        if (built && curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get()) == CURLE_OK) {
            perform();
            curl_easy_setopt(h, CURLOPT_MIMEPOST, static_cast<curl_mime *>(nullptr));
        }
        // The form goes first, because its parts still refer to the buffers wiped next.
        mime.reset();
        for (PartSource &source : sources)
            DataProtect::wipe(source.bytes);
    }
    // The handle outlives this call, and reply is a local it must no longer point to.
    curl_easy_setopt(h, CURLOPT_WRITEDATA, static_cast<void *>(nullptr));
    return reply;
}

} // namespace LuciHttp
