/*
 * Drives the whole work-mode change against simulated miners and compares what the user saw with
 * what the miners received. A test calls farm() to start the miners and open a window, reads a
 * Device with shown(), creates a User that answers the popups, and hands the device to change(),
 * which waits for the flow to end. The outcome is then read from the User's records, the activity
 * log, the rescan count and the request logs of the panels and APIs. Those logs are emptied after
 * setup reads, so they hold the flow's own traffic.
 */
#include "devicetable.h"
#include "firstrunkit.h"
#include "nettables.h"
#include "scantestkit.h"
#include "simulator.h"
#include "telemetryread.h"
#include "testkit.h"
#include "whatsminerapi.h"
#include "windowtestkit.h"
#include "workmodekit.h"

#include <QAction>
#include <QHostAddress>
#include <QJsonDocument>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QTableWidget>
#include <QtTest>

#include <curl/curl.h>
#include <linux/neighbour.h>

#include <atomic>
#include <functional>
#include <memory>

using Power = Sim::LuciPanel::Power;

namespace {

// The model that the simulated WhatsMiner reports; whatsMiner() checks it first, then expects it
// in the confirmation's address line.
const QString wmModel = QStringLiteral("WhatsMiner M30S++");

} // namespace

// The work-mode change from the device menu and the mode cell over simulated miners: the
// popup, the confirmation, the result, the log line and the rescan.
class TestWorkMode : public QObject {
    Q_OBJECT

    WindowFixture f;
    // Owns the simulated miners. The raw pointers below are what its add calls returned; farm()
    // sets them anew for each test, and they are not to be used once cleanup() has reset the
    // simulator.
    std::unique_ptr<Sim::Simulator> sim;
    QString wmIp;
    QString amIp;
    Sim::WhatsMinerWrite *api = nullptr;
    Sim::LuciPanel *luci = nullptr;
    Sim::HttpMiner *panel = nullptr;
    // Shared with the network provider, so writing new bytes here changes the MAC that the next
    // lookup finds, while the window is already open.
    std::shared_ptr<QByteArray> neighbour;
    // Atomic, because a rescan may count from a worker thread.
    std::shared_ptr<std::atomic<int>> scans;

    Window &window() const { return *f.window; }

