// The farm link end to end, driven only through the widgets of two windows in this process:
// a site window on a simulated Antminer and WhatsMiner farm on a private LAN of the test's own
// (network namespaces built by the farm harness) and an operator window, joined through
// quilbex-relay on 127.0.0.1 inside the same namespace. The site shares the farm with control,
// the operator pastes the invitation and reads out its code, the site types it and grants; the
// operator reboots the Antminer through "Miner control", which reaches the miner exactly once;
// the site revokes and, once the operator's clock passes the link's live limit, the operator
// sees the other PC offline. Skips where namespaces cannot be made or the real replies are absent.
#include "farmharness.h"
#include "httpminer.h"
#include "linkkit.h"
#include "linksdialogkit.h"
#include "linkviewer.h"
#include "linkviewkit.h"
#include "relayprocess.h"
#include "telemetryread.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QtTest>

#include <curl/curl.h>

using namespace LinkKit;
using namespace LinksDialogKit;

namespace {

const QString antminer = QStringLiteral("10.81.0.10");
const QString whatsminer = QStringLiteral("10.81.0.11");

// How long a link stays live without a fresh echo of the operator's challenge.
constexpr qint64 liveLimit = 22000;

// Waits for network rounds over the real relay, paced in seconds.
constexpr int roundsWait = 60000;

// Opens the remote farm dialog of the window through its Network menu entry and hands it to
// the steps; the steps may close it.
void throughMenu(Window &window, const char *entry, const std::function<void(QDialog *)> &steps)
{
    auto *action = window.findChild<QAction *>(QLatin1String(entry));
    QVERIFY2(action && action->isEnabled(), entry);
    whenDialog([&window, steps](QDialog *dialog) {
        QCOMPARE(dialog->parentWidget(), &window);
        steps(dialog);
    });
    action->trigger();
}

// Answers the next question box with "Confirm".
void confirmQuestion()
{
    whenModal([](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        QPushButton *confirm = buttonWith(box, QStringLiteral("Confirm"));
        QVERIFY(confirm);
        confirm->click();
    });
}

QPushButton *flagged(QWidget *root, const char *property)
{
    const QList<QPushButton *> buttons = root->findChildren<QPushButton *>();
    for (QPushButton *button : buttons)
        if (button->property(property).toBool())
            return button;
    return nullptr;
}

int rowOf(const LinkViewer &viewer, const QString &ip)
{
    for (int row = 0; row < viewer.table->rowCount(); ++row)
        if (LinkViewKit::cell(viewer, row, 0) == ip)
            return row;
    return -1;
}

} // namespace

class TestLinkFarm : public QObject, TwoPcs {
    Q_OBJECT

    FarmHarness::Farm miners;
    RelayProcess relay;

    // The reboot requests the Antminer's web panel took past its login challenge.
    int reboots()
    {
        int count = 0;
        for (const Sim::HttpRequest &r : miners.simulator()->panel(antminer)->requests())
            if (r.target.startsWith("/cgi-bin/reboot.cgi") && r.status != 401)
                ++count;
        return count;
    }

private slots:
    void initTestCase()
    {
        const QString why = FarmHarness::enterServed({antminer, whatsminer}, QStringLiteral("10.81.0.2"), 24);
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        QString error;
        QVERIFY(ownKeyring());
        QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
        const FarmHarness::Miner s19 = FarmHarness::controlledS19(antminer);
        FarmHarness::Miner m30;
        m30.address = whatsminer;
        m30.profile = QStringLiteral("whatsminer-api2");
        QVERIFY2(miners.start({s19, m30}, &error), qPrintable(error));
        // Started after entering the namespace, the relay listens on its loopback.
        QVERIFY(relay.start());

        openPcs();
        for (Pc *pc : {&sitePc, &operatorPc}) {
            pc->transport = &LinkWire::exchange;
            pc->hub->transport = pc->transport;
        }
        Window &site = sitePc.window();
        site.selectNetwork(antminer + QLatin1Char('-') + whatsminer);
        site.readDevice = &Telemetry::read;
        site.vault.logins.insert(QStringLiteral("Antminer"), Login{QStringLiteral("root"), QStringLiteral("root")});
    }

