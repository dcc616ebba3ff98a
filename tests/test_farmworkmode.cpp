// Work-mode changes on a simulated farm on a private LAN of the test's own (network
// namespaces built by the farm harness, real ARP): clicks on the Work mode cells, the change
// on the miners and the rescan, and a miner whose MAC changed after the scan.
// Skips where namespaces cannot be made.
#include "devicetable.h"
#include "farmharness.h"
#include "firstrunkit.h"
#include "scantestkit.h"
#include "testkit.h"
#include "window.h"
#include "workmodekit.h"

#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <curl/curl.h>

#include <memory>

namespace {

const QString antminer = QStringLiteral("10.78.0.10");
const QString whatsminer = QStringLiteral("10.78.0.11");

} // namespace

// One farm, one window and one first scan serve the whole class, so state carries over from slot
// to slot in declaration order. modeCellsChangeTheMiners leaves the Antminer in Sleep and the
// WhatsMiner in Low, and changedMinerWritesNothing starts from there.
class TestFarmWorkMode : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> profile;
    // Declared after profile, so that the temporary directory outlives the window that was opened
    // on it.
    std::unique_ptr<Window> window;
    FarmHarness::Farm simulated;

    // The wait watches only the scanning flag, so it relies on scanStart having raised that flag
    // before it returns. False means the scan was still running after 60 seconds.
    bool scan()
    {
        window->scanStart(QStringList());
        return until([this] { return !window->scanning; }, 60000);
    }

    // Finds the row by the exact text of its address cell and gives -1 when there is none. Callers
    // look the row up again after each rescan instead of keeping a number.
    int row(const QString &ip) const
    {
        for (int r = 0; r < window->table->rowCount(); ++r)
            if (window->table->item(r, DeviceTable::ip)->text() == ip)
                return r;
        return -1;
    }

    // A miner without a row gives an empty string, which fails the callers' startsWith checks
    // instead of reading a cell that does not exist.
    QString mode(const QString &ip) const
    {
        const int r = row(ip);
        return r >= 0 ? window->table->item(r, DeviceTable::mode)->text() : QString();
    }

    // Clicks the miner's Work mode cell and plays the user until the change and its rescan end.
    void clickMode(const QString &ip, User &user)
    {
        const int r = row(ip);
        QVERIFY(r >= 0);
        window->table->selectRow(r);
        // The signal is emitted directly, without a mouse event, so the cell need not be scrolled
        // into view.
        emit window->table->cellClicked(r, DeviceTable::mode);
        // A message has to come first. The flags alone could both be down before the change has
        // begun, and the second wait would then end at once.
        QVERIFY(until([&] { return !user.messages.isEmpty(); }, 30000));
        QVERIFY(until([this] { return !window->busy && !window->scanning; }, 60000));
    }

    // Targets of the POST requests the Antminer's panel has received since the farm started. The
    // list is cumulative, so a test compares it before and after a click, not with an empty list.
    QStringList cgiWrites()
    {
        QStringList out;
        for (const Sim::HttpRequest &r : simulated.simulator()->panel(antminer)->requests())
            if (r.method == "POST")
                out << QString::fromLatin1(r.target);
        return out;
    }

