// The farm power dialog over a scanned farm: its number boxes, the Devices tab's ticks and
// wattmeter boxes, what Save writes, and how "Enable limit" and "Turn off limit" start and
// end the power limit.
#include "energykit.h"
#include "firstrunkit.h"
#include "mountkit.h"
#include "testkit.h"
#include "windowtestkit.h"
#include "xvfbkit.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QWheelEvent>
#include <QtTest>

#include <memory>

using EnergyKit::whatsMiner;

namespace {

// The number is zero-padded to three digits, so each address gets twelve characters: miner 4
// becomes c81122334004. The tests build settings keys and the expected "energy/selected" lists
// from this same string, so its form must match what the window stores.
QString macOf(int i)
{
    return QStringLiteral("c81122334%1").arg(i, 3, 10, QLatin1Char('0'));
}

QString ipOf(int i)
{
    return QStringLiteral("192.168.70.%1").arg(i);
}

// An Antminer that reports no power of its own.
Device unmetered(int i)
{
    Device d = FakeReader::miner(ipOf(i), macOf(i));
    // A negative wattage stands for "not reported". The dialog then counts the miner as missing
    // power until a wattmeter reading is entered for it.
    d.watts = -1;
    return d;
}

// Searches all descendants by object name and returns null when none matches both the name and T.
// Renaming a widget in the dialog therefore breaks the tests at run time, not at compile time.
template <typename T>
T *named(QWidget *root, const char *name)
{
    return root->findChild<T *>(QLatin1String(name));
}

// The tick box of the Devices row of an address.
QCheckBox *tickOf(QWidget *dialog, const QString &ip)
{
    // Rows are told apart by accessible name, which is exactly the address for a tick box. The
    // wattmeter box of the same row adds " W", as wattsOf expects.
    for (QCheckBox *box : dialog->findChildren<QCheckBox *>())
        if (box->accessibleName() == ip)
            return box;
    return nullptr;
}

QSpinBox *wattsOf(QWidget *dialog, const QString &ip)
{
    for (QSpinBox *box : dialog->findChildren<QSpinBox *>())
        if (box->accessibleName() == ip + QStringLiteral(" W"))
            return box;
    return nullptr;
}

// Finds the button by its dynamic property rather than its label, because the label changes: the
// same button reads "Turn off limit" while a limit runs.
QPushButton *applyOf(QWidget *dialog)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>())
        if (button->property("applyEnergy").toBool())
            return button;
    return nullptr;
}

} // namespace

// Each test starts from a fresh profile made in init() and normally calls open() to create and
// scan the window. A handler for a modal window is armed before the call that opens it, since that
// call does not return until the modal window is closed.
class EnergyDialogTest : public QObject {
    Q_OBJECT

    WindowFixture f;

    // Valid only after f.open(), which most tests reach through open(); the fixture's window
    // pointer is dereferenced without a check.
    Window &window() { return *f.window; }

    // The last activity entries in English, newest first, without their time stamps.
    QStringList events()
    {
        QStringList entries = window().settings.value(QStringLiteral("events/en")).toStringList();
        // Four spaces separate the time stamp from the text. Taking everything from section 1 to
        // the end keeps entries whose own text contains the separator.
        for (QString &entry : entries)
            entry = entry.section(QStringLiteral("    "), 1);
        return entries;
    }

