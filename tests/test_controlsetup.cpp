// The full-control wizard driven through its widgets over a simulated WhatsMiner panel: the
// opening rules, the check, the setup choices, the confirmation, the outcome and the store.
#include "accesskit.h"
#include "activation.h"
#include "featurecheck.h"
#include "firstrunkit.h"
#include "whatsminerapi.h"
#include "windowtestkit.h"

#include <QCheckBox>
#include <QFile>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QtTest>

#include <curl/curl.h>

#include <functional>

namespace {

// Eleven characters, more than the limit of 8 that a scripted check result has by default, so
// tests that use it with the scripted activation must raise maxLength.
const QString newPass = QStringLiteral("Fresh-Pass2");

// Tells the wizard from other modal windows by its object name. Null stands for no modal, another
// window or something that is not a dialog.
QDialog *wizardOf(QWidget *modal)
{
    return modal && modal->objectName() == QLatin1String("controlWizard") ? qobject_cast<QDialog *>(modal) : nullptr;
}

// Finds a child by type and object name at any depth. It gives null when there is none, and
// callers use the result directly, so a renamed widget shows up as a crash and not as a failed
// comparison.
template <typename T>
T *named(QWidget *root, const char *name)
{
    return root->findChild<T *>(QLatin1String(name));
}

// Goes by the setupNext property because the button's text changes with the step, the choices and
// the language.
QPushButton *nextOf(QWidget *wizard)
{
    const QList<QPushButton *> buttons = wizard->findChildren<QPushButton *>();
    for (QPushButton *button : buttons)
        if (button->property("setupNext").toBool())
            return button;
    return nullptr;
}

// Other labels share the name notice, so the wizard's own one is recognised by being its direct
// child and not part of the page stack.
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
    // The fields are filled when the box appears, which is during the click that opens it, so they
    // are read after that click has returned.
    QString text;
    QStringList buttons;
    bool shown = false;
    // Only arms the handler. The object must be built before the click that opens the box, because
    // that click does not return until the box is gone.
    explicit BoxAnswer(const QString &answer, const QString &screenshot = QString(), bool russian = false)
    {
        // The handler keeps a pointer to this object, so it must stay alive and in place until the
        // box has been answered.
        whenModal([this, answer, screenshot, russian](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            // Some other modal came up instead. It is closed so that the test can go on, and shown
            // stays false to report it.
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
            // Stands for the user closing the box without choosing a button.
            if (answer.isEmpty()) {
                box->reject();
                return;
            }
            for (QAbstractButton *b : box->buttons())
                if (b->text() == answer) {
                    b->click();
                    return;
                }
            // No button had the wanted text. The box is still ended so that the waiting click
            // returns, and buttons tells what was on offer.
            box->reject();
        });
    }
};

// An activation function of the test's own: the results a check and an apply run give,
// and the runs it was asked for.
struct Scripted {
    // Returned for a run in check mode; any other mode gets apply.
    Activation::Result check;
    Activation::Result apply;
    // One entry per run in call order, so tests can show that a run did not happen as well as
    // which one did.
    QVector<int> modes;
    QStringList logins;
    QStringList newPasswords;
};
// Global because the activation is handed over as a plain function and cannot carry state of its
// own. Tests assign a new Scripted before use, or the results and records of an earlier one would
// remain.
Scripted scripted;

// Takes the place of Activation::execute: it notes the request and answers at once without any
// network. The device and the last argument do not affect the answer.
Activation::Result scriptedActivate(const Device &, const Login &login, const QString &newPassword, Activation::Mode mode,
                                    const QByteArray &)
{
    scripted.modes << int(mode);
    scripted.logins << login.password;
    scripted.newPasswords << newPassword;
    return mode == Activation::check ? scripted.check : scripted.apply;
}

// A check result that got past the form inspection.
Activation::Result checked(int apiState, bool passwordForm, bool apiSwitch)
{
    // By the rows of checkResults, an apiState of 0 means writes are off, 1 means on and -1
    // unknown.
    Activation::Result r;
    r.apiState = apiState;
    r.passwordForm = passwordForm;
    r.apiSwitch = apiSwitch;
    // 64 bytes is the size with which precheckShortcut gets past the first page; with 10 bytes it
    // does not.
    r.layout = QByteArray(64, 'L');
    return r;
}

Device scriptedMiner()
{
    Device d;
    d.ip = QStringLiteral("10.0.0.7");
    d.brand = QStringLiteral("WhatsMiner");
    d.model = QStringLiteral("WhatsMiner M50S");
    d.mac = QStringLiteral("c810aabbccdd");
    d.apiVersion = QStringLiteral("3.0.1");
    d.online = true;
    return d;
}

// Returns the text of the first label with the property set to true, or an empty string when no
// label has it.
QString textOf(QWidget *root, const char *property)
{
    const QList<QLabel *> labels = root->findChildren<QLabel *>();
    for (const QLabel *l : labels)
        if (l->property(property).toBool())
            return l->text();
    return QString();
}

// Collects titles from every page of the wizard, shown or not, so callers look for one title among
// them and do not compare the whole list.
QStringList titlesOf(QWidget *root)
{
    QStringList titles;
    const QList<QLabel *> labels = root->findChildren<QLabel *>(QStringLiteral("title"));
    for (const QLabel *l : labels)
        titles << l->text();
    return titles;
}

} // namespace

// Drives the wizard in two ways: wizard() runs the real activation against a simulated panel, and
// scriptedWizard() uses canned results to reach states that are hard to stage. The fixture is
// renewed for each test, so saved logins, settings and the event log start afresh.
class TestControlSetup : public QObject {
    Q_OBJECT

    WindowFixture f;

    // The language is written before the window is created so that it starts in it. Other settings
    // a test needs at start, such as the inventory, must likewise be set before this call.
    void open(bool russian = false)
    {
        f.set(QStringLiteral("lang"), russian ? QStringLiteral("ru") : QStringLiteral("en"));
        f.open();
    }

