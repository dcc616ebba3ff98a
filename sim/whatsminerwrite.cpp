/*
 * Answers WhatsMiner requests on ports 4028 and 4433 of a simulated miner, checking tokens and
 * keeping the state that commands change. install() puts a handler on both ports; each connection
 * carries one request, which readRequest() collects, the miner's log records and answer() turns
 * into a reply. answer() works from a copy of the settings, lets answerV2() or answerV3() build
 * the reply, then takes the lock for use counts, the log and run-time overrides. Unencrypted reads
 * go to the miner's reply tables first and fall back on built-in answers. One non-recursive mutex
 * guards the changeable state, so code already holding it must not call a method that locks.
 */
#include "whatsminerwrite.h"

#include "simulator.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <crypt.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace Sim {
namespace {

constexpr quint16 v3Port = 4433;

// A failed digest gives an empty array instead of 32 bytes; used as a key, that is turned down by
// the size check in aes().
QByteArray sha256(const QByteArray &data)
{
    unsigned char out[32];
    size_t length = 0;
    if (!EVP_Q_digest(nullptr, "SHA256", nullptr, data.constData(), size_t(data.size()), out, &length))
        return {};
    return QByteArray(reinterpret_cast<const char *>(out), int(length));
}

QByteArray base64(const QByteArray &data)
{
    // Every started group of 3 bytes takes 4 characters, and EVP_EncodeBlock adds a NUL that needs
    // the extra byte: a 32-byte digest gives 44 characters in a buffer of 45. The NUL is not part
    // of the returned length.
    std::vector<unsigned char> out(size_t(4 * ((data.size() + 2) / 3) + 1));
    const int length = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char *>(data.constData()), data.size());
    return QByteArray(reinterpret_cast<const char *>(out.data()), length);
}

// Strict Base64: empty for anything that does not decode cleanly.
QByteArray unbase64(const QByteArray &text)
{
    if (text.isEmpty() || text.size() % 4)
        return {};
    std::vector<unsigned char> out(size_t(text.size()));
    const int length = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.constData()), text.size());
    if (length < 0)
        return {};
    // EVP_DecodeBlock counts padding as decoded zero bytes, so they are taken off by hand: "QQ=="
    // decodes to 3 bytes, of which 1 is data.
    int pad = 0;
    if (text.endsWith("=="))
        pad = 2;
    else if (text.endsWith('='))
        pad = 1;
    return QByteArray(reinterpret_cast<const char *>(out.data()), length - pad);
}

// Broken text, arrays and bare values all become an empty object, which callers read as "no usable
// message".
QJsonObject parse(const QByteArray &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    return doc.isObject() ? doc.object() : QJsonObject();
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The flat v2 reply, with "STATUS" as a plain string; the summary answer uses an array there and
// is built separately. "When" is a constant and does not follow a clock.
QJsonObject v2Status(const char *status, int code, const QString &message)
{
    return {{QStringLiteral("STATUS"), QLatin1String(status)},
            {QStringLiteral("When"), 1766300000},
            {QStringLiteral("Code"), code},
            {QStringLiteral("Msg"), message},
            {QStringLiteral("Description"), QString()}};
}

// The wait covers the whole request, not each read, so a peer sending a byte at a time cannot
// stretch it.
constexpr int requestWaitMs = 10000;
constexpr int requestCap = 1024 * 1024;

// Reads one request: a 4-byte little-endian length and the JSON text on 4433, bare JSON
// text (ended by a NUL or by being a complete object) on 4028. Empty raw on failure.
QByteArray readRequest(Connection &connection, bool framed)
{
    QByteArray buffer;
    const qint64 deadline = monotonicMs() + requestWaitMs;
    for (;;) {
        if (framed && buffer.size() >= 4) {
            const auto *b = reinterpret_cast<const uchar *>(buffer.constData());
            // The bytes are widened to 64 bits before shifting, so a high top byte cannot make the
            // length negative: 2C 01 00 00 is 300, and FF FF FF FF is 4294967295, which the cap
            // refuses.
            const qint64 length = qint64(b[0]) | qint64(b[1]) << 8 | qint64(b[2]) << 16 | qint64(b[3]) << 24;
            if (length > requestCap)
                return {};
            if (buffer.size() >= length + 4)
                return buffer.mid(4, int(length));
        }
        if (!framed) {
            // Without a length prefix the end has to be found in the text. A NUL ends it even if
            // the JSON is broken; otherwise the whole buffer is parsed again on each pass, and an
            // unfinished text such as {"cmd":"sta fails to parse and leads to another read.
            const int nul = buffer.indexOf('\0');
            const QByteArray text = nul < 0 ? buffer : buffer.left(nul);
            if (nul >= 0 || QJsonDocument::fromJson(text).isObject())
                return text;
        }
        // The time left is clamped at 0 so that a passed deadline never becomes a negative
        // timeout. A timeout, a closed connection and an oversized request all end in the same
        // empty result.
        if (buffer.size() > requestCap
            || connection.read(buffer, int(std::max<qint64>(0, deadline - monotonicMs()))) != Connection::data)
            return {};
    }
}

} // namespace

