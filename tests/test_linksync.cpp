// The sync cycle of a paired link: two hubs sharing a farm over the stand-in relay and over
// quilbex-relay, with the hub clocks moved by hand, the fake read and a counting executor;
// then each side alone against scripted peers: the operator's acceptance of readings and
// answers, its request queue, the site's challenges, tickets and pacing, and sealed frames
// that must never reach the executor.
#include "linkkit.h"
#include "relayprocess.h"

#include <curl/curl.h>
#include <QtTest>

using namespace LinkKit;

namespace {

// What a scripted peer answers: a plain message made from the one it got, or a sealed frame
// that is opened as the exchange opens the relay's reply.
struct Script {
    // scripted() holds this for its whole call, and the tests hold it while they swap the
    // handlers, so an answer is never replaced halfway through an exchange.
    QMutex lock;
    // Used only while frame is unset. Whatever it returns becomes the result's data as it stands,
    // with no sealing or checking in between.
    std::function<QJsonObject(const QJsonObject &)> reply;
    // Takes precedence over reply. Its bytes must pass the key, direction and clock checks before
    // any of their content reaches a hub.
    std::function<QByteArray(const QJsonObject &)> frame;
    // The last message a hub handed to the transport. Read it after settle(), when the exchange
    // that wrote it is over.
    QJsonObject sent;
};

// The transport is a plain function with nowhere to keep state, so script and transport meet in
// this one static object. It outlives each test, which is why init() clears both handlers.
Script &script()
{
    static Script shared;
    return shared;
}

// Stands in for the transport of a hub without touching the network: the address is ignored, and
// the secret and direction matter only when a sealed frame is scripted.
LinkWire::Result scripted(const QString &, const QByteArray &secret, bool site, const QJsonObject &message)
{
    Script &s = script();
    QMutexLocker locker(&s.lock);
    s.sent = message;
    LinkWire::Result result;
    if (s.frame) {
        LinkWire::detail::Keys keys;
        if (!LinkWire::detail::derive(secret, keys))
            return result;
        QJsonObject opened;
        // The real clock is used here, not the hub's hand-set seconds. A test that scripts a frame
        // must therefore seal it against the real time too, as hostileFrames() does. An empty
        // error text means the frame was accepted.
        result.error = LinkWire::detail::open(keys, site, s.frame(message), QDateTime::currentSecsSinceEpoch(), &opened);
        result.ok = result.error.isEmpty();
        if (result.ok)
            result.data = opened;
        return result;
    }
    // With neither handler set the exchange still succeeds, with empty data. pacing() relies on
    // this: its pushes complete without changing what the farm holds.
    result.ok = true;
    if (s.reply)
        result.data = s.reply(message);
    return result;
}

QJsonObject reboot()
{
    return {{QStringLiteral("kind"), QStringLiteral("reboot")}};
}

// A site's readings: the three miners of the farm, online and healthy.
QJsonObject readings(qint64 stamp)
{
    // The stamp is the caller's, so a test can make the readings fresh, old or ahead. The order of
    // the devices is that of farm(), and tests that alter one entry address it by that index.
    QJsonArray devices;
    for (const Device &device : farm()) {
        QJsonObject entry = LinkData::identity(device);
        entry.insert(QStringLiteral("online"), true);
        entry.insert(QStringLiteral("level"), 0);
        devices.append(entry);
    }
    return {{QStringLiteral("stamp"), stamp}, {QStringLiteral("devices"), devices}, {QStringLiteral("events"), QJsonArray()}};
}

} // namespace

// Each test gets two newly opened PCs from init() and loses them in cleanup(). Tests of the whole
// cycle go through pair() and round(); those of one side replace its transport with scripted() and
// build the link directly. Both clocks stand still unless a test moves them, so limits can be
// checked to the millisecond.
class TestLinkSync : public QObject, TwoPcs {
    Q_OBJECT

    QString where = origin;

    // Moves only the millisecond clocks, which drive pushes and expiry. The seconds that give
    // readings their age stay where freezeSeconds() put them, so any number of rounds leaves a 30
    // s old scan 30 s old.
    void advance(qint64 ms)
    {
        sitePc.clock += ms;
        operatorPc.clock += ms;
    }

    // One exchange of each side, the site first.
    bool round(qint64 ms = 3200)
    {
        // quilbex-relay takes four requests a second on a channel and direction.
        if (where != origin)
            QTest::qWait(300);
        // The default of 3200 ms is the idle pace checked in pacing(), so after a successful
        // exchange the next push of either side is due again in every round.
        advance(ms);
        site().tick();
        // The site's exchange and any miner reads it began must end before the operator's turn;
        // otherwise what the operator finds would depend on thread timing. The 5000 ms here are
        // real time, and running out of them fails the round.
        if (!sitePc.settle() || !QTest::qWaitFor([this] { return site().reads == 0; }, 5000))
            return false;
        watcher().tick();
        return operatorPc.settle();
    }

    // The condition is tested before each round, so one that already holds moves no clock. It is
    // evaluated once more at the end and must have no side effects. With the default limit the
    // clocks move by at most 12 x 3200 = 38400 ms.
    template <typename Done>
    bool roundsUntil(Done done, int most = 12)
    {
        for (int i = 0; i < most && !done(); ++i)
            if (!round())
                return false;
        return done();
    }

