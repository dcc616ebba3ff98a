// The WhatsMiner write session against the simulated miner on both APIs: handshake
// statuses, the result table of send, the envelope both ways, and the test tool.
#include "simulator.h"
#include "testkit.h"
#include "whatsminerapi.h"
#include "whatsminerwrite.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using WhatsMinerApi::WriteSession;

namespace {

// One simulated miner that serves the write API on an address of its own.
struct Rig {
    // The miner and its write API are set up before the simulator starts. A constructor cannot end
    // the test that calls it, so a failed start is only logged and kept in started, which the
    // tests check before anything else.
    explicit Rig(const Sim::WhatsMinerWrite::Settings &settings = {}) : api(settings)
    {
        miner = &TestKit::addMiner(sim);
        api.install(sim, *miner);
        QString error;
        started = sim.start(&error);
        if (!started)
            qWarning("simulator: %s", qPrintable(error));
    }

    QString address() const { return miner->address(); }
    QList<Sim::Request> requests(quint16 port) const { return miner->requests(port); }

    Sim::Simulator sim;
    // Refers to the miner that addMiner returned; Rig does not delete it.
    Sim::Miner *miner = nullptr;
    Sim::WhatsMinerWrite api;
    bool started = false;
};

// The default settings describe a v3 miner, so only the flag is turned and the rest stays the same
// for both APIs.
Sim::WhatsMinerWrite::Settings v2Miner()
{
    Sim::WhatsMinerWrite::Settings s;
    s.v3 = false;
    return s;
}

// The fields of the v2 command set_led. A v3 session takes its parameter from another argument of
// send and leaves these out.
const QJsonObject ledFields{{"color", "red"}, {"period", 60}};

} // namespace

// Drives WriteSession as a caller would: the constructor does the handshake and leaves its outcome
// in status, then send carries one command. Both use the same numbers: 0 done, 1 miner unusable, 2
// writes switched off, 3 credentials refused; send adds 4 for an error from the miner and 5 for no
// usable reply. Each test builds its own miner, so no test sees the requests of another.
class TestWriteSession : public QObject {
    Q_OBJECT

private slots:
    void v3AcceptedWithTheRightToken()
    {
        Rig rig;
        QVERIFY(rig.started);
        // The session is ready or refused once it is constructed; there is no separate connect
        // step.
        const WriteSession session(rig.address(), "admin", rig.api.settings().password);
        QCOMPARE(session.status, 0);
        QVERIFY(session.v3);
        // The user name admin is sent to the miner as the account super.
        QCOMPARE(session.account, QString("super"));
        QCOMPARE(session.when, rig.api.settings().when);
        // One call carries the command in both forms: name and parameter for v3, then name and
        // fields for v2. The session picks the form that fits the API it found.
        QCOMPARE(session.send("set.system.led", QJsonObject{{"auto", false}}, "set_led", ledFields, 1800), 0);
        QCOMPARE(session.send("set.miner.service", "stop", "power_off", {}, 1800), 0);

        const QList<Sim::WhatsMinerWrite::Entry> log = rig.api.log();
        // The first entry is the probe of the handshake, which carries no token, so the loop below
        // starts at 1.
        QCOMPARE(log.size(), 3);
        for (int i = 1; i < 3; ++i) {
            QVERIFY(log.at(i).authenticated);
            QCOMPARE(log.at(i).port, quint16(4433));
            // The time sent is the one the miner gave in the probe. It also goes into the token,
            // so both sides must use the same value.
            QCOMPARE(log.at(i).request.value("ts").toDouble(), double(rig.api.settings().when));
            QCOMPARE(log.at(i).request.value("account").toString(), QString("super"));
        }
        // The parameter keeps its JSON type: an object stays an object and a string stays a
        // string.
        QCOMPARE(log.at(1).request.value("param").toObject().value("auto"), QJsonValue(false));
        QCOMPARE(log.at(2).request.value("param"), QJsonValue("stop"));
        // A miner that answers on the v3 port 4433 is never asked on 4028, the v2 port.
        QVERIFY(rig.requests(4028).isEmpty());
    }

