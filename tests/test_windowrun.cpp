/*
 * Checks how the main window runs one operation at a time and what that means for closing it.
 * Window::run refuses work while the window is occupied; otherwise it sets busy and the status
 * text, runs the task on the window's pool and hands the result to a completion on the GUI thread.
 * The later tests build on this: a pending LED stop follows the completion, closing is refused or
 * postponed while work is open, and destruction waits for the pool. Each test gets a fresh
 * dashboard window from init().
 */
#include "testkit.h"
#include "wattcommand.h"
#include "window.h"
#include "windowtestkit.h"

#include <QAtomicInt>
#include <QCloseEvent>
#include <QLabel>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

class TestWindowRun : public QObject, WindowFixture {
    Q_OBJECT

private slots:
    // A window on the dashboard, where the status line exists.
    void init()
    {
        fresh();
        set(QStringLiteral("setup"), true);
        open();
        QVERIFY(window->status);
    }

    void cleanup() { discard(); }

    // The energy automation reaches the power-limit step through the window.
    void powerStepIsTheProgramsOwn() { QVERIFY(window->reduceWatts == &WattCommand::reduce); }

    void refusedWhileOccupied_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("busy") << "busy";
        QTest::newRow("scanning") << "scanning";
        QTest::newRow("demo") << "demo";
    }

    void refusedWhileOccupied()
    {
        QFETCH(QString, state);
        // One flag at a time, so each is shown to be enough for a refusal by itself.
        window->busy = state == QLatin1String("busy");
        window->scanning = state == QLatin1String("scanning");
        window->demo = state == QLatin1String("demo");
        const QString before = window->status->text();
        QAtomicInt ran(0);
        bool done = false;
        window->run(
            QStringLiteral("Reading pools…"), [&ran] { ran = 1; }, [&done] { done = true; });
        // A task wrongly accepted would finish here, and processEvents() would then deliver its
        // completion; both are needed before the two negative checks mean anything.
        QVERIFY(window->pool.waitForDone(2000));
        QCoreApplication::processEvents();
        QCOMPARE(ran.loadRelaxed(), 0);
        QVERIFY(!done);
        QCOMPARE(window->status->text(), before);
        // The refusal must leave busy as it was: still true in the busy row, still false in the
        // other two.
        QCOMPARE(window->busy, state == QLatin1String("busy"));
    }

    void runsOnPoolAndCompletesOnGuiThread_data()
    {
        QTest::addColumn<bool>("russian");
        QTest::addColumn<QString>("ready");
        QTest::newRow("ru") << true << "Готово";
        QTest::newRow("en") << false << "Ready";
    }

    void runsOnPoolAndCompletesOnGuiThread()
    {
        QFETCH(bool, russian);
        QFETCH(QString, ready);
        window->language(russian);
        // The two semaphores hold the task open: started tells that the worker is inside it,
        // release lets it return. In between, the busy state can be checked without a race.
        QSemaphore started;
        QSemaphore release;
        QThread *taskThread = nullptr;
        QThread *doneThread = nullptr;
        int result = 0;
        // Starts as true, so the check below passes only if the completion ran and saw busy
        // already cleared.
        bool busyDuringDone = true;
        window->run(
            QStringLiteral("Rebooting 10.0.0.5…"),
            [&] {
                taskThread = QThread::currentThread();
                started.release();
                release.acquire();
                return 42;
            },
            [&](int value) {
                doneThread = QThread::currentThread();
                result = value;
                busyDuringDone = window->busy;
            });
        QVERIFY(started.tryAcquire(1, 5000));
        QVERIFY(window->busy);
        QCOMPARE(window->status->text(), QStringLiteral("Rebooting 10.0.0.5…"));
        // A second operation is refused while the first runs.
        bool second = false;
        window->run(
            QStringLiteral("Other"), [] { return 1; }, [&second](int) { second = true; });
        QCOMPARE(window->status->text(), QStringLiteral("Rebooting 10.0.0.5…"));
        // From here the worker can return 42; the completion needs the event loop, which
        // QTRY_COMPARE keeps running.
        release.release();
        QTRY_COMPARE(result, 42);
        QVERIFY(!second);
        QVERIFY(taskThread && taskThread != QCoreApplication::instance()->thread());
        QCOMPARE(doneThread, QCoreApplication::instance()->thread());
        QVERIFY(!busyDuringDone);
        QVERIFY(!window->busy);
        QCOMPARE(window->status->text(), ready);
        // The watcher is gone once the event loop ran.
        QTRY_COMPARE(window->findChildren<QFutureWatcherBase *>().size(), 0);
    }

    // The stop runs once the operation has ended; its device is not the one seen here (nothing
    // answers), so it ends in the warning and the location stays.
    void pendingLedStopFollows()
    {
        // Target and device carry the same address, so the window holds a location that it has to
        // stop.
        window->ledTarget.ip = TestKit::loopbackAddress();
        window->ledDevice.ip = window->ledTarget.ip;
        bool warned = false;
        whenModal([&warned](QWidget *modal) {
            warned = true;
            modal->close();
        });
        bool done = false;
        // The flag is raised inside the completion, so the stop can only be picked up after the
        // operation has ended, not when it starts.
        window->run(
            QStringLiteral("Pools"), [] {}, [&] {
                done = true;
                window->ledStopPending = true;
            });
        QTRY_VERIFY(done);
        QTRY_VERIFY(!window->ledStopPending);
        QTRY_VERIFY(warned);
        QTRY_VERIFY(!window->busy);
        QVERIFY(!window->ledTarget.ip.isEmpty());
    }

    void closingRefusedWhileBusy_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("scanning");
        QTest::newRow("busy") << true << false;
        QTest::newRow("scanning") << false << true;
    }

    void closingRefusedWhileBusy()
    {
        QFETCH(bool, busy);
        QFETCH(bool, scanning);
        window->language(false);
        // The flags are set by hand with no task behind them, so nothing clears them while the
        // close is tried.
        window->busy = busy;
        window->scanning = scanning;
        window->show();
        QVERIFY(!window->close());
        QVERIFY(window->isVisible());
        QCOMPARE(window->status->text(), QStringLiteral("Wait for the operation to finish or stop the scan."));
    }

    // The close waits for the stop; a stop that fails asks, and the refusal keeps the window.
    void closingWaitsForLed()
    {
        window->ledTarget.ip = TestKit::loopbackAddress();
        window->ledDevice.ip = window->ledTarget.ip;
        window->show();
        bool asked = false;
        whenModal([&asked](QWidget *modal) {
            asked = true;
            modal->close();
        });
        // The first close is turned down but remembered in closeAfterLed; once the failed stop has
        // been answered with a refusal, the flag must be cleared, or a later operation could close
        // the window.
        QVERIFY(!window->close());
        QVERIFY(window->closeAfterLed);
        QTRY_VERIFY(asked);
        QTRY_VERIFY(!window->busy);
        QVERIFY(!window->closeAfterLed);
        QVERIFY(window->isVisible());
    }

    void closingWritesSettingsAndEndsVisit()
    {
        QEventLoop loop;
        auto visit = std::make_unique<Window>(profile->path(), &loop, nullptr);
        QVERIFY(!visit->hub);
        visit->settings.setValue(QStringLiteral("probe"), 7);
        visit->show();
        // Posted, so that the close happens inside loop.exec(); closing has to end that loop with
        // code 0.
        QTimer::singleShot(0, visit.get(), [&visit] { visit->close(); });
        // Ends the loop with 1 if the close does not, so a failure shows up after five seconds
        // instead of hanging.
        QTimer::singleShot(5000, &loop, [&loop] { loop.exit(1); });
        QCOMPARE(loop.exec(), 0);
        // The visit window still exists here, so the value reached the saved settings without help
        // from its destructor.
        QCOMPARE(saved(QStringLiteral("probe")).toInt(), 7);
    }

    void destructionWaitsForPool()
    {
        QAtomicInt finished(0);
        QSemaphore started;
        window->run(
            QStringLiteral("Slow"),
            [&] {
                started.release();
                QThread::msleep(300);
                finished = 1;
            },
            [] {});
        QVERIFY(started.tryAcquire(1, 5000));
        // The task is still in its 300 ms sleep and writes to locals of this test. If the
        // destructor returned early, finished would still read 0.
        window.reset();
        QCOMPARE(finished.loadRelaxed(), 1);
    }
};

QUILBEX_WIDGET_TEST_MAIN(TestWindowRun)
#include "test_windowrun.moc"