    // The site shares the whole farm (scanned scanAge seconds ago) and the operator pairs.
    bool pair(bool control, qint64 scanAge)
    {
        if (!sitePc.scan())
            return false;
        // Both PCs are set relative to the moment the scan was recorded, not to the current time,
        // so its age is exactly scanAge however long the scan took.
        const qint64 scanned = sitePc.window().lastScan.toSecsSinceEpoch();
        sitePc.freezeSeconds(scanned + scanAge);
        operatorPc.freezeSeconds(scanned + scanAge);
        // The offer has to come first, because the invitation code that the operator joins with is
        // read from the site after it.
        if (!site().offer(where, QStringLiteral("North barn"), control, site().candidates())
            || !watcher().join(where, site().inviteCode()))
            return false;
        // Two things must have crossed the relay before the PIN can be carried over by hand: the
        // site waits for it and the operator has one to show.
        if (!roundsUntil([this] { return site().awaitingPin() && !watcher().pin().isEmpty(); }))
            return false;
        // Confirming is only the site's half. The farm enters the operator's watched list some
        // exchanges later, and farmLink() may be used only after that.
        return site().confirm(watcher().pin()) && roundsUntil([this] { return !watcher().watched.isEmpty(); });
    }

    // Needs a non-empty list, so call it only after pair() has returned true.
    LinkHub::Link farmLink() { return watcher().watched.first(); }

    // Operator side alone: a paired farm whose site is scripted.
    LinkHub::Link watchScripted()
    {
        // Skips the offer, the PIN and the relay: the channel is filled in by hand as already
        // paired. Its key is an arbitrary 32 bytes, which scripted() does not look at when it
        // gives plain replies.
        watcher().transport = &scripted;
        auto farm = std::make_shared<LinkHub::Channel>();
        farm->id = LinkData::randomId();
        farm->name = QStringLiteral("North barn");
        farm->url = origin;
        farm->paired = true;
        farm->key = QByteArray(32, '\x55');
        watcher().watched.insert(farm->id, farm);
        return farm;
    }

    // The scripted site answers the operator's next message, echoing its challenge.
    void deliver(const LinkHub::Link &farm, QJsonObject message)
    {
        {
            // A frame left in place would win over the reply, so it is cleared in the same locked
            // step.
            QMutexLocker locker(&script().lock);
            script().frame = nullptr;
            // The message is copied into the handler, which completes it when the operator's
            // message arrives, since only then is the challenge to echo known.
            script().reply = [message](const QJsonObject &sent) mutable {
                message.insert(QStringLiteral("op"), QStringLiteral("sync"));
                message.insert(QStringLiteral("challenge"), QStringLiteral("5").repeated(32));
                // A test that brings its own echo keeps it; staleEchoChangesOnlyTheEcho() uses
                // this to answer an expired challenge.
                if (!message.contains(QStringLiteral("echo")))
                    message.insert(QStringLiteral("echo"), sent.value(QStringLiteral("challenge")));
                return message;
            };
        }
        // push() does nothing before nextPush, so zero makes the exchange due at once without
        // moving the clock. Several deliveries can thus happen at the same instant.
        farm->nextPush = 0;
        watcher().push(farm);
        QVERIFY(operatorPc.settle());
    }

    // A farm that is fresh, grants control and holds a ticket.
    LinkHub::Link controllableFarm()
    {
        // Everything send() asks for arrives in one accepted message: control, a ticket and
        // readings stamped with the operator's current second. sendRefusals() then takes these
        // away one at a time.
        const LinkHub::Link farm = watchScripted();
        deliver(farm, {{QStringLiteral("control"), true},
                       {QStringLiteral("ticket"), QStringLiteral("7").repeated(32)},
                       {QStringLiteral("data"), readings(operatorPc.seconds)},
                       {QStringLiteral("revision"), QStringLiteral("1").repeated(32)}});
        return farm;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(ownKeyring());
        // libcurl's global setup belongs before any thread makes a transfer, so it is done once
        // for the whole run and undone in cleanupTestCase().
        QCOMPARE(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);
    }

    void cleanupTestCase() { curl_global_cleanup(); }

    void init()
    {
        // The executor's count and the script are shared by all tests, so they are reset before
        // the PCs open. A leftover handler would otherwise answer the next test.
        resetExecutor();
        {
            QMutexLocker locker(&script().lock);
            script().reply = nullptr;
            script().frame = nullptr;
        }
        openPcs();
        sitePc.window().vault.logins.insert(QStringLiteral("Default"),
                                            Login{QStringLiteral("root"), QStringLiteral("root")});
        // Commands end in a counter instead of going out to a miner, so a test can assert how many
        // were carried out and on which device.
        site().executor = &countingExecutor;
        // Starting well above zero keeps a nextPush of 0 in the past, which the tests use to make
        // a push due at once.
        sitePc.freeze(100000);
        operatorPc.freeze(100000);
        // Read once and given to both, so that the two PCs cannot differ by a second when the real
        // clock ticks between the calls.
        const qint64 seconds = QDateTime::currentSecsSinceEpoch();
        sitePc.freezeSeconds(seconds);
        operatorPc.freezeSeconds(seconds);
    }

    // Runs after a failed test as well, so a row that pointed the hubs at the real relay cannot
    // leave its address to the next one.
    void cleanup()
    {
        where = origin;
        closePcs();
    }

    void readingsAndACommand_data()
    {
        QTest::addColumn<bool>("relayed");
        QTest::newRow("stand-in relay") << false;
        QTest::newRow("quilbex-relay") << true;
    }