// The handlers keep this object and the miner by address, so both must outlive the simulator's
// listeners.
void WhatsMinerWrite::install(Simulator &sim, Miner &miner)
{
    m_miner = &miner;
    for (const quint16 port : {quint16(4028), v3Port}) {
        // The miner gives up the port first, since the new listener binds the same address and
        // port.
        miner.unserve(port);
        sim.listen(miner.address(), port, [this, &miner, port](Connection &connection) {
            const bool framed = port == v3Port;
            // Read afresh for each connection, so v3 can be switched on or off while the simulator
            // runs.
            if (framed && !settings().v3)
                return;
            const QByteArray raw = readRequest(connection, framed);
            const QJsonObject request = parse(raw);
            // The miner's log is printed by the command-line simulator: keep tokens out of it.
            QJsonObject shown = request;
            if (shown.contains(QLatin1String("token")))
                shown.insert(QStringLiteral("token"), QStringLiteral("<hidden>"));
            // Text that is not a JSON object is logged raw, as there are no members to show. A
            // request that could not be read is logged and answered too, as an empty one.
            miner.record({port, shown, shown.isEmpty() ? raw : compact(shown), monotonicMs()});
            // The answer needs the request with its real token; only the logged copy is masked.
            const QJsonObject reply = answer(port, request);
            if (reply.isEmpty())
                return;
            const QByteArray text = compact(reply);
            // Replies are framed like requests: on 4433 a length with the low byte first (300
            // becomes 2C 01 00 00), on 4028 a closing NUL.
            if (framed) {
                QByteArray length(4, '\0');
                for (int i = 0; i < 4; ++i)
                    length[i] = char((text.size() >> (8 * i)) & 0xff);
                connection.write(length + text);
            } else {
                connection.write(text + QByteArray(1, '\0'));
            }
        });
    }
}

WhatsMinerWrite::WhatsMinerWrite(const Settings &settings) : m_settings(settings) {}

QString WhatsMinerWrite::address() const
{
    return m_miner ? m_miner->address() : QString();
}

// Returns a copy, so one request is answered from one set of settings even if another thread
// changes them meanwhile.
WhatsMinerWrite::Settings WhatsMinerWrite::settings() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_settings;
}

// Replaces the mining state along with the rest, as it is part of the settings, and starts the
// counts behind silentUse again. The limit, mode, firmware and other run-time overrides stay.
void WhatsMinerWrite::setSettings(const Settings &settings)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_settings = settings;
    m_uses.clear();
}

void WhatsMinerWrite::setWrites(bool on)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_settings.writes = on;
}

void WhatsMinerWrite::setPowerMode(const QString &mode)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_settings.powerMode = mode;
}

WriteSettings::Mining WhatsMinerWrite::state() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_settings.state;
}

// Takes the lock itself, so it must be called without it; answerV2() and answerV3() run before
// answer() locks. After "lost" the state is unknown, and replies leave out the field that would
// report it.
void WhatsMinerWrite::serviceCommand(bool start)
{
    std::lock_guard<std::mutex> guard(m_lock);
    switch (m_settings.serviceEffect) {
    case WriteSettings::applies:
        m_settings.state = start ? WriteSettings::mining : WriteSettings::stopped;
        break;
    case WriteSettings::lost:
        m_settings.state = WriteSettings::unknown;
        break;
    case WriteSettings::ignored:
        break;
    }
}

