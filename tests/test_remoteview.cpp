/*
 * Drives the remote farm dialog with its route check, read and write replaced by functions that
 * record what they are given and answer from one shared record. init resets that record before a
 * test, open builds the window and installs the functions, and run shows the dialog and hands it
 * to a callback. In there, fillIn completes the connection page and readPools moves on to the pool
 * page. The review is a second modal dialog, so its handler is registered before the click that
 * opens it. Reads and writes finish outside the click, so the tests wait for a counter, a text or
 * a page.
 */
#include "remotefarm.h"
#include "firstrunkit.h"
#include "testkit.h"
#include "windowtestkit.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSemaphore>
#include <QStackedWidget>
#include <QTabWidget>
#include <QtTest>

#include <atomic>
#include <functional>

using Pools::Entry;

namespace {

const QString siteIp = QStringLiteral("10.20.0.5");
// The bare form in which the read receives the MAC; fillIn types the same address with colons and
// capitals.
const QString siteMac = QStringLiteral("02abcd123456");

// The stand-ins for the route check, the read and the write, with what they were given.
struct Fakes {
    VpnRoute::Path path;
    RemoteFarm::Snapshot snapshot;
    int applyCode = 0;
    int inspections = 0;
    // Counted from the pool's thread once what the call was given is recorded.
    std::atomic<int> reads{0};
    std::atomic<int> applies{0};
    RemoteFarm::Target readTarget;
    QVector<Entry> written;
    QSemaphore *gate = nullptr; // a read waits for one release when set
};
// Global because the window is given plain functions, which have no object to keep state in. It
// outlives a test, so init has to reset its fields.
Fakes fakes;

VpnRoute::Path fakeInspect(const QString &ip)
{
    ++fakes.inspections;
    VpnRoute::Path p = fakes.path;
    // Completes a usable route with the address that was asked for, so one prepared path serves
    // any address. Just the copy is changed, and a path with an error code stays as it is.
    if (p.code == 0 && p.destination.isEmpty())
        p.destination = ip;
    return p;
}

RemoteFarm::Snapshot fakeRead(const RemoteFarm::Target &target)
{
    // Stored before the count goes up: a test that has seen the count rise may then read the
    // target, although it was written on another thread.
    fakes.readTarget = target;
    ++fakes.reads;
    // The count is already up at this point, so a test can see that a read has begun while it is
    // still held here.
    if (fakes.gate)
        fakes.gate->acquire();
    return fakes.snapshot;
}

int fakeApply(const RemoteFarm::Target &, const RemoteFarm::Snapshot &, const QVector<Entry> &next)
{
    // The same order as in fakeRead, since the tests look at these entries once they have seen the
    // count rise.
    fakes.written = next;
    ++fakes.applies;
    return fakes.applyCode;
}

// The destination stays empty, for fakeInspect to fill in with the address that was typed.
VpnRoute::Path vpn()
{
    VpnRoute::Path p;
    p.code = 0;
    p.alias = QStringLiteral("tun0");
    p.source = QStringLiteral("10.8.0.2");
    return p;
}

RemoteFarm::Snapshot readOk()
{
    RemoteFarm::Snapshot s;
    // The value for success, used for a read as well as for a write.
    s.error = RemoteFarm::verified;
    s.device.ip = siteIp;
    s.device.mac = siteMac;
    s.device.brand = QStringLiteral("Antminer");
    s.device.model = QStringLiteral("Antminer S19j Pro");
    s.device.online = true;
    // Has one decimal more than the dialog shows, so the expected "95.12 TH/s" also covers the
    // rounding.
    s.device.rate = 95.123;
    // Three slots with the last one unused. The two passwords share the word "secret", so the
    // review test can search for both at once.
    s.entries = {{"stratum+tcp://a.example:700", "aaa.1", "secret-a"}, {"b.example:6000", "bbb.1", "secret-b"}, {"", "", ""}};
    s.path = vpn();
    // Matches what fakeInspect fills in for this address, so the snapshot names the route that was
    // checked.
    s.path.destination = siteIp;
    return s;
}

// Gives null when no descendant has both the name and the type. The callers use the result
// unchecked, so a renamed widget breaks them.
template <typename T>
T *child(QWidget *root, const char *name)
{
    return root->findChild<T *>(QLatin1String(name));
}

// Handles the next modal dialog of that object name (over the one open now).
void whenDialog(const QString &name, std::function<void(QWidget *)> handle)
{
    // Has no parent, so it removes itself once it has done its work. It ticks inside the event
    // loop of the dialog it is waiting for.
    auto *poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, name, handle] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal->objectName() != name)
            return;
        // Stopped before the handler runs, because a handler may process events itself and would
        // then be called again. deleteLater puts off the deletion, so the running lambda is not
        // destroyed under itself.
        poll->stop();
        poll->deleteLater();
        handle(modal);
    });
    poll->start();
}

