/*
 * Makes short-lived certificates as PEM text and runs the server side of TLS over a Stream instead
 * of a socket. make builds and signs each key pair, and serverContext turns one into an OpenSSL
 * context. TlsServer gives OpenSSL two memory BIOs: fill puts received ciphertext into one and
 * flush sends what gathers in the other. OpenSSL does no socket I/O itself, so handshake, read and
 * write must move those bytes between its calls.
 */
#include "simtls.h"

#include "simlistener.h"

#include <QHostAddress>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace Sim {
namespace {

// The pointer leads into the BIO's own memory and has no ending zero, so the text is copied by
// length and stays valid after BIO_free.
QByteArray bioText(BIO *bio)
{
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(length));
}

QString endpoint(int fd, bool peer)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    auto *raw = reinterpret_cast<sockaddr *>(&address);
    if ((peer ? getpeername(fd, raw, &length) : getsockname(fd, raw, &length)) != 0 || address.sin_family != AF_INET)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return QStringLiteral("%1:%2").arg(QLatin1String(text)).arg(ntohs(address.sin_port));
}

void addExtension(X509 *cert, X509 *issuer, int nid, const QByteArray &value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context lets the "hash" value find the subject's public key, so the key must be set on
    // the certificate before this is called.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.constData());
    if (extension)
        X509_add_ext(cert, extension, -1);
    // X509_add_ext stores a copy, so the extension is still owned here; freeing null does nothing.
    X509_EXTENSION_free(extension);
}

// A certificate for commonName signed by the issuer (itself when issuer is null), with the
// extensions that make it an authority or a server certificate for the names.
KeyPair make(const QString &commonName, const KeyPair *issuer, bool authority, const QStringList &names)
{
    KeyPair pair;
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *cert = X509_new();
    BIO *keyBio = BIO_new(BIO_s_mem());
    BIO *certBio = BIO_new(BIO_s_mem());
    X509 *issuerCert = nullptr;
    EVP_PKEY *issuerKey = nullptr;
    if (issuer) {
        BIO *in = BIO_new_mem_buf(issuer->certPem.constData(), int(issuer->certPem.size()));
        issuerCert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
        BIO_free(in);
        in = BIO_new_mem_buf(issuer->keyPem.constData(), int(issuer->keyPem.size()));
        issuerKey = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
        BIO_free(in);
    }
    // If a key, certificate or BIO could not be made or read, the body is skipped and an empty
    // pair is returned; the free calls below accept null.
    if (key && cert && keyBio && certBio && (!issuer || (issuerCert && issuerKey))) {
        // The version field counts from zero, so 2 means X.509 version 3, the one that allows
        // extensions.
        X509_set_version(cert, 2);
        unsigned char serial[8];
        RAND_bytes(serial, sizeof serial);
        // DER puts a zero byte before a positive number whose top bit is set; clearing the bit
        // keeps the serial within 8 bytes.
        serial[0] &= 0x7f;
        BIGNUM *number = BN_bin2bn(serial, sizeof serial, nullptr);
        BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert));
        BN_free(number);
        // Starting an hour ago keeps the certificate valid for a peer whose clock runs slightly
        // behind; it ends seven days from now.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
        X509_set_pubkey(cert, key);
        X509_NAME *name = X509_get_subject_name(cert);
        const QByteArray cn = commonName.toUtf8();
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(cn.constData()),
                                   int(cn.size()), -1, 0);
        // Without an issuer the certificate names itself, so this must follow the CN entry: the
        // name is copied as it stands here.
        X509_set_issuer_name(cert, issuerCert ? X509_get_subject_name(issuerCert) : name);
        X509 *signer = issuerCert ? issuerCert : cert;
        if (authority) {
            addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
            addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
            addExtension(cert, signer, NID_subject_key_identifier, "hash");
        } else if (!names.isEmpty()) {
            QStringList entries;
            for (const QString &host : names)
                entries << (QHostAddress(host).isNull() ? QStringLiteral("DNS:") : QStringLiteral("IP:")) + host;
            addExtension(cert, signer, NID_basic_constraints, "CA:FALSE");
            addExtension(cert, signer, NID_ext_key_usage, "serverAuth");
            addExtension(cert, signer, NID_subject_alt_name, entries.join(QLatin1Char(',')).toLatin1());
        }
        // Signing comes last because the signature covers every field and extension set above. The
        // pair is filled only when signing and both PEM writes succeed, so it never holds a key
        // without its certificate.
        if (X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256()) > 0
            && PEM_write_bio_PrivateKey(keyBio, key, nullptr, nullptr, 0, nullptr, nullptr)
            && PEM_write_bio_X509(certBio, cert)) {
            pair.keyPem = bioText(keyBio);
            pair.certPem = bioText(certBio);
        }
    }
    BIO_free(keyBio);
    BIO_free(certBio);
    X509_free(cert);
    X509_free(issuerCert);
    EVP_PKEY_free(key);
    EVP_PKEY_free(issuerKey);
    return pair;
}

} // namespace

KeyPair KeyPair::generate(const QString &commonName)
{
    return make(commonName, nullptr, false, {});
}

