/*
 * Runs whole scans of a real Window against a scripted reader instead of the network, and checks
 * what each scan leaves in the device rows, the stored settings, the table and the status line. A
 * test opens the window on a temporary profile, scripts what each address answers, starts the scan
 * and lets the event loop run until it ends. Targets are stored before the window is built, and
 * known miners are added after it, through its own settings. The reader's shared state records the
 * calls made and can hold a gate, a semaphore that keeps reads waiting so that a half-done scan
 * can be examined.
 */
#include "fakereader.h"
#include "scantestkit.h"
#include "testkit.h"
#include "window.h"
#include "windowtestkit.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using FakeReader::miner;

class TestScan : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> profile;
    // Declared after the profile, so that even without cleanup() the window is destroyed before
    // the directory its settings live in.
    std::unique_ptr<Window> window;

    // Writes to the profile directory and not through the window, so it also works before a window
    // exists.
    void set(const QString &key, const QVariant &value) { ScanTestKit::setFarmValue(profile->path(), key, value); }

    // Reads through the window's own settings object, so open() must have run first.
    QVariant value(const QString &key) { return window->settings.value(key); }

    // The dashboard in English over the given targets, with the scripted reader and logins.
    void open(const QString &targets)
    {
        set(QStringLiteral("setup"), true);
        set(QStringLiteral("lang"), QStringLiteral("en"));
        set(QStringLiteral("targets"), targets);
        // Built only after the three values above are stored, so the constructor already finds the
        // language and targets in the profile.
        window = std::make_unique<Window>(profile->path(), nullptr, nullptr);
        // Has to be replaced before the first scan, so that reads go to the script and not to the
        // network.
        window->readDevice = &FakeReader::read;
        // The tests tell these two logins apart in the recorded calls: "admin" arrives as the API
        // login and "root" as the web login, and the profile count is 2.
        window->vault.logins.insert(QStringLiteral("WhatsMiner"), Login{QStringLiteral("admin"), QStringLiteral("a")});
        window->vault.logins.insert(QStringLiteral("Antminer"), Login{QStringLiteral("root"), QStringLiteral("r")});
        // A failed check here returns from open() only; the calling test records the failure but
        // carries on with its next line.
        QVERIFY(window->scanButton);
    }

    // Stores a miner as seen at an address by an earlier scan.
    void known(const QString &ip, const QString &mac, const QString &brand = QStringLiteral("Antminer"),
               const QString &model = QStringLiteral("Antminer S19"))
    {
        // The record is keyed by address and holds the MAC, which is how a scan can tell a miner
        // that moved or was exchanged. Call this after open(), since it writes through the window.
        const QString group = QStringLiteral("inventory/") + ip;
        window->settings.setValue(group + QStringLiteral("/mac"), mac);
        window->settings.setValue(group + QStringLiteral("/brand"), brand);
        window->settings.setValue(group + QStringLiteral("/model"), model);
    }

    // Runs one scan to its end and returns false if it is still going after the timeout. A start
    // that is refused leaves the scanning flag false, so the wait is skipped and the result is
    // true; tests of refusals therefore call scanStart themselves.
    bool scan(int timeoutMs = 10000)
    {
        // An empty list means the window picks the addresses itself: the stored targets, or the
        // single address when one is set.
        window->scanStart(QStringList());
        QElapsedTimer clock;
        clock.start();
        // The wait must run the event loop, because the window takes in finished reads and starts
        // the next ones there; a plain sleep would stall the scan.
        while (window->scanning && clock.elapsed() < timeoutMs)
            QTest::qWait(5);
        return !window->scanning;
    }

    // History is kept per MAC, not per address, so it follows a miner that moves. The newest entry
    // is first.
    QStringList checks(const QString &mac) { return value(QStringLiteral("links/") + mac + QStringLiteral("/checks")).toStringList(); }

    // The tests compare these lines from character 19 on, which leaves out the part in front of
    // the message.
    QStringList events() { return value(QStringLiteral("events/en")).toStringList(); }

    // Gives a pointer into the window's own device list, or null when the address has no row. The
    // next scan may replace that list, so look the row up again after each scan.
    const Device *row(const QString &ip)
    {
        // Iterating over the const list keeps the vector from detaching, so no copy is made just
        // for a lookup.
        for (const Device &d : qAsConst(window->devices))
            if (d.ip == ip)
                return &d;
        return nullptr;
    }

