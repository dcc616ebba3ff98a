// What the site publishes on its link: when the window's scan is reused and when the shared
// miners are read again, the inventory check before any read, the published form of each
// reading and the texts it is cleaned to.
#include "linkkit.h"

#include <QtTest>

using namespace LinkKit;

// Each test begins with a window that has just scanned the three fake miners, with both clocks
// stopped, and with a link that shares those miners. A test then changes the window, the link or
// the miners' answers and calls readFarm, which publishes the finished scan or starts reads of its
// own, or it hands readings straight to updateSite. Both ways end in link->data, the JSON for the
// operator, and the checks read it through device(). Reads finish only while the event loop runs,
// so tests wait with readsDone() before they look.
class TestLinkPublish : public QObject {
    Q_OBJECT

    Pc pc;
    // Held by the test as well as by the hub, so what became of a link can still be examined after
    // the hub has revoked it.
    LinkHub::Link link;

    // Looked up on each use because init() replaces pc, which would leave a stored reference
    // pointing at the old hub.
    LinkHub &hub() { return *pc.hub; }
    Window &window() { return pc.window(); }

    // The devices as published, in contrast to link->readings, which holds the readings in memory.
    QJsonArray devices() const { return link->data.value(QStringLiteral("devices")).toArray(); }
    QJsonObject device(int index) const { return devices().at(index).toObject(); }

    // Lets the event loop run until no read is outstanding. It returns at once when a scan was
    // reused, since no read was started then.
    bool readsDone()
    {
        return QTest::qWaitFor([this] { return hub().reads == 0; }, 10000);
    }

private slots:
    void initTestCase() { QVERIFY(ownKeyring()); }

    void init()
    {
        // The answers of the fake miners must be in place before the scan below asks for them.
        serveFarm();
        pc = Pc();
        pc.prepare();
        pc.open();
        QVERIFY(pc.scan());
        window().vault.logins.insert(QStringLiteral("Default"), Login{QStringLiteral("root"), QStringLiteral("pw")});
        // With the clocks stopped, ages and the time of the next read can be compared exactly. The
        // seconds clock is set to the moment of the scan, so this must come after the scan.
        pc.freeze(100000);
        pc.freezeSeconds(window().lastScan.toSecsSinceEpoch());
        // Forgets the reads made by the scan, so that the tests count only those started for the
        // link.
        FakeReader::state().calls.clear();
        link = shareDirectly(hub(), false);
    }

    void cleanup()
    {
        link.reset();
        pc.discard();
    }

    void scanReuse_data()
    {
        QTest::addColumn<qint64>("scanAge");
        QTest::addColumn<qint64>("stampAge"); // age of the readings already published; -1 none
        QTest::addColumn<bool>("singleDevice");
        QTest::addColumn<bool>("reused");
        QTest::addColumn<qint64>("nextIn");
        // A scan is reused up to an age of 45 seconds, and the next read is then due 60 seconds
        // after the scan, not after its publication: 60 - 30 leaves 30000 ms here, 60 - 45 leaves
        // 15000 ms below. Own reads plan the next one a full 60 seconds ahead.
        QTest::newRow("30 s old") << qint64(30) << qint64(-1) << false << true << qint64(30000);
        QTest::newRow("45 s old") << qint64(45) << qint64(-1) << false << true << qint64(15000);
        // The scan must be strictly newer than what was last published. At 20 against 21 seconds
        // it is, while the row with 20 against 20 would only publish the same state again and so
        // reads afresh.
        QTest::newRow("newer than the last publication") << qint64(20) << qint64(21) << false << true << qint64(40000);
        QTest::newRow("46 s old") << qint64(46) << qint64(-1) << false << false << qint64(60000);
        QTest::newRow("50 s old") << qint64(50) << qint64(-1) << false << false << qint64(60000);
        QTest::newRow("as old as the last publication") << qint64(20) << qint64(20) << false << false << qint64(60000);
        // An age of -1 puts the scan one second into the future, as after the clock was set back.
        // Its true age is unknown, so it is not reused.
        QTest::newRow("ahead of the clock") << qint64(-1) << qint64(-1) << false << false << qint64(60000);
        // While the window watches a single device, even a recent scan is not used for the whole
        // shared farm.
        QTest::newRow("one device watched") << qint64(10) << qint64(-1) << true << false << qint64(60000);
    }

