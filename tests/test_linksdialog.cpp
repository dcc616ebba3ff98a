// The remote farm dialog over two windows joined by a stand-in relay: pasting an invitation,
// Connect's origin check, the pairing shown on both sides through the widgets, closing in the
// middle of a pairing, the tabs by state, the header badge, start at sign-in, the share
// limits, and pictures of every page and question in both languages.
#include "firstrunkit.h"
#include "linkkit.h"
#include "linkviewer.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QtTest>

#include <functional>

using namespace LinkKit;

namespace {

QPushButton *linkAction(QWidget *dialog, const char *name)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>())
        if (button->property("linkAction").toString() == QLatin1String(name))
            return button;
    return nullptr;
}

template <typename T>
T *named(QWidget *dialog, const char *name)
{
    return dialog->findChild<T *>(QLatin1String(name));
}

// Runs the dialog of the window and hands it to the steps once it is open; the steps close it.
void withDialog(Window &window, bool share, const std::function<void(QDialog *)> &steps)
{
    whenModal([steps](QWidget *modal) {
        auto *dialog = qobject_cast<QDialog *>(modal);
        QVERIFY(dialog);
        QCOMPARE(dialog->objectName(), QStringLiteral("linkDialog"));
        steps(dialog);
        if (dialog->isVisible())
            dialog->reject();
    });
    window.linksDialog(share);
}

// Answers the next question box with the button of that text, after a picture of it.
void answer(const QString &button, const QString &picture = QString(), bool russian = false)
{
    whenModal([=](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        if (!picture.isEmpty())
            QVERIFY(saveScreenshot(box, picture, russian));
        for (QAbstractButton *choice : box->buttons())
            if (choice->text() == button)
                return choice->click();
        box->reject();
    });
}

} // namespace

class TestLinksDialog : public QObject {
    Q_OBJECT

    Pc sitePc;
    Pc operatorPc;

    LinkHub &site() { return *sitePc.hub; }
    LinkHub &watcher() { return *operatorPc.hub; }

    bool offer(bool control = false)
    {
        return sitePc.scan() && site().offer(origin, QStringLiteral("North barn"), control, site().candidates());
    }

    // A complete link between the two windows, paired through their hubs.
    bool pair(bool control)
    {
        if (!offer(control) || !watcher().join(origin, site().inviteCode()))
            return false;
        if (!QTest::qWaitFor([this] { return site().awaitingPin() && !watcher().pin().isEmpty(); }, 15000))
            return false;
        return site().confirm(watcher().pin())
               && QTest::qWaitFor([this] { return !watcher().newFarm.isEmpty(); }, 15000);
    }

private slots:
    void initTestCase() { QVERIFY(ownKeyring()); }

    void init()
    {
        resetRelay();
        serveFarm();
        sitePc = Pc();
        operatorPc = Pc();
        sitePc.prepare();
        operatorPc.prepare();
        sitePc.open();
        operatorPc.open();
    }

    void cleanup()
    {
        sitePc.discard();
        operatorPc.discard();
        resetRelay();
    }

    void refusedWithoutHubOrInDemo()
    {
        operatorPc.window().demo = true;
        bool opened = false;
        QTimer::singleShot(300, [&] { opened = QApplication::activeModalWidget() != nullptr; });
        operatorPc.window().linksDialog(false);
        QTest::qWait(400);
        QVERIFY(!opened);
    }