KeyPair KeyPair::authority(const QString &commonName)
{
    return make(commonName, nullptr, true, {});
}

// The first name also becomes the common name; all of them go into the subject alternative names.
KeyPair KeyPair::issue(const KeyPair &authority, const QStringList &names)
{
    return make(names.value(0), &authority, false, names);
}

// The caller owns the returned context and must free it; null means the PEM text could not be
// loaded. The context takes its own references to key and certificate, so the local ones are freed
// either way. With the certificate loaded first, OpenSSL refuses a private key that does not
// belong to it.
ssl_ctx_st *KeyPair::serverContext() const
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    BIO *keyBio = BIO_new_mem_buf(keyPem.constData(), int(keyPem.size()));
    BIO *certBio = BIO_new_mem_buf(certPem.constData(), int(certPem.size()));
    EVP_PKEY *key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    X509 *cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    if (!(ctx && key && cert && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1)) {
        SSL_CTX_free(ctx);
        ctx = nullptr;
    }
    EVP_PKEY_free(key);
    X509_free(cert);
    BIO_free(keyBio);
    BIO_free(certBio);
    return ctx;
}

// The functions refer to the connection, so the stream must not be used after it is gone. Close,
// time-out, error and stop all become a plain false from read.
Stream Stream::of(Connection &connection)
{
    Stream stream;
    stream.read = [&connection](QByteArray &into, int timeoutMs) {
        return connection.read(into, timeoutMs) == Connection::data;
    };
    stream.write = [&connection](const QByteArray &bytes) { return connection.write(bytes); };
    stream.pause = [&connection](int ms) { return connection.pause(ms); };
    stream.peer = endpoint(connection.fd(), true);
    stream.local = endpoint(connection.fd(), false);
    return stream;
}

TlsServer::TlsServer(SSL_CTX *ctx, Stream &stream, int readTimeoutMs)
    : m_ssl(SSL_new(ctx)), m_stream(stream), m_readTimeoutMs(readTimeoutMs)
{
    BIO *in = BIO_new(BIO_s_mem());
    BIO *out = BIO_new(BIO_s_mem());
    m_out = out;
    // Ownership of both BIOs passes to the SSL object, so m_in and m_out are only borrowed and
    // SSL_free releases them. An empty memory BIO reports a retry rather than an end of data,
    // which is why SSL_ERROR_WANT_READ below means that fill is needed.
    SSL_set_bio(m_ssl, in, out);
    m_in = in;
    SSL_set_accept_state(m_ssl);
}

TlsServer::~TlsServer()
{
    SSL_free(m_ssl);
}

QString TlsServer::serverName() const
{
    const char *name = SSL_get_servername(m_ssl, TLSEXT_NAMETYPE_host_name);
    return name ? QString::fromLatin1(name) : QString();
}

bool TlsServer::handshake()
{
    for (;;) {
        const int r = SSL_do_handshake(m_ssl);
        // Sent before the result is looked at: a failed step may have left an alert for the peer,
        // and the last successful one may leave messages the peer still needs.
        if (!flush())
            return false;
        if (r == 1)
            return true;
        if (SSL_get_error(m_ssl, r) != SSL_ERROR_WANT_READ || !fill())
            return false;
    }
}

// Returns after the first piece of decrypted data, up to 16384 bytes; what is left stays in the
// SSL object for the next call. An orderly TLS close gives false, as a time-out does.
bool TlsServer::read(QByteArray &into)
{
    char buffer[16384];
    for (;;) {
        const int r = SSL_read(m_ssl, buffer, int(sizeof buffer));
        if (r > 0) {
            into.append(buffer, r);
            return true;
        }
        // Reading can itself produce output, such as the answer to a key update, so it is sent
        // before waiting for the peer.
        if (SSL_get_error(m_ssl, r) != SSL_ERROR_WANT_READ || !flush() || !fill())
            return false;
    }
}

bool TlsServer::write(const QByteArray &bytes)
{
    int done = 0;
    while (done < bytes.size()) {
        // Limiting each step bounds the ciphertext held in memory before flush: 150000 bytes go in
        // as 65536, 65536 and 18928.
        const int r = SSL_write(m_ssl, bytes.constData() + done, std::min(int(bytes.size()) - done, 65536));
        if (r <= 0)
            return false;
        done += r;
        if (!flush())
            return false;
    }
    return true;
}

bool TlsServer::flush()
{
    char buffer[16384];
    while (BIO_ctrl_pending(m_out) > 0) {
        const int n = BIO_read(m_out, buffer, int(sizeof buffer));
        if (n <= 0 || !m_stream.write(QByteArray(buffer, n)))
            return false;
    }
    return true;
}

bool TlsServer::fill()
{
    QByteArray bytes;
    // One read may bring only part of a TLS record; the callers loop until OpenSSL has enough.
    // Success without bytes counts as failure, since otherwise they could loop without progress.
    if (!m_stream.read(bytes, m_readTimeoutMs) || bytes.isEmpty())
        return false;
    return BIO_write(m_in, bytes.constData(), int(bytes.size())) == bytes.size();
}

} // namespace Sim
