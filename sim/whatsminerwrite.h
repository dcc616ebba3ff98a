#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>

#include <condition_variable>
#include <mutex>

// The authenticated write API of a simulated WhatsMiner, on both of its protocols:
//  - API v3 on 4433: "get.device.info" with "system,salt" hands out the salt, the miner's
//    clock and the API-write switch; every other command must carry "ts", "account" and
//    "token" = the first 8 Base64 characters of SHA-256(cmd, password, salt, ts).
//  - API v2 on 4028: "get_token" hands out salt, newsalt and time; commands arrive as
//    {"enc":1,"data":Base64(AES-256-ECB(json, key))} with key = SHA-256(md5-crypt(password,
//    salt)) and "token" = md5-crypt(md5-crypt(password, salt) + last 4 of time, newsalt);
//    replies are sent back in the same envelope.
// The crypto here is the simulator's own (libcrypt's md5-crypt, OpenSSL one-shot digests and
// ciphers), independent of the program's. All members are safe from any thread.
namespace Sim {

class Miner;
class Simulator;

// How a simulated WhatsMiner answers the write API.
struct WriteSettings {
    bool v3 = true;            // answers on 4433; false: only v2 on 4028
    QString account = QStringLiteral("super");
    QString password = QStringLiteral("Farm-Pass1");
    bool writes = true;        // API writes switched on
    // What the v3 probe reports as "apiswitch" in "system" and "miner"; undefined values
    // follow writes (system) or are left out (miner).
    QJsonValue systemSwitch = QJsonValue(QJsonValue::Undefined);
    QJsonValue minerSwitch = QJsonValue(QJsonValue::Undefined);
    bool reportSwitch = true;  // false: the probe reports no "apiswitch" at all
    int probeCode = 0;         // the v3 probe's "code"
    QString salt = QStringLiteral("BQ5hoXV9");
    bool sendWhen = true;      // the v3 probe carries "when"
    qint64 when = 1766300000;  // the miner's clock in the v3 probe
    QString tokenSalt = QStringLiteral("jbzkfJbz");
    QString newSalt = QStringLiteral("YtQgxmXk");
    QJsonValue time = QStringLiteral("1766301234"); // get_token "time"
    bool sendNewSalt = true;
    QHash<QString, int> errors; // command -> error code answered instead of success
    QSet<QString> silent;       // commands that get no reply at all, on every use
    QHash<QString, int> silentUse; // command -> n: only its n-th use (from 1) gets no reply
    QJsonObject commandReply;   // v3: when set, the reply to every authenticated command
    QByteArray replyData;       // v2: when set, sent as the reply's "data" instead of the envelope
    QByteArray replyPlain;      // v2: when set, encrypted and sent in place of the JSON reply

    // The mining service as "status" (4028: Msg "mineroff") and get.device.info "miner"
    // (4433: msg.miner "working") report it.
    enum Mining { unknown = 0, mining = 1, stopped = 2 };
    Mining state = mining;
    // What an accepted stop or start ("set.miner.service" stop or start, "power_off",
    // "power_on") does to the state.
    enum Effect { applies, ignored, lost };
    Effect serviceEffect = applies;
    QString powerMode = QStringLiteral("Normal"); // "Power Mode" of the 4028 summary; empty: none
};

// How the readings of a simulated WhatsMiner follow the power limits it accepts. With watts
// above 0, an accepted "set.miner.power" sets "power-limit" and, settleMs later, moves
// "power-realtime" to the smaller of the limit and watts; before that, and without a limit,
// the miner draws watts.
struct PowerModel {
    int watts = 0;       // the miner's draw without a limit; 0: the tables' readings stand
    int settleMs = 1500;
    QString fault;       // "ignore": accepted without effect; "half": the draw moves half way
};

class WhatsMinerWrite {
public:
    using Settings = WriteSettings;

    // One command as the miner understood it.
    struct Entry {
        quint16 port = 0;
        QJsonObject request;  // as received (v2: the envelope)
        QJsonObject command;  // v2: the decrypted command; v3: the request
        bool authenticated = false; // the token was right
        int code = 0;         // the code answered (v3 "code", v2 "Code")
    };

    explicit WhatsMinerWrite(const Settings &settings = Settings());

    Settings settings() const;
    void setSettings(const Settings &settings);
    void setWrites(bool on);
    void setPowerMode(const QString &mode); // what a service restart in another mode shows
    WriteSettings::Mining state() const;

    // The reply to one request on a port (4433 or 4028); an empty object means no reply.
    QJsonObject answer(quint16 port, const QJsonObject &request);

    QList<Entry> log() const;
    void clearLog();

    // The power model and the miner's state at run time. Overrides apply to what the API
    // reports on 4433: restart() starts "elapsed" again from 0; a mode, firmware or MAC text
    // replaces the tables' "power-mode", "fwversion" or network "mac"; an offline miner
    // answers nothing.
    void setPower(const PowerModel &power);
    int limit() const; // the last limit accepted, 0 none
    void restart();
    void setMode(const QString &mode);
    void setFirmware(const QString &firmware);
    void setMac(const QString &mac);
    void setOffline(bool offline);

    // The address of the miner it serves; empty before install.
    QString address() const;

    // Serves this API on the miner's address in front of its reply tables on 4028 and 4433
    // (call before the simulator starts); every request also goes into the miner's log.
    // Reads the tables answer (telemetry without a token, a device information other than
    // the salt probe) come from the tables, their "apiswitch" following this API's switch;
    // the rest is this API's. A miner set to speak only v2 closes connections to 4433
    // without a word.
    void install(Simulator &sim, Miner &miner);

    // The simulator's own derivations, for tests that check the peer itself.
    static QByteArray md5Crypt(const QByteArray &password, const QByteArray &salt);
    static QByteArray v3Token(const QByteArray &command, const QByteArray &password, const QByteArray &salt, qint64 ts);
    static QByteArray aes(const QByteArray &data, const QByteArray &key, bool encrypt);

private:
    QJsonObject answerV3(const QJsonObject &request, Entry &entry, const Settings &s);
    QJsonObject tableAnswer(quint16 port, const QJsonObject &request, const Settings &s) const;
    QJsonObject answerV2(const QJsonObject &request, Entry &entry, const Settings &s);
    void serviceCommand(bool start);

    // The reply as the power model and the run-time state have it.
    void follow(const QJsonObject &request, QJsonObject &reply) const;

    mutable std::mutex m_lock;
    Settings m_settings;
    PowerModel m_power;
    int m_limit = 0;
    qint64 m_limitAt = -1;
    qint64 m_restartAt = -1;
    QString m_mode;
    QString m_firmware;
    QString m_mac;
    bool m_offline = false;
    QList<Entry> m_log;
    const Miner *m_miner = nullptr;
    QHash<QString, int> m_uses; // uses of each command since the settings were last set
};

} // namespace Sim