    // A WhatsMiner with its write API and web panel, and an Antminer with its web panel whose
    // MAC the neighbour table gives; the window knows their logins and rescans by count.
    void farm(const std::function<void(Sim::WriteSettings &, Sim::LuciPanel::Settings &, Sim::HttpPanel &)> &change = {})
    {
        // The order matters: miners are configured, then get their panels and write API, then
        // start, and the window opens last, when everything it may ask is already answering.
        sim = std::make_unique<Sim::Simulator>();
        wmIp = TestKit::loopbackAddress();
        amIp = TestKit::loopbackAddress();
        QString error;
        QVERIFY2(sim->configure(TestKit::profileConfig(wmIp, QStringLiteral("whatsminer-api2")), QString(), &error),
                 qPrintable(error));
        QVERIFY2(sim->configure(TestKit::profileConfig(amIp, QStringLiteral("antminer-s19")), QString(), &error),
                 qPrintable(error));
        Sim::WriteSettings write;
        write.v3 = false;
        Sim::LuciPanel::Settings web;
        // The form entry for the miner has to exist; tests then change only its checked radio and
        // its restart status.
        web.power.insert(QStringLiteral("btminer"), Power());
        Sim::HttpPanel cgi;
        cgi.modeStats = true;
        cgi.modePage = true;
        // Runs after the defaults and before the settings are handed over, so a test names only
        // what differs from them.
        if (change)
            change(write, web, cgi);
        api = &sim->addWriteApi(*sim->miner(wmIp), write);
        luci = &sim->addLuci(wmIp);
        luci->setSettings(web);
        // Joins the two sides of one miner: a restart through the web panel makes the mode it
        // carries the API's power mode, so the flow's check after the restart can see the change.
        luci->setRestartHook([this](const QString &mode) { api->setPowerMode(mode); });
        panel = &sim->addPanel(amIp, cgi);
        QVERIFY2(sim->start(&error), qPrintable(error + QStringLiteral(" (ports 80 and 443 need root)")));

        neighbour = std::make_shared<QByteArray>(QByteArray::fromHex("aabbcc0000e1"));
        Platform::NetProvider provider;
        provider.routeTo = [](quint32) {
            Platform::RouteLookup route;
            // The neighbour row below carries the same index 3, so route and neighbour belong
            // together.
            route.index = 3;
            return std::optional<Platform::RouteLookup>(route);
        };
        const quint32 host = QHostAddress(amIp).toIPv4Address();
        // The address is copied but the MAC is shared, and the table is built again on each call,
        // so a changed MAC shows at once. Only the Antminer has a row here.
        provider.neighbours = [host, mac = neighbour] {
            Platform::NeighbourTable table;
            table.append({3, host, *mac, NUD_REACHABLE});
            return std::optional<Platform::NeighbourTable>(table);
        };
        Platform::setNetProvider(provider);

        // Stored before open(), since the window takes its start state and language from them.
        f.set(QStringLiteral("setup"), true);
        f.set(QStringLiteral("lang"), QStringLiteral("en"));
        f.open();
        // The WhatsMiner has two entries: one for the web panel, which changes power modes, and
        // one for the write API, which turns mining on and off.
        window().vault.logins.insert(QStringLiteral("Antminer"), Login{QStringLiteral("root"), QStringLiteral("root")});
        window().vault.logins.insert(QStringLiteral("WhatsMiner"),
                                     Login{QStringLiteral("admin"), QStringLiteral("Panel-Pass1")});
        window().vault.logins.insert(QStringLiteral("WhatsMiner API"),
                                     Login{QStringLiteral("super"), QStringLiteral("Farm-Pass1")});
        // Rescans read nothing from the network; they are counted.
        scans = std::make_shared<std::atomic<int>>(0);
        // The replacement reader captures nothing and reaches the count through this static, which
        // is pointed at the current test's counter each time. Holding a share keeps that counter
        // alive for a late read.
        static std::shared_ptr<std::atomic<int>> counter;
        counter = scans;
        window().readDevice = [](const QString &ip, const Login &, const Login &, const QMap<QString, Login> &,
                                 const QString &, const QString &) {
            ++*counter;
            // Only the address is filled in; the tests look at whether a rescan happened, not at
            // what it found.
            Device d;
            d.ip = ip;
            return d;
        };
        clearLogs();
    }

    void clearLogs()
    {
        // Covers the miners' telemetry, the write API and both web panels. The pointers must be
        // set, so this works only after farm().
        for (Sim::Miner *miner : sim->miners())
            miner->clearRequests();
        api->clearLog();
        luci->clearLog();
        panel->clearRequests();
    }

    // The miner as the table shows it: one read without logins, as the check does.
    Device shown(const QString &ip)
    {
        const Device d = Telemetry::read(ip, Login(), Login(), {}, QString(), QString());
        // Drops the traffic of this setup read, so that the logs checked later begin with the flow
        // itself.
        clearLogs();
        return d;
    }

    // Shows the device alone in the table, single-device mode on its address so that a
    // rescan is one read.
    void table(const Device &device)
    {
        window().devices = {device};
        window().singleIp = device.ip;
        // The rows are built from devices and singleIp, so both are set before the refresh, and
        // the selection is made after it.
        window().refresh(false);
        window().table->selectRow(0);
    }

    // Runs the flow for the device and waits until it has ended.
    void change(const Device &device)
    {
        // The User has to exist before this call, because the popups it answers open while the
        // flow runs.
        table(device);
        window().chooseMode(device);
        QVERIFY(until([&] { return !window().busy && !window().scanning; }, 20000));
        // The rescan may start only after busy has dropped, leaving a moment when both flags are
        // false. The short pause lets it begin, and the second wait then covers it.
        QTest::qWait(30);
        QVERIFY(until([&] { return !window().busy && !window().scanning; }, 20000));
    }

    QStringList luciPosts() const
    {
        QStringList out;
        // A restart is a GET, so it is kept by its path; the other GETs that only load a page stay
        // out of the list.
        for (const Sim::LuciPanel::Entry &e : luci->log())
            if ((e.path.endsWith("/power") && e.method == "POST") || e.path.contains("restart"))
                out << QString::fromLatin1(e.method + ' ' + e.path);
        return out;
    }