QPushButton *flagged(QWidget *root, const char *property)
{
    // A button without the property yields an invalid value, which counts as false, so just the
    // marked one is found. The search works in both interface languages.
    for (QPushButton *b : root->findChildren<QPushButton *>())
        if (b->property(property).toBool())
            return b;
    return nullptr;
}

} // namespace

// The remote farm dialog over fake route checks, reads and writes: opening and closing, the
// connection steps, the pool page, the review and the write.
class TestRemoteView : public QObject {
    Q_OBJECT

private:
    WindowFixture f;

    // Usable once f.open has created the window.
    Window &window() { return *f.window; }

    void open(bool russian = false)
    {
        // The settings are written before the window is created, and the fakes go in before any
        // dialog opens.
        f.set(QStringLiteral("setup"), true);
        f.set(QStringLiteral("lang"), russian ? QStringLiteral("ru") : QStringLiteral("en"));
        // One home miner is known from the stored inventory and another, below, from the scan.
        // Addresses and MACs from both sources must be refused for the remote site.
        f.set(QStringLiteral("inventory/192.168.1.20/mac"), QStringLiteral("AA:BB:CC:00:00:20"));
        f.open();
        window().inspectRoute = fakeInspect;
        window().readRemote = fakeRead;
        window().applyRemote = fakeApply;
        Device home;
        home.ip = QStringLiteral("192.168.1.21");
        home.mac = QStringLiteral("aabbcc000021");
        window().devices = {home};
    }

    // Runs the dialog; drive gets it while it is open and must leave it closable.
    bool run(const std::function<void(QDialog *)> &drive)
    {
        bool opened = false;
        // Registered first, because remoteFarm does not return while the dialog is open.
        whenModal([&](QWidget *modal) {
            auto *dialog = qobject_cast<QDialog *>(modal);
            opened = dialog && dialog->objectName() == QLatin1String("remoteDialog");
            if (opened)
                drive(dialog);
            // A failed check inside drive returns from the callback alone and leaves the dialog
            // open. Closing it here lets remoteFarm return in that case too.
            if (modal->isVisible()) {
                if (auto *d = qobject_cast<QDialog *>(modal))
                    d->done(QDialog::Rejected);
            }
        });
        window().remoteFarm();
        // False when no dialog appeared or a different one did, so callers wrap run in QVERIFY to
        // be sure that their checks were reached.
        return opened;
    }

    // Page 0 filled in for the site's S19 after a route check.
    static void fillIn(QDialog *d, const QString &mac = QStringLiteral("02:AB:CD:12:34:56"))
    {
        child<QTabWidget>(d, "remoteTabs")->setCurrentIndex(1);
        // The trailing blank must be gone by the time the address reaches the read.
        child<QLineEdit>(d, "remoteIp")->setText(siteIp + QStringLiteral(" "));
        // The address and its check come first: the fields below are disabled until a route is
        // found, and a changed address empties them again.
        flagged(d, "checkVpn")->click();
        child<QLineEdit>(d, "remoteMac")->setText(mac);
        child<QLineEdit>(d, "remoteUser")->setText(QStringLiteral(" root "));
        // Unlike the user name above, the password has to keep its blanks.
        child<QLineEdit>(d, "remotePass")->setText(QStringLiteral(" pw "));
        child<QCheckBox>(d, "remoteConsent")->setChecked(true);
    }

    static void readPools(QDialog *d)
    {
        QPushButton *read = flagged(d, "readRemote");
        QVERIFY(read->isEnabled());
        read->click();
        // The read ends on another thread, so the page is polled while events are processed.
        QTRY_COMPARE(child<QStackedWidget>(d, "vpnStack")->currentIndex(), 1);
    }

