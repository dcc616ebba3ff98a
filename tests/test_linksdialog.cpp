// The remote farm dialog over two windows joined by a stand-in relay: pasting an invitation,
// Connect's origin check, the pairing shown on both sides through the widgets, closing in the
// middle of a pairing, the tabs by state, the header badge, start at sign-in, the share
// limits, and pictures of every page and question in both languages.
#include "autostart.h"
#include "firstrunkit.h"
#include "linksdialogkit.h"
#include "linkpairing.h"
#include "linkviewer.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

using namespace LinkKit;
using namespace LinksDialogKit;

namespace {

// The tab titles that do not fit their tab, drawn in the sheet's weight with 12 px padding
// on each side.
QStringList cutTabs(QWidget *dialog)
{
    QStringList cut;
    const QTabBar *bar = named<QTabWidget>(dialog, "linkPages")->tabBar();
    QFont font = bar->font();
    // The width is measured with a DemiBold copy of the bar's font, since a heavier weight takes
    // more room; measuring with the plain font could pass a title that is cut on screen.
    font.setWeight(QFont::DemiBold);
    for (int i = 0; i < bar->count(); ++i) {
        // The 24 is the padding of both sides. A title 80 px wide needs 104, so on a tab of 103 px
        // it is reported as "title (104 > 103)", and on one of 104 px it fits.
        const int needed = QFontMetrics(font).horizontalAdvance(bar->tabText(i)) + 24;
        if (needed > bar->tabRect(i).width())
            cut << QStringLiteral("%1 (%2 > %3)").arg(bar->tabText(i)).arg(needed).arg(bar->tabRect(i).width());
    }
    return cut;
}

// Answers the next question box with the button of that text, after a picture of it.
void answer(const QString &button, const QString &picture = QString(), bool russian = false)
{
    // Call answer() before the click that opens the question, as share() and myFarms() do: the
    // handler has to be waiting when the box appears. The lambda copies its captures because
    // answer() has returned by then and references to its parameters would dangle.
    whenModal([=](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        // A failed check inside a lambda marks the test as failed but returns from the lambda
        // alone; the test function around it goes on.
        QVERIFY(box);
        // Plain text makes the box show its words literally, so a farm name with angle brackets in
        // it cannot turn into markup.
        QCOMPARE(box->textFormat(), Qt::PlainText);
        if (!picture.isEmpty())
            QVERIFY(saveScreenshot(box, picture, russian));
        // Buttons are matched by their visible text, so the caller passes the word of the language
        // the window is set to.
        for (QAbstractButton *choice : box->buttons())
            if (choice->text() == button)
                return choice->click();
        // No button has that text: the box is dismissed instead of confirmed, and the caller's
        // check of the outcome then tells the difference.
        box->reject();
    });
}

} // namespace

// QtTest calls the private slots in order, once per row where a matching _data slot exists, with
// init() before and cleanup() after each call. A test therefore sets up the language, scan, offer
// or pairing it needs itself and does not build on the test before it.
class TestLinksDialog : public QObject, TwoPcs {
    Q_OBJECT

    bool offer(bool control = false) { return offerFarm(sitePc, control); }
    bool pair(bool control) { return pairPcs(sitePc, operatorPc, control); }

private slots:
    // When this first step fails, QtTest skips the test functions, so none of them runs after
    // ownKeyring() has returned false.
    void initTestCase() { QVERIFY(ownKeyring()); }

    void init()
    {
        // The PCs are opened first because the login below goes into the vault of the site's
        // window.
        openPcs();
        // A stored miner login lets the site grant control.
        sitePc.window().vault.logins.insert(QStringLiteral("Default"), Login{QStringLiteral("root"), QStringLiteral("root")});
    }

    void cleanup()
    {
        // This runs after a failed row too, so a check that returns early from a test does not
        // leave its PCs open for the next one.
        closePcs();
    }

    void refusedWithoutHubOrInDemo()
    {
        operatorPc.window().demo = true;
        bool opened = false;
        // The probe is started before linksDialog(), because a modal dialog would hold that call
        // in its own event loop, where the timer still fires. When the dialog is refused the call
        // returns at once, and the 400 ms wait below outlasts the 300 ms timer and keeps the
        // captured variable alive until it has run.
        QTimer::singleShot(300, [&] { opened = QApplication::activeModalWidget() != nullptr; });
        operatorPc.window().linksDialog(false);
        QTest::qWait(400);
        QVERIFY(!opened);
    }

