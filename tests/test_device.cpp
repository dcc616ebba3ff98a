/*
 * Checks the Device record as a value: its defaults, its JSON form, and what copying and moving do
 * to it and to the health record inside. Most tests start from one filled reading and compare the
 * result with that, or with a default Device. Unset numbers are -1 and unset texts are empty, and
 * the JSON reader must fall back to these when a value has the wrong type or range. The last tests
 * cover empty packets and the one accepted form of a MAC address.
 */
#include "core.h"
#include "devicejson.h"
#include "telemetry.h"

#include <QJsonDocument>
#include <QtTest>

class TestDevice : public QObject {
    Q_OBJECT

private:
    static Device filled()
    {
        Device d;
        d.ip = QStringLiteral("192.168.1.20");
        d.brand = QStringLiteral("Antminer");
        d.model = QStringLiteral("Antminer S19");
        d.mac = QStringLiteral("001a2b3c4d5e");
        d.firmware = QStringLiteral("2023-01-01");
        d.mode = QStringLiteral("Normal");
        d.temperatures = QStringLiteral("60 / 62");
        d.fans = QStringLiteral("5400 / 5500");
        d.pool = QStringLiteral("pool.example:3333");
        d.worker = QStringLiteral("farm.1");
        d.rate = 95.5;
        d.rateAverage = 94;
        d.watts = 3250;
        d.uptime = 7200;
        d.online = true;
        d.health.ip = d.ip;
        d.health.source = 3;
        MinerHealth::Board b;
        b.number = 1;
        b.rate = 31000;
        // The three boards are equal, so a test that changes one can tell it from its neighbours.
        d.health.boards = {b, b, b};
        d.health.notes = QStringList{QStringLiteral("note")};
        d.health.events = {{QStringLiteral("350"), QStringLiteral("t"), QStringLiteral("r")}};
        d.access = Device::readable;
        d.platform = QStringLiteral("H616");
        d.apiVersion = QStringLiteral("3.0.1");
        d.apiSwitch = 1;
        return d;
    }

private slots:
    void defaults()
    {
        const Device d;
        QCOMPARE(d.rate, -1.0);
        QCOMPARE(d.rateAverage, -1.0);
        QCOMPARE(d.watts, -1.0);
        // QCOMPARE needs both sides to have the same type, hence the explicit 64-bit value.
        QCOMPARE(d.uptime, qint64(-1));
        QCOMPARE(d.apiSwitch, -1);
        QCOMPARE(int(d.access), 0);
        QVERIFY(!d.online && !d.retried && !d.webOnly);
        for (const QString *t : {&d.ip, &d.brand, &d.model, &d.mac, &d.firmware, &d.mode, &d.temperatures, &d.fans,
                                 &d.pool, &d.worker, &d.platform, &d.controlBoard, &d.hashBoard, &d.apiVersion})
            QVERIFY(t->isEmpty());
        QCOMPARE(d.health.source, 0);
        QVERIFY(d.health.checked.isNull());
        QVERIFY(d.health.boards.isEmpty() && d.health.events.isEmpty() && d.health.notes.isEmpty());
        // A reading that was not checked has state 1, not 0, so a missing check does not look like
        // a good result.
        QCOMPARE(d.health.state(), 1);

        const MinerHealth::Board b;
        QCOMPARE(b.number, 0);
        QCOMPARE(b.chips, -1);
        QCOMPARE(b.slot, -1);
        QCOMPARE(b.hwErrors, -1);
        for (double v : {b.rate, b.frequency, b.rate15m, b.rateIdeal, b.chipTempMax, b.gapPercent, b.gap, b.peerMedian,
                         b.rateAverage})
            QCOMPARE(v, -1.0);
        QVERIFY(!b.slow && !b.averaged);
    }

    // What the JSON form prints reads back as the same reading.
    void jsonReadsBack()
    {
        // Fields that filled() leaves at their defaults are set here, so that a value lost on the
        // way changes the text.
        Device d = filled();
        d.controlBoard = QStringLiteral("CB6");
        d.retried = true;
        d.health.boards[1].slow = true;
        d.health.boards[2].gapPercent = 12.5;
        const QString text = DeviceJson::text(d);
        // Two printed texts are compared instead of two devices. A field that the printer itself
        // leaves out would go unnoticed here.
        QCOMPARE(DeviceJson::text(DeviceJson::device(QJsonDocument::fromJson(text.toUtf8()).object())), text);
    }