private slots:
    void initTestCase()
    {
        // Runs before the window and the farm are made, because both must live inside the
        // namespace. A non-empty result is the reason it could not be set up and becomes the skip
        // text.
        const QString why = FarmHarness::enterServed({antminer, whatsminer}, QStringLiteral("10.78.0.2"), 24);
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        QString error;
        QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
        const FarmHarness::Miner s19 = FarmHarness::controlledS19(antminer);
        FarmHarness::Miner m30;
        m30.address = whatsminer;
        m30.profile = QStringLiteral("whatsminer-api2");
        m30.control = true;
        QVERIFY2(simulated.start({s19, m30}, &error), qPrintable(error));

        profile = std::make_unique<QTemporaryDir>();
        // The settings are written before the window is constructed on the same directory. English
        // is fixed because the tests compare whole English messages.
        ScanTestKit::setFarmValue(profile->path(), QStringLiteral("setup"), true);
        ScanTestKit::setFarmValue(profile->path(), QStringLiteral("lang"), QStringLiteral("en"));
        ScanTestKit::setFarmValue(profile->path(), QStringLiteral("targets"), QStringLiteral("10.78.0.10-11"));
        window = std::make_unique<Window>(profile->path(), nullptr, nullptr);
        window->vault.logins.insert(QStringLiteral("Antminer"), Login{QStringLiteral("root"), QStringLiteral("root")});
        // A WhatsMiner has two logins, one for its web panel and one for its API, each under its
        // own key.
        window->vault.logins.insert(QStringLiteral("WhatsMiner"),
                                    Login{QStringLiteral("admin"), QStringLiteral("Panel-Pass1")});
        window->vault.logins.insert(QStringLiteral("WhatsMiner API"),
                                    Login{QStringLiteral("super"), QStringLiteral("Farm-Pass1")});
        window->resize(1366, 768);
        window->show();
        QVERIFY(scan());
        QCOMPARE(window->devices.size(), 2);
    }

    void cleanupTestCase()
    {
        // Deferred deletions normally wait for an event loop to run them; here they are delivered
        // by hand while the window still exists. The window then goes before the farm it talks to.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window.reset();
        simulated.stop();
        curl_global_cleanup();
    }

    void modeCellsChangeTheMiners_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("pick");
        // Each row uses its own miner, so both can start from Normal although the first row's
        // change is not undone.
        QTest::newRow("Antminer to Sleep") << antminer << "Normal" << "Sleep";
        QTest::newRow("WhatsMiner to Low") << whatsminer << "Normal" << "Low";
    }

    void modeCellsChangeTheMiners()
    {
        QFETCH(QString, ip);
        QFETCH(QString, before);
        QFETCH(QString, pick);
        QVERIFY2(mode(ip).startsWith(before), qPrintable(mode(ip)));
        User user(pick, true);
        clickMode(ip, user);
        // The whole list is compared, so a second message would fail the test as well as a wrong
        // one.
        QCOMPARE(user.messages, QStringList{ip + "\nCommand accepted. Check readings after startup."});
        // clickMode has waited for the rescan, so this is the table's text after it, not the one
        // from before the click.
        QVERIFY2(mode(ip).startsWith(pick), qPrintable(mode(ip)));
    }

    // A miner that is no longer the one scanned: nothing is asked of its panels.
    void changedMinerWritesNothing_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("change");
        QTest::newRow("WhatsMiner, another model") << whatsminer << "model";
        QTest::newRow("WhatsMiner, another MAC in its replies") << whatsminer << "mac";
        // Kept last: the interface's new MAC is not put back, while the WhatsMiner rows restore
        // their replies.
        QTest::newRow("Antminer, another MAC on its interface") << antminer << "mac";
    }

    void changedMinerWritesNothing()
    {
        QFETCH(QString, ip);
        QFETCH(QString, change);
        QString error;
        const QByteArray mac = FarmHarness::macOf(whatsminer).toUpper().toLatin1();
        const QByteArray other = "02:77:0A:4E:00:98";
        if (ip == antminer)
            QVERIFY2(FarmHarness::setMac(antminer, QStringLiteral("02:77:0a:4e:00:99"), &error), qPrintable(error));
        else if (change == QLatin1String("model"))
            QVERIFY(simulated.rewrite(whatsminer, "M30S++", "M31S+"));
        else
            QVERIFY(simulated.rewrite(whatsminer, mac, other));
        // The Antminer's own mode change may already be in this list, so it is taken as a
        // baseline.
        const QStringList writes = cgiWrites();
        User user(QStringLiteral("Normal"), true);
        clickMode(ip, user);
        // The refusal comes before any choice of mode is offered, and its message carries no
        // address, unlike the one for an accepted command.
        QVERIFY(!user.menuShown);
        QCOMPARE(user.messages, QStringList{"Device or mode changed. Scan again."});
        QCOMPARE(cgiWrites(), writes);
        // The WhatsMiner is itself again for the next row.
        if (ip == whatsminer)
            QVERIFY(change == QLatin1String("model") ? simulated.rewrite(whatsminer, "M31S+", "M30S++")
                                                     : simulated.rewrite(whatsminer, other, mac));
    }
};

QUILBEX_WIDGET_TEST_MAIN(TestFarmWorkMode)
#include "test_farmworkmode.moc"
