// LED location through the device menu against simulated Antminers: the start and its
// confirmation, the stop by time, by the link, behind a running operation and at the
// window's close, and the refusal of other operations meanwhile.
#include "antfarmkit.h"
#include "devicetable.h"
#include "firstrunkit.h"
#include "minerlocator.h"
#include "testkit.h"
#include "windowtestkit.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTableWidget>
#include <QtTest>

#include <atomic>

// A location is active while window().ledTarget.ip is filled, and the checks compare that field
// with what the simulated panel does. Tests that need miners call open(), which builds a farm of
// two and selects the first; ledError and menuEntry open the window without a farm.
class TestLedLocation : public QObject {
    Q_OBJECT

    WindowFixture f;
    // Stays null in tests that call openWindow() alone, so it may be used only after open().
    std::unique_ptr<AntFarm> farm;
    // An index here is also the farm's panel number and the row number given to select().
    QVector<Device> devices;

    Window &window() { return *f.window; }

    // The settings are stored before f.open(), so the window finds them when it starts.
    void openWindow(bool russian)
    {
        f.set(QStringLiteral("setup"), true);
        f.set(QStringLiteral("lang"), russian ? QStringLiteral("ru") : QStringLiteral("en"));
        f.open();
    }

    void open(bool russian = false)
    {
        farm = std::make_unique<AntFarm>();
        QString error;
        QVERIFY2(farm->start(2, &error), qPrintable(error + " (port 80 needs root)"));
        devices = farm->devices();
        for (const Device &d : devices)
            QVERIFY2(d.online && !d.mac.isEmpty(), qPrintable(d.ip));
        openWindow(russian);
        // Stored under the brand's name; start() checks that this user ends up in the target.
        window().vault.logins.insert(QStringLiteral("Antminer"), Login{QStringLiteral("root"), QStringLiteral("root")});
        // A minute keeps the timer from ending a location in the middle of a test;
        // startAndStopByTime shortens it.
        window().ledInterval = 60000;
        // The devices are put into the window directly, so no scan has to run; refresh() comes
        // before select() so that the rows are there to be found.
        window().devices = devices;
        window().refresh(false);
        select({0});
    }

    // Selects by address, so the order of the table's rows does not matter.
    void select(const QVector<int> &rows)
    {
        QStringList addresses;
        for (const int i : rows)
            addresses << devices.at(i).ip;
        selectRows(window(), addresses);
    }

    // The menu's entries as shown, disabled ones in brackets; chooses the entry text if given.
    QStringList menu(const QString &choose = QString())
    {
        QStringList shown;
        // The handler is set up before window().actions() is called and closes the menu itself, so
        // that nobody has to click for the call to come back.
        const auto opened = whenMenu([&](QMenu *m) {
            for (QAction *action : m->actions()) {
                if (action->isSeparator())
                    continue;
                shown << (action->isEnabled() ? action->text() : QLatin1Char('(') + action->text() + QLatin1Char(')'));
                if (action->text() == choose)
                    action->trigger();
            }
            m->close();
        });
        window().actions(QPoint(40, 40));
        return shown;
    }

    // Compared for equality in menu(), double blanks included; a text that differs chooses nothing
    // and the waiting test fails.
    QString locateText()
    {
        return window().russian ? QStringLiteral("Найти ASIC  •  LED на 3 минуты")
                                : QStringLiteral("Locate ASIC  •  LED for 3 minutes");
    }

    // Starts a location on the first miner through the menu, confirming it.
    void start()
    {
        MessageCatcher answers(true);
        menu(locateText());
        // Waiting for busy to end as well matters, because the callers go on to start another
        // operation or the stop.
        QVERIFY(until([&] { return !window().ledTarget.ip.isEmpty() && !window().busy; }));
        QVERIFY(farm->panel(0).blinking());
        QCOMPARE(window().ledTarget.ip, devices.at(0).ip);
        QCOMPARE(window().ledTarget.user, QStringLiteral("root"));
    }

    bool idle() { return !window().busy; }

    // Newest entry first: after a stop, first() is the stop and no longer the start.
    QStringList events() const { return f.window->settings.value(QStringLiteral("events/en")).toStringList(); }

private slots:
    void init() { f.fresh(); }

