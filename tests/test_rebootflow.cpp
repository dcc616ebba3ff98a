// The reboot of the selected miners through the device menu against simulated Antminers:
// the power-limit refusal, the confirmation, the batch that stops at the first failure, the
// result message and the activity log.
#include "antfarmkit.h"
#include "devicetable.h"
#include "firstrunkit.h"
#include "testkit.h"
#include "windowtestkit.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMessageBox>
#include <QTableWidget>
#include <QtTest>

// Cases put three simulated miners into a window's device list and send the reboot either through
// the device menu or by calling reboot() directly. They then read three things: the texts of the
// message boxes, the requests the panels recorded and the event list in the settings. A case calls
// open() first, because farm and devices are filled there, and arms whatever will answer a box
// before it starts the reboot. init() and cleanup() run around each data row, so no farm or window
// carries over.
class TestRebootFlow : public QObject {
    Q_OBJECT

    WindowFixture f;
    std::unique_ptr<AntFarm> farm;
    // The list as it was at the start of the case. swapMac(1) later changes the simulated miner
    // but not this copy or the window's, and that difference is what the "changed" row relies on.
    QVector<Device> devices;

    Window &window() { return *f.window; }

    void open(bool russian = false)
    {
        farm = std::make_unique<AntFarm>();
        QString error;
        QVERIFY2(farm->start(3, &error), qPrintable(error + " (port 80 needs root)"));
        devices = farm->devices();
        for (const Device &d : devices)
            QVERIFY2(d.online && !d.mac.isEmpty(), qPrintable(d.ip));
        // Both settings are written before f.open(), so the window finds them when it opens.
        f.set(QStringLiteral("setup"), true);
        f.set(QStringLiteral("lang"), russian ? QStringLiteral("ru") : QStringLiteral("en"));
        f.open();
        // This login has to match the panels. The "login refused" row breaks the match by giving
        // panel 1 another password.
        window().vault.logins.insert(QStringLiteral("Antminer"), Login{QStringLiteral("root"), QStringLiteral("root")});
        window().devices = devices;
        // The refresh comes between the new device list and the selection, since selectRows()
        // needs the rows to be in the table.
        window().refresh(false);
        selectRows(window(), farm->ips);
        // Drops what the panels have recorded during the setup, so that a case can ask for an
        // empty request list where the reboot must not have reached a miner.
        for (int i = 0; i < 3; ++i)
            farm->panel(i).clearRequests();
    }

    // Chooses the reboot entry of the menu.
    void chooseReboot()
    {
        const QString text = window().russian ? QStringLiteral("Перезагрузить выбранные…") : QStringLiteral("Reboot selected…");
        // Registered before actions() opens the menu, because the handler has to act while that
        // menu is up. It finds the entry by its text in the window's language; with the entry
        // missing or disabled nothing is triggered, and the case fails later for want of its
        // messages.
        const auto opened = whenMenu([&](QMenu *m) {
            for (QAction *action : m->actions())
                if (action->text() == text && action->isEnabled())
                    action->trigger();
            m->close();
        });
        window().actions(QPoint(40, 40));
        // Proves that a menu appeared, not that the entry was found in it.
        QVERIFY(*opened);
    }

    int reboots(int i) { return farm->calls(i, "/cgi-bin/reboot.cgi"); }

    // Reads the English list even when the window is Russian: allAccepted() expects "Reboot
    // requested" in both languages. The newest event comes first.
    QStringList events() const { return f.window->settings.value(QStringLiteral("events/en")).toStringList(); }

    QString addresses() const
    {
        QStringList out;
        for (const Device &d : devices)
            out << d.ip;
        return out.join(QStringLiteral(", "));
    }

private slots:
    void init() { f.fresh(); }

    void cleanup()
    {
        // The window goes before the farm, so it cannot ask a miner that is already gone.
        f.discard();
        farm.reset();
    }

    void allAccepted_data() { languageRows(); }
    void allAccepted()
    {
        QFETCH(bool, russian);
        open(russian);
        // Has to exist before the reboot starts. With true it accepts the confirmation, with false
        // it declines it.
        MessageCatcher answers(true);
        chooseReboot();
        // The first text is the confirmation, the second the result. busy is checked as well, so
        // the counts below are read after the batch has ended.
        QVERIFY(until([&] { return answers.texts.size() == 2 && !window().busy; }));
        QCOMPARE(answers.texts.at(0),
                 (russian ? QStringLiteral("Перезагрузка прервёт добычу на выбранных ASIC (3).")
                          : QStringLiteral("Reboot will interrupt mining on the selected ASICs (3)."))
                     + QStringLiteral("\n\n") + addresses());
        const QString accepted = russian ? QStringLiteral("   Запрос принят") : QStringLiteral("   Request accepted");
        QCOMPARE(answers.texts.at(1), devices.at(0).ip + accepted + '\n' + devices.at(1).ip + accepted + '\n'
                                          + devices.at(2).ip + accepted + QStringLiteral("\n\n")
                                          + (russian ? QStringLiteral("Выполните опрос после запуска, чтобы проверить связь.")
                                                     : QStringLiteral("Scan after startup to check connectivity.")));
        QCOMPARE(answers.icons.at(1), QMessageBox::Information);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(reboots(i), 1);
        // One event for each miner. The batch runs 0, 1, 2 and the newest is first, so first()
        // belongs to miner 2.
        QCOMPARE(events().size(), 3);
        QVERIFY(events().first().endsWith(devices.at(2).ip + QStringLiteral("   Reboot requested")));
        // No scan follows.
        QVERIFY(!window().scanning);
    }

