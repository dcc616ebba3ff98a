// Pairing two PCs through the hub: the invitation, the join, the key agreement over a
// stand-in relay, the code typed on the site and the end of pairing on each side; the hub
// clock is moved by hand where lifetimes matter.
#include "linkkit.h"
#include "linkdata.h"
#include "linkpairing.h"
#include "relayprocess.h"

#include <QTemporaryDir>

#include <curl/curl.h>
#include <QtTest>

using namespace LinkKit;

// The tests run two hubs in one process, site() for the sharing side and watcher() for the
// operator. Control passes from offer() on the site to join() on the operator; push() and
// receive() then carry the public keys, both sides reach one link key, and confirm() on the site
// takes the code derived from it. The operator's pairing ends later, when a message echoes its
// challenge. Timed tests freeze a Pc's clock and call push(), tick() or receive() themselves.
class TestLinkHub : public QObject, TwoPcs {
    Q_OBJECT

    QString where = origin; // the relay origin of the pairing

    // The site shares the whole farm; the operator joins with the code.
    bool offerAndJoin()
    {
        // The scan comes first because candidates() offers what it found. The invitation is for
        // viewing, with control passed as false.
        if (!sitePc.scan() || !site().offer(where, QStringLiteral("North barn"), false, site().candidates()))
            return false;
        // The code exists only once offer() has succeeded, and both sides must name the same relay
        // origin.
        return watcher().join(where, site().inviteCode());
    }

    // Both sides hold the link key: the site awaits the code, the operator shows it.
    bool agreeKeys()
    {
        // The keys are exchanged by the hubs' own timers, so the wait has to run the event loop.
        // The two sides reach this point at different moments, hence both conditions; 15 s is just
        // an upper bound.
        return offerAndJoin()
               && QTest::qWaitFor([this] { return site().awaitingPin() && !watcher().pin().isEmpty(); }, 15000);
    }

    QString siteLinks() const { return sitePc.path(QStringLiteral("links")); }

private slots:
    void initTestCase()
    {
        // The keyring must be ready before a hub saves a link key, which confirm() does.
        QVERIFY(ownKeyring());
        // libcurl's global state is set up once, before an exchange can run, and released after
        // the last test.
        QCOMPARE(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);
    }

    void cleanupTestCase() { curl_global_cleanup(); }

    void init()
    {
        openPcs();
    }

    // The relay origin is a member shared by the tests, so it is put back; otherwise the address
    // of a relay process that has ended would carry over into the next pairing.
    void cleanup()
    {
        where = origin;
        closePcs();
    }

    void pairsTwoWindows_data()
    {
        QTest::addColumn<bool>("relayed");
        QTest::newRow("stand-in relay") << false;
        QTest::newRow("quilbex-relay") << true;
    }