QList<WhatsMinerWrite::Entry> WhatsMinerWrite::log() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_log;
}

void WhatsMinerWrite::clearLog()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_log.clear();
}

QByteArray WhatsMinerWrite::md5Crypt(const QByteArray &password, const QByteArray &salt)
{
    // crypt_data is large, so it lives on the heap instead of a connection thread's stack;
    // make_unique also zeroes it, which crypt_r expects before first use.
    auto data = std::make_unique<crypt_data>();
    // "$1$" selects md5-crypt, which uses at most 8 characters of salt.
    const QByteArray setting = "$1$" + salt.left(8) + "$";
    const char *hash = crypt_r(password.constData(), setting.constData(), data.get());
    // Failure can show as null or as a text starting with "*", while a real result starts with
    // "$".
    if (!hash || hash[0] != '$')
        return {};
    const QByteArray text(hash);
    // Only the part after the last "$" is returned: "$1$salt$hash" gives "hash".
    return text.mid(text.lastIndexOf('$') + 1);
}

// The parts are joined without separators and ts is written in decimal, so both sides must use the
// same order and number format. The 8 characters are the start of the 44 that encode the digest.
QByteArray WhatsMinerWrite::v3Token(const QByteArray &command, const QByteArray &password, const QByteArray &salt, qint64 ts)
{
    return base64(sha256(command + password + salt + QByteArray::number(ts))).left(8);
}

QByteArray WhatsMinerWrite::aes(const QByteArray &data, const QByteArray &key, bool encrypt)
{
    QByteArray in = data;
    // Zero bytes fill the last block, and a full block is added when the data already fits: 20
    // bytes become 32, and 32 become 48. So encrypted text always ends in at least one NUL.
    if (encrypt)
        in += QByteArray(16 - in.size() % 16, '\0');
    // For decryption this refuses empty or partial blocks, so a bad Base64 text, which arrives
    // here empty, simply yields an empty result.
    if (in.isEmpty() || in.size() % 16 || key.size() != 32)
        return {};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    QByteArray out(in.size() + 16, '\0');
    int n = 0;
    int m = 0;
    bool ok = ctx && EVP_CipherInit_ex2(ctx, EVP_aes_256_ecb(), reinterpret_cast<const unsigned char *>(key.constData()),
                                        nullptr, encrypt ? 1 : 0, nullptr)
        && EVP_CIPHER_CTX_set_padding(ctx, 0)
        && EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &n,
                            reinterpret_cast<const unsigned char *>(in.constData()), in.size())
        && EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return {};
    out.resize(n + m);
    // Cuts the padding at the first NUL. That suits JSON text, which holds no raw NUL, but binary
    // data would be shortened.
    if (!encrypt && out.contains('\0'))
        out.truncate(out.indexOf('\0'));
    return out;
}

QJsonObject WhatsMinerWrite::answer(quint16 port, const QJsonObject &request)
{
    // The lock is not held while the reply is built, because the builders may call
    // serviceCommand(), which takes it.
    const Settings s = settings();
    Entry entry;
    entry.port = port;
    entry.request = request;
    entry.command = request;
    QJsonObject reply;
    if (port == v3Port) {
        if (s.v3)
            reply = answerV3(request, entry, s);
    } else {
        reply = answerV2(request, entry, s);
    }
    const QString cmd = entry.command.value(QStringLiteral("cmd")).toString();
    std::lock_guard<std::mutex> guard(m_lock);
    // Counting starts at 1, and a command absent from silentUse reads as 0, so it never matches.
    // With silentUse of 2 for "power_off", the first use is answered, the second is not and the
    // third is again.
    const int use = ++m_uses[cmd];
    if (s.silent.contains(cmd) || s.silentUse.value(cmd) == use)
        reply = QJsonObject();
    // A power command whose reply was silenced above leaves the limit alone, whereas a stop or
    // start has already taken effect inside the builder by now.
    if (port == v3Port && cmd == QLatin1String("set.miner.power") && entry.authenticated && entry.code == 0
        && !reply.isEmpty() && m_power.fault != QLatin1String("ignore")) {
        m_limit = entry.command.value(QStringLiteral("param")).toInt();
        m_limitAt = monotonicMs();
    }
    m_log.append(entry);
    // Comes after the log and the limit, so an offline miner still records what it was sent.
    if (m_offline)
        return {};
    if (port == v3Port && !reply.isEmpty())
        follow(request, reply);
    return reply;
}