    void v3RefusedWithAWrongToken()
    {
        Rig rig;
        QVERIFY(rig.started);
        const WriteSession session(rig.address(), "admin", "not-the-password");
        // The probe is not authenticated, so a wrong password cannot show yet and only the first
        // command reveals it.
        QCOMPARE(session.status, 0);
        QCOMPARE(session.send("set.system.led", QJsonValue(), "set_led", {}, 1800), 3);
        QVERIFY(!rig.api.log().last().authenticated);
    }

    void v3Handshake_data()
    {
        QTest::addColumn<bool>("report");
        QTest::addColumn<QJsonValue>("systemSwitch");
        QTest::addColumn<QJsonValue>("minerSwitch");
        QTest::addColumn<int>("probeCode");
        QTest::addColumn<QString>("salt");
        QTest::addColumn<int>("status");
        // Undefined marks a switch that the miner leaves out of that section of its reply.
        const QJsonValue none(QJsonValue::Undefined);
        QTest::newRow("switch on") << true << QJsonValue(true) << none << 0 << "BQ5hoXV9" << 0;
        // A miner that says nothing about the switch is taken as writable, and a later send would
        // tell otherwise.
        QTest::newRow("switch not reported") << false << none << none << 0 << "BQ5hoXV9" << 0;
        // A switch that is present but null can be read neither as on nor as off, so the miner is
        // unusable rather than switched off.
        QTest::newRow("switch null") << true << QJsonValue(QJsonValue::Null) << none << 0 << "BQ5hoXV9" << 1;
        QTest::newRow("switch off") << true << QJsonValue(false) << none << 0 << "BQ5hoXV9" << 2;
        QTest::newRow("switch off as text") << true << QJsonValue("0") << none << 0 << "BQ5hoXV9" << 2;
        // The number 1 reads as on and the text false as off. Two sections that contradict each
        // other give 1, not 2.
        QTest::newRow("sections disagree") << true << QJsonValue(1) << QJsonValue("false") << 0 << "BQ5hoXV9" << 1;
        // The salt is part of every token, so without one no command could be signed.
        QTest::newRow("empty salt") << true << QJsonValue(true) << none << 0 << "" << 1;
        QTest::newRow("error code") << true << QJsonValue(true) << none << -1 << "BQ5hoXV9" << 1;
        // The switch is judged before the code: the same kind of error with the switch on gives 1,
        // as in the row above.
        QTest::newRow("switch off beats error code") << true << QJsonValue(false) << none << 5 << "BQ5hoXV9" << 2;
    }

    // One probe decides the status; nothing else is sent.
    void v3Handshake()
    {
        QFETCH(bool, report);
        QFETCH(QJsonValue, systemSwitch);
        QFETCH(QJsonValue, minerSwitch);
        QFETCH(int, probeCode);
        QFETCH(QString, salt);
        QFETCH(int, status);
        Sim::WhatsMinerWrite::Settings s;
        s.reportSwitch = report;
        s.systemSwitch = systemSwitch;
        s.minerSwitch = minerSwitch;
        s.probeCode = probeCode;
        s.salt = salt;
        Rig rig(s);
        QVERIFY(rig.started);
        const WriteSession session(rig.address(), "admin", s.password);
        QCOMPARE(session.status, status);
        QVERIFY(session.v3);
        QCOMPARE(rig.requests(4433).size(), 1);
        // The extra parentheses keep the macro from splitting its arguments at the commas inside
        // the braces.
        QCOMPARE(rig.requests(4433).first().command,
                 (QJsonObject{{"cmd", "get.device.info"}, {"param", "system,salt"}}));
        QVERIFY(rig.requests(4028).isEmpty());
        // After a failed handshake send returns the stored status and does not touch the network.
        if (status != 0)
            QCOMPARE(session.send("set.system.led", QJsonValue(), "set_led", {}, 1800), status);
        // The count is still 1 in both cases: send was refused locally, or with status 0 it was
        // not called.
        QCOMPARE(rig.requests(4433).size(), 1);
    }

