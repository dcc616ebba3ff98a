// A miner replaced at the same address on a simulated farm on a private LAN of the test's own
// (network namespaces built by the farm harness, real ARP): the scan shows the new WhatsMiner
// unconfirmed, the device menu's pools and work mode refuse it before anything is sent (the
// simulators' logs stay empty), the wizard is blocked; accepted from the menu, the rescan
// confirms it and the wizard opens unblocked, and the old miner's own login is not used for
// it. Skips where namespaces cannot be made.
#include "devicetable.h"
#include "farmharness.h"
#include "firstrunkit.h"
#include "poolsdialogkit.h"
#include "scantestkit.h"
#include "testkit.h"
#include "window.h"
#include "windowtestkit.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <curl/curl.h>

#include <memory>

namespace {

const QString whatsminer = QStringLiteral("10.86.0.11");
const QString newMac = QStringLiteral("02:77:0a:56:00:99");

} // namespace

class TestFarmAccept : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> profile;
    std::unique_ptr<Window> window;
    FarmHarness::Farm simulated;
    Sim::LuciPanel *luci = nullptr;
    Sim::WhatsMinerWrite *api = nullptr;
    QString oldMac; // as the address list holds it

    bool idle() const { return !window->busy && !window->scanning; }

    bool scan()
    {
        window->scanStart(QStringList());
        return until([this] { return idle(); }, 60000);
    }

    Device shown() const
    {
        for (const Device &d : window->devices)
            if (d.ip == whatsminer)
                return d;
        return Device();
    }

    QString recorded() const { return window->settings.value("inventory/" + whatsminer + "/mac").toString(); }

    // Opens the device menu on the miner's row and chooses the entry.
    void choose(const QString &entry) { QVERIFY2(chooseFromMenu(*window, whatsminer, entry), qPrintable(entry)); }

    void clearLogs()
    {
        simulated.simulator()->miner(whatsminer)->clearRequests();
        luci->clearLog();
        api->clearLog();
    }

    // Nothing reached the miner: neither its API, its write API nor its web panel.
    void nothingSent()
    {
        QCOMPARE(simulated.simulator()->miner(whatsminer)->requests().size(), 0);
        QCOMPARE(api->log().size(), 0);
        QCOMPARE(luci->log().size(), 0);
    }

    // Opens the wizard from the menu; whether it let the user type the current password.
    bool wizardOpen()
    {
        bool open = false;
        NamedModals wizard(QStringLiteral("controlWizard"), [&open](QWidget *dialog) {
            open = dialog->findChild<QLineEdit *>(QStringLiteral("currentPassword"))->isEnabled();
            qobject_cast<QDialog *>(dialog)->reject();
        });
        choose(QStringLiteral("Change password"));
        [&] { QVERIFY(until([&] { return wizard.count == 1 && idle(); }, 30000)); }();
        return open;
    }

