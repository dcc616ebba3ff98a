// The scan of a whole simulated farm on a private LAN of the test's own (network namespaces
// built by the farm harness): 40 miners of mixed brands, each on its own interface and MAC,
// read through the window's scan and the program's own telemetry read.
// Skips where namespaces cannot be made.
#include "farmharness.h"
#include "scantestkit.h"
#include "testkit.h"
#include "window.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>

namespace {

const QString subnet = QStringLiteral("10.77.0.");
// 43 addresses in three parts: .10 to .48, then .49 on its own, then .50 to .52, where farm() puts
// no miner. main() creates the same 43, so the two must be changed together.
const QString targets = QStringLiteral("10.77.0.10-48, 10.77.0.49, 10.77.0.50-52");

// Used by position together with profileRates, so both lists need the same order and length. The
// tests count on it: .10 is the first Antminer, .12 and .13 are the two WhatsMiners and .16 is the
// L7.
const char *const profiles[] = {"antminer-s19", "antminer-s19-zero-based", "whatsminer-api2", "whatsminer-api3",
                                "avalon",       "cgminer",                 "antminer-l7",     "antminer-z15"};

// The live rates (TH/s) the profiles report; the L7 counts apart as Scrypt, the Z15 reports none.
const double profileRates[] = {90.0125, 140.1, 111.80000025, 265.5, 81.0, 1.24, -1, -1};

QString address(int n)
{
    return subnet + QString::number(n);
}

// Miners at .10 to .49, the profiles in turn; the Antminer at .10 refuses the web login.
QVector<FarmHarness::Miner> farm(int latencyMs = 0)
{
    QVector<FarmHarness::Miner> miners;
    for (int i = 0; i < 40; ++i) {
        FarmHarness::Miner miner;
        miner.address = address(10 + i);
        miner.profile = QLatin1String(profiles[i % 8]);
        miner.latencyMs = latencyMs;
        // Only the Antminer profiles are given a web login state. Just index 0 is rejected; .18
        // has the same profile and accepts, so the refusal belongs to one miner and not to a
        // model.
        if (miner.profile.startsWith(QLatin1String("antminer")))
            miner.webLogin = i == 0 ? QStringLiteral("rejected") : QStringLiteral("ok");
        miners << miner;
    }
    return miners;
}

// The -1 entries are raised to 0 so that they do not lower the sum. Each profile occurs five times
// among the 40 miners: 5 × 689.6525 gives about 3448.26 TH/s, the figure expected in the window.
double expectedRate()
{
    double sum = 0;
    for (int i = 0; i < 40; ++i)
        sum += qMax(0.0, profileRates[i % 8]);
    return sum;
}

} // namespace