    // Valid only after open(), since it dereferences the fixture's window.
    Window &window() { return *f.window; }

    // Opens the wizard; drive handles it while it is open (and must end it, or leave it for
    // the outcome to close). Whether a wizard was shown.
    bool wizard(const Device &device, const std::function<void(QDialog *)> &drive, bool passwordOnly = true,
                const Activation::Result &precheck = Activation::Result())
    {
        bool shown = false;
        // Armed before controlSetup, which does not return while the wizard is open. The
        // references captured here stay valid for that reason.
        whenModal([&](QWidget *modal) {
            QDialog *dialog = wizardOf(modal);
            if (!dialog) {
                // A message box or another dialog came instead of the wizard. Closing it lets
                // controlSetup return, and the false result reports it.
                modal->close();
                return;
            }
            shown = true;
            drive(dialog);
            // Ends a wizard that drive left open, so that controlSetup returns even when the steps
            // stopped early.
            if (dialog->isVisible())
                dialog->reject();
        });
        // A saved login opens Available features after the wizard; it is closed unseen here.
        NamedModals views(QStringLiteral("availableFeatures"), [](QWidget *view) { qobject_cast<QDialog *>(view)->reject(); });
        window().controlSetup(device, &Activation::execute, &Features::readOne, precheck, passwordOnly);
        return shown;
    }

    static void typeCurrent(QDialog *w, const QString &password)
    {
        named<QLineEdit>(w, "currentPassword")->setText(password);
    }

    // Fills both fields alike, so a test using this never meets the mismatch rule.
    static void typeNew(QDialog *w, const QString &password)
    {
        named<QLineEdit>(w, "newPassword")->setText(password);
        named<QLineEdit>(w, "repeatPassword")->setText(password);
    }

    // The pages are 0 for the check, 1 for the setup and 2 for the result.
    static int page(QDialog *w) { return w->findChild<QStackedWidget *>()->currentIndex(); }

    // Reads the English log whatever the interface language, so the Russian rows can compare the
    // same texts as the English ones.
    QStringList logEn() { return window().settings.value(QStringLiteral("events/en")).toStringList(); }