    QStringList serviceCommands() const
    {
        QStringList out;
        for (const Sim::WhatsMinerWrite::Entry &e : api->log())
            if (e.authenticated)
                out << e.command.value(QStringLiteral("cmd")).toString();
        return out;
    }

    QStringList cgiRequests() const
    {
        QStringList out;
        // Gives entries such as "POST /cgi-bin/set_miner_conf.cgi", in the order received.
        for (const Sim::HttpRequest &r : panel->requests())
            out << QString::fromLatin1(r.method + ' ' + r.target);
        return out;
    }

    // The newest activity entry of a work-mode change, without its time.
    QString lastLog(bool inRussian = false) const
    {
        const QStringList entries =
            window().settings.value(inRussian ? QStringLiteral("events/ru") : QStringLiteral("events/en")).toStringList();
        for (const QString &entry : entries)
            if (entry.contains(inRussian ? QStringLiteral("   Режим ") : QStringLiteral("   Mode ")))
                return entry.section(QStringLiteral("    "), 1);
        return QString();
    }

    // Nothing but telemetry reads reached the miners: no web panel, write session or CGI
    // request, and no read carried a credential.
    void onlyTelemetry()
    {
        QVERIFY(luci->log().isEmpty());
        QVERIFY(panel->requests().isEmpty());
        // Asking for a token opens a write session, so it is ruled out by name as well as by the
        // authenticated flag.
        for (const Sim::WhatsMinerWrite::Entry &e : api->log())
            QVERIFY2(e.command.value(QStringLiteral("cmd")) != QLatin1String("get_token") && !e.authenticated,
                     qPrintable(QJsonDocument(e.command).toJson(QJsonDocument::Compact)));
        // A loose search of the raw bytes: a request with any of these words in any place fails
        // the test.
        for (Sim::Miner *miner : sim->miners())
            for (const Sim::Request &r : miner->requests())
                QVERIFY2(!r.raw.contains("token") && !r.raw.contains("enc") && !r.raw.contains("password"),
                         r.raw.constData());
    }

private slots:
    void initTestCase()
    {
        // libcurl's global setup comes once, before any worker thread uses the library;
        // cleanupTestCase() is its counterpart.
        QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
        // The Antminer panel needs a configuration to serve. Skipping in initTestCase() skips all
        // tests of the class.
        if (Sim::HttpPanel::defaultConfig().isEmpty())
            QSKIP("the real replies are absent: no Antminer configuration to serve");
    }

    void cleanupTestCase() { curl_global_cleanup(); }

    void init() { f.fresh(); }

    void cleanup()
    {
        // Widgets that asked to be deleted later go first, then the window, and only then the
        // miners it may still be talking to. The network provider is put back last, when nothing
        // looks up addresses any more.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        f.discard();
        if (sim)
            sim->stop();
        // A test may have stopped the simulator already to take a miner offline, so stop() can
        // come here a second time. The reset keeps the next test from meeting old miners.
        sim.reset();
        Platform::setNetProvider({});
    }