// Called by answer() with the lock held, so it reads the members directly and must not lock. Parts
// that the reply lacks are not added to it.
void WhatsMinerWrite::follow(const QJsonObject &request, QJsonObject &reply) const
{
    QJsonObject msg = reply.value(QStringLiteral("msg")).toObject();
    // Replies to commands carry a text such as "ok" as "msg"; it reads as an empty object here,
    // and the reply stays as it is.
    if (msg.isEmpty())
        return;
    const qint64 now = monotonicMs();
    if (msg.contains(QLatin1String("summary"))) {
        QJsonObject summary = msg.value(QStringLiteral("summary")).toObject();
        if (m_power.watts > 0) {
            double draw = m_power.watts;
            // Each accepted limit starts the settling time again, and until it ends the draw is
            // the full watts, even if an earlier limit had settled.
            if (m_limit > 0 && now - m_limitAt >= m_power.settleMs) {
                const double target = std::min(m_limit, m_power.watts);
                // With watts 3600 and a limit of 3000 the draw settles at 3000, or with "half" at
                // 3600 - 600 / 2 = 3300. A limit of 4000 leaves it at 3600.
                draw = m_power.fault == QLatin1String("half") ? draw - (draw - target) / 2 : target;
            }
            summary.insert(QStringLiteral("power-realtime"), draw);
            summary.insert(QStringLiteral("power-5min"), draw);
            if (m_limit > 0)
                summary.insert(QStringLiteral("power-limit"), m_limit);
        }
        // A negative value means restart() was never called, so the tables' times stand. Whole
        // seconds are reported: 2500 ms gives 2.
        if (m_restartAt >= 0) {
            summary.insert(QStringLiteral("elapsed"), (now - m_restartAt) / 1000);
            summary.insert(QStringLiteral("bootup-time"), (now - m_restartAt) / 1000);
        }
        msg.insert(QStringLiteral("summary"), summary);
    }
    if (request.value(QStringLiteral("cmd")).toString() == QLatin1String("get.miner.setting")) {
        // The setting shows an accepted limit at once and without regard to watts; the summary
        // shows it only when the power model has watts above 0.
        if (m_limit > 0)
            msg.insert(QStringLiteral("power-limit"), m_limit);
        if (!m_mode.isEmpty())
            msg.insert(QStringLiteral("power-mode"), m_mode);
    }
    if (!m_firmware.isEmpty() && msg.contains(QLatin1String("system"))) {
        QJsonObject system = msg.value(QStringLiteral("system")).toObject();
        system.insert(QStringLiteral("fwversion"), m_firmware);
        msg.insert(QStringLiteral("system"), system);
    }
    if (!m_mac.isEmpty() && msg.contains(QLatin1String("network"))) {
        QJsonObject network = msg.value(QStringLiteral("network")).toObject();
        network.insert(QStringLiteral("mac"), m_mac);
        msg.insert(QStringLiteral("network"), network);
    }
    reply.insert(QStringLiteral("msg"), msg);
}

void WhatsMinerWrite::setPower(const PowerModel &power)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_power = power;
}

int WhatsMinerWrite::limit() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_limit;
}

// Only the reported running times change; the mining state and the power limit are kept.
void WhatsMinerWrite::restart()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_restartAt = monotonicMs();
}

// Shows in "get.miner.setting" on 4433, while setPowerMode() changes the 4028 summary. An empty
// text brings the table's value back.
void WhatsMinerWrite::setMode(const QString &mode)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_mode = mode;
}

void WhatsMinerWrite::setFirmware(const QString &firmware)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_firmware = firmware;
}

void WhatsMinerWrite::setMac(const QString &mac)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_mac = mac;
}