private slots:
    void initTestCase()
    {
        QString error;
        if (!FarmHarness::enter({whatsminer}, QStringLiteral("10.86.0.2"), 24, &error))
            QSKIP(qPrintable(error));
        QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
        FarmHarness::Miner m30;
        m30.address = whatsminer;
        m30.profile = QStringLiteral("whatsminer-api2");
        // The WhatsMiner's API writes (v2, "super" / "Farm-Pass1") and its web panel with the
        // pool form of its mining program.
        const bool started = simulated.start({m30}, &error, [this](Sim::Simulator &sim) {
            const FarmHarness::PoolPeers peers =
                FarmHarness::addPoolPeers(sim, whatsminer, {{"stratum+tcp://btc.pool-a.example:1314", "farm.m30", "x"}, {}, {}});
            api = peers.api;
            luci = peers.luci;
        });
        QVERIFY2(started, qPrintable(error));

        profile = std::make_unique<QTemporaryDir>();
        ScanTestKit::setFarmValue(profile->path(), QStringLiteral("setup"), true);
        ScanTestKit::setFarmValue(profile->path(), QStringLiteral("lang"), QStringLiteral("en"));
        ScanTestKit::setFarmValue(profile->path(), QStringLiteral("targets"), whatsminer);
        window = std::make_unique<Window>(profile->path(), nullptr, nullptr);
        window->vault.logins.insert(QStringLiteral("WhatsMiner"),
                                    Login{QStringLiteral("admin"), QStringLiteral("Panel-Pass1")});
        window->vault.logins.insert(QStringLiteral("WhatsMiner API"),
                                    Login{QStringLiteral("super"), QStringLiteral("Farm-Pass1")});
        window->resize(1366, 768);
        window->show();
        QVERIFY(scan());
        oldMac = recorded();
        QCOMPARE(Telemetry::normalizeMac(oldMac), Telemetry::normalizeMac(FarmHarness::macOf(whatsminer)));
        QVERIFY(shown().online);
        QVERIFY(!window->replaced(shown()));
        // The old miner's own web login, which the panel does not take.
        window->vault.logins.insert("MAC/" + oldMac.toUpper(), Login{QStringLiteral("admin"), QStringLiteral("Old-Pass")});
    }

    void cleanupTestCase()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window.reset();
        simulated.stop();
        curl_global_cleanup();
    }

    // Another WhatsMiner, another model and MAC, on the same address.
    void replacedMinerIsUnconfirmed()
    {
        QString error;
        QVERIFY2(FarmHarness::setMac(whatsminer, newMac, &error), qPrintable(error));
        QVERIFY(simulated.rewrite(whatsminer, FarmHarness::macOf(whatsminer).toUpper().toLatin1(),
                                  newMac.toUpper().toLatin1()));
        QVERIFY(simulated.rewrite(whatsminer, "M30S++", "M31S+"));
        QVERIFY(scan());
        const Device now = shown();
        QVERIFY(now.online);
        QCOMPARE(now.mac, Telemetry::normalizeMac(newMac));
        QCOMPARE(int(now.access), int(Device::unconfirmed));
        QCOMPARE(recorded(), oldMac);
        QVERIFY(window->replaced(now));
    }

    // Pools and work mode: the refusal, and not a byte to the miner.
    void operationsRefusedBeforeAnythingIsSent_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::newRow("pools") << "Edit pools";
        QTest::newRow("work mode") << "Work mode";
    }

    void operationsRefusedBeforeAnythingIsSent()
    {
        QFETCH(QString, entry);
        clearLogs();
        MessageCatcher answers;
        ProfileDialogs profiles;
        // What an operation that went on would show: the pools dialog, the modes' popup.
        int went = 0;
        NamedModals dialog(QStringLiteral("poolsDialog"), [&went](QWidget *d) {
            ++went;
            qobject_cast<QDialog *>(d)->reject();
        });
        QTimer popups;
        connect(&popups, &QTimer::timeout, this, [&went] {
            if (QWidget *popup = QApplication::activePopupWidget()) {
                ++went;
                popup->close();
            }
        });
        popups.start(5);
        choose(entry);
        QVERIFY(until([&] { return (!answers.texts.isEmpty() || went > 0) && idle(); }, 30000));
        QCOMPARE(went, 0);
        QCOMPARE(answers.texts,
                 QStringList{whatsminer + ": another miner answers at this address. Accept it from the device menu first."});
        QCOMPARE(answers.icons.first(), QMessageBox::Warning);
        QVERIFY(profiles.keys.isEmpty());
        QTest::qWait(200);
        QVERIFY(idle());
        nothingSent();
    }

    void wizardBlockedBeforeAcceptance()
    {
        clearLogs();
        QVERIFY(!wizardOpen());
        nothingSent();
    }

    // Accepted: nothing sent for the acceptance itself, the address list takes the new miner,
    // the rescan confirms it and the wizard opens unblocked.
    void acceptedMinerIsConfirmed()
    {
        clearLogs();
        QString question;
        whenModal([&](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            question = box->text();
            for (QAbstractButton *button : box->buttons())
                if (box->buttonRole(button) == QMessageBox::AcceptRole)
                    button->click();
        });
        choose(QStringLiteral("Accept this miner at this address"));
        QCOMPARE(question, whatsminer + " now answers as " + shown().model + ", MAC 02770A560099. The address list holds MAC "
                               + Telemetry::normalizeMac(oldMac).toUpper() + " for it. Accept this miner at " + whatsminer
                               + "?");
        QVERIFY(question.contains(QLatin1String("M31S+")));
        QVERIFY(until([this] { return idle(); }, 60000));
        QCOMPARE(recorded(), Telemetry::normalizeMac(newMac));
        QCOMPARE(window->settings.value("inventory/" + whatsminer + "/brand").toString(), QStringLiteral("WhatsMiner"));
        QVERIFY(window->settings.value("inventory/" + whatsminer + "/model").toString().contains(QLatin1String("M31S+")));
        // Only the rescan's reads reached the miner: no write, no web login.
        QVERIFY(!simulated.simulator()->miner(whatsminer)->requests().isEmpty());
        for (const Sim::WhatsMinerWrite::Entry &e : api->log())
            QVERIFY2(!e.authenticated, qPrintable(e.command.value("cmd").toString()));
        const Device now = shown();
        QVERIFY(now.online);
        QVERIFY(now.access != Device::unconfirmed);
        QVERIFY(!window->replaced(now));
        QVERIFY(wizardOpen());
    }

    // The pools of the accepted miner are read with the shared WhatsMiner login, never with
    // the login saved for the miner that was there before.
    void oldMinersLoginNotUsed()
    {
        clearLogs();
        QStringList fields;
        const auto opened = PoolsDialogKit::onPoolsDialog(*window, [&fields](QDialog *d) {
            fields << PoolsDialogKit::edit(d, QStringLiteral("poolUrl"), 1)->placeholderText()
                  << PoolsDialogKit::edit(d, QStringLiteral("poolUrl"), 1)->text();
        });
        MessageCatcher answers;
        choose(QStringLiteral("Edit pools"));
        QVERIFY(until([&] { return *opened && idle(); }, 60000));
        QVERIFY2(answers.texts.isEmpty(), qPrintable(answers.texts.join('\n')));
        QVERIFY2(fields.join(' ').contains(QLatin1String("btc.pool-a.example")), qPrintable(fields.join(' ')));
        QStringList logins;
        for (const Sim::LuciPanel::Entry &e : luci->log())
            if (e.method == "POST" && e.path == Sim::LuciPanel::loginPath.toLatin1())
                logins << QString::fromLatin1(e.body);
        QVERIFY(!logins.isEmpty());
        for (const QString &body : logins) {
            QVERIFY2(body.contains(QLatin1String("luci_password=Panel-Pass1")), qPrintable(body));
            QVERIFY2(!body.contains(QLatin1String("Old-Pass")), qPrintable(body));
        }
        // The old miner's login is still its own.
        QCOMPARE(window->vault.forDevice(QStringLiteral("WhatsMiner"), oldMac).password, QStringLiteral("Old-Pass"));
    }
};

QUILBEX_WIDGET_TEST_MAIN(TestFarmAccept)
#include "test_farmaccept.moc"