    void pairsTwoWindows()
    {
        QFETCH(bool, relayed);
        // Declared outside the branch so that the relay process lives through the whole test,
        // including the windows opened again at the end.
        RelayProcess relay;
        if (relayed) {
            QVERIFY(relay.start());
            where = relay.origin;
            for (Pc *pc : {&sitePc, &operatorPc}) {
                // init() has already opened both windows, so the transport is changed on the
                // running hub as well as on the Pc, whose window is opened again further down.
                pc->transport = &LinkWire::exchange;
                pc->hub->transport = pc->transport;
            }
        }
        QVERIFY(offerAndJoin());
        QVERIFY(site().offering());
        QCOMPARE(site().inviteStatus(), QStringLiteral("Waiting for the other PC"));
        QCOMPARE(watcher().inviteStatus(), QStringLiteral("Waiting for the other PC"));
        // These secrets are collected now because the hubs wipe them as the pairing goes on. The
        // search of the profile folders at the end needs their values.
        const QList<QByteArray> secrets = forms(site().pending->invite) + forms(site().pending->privateKey)
                                          + forms(watcher().pending->privateKey);

        // The wait is written out here instead of using agreeKeys(), because the secrets had to be
        // read between the join and the agreement.
        QVERIFY(QTest::qWaitFor([this] { return site().awaitingPin() && !watcher().pin().isEmpty(); }, 15000));
        QCOMPARE(site().inviteStatus(), QStringLiteral("Waiting for the owner"));
        QCOMPARE(watcher().inviteStatus(), QStringLiteral("Waiting for the owner"));
        QCOMPARE(watcher().inviteName(), QStringLiteral("North barn"));
        const QString code = watcher().pin();
        // The code has exactly eight digits, leading zeros included. \z is used because $ would
        // also accept a newline after them.
        QVERIFY(QRegularExpression(QStringLiteral("\\A[0-9]{8}\\z")).match(code).hasMatch());
        // The code is computed from the link key, so equal codes on the two screens tell the
        // people that both PCs hold the same key.
        QCOMPARE(LinkPairing::pin(site().pending->key), code);
        const QList<QByteArray> linkKey = forms(site().pending->key);
        QCOMPARE(site().pending->key, watcher().pending->key);
        // The operator drops the invitation and its private key as soon as the key is agreed; the
        // site is checked for the same after confirm().
        QVERIFY(watcher().pending->invite.isEmpty());
        QVERIFY(watcher().pending->privateKey.isEmpty());

        // The id is read beforehand because confirm() moves the link from pending to site.
        const QString id = site().pending->id;
        QVERIFY(site().confirm(code));
        QVERIFY(site().hosting());
        QVERIFY(!site().inviting());
        QVERIFY(site().site->invite.isEmpty() && site().site->privateKey.isEmpty());
        QVERIFY(QFileInfo::exists(siteLinks() + QLatin1Char('/') + id + QStringLiteral(".dpapi")));
        // Hosting starts with the owner's confirmation, but the operator has not yet been heard
        // over the new link.
        QCOMPARE(site().siteStatus(), QStringLiteral("Waiting for the other PC"));

        // The operator's pairing ends on the site's first message that echoes its challenge.
        QVERIFY(QTest::qWaitFor([this] { return !watcher().watched.isEmpty(); }, 15000));
        QVERIFY(!watcher().inviting());
        const LinkHub::Link farm = watcher().watched.first();
        // newFarm names the farm that has just been paired, so it must match the one link now
        // watched.
        QCOMPARE(watcher().newFarm, farm->id);
        QCOMPARE(farm->name, QStringLiteral("North barn"));
        QVERIFY(QFileInfo::exists(operatorPc.path(QStringLiteral("links/")) + farm->id + QStringLiteral(".dpapi")));
        // The site's readings may come with the very message that ends the pairing.
        QVERIFY(QStringList({QStringLiteral("Waiting for readings"), QStringLiteral("Online")})
                    .contains(watcher().status(farm)));
        QCOMPARE(watcher().farms().size(), 1);
        QCOMPARE(watcher().farms().first().data.value(QStringLiteral("farmId")).toString(), farm->id);
        // The site publishes its readings as soon as it is paired.
        QVERIFY(QTest::qWaitFor([this] { return site().site->seen; }, 15000));
        QVERIFY(QTest::qWaitFor([this] { return site().siteStatus() == QLatin1String("Online"); }, 15000));
        QVERIFY(QTest::qWaitFor([this, farm] { return watcher().status(farm) == QLatin1String("Online"); }, 15000));

        QVERIFY(operatorPc.window().settings.value(QStringLiteral("events/en")).toStringList().join(QLatin1Char('\n'))
                    .contains(QStringLiteral("Farm paired")));
        QVERIFY(sitePc.window().settings.value(QStringLiteral("events/en")).toStringList().join(QLatin1Char('\n'))
                    .contains(QStringLiteral("View access granted")));

        // No secret of the pairing in either profile folder, in any form.
        sitePc.window().settings.sync();
        // Settings are held in memory until synced, so both profiles are flushed before their
        // files are searched.
        operatorPc.window().settings.sync();
        QCOMPARE(filesHolding(sitePc.path(), secrets + linkKey), QStringList());
        QCOMPARE(filesHolding(operatorPc.path(), secrets + linkKey), QStringList());

        // New windows on the same profiles take both links up again.
        const QString farmId = farm->id;
        sitePc.open();
        operatorPc.open();
        QVERIFY(site().hosting());
        QCOMPARE(site().site->id, id);
        QCOMPARE(site().site->scope.size(), 3);
        QCOMPARE(watcher().watched.keys(), QStringList{farmId});
        QCOMPARE(watcher().watched.first()->name, QStringLiteral("North barn"));
        QVERIFY(site().notice.isEmpty() && watcher().notice.isEmpty());
        // Seen on both sides means that the restored keys really work over the relay, not just
        // that the files were read.
        QVERIFY(QTest::qWaitFor([this] { return watcher().watched.first()->seen && site().site->seen; }, 15000));
    }