// Connections are still accepted and requests still logged; only the replies are withheld.
void WhatsMinerWrite::setOffline(bool offline)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_offline = offline;
}

// The switch as a device information reports it in "system".
static QJsonValue reportedSwitch(const WriteSettings &s)
{
    return s.systemSwitch.isUndefined() ? QJsonValue(s.writes ? 1 : 0) : s.systemSwitch;
}

// An empty object means the tables have no answer, or that install() has not run yet, and the
// caller goes on to its built-in replies.
QJsonObject WhatsMinerWrite::tableAnswer(quint16 port, const QJsonObject &request, const Settings &s) const
{
    QByteArray bytes;
    if (!m_miner || !m_miner->tableReply(port, request, &bytes))
        return {};
    QJsonObject reply = parse(bytes);
    // Plain requests may name their command under "cmd" or "command"; "cmd" wins when both are
    // there.
    const QString cmd = request.contains(QStringLiteral("cmd")) ? request.value(QStringLiteral("cmd")).toString()
                                                                : request.value(QStringLiteral("command")).toString();
    // The mining service and its power mode are the API's own state, so a stop, a start or a
    // restart in another mode shows in the telemetry the tables give as well.
    if (port == 4028 && cmd == QLatin1String("status")) {
        QJsonObject msg = reply.value(QStringLiteral("Msg")).toObject();
        if (s.state == WriteSettings::unknown)
            msg.remove(QStringLiteral("mineroff"));
        else
            msg.insert(QStringLiteral("mineroff"),
                       s.state == WriteSettings::stopped ? QStringLiteral("true") : QStringLiteral("false"));
        reply.insert(QStringLiteral("Msg"), msg);
    }
    if (port == 4028 && cmd == QLatin1String("summary")) {
        // Only the first row carries the power mode; further rows pass unchanged, and an empty
        // table gets no row added.
        QJsonArray rows = reply.value(QStringLiteral("SUMMARY")).toArray();
        if (!rows.isEmpty()) {
            QJsonObject first = rows.first().toObject();
            if (s.powerMode.isEmpty())
                first.remove(QStringLiteral("Power Mode"));
            else
                first.insert(QStringLiteral("Power Mode"), s.powerMode);
            rows.replace(0, first);
            reply.insert(QStringLiteral("SUMMARY"), rows);
        }
    }
    // With reportSwitch off, a device information goes out exactly as the table has it.
    if (port != v3Port || cmd != QLatin1String("get.device.info") || !s.reportSwitch)
        return reply;
    // "system" always reports the switch, "miner" only where its table entry does.
    QJsonObject msg = reply.value(QStringLiteral("msg")).toObject();
    QJsonObject system = msg.value(QStringLiteral("system")).toObject();
    if (!system.isEmpty()) {
        system.insert(QStringLiteral("apiswitch"), reportedSwitch(s));
        msg.insert(QStringLiteral("system"), system);
    }
    QJsonObject miner = msg.value(QStringLiteral("miner")).toObject();
    if (miner.contains(QLatin1String("apiswitch"))) {
        // Without a value of its own the miner part repeats the system one: with writes off and
        // both switches undefined, both report 0.
        miner.insert(QStringLiteral("apiswitch"), s.minerSwitch.isUndefined() ? reportedSwitch(s) : s.minerSwitch);
        msg.insert(QStringLiteral("miner"), miner);
    }
    reply.insert(QStringLiteral("msg"), msg);
    return reply;
}

