/*
 * Drives a site visit from a home window and checks that the home profile comes through unchanged.
 * open() prepares a farm with one miner on a temporary profile, with fake readers and networks in
 * place of real ones. visitSite() does not return until the visit window closes, so wholeVisit()
 * arms whenVisit() first and works the visit from a timer. The remaining tests cover the states in
 * which a visit is refused with a message or silently ignored. Fake replies and recorded calls are
 * shared between tests, so init() resets them each time.
 */
#include "fakereader.h"
#include "firstrunkit.h"
#include "testkit.h"
#include "window.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using FakeReader::miner;

namespace {

// Qt's own Russian text of a standard button: present only while the catalogue is installed.
QString cancelText()
{
    // translate() hands back the source text when no installed catalogue has the entry, so
    // "Cancel" in a Russian run means the catalogue is absent.
    return QCoreApplication::translate("QPlatformTheme", "Cancel");
}

// Runs handle on the site-visit window once it is shown; handle must close it.
void whenVisit(const std::function<void(Window *)> &handle)
{
    // Polling is needed because the caller is about to block inside visitSite(); the timer fires
    // from the event loop that runs there.
    auto *poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, handle] {
        // The cast gives null both when nothing is modal and when the modal widget is something
        // else, such as a message box; polling then goes on.
        auto *visit = dynamic_cast<Window *>(QApplication::activeModalWidget());
        if (!visit || !visit->isVisible())
            return;
        // Stopped before handle runs, because handle may process events while it waits and another
        // tick would call it again on the same window. deleteLater() keeps the timer, and the
        // handle stored in its connection, alive until this slot has returned.
        poll->stop();
        poll->deleteLater();
        handle(visit);
    });
    poll->start();
}

} // namespace

class TestSiteVisit : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> profile;
    // Declared after profile, so it is destroyed first and the folder outlives the window that
    // uses it.
    std::unique_ptr<Window> window;

    QString file(const char *name) const { return profile->path() + QLatin1Char('/') + QLatin1String(name); }

    // The home farm: one miner scanned, its login remembered.
    void open(bool russian)
    {
        {
            // The inner block ends this object's life, which writes its values to disk before the
            // window opens the same file.
            QSettings ini(file("farm.ini"), QSettings::IniFormat);
            ini.setValue(QStringLiteral("setup"), true);
            ini.setValue(QStringLiteral("lang"), russian ? QStringLiteral("ru") : QStringLiteral("en"));
            ini.setValue(QStringLiteral("targets"), QStringLiteral("192.168.90.1"));
        }
        Vault home(profile->path());
        QVERIFY(home.save({{QStringLiteral("Default"), Login{QStringLiteral("owner"), QStringLiteral("o")}}}, true));
        window = std::make_unique<Window>(profile->path(), nullptr, &FakeNetworks::list);
        // Replaced before the first scan, so that scan already gets its answers from the fake.
        window->readDevice = &FakeReader::read;
        window->scanStart(QStringList());
        QVERIFY(until([this] { return !window->scanning; }));
        QCOMPARE(window->devices.size(), 1);
        // Flushes pending settings, so a test that reads farm.ini next gets a settled baseline.
        window->settings.sync();
    }

