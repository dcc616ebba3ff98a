// The simulated WhatsMiner's power model: a farm description's "power" makes the readings of
// its API follow the limits the write API accepts; run-time changes of its state.
#include "simulator.h"
#include "whatsminerwrite.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

namespace {

// No test here starts the simulator, so nothing listens on this address; it only serves as the key
// for finding the miner.
const QString address = QStringLiteral("127.0.0.1");
const QString password = QStringLiteral("Farm-Pass1");

} // namespace

// The tests call answer() directly with the JSON a client would send, and the port is a mere
// argument. Each test configures its own simulator, changes a limit or a state, and reads the
// result back through the same API, so that the replies are checked and not just the stored
// values.
class TestSimPower : public QObject {
    Q_OBJECT

    // One miner of the API 3 profile with its write API and the power model given.
    static Sim::WhatsMinerWrite *configure(Sim::Simulator &sim, const QJsonObject &power, QString *error)
    {
        const QJsonObject miner{{QStringLiteral("address"), address},
                                {QStringLiteral("profile"), QStringLiteral("whatsminer-api3")},
                                {QStringLiteral("write"), QJsonObject{{QStringLiteral("password"), password}}},
                                {QStringLiteral("power"), power}};
        if (!sim.configure(QJsonObject{{QStringLiteral("miners"), QJsonArray{miner}}}, QString(), error))
            return nullptr;
        return sim.writeApi(address);
    }

    // "set.miner.power" as the program sends it; the reply.
    static QJsonObject limit(Sim::WhatsMinerWrite &api, int watts)
    {
        // A client asks for the salt before it can sign a write. The reply is not used here, since
        // the salt is read from the settings below.
        api.answer(4433, {{QStringLiteral("cmd"), QStringLiteral("get.device.info")}, {QStringLiteral("param"), QStringLiteral("system,salt")}});
        const qint64 ts = 1766300000;
        // The token is derived from the command, the password, the salt and the time. The message
        // has to carry the same ts, as the receiver needs it to arrive at the same token.
        const QByteArray token =
            Sim::WhatsMinerWrite::v3Token("set.miner.power", password.toUtf8(), api.settings().salt.toUtf8(), ts);
        return api.answer(4433, {{QStringLiteral("cmd"), QStringLiteral("set.miner.power")},
                                 {QStringLiteral("param"), watts},
                                 {QStringLiteral("ts"), ts},
                                 {QStringLiteral("account"), QStringLiteral("super")},
                                 {QStringLiteral("token"), QString::fromLatin1(token)}});
    }

    // A missing member turns into an empty object at each step, so a miner that does not answer
    // gives an empty summary instead of an error. The offline check relies on this.
    static QJsonObject summary(Sim::WhatsMinerWrite &api)
    {
        return api.answer(4433, {{QStringLiteral("cmd"), QStringLiteral("get.miner.status")}, {QStringLiteral("param"), QStringLiteral("summary")}})
            .value(QStringLiteral("msg"))
            .toObject()
            .value(QStringLiteral("summary"))
            .toObject();
    }

