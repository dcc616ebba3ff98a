/*
 * Asks a miner on the local network whether it is mining, and sends it authenticated write
 * commands over one of two protocols. Both paths stop before any request when isLocalIpv4 rejects
 * the address. WriteSession does its handshake in the constructor, keeps the derived credentials
 * and a status, and send then picks sendV3 or sendV2 by what the handshake found. The detail
 * functions turn password, salts and clock into tokens and keys. Failures travel as empty byte
 * arrays or status codes, so callers must check the result.
 */
#include "whatsminerapi.h"

#include "dataprotect.h"
#include "minerrpc.h"
#include "safejson.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonValue>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace WhatsMinerApi {
namespace {

constexpr int commandTimeout = 1800;
constexpr int v2WritesOff = 45;
constexpr int v2Accepted = 131;
constexpr int v2BadCredentials = 135;
constexpr int v3BadCredentials = -4;
constexpr int aesBlock = 16;
constexpr int aesKeyLength = 32;

struct DigestDeleter {
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};
struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// A digest over several pieces; on any library failure the result is empty.
class Digest {
public:
    // ok reads ctx, so ctx must stay declared ahead of it: members are initialised in declaration
    // order.
    explicit Digest(const EVP_MD *md) : ctx(EVP_MD_CTX_new()), ok(ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1) {}

    Digest &add(const char *data, int length)
    {
        // After a failure ok stays false and later pieces are ignored, so a chain of add calls
        // needs one check, in result. Empty pieces are skipped, which lets md5 pass on its unused
        // default arguments.
        if (ok && length > 0)
            ok = EVP_DigestUpdate(ctx.get(), data, size_t(length)) == 1;
        return *this;
    }
    Digest &add(const QByteArray &bytes) { return add(bytes.constData(), bytes.size()); }

    QByteArray result()
    {
        QByteArray out(EVP_MAX_MD_SIZE, '\0');
        unsigned int length = 0;
        if (!ok || EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &length) != 1)
            return {};
        out.resize(int(length));
        return out;
    }

private:
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx;
    bool ok;
};

QByteArray md5(const QByteArray &a, const QByteArray &b = {}, const QByteArray &c = {})
{
    return Digest(EVP_md5()).add(a).add(b).add(c).result();
}

// Secrets live in buffers this code owns alone, so wiping reaches the only copy.
using DataProtect::wipe;

int code(const QJsonObject &reply, const QString &key)
{
    // A missing member, a string such as "0" or a fraction gives -1, which matches none of the
    // codes tested by the callers. An odd reply therefore can't pass for a v3 success, which is 0.
    const QJsonValue v = reply.value(key);
    return v.isDouble() ? v.toInt(-1) : -1;
}

} // namespace

