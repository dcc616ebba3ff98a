#pragma once

#include <QByteArray>
#include <QString>

// The key agreement of a pairing: X25519 over the two PCs' own key pairs, the link key made
// from the shared secret with the invitation secret as salt, and the 8-digit code the two
// people compare by phone. Pure functions; safe on any thread.
namespace LinkPairing {

constexpr int keySize = 32;
// Both PCs must use the same labels (ASCII, no terminator).
inline constexpr char pairingLabel[] = "quilbex/v1/pairing/x25519"; // 25 bytes
inline constexpr char confirmLabel[] = "quilbex/v1/confirm";        // 18 bytes

// The X25519 public key of a 32-byte private key; empty for another length or on failure.
QByteArray publicKey(const QByteArray &privateKey);

// The X25519 shared secret of an own private key and the peer's public key; empty when either
// is not 32 bytes, the derivation fails or the result is all zeros (a low-order peer key).
QByteArray sharedSecret(const QByteArray &privateKey, const QByteArray &peerPublic);

// HKDF-SHA256 with salt = invite, input = shared, info = pairing label | site public |
// operator public, 32 bytes. Empty when an input is not 32 bytes or HMAC fails. The shared
// secret is wiped (emptied) as soon as the pseudo-random key is made.
QByteArray linkKey(const QByteArray &invite, QByteArray &shared, const QByteArray &sitePublic,
                   const QByteArray &operatorPublic);

// The whole agreement of one side: empty when any part is not 32 bytes, the peer's key equals
// this side's own, or the shared secret is unusable. The shared secret is wiped as soon as the
// pseudo-random key is made. site: this side is the site (own public key is the site's).
QByteArray agree(const QByteArray &invite, const QByteArray &privateKey, const QByteArray &ownPublic,
                 const QByteArray &peerPublic, bool site);

// The 8 decimal digits both PCs show for a link key; empty for a key that is not 32 bytes.
QString pin(const QByteArray &key);

// Overwrites the bytes with zeros in place and empties the array.
void wipe(QByteArray &bytes);

} // namespace LinkPairing