    // The wizard over the scripted activation.
    bool scriptedWizard(const Device &device, const std::function<void(QDialog *)> &drive, bool passwordOnly = false,
                        const Activation::Result &precheck = Activation::Result())
    {
        bool shown = false;
        // Works as in wizard(), but the run itself is scripted and the default is the full setup,
        // not the password-only one.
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
        window().controlSetup(device, &scriptedActivate, &Features::readOne, precheck, passwordOnly);
        return shown;
    }

private slots:
    // libcurl's global set-up is not thread-safe in every build, so it is done once before any
    // test can start a request, and undone after the last.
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
    // Puts the window or the device into one state per row and asks for the wizard. Apart from the
    // power automation warning, the refusal must be silent.
    void refusedOpening()
    {
        QFETCH(QString, state);
        open();
        Device d;
        d.ip = QStringLiteral("10.0.0.7");
        d.brand = QStringLiteral("WhatsMiner");
        d.mac = QStringLiteral("c810aabbccdd");
        // Membership in the energy plan is looked up by MAC, so the device's own MAC is the key.
        if (state == "automation")
            window().energy.members.insert(d.mac, EnergyPlan::Member());
        // Differs from the accepted brand in case only, which shows that the brand is compared
        // exactly.
        if (state == "brand")
            d.brand = QStringLiteral("whatsminer");
        window().demo = state == "demo";
        window().busy = state == "busy";
        window().scanning = state == "scanning";
        // Only the address of the LED target is set, the same as the device's, and that is enough
        // to refuse it.
        if (state == "led")
            window().ledTarget.ip = d.ip;
        // Whatever opens is closed at once and recorded.
        QString shown;
        // If a modal opens, this runs inside its event loop and closes it, which lets controlSetup
        // return. If none opens, it waits for the processEvents call below.
        QTimer::singleShot(0, [&shown] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                shown = modal->objectName();
                if (auto *box = qobject_cast<QMessageBox *>(modal))
                    shown = box->text();
                modal->close();
            }
        });
        window().controlSetup(d, &Activation::execute, &Features::readOne, Activation::Result(), true);
        // Lets a timer that has not fired yet run now, while the string it refers to still exists.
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
        // The stored form with colons and small letters counts as the same MAC, so addresses are
        // brought to one form before they are compared.
        QTest::newRow("colon lower-case inventory mac passes")
            << "10.0.0.7" << "c810aabbccdd" << "c8:10:aa:bb:cc:dd" << false << "";
    }
    // Unlike the refused states, these do open the wizard but hold it on the first page with the
    // reason shown.
    void blockedOpening()
    {
        QFETCH(QString, ip);
        QFETCH(QString, mac);
        QFETCH(QString, inventory);
        QFETCH(bool, viewOnly);
        QFETCH(QString, notice);
        open();
        window().viewOnly = viewOnly;
        // Without an inventory entry there is no earlier MAC to disagree with, so those rows must
        // be blocked by something else, such as the address or the missing MAC.
        if (!inventory.isEmpty())
            window().settings.setValue(QStringLiteral("inventory/") + ip + QStringLiteral("/mac"), inventory);
        Device d;
        d.ip = ip;
        d.brand = QStringLiteral("WhatsMiner");
        d.model = QStringLiteral("WhatsMiner M30S++");
        d.mac = mac;
        d.online = true;
        QVERIFY(wizard(d, [&](QDialog *w) {
            // Filled first, so that a disabled Next can only come from the block and not from an
            // empty password.
            typeCurrent(w, QStringLiteral("something"));
            QLabel *n = noticeOf(w);
            QVERIFY(n);
            // A hidden notice counts as empty, whatever text it may still hold. isVisibleTo asks
            // whether the label would show with the wizard, leaving aside the wizard's own state.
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
        // The fifth entry is lost yet the link counts as stable, so only the first four are
        // judged. In the next row the loss is fourth and the warning appears.
        QTest::newRow("four ok") << QStringList{"t ok", "t ok", "t ok", "t ok", "t lost"} << false << false << false;
        QTest::newRow("lost among four") << QStringList{"t ok", "t ok", "t ok", "t lost"} << false << false << true;
        // One retry is enough; the history need not hold four entries.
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
        // Written with colons and capitals while the history key below is plain small letters, so
        // the lookup depends on the MAC being brought to one form.
        d.mac = QStringLiteral("C8:10:AA:BB:CC:DD");
        d.online = !offlineAfterScan;
        // Being offline is tested together with a finished scan, which is what makes the missing
        // answer mean something.
        if (offlineAfterScan)
            window().lastScan = QDateTime::currentDateTimeUtc();
        if (event714)
            d.health.events.append({QStringLiteral("714"), QString(), QString()});
        window().settings.setValue(QStringLiteral("links/c810aabbccdd/checks"), history);
        QVERIFY(wizard(d, [&](QDialog *w) {
            bool warned = false;
            const QList<QLabel *> labels = w->findChildren<QLabel *>();
            // Looks for the sentence itself among all labels, since the warning is separate from
            // the wizard's notice.
            for (const QLabel *l : labels)
                warned = warned || l->text() == QLatin1String("Connection interruptions detected. Change the password only on a stable connection.");
            QCOMPARE(warned, unstable);
        }));
    }

    // A password-only change: check, the forced new-password box, "Password only" in the
    // confirmation, the panel taking the new password, the profile, the log and the rows.
    void passwordChange_data() { languageRows(); }
    // Walks a password-only change from the first page to the stored profile against the simulated
    // panel, then checks each place that must agree: the panel, the login store, the event log and
    // the device row.
    void passwordChange()
    {
        QFETCH(bool, russian);
        AccessKit::Rig rig;
        QVERIFY(rig.started);
        open(russian);
        Device d = rig.device();
        d.online = true;
        // Starts as enabled although the simulated panel has writes off; the last line shows that
        // what the run found replaces it with 0.
        d.apiSwitch = 1;
        window().devices = {d};
        // An old login for the same MAC under another user. The run must replace it, not add a
        // second one, hence the equal size below.
        window().vault.logins.insert(QStringLiteral("MAC/C810AABBCCDD"), {QStringLiteral("root"), QStringLiteral("x")});
        const QMap<QString, Login> before = window().vault.logins;
        // A pointer because the answer is armed inside the wizard, just before the confirming
        // click, but read after the wizard has ended.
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
            // In a password-only wizard the choice is already made: the box is ticked but hidden.
            QVERIFY(box->isChecked());
            QVERIFY(!box->isVisibleTo(w));
            QCOMPARE(nextOf(w)->text(), russian ? QStringLiteral("Сменить пароль") : QStringLiteral("Change password"));
            QVERIFY(!nextOf(w)->isEnabled());
            // Repeats the current password in the first field alone. The rule against reuse is
            // reported before the empty repeat field is.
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
        // The box must name the device that is about to change, with the MAC in capitals and
        // without separators.
        QVERIFY(answer->text.startsWith(d.ip + QStringLiteral("   ·   ") + d.model + QStringLiteral("\nMAC   C810AABBCCDD\n\n")));
        QCOMPARE(answer->buttons.size(), 3);
        delete answer;
        // The panel took the new password and refuses the old one.
        QCOMPARE(rig.check(newPass).error, int(Activation::none));
        // A new login with the old password fails, which proves the change on the panel itself and
        // not just in what the wizard reported.
        QCOMPARE(rig.check(AccessKit::panelPassword).error, int(Activation::loginRejected));
        const Login stored = window().vault.logins.value(QStringLiteral("MAC/C810AABBCCDD"));
        // The saved user becomes admin, the web panel's account, in place of the old entry's root.
        QCOMPARE(stored.user, QStringLiteral("admin"));
        QCOMPARE(stored.password, newPass);
        QCOMPARE(window().vault.logins.size(), before.size());
        // The store was never set to be remembered, so the new password stays in memory and no
        // file appears.
        QVERIFY(!QFile::exists(f.profile->path() + QStringLiteral("/credentials.dpapi")));
        const QStringList events = logEn();
        QCOMPARE(events.size(), 1);
        QVERIFY(events.first().endsWith(d.ip + QStringLiteral("   ·   Password changed")));
        // The access shown before the change says nothing about the new login, so the row goes
        // back to unchecked.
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
        // Writes a remembered store to disk first, so there is a file whose bytes can be compared
        // afterwards.
        window().vault.save({{QStringLiteral("Default"), {QStringLiteral("admin"), QStringLiteral("pw")}}}, true);
        const QString file = f.profile->path() + QStringLiteral("/credentials.dpapi");
        QFile read(file);
        QVERIFY(read.open(QIODevice::ReadOnly));
        const QByteArray bytes = read.readAll();
        read.close();
        // A copy taken before the wizard runs, to compare with the store after it.
        const auto logins = window().vault.logins;
        QVERIFY(wizard(rig.device(), [&](QDialog *w) {
            typeCurrent(w, AccessKit::panelPassword);
            nextOf(w)->click();
            typeNew(w, newPass);
            // Can live on the stack here, because the click on the next line returns only after
            // the box has been answered.
            BoxAnswer box(answer);
            nextOf(w)->click();
            QVERIFY(box.shown);
            // Turning down the confirmation leads back to the setup page with the wizard still
            // open, not to a result.
            QCOMPARE(page(w), 1);
        }));
        // The access check did run, so an empty list shows that the check itself posts nothing and
        // that nothing followed it.
        QVERIFY(rig.posts().isEmpty());
        QCOMPARE(window().vault.logins.keys(), logins.keys());
        QVERIFY(read.open(QIODevice::ReadOnly));
        // Comparing bytes also catches a rewrite of the file that leaves the same logins in
        // memory.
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
        // Makes the store a remembered one, so the login verified by this run must reach the disk
        // too.
        window().vault.save({{QStringLiteral("Default"), {QStringLiteral("admin"), QStringLiteral("pw")}}}, true);
        bool closed = false;
        QVERIFY(wizard(
            rig.device(),
            [&](QDialog *w) {
                typeCurrent(w, AccessKit::panelPassword);
                nextOf(w)->click();
                auto *box = named<QCheckBox>(w, "changePassword");
                // Shown and free to tick because this wizard is opened with passwordOnly false;
                // the last argument below decides that.
                QVERIFY(box->isVisibleTo(w));
                QVERIFY(!box->isChecked());
                QCOMPARE(nextOf(w)->text(), QStringLiteral("Enable API writes"));
                saveScreenshot(w, QStringLiteral("control-setup-free"), false);
                BoxAnswer answer(QStringLiteral("Apply"));
                nextOf(w)->click();
                QVERIFY(answer.shown);
                // Noted inside the steps, since the helper closes a wizard left open and would
                // hide the difference.
                closed = !w->isVisible();
            },
            false));
        QVERIFY(closed);
        // Asks the simulated miner itself whether writes are on, independently of what the wizard
        // says.
        QVERIFY(rig.api->settings().writes);
        QCOMPARE(window().vault.logins.value(QStringLiteral("MAC/C810AABBCCDD")).password, AccessKit::panelPassword);
        // A second store object reads the file anew, so the entry must have been written out and
        // not merely held in memory.
        Vault reread(f.profile->path());
        QVERIFY(reread.load());
        QVERIFY(reread.logins.contains(QStringLiteral("MAC/C810AABBCCDD")));
        QVERIFY(logEn().first().endsWith(QStringLiteral("   ·   API writes enabled")));
    }

    // "Save verified login" after a check with writes on: nothing is posted, the login is
    // stored in memory only.
    void saveVerified()
    {
        // The miner starts with writes on, so there is nothing left to change and the wizard
        // offers just to keep the login.
        AccessKit::Rig rig(nullptr, [](Sim::WriteSettings &w) { w.writes = true; });
        QVERIFY(rig.started);
        open();
        QVERIFY(wizard(rig.device(), [&](QDialog *w) {
            typeCurrent(w, AccessKit::panelPassword);
            nextOf(w)->click();
            QCOMPARE(page(w), 1);
            QCOMPARE(nextOf(w)->text(), QStringLiteral("Save verified login"));
            // Finishes with no confirmation box, because nothing is sent to the miner.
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
            // Staying on the first page with the button still reading Check access lets the user
            // correct the password and try again.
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
            // The wizard is not password-only here, so the box starts unticked and has to be
            // ticked before the new password counts.
            named<QCheckBox>(w, "changePassword")->setChecked(true);
            typeNew(w, newPass);
            // Changes the panel's password between the check and the apply run, so a login that
            // was just verified is refused. Moved before the first click, it would make the check
            // fail instead.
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
            // The typed password is wiped once the result is shown, although the run failed.
            QVERIFY(named<QLineEdit>(w, "currentPassword")->text().isEmpty());
            saveScreenshot(w, QStringLiteral("control-result"), russian);
            QVERIFY(cutLabels(w).isEmpty());
        }, false));
        QVERIFY(window().vault.logins.isEmpty());
        // Expected in English for both rows, because the log is kept in English alongside the
        // interface language.
        QVERIFY(logEn().first().endsWith(QStringLiteral("   ·   Settings unchanged")));
    }

    // While a run is held, nothing ends the wizard or the window; afterwards all works.
    void heldRun()
    {
        AccessKit::Rig rig;
        QVERIFY(rig.started);
        open();
        window().show();
        // All start false and are set by the timer, so the test fails if the timer never gets to
        // run during the check.
        bool escapeIgnored = false, closeIgnored = false, buttonIgnored = false, windowKept = false;
        QVERIFY(wizard(rig.device(), [&](QDialog *w) {
            typeCurrent(w, AccessKit::panelPassword);
            // Each answer now takes 600 ms. The timer at 150 ms therefore fires while the check is
            // waiting, which works because the wizard keeps handling events during a run.
            rig.set([](Sim::LuciPanel::Settings &s) { s.delayMs = 600; });
            // The wizard is given as the timer's context, so the call is dropped should the wizard
            // be destroyed first.
            QTimer::singleShot(150, w, [&, w] {
                QTest::keyClick(w, Qt::Key_Escape);
                escapeIgnored = w->isVisible();
                w->close();
                closeIgnored = w->isVisible();
                buttonWith(w, QStringLiteral("Close"))->click();
                buttonIgnored = w->isVisible();
                // close() returns false when the window refuses, which is what a running check
                // must cause.
                windowKept = !window().close();
            });
            // Returns only when the check has ended, so the page can be compared at once. The
            // attempts to close must not have disturbed the check either.
            nextOf(w)->click();
            QCOMPARE(page(w), 1);
            rig.set([](Sim::LuciPanel::Settings &s) { s.delayMs = 0; });
            // The same key that was ignored during the run now ends the wizard, so the lock is
            // lifted afterwards.
            QTest::keyClick(w, Qt::Key_Escape);
            QVERIFY(!w->isVisible());
        }));
        QVERIFY(escapeIgnored);
        QVERIFY(closeIgnored);
        QVERIFY(buttonIgnored);
        QVERIFY(windowKept);
        QVERIFY(window().close());
    }

    // SETUP as a check result leaves it: status, explanation, the box, Next and the rules.
    void checkResults_data()
    {
        QTest::addColumn<bool>("passwordOnly");
        QTest::addColumn<bool>("factoryPassword");
        QTest::addColumn<bool>("managementProfile");
        QTest::addColumn<int>("apiState");
        QTest::addColumn<bool>("passwordForm");
        QTest::addColumn<bool>("apiSwitch");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("explanation");
        QTest::addColumn<QString>("box"); // visible, ticked, enabled as "v t e" with '-' for no
        QTest::addColumn<QString>("next"); // text, or "" when hidden
        QTest::addColumn<bool>("nextEnabled");
        // The status line depends on the API state alone; the explanation and the buttons depend
        // on the other columns too.
        const QString off = QStringLiteral("Login verified. API writes disabled.");
        const QString on = QStringLiteral("Login verified. API writes already enabled.");
        const QString unknown = QStringLiteral("Login verified. API write status unknown.");
        const QString enableNow = QStringLiteral("Enable API writes with your current password. Mining, pools and power mode will be left unchanged.");
        const QString enableLater = QStringLiteral("You can also enable network control for this miner. Choose when you confirm the password change.");
        const QString firmware = QStringLiteral(
            "The firmware did not expose all required settings. In WhatsMinerTool select this IP, change the default password "
            "and choose Remote Ctrl → Miner API Switch → Enable. A password change alone does not enable writes.");
        // The plain case: the current password may stay, so the box is optional and Next is ready
        // without further input.
        QTest::newRow("writes off, current password") << false << false << false << 0 << true << true << off << enableNow
                                                      << "v - e" << "Enable API writes" << true;
        // The box is hidden, ticked and locked, so Next has to wait for a valid new password.
        QTest::newRow("writes off, password-only wizard") << true << false << false << 0 << true << true << off << enableLater
                                                          << "- t -" << "Change password" << false;
        // The factory password forces a change even in the full wizard. The button reads Continue
        // because the confirmation still offers a choice about writes.
        QTest::newRow("writes off, factory password") << false << true << false << 0 << true << true << off << enableLater
                                                      << "- t -" << "Continue" << false;
        // A change is required but the panel has no form for it, so nothing can be done here: Next
        // disappears and the text points to the vendor's tool.
        QTest::newRow("factory password, no form") << false << true << false << 0 << false << true << off << firmware
                                                   << "- - e" << "" << false;
        // The password could be changed, but writes cannot be switched on, so what remains without
        // ticking the box is to save the login.
        QTest::newRow("no switch") << false << false << false << 0 << true << false << off
                                   << QStringLiteral("You can change the password here. No compatible API switch was found in the web "
                                                     "panel. Changing the password alone does not enable writes.\nIn WhatsMinerTool "
                                                     "select the miner → Remote Ctrl → Miner API Switch → Enable.")
                                   << "v - e" << "Save verified login" << true;
        QTest::newRow("writes on") << false << false << false << 1 << true << true << on
                                   << QStringLiteral("If control uses a different password, enter it under Available features after this change.")
                                   << "v - e" << "Save verified login" << true;
        // A separate control login is saved for this miner, so the text promises that it stays the
        // same and does not ask for it.
        QTest::newRow("writes on, control password kept") << false << false << true << 1 << true << true << on
                                   << QStringLiteral("Only the web password will change. The separate control password will stay the same.")
                                   << "v - e" << "Save verified login" << true;
        // Without a form the box is hidden but not ticked, and the verified login can still be
        // saved.
        QTest::newRow("writes on, no form") << false << false << false << 1 << false << false << on
                                            << QStringLiteral("The web panel did not provide a password form.") << "- - e"
                                            << "Save verified login" << true;
        // With writes already on there is nothing more to choose, so the button names the password
        // change directly.
        QTest::newRow("writes on, factory password, password-only") << true << true << false << 1 << true << true << on
                                   << QStringLiteral("If control uses a different password, enter it under Available features after this change.")
                                   << "- t -" << "Change password" << false;
        // An unknown state is not treated as off: saving the login is offered, not enabling
        // writes.
        QTest::newRow("state unknown") << false << false << false << -1 << false << false << unknown << firmware << "- - e"
                                       << "Save verified login" << true;
    }
    void checkResults()
    {
        QFETCH(bool, passwordOnly);
        QFETCH(bool, factoryPassword);
        QFETCH(bool, managementProfile);
        QFETCH(int, apiState);
        QFETCH(bool, passwordForm);
        QFETCH(bool, apiSwitch);
        QFETCH(QString, status);
        QFETCH(QString, explanation);
        QFETCH(QString, box);
        QFETCH(QString, next);
        QFETCH(bool, nextEnabled);
        open();
        scripted = Scripted();
        scripted.check = checked(apiState, passwordForm, apiSwitch);
        // Control logins are kept under API/ plus the MAC, apart from the web login under MAC/.
        if (managementProfile)
            window().vault.logins.insert(QStringLiteral("API/C810AABBCCDD"), {QStringLiteral("super"), QStringLiteral("control")});
        QVERIFY(scriptedWizard(scriptedMiner(), [&](QDialog *w) {
            // The wizard recognises the factory password by comparing what was typed, so the row
            // only has to choose the text.
            typeCurrent(w, factoryPassword ? QString::fromLatin1(WhatsMinerApi::factoryPassword) : QStringLiteral("Typed-Pass1"));
            nextOf(w)->click();
            QCOMPARE(page(w), 1);
            QCOMPARE(textOf(w, "setupStatus"), status);
            QCOMPARE(named<QLabel>(w, "accessExplanation")->text(), explanation);
            auto *b = named<QCheckBox>(w, "changePassword");
            // Packs three flags into one text such as v - e, so a failure shows them together.
            const QString state = QStringLiteral("%1 %2 %3")
                                      .arg(b->isVisibleTo(w) ? "v" : "-", b->isChecked() ? "t" : "-", b->isEnabled() ? "e" : "-");
            QCOMPARE(state, box);
            QCOMPARE(nextOf(w)->isVisibleTo(w) ? nextOf(w)->text() : QString(), next);
            QCOMPARE(nextOf(w)->isEnabled(), nextEnabled);
            // Every row gets this same text, since no new password has been typed yet and the
            // scripted result keeps its default limit of 8.
            QCOMPARE(named<QLabel>(w, "passwordRules")->text(),
                     QStringLiteral("Use 6 to 8 characters. Latin letters, numbers and symbols without spaces."));
        }, passwordOnly));
        // Closing the wizard from the setup page must not start an apply run, so the single check
        // is the whole record.
        QCOMPARE(scripted.modes, QVector<int>{Activation::check});
    }

    // SETUP with the box free to tick, in both languages.
    void setupFreeScreenshots_data() { languageRows(); }
    void setupFreeScreenshots()
    {
        QFETCH(bool, russian);
        open(russian);
        scripted = Scripted();
        scripted.check = checked(0, true, true);
        // Takes the picture of the optional box over the scripted activation, with no simulated
        // panel, and checks that no label is cut in either language.
        QVERIFY(scriptedWizard(scriptedMiner(), [&](QDialog *w) {
            typeCurrent(w, QStringLiteral("Typed-Pass1"));
            nextOf(w)->click();
            QVERIFY(named<QCheckBox>(w, "changePassword")->isVisibleTo(w));
            QCOMPARE(nextOf(w)->text(), russian ? QStringLiteral("Включить запись API") : QStringLiteral("Enable API writes"));
            saveScreenshot(w, QStringLiteral("control-setup-free"), russian);
            QVERIFY(cutLabels(w).isEmpty());
        }));
    }

    // The rules text: the API 2 variant only up to 8 characters; a repeat of the current
    // password and a mismatch.
    void passwordRules_data()
    {
        QTest::addColumn<QString>("apiVersion");
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("repeat");
        QTest::addColumn<QString>("rules");
        const QString api2 = QStringLiteral("Use 6 to 8 characters. For API 2 use Latin letters, digits and underscores.");
        // The wording for API 2 needs both an old version and a limit of 8. At 12 characters, or
        // with version 3, the general wording is used.
        QTest::newRow("api 2 at 8") << "2.0.5" << 8 << "" << "" << api2;
        QTest::newRow("api 2 at 12") << "2.0.5" << 12 << "" << ""
                                     << "Use 6 to 12 characters. Latin letters, numbers and symbols without spaces.";
        QTest::newRow("api 3 at 8") << "3.0.1" << 8 << "" << ""
                                    << "Use 6 to 8 characters. Latin letters, numbers and symbols without spaces.";
        // Breaks two rules at once, being the current password and differing from the repeat,
        // which fixes the order: reuse is named first.
        QTest::newRow("same as current, repeat differs") << "2.0.5" << 8 << "Typed-Pass1" << "x" << "Choose a different password.";
        QTest::newRow("repeat differs") << "2.0.5" << 8 << "New_pw1" << "New_pw2" << "Passwords do not match.";
        // With nothing left to object to, the label goes back to the general rules, and this is
        // the one row in which Next is enabled.
        QTest::newRow("matching") << "2.0.5" << 8 << "New_pw1" << "New_pw1" << api2;
    }
    void passwordRules()
    {
        QFETCH(QString, apiVersion);
        QFETCH(int, maxLength);
        QFETCH(QString, typed);
        QFETCH(QString, repeat);
        QFETCH(QString, rules);
        open();
        scripted = Scripted();
        scripted.check = checked(0, true, true);
        // The limit comes from what the check found on the panel, so it is set in the scripted
        // result and not in the device.
        scripted.check.maxLength = maxLength;
        Device d = scriptedMiner();
        d.apiVersion = apiVersion;
        QVERIFY(scriptedWizard(d, [&](QDialog *w) {
            // The same text as the new password in the reuse row, which is what triggers that
            // rule.
            typeCurrent(w, QStringLiteral("Typed-Pass1"));
            nextOf(w)->click();
            named<QCheckBox>(w, "changePassword")->setChecked(true);
            named<QLineEdit>(w, "newPassword")->setText(typed);
            named<QLineEdit>(w, "repeatPassword")->setText(repeat);
            QCOMPARE(named<QLabel>(w, "passwordRules")->text(), rules);
            // The API 2 text alone is not enough, as the first row shows it with empty fields.
            // Both conditions together single out the matching row.
            QCOMPARE(nextOf(w)->isEnabled(), rules == QLatin1String("Use 6 to 8 characters. For API 2 use Latin letters, digits and underscores.") && !typed.isEmpty());
        }));
    }

    // A precheck with a saved admin login opens on SETUP without a run, unless the saved
    // password is the factory one and the panel offers no password form.
    void precheckShortcut_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<bool>("passwordForm");
        QTest::addColumn<int>("layoutSize");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("box");
        // Opens directly on the setup page. No form is offered, so the box stays hidden and
        // unticked even though the wizard is password-only.
        QTest::newRow("own password") << "Saved-Pass1" << false << 64 << 1 << "- - e";
        QTest::newRow("factory password with a form") << QString::fromLatin1(WhatsMinerApi::factoryPassword) << true << 64 << 1
                                                      << "- t -";
        // The password would have to be changed and there is no form, so the shortcut is not taken
        // and the wizard starts at the check.
        QTest::newRow("factory password without a form") << QString::fromLatin1(WhatsMinerApi::factoryPassword) << false << 64
                                                         << 0 << "";
        // The precheck has everything but a full-sized layout, and that alone sends the wizard
        // back to the first page.
        QTest::newRow("short layout") << "Saved-Pass1" << true << 10 << 0 << "";
        QTest::newRow("no saved login") << "" << true << 64 << 0 << "";
    }
    void precheckShortcut()
    {
        QFETCH(QString, saved);
        QFETCH(bool, passwordForm);
        QFETCH(int, layoutSize);
        QFETCH(int, page);
        QFETCH(QString, box);
        open();
        scripted = Scripted();
        // Saved under the brand name, not under this MAC, so a login shared by all miners of the
        // brand is enough for the shortcut.
        if (!saved.isEmpty())
            window().vault.logins.insert(QStringLiteral("WhatsMiner"), {QStringLiteral("admin"), saved});
        Activation::Result precheck = checked(0, passwordForm, true);
        precheck.layout = QByteArray(layoutSize, 'L');
        QVERIFY(scriptedWizard(scriptedMiner(), [&](QDialog *w) {
            // The fetched column has the same name as the helper and hides it, hence the class
            // name in front.
            QCOMPARE(TestControlSetup::page(w), page);
            if (page == 1) {
                auto *b = named<QCheckBox>(w, "changePassword");
                QCOMPARE(QStringLiteral("%1 %2 %3").arg(b->isVisibleTo(w) ? "v" : "-", b->isChecked() ? "t" : "-",
                                                        b->isEnabled() ? "e" : "-"),
                         box);
            } else {
                // With a saved admin login an empty field uses it.
                QCOMPARE(nextOf(w)->isEnabled(), !saved.isEmpty());
            }
        }, true, precheck));
        // Neither path has started a run: the shortcut relies on the precheck, and the first page
        // waits for a click.
        QVERIFY(scripted.modes.isEmpty());
    }

    // Back keeps the current password, clears the new ones and needs a new check.
    void back()
    {
        // Going back must drop the result of the check, or settings could be applied on the
        // strength of a check for a password that has since been edited.
        open();
        scripted = Scripted();
        scripted.check = checked(0, true, true);
        QVERIFY(scriptedWizard(scriptedMiner(), [&](QDialog *w) {
            typeCurrent(w, QStringLiteral("Typed-Pass1"));
            nextOf(w)->click();
            named<QCheckBox>(w, "changePassword")->setChecked(true);
            typeNew(w, QStringLiteral("New_pw1"));
            QPushButton *backButton = buttonWith(w, QStringLiteral("Back"));
            QVERIFY(backButton && backButton->isVisibleTo(w));
            backButton->click();
            QCOMPARE(page(w), 0);
            QVERIFY(!backButton->isVisibleTo(w));
            QCOMPARE(nextOf(w)->text(), QStringLiteral("Check access"));
            QCOMPARE(named<QLineEdit>(w, "currentPassword")->text(), QStringLiteral("Typed-Pass1"));
            QVERIFY(named<QLineEdit>(w, "newPassword")->text().isEmpty());
            QVERIFY(named<QLineEdit>(w, "repeatPassword")->text().isEmpty());
            // Works without retyping, as the current password was kept.
            nextOf(w)->click();
            QCOMPARE(page(w), 1);
        }));
        // Two checks and no apply run: the earlier result was not reused.
        QCOMPARE(scripted.modes, (QVector<int>{Activation::check, Activation::check}));
    }

    // Unconfirmed outcomes and a failing save: title, lines, store and rows.
    void outcomes_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<int>("apiSwitch");
        // It is not known which password now holds, so none is stored, and the row's API state
        // becomes unknown (-1).
        QTest::newRow("password unconfirmed") << "7" << "Outcome unconfirmed"
                                              << QStringList{"New password unconfirmed. Verify web login and update this device "
                                                             "profile before trying again. No API switch command was sent."}
                                              << false << -1;
        // The password did change, so it is stored although the API state is unknown. Losing it
        // would leave the user with an outdated profile.
        QTest::newRow("writes unconfirmed after a password change")
            << "8" << "Password changed. Check API access"
            << QStringList{"A new login confirmed the admin password. Update other apps that use this login.",
                           "API write access could not be confirmed. Recheck after the connection recovers.",
                           "Device profile updated for this session."}
            << true << -1;
        // The change worked but the store did not, so the wizard stays open and tells the user to
        // enter the login by hand.
        QTest::newRow("failing save") << "save" << "Password changed. Update the profile manually"
                                      << QStringList{"A new login confirmed the admin password. Update other apps that use this login.",
                                                     "The API switch was left unchanged.",
                                                     "Profile could not be saved. Use Actions → Login for this ASIC to enter the verified password."}
                                      << false << 0;
    }
    void outcomes()
    {
        QFETCH(QString, outcome);
        QFETCH(QString, title);
        QFETCH(QStringList, lines);
        QFETCH(bool, stored);
        QFETCH(int, apiSwitch);
        open();
        scripted = Scripted();
        scripted.check = checked(0, true, true);
        // The new password has eleven characters; with the default limit of 8 Next would stay
        // disabled.
        scripted.check.maxLength = 32;
        Device d = scriptedMiner();
        // Starts as readable so that the reset to unchecked can be seen, whatever the outcome.
        d.access = Device::readable;
        d.apiSwitch = 0;
        window().devices = {d};
        if (outcome == QLatin1String("save")) {
            window().vault.stored = true;
            // /dev/null is not a directory, so creating a file below it fails for every user, root
            // included. The stored flag makes the save go to disk in the first place.
            window().vault.path = QStringLiteral("/dev/null/credentials.dpapi");
        }
        // The apply result is built from the row: 7 leaves the password in doubt, 8 leaves only
        // the API in doubt, and the save row reports no error at all, so its failure comes from
        // the store.
        scripted.apply.error = outcome == QLatin1String("7") ? Activation::passwordUnconfirmed
                               : outcome == QLatin1String("8") ? Activation::apiUnconfirmed
                                                               : Activation::none;
        scripted.apply.passwordChanged = outcome != QLatin1String("7");
        scripted.apply.apiState = 0;
        // The button chosen decides the mode of the apply run, which is compared with the last
        // recorded mode further down.
        const QString answer = outcome == QLatin1String("8") ? QStringLiteral("Change and enable") : QStringLiteral("Password only");
        bool resultStays = false;
        QVERIFY(scriptedWizard(d, [&](QDialog *w) {
            typeCurrent(w, QStringLiteral("Typed-Pass1"));
            nextOf(w)->click();
            named<QCheckBox>(w, "changePassword")->setChecked(true);
            typeNew(w, newPass);
            BoxAnswer box(answer);
            nextOf(w)->click();
            QVERIFY(box.shown);
            // Read before the helper closes the wizard. Saving the login ends the wizard, so the
            // page is examined only for the rows that store nothing.
            resultStays = w->isVisible();
            if (resultStays) {
                QCOMPARE(page(w), 2);
                QVERIFY(titlesOf(w).contains(title));
                QStringList shown;
                const QList<QLabel *> labels = w->findChildren<QLabel *>(QStringLiteral("text"));
                // Picks labels that sit two levels below the page stack and are shown, leaving out
                // texts hidden on the other pages.
                for (const QLabel *l : labels)
                    if (l->isVisibleTo(w) && l->parentWidget() && l->parentWidget()->parentWidget()
                        && l->parentWidget()->parentWidget()->inherits("QStackedWidget"))
                        shown << l->text();
                // The outcome is one label with its parts separated by blank lines, so the lines
                // are joined in the same way. The message lists what was shown instead.
                QVERIFY2(shown.contains(lines.join(QStringLiteral("\n\n"))), qPrintable(shown.join(QStringLiteral(" | "))));
                QVERIFY(named<QLineEdit>(w, "newPassword")->text().isEmpty());
            }
        }));
        QCOMPARE(resultStays, !stored);
        // The last run is the apply run; the check came before it.
        QCOMPARE(scripted.modes.last(), outcome == QLatin1String("8") ? int(Activation::enableApi) : int(Activation::passwordOnly));
        QCOMPARE(window().vault.logins.contains(QStringLiteral("MAC/C810AABBCCDD")), stored);
        if (stored)
            QCOMPARE(window().vault.logins.value(QStringLiteral("MAC/C810AABBCCDD")).password, newPass);
        // Even an unconfirmed change makes the earlier access result worthless.
        QCOMPARE(window().devices.first().access, Device::notChecked);
        QCOMPARE(window().devices.first().apiSwitch, apiSwitch);
        QCOMPARE(logEn().size(), 1);
        QVERIFY(logEn().first().endsWith(QStringLiteral("10.0.0.7   ·   ") + title));
    }

    // "Change password" in the device menu of a selected WhatsMiner opens the wizard.
    void menuRow()
    {
        AccessKit::Rig rig;
        QVERIFY(rig.started);
        // Set before the window opens, as the window reads its settings from the profile.
        f.set(QStringLiteral("setup"), true);
        open();
        Device d = rig.device();
        d.online = true;
        window().devices = {d};
        // Puts the device set above into the table without a scan, so there is a row to select.
        window().refresh(false);
        window().table->selectRow(0);
        QString title;
        // Armed before the menu is opened, because triggering the action may bring up the wizard
        // at once.
        whenModal([&title](QWidget *modal) {
            title = modal->objectName() + QLatin1Char(' ') + modal->windowTitle();
            modal->close();
        });
        const auto opened = whenMenu([](QMenu *menu) {
            const QList<QAction *> actions = menu->actions();
            // The action must be enabled as well as present; a greyed-out entry leaves the title
            // empty and the test fails.
            for (QAction *action : actions)
                if (action->text() == QLatin1String("Change password") && action->isEnabled()) {
                    action->trigger();
                    break;
                }
            // Closes the menu even when no entry matched, so that the call to actions() returns.
            menu->close();
        });
        window().actions(QPoint(30, 30));
        QVERIFY(*opened);
        // The wizard may open only after the menu has closed, so the test waits for its title for
        // up to five seconds.
        QVERIFY(until([&title] { return !title.isEmpty(); }, 5000));
        QCOMPARE(title, QStringLiteral("controlWizard Change password"));
    }

    // The empty table's chooser lists saved WhatsMiners only and opens the wizard for the
    // one chosen, without a scan.
    void chooser()
    {
        f.set(QStringLiteral("setup"), true);
        f.set(QStringLiteral("targets"), QStringLiteral("10.0.0.7-9"));
        // Three saved miners: one complete WhatsMiner, one of another brand, and one WhatsMiner
        // without a MAC. Only the first may be listed, so the brand alone is not enough.
        f.set(QStringLiteral("inventory/10.0.0.7/brand"), QStringLiteral("WhatsMiner"));
        f.set(QStringLiteral("inventory/10.0.0.7/mac"), QStringLiteral("c8:10:aa:bb:cc:dd"));
        f.set(QStringLiteral("inventory/10.0.0.7/model"), QStringLiteral("WhatsMiner M50S"));
        f.set(QStringLiteral("inventory/10.0.0.8/brand"), QStringLiteral("Antminer"));
        f.set(QStringLiteral("inventory/10.0.0.8/mac"), QStringLiteral("c8:10:aa:bb:cc:01"));
        f.set(QStringLiteral("inventory/10.0.0.9/brand"), QStringLiteral("WhatsMiner"));
        open();
        // There are no devices, so the table is empty and the password button is offered in its
        // place.
        window().refresh(false);
        QVERIFY(window().passwordButton->isVisibleTo(&window()));
        QStringList items;
        QString wizard;
        whenModal([&](QWidget *modal) {
            auto *dialog = qobject_cast<QInputDialog *>(modal);
            if (!dialog) {
                modal->close();
                return;
            }
            items = dialog->comboBoxItems();
            // Armed from inside the first handler, before the chooser is accepted, so that it
            // meets the wizard and not the chooser.
            whenModal([&wizard](QWidget *next) {
                // The last part is 1 when the password field exists, which shows that the real
                // wizard opened and not just a window with its title.
                wizard = next->objectName() + QLatin1Char(' ') + next->windowTitle() + QLatin1Char(' ')
                         + QString::number(named<QLineEdit>(next, "currentPassword") != nullptr);
                next->close();
            });
            // An empty list gives an empty text here instead of an invalid index, and the
            // comparison of items then reports it.
            dialog->setTextValue(items.value(0));
            dialog->accept();
        });
        window().passwordButton->click();
        QVERIFY(until([&wizard] { return !wizard.isEmpty(); }, 5000));
        // The MAC was saved with colons and small letters but is listed in the plain capital form.
        QCOMPARE(items, QStringList{QStringLiteral("10.0.0.7     WhatsMiner M50S     C810AABBCCDD")});
        QCOMPARE(wizard, QStringLiteral("controlWizard Change password 1"));
        // The details come from the saved inventory, so no scan may have been started to find the
        // miner.
        QVERIFY(!window().scanning);
    }
};

QTEST_MAIN(TestControlSetup)
#include "test_controlsetup.moc"