    // A farm of three WhatsMiners the limit may reduce and an Antminer without power, scanned.
    void open(bool russian = false, int count = 4)
    {
        // Settings and scripted answers are in place before f.open() creates the window, so it
        // starts with setup done, the right language and the right range to scan.
        f.set(QStringLiteral("setup"), true);
        f.set(QStringLiteral("lang"), russian ? QStringLiteral("ru") : QStringLiteral("en"));
        f.set(QStringLiteral("targets"), QStringLiteral("192.168.70.1-%1").arg(count));
        for (int i = 1; i <= count; ++i)
            FakeReader::answer(ipOf(i), {i == 4 ? unmetered(i) : whatsMiner(ipOf(i), macOf(i), 3000 + 100 * i)});
        f.open();
        // The real device reader and the power command are replaced before the first scan, so both
        // go to the fakes. The clock is fixed at noon, which puts the day limit in force unless a
        // test sets another time.
        window().readDevice = &FakeReader::read;
        window().reduceWatts = &EnergyKit::reduce;
        window().clock.local = [] { return QDateTime(QDate(2026, 6, 10), QTime(12, 0)); };
        // A WhatsMiner API login is stored because the limit needs credentials:
        // refusedSessionSavesNothing locks them and expects no session. A failed QVERIFY in this
        // helper leaves only the helper; the calling test goes on.
        QVERIFY(window().vault.save({{QStringLiteral("WhatsMiner API"), Login{QStringLiteral("super"), QStringLiteral("s3cret")}}},
                                    false));
        window().show();
        scan();
    }

    void scan()
    {
        // scanStart() returns before the scan is over. Waiting for both flags matters, as the
        // dialog refuses to open while either is set.
        window().scanStart({});
        QVERIFY(until([this] { return !window().scanning && !window().busy; }));
    }

    // Opens the dialog and hands it to handle, which must close it; false when none opened.
    bool withDialog(const std::function<void(QDialog *)> &handle, bool fromNotice = false)
    {
        bool opened = false;
        // The local flag is captured by reference, which works because energyDialog() blocks until
        // the dialog closes, while this frame still exists.
        whenModal([&opened, handle](QWidget *modal) {
            opened = true;
            auto *dialog = qobject_cast<QDialog *>(modal);
            QVERIFY(dialog);
            QCOMPARE(dialog->objectName(), QStringLiteral("energyDialog"));
            handle(dialog);
            // Closes a dialog the handler left open, either on purpose, as in numberBoxes, or
            // because a failed check returned early. Without this the modal loop would never end
            // and the test would hang.
            if (dialog->isVisible())
                dialog->reject();
        });
        window().energyDialog(fromNotice);
        return opened;
    }

    // Accepts the confirmation that opens next.
    void confirmNext()
    {
        // Only arms the handler, so it must be called before the click that opens the
        // confirmation; that click blocks until the confirmation is answered.
        whenModal([](QWidget *modal) {
            QPushButton *ok = buttonWith(modal, QStringLiteral("Confirm"));
            QVERIFY(ok);
            ok->click();
        });
    }

    void click(QDialog *dialog, const char *name) { named<QPushButton>(dialog, name)->click(); }

private slots:
    // Qt Test runs this before each test function and again for each data row, so rows share no
    // settings or answers. The profile is renewed first because EnergyKit::reset takes the path of
    // its settings file.
    void init()
    {
        FakeReader::reset();
        f.fresh();
        EnergyKit::reset(f.settingsFile());
    }
    void cleanup() { f.discard(); }