    void whatsMiner_data()
    {
        QTest::addColumn<int>("state");          // Sim::WriteSettings::Mining
        QTest::addColumn<QString>("running");    // the summary's power mode
        QTest::addColumn<int>("checked");        // the form's radio: 0 Low, 1 Normal, 2 High
        QTest::addColumn<QString>("apiPassword"); // the API profile's
        QTest::addColumn<int>("effect");          // Sim::WriteSettings::Effect
        QTest::addColumn<int>("restartStatus");
        QTest::addColumn<QString>("pick");
        QTest::addColumn<QStringList>("entries"); // after the heading and its separator
        QTest::addColumn<QString>("confirmation"); // after the address line, empty: none asked
        QTest::addColumn<QString>("message");      // after the address line
        QTest::addColumn<QString>("logged");       // after the address, empty: none
        QTest::addColumn<bool>("scan");
        QTest::addColumn<QStringList>("sent");     // LuCI posts and restarts, then API commands

        // The full request lines as luciPosts() writes them, so each row can list what must be
        // sent and in which order.
        const QString restart = QStringLiteral("GET /cgi-bin/luci/admin/status/btminerstatus/restart");
        const QString post = QStringLiteral("POST /cgi-bin/luci/admin/network/btminer/power");
        const QString mayRestart = QStringLiteral("\n\nMining may restart. This can change power draw and temperature.");
        const QString accepted = QStringLiteral("Command accepted. Check readings after startup.");
        const QString unconfirmed = QStringLiteral("Change not confirmed. Check status before retrying.");

        // The form already has Normal saved while the miner runs High, so there is nothing to post
        // and the restart alone applies it.
        QTest::newRow("runs High, form Normal: restart only")
            << 1 << "High" << 1 << "Farm-Pass1" << 0 << 302 << "Normal"
            << QStringList{"Low", "Normal", "([x] High)", "Off"} << "High   →   Normal" + mayRestart << accepted
            << "Mode Normal • accepted" << true << QStringList{restart};
        // A stopped miner needs no restart: the form is posted and power_on starts mining with the
        // new mode.
        QTest::newRow("stopped, to High")
            << 2 << "Normal" << 1 << "Farm-Pass1" << 0 << 302 << "High"
            << QStringList{"Low", "Normal", "High", "([x] Off)"} << "Off   →   High" + mayRestart << accepted
            << "Mode High • accepted" << true << QStringList{post, "power_on"};
        // The factory password counts as no API profile. Leaving the stopped state needs the API,
        // so all modes are disabled and a line tells why.
        QTest::newRow("stopped, no API profile")
            << 2 << "Normal" << 1 << QString::fromLatin1(WhatsMinerApi::factoryPassword) << 0 << 302 << ""
            << QStringList{"(Low)", "(Normal)", "(High)", "([x] Off)", "-",
                           "(A write-enabled WhatsMiner API profile is required.)"}
            << "" << "" << "" << false << QStringList();
        // While mining, the power modes go through the web panel and stay available; only Off
        // needs the API and is disabled.
        QTest::newRow("mining, no API profile")
            << 1 << "Normal" << 1 << QString::fromLatin1(WhatsMinerApi::factoryPassword) << 0 << 302 << ""
            << QStringList{"Low", "([x] Normal)", "High", "(Off)", "-",
                           "(A write-enabled WhatsMiner API profile is required.)"}
            << "" << "" << "" << false << QStringList();
        // The post succeeds and the restart answers 500. The new mode is already saved, so the
        // message differs from a plain failure, and there is no rescan.
        QTest::newRow("restart not confirmed")
            << 1 << "Normal" << 1 << "Farm-Pass1" << 0 << 500 << "High"
            << QStringList{"Low", "([x] Normal)", "High", "Off"} << "Normal   →   High" + mayRestart
            << "Settings saved. Mining restart not confirmed." << "Mode High • not confirmed" << false
            << QStringList{post, restart};
        // Off uses the API alone, with no post and no restart. Unlike the row above, this
        // unconfirmed change is followed by a rescan.
        QTest::newRow("stop not confirmed")
            << 1 << "Normal" << 1 << "Farm-Pass1" << 1 << 302 << "Off"
            << QStringList{"Low", "([x] Normal)", "High", "Off"}
            << "Normal   →   Off\n\nMining will stop. The controller stays online." << unconfirmed
            << "Mode Off • not confirmed" << true << QStringList{"power_off"};
    }