    void refusedConfirmationSendsNothing()
    {
        open();
        MessageCatcher answers(false);
        chooseReboot();
        QVERIFY(until([&] { return !answers.texts.isEmpty(); }));
        // Gives a request or a second box that should not come the time to show up; the checks
        // below would otherwise pass too early.
        QTest::qWait(50);
        QCOMPARE(answers.texts.size(), 1);
        for (int i = 0; i < 3; ++i)
            QVERIFY(farm->panel(i).requests().isEmpty());
    }

    void stopsAtTheFirstFailure_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("text");
        QTest::newRow("no answer") << "silent" << "The ASIC did not respond.";
        QTest::newRow("changed") << "mac" << "Device or settings changed. Refresh first.";
        QTest::newRow("login refused") << "login" << "Login rejected. Check the Access profile.";
    }
    // The second of three fails: the first is rebooted, the third left alone.
    void stopsAtTheFirstFailure()
    {
        QFETCH(QString, failure);
        QFETCH(QString, text);
        open();
        // The fault is set after open(), which insists on three miners online with a MAC. Panels 0
        // and 2 stay as they were.
        if (failure == QLatin1String("silent"))
            farm->setPanel(1, [](Sim::HttpPanel &p) { p.fault = Sim::HttpPanel::Fault::silent; });
        else if (failure == QLatin1String("login"))
            farm->setPanel(1, [](Sim::HttpPanel &p) { p.password = QStringLiteral("other"); });
        else
            farm->swapMac(1);
        MessageCatcher answers(true);
        chooseReboot();
        QVERIFY(until([&] { return answers.texts.size() == 2 && !window().busy; }));
        // One line for each miner in batch order: accepted, the reason of the failure, skipped;
        // then a blank line and the advice to scan.
        QCOMPARE(answers.texts.at(1), devices.at(0).ip + QStringLiteral("   Request accepted\n") + devices.at(1).ip
                                          + QStringLiteral("   ") + text + '\n' + devices.at(2).ip
                                          + QStringLiteral("   Skipped\n\nScan after startup to check connectivity."));
        QCOMPARE(reboots(0), 1);
        QVERIFY(!farm->asked(1, "/cgi-bin/reboot.cgi"));
        // A changed MAC is noticed before any HTTP request goes to the miner. The other two rows
        // may leave requests at panel 1, though none for the reboot.
        if (failure == QLatin1String("mac"))
            QVERIFY(farm->panel(1).requests().isEmpty());
        QVERIFY(farm->panel(2).requests().isEmpty());
        // The skipped miner logs nothing, so there are two events for three miners, with the
        // failure on top as the newer one.
        QCOMPARE(events().size(), 2);
        QVERIFY(events().at(0).endsWith(devices.at(1).ip + QStringLiteral("   Reboot not confirmed")));
        QVERIFY(events().at(1).endsWith(devices.at(0).ip + QStringLiteral("   Reboot requested")));
    }

    // The power limit is named before the gate would speak (here: an LED location).
    void powerLimitFirst()
    {
        open();
        // An entry for the address is enough, its value stays empty. The limit and the LED target
        // are both set here, so the single message shows which check comes first.
        window().energy.members.insert(devices.at(0).ip, {});
        window().ledTarget.ip = devices.at(0).ip;
        MessageCatcher answers(true);
        window().reboot(devices);
        QCOMPARE(answers.texts, QStringList{QStringLiteral("Turn off the power limit before rebooting.")});
        window().energy.members.clear();
        // With the limit gone the LED target alone still stops the reboot.
        window().reboot(devices);
        QCOMPARE(answers.texts.last(), QStringLiteral("Stop LED location first."));
        window().ledTarget.ip.clear();
        for (int i = 0; i < 3; ++i)
            QVERIFY(farm->panel(i).requests().isEmpty());
    }

    void screenshots_data() { languageRows(); }
    void screenshots()
    {
        QFETCH(bool, russian);
        open(russian);
        window().show();
        window().resize(1366, 768);
        QTRY_COMPARE(window().size(), QSize(1366, 768));
        QVERIFY(QTest::qWaitForWindowExposed(&window()));
        int shots = 0;
        QStringList cut;
        // Arms a handler for the next modal box, so it is called before the step that opens the
        // box. name and accept are copied because the handler runs after this lambda has returned;
        // shots and cut belong to the test and outlive it.
        const auto shoot = [&](const QString &name, bool accept) {
            whenModal([&, name, accept](QWidget *modal) {
                cut << cutLabels(modal);
                shots += saveScreenshot(modal, name, russian);
                auto *box = qobject_cast<QMessageBox *>(modal);
                for (QAbstractButton *button : box->buttons())
                    if (!accept || box->buttonRole(button) == QMessageBox::AcceptRole)
                        return button->click();
            });
        };
        shoot(QStringLiteral("reboot-confirm"), true);
        chooseReboot();
        QVERIFY(until([&] { return shots == 1; }));
        // Armed once the first box has been handled, so that it meets the result and not the
        // confirmation again.
        shoot(QStringLiteral("reboot-result"), true);
        QVERIFY(until([&] { return shots == 2 && !window().busy; }));
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(", "))));
    }
};

QUILBEX_WIDGET_TEST_MAIN(TestRebootFlow)
#include "test_rebootflow.moc"