    void paste_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("relay");
        const QString code = LinkWire::code(QByteArray(32, 'k'));
        const QString relay = QStringLiteral("https://relay.example.org");
        QTest::newRow("whole invitation") << QStringLiteral(" QuilBex|") + relay + QLatin1Char('|') + code + QLatin1Char(' ')
                                          << code << relay;
        QTest::newRow("bare code") << code << code << QString();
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
            named<QLineEdit>(dialog, "joinOrigin")->clear();
            named<QLineEdit>(dialog, "joinCode")->setText(text);
            code = named<QLineEdit>(dialog, "joinCode")->text();
            relay = named<QLineEdit>(dialog, "joinOrigin")->text();
        });
        QTEST(code, "code");
        QTEST(relay, "relay");
    }

    void connectRefusesOrigin_data()
    {
        QTest::addColumn<QString>("relay");
        QTest::newRow("path") << QStringLiteral("https://relay.example.org/v1");
        QTest::newRow("query") << QStringLiteral("https://relay.example.org?a=1");
        QTest::newRow("plain http") << QStringLiteral("http://relay.example.org");
        QTest::newRow("empty") << QString();
    }

    void connectRefusesOrigin()
    {
        QFETCH(QString, relay);
        QString notice;
        withDialog(operatorPc.window(), false, [&](QDialog *dialog) {
            named<QLineEdit>(dialog, "joinCode")->setText(LinkWire::code(QByteArray(32, 'k')));
            named<QLineEdit>(dialog, "joinOrigin")->setText(relay);
            linkAction(dialog, "join")->click();
            notice = watcher().notice;
        });
        QCOMPARE(notice, QStringLiteral("Use the HTTPS server origin without a path or parameters."));
        QVERIFY(!watcher().inviting());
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
            QCOMPARE(pages->currentIndex(), 1);
            QTest::qWait(500);
            cut << cutLabels(dialog);
            QVERIFY(saveScreenshot(dialog, QStringLiteral("link-add-idle"), russian));
            named<QLineEdit>(dialog, "joinCode")->setText(invitation);
            QCOMPARE(named<QLineEdit>(dialog, "joinOrigin")->text(), origin);
            linkAction(dialog, "join")->click();
            QVERIFY(watcher().inviting());
            QVERIFY(named<QLineEdit>(dialog, "joinCode")->text().isEmpty());
            QTest::qWait(450);
            QVERIFY(!linkAction(dialog, "join")->isVisible());
            QVERIFY(linkAction(dialog, "cancelJoin")->isVisible());
            QVERIFY(!pages->isTabEnabled(0));
            QVERIFY(!pages->isTabEnabled(2));
            cut << cutLabels(dialog);
            QVERIFY(saveScreenshot(dialog, QStringLiteral("link-add-looking"), russian));
            auto *code = named<QLineEdit>(dialog, "pairPin");
            QVERIFY(QTest::qWaitFor([&] { return code->isVisible() && code->text().size() == 8; }, 15000));
            pin = code->text();
            cut << cutLabels(dialog);
            QVERIFY(saveScreenshot(dialog, QStringLiteral("link-add-code"), russian));
        });
        QCOMPARE(cut, QStringList());
        QCOMPARE(pin, LinkPairing::pin(site().pending->key));
        QVERIFY(!watcher().inviting());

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
        QVERIFY(sitePc.scan());
        QStringList cut;
        bool revoked = false;
        withDialog(sitePc.window(), true, [&](QDialog *dialog) {
            auto *pages = named<QTabWidget>(dialog, "linkPages");
            QCOMPARE(pages->currentIndex(), 2);
            auto *offer = linkAction(dialog, "offer");
            QVERIFY(!offer->isEnabled());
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
            cut << cutLabels(dialog);
            QVERIFY(saveScreenshot(dialog, QStringLiteral("link-share-setup"), russian));
            offer->click();
            QVERIFY(site().offering());
            QCOMPARE(site().inviteName(), QStringLiteral("North barn"));
            QTest::qWait(450);
            QVERIFY(!pages->isTabEnabled(0));
            QVERIFY(!pages->isTabEnabled(1));
            QCOMPARE(named<QLineEdit>(dialog, "offerCode")->text(), site().inviteCode());
            cut << cutLabels(dialog);
            QVERIFY(saveScreenshot(dialog, QStringLiteral("link-share-invitation"), russian));
            linkAction(dialog, "copy")->click();
            QCOMPARE(QGuiApplication::clipboard()->text(),
                     QStringLiteral("QuilBex|") + origin + QLatin1Char('|') + site().inviteCode());

            QVERIFY(watcher().join(origin, site().inviteCode()));
            auto *code = named<QLineEdit>(dialog, "confirmPin");
            QVERIFY(QTest::qWaitFor([&] { return code->isVisible(); }, 15000));
            QVERIFY(!named<QLineEdit>(dialog, "offerCode")->isVisible());
            auto *grant = linkAction(dialog, "approve");
            QTest::keyClicks(code, QStringLiteral("12a34567") + watcher().pin());
            QCOMPARE(code->text().size(), 8);
            code->setText(watcher().pin().left(7));
            QVERIFY(!grant->isEnabled());
            code->setText(watcher().pin());
            QVERIFY(grant->isEnabled());
            QCOMPARE(grant->text(), russian ? QStringLiteral("Разрешить просмотр") : QStringLiteral("Grant view only"));
            cut << cutLabels(dialog);
            QVERIFY(saveScreenshot(dialog, QStringLiteral("link-share-code"), russian));
            grant->click();
            QVERIFY(site().hosting());
            QCOMPARE(sitePc.window().settings.value(QStringLiteral("relayOrigin")).toString(), origin);
            QTest::qWait(450);
            QCOMPARE(named<QLineEdit>(dialog, "offerCode")->text(), QString());
            QVERIFY(!linkAction(dialog, "downgrade")->isVisible());
            cut << cutLabels(dialog);
            QVERIFY(saveScreenshot(dialog, QStringLiteral("link-share-sharing"), russian));

            answer(russian ? QStringLiteral("Подтвердить") : QStringLiteral("Confirm"), QStringLiteral("link-revoke-question"),
                   russian);
            linkAction(dialog, "revoke")->click();
            revoked = !site().hosting();
            QTest::qWait(450);
            QCOMPARE(dialog->findChild<QStackedWidget *>()->currentIndex(), 0);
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
            cut << cutLabels(dialog);
            QVERIFY(saveScreenshot(dialog, QStringLiteral("link-farms"), russian));
            answer(russian ? QStringLiteral("Отмена") : QStringLiteral("Cancel"), QStringLiteral("link-disconnect-question"),
                   russian);
            linkAction(dialog, "forget")->click();
            QCOMPARE(watcher().farms().size(), 1);
            answer(russian ? QStringLiteral("Подтвердить") : QStringLiteral("Confirm"));
            linkAction(dialog, "forget")->click();
            QVERIFY(watcher().farms().isEmpty());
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
        QVERIFY(!w.linkBadge->isVisibleTo(&w));
        QVERIFY(offer());
        w.showLinkBadge();
        QVERIFY(w.linkBadge->isVisibleTo(&w));
        QCOMPARE(w.linkBadge->text(), QStringLiteral("Invitation"));
        QCOMPARE(w.linkBadge->styleSheet(), QString());
        site().cancel();
        resetRelay();
        QVERIFY(pair(true));
        w.showLinkBadge();
        QCOMPARE(w.linkBadge->text(), QStringLiteral("Sharing · control"));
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
            QVERIFY(box->isChecked());
            QVERIFY(box->isEnabled());
            box->click();
            QVERIFY(!site().startup());
            QTest::qWait(450);
            QVERIFY(!box->isEnabled());
            QVERIFY(!linkAction(dialog, "hide")->isEnabled());
        });
    }

    // Up to 128 miners may be shared, and only under a name.
    void shareLimits()
    {
        Window &w = sitePc.window();
        FakeReader::reset();
        QStringList range;
        for (int i = 1; i <= 129; ++i) {
            const QString ip = QStringLiteral("10.77.1.%1").arg(i);
            FakeReader::answer(ip, {FakeReader::miner(ip, QStringLiteral("a0b1c2d3f%1").arg(i, 3, 10, QLatin1Char('0')))});
        }
        w.selectNetwork(QStringLiteral("10.77.1.1-10.77.1.129"));
        QVERIFY(sitePc.scan());
        QCOMPARE(site().candidates().size(), 129);
        withDialog(w, true, [&](QDialog *dialog) {
            auto *offer = linkAction(dialog, "offer");
            auto *list = named<QListWidget>(dialog, "scopeList");
            named<QLineEdit>(dialog, "hostOrigin")->setText(origin);
            named<QLineEdit>(dialog, "linkName")->setText(QStringLiteral("   "));
            for (int i = 0; i < list->count(); ++i)
                list->item(i)->setCheckState(Qt::Checked);
            QVERIFY(!offer->isEnabled());
            named<QLineEdit>(dialog, "linkName")->setText(QStringLiteral("Barn"));
            QVERIFY(!offer->isEnabled());
            list->item(7)->setCheckState(Qt::Unchecked);
            QVERIFY(offer->isEnabled());
        });
    }
};

QUILBEX_WIDGET_TEST_MAIN(TestLinksDialog)
#include "test_linksdialog.moc"