    void refusesToOpen_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("setup pending") << QStringLiteral("setup");
        QTest::newRow("operation") << QStringLiteral("busy");
        QTest::newRow("scan") << QStringLiteral("scanning");
        QTest::newRow("LED location") << QStringLiteral("led");
    }
    void refusesToOpen()
    {
        QFETCH(QString, state);
        open();
        // Each row matches one of these comparisons at most and the others become false, so every
        // refusal is tested on its own.
        window().needSetup = state == QLatin1String("setup");
        window().busy = state == QLatin1String("busy");
        window().scanning = state == QLatin1String("scanning");
        if (state == QLatin1String("led"))
            window().ledTarget.ip = ipOf(1);
        // A dialog that opened anyway is closed after a while, so that the test ends.
        bool opened = false;
        // withDialog would be no use here, since the expected result is that nothing opens. The
        // timer also fires inside a modal loop, so a dialog opened by mistake is noticed and
        // closed.
        QTimer::singleShot(1000, [&opened] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                opened = true;
                modal->close();
            }
        });
        window().energyDialog();
        // Waits 100 ms longer than the timer, so the timer has fired before the flag it writes to
        // is checked and goes out of scope.
        QTest::qWait(1100);
        QVERIFY(!opened);
        window().needSetup = window().busy = window().scanning = false;
        window().ledTarget.ip.clear();
    }

    // Either separator is read as the decimal one; the wheel changes nothing.
    void numberBoxes()
    {
        open(true);
        QVERIFY(withDialog([](QDialog *dialog) {
            auto *day = named<QDoubleSpinBox>(dialog, "dayCap");
            // The Russian window uses a decimal comma. Typing "12.5" with a point must still give
            // 12.5, and the box then shows it as "12,5".
            QCOMPARE(day->locale().decimalPoint(), QLatin1Char(','));
            day->setFocus();
            day->selectAll();
            QTest::keyClicks(day, QStringLiteral("12.5"));
            QCOMPARE(day->value(), 12.5);
            QVERIFY(day->text().startsWith(QStringLiteral("12,5")));
            // An angle delta of 120 is one notch upward. The event goes straight to the focused
            // box, where a plain spin box would step its value.
            QWheelEvent wheel(QPointF(10, 10), day->mapToGlobal(QPoint(10, 10)), QPoint(), QPoint(0, 120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(day, &wheel);
            QCOMPARE(day->value(), 12.5);
            // No stored limits: both open at the farm's power rounded up to 0.1 kW.
            QCOMPARE(named<QDoubleSpinBox>(dialog, "nightCap")->value(), 9.6);
        }));
    }

    // Without "energy/selected" every candidate starts ticked; a save keeps the unticked one out,
    // and entries of miners that are no candidate today stay.
    void selectedMerge()
    {
        open();
        // Guards the premise: a missing key means "all candidates", which is different from a
        // stored list that leaves some out.
        QVERIFY(!window().settings.contains(QStringLiteral("energy/selected")));
        QVERIFY(withDialog([this](QDialog *dialog) {
            for (int i = 1; i <= 3; ++i) {
                QVERIFY(tickOf(dialog, ipOf(i))->isEnabled());
                QVERIFY(tickOf(dialog, ipOf(i))->isChecked());
            }
            // The Antminer is no candidate for reduction, so its box is disabled as well as
            // unticked, and its MAC is absent from the saved list below.
            QVERIFY(!tickOf(dialog, ipOf(4))->isEnabled());
            QVERIFY(!tickOf(dialog, ipOf(4))->isChecked());
            tickOf(dialog, ipOf(2))->setChecked(false);
            click(dialog, "saveEnergy");
        }));
        QCOMPARE(window().settings.value(QStringLiteral("energy/selected")).toStringList(), (QStringList{macOf(1), macOf(3)}));
        QCOMPARE(window().status->text(), QStringLiteral("Settings saved. Automation is off."));

        // Miner 3 is no candidate today (API writes off); an unknown MAC stays as well.
        window().settings.setValue(QStringLiteral("energy/selected"), QStringList{QStringLiteral("aabbccddeeff"), macOf(3), macOf(1)});
        Device writesOff = whatsMiner(ipOf(3), macOf(3), 3300);
        writesOff.apiSwitch = 0;
        FakeReader::answer(ipOf(3), {writesOff});
        // The dialog works from the last scan, so the changed API switch counts only after another
        // one.
        scan();
        QVERIFY(withDialog([this](QDialog *dialog) {
            QVERIFY(!tickOf(dialog, ipOf(2))->isChecked());
            QVERIFY(!tickOf(dialog, ipOf(3))->isEnabled());
            tickOf(dialog, ipOf(2))->setChecked(true);
            click(dialog, "saveEnergy");
        }));
        // The comparison is sensitive to order: stored entries keep their places, including the
        // unknown MAC and the disabled miner 3, and the newly ticked miner 2 is appended at the
        // end.
        QCOMPARE(window().settings.value(QStringLiteral("energy/selected")).toStringList(),
                 (QStringList{QStringLiteral("aabbccddeeff"), macOf(3), macOf(1), macOf(2)}));
    }

    // A reading typed in counts at once; 0 removes the stored one on saving. A miner that reports
    // no work mode keeps it under "-".
    void wattmeterReading_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("keyMode");
        QTest::addColumn<QString>("control");
        QTest::newRow("work mode") << "Normal" << "Normal" << "Manual • Normal";
        QTest::newRow("no work mode") << "" << "-" << "Manual • —";
    }
    void wattmeterReading()
    {
        QFETCH(QString, mode);
        QFETCH(QString, keyMode);
        QFETCH(QString, control);
        open();
        Device miner = unmetered(4);
        miner.mode = mode;
        FakeReader::answer(ipOf(4), {miner});
        scan();
        // The key joins MAC and work mode, for example minerPower/c81122334004/Normal, so a
        // reading belongs to one mode of one miner. An empty mode is written as "-".
        const QString key = QStringLiteral("minerPower/") + macOf(4) + QLatin1Char('/') + keyMode;
        QVERIFY(withDialog([this, control](QDialog *dialog) {
            QSpinBox *box = wattsOf(dialog, ipOf(4));
            QVERIFY(box);
            QCOMPARE(box->value(), 0);
            // Zero means "no reading", and the box shows a prompt in its place.
            QCOMPARE(box->text(), QStringLiteral("Enter"));
            auto *table = named<QTableWidget>(dialog, "energyDevices");
            QCOMPARE(table->item(3, 1)->text(), ipOf(4));
            QCOMPARE(table->item(3, 3)->text(), control);
            // The apply button's tooltip gives the reason the limit cannot be enabled. Entering
            // 3100 clears it at once, before anything is saved.
            QCOMPARE(applyOf(dialog)->toolTip(), QStringLiteral("Missing power on 1 miners. Check connectivity or "
                                                                "enter a wattmeter reading under Devices."));
            box->setValue(3100);
            QVERIFY(applyOf(dialog)->toolTip().isEmpty());
            click(dialog, "saveEnergy");
        }));
        QCOMPARE(window().settings.value(key).toInt(), 3100);
        QVERIFY(withDialog([this](QDialog *dialog) {
            QCOMPARE(wattsOf(dialog, ipOf(4))->value(), 3100);
            wattsOf(dialog, ipOf(4))->setValue(0);
            click(dialog, "saveEnergy");
        }));
        // The key itself must be gone; a stored 0 would fail this check.
        QVERIFY(!window().settings.contains(key));
    }

    // "Enable limit" at 23:30 with a separate night limit: the log names the night limit.
    void enableLogsLimitInForce()
    {
        open();
        window().clock.local = [] { return QDateTime(QDate(2026, 6, 10), QTime(23, 30)); };
        // The argument is in seconds: 300 becomes the 300000 ms found in savedInterval later. The
        // wait that follows lets any scan end, because the dialog does not open during one.
        window().setMonitor(300);
        QVERIFY(until([this] { return !window().scanning; }));
        QVERIFY(withDialog([this](QDialog *dialog) {
            // Gives the Antminer a power figure; without it the apply button would still report
            // missing power.
            wattsOf(dialog, ipOf(4))->setValue(3100);
            named<QDoubleSpinBox>(dialog, "dayCap")->setValue(12);
            named<QCheckBox>(dialog, "splitTariff")->setChecked(true);
            named<QDoubleSpinBox>(dialog, "nightCap")->setValue(8.5);
            QVERIFY(applyOf(dialog)->isEnabled());
            confirmNext();
            applyOf(dialog)->click();
        }));
        QVERIFY(!window().energy.members.isEmpty());
        // The boxes hold kilowatts and the window holds watts: 8.5 becomes 8500 and 12 becomes
        // 12000. At 23:30 the night figure is in force, so the log must name 8500 W.
        QCOMPARE(window().nightWatts, 8500);
        QCOMPARE(window().dayWatts, 12000);
        QVERIFY(events().contains(QStringLiteral("Power limit enabled at 8500 W. Selected devices 3")));
        // While the limit runs, monitoring is set to once a minute whatever the user chose. The
        // chosen interval is kept in savedInterval so that turning the limit off can put it back.
        QCOMPARE(window().monitor.interval(), 60000);
        QCOMPARE(window().savedInterval, 300000);
        QVERIFY(window().energyClock.isValid());
        QCOMPARE(window().settings.value(QStringLiteral("energy/split")).toBool(), true);
    }

    // With the limit on: the form is read-only, Save is hidden, and "Turn off limit" ends the
    // automation with monitoring put back.
    void turnOffRestoresMonitoring()
    {
        open();
        // Storing the reading directly has the same effect as typing it in the dialog, so all four
        // miners have a power figure and the limit can be enabled.
        window().settings.setValue(QStringLiteral("minerPower/") + macOf(4) + QStringLiteral("/Normal"), 3100);
        window().setMonitor(30);
        QVERIFY(until([this] { return !window().scanning; }));
        QVERIFY(withDialog([this](QDialog *dialog) {
            confirmNext();
            applyOf(dialog)->click();
        }));
        QVERIFY(!window().energy.members.isEmpty());
        // The dialog must open a second time, which it refuses during a scan, so a running one is
        // waited for.
        QVERIFY(until([this] { return !window().scanning; }));
        QVERIFY(withDialog([](QDialog *dialog) {
            QVERIFY(!named<QPushButton>(dialog, "saveEnergy")->isVisibleTo(dialog));
            QVERIFY(!named<QDoubleSpinBox>(dialog, "dayCap")->isEnabled());
            QVERIFY(!named<QCheckBox>(dialog, "notifyDrops")->isEnabled());
            QCOMPARE(applyOf(dialog)->text(), QStringLiteral("Turn off limit"));
            QVERIFY(applyOf(dialog)->isEnabled());
            // No confirmation handler is armed here: turning off is expected to take effect
            // straight from the click.
            applyOf(dialog)->click();
        }));
        QVERIFY(window().energy.members.isEmpty());
        // The 30 seconds set before the limit are back as 30000 ms, in place of the one-minute
        // interval used while it ran.
        QCOMPARE(window().monitor.interval(), 30000);
        QVERIFY(window().monitor.isActive());
        QCOMPARE(events().value(0), QStringLiteral("Automatic reduction disabled. Previous wattage commands remain in effect."));
    }

    // A session that cannot start after the confirmation saves nothing.
    void refusedSessionSavesNothing()
    {
        open();
        window().settings.setValue(QStringLiteral("minerPower/") + macOf(4) + QStringLiteral("/Normal"), 3100);
        QVERIFY(withDialog([this](QDialog *dialog) {
            // Changes the day limit from its opening value, so that a save made too early would
            // leave "energy/dayWatts" behind for the last check to find.
            named<QDoubleSpinBox>(dialog, "dayCap")->setValue(7);
            confirmNext();
            // The credentials lock while the dialog is open.
            window().vaultLocked = true;
            // The apply button is still usable and the confirmation is accepted, so the refusal
            // happens only when the session starts.
            applyOf(dialog)->click();
        }));
        window().vaultLocked = false;
        QVERIFY(window().energy.members.isEmpty());
        QVERIFY(!window().settings.contains(QStringLiteral("energy/dayWatts")));
    }

    // Settings that cannot be written: a warning, and the confirmed limit is not started.
    void settingsErrorStartsNothing()
    {
        if (!MountKit::ownMounts())
            QSKIP("needs root and a mount namespace of its own");
        open();
        window().settings.setValue(QStringLiteral("minerPower/") + macOf(4) + QStringLiteral("/Normal"), 3100);
        // Writes the pending reading to disk while the profile is still writable, so that the only
        // write left to fail is the one made by the dialog.
        window().settings.sync();
        QString warning;
        {
            // The guard lives until the end of this block. The wait for the warning is inside it,
            // so the profile stays read-only for the whole attempt.
            MountKit::ReadOnly frozen(f.profile->path());
            QVERIFY(frozen.ok);
            QVERIFY(withDialog([&warning](QDialog *dialog) {
                // After the confirmation, the warning that follows the dialog.
                whenModal([&warning](QWidget *confirmation) {
                    buttonWith(confirmation, QStringLiteral("Confirm"))->click();
                    whenModal([&warning](QWidget *modal) {
                        // Only a message box supplies the text. Another modal window would be
                        // closed as well, but the text would stay empty and the wait below would
                        // fail.
                        if (auto *box = qobject_cast<QMessageBox *>(modal))
                            warning = box->text();
                        modal->close();
                    });
                });
                applyOf(dialog)->click();
            }));
            // The warning comes after the dialog has closed.
            QVERIFY(until([&warning] { return !warning.isEmpty(); }));
        }
        QCOMPARE(warning, QStringLiteral("Could not save settings. Limit off."));
        QVERIFY(window().energy.members.isEmpty());
        QVERIFY(!events().value(0).startsWith(QStringLiteral("Power limit enabled")));
    }

    // A status-link click with drops and no automation status opens the Efficiency tab.
    void noticeOpensEfficiency()
    {
        open();
        // Sets the drop count by hand, with no automation status present. Opened from the notice,
        // the dialog shows tab 3, Efficiency; opened in the ordinary way it starts at tab 0
        // despite the same count.
        window().alertCount = 2;
        QVERIFY(withDialog([](QDialog *dialog) { QCOMPARE(named<QTabWidget>(dialog, "energyTabs")->currentIndex(), 3); },
                           true));
        QVERIFY(withDialog([](QDialog *dialog) { QCOMPARE(named<QTabWidget>(dialog, "energyTabs")->currentIndex(), 0); },
                           false));
    }

    // The Devices tab with two miners that report no work mode, one with its reading, in a
    // 1366 x 768 window; once more on a real display.
    void modelessReadingScreenshots_data() { languageRows(); }
    void modelessReadingScreenshots()
    {
        QFETCH(bool, russian);
        open(russian, 5);
        // Only miner 4 gets a reading, under the "-" key for a missing mode. Miner 5 has none, so
        // one picture shows both a filled box and the prompt.
        window().settings.setValue(QStringLiteral("minerPower/") + macOf(4) + QStringLiteral("/-"), 3150);
        for (int i = 4; i <= 5; ++i) {
            Device d = unmetered(i);
            d.mode.clear();
            FakeReader::answer(ipOf(i), {d});
        }
        window().resize(1366, 768);
        // open() has already scanned these miners with their earlier answers. This second scan
        // brings in the ones without a mode.
        scan();
        QVERIFY(withDialog([this, russian](QDialog *dialog) {
            dialog->resize(772, 674);
            // The dialog must be on screen before it is captured, which matters on a real display,
            // where showing a window takes time.
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            named<QTabWidget>(dialog, "energyTabs")->setCurrentIndex(2);
            QCOMPARE(wattsOf(dialog, ipOf(4))->value(), 3150);
            QCOMPARE(wattsOf(dialog, ipOf(5))->text(), russian ? QStringLiteral("Ввести") : QStringLiteral("Enter"));
            QVERIFY(saveScreenshot(XvfbKit::framed(dialog), QStringLiteral("energy-devices-no-mode"),
                                   russian));
            const QStringList cut = cutTexts(dialog);
            QVERIFY2(cut.isEmpty(), qPrintable(QStringLiteral("cut: ") + cut.join(QStringLiteral(", "))));
        }));
    }

    // The four tabs of a 40-miner farm, as a 1366 x 768 screen gives them room: every text fits.
    void screenshots_data() { languageRows(); }
    void screenshots()
    {
        QFETCH(bool, russian);
        f.set(QStringLiteral("setup"), true);
        f.set(QStringLiteral("lang"), russian ? QStringLiteral("ru") : QStringLiteral("en"));
        f.set(QStringLiteral("targets"), QStringLiteral("192.168.70.1-40"));
        for (int i = 1; i <= 40; ++i) {
            // Every fifth miner reports no power, eight of the 40. The others report slightly
            // different figures, from 3017 W for miner 1 to 3663 W for miner 39.
            Device d = i % 5 == 0 ? unmetered(i) : whatsMiner(ipOf(i), macOf(i), 3000 + 17 * i);
            // Varies the model column. Miner 35 is also a multiple of five, so it carries this
            // name without reporting power.
            if (i % 7 == 0)
                d.model = QStringLiteral("WhatsMiner M30S++");
            if (i == 22) {
                d.health.source = 2;
                d.health.events = {MinerHealth::Event{QStringLiteral("714"), QString(), QString()}};
            }
            // Address 13 gets no scripted answer, so the range of 40 holds 39 miners that reply.
            if (i != 13)
                FakeReader::answer(ipOf(i), {d});
        }
        f.open();
        // Unlike open(), this leaves the power command unreplaced; the test only fills in boxes
        // and takes pictures and never enables a limit.
        window().readDevice = &FakeReader::read;
        window().clock.local = [] { return QDateTime(QDate(2026, 6, 10), QTime(12, 0)); };
        QVERIFY(window().vault.save({{QStringLiteral("WhatsMiner API"), Login{QStringLiteral("super"), QStringLiteral("s3cret")}}},
                                    false));
        window().resize(1366, 768);
        window().show();
        scan();
        QVERIFY(withDialog([russian](QDialog *dialog) {
            dialog->resize(772, 674);
            auto *tabs = named<QTabWidget>(dialog, "energyTabs");
            named<QCheckBox>(dialog, "splitTariff")->setChecked(true);
            named<QDoubleSpinBox>(dialog, "dayPrice")->setValue(5.2);
            named<QDoubleSpinBox>(dialog, "nightPrice")->setValue(2.4);
            const char *names[] = {"limit", "tariffs", "devices", "efficiency"};
            for (int i = 0; i < 4; ++i) {
                // The order of the names follows the tab indexes, as each name goes into its
                // picture's file name. Cut texts are checked per tab, since each page has its own
                // layout.
                tabs->setCurrentIndex(i);
                QVERIFY(saveScreenshot(dialog, QStringLiteral("energy-dialog-") + QLatin1String(names[i]), russian));
                const QStringList cut = cutTexts(dialog);
                QVERIFY2(cut.isEmpty(), qPrintable(QStringLiteral("cut: ") + cut.join(QStringLiteral(", "))));
            }
        }));
    }
};

int main(int argc, char *argv[])
{
    // The mount setup and the private home come before QApplication is created, so the application
    // never runs without them. settingsErrorStartsNothing skips itself when the process has no
    // mounts of its own.
    MountKit::enter();
    TestKit::isolateHome();
    QApplication app(argc, argv);
    // Fixes the font scale at 96 DPI whatever the screen reports. The checks for cut texts and the
    // screenshots depend on text widths in pixels.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    EnergyDialogTest test;
    // Needed because main() is written by hand; QTEST_MAIN would otherwise set the source path
    // used to find test data.
    QTEST_SET_MAIN_SOURCE_PATH
    return XvfbKit::execAlsoOnX(&test, argc, argv);
}

#include "test_energydialog.moc"