    void whatsMiner()
    {
        QFETCH(int, state);
        QFETCH(QString, running);
        QFETCH(int, checked);
        QFETCH(QString, apiPassword);
        QFETCH(int, effect);
        QFETCH(int, restartStatus);
        QFETCH(QString, pick);
        QFETCH(QStringList, entries);
        QFETCH(QString, confirmation);
        QFETCH(QString, message);
        QFETCH(QString, logged);
        QFETCH(bool, scan);
        QFETCH(QStringList, sent);
        farm([&](Sim::WriteSettings &w, Sim::LuciPanel::Settings &web, Sim::HttpPanel &) {
            // The columns hold plain ints; they become the simulator's enum values here.
            w.state = Sim::WriteSettings::Mining(state);
            w.powerMode = running;
            w.serviceEffect = Sim::WriteSettings::Effect(effect);
            web.power[QStringLiteral("btminer")].checked = checked;
            web.power[QStringLiteral("btminer")].restartStatus = restartStatus;
        });
        // Replaces the login that farm() stored, so the factory-password rows run without a usable
        // API profile.
        window().vault.logins.insert(QStringLiteral("WhatsMiner API"), Login{QStringLiteral("super"), apiPassword});
        Device d = shown(wmIp);
        QCOMPARE(d.model, wmModel);
        // A slow board is named only for power modes.
        d.health.boards = {ScanTestKit::board(1, 33000), ScanTestKit::board(2, 22000, true, 33.333)};
        User user(pick, true);
        change(d);

        // A stopped miner is shown as Off whatever power mode it reports: the second row reports
        // Normal, and its heading says Off.
        const QString shownMode = state == 2 ? QStringLiteral("Off") : running;
        // In the expected entries, parentheses mark one that cannot be picked and [x] the current
        // mode. The heading is disabled too, so it also stands in parentheses.
        QCOMPARE(user.entries, QStringList({"(" + wmIp + "    ·    " + shownMode + ")", "-"}) + entries);
        // Rows that pick nothing end here, after checking that closing the menu asked, logged,
        // rescanned and sent nothing.
        if (confirmation.isEmpty()) {
            QVERIFY(user.confirmations.isEmpty());
            QVERIFY(user.messages.isEmpty());
            QVERIFY(lastLog().isEmpty());
            QCOMPARE(*scans, 0);
            QVERIFY(serviceCommands().isEmpty());
            return;
        }
        QString asked = wmIp + "   ·   " + wmModel + "\n" + confirmation;
        // Off puts no more load on the boards, so the board summary and the cooling advice are
        // expected only for power modes.
        if (pick != QLatin1String("Off"))
            asked += "\n\n" + window().boardSummary(d) + "\nCheck cooling and board errors first.";
        QCOMPARE(user.confirmations, QStringList{asked});
        QCOMPARE(user.messages, QStringList{wmIp + "\n" + message});
        // Only an accepted command gets the information icon; both kinds of unconfirmed result are
        // warnings.
        QCOMPARE(user.icons, QVector<QMessageBox::Icon>{message.startsWith(QLatin1String("Command accepted"))
                                                            ? QMessageBox::Information
                                                            : QMessageBox::Warning});
        QCOMPARE(lastLog(), wmIp + "   " + logged);
        // Only whether a rescan happened is compared, not how many reads it made.
        QCOMPARE(*scans > 0, scan);
        // The two logs are joined one after the other: the order inside each is checked, the order
        // between panel and API is not.
        QCOMPARE(luciPosts() + serviceCommands(), sent);
    }

    void miningStateUnknown()
    {
        farm([](Sim::WriteSettings &w, Sim::LuciPanel::Settings &, Sim::HttpPanel &) {
            // With an unknown state the flow cannot tell which modes to offer, so it must stop
            // before the menu. The User stands ready to pick Low, so a menu that did open would be
            // noticed.
            w.state = Sim::WriteSettings::unknown;
        });
        User user(QStringLiteral("Low"), true);
        change(shown(wmIp));
        QVERIFY(!user.menuShown);
        QCOMPARE(user.messages, QStringList{"Mining state or API access could not be verified."});
        QCOMPARE(user.icons, QVector<QMessageBox::Icon>{QMessageBox::Warning});
        QVERIFY(serviceCommands().isEmpty());
    }