    void offerRefusals_data()
    {
        QTest::addColumn<QString>("why");
        QTest::newRow("empty name") << "name";
        QTest::newRow("not a candidate") << "stranger";
        QTest::newRow("scanning") << "scanning";
        QTest::newRow("invitation exists") << "twice";
        QTest::newRow("control without logins") << "control";
        QTest::newRow("bad origin") << "origin";
    }

    void offerRefusals()
    {
        QFETCH(QString, why);
        QVERIFY(sitePc.scan());
        QVector<Device> devices = site().candidates();
        QCOMPARE(devices.size(), 3);
        QString name = QStringLiteral("Barn");
        QString relayOrigin = origin;
        bool control = false;
        // The name in the first case is not an empty string: it holds spaces, a bell character and
        // a zero-width space, which together must still count as no name.
        if (why == QLatin1String("name"))
            name = QStringLiteral(" \a\u200b ");
        else if (why == QLatin1String("stranger"))
            devices << FakeReader::miner(QStringLiteral("10.77.0.9"), QStringLiteral("a0b1c2d3e409"));
        else if (why == QLatin1String("scanning"))
            sitePc.window().scanning = true;
        else if (why == QLatin1String("twice"))
            QVERIFY(site().offer(origin, name, false, devices));
        else if (why == QLatin1String("control"))
            control = true;
        else if (why == QLatin1String("origin"))
            relayOrigin = QStringLiteral("http://example.org");
        // In the "twice" case this is the first invitation, which the refused second offer must
        // leave in place. In the other cases it shows that a refusal creates nothing.
        const LinkHub::Link before = site().pending;
        QVERIFY(!site().offer(relayOrigin, name, control, devices));
        QCOMPARE(site().pending, before);
        QVERIFY(!site().hosting());
        // The flag is cleared so that cleanup() closes a window that is not scanning.
        sitePc.window().scanning = false;
    }

    void joinTrimsTheCodeAndRefusesA13thFarm()
    {
        const QString code = LinkWire::code(QByteArray(32, '\x11'));
        // A code cut to 45 characters is refused, while the whole code is accepted below with
        // spaces and a newline around it, as a paste may bring them.
        QVERIFY(!watcher().join(origin, code.left(45)));
        QVERIFY(watcher().join(origin, QStringLiteral("  ") + code + QStringLiteral(" \n")));
        // The accepted invitation is cancelled first, so that the refusal further down comes from
        // the number of farms and not from a join already under way.
        watcher().cancel();
        for (int i = 0; i < 12; ++i) {
            auto farm = std::make_shared<LinkHub::Channel>();
            farm->id = LinkData::randomId();
            // Bare channels are put straight into watched: it is their number that counts for the
            // limit of twelve, so none of them needs a key or a pairing.
            watcher().watched.insert(farm->id, farm);
        }
        QVERIFY(!watcher().join(origin, code));
        QVERIFY(!watcher().inviting());
    }

    // The remaining time is rounded up to whole seconds. After 999 ms 299.001 s are left and 300
    // is shown, after 1000 ms it is 299, and at 299999 ms the last millisecond still shows 1. Zero
    // therefore appears exactly when the 300 s are over.
    void secondsLeftFollowsTheHubClock_data()
    {
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<int>("left");
        QTest::newRow("made") << qint64(0) << 300;
        QTest::newRow("999 ms") << qint64(999) << 300;
        QTest::newRow("1000 ms") << qint64(1000) << 299;
        QTest::newRow("last second begins") << qint64(299000) << 1;
        QTest::newRow("last second ends") << qint64(299999) << 1;
        QTest::newRow("expired") << qint64(300000) << 0;
    }