    // The window goes before the farm, so it is not left talking to miners that are already gone.
    void cleanup()
    {
        f.discard();
        farm.reset();
    }

    void ledError_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        const QString unconfirmed = QStringLiteral("Change not confirmed. Check status before retrying.");
        // 0, 5 and 7 share the cautious text: without a clear reason the LEDs may or may not have
        // changed.
        QTest::newRow("0") << 0 << unconfirmed;
        QTest::newRow("1") << 1 << "LED control unavailable.";
        QTest::newRow("2") << 2 << "WhatsMiner API writes are disabled.";
        QTest::newRow("3") << 3 << "Check login and LED permissions.";
        QTest::newRow("4") << 4 << "Firmware rejected the request.";
        QTest::newRow("5") << 5 << unconfirmed;
        QTest::newRow("7") << 7 << unconfirmed;
    }
    void ledError()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        openWindow(false);
        QCOMPARE(window().ledError(code), text);
    }

    void menuEntry_data()
    {
        QTest::addColumn<QString>("brand");
        QTest::addColumn<int>("apiSwitch");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("entry");
        QTest::newRow("Antminer") << "Antminer" << -1 << 1 << "Locate ASIC  •  LED for 3 minutes";
        QTest::newRow("two selected") << "Antminer" << -1 << 2 << "(Locate ASIC  •  LED for 3 minutes)";
        QTest::newRow("WhatsMiner writes on") << "WhatsMiner" << 1 << 1 << "Locate ASIC  •  LED for 3 minutes";
        QTest::newRow("WhatsMiner writes off") << "WhatsMiner" << 0 << 1 << "(LED  •  API writes disabled)";
        // The API wording wins over the count of selected miners, whose own entry would be the
        // bracketed locate text.
        QTest::newRow("writes off, several") << "WhatsMiner" << 0 << 2 << "(LED  •  API writes disabled)";
    }
    void menuEntry()
    {
        QFETCH(QString, brand);
        QFETCH(int, apiSwitch);
        QFETCH(int, selected);
        QFETCH(QString, entry);
        openWindow(false);
        QVector<Device> list{ScanTestKit::s19(QStringLiteral("10.0.0.5"), QStringLiteral("aabbcc000005")),
                             ScanTestKit::s19(QStringLiteral("10.0.0.6"), QStringLiteral("aabbcc000006"))};
        // Just the first device becomes a WhatsMiner; with two selected, the second stays as s19()
        // made it.
        if (brand == QLatin1String("WhatsMiner")) {
            list[0].brand = brand;
            list[0].model = QStringLiteral("WhatsMiner M30S++");
            list[0].apiSwitch = apiSwitch;
        }
        devices = list;
        window().devices = list;
        window().refresh(false);
        select(selected == 1 ? QVector<int>{0} : QVector<int>{0, 1});
        QVERIFY2(menu().contains(entry), qPrintable(menu().join(QStringLiteral(" | "))));
    }

    // A confirmed start shows the stop link, logs, and the shortened interval stops it.
    void startAndStopByTime()
    {
        open();
        start();
        QVERIFY(!window().ledLink->isHidden());
        QCOMPARE(window().ledLink->text(), QStringLiteral("Stop LED • ") + devices.at(0).ip);
        QVERIFY(window().ledTimer.isActive());
        QVERIFY(events().first().endsWith(devices.at(0).ip + QStringLiteral("   LED locate")));
        QVERIFY(menu().contains(QStringLiteral("(Reboot selected…)")));
        // A new ledInterval does not touch a timer already running, so the timer is started again
        // with 1 ms.
        window().ledInterval = 1;
        window().ledTimer.start(window().ledInterval);
        QVERIFY(until([&] { return window().ledTarget.ip.isEmpty() && idle(); }));
        QVERIFY(!farm->panel(0).blinking());
        QVERIFY(!!window().ledLink->isHidden());
        QVERIFY(events().first().endsWith(devices.at(0).ip + QStringLiteral("   Stop LED requested")));
    }

    void refusedConfirmationSendsNothing()
    {
        open();
        // Earlier requests are dropped so that the emptiness check below counts what follows from
        // here.
        farm->panel(0).clearRequests();
        MessageCatcher answers(false);
        menu(locateText());
        QVERIFY(until([&] { return !answers.texts.isEmpty(); }));
        QCOMPARE(answers.texts.first(), QStringLiteral("Blink the LEDs on %1 for 3 minutes?").arg(devices.at(0).ip));
        // Nothing can be waited for when nothing should happen, so a short pause gives a wrongly
        // sent request time to arrive.
        QTest::qWait(50);
        QVERIFY(farm->panel(0).requests().isEmpty());
        QVERIFY(window().ledTarget.ip.isEmpty());
    }

    // While the LEDs blink every other operation is refused, with nothing sent.
    void otherOperationsRefused()
    {
        open();
        start();
        farm->panel(1).clearRequests();
        MessageCatcher answers(true);
        // Called directly because the menu entry is disabled during a location; the operation has
        // to refuse by itself. The single message shows that it does so before asking for a
        // confirmation.
        window().reboot({devices.at(1)});
        QCOMPARE(answers.texts, QStringList{QStringLiteral("Stop LED location first.")});
        QVERIFY(farm->panel(1).requests().isEmpty());
        QVERIFY(!window().busy);
    }

    // A start that went out but was not confirmed still activates the location, and warns.
    void unconfirmedStartActivates()
    {
        open();
        farm->setPanel(0, [](Sim::HttpPanel &p) {
            p.blinkCode = QByteArray();
            p.blinkShown = Sim::HttpPanel::BlinkShown::text;
        });
        MessageCatcher answers(true);
        menu(locateText());
        // The first text is the question whether to blink, the second the warning.
        QVERIFY(until([&] { return answers.texts.size() == 2; }));
        QCOMPARE(answers.texts.at(1), QStringLiteral("Change not confirmed. Check status before retrying."));
        QVERIFY(until([&] { return idle(); }));
        QCOMPARE(window().ledTarget.ip, devices.at(0).ip);
        QVERIFY(!window().ledLink->isHidden());
    }

    // A miner that is not the one shown is not touched.
    void changedDeviceNotStarted()
    {
        open();
        farm->swapMac(0);
        farm->panel(0).clearRequests();
        MessageCatcher answers(true);
        menu(locateText());
        QVERIFY(until([&] { return answers.texts.size() == 2; }));
        // The start ends before the web panel is asked: the same-device check fails, which gives
        // the text of code 1.
        QCOMPARE(answers.texts.at(1), QStringLiteral("LED control unavailable."));
        QVERIFY(farm->panel(0).requests().isEmpty());
        QVERIFY(window().ledTarget.ip.isEmpty());
    }

    // A stop asked for while another operation runs waits for it, then restores.
    void stopWaitsForARunningTask()
    {
        open();
        start();
        // The task polls this flag from a worker thread, hence the atomic, and holds its own
        // reference to it.
        auto release = std::make_shared<std::atomic<bool>>(false);
        bool done = false;
        window().run(QStringLiteral("Test task"), [release] { while (!*release) QThread::msleep(2); },
                     [&done] { done = true; });
        farm->panel(0).clearRequests();
        // Slow the same-device read so the stop's title can be seen.
        Sim::Faults slow;
        slow.delayMs = 400;
        farm->sim.miner(devices.at(0).ip)->setFaults(4028, slow);
        window().ledLink->setEnabled(true);
        window().stopLed();
        QVERIFY(window().ledStopPending);
        QTest::qWait(100);
        QVERIFY(farm->panel(0).requests().isEmpty());
        QVERIFY(farm->panel(0).blinking());
        QCOMPARE(window().status->text(), QStringLiteral("Test task"));
        *release = true;
        QVERIFY(until([&] { return window().status->text() == QStringLiteral("Restoring LED…"); }));
        // The task's finishing callback has run by the time the stop shows its title, so the two
        // operations did not overlap.
        QVERIFY(done);
        QVERIFY(until([&] { return window().ledTarget.ip.isEmpty() && idle(); }));
        QVERIFY(!farm->panel(0).blinking());
        QVERIFY(!window().ledStopPending);
    }

    // A stop that fails keeps the location, and its three-minute timer does not start again.
    void failedStopKeepsTarget()
    {
        open();
        start();
        farm->setPanel(0, [](Sim::HttpPanel &p) { p.fault = Sim::HttpPanel::Fault::silent; });
        MessageCatcher answers(true);
        window().stopLed();
        QVERIFY(until([&] { return !answers.texts.isEmpty() && idle(); }));
        QCOMPARE(answers.texts, QStringList{QStringLiteral("LED restore not confirmed. Try Stop LED again.")});
        QCOMPARE(window().ledTarget.ip, devices.at(0).ip);
        // The user ends the location through the link from here on, as no timer will try again.
        QVERIFY(!window().ledTimer.isActive());
        QVERIFY(!window().ledLink->isHidden());
        // The miner answers again: the link's stop ends it.
        farm->setPanel(0, [](Sim::HttpPanel &) {});
        window().ledLink->click();
        QVERIFY(until([&] { return window().ledTarget.ip.isEmpty() && idle(); }));
    }

    void closeWaitsForTheStop_data()
    {
        QTest::addColumn<bool>("answers");
        QTest::addColumn<bool>("closeAnyway");
        QTest::newRow("stop confirmed") << true << false;
        QTest::newRow("not confirmed, stay") << false << false;
        QTest::newRow("not confirmed, close anyway") << false << true;
    }
    void closeWaitsForTheStop()
    {
        QFETCH(bool, answers);
        QFETCH(bool, closeAnyway);
        open();
        window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&window()));
        start();
        if (!answers)
            farm->setPanel(0, [](Sim::HttpPanel &p) { p.fault = Sim::HttpPanel::Fault::silent; });
        MessageCatcher replies(closeAnyway);
        // The first close is refused and remembered in closeAfterLed; the window closes itself
        // once the stop is confirmed or the user agrees.
        QVERIFY(!window().close());
        QVERIFY(window().closeAfterLed);
        // A confirmed stop shows no message, so only the other two rows wait for one.
        QVERIFY(until([&] { return idle() && (answers || !replies.texts.isEmpty()); }));
        QTest::qWait(20);
        if (!answers)
            QCOMPARE(replies.texts, QStringList{QStringLiteral("LED restore not confirmed. Close anyway?")});
        // The rest follows from this one value. With no confirmation and the answer to stay, the
        // window remains, the target is kept for another stop, closeAfterLed is cleared and no
        // stop is logged.
        const bool closed = answers || closeAnyway;
        QCOMPARE(window().isVisible(), !closed);
        QCOMPARE(window().ledTarget.ip.isEmpty(), closed);
        QCOMPARE(window().closeAfterLed, closed);
        QCOMPARE(events().first().endsWith(QStringLiteral("   Stop LED requested")), closed);
    }

    void screenshots_data() { languageRows(); }
    void screenshots()
    {
        QFETCH(bool, russian);
        open(russian);
        window().show();
        window().resize(1366, 768);
        // The window system may apply a resize later, so the size is awaited before the
        // screenshot.
        QTRY_COMPARE(window().size(), QSize(1366, 768));
        QVERIFY(QTest::qWaitForWindowExposed(&window()));
        // Filled inside the handler and checked after it, because a failing QVERIFY in the lambda
        // would leave the lambda and not the test.
        bool shot = false;
        QStringList cut;
        QString text;
        whenModal([&](QWidget *modal) {
            cut = cutLabels(modal);
            shot = saveScreenshot(modal, QStringLiteral("led-confirm"), russian);
            text = qobject_cast<QMessageBox *>(modal)->text();
            qobject_cast<QMessageBox *>(modal)->close();
        });
        menu(locateText());
        QVERIFY(until([&] { return shot; }));
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(", "))));
        QCOMPARE(text, (russian ? QStringLiteral("Включить мигание LED на 3 минуты для %1?")
                                : QStringLiteral("Blink the LEDs on %1 for 3 minutes?"))
                           .arg(devices.at(0).ip));
    }
};

QUILBEX_WIDGET_TEST_MAIN(TestLedLocation)
#include "test_ledlocation.moc"