QJsonObject WhatsMinerWrite::answerV3(const QJsonObject &request, Entry &entry, const Settings &s)
{
    const QString cmd = request.value(QStringLiteral("cmd")).toString();
    // "param" is a comma-separated list, so "system,salt" counts as a probe. A probe skips the
    // tables because the salt must be the one v3Token() is checked against.
    const bool probe = cmd == QLatin1String("get.device.info")
        && request.value(QStringLiteral("param")).toString().split(QLatin1Char(',')).contains(QLatin1String("salt"));
    // A request with a token is treated as a command and never looked up in the tables.
    if (!probe && !request.contains(QLatin1String("token"))) {
        const QJsonObject table = tableAnswer(v3Port, request, s);
        if (!table.isEmpty()) {
            entry.code = table.value(QStringLiteral("code")).toInt();
            return table;
        }
    }
    // Reached when the tables have no entry for it, or when the request carries a token.
    if (cmd == QLatin1String("get.device.info") && request.value(QStringLiteral("param")).toString() == QLatin1String("miner")) {
        QJsonObject miner;
        if (s.state != WriteSettings::unknown)
            miner.insert(QStringLiteral("working"), s.state == WriteSettings::mining ? QStringLiteral("true") : QStringLiteral("false"));
        if (!s.minerSwitch.isUndefined())
            miner.insert(QStringLiteral("apiswitch"), s.minerSwitch);
        return {{QStringLiteral("code"), 0}, {QStringLiteral("msg"), QJsonObject{{QStringLiteral("miner"), miner}}}};
    }
    // Answered without checking a token, since a client needs this salt before it can compute one.
    if (cmd == QLatin1String("get.device.info")) {
        QJsonObject system{{QStringLiteral("ipv4"), QStringLiteral("dhcp")}};
        if (s.reportSwitch)
            system.insert(QStringLiteral("apiswitch"), reportedSwitch(s));
        QJsonObject msg{{QStringLiteral("system"), system}, {QStringLiteral("salt"), s.salt}};
        if (!s.minerSwitch.isUndefined())
            msg.insert(QStringLiteral("miner"), QJsonObject{{QStringLiteral("apiswitch"), s.minerSwitch}});
        QJsonObject reply{{QStringLiteral("code"), s.probeCode}, {QStringLiteral("msg"), msg}};
        if (s.sendWhen)
            reply.insert(QStringLiteral("when"), double(s.when));
        entry.code = s.probeCode;
        return reply;
    }

    const QJsonValue ts = request.value(QStringLiteral("ts"));
    const QByteArray expected = v3Token(cmd.toUtf8(), s.password.toUtf8(), s.salt.toUtf8(), qint64(ts.toDouble()));
    // "ts" must be a JSON number; the same digits sent as a string fail here even with a matching
    // token.
    entry.authenticated = ts.isDouble() && request.value(QStringLiteral("account")).toString() == s.account
        && request.value(QStringLiteral("token")).toString().toUtf8() == expected;
    // The order decides which code a client sees: a wrong token gives -4 even with writes off, and
    // writes off gives -2 even for a command with its own entry in errors.
    int code = 0;
    if (!entry.authenticated)
        code = -4;
    else if (!s.writes)
        code = -2;
    else
        code = s.errors.value(cmd, 0);
    entry.code = code;
    if (code == 0 && cmd == QLatin1String("set.miner.service")) {
        const QString action = request.value(QStringLiteral("param")).toString();
        if (action == QLatin1String("stop") || action == QLatin1String("start"))
            serviceCommand(action == QLatin1String("start"));
    }
    // Replaces only what is sent: the log keeps the code worked out above, and an accepted stop or
    // start has already been applied.
    if (entry.authenticated && !s.commandReply.isEmpty())
        return s.commandReply;
    return {{QStringLiteral("code"), code}, {QStringLiteral("msg"), code == 0 ? QStringLiteral("ok") : QStringLiteral("error")}};
}