    void jsonKeepsDefaults_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("empty") << QByteArray("{}");
        // Each value has the wrong JSON type: a number for a text, a text for a number, a number
        // or bool for the other, and an array for the health object. None may be converted.
        QTest::newRow("other types") << QByteArray(R"({"ip":1,"watts":"3000","online":1,"apiSwitch":true,"health":[]})");
        QTest::newRow("uptime not whole") << QByteArray(R"({"uptime":1.5})");
        QTest::newRow("access out of range") << QByteArray(R"({"access":7})");
        // This is 2 to the power 32, which would become 0, a valid switch value, if it were cut to
        // 32 bits before the range check.
        QTest::newRow("apiSwitch too large") << QByteArray(R"({"apiSwitch":4294967296})");
    }

    void jsonKeepsDefaults()
    {
        QFETCH(QByteArray, json);
        QCOMPARE(DeviceJson::text(DeviceJson::device(QJsonDocument::fromJson(json).object())), DeviceJson::text(Device()));
    }

    void moveLeavesNumbers()
    {
        // The reference is copied before the move, since the source's texts and lists are gone
        // afterwards.
        Device source = filled();
        const Device reference = source;
        Device target(std::move(source));

        QCOMPARE(target.ip, reference.ip);
        QCOMPARE(target.model, reference.model);
        QCOMPARE(target.health.boards.size(), 3);
        QCOMPARE(target.health.notes, reference.health.notes);
        QCOMPARE(target.rate, reference.rate);
        QCOMPARE(target.apiVersion, reference.apiVersion);

        // NOLINTBEGIN(bugprone-use-after-move): the moved-from state is what is checked.
        QVERIFY(source.ip.isEmpty());
        QVERIFY(source.model.isEmpty());
        QVERIFY(source.health.boards.isEmpty());
        QVERIFY(source.health.events.isEmpty());
        QVERIFY(source.health.notes.isEmpty());
        // Moving a plain number only copies it, so the source keeps its numbers next to emptied
        // texts and lists. A moved-from Device therefore does not look like a default one and must
        // be assigned anew before it is used as a reading.
        QCOMPARE(source.rate, 95.5);
        QCOMPARE(source.uptime, qint64(7200));
        QCOMPARE(source.health.source, 3);
        QCOMPARE(int(source.access), int(Device::readable));
        QCOMPARE(source.apiSwitch, 1);
        // NOLINTEND(bugprone-use-after-move)
    }

    void copiesAreIndependent()
    {
        const Device original = filled();
        Device copy = original;
        // Qt containers share their data after a copy and separate on the first write, so each
        // change here must leave the original's list and text alone.
        copy.health.boards[0].rate = 1;
        copy.health.boards.removeLast();
        copy.model += QStringLiteral(" Pro");
        QCOMPARE(original.health.boards.size(), 3);
        QCOMPARE(original.health.boards.at(0).rate, 31000.0);
        QCOMPARE(original.model, QStringLiteral("Antminer S19"));
    }

    void copiesAcrossThreads()
    {
        const Device original = filled();
        // The vector has its full size before the tasks start, so each one writes only its own
        // element and no lock is needed.
        QVector<Device> results(32);
        QThreadPool pool;
        // With 32 tasks on up to 8 threads, copies of the same original are made and separated at
        // the same time, which relies on Qt's atomic reference counts.
        pool.setMaxThreadCount(8);
        for (int i = 0; i < results.size(); ++i) {
            pool.start([&results, &original, i] {
                Device d = original;
                d.health.boards[0].number = i;
                results[i] = std::move(d);
            });
        }
        // The tasks hold references to local variables, so they must have ended before the results
        // are read or the function returns.
        pool.waitForDone();
        for (int i = 0; i < results.size(); ++i)
            QCOMPARE(results.at(i).health.boards.at(0).number, i);
        // The tasks set numbers from 0 to 31 in their copies; the original's 1 must have survived.
        QCOMPARE(original.health.boards.at(0).number, 1);
    }

    void packetsDefault()
    {
        const Telemetry::Packets p;
        for (const QJsonObject *o : {&p.summary, &p.stats, &p.devDetails, &p.devs, &p.pools, &p.minerInfo, &p.psu,
                                     &p.getVersion, &p.deviceInfo, &p.minerStatus, &p.minerSetting, &p.systemInfo,
                                     &p.webStats, &p.edevs, &p.version})
            QVERIFY(o->isEmpty());
        QVERIFY(!p.stopped);
    }

    void normalizeMac_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("mac");
        QTest::newRow("colons with blanks") << "  AA:BB:CC:DD:EE:FE \t" << "aabbccddeefe";
        QTest::newRow("colons") << "00:1a:2b:3c:4d:5e" << "001a2b3c4d5e";
        QTest::newRow("dashes") << "00-1A-2B-3C-4D-5E" << "001a2b3c4d5e";
        QTest::newRow("dotted groups") << "001A.2B3C.4D5E" << "001a2b3c4d5e";
        QTest::newRow("bare digits") << "001A2B3C4D5E" << "001a2b3c4d5e";
        // The lowest bit of the first octet marks a group address, which cannot belong to a single
        // miner: 01 has it set.
        QTest::newRow("group bit") << "01:00:5E:00:00:FB" << "";
        QTest::newRow("broadcast") << "ff:ff:ff:ff:ff:ff" << "";
        // 02 sets the next bit but not the lowest, so this is still a single device's address and
        // is kept.
        QTest::newRow("locally administered unicast") << "02:00:00:00:00:01" << "020000000001";
        QTest::newRow("mixed separators") << "00:1a-2b:3c:4d:5e" << "";
        QTest::newRow("all zero") << "000000000000" << "";
        QTest::newRow("all zero with colons") << "00:00:00:00:00:00" << "";
        QTest::newRow("too short") << "00:1a:2b:3c:4d" << "";
        QTest::newRow("too long") << "001a2b3c4d5e6f" << "";
        QTest::newRow("not hex") << "00:1a:2b:3c:4d:5g" << "";
        QTest::newRow("single-digit octets") << "0:1a:2b:3c:4d:5e" << "";
        // Dots are accepted only between groups of four digits, as in the row "dotted groups".
        QTest::newRow("dots in pairs") << "00.1a.2b.3c.4d.5e" << "";
        QTest::newRow("inner blank") << "00:1a:2b :3c:4d:5e" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("firmware placeholder") << "ZZ:ZZ:ZZ:ZZ:ZZ:ZZ" << "";
    }

    void normalizeMac()
    {
        QFETCH(QString, input);
        QFETCH(QString, mac);
        // A refused address gives an empty text, which is how the rows without an expected MAC are
        // checked.
        QCOMPARE(Telemetry::normalizeMac(input), mac);
    }
};

QTEST_GUILESS_MAIN(TestDevice)
#include "test_device.moc"