    // Every way in opens the dialog on its tab: the Network menu, the header badge, the start page.
    void entries_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("offering");
        // Tab 0 lists the paired farms, 1 adds a farm by invitation and 2 shares this one. The
        // entry column is either the object name of a menu action or one of the two special words
        // that entries() handles itself.
        QTest::addColumn<int>("tab");
        QTest::newRow("Remote farm, no farms") << "remoteFarm" << false << 1;
        QTest::newRow("Share this farm") << "shareFarm" << false << 2;
        QTest::newRow("badge while inviting") << "linkBadge" << true << 2;
        QTest::newRow("start page") << "startPage" << false << 1;
    }

    void entries()
    {
        QFETCH(QString, entry);
        QFETCH(bool, offering);
        QFETCH(int, tab);
        if (offering)
            QVERIFY(offer());
        if (entry == QLatin1String("startPage")) {
            // The start page belongs to a window that still needs its setup, so the setting is
            // changed first and the window opened again; needSetup is checked below before the
            // button is looked for.
            sitePc.fixture.set(QStringLiteral("setup"), false);
            sitePc.open();
        }
        Window &w = sitePc.window();
        // No tab has the index -1, so the comparison at the end also fails when no dialog
        // appeared.
        int shown = -1;
        // The handler is registered before the entry is triggered, as the dialog is modal and has
        // to be read and closed while it is open.
        whenModal([&shown](QWidget *modal) {
            shown = named<QTabWidget>(modal, "linkPages")->currentIndex();
            modal->close();
        });
        if (entry == QLatin1String("linkBadge")) {
            QVERIFY(w.linkBadge->isVisibleTo(&w));
            w.linkBadge->click();
        } else if (entry == QLatin1String("startPage")) {
            QVERIFY(w.needSetup);
            QPushButton *farm = nullptr;
            // The button is found by its English text. The loop runs to its end, so with several
            // matches the last would be used.
            for (QPushButton *button : w.findChildren<QPushButton *>())
                if (button->text() == QLatin1String("Remote farm"))
                    farm = button;
            QVERIFY(farm);
            farm->click();
        } else {
            auto *action = w.findChild<QAction *>(entry);
            QVERIFY(action);
            action->trigger();
        }
        QTRY_COMPARE(shown, tab);
        QVERIFY(!site().inviting()); // closing ended the invitation
    }

    // "iPhone and VPN" opens the remote-site dialog above this one.
    void iphoneAndVpn()
    {
        QString opened;
        withDialog(operatorPc.window(), false, [&](QDialog *dialog) {
            // This second handler is set inside the first dialog and before the click, so it meets
            // the dialog that opens on top. Closing that one must leave the first visible, which
            // is checked right after the click.
            whenModal([&opened](QWidget *modal) {
                opened = modal->objectName();
                modal->close();
            });
            linkAction(dialog, "legacy")->click();
            QVERIFY(dialog->isVisible());
        });
        QCOMPARE(opened, QStringLiteral("remoteDialog"));
    }

    void paste_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("relay");
        // Thirty-two equal bytes give a well-formed code, so in the rows below it is the shape of
        // the invitation that decides, except in the row that shortens the code on purpose.
        const QString code = LinkWire::code(QByteArray(32, 'k'));
        const QString relay = QStringLiteral("https://relay.example.org");
        // A good invitation is split: the spaces around it are dropped, the code stays in the code
        // field and the relay moves to the server field.
        QTest::newRow("whole invitation") << QStringLiteral(" QuilBex|") + relay + QLatin1Char('|') + code + QLatin1Char(' ')
                                          << code << relay;
        QTest::newRow("bare code") << code << code << QString();
        // From here on each row breaks one rule of the format. Such a text is not taken apart: it
        // stays in the code field exactly as pasted, and the server field stays empty.
        QTest::newRow("four parts") << QStringLiteral("QuilBex|") + relay + QLatin1Char('|') + code + QStringLiteral("|x")
                                    << QStringLiteral("QuilBex|") + relay + QLatin1Char('|') + code + QStringLiteral("|x")
                                    << QString();
        QTest::newRow("lower-case name") << QStringLiteral("quilbex|") + relay + QLatin1Char('|') + code
                                         << QStringLiteral("quilbex|") + relay + QLatin1Char('|') + code << QString();
        QTest::newRow("origin with a path") << QStringLiteral("QuilBex|") + relay + QStringLiteral("/v1|") + code
                                            << QStringLiteral("QuilBex|") + relay + QStringLiteral("/v1|") + code
                                            << QString();
        QTest::newRow("short code") << QStringLiteral("QuilBex|") + relay + QStringLiteral("|QB-abc")
                                    << QStringLiteral("QuilBex|") + relay + QStringLiteral("|QB-abc") << QString();
    }

    void paste()
    {
        QFETCH(QString, text);
        QString code;
        QString relay;
        withDialog(operatorPc.window(), false, [&](QDialog *dialog) {
            // The server field is emptied first, so a relay found in it afterwards can only come
            // from the pasted text.
            named<QLineEdit>(dialog, "joinOrigin")->clear();
            named<QLineEdit>(dialog, "joinCode")->setText(text);
            // Both fields are read while the dialog is open and compared after it has closed,
            // where a failed check ends the test itself.
            code = named<QLineEdit>(dialog, "joinCode")->text();
            relay = named<QLineEdit>(dialog, "joinOrigin")->text();
        });
        QTEST(code, "code");
        QTEST(relay, "relay");
    }

    void connectRefusesOrigin_data()
    {
        QTest::addColumn<QString>("server");
        QTest::newRow("path") << QStringLiteral("https://relay.example.org/v1");
        QTest::newRow("query") << QStringLiteral("https://relay.example.org?a=1");
        QTest::newRow("plain http") << QStringLiteral("http://relay.example.org");
        QTest::newRow("empty") << QString();
    }

    void connectRefusesOrigin()
    {
        QFETCH(QString, server);
        QString notice;
        withDialog(operatorPc.window(), false, [&](QDialog *dialog) {
            // The code is valid in each row, so the origin alone can be the reason for the
            // refusal.
            named<QLineEdit>(dialog, "joinCode")->setText(LinkWire::code(QByteArray(32, 'k')));
            named<QLineEdit>(dialog, "joinOrigin")->setText(server);
            linkAction(dialog, "join")->click();
            notice = watcher().notice;
        });
        QCOMPARE(notice, QStringLiteral("Use the HTTPS server origin without a path or parameters."));
        QVERIFY(!watcher().inviting());
        // The refusal comes before any traffic: the relay has seen no exchange, and no pairing was
        // started.
        QCOMPARE(relay().exchanges, 0);
    }

    // The operator pairs through the widgets; closing while the code shows ends the pairing.
    void joinAndClose_data()
    {
        QTest::addColumn<bool>("russian");
        QTest::newRow("en") << false;
        QTest::newRow("ru") << true;
    }

    void joinAndClose()
    {
        QFETCH(bool, russian);
        operatorPc.window().language(russian);
        QVERIFY(offer());
        const QString invitation = QStringLiteral("QuilBex|") + origin + QLatin1Char('|') + site().inviteCode();
        QString pin;
        QStringList cut;
        withDialog(operatorPc.window(), false, [&](QDialog *dialog) {
            auto *pages = named<QTabWidget>(dialog, "linkPages");
            // With no farm paired yet the dialog opens on the adding tab; myFarms() shows the
            // other case, where it opens on tab 0.
            QCOMPARE(pages->currentIndex(), 1);
            QTest::qWait(500);
            cut << cutLabels(dialog) << cutTabs(dialog);
            QVERIFY(saveScreenshot(dialog, QStringLiteral("link-add-idle"), russian));
            named<QLineEdit>(dialog, "joinCode")->setText(invitation);
            QCOMPARE(named<QLineEdit>(dialog, "joinOrigin")->text(), origin);
            linkAction(dialog, "join")->click();
            QVERIFY(watcher().inviting());
            QVERIFY(named<QLineEdit>(dialog, "joinCode")->text().isEmpty());
            // The pairing state and the emptied code field are checked right after the click. The
            // wait then gives the dialog time to refresh before its buttons and tabs are read.
            QTest::qWait(450);
            QVERIFY(!linkAction(dialog, "join")->isVisible());
            QVERIFY(linkAction(dialog, "cancelJoin")->isVisible());
            // While a pairing runs the other two tabs are locked, so the user cannot leave the
            // page that shows the code.
            QVERIFY(!pages->isTabEnabled(0));
            QVERIFY(!pages->isTabEnabled(2));
            cut << cutLabels(dialog) << cutTabs(dialog);
            QVERIFY(saveScreenshot(dialog, QStringLiteral("link-add-looking"), russian));
            auto *code = named<QLineEdit>(dialog, "pairPin");
            // Being visible is not enough: the code must also have its full eight characters
            // before it is copied.
            QVERIFY(QTest::qWaitFor([&] { return code->isVisible() && code->text().size() == 8; }, 15000));
            pin = code->text();
            // A refresh sets a field only to a new text: a selection in it survives.
            code->selectAll();
            QTest::qWait(450);
            QCOMPARE(code->selectedText(), pin);
            // The site must have reached the point where it awaits the code before pending is
            // dereferenced on the next line.
            QVERIFY(QTest::qWaitFor([this] { return site().awaitingPin(); }, 15000));
            // The operator's field is compared with a code computed from the site's own key, which
            // proves that both sides arrived at the same pairing.
            QCOMPARE(pin, LinkPairing::pin(site().pending->key));
            cut << cutLabels(dialog) << cutTabs(dialog);
            QVERIFY(saveScreenshot(dialog, QStringLiteral("link-add-code"), russian));
        });
        // Cut texts are gathered from each page and compared once at the end, so one cut label
        // does not stop the walk through the later pages, and the failure names the text and its
        // widths.
        QCOMPARE(cut, QStringList());
        // An early return from the lambda would leave the pin empty, so its length also shows that
        // the code step was reached.
        QCOMPARE(pin.size(), 8);
        QVERIFY(!watcher().inviting());

        // A second dialog must start clean: no code left over, Connect back in place and the
        // pairing code hidden.
        withDialog(operatorPc.window(), false, [&](QDialog *dialog) {
            QVERIFY(named<QLineEdit>(dialog, "joinCode")->text().isEmpty());
            QVERIFY(linkAction(dialog, "join")->isVisible());
            QVERIFY(!named<QLineEdit>(dialog, "pairPin")->isVisible());
        });
    }

    // The site shares through the widgets: setup, invitation, code awaited, sharing, revoke.
    void share_data()
    {
        QTest::addColumn<bool>("russian");
        QTest::newRow("en") << false;
        QTest::newRow("ru") << true;
    }

    void share()
    {
        QFETCH(bool, russian);
        sitePc.window().language(russian);
        // The scan fills the inventory from which the dialog takes its list of miners; without it
        // there would be nothing to tick.
        QVERIFY(sitePc.scan());
        QStringList cut;
        bool revoked = false;
        withDialog(sitePc.window(), true, [&](QDialog *dialog) {
            auto *pages = named<QTabWidget>(dialog, "linkPages");
            QCOMPARE(pages->currentIndex(), 2);
            auto *offer = linkAction(dialog, "offer");
            // An invitation needs a name, a server and at least one miner. The button is checked
            // at each stage: disabled with nothing set, still disabled with name and server,
            // enabled once the miners are ticked.
            QVERIFY(!offer->isEnabled());
            // The leading spaces are deliberate: the invitation made below must carry the trimmed
            // name.
            named<QLineEdit>(dialog, "linkName")->setText(QStringLiteral("  North barn"));
            named<QLineEdit>(dialog, "hostOrigin")->setText(origin);
            QVERIFY(!offer->isEnabled());
            auto *list = named<QListWidget>(dialog, "scopeList");
            QCOMPARE(list->count(), 3);
            dialog->findChild<QCheckBox *>()->parentWidget();
            for (QCheckBox *box : dialog->findChildren<QCheckBox *>())
                if (box->text() == (russian ? QStringLiteral("Выбрать все ASIC") : QStringLiteral("Select all ASICs")))
                    box->click();
            QVERIFY(offer->isEnabled());
            cut << cutLabels(dialog) << cutTabs(dialog);
            QVERIFY(saveScreenshot(dialog, QStringLiteral("link-share-setup"), russian));
            offer->click();
            QVERIFY(site().offering());
            QCOMPARE(site().inviteName(), QStringLiteral("North barn"));
            QTest::qWait(450);
            QVERIFY(!pages->isTabEnabled(0));
            QVERIFY(!pages->isTabEnabled(1));
            QCOMPARE(named<QLineEdit>(dialog, "offerCode")->text(), site().inviteCode());
            cut << cutLabels(dialog) << cutTabs(dialog);
            QVERIFY(saveScreenshot(dialog, QStringLiteral("link-share-invitation"), russian));
            linkAction(dialog, "copy")->click();
            QCOMPARE(QGuiApplication::clipboard()->text(),
                     QStringLiteral("QuilBex|") + origin + QLatin1Char('|') + site().inviteCode());

            QVERIFY(watcher().join(origin, site().inviteCode()));
            auto *code = named<QLineEdit>(dialog, "confirmPin");
            QVERIFY(QTest::qWaitFor([&] { return code->isVisible(); }, 15000));
            QVERIFY(!named<QLineEdit>(dialog, "offerCode")->isVisible());
            auto *grant = linkAction(dialog, "approve");
            // Sixteen characters are sent as key presses and eight remain, so the field limits the
            // length of what is typed.
            QTest::keyClicks(code, QStringLiteral("12a34567") + watcher().pin());
            QCOMPARE(code->text().size(), 8);
            // Seven of the eight characters keep the button disabled; the complete code enables
            // it.
            code->setText(watcher().pin().left(7));
            QVERIFY(!grant->isEnabled());
            code->setText(watcher().pin());
            QVERIFY(grant->isEnabled());
            QCOMPARE(grant->text(), russian ? QStringLiteral("Разрешить просмотр") : QStringLiteral("Grant view only"));
            cut << cutLabels(dialog) << cutTabs(dialog);
            QVERIFY(saveScreenshot(dialog, QStringLiteral("link-share-code"), russian));
            grant->click();
            QVERIFY(site().hosting());
            QCOMPARE(sitePc.window().settings.value(QStringLiteral("relayOrigin")).toString(), origin);
            QTest::qWait(450);
            QCOMPARE(named<QLineEdit>(dialog, "offerCode")->text(), QString());
            // There is nothing to downgrade, as this share was granted for viewing from the start.
            QVERIFY(!linkAction(dialog, "downgrade")->isVisible());
            cut << cutLabels(dialog) << cutTabs(dialog);
            QVERIFY(saveScreenshot(dialog, QStringLiteral("link-share-sharing"), russian));

            answer(russian ? QStringLiteral("Подтвердить") : QStringLiteral("Confirm"), QStringLiteral("link-revoke-question"),
                   russian);
            linkAction(dialog, "revoke")->click();
            // The state is read while the dialog is still open, so the result comes from Revoke
            // and not from closing the dialog. It stays false if an earlier check left the lambda.
            revoked = !site().hosting();
            QTest::qWait(450);
            QCOMPARE(named<QStackedWidget>(dialog, "sharePages")->currentIndex(), 0);
        });
        QCOMPARE(cut, QStringList());
        QVERIFY(revoked);
        QCOMPARE(site().notice, russian ? QStringLiteral("Доступ отозван.") : QStringLiteral("Access revoked."));
    }

    // My farms with a paired farm: the viewer, the tag, Disconnect with its question.
    void myFarms_data()
    {
        QTest::addColumn<bool>("russian");
        QTest::newRow("en") << false;
        QTest::newRow("ru") << true;
    }

    void myFarms()
    {
        QFETCH(bool, russian);
        operatorPc.window().language(russian);
        QVERIFY(pair(true));
        // The list is tested for being empty first, because first() may not be called on an empty
        // list. The farm appears in the list and comes online through the relay, hence the long
        // limit.
        QVERIFY(QTest::qWaitFor([this] { return !watcher().farms().isEmpty() && watcher().farms().first().online; }, 20000));
        QStringList cut;
        withDialog(operatorPc.window(), false, [&](QDialog *dialog) {
            auto *pages = named<QTabWidget>(dialog, "linkPages");
            QCOMPARE(pages->currentIndex(), 0);
            QVERIFY(watcher().newFarm.isEmpty());
            auto *viewer = dialog->findChild<LinkViewer *>();
            QVERIFY(viewer->isVisible());
            QVERIFY(QTest::qWaitFor([&] { return viewer->devices.size() == 3; }, 3000));
            QCOMPARE(named<QLabel>(dialog, "tag")->text(), russian ? QStringLiteral("УПРАВЛЕНИЕ") : QStringLiteral("CONTROL"));
            cut << cutLabels(dialog) << cutTabs(dialog);
            QVERIFY(saveScreenshot(dialog, QStringLiteral("link-farms"), russian));
            // The question is answered twice. Cancel must leave the farm in the list, and only the
            // second answer, Confirm, removes it.
            answer(russian ? QStringLiteral("Отмена") : QStringLiteral("Cancel"), QStringLiteral("link-disconnect-question"),
                   russian);
            linkAction(dialog, "forget")->click();
            QCOMPARE(watcher().farms().size(), 1);
            answer(russian ? QStringLiteral("Подтвердить") : QStringLiteral("Confirm"));
            linkAction(dialog, "forget")->click();
            QVERIFY(watcher().farms().isEmpty());
            // After a refresh the viewer must be both hidden and emptied, so no miners of the
            // disconnected farm stay in it.
            QTest::qWait(450);
            QVERIFY(!viewer->isVisible());
            QVERIFY(viewer->devices.isEmpty());
        });
        QCOMPARE(cut, QStringList());
    }

    void badge()
    {
        Window &w = sitePc.window();
        QVERIFY(w.linkBadge);
        // isVisibleTo() tells whether the badge would show if the window did, so the test does not
        // depend on the window being on screen.
        QVERIFY(!w.linkBadge->isVisibleTo(&w));
        QVERIFY(offer());
        // The badge is refreshed by hand after each change of state, so its text can be compared
        // at once without waiting.
        w.showLinkBadge();
        QVERIFY(w.linkBadge->isVisibleTo(&w));
        QCOMPARE(w.linkBadge->text(), QStringLiteral("Invitation"));
        QCOMPARE(w.linkBadge->styleSheet(), QString());
        // The invitation is ended and the relay reset before pair() goes through a pairing of its
        // own.
        site().cancel();
        resetRelay();
        QVERIFY(pair(true));
        w.showLinkBadge();
        QCOMPARE(w.linkBadge->text(), QStringLiteral("Sharing · control"));
        // Downgrading keeps the share and takes away control, so the badge changes its words
        // instead of disappearing; it goes only after the revoke below.
        QVERIFY(site().downgrade());
        w.showLinkBadge();
        QCOMPARE(w.linkBadge->text(), QStringLiteral("Sharing · view"));
        QCOMPARE(w.linkBadge->styleSheet(), QStringLiteral("background:#ffead6;color:#943a05;padding:6px 10px;"));
        operatorPc.window().showLinkBadge();
        QCOMPARE(operatorPc.window().linkBadge->text(), QStringLiteral("Other farms"));
        QVERIFY(site().revoke(QString()));
        w.showLinkBadge();
        QVERIFY(!w.linkBadge->isVisibleTo(&w));
    }

    // Start at sign-in can be switched off without links, never on.
    void startupWithoutLinks()
    {
        QVERIFY(site().startup(true));
        withDialog(sitePc.window(), false, [&](QDialog *dialog) {
            auto *box = named<QCheckBox>(dialog, "linkStartup");
            // The box is enabled here because the start entry exists, though there is no link.
            // Once it is switched off neither reason is left and the box goes grey. In
            // startupRefused() it is the link that enables it.
            QVERIFY(box->isChecked());
            QVERIFY(box->isEnabled());
            box->click();
            QVERIFY(!site().startup());
            QTest::qWait(450);
            QVERIFY(!box->isEnabled());
            QVERIFY(!linkAction(dialog, "hide")->isEnabled());
        });
    }

    // A start entry of another program under the same name is left alone: the box shows what is
    // on disk and says so.
    void startupRefused()
    {
        const Autostart::Entry entry = Autostart::entry();
        QVERIFY(!entry.file.isEmpty());
        // The folder of start entries may not exist yet in the test's home, and writing the file
        // does not create it.
        QVERIFY(QDir().mkpath(QFileInfo(entry.file).path()));
        const QByteArray foreign = "[Desktop Entry]\nType=Application\nExec=/usr/bin/other --tray\n";
        QVERIFY(TestKit::writeFile(entry.file, foreign));
        QVERIFY(sitePc.scan()); // the shared miners are in the inventory, so the link stays
        shareDirectly(site(), false);
        site().wake();
        QString told;
        withDialog(sitePc.window(), false, [&](QDialog *dialog) {
            auto *box = named<QCheckBox>(dialog, "linkStartup");
            // The file exists but starts another program, so its presence alone does not count as
            // being switched on.
            QVERIFY(!box->isChecked());
            QVERIFY(box->isEnabled());
            whenModal([&told](QWidget *modal) {
                // With a modal of another kind the text stays empty, and the comparison below
                // fails instead of passing unnoticed.
                if (auto *message = qobject_cast<QMessageBox *>(modal))
                    told = message->text();
                modal->close();
            });
            box->click();
            QVERIFY(!box->isChecked());
        });
        QCOMPARE(told, QStringLiteral("Linux could not save the setting. Check the QuilBex startup entry."));
        // The foreign file must be the same byte for byte after the refused click.
        QCOMPARE(TestKit::readFile(entry.file), foreign);
        // The entry is removed so that the tests that follow do not find it.
        QVERIFY(QFile::remove(entry.file));
    }

    // "Run in tray" closes the dialog and hides the window (minimises it where there is no tray).
    void runInTray()
    {
        Window &w = sitePc.window();
        // The window is shown first, otherwise the check at the end would hold without the button
        // having done anything.
        w.show();
        withDialog(w, false, [&](QDialog *dialog) {
            QVERIFY(!linkAction(dialog, "hide")->isEnabled()); // nothing to keep running for
        });
        QVERIFY(sitePc.scan()); // the shared miners are in the inventory, so the link stays
        shareDirectly(site(), false);
        site().wake();
        withDialog(w, false, [&](QDialog *dialog) {
            // The button follows the new link with a refresh, so its state is awaited before the
            // click.
            QTRY_VERIFY(linkAction(dialog, "hide")->isEnabled());
            linkAction(dialog, "hide")->click();
        });
        // A minimised window still counts as visible in Qt, which is why its state is tested as
        // well. The message lists both, with the tray and the link, for a failure on an unfamiliar
        // desktop.
        QVERIFY2(!w.isVisible() || (w.windowState() & Qt::WindowMinimized),
                 qPrintable(QStringLiteral("visible %1 state %2 tray %3 active %4")
                                .arg(w.isVisible())
                                .arg(int(w.windowState()))
                                .arg(site().tray != nullptr)
                                .arg(site().active())));
    }

    // Up to 128 miners may be shared, and only under a name.
    void shareLimits()
    {
        Window &w = sitePc.window();
        FakeReader::reset();
        QStringList range;
        // One miner more than the limit is created, so the same list can show both sides of it.
        for (int i = 1; i <= 129; ++i) {
            const QString ip = QStringLiteral("10.77.1.%1").arg(i);
            // The number is padded to three digits, so each miner gets a distinct twelve-digit
            // address: 7 gives a0b1c2d3f007 and 129 gives a0b1c2d3f129.
            FakeReader::answer(ip, {FakeReader::miner(ip, QStringLiteral("a0b1c2d3f%1").arg(i, 3, 10, QLatin1Char('0')))});
        }
        w.selectNetwork(QStringLiteral("10.77.1.1-10.77.1.129"));
        QVERIFY(sitePc.scan());
        QCOMPARE(site().candidates().size(), 129);
        withDialog(w, true, [&](QDialog *dialog) {
            auto *offer = linkAction(dialog, "offer");
            auto *list = named<QListWidget>(dialog, "scopeList");
            named<QLineEdit>(dialog, "hostOrigin")->setText(origin);
            // A name of spaces counts as no name.
            named<QLineEdit>(dialog, "linkName")->setText(QStringLiteral("   "));
            for (int i = 0; i < list->count(); ++i)
                list->item(i)->setCheckState(Qt::Checked);
            QVERIFY(!offer->isEnabled());
            // With a proper name the count is the one obstacle left: 129 ticked miners keep the
            // button disabled.
            named<QLineEdit>(dialog, "linkName")->setText(QStringLiteral("Barn"));
            QVERIFY(!offer->isEnabled());
            // Clearing one tick leaves 128, exactly the limit, and the button comes on; which row
            // is cleared does not matter.
            list->item(7)->setCheckState(Qt::Unchecked);
            QVERIFY(offer->isEnabled());
        });
    }
};

QUILBEX_WIDGET_TEST_MAIN(TestLinksDialog)
#include "test_linksdialog.moc"
