// The full-control wizard driven through its widgets over a simulated WhatsMiner panel: the
// opening rules, the check, the setup choices, the confirmation, the outcome and the store.
#include "accesskit.h"
#include "activation.h"
#include "featurecheck.h"
#include "firstrunkit.h"
#include "windowtestkit.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QStackedWidget>
#include <QtTest>

#include <curl/curl.h>

#include <functional>

namespace {

const QString newPass = QStringLiteral("Fresh-Pass2");

QDialog *wizardOf(QWidget *modal)
{
    return modal && modal->objectName() == QLatin1String("controlWizard") ? qobject_cast<QDialog *>(modal) : nullptr;
}

template <typename T>
T *named(QWidget *root, const char *name)
{
    return root->findChild<T *>(QLatin1String(name));
}

QPushButton *nextOf(QWidget *wizard)
{
    const QList<QPushButton *> buttons = wizard->findChildren<QPushButton *>();
    for (QPushButton *button : buttons)
        if (button->property("setupNext").toBool())
            return button;
    return nullptr;
}

QLabel *noticeOf(QWidget *wizard)
{
    const QList<QLabel *> labels = wizard->findChildren<QLabel *>(QStringLiteral("notice"));
    for (QLabel *label : labels)
        if (!label->parentWidget()->inherits("QStackedWidget") && label->parentWidget() == wizard)
            return label;
    return nullptr;
}

// Answers the next message box with the button showing text (or closes it when text is
// empty); records what it said.
struct BoxAnswer {
    QString text;
    QStringList buttons;
    bool shown = false;
    explicit BoxAnswer(const QString &answer, const QString &screenshot = QString(), bool russian = false)
    {
        whenModal([this, answer, screenshot, russian](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (!box) {
                modal->close();
                return;
            }
            shown = true;
            if (!screenshot.isEmpty())
                saveScreenshot(box, screenshot, russian);
            text = box->text();
            for (QAbstractButton *b : box->buttons())
                buttons << b->text();
            if (answer.isEmpty()) {
                box->reject();
                return;
            }
            for (QAbstractButton *b : box->buttons())
                if (b->text() == answer) {
                    b->click();
                    return;
                }
            box->reject();
        });
    }
};

} // namespace

class TestControlSetup : public QObject {
    Q_OBJECT

    WindowFixture f;

    void open(bool russian = false)
    {
        f.set(QStringLiteral("lang"), russian ? QStringLiteral("ru") : QStringLiteral("en"));
        f.open();
    }

    Window &window() { return *f.window; }

    // Opens the wizard; drive handles it while it is open (and must end it, or leave it for
    // the outcome to close). Whether a wizard was shown.
    bool wizard(const Device &device, const std::function<void(QDialog *)> &drive, bool passwordOnly = true,
                const Activation::Result &precheck = Activation::Result())
    {
        bool shown = false;
        whenModal([&](QWidget *modal) {
            QDialog *dialog = wizardOf(modal);
            if (!dialog) {
                modal->close();
                return;
            }
            shown = true;
            drive(dialog);
            if (dialog->isVisible())
                dialog->reject();
        });
        window().controlSetup(device, &Activation::execute, &Features::readOne, precheck, passwordOnly);
        return shown;
    }

    static void typeCurrent(QDialog *w, const QString &password)
    {
        named<QLineEdit>(w, "currentPassword")->setText(password);
    }

    static void typeNew(QDialog *w, const QString &password)
    {
        named<QLineEdit>(w, "newPassword")->setText(password);
        named<QLineEdit>(w, "repeatPassword")->setText(password);
    }

    static int page(QDialog *w) { return w->findChild<QStackedWidget *>()->currentIndex(); }

    QStringList logEn() { return window().settings.value(QStringLiteral("events/en")).toStringList(); }

private slots:
    void initTestCase() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    void cleanupTestCase() { curl_global_cleanup(); }
    void init() { f.fresh(); }
    void cleanup() { f.discard(); }