QJsonObject WhatsMinerWrite::answerV2(const QJsonObject &request, Entry &entry, const Settings &s)
{
    // Handled in plain text and ahead of the tables, because these values are what a client
    // derives its key and token from.
    if (request.value(QStringLiteral("cmd")).toString() == QLatin1String("get_token")) {
        if (!s.writes) {
            entry.code = 45;
            return v2Status("E", 45, QStringLiteral("api disabled"));
        }
        QJsonObject msg{{QStringLiteral("salt"), s.tokenSalt}, {QStringLiteral("time"), s.time}};
        if (s.sendNewSalt)
            msg.insert(QStringLiteral("newsalt"), s.newSalt);
        entry.code = 134;
        return {{QStringLiteral("STATUS"), QStringLiteral("S")},
                {QStringLiteral("When"), 1766300000},
                {QStringLiteral("Code"), 134},
                {QStringLiteral("Msg"), msg},
                {QStringLiteral("Description"), QString()}};
    }
    // Without "enc" this is a plain read: the tables come first, then the built-in status and
    // summary, and any other command gets 14.
    if (!request.contains(QStringLiteral("enc"))) {
        const QJsonObject table = tableAnswer(4028, request, s);
        if (!table.isEmpty())
            return table;
        const QString plain = request.contains(QStringLiteral("cmd")) ? request.value(QStringLiteral("cmd")).toString()
                                                                       : request.value(QStringLiteral("command")).toString();
        if (plain == QLatin1String("status")) {
            QJsonObject msg;
            if (s.state != WriteSettings::unknown)
                msg.insert(QStringLiteral("mineroff"), s.state == WriteSettings::stopped ? QStringLiteral("true") : QStringLiteral("false"));
            QJsonObject reply = v2Status("S", 131, QString());
            reply.insert(QStringLiteral("Msg"), msg);
            entry.code = 131;
            return reply;
        }
        if (plain == QLatin1String("summary")) {
            QJsonObject summary{{QStringLiteral("Elapsed"), 5120}, {QStringLiteral("MHS av"), 100000000.0}};
            if (!s.powerMode.isEmpty())
                summary.insert(QStringLiteral("Power Mode"), s.powerMode);
            const QJsonObject status{{QStringLiteral("STATUS"), QStringLiteral("S")}, {QStringLiteral("Code"), 11},
                                     {QStringLiteral("Msg"), QStringLiteral("Summary")}};
            return {{QStringLiteral("STATUS"), QJsonArray{status}}, {QStringLiteral("SUMMARY"), QJsonArray{summary}}};
        }
        entry.code = 14;
        return v2Status("E", 14, QStringLiteral("invalid cmd"));
    }

    // The password hash serves twice: its SHA-256 is the AES key, and with the last 4 characters
    // of the time it is hashed again, under newSalt, into the expected token. The time
    // "1766301234" contributes "1234", whether it is set as a string or a number.
    const QByteArray k = md5Crypt(s.password.toUtf8(), s.tokenSalt.toUtf8());
    const QByteArray key = sha256(k);
    const QByteArray timeText = s.time.isString() ? s.time.toString().toUtf8() : QByteArray::number(qint64(s.time.toDouble()));
    const QByteArray sign = md5Crypt(k + timeText.right(4), s.newSalt.toUtf8());
    // A failure at any stage, be it Base64, block size or JSON, passes on as an empty value and
    // ends as an empty command, which is refused below with 135.
    const QJsonObject command =
        parse(aes(unbase64(request.value(QStringLiteral("data")).toString().toLatin1()), key, false));
    entry.command = command;
    entry.authenticated = !command.isEmpty() && command.value(QStringLiteral("token")).toString().toUtf8() == sign;
    if (!entry.authenticated) {
        entry.code = 135;
        // This refusal is sent in plain text; replies to an authenticated command go out in the
        // encrypted envelope, errors included.
        return v2Status("E", 135, QStringLiteral("check token err"));
    }
    const QString cmd = command.value(QStringLiteral("cmd")).toString();
    QJsonObject reply;
    // Tested after the token, so a bad token gives 135 even when writes are off.
    if (!s.writes) {
        entry.code = 45;
        reply = v2Status("E", 45, QStringLiteral("api disabled"));
    } else if (s.errors.contains(cmd)) {
        entry.code = s.errors.value(cmd);
        reply = v2Status("E", entry.code, QStringLiteral("error"));
    } else {
        entry.code = 131;
        reply = v2Status("S", 131, QStringLiteral("ok"));
        if (cmd == QLatin1String("power_off") || cmd == QLatin1String("power_on"))
            serviceCommand(cmd == QLatin1String("power_on"));
    }
    // replyData goes out untouched and wins over replyPlain, which is still encrypted and encoded.
    // Neither changes the logged code or undoes a stop or start already applied.
    const QByteArray data = !s.replyData.isEmpty()
        ? s.replyData
        : base64(aes(s.replyPlain.isEmpty() ? compact(reply) : s.replyPlain, key, true));
    return {{QStringLiteral("enc"), 1}, {QStringLiteral("data"), QString::fromLatin1(data)}};
}

} // namespace Sim
