/*
 * Drives the address dialog of a Window that runs on a temporary profile, with fakes in place of
 * the device reader and the adapter list. Each test starts with open, which stores the targets,
 * builds the window and scans until two devices are in the table. withDialog then passes the modal
 * dialog to a lambda that reads or edits it and has to end it, by a reject or by a successful
 * save; most results are copied out there and compared once the dialog is gone. The fakes' state
 * is shared between tests, so init sets it anew before each run, and cleanup lets scanning finish
 * before anything is destroyed.
 */
#include "fakereader.h"
#include "firstrunkit.h"
#include "lanpicker.h"
#include "testkit.h"
#include "visuals.h"
#include "window.h"
#include "windowtestkit.h"

#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using FakeReader::miner;

class TestNetworkDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> profile;
    // Window gets this as a raw pointer, so it must live longer than the window. It stays null
    // unless open() is asked for a visit.
    std::unique_ptr<QEventLoop> visit;
    std::unique_ptr<Window> window;

    // The targets cover three addresses, .1, .2 and .9, but init() gives answers for .1 and .9
    // only, hence the two devices expected at the end.
    void open(bool russian = false, bool visitWindow = false)
    {
        QSettings ini(profile->path() + QStringLiteral("/farm.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("setup"), true);
        ini.setValue(QStringLiteral("lang"), russian ? QStringLiteral("ru") : QStringLiteral("en"));
        ini.setValue(QStringLiteral("targets"), QStringLiteral("192.168.80.1-2,192.168.80.9"));
        // The keys must be on disk before the Window is built on the same profile.
        ini.sync();
        if (visitWindow)
            visit = std::make_unique<QEventLoop>();
        window = std::make_unique<Window>(profile->path(), visit.get(), &FakeNetworks::list);
        // Has to be in place before scan(), whose reads go through it.
        window->readDevice = &FakeReader::read;
        QVERIFY(scan());
        QCOMPARE(window->devices.size(), 2);
    }

    // Starts a scan only when none is running, then waits for the end. After a save it therefore
    // waits for the scan that the save began and does not start a second one.
    bool scan()
    {
        if (!window->scanning)
            window->scanStart(QStringList());
        return until([this] { return !window->scanning; });
    }

    // Opens the dialog; handle gets it once it shows and must close it.
    void withDialog(const std::function<void(QDialog *)> &handle)
    {
        // Must be arranged before showNetwork(), which returns only after the dialog has closed;
        // the other way round nothing would be there to close it.
        whenModal([handle](QWidget *modal) { handle(qobject_cast<QDialog *>(modal)); });
        window->showNetwork();
    }

    static QPlainTextEdit *box(QDialog *dialog) { return dialog->findChild<QPlainTextEdit *>(QStringLiteral("addressList")); }

    // Finds the button by its label in either language, since open() can start the window in both.
    static QPushButton *save(QDialog *dialog)
    {
        const QList<QPushButton *> buttons = dialog->findChildren<QPushButton *>();
        for (QPushButton *button : buttons)
            if (button->text() == QLatin1String("Save and scan") || button->text() == QStringLiteral("Сохранить и сканировать"))
                return button;
        return nullptr;
    }

private slots:
    void init()
    {
        profile = std::make_unique<QTemporaryDir>();
        QVERIFY(profile->isValid());
        FakeReader::reset();
        // Assigned afresh for each run because tests change this list: one alters the adapter's
        // address, another appends a second network.
        FakeNetworks::now() = {FakeNetworks::network(QStringLiteral("Wi-Fi"), QStringLiteral("192.168.1.20"), 24,
                                                     QStringLiteral("192.168.1.2-192.168.1.19\n192.168.1.21-192.168.1.254"),
                                                     true)};
        // Index 11 is the last digit of these addresses, which gives the two miners the distinct
        // values a0b1c2d3e4f1 and a0b1c2d3e4f9. It works for a one-digit last octet only.
        for (const char *ip : {"192.168.80.1", "192.168.80.9"})
            FakeReader::answer(QLatin1String(ip), {miner(QLatin1String(ip), QStringLiteral("a0b1c2d3e4f") + QLatin1Char(ip[11]))});
    }

    void cleanup()
    {
        // window is null if the test stopped before open() built it. Several tests return while a
        // scan is still running, and that scan must end before the window goes.
        if (window)
            scan();
        // The window goes first, as it points to the visit loop and keeps its settings in the
        // profile directory, which QTemporaryDir deletes with itself.
        window.reset();
        visit.reset();
        profile.reset();
    }

    // Looking and cancelling must change nothing: the stored comma list is shown one entry per
    // line, and after the reject no scan runs and the table is as before.
    void contents()
    {
        open();
        QString title;
        QStringList labels;
        QString text;
        QString accessible;
        int index = -1;
        withDialog([&](QDialog *dialog) {
            title = dialog->windowTitle();
            for (const QLabel *label : dialog->findChildren<QLabel *>())
                labels << label->text();
            text = box(dialog)->toPlainText();
            accessible = box(dialog)->accessibleName();
            index = findPicker<LanPicker>(dialog)->combo->currentIndex();
            dialog->reject();
        });
        QCOMPARE(title, QStringLiteral("ASIC addresses"));
        QVERIFY(labels.contains(QStringLiteral("Home network")));
        QVERIFY(labels.contains(QStringLiteral("One IP or range per line. Up to 1024 addresses.")));
        QCOMPARE(text, QStringLiteral("192.168.80.1-2\n192.168.80.9"));
        QCOMPARE(accessible, title);
        QCOMPARE(index, 0); // no automatic choice in the dialog
        QVERIFY(!window->scanning);
        QCOMPARE(window->devices.size(), 2);
    }

    void siteNetworkInAVisit()
    {
        // The second argument hands the window an event loop, which makes this a visit; the label
        // then speaks of the site's network where contents() finds the home network.
        open(true, true);
        QStringList labels;
        QString title;
        withDialog([&](QDialog *dialog) {
            title = dialog->windowTitle();
            for (const QLabel *label : dialog->findChildren<QLabel *>())
                labels << label->text();
            dialog->reject();
        });
        QCOMPARE(title, QStringLiteral("Адреса ASIC"));
        QVERIFY(labels.contains(QStringLiteral("Сеть на объекте")));
        QVERIFY(labels.contains(QStringLiteral("По одному IP или диапазону в строке. До 1024 адресов.")));
    }

    void saveAndScan_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("tableKept");
        // Separators do not make a list different: the typed semicolon ends up as the stored
        // comma, so the rows stay in the table.
        QTest::newRow("same list") << "192.168.80.1-2; 192.168.80.9" << "192.168.80.1-2,192.168.80.9" << true;
        // The same three addresses in another order do count as a new list, and the table is
        // emptied.
        QTest::newRow("other list") << "192.168.80.9\n192.168.80.1-2" << "192.168.80.9,192.168.80.1-2" << false;
    }

    void saveAndScan()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(bool, tableKept);
        open();
        // Slow answers keep the scan started by Save running long enough for the checks right
        // after the dialog to see it.
        FakeReader::state().delayMs = 100;
        window->monitorUnit = 1000;
        // Monitoring is requested before the save, so that the interval of 0 expected afterwards
        // is not just that of a window which never had it on.
        window->setMonitor(300);
        QVERIFY(scan());
        withDialog([&](QDialog *dialog) {
            box(dialog)->setPlainText(typed);
            save(dialog)->click();
        });
        QCOMPARE(window->monitor.interval(), 0);
        QVERIFY(window->scanning);
        QCOMPARE(window->devices.size(), tableKept ? 2 : 0);
        QCOMPARE(window->targets, stored);
        QCOMPARE(window->settings.value(QStringLiteral("targets")).toString(), stored);
        QVERIFY(scan());
        QCOMPARE(window->devices.size(), 2);
    }

    void badListKeepsTheDialogOpen_data()
    {
        QTest::addColumn<QString>("typed");
        // One public address refuses the whole list, although the first line is valid by itself.
        QTest::newRow("public") << "192.168.80.1\n8.8.8.8";
        // Four full blocks of 256 plus one address make 1025, one above the limit.
        QTest::newRow("1025 addresses") << "10.0.0.1-10.0.4.1";
        // Just 12 addresses, .250 to .255 and .0 to .5, so it is the step from 10.0 to 10.1 that
        // gets it refused and not its size.
        QTest::newRow("across a /16") << "10.0.255.250-10.1.0.5";
        QTest::newRow("other separators") << "192.168.80.1|192.168.80.2";
        QTest::newRow("empty") << "";
    }

    void badListKeepsTheDialogOpen()
    {
        QFETCH(QString, typed);
        open();
        // Writes out pending settings first, so the bytes read next are a true baseline. The
        // second sync further down does the same, so that a change made by the refused save would
        // show in the file.
        window->settings.sync();
        const QByteArray ini = TestKit::readFile(profile->path() + QStringLiteral("/farm.ini"));
        const int reads = FakeReader::state().calls.size();
        MessageCatcher messages;
        bool stayed = false;
        withDialog([&](QDialog *dialog) {
            box(dialog)->setPlainText(typed);
            save(dialog)->click();
            // Must be sampled before the reject, which hides the dialog in any case.
            stayed = dialog->isVisible();
            dialog->reject();
        });
        QVERIFY(stayed);
        QCOMPARE(messages.texts, QStringList{QStringLiteral("Enter one private IPv4 address or range per line, such as "
                                                            "192.168.0.1-254. Up to 1024 addresses per scan.")});
        QCOMPARE(window->targets, QStringLiteral("192.168.80.1-2,192.168.80.9"));
        QCOMPARE(window->devices.size(), 2);
        QVERIFY(!window->scanning);
        window->settings.sync();
        QCOMPARE(TestKit::readFile(profile->path() + QStringLiteral("/farm.ini")), ini);
        QCOMPARE(FakeReader::state().calls.size(), reads);
    }

    void changedConnectionCancels()
    {
        open();
        bool stayed = false;
        QString left;
        QString hint;
        withDialog([&](QDialog *dialog) {
            LanPicker *picker = findPicker<LanPicker>(dialog);
            // Entry 0 stands for no choice, so 1 is the first network, and choosing it copies its
            // ranges into the box.
            picker->choose(1);
            QCOMPARE(box(dialog)->toPlainText(), FakeNetworks::now().first().ranges);
            // Changed while the dialog is open, with the ranges left alone: a different adapter
            // address is enough to cancel the save, empty the box and ask for a new choice.
            FakeNetworks::now()[0].ip = QStringLiteral("192.168.1.77"); // the adapter got another address
            save(dialog)->click();
            stayed = dialog->isVisible();
            left = box(dialog)->toPlainText();
            hint = picker->hint->text();
            dialog->reject();
        });
        QVERIFY(stayed);
        QVERIFY(left.isEmpty());
        QCOMPARE(hint, QStringLiteral("Connection changed. Scan cancelled. Select a network again."));
        QCOMPARE(window->targets, QStringLiteral("192.168.80.1-2,192.168.80.9"));
        QVERIFY(!window->scanning);
    }

    void chosenNetworkIsScanned()
    {
        open();
        withDialog([&](QDialog *dialog) {
            findPicker<LanPicker>(dialog)->choose(1);
            save(dialog)->click();
        });
        // The line break between the two ranges is stored as a comma.
        QCOMPARE(window->targets, QStringLiteral("192.168.1.2-192.168.1.19,192.168.1.21-192.168.1.254"));
        QVERIFY(scan());
        QCOMPARE(FakeReader::calls(QStringLiteral("192.168.1.100")).size(), 1);
        // The adapter's own address lies in the gap between the ranges, so it is never read, while
        // .100 is read exactly once.
        QCOMPARE(FakeReader::calls(QStringLiteral("192.168.1.20")).size(), 0);
    }

    // Calls selectNetwork() directly, without the dialog's own check. The public address leaves
    // nothing to scan, and both targets and table must survive.
    void selectNetworkIgnoresAListWithoutAddresses()
    {
        open();
        window->selectNetwork(QStringLiteral("8.8.8.8"));
        QCOMPARE(window->targets, QStringLiteral("192.168.80.1-2,192.168.80.9"));
        QCOMPARE(window->devices.size(), 2);
    }

    void selectNetworkLeavesSingleDeviceMode()
    {
        open();
        window->inspectOne(QStringLiteral("192.168.80.9"));
        QVERIFY(scan());
        QCOMPARE(window->devices.size(), 1);
        window->search = QStringLiteral("S19");
        window->filter = 2;
        // Passes the unchanged targets, yet the table is emptied: leaving the single device resets
        // the view even when the list is the same, and the search and filter go with it.
        window->selectNetwork(window->targets);
        QVERIFY(window->singleIp.isEmpty());
        QVERIFY(window->devices.isEmpty());
        QVERIFY(window->search.isEmpty());
        QCOMPARE(window->filter, 0);
    }

    void networkTip()
    {
        open();
        QStringList entries;
        for (int i = 1; i <= 11; ++i)
            entries << QStringLiteral("192.168.80.%1").arg(i);
        window->selectNetwork(entries.join(QLatin1Char(' ')));
        QCOMPARE(window->networkButton->toolTip(),
                 UiKit::plainTip(entries.mid(0, 10).join(QLatin1Char('\n')) + QStringLiteral("\n…")));
        window->selectNetwork(QStringLiteral("192.168.80.1-5, 192.168.80.9"));
        QCOMPARE(window->networkButton->toolTip(), UiKit::plainTip(QStringLiteral("192.168.80.1-5\n192.168.80.9")));
    }

    void screenshots_data()
    {
        languageRows();
    }

    void screenshots()
    {
        QFETCH(bool, russian);
        // Added before the dialog opens, so that its picker has two networks to offer.
        FakeNetworks::now() << FakeNetworks::network(QStringLiteral("Office LAN"), QStringLiteral("10.0.5.7"), 16,
                                                     QStringLiteral("10.0.5.1-10.0.5.6\n10.0.5.8-10.0.5.254"));
        open(russian);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        bool saved = false;
        withDialog([&](QDialog *dialog) {
            // Taken while the dialog is still open; the result is kept and checked only after the
            // reject, so a failed picture cannot leave the dialog open.
            saved = saveScreenshot(dialog, QStringLiteral("network-dialog"), russian);
            dialog->reject();
        });
        QVERIFY(saved);
    }
};

QUILBEX_WIDGET_TEST_MAIN(TestNetworkDialog)
#include "test_networkdialog.moc"