    void antminer_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<int>("statsDelayMs");
        QTest::addColumn<QString>("pick");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("logged");
        QTest::newRow("Sleep to Normal") << "Sleep" << 0 << "Normal" << "Command accepted. Check readings after startup."
                                         << "Mode Normal • accepted";
        QTest::newRow("Normal to Sleep") << "Normal" << 0 << "Sleep" << "Command accepted. Check readings after startup."
                                         << "Mode Sleep • accepted";
        // With -1 the change is still posted, but the stats do not show the new mode, so the
        // result stays unconfirmed.
        QTest::newRow("mode not reported yet") << "Sleep" << -1 << "Normal"
                                               << "Change not confirmed. Check status before retrying."
                                               << "Mode Normal • not confirmed";
    }

    void antminer()
    {
        QFETCH(QString, configured);
        QFETCH(int, statsDelayMs);
        QFETCH(QString, pick);
        QFETCH(QString, message);
        QFETCH(QString, logged);
        farm([&](Sim::WriteSettings &, Sim::LuciPanel::Settings &, Sim::HttpPanel &cgi) {
            cgi.statsDelayMs = statsDelayMs;
            // Only the work mode is replaced in the served configuration; the other keys stay as
            // they were. The values are strings: "1" for Sleep, "0" for Normal.
            QJsonObject config = QJsonDocument::fromJson(cgi.config).object();
            config.insert(QStringLiteral("bitmain-work-mode"),
                          configured == QLatin1String("Sleep") ? QStringLiteral("1") : QStringLiteral("0"));
            cgi.config = QJsonDocument(config).toJson(QJsonDocument::Compact);
        });
        Device d = shown(amIp);
        // Makes sure that the read worked, so a later refusal cannot come from an offline device.
        QVERIFY(d.online);
        d.health.boards = {ScanTestKit::board(1, 33000), ScanTestKit::board(2, 22000, true, 33.333)};
        User user(pick, true);
        change(d);
        QCOMPARE(user.entries, QStringList({"(" + amIp + "    ·    " + configured + ")", "-",
                                            configured == QLatin1String("Normal") ? "([x] Normal)" : "Normal",
                                            configured == QLatin1String("Sleep") ? "([x] Sleep)" : "Sleep"}));
        QString asked = amIp + "   ·   " + d.model + "\n" + configured + "   →   " + pick + "\n\n";
        // Sleep stops mining, so its text leaves out the board summary, as Off does for a
        // WhatsMiner.
        if (pick == QLatin1String("Sleep"))
            asked += "Mining will stop. The controller stays online.";
        else
            asked += "Mining may restart. This can change power draw and temperature.\n\n" + window().boardSummary(d)
                     + "\nCheck cooling and board errors first.";
        QCOMPARE(user.confirmations, QStringList{asked});
        QCOMPARE(user.messages, QStringList{amIp + "\n" + message});
        QCOMPARE(lastLog(), amIp + "   " + logged);
        // Each change is logged in both languages, so the Russian list must hold the same address,
        // mode and result as the English one.
        QCOMPARE(lastLog(true), amIp + "   Режим " + Farm::mode(pick, true)
                                  + (logged.endsWith(QLatin1String("accepted")) ? " • команда принята" : " • не подтверждено"));
        QVERIFY(*scans > 0); // 0 and 8 both rescan
        // The post is expected in the unconfirmed row too: what is missing there is the
        // confirmation, not the command.
        QVERIFY(cgiRequests().contains(QStringLiteral("POST /cgi-bin/set_miner_conf.cgi")));
    }

    // A miner that is no longer the one the table showed gives the "changed" text from the
    // read or from the change, and nothing but telemetry reaches it.
    void changedDevice_data()
    {
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("when"); // "read" or "apply"
        QTest::addColumn<QString>("what");
        // Two brands with four differences at the read and one at the change give ten rows; the
        // one after the loop makes eleven.
        for (const char *brand : {"WhatsMiner", "Antminer"}) {
            for (const char *what : {"mac", "model", "brand", "offline"})
                QTest::addRow("%s, %s at the read", brand, what) << brand << "read" << what;
            QTest::addRow("%s, offline at the change", brand) << brand << "apply" << "offline";
        }
        QTest::newRow("Antminer, MAC at the change") << "Antminer" << "apply" << "mac";
    }

    void changedDevice()
    {
        QFETCH(QString, brand);
        QFETCH(QString, when);
        QFETCH(QString, what);
        farm();
        const bool whatsMiner = brand == QLatin1String("WhatsMiner");
        Device d = shown(whatsMiner ? wmIp : amIp);
        // Makes the miner and the shown device disagree. Stopping the simulator or changing the
        // neighbour entry alters the miner's side; the other cases alter the Device that the table
        // shows. A WhatsMiner's MAC is changed in the Device, because the neighbour table has no
        // row for it.
        const auto alter = [&] {
            if (what == QLatin1String("offline"))
                sim->stop();
            else if (what == QLatin1String("mac") && !whatsMiner)
                *neighbour = QByteArray::fromHex("aabbcc0000e2");
            else if (what == QLatin1String("mac"))
                d.mac = QStringLiteral("c40828009999");
            else if (what == QLatin1String("model"))
                d.model += QStringLiteral(" Hydro");
            else
                d.brand = whatsMiner ? QStringLiteral("Antminer") : QStringLiteral("WhatsMiner");
        };
        User user(whatsMiner ? QStringLiteral("Low") : QStringLiteral("Normal"), true);
        if (when == QLatin1String("read"))
            alter();
        else
            user.onConfirm = [&] {
                // The read before the menu has already left its traffic in the logs. Clearing them
                // here means that onlyTelemetry() judges just what follows the confirmation.
                clearLogs();
                alter();
            };
        change(d);
        const QString text = QStringLiteral("Device or mode changed. Scan again.");
        // At the read the refusal comes before the menu, as a bare text without a log entry. After
        // a confirmation the user has agreed to a change, so the text carries the address and the
        // attempt is logged as not confirmed.
        if (when == QLatin1String("read")) {
            QVERIFY(!user.menuShown);
            QCOMPARE(user.messages, QStringList{text});
            QVERIFY(lastLog().isEmpty());
        } else {
            QCOMPARE(user.confirmations.size(), 1);
            QCOMPARE(user.messages, QStringList{d.ip + "\n" + text});
            QCOMPARE(lastLog(), d.ip + "   Mode " + user.pick + " • not confirmed");
        }
        QCOMPARE(user.icons, QVector<QMessageBox::Icon>{QMessageBox::Warning});
        // A change that was dropped leads to no rescan at either stage.
        QCOMPARE(*scans, 0);
        onlyTelemetry();
    }

    // Refusals before anything is asked of the miner: not a single request reaches it.
    void refusedBeforeAnyRequest_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("message");
        QTest::newRow("power limit on") << "energy" << "Turn off the power limit before changing mode.";
        QTest::newRow("LED location") << "led" << "Stop LED location first.";
        QTest::newRow("view only") << "viewOnly" << "";
        QTest::newRow("no login") << "login" << "";
        QTest::newRow("no MAC") << "mac" << "%1\nThe device cannot be verified without a MAC. View only.";
        QTest::newRow("offline in the table") << "offline" << "%1\nOffline or view-only device.";
    }

    void refusedBeforeAnyRequest()
    {
        QFETCH(QString, situation);
        QFETCH(QString, message);
        farm();
        Device d = shown(amIp);
        // The plan is keyed by MAC, and this is the one that farm() gives the Antminer.
        if (situation == QLatin1String("energy"))
            window().energy.members.insert(QStringLiteral("aabbcc0000e1"), EnergyPlan::Member());
        // The location is on another address, so any running location blocks the change, not just
        // one on the same device.
        if (situation == QLatin1String("led"))
            window().ledTarget.ip = QStringLiteral("10.0.0.3");
        window().viewOnly = situation == QLatin1String("viewOnly");
        if (situation == QLatin1String("login"))
            window().vault.logins.clear();
        if (situation == QLatin1String("mac"))
            d.mac.clear();
        if (situation == QLatin1String("offline"))
            d.online = false;
        User user(QStringLiteral("Normal"), true);
        // Has to exist before chooseMode(), to answer and record a profile dialog that may open.
        ProfileDialogs dialogs;
        // Called directly instead of through change(), since a refusal leaves no operation to wait
        // for.
        window().chooseMode(d);
        // Gives a request sent by mistake time to reach the miners before their logs are checked.
        QTest::qWait(100);
        QVERIFY(!window().busy);
        QCOMPARE(user.messages, message.isEmpty() ? QStringList() : QStringList{message.arg(d.ip)});
        // View-only mode and a missing login open the shared profile, which is left unchanged.
        QCOMPARE(dialogs.keys, message.isEmpty() ? QStringList{"Default"} : QStringList());
        QVERIFY(!user.menuShown);
        // shown() cleared these logs after its read, so one entry here would come from the refused
        // flow.
        for (Sim::Miner *miner : sim->miners())
            QVERIFY(miner->requests().isEmpty());
        QVERIFY(luci->log().isEmpty());
        QVERIFY(panel->requests().isEmpty());
    }

    // A scan that starts while the confirmation is open drops the change.
    void scanDuringTheConfirmation()
    {
        farm();
        const Device d = shown(amIp);
        User user(QStringLiteral("Normal"), true);
        // Runs while the question is open: the logs are cleared, then the scan starts. Its reads
        // go to the counting replacement, so the miners' logs stay empty unless the change itself
        // goes ahead.
        user.onConfirm = [this] {
            clearLogs();
            window().scanStart(QStringList());
            QVERIFY(window().scanning);
        };
        change(d);
        QCOMPARE(user.confirmations.size(), 1);
        // The User still agrees, yet the change ends silently, with neither a result message nor a
        // log entry.
        QVERIFY(user.messages.isEmpty());
        QVERIFY(lastLog().isEmpty());
        QVERIFY(cgiRequests().isEmpty());
        for (Sim::Miner *miner : sim->miners())
            QVERIFY(miner->requests().isEmpty());
    }

    // The mode cell opens the same flow with a single click.
    void modeCell()
    {
        farm();
        const Device d = shown(amIp);
        table(d);
        // The empty pick closes the menu without a choice; the test only needs to see that the
        // menu opened.
        User user(QString(), true);
        // The signal is emitted directly for row 0, which table() has just filled with this
        // device.
        emit window().table->cellClicked(0, DeviceTable::mode);
        QVERIFY(until([&] { return user.menuShown; }, 20000));
        // The default configuration has the Antminer in Sleep, and the menu's heading shows it.
        QCOMPARE(user.entries.first(), "(" + amIp + "    ·    Sleep)");
        // Lets the flow finish before cleanup() takes the window and the miners away.
        QVERIFY(until([&] { return !window().busy; }));
    }

    void screenshots_data() { languageRows(); }

    void screenshots()
    {
        QFETCH(bool, russian);
        farm();
        window().language(russian);
        window().show();
        window().resize(1366, 768);
        // The size may arrive late from the window system, so both it and the exposure are awaited
        // before anything is grabbed.
        QTRY_COMPARE(window().size(), QSize(1366, 768));
        QVERIFY(QTest::qWaitForWindowExposed(&window()));
        Device d = shown(wmIp);
        d.health.boards = {ScanTestKit::board(1, 33000), ScanTestKit::board(2, 22000, true, 33.333)};
        const QString suffix = russian ? QStringLiteral("-ru.png") : QStringLiteral("-en.png");
        const QString folder = QStringLiteral(QUILBEX_BINARY_DIR "/screenshots/");
        QVERIFY(QDir().mkpath(folder));
        QStringList saved;
        QStringList cut;
        // Picks High but declines the confirmation: both popups appear and can be captured, and
        // the miner is left unchanged.
        User user(QStringLiteral("High"), false);
        // Called once for the menu and once for the confirmation. The local lists are captured by
        // reference, so they have to outlive change().
        user.onPopup = [&](QWidget *popup) {
            QTest::qWait(50);
            cut << cutLabels(popup);
            const bool menu = qobject_cast<QMenu *>(popup) != nullptr;
            // A popup is a window of its own and is missing from the main window's grab. It is
            // painted on top, with its screen position mapped into window coordinates.
            QPixmap shot = window().grab();
            QPainter paint(&shot);
            paint.drawPixmap(window().mapFromGlobal(popup->pos()), popup->grab());
            // Painting has to end before the pixmap is saved.
            paint.end();
            const QString name = folder + (menu ? QStringLiteral("mode-popup") : QStringLiteral("mode-confirmation"))
                                 + suffix;
            if (shot.save(name))
                saved << name;
        };
        change(d);
        // One picture of the menu and one of the confirmation; a failed save leaves its name out
        // and shows here.
        QCOMPARE(saved.size(), 2);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(", "))));
        QVERIFY(serviceCommands().isEmpty()); // cancelled
    }
};

QUILBEX_WIDGET_TEST_MAIN(TestWorkMode)
#include "test_workmode.moc"
