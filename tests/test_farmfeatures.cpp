// The whole way from a WhatsMiner with API writes off to control of it, on a simulated farm
// on a private LAN of the test's own (network namespaces, real neighbour table, a real scan):
// the device menu's "Check access", the Available features view, the wizard switching API
// writes on, the miner's own web login stored and the view again with the outcome.
// Skips where namespaces cannot be made.
#include "devicetable.h"
#include "farmharness.h"
#include "firstrunkit.h"
#include "scantestkit.h"
#include "testkit.h"
#include "window.h"
#include "windowtestkit.h"

#include "accesskit.h"

#include <QMenu>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <curl/curl.h>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

const QString appAddress = QStringLiteral("10.84.0.1");
const QString whatsMiner = QStringLiteral("10.84.0.11");
// The same password serves the write API, the web panel and the login put in the vault. It is also
// the one expected under the miner's own entry at the end.
const QString sitePassword = QStringLiteral("Site-Pass7");

// Finds the button by its setupNext property, not by its text, because the text is one of the
// things the test records. Returns null if no button carries the property.
QPushButton *wizardNext(QWidget *wizard)
{
    const QList<QPushButton *> buttons = wizard->findChildren<QPushButton *>();
    for (QPushButton *button : buttons)
        if (button->property("setupNext").toBool())
            return button;
    return nullptr;
}

// A missing label and an empty one both give an empty string. The features view handler relies on
// this to tell the view before the change from the one after it.
QString labelText(QWidget *root, const QString &name)
{
    const QLabel *label = root->findChild<QLabel *>(name);
    return label ? label->text() : QString();
}

} // namespace

// The farm, profile and window are built once in initTestCase, including the first scan. The test
// function then starts from a finished scan with one miner whose API writes are off.
class TestFarmFeatures : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> profile;
    // Declared after the profile, so if both are left to the destructor the window goes before the
    // directory it was opened on.
    std::unique_ptr<Window> window;
    FarmHarness::Farm farm;
    Sim::LuciPanel *panel = nullptr;
    Sim::WhatsMinerWrite *writeApi = nullptr;