    void readingsAndACommand()
    {
        QFETCH(bool, relayed);
        RelayProcess relay;
        if (relayed) {
            QVERIFY(relay.start());
            where = relay.origin;
            // init() has already opened both hubs, so the transport is replaced in the running hub
            // as well as in its Pc.
            for (Pc *pc : {&sitePc, &operatorPc}) {
                pc->transport = &LinkWire::exchange;
                pc->hub->transport = pc->transport;
            }
        }
        QVERIFY(pair(true, 30));
        const LinkHub::Link farm = farmLink();
        QVERIFY(roundsUntil([&farm] { return farm->stamp != 0; }));
        // The window's scan of 30 s ago is published with its own time; the next reading is
        // due 60 s after that scan.
        const qint64 scanned = sitePc.window().lastScan.toSecsSinceEpoch();
        QCOMPARE(farm->stamp, scanned);
        QCOMPARE(farm->data.value(QStringLiteral("devices")).toArray().size(), 3);
        QCOMPARE(FakeReader::state().calls.size(), 3); // the window's scan only
        // The ticket is awaited separately from the readings: it need not come in the same
        // message, and no command can be sent without it.
        QVERIFY(roundsUntil([&farm] { return !farm->ticket.isEmpty(); }));
        QCOMPARE(watcher().status(farm), QStringLiteral("Online"));
        QCOMPARE(site().siteStatus(), QStringLiteral("Online"));
        const LinkHub::Farm row = watcher().farms().first();
        QVERIFY(row.online && row.control && !row.waiting);
        // The operator's acknowledgement travels in its own next message, so the site learns only
        // in a later round that its revision has arrived.
        QVERIFY(roundsUntil([this] { return site().site->acked == site().site->revision; }));
        QVERIFY(operatorPc.alerts.isEmpty());

        QVERIFY(watcher().send(farm->id, QStringLiteral("a0b1c2d3e402"), reboot()));
        // The farm counts as waiting as soon as the command is queued, before any exchange has
        // taken place.
        QVERIFY(watcher().farms().first().waiting);
        QVERIFY(watcher().farms().first().status.endsWith(QStringLiteral("  ·  Waiting for command result")));
        // The request is cleared by the answer that bears its id, so an empty one means the
        // command went to the site and its result came back. Success shows in the status but
        // raises no alert, as the checks below confirm.
        QVERIFY(roundsUntil([&farm] { return farm->request.isEmpty(); }));
        QCOMPARE(executed(), 1);
        QCOMPARE(executor().requests.first().device.ip, QStringLiteral("10.77.0.2"));
        QCOMPARE(farm->result, QStringLiteral("Done. Reboot sent."));
        QCOMPARE(watcher().farms().first().status, QStringLiteral("Online  ·  Done. Reboot sent."));
        // The answer keeps coming; the request is never carried out twice.
        for (int i = 0; i < 3; ++i)
            QVERIFY(round());
        QCOMPARE(executed(), 1);
        QVERIFY(operatorPc.alerts.isEmpty());
    }

    void siteReadsAgainAfterACommand()
    {
        QVERIFY(pair(true, 30));
        const LinkHub::Link farm = farmLink();
        QVERIFY(roundsUntil([&farm] { return !farm->ticket.isEmpty(); }));
        QVERIFY(watcher().send(farm->id, QStringLiteral("a0b1c2d3e401"), reboot()));
        // The count alone is not enough, since the executor may be counted before the site has
        // finished with the command.
        QVERIFY(roundsUntil([this] { return executed() == 1 && !site().commandRunning; }));
        QVERIFY(!site().commandRunning);
        // A command may change a miner's state, so the next read is set 6 s after it rather than
        // left to the usual interval. The comparison is exact because roundsUntil() stops without
        // moving the clock again.
        QCOMPARE(site().nextRead, sitePc.clock + 6000);
    }

