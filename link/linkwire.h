#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The farm link's wire: the invitation code of a 32-byte secret, the check of a relay origin,
// and one blocking exchange with the relay that posts this side's sealed frame for a channel
// and opens the frame the peer left for it. Keeps no state between calls; safe on any thread.
//
// Frame (both directions): version 1 | sender's direction (1 site, 0 operator) | channel id
// (32) | sender's Unix time (8, big-endian) | nonce (12) | AES-256-GCM ciphertext | tag (16).
// The first 54 bytes are the additional authenticated data.
namespace LinkWire {

struct Result {
    bool ok = false;    // the peer's frame was accepted, or nothing was waiting
    QJsonObject data;   // the peer's message; empty when nothing was waiting and on failure
    QString error;      // empty on success, else "url", "key", "crypto", "size", "transport",
                        // "tls", "limited", "server" or "message"
};

// 32 bytes of the cryptographic random generator; empty when it fails.
QByteArray secret();
// "QB-" and the 32 bytes in unpadded base64url (46 characters); null for any other length.
QString code(const QByteArray &secret);
// The 32 bytes of a code in exactly its canonical form, else empty.
QByteArray parse(const QString &text);
// Whether the text is an acceptable relay origin: https to a host name, canonical IPv4 or
// bracketed IPv6 with an optional port and one optional trailing "/", or plain http to
// 127.0.0.1 with a port.
bool validUrl(const QString &origin);
// Posts the message sealed under this side's key to origin + "/v1/exchange" and opens the
// peer's frame in the reply. site: this PC shares its farm.
Result exchange(const QString &origin, const QByteArray &secret, bool site, const QJsonObject &message);

// The pure halves of an exchange, for the exchange itself, tests, tools and benchmarks.
namespace detail {

constexpr int secretSize = 32;
constexpr int headerSize = 54;
constexpr int nonceSize = 12;
constexpr int tagSize = 16;
constexpr int overhead = headerSize + tagSize;
constexpr int minMessage = 2;
constexpr int maxMessage = 524288;
constexpr int minFrame = minMessage + overhead;
constexpr int maxFrame = maxMessage + overhead;
constexpr qint64 maxAge = 90;  // seconds a peer's frame may be older than this PC's clock
constexpr qint64 maxAhead = 30; // seconds it may be ahead

// The channel id and both direction keys of a secret. The keys are wiped on destruction;
// not copyable, so no shared copy of a key outlives it.
struct Keys {
    QByteArray channel;
    QByteArray site;
    QByteArray operatorKey;

    Keys() = default;
    ~Keys();
    Keys(const Keys &) = delete;
    Keys &operator=(const Keys &) = delete;

    const QByteArray &sender(bool fromSite) const { return fromSite ? site : operatorKey; }
};

// Overwrites the bytes with zeros in place (never through a detached copy).
void wipe(QByteArray &bytes);

// Derives the keys of a 32-byte secret; false (keys empty) when the secret has another length
// or HMAC fails.
bool derive(const QByteArray &secret, Keys &keys);

// The frame of a plaintext of 2..524288 bytes sent by the given side at Unix time with the
// 12-byte nonce; empty when an argument is out of range or the cipher fails.
QByteArray seal(const Keys &keys, bool site, const QByteArray &plaintext, qint64 time, const QByteArray &nonce);

// Opens a frame received by the given side (site: the receiver is the site) at Unix time now:
// empty and *message set when every check passes, else "message".
QString open(const Keys &keys, bool site, const QByteArray &frame, qint64 now, QJsonObject *message);

// The message in an opened frame's plaintext: true and *message set when it is a JSON object
// (a repeated key keeps its later value, as with Qt's parser), else false.
bool readMessage(const QByteArray &plaintext, QJsonObject *message);

// The message as the exchange sends it: compact JSON, UTF-8.
QByteArray serialize(const QJsonObject &message);

} // namespace detail
} // namespace LinkWire
