/*
 * Drives a real Window through periodic scans, single-device mode and the states that hold a scan
 * back, with a fake reader in place of the network. Each test gets a temporary profile whose
 * farm.ini is written before the window is built, and the reader and the shortened second are put
 * in before a scan is asked for. The tests then call setMonitor, scanStart or inspectOne and watch
 * the scanning flag, the timer and the calls recorded by FakeReader. That record is shared by all
 * tests, so it is reset before each one.
 */
#include "fakereader.h"
#include "firstrunkit.h"
#include "testkit.h"
#include "window.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using FakeReader::miner;

namespace {

// A monitoring second lasts this many milliseconds here, so a 30 s period takes 300 ms.
constexpr int unit = 10;

} // namespace

// Qt Test calls init and cleanup around each test and around each row of a data-driven test, so no
// window or profile passes from one row to the next.
class TestMonitoring : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> profile;
    // Declared after the profile and therefore destroyed before it, so the folder outlives the
    // window that uses it. The cleanup keeps the same order.
    std::unique_ptr<Window> window;

    static void prepare(const QString &folder, const QString &targets)
    {
        // QSettings writes its pending values at the latest when it is destroyed. As a local it
        // does so on return, and the window built next finds the complete file.
        QSettings ini(folder + QStringLiteral("/farm.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("setup"), true);
        ini.setValue(QStringLiteral("lang"), QStringLiteral("en"));
        ini.setValue(QStringLiteral("targets"), targets);
    }

    // Three miners that answer every read.
    static void answerAll()
    {
        // Index 11 is the last digit of these addresses, so the second arguments end in 1, 2 and 3
        // and the three miners differ in them.
        for (const char *ip : {"192.168.70.1", "192.168.70.2", "192.168.70.3"})
            FakeReader::answer(QLatin1String(ip), {miner(QLatin1String(ip), QStringLiteral("a0b1c2d3e4f") + QLatin1Char(ip[11]))});
    }

    // Counts the reads of all addresses together. With three targets, 3 means one scan and 6 means
    // two.
    int reads() { return FakeReader::state().calls.size(); }

    bool scanEnds() { return until([this] { return !window->scanning; }); }
    bool scanBegins() { return until([this] { return window->scanning; }); }

    // Monitoring at 30 s after its first scan has ended.
    void monitored()
    {
        window->setMonitor(30);
        // Choosing a period starts a scan at once, without waiting for the first tick. Tests over
        // three targets can therefore count on 3 reads when this helper returns.
        QVERIFY(window->scanning);
        QVERIFY(scanEnds());
        QVERIFY(window->monitor.isActive());
    }

private slots:
    void init()
    {
        profile = std::make_unique<QTemporaryDir>();
        QVERIFY(profile->isValid());
        FakeReader::reset();
        // Every read takes a moment, so that no scan starts and ends unseen between two looks.
        FakeReader::state().delayMs = 20;
        answerAll();
        prepare(profile->path(), QStringLiteral("192.168.70.1-3"));
        window = std::make_unique<Window>(profile->path(), nullptr, nullptr);
        window->readDevice = &FakeReader::read;
        window->monitorUnit = unit;
        QVERIFY(window->monitorButton);
    }

    void cleanup()
    {
        // A running scan is allowed to finish before its window goes. The window may be null when
        // init failed early.
        if (window)
            until([this] { return !window->scanning; });
        window.reset();
        profile.reset();
    }

    // The period runs from the end of one scan to the start of the next.
    void periodFromEndOfScan()
    {
        // A scan longer than the period and a long period: counted from the choice, the next
        // scan would start right after the first one ends; counted from its end, one period
        // later. The margins leave room for a busy machine's late event loop.
        const int second = 4 * unit;
        // With a second of 40 ms the period is 1200 ms and each read takes 1500 ms, so a period
        // counted from the choice would already be over when the scan ends.
        const int period = 30 * second;
        window->monitorUnit = second;
        FakeReader::state().delayMs = period + period / 4;
        QElapsedTimer sinceChoice;
        sinceChoice.start();
        window->setMonitor(30);
        QVERIFY(window->scanning);
        QVERIFY(until([this] { return reads() == 3; }));
        // The timer stands still while a scan runs; it is armed only at the end of the scan.
        QVERIFY(!window->monitor.isActive());
        QCOMPARE(window->monitorButton->text(), QStringLiteral("Every 30 s"));
        QVERIFY(scanEnds());
        QElapsedTimer sinceEnd;
        sinceEnd.start();
        QVERIFY(window->monitor.isActive());
        QCOMPARE(window->monitor.interval(), period);
        QVERIFY(scanBegins());
        const qint64 waited = sinceEnd.elapsed();
        // The accepted wait is 600 to 1800 ms around the period of 1200. A scan that followed at
        // once would stay well below the lower limit.
        QVERIFY2(waited >= period / 2 && waited < period * 3 / 2, qPrintable(QString::number(waited)));
        QVERIFY(sinceChoice.elapsed() >= period + period / 4 + period / 2);
        QVERIFY(until([this] { return reads() == 6; }));
    }

    void periodChosenDuringScan()
    {
        // Long enough for the period to be chosen while the reads are still under way.
        FakeReader::state().delayMs = 300;
        window->scanStart(QStringList());
        QVERIFY(window->scanning);
        window->setMonitor(60);
        QCOMPARE(window->monitor.interval(), 60 * unit);
        QVERIFY(!window->monitor.isActive());
        QVERIFY(window->scanning); // the running scan goes on; no second one starts
        QVERIFY(scanEnds());
        QCOMPARE(reads(), 3);
        QVERIFY(window->monitor.isActive());
        // The period is 600 ms. Had it begun at the choice, the scan of about 300 ms would have
        // used half of it; more than 400 ms left shows that it began at the end.
        QCOMPARE(window->monitor.remainingTime() > 40 * unit, true);
    }

    void off()
    {
        monitored();
        window->setMonitor(0);
        QVERIFY(!window->monitor.isActive());
        // An interval of 0 is how the window holds that monitoring is off; the single-device test
        // checks for it too.
        QCOMPARE(window->monitor.interval(), 0);
        QCOMPARE(window->monitorButton->text(), QStringLiteral("Monitor"));
        QCOMPARE(window->status->text(), QStringLiteral("Monitoring off"));
        // Waits 400 ms, longer than the period of 300 ms, so a tick that was still pending would
        // show as new reads.
        QTest::qWait(40 * unit);
        QCOMPARE(reads(), 3);
    }

    void postponed_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::newRow("message box") << "message box";
        QTest::newRow("popup menu") << "popup menu";
        QTest::newRow("operation") << "operation";
        QTest::newRow("LED location") << "LED location";
    }

    // A tick that finds the window occupied waits one whole period, then scans.
    void postponed()
    {
        QFETCH(QString, cause);
        monitored();
        QMessageBox box(QMessageBox::Information, QStringLiteral("QuilBex"), QStringLiteral("Open"), QMessageBox::Ok,
                        window.get());
        QMenu menu;
        menu.addAction(QStringLiteral("Every 30 s"));
        if (cause == QLatin1String("message box")) {
            // The box is shown without exec(), which would run its own loop and hold the test
            // here. The same goes for the menu, which uses popup().
            box.setWindowModality(Qt::ApplicationModal);
            box.show();
            QVERIFY(QApplication::activeModalWidget() == &box);
        } else if (cause == QLatin1String("popup menu")) {
            menu.popup(QPoint(20, 20));
            QVERIFY(QApplication::activePopupWidget() == &menu);
        } else if (cause == QLatin1String("operation")) {
            window->busy = true;
        } else {
            window->ledTarget.ip = QStringLiteral("192.168.70.2");
        }
        QTest::qWait(75 * unit); // two ticks and a half
        // The ticks at about 300 and 600 ms must both have been put off without reading anything.
        QCOMPARE(reads(), 3);
        QVERIFY(!window->scanning);
        QVERIFY(window->monitor.isActive());
        QCOMPARE(window->monitor.interval(), 30 * unit);

        // All four causes are cleared whichever the row has set, and the tick due next then finds
        // the window free.
        box.close();
        menu.close();
        window->busy = false;
        window->ledTarget.ip.clear();
        QVERIFY(scanBegins());
        QVERIFY(scanEnds());
        QCOMPARE(reads(), 6);
    }

    // A site-visit window is itself application-modal: its own tick still scans.
    void visitWindowScansWhileItselfModal()
    {
        window.reset();
        QEventLoop loop;
        // One target only, so the two scans awaited below make 2 reads in all.
        prepare(profile->path(), QStringLiteral("192.168.70.1"));
        window = std::make_unique<Window>(profile->path(), &loop, nullptr);
        window->readDevice = &FakeReader::read;
        window->monitorUnit = unit;
        window->setWindowModality(Qt::ApplicationModal);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Confirms that the window itself is the active modal widget. A check that put off the
        // tick for any modal widget would never let this window scan again.
        QVERIFY(QApplication::activeModalWidget() == window.get());
        monitored();
        QVERIFY(scanBegins());
        QVERIFY(scanEnds());
        QVERIFY(until([this] { return reads() == 2; }));
    }

    void refusedTickEndsMonitoring()
    {
        monitored();
        // Set after the first scan, so that the next tick is refused. Unlike the causes above, a
        // refusal stops the timer and does not arm it for another period.
        window->demo = true;
        QTest::qWait(40 * unit);
        QCOMPARE(reads(), 3);
        QVERIFY(!window->monitor.isActive());
        window->demo = false;
    }

    void powerLimitNeedsAMinute_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<bool>("kept");
        QTest::newRow("30 s keeps it") << 30 << true;
        QTest::newRow("60 s keeps it") << 60 << true;
        QTest::newRow("300 s ends it") << 300 << false;
        QTest::newRow("off ends it") << 0 << false;
    }

    void powerLimitNeedsAMinute()
    {
        QFETCH(int, seconds);
        QFETCH(bool, kept);
        // The member is put in directly, without starting a power limit, because the test only
        // looks at whether choosing a period empties the list.
        window->energy.members.insert(QStringLiteral("192.168.70.1"), EnergyPlan::Member());
        window->setMonitor(seconds);
        // Periods of up to 60 s keep the members; a longer one, or none at all, removes them.
        QCOMPARE(!window->energy.members.isEmpty(), kept);
        QCOMPARE(window->monitor.interval(), seconds * unit);
    }

    void singleDevice()
    {
        QVERIFY(scanEnds());
        window->scanStart(QStringList());
        QVERIFY(scanEnds());
        QCOMPARE(window->table->rowCount(), 3);
        monitored();
        // The reset sets the count of calls back to 0 but also drops the answers and the delay, so
        // both are given again. The 100 ms keep the single read running while the next calls try
        // to interrupt it.
        FakeReader::reset();
        FakeReader::state().delayMs = 100;
        answerAll();

        // An address inside the saved range; monitoring goes off and the table empties.
        window->inspectOne(QStringLiteral("192.168.70.2"));
        QCOMPARE(window->singleIp, QStringLiteral("192.168.70.2"));
        QCOMPARE(window->monitor.interval(), 0);
        QVERIFY(window->scanning);
        QCOMPARE(window->table->rowCount(), 0);
        QVERIFY(window->lastScan.isNull());
        // Busy with the read: a second choice and the way back are ignored.
        window->inspectOne(QStringLiteral("192.168.70.3"));
        window->allMiners();
        QCOMPARE(window->singleIp, QStringLiteral("192.168.70.2"));
        QVERIFY(scanEnds());
        QCOMPARE(window->table->rowCount(), 1);
        QVERIFY(window->status->text().startsWith(QStringLiteral("Only 192.168.70.2   •   ")));
        // Just one read: the choice of another device and the way back, both made during the scan,
        // started nothing.
        QCOMPARE(FakeReader::state().calls.size(), 1);

        // Monitoring in single-device mode repeats the single read.
        window->setMonitor(30);
        // Turning monitoring on scans at once, so the same device is read a second time and no
        // other address is touched.
        QVERIFY(scanEnds());
        QCOMPARE(FakeReader::calls(QStringLiteral("192.168.70.2")).size(), 2);
        QCOMPARE(FakeReader::state().calls.size(), 2);

        // Back to the whole farm.
        window->allMiners();
        QVERIFY(window->singleIp.isEmpty());
        QCOMPARE(window->monitor.interval(), 0);
        QVERIFY(window->scanning);
        QVERIFY(scanEnds());
        // The 2 single reads and the 3 of the full scan.
        QCOMPARE(FakeReader::state().calls.size(), 5);
        // The single device never replaced the saved targets, which is why the whole range can be
        // scanned again.
        QCOMPARE(window->settings.value(QStringLiteral("targets")).toString(), QStringLiteral("192.168.70.1-3"));
    }

    void singleDeviceRefused_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("state");
        QTest::newRow("outside the targets") << "192.168.71.2" << "";
        // The address differs from a target only by its leading space. It is compared as it stands
        // and not trimmed first.
        QTest::newRow("not exactly a target") << " 192.168.70.2" << "";
        QTest::newRow("demo") << "192.168.70.2" << "demo";
        QTest::newRow("operation") << "192.168.70.2" << "busy";
        QTest::newRow("start page") << "192.168.70.2" << "setup";
    }

    void singleDeviceRefused()
    {
        QFETCH(QString, ip);
        QFETCH(QString, state);
        // Each row raises at most one of the three flags, so every one of them has to refuse the
        // choice by itself. The rows with an empty state test the address alone.
        window->demo = state == QLatin1String("demo");
        window->busy = state == QLatin1String("busy");
        window->needSetup = state == QLatin1String("setup");
        window->inspectOne(ip);
        QVERIFY(window->singleIp.isEmpty());
        QVERIFY(!window->scanning);
        QVERIFY(FakeReader::state().calls.isEmpty());
        window->demo = window->busy = window->needSetup = false;
    }
};

QUILBEX_WIDGET_TEST_MAIN(TestMonitoring)
#include "test_monitoring.moc"