// A test starts the simulated farm, opens a window over a fresh profile folder and scans. It may
// then start a changed farm and scan again with the same window, which is how the tests compare
// what is kept with what is replaced.
class TestFarmScan : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> profile;
    std::unique_ptr<Window> window;
    FarmHarness::Farm simulated;

    // The settings are written before the Window is built, so that it finds the setup done, the
    // language chosen and the targets in place. The Antminer login goes straight into the window's
    // vault, so the scan has something to offer to the web panels.
    void open(const char *language = "en")
    {
        ScanTestKit::setFarmValue(profile->path(), QStringLiteral("setup"), true);
        ScanTestKit::setFarmValue(profile->path(), QStringLiteral("lang"), QLatin1String(language));
        ScanTestKit::setFarmValue(profile->path(), QStringLiteral("targets"), targets);
        window = std::make_unique<Window>(profile->path(), nullptr, nullptr);
        window->vault.logins.insert(QStringLiteral("Antminer"), Login{QStringLiteral("root"), QStringLiteral("root")});
        window->resize(1366, 768);
    }

    void start(const QVector<FarmHarness::Miner> &miners)
    {
        QString error;
        QVERIFY2(simulated.start(miners, &error), qPrintable(error));
    }

    // Starts a scan with no list of its own, which covers the targets saved by open(). qWait keeps
    // the event loop running, so the scan can progress while this waits. Returns false if it is
    // still going after 60 seconds.
    bool scan()
    {
        window->scanStart(QStringList());
        QElapsedTimer clock;
        clock.start();
        while (window->scanning && clock.elapsed() < 60000)
            QTest::qWait(20);
        return !window->scanning;
    }

    // The pointer leads into the window's own list and may not outlive the next scan, which can
    // replace the entries. Look the device up again after scanning, or copy what is needed first,
    // as movedMiner() does with the MAC.
    const Device *device(const QString &ip) const
    {
        for (const Device &d : qAsConst(window->devices))
            if (d.ip == ip)
                return &d;
        return nullptr;
    }

    // Finds the row by the address text in column 2, so the checks do not depend on how the table
    // is sorted.
    int row(const QString &ip) const
    {
        for (int r = 0; r < window->table->rowCount(); ++r)
            if (window->table->item(r, 2)->text() == ip)
                return r;
        return -1;
    }

    // A missing row gives an empty string, so the comparison in the test fails instead of a null
    // item being read.
    QString cell(const QString &ip, int column) const
    {
        const int r = row(ip);
        return r >= 0 ? window->table->item(r, column)->text() : QString();
    }

    // Check history is stored by MAC, not by address, so the MAC is looked up in the inventory
    // first. The newest entry stands first, and everything up to its first blank is cut off,
    // leaving the result such as "ok" or "lost".
    QString lastCheck(const QString &ip)
    {
        const QString mac = window->settings.value(QStringLiteral("inventory/") + ip + QStringLiteral("/mac")).toString();
        const QStringList checks =
            window->settings.value(QStringLiteral("links/") + mac + QStringLiteral("/checks")).toStringList();
        return checks.isEmpty() ? QString() : checks.first().section(QLatin1Char(' '), 1);
    }

    // Requests the web panel of a miner got from this farm's start on.
    int panelRequests(const QString &ip)
    {
        const Sim::HttpMiner *panel = simulated.simulator()->panel(ip);
        // -1 means that there is no panel at this address. It must differ from 0, which
        // wholeFarm() expects from a panel that exists but was left alone.
        return panel ? panel->requests().size() : -1;
    }

    void screenshot(const QString &name)
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTest::qWait(50);
        const QString folder = QStringLiteral(QUILBEX_BINARY_DIR "/screenshots");
        QDir().mkpath(folder);
        QVERIFY(window->grab().save(folder + QLatin1Char('/') + name));
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips all tests of the class. This is where a failed
        // FarmHarness::enter() in main() takes effect.
        if (!FarmHarness::entered())
            QSKIP("network namespaces cannot be made here");
    }

    // A new folder for each test, so no inventory or history carries over from the one before.
    void init() { profile = std::make_unique<QTemporaryDir>(); }

    void cleanup()
    {
        // Pages replaced by a rebuild are deleted later: let that happen before the window goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The window goes first, while the farm it talks to and the folder with its settings still
        // exist.
        window.reset();
        simulated.stop();
        profile.reset();
    }

    void wholeFarm()
    {
        start(farm());
        open();
        QVERIFY(scan());
        QCOMPARE(window->devices.size(), 40);
        QCOMPARE(window->table->rowCount(), 40);
        QCOMPARE(window->kpiValues.at(0)->text(), QStringLiteral("40 / 40"));
        QCOMPARE(window->kpiValues.at(1)->text(), Farm::metric(expectedRate(), 2));
        // The peak the farm recorded must stay at 24 or below, and the next line asks for at least
        // 2, so a scan that reads one miner after another fails too.
        QVERIFY2(simulated.highWater() <= 24, qPrintable(QString::number(simulated.highWater())));
        QVERIFY(simulated.highWater() >= 2);

        // Every miner has its own MAC, from its replies or from the neighbour table.
        QSet<QString> macs;
        for (const Device &d : qAsConst(window->devices))
            macs.insert(d.mac);
        // Two miners sharing a MAC would make the set smaller than 40.
        QCOMPARE(macs.size(), 40);
        // The window keeps MACs without colons while the harness writes them with colons, so these
        // are removed before comparing.
        QCOMPARE(device(address(10))->mac, FarmHarness::macOf(address(10)).remove(QLatin1Char(':')));

        // Efficiency and health as the table shows them.
        QCOMPARE(cell(address(12), 3), QStringLiteral("WhatsMiner M30S++"));
        QCOMPARE(cell(address(12), 14), QStringLiteral("31.1"));
        QCOMPARE(cell(address(12), 6), QStringLiteral("350  ·  205"));
        QCOMPARE(cell(address(13), 14), QStringLiteral("20.3"));
        QCOMPARE(cell(address(13), 6), QStringLiteral("264  ·  350"));
        QCOMPARE(cell(address(11), 14), QStringLiteral("—"));
        QCOMPARE(cell(address(16), 7), QStringLiteral("0.009500"));
        QCOMPARE(cell(address(10), 17), QStringLiteral("Login rejected"));
        QCOMPARE(cell(address(11), 17), QStringLiteral("Readable"));
        // A refused web login does not make the check a failure: the miner answered, and its
        // history says ok.
        QCOMPARE(lastCheck(address(10)), QStringLiteral("ok"));
        QVERIFY(window->status->text().contains(QStringLiteral("Login rejected")));

        screenshot(QStringLiteral("dashboard-en.png"));
        window->language(true);
        QCOMPARE(window->table->rowCount(), 40);
        screenshot(QStringLiteral("dashboard-ru.png"));
        // Back to English, because the texts compared below are English.
        window->language(false);

        // Second scan: the miner typed alone (.49) is gone; the refused web login is withheld.
        QVector<FarmHarness::Miner> without = farm();
        // The last miner is .49, the address that stands alone in the targets. Nothing answers
        // there in the second scan, yet its row must stay, marked offline and with the MAC learned
        // before.
        without.removeLast();
        start(without);
        QVERIFY(scan());
        QCOMPARE(window->devices.size(), 40);
        const Device *gone = device(address(49));
        QVERIFY(gone && !gone->online);
        QCOMPARE(gone->mac, FarmHarness::macOf(address(49)).remove(QLatin1Char(':')));
        QCOMPARE(cell(address(49), 6), QStringLiteral("Offline"));
        QCOMPARE(lastCheck(address(49)), QStringLiteral("lost"));
        QCOMPARE(window->kpiValues.at(0)->text(), QStringLiteral("39 / 40"));
        // The request count begins with the second farm, so 0 means that the login refused in the
        // first scan was not offered again. The check on .11 below shows that other panels are
        // still asked.
        QCOMPARE(panelRequests(address(10)), 0);
        QCOMPARE(cell(address(10), 17), QStringLiteral("Login rejected"));
        QVERIFY(panelRequests(address(11)) > 0);
        QVERIFY(window->settings.value(QStringLiteral("events/en")).toStringList().at(0).endsWith(
            QStringLiteral("No reply   10.77.0.49")));
    }

    void movedMiner()
    {
        start(farm());
        open();
        QVERIFY(scan());
        const QString mac = device(address(12))->mac;
        QCOMPARE(mac, FarmHarness::macOf(address(12)).remove(QLatin1Char(':')));

        // The WhatsMiner of .12 now answers at the empty slot .50, its replies naming its MAC.
        QVector<FarmHarness::Miner> moved = farm();
        // Index 2 is the miner at .12. It gets a new address but keeps the MAC belonging to .12,
        // and this pair is what lets the program recognise it as moved.
        FarmHarness::Miner miner = moved.takeAt(2);
        miner.address = address(50);
        miner.mac = FarmHarness::macOf(address(12));
        moved << miner;
        start(moved);
        QVERIFY(scan());
        const Device *now = device(address(50));
        QVERIFY(now && now->online);
        QCOMPARE(now->mac, mac);
        // The access result does not travel with the miner; at the new address it starts as not
        // checked.
        QCOMPARE(now->access, Device::notChecked);
        QVERIFY(!device(address(12)));
        QVERIFY(!window->settings.contains(QStringLiteral("inventory/10.77.0.12/mac")));
        QCOMPARE(window->settings.value(QStringLiteral("inventory/10.77.0.50/mac")).toString(), mac);
        QCOMPARE(window->settings.value(QStringLiteral("inventory/10.77.0.50/model")).toString(),
                 QStringLiteral("WhatsMiner M30S++"));
        // One check from each scan: the history follows the MAC and continues across the change of
        // address.
        QCOMPARE(window->settings.value(QStringLiteral("links/") + mac + QStringLiteral("/checks")).toStringList().size(), 2);
        QCOMPARE(window->devices.size(), 40);
    }

    void stopMidScan()
    {
        start(farm());
        open();
        QVERIFY(scan());
        const QVector<Device> before = window->devices;
        // Writes pending settings to disk, so that the bytes read next are the complete state
        // after the first scan.
        window->settings.sync();
        QFile file(profile->path() + QStringLiteral("/farm.ini"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray saved = file.readAll();
        file.close();

        // The same miners, now answering 150 ms late, so that the scan is still running when the
        // button is pressed.
        start(farm(150));
        window->scanStart(QStringList());
        QTRY_VERIFY(window->scanDone >= 3);
        window->scanButton->click();
        // A second press is not possible while the stop is pending, and the scan may take a moment
        // to end, hence the longer wait below.
        QVERIFY(!window->scanButton->isEnabled());
        QCOMPARE(window->scanButton->text(), QStringLiteral("Stopping…"));
        QTRY_VERIFY_WITH_TIMEOUT(!window->scanning, 30000);
        // Fewer addresses done than listed shows that the scan really ended early and did not just
        // run to its end.
        QVERIFY(window->scanDone < window->scanList.size());
        QCOMPARE(window->devices.size(), before.size());
        QCOMPARE(window->table->rowCount(), 40);
        QCOMPARE(window->status->text(), QStringLiteral("Scan stopped. Previous readings retained."));
        window->settings.sync();
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file must be the same byte for byte: a stopped scan may not leave partial results in
        // the settings.
        QCOMPARE(file.readAll(), saved);
    }
};

int main(int argc, char *argv[])
{
    TestKit::isolateHome();
    QStringList addresses;
    for (int n = 10; n <= 52; ++n)
        addresses << address(n);
    QString error;
    // A network namespace belongs to the thread that enters it and is inherited by threads created
    // later, so this comes before QApplication. A failure is only printed here, and initTestCase()
    // then skips the tests.
    if (!FarmHarness::enter(addresses, QStringLiteral("10.77.0.1"), 24, &error))
        std::fprintf(stderr, "farm harness: %s\n", error.toLocal8Bit().constData());
    int result = 0;
    {
        QApplication app(argc, argv);
        // Fixes the logical resolution, so the screenshots do not vary with the display settings.
        app.setAttribute(Qt::AA_Use96Dpi, true);
        TestFarmScan test;
        QTEST_SET_MAIN_SOURCE_PATH
        result = QTest::qExec(&test, argc, argv);
    }
    // Application and test object end with the block above, so nothing of theirs is still using
    // the network when it is taken down.
    FarmHarness::leave();
    return result;
}

#include "test_farmscan.moc"