private slots:
    void init()
    {
        // init() runs before each data row as well, so no row sees files left by another.
        profile = std::make_unique<QTemporaryDir>();
        QVERIFY(profile->isValid());
        FakeReader::reset();
        FakeNetworks::now().clear();
        FakeReader::answer(QStringLiteral("192.168.90.1"), {miner(QStringLiteral("192.168.90.1"), QStringLiteral("a0b1c2d3e401"))});
        FakeReader::answer(QStringLiteral("192.168.91.2"), {miner(QStringLiteral("192.168.91.2"), QStringLiteral("a0b1c2d3e402"))});
        FakeReader::answer(QStringLiteral("192.168.91.3"), {miner(QStringLiteral("192.168.91.3"), QStringLiteral("a0b1c2d3e403"))});
    }

    void cleanup()
    {
        // The window goes before its folder, so nothing it writes while closing lands in a deleted
        // directory.
        window.reset();
        profile.reset();
    }

    void wholeVisit_data()
    {
        languageRows();
    }

    // A visit scans another farm on a temporary profile; afterwards the home farm's files and
    // table are as they were, the temporary folder is gone and the catalogue is back.
    void wholeVisit()
    {
        QFETCH(bool, russian);
        open(russian);
        if (russian && cancelText() == QLatin1String("Cancel"))
            QSKIP("Qt's Russian catalogue is not beside the test");
        const QByteArray ini = TestKit::readFile(file("farm.ini"));
        const QByteArray credentials = TestKit::readFile(file("credentials.dpapi"));
        QVERIFY(!credentials.isEmpty());
        // A copy taken before the visit; later changes to window->devices do not reach it.
        const QVector<Device> devices = window->devices;
        // The visit window takes the home window's place and size.
        window->resize(1366, 768);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));

        // The handler only records what it sees and the checks follow after visitSite(). A failing
        // QVERIFY inside the handler would return before the visit is closed and leave visitSite()
        // waiting.
        QString folder;
        bool modal = false;
        bool sameLanguage = false;
        bool rememberHidden = false;
        QStringList labels;
        int visitRows = -1;
        QStringList visitFiles;
        QString webUser;
        bool shot = false;
        whenVisit([&](Window *visit) {
            folder = visit->profileDir;
            modal = visit->windowModality() == Qt::ApplicationModal && visit->visitLoop;
            sameLanguage = visit->russian == russian;
            // Compared here because the visit window is gone once visitSite() returns.
            modal = modal && visit->geometry() == window->geometry();
            // isVisibleTo() tells whether the box itself is hidden, whatever the state of the
            // window around it.
            rememberHidden = !visit->rememberBox->isVisibleTo(visit) && !visit->rememberBox->isChecked();
            for (const QLabel *label : visit->findChildren<QLabel *>())
                labels << label->text();
            shot = saveScreenshot(visit, QStringLiteral("site-visit"), russian);

            visit->addressEdit->setPlainText(QStringLiteral("192.168.91.1-3"));
            visit->userEdit->setText(QStringLiteral("tech"));
            visit->passwordEdit->setText(QStringLiteral("t"));
            buttonIn(visit, russian ? QStringLiteral("Подключить и найти ASIC") : QStringLiteral("Connect and scan"))->click();
            until([visit] { return !visit->scanning; });
            // -1 keeps a missing table apart from an empty one.
            visitRows = visit->table ? visit->table->rowCount() : -1;
            // value(0) gives a default entry if the miner was never read, so the login check below
            // fails without an out-of-range access.
            webUser = FakeReader::calls(QStringLiteral("192.168.91.2")).value(0).login;
            // Written out first, so that farm.ini is on disk when the folder is listed.
            visit->settings.sync();
            visitFiles = QDir(folder).entryList(QDir::Files);
            buttonIn(visit, russian ? QStringLiteral("Завершить выезд") : QStringLiteral("End visit"))->click();
        });
        window->visitSite();

        QVERIFY(modal);
        QVERIFY(sameLanguage);
        QVERIFY(rememberHidden);
        QVERIFY(shot);
        QVERIFY(labels.contains(russian ? QStringLiteral("ВРЕМЕННЫЙ СЕАНС") : QStringLiteral("TEMPORARY SESSION")));
        QVERIFY(labels.contains(russian ? QStringLiteral("На выезде") : QStringLiteral("Site visit")));
        QCOMPARE(visitRows, 2);
        QCOMPARE(webUser, QStringLiteral("tech"));
        QCOMPARE(visitFiles, QStringList{QStringLiteral("farm.ini")}); // the visit's logins stayed in memory
        QVERIFY(!folder.isEmpty());
        // The visit's folder must not lie inside the home profile, or its files would mix with the
        // home farm's.
        QVERIFY(!folder.startsWith(profile->path()));
        QVERIFY(!QFileInfo::exists(folder));

        window->settings.sync();
        // Compares bytes, so even a rewritten key or a changed order of entries would show.
        QCOMPARE(TestKit::readFile(file("farm.ini")), ini);
        QCOMPARE(TestKit::readFile(file("credentials.dpapi")), credentials);
        QCOMPARE(window->devices.size(), devices.size());
        QCOMPARE(window->devices.first().ip, devices.first().ip);
        QCOMPARE(window->table->rowCount(), 1);
        QCOMPARE(window->vault.logins.value(QStringLiteral("Default")).user, QStringLiteral("owner"));
        // The one call is the scan in open(): neither the visit nor the return from it read the
        // home miner again.
        QCOMPARE(FakeReader::calls(QStringLiteral("192.168.90.1")).size(), 1);
        if (russian)
            QCOMPARE(cancelText(), QStringLiteral("Отмена"));
    }

    void refusedWhileMonitoringOrPowerLimit_data()
    {
        QTest::addColumn<bool>("powerLimit");
        QTest::addColumn<bool>("fromMenu");
        QTest::newRow("monitoring") << false << false;
        QTest::newRow("power limit") << true << false;
        QTest::newRow("monitoring, from the Network menu") << false << true;
    }

    void refusedWhileMonitoringOrPowerLimit()
    {
        QFETCH(bool, powerLimit);
        QFETCH(bool, fromMenu);
        open(false);
        // One member in the power limit plan, or a monitoring interval other than zero, is enough
        // for a refusal; the timer itself is not started here.
        if (powerLimit)
            window->energy.members.insert(QStringLiteral("192.168.90.1"), EnergyPlan::Member());
        else
            window->monitor.setInterval(60000);
        // Created after open(), so it holds only what the attempt to start a visit reports.
        MessageCatcher messages;
        if (fromMenu)
            window->findChild<QAction *>(QStringLiteral("siteVisit"))->trigger();
        else
            window->visitSite();
        QCOMPARE(messages.texts,
                 QStringList{QStringLiteral("Turn off home monitoring and the automatic power limit before starting a site visit.")});
        QVERIFY(!dynamic_cast<Window *>(QApplication::activeModalWidget()));
    }

    void ignoredWhenNotIdle_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("scanning") << "scanning";
        QTest::newRow("demo") << "demo";
        QTest::newRow("operation") << "busy";
        QTest::newRow("LED location") << "led";
    }

    void ignoredWhenNotIdle()
    {
        QFETCH(QString, state);
        open(false);
        window->monitor.setInterval(60000); // would be refused with a message if it got that far
        if (state == QLatin1String("scanning")) {
            // The delay keeps the scan running long enough for visitSite() to meet it.
            FakeReader::state().delayMs = 200;
            window->monitor.setInterval(0);
            window->scanStart(QStringList());
            QVERIFY(window->scanning);
        }
        // Both flags are assigned for each row, so a row sets at most its own and the scanning and
        // LED rows leave both false.
        window->demo = state == QLatin1String("demo");
        window->busy = state == QLatin1String("busy");
        if (state == QLatin1String("led"))
            window->ledTarget.ip = QStringLiteral("192.168.90.1");
        MessageCatcher messages;
        window->visitSite();
        // Leaves time for a message that might be shown from the event loop instead of directly.
        QTest::qWait(20);
        QVERIFY(messages.texts.isEmpty());
        // The states are undone and a running scan is awaited, so cleanup() does not destroy a
        // window in the middle of work.
        window->demo = window->busy = false;
        window->ledTarget.ip.clear();
        QVERIFY(until([this] { return !window->scanning; }));
    }

    void noVisitFromAVisit()
    {
        QEventLoop loop;
        // A loop passed as second argument makes this a visit window: it offers the button that
        // ends a visit in place of the one that starts it. No language is saved in this profile,
        // and the texts are expected in Russian.
        window = std::make_unique<Window>(profile->path(), &loop, &FakeNetworks::list);
        QVERIFY(!buttonIn(window.get(), QStringLiteral("На выезде")));
        QVERIFY(buttonIn(window.get(), QStringLiteral("Завершить выезд")));
        MessageCatcher messages;
        window->visitSite();
        QTest::qWait(20);
        QVERIFY(messages.texts.isEmpty());
        QVERIFY(!QApplication::activeModalWidget());
    }
};

QUILBEX_WIDGET_TEST_MAIN(TestSiteVisit)
#include "test_sitevisit.moc"