private slots:
    // Qt Test calls this before each test and before each data row, so every row starts with an
    // empty profile.
    void init()
    {
        // The reader's state is shared by all tests; without the reset, answers, recorded calls
        // and a gate from the test before would carry over.
        FakeReader::reset();
        profile = std::make_unique<QTemporaryDir>();
    }

    // Also runs after a failed test, which may have left its gate closed with reads still waiting
    // on it.
    void cleanup()
    {
        // Pages replaced by a rebuild are deleted later: let that happen before the window goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        {
            // The inner block limits the lock to opening the gate, so it is no longer held when
            // the window is destroyed. 1000 permits are far more than the 60 reads of the largest
            // scan here, so no read stays blocked.
            QMutexLocker locker(&FakeReader::state().lock);
            if (FakeReader::state().gate)
                FakeReader::state().gate->release(1000);
        }
        // The window goes first because its settings belong to the directory that the next line
        // deletes.
        window.reset();
        profile.reset();
    }

    // Four addresses of which two answer: the plain case that the other tests vary.
    void completeScanRecordsIdentityAndHistory()
    {
        open(QStringLiteral("10.0.0.1-4"));
        FakeReader::answer(QStringLiteral("10.0.0.1"), {miner(QStringLiteral("10.0.0.1"), QStringLiteral("aabbcc000001"))});
        FakeReader::answer(QStringLiteral("10.0.0.3"),
                           {miner(QStringLiteral("10.0.0.3"), QStringLiteral("aabbcc000003"), QStringLiteral("WhatsMiner"),
                                  QStringLiteral("WhatsMiner M30S"))});
        QVERIFY(scan());
        QCOMPARE(window->scanList, QStringList({"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}));
        QCOMPARE(window->scanDone, 4);
        QCOMPARE(window->devices.size(), 2); // range addresses that never answered get no row
        QCOMPARE(value("inventory/10.0.0.3/mac").toString(), QStringLiteral("aabbcc000003"));
        QCOMPARE(value("inventory/10.0.0.3/brand").toString(), QStringLiteral("WhatsMiner"));
        QCOMPARE(value("inventory/10.0.0.3/model").toString(), QStringLiteral("WhatsMiner M30S"));
        // A silent address that was never known must not get an inventory record either.
        QVERIFY(!window->settings.contains(QStringLiteral("inventory/10.0.0.2/mac")));
        const QStringList history = checks(QStringLiteral("aabbcc000001"));
        QCOMPARE(history.size(), 1);
        // An entry is a UTC time and one word, such as "2020-01-01T00:00:05Z ok". The word is "ok"
        // for a normal first answer; other tests expect "retry", "http" and "lost".
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ ok$"))
                    .match(history.first())
                    .hasMatch());
        // The part before the space is the time of the check, so the last-seen time must be
        // exactly the one written in the history.
        QCOMPARE(value("links/aabbcc000001/lastSeen").toString(), history.first().section(QLatin1Char(' '), 0, 0));
        // The total counts rows and not scanned addresses: four were read, but the two silent ones
        // have no row, hence 2 of 2.
        QCOMPARE(events().first().mid(19), QStringLiteral("Scan complete. Online 2 of 2 ASICs"));
        QVERIFY(window->lastScan.isValid());
        QVERIFY(!window->progress->isVisible());
        QCOMPARE(window->scanButton->text(), QStringLiteral("Scan"));
        QVERIFY(window->status->text().startsWith(QStringLiteral("Updated at ")));
        QVERIFY(window->status->text().endsWith(QStringLiteral("One-time scan complete")));
        QCOMPARE(window->table->rowCount(), 2);
        // Every read got the logins of its brand profiles and the whole profile map.
        const QVector<FakeReader::Call> first = FakeReader::calls(QStringLiteral("10.0.0.1"));
        QCOMPARE(first.size(), 1);
        QCOMPARE(first.first().login, QStringLiteral("admin"));
        QCOMPARE(first.first().web, QStringLiteral("root"));
        QCOMPARE(first.first().profiles, 2);
        // The MAC passed to a read is the one the inventory expects at the address; nothing was
        // known here, so it is empty.
        QVERIFY(first.first().mac.isEmpty());
    }

    // Holds all reads at the gate to see how many the window starts by itself, then lets one
    // through to see that exactly one follows.
    void keepsAtMost24InFlight()
    {
        open(QStringLiteral("10.0.0.1-60"));
        // With no permits each read blocks as soon as it reaches the gate, which freezes the scan
        // at its limit.
        FakeReader::state().gate = std::make_unique<QSemaphore>(0);
        window->scanStart(QStringList());
        QCOMPARE(window->scanInFlight, 24);
        // The window counts a read when it hands it out, so its own counter is right at once; the
        // reader's counter rises only as the reads really begin, so it has to be polled.
        QTRY_COMPARE(FakeReader::state().inFlight, 24);
        // Gives a 25th read time to show up; without the pause the next check could pass before a
        // surplus read had started.
        QTest::qWait(50);
        QCOMPARE(FakeReader::calls(QString()).size() + FakeReader::state().calls.size(), 24);
        // Each returning read starts the next one.
        FakeReader::state().gate->release(1);
        // One permit ends one read and a new one takes its place: 24 + 1 = 25 calls made, with 24
        // still in flight.
        QTRY_COMPARE(FakeReader::state().calls.size(), 25);
        QCOMPARE(window->scanInFlight, 24);
        FakeReader::state().gate->release(1000);
        QTRY_VERIFY(!window->scanning);
        // The highest number of simultaneous reads over all 60, so the limit also held while the
        // scan ran freely.
        QCOMPARE(FakeReader::state().peak, 24);
        QCOMPARE(FakeReader::state().calls.size(), 60);
        QCOMPARE(window->scanDone, 60);
        QCOMPARE(window->scanInFlight, 0);
    }

    // The closed gate keeps the scan under way while the button, the status line, the progress bar
    // and the placeholder text are checked.
    void progressWhileScanning()
    {
        open(QStringLiteral("10.0.0.1-3"));
        FakeReader::state().gate = std::make_unique<QSemaphore>(0);
        FakeReader::answer(QStringLiteral("10.0.0.2"), {miner(QStringLiteral("10.0.0.2"), QStringLiteral("aabbcc000002"))});
        window->scanStart(QStringList());
        QVERIFY(window->scanning);
        QCOMPARE(window->scanButton->text(), QStringLiteral("Stop"));
        QVERIFY(window->scanButton->isEnabled());
        QCOMPARE(window->status->text(), QStringLiteral("Scanning…"));
        QCOMPARE(window->progress->maximum(), 3);
        // isVisibleTo asks whether the bar would show if the window were shown, so the result does
        // not depend on the window being on screen.
        QVERIFY(window->progress->isVisibleTo(window.get()));
        QCOMPARE(window->emptyText->text(), QStringLiteral("Reading devices…"));
        // Three addresses are below the limit of 24, so all of them are read at once.
        QCOMPARE(window->scanInFlight, 3);
        FakeReader::state().gate->release(3);
        QTRY_VERIFY(!window->scanning);
        QCOMPARE(window->progress->value(), 3);
    }

    void offlineRowsForKnownAndSingleAddresses()
    {
        open(QStringLiteral("10.0.0.1-3, 10.0.0.9"));
        known(QStringLiteral("10.0.0.2"), QStringLiteral("aabbcc000002"), QStringLiteral("WhatsMiner"),
              QStringLiteral("WhatsMiner M50"));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(scan());
        // The known silent miner was read twice, the second time after 650 ms without logins.
        const QVector<FakeReader::Call> reads = FakeReader::calls(QStringLiteral("10.0.0.2"));
        QCOMPARE(reads.size(), 2);
        // Only a lower bound is checked: the clock covers the whole scan, so the pause before the
        // second read must fit into it.
        QVERIFY(clock.elapsed() >= 650);
        QCOMPARE(reads.at(0).mac, QStringLiteral("aabbcc000002"));
        QCOMPARE(reads.at(0).brand, QStringLiteral("WhatsMiner"));
        QCOMPARE(reads.at(0).web, QStringLiteral("root"));
        QVERIFY(reads.at(1).login.isEmpty() && reads.at(1).web.isEmpty());
        QCOMPARE(reads.at(1).profiles, 0);
        QCOMPARE(reads.at(1).mac, QStringLiteral("aabbcc000002"));
        // Unknown addresses are read once.
        QCOMPARE(FakeReader::calls(QStringLiteral("10.0.0.9")).size(), 1);

        QCOMPARE(window->devices.size(), 2);
        const Device *silent = row(QStringLiteral("10.0.0.2"));
        // Checked before use because row() gives null for an address without a row.
        QVERIFY(silent);
        QVERIFY(!silent->online);
        QCOMPARE(silent->mac, QStringLiteral("aabbcc000002"));
        QCOMPARE(silent->model, QStringLiteral("WhatsMiner M50"));
        QCOMPARE(silent->brand, QStringLiteral("WhatsMiner"));
        // An offline row carries -1 and not 0, so a missing hash rate cannot pass for a measured
        // zero.
        QCOMPARE(silent->rate, -1.0);
        QCOMPARE(silent->access, Device::notChecked);
        const Device *typed = row(QStringLiteral("10.0.0.9"));
        QVERIFY(typed);
        QVERIFY(typed->mac.isEmpty() && typed->model.isEmpty());
        QVERIFY(checks(QStringLiteral("aabbcc000002")).first().endsWith(QStringLiteral(" lost")));
        // A lost check adds to the history but must not set the last-seen time, since the miner
        // was not seen.
        QVERIFY(!window->settings.contains(QStringLiteral("links/aabbcc000002/lastSeen")));
        QCOMPARE(events().at(0).mid(19), QStringLiteral("No reply   10.0.0.2, 10.0.0.9"));
        // Both offline rows count towards the total of 2; the two silent range addresses do not.
        QCOMPARE(events().at(1).mid(19), QStringLiteral("Scan complete. Online 0 of 2 ASICs"));
        // The inventory of a silent address stays as it was.
        QCOMPARE(value("inventory/10.0.0.2/model").toString(), QStringLiteral("WhatsMiner M50"));
    }

    // The word is what the check history must end with when the second read succeeds by that
    // route.
    void secondReadRecovers_data()
    {
        QTest::addColumn<bool>("webOnly");
        QTest::addColumn<QString>("word");
        QTest::newRow("api") << false << "retry";
        QTest::newRow("web panel only") << true << "http";
    }

    // A known miner that is silent at first and answers the second read ends up as a normal online
    // row, marked as retried.
    void secondReadRecovers()
    {
        QFETCH(bool, webOnly);
        QFETCH(QString, word);
        open(QStringLiteral("10.0.0.1-2"));
        known(QStringLiteral("10.0.0.1"), QStringLiteral("aabbcc000001"));
        Device silent;
        silent.ip = QStringLiteral("10.0.0.1");
        Device second = miner(QStringLiteral("10.0.0.1"), QStringLiteral("aabbcc000001"));
        second.webOnly = webOnly;
        second.access = Device::readable;
        // Answers are handed out in order, one per read: the silent one first, then the one that
        // recovers the miner.
        FakeReader::answer(QStringLiteral("10.0.0.1"), {silent, second});
        QVERIFY(scan());
        const Device *recovered = row(QStringLiteral("10.0.0.1"));
        QVERIFY(recovered && recovered->online);
        QVERIFY(recovered->retried);
        QCOMPARE(recovered->webOnly, webOnly);
        QCOMPARE(recovered->access, Device::readable);
        QVERIFY(checks(QStringLiteral("aabbcc000001")).first().endsWith(QLatin1Char(' ') + word));
        QCOMPARE(events().at(0).mid(19), QStringLiteral("Recovered by retry or web panel   10.0.0.1"));
        // The web-access result is remembered by MAC, and here it comes from the second reading.
        QCOMPARE(window->accessCache.value(QStringLiteral("aabbcc000001")), Device::readable);
    }

    // An answer from the web panel alone counts as a reply, so even a known address gets no second
    // read. The history word "http" is the same as for a recovered one, so the retried flag is
    // what separates the two cases.
    void webOnlyFirstReadIsNotRetried()
    {
        open(QStringLiteral("10.0.0.1"));
        known(QStringLiteral("10.0.0.1"), QStringLiteral("aabbcc000001"));
        Device web = miner(QStringLiteral("10.0.0.1"), QStringLiteral("aabbcc000001"));
        web.webOnly = true;
        FakeReader::answer(QStringLiteral("10.0.0.1"), {web});
        QVERIFY(scan());
        QCOMPARE(FakeReader::calls(QStringLiteral("10.0.0.1")).size(), 1);
        QVERIFY(!window->devices.first().retried);
        QVERIFY(checks(QStringLiteral("aabbcc000001")).first().endsWith(QStringLiteral(" http")));
    }

    // Differs from a plainly silent known miner only in its access value: a rejected login already
    // shows that something replied, so a second read is not made although the row is offline.
    void silentWithWebVerdictIsNotReadAgain()
    {
        open(QStringLiteral("10.0.0.1-2"));
        known(QStringLiteral("10.0.0.1"), QStringLiteral("aabbcc000001"));
        Device silent;
        silent.ip = QStringLiteral("10.0.0.1");
        silent.access = Device::loginRejected;
        FakeReader::answer(QStringLiteral("10.0.0.1"), {silent});
        QVERIFY(scan());
        QCOMPARE(FakeReader::calls(QStringLiteral("10.0.0.1")).size(), 1);
        QVERIFY(!row(QStringLiteral("10.0.0.1"))->online);
        // An offline reading leaves no web-access result behind.
        QVERIFY(window->accessCache.isEmpty());
    }

    // The inventory expects a MAC ending in 01 and one ending in ff answers. The row is shown as
    // unconfirmed, and nothing is stored for either miner.
    void otherMinerAtKnownAddressLeavesNoTrace()
    {
        open(QStringLiteral("10.0.0.1-2"));
        known(QStringLiteral("10.0.0.1"), QStringLiteral("aabbcc000001"));
        FakeReader::answer(QStringLiteral("10.0.0.1"),
                           {miner(QStringLiteral("10.0.0.1"), QStringLiteral("aabbcc0000ff"), QStringLiteral("Antminer"),
                                  QStringLiteral("Antminer S21"))});
        QVERIFY(scan());
        QCOMPARE(window->devices.first().access, Device::unconfirmed);
        QCOMPARE(value("inventory/10.0.0.1/mac").toString(), QStringLiteral("aabbcc000001"));
        QCOMPARE(value("inventory/10.0.0.1/model").toString(), QStringLiteral("Antminer S19"));
        QVERIFY(checks(QStringLiteral("aabbcc0000ff")).isEmpty());
        // The expected miner is not recorded as lost either, because its address did reply.
        QVERIFY(checks(QStringLiteral("aabbcc000001")).isEmpty());
        QVERIFY(!window->settings.contains(QStringLiteral("boardSamples/aabbcc0000ff")));
        // Column 17 shows the web-access state.
        QCOMPARE(window->table->item(0, 17)->text(), QStringLiteral("Unconfirmed"));
    }

    // Same MAC but another brand: the access is unconfirmed, yet the MAC proves it is the same
    // miner, so its record takes the new brand and model and its history goes on.
    void changedBrandIsUnconfirmedButRecorded()
    {
        open(QStringLiteral("10.0.0.1"));
        known(QStringLiteral("10.0.0.1"), QStringLiteral("aabbcc000001"), QStringLiteral("WhatsMiner"),
              QStringLiteral("WhatsMiner M30S"));
        FakeReader::answer(QStringLiteral("10.0.0.1"), {miner(QStringLiteral("10.0.0.1"), QStringLiteral("aabbcc000001"))});
        QVERIFY(scan());
        QCOMPARE(window->devices.first().access, Device::unconfirmed);
        QCOMPARE(value("inventory/10.0.0.1/brand").toString(), QStringLiteral("Antminer"));
        QCOMPARE(value("inventory/10.0.0.1/model").toString(), QStringLiteral("Antminer S19"));
        QCOMPARE(checks(QStringLiteral("aabbcc000001")).size(), 1);
    }

    // A miner is recognised by its MAC at a new address; the record then moves with it and is
    // removed from the old address, unless another miner answers there.
    void movedMinerTakesItsInventory()
    {
        open(QStringLiteral("10.0.0.1-2, 10.0.0.7"));
        known(QStringLiteral("10.0.0.1"), QStringLiteral("aabbcc000001"));
        known(QStringLiteral("10.0.0.7"), QStringLiteral("aabbcc000007"));
        FakeReader::answer(QStringLiteral("10.0.0.2"), {miner(QStringLiteral("10.0.0.2"), QStringLiteral("aabbcc000001"))});
        // 10.0.0.7 was typed alone: its miner moved too, so it keeps an empty offline row.
        FakeReader::answer(QStringLiteral("10.0.0.1"), {miner(QStringLiteral("10.0.0.1"), QStringLiteral("aabbcc000007"))});
        QVERIFY(scan());
        QVERIFY(!window->settings.contains(QStringLiteral("inventory/10.0.0.7/mac")));
        QVERIFY(!window->settings.contains(QStringLiteral("inventory/10.0.0.7/brand")));
        const Device *empty = row(QStringLiteral("10.0.0.7"));
        QVERIFY(empty);
        QVERIFY(!empty->online && empty->mac.isEmpty() && empty->model.isEmpty() && empty->brand.isEmpty());
        QCOMPARE(value("inventory/10.0.0.2/mac").toString(), QStringLiteral("aabbcc000001"));
        // 10.0.0.1 holds another miner in the inventory, so the moved-in miner is unconfirmed
        // and that address keeps its record.
        QCOMPARE(row(QStringLiteral("10.0.0.1"))->access, Device::unconfirmed);
        QCOMPARE(value("inventory/10.0.0.1/mac").toString(), QStringLiteral("aabbcc000001"));
        QCOMPARE(window->devices.size(), 3);
    }

    // Same move as above, but the old address is only part of a range, so nothing is left to show
    // for it.
    void movedMinerFromRangeLeavesNoRow()
    {
        open(QStringLiteral("10.0.0.1-3"));
        known(QStringLiteral("10.0.0.1"), QStringLiteral("aabbcc000001"));
        FakeReader::answer(QStringLiteral("10.0.0.3"), {miner(QStringLiteral("10.0.0.3"), QStringLiteral("aabbcc000001"))});
        QVERIFY(scan());
        QCOMPARE(window->devices.size(), 1);
        QVERIFY(!window->settings.contains(QStringLiteral("inventory/10.0.0.1/brand")));
        QCOMPARE(value("inventory/10.0.0.3/mac").toString(), QStringLiteral("aabbcc000001"));
        // A single entry means the miner was counted once, at its new address, and not also as
        // lost at the old one.
        QCOMPARE(checks(QStringLiteral("aabbcc000001")).size(), 1);
    }

    // After a rejected web login the next scans must not send that login to the same miner again,
    // until the cache of access results is emptied.
    void rejectedLoginIsWithheld()
    {
        open(QStringLiteral("10.0.0.1-2"));
        Device rejected = miner(QStringLiteral("10.0.0.1"), QStringLiteral("aabbcc000001"));
        rejected.access = Device::loginRejected;
        Device readable = miner(QStringLiteral("10.0.0.1"), QStringLiteral("aabbcc000001"));
        readable.access = Device::notChecked;
        FakeReader::answer(QStringLiteral("10.0.0.1"), {rejected, readable});
        // The lambda is called on the spot, only to set the access value on a miner inside the
        // answer list.
        FakeReader::answer(QStringLiteral("10.0.0.2"), {[] {
                               Device d = miner(QStringLiteral("10.0.0.2"), QStringLiteral("aabbcc000002"));
                               d.access = Device::readable;
                               return d;
                           }()});
        QVERIFY(scan());
        // The second scan can consult this before it reads: the first scan stored the MAC for the
        // address, and the cache is keyed by MAC.
        QCOMPARE(window->accessCache.value(QStringLiteral("aabbcc000001")), Device::loginRejected);
        // Two miners are online and one of them is readable, hence 1 / 2.
        QVERIFY(window->status->text().endsWith(QStringLiteral("   •   Web access  1 / 2   •   Login rejected")));

        QVERIFY(scan());
        const QVector<FakeReader::Call> reads = FakeReader::calls(QStringLiteral("10.0.0.1"));
        QCOMPARE(reads.size(), 2);
        QVERIFY(reads.at(1).web.isEmpty());
        // The profile map holds logins as well, so it is held back together with the web login.
        QCOMPARE(reads.at(1).profiles, 0);
        QCOMPARE(reads.at(1).login, QStringLiteral("admin")); // the API login is not withheld
        // The second answer said "not checked", because no login was sent; the row keeps the
        // rejection remembered from the first scan.
        QCOMPARE(row(QStringLiteral("10.0.0.1"))->access, Device::loginRejected);
        QCOMPARE(window->table->item(0, 17)->text(), QStringLiteral("Login rejected"));
        // The other miner still gets its login.
        QCOMPARE(FakeReader::calls(QStringLiteral("10.0.0.2")).at(1).web, QStringLiteral("root"));
        // Saving the access profiles empties the cache: the login goes out again.
        window->accessCache.clear();
        QVERIFY(scan());
        QCOMPARE(FakeReader::calls(QStringLiteral("10.0.0.1")).at(2).web, QStringLiteral("root"));
    }

    // An unconfirmed panel counts in the total but not as accessible, which gives 0 / 1.
    void unavailableWebPanelsInStatus()
    {
        open(QStringLiteral("10.0.0.1"));
        Device d = miner(QStringLiteral("10.0.0.1"), QStringLiteral("aabbcc000001"));
        d.access = Device::unconfirmed;
        FakeReader::answer(QStringLiteral("10.0.0.1"), {d});
        QVERIFY(scan());
        QVERIFY(window->status->text().endsWith(
            QStringLiteral("   •   Web access  0 / 1   •   Some web panels unavailable")));
    }

    // The last column is the model expected in the inventory after the scan. The first three
    // readings say too little to replace the saved "Antminer S19"; only the last one names a real
    // model.
    void weakModelKeepsSavedModel_data()
    {
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("savedModel");
        QTest::newRow("no model") << "Antminer" << "" << "Antminer S19";
        QTest::newRow("brand only") << "Antminer" << "Antminer" << "Antminer S19";
        QTest::newRow("cgminer") << "CGMiner" << "CGMiner X" << "Antminer S19";
        QTest::newRow("real model") << "Antminer" << "Antminer S19 Pro" << "Antminer S19 Pro";
    }

    void weakModelKeepsSavedModel()
    {
        QFETCH(QString, brand);
        QFETCH(QString, model);
        QFETCH(QString, savedModel);
        open(QStringLiteral("10.0.0.1"));
        known(QStringLiteral("10.0.0.1"), QStringLiteral("aabbcc000001"));
        FakeReader::answer(QStringLiteral("10.0.0.1"),
                           {miner(QStringLiteral("10.0.0.1"), QStringLiteral("aabbcc000001"), QStringLiteral("Antminer"), model)});
        if (brand != QLatin1String("Antminer")) {
            // A CGMiner brand would not match the saved brand: forget the brand, keep MAC and model.
            window->settings.remove(QStringLiteral("inventory/10.0.0.1/brand"));
            FakeReader::answer(QStringLiteral("10.0.0.1"),
                               {miner(QStringLiteral("10.0.0.1"), QStringLiteral("aabbcc000001"), brand, model)});
        }
        QVERIFY(scan());
        QCOMPARE(value("inventory/10.0.0.1/model").toString(), savedModel);
    }

    // A full history must drop its oldest entry when a new one is added.
    void checkHistoryKeeps32()
    {
        open(QStringLiteral("10.0.0.1"));
        QStringList old;
        // Builds 32 different entries with seconds 00 to 31, so each can be recognised by its
        // place after the shift.
        for (int i = 0; i < 32; ++i)
            old << QStringLiteral("2020-01-01T00:00:%1Z ok").arg(i, 2, 10, QLatin1Char('0'));
        window->settings.setValue(QStringLiteral("links/aabbcc000001/checks"), old);
        FakeReader::answer(QStringLiteral("10.0.0.1"), {miner(QStringLiteral("10.0.0.1"), QStringLiteral("aabbcc000001"))});
        QVERIFY(scan());
        const QStringList history = checks(QStringLiteral("aabbcc000001"));
        QCOMPARE(history.size(), 32);
        QVERIFY(!history.first().startsWith(QStringLiteral("2020")));
        // The new entry takes place 0 and the old ones move down by one: old 0 is now at 1 and old
        // 30 at 31, and old 31 has fallen off the end.
        QCOMPARE(history.at(1), old.at(0));
        QCOMPARE(history.last(), old.at(30));
    }

    // A first scan completes and leaves readings; a second one is stopped half way and must change
    // neither the readings nor the stored data.
    void stopKeepsPreviousReadings()
    {
        open(QStringLiteral("10.0.0.1-40"));
        FakeReader::answer(QStringLiteral("10.0.0.1"), {miner(QStringLiteral("10.0.0.1"), QStringLiteral("aabbcc000001"))});
        QVERIFY(scan());
        const QVector<Device> before = window->devices;
        const QDateTime scanned = window->lastScan;
        // Both groups are emptied after the first scan, so anything found in them later can only
        // come from the stopped one.
        window->settings.remove(QStringLiteral("inventory"));
        window->settings.remove(QStringLiteral("links"));
        const QStringList logged = events();
        // A non-zero interval is needed to show that stopping also switches monitoring off.
        window->monitor.setInterval(30000);

        FakeReader::answer(QStringLiteral("10.0.0.2"), {miner(QStringLiteral("10.0.0.2"), QStringLiteral("aabbcc000002"))});
        FakeReader::state().gate = std::make_unique<QSemaphore>(0);
        window->scanStart(QStringList());
        QCOMPARE(window->scanInFlight, 24);
        // Two reads finish and two new ones replace them, so 24 are again in flight when the stop
        // is requested.
        FakeReader::state().gate->release(2);
        QTRY_COMPARE(window->scanDone, 2);
        window->scanButton->click();
        QVERIFY(window->stopRequested);
        // A stop cannot take back reads already under way; the button stays disabled until they
        // have returned.
        QVERIFY(!window->scanButton->isEnabled());
        QCOMPARE(window->scanButton->text(), QStringLiteral("Stopping…"));
        QCOMPARE(window->monitor.interval(), 0);
        QVERIFY(window->scanning);
        FakeReader::state().gate->release(100);
        QTRY_VERIFY(!window->scanning);
        // Only the reads in flight returned; nothing of the stopped scan is kept or written.
        QCOMPARE(window->scanDone, 26);
        QCOMPARE(window->devices.size(), before.size());
        QCOMPARE(window->devices.first().ip, before.first().ip);
        QCOMPARE(window->lastScan, scanned);
        QVERIFY(window->settings.childGroups().indexOf(QStringLiteral("inventory")) < 0);
        QVERIFY(window->settings.childGroups().indexOf(QStringLiteral("links")) < 0);
        QCOMPARE(events(), logged);
        QCOMPARE(window->status->text(), QStringLiteral("Scan stopped. Previous readings retained."));
        QVERIFY(!window->monitor.isActive());
        QCOMPARE(window->scanButton->text(), QStringLiteral("Scan"));
        QVERIFY(window->scanButton->isEnabled());
        // Looks up the farm.ini of the profile through a separate settings object, apart from the
        // window's own.
        QSettings file(profile->path() + QStringLiteral("/farm.ini"), QSettings::IniFormat);
        QVERIFY(!file.contains(QStringLiteral("inventory/10.0.0.2/mac")));
    }

    // No scan has completed before, so the status must not claim that earlier readings were kept.
    void stopWithoutPreviousReadings()
    {
        open(QStringLiteral("10.0.0.1-3"));
        FakeReader::state().gate = std::make_unique<QSemaphore>(0);
        window->scanStart(QStringList());
        window->stopScan();
        FakeReader::state().gate->release(3);
        QTRY_VERIFY(!window->scanning);
        QCOMPARE(window->status->text(), QStringLiteral("Scan stopped."));
        QVERIFY(window->devices.isEmpty());
    }

    // Only the interval is set here and the timer is not started, so it can be active afterwards
    // only because the finished scan started it.
    void completedScanRearmsMonitor()
    {
        open(QStringLiteral("10.0.0.1"));
        window->monitor.setInterval(60000);
        QVERIFY(scan());
        QVERIFY(window->monitor.isActive());
        QCOMPARE(window->monitor.interval(), 60000);
        QVERIFY(window->status->text().endsWith(QStringLiteral("Monitoring on")));
    }

    void refusedStarts_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("demo") << "demo";
        QTest::newRow("busy") << "busy";
        QTest::newRow("led") << "led";
        QTest::newRow("setup") << "setup";
    }

    // Each row sets exactly one of the four states that forbid a scan; the other three stay clear.
    void refusedStarts()
    {
        QFETCH(QString, state);
        open(QStringLiteral("10.0.0.1"));
        window->demo = state == QLatin1String("demo");
        window->busy = state == QLatin1String("busy");
        window->needSetup = state == QLatin1String("setup");
        // A target address for the LED is what marks this state; there is no separate flag.
        if (state == QLatin1String("led"))
            window->ledTarget.ip = QStringLiteral("10.0.0.1");
        // A refused start must leave a running monitor alone, otherwise monitoring would end
        // silently.
        window->monitor.setInterval(30000);
        window->monitor.start();
        window->scanStart(QStringList());
        QVERIFY(!window->scanning);
        QVERIFY(window->monitor.isActive());
        QVERIFY(FakeReader::state().calls.isEmpty());
    }

    void invalidTargetsAreReported()
    {
        open(QStringLiteral("8.8.8.8"));
        QString text;
        // Has to be set up before scanStart, which does not return while the message box is open;
        // the callback runs meanwhile, takes the text and closes the box.
        whenModal([&](QWidget *modal) {
            text = qobject_cast<QMessageBox *>(modal)->text();
            modal->close();
        });
        window->scanStart(QStringList());
        QVERIFY(!window->scanning);
        QCOMPARE(text, QStringLiteral("Enter one private IPv4 address or range per line, such as 192.168.0.1-254. Up to "
                                      "1024 addresses per scan."));
        QVERIFY(FakeReader::state().calls.isEmpty());
    }

    void explicitListIsScannedAsGiven()
    {
        open(QStringLiteral("10.0.0.1-5"));
        window->scanStart(QStringList{QStringLiteral("10.0.0.4"), QStringLiteral("10.0.0.2")});
        QTRY_VERIFY(!window->scanning);
        QCOMPARE(window->scanList, QStringList({"10.0.0.4", "10.0.0.2"}));
        QCOMPARE(FakeReader::state().calls.size(), 2);
    }

    // Logins are set up in the window, yet in view-only mode neither they nor the profile map may
    // reach a read.
    void viewOnlySendsNoLogins()
    {
        open(QStringLiteral("10.0.0.1"));
        window->viewOnly = true;
        QVERIFY(scan());
        const FakeReader::Call call = FakeReader::calls(QStringLiteral("10.0.0.1")).first();
        QVERIFY(call.login.isEmpty() && call.web.isEmpty());
        QCOMPARE(call.profiles, 0);
    }

    // The single address takes precedence over the five stored targets, and its miner is selected
    // without a click.
    void singleDeviceMode()
    {
        open(QStringLiteral("10.0.0.1-5"));
        FakeReader::answer(QStringLiteral("10.0.0.3"), {miner(QStringLiteral("10.0.0.3"), QStringLiteral("aabbcc000003"))});
        window->singleIp = QStringLiteral("10.0.0.3");
        QVERIFY(scan());
        QCOMPARE(window->scanList, QStringList{"10.0.0.3"});
        QVERIFY(window->status->text().startsWith(QStringLiteral("Only 10.0.0.3   •   Updated at ")));
        QCOMPARE(window->selected().size(), 1);
        QCOMPARE(window->heading->text(), QStringLiteral("10.0.0.3"));
    }

    void monitoringRepeatsTheScan()
    {
        open(QStringLiteral("10.0.0.1"));
        // The argument is in seconds and the timer counts in milliseconds, so 60 becomes 60000.
        window->setMonitor(60);
        QVERIFY(window->scanning); // the first scan starts at once
        QCOMPARE(window->monitor.interval(), 60000);
        QTRY_VERIFY(!window->scanning);
        QVERIFY(window->monitor.isActive());
        // The timer is stopped by hand before each tick below, so that finding it active shows
        // that the tick or its scan started it again.
        QCOMPARE(window->monitorButton->text(), QStringLiteral("Every 60 s"));
        // A tick while a dialog is open waits a whole period.
        window->monitor.stop();
        whenModal([this](QWidget *modal) {
            window->monitorTick();
            QVERIFY(!window->scanning);
            QVERIFY(window->monitor.isActive());
            modal->close();
        });
        // Opens the dialog in which the callback above runs its tick, and returns once the
        // callback has closed it.
        window->tell(QStringLiteral("open"), false);
        window->monitor.stop();
        window->monitorTick();
        QVERIFY(window->scanning);
        QTRY_VERIFY(!window->scanning);
        // Zero turns monitoring off: the timer stops and its interval goes back to 0.
        window->setMonitor(0);
        QVERIFY(!window->monitor.isActive());
        QCOMPARE(window->monitor.interval(), 0);
        QCOMPARE(window->status->text(), QStringLiteral("Monitoring off"));
    }

    // Covers the way from the full list to one miner and back; each step starts a scan of its own.
    void inspectOneAndBack()
    {
        open(QStringLiteral("10.0.0.1-5"));
        FakeReader::answer(QStringLiteral("10.0.0.4"), {miner(QStringLiteral("10.0.0.4"), QStringLiteral("aabbcc000004"))});
        FakeReader::answer(QStringLiteral("10.0.0.2"), {miner(QStringLiteral("10.0.0.2"), QStringLiteral("aabbcc000002"))});
        window->inspectOne(QStringLiteral("10.0.0.9"));
        QVERIFY(!window->scanning);
        // A search text left over could hide the one row to be shown, so inspecting a miner must
        // clear it.
        window->search = QStringLiteral("x");
        window->inspectOne(QStringLiteral("10.0.0.4"));
        QVERIFY(window->scanning);
        QVERIFY(window->search.isEmpty());
        QCOMPARE(window->singleIp, QStringLiteral("10.0.0.4"));
        QTRY_VERIFY(!window->scanning);
        QCOMPARE(window->devices.size(), 1);
        QVERIFY(window->allDevices->isVisible());
        window->allMiners();
        QVERIFY(window->singleIp.isEmpty());
        QTRY_VERIFY(!window->scanning);
        // Back on the full range, both scripted miners answer; the single-miner scan had left only
        // one row.
        QCOMPARE(window->devices.size(), 2);
        QVERIFY(!window->allDevices->isVisible());
    }

    // Without a read function the scan still has to finish and treat the address as silent. It was
    // typed alone, so it keeps an offline row.
    void failedReadFunctionGivesOfflineReadings()
    {
        open(QStringLiteral("10.0.0.1"));
        window->readDevice = nullptr;
        QVERIFY(scan());
        QCOMPARE(window->devices.size(), 1);
        QVERIFY(!window->devices.first().online);
    }
};

QUILBEX_WIDGET_TEST_MAIN(TestScan)
#include "test_scan.moc"