    static QString status(QDialog *d) { return child<QLabel>(d, "remoteStatus")->text(); }

private slots:
    void init()
    {
        f.fresh();
        fakes.path = vpn();
        fakes.applyCode = 0;
        fakes.inspections = 0;
        fakes.reads = 0;
        fakes.applies = 0;
        fakes.readTarget = RemoteFarm::Target();
        fakes.written.clear();
        // notClosableWhileReading points this at a semaphore on its own stack, which is gone by
        // the next test.
        fakes.gate = nullptr;
        // Built anew because failedRead alters the snapshot in place.
        fakes.snapshot = readOk();
    }
    void cleanup() { f.discard(); }

    // A window without a farm link (a site visit's) opens the dialog from its menu entry.
    void menuEntryWithoutHub()
    {
        // Handed to open to make the window a visit's, which is why it has no hub. The helper
        // open() is not used here, so the real route and farm functions stay in place; the dialog
        // is closed before any of them is needed.
        QEventLoop visit;
        f.set(QStringLiteral("setup"), true);
        f.set(QStringLiteral("lang"), QStringLiteral("en"));
        f.open(&visit);
        QVERIFY(!window().hub);
        // The menu entry is looked up after this call and by object name, so its wording does not
        // matter.
        window().build();
        QAction *entry = window().findChild<QAction *>(QStringLiteral("remoteFarm"));
        QVERIFY(entry);
        bool opened = false;
        whenModal([&](QWidget *modal) {
            opened = modal->objectName() == QLatin1String("remoteDialog");
            static_cast<QDialog *>(modal)->reject();
        });
        entry->trigger();
        QVERIFY(opened);
    }

    void refusedWhileThePowerLimitRuns()
    {
        open();
        // A single default-made member is enough to count as a running power limit.
        window().energy.members.insert(siteMac, EnergyPlan::Member());
        QString told;
        // Handles the message that appears in place of the dialog, and gathers the text of its
        // labels.
        whenModal([&](QWidget *modal) {
            for (QLabel *l : modal->findChildren<QLabel *>())
                told += l->text();
            static_cast<QDialog *>(modal)->reject();
        });
        window().remoteFarm();
        QVERIFY(told.contains("Turn off the automatic power limit for the home farm first."));
        QVERIFY(!window().findChild<QDialog *>("remoteDialog"));
    }

    void silentWhileBusy_data()
    {
        QTest::addColumn<int>("state");
        QTest::newRow("scan") << 0;
        QTest::newRow("operation") << 1;
        QTest::newRow("demo") << 2;
        QTest::newRow("led") << 3;
    }

    void silentWhileBusy()
    {
        QFETCH(int, state);
        open();
        // One row switches on one of the four states and leaves the others off, so each must hold
        // the dialog back by itself.
        window().scanning = state == 0;
        window().busy = state == 1;
        window().demo = state == 2;
        if (state == 3)
            window().ledTarget.ip = QStringLiteral("192.168.1.20");
        bool modal = false;
        // If a dialog did open, this would fire inside its event loop and see it. If remoteFarm
        // returns at once, the wait of 300 ms below gives it time to fire, so the flag has been
        // set by a real look in both cases.
        QTimer::singleShot(200, [&] { modal = QApplication::activeModalWidget() != nullptr; });
        window().remoteFarm();
        QTest::qWait(300);
        QVERIFY(!modal);
    }

    void pausesMonitoring_data()
    {
        QTest::addColumn<int>("interval");
        QTest::newRow("every 60 s") << 60000;
        QTest::newRow("off") << 0;
    }

    void pausesMonitoring()
    {
        QFETCH(int, interval);
        open();
        window().monitor.setInterval(interval);
        // An interval of 0 stands for monitoring switched off, where the timer is not started at
        // all.
        if (interval)
            window().monitor.start();
        bool stopped = false;
        QString footer;
        QVERIFY(run([&](QDialog *d) {
            // Looked at while the dialog is open; the timer's state after closing is compared
            // separately below.
            stopped = !window().monitor.isActive();
            // Picks up whichever of the two footers is shown, so a wrong one turns up in the
            // comparison.
            for (QLabel *l : d->findChildren<QLabel *>())
                if (l->text().startsWith("Home monitoring") || l->text().startsWith("Session details"))
                    footer = l->text();
        }));
        QVERIFY(stopped);
        // Closing restarts the timer if it was running before, and must not start one that was
        // switched off.
        QCOMPARE(window().monitor.isActive(), interval > 0);
        QCOMPARE(footer, interval ? QString("Home monitoring resumes when you close this window.")
                                  : QString("Session details are not saved to your profile."));
    }