namespace detail {

int flag(const QJsonValue &value, bool stoppedWhenTrue)
{
    // Text must match in lower case; "True", the number 1 or a missing member ends in unknown.
    QString text;
    if (value.isBool())
        text = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    else if (value.isString())
        text = value.toString();
    if (text == QLatin1String("true"))
        return stoppedWhenTrue ? stopped : mining;
    if (text == QLatin1String("false"))
        return stoppedWhenTrue ? mining : stopped;
    return unknown;
}

QByteArray md5Crypt(const QByteArray &password, const QByteArray &salt)
{
    static const char alphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    static const QByteArray magic = QByteArrayLiteral("$1$");
    const QByteArray &p = password;
    const QByteArray s = salt.left(8);

    QByteArray alternate = md5(p, s, p);
    // Reserved so that appending never reallocates and leaves an unwiped copy behind.
    QByteArray block;
    block.reserve(2 * p.size() + magic.size() + s.size() + 32);
    block.append(p).append(magic).append(s);
    for (int n = p.size(); n > 0; n -= 16)
        block.append(alternate.constData(), std::min(n, 16));
    // Walks the bits of the password length from the lowest: a set bit adds a zero byte, a clear
    // one the first password byte. Length 5 (binary 101) adds zero, p[0], zero. An empty password
    // skips the loop, so p.at(0) is not reached.
    for (int i = p.size(); i != 0; i >>= 1)
        block.append((i & 1) ? '\0' : p.at(0));
    QByteArray f = md5(block);
    wipe(block);
    wipe(alternate);

    // The round number sets the order of the pieces: round 0 hashes f, p and round 1 hashes p, s,
    // p, f. This order is part of the hash format, so changing it gives a sign and key the miner
    // can't match. The size test ends the loop after a failed digest.
    for (int r = 0; r < 1000 && f.size() == 16; ++r) {
        Digest round(EVP_md5());
        round.add(r % 2 ? p : f);
        if (r % 3)
            round.add(s);
        if (r % 7)
            round.add(p);
        round.add(r % 2 ? f : p);
        QByteArray next = round.result();
        wipe(f);
        f = next;
    }
    if (f.size() != 16)
        return {};

    const auto *b = reinterpret_cast<const unsigned char *>(f.constData());
    QByteArray out;
    out.reserve(22);
    // Writes v in base 64, lowest six bits first: put(65, 2) gives "//", since 65 % 64 and 65 / 64
    // are both 1.
    auto put = [&](unsigned v, int count) {
        for (int k = 0; k < count; ++k) {
            out.append(alphabet[v % 64]);
            v /= 64;
        }
    };
    // Five groups of three bytes give four characters each and byte 11 gives two, 22 in all. The
    // shuffled byte order belongs to the format.
    static const int triples[5][3] = {{0, 6, 12}, {1, 7, 13}, {2, 8, 14}, {3, 9, 15}, {4, 10, 5}};
    for (const auto &t : triples)
        put(unsigned(b[t[0]]) << 16 | unsigned(b[t[1]]) << 8 | unsigned(b[t[2]]), 4);
    put(b[11], 2);
    wipe(f);
    return out;
}

QByteArray legacyCipher(QByteArray data, const QByteArray &key, bool encrypt)
{
    // Zeros are added even when the length already fits: 20 bytes gain 12, 32 bytes gain 16.
    // Decrypting adds nothing, so its input must already be whole blocks.
    if (encrypt)
        data.append(QByteArray(aesBlock - data.size() % aesBlock, '\0'));
    if (data.isEmpty() || data.size() % aesBlock || key.size() != aesKeyLength) {
        wipe(data);
        return {};
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter> ctx(EVP_CIPHER_CTX_new());
    QByteArray out(data.size() + aesBlock, '\0');
    int length = 0;
    int tail = 0;
    const auto *in = reinterpret_cast<const unsigned char *>(data.constData());
    auto *dst = reinterpret_cast<unsigned char *>(out.data());
    // ECB takes no initialisation vector, hence the null argument. The library's own padding is
    // off because the zeros already fill the last block; left on, it would add a block when
    // encrypting and reject the zeros when decrypting.
    const bool ok = ctx
        && EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr,
                             reinterpret_cast<const unsigned char *>(key.constData()), nullptr, encrypt ? 1 : 0) == 1
        && EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1
        && EVP_CipherUpdate(ctx.get(), dst, &length, in, data.size()) == 1
        && EVP_CipherFinal_ex(ctx.get(), dst + length, &tail) == 1;
    wipe(data);
    if (!ok) {
        wipe(out);
        return {};
    }
    out.truncate(length + tail);
    if (!encrypt) {
        // The bytes from the first zero on are cleansed before the cut, because truncate shortens
        // the array but leaves them in its buffer.
        const int zero = out.indexOf('\0');
        if (zero >= 0) {
            OPENSSL_cleanse(out.data() + zero, size_t(out.size() - zero));
            out.truncate(zero);
        }
    }
    return out;
}

QByteArray sha256(const QByteArray &bytes)
{
    return Digest(EVP_sha256()).add(bytes).result();
}

QByteArray v3Token(const QString &command, const QByteArray &password, const QByteArray &salt, qint64 ts)
{
    // The pieces are joined without separators, with ts in decimal. Eight Base64 characters carry
    // the first 6 of the 32 digest bytes.
    QByteArray digest =
        Digest(EVP_sha256()).add(command.toUtf8()).add(password).add(salt).add(QByteArray::number(ts)).result();
    QByteArray token = digest.toBase64().left(8);
    wipe(digest);
    return token;
}

QByteArray tokenTime(const QJsonValue &time)
{
    if (time.isString())
        return time.toString().toUtf8();
    if (time.isDouble()) {
        // Below 9.0e15, which is under 2^53, a double holds whole numbers exactly, so 1700000000
        // becomes "1700000000" with no rounding. Fractions and infinities give an empty result,
        // which stops the v2 handshake.
        const double d = time.toDouble();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15)
            return QByteArray::number(qint64(d));
    }
    return {};
}

} // namespace detail

