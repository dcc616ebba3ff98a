/*
 * Takes the remote dialog once through its whole course, with real HTTP traffic over a VPN tunnel
 * to a simulated miner. The dialog blocks the call that opens it, so the steps run in a callback
 * registered beforehand, and the texts gathered there are compared after the dialog has closed.
 * Stack page 1 stands for a finished read and page 0 for a finished write.
 */
#include "remotekit.h"
#include "simulator.h"
#include "testkit.h"
#include "vpnharness.h"
#include "windowtestkit.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QtTest>


// One whole session through the dialog's widgets over the test's VPN, against the simulated
// S19 at the site: route check, read, edit, review, write and its verification.
class TestRemoteSession : public QObject {
    Q_OBJECT

private:
    Sim::Simulator sim;
    WindowFixture f;

private slots:
    void initTestCase()
    {
        if (!VpnHarness::entered())
            QSKIP("the VPN namespaces cannot be made here");
        QString error;
        QVERIFY2(VpnHarness::addSiteAddress(RemoteKit::siteIp, &error), qPrintable(error));
        sim.addPanel(RemoteKit::siteIp, RemoteKit::panel());
        QVERIFY2(VpnHarness::startSite(sim, &error), qPrintable(error));
    }

    void throughTheWidgets()
    {
        f.fresh();
        f.set(QStringLiteral("setup"), true);
        f.set(QStringLiteral("lang"), QStringLiteral("en"));
        f.open();
        QString route;
        QString identity;
        QString verified;
        // Registered before remoteFarm is called below, because that call does not return until
        // the dialog closes.
        whenModal([&](QWidget *modal) {
            auto *d = qobject_cast<QDialog *>(modal);
            QVERIFY(d && d->objectName() == QLatin1String("remoteDialog"));
            // Finds a button by a boolean property, which does not depend on the interface
            // language. The cast gives both returns the same type.
            const auto flagged = [d](const char *property) {
                for (QPushButton *b : d->findChildren<QPushButton *>())
                    if (b->property(property).toBool())
                        return b;
                return static_cast<QPushButton *>(nullptr);
            };
            d->findChild<QTabWidget *>("remoteTabs")->setCurrentIndex(1);
            d->findChild<QLineEdit *>("remoteIp")->setText(RemoteKit::siteIp);
            // The route label is read right after the click, so the check has to finish within it.
            flagged("checkVpn")->click();
            route = d->findChild<QLabel *>("vpnRoute")->text();
            d->findChild<QLineEdit *>("remoteMac")->setText(RemoteKit::siteMac);
            d->findChild<QLineEdit *>("remoteUser")->setText("root");
            d->findChild<QLineEdit *>("remotePass")->setText("root");
            d->findChild<QCheckBox *>("remoteConsent")->setChecked(true);
            flagged("readRemote")->click();
            // The read goes on after the click has returned, so the test waits for the page to
            // change.
            QTRY_COMPARE_WITH_TIMEOUT(d->findChild<QStackedWidget *>("vpnStack")->currentIndex(), 1, 20000);
            identity = d->findChild<QLabel *>("remoteIdentity")->text();
            d->findChild<QLineEdit *>("vpnWorker1")->setText("aaa.9");
            QVERIFY(flagged("saveRemote")->isEnabled());
            // The review opens as a second modal dialog inside the click below, so the timer that
            // answers it must already be running. It belongs to the dialog and ends with it.
            auto *poll = new QTimer(d);
            poll->setInterval(5);
            QObject::connect(poll, &QTimer::timeout, [poll] {
                QWidget *review = QApplication::activeModalWidget();
                if (!review || review->objectName() != QLatin1String("reviewRemote"))
                    return;
                // Stopped before the button is pressed, so that no later tick can press it again.
                poll->stop();
                for (QPushButton *b : review->findChildren<QPushButton *>())
                    if (b->property("applyRemote").toBool())
                        b->click();
            });
            poll->start();
            flagged("saveRemote")->click();
            // The status line shows the progress, then the outcome once the page is back at 0.
            QTRY_COMPARE_WITH_TIMEOUT(d->findChild<QStackedWidget *>("vpnStack")->currentIndex(), 0, 30000);
            verified = d->findChild<QLabel *>("remoteStatus")->text();
            // Closes the dialog, which lets remoteFarm return to the test.
            d->reject();
        });
        f.window->remoteFarm();
        QCOMPARE(route, QString("Route via VPN  •  tun0"));
        QVERIFY2(identity.startsWith("Antminer S19j Pro   •   10.20.0.5   •   02abcd123456   •   "), qPrintable(identity));
        QCOMPARE(verified, QString("Settings verified on the S19. Check the hashrate at the pool."));
        const QJsonArray pools = sim.panel(RemoteKit::siteIp)->config().value("pools").toArray();
        QCOMPARE(pools.at(0).toObject().value("user").toString(), QString("aaa.9"));
        // The password field was left blank, so the write carried the old password along with the
        // new worker.
        QCOMPARE(pools.at(0).toObject().value("pass").toString(), QString("x"));
        f.discard();
    }

    void cleanupTestCase()
    {
        if (VpnHarness::entered())
            sim.stop();
    }
};

QUILBEX_VPN_TEST_MAIN(QApplication, TestRemoteSession)

#include "test_remotesession.moc"
