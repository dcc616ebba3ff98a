// The first run as a user goes through it, on a simulated farm on a private LAN of the
// test's own (network namespaces built by the farm harness): the picker offers the LAN this
// PC is on, the login or view only, the first scan, the demo and back, and a site visit to
// another farm, all read through the program's own telemetry read. Skips where namespaces
// cannot be made.
#include "farmharness.h"
#include "firstrunkit.h"
#include "lanpicker.h"
#include "localnet.h"
#include "testkit.h"
#include "window.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

const QString home = QStringLiteral("10.78.0.10");
const QString whatsMiner = QStringLiteral("10.78.0.11");
const QString avalon = QStringLiteral("10.78.0.12");

QString address(int n)
{
    return QStringLiteral("10.78.0.") + QString::number(n);
}

} // namespace

class TestFirstRunFarm : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> profile;
    std::unique_ptr<Window> window;
    FarmHarness::Farm simulated;

    // The program as started for the first time: no settings, the real network lister.
    void open()
    {
        QSettings ini(profile->path() + QStringLiteral("/farm.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("lang"), QStringLiteral("en"));
        ini.sync();
        window = std::make_unique<Window>(profile->path(), nullptr, &LocalNet::choices);
    }

    bool scanned() { return until([this] { return !window->scanning; }, 60000); }

    // The requests that carried a login: a web panel request with an Authorization header,
    // or an API command naming the user or a password.
    int loginsSent()
    {
        int count = authorized();
        for (Sim::Miner *miner : simulated.simulator()->miners()) {
            const QList<Sim::Request> requests = miner->requests();
            for (const Sim::Request &request : requests)
                count += request.raw.contains("password") || request.raw.contains("\"root\"");
        }
        return count;
    }

    // The web panel's requests with an Authorization header.
    int authorized()
    {
        int count = 0;
        const QVector<Sim::HttpRequest> panel = simulated.simulator()->panel(home)->requests();
        for (const Sim::HttpRequest &request : panel)
            count += !request.authorization.isEmpty();
        return count;
    }

    int panelRequests() { return simulated.simulator()->panel(home)->requests().size(); }

private slots:
    void initTestCase()
    {
        if (!FarmHarness::entered())
            QSKIP("network namespaces cannot be made here");
    }

    void init()
    {
        profile = std::make_unique<QTemporaryDir>();
        QVector<FarmHarness::Miner> miners(3);
        miners[0].address = home;
        miners[0].profile = QStringLiteral("antminer-s19");
        miners[0].webLogin = QStringLiteral("ok");
        miners[1].address = whatsMiner;
        miners[1].profile = QStringLiteral("whatsminer-api3");
        miners[2].address = avalon;
        miners[2].profile = QStringLiteral("avalon");
        QString error;
        QVERIFY2(simulated.start(miners, &error), qPrintable(error));
    }

    void cleanup()
    {
        if (window)
            until([this] { return !window->scanning; }, 60000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window.reset();
        simulated.stop();
        profile.reset();
    }

    void connectWithLogin()
    {
        open();
        // The LAN of this PC, offered with its range and chosen at once.
        LanPicker *picker = findPicker<LanPicker>(window.get());
        QVERIFY(picker);
        QCOMPARE(picker->combo->count(), 2);
        QVERIFY2(picker->combo->itemText(1).endsWith(QStringLiteral("   10.78.0.1/28")),
                 qPrintable(picker->combo->itemText(1)));
        QCOMPARE(picker->combo->currentIndex(), 1);
        QCOMPARE(window->addressEdit->toPlainText(), QStringLiteral("10.78.0.2-10.78.0.14"));
        QCOMPARE(picker->hint->text(), QStringLiteral("Range detected in Linux. Use the button below to start the scan."));

        QTest::keyClicks(window->userEdit, QStringLiteral("root"));
        QTest::keyClicks(window->passwordEdit, QStringLiteral("root"));
        buttonIn(window.get(), QStringLiteral("Connect and scan"))->click();
        QVERIFY(window->scanning);
        QVERIFY(scanned());
        QCOMPARE(window->table->rowCount(), 3);
        QStringList ips;
        for (const Device &d : qAsConst(window->devices))
            ips << d.ip;
        ips.sort();
        QCOMPARE(ips, QStringList({home, whatsMiner, avalon}));
        QVERIFY(authorized() > 0); // the Antminer's web panel was read with the login
        QCOMPARE(window->settings.value(QStringLiteral("targets")).toString(), QStringLiteral("10.78.0.2-10.78.0.14"));
        QVERIFY(QFile::exists(profile->path() + QStringLiteral("/credentials.dpapi")));
    }

    // Even with logins saved earlier, view only sends none of them.
    void viewOnlySendsNoLogin()
    {
        Vault saved(profile->path());
        QVERIFY(saved.save({{QStringLiteral("Default"), Login{QStringLiteral("root"), QStringLiteral("root")}}}, true));
        const QByteArray credentials = TestKit::readFile(saved.path);
        open();
        QTest::keyClicks(window->userEdit, QStringLiteral("root"));
        QTest::keyClicks(window->passwordEdit, QStringLiteral("root"));
        buttonIn(window.get(), QStringLiteral("View only"))->click();
        QVERIFY(scanned());
        QCOMPARE(window->table->rowCount(), 3);
        QCOMPARE(loginsSent(), 0);
        QCOMPARE(TestKit::readFile(saved.path), credentials);
    }

    void demoAndBack()
    {
        open();
        window->addressEdit->setPlainText(QStringLiteral("10.78.0.10, 10.78.0.11-12"));
        buttonIn(window.get(), QStringLiteral("Explore demo"))->click();
        QCOMPARE(window->table->rowCount(), Farm::example().size());
        buttonIn(window.get(), QStringLiteral("Exit demo"))->click();
        QCOMPARE(window->addressEdit->toPlainText(), QStringLiteral("10.78.0.10\n10.78.0.11-12"));
        for (Sim::Miner *miner : simulated.simulator()->miners())
            QVERIFY(miner->requests().isEmpty());
        QCOMPARE(panelRequests(), 0);
    }

    // The home farm is the Antminer; the visit scans the other two miners.
    void siteVisitScansAnotherFarm()
    {
        open();
        window->addressEdit->setPlainText(home);
        QTest::keyClicks(window->userEdit, QStringLiteral("root"));
        QTest::keyClicks(window->passwordEdit, QStringLiteral("root"));
        buttonIn(window.get(), QStringLiteral("Connect and scan"))->click();
        QVERIFY(scanned());
        QCOMPARE(window->table->rowCount(), 1);
        window->settings.sync();
        const QByteArray ini = TestKit::readFile(profile->path() + QStringLiteral("/farm.ini"));
        const QByteArray credentials = TestKit::readFile(profile->path() + QStringLiteral("/credentials.dpapi"));

        QString folder;
        QStringList visited;
        auto *poll = new QTimer(this);
        poll->setInterval(5);
        connect(poll, &QTimer::timeout, this, [&, poll] {
            auto *visit = dynamic_cast<Window *>(QApplication::activeModalWidget());
            if (!visit || !visit->isVisible())
                return;
            poll->stop();
            folder = visit->profileDir;
            visit->addressEdit->setPlainText(whatsMiner + QStringLiteral("\n") + avalon);
            buttonIn(visit, QStringLiteral("View only"))->click();
            until([visit] { return !visit->scanning; }, 60000);
            for (const Device &d : qAsConst(visit->devices))
                visited << d.ip;
            buttonIn(visit, QStringLiteral("End visit"))->click();
        });
        poll->start();
        window->visitSite();
        delete poll;

        visited.sort();
        QCOMPARE(visited, QStringList({whatsMiner, avalon}));
        QVERIFY(!folder.isEmpty());
        QVERIFY(!QFileInfo::exists(folder));
        window->settings.sync();
        QCOMPARE(TestKit::readFile(profile->path() + QStringLiteral("/farm.ini")), ini);
        QCOMPARE(TestKit::readFile(profile->path() + QStringLiteral("/credentials.dpapi")), credentials);
        QCOMPARE(window->table->rowCount(), 1);
        QCOMPARE(window->devices.first().ip, home);
    }
};

int main(int argc, char *argv[])
{
    TestKit::isolateHome();
    // A /28 LAN: this PC at .1, three miners at .10 to .12, every other address refuses.
    QStringList addresses;
    for (int n = 2; n <= 14; ++n)
        addresses << address(n);
    QString error;
    if (!FarmHarness::enter(addresses, QStringLiteral("10.78.0.1"), 28, &error))
        std::fprintf(stderr, "farm harness: %s\n", error.toLocal8Bit().constData());
    int result = 0;
    {
        QApplication app(argc, argv);
        app.setAttribute(Qt::AA_Use96Dpi, true);
        TestFirstRunFarm test;
        QTEST_SET_MAIN_SOURCE_PATH
        result = QTest::qExec(&test, argc, argv);
    }
    FarmHarness::leave();
    return result;
}

#include "test_firstrunfarm.moc"