    void scanReuse()
    {
        QFETCH(qint64, scanAge);
        QFETCH(qint64, stampAge);
        QFETCH(bool, singleDevice);
        QFETCH(bool, reused);
        QFETCH(qint64, nextIn);
        const qint64 scanned = pc.seconds - scanAge;
        window().lastScan = QDateTime::fromSecsSinceEpoch(scanned);
        if (stampAge >= 0)
            link->stamp = pc.seconds - stampAge;
        if (singleDevice)
            window().singleIp = QStringLiteral("10.77.0.1");
        hub().readFarm();
        QVERIFY(readsDone());
        // Either the miners are left alone or each of the three shared ones is read once.
        QCOMPARE(FakeReader::state().calls.size(), reused ? 0 : 3);
        // A reused scan is published with the time it was made, so the operator sees the true age
        // of the readings.
        QCOMPARE(link->stamp, reused ? scanned : pc.seconds);
        QCOMPARE(qint64(link->data.value(QStringLiteral("stamp")).toDouble()), link->stamp);
        QCOMPARE(devices().size(), 3);
        QCOMPARE(hub().nextRead, pc.clock + nextIn);
    }

    void ownReadsUseTheScopeAndTheLogins_data()
    {
        QTest::addColumn<bool>("viewOnly");
        QTest::newRow("with logins") << false;
        QTest::newRow("view only") << true;
    }

    void ownReadsUseTheScopeAndTheLogins()
    {
        QFETCH(bool, viewOnly);
        window().viewOnly = viewOnly;
        // At 60 seconds the scan is past the 45 second limit, which forces the link to read the
        // miners itself.
        window().lastScan = QDateTime::fromSecsSinceEpoch(pc.seconds - 60);
        FakeReader::answer(QStringLiteral("10.77.0.2"),
                           {FakeReader::miner(QStringLiteral("10.77.0.2"), QStringLiteral("a0b1c2d3e4ff"))});
        hub().readFarm();
        // Checked before the event loop runs again: all three reads are counted as outstanding as
        // soon as readFarm returns.
        QCOMPARE(hub().reads, 3);
        QVERIFY(readsDone());
        const QVector<FakeReader::Call> calls = FakeReader::calls(QStringLiteral("10.77.0.3"));
        QCOMPARE(calls.size(), 1);
        // The reader is told which MAC and brand the shared list expects at this address.
        QCOMPARE(calls.first().mac, QStringLiteral("a0b1c2d3e403"));
        QCOMPARE(calls.first().brand, QStringLiteral("WhatsMiner"));
        // The login stored under Default also serves this WhatsMiner. A window set to view only
        // passes no login, no web login and no login profiles to the reader.
        QCOMPARE(calls.first().login, viewOnly ? QString() : QStringLiteral("root"));
        QCOMPARE(calls.first().web, viewOnly ? QString() : QStringLiteral("root"));
        QCOMPARE(calls.first().profiles, viewOnly ? 0 : 1);
        // In scope order, whatever order the reads came back in; the miner that answered with
        // another MAC shows only its identity.
        QCOMPARE(device(0).value(QStringLiteral("ip")).toString(), QStringLiteral("10.77.0.1"));
        // The entry keeps the MAC that was shared, not the one that answered, and is shown as
        // offline. Nothing measured on the other miner gets out: watts is -1, the mark for no
        // value.
        QCOMPARE(device(1).value(QStringLiteral("mac")).toString(), QStringLiteral("a0b1c2d3e402"));
        QCOMPARE(device(1).value(QStringLiteral("online")), QJsonValue(false));
        QCOMPARE(device(1).value(QStringLiteral("level")).toInt(), 2);
        QCOMPARE(device(1).value(QStringLiteral("health")).toString(), QStringLiteral("Offline"));
        QCOMPARE(device(1).value(QStringLiteral("watts")).toDouble(), -1.0);
        QCOMPARE(device(2).value(QStringLiteral("online")), QJsonValue(true));
        QCOMPARE(device(2).value(QStringLiteral("level")).toInt(), 0);
        // The readings kept in memory are treated in the same way as the published entry, so the
        // stranger is not online there either.
        QVERIFY(!link->readings.at(1).online);
        QCOMPARE(link->readings.at(1).mac, QStringLiteral("a0b1c2d3e402"));
    }