bool isLocalIpv4(const QString &address)
{
    // setAddress parses numeric addresses and looks up no names, so a host name fails here, as
    // does IPv6.
    QHostAddress host;
    if (!host.setAddress(address) || host.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    static const QPair<QHostAddress, int> ranges[] = {
        QHostAddress::parseSubnet(QStringLiteral("192.168.0.0/16")),
        QHostAddress::parseSubnet(QStringLiteral("10.0.0.0/8")),
        QHostAddress::parseSubnet(QStringLiteral("172.16.0.0/12")),
    };
    for (const auto &range : ranges) {
        if (host.isInSubnet(range))
            return true;
    }
    return host.isLoopback();
}

int apiSwitch(const QJsonObject &info)
{
    // previous carries the first section's value into the second, so either may be missing. A
    // system value of 1 alone gives 1, system 1 with miner "false" gives -2, and neither gives -1.
    // A JSON null counts as invalid, not as missing.
    int previous = -1;
    int result = -1;
    for (const char *section : {"system", "miner"}) {
        const QJsonValue v = info.value(QLatin1String(section)).toObject().value(QLatin1String("apiswitch"));
        if (v.isUndefined()) {
            result = previous;
        } else if (v.isBool()) {
            result = v.toBool() ? 1 : 0;
        } else if (v.isDouble()) {
            const double d = v.toDouble();
            if (d == 0.0)
                result = 0;
            else if (d == 1.0)
                result = 1;
            else
                return -2;
        } else if (v.isString()) {
            const QString s = v.toString().toLower();
            if (s == QLatin1String("0") || s == QLatin1String("false"))
                result = 0;
            else if (s == QLatin1String("1") || s == QLatin1String("true"))
                result = 1;
            else
                return -2;
        } else {
            return -2;
        }
        if (previous != -1 && result != previous)
            return -2;
        previous = result;
    }
    return result;
}

int readMiningState(const QString &address, bool allowV3)
{
    if (!isLocalIpv4(address))
        return unknown;

    const QJsonObject status =
        MinerRpc::request(address, MinerRpc::apiPort, QJsonObject{{QStringLiteral("cmd"), QStringLiteral("status")}}, commandTimeout);
    // The first flag with a known value wins. A reply without one falls through to the v3 query.
    if (code(status, QStringLiteral("Code")) == 131) {
        const QJsonObject msg = status.value(QLatin1String("Msg")).toObject();
        for (const char *key : {"mineroff", "btmineroff"}) {
            const int state = detail::flag(msg.value(QLatin1String(key)), true);
            if (state != unknown)
                return state;
        }
    }
    if (!allowV3)
        return unknown;

    const QJsonObject info = MinerRpc::request(
        address, MinerRpc::framedPort,
        QJsonObject{{QStringLiteral("cmd"), QStringLiteral("get.device.info")}, {QStringLiteral("param"), QStringLiteral("miner")}},
        commandTimeout);
    if (code(info, QStringLiteral("code")) == 0) {
        const QJsonValue working =
            info.value(QLatin1String("msg")).toObject().value(QLatin1String("miner")).toObject().value(QLatin1String("working"));
        return detail::flag(working, false);
    }
    return unknown;
}

WriteSession::WriteSession(const QString &address, const QString &user, const QString &pass) : ip(address)
{
    // status starts as unusable, so a bare return in this constructor leaves a session that
    // refuses to send.
    if (!isLocalIpv4(address))
        return;
    if (user.isEmpty() || pass.isEmpty()) {
        status = credentialsRefused;
        return;
    }
    const bool factory = pass == QLatin1String(factoryPassword);

    const QJsonObject probe = MinerRpc::request(
        address, MinerRpc::framedPort,
        QJsonObject{{QStringLiteral("cmd"), QStringLiteral("get.device.info")}, {QStringLiteral("param"), QStringLiteral("system,salt")}},
        commandTimeout);
    // The presence of "code" settles the protocol, even when it reports an error; from here on
    // there is no fallback to v2.
    if (probe.contains(QLatin1String("code"))) {
        v3 = true;
        const QJsonObject msg = probe.value(QLatin1String("msg")).toObject();
        // Judged before salt and code, so switched-off writes are reported even when the rest of
        // the reply is incomplete. An unreported switch (-1) lets the handshake go on.
        const int writes = apiSwitch(msg);
        if (writes == -2)
            return;
        if (writes == 0) {
            status = writesOff;
            return;
        }
        salt = msg.value(QLatin1String("salt")).toString().toUtf8();
        if (code(probe, QStringLiteral("code")) != 0 || salt.isEmpty())
            return;
        const QJsonValue clock = probe.value(QLatin1String("when"));
        const double seconds = clock.toDouble();
        // The miner's own clock is preferred because the token is hashed over this time. The range
        // test keeps the cast defined and the value exact when sendV3 turns it back into a double.
        when = clock.isDouble() && std::fabs(seconds) < 9.0e15 ? qint64(seconds) : QDateTime::currentSecsSinceEpoch();
        password = pass.toUtf8();
        // The name is mapped before the factory check, so "admin" with the factory password is
        // refused just like "super".
        account = user == QLatin1String("admin") ? QStringLiteral("super") : user;
        status = account == QLatin1String("super") && factory ? credentialsRefused : ready;
        return;
    }

    // API v2; the user name plays no part in it.
    if (factory) {
        status = credentialsRefused;
        return;
    }
    const QJsonObject reply =
        MinerRpc::request(address, MinerRpc::apiPort, QJsonObject{{QStringLiteral("cmd"), QStringLiteral("get_token")}}, commandTimeout);
    const QJsonObject m = reply.value(QLatin1String("Msg")).toObject();
    const QByteArray tokenSalt = m.value(QLatin1String("salt")).toString().toUtf8();
    const QByteArray newSalt = m.value(QLatin1String("newsalt")).toString().toUtf8();
    const QByteArray time = detail::tokenTime(m.value(QLatin1String("time")));
    // Key and sign need all three values. When one is missing, the reply code tells switched-off
    // writes from an unusable miner.
    if (tokenSalt.isEmpty() || newSalt.isEmpty() || time.isEmpty()) {
        if (code(reply, QStringLiteral("Code")) == v2WritesOff)
            status = writesOff;
        return;
    }
    QByteArray secret = pass.toUtf8();
    // k feeds both credentials: its SHA-256 is the AES key, and k plus the last four bytes of the
    // time, hashed with the second salt, is the sign. For the time "1700001234" those bytes are
    // "1234".
    QByteArray k = detail::md5Crypt(secret, tokenSalt);
    wipe(secret);
    key = detail::sha256(k);
    QByteArray signInput;
    signInput.reserve(k.size() + 4);
    signInput.append(k).append(time.right(4));
    sign = detail::md5Crypt(signInput, newSalt);
    wipe(signInput);
    wipe(k);
    // A failed digest returns an empty array, so both lengths are checked before the session
    // counts as ready.
    status = key.size() == aesKeyLength && sign.size() == 22 ? ready : unusable;
}

WriteSession::~WriteSession()
{
    // wipe overwrites a buffer that no other array shares, so a copy taken from these public
    // members keeps its content after the session ends.
    wipe(password);
    wipe(key);
    wipe(sign);
}

int WriteSession::send(const QString &v3Command, const QJsonValue &v3Param, const QString &v2Command,
                       QJsonObject v2Fields, int timeoutMs) const
{
    if (status != ready)
        return status;
    return v3 ? sendV3(v3Command, v3Param, timeoutMs) : sendV2(v2Command, std::move(v2Fields), timeoutMs);
}

int WriteSession::sendV3(const QString &command, const QJsonValue &param, int timeoutMs) const
{
    // The token covers command and when, so "ts" must carry the same when. Each v3 send of a
    // session reuses the handshake's time.
    QByteArray token = detail::v3Token(command, password, salt, when);
    const QJsonObject request{{QStringLiteral("cmd"), command},
                              {QStringLiteral("ts"), double(when)},
                              {QStringLiteral("token"), QString::fromLatin1(token)},
                              {QStringLiteral("account"), account},
                              {QStringLiteral("param"), param}};
    wipe(token);
    const QJsonObject reply = MinerRpc::request(ip, MinerRpc::framedPort, request, timeoutMs);
    if (reply.isEmpty())
        return noReply;
    const int r = code(reply, QStringLiteral("code"));
    if (r == 0)
        return accepted;
    return r == v3BadCredentials ? credentialsRefused : minerError;
}

int WriteSession::sendV2(const QString &command, QJsonObject fields, int timeoutMs) const
{
    // insert replaces an existing member, so a "cmd" or "token" among the caller's fields can't
    // override these.
    fields.insert(QStringLiteral("cmd"), command);
    fields.insert(QStringLiteral("token"), QString::fromLatin1(sign));
    QByteArray plain = QJsonDocument(fields).toJson(QJsonDocument::Compact);
    // legacyCipher pads a copy of its own, so plain is unshared again here and the wipe really
    // overwrites it. An empty result ends the call before anything is sent.
    const QByteArray cipher = detail::legacyCipher(plain, key, true);
    wipe(plain);
    if (cipher.isEmpty())
        return minerError;

    QJsonObject reply = MinerRpc::request(
        ip, MinerRpc::apiPort,
        QJsonObject{{QStringLiteral("enc"), 1}, {QStringLiteral("data"), QString::fromLatin1(cipher.toBase64())}},
        timeoutMs);
    // A reply with "data" is an envelope encrypted with the same key; one without it is judged as
    // it stands. Content that can't be decoded, decrypted or parsed as an object leaves reply
    // empty and counts as noReply.
    if (reply.contains(QLatin1String("data"))) {
        const auto decoded = QByteArray::fromBase64Encoding(reply.value(QLatin1String("data")).toString().toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        const QByteArray data = decoded ? *decoded : QByteArray();
        QByteArray text = detail::legacyCipher(data, key, false);
        const QJsonDocument doc = SafeJson::parse(text);
        wipe(text);
        reply = doc.isObject() ? doc.object() : QJsonObject();
    }
    if (reply.isEmpty())
        return noReply;
    const int c = code(reply, QStringLiteral("Code"));
    // Success needs both the code and status "S"; code 131 with another status ends as minerError.
    if (c == v2Accepted && reply.value(QLatin1String("STATUS")).toString() == QLatin1String("S"))
        return accepted;
    if (c == v2WritesOff)
        return writesOff;
    return c == v2BadCredentials ? credentialsRefused : minerError;
}

} // namespace WhatsMinerApi