    void apiWritesOffGivesStatus2AfterOneRequest()
    {
        Rig rig;
        QVERIFY(rig.started);
        rig.api.setWrites(false);
        const WriteSession session(rig.address(), "admin", rig.api.settings().password);
        QCOMPARE(session.status, 2);
        // Counts the requests on all ports, so a session that fell back to the v2 port after
        // learning that writes are off would fail here.
        QCOMPARE(rig.miner->requests().size(), 1);
    }

    void probeWithoutClockUsesOurs()
    {
        Sim::WhatsMinerWrite::Settings s;
        s.sendWhen = false;
        Rig rig(s);
        QVERIFY(rig.started);
        // The clock may tick while the session is built, so its time is checked against a range
        // and not a single value.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const WriteSession session(rig.address(), "admin", s.password);
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        QCOMPARE(session.status, 0);
        QVERIFY(session.when >= before && session.when <= after);
        // The token made from our own time must still be accepted by the miner.
        QCOMPARE(session.send("set.system.led", QJsonValue(), "set_led", {}, 1800), 0);
    }

    void accountRule_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("account");
        QTest::addColumn<int>("status");
        QTest::newRow("admin is super") << "admin" << "Farm-Pass1" << "super" << 0;
        QTest::newRow("admin with the factory password") << "admin" << WhatsMinerApi::factoryPassword << "super" << 3;
        QTest::newRow("super with the factory password") << "super" << WhatsMinerApi::factoryPassword << "super" << 3;
        // The factory password is refused for the super account only; another account may use it.
        QTest::newRow("other account, factory password") << "user1" << WhatsMinerApi::factoryPassword << "user1" << 0;
        // The mapping to super is case-sensitive, so Admin is passed on as it was typed.
        QTest::newRow("Admin is not admin") << "Admin" << "Farm-Pass1" << "Admin" << 0;
    }

    // The factory password of the super account is refused after the unauthenticated probe
    // and before any authenticated request.
    void accountRule()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, account);
        QFETCH(int, status);
        Rig rig;
        QVERIFY(rig.started);
        const WriteSession session(rig.address(), user, password);
        QCOMPARE(session.status, status);
        // The account is set even when the session is refused, so the mapping can be checked for
        // each row.
        QCOMPARE(session.account, account);
        QCOMPARE(rig.miner->requests().size(), 1);
    }

    void v2FactoryPasswordSendsNothingOn4028()
    {
        Rig rig(v2Miner());
        QVERIFY(rig.started);
        const WriteSession session(rig.address(), "admin", WhatsMinerApi::factoryPassword);
        QCOMPARE(session.status, 3);
        QVERIFY(!session.v3);
        // The password is refused before get_token is asked, so the v2 port sees no request at
        // all.
        QVERIFY(rig.requests(4028).isEmpty());
    }

    void missingCredentialsSendNothing_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("no user") << "" << "Farm-Pass1";
        QTest::newRow("no password") << "admin" << "";
    }

    void missingCredentialsSendNothing()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        Rig rig;
        QVERIFY(rig.started);
        const WriteSession session(rig.address(), user, password);
        // Missing credentials get the same status as wrong ones, but they are found before the
        // first request, as the empty request list below shows.
        QCOMPARE(session.status, 3);
        QCOMPARE(session.send("set.system.led", QJsonValue(), "set_led", {}, 1800), 3);
        QVERIFY(rig.miner->requests().isEmpty());
    }

    // Addresses that are not local never leave this host: a refused address that were sent
    // anyway would go to this machine (0.0.0.0) or nowhere.
    void notLocalIsUnusable_data()
    {
        QTest::addColumn<QString>("address");
        // The rows cover an unspecified address, an IPv6 address and a host name. The last two
        // would reach this machine, yet they are refused as well.
        QTest::newRow("any address") << "0.0.0.0";
        QTest::newRow("ipv6 loopback") << "::1";
        QTest::newRow("name") << "localhost";
    }

    void notLocalIsUnusable()
    {
        QFETCH(QString, address);
        // No miner is started, because the address is to be refused before anything is sent.
        const WriteSession session(address, "admin", "Farm-Pass1");
        QCOMPARE(session.status, 1);
        QVERIFY(!session.v3);
        // The status is repeated by send, so a caller that ignores it still sends nothing.
        QCOMPARE(session.send("set.system.led", QJsonValue(), "set_led", {}, 1800), 1);
    }

    void noMinerIsUnusable()
    {
        // The address is on this host but no simulator is started on it, so neither API answers.
        const QString address = TestKit::loopbackAddress();
        QVERIFY(!address.isEmpty());
        const WriteSession session(address, "admin", "Farm-Pass1");
        QCOMPARE(session.status, 1);
        QVERIFY(!session.v3);
    }

    // The command goes out in the encrypted envelope and the reply comes back in it.
    void v2EnvelopeRoundTrip()
    {
        Rig rig(v2Miner());
        QVERIFY(rig.started);
        // The v2 API has no user name in its commands, so any name that is not empty works with
        // the right password.
        const WriteSession session(rig.address(), "whoever", rig.api.settings().password);
        QCOMPARE(session.status, 0);
        QVERIFY(!session.v3);
        // The key is a raw SHA-256 digest of 32 bytes, which is what the cipher requires, and the
        // sign is an MD5-crypt hash of 22 characters.
        QCOMPARE(session.key.size(), 32);
        QCOMPARE(session.sign.size(), 22);
        // The first two arguments belong to v3 and must leave no trace in the v2 command, which
        // the size check of 4 below confirms.
        QCOMPARE(session.send("set.system.led", QJsonValue("ignored"), "set_led", ledFields, 1800), 0);

        const Sim::WhatsMinerWrite::Entry entry = rig.api.log().last();
        QVERIFY(entry.authenticated);
        QCOMPARE(entry.request.value("enc"), QJsonValue(1));
        // The outer object holds only the enc mark and the sealed data, so the command itself does
        // not show in it.
        QCOMPARE(entry.request.size(), 2);
        QCOMPARE(entry.command.value("cmd"), QJsonValue("set_led"));
        QCOMPARE(entry.command.value("color"), QJsonValue("red"));
        QCOMPARE(entry.command.value("period"), QJsonValue(60));
        // The four members are cmd, token, color and period.
        QCOMPARE(entry.command.size(), 4);
        QVERIFY((rig.requests(4028).first().command == QJsonObject{{"cmd", "get_token"}}));
    }

    // Fields named cmd or token are replaced by the session's own.
    void v2FieldsCannotOverrideCommandOrToken()
    {
        Rig rig(v2Miner());
        QVERIFY(rig.started);
        const WriteSession session(rig.address(), "admin", rig.api.settings().password);
        // The v3 arguments may stay empty in a v2 session. Result 0 shows that the foreign token
        // was replaced too, since the miner checks it.
        QCOMPARE(session.send({}, {}, "set_led", QJsonObject{{"cmd", "reboot"}, {"token", "x"}}, 1800), 0);
        QCOMPARE(rig.api.log().last().command.value("cmd"), QJsonValue("set_led"));
    }

    void v2Handshake_data()
    {
        QTest::addColumn<bool>("writes");
        QTest::addColumn<bool>("newSalt");
        QTest::addColumn<QJsonValue>("time");
        QTest::addColumn<int>("status");
        QTest::newRow("ready") << true << true << QJsonValue("1766301234") << 0;
        // The time may come as text or as a number, and both must lead to the same sign.
        QTest::newRow("number time") << true << true << QJsonValue(1766301234) << 0;
        // The sign takes the last four characters of the time: 1766301234 gives 1234, while a
        // shorter time such as 34 is used whole.
        QTest::newRow("short time") << true << true << QJsonValue("34") << 0;
        // The sign cannot be made without both newsalt and time, so a reply that lacks either
        // leaves the miner unusable.
        QTest::newRow("no newsalt") << true << false << QJsonValue("1766301234") << 1;
        QTest::newRow("no time") << true << true << QJsonValue(QJsonValue::Null) << 1;
        QTest::newRow("writes off") << false << true << QJsonValue("1766301234") << 2;
    }

    void v2Handshake()
    {
        QFETCH(bool, writes);
        QFETCH(bool, newSalt);
        QFETCH(QJsonValue, time);
        QFETCH(int, status);
        Sim::WhatsMinerWrite::Settings s = v2Miner();
        s.writes = writes;
        s.sendNewSalt = newSalt;
        s.time = time;
        Rig rig(s);
        QVERIFY(rig.started);
        const WriteSession session(rig.address(), "admin", s.password);
        QCOMPARE(session.status, status);
        // The v2 handshake is a single get_token request, whether it succeeds or not.
        QCOMPARE(rig.requests(4028).size(), 1);
        // An accepted command proves that the session made the same key and sign from this time as
        // the miner did.
        if (status == 0)
            QCOMPARE(session.send({}, {}, "set_led", ledFields, 1800), 0);
    }

    void sendResults_data()
    {
        QTest::addColumn<bool>("v3");
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("result");
        // These four scenarios must give the same result on both APIs, so the rows are made in a
        // loop with the API in their name.
        for (const bool v3 : {true, false}) {
            const char *api = v3 ? "v3 " : "v2 ";
            QTest::addRow("%saccepted", api) << v3 << "accepted" << 0;
            QTest::addRow("%swrong password", api) << v3 << "wrong password" << 3;
            QTest::addRow("%sminer error", api) << v3 << "error" << 4;
            QTest::addRow("%sno reply", api) << v3 << "silent" << 5;
        }
        // The same change of the miner shows differently: v2 has a code of its own for it, 45,
        // while on v3 it arrives as an ordinary error.
        QTest::newRow("v2 writes switched off later") << false << "writes off" << 2;
        QTest::newRow("v3 writes switched off later") << true << "writes off" << 4;
        QTest::newRow("v3 bare code 0") << true << "reply:{\"code\":0}" << 0;
        QTest::newRow("v3 code -4") << true << "reply:{\"code\":-4}" << 3;
        // Only the number 0 means success on v3. The same digit as text, or no code at all, counts
        // as an error of the miner.
        QTest::newRow("v3 code as text") << true << "reply:{\"code\":\"0\"}" << 4;
        QTest::newRow("v3 no code") << true << "reply:{\"msg\":\"ok\"}" << 4;
        QTest::newRow("v2 reply data not Base64") << false << "data:**not base64**" << 5;
        // Fifteen bytes are not a whole block, so decryption refuses them and the reply counts as
        // unusable.
        QTest::newRow("v2 reply data of 15 bytes") << false << "data:MDEyMzQ1Njc4OUFCQ0RF" << 5;
        // The size fits one block here, but the bytes were not sealed with the session key, so no
        // JSON object comes out.
        QTest::newRow("v2 reply data of 16 foreign bytes") << false << "data:MDEyMzQ1Njc4OUFCQ0RFRg==" << 5;
        QTest::newRow("v2 plaintext not an object") << false << "plain:[131]" << 5;
        // Code 131 alone is not enough; without the status S the reply is an error.
        QTest::newRow("v2 plaintext of Code 131 without S") << false << "plain:{\"Code\":131,\"STATUS\":\"E\"}" << 4;
        QTest::newRow("v2 plaintext of Code 135") << false << "plain:{\"Code\":135}" << 3;
        QTest::newRow("v2 plaintext of Code 45") << false << "plain:{\"Code\":45}" << 2;
    }

    void sendResults()
    {
        QFETCH(bool, v3);
        QFETCH(QString, scenario);
        QFETCH(int, result);
        Sim::WhatsMinerWrite::Settings s;
        s.v3 = v3;
        Rig rig(s);
        QVERIFY(rig.started);
        const QString password = scenario == "wrong password" ? "Wrong-Pass" : s.password;
        const WriteSession session(rig.address(), "admin", password);
        // The handshake succeeds in every row, with the wrong password too, so the result below
        // comes from send alone.
        QCOMPARE(session.status, 0);
        // The faults are set only now, after the handshake, so that they hit the command. The
        // numbers -2 and 14 are codes without a meaning of their own for the session, so they must
        // end in result 4. For the last three kinds, the text after the colon is the content of
        // the reply.
        if (scenario == "error")
            s.errors.insert(v3 ? "set.system.led" : "set_led", v3 ? -2 : 14);
        else if (scenario == "silent")
            s.silent.insert(v3 ? "set.system.led" : "set_led");
        else if (scenario == "writes off")
            s.writes = false;
        else if (scenario.startsWith("reply:"))
            s.commandReply = QJsonDocument::fromJson(scenario.mid(6).toUtf8()).object();
        else if (scenario.startsWith("data:"))
            s.replyData = scenario.mid(5).toLatin1();
        else if (scenario.startsWith("plain:"))
            s.replyPlain = scenario.mid(6).toLatin1();
        // The local copy has no effect on the running miner until it is handed over here.
        rig.api.setSettings(s);
        QCOMPARE(session.send("set.system.led", QJsonValue(), "set_led", ledFields, 1800), result);
    }

    // The tool prints the status and the result, and nothing secret.
    void toolPrintsStatusAndResult_data()
    {
        QTest::addColumn<bool>("v3");
        QTest::addColumn<QString>("output");
        QTest::newRow("v3") << true << "status 0 v3 true\nresult 0\n";
        QTest::newRow("v2") << false << "status 0 v3 false\nresult 0\n";
    }

    void toolPrintsStatusAndResult()
    {
        QFETCH(bool, v3);
        QFETCH(QString, output);
        Sim::WhatsMinerWrite::Settings s;
        s.v3 = v3;
        Rig rig(s);
        QVERIFY(rig.started);
        QProcess tool;
        // The arguments are the address, user and password, then the v3 command with its parameter
        // as JSON, then the v2 command with its fields as JSON.
        tool.start(QUILBEX_BINARY_DIR "/tools/quilbex-write",
                   {rig.address(), "admin", s.password, "set.system.led", "{\"auto\":true}", "set_led",
                    "{\"color\":\"red\"}"});
        // This thread blocks here while the tool talks to the miner, so the simulator must be able
        // to answer without it.
        QVERIFY(tool.waitForFinished(10000));
        QCOMPARE(tool.exitCode(), 0);
        // Error output is added to the text, so a stray warning makes the exact comparison fail as
        // well.
        const QByteArray out = tool.readAllStandardOutput() + tool.readAllStandardError();
        QCOMPARE(QString::fromUtf8(out), output);
    }

    // Neither the tool's output nor the miner's request log (what the command-line simulator
    // prints) holds the password, the v3 token, the v2 key or the v2 sign.
    void noSecretInOutputOrLog()
    {
        for (const bool v3 : {true, false}) {
            Sim::WhatsMinerWrite::Settings s;
            s.v3 = v3;
            // An unusual password makes sure that a match in the search below is a real leak and
            // not a chance word.
            s.password = "Unique-Pass-7731";
            Rig rig(s);
            QVERIFY(rig.started);
            QProcess tool;
            tool.start(QUILBEX_BINARY_DIR "/tools/quilbex-write",
                       {rig.address(), "admin", s.password, "set.system.led", "null", "set_led", "{}"});
            QVERIFY(tool.waitForFinished(10000));
            QByteArray seen = tool.readAllStandardOutput() + tool.readAllStandardError();
            // The result is checked first, since a run that failed early would hold no secret and
            // prove nothing.
            QVERIFY(seen.endsWith("result 0\n"));
            // Both the raw bytes and the parsed command are searched, as a secret could be hidden
            // in one and remain in the other.
            for (const Sim::Request &request : rig.miner->requests())
                seen += request.raw + QJsonDocument(request.command).toJson();

            // The secrets are worked out again with the simulator's own functions: the password
            // hash, the key as its SHA-256, and the sign as a second hash over the first one plus
            // the last four characters of the time.
            const QByteArray k = Sim::WhatsMinerWrite::md5Crypt(s.password.toUtf8(), s.tokenSalt.toUtf8());
            QByteArray key = QCryptographicHash::hash(k, QCryptographicHash::Sha256);
            const QByteArray sign =
                Sim::WhatsMinerWrite::md5Crypt(k + s.time.toString().toUtf8().right(4), s.newSalt.toUtf8());
            const QByteArray token =
                Sim::WhatsMinerWrite::v3Token("set.system.led", s.password.toUtf8(), s.salt.toUtf8(), s.when);
            // The secrets of both APIs are searched for in both runs, and the key also as hex and
            // Base64, because raw bytes would rarely be printed as they are.
            for (const QByteArray &secret : {s.password.toUtf8(), k, sign, token, key.toHex(), key.toBase64()})
                QVERIFY2(!seen.contains(secret), v3 ? "v3" : "v2");
            // Shows that a valid token really went out, so its absence from the log means that it
            // was hidden.
            if (v3)
                QVERIFY(rig.api.log().last().authenticated);
        }
    }

    // As from a shell: quilbex-sim serving the write API from its configuration, and the
    // tool against it; the simulator's printed request log holds no token or password.
    void toolAgainstTheCommandLineSimulator_data()
    {
        QTest::addColumn<bool>("v3");
        QTest::newRow("v3") << true;
        QTest::newRow("v2") << false;
    }

    void toolAgainstTheCommandLineSimulator()
    {
        QFETCH(bool, v3);
        const QString address = TestKit::loopbackAddress();
        QVERIFY(!address.isEmpty());
        const QString password = "Shell-Pass-9";
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile config(dir.filePath("farm.json"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        // Only these two settings are given; the salt and the time keep their defaults, which the
        // token check at the end relies on.
        const QJsonObject write{{"v3", v3}, {"password", password}};
        config.write(QJsonDocument(QJsonObject{{"miners", QJsonArray{QJsonObject{{"address", address}, {"write", write}}}}})
                         .toJson());
        // Closing writes out the buffered text before the simulator opens the file.
        config.close();

        QProcess sim;
        sim.start(QUILBEX_BINARY_DIR "/sim/quilbex-sim", {"--config", config.fileName()});
        // The tool may start only after the ready line, or it could reach an address where nothing
        // listens yet. Reading that line here also keeps it out of the count below.
        QVERIFY(sim.waitForReadyRead(10000));
        QVERIFY2(sim.readLine().startsWith("ready"), sim.readAllStandardError().constData());

        QProcess tool;
        tool.start(QUILBEX_BINARY_DIR "/tools/quilbex-write",
                   {address, "admin", password, "set.system.led", "null", "set_led", "{\"color\":\"red\"}"});
        QVERIFY(tool.waitForFinished(10000));
        QCOMPARE(QString::fromUtf8(tool.readAllStandardOutput()),
                 QString("status 0 v3 %1\nresult 0\n").arg(v3 ? "true" : "false"));

        QByteArray printed;
        // Waits up to about five seconds, in steps of 100 ms, for the two expected lines: the
        // handshake and the command.
        for (int i = 0; i < 50 && printed.count('\n') < 2; ++i) {
            sim.waitForReadyRead(100);
            printed += sim.readAllStandardOutput();
        }
        sim.terminate();
        QVERIFY(sim.waitForFinished(10000));
        // The rest is read after the process has ended, so a third line that came late would still
        // break the exact count.
        printed += sim.readAllStandardOutput();
        QCOMPARE(printed.count('\n'), 2);
        QVERIFY(!printed.contains(password.toUtf8()));
        if (v3) {
            const QByteArray token = Sim::WhatsMinerWrite::v3Token("set.system.led", password.toUtf8(),
                                                                   Sim::WriteSettings().salt.toUtf8(), Sim::WriteSettings().when);
            // The mark shows that the request was printed with its token replaced, and not simply
            // left out.
            QVERIFY(printed.contains("<hidden>"));
            QVERIFY(!printed.contains(token));
        }
    }

    void toolRefusesTheFactoryPassword()
    {
        Rig rig;
        QVERIFY(rig.started);
        QProcess tool;
        tool.start(QUILBEX_BINARY_DIR "/tools/quilbex-write",
                   {rig.address(), "admin", WhatsMinerApi::factoryPassword, "set.system.led", "null", "set_led", "{}"});
        QVERIFY(tool.waitForFinished(10000));
        // The output stops after the status line: with a refused session the tool prints no
        // result. The v3 flag is true because the probe was answered before the password was
        // refused.
        QCOMPARE(QString::fromUtf8(tool.readAllStandardOutput()), QString("status 3 v3 true\n"));
    }
};

QTEST_GUILESS_MAIN(TestWriteSession)
#include "test_writesession.moc"