    // States in which the wizard never opens; power automation also warns.
    void refusedOpening_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("automation") << "automation";
        QTest::newRow("lower-case brand") << "brand";
        QTest::newRow("demo") << "demo";
        QTest::newRow("busy") << "busy";
        QTest::newRow("scanning") << "scanning";
        QTest::newRow("led") << "led";
    }
    void refusedOpening()
    {
        QFETCH(QString, state);
        open();
        Device d;
        d.ip = QStringLiteral("10.0.0.7");
        d.brand = QStringLiteral("WhatsMiner");
        d.mac = QStringLiteral("c810aabbccdd");
        if (state == "automation")
            window().energy.members.insert(d.mac, EnergyPlan::Member());
        if (state == "brand")
            d.brand = QStringLiteral("whatsminer");
        window().demo = state == "demo";
        window().busy = state == "busy";
        window().scanning = state == "scanning";
        if (state == "led")
            window().ledTarget.ip = d.ip;
        // Whatever opens is closed at once and recorded.
        QString shown;
        QTimer::singleShot(0, [&shown] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                shown = modal->objectName();
                if (auto *box = qobject_cast<QMessageBox *>(modal))
                    shown = box->text();
                modal->close();
            }
        });
        window().controlSetup(d, &Activation::execute, &Features::readOne, Activation::Result(), true);
        QCoreApplication::processEvents();
        QCOMPARE(shown, state == "automation" ? QStringLiteral("Turn off power automation before changing access.") : QString());
    }

    // Opening blocked: the notice, Next and the password field disabled.
    void blockedOpening_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("inventory");
        QTest::addColumn<bool>("viewOnly");
        QTest::addColumn<QString>("notice");
        const QString identity = QStringLiteral("Missing or changed identity. Rescan and check the MAC.");
        QTest::newRow("other inventory mac") << "10.0.0.7" << "c810aabbccdd" << "C8:10:AA:BB:CC:00" << false << identity;
        QTest::newRow("no mac") << "10.0.0.7" << "" << "" << false << identity;
        QTest::newRow("public address") << "8.8.8.8" << "c810aabbccdd" << "" << false << identity;
        QTest::newRow("view only") << "10.0.0.7" << "c810aabbccdd" << "" << true
                                   << "Check your access profiles and exit view-only mode first.";
        QTest::newRow("colon lower-case inventory mac passes")
            << "10.0.0.7" << "c810aabbccdd" << "c8:10:aa:bb:cc:dd" << false << "";
    }
    void blockedOpening()
    {
        QFETCH(QString, ip);
        QFETCH(QString, mac);
        QFETCH(QString, inventory);
        QFETCH(bool, viewOnly);
        QFETCH(QString, notice);
        open();
        window().viewOnly = viewOnly;
        if (!inventory.isEmpty())
            window().settings.setValue(QStringLiteral("inventory/") + ip + QStringLiteral("/mac"), inventory);
        Device d;
        d.ip = ip;
        d.brand = QStringLiteral("WhatsMiner");
        d.model = QStringLiteral("WhatsMiner M30S++");
        d.mac = mac;
        d.online = true;
        QVERIFY(wizard(d, [&](QDialog *w) {
            typeCurrent(w, QStringLiteral("something"));
            QLabel *n = noticeOf(w);
            QVERIFY(n);
            QCOMPARE(n->isVisibleTo(w) ? n->text() : QString(), notice);
            QCOMPARE(nextOf(w)->isEnabled(), notice.isEmpty());
            QCOMPARE(named<QLineEdit>(w, "currentPassword")->isEnabled(), notice.isEmpty());
        }));
    }

    // The link judged unstable shows its warning on CHECK.
    void unstableLink_data()
    {
        QTest::addColumn<QStringList>("history");
        QTest::addColumn<bool>("event714");
        QTest::addColumn<bool>("offlineAfterScan");
        QTest::addColumn<bool>("unstable");
        QTest::newRow("empty history") << QStringList() << false << false << false;
        QTest::newRow("four ok") << QStringList{"t ok", "t ok", "t ok", "t ok", "t lost"} << false << false << false;
        QTest::newRow("lost among four") << QStringList{"t ok", "t ok", "t ok", "t lost"} << false << false << true;
        QTest::newRow("retry") << QStringList{"t retry"} << false << false << true;
        QTest::newRow("event 714") << QStringList() << true << false << true;
        QTest::newRow("offline after a scan") << QStringList() << false << true << true;
    }
    void unstableLink()
    {
        QFETCH(QStringList, history);
        QFETCH(bool, event714);
        QFETCH(bool, offlineAfterScan);
        QFETCH(bool, unstable);
        open();
        Device d;
        d.ip = QStringLiteral("10.0.0.7");
        d.brand = QStringLiteral("WhatsMiner");
        d.mac = QStringLiteral("C8:10:AA:BB:CC:DD");
        d.online = !offlineAfterScan;
        if (offlineAfterScan)
            window().lastScan = QDateTime::currentDateTimeUtc();
        if (event714)
            d.health.events.append({QStringLiteral("714"), QString(), QString()});
        window().settings.setValue(QStringLiteral("links/c810aabbccdd/checks"), history);
        QVERIFY(wizard(d, [&](QDialog *w) {
            bool warned = false;
            const QList<QLabel *> labels = w->findChildren<QLabel *>();
            for (const QLabel *l : labels)
                warned = warned || l->text() == QLatin1String("Connection interruptions detected. Change the password only on a stable connection.");
            QCOMPARE(warned, unstable);
        }));
    }

    // A password-only change: check, the forced new-password box, "Password only" in the
    // confirmation, the panel taking the new password, the profile, the log and the rows.
    void passwordChange_data() { languageRows(); }
    void passwordChange()
    {
        QFETCH(bool, russian);
        AccessKit::Rig rig;
        QVERIFY(rig.started);
        open(russian);
        Device d = rig.device();
        d.online = true;
        d.apiSwitch = 1;
        window().devices = {d};
        window().vault.logins.insert(QStringLiteral("MAC/C810AABBCCDD"), {QStringLiteral("root"), QStringLiteral("x")});
        const QMap<QString, Login> before = window().vault.logins;
        BoxAnswer *answer = nullptr;
        QVERIFY(wizard(d, [&](QDialog *w) {
            saveScreenshot(w, QStringLiteral("control-check"), russian);
            QVERIFY(cutLabels(w).isEmpty());
            QVERIFY(!nextOf(w)->isEnabled());
            typeCurrent(w, AccessKit::panelPassword);
            QVERIFY(nextOf(w)->isEnabled());
            nextOf(w)->click();
            QCOMPARE(page(w), 1);
            auto *box = named<QCheckBox>(w, "changePassword");
            QVERIFY(box->isChecked());
            QVERIFY(!box->isVisibleTo(w));
            QCOMPARE(nextOf(w)->text(), russian ? QStringLiteral("Сменить пароль") : QStringLiteral("Change password"));
            QVERIFY(!nextOf(w)->isEnabled());
            named<QLineEdit>(w, "newPassword")->setText(AccessKit::panelPassword);
            QCOMPARE(named<QLabel>(w, "passwordRules")->text(),
                     russian ? QStringLiteral("Новый пароль должен отличаться от текущего.") : QStringLiteral("Choose a different password."));
            typeNew(w, newPass);
            QVERIFY(nextOf(w)->isEnabled());
            saveScreenshot(w, QStringLiteral("control-setup-forced"), russian);
            QVERIFY(cutLabels(w).isEmpty());
            answer = new BoxAnswer(russian ? QStringLiteral("Только пароль") : QStringLiteral("Password only"),
                                   QStringLiteral("control-confirm"), russian);
            nextOf(w)->click();
        }));
        QVERIFY(answer && answer->shown);
        QVERIFY(answer->text.startsWith(d.ip + QStringLiteral("   ·   ") + d.model + QStringLiteral("\nMAC   C810AABBCCDD\n\n")));
        QCOMPARE(answer->buttons.size(), 3);
        delete answer;
        // The panel took the new password and refuses the old one.
        QCOMPARE(rig.check(newPass).error, int(Activation::none));
        QCOMPARE(rig.check(AccessKit::panelPassword).error, int(Activation::loginRejected));
        const Login stored = window().vault.logins.value(QStringLiteral("MAC/C810AABBCCDD"));
        QCOMPARE(stored.user, QStringLiteral("admin"));
        QCOMPARE(stored.password, newPass);
        QCOMPARE(window().vault.logins.size(), before.size());
        QVERIFY(!QFile::exists(f.profile->path() + QStringLiteral("/credentials.dpapi")));
        const QStringList events = logEn();
        QCOMPARE(events.size(), 1);
        QVERIFY(events.first().endsWith(d.ip + QStringLiteral("   ·   Password changed")));
        QCOMPARE(window().devices.first().access, Device::notChecked);
        QCOMPARE(window().devices.first().apiSwitch, 0);
    }

    // The confirmation's "Cancel" and a refused login change nothing on the panel or in the store.
    void nothingSent_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("cancel") << "Cancel";
        QTest::newRow("box closed") << "";
    }
    void nothingSent()
    {
        QFETCH(QString, answer);
        AccessKit::Rig rig;
        QVERIFY(rig.started);
        open();
        window().vault.save({{QStringLiteral("Default"), {QStringLiteral("admin"), QStringLiteral("pw")}}}, true);
        const QString file = f.profile->path() + QStringLiteral("/credentials.dpapi");
        QFile read(file);
        QVERIFY(read.open(QIODevice::ReadOnly));
        const QByteArray bytes = read.readAll();
        read.close();
        const auto logins = window().vault.logins;
        QVERIFY(wizard(rig.device(), [&](QDialog *w) {
            typeCurrent(w, AccessKit::panelPassword);
            nextOf(w)->click();
            typeNew(w, newPass);
            BoxAnswer box(answer);
            nextOf(w)->click();
            QVERIFY(box.shown);
            QCOMPARE(page(w), 1);
        }));
        QVERIFY(rig.posts().isEmpty());
        QCOMPARE(window().vault.logins.keys(), logins.keys());
        QVERIFY(read.open(QIODevice::ReadOnly));
        QCOMPARE(read.readAll(), bytes);
        QVERIFY(logEn().isEmpty());
    }

    // Mode 1 with the current password: API writes switched on, the profile saved into the
    // remembered store and the dialog closed by the outcome.
    void enableWrites()
    {
        AccessKit::Rig rig;
        QVERIFY(rig.started);
        open();
        window().vault.save({{QStringLiteral("Default"), {QStringLiteral("admin"), QStringLiteral("pw")}}}, true);
        bool closed = false;
        QVERIFY(wizard(
            rig.device(),
            [&](QDialog *w) {
                typeCurrent(w, AccessKit::panelPassword);
                nextOf(w)->click();
                auto *box = named<QCheckBox>(w, "changePassword");
                QVERIFY(box->isVisibleTo(w));
                QVERIFY(!box->isChecked());
                QCOMPARE(nextOf(w)->text(), QStringLiteral("Enable API writes"));
                saveScreenshot(w, QStringLiteral("control-setup-free"), false);
                BoxAnswer answer(QStringLiteral("Apply"));
                nextOf(w)->click();
                QVERIFY(answer.shown);
                closed = !w->isVisible();
            },
            false));
        QVERIFY(closed);
        QVERIFY(rig.api->settings().writes);
        QCOMPARE(window().vault.logins.value(QStringLiteral("MAC/C810AABBCCDD")).password, AccessKit::panelPassword);
        Vault reread(f.profile->path());
        QVERIFY(reread.load());
        QVERIFY(reread.logins.contains(QStringLiteral("MAC/C810AABBCCDD")));
        QVERIFY(logEn().first().endsWith(QStringLiteral("   ·   API writes enabled")));
    }

    // "Save verified login" after a check with writes on: nothing is posted, the login is
    // stored in memory only.
    void saveVerified()
    {
        AccessKit::Rig rig(nullptr, [](Sim::WriteSettings &w) { w.writes = true; });
        QVERIFY(rig.started);
        open();
        QVERIFY(wizard(rig.device(), [&](QDialog *w) {
            typeCurrent(w, AccessKit::panelPassword);
            nextOf(w)->click();
            QCOMPARE(page(w), 1);
            QCOMPARE(nextOf(w)->text(), QStringLiteral("Save verified login"));
            nextOf(w)->click();
        }));
        QVERIFY(rig.posts().isEmpty());
        QCOMPARE(window().vault.logins.value(QStringLiteral("MAC/C810AABBCCDD")).password, AccessKit::panelPassword);
        QVERIFY(!QFile::exists(f.profile->path() + QStringLiteral("/credentials.dpapi")));
        QVERIFY(logEn().first().endsWith(QStringLiteral("   ·   Login verified")));
    }

    // A failed check stays on CHECK with the error; a wrong password is refused.
    void failedCheck()
    {
        AccessKit::Rig rig;
        QVERIFY(rig.started);
        open();
        QVERIFY(wizard(rig.device(), [&](QDialog *w) {
            typeCurrent(w, QStringLiteral("Wrong-Pass"));
            nextOf(w)->click();
            QCOMPARE(page(w), 0);
            QCOMPARE(noticeOf(w)->text(), QStringLiteral("Login rejected. Check the current web password."));
            QCOMPARE(nextOf(w)->text(), QStringLiteral("Check access"));
        }));
        QVERIFY(window().vault.logins.isEmpty());
    }

    // A login refused by the apply run: only its error line, nothing stored, RESULT stays.
    void refusedApply_data() { languageRows(); }
    void refusedApply()
    {
        QFETCH(bool, russian);
        AccessKit::Rig rig;
        QVERIFY(rig.started);
        open(russian);
        QVERIFY(wizard(rig.device(), [&](QDialog *w) {
            typeCurrent(w, AccessKit::panelPassword);
            nextOf(w)->click();
            named<QCheckBox>(w, "changePassword")->setChecked(true);
            typeNew(w, newPass);
            rig.set([](Sim::LuciPanel::Settings &s) { s.password = QStringLiteral("Other-Pass3"); });
            BoxAnswer box(russian ? QStringLiteral("Сменить и включить") : QStringLiteral("Change and enable"));
            nextOf(w)->click();
            QVERIFY(box.shown);
            QVERIFY(w->isVisible());
            QCOMPARE(page(w), 2);
            const QList<QLabel *> labels = w->findChildren<QLabel *>(QStringLiteral("title"));
            QStringList titles;
            for (const QLabel *l : labels)
                titles << l->text();
            QVERIFY(titles.contains(russian ? QStringLiteral("Настройки не изменены") : QStringLiteral("Settings unchanged")));
            QVERIFY(named<QLineEdit>(w, "currentPassword")->text().isEmpty());
            saveScreenshot(w, QStringLiteral("control-result"), russian);
            QVERIFY(cutLabels(w).isEmpty());
        }, false));
        QVERIFY(window().vault.logins.isEmpty());
        QVERIFY(logEn().first().endsWith(QStringLiteral("   ·   Settings unchanged")));
    }

    // While a run is held, nothing ends the wizard or the window; afterwards all works.
    void heldRun()
    {
        AccessKit::Rig rig;
        QVERIFY(rig.started);
        open();
        window().show();
        bool escapeIgnored = false, closeIgnored = false, buttonIgnored = false, windowKept = false;
        QVERIFY(wizard(rig.device(), [&](QDialog *w) {
            typeCurrent(w, AccessKit::panelPassword);
            rig.set([](Sim::LuciPanel::Settings &s) { s.delayMs = 600; });
            QTimer::singleShot(150, w, [&, w] {
                QTest::keyClick(w, Qt::Key_Escape);
                escapeIgnored = w->isVisible();
                w->close();
                closeIgnored = w->isVisible();
                buttonWith(w, QStringLiteral("Close"))->click();
                buttonIgnored = w->isVisible();
                windowKept = !window().close();
            });
            nextOf(w)->click();
            QCOMPARE(page(w), 1);
            rig.set([](Sim::LuciPanel::Settings &s) { s.delayMs = 0; });
            QTest::keyClick(w, Qt::Key_Escape);
            QVERIFY(!w->isVisible());
        }));
        QVERIFY(escapeIgnored);
        QVERIFY(closeIgnored);
        QVERIFY(buttonIgnored);
        QVERIFY(windowKept);
        QVERIFY(window().close());
    }
};

QTEST_MAIN(TestControlSetup)
#include "test_controlsetup.moc"