private slots:
    void initTestCase()
    {
        // Skipping here also skips the test function, which would otherwise use a window that was
        // never made.
        if (!FarmHarness::entered())
            QSKIP("network namespaces cannot be made here");
        QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
        FarmHarness::Miner m;
        m.address = whatsMiner;
        m.profile = QStringLiteral("whatsminer-api3");
        QString error;
        const bool started = farm.start({m}, &error, [this](Sim::Simulator &sim) {
            Sim::Miner &miner = *sim.miner(whatsMiner);
            // The API reply and the panel both carry the MAC that the harness gives this address,
            // so every source names the same miner. The reply spells it in upper case.
            const QString mac = FarmHarness::macOf(whatsMiner);
            miner.setReply(4433, "get.device.info", Sim::Reply::json(QJsonObject{
                {"code", 0},
                {"msg", QJsonObject{{"network", QJsonObject{{"mac", mac.toUpper()}}},
                                    {"system", QJsonObject{{"api", "3.0.1"}}}, {"miner", QJsonObject{{"type", "M66S_VM20"}}}}}}),
                "network,system,miner");
            Sim::WriteSettings w;
            // The starting state of the whole test: the scan must read it as apiSwitch 0, and only
            // the wizard may change it.
            w.writes = false;
            w.password = sitePassword;
            writeApi = &sim.addWriteApi(miner, w);
            panel = &sim.addLuci(whatsMiner);
            // The settings are read, changed and put back as a whole, so values not named here
            // keep what the panel had.
            Sim::LuciPanel::Settings s = panel->settings();
            s.password = sitePassword;
            s.access.mac = mac;
            AccessKit::otherPages(s);
            panel->setSettings(s);
        });
        QVERIFY2(started, qPrintable(error));

        profile = std::make_unique<QTemporaryDir>();
        // These values go into the profile before the window is constructed on it. English matters
        // because the test compares visible texts and finds menu entries and buttons by them.
        ScanTestKit::setFarmValue(profile->path(), QStringLiteral("setup"), true);
        ScanTestKit::setFarmValue(profile->path(), QStringLiteral("lang"), QStringLiteral("en"));
        ScanTestKit::setFarmValue(profile->path(), QStringLiteral("targets"), whatsMiner);
        window = std::make_unique<Window>(profile->path(), nullptr, nullptr);
        // Stored under the brand name, not for this one miner. The entry under "MAC/" that the
        // test looks for at the end must therefore come from the wizard.
        window->vault.logins.insert(QStringLiteral("WhatsMiner"), Login{QStringLiteral("admin"), sitePassword});
        window->resize(1366, 768);
        window->show();
        window->scanStart(QStringList());
        // The scan goes on after scanStart returns, so the device list may be read only once
        // scanning is false; the wait ends after 60 seconds.
        QVERIFY(until([this] { return !window->scanning; }, 60000));
        QCOMPARE(window->devices.size(), 1);
        QVERIFY(window->devices.first().online);
        QCOMPARE(window->devices.first().apiSwitch, 0);
    }

    void cleanupTestCase()
    {
        // Objects released with deleteLater are deleted now, while the window still exists. The
        // window then goes before the farm it talks to, and curl is cleaned up last.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window.reset();
        farm.stop();
        curl_global_cleanup();
    }

    // Check access → Available features → Set up API writes → the wizard on SETUP → Enable
    // API writes → Apply → the "MAC/" profile → the view titled with the outcome.
    void writesOffToControl()
    {
        // The form used in the vault key: no colons, upper case, as in 001A2B3C4D5E.
        const QString mac = FarmHarness::macOf(whatsMiner).remove(QLatin1Char(':')).toUpper();
        window->table->selectRow(0);
        // Drops the requests made by the scan, so the posts counted at the end belong to this run.
        panel->clearLog();

        // The handlers only record what they see, and the lists are compared after all dialogs
        // have closed.
        QStringList firstRoute, wizardSteps, outcome;
        // This handler serves the view twice. The first time there is no outcome, so it notes the
        // route and starts the wizard; the second time it notes the result and closes the view.
        NamedModals views(QStringLiteral("availableFeatures"), [&](QWidget *modal) {
            auto *view = qobject_cast<QDialog *>(modal);
            // The refresh button is enabled again once the check has finished; labels read earlier
            // could be incomplete.
            QVERIFY(until([view] { return view->findChild<QPushButton *>(QStringLiteral("featureRefresh"))->isEnabled(); },
                          60000));
            if (labelText(view, QStringLiteral("featureOutcome")).isEmpty()) {
                firstRoute << labelText(view, QStringLiteral("featureRoute"));
                // Leads on to the wizard, which has its own handler below. The early return keeps
                // the outcome lists empty for this first pass.
                view->findChild<QPushButton *>(QStringLiteral("featureEnableApi"))->click();
                return;
            }
            outcome << labelText(view, QStringLiteral("featureOutcome")) << labelText(view, QStringLiteral("featureApi"));
            // Asks whether the button would show within the view, which does not depend on the
            // view itself being on screen.
            outcome << (view->findChild<QPushButton *>(QStringLiteral("featureControlPassword"))->isVisibleTo(view)
                            ? QStringLiteral("control password offered")
                            : QStringLiteral("no control password"));
            view->accept();
        });
        NamedModals wizards(QStringLiteral("controlWizard"), [&](QWidget *wizard) {
            // The page number and button text are taken before the click, since the click may move
            // the wizard on or close it.
            wizardSteps << QString::number(wizard->findChild<QStackedWidget *>()->currentIndex());
            QPushButton *next = wizardNext(wizard);
            wizardSteps << next->text();
            next->click();
            // A wizard still open after the click is rejected, so an unexpected extra step ends in
            // a failed comparison rather than a test that hangs.
            if (wizard->isVisible())
                qobject_cast<QDialog *>(wizard)->reject();
        });
        // Applying needs this separate confirmation; its count is checked later, so a second
        // question or none at all fails the test.
        NamedModals confirmations(QStringLiteral("controlConfirm"), [](QWidget *box) {
            QPushButton *apply = buttonWith(box, QStringLiteral("Apply"));
            QVERIFY(apply);
            apply->click();
        });

        // Set up before the menu is opened, because the menu holds the call to actions() until it
        // is closed.
        const auto opened = whenMenu([](QMenu *menu) {
            for (QAction *action : menu->actions())
                if (action->text() == QLatin1String("Check access"))
                    action->trigger();
            menu->close();
        });
        // The checks below follow without a wait, so the whole chain of menu, view, wizard and
        // second view has to finish inside this call.
        window->actions(QPoint(40, 40));
        QVERIFY(*opened);

        QCOMPARE(firstRoute, QStringList{"Can be enabled in QuilBex"});
        // Page index 1 with the enabling button shows that the wizard opened directly on the setup
        // step.
        QCOMPARE(wizardSteps, (QStringList{"1", "Enable API writes"}));
        QCOMPARE(confirmations.count, 1);
        QCOMPARE(outcome, (QStringList{"API writes enabled", "Enabled", "control password offered"}));
        // If no entry was stored, value() gives a default Login and the comparisons below fail.
        const Login own = window->vault.logins.value(QStringLiteral("MAC/") + mac);
        QCOMPARE(own.user, QStringLiteral("admin"));
        QCOMPARE(own.password, sitePassword);

        // One post to the API page, none to the password page; the write API reports writes on.
        int apiPosts = 0;
        for (const AccessKit::Entry &e : panel->log()) {
            // Fails on the first post to the password page: switching writes on must leave the
            // password alone.
            QVERIFY2(!(e.method == "POST" && e.path.startsWith("/cgi-bin/luci/admin/system/admin")), e.path.constData());
            // The condition adds 1 or 0, so page loads by GET do not count. A repeated submit
            // would give 2 and fail.
            apiPosts += e.method == "POST" && e.path.startsWith("/cgi-bin/luci/admin/network/api");
        }
        QCOMPARE(apiPosts, 1);
        // Checked at the miner and then in the window's own list, where apiSwitch must have gone
        // from 0 to 1 without another scan being started by the test.
        QVERIFY(writeApi->settings().writes);
        QCOMPARE(window->devices.first().apiSwitch, 1);
    }
};

int main(int argc, char *argv[])
{
    TestKit::isolateHome();
    // A /28 LAN: this PC at .1, the miner at .11, every other address refuses.
    QStringList addresses;
    // The /28 has hosts .1 to .14, and .1 belongs to this PC, so the list runs from .2 to .14 and
    // includes the miner.
    for (int n = 2; n <= 14; ++n)
        addresses << QStringLiteral("10.84.0.%1").arg(n);
    QString error;
    // Failing to enter is not fatal here: the reason is printed and initTestCase skips the test.
    if (!FarmHarness::enter(addresses, appAddress, 28, &error))
        std::fprintf(stderr, "farm harness: %s\n", error.toLocal8Bit().constData());
    int result = 0;
    {
        // The inner scope makes sure the test object and the application are gone before the
        // network is left.
        QApplication app(argc, argv);
        app.setAttribute(Qt::AA_Use96Dpi, true);
        TestFarmFeatures test;
        QTEST_SET_MAIN_SOURCE_PATH
        result = QTest::qExec(&test, argc, argv);
    }
    FarmHarness::leave();
    return result;
}

#include "test_farmfeatures.moc"