    void secondsLeftFollowsTheHubClock()
    {
        QFETCH(qint64, elapsed);
        QFETCH(int, left);
        // Without an invitation there is nothing to count down, and the result is 0.
        QCOMPARE(site().secondsLeft(), 0);
        // The clock starts at 5000 rather than 0, so the count is right only if it is taken from
        // the moment the invitation was made.
        sitePc.freeze(5000);
        QVERIFY(sitePc.scan());
        QVERIFY(site().offer(origin, QStringLiteral("Barn"), false, site().candidates()));
        sitePc.clock += elapsed;
        QCOMPARE(site().secondsLeft(), left);
    }

    void invitationExpiresAt300Seconds()
    {
        sitePc.freeze(0);
        QVERIFY(sitePc.scan());
        QVERIFY(site().offer(origin, QStringLiteral("Barn"), false, site().candidates()));
        // One millisecond before the limit the invitation still stands, and tick() must leave no
        // notice.
        sitePc.clock = 299999;
        site().tick();
        QVERIFY(site().inviting());
        QVERIFY(site().notice.isEmpty());
        // An exchange that the earlier tick() may have begun is allowed to end before the clock
        // reaches the limit.
        QVERIFY(sitePc.settle());
        sitePc.clock = 300000;
        // The test's own reference lets it check below that the expired invitation was switched
        // off and its secrets wiped, though the hub has dropped it.
        const LinkHub::Link invitation = site().pending;
        site().tick();
        QVERIFY(!site().inviting());
        QVERIFY(!invitation->alive->load());
        QVERIFY(invitation->invite.isEmpty() && invitation->privateKey.isEmpty());
        QCOMPARE(site().notice, QStringLiteral("Invitation expired. Create a new code."));
        // With no invitation and no link left the hub has no work, so its timer stops.
        QVERIFY(!site().timer.isActive());
    }

    void pairMessageAt300SecondsIsIgnored()
    {
        sitePc.freeze(0);
        operatorPc.freeze(0);
        QVERIFY(offerAndJoin());
        site().push(site().pending); // the site's pair message waits on the relay
        QVERIFY(sitePc.settle());
        // Just the operator's clock reaches the limit. The site's message is valid and waiting, so
        // it is the receiving side's own clock that has to refuse it.
        operatorPc.clock = 300000;
        watcher().push(watcher().pending);
        QVERIFY(operatorPc.settle());
        QVERIFY(watcher().pending->key.isEmpty());
        QVERIFY(!watcher().pending->paired);
        // A late message is merely ignored, and the invitation stays pending until tick() ends it
        // and sets the notice.
        watcher().tick();
        QVERIFY(!watcher().inviting());
        QCOMPARE(watcher().notice, QStringLiteral("Invitation expired. Create a new code."));
    }