    void inventoryChangeRevokes_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("inventory record deleted") << "deleted";
        QTest::newRow("inventory MAC changed") << "changed";
        QTest::newRow("address left the farm") << "address";
    }

    void inventoryChangeRevokes()
    {
        QFETCH(QString, change);
        if (change == QLatin1String("deleted"))
            window().settings.remove(QStringLiteral("inventory/10.77.0.3/mac"));
        else if (change == QLatin1String("changed"))
            window().settings.setValue(QStringLiteral("inventory/10.77.0.3/mac"), QStringLiteral("A0-B1-C2-D3-E4-04"));
        else
            window().targets = QStringLiteral("10.77.0.1-10.77.0.2");
        // An old scan would make the link read the miners. That no read is counted below shows
        // that the inventory is checked first.
        window().lastScan = QDateTime::fromSecsSinceEpoch(pc.seconds - 60);
        // Work already under way keeps a copy of this flag, so revoking has to clear this very
        // flag and not just drop the link.
        const std::shared_ptr<std::atomic<bool>> alive = link->alive;
        hub().readFarm();
        QVERIFY(!hub().hosting());
        QVERIFY(!alive->load());
        QCOMPARE(hub().reads, 0);
        QCOMPARE(FakeReader::state().calls.size(), 0);
        // What was published earlier is cleared as well, so no old readings remain on the revoked
        // link.
        QVERIFY(link->data.isEmpty());
        QCOMPARE(hub().notice, QStringLiteral("Home inventory changed. Access revoked."));
        QCOMPARE(pc.alerts, QStringList{hub().notice});
    }

    void inventoryMacInAnotherFormStillMatches()
    {
        // Only the notation differs from the shared a0b1c2d3e403. MACs are compared in one common
        // form, so colons and capitals do not count as a change, and the link goes on publishing.
        window().settings.setValue(QStringLiteral("inventory/10.77.0.3/mac"), QStringLiteral("A0:B1:C2:D3:E4:03"));
        window().lastScan = QDateTime::fromSecsSinceEpoch(pc.seconds - 10);
        hub().readFarm();
        QVERIFY(hub().hosting());
        QCOMPARE(devices().size(), 3);
    }

    void readsOfARevokedLinkPublishNothing()
    {
        // The semaphore starts empty and holds the reads back, so the link can be revoked while
        // all three are still under way.
        FakeReader::state().gate = std::make_unique<QSemaphore>();
        window().lastScan = QDateTime::fromSecsSinceEpoch(pc.seconds - 60);
        hub().readFarm();
        QVERIFY(hub().revoke(QString()));
        // One permit for each of the three reads. They must still finish and be counted down, or
        // the hub would go on waiting for them.
        FakeReader::state().gate->release(3);
        QVERIFY(readsDone());
        // Zero means that nothing was ever published: results that arrive after the revocation are
        // thrown away.
        QCOMPARE(link->stamp, qint64(0));
        QVERIFY(link->data.isEmpty());
    }

    void stampOnlyGrows()
    {
        hub().updateSite(link, farm(), 1000);
        const QString first = link->revision;
        QVERIFY(LinkData::isId(first));
        QVector<Device> older = farm();
        older[0].online = false;
        // One second older than what is published, so the call changes nothing and the revision
        // stays the same.
        hub().updateSite(link, older, 999);
        QCOMPARE(link->revision, first);
        QCOMPARE(device(0).value(QStringLiteral("online")), QJsonValue(true));
        // An equal stamp is accepted here, although readFarm does not reuse a scan with an equal
        // stamp. Each accepted update gets a new revision, which is how a change can be told apart
        // when the time is the same.
        hub().updateSite(link, older, 1000);
        QVERIFY(link->revision != first);
        QCOMPARE(device(0).value(QStringLiteral("online")), QJsonValue(false));
        // Only the site link publishes.
        auto other = std::make_shared<LinkHub::Channel>(*link);
        // The copy gets a live flag of its own, so it differs from the site's link only in not
        // being the one the hub holds. Its stamp stays at the copied 1000.
        other->alive = std::make_shared<std::atomic<bool>>(true);
        hub().updateSite(other, farm(), 2000);
        QCOMPARE(other->stamp, qint64(1000));
    }

    void publishedEntry()
    {
        Device reading = farm().at(0);
        // Ends in a bell character, which must be missing from the published text.
        reading.firmware = QStringLiteral("Mon Jan  3 2024\u0007");
        reading.temperatures = QStringLiteral("61 / 63 / 60");
        reading.fans = QStringLiteral("5400 / 5460");
        reading.pool = QStringLiteral("stratum.pool.example:3333");
        reading.worker = QStringLiteral("farm.rig01");
        reading.apiSwitch = 1;
        reading.apiVersion = QStringLiteral("2.0.5");
        // One note is enough to raise the published level of an online miner from 0 to 1; 2 is the
        // level of an offline one.
        reading.health.notes << QStringLiteral("Board 2 slow");
        // Twenty boards, more than the 16 that are published; the rest are left out.
        for (int i = 0; i < 20; ++i) {
            MinerHealth::Board board;
            board.number = i;
            // Board rates are published divided by 1000, so 1500 becomes 1.5 and board 15 with
            // 1515 becomes 1.515. A negative rate such as the -5 of board 1 is published as -1,
            // whatever its size.
            board.rate = i == 1 ? -5 : 1500 + i;
            reading.health.boards << board;
        }
        hub().updateSite(link, {reading}, 1234);
        const QJsonObject entry = device(0);
        QCOMPARE(entry.value(QStringLiteral("ip")).toString(), QStringLiteral("10.77.0.1"));
        QCOMPARE(entry.value(QStringLiteral("brand")).toString(), QStringLiteral("Antminer"));
        QCOMPARE(entry.value(QStringLiteral("model")).toString(), QStringLiteral("Antminer S19"));
        QCOMPARE(entry.value(QStringLiteral("current")).toDouble(), 100.0);
        QCOMPARE(entry.value(QStringLiteral("watts")).toDouble(), 3250.0);
        QCOMPARE(entry.value(QStringLiteral("uptime")).toDouble(), 3600.0);
        QCOMPARE(entry.value(QStringLiteral("mode")).toString(), QStringLiteral("Normal"));
        QCOMPARE(entry.value(QStringLiteral("firmware")).toString(), QStringLiteral("Mon Jan  3 2024"));
        QCOMPARE(entry.value(QStringLiteral("temperatures")).toString(), QStringLiteral("61 / 63 / 60"));
        QCOMPARE(entry.value(QStringLiteral("pool")).toString(), QStringLiteral("stratum.pool.example:3333"));
        QCOMPARE(entry.value(QStringLiteral("worker")).toString(), QStringLiteral("farm.rig01"));
        QCOMPARE(entry.value(QStringLiteral("apiSwitch")).toInt(), 1);
        // The operator gets the same state text that the site's own window shows for this reading.
        QCOMPARE(entry.value(QStringLiteral("health")).toString(), window().state(reading));
        QCOMPARE(entry.value(QStringLiteral("level")).toInt(), 1);
        const QJsonArray boards = entry.value(QStringLiteral("boards")).toArray();
        QCOMPARE(boards.size(), 16);
        QCOMPARE(boards.at(0).toDouble(), 1.5);
        QCOMPARE(boards.at(1).toDouble(), -1.0);
        QCOMPARE(boards.at(15).toDouble(), 1.515);
        QCOMPARE(link->data.value(QStringLiteral("events")).toArray().size(), hub().events.size());
        // The scope entries the reading did not cover are published offline.
        QCOMPARE(device(2).value(QStringLiteral("online")), QJsonValue(false));
        // Brand and the like come from the shared list when there is no reading, so the operator
        // can still tell which miner is missing.
        QCOMPARE(device(2).value(QStringLiteral("brand")).toString(), QStringLiteral("WhatsMiner"));
    }

    void poolAndWorkerTexts_data()
    {
        QTest::addColumn<QString>("pool");
        QTest::addColumn<QString>("worker");
        QTest::addColumn<bool>("poolShown");
        QTest::addColumn<bool>("workerShown");
        QTest::newRow("plain") << "pool.example:3333" << "rig.01" << true << true;
        // A pool text that could carry a login or a query is left out as a whole, not shortened to
        // its harmless part. The worker beside it is judged separately and still appears.
        QTest::newRow("login in the pool") << "user:pw@pool.example:3333" << "rig" << false << true;
        QTest::newRow("query in the pool") << "pool.example:3333?x=1" << "rig" << false << true;
        QTest::newRow("blank in the pool") << "pool.example :3333" << "rig" << false << true;
        QTest::newRow("worker with a password") << "pool.example:3333" << "rig:secret" << true << false;
        QTest::newRow("worker with a slash") << "pool.example:3333" << "a/b" << true << false;
        QTest::newRow("worker of 100") << "pool.example:3333" << QString(100, QLatin1Char('w')) << true << true;
        // A worker name over 100 characters is dropped, unlike a model name, which is cut to 100.
        // A cut worker name would look like a different, valid one.
        QTest::newRow("worker of 101") << "pool.example:3333" << QString(101, QLatin1Char('w')) << true << false;
    }

    void poolAndWorkerTexts()
    {
        QFETCH(QString, pool);
        QFETCH(QString, worker);
        QFETCH(bool, poolShown);
        QFETCH(bool, workerShown);
        Device reading = farm().at(1);
        reading.pool = pool;
        reading.worker = worker;
        hub().updateSite(link, {reading}, 1);
        // A refused text leaves its key out of the entry, so the operator's side sees no value and
        // not an empty one.
        QCOMPARE(device(1).contains(QStringLiteral("pool")), poolShown);
        QCOMPARE(device(1).contains(QStringLiteral("worker")), workerShown);
        if (workerShown)
            QCOMPARE(device(1).value(QStringLiteral("worker")).toString(), worker);
    }

    void longModelIsCut()
    {
        // 13 characters and 137 more make 150, which is 50 over the limit for a model.
        const QString model = QStringLiteral("Antminer S19 ") + QString(137, QLatin1Char('x'));
        // The shared list and the reading carry the same long model. The entry must stay online,
        // so cutting the text for publication must not make the miner look like a different one.
        link->scope[0].model = model;
        Device reading = farm().at(0);
        reading.model = model;
        hub().updateSite(link, {reading}, 1);
        QCOMPARE(device(0).value(QStringLiteral("online")), QJsonValue(true));
        QCOMPARE(device(0).value(QStringLiteral("model")).toString(), model.left(100));
        QCOMPARE(hub().scopeText().section(QLatin1Char('\n'), 0, 0),
                 QStringLiteral("10.77.0.1    ") + model.left(100) + QStringLiteral("    a0b1c2d3e401"));
    }

    void scopeText()
    {
        QCOMPARE(hub().scopeText(), QStringLiteral("10.77.0.1    Antminer S19    a0b1c2d3e401\n"
                                                   "10.77.0.2    Antminer S19    a0b1c2d3e402\n"
                                                   "10.77.0.3    M50S    a0b1c2d3e403"));
        // Without a site link there is nothing shared, and the list is empty.
        hub().site.reset();
        QCOMPARE(hub().scopeText(), QString());
    }

    void cleanTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("cleaned");
        // The order matters: the first four characters are two blanks and "ab", and trimming
        // leaves "ab". Cleaning or trimming before the cut would let the c through.
        QTest::newRow("cut, then trimmed") << QStringLiteral("  ab\u0007c") << 4 << "ab";
        QTest::newRow("bell removed") << QStringLiteral("ab\u0007c") << 10 << "abc";
        // The invisible characters between the letters, a zero-width space, two separators and a
        // direction override, are removed without leaving a blank in their place.
        QTest::newRow("format and separators") << QStringLiteral("a\u200bb\u2028c\u2029d\u202ee") << 20 << "abcde";
        QTest::newRow("150 to 100") << QString(150, QLatin1Char('m')) << 100 << QString(100, QLatin1Char('m'));
        // A limit of 0 keeps no characters; it does not switch the limit off.
        QTest::newRow("no limit") << QStringLiteral("abc") << 0 << "";
    }

    void cleanTexts()
    {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(QString, cleaned);
        QCOMPARE(LinkData::clean(text, limit), cleaned);
    }

    void scopeRules_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("valid");
        QTest::newRow("the farm") << "" << true;
        // A shared list may hold from 1 to 128 miners. This row and the next sit on either side of
        // the upper bound.
        QTest::newRow("128 miners") << "128" << true;
        QTest::newRow("129 miners") << "129" << false;
        QTest::newRow("empty") << "empty" << false;
        QTest::newRow("same IP twice") << "ip" << false;
        QTest::newRow("same MAC twice") << "mac" << false;
        // The list must already hold MACs in the plain lowercase form; other notations are refused
        // here, not converted.
        QTest::newRow("MAC with colons") << "colons" << false;
        QTest::newRow("loopback") << "loopback" << false;
        QTest::newRow("public address") << "public" << false;
        QTest::newRow("leading zero") << "zero" << false;
        QTest::newRow("no model") << "model" << false;
    }

    void scopeRules()
    {
        QFETCH(QString, change);
        QFETCH(bool, valid);
        QVector<Device> devices = farm();
        if (change == QLatin1String("128") || change == QLatin1String("129")) {
            devices.clear();
            for (int i = 0; i < change.toInt(); ++i)
                devices << FakeReader::miner(QStringLiteral("10.78.%1.%2").arg(i / 100).arg(i % 100 + 1),
                                             QStringLiteral("a0b1c2d3e5%1").arg(i, 2, 16, QLatin1Char('0')));
        } else if (change == QLatin1String("empty"))
            devices.clear();
        else if (change == QLatin1String("ip"))
            devices[2].ip = devices[0].ip;
        else if (change == QLatin1String("mac"))
            devices[2].mac = devices[0].mac;
        else if (change == QLatin1String("colons"))
            devices[1].mac = QStringLiteral("a0:b1:c2:d3:e4:02");
        else if (change == QLatin1String("loopback"))
            devices[1].ip = QStringLiteral("127.0.0.5");
        else if (change == QLatin1String("public"))
            devices[1].ip = QStringLiteral("8.8.8.8");
        else if (change == QLatin1String("zero"))
            devices[1].ip = QStringLiteral("10.77.0.02");
        else if (change == QLatin1String("model"))
            devices[1].model.clear();
        // One fault is enough to refuse the whole list; the other two miners being in order does
        // not help.
        QCOMPARE(LinkData::validScope(devices), valid);
    }
};

QTEST_MAIN(TestLinkPublish)
#include "test_linkpublish.moc"
