/*
 * Derives the same 32-byte link key on both sides of a pairing and turns it into digits for people
 * to compare. agree() checks the parts, gets the X25519 secret from sharedSecret() and puts the
 * two public keys in site-first order for linkKey(), which runs two HMAC steps over them. pin()
 * then makes the digits from that key with a further HMAC under a different label. Failure travels
 * as an empty result, so a caller has to test for empty before using one.
 */
#include "linkpairing.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>

namespace LinkPairing {
namespace {

const unsigned char *bytes(const QByteArray &array)
{
    return reinterpret_cast<const unsigned char *>(array.constData());
}

struct KeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_PKEY_CTX *context) const { EVP_PKEY_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Context = std::unique_ptr<EVP_PKEY_CTX, ContextFree>;

// HMAC-SHA256 of message under key; empty on failure.
QByteArray hmac(const QByteArray &key, const QByteArray &message)
{
    // HMAC gets room for the largest digest OpenSSL has; the array is then cut to the 32 bytes
    // SHA-256 gives.
    QByteArray out(EVP_MAX_MD_SIZE, '\0');
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.constData(), key.size(), bytes(message), static_cast<size_t>(message.size()),
              reinterpret_cast<unsigned char *>(out.data()), &length)
        || length != keySize) {
        wipe(out);
        return {};
    }
    out.resize(keySize);
    return out;
}

bool allZero(const QByteArray &array)
{
    unsigned char any = 0;
    // ORs the whole array instead of stopping at the first non-zero byte, so the time taken does
    // not depend on the content.
    for (const char byte : array)
        any = static_cast<unsigned char>(any | static_cast<unsigned char>(byte));
    return any == 0;
}

} // namespace

void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

QByteArray publicKey(const QByteArray &privateKey)
{
    if (privateKey.size() != keySize)
        return {};
    const Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes(privateKey), keySize));
    if (!key)
        return {};
    QByteArray out(keySize, '\0');
    size_t length = keySize;
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char *>(out.data()), &length) != 1
        || length != keySize)
        return {};
    return out;
}

QByteArray sharedSecret(const QByteArray &privateKey, const QByteArray &peerPublic)
{
    if (privateKey.size() != keySize || peerPublic.size() != keySize)
        return {};
    const Key own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes(privateKey), keySize));
    const Key peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(peerPublic), keySize));
    if (!own || !peer)
        return {};
    const Context context(EVP_PKEY_CTX_new(own.get(), nullptr));
    QByteArray out(keySize, '\0');
    size_t length = keySize;
    // OpenSSL refuses an all-zero result itself; the check below holds whatever it does.
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 || EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1
        || EVP_PKEY_derive(context.get(), reinterpret_cast<unsigned char *>(out.data()), &length) != 1
        || length != keySize || allZero(out)) {
        wipe(out);
        return {};
    }
    return out;
}

QByteArray linkKey(const QByteArray &invite, QByteArray &shared, const QByteArray &sitePublic,
                   const QByteArray &operatorPublic)
{
    if (invite.size() != keySize || shared.size() != keySize || sitePublic.size() != keySize
        || operatorPublic.size() != keySize) {
        wipe(shared);
        return {};
    }
    // Extract step: the invitation is the HMAC key and the secret the message, so both are needed
    // to reach the same link key.
    QByteArray prk = hmac(invite, shared);
    wipe(shared);
    if (prk.isEmpty())
        return {};
    // Expand step: one block is enough for 32 bytes, hence the single counter byte 1. The message
    // is 25 + 32 + 32 + 1 = 90 bytes.
    QByteArray key = hmac(prk, QByteArray(pairingLabel) + sitePublic + operatorPublic + '\x01');
    wipe(prk);
    return key;
}

QByteArray agree(const QByteArray &invite, const QByteArray &privateKey, const QByteArray &ownPublic,
                 const QByteArray &peerPublic, bool site)
{
    if (invite.size() != keySize || privateKey.size() != keySize || ownPublic.size() != keySize
        || peerPublic.size() != keySize || ownPublic == peerPublic)
        return {};
    QByteArray shared = sharedSecret(privateKey, peerPublic);
    if (shared.isEmpty())
        return {};
    // The two sides differ in which key is their own, so the site's goes first on both; a swapped
    // order would give two different link keys.
    return site ? linkKey(invite, shared, ownPublic, peerPublic) : linkKey(invite, shared, peerPublic, ownPublic);
}

QString pin(const QByteArray &key)
{
    if (key.size() != keySize)
        return {};
    QByteArray mac = hmac(key, QByteArray(confirmLabel));
    if (mac.size() != keySize)
        return {};
    quint64 number = 0;
    // Takes the first six MAC bytes, high byte first: 00 00 00 00 01 02 makes 258, shown as
    // 00000258. The remainder keeps it to eight digits and the padding keeps leading zeros.
    for (int i = 0; i < 6; ++i)
        number = (number << 8) | static_cast<unsigned char>(mac.at(i));
    wipe(mac);
    return QStringLiteral("%1").arg(number % 100000000ULL, 8, 10, QLatin1Char('0'));
}

} // namespace LinkPairing