    void agreementRefusesOwnKeyAndBadPeers_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::newRow("own key echoed") << "own";
        QTest::newRow("all-zero key") << "zero";
        QTest::newRow("not a code") << "text";
        QTest::newRow("sync before pairing") << "sync";
    }

    // Messages are handed straight to receive() as successful exchanges, so the relay plays no
    // part and each refusal comes from the contents of the message.
    void agreementRefusesOwnKeyAndBadPeers()
    {
        QFETCH(QString, peer);
        QVERIFY(sitePc.scan());
        QVERIFY(site().offer(origin, QStringLiteral("Barn"), false, site().candidates()));
        const LinkHub::Link invitation = site().pending;
        QJsonObject message{{QStringLiteral("op"), QStringLiteral("pair")}};
        // A relay that sent the site's message back would present the site's own public key, which
        // must not be taken for a peer.
        if (peer == QLatin1String("own"))
            message.insert(QStringLiteral("pub"), LinkWire::code(invitation->publicKey));
        else if (peer == QLatin1String("zero"))
            message.insert(QStringLiteral("pub"), LinkWire::code(QByteArray(32, '\0')));
        else if (peer == QLatin1String("text"))
            message.insert(QStringLiteral("pub"), QStringLiteral("QB-short"));
        else
            message = {{QStringLiteral("op"), QStringLiteral("sync")},
                       {QStringLiteral("pub"), LinkWire::code(LinkPairing::publicKey(QByteArray(32, '\x05')))}};
        // The "sync" message carries a good public key, so it can be refused only for its op.
        LinkWire::Result result;
        result.ok = true;
        result.data = message;
        site().receive(invitation, result);
        // No key may be left behind by a refused message, or the site would go on to ask for a
        // code.
        QVERIFY(invitation->key.isEmpty());
        QVERIFY(!site().awaitingPin());
        // A good pair message afterwards still agrees.
        result.data = {{QStringLiteral("op"), QStringLiteral("pair")},
                       {QStringLiteral("pub"), LinkWire::code(LinkPairing::publicKey(QByteArray(32, '\x05')))}};
        // The refused message has not used up the invitation: the same channel still agrees with a
        // proper peer.
        site().receive(invitation, result);
        QVERIFY(site().awaitingPin());
    }

    void operatorFinishesOnlyOnALiveEcho()
    {
        operatorPc.freeze(0);
        QVERIFY(watcher().join(origin, LinkWire::code(QByteArray(32, '\x44'))));
        const LinkHub::Link joining = watcher().pending;
        // Hands a message to the operator's hub as if an exchange had brought it, so the test
        // decides both the contents and the time of arrival.
        const auto deliver = [this, &joining](const QJsonObject &message) {
            LinkWire::Result result;
            result.ok = true;
            result.data = message;
            watcher().receive(joining, result);
        };
        deliver({{QStringLiteral("op"), QStringLiteral("pair")},
                 {QStringLiteral("pub"), LinkWire::code(LinkPairing::publicKey(QByteArray(32, '\x05')))},
                 {QStringLiteral("name"), QStringLiteral("Barn")}});
        // The pair message gives the operator its key and wipes the pairing secrets, but the
        // pairing is not finished: the site must still prove itself by echoing a challenge.
        QVERIFY(joining->paired);
        QVERIFY(joining->invite.isEmpty() && joining->privateKey.isEmpty());
        // The site's challenge is a fresh id each time, so the echo is the part that decides
        // whether the operator accepts the message as live.
        const auto sync = [](const QString &echo) {
            return QJsonObject{{QStringLiteral("op"), QStringLiteral("sync")},
                               {QStringLiteral("challenge"), LinkData::randomId()},
                               {QStringLiteral("echo"), echo},
                               {QStringLiteral("name"), QStringLiteral("Barn")}};
        };
        // Building a message issues a new challenge, and the id taken from it is what the site
        // would send back.
        const QString first = watcher().message(joining).value(QStringLiteral("challenge")).toString();
        QVERIFY(LinkData::isId(first));
        // An echo the operator never issued does not end the pairing. The site's own challenge is
        // still taken from the message and kept in echo for the next reply.
        deliver(sync(LinkData::randomId()));
        QVERIFY(watcher().inviting());
        QVERIFY(LinkData::isId(joining->echo));
        // Challenges last 22000 ms, so the one made at 0 no longer counts at exactly 22000.
        operatorPc.clock = 22000; // the first challenge has expired
        deliver(sync(first));
        QVERIFY(watcher().inviting() && !joining->seen);
        // A challenge made at 290000 lives until 312000, past the end of the invitation, which
        // lets the next step test the 300 s limit alone.
        operatorPc.clock = 290000;
        const QString late = watcher().message(joining).value(QStringLiteral("challenge")).toString();
        operatorPc.clock = 300000; // live challenge, expired invitation
        deliver(sync(late));
        QVERIFY(watcher().inviting() && watcher().watched.isEmpty());
        // The clock is set back by one millisecond and the same echo is delivered again. It now
        // ends the pairing, so the invitation's age was the one reason for the refusal before.
        operatorPc.clock = 299999;
        deliver(sync(late));
        QVERIFY(!watcher().inviting());
        QCOMPARE(watcher().watched.value(joining->id), joining);
        QCOMPARE(watcher().newFarm, joining->id);
        QVERIFY(joining->seen);
        // The live time runs from when the echoed challenge was made, not from when the echo came:
        // 290000 + 22000 = 312000, where counting from arrival would give 321999.
        QCOMPARE(joining->liveUntil, qint64(312000));
    }

    void thirdWrongCodeCancels()
    {
        QVERIFY(agreeKeys());
        const QString code = watcher().pin();
        // The code depends on random keys and could happen to be all zeros, so the wrong code is
        // chosen to differ from it.
        const QString wrong = code == QLatin1String("00000000") ? QStringLiteral("00000001") : QStringLiteral("00000000");
        QVERIFY(!site().confirm(wrong));
        QCOMPARE(site().notice, QStringLiteral("Verification code mismatch."));
        // The right eight digits with one more behind them are a wrong code as well, and this is
        // the second attempt. The invitation survives it.
        QVERIFY(!site().confirm(code + QLatin1Char('0')));
        QVERIFY(site().offering());
        QVERIFY(!site().confirm(wrong));
        QCOMPARE(site().notice, QStringLiteral("Verification code mismatch."));
        QVERIFY(!site().inviting());
        // After the third failure even the right code is refused, because the invitation it
        // belonged to is gone.
        QVERIFY(!site().confirm(code));
        QVERIFY(!site().hosting());
    }

    void changedInventoryRefusesTheCode()
    {
        QVERIFY(agreeKeys());
        // One shared miner gets another MAC address between the offer and the code, so the address
        // no longer stands for the device that was offered.
        sitePc.window().settings.setValue(QStringLiteral("inventory/10.77.0.2/mac"), QStringLiteral("A0:B1:C2:D3:E4:99"));
        QVERIFY(!site().confirm(watcher().pin()));
        QCOMPARE(site().notice, QStringLiteral("Inventory changed. Create another code."));
        QVERIFY(!site().inviting());
        // The links folder does not exist, so the refusal came before a key was written.
        QVERIFY(!QFileInfo::exists(siteLinks()));
    }

    void windowStateAtConfirmCancelsSilently()
    {
        QVERIFY(agreeKeys());
        // A busy window also ends the invitation at confirm(), but leaves the notice empty, unlike
        // a changed inventory.
        sitePc.window().busy = true;
        QVERIFY(!site().confirm(watcher().pin()));
        // Cleared at once, so that cleanup() finds an idle window.
        sitePc.window().busy = false;
        QVERIFY(site().notice.isEmpty());
        QVERIFY(!site().inviting());
    }

    void siteCannotSaveTheKey()
    {
        QVERIFY(agreeKeys());
        // With a plain file where the links folder belongs, the key cannot be stored. Sharing must
        // then stay off, since the link would be lost at the next start.
        QVERIFY(TestKit::writeFile(siteLinks(), "not a folder"));
        QVERIFY(!site().confirm(watcher().pin()));
        QCOMPARE(site().notice, QStringLiteral("Linux could not save the key. Sharing remains off."));
        QVERIFY(!site().inviting());
        QVERIFY(!site().hosting());
    }

    void siteCannotSaveTheKeyInRussian()
    {
        // The language is changed on the open window, and the notice made later has to follow it.
        sitePc.window().russian = true;
        QVERIFY(agreeKeys());
        QVERIFY(TestKit::writeFile(siteLinks(), "not a folder"));
        QVERIFY(!site().confirm(watcher().pin()));
        QCOMPARE(site().notice, QStringLiteral("Linux не сохранил ключ. Доступ закрыт."));
    }

    // The code confirmed with the window's scan ageMs old: a scan of the whole farm under
    // 55 s goes out at once and paces the next reading to 60 s after it; any other waits for
    // the first tick's reads.
    void firstReadingsFromTheLastScan_data()
    {
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<bool>("singleDevice");
        QTest::addColumn<bool>("published");
        QTest::newRow("10 s old") << qint64(10000) << false << true;
        // The limit is exclusive: 54999 ms still counts as fresh and 55000 ms, the next row, does
        // not.
        QTest::newRow("just under 55 s old") << qint64(54999) << false << true;
        QTest::newRow("55 s old") << qint64(55000) << false << false;
        // A negative age puts the scan in the future, as happens when the system clock is set
        // back. Such a scan is not used.
        QTest::newRow("ahead of the clock") << qint64(-1000) << false << false;
        QTest::newRow("one device watched") << qint64(10000) << true << false;
    }

    void firstReadingsFromTheLastScan()
    {
        QFETCH(qint64, ageMs);
        QFETCH(bool, singleDevice);
        QFETCH(bool, published);
        QVERIFY(agreeKeys());
        QVERIFY(sitePc.settle());
        const qint64 seconds = QDateTime::currentSecsSinceEpoch();
        sitePc.freezeSeconds(seconds);
        // The hub's millisecond clock is stopped one second after the invitation was made, well
        // within its 300 s, and separately from the wall clock in seconds that dates the scan.
        sitePc.freeze(site().pending->created + 1000);
        const QDateTime scanned = QDateTime::fromMSecsSinceEpoch(seconds * 1000 - ageMs);
        sitePc.window().lastScan = scanned;
        if (singleDevice)
            sitePc.window().singleIp = QStringLiteral("10.77.0.1");
        // The count of device reads is taken before confirm() and compared after it: the first
        // readings have to come from the scan already made, without asking the miners again.
        const int reads = FakeReader::state().calls.size();

        QVERIFY(site().confirm(watcher().pin()));
        // The single address matters just while confirm() decides whether the scan covers the
        // whole farm.
        sitePc.window().singleIp.clear();
        QVERIFY(site().hosting());
        QCOMPARE(FakeReader::state().calls.size(), reads);
        const QJsonArray devices = site().site->data.value(QStringLiteral("devices")).toArray();
        if (!published) {
            // A nextRead of 0 means due at once, so the first tick reads the miners; until then
            // the link has no stamp and no devices.
            QCOMPARE(site().nextRead, qint64(0));
            QCOMPARE(site().site->stamp, qint64(0));
            QVERIFY(devices.isEmpty());
            return;
        }
        // The readings carry the time of the scan, not of the confirmation. At an age of 54999 ms
        // the stamp is the frozen second minus 55, as the fraction is dropped.
        QCOMPARE(site().site->stamp, scanned.toSecsSinceEpoch());
        QCOMPARE(qint64(site().site->data.value(QStringLiteral("stamp")).toDouble()), scanned.toSecsSinceEpoch());
        QCOMPARE(devices.size(), 3);
        for (const QJsonValue &device : devices)
            QVERIFY(device.toObject().value(QStringLiteral("online")).toBool());
        // The next reading comes 60 s after the scan. For a scan 10000 ms old that is 50000 ms
        // from now, for one of 54999 ms it is 5001 ms.
        QCOMPARE(site().nextRead, sitePc.clock + 60000 - ageMs);
    }

    void operatorCannotSaveTheConnection()
    {
        QVERIFY(agreeKeys());
        QVERIFY(TestKit::writeFile(operatorPc.path(QStringLiteral("links")), "not a folder"));
        // The site can still store its key and confirms normally; the failure is on the operator's
        // side alone. The site goes on sharing, which is why the notice asks for the owner to
        // revoke.
        QVERIFY(site().confirm(watcher().pin()));
        QVERIFY(QTest::qWaitFor([this] { return !watcher().inviting(); }, 15000));
        // A link that could not be stored is not watched for the session either, and newFarm stays
        // empty.
        QVERIFY(watcher().watched.isEmpty());
        QCOMPARE(watcher().notice, QStringLiteral("Cannot save this connection. Ask the owner to revoke and pair again."));
        QVERIFY(watcher().newFarm.isEmpty());
    }

    void failedExchangeShowsOnTheLinkAndPauses()
    {
        operatorPc.freeze(0);
        QVERIFY(watcher().join(origin, LinkWire::code(QByteArray(32, '\x22'))));
        relay().failure = QStringLiteral("message");
        watcher().push(watcher().pending);
        QVERIFY(operatorPc.settle());
        QCOMPARE(watcher().inviteStatus(), QStringLiteral("Message invalid. Check both clocks."));
        // After a failure at clock 0 the next push waits 5000 ms, longer than the 1200 ms pace
        // seen in resultAfterReleaseIsDropped.
        QCOMPARE(watcher().pending->nextPush, qint64(5000));
        relay().failure.clear();
        operatorPc.clock = 4999;
        watcher().push(watcher().pending);
        // push() called one millisecond early does nothing, so no exchange is marked as running.
        QVERIFY(!watcher().pending->busy);
        operatorPc.clock = 5000;
        // At exactly 5000 the push is allowed, and its success clears the error, which brings the
        // ordinary status back.
        watcher().push(watcher().pending);
        QVERIFY(operatorPc.settle());
        QCOMPARE(watcher().inviteStatus(), QStringLiteral("Waiting for the other PC"));
    }

    void farmStatusRows_data()
    {
        QTest::addColumn<qint64>("liveFor");
        QTest::addColumn<qint64>("age");
        QTest::addColumn<bool>("seen");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("online");
        // The smallest qint64 marks a farm that has no readings yet; the test turns it into a
        // stamp of 0.
        const qint64 none = std::numeric_limits<qint64>::min();
        // Readings count as current from 30 s ahead of this PC's clock, which allows for clocks
        // that differ, up to 130 s old. The rows around this one test both ends and the first
        // second past each.
        QTest::newRow("fresh") << qint64(1) << qint64(130) << true << QString() << "Online" << true;
        QTest::newRow("30 s ahead") << qint64(1) << qint64(-30) << true << QString() << "Online" << true;
        QTest::newRow("31 s ahead") << qint64(1) << qint64(-31) << true << QString() << "Readings are stale" << false;
        QTest::newRow("131 s old") << qint64(1) << qint64(131) << true << QString() << "Readings are stale" << false;
        QTest::newRow("no readings") << qint64(1) << none << true << QString() << "Waiting for readings" << false;
        // The link is live only while the clock is below liveUntil, so a limit equal to the
        // present moment already means offline.
        QTest::newRow("live until now") << qint64(0) << qint64(0) << true << QString() << "Other PC offline" << false;
        QTest::newRow("never answered") << qint64(0) << none << false << QString() << "Waiting for the other PC"
                                        << false;
        // An exchange error takes precedence even over a live link with fresh readings.
        QTest::newRow("failed exchange") << qint64(1) << qint64(0) << true << "Server busy" << "Server busy" << false;
    }

    void farmStatusRows()
    {
        QFETCH(qint64, liveFor);
        QFETCH(qint64, age);
        QFETCH(bool, seen);
        QFETCH(QString, error);
        QFETCH(QString, status);
        QFETCH(bool, online);
        operatorPc.freeze(50000);
        auto farm = std::make_shared<LinkHub::Channel>();
        farm->id = LinkData::randomId();
        farm->paired = true;
        // Two clocks are in play: liveUntil is measured on the frozen hub clock, while the stamp
        // is in seconds of wall time.
        farm->liveUntil = 50000 + liveFor;
        farm->stamp = age == std::numeric_limits<qint64>::min() ? 0 : QDateTime::currentSecsSinceEpoch() - age;
        farm->seen = seen;
        farm->error = error;
        watcher().watched.insert(farm->id, farm);
        QCOMPARE(watcher().status(farm), status);
        // The row that the window shows must agree with status(), and online is set in the
        // "Online" rows alone.
        const QVector<LinkHub::Farm> rows = watcher().farms();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().status, status);
        QCOMPARE(rows.first().online, online);
    }

    void resultAfterReleaseIsDropped()
    {
        operatorPc.freeze(0);
        QVERIFY(watcher().join(origin, LinkWire::code(QByteArray(32, '\x33'))));
        // A semaphore without permits holds the exchange in flight, so the cancel falls between
        // its start and its result.
        relay().gate = std::make_unique<QSemaphore>();
        // The exchange is made to fail, because its error would show on the link if the late
        // result were still taken in.
        relay().failure = QStringLiteral("tls");
        const LinkHub::Link joining = watcher().pending;
        watcher().push(joining);
        QVERIFY(joining->busy);
        watcher().cancel();
        QVERIFY(!joining->alive->load());
        relay().gate->release();
        // busy has to clear even for a cancelled link: the exchange has ended, though its result
        // is thrown away.
        QVERIFY(QTest::qWaitFor([&joining] { return !joining->busy; }, 5000));
        QVERIFY(joining->error.isEmpty());
        // The time set when the push began stands. A failure that was taken in would have moved it
        // to 5000.
        QCOMPARE(joining->nextPush, qint64(1200));
    }
};

QTEST_MAIN(TestLinkHub)
#include "test_linkhub.moc"