    void cleanupTestCase()
    {
        closePcs();
        miners.stop();
        curl_global_cleanup();
    }

    void shareControlRebootAndRevoke()
    {
        QVERIFY(sitePc.scan());
        QCOMPARE(sitePc.hub->candidates().size(), 2);
        miners.simulator()->panel(antminer)->clearRequests();
        Window &site = sitePc.window();
        Window &watcher = operatorPc.window();
        const QString done = QStringLiteral("Done. Reboot accepted. Wait for the miner to reconnect.");

        QString invitation;
        QString pasted;
        QString pin;
        QString farmTag;
        QString feedback;
        int rebootsSeen = -1;
        bool revoked = false;
        throughMenu(site, "shareFarm", [&](QDialog *share) {
            QCOMPARE(named<QTabWidget>(share, "linkPages")->currentIndex(), 2);
            QTest::keyClicks(named<QLineEdit>(share, "linkName"), QStringLiteral("North barn"));
            auto *relayField = named<QLineEdit>(share, "hostOrigin");
            relayField->clear();
            QTest::keyClicks(relayField, relay.origin);
            auto *allow = named<QCheckBox>(share, "allowControl");
            QVERIFY(allow->isEnabled());
            allow->click();
            auto *list = named<QListWidget>(share, "scopeList");
            QCOMPARE(list->count(), 2);
            for (int i = 0; i < list->count(); ++i)
                list->item(i)->setCheckState(Qt::Checked);
            QPushButton *offer = linkAction(share, "offer");
            QVERIFY(offer->isEnabled());
            offer->click();
            QVERIFY(sitePc.hub->offering());
            linkAction(share, "copy")->click();
            invitation = QGuiApplication::clipboard()->text();

            throughMenu(watcher, "remoteFarm", [&](QDialog *farms) {
                auto *pages = named<QTabWidget>(farms, "linkPages");
                QCOMPARE(pages->currentIndex(), 1);
                auto *code = named<QLineEdit>(farms, "joinCode");
                code->setFocus();
                QTest::keyClick(code, Qt::Key_V, Qt::ControlModifier);
                pasted = named<QLineEdit>(farms, "joinOrigin")->text() + QLatin1Char('|') + code->text();
                linkAction(farms, "join")->click();
                QVERIFY(operatorPc.hub->inviting());
                auto *shown = named<QLineEdit>(farms, "pairPin");
                QVERIFY(QTest::qWaitFor([&] { return shown->isVisible() && shown->text().size() == 8; }, roundsWait));
                pin = shown->text();

                // The owner types the digits read out on the phone and grants control.
                auto *typed = named<QLineEdit>(share, "confirmPin");
                QVERIFY(QTest::qWaitFor([&] { return typed->isVisible(); }, roundsWait));
                QTest::keyClicks(typed, pin);
                QPushButton *grant = linkAction(share, "approve");
                QVERIFY(grant->isEnabled());
                QCOMPARE(grant->text(), QStringLiteral("Grant control"));
                grant->click();
                QVERIFY(sitePc.hub->hosting());

                // My farms: the farm with both miners, online and under control.
                auto *tag = named<QLabel>(farms, "tag");
                auto *viewer = farms->findChild<LinkViewer *>();
                QVERIFY(QTest::qWaitFor(
                    [&] {
                        return pages->currentIndex() == 0 && viewer->isVisible() && viewer->table->rowCount() == 2
                               && tag->text() == QLatin1String("CONTROL");
                    },
                    roundsWait));
                farmTag = tag->text();

                // Control → Reboot → Review → Confirm on the Antminer's row.
                const int row = rowOf(*viewer, antminer);
                QVERIFY(row >= 0);
                LinkViewKit::select(*viewer, row);
                QPushButton *control = flagged(viewer, "viewControl");
                QVERIFY(QTest::qWaitFor([&] { return control->isEnabled(); }, roundsWait));
                control->click();
                QVERIFY(QTest::qWaitFor([&] { return viewer->editor && viewer->editor->isVisible(); }, 5000));
                QDialog *editor = viewer->editor;
                auto *chooser = editor->findChild<QComboBox *>(QStringLiteral("viewerAction"));
                chooser->setCurrentIndex(chooser->findData(QStringLiteral("reboot")));
                QVERIFY(chooser->currentIndex() >= 0);
                flagged(editor, "viewReview")->click();
                QPushButton *confirm = flagged(editor, "viewConfirm");
                QVERIFY(confirm->isVisible());
                confirm->click();
                QVERIFY(!viewer->editor);

                auto *status = named<QLabel>(farms, "linkFeedback");
                QVERIFY(QTest::qWaitFor([&] { return status->text().endsWith(done); }, roundsWait));
                feedback = status->text();
                rebootsSeen = reboots();
            });

            // The site revokes from the sharing page.
            QVERIFY(QTest::qWaitFor(
                [&] { return named<QStackedWidget>(share, "sharePages")->currentIndex() == 2; }, 5000));
            confirmQuestion();
            linkAction(share, "revoke")->click();
            revoked = !sitePc.hub->hosting();
        });
        // The paste split the invitation into the relay field and the code.
        QVERIFY(invitation.startsWith(QStringLiteral("QuilBex|") + relay.origin + QLatin1Char('|')));
        QCOMPARE(QStringLiteral("QuilBex|") + pasted, invitation);
        QCOMPARE(pin.size(), 8);
        QCOMPARE(farmTag, QStringLiteral("CONTROL"));
        QVERIFY2(feedback.endsWith(done), qPrintable(feedback));
        QCOMPARE(rebootsSeen, 1);
        QVERIFY(revoked);

        // The operator's clock moves past the live limit and runs on from there: the operator
        // keeps exchanging through the relay, but no echo of its new challenges comes back.
        LinkHub *hub = operatorPc.hub;
        const qint64 ahead = hub->now() + liveLimit + 1000 - hub->clock.elapsed();
        hub->clockSource = [hub, ahead] { return hub->clock.elapsed() + ahead; };
        QString offlineTag;
        QString offlineStatus;
        bool back = true;
        bool controllable = true;
        throughMenu(watcher, "remoteFarm", [&](QDialog *farms) {
            QCOMPARE(named<QTabWidget>(farms, "linkPages")->currentIndex(), 0);
            auto *tag = named<QLabel>(farms, "tag");
            auto *status = named<QLabel>(farms, "linkFeedback");
            const auto offline = [&] {
                return tag->text() == QLatin1String("OFFLINE")
                       && status->text().startsWith(QLatin1String("Other PC offline"));
            };
            QVERIFY(QTest::qWaitFor(offline, 10000));
            // A site still sharing would answer within two of its rounds (3.2 s each).
            back = QTest::qWaitFor([&] { return !offline(); }, 8000);
            offlineTag = tag->text();
            offlineStatus = status->text();
            controllable = flagged(farms->findChild<LinkViewer *>(), "viewControl")->isEnabled();
        });
        QVERIFY2(!back, qPrintable(offlineTag + QLatin1Char(' ') + offlineStatus));
        QCOMPARE(offlineTag, QStringLiteral("OFFLINE"));
        QVERIFY2(offlineStatus.startsWith(QStringLiteral("Other PC offline")), qPrintable(offlineStatus));
        QVERIFY(!controllable);
        QCOMPARE(reboots(), 1);
    }
};

QUILBEX_WIDGET_TEST_MAIN(TestLinkFarm)
#include "test_linkfarm.moc"
