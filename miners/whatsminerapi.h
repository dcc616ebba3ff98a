#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

class QJsonValue;

// Checks shared by everything that talks to WhatsMiner miners.
namespace WhatsMinerApi {

enum MiningState { unknown = 0, mining = 1, stopped = 2 };

// True for a private (192.168/16, 10/8, 172.16/12) or loopback IPv4 address.
bool isLocalIpv4(const QString &address);

// The API-write switch of a "get.device.info" msg object: 1 on, 0 off, -1 not reported,
// -2 invalid or contradictory.
int apiSwitch(const QJsonObject &info);

// Whether the miner's mining service runs: "status" on 4028 and, when allowed, API v3's
// device information on 4433. At most two requests of 1800 ms.
int readMiningState(const QString &address, bool allowV3);

// The password WhatsMiner firmware ships with. A write session refuses it (status 3) before
// any authenticated request is sent, so a miner is never controlled with its factory login.
inline constexpr char factoryPassword[] = "qorvy";

// One authenticated API write session with a WhatsMiner. The constructor performs the
// handshake once: the API v3 probe on 4433 ({"cmd":"get.device.info","param":"system,salt"})
// and, when the miner does not speak v3, the API v2 token request on 4028 ("get_token").
// send then issues write commands in the protocol the handshake chose. Used by one thread;
// the password, the v2 key and the v2 sign are wiped when the session ends.
class WriteSession {
public:
    // Session status (0 to 3) and results of send (0 to 5).
    enum Code {
        ready = 0,
        accepted = 0,
        unusable = 1,
        writesOff = 2,
        credentialsRefused = 3,
        minerError = 4,
        noReply = 5,
    };

    // Blocking: up to two requests of 1800 ms. The outcome is status.
    WriteSession(const QString &address, const QString &user, const QString &password);
    ~WriteSession();
    WriteSession(const WriteSession &) = delete;
    WriteSession &operator=(const WriteSession &) = delete;

    // Sends one write command: the v3 command with its parameter on a v3 session, the v2
    // command with its fields in the encrypted envelope on a v2 session; the other
    // protocol's arguments are ignored. Returns status unchanged when it is not 0, else
    // 0 accepted, 2 API writes off, 3 credentials refused, 4 error reply (or no envelope),
    // 5 no reply. Blocking: one request with the given timeout.
    int send(const QString &v3Command, const QJsonValue &v3Param, const QString &v2Command,
             QJsonObject v2Fields, int timeoutMs) const;

    QString ip;          // the miner's address as given
    QString account;     // v3 account: the user name, "super" for "admin"
    QByteArray password; // v3 only, UTF-8
    QByteArray salt;     // from the v3 probe
    QByteArray key;      // v2 only: the 32-byte AES-256 key
    QByteArray sign;     // v2 only: the 22-character sign sent as "token"
    qint64 when = 0;     // the miner's clock from the v3 probe, sent as "ts"
    bool v3 = false;     // the miner answered the v3 probe
    int status = unusable;

private:
    int sendV3(const QString &command, const QJsonValue &param, int timeoutMs) const;
    int sendV2(const QString &command, QJsonObject fields, int timeoutMs) const;
};

namespace detail {
// The MD5-crypt ("$1$") hash of password with the first 8 bytes of salt: only the 22 hash
// characters, without the "$1$salt$" prefix.
QByteArray md5Crypt(const QByteArray &password, const QByteArray &salt);

// AES-256-ECB of the v2 envelope with zero padding: encrypting appends 1 to 16 zero bytes;
// decrypting cuts the plaintext at its first zero byte. Empty on any failure (a key that is
// not 32 bytes, a length that is 0 or no multiple of 16).
QByteArray legacyCipher(QByteArray data, const QByteArray &key, bool encrypt);

// SHA-256 of bytes (32 raw bytes).
QByteArray sha256(const QByteArray &bytes);

// The v3 token: the first 8 Base64 characters of SHA-256(command, password, salt, ts).
QByteArray v3Token(const QString &command, const QByteArray &password, const QByteArray &salt, qint64 ts);

// The text of the "time" member of a get_token reply whose last 4 bytes enter the sign:
// a string as it is, an integral number in decimal, anything else empty.
QByteArray tokenTime(const QJsonValue &time);

// One flag value as a mining state; stoppedWhenTrue for flags such as "mineroff".
int flag(const QJsonValue &value, bool stoppedWhenTrue);
} // namespace detail

} // namespace WhatsMinerApi