    void pairedSiteReadsOnlyWhenTheWindowIsFree_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("busy") << "busy";
        QTest::newRow("scanning") << "scanning";
        QTest::newRow("demo") << "demo";
        QTest::newRow("locating a miner") << "led";
    }

    void pairedSiteReadsOnlyWhenTheWindowIsFree()
    {
        QFETCH(QString, state);
        QVERIFY(sitePc.scan());
        shareDirectly(site(), false);
        Window &w = sitePc.window();
        // At 100 s the scan is well past the 60 s after which a reading is due, so only the
        // window's state can hold the read back.
        w.lastScan = QDateTime::fromSecsSinceEpoch(sitePc.seconds - 100);
        FakeReader::state().calls.clear();
        if (state == QLatin1String("busy"))
            w.busy = true;
        else if (state == QLatin1String("scanning"))
            w.scanning = true;
        else if (state == QLatin1String("demo"))
            w.demo = true;
        else
            w.ledTarget.ip = QStringLiteral("10.77.0.1");
        // A refused read must not count as done: the second tick below comes at the same clock and
        // has to start the read straight away.
        site().tick();
        QCOMPARE(site().reads, 0);
        w.busy = w.scanning = w.demo = false;
        w.ledTarget = {};
        site().tick();
        // reads counts the miners still being read. It is 3 as soon as tick() returns, one for
        // each miner of the farm, and falls to 0 as they finish.
        QCOMPARE(site().reads, 3);
        QVERIFY(QTest::qWaitFor([this] { return site().reads == 0; }, 5000));
        QCOMPARE(FakeReader::state().calls.size(), 3);
    }

    void readingsAcceptance_data()
    {
        // A number is an offset from the operator's current second; text is passed through
        // unchanged. With readings held at now - 1000, "newer" is sent as now - 999 and "older" as
        // now - 1001.
        QTest::addColumn<QJsonValue>("stamp");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("accepted");
        const qint64 held = 1000; // seconds before now of the readings held
        QTest::newRow("same stamp") << QJsonValue(-held) << 3 << true;
        QTest::newRow("newer") << QJsonValue(-held + 1) << 3 << true;
        QTest::newRow("older") << QJsonValue(-held - 1) << 3 << false;
        QTest::newRow("30 s ahead") << QJsonValue(30) << 3 << true;
        QTest::newRow("31 s ahead") << QJsonValue(31) << 3 << false;
        // This stamp is later than the held one and not in the future, so it can be refused only
        // for not being a whole number.
        QTest::newRow("fraction") << QJsonValue(-held + 0.5) << 3 << false;
        QTest::newRow("text") << QJsonValue(QStringLiteral("now")) << 3 << false;
        QTest::newRow("128 miners") << QJsonValue(-held) << 128 << true;
        QTest::newRow("129 miners") << QJsonValue(-held) << 129 << false;
        QTest::newRow("no miners") << QJsonValue(-held) << 0 << false;
    }

    void readingsAcceptance()
    {
        QFETCH(QJsonValue, stamp);
        QFETCH(int, count);
        QFETCH(bool, accepted);
        const qint64 now = operatorPc.seconds;
        const LinkHub::Link farm = watchScripted();
        // Sets the state that a refusal must leave untouched: stamp now - 1000 under the revision
        // of ones.
        deliver(farm, {{QStringLiteral("data"), readings(now - 1000)},
                       {QStringLiteral("revision"), QStringLiteral("1").repeated(32)}});
        QCOMPARE(farm->stamp, now - 1000);
        QJsonObject data = readings(0);
        // JSON numbers are doubles, and a time in seconds with a half added is still exact in one,
        // so the fraction row keeps its .5.
        data.insert(QStringLiteral("stamp"), stamp.isDouble() ? QJsonValue(static_cast<double>(now) + stamp.toDouble()) : stamp);
        QJsonArray devices;
        // The index gives each miner its own address and MAC: number 128, the last in the row of
        // 129, ends in hex 80. Duplicates therefore cannot be the cause of a refusal.
        for (int i = 0; i < count; ++i)
            devices.append(QJsonObject{{QStringLiteral("mac"), QStringLiteral("a0b1c2d3e5%1").arg(i, 2, 16, QLatin1Char('0'))},
                                       {QStringLiteral("ip"), QStringLiteral("10.78.0.%1").arg(i)},
                                       {QStringLiteral("online"), true},
                                       {QStringLiteral("level"), 0}});
        data.insert(QStringLiteral("devices"), devices);
        deliver(farm, {{QStringLiteral("data"), data}, {QStringLiteral("revision"), QStringLiteral("2").repeated(32)}});
        // These miners differ from the ones held, so equality proves the data was really replaced,
        // even in the row where the stamp stays the same.
        QCOMPARE(farm->data == data, accepted);
        // Data and revision move together or not at all. The acknowledgement sent back is the
        // revision held, so after a refusal the site is not told that its new data arrived.
        QCOMPARE(farm->revision, (accepted ? QStringLiteral("2") : QStringLiteral("1")).repeated(32));
        QCOMPARE(watcher().message(farm).value(QStringLiteral("ack")).toString(), farm->revision);
        if (!accepted)
            QCOMPARE(farm->stamp, now - 1000);
    }

    void problemsAreAnnouncedOnce()
    {
        const LinkHub::Link farm = watchScripted();
        // Sets online and level of the farm's miners by position, then delivers the readings under
        // the given stamp. Each state is compared with the one before it, so the order of the
        // calls below is part of the test.
        const auto publish = [&](const QVector<QPair<bool, int>> &states, qint64 stamp) {
            QJsonObject data = readings(stamp);
            QJsonArray devices = data.value(QStringLiteral("devices")).toArray();
            for (int i = 0; i < states.size(); ++i) {
                QJsonObject entry = devices.at(i).toObject();
                entry.insert(QStringLiteral("online"), states.at(i).first);
                entry.insert(QStringLiteral("level"), states.at(i).second);
                devices.replace(i, entry);
            }
            data.insert(QStringLiteral("devices"), devices);
            deliver(farm, {{QStringLiteral("data"), data}});
        };
        const qint64 now = operatorPc.seconds;
        publish({{true, 0}, {true, 0}, {true, 0}}, now);
        QVERIFY(operatorPc.alerts.isEmpty());
        publish({{true, 1}, {true, 0}, {false, 0}}, now);
        QCOMPARE(operatorPc.alerts, QStringList{QStringLiteral("North barn  ·  Check miners  10.77.0.1, 10.77.0.3")});
        publish({{true, 1}, {true, 0}, {false, 0}}, now); // the same stamp again: nothing new
        publish({{true, 1}, {true, 0}, {false, 0}}, now + 5);
        QCOMPARE(operatorPc.alerts.size(), 1);
        publish({{false, 2}, {true, 0}, {false, 0}}, now + 10); // level 1 to level 2
        QCOMPARE(operatorPc.alerts.last(), QStringLiteral("North barn  ·  Check miners  10.77.0.1"));
        publish({{true, 0}, {true, 0}, {true, 0}}, now + 15);
        publish({{true, 0}, {true, 0}, {false, 0}}, now + 20); // cleared and back
        QCOMPARE(operatorPc.alerts.size(), 3);
        QCOMPARE(operatorPc.alerts.last(), QStringLiteral("North barn  ·  Check miners  10.77.0.3"));
        publish({{true, 1}, {true, 1}, {false, 0}}, now + 25);
        QCOMPARE(operatorPc.alerts.last(), QStringLiteral("North barn  ·  Check miners  10.77.0.1, 10.77.0.2"));
    }

    void freshnessLossIsAnnouncedOnce()
    {
        const LinkHub::Link farm = controllableFarm();
        QVERIFY(farm->freshNoted);
        watcher().tick();
        QVERIFY(operatorPc.alerts.isEmpty());
        // Only the seconds move, so it is the age of the readings that fails here and not the time
        // since the last exchange. The second tick finds freshNoted already cleared and stays
        // silent.
        operatorPc.seconds += 131;
        watcher().tick();
        watcher().tick();
        QCOMPARE(operatorPc.alerts, QStringList{QStringLiteral("North barn  ·  disconnected or readings stale")});
        QVERIFY(!farm->freshNoted);
    }

    void answers()
    {
        const LinkHub::Link farm = controllableFarm();
        QVERIFY(watcher().send(farm->id, QStringLiteral("a0b1c2d3e403"), reboot()));
        const QString id = farm->request.value(QStringLiteral("id")).toString();
        QVERIFY(LinkData::isId(id));
        QCOMPARE(farm->request.value(QStringLiteral("ticket")).toString(), QStringLiteral("7").repeated(32));
        QCOMPARE(farm->request.value(QStringLiteral("target")).toString(), QStringLiteral("a0b1c2d3e403"));
        // Queuing a command makes the next push due at once instead of leaving it to the idle
        // pace.
        QCOMPARE(farm->nextPush, qint64(0));
        // Without a second argument the answer bears the id of the pending request. The control
        // character in the English text must not survive into the result that is compared below.
        const auto answer = [&id](const QJsonValue &ok, const QString &answerId = QString()) {
            return QJsonObject{{QStringLiteral("control"), true},
                               {QStringLiteral("ticket"), QStringLiteral("7").repeated(32)},
                               {QStringLiteral("answer"),
                                QJsonObject{{QStringLiteral("id"), answerId.isEmpty() ? id : answerId},
                                            {QStringLiteral("ok"), ok},
                                            {QStringLiteral("ru"), QStringLiteral("Нет ответа")},
                                            {QStringLiteral("en"), QStringLiteral("No reply\u0007 from the miner")}}}};
        };
        deliver(farm, answer(QStringLiteral("ok")));
        QVERIFY(!farm->request.isEmpty()); // a string "ok" is no answer
        // The request goes out unchanged, with the same id, in each message until it is answered.
        // The site can therefore recognise a repeat.
        QCOMPARE(script().sent.value(QStringLiteral("request")).toObject(), farm->request);
        // An otherwise valid answer to some other request must not close this one.
        deliver(farm, answer(false, LinkData::randomId()));
        QVERIFY(!farm->request.isEmpty());
        deliver(farm, answer(false));
        QVERIFY(farm->request.isEmpty());
        QCOMPARE(farm->result, QStringLiteral("Attention. No reply from the miner"));
        // Unlike a success, a failed command also raises an alert, with the farm's name in front.
        QCOMPARE(operatorPc.alerts, QStringList{QStringLiteral("North barn  ·  Attention. No reply from the miner")});
        QCOMPARE(watcher().farms().first().status, QStringLiteral("Online  ·  Attention. No reply from the miner"));
    }

    void requestIsSentFor20SecondsAndDroppedAt60()
    {
        const LinkHub::Link farm = controllableFarm();
        QVERIFY(watcher().send(farm->id, QStringLiteral("a0b1c2d3e401"), reboot()));
        const qint64 queued = operatorPc.clock;
        // Keep the farm live and fresh while the clock runs.
        const auto keepLive = [&] {
            // Without this the farm would go silent or stale as the clock is moved, and the checks
            // could no longer tell that from the age of the request. The 22000 ms are what an
            // accepted message grants.
            farm->liveUntil = operatorPc.clock + 22000;
            farm->stamp = operatorPc.seconds;
        };
        // The limit is inclusive: at 20000 ms the request is still sent, at 20001 ms it is not.
        operatorPc.clock = queued + 20000;
        keepLive();
        QVERIFY(watcher().message(farm).contains(QStringLiteral("request")));
        operatorPc.clock = queued + 20001;
        keepLive();
        QVERIFY(!watcher().message(farm).contains(QStringLiteral("request")));
        // From 20 to 60 s the request is held but no longer sent, so an answer already on its way
        // can still be matched to it.
        QVERIFY(!farm->request.isEmpty());
        operatorPc.clock = queued + 60000;
        keepLive();
        watcher().tick();
        QVERIFY(operatorPc.settle());
        QVERIFY(!farm->request.isEmpty());
        operatorPc.clock = queued + 60001;
        keepLive();
        watcher().tick();
        QVERIFY(operatorPc.settle());
        QVERIFY(farm->request.isEmpty());
        // The site may have carried the command out without its answer arriving, so the text
        // reports neither success nor failure. The farm is then free to take another command.
        QCOMPARE(farm->result, QStringLiteral("No result. Verify the device before retrying."));
        QVERIFY(watcher().send(farm->id, QStringLiteral("a0b1c2d3e401"), reboot()));
    }

    void sendRefusals_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("MAC with colons") << "colons";
        QTest::newRow("MAC in upper case") << "upper";
        QTest::newRow("no target") << "empty";
        QTest::newRow("MAC of two online miners") << "twice";
        QTest::newRow("miner offline") << "offline";
        QTest::newRow("miner not published") << "unknown";
        QTest::newRow("unknown farm") << "farm";
        QTest::newRow("readings stale") << "stale";
        QTest::newRow("control withdrawn") << "control";
        QTest::newRow("no ticket") << "ticket";
        QTest::newRow("request waiting") << "waiting";
        QTest::newRow("last exchange failed") << "failed";
        QTest::newRow("action not valid") << "action";
    }

    void sendRefusals()
    {
        QFETCH(QString, situation);
        const LinkHub::Link farm = controllableFarm();
        QString id = farm->id;
        QString target = QStringLiteral("a0b1c2d3e402");
        QJsonObject action = reboot();
        QJsonArray devices = farm->data.value(QStringLiteral("devices")).toArray();
        if (situation == QLatin1String("colons"))
            target = QStringLiteral("a0:b1:c2:d3:e4:02");
        else if (situation == QLatin1String("upper"))
            target = target.toUpper();
        else if (situation == QLatin1String("empty"))
            target.clear();
        else if (situation == QLatin1String("twice") || situation == QLatin1String("offline")) {
            // For "twice" the first miner takes the MAC of the second while both are online, which
            // makes the target ambiguous. For "offline" the second miner keeps its MAC and only
            // goes offline.
            QJsonObject entry = devices.at(situation == QLatin1String("twice") ? 0 : 1).toObject();
            entry.insert(QStringLiteral("mac"), target);
            entry.insert(QStringLiteral("online"), situation == QLatin1String("twice"));
            devices.replace(situation == QLatin1String("twice") ? 0 : 1, entry);
            // The array read above is a copy, so the change counts only once it is put back into
            // the farm's data.
            farm->data.insert(QStringLiteral("devices"), devices);
        } else if (situation == QLatin1String("unknown"))
            target = QStringLiteral("a0b1c2d3e4ff");
        else if (situation == QLatin1String("farm"))
            id = LinkData::randomId();
        else if (situation == QLatin1String("stale"))
            operatorPc.seconds += 131;
        else if (situation == QLatin1String("control"))
            farm->control = false;
        else if (situation == QLatin1String("ticket"))
            farm->ticket.clear();
        else if (situation == QLatin1String("waiting"))
            farm->request = {{QStringLiteral("id"), LinkData::randomId()}};
        else if (situation == QLatin1String("failed"))
            farm->error = QStringLiteral("Server busy");
        else if (situation == QLatin1String("action"))
            action = {{QStringLiteral("kind"), 1}};
        // A refusal must leave the queue as it was. That matters most in the "waiting" case, where
        // a request is already there and must not be overwritten.
        const QJsonObject before = farm->request;
        QVERIFY(!watcher().send(id, target, action));
        QCOMPARE(farm->request, before);
    }

    void siteChallengesAndTickets()
    {
        QVERIFY(sitePc.scan());
        const LinkHub::Link link = shareDirectly(site(), true);
        // Gives the link readings stamped with the current second without reading any miner, so
        // they are fresh from the first message on.
        site().updateSite(link, farm(), sitePc.seconds);
        const qint64 start = sitePc.clock;
        // Keeps the operator counted as present past the last expiry checked, until the test ends
        // that on purpose.
        link->liveUntil = start + 100000;
        // message() does more than build a message: it issues, renews and expires challenges and
        // tickets by the clock. Several calls below are made only for that effect.
        const QJsonObject first = site().message(link);
        const QString challenge = first.value(QStringLiteral("challenge")).toString();
        const QString ticket = first.value(QStringLiteral("ticket")).toString();
        QVERIFY(LinkData::isId(challenge) && LinkData::isId(ticket));
        QCOMPARE(first.value(QStringLiteral("control")), QJsonValue(true));
        QCOMPARE(first.value(QStringLiteral("name")).toString(), QStringLiteral("North barn"));
        QCOMPARE(first.value(QStringLiteral("revision")).toString(), link->revision);
        QCOMPARE(first.value(QStringLiteral("data")).toObject(), link->data);
        QVERIFY(!first.contains(QStringLiteral("answer")));

        sitePc.clock = start + 8000;
        QCOMPARE(site().message(link).value(QStringLiteral("challenge")).toString(), challenge);
        // A challenge is offered for 8000 ms and replaced in the first message after that, while
        // the ticket lasts longer and stays the same here.
        sitePc.clock = start + 8001;
        const QString second = site().message(link).value(QStringLiteral("challenge")).toString();
        QVERIFY(second != challenge);
        QVERIFY(link->challenges.contains(challenge)); // still good until it expires
        QCOMPARE(site().message(link).value(QStringLiteral("ticket")).toString(), ticket);
        sitePc.clock = start + 16001;
        const QString renewed = site().message(link).value(QStringLiteral("ticket")).toString();
        QVERIFY(renewed != ticket && LinkData::isId(renewed));
        // The stored value is the moment of expiry. A ticket is offered for 16 s but accepted for
        // 32 s, so one handed out just before the renewal still has about half its life left.
        QCOMPARE(link->tickets.value(ticket), start + 32000);
        QCOMPARE(link->tickets.value(renewed), start + 16001 + 32000);
        // Expiry is exclusive: at exactly 22000 ms the first challenge is already gone, and the
        // first ticket goes the same way at 32000 ms.
        sitePc.clock = start + 22000;
        site().message(link);
        QVERIFY(!link->challenges.contains(challenge));
        sitePc.clock = start + 32000;
        site().message(link);
        QVERIFY(!link->tickets.contains(ticket));

        // Acknowledged data is not sent again; an operator who is gone gets none.
        link->acked = link->revision;
        QVERIFY(!site().message(link).contains(QStringLiteral("data")));
        link->acked.clear();
        // The operator counts as gone once the clock reaches liveUntil. acked was cleared just
        // before, so missing data cannot be put down to an acknowledgement.
        link->liveUntil = sitePc.clock;
        const QJsonObject silent = site().message(link);
        QVERIFY(!silent.contains(QStringLiteral("data")) && !silent.contains(QStringLiteral("revision")));
        // Without fresh readings there is no control and no ticket.
        QCOMPARE(silent.value(QStringLiteral("control")), QJsonValue(false));
        QVERIFY(!silent.contains(QStringLiteral("ticket")));
        // Tickets already handed out are revoked as well, so one the operator still holds stops
        // working.
        QVERIFY(link->tickets.isEmpty() && link->ticket.isEmpty());
        // The answer to a command does not depend on the operator being live, so the result can
        // still reach one that comes back.
        link->answer = {{QStringLiteral("id"), QStringLiteral("9").repeated(32)}, {QStringLiteral("ok"), true}};
        QCOMPARE(site().message(link).value(QStringLiteral("answer")).toObject(), link->answer);
    }

    void pacing_data()
    {
        QTest::addColumn<bool>("seen");
        QTest::addColumn<bool>("waiting");
        QTest::addColumn<qint64>("next");
        // The short pace serves the two cases where someone waits for the other side, first
        // contact and a pending command; otherwise 3200 ms spares the relay.
        QTest::newRow("peer not yet seen") << false << false << qint64(1200);
        QTest::newRow("request waiting") << true << true << qint64(1200);
        QTest::newRow("idle") << true << false << qint64(3200);
    }

    void pacing()
    {
        QFETCH(bool, seen);
        QFETCH(bool, waiting);
        QFETCH(qint64, next);
        const LinkHub::Link farm = watchScripted();
        farm->seen = seen;
        if (waiting)
            farm->request = {{QStringLiteral("id"), LinkData::randomId()}};
        // A push is due when the clock equals nextPush, not only after it.
        farm->nextPush = operatorPc.clock;
        watcher().push(farm);
        // Checked before settle(): the next time is set when the exchange starts, not when it
        // ends.
        QCOMPARE(farm->nextPush, operatorPc.clock + next);
        // The first exchange must be over, or the busy flag checked below could still be its own.
        QVERIFY(operatorPc.settle());
        watcher().push(farm); // not due yet
        QVERIFY(!farm->busy);
    }

    void staleEchoChangesOnlyTheEcho()
    {
        const LinkHub::Link farm = watchScripted();
        const QString old = watcher().message(farm).value(QStringLiteral("challenge")).toString();
        // A challenge lasts 22000 ms and is void at exactly that age, so the echo delivered next
        // proves nothing about the present.
        operatorPc.clock += 22000;
        deliver(farm, {{QStringLiteral("echo"), old},
                       {QStringLiteral("control"), true},
                       {QStringLiteral("data"), readings(operatorPc.seconds)}});
        // The site's new challenge is kept even so. Without it the operator could not echo
        // anything current, and two sides that lost touch would never recognise each other again.
        QCOMPARE(farm->echo, QStringLiteral("5").repeated(32));
        QVERIFY(!farm->seen && farm->liveUntil == 0 && farm->stamp == 0 && !farm->control);
        // The same content with a current echo is accepted in full, so the echo alone made the
        // difference.
        deliver(farm, {{QStringLiteral("control"), true}, {QStringLiteral("data"), readings(operatorPc.seconds)}});
        QVERIFY(farm->seen && farm->control);
        QCOMPARE(farm->stamp, operatorPc.seconds);
        QCOMPARE(farm->liveUntil, operatorPc.clock + 22000);
    }

    void timerStopsWithoutLinks()
    {
        QVERIFY(!site().active());
        // Started by hand, because with no links there is nothing else to start it; tick() has to
        // notice that and stop it.
        site().timer.start();
        site().tick();
        QVERIFY(!site().timer.isActive());
    }

    void hostileFrames_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<int>("calls");
        QTest::addColumn<QString>("error");
        const QString invalid = QStringLiteral("Message invalid. Check both clocks.");
        QTest::newRow("a sound request") << "sound" << 1 << QString();
        // The frame itself is in order, so no error is reported. It is the expired challenge
        // inside that keeps the command from running.
        QTest::newRow("replayed after its challenge expired") << "replay" << 0 << QString();
        QTest::newRow("one bit flipped") << "flipped" << 0 << invalid;
        QTest::newRow("the site's own direction") << "own" << 0 << invalid;
        QTest::newRow("91 s old") << "old" << 0 << invalid;
        // Sealed on the real clock, as the site opens it; a few seconds of margin over the
        // 30 s limit so that the time the site takes to open it cannot bring it back inside.
        QTest::newRow("35 s ahead") << "ahead" << 0 << invalid;
        QTest::newRow("under the invitation") << "invite" << 0 << invalid;
        QTest::newRow("under another key") << "stranger" << 0 << invalid;
    }

    void hostileFrames()
    {
        QFETCH(QString, frame);
        QFETCH(int, calls);
        QFETCH(QString, error);
        QVERIFY(sitePc.scan());
        site().transport = &scripted;
        const LinkHub::Link link = shareDirectly(site(), true);
        // Two unrelated secrets: the link opens frames with its own key, so one sealed under the
        // other has to fail.
        const QByteArray invite = LinkWire::secret();
        link->key = LinkWire::secret();
        const QByteArray linkKey = link->key;
        // The site's seconds must match the real time because scripted() opens frames on the real
        // clock.
        sitePc.freezeSeconds(QDateTime::currentSecsSinceEpoch());
        site().updateSite(link, farm(), sitePc.seconds);
        link->liveUntil = sitePc.clock + 22000;
        // The site offers a ticket and a challenge; the operator's request answers them.
        const QJsonObject offered = site().message(link);
        const QString ticket = offered.value(QStringLiteral("ticket")).toString();
        const QString challenge = offered.value(QStringLiteral("challenge")).toString();
        QVERIFY(LinkData::isId(ticket));
        // Built as the operator would build it: it echoes the site's challenge, and the command
        // carries the site's ticket and names a miner of the farm. Every row starts from this
        // valid request.
        const QJsonObject request{{QStringLiteral("op"), QStringLiteral("sync")},
                                  {QStringLiteral("challenge"), QStringLiteral("6").repeated(32)},
                                  {QStringLiteral("echo"), challenge},
                                  {QStringLiteral("ack"), QString()},
                                  {QStringLiteral("request"),
                                   QJsonObject{{QStringLiteral("id"), LinkData::randomId()},
                                               {QStringLiteral("target"), QStringLiteral("a0b1c2d3e401")},
                                               {QStringLiteral("ticket"), ticket},
                                               {QStringLiteral("action"), reboot()}}}};
        // These defaults give the sound frame. Each branch below changes only what its row is
        // about, so a refusal has a single cause.
        QByteArray secret = linkKey;
        bool fromSite = false;
        qint64 shift = 0;
        if (frame == QLatin1String("own"))
            fromSite = true;
        else if (frame == QLatin1String("old"))
            shift = -91;
        else if (frame == QLatin1String("ahead"))
            shift = 35;
        else if (frame == QLatin1String("invite"))
            secret = invite;
        else if (frame == QLatin1String("stranger"))
            secret = LinkWire::secret();
        else if (frame == QLatin1String("replay")) {
            // The challenge the request echoes runs out; a ticket would still be good.
            sitePc.clock += 22000;
            // The ticket's life and the operator's presence are extended past the jump of the
            // clock, leaving the expired challenge as the only reason to refuse.
            link->tickets.insert(ticket, sitePc.clock + 10000);
            link->liveUntil = sitePc.clock + 22000;
        }
        LinkWire::detail::Keys keys;
        QVERIFY(LinkWire::detail::derive(secret, keys));
        QByteArray sealed = LinkWire::detail::seal(keys, fromSite, LinkWire::detail::serialize(request),
                                                   QDateTime::currentSecsSinceEpoch() + shift, QByteArray(12, '\x01'));
        QVERIFY(!sealed.isEmpty());
        // Alters one bit of one byte behind the header, after sealing, so the header still reads
        // correctly and the change lies in the sealed part.
        if (frame == QLatin1String("flipped"))
            sealed[LinkWire::detail::headerSize + 3] = static_cast<char>(sealed.at(LinkWire::detail::headerSize + 3) ^ 0x10);
        {
            QMutexLocker locker(&script().lock);
            script().frame = [sealed](const QJsonObject &) { return sealed; };
        }
        const QString echoBefore = link->echo;
        link->nextPush = 0;
        site().push(link);
        QVERIFY(sitePc.settle());
        // A command can still be running after the exchange has settled. Counting before it ends
        // could miss a call, also in the rows that expect none.
        QVERIFY(QTest::qWaitFor([this] { return !site().commandRunning; }, 5000));
        QCOMPARE(executed(), calls);
        QCOMPARE(link->error, error);
        QCOMPARE(site().siteStatus(), error.isEmpty() ? QStringLiteral("Online") : error);
        if (frame == QLatin1String("replay")) {
            // As with any stale echo, the operator's new challenge is taken over so that contact
            // can resume, but no request is recorded as handled and no answer is prepared.
            QCOMPARE(link->echo, QStringLiteral("6").repeated(32));
            QVERIFY(link->handled.isEmpty() && link->answer.isEmpty());
        } else if (!error.isEmpty()) {
            // A frame that cannot be opened changes nothing it carries, not even the echo, and
            // holds the next attempt back for 5000 ms instead of the usual pace.
            QCOMPARE(link->echo, echoBefore);
            QCOMPARE(link->nextPush, sitePc.clock + 5000);
        }
    }
};

QTEST_MAIN(TestLinkSync)
#include "test_linksync.moc"