    // Reads the configured limit and mode, as opposed to the measured values in summary(): a limit
    // can be stored without the draw reaching it.
    static QJsonObject setting(Sim::WhatsMinerWrite &api)
    {
        return api.answer(4433, {{QStringLiteral("cmd"), QStringLiteral("get.miner.setting")}}).value(QStringLiteral("msg")).toObject();
    }

private slots:
    // Each row starts from a draw of 3400. The code is the reply's own verdict, which need not
    // agree with what the miner then does.
    void followsTheLimit_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("target");
        QTest::addColumn<int>("code");
        QTest::addColumn<double>("settled"); // the draw once settled
        QTest::addColumn<int>("limitSetting"); // "power-limit" of the settings afterwards
        QTest::newRow("follows") << "" << 3060 << 0 << 3060.0 << 3060;
        // A limit only caps the draw: 4000 is stored, but the miner goes on drawing its 3400.
        QTest::newRow("limit above the draw") << "" << 4000 << 0 << 3400.0 << 4000;
        // The draw covers half the distance to the limit: from 3400 towards 3000 is 400, so it
        // settles at 3200, while the setting reports the full 3000.
        QTest::newRow("half way") << "half" << 3000 << 0 << 3200.0 << 3000;
        // The reply claims success with code 0, yet draw and setting stay as they were. Only
        // reading back reveals it.
        QTest::newRow("ignores it") << "ignore" << 3060 << 0 << 3400.0 << 5600;
        // Here the refusal is visible in the code, and 5600, the limit before the command, remains
        // in place.
        QTest::newRow("rejects it") << "reject" << 3060 << -1 << 3400.0 << 5600;
        QTest::newRow("writes refused") << "writesOff" << 3060 << -2 << 3400.0 << 5600;
    }

    void followsTheLimit()
    {
        QFETCH(QString, fault);
        QFETCH(int, target);
        QFETCH(int, code);
        QFETCH(double, settled);
        QFETCH(int, limitSetting);
        Sim::Simulator sim;
        QString error;
        QJsonObject power{{QStringLiteral("watts"), 3400}, {QStringLiteral("settleMs"), 300}};
        // An empty fault stands for a miner that behaves normally, so the key is left out instead
        // of being passed as an empty name.
        if (!fault.isEmpty())
            power.insert(QStringLiteral("fault"), fault);
        Sim::WhatsMinerWrite *api = configure(sim, power, &error);
        QVERIFY2(api, qPrintable(error));
        QCOMPARE(summary(*api).value(QStringLiteral("power-realtime")).toDouble(), 3400.0);

        QCOMPARE(limit(*api, target).value(QStringLiteral("code")).toInt(), code);
        // Until it settles the miner draws what it drew.
        QCOMPARE(summary(*api).value(QStringLiteral("power-realtime")).toDouble(), 3400.0);
        // The wait must exceed the 300 ms of settleMs. The reading just before it must in turn be
        // taken within that time, so a much shorter settling time would make the test unreliable.
        QTest::qWait(350);
        QCOMPARE(summary(*api).value(QStringLiteral("power-realtime")).toDouble(), settled);
        // The setting is checked apart from the draw, since the two differ in the rows "half way"
        // and "limit above the draw".
        QCOMPARE(setting(*api).value(QStringLiteral("power-limit")).toInt(), limitSetting);
    }

    void silentLimitChangesNothing()
    {
        Sim::Simulator sim;
        QString error;
        // With a settling time of 0 an accepted limit would show in the very next reading, so no
        // wait is needed to see that nothing changed.
        Sim::WhatsMinerWrite *api = configure(
            sim, {{QStringLiteral("watts"), 3400}, {QStringLiteral("settleMs"), 0}, {QStringLiteral("fault"), QStringLiteral("silent")}},
            &error);
        QVERIFY2(api, qPrintable(error));
        // An empty object stands for no reply at all, which differs from a refusal with a code.
        QVERIFY(limit(*api, 3060).isEmpty());
        QCOMPARE(summary(*api).value(QStringLiteral("power-realtime")).toDouble(), 3400.0);
        // 0 means that no limit has been taken over by the write API.
        QCOMPARE(api->limit(), 0);
    }

    // Restart, work mode, firmware, MAC and offline at run time.
    void stateAtRunTime()
    {
        Sim::Simulator sim;
        QString error;
        Sim::WhatsMinerWrite *api = configure(sim, {{QStringLiteral("watts"), 3400}}, &error);
        QVERIFY2(api, qPrintable(error));
        // The reading before the restart is checked as well, so that the 0 afterwards is known to
        // come from restart().
        QCOMPARE(summary(*api).value(QStringLiteral("elapsed")).toInt(), 9000);
        api->restart();
        QCOMPARE(summary(*api).value(QStringLiteral("elapsed")).toInt(), 0);
        api->setMode(QStringLiteral("low"));
        QCOMPARE(setting(*api).value(QStringLiteral("power-mode")).toString(), QStringLiteral("low"));
        // Firmware and MAC are changed by direct calls and then read through two separate
        // requests, because each belongs to a different part of the device information.
        api->setFirmware(QStringLiteral("20250101.1.Rel"));
        api->setMac(QStringLiteral("C6:00:11:22:33:99"));
        const QJsonObject info =
            api->answer(4433, {{QStringLiteral("cmd"), QStringLiteral("get.device.info")}, {QStringLiteral("param"), QStringLiteral("system")}})
                .value(QStringLiteral("msg"))
                .toObject();
        QCOMPARE(info.value(QStringLiteral("system")).toObject().value(QStringLiteral("fwversion")).toString(),
                 QStringLiteral("20250101.1.Rel"));
        const QJsonObject network =
            api->answer(4433, {{QStringLiteral("cmd"), QStringLiteral("get.device.info")}, {QStringLiteral("param"), QStringLiteral("network")}})
                .value(QStringLiteral("msg"))
                .toObject()
                .value(QStringLiteral("network"))
                .toObject();
        QCOMPARE(network.value(QStringLiteral("mac")).toString(), QStringLiteral("C6:00:11:22:33:99"));
        api->setOffline(true);
        // Offline, the API gives no reply, which summary() passes on as an empty object.
        QVERIFY(summary(*api).isEmpty());
        api->setOffline(false);
        // Coming back online must restore the readings; the draw is still 3400 although the mode
        // was set to "low" above.
        QCOMPARE(summary(*api).value(QStringLiteral("power-realtime")).toDouble(), 3400.0);
    }

    void configErrors_data()
    {
        QTest::addColumn<QByteArray>("power");
        QTest::addColumn<bool>("write");
        // The power model acts through the write API, so "power" without "write" must be refused
        // even though its own content is valid.
        QTest::newRow("no write API") << QByteArray("{\"watts\":3400}") << false;
        QTest::newRow("unknown fault") << QByteArray("{\"watts\":3400,\"fault\":\"melt\"}") << true;
        // The settling time alone is not enough: without "watts" there is no draw to start from.
        QTest::newRow("no watts") << QByteArray("{\"settleMs\":10}") << true;
        QTest::newRow("unknown key") << QByteArray("{\"watts\":3400,\"limit\":1}") << true;
    }

    void configErrors()
    {
        QFETCH(QByteArray, power);
        QFETCH(bool, write);
        QJsonObject miner{{QStringLiteral("address"), address},
                          {QStringLiteral("profile"), QStringLiteral("whatsminer-api3")},
                          {QStringLiteral("power"), QJsonDocument::fromJson(power).object()}};
        // An empty object is enough to switch the write API on, so in these rows the power section
        // is left as the cause of the error.
        if (write)
            miner.insert(QStringLiteral("write"), QJsonObject());
        Sim::Simulator sim;
        QString error;
        QVERIFY(!sim.configure(QJsonObject{{QStringLiteral("miners"), QJsonArray{miner}}}, QString(), &error));
        // The message must name the section at fault; a refusal for some other reason would not
        // satisfy the test.
        QVERIFY(error.contains(QLatin1String("power")));
    }
};

// Waiting with qWait() needs an event loop but no display, which a QCoreApplication provides.
QTEST_GUILESS_MAIN(TestSimPower)
#include "test_simpower.moc"