    void routeCheck_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("route");
        // Tells whether the check may reach the route inspection. Home addresses are stopped
        // before it, so the code in their rows is not used.
        QTest::addColumn<bool>("inspected");
        QTest::newRow("vpn") << siteIp << 0 << "Route via VPN  •  tun0" << true;
        QTest::newRow("inventory address") << "192.168.1.20"
                                           << 0 << "Home ASIC address. Use a distinct address for the other site." << false;
        QTest::newRow("scanned address") << "192.168.1.21"
                                         << 0 << "Home ASIC address. Use a distinct address for the other site." << false;
        // The dialog passes the text on as it was typed, and the message shown follows from the
        // code that comes back.
        QTest::newRow("not one address") << "10.20.0.5:80" << 1 << "Enter one private IPv4 without a port or range." << true;
        QTest::newRow("local") << siteIp << 2 << "Local address. Use Home network." << true;
        QTest::newRow("no vpn") << siteIp << 3 << "No suitable VPN route. See Connection guide." << true;
    }

    void routeCheck()
    {
        QFETCH(QString, address);
        QFETCH(int, code);
        QFETCH(QString, route);
        QFETCH(bool, inspected);
        open();
        fakes.path.code = code;
        QVERIFY(run([&](QDialog *d) {
            auto *ip = child<QLineEdit>(d, "remoteIp");
            // With an empty address there is nothing to check, and the button says so.
            QVERIFY(!flagged(d, "checkVpn")->isEnabled());
            QCOMPARE(child<QLabel>(d, "vpnRoute")->text(), QString("Enter one private IPv4 address."));
            ip->setText(address);
            flagged(d, "checkVpn")->click();
            QCOMPARE(child<QLabel>(d, "vpnRoute")->text(), route);
            // The field's parent holds the login fields and opens for a usable route alone. The
            // two home rows carry code 0 as well and must still leave it closed.
            QCOMPARE(child<QLineEdit>(d, "remoteMac")->parentWidget()->isEnabled(), code == 0 && inspected);
        }));
        QCOMPARE(fakes.inspections, inspected ? 1 : 0);
    }

    void readPoolsNeedsEverything_data()
    {
        QTest::addColumn<QString>("mac");
        QTest::addColumn<int>("change");
        QTest::addColumn<QString>("status");
        QTest::newRow("all given") << "02:AB:CD:12:34:56" << 0 << "";
        // Stored as AA:BB:CC:00:00:20 and typed in lowercase with dashes, so the two are found
        // equal by their digits, not by their text. The scanned one is stored with no separators
        // at all.
        QTest::newRow("home MAC from the inventory") << "aa-bb-cc-00-00-20" << 0 << "This MAC belongs to the home farm.";
        QTest::newRow("home MAC from the scan") << "AA:BB:CC:00:00:21" << 0 << "This MAC belongs to the home farm.";
        // Blanks count as a wrong format, not as an empty field, so a message appears.
        QTest::newRow("blanks only") << "   " << 0 << "Check the MAC address format.";
        // Incomplete input disables the button without a message: the expected status is empty,
        // yet the read must not be possible.
        QTest::newRow("no consent") << "02:AB:CD:12:34:56" << 1 << "";
        QTest::newRow("no password") << "02:AB:CD:12:34:56" << 2 << "";
        QTest::newRow("new address") << "02:AB:CD:12:34:56" << 3 << "";
    }

    void readPoolsNeedsEverything()
    {
        QFETCH(QString, mac);
        QFETCH(int, change);
        QFETCH(QString, status);
        open();
        QVERIFY(run([&](QDialog *d) {
            fillIn(d, mac);
            if (change == 1)
                child<QCheckBox>(d, "remoteConsent")->setChecked(false);
            if (change == 2)
                child<QLineEdit>(d, "remotePass")->clear();
            // A new address is a new device, so the MAC, the user name and the consent given for
            // the old one are dropped.
            if (change == 3) {
                child<QLineEdit>(d, "remoteIp")->setText("10.20.0.6");
                QVERIFY(child<QLineEdit>(d, "remoteMac")->text().isEmpty());
                QVERIFY(child<QLineEdit>(d, "remoteUser")->text().isEmpty());
                QVERIFY(!child<QCheckBox>(d, "remoteConsent")->isChecked());
            }
            QCOMPARE(flagged(d, "readRemote")->isEnabled(), change == 0 && status.isEmpty());
            // The local variable hides the helper of the same name, hence the class name.
            QCOMPARE(TestRemoteView::status(d), status);
        }));
    }

    void viewOnlyReadsNothing()
    {
        open();
        window().viewOnly = true;
        QVERIFY(run([&](QDialog *d) {
            QCOMPARE(status(d), QString("View only. Check your credentials under Access."));
            // Complete input must neither enable the read nor replace the notice.
            fillIn(d);
            QVERIFY(!flagged(d, "readRemote")->isEnabled());
            QCOMPARE(status(d), QString("View only. Check your credentials under Access."));
        }));
        QCOMPARE(fakes.reads.load(), 0);
    }

    void successfulRead()
    {
        open();
        QVERIFY(run([&](QDialog *d) {
            fillIn(d);
            readPools(d);
            QCOMPARE(fakes.readTarget.ip, siteIp);
            QCOMPARE(fakes.readTarget.mac, siteMac);
            QCOMPARE(fakes.readTarget.user, QString("root"));
            // The user name lost its blanks, but a password may contain them on purpose and is
            // passed on unchanged.
            QCOMPARE(fakes.readTarget.password, QString(" pw "));
            QCOMPARE(fakes.readTarget.path.alias, QString("tun0"));
            // The password has left the form by the time the pools are shown.
            QVERIFY(child<QLineEdit>(d, "remotePass")->text().isEmpty());
            QCOMPARE(child<QLabel>(d, "remoteIdentity")->text(),
                     QString("Antminer S19j Pro   •   10.20.0.5   •   02abcd123456   •   95.12 TH/s"));
            QCOMPARE(child<QLineEdit>(d, "vpnUrl1")->text(), QString("stratum+tcp://a.example:700"));
            QCOMPARE(child<QLineEdit>(d, "vpnWorker2")->text(), QString("bbb.1"));
            // The snapshot holds "secret-a", but the field stays blank. A blank field means that
            // the password is kept.
            QVERIFY(child<QLineEdit>(d, "vpnPassword1")->text().isEmpty());
            // Saving needs a difference from what was read, and nothing has been edited yet.
            QVERIFY(!flagged(d, "saveRemote")->isEnabled());
            QVERIFY(buttonWith(d, "Disconnect"));
            QVERIFY(d->findChildren<QLabel *>().size() > 0);
            bool hint = false;
            for (QLabel *l : d->findChildren<QLabel *>())
                hint = hint || l->text() == "Edit a host and port, worker or password. Each active pool needs a URL and worker.";
            QVERIFY(hint);
            // Leaving drops the route, so it must be checked again before another read. The
            // address stays just as it was typed, trailing blank included.
            flagged(d, "leaveRemote")->click();
            QCOMPARE(child<QStackedWidget>(d, "vpnStack")->currentIndex(), 0);
            QCOMPARE(child<QLabel>(d, "vpnRoute")->text(), QString("Enter one private IPv4 address."));
            QCOMPARE(child<QLineEdit>(d, "remoteIp")->text(), siteIp + " ");
        }));
    }

    void failedRead_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("change");
        QTest::addColumn<QString>("text");
        QTest::newRow("unsupported") << 4 << 0 << "Unsupported firmware, authentication or pool format. Use Phone instructions.";
        QTest::newRow("route") << 1 << 0 << "VPN route changed. Check your connection again.";
        // The read itself reports success here, so the dialog must compare the device's MAC with
        // the one that was typed.
        QTest::newRow("success for another MAC") << 0 << 1 << "IP or MAC mismatch. Verify the device at the site.";
        // A successful read with two entries instead of three is refused too, and with the same
        // message.
        QTest::newRow("success with two slots") << 0 << 2 << "IP or MAC mismatch. Verify the device at the site.";
    }

    void failedRead()
    {
        QFETCH(int, error);
        QFETCH(int, change);
        QFETCH(QString, text);
        open();
        fakes.snapshot.error = RemoteFarm::Error(error);
        if (change == 1)
            fakes.snapshot.device.mac = "02abcd123457";
        if (change == 2)
            fakes.snapshot.entries.removeLast();
        QVERIFY(run([&](QDialog *d) {
            fillIn(d);
            // readPools would wait for page 1, which a failed read does not reach.
            flagged(d, "readRemote")->click();
            QTRY_COMPARE(status(d), text);
            QCOMPARE(child<QStackedWidget>(d, "vpnStack")->currentIndex(), 0);
            // A failure empties the form, so the device has to be identified and the consent given
            // again before the next try.
            QVERIFY(child<QLineEdit>(d, "remoteMac")->text().isEmpty());
            QVERIFY(child<QLineEdit>(d, "remoteUser")->text().isEmpty());
            QVERIFY(!child<QCheckBox>(d, "remoteConsent")->isChecked());
            QVERIFY(!flagged(d, "readRemote")->isEnabled());
            QCOMPARE(child<QLabel>(d, "remoteStatus")->styleSheet(), QString("color:#9e3f0b;"));
        }));
    }

    // While the read runs, nothing closes the dialog.
    void notClosableWhileReading()
    {
        open();
        // Starts at zero, so the read blocks until the release below.
        QSemaphore gate;
        fakes.gate = &gate;
        QVERIFY(run([&](QDialog *d) {
            fillIn(d);
            flagged(d, "readRemote")->click();
            // Makes sure that the read is under way before the attempts to close begin.
            QTRY_COMPARE(fakes.reads.load(), 1);
            QVERIFY(!child<QTabWidget>(d, "remoteTabs")->isEnabled());
            QVERIFY(!buttonWith(d, "Close")->isEnabled());
            // The Escape key, the window's close and a direct reject are tried in turn, because
            // they reach the dialog by different ways.
            QTest::keyClick(d, Qt::Key_Escape);
            d->close();
            d->reject();
            QTest::qWait(50);
            QVERIFY(d->isVisible());
            // Lets the read finish. After that the tabs open again and run is able to close the
            // dialog.
            gate.release();
            QTRY_COMPARE(child<QStackedWidget>(d, "vpnStack")->currentIndex(), 1);
            QVERIFY(child<QTabWidget>(d, "remoteTabs")->isEnabled());
        }));
    }

    // The slot check, with the mend: a new pool address never keeps the old pool's password.
    void slotCheck_data()
    {
        QTest::addColumn<QStringList>("edits"); // field name, text, ...
        QTest::addColumn<bool>("reviewable");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("password1");
        const QString review = "Review all changes before saving.";
        const QString edit = "Edit a host and port, worker or password. Each active pool needs a URL and worker.";
        const QString mend = "Enter the password for the new pool address. The previous password will not be sent.";
        QTest::newRow("nothing changed") << QStringList{} << false << edit << "";
        // URL and worker are compared without their outer blanks, so this counts as no change.
        QTest::newRow("blanks around URL and worker")
            << QStringList{"vpnUrl1", " stratum+tcp://a.example:700 ", "vpnWorker1", "aaa.1 "} << false << edit << "";
        // The address is the same, so the blank password field stands for the old password, and
        // the write carries "secret-a".
        QTest::newRow("worker changed keeps the password") << QStringList{"vpnWorker1", "aaa.2"} << true << review
                                                           << "secret-a";
        // Here the blank field cannot stand for the old password, since that belongs to another
        // pool. The save stays blocked until one is typed.
        QTest::newRow("new URL without password") << QStringList{"vpnUrl1", "stratum+tcp://c.example:3333"} << false
                                                  << mend << "";
        // The blanks in the password are part of it and reach the write unchanged.
        QTest::newRow("new URL with password")
            << QStringList{"vpnUrl1", "stratum+tcp://c.example:3333", "vpnPassword1", " new "} << true << review << " new ";
        // The slot was empty before, so there is no old password that could go to the wrong pool,
        // and none is asked for. The last column still describes slot 1.
        QTest::newRow("new backup pool in an empty slot")
            << QStringList{"vpnUrl3", "c.example:3333", "vpnWorker3", "ccc.1"} << true << review << "secret-a";
        QTest::newRow("no worker") << QStringList{"vpnWorker1", ""} << false << edit << "";
    }

    void slotCheck()
    {
        QFETCH(QStringList, edits);
        QFETCH(bool, reviewable);
        QFETCH(QString, status);
        QFETCH(QString, password1);
        open();
        QVERIFY(run([&](QDialog *d) {
            fillIn(d);
            readPools(d);
            // The list alternates between field name and text, so the loop takes two items at a
            // time.
            for (int i = 0; i + 1 < edits.size(); i += 2)
                d->findChild<QLineEdit *>(edits.at(i))->setText(edits.at(i + 1));
            QCOMPARE(flagged(d, "saveRemote")->isEnabled(), reviewable);
            bool shown = false;
            for (QLabel *l : d->findChildren<QLabel *>())
                shown = shown || l->text() == status;
            QVERIFY2(shown, qPrintable(status));
            // Rows that cannot be reviewed end here, so their password column is not used.
            if (!reviewable)
                return;
            // Must be set up before the click, because the review then runs on top of the dialog.
            whenDialog("reviewRemote", [](QWidget *review) { static_cast<QDialog *>(review)->accept(); });
            flagged(d, "saveRemote")->click();
            QTRY_COMPARE(fakes.applies.load(), 1);
            QCOMPARE(fakes.written.at(0).password, password1);
            // No row touches the second pool, so its password must come through as it was read.
            QCOMPARE(fakes.written.at(1).password, QString("secret-b"));
        }));
    }

    // The review lists what changes and never a password; Cancel sends nothing.
    void review()
    {
        open();
        QString shown;
        QVERIFY(run([&](QDialog *d) {
            fillIn(d);
            readPools(d);
            d->findChild<QLineEdit *>("vpnWorker1")->setText("aaa.2");
            d->findChild<QLineEdit *>("vpnPassword2")->setText("secret-new");
            whenDialog("reviewRemote", [&](QWidget *review) {
                QCOMPARE(review->objectName(), QString("reviewRemote"));
                QCOMPARE(review->windowTitle(), QString("Change pools at the site?"));
                // Copied out because the review is gone by the time the text is compared.
                shown = review->findChild<QPlainTextEdit *>()->toPlainText();
                // A stray Enter therefore cancels instead of writing to the miner.
                QVERIFY(buttonWith(review, "Cancel")->isDefault());
                buttonWith(review, "Cancel")->click();
            });
            flagged(d, "saveRemote")->click();
            QTRY_VERIFY(!shown.isEmpty());
            // After a cancel the pool page stays open with the edits in it, so the user can go on
            // from there.
            QCOMPARE(child<QStackedWidget>(d, "vpnStack")->currentIndex(), 1);
            QCOMPARE(d->findChild<QLineEdit *>("vpnWorker1")->text(), QString("aaa.2"));
        }));
        // Just the changed fields are listed: no line for the unchanged worker of pool 2, and
        // nothing at all about pool 3. A new password is announced without its text.
        QCOMPARE(shown, QString("Pool 1\nWorker   aaa.1   →   aaa.2\n\nPool 2\nThe pool password will change"));
        // The old passwords and the new one all contain this word, so one search covers them.
        QVERIFY(!shown.contains("secret"));
        QCOMPARE(fakes.applies.load(), 0);
    }

    void applyOutcome_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("colour");
        QTest::newRow("verified") << 0 << "Settings verified on the S19. Check the hashrate at the pool." << "color:#164bb8;";
        // After an unconfirmed save the state of the miner is not known, which is why the text
        // asks for a new read before another change.
        QTest::newRow("unconfirmed") << 8 << "Save unconfirmed. Read the pools again before attempting another change."
                                     << "color:#9e3f0b;";
        QTest::newRow("changed") << 6 << "The device or settings changed. Read the pools again." << "color:#9e3f0b;";
    }

    // Every write ends back on page 0 with no route checked, whatever its outcome.
    void applyOutcome()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        QFETCH(QString, colour);
        open();
        // Set before the dialog runs, since fakeApply returns it from another thread.
        fakes.applyCode = code;
        QVERIFY(run([&](QDialog *d) {
            fillIn(d);
            readPools(d);
            d->findChild<QLineEdit *>("vpnWorker1")->setText("aaa.2");
            // Presses the review's own button, where slotCheck accepts the review directly.
            whenDialog("reviewRemote", [](QWidget *review) { flagged(review, "applyRemote")->click(); });
            flagged(d, "saveRemote")->click();
            QTRY_COMPARE(status(d), text);
            QCOMPARE(child<QLabel>(d, "remoteStatus")->styleSheet(), colour);
            QCOMPARE(child<QStackedWidget>(d, "vpnStack")->currentIndex(), 0);
            QCOMPARE(child<QLabel>(d, "vpnRoute")->text(), QString("Enter one private IPv4 address."));
            QVERIFY(child<QLineEdit>(d, "remoteMac")->text().isEmpty());
            // The pool fields are emptied too, so a further change has to start from a new read.
            QVERIFY(child<QLineEdit>(d, "vpnWorker1")->text().isEmpty());
            QVERIFY(!flagged(d, "readRemote")->isEnabled());
        }));
        // One click makes one write: a failed or unconfirmed one must not be repeated by itself.
        QCOMPARE(fakes.applies.load(), 1);
        QCOMPARE(fakes.written.at(0).worker, QString("aaa.2"));
    }

    // Nothing of a session reaches the settings file or the credential store.
    void keepsNothing()
    {
        open();
        // Flushes pending settings first, so that they do not appear later as a change made by the
        // session.
        window().settings.sync();
        const QByteArray before = TestKit::readFile(f.settingsFile());
        QVERIFY(run([&](QDialog *d) {
            fillIn(d);
            readPools(d);
            d->findChild<QLineEdit *>("vpnWorker1")->setText("aaa.2");
            whenDialog("reviewRemote", [](QWidget *review) { flagged(review, "applyRemote")->click(); });
            flagged(d, "saveRemote")->click();
            // Shows that the session went all the way to the write; an unchanged file would prove
            // little otherwise.
            QTRY_COMPARE(fakes.applies.load(), 1);
        }));
        // Anything the session had stored in memory would now be in the file and show up in the
        // comparison.
        window().settings.sync();
        QCOMPARE(TestKit::readFile(f.settingsFile()), before);
        QVERIFY(!QFile::exists(f.profile->path() + "/credentials.dpapi"));
    }

    void screenshots_data() { languageRows(); }

    // The three tabs, the pool page and the review at 1366x768, every label whole.
    void screenshots()
    {
        QFETCH(bool, russian);
        open(russian);
        window().show();
        window().resize(1366, 768);
        // The window system may apply the new size later, and the pictures depend on it.
        QTRY_COMPARE(window().size(), QSize(1366, 768));
        QStringList cut;
        bool saved = true;
        const auto shoot = [&](QWidget *w, const QString &name) {
            // Gives the layout and the painting time to settle before labels are measured and the
            // picture is taken.
            QTest::qWait(50);
            // Collected instead of checked at once, so all pictures are taken and the final
            // message names every cut label.
            cut << cutTexts(w);
            QPixmap shot = window().grab();
            // Grabbing the window leaves out the dialog, which is a window of its own. The picture
            // is therefore put together: the main window darkened, then the dialog in its centre.
            // For 800x614 on 1366x768, at a pixel ratio of 1, the corner is at 283, 77.
            QPainter paint(&shot);
            paint.fillRect(shot.rect(), QColor(0, 0, 0, 90));
            paint.drawPixmap((shot.width() - w->width()) / 2, (shot.height() - w->height()) / 2, w->grab());
            // Painting has to end before the pixmap is saved.
            paint.end();
            // After one failure the flag stays false and further saving is skipped. The result is
            // checked at the end, outside the dialog.
            saved = saved && QDir().mkpath(QStringLiteral(QUILBEX_BINARY_DIR "/screenshots"))
                    && shot.save(QStringLiteral(QUILBEX_BINARY_DIR "/screenshots/") + name
                                 + (russian ? QStringLiteral("-ru.png") : QStringLiteral("-en.png")));
        };
        QVERIFY(run([&](QDialog *d) {
            d->resize(800, 614);
            auto *tabs = child<QTabWidget>(d, "remoteTabs");
            tabs->setCurrentIndex(0);
            d->findChild<QLineEdit *>("phoneUrl1")->setText("stratum+tcp://pool.example.com:3333");
            d->findChild<QLineEdit *>("phoneWorker1")->setText("farm.s19");
            shoot(d, "remote-phone");
            tabs->setCurrentIndex(2);
            shoot(d, "remote-guide");
            // Also switches from the guide to the connection tab, so the guide is photographed
            // before it.
            fillIn(d);
            shoot(d, "remote-vpn");
            readPools(d);
            d->findChild<QLineEdit *>("vpnUrl1")->setText("stratum+tcp://c.example.com:3333");
            // The new address above needs a password of its own, or the review could not be
            // opened.
            d->findChild<QLineEdit *>("vpnPassword1")->setText("x");
            shoot(d, "remote-pools");
            whenDialog("reviewRemote", [&](QWidget *review) {
                // Takes the larger of the size hint and 550x300 in width and height separately, so
                // long text can still enlarge it.
                review->resize(review->sizeHint().expandedTo(QSize(550, 300)));
                shoot(review, "remote-review");
                // The pictures are all that is wanted here, so the review is turned down and
                // nothing is written.
                static_cast<QDialog *>(review)->reject();
            });
            flagged(d, "saveRemote")->click();
        }));
        QVERIFY(saved);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(", ")));
    }
};

QUILBEX_WIDGET_TEST_MAIN(TestRemoteView)

#include "test_remoteview.moc"
