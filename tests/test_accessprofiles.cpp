// The "Device access" dialog driven through its widgets: the profiles it offers, management
// mode for a WhatsMiner's control password, what a commit keeps, and what Save changes in the
// credential store, the settings and the window; nothing changes without a successful Save.
#include "devicetable.h"
#include "firstrunkit.h"
#include "scantestkit.h"
#include "testkit.h"
#include "windowtestkit.h"
#include "xvfbkit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QTableWidget>
#include <QtTest>

#include <functional>

namespace {

// Profile keys carry the MAC in upper case, while the device rows and the window's accessCache use
// lower case, hence the toLower() calls throughout the tests.
const QString antMac = QStringLiteral("AABBCC000005");
const QString wmMac = QStringLiteral("C40828000007");

Device antminer()
{
    return ScanTestKit::s19(QStringLiteral("10.0.0.5"), antMac.toLower());
}

// The default API version 3.1 puts the control password profile into management mode. Tests that
// want the plain username and password form pass 2.0.5 instead.
Device whatsminer(const QString &apiVersion = QStringLiteral("3.1"))
{
    Device d = ScanTestKit::s19(QStringLiteral("10.0.0.7"), wmMac.toLower());
    d.brand = QStringLiteral("WhatsMiner");
    d.model = QStringLiteral("WhatsMiner M30S++");
    d.apiVersion = apiVersion;
    d.apiSwitch = 1;
    return d;
}

// The lookup goes by object name and type through the whole widget tree. It gives null when
// nothing matches, and most callers dereference the result at once, so renaming a widget in the
// dialog crashes these tests rather than failing them.
template <typename T>
T *named(QWidget *root, const char *name)
{
    return root->findChild<T *>(QLatin1String(name));
}

QComboBox *pickerOf(QDialog *d)
{
    return named<QComboBox>(d, "profilePicker");
}

// Joins key and label as "key = label", so a single comparison of lists checks the stored data,
// the visible text and the order of the entries.
QStringList itemsOf(QComboBox *picker)
{
    QStringList out;
    for (int i = 0; i < picker->count(); ++i)
        out << picker->itemData(i).toString() + QStringLiteral(" = ") + picker->itemText(i);
    return out;
}

// The check box that is not "Show username": the one that remembers the profiles.
QCheckBox *rememberOf(QDialog *d)
{
    // Depends on the remember box having no object name, while the "Show username" box is called
    // profileAdvanced. Naming the remember box, or adding another nameless check box before it,
    // would break this search.
    const QList<QCheckBox *> boxes = d->findChildren<QCheckBox *>();
    for (QCheckBox *box : boxes)
        if (box->objectName().isEmpty())
            return box;
    return nullptr;
}

// The text must match exactly. Hidden labels are found too, so a non-null result proves that the
// text exists in the dialog, not that it can be seen; visibility needs its own isVisibleTo check.
QLabel *labelWith(QDialog *d, const QString &text)
{
    const QList<QLabel *> labels = d->findChildren<QLabel *>();
    for (QLabel *label : labels)
        if (label->text() == text)
            return label;
    return nullptr;
}

// Replaces the whole text of both fields, and works on the username field even while its row is
// hidden, which managementCommit relies on. setText emits textChanged but not textEdited.
void type(QDialog *d, const QString &user, const QString &password)
{
    named<QLineEdit>(d, "profileLogin")->setText(user);
    named<QLineEdit>(d, "profilePassword")->setText(password);
}

} // namespace

// Qt Test runs init and cleanup around every data row, so each row starts on a fresh profile and
// window state does not leak between rows. Tests often write to the window's members directly to
// set up a state, then go through the dialog for the behaviour under test.
class TestAccessProfiles : public QObject {
    Q_OBJECT

    WindowFixture f;

    Window &window() { return *f.window; }

    // The settings are written before the window opens, so that it starts in the wanted language.
    // A non-null visit opens the window as a site visit.
    void open(bool russian = false, QEventLoop *visit = nullptr)
    {
        f.set(QStringLiteral("setup"), true);
        f.set(QStringLiteral("lang"), russian ? QStringLiteral("ru") : QStringLiteral("en"));
        f.open(visit);
    }

    // Opens the dialog on key and hands it to drive while it is open; rejects it afterwards
    // when drive left it open. Whether it was shown.
    bool access(const QString &key, const std::function<void(QDialog *)> &drive)
    {
        // The handler has to be in place before showAccess, because drive works on the dialog
        // while it is open. A failed check inside drive returns from the lambda alone, so the
        // reject below still runs and the test function goes on after access returns.
        ProfileDialogs dialogs([&drive](QDialog *d) {
            drive(d);
            if (d->isVisible())
                d->reject();
        });
        window().showAccess(key);
        // Exactly one dialog must have opened; none, or a second one, makes the result false.
        return dialogs.keys.size() == 1;
    }

    // Saves the profiles given as the store's, remembered on disk.
    void store(const QMap<QString, Login> &profiles) { QVERIFY(window().vault.save(profiles, true)); }

    QString vaultFile() const { return f.profile->path() + QStringLiteral("/credentials.dpapi"); }

    // A file that cannot be opened gives an empty array, the same as an empty file. A before and
    // after comparison therefore means something only if the first reading was not empty.
    QByteArray fileBytes() const
    {
        QFile file(vaultFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The English log is read whatever the window's language is, since saved() finds an entry in
    // both languages after one Save. An empty list is used as proof that nothing was logged.
    QStringList logEn() { return window().settings.value(QStringLiteral("events/en")).toStringList(); }

private slots:
    void init() { f.fresh(); }
    void cleanup() { f.discard(); }

    // The four fixed keys, then the per-device keys by character code; labels name the row
    // a MAC belongs to (the last row with it), other keys stay bare.
    void keyList_data() { languageRows(); }
    void keyList()
    {
        QFETCH(bool, russian);
        open(russian);
        Device offline = ScanTestKit::s19(QStringLiteral("10.0.0.8"), QStringLiteral("aabbcc000008"));
        // An offline row offers no profile of its own: MAC/AABBCC000008 is missing from the
        // expected list.
        offline.online = false;
        Device avalon = ScanTestKit::s19(QStringLiteral("10.0.0.9"), QStringLiteral("aabbcc000009"));
        // A row of this brand offers no web key either. Its API key is listed below because a
        // profile is stored under it, and the label still takes the row's IP and model.
        avalon.brand = QStringLiteral("Avalon");
        Device again = antminer();
        again.ip = QStringLiteral("10.0.0.15");
        again.model = QStringLiteral("Antminer <b>S19</b>");
        // Without a MAC there is nothing to build a key from, so this row adds no entry.
        Device noMac = antminer();
        noMac.mac.clear();
        window().devices = {antminer(), whatsminer(), offline, avalon, again, noMac};
        // Assigned straight to the store's map, so nothing is written to disk. Stored keys are
        // offered even when no row would produce them: the first has no row at all and stays bare,
        // the second belongs to the Avalon row.
        window().vault.logins = {{QStringLiteral("MAC/00000000000A"), {QStringLiteral("u"), QStringLiteral("p")}},
                                 {QStringLiteral("API/AABBCC000009"), {QStringLiteral("u"), QStringLiteral("p")}}};
        const QString dot = QStringLiteral("   ·   ");
        QVERIFY(access(QString(), [&](QDialog *d) {
            QCOMPARE(d->windowTitle(), russian ? QStringLiteral("Доступ к ASIC") : QStringLiteral("Device access"));
            // By character code API/ sorts before MAC/, and digits before letters, so 0000...
            // comes ahead of AABB... and C408.... The WhatsMiner row gives both an API and a MAC
            // entry, the Antminer row just a MAC one. Of the labels, only that of the shared login
            // depends on the language.
            QCOMPARE(itemsOf(pickerOf(d)),
                     (QStringList{QStringLiteral("Default = ") + (russian ? "Общий логин" : "Shared login"),
                                  "WhatsMiner = WhatsMiner", "Antminer = Antminer", "WhatsMiner API = WhatsMiner API",
                                  "API/AABBCC000009 = API" + dot + "10.0.0.9" + dot + "Antminer S19" + dot + "AABBCC000009",
                                  "API/C40828000007 = API" + dot + "10.0.0.7" + dot + "WhatsMiner M30S++" + dot + wmMac,
                                  "MAC/00000000000A = MAC/00000000000A",
                                  "MAC/AABBCC000005 = Web" + dot + "10.0.0.15" + dot + "Antminer <b>S19</b>" + dot + antMac,
                                  "MAC/C40828000007 = Web" + dot + "10.0.0.7" + dot + "WhatsMiner M30S++" + dot + wmMac}));
        }));
    }

    // The profile shown first and the hint for it.
    void firstProfile_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty") << "" << "Default";
        QTest::newRow("a miner's web login") << "MAC/AABBCC000005" << "MAC/AABBCC000005";
        QTest::newRow("a control password") << "API/C40828000007" << "API/C40828000007";
        // A key that is neither stored nor produced by a row falls back to the shared login.
        QTest::newRow("not in the list") << "MAC/FFFFFFFFFFF0" << "Default";
    }
    void firstProfile()
    {
        QFETCH(QString, key);
        QFETCH(QString, shown);
        open();
        // API 2.0.5 keeps the control password row out of management mode, where the hint compared
        // below would be a different one.
        window().devices = {antminer(), whatsminer(QStringLiteral("2.0.5"))};
        // Stored under the profile expected to be shown, not under the requested key. Storing
        // under the requested key would put it in the list, and the fallback case could no longer
        // happen.
        window().vault.logins.insert(shown, {QStringLiteral("root"), QStringLiteral("pw")});
        QVERIFY(access(key, [&](QDialog *d) {
            QCOMPARE(pickerOf(d)->currentData().toString(), shown);
            QCOMPARE(named<QLineEdit>(d, "profileLogin")->text(), QStringLiteral("root"));
            QCOMPARE(named<QLineEdit>(d, "profilePassword")->text(), QStringLiteral("pw"));
            QCOMPARE(named<QLineEdit>(d, "profilePassword")->echoMode(), QLineEdit::Password);
            QVERIFY(labelWith(d, QStringLiteral("The shared login applies to all devices. Select a brand or miner to "
                                                "override it. Clear both fields to remove the override.")));
        }));
    }

    // Management mode: the user the program chooses is shown as a placeholder, the username
    // row only behind "Show username".
    void managementMode_data()
    {
        QTest::addColumn<QString>("apiVersion");
        QTest::addColumn<QString>("storedUser");
        QTest::addColumn<bool>("management");
        QTest::addColumn<QString>("placeholder");
        // An API version of 3 or a stored user "super" is enough for management mode. A stored
        // user "ops" does not bring it on with API 2.0.5, but with 3.0.1 it replaces "super" as
        // the placeholder.
        QTest::newRow("API 3.1") << "3.1" << "" << true << "super";
        QTest::newRow("API 3 with a stored user") << "3.0.1" << "ops" << true << "ops";
        QTest::newRow("stored user super") << "2.0.5" << "super" << true << "super";
        QTest::newRow("API 2") << "2.0.5" << "" << false << "";
        QTest::newRow("API 2 with a stored user") << "2.0.5" << "ops" << false << "";
    }
    void managementMode()
    {
        QFETCH(QString, apiVersion);
        QFETCH(QString, storedUser);
        QFETCH(bool, management);
        QFETCH(QString, placeholder);
        open();
        window().devices = {whatsminer(apiVersion)};
        if (!storedUser.isEmpty())
            window().vault.logins.insert(QStringLiteral("API/") + wmMac, {storedUser, QStringLiteral("old")});
        QVERIFY(access(QStringLiteral("API/") + wmMac, [&](QDialog *d) {
            auto *advanced = named<QCheckBox>(d, "profileAdvanced");
            auto *user = named<QLineEdit>(d, "profileLogin");
            // isVisibleTo asks whether the widget would show once the dialog does, so the answer
            // depends on the row's own state and not on that of the dialog.
            QCOMPARE(advanced->isVisibleTo(d), management);
            QVERIFY(!advanced->isChecked());
            QCOMPARE(user->isVisibleTo(d), !management);
            QCOMPARE(labelWith(d, QStringLiteral("Username"))->isVisibleTo(d), !management);
            QVERIFY(labelWith(d, management ? QStringLiteral("Control password") : QStringLiteral("Password")));
            QCOMPARE(user->placeholderText(), placeholder);
            if (management) {
                // Ticking the box reveals the username row at once, without saving or reopening
                // the dialog.
                advanced->setChecked(true);
                QVERIFY(user->isVisibleTo(d));
                QVERIFY(labelWith(d, QStringLiteral("QuilBex selects the login. Clear the password to remove the "
                                                    "override. The miner will not be changed.")));
            }
        }));
    }

    // What Save keeps for a control password in management mode.
    void managementCommit_data()
    {
        QTest::addColumn<QString>("storedUser"); // empty: no profile stored
        QTest::addColumn<bool>("showUser");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expected"); // "user/password", or empty when removed
        QTest::newRow("only a password") << "" << false << "" << "Ctl-1" << "super/Ctl-1";
        QTest::newRow("stored user kept") << "ops" << false << "ops" << "Ctl-2" << "ops/Ctl-2";
        // Compare with the next row: a hidden "admin" becomes "super" when the password changes
        // from "old" to "Ctl-3", but stays when the password is still "old", because an untouched
        // profile is kept as it was.
        QTest::newRow("admin replaced") << "admin" << false << "admin" << "Ctl-3" << "super/Ctl-3";
        QTest::newRow("unchanged admin stays") << "admin" << false << "admin" << "old" << "admin/old";
        // With the username row hidden, clearing the password is enough to remove the profile,
        // though the user field still holds "super". In the normal form this would count as half
        // filled.
        QTest::newRow("password cleared") << "super" << false << "super" << "" << "";
        QTest::newRow("typed user, trimmed") << "" << true << "  ops  " << "Ctl-4" << "ops/Ctl-4";
        // With the row shown, the user's own choice of "admin" is respected, unlike the hidden
        // "admin" above. A name of blanks counts as none and gives "super".
        QTest::newRow("typed admin kept") << "" << true << "admin" << "Ctl-5" << "admin/Ctl-5";
        QTest::newRow("shown but blank user") << "" << true << "  " << "Ctl-6" << "super/Ctl-6";
    }
    void managementCommit()
    {
        QFETCH(QString, storedUser);
        QFETCH(bool, showUser);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, expected);
        open();
        window().devices = {whatsminer()};
        const QString key = QStringLiteral("API/") + wmMac;
        if (!storedUser.isEmpty())
            window().vault.logins.insert(key, {storedUser, QStringLiteral("old")});
        // The shared login keeps the store from becoming empty when the control password is
        // removed, which would bring in the effects tested in allCleared. Its user is "admin", so
        // an expected "super" cannot have come from it.
        window().vault.logins.insert(QStringLiteral("Default"), {QStringLiteral("admin"), QStringLiteral("pw")});
        QVERIFY(access(key, [&](QDialog *d) {
            named<QCheckBox>(d, "profileAdvanced")->setChecked(showUser);
            type(d, user, password);
            buttonWith(d, QStringLiteral("Save"))->click();
            // Checked inside drive, since access would reject a dialog left open and hide the fact
            // that Save was refused.
            QVERIFY(!d->isVisible());
        }));
        const Login stored = window().vault.logins.value(key);
        // value() returns a default Login for a missing key, so contains() is needed to tell a
        // removed profile from one with empty fields.
        QCOMPARE(window().vault.logins.contains(key) ? stored.user + '/' + stored.password : QString(), expected);
    }

    // A half-filled profile: the warning, the picker stays where it was, nothing is saved.
    void halfFilled_data()
    {
        // Whitespace alone counts as an empty user, so the rows with "   " and " \t" are half
        // filled although the field is not literally empty.
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("save"); // Save, else move the picker
        QTest::newRow("blank user, save") << "   " << "pw" << true;
        QTest::newRow("no password, save") << "root" << "" << true;
        QTest::newRow("blank user, move") << " \t" << "pw" << false;
        QTest::newRow("no password, move") << "root" << "" << false;
    }
    void halfFilled()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, save);
        open();
        store({{QStringLiteral("Default"), {QStringLiteral("admin"), QStringLiteral("pw")}}});
        const QByteArray before = fileBytes();
        // Guards the comparison at the end: without a file both readings would be empty and would
        // match for the wrong reason.
        QVERIFY(!before.isEmpty());
        // Created before the dialog opens because the warning comes up while drive is still
        // running.
        MessageCatcher messages;
        QVERIFY(access(QStringLiteral("Antminer"), [&](QDialog *d) {
            type(d, user, password);
            // Save and a move to index 0, the shared login, must both run into the same check.
            // After the refused move the picker has to be back on Antminer with the typed text
            // intact, blanks included.
            if (save)
                buttonWith(d, QStringLiteral("Save"))->click();
            else
                pickerOf(d)->setCurrentIndex(0);
            QVERIFY(d->isVisible());
            QCOMPARE(pickerOf(d)->currentData().toString(), QStringLiteral("Antminer"));
            QCOMPARE(named<QLineEdit>(d, "profileLogin")->text(), user);
            QCOMPARE(named<QLineEdit>(d, "profilePassword")->text(), password);
        }));
        // Comparing the whole list also proves that the warning came once; putting the picker back
        // must not raise it again.
        QCOMPARE(messages.texts, QStringList{"Fill in both fields or clear both to remove this profile."});
        QCOMPARE(messages.icons.first(), QMessageBox::Warning);
        QCOMPARE(window().vault.logins.keys(), QStringList{"Default"});
        QCOMPARE(fileBytes(), before);
    }

    // Moving between profiles keeps each committed one; Cancel drops them all.
    void cancelKeepsEverything()
    {
        open();
        store({{QStringLiteral("Default"), {QStringLiteral("admin"), QStringLiteral("pw")}}});
        const QByteArray before = fileBytes();
        // A marker for the end of the test: a successful Save empties this cache, so one remaining
        // entry shows that Cancel did not touch it.
        window().accessCache.insert(antMac.toLower(), Device::readable);
        QVERIFY(access(QString(), [&](QDialog *d) {
            // Both fields empty means removal, not a half-filled profile, so the move away is
            // allowed. The shared login is then gone from the dialog's working copy, while the
            // store keeps it.
            type(d, QString(), QString());
            // The fixed keys come first, so index 2 is Antminer and index 1 is WhatsMiner. Going
            // to 1 and back makes the dialog reload what was typed instead of just leaving it in
            // the fields.
            pickerOf(d)->setCurrentIndex(2);
            type(d, QStringLiteral("root"), QStringLiteral("root"));
            pickerOf(d)->setCurrentIndex(1);
            pickerOf(d)->setCurrentIndex(2);
            QCOMPARE(named<QLineEdit>(d, "profileLogin")->text(), QStringLiteral("root"));
            buttonWith(d, QStringLiteral("Cancel"))->click();
        }));
        QCOMPARE(window().vault.logins.keys(), QStringList{"Default"});
        QCOMPARE(fileBytes(), before);
        QCOMPARE(window().accessCache.size(), 1);
        QVERIFY(logEn().isEmpty());
    }

    // Dropping stored profiles from disk asks first; refused, nothing is saved.
    void removeFromDisk_data()
    {
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<bool>("untick"); // untick the box, else clear every profile
        QTest::newRow("unticked, confirmed") << true << true;
        QTest::newRow("unticked, refused") << false << true;
        // Clearing every profile asks the same question even with the box still ticked. The
        // confirmed variant is covered by allCleared.
        QTest::newRow("all cleared, refused") << false << false;
    }
    void removeFromDisk()
    {
        QFETCH(bool, confirmed);
        QFETCH(bool, untick);
        open();
        store({{QStringLiteral("Default"), {QStringLiteral("admin"), QStringLiteral("pw")}}});
        const QByteArray before = fileBytes();
        // The catcher's argument is the answer to the question: true confirms the removal, false
        // refuses it.
        MessageCatcher messages(confirmed);
        QVERIFY(access(QString(), [&](QDialog *d) {
            QVERIFY(rememberOf(d)->isChecked());
            if (untick)
                rememberOf(d)->setChecked(false);
            else
                type(d, QString(), QString());
            buttonWith(d, QStringLiteral("Save"))->click();
            // A refusal returns to the open dialog, so the user can change the choice; access then
            // rejects it.
            QCOMPARE(d->isVisible(), !confirmed);
        }));
        QCOMPARE(messages.texts, QStringList{"Remove previously stored credentials from disk?"});
        QCOMPARE(messages.icons.first(), QMessageBox::Question);
        QCOMPARE(QFile::exists(vaultFile()), !confirmed);
        if (confirmed) {
            // Unticking the box takes the profiles off the disk but keeps them in memory, so the
            // shared login goes on working in this window.
            QCOMPARE(window().vault.logins.keys(), QStringList{"Default"});
            QVERIFY(!window().vault.stored);
        } else {
            QCOMPARE(fileBytes(), before);
            QVERIFY(window().vault.stored);
            QVERIFY(logEn().isEmpty());
        }
    }

    // The store refuses: the warning, the dialog stays, nothing in the window changes.
    void storeRefuses_data() { languageRows(); }
    void storeRefuses()
    {
        QFETCH(bool, russian);
        open(russian);
        // The store's folder is a file: the protected file cannot be written.
        QFile blocker(f.profile->path() + QStringLiteral("/blocked"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Redirected after the window has opened, so that startup is not affected. A path below a
        // regular file cannot be created, which makes the write fail whatever the permissions are.
        window().vault.path = blocker.fileName() + QStringLiteral("/credentials.dpapi");
        window().devices = {antminer()};
        // The cache entry and view-only mode are both things a successful Save resets. Finding
        // them unchanged at the end shows that the window is updated only after the store has
        // accepted the profiles.
        window().accessCache.insert(antMac.toLower(), Device::readable);
        window().viewOnly = true;
        MessageCatcher messages;
        QVERIFY(access(QString(), [&](QDialog *d) {
            // The failure needs a ticked box, because the protected file is written just when the
            // profiles are to be remembered.
            QVERIFY(rememberOf(d)->isChecked());
            type(d, QStringLiteral("admin"), QStringLiteral("pw"));
            buttonWith(d, russian ? QStringLiteral("Сохранить") : QStringLiteral("Save"))->click();
            QVERIFY(d->isVisible());
        }));
        QCOMPARE(messages.texts,
                 QStringList{russian ? QStringLiteral("Не удалось обновить хранилище, защищённое ключом этого пользователя Linux.")
                                     : QStringLiteral("Could not update the credential store protected by this Linux user's key.")});
        // The profiles in memory must not run ahead of the disk: after a failed write the new
        // login is not there either.
        QVERIFY(window().vault.logins.isEmpty());
        QVERIFY(window().viewOnly);
        QCOMPARE(window().accessCache.size(), 1);
        QCOMPARE(window().devices.first().access, Device::readable);
    }

    // A save that clears every profile: view-only mode stored, the power limit off, every
    // row's web access forgotten.
    void allCleared()
    {
        open();
        store({{QStringLiteral("Default"), {QStringLiteral("admin"), QStringLiteral("pw")}}});
        window().devices = {antminer(), whatsminer()};
        window().accessCache.insert(antMac.toLower(), Device::readable);
        // One accepted and one rejected login, so that both kinds of result are seen to be
        // forgotten.
        window().accessCache.insert(wmMac.toLower(), Device::loginRejected);
        window().energy.members.insert(antMac.toLower(), EnergyPlan::Member());
        // Set by hand to show that a successful Save lifts the lock.
        window().vaultLocked = true;
        MessageCatcher messages(true);
        QVERIFY(access(QString(), [&](QDialog *d) {
            type(d, QString(), QString());
            buttonWith(d, QStringLiteral("Save"))->click();
            QVERIFY(!d->isVisible());
        }));
        QCOMPARE(messages.texts, QStringList{"Remove previously stored credentials from disk?"});
        QVERIFY(window().vault.logins.isEmpty());
        QVERIFY(!QFile::exists(vaultFile()));
        QVERIFY(window().viewOnly);
        // The flag is checked in the settings as well as in the window, so that the mode survives
        // a restart.
        QCOMPARE(f.saved(QStringLiteral("viewOnly")).toBool(), true);
        QVERIFY(window().energy.members.isEmpty());
        QVERIFY(window().accessCache.isEmpty());
        QVERIFY(!window().vaultLocked);
        for (const Device &d : std::as_const(window().devices))
            QCOMPARE(d.access, Device::notChecked);
    }

    // A save with profiles leaves view-only mode and says what to do next.
    void saved_data() { languageRows(); }
    void saved()
    {
        QFETCH(bool, russian);
        open(russian);
        window().viewOnly = true;
        window().devices = {antminer()};
        window().refresh(false);
        QVERIFY(access(QString(), [&](QDialog *d) {
            // The username is trimmed, the password is not: spaces can be part of a password, so "
            // pw " has to come back with both of them.
            type(d, QStringLiteral(" admin "), QStringLiteral(" pw "));
            buttonWith(d, russian ? QStringLiteral("Сохранить") : QStringLiteral("Save"))->click();
        }));
        QCOMPARE(window().vault.logins.value(QStringLiteral("Default")).user, QStringLiteral("admin"));
        QCOMPARE(window().vault.logins.value(QStringLiteral("Default")).password, QStringLiteral(" pw "));
        // The store starts empty, so the box starts ticked and the file is written.
        QVERIFY(window().vault.stored);
        QVERIFY(QFile::exists(vaultFile()));
        QVERIFY(!window().viewOnly);
        QCOMPARE(f.saved(QStringLiteral("viewOnly")).toBool(), false);
        QCOMPARE(window().devices.first().access, Device::notChecked);
        // The event goes into both logs whatever the window's language, while the status line
        // below follows that language.
        QVERIFY(logEn().first().endsWith(QStringLiteral("Access profiles updated")));
        QVERIFY(window().settings.value(QStringLiteral("events/ru")).toStringList().first().endsWith(
            QStringLiteral("Обновлены профили доступа")));
        QCOMPARE(window().status->text(),
                 russian ? QStringLiteral("Профили обновлены. Выберите ASIC и нажмите «Действия» → «Проверить доступ».")
                         : QStringLiteral("Profiles updated. Select devices and choose Actions → Check access."));
    }

    // The remember box starts by the store's state; in a site-visit window it is absent and
    // Save never writes the protected file.
    void rememberBox_data()
    {
        QTest::addColumn<bool>("visit");
        QTest::addColumn<bool>("profiles");
        QTest::addColumn<bool>("onDisk");
        QTest::addColumn<bool>("ticked");
        QTest::newRow("no profiles") << false << false << false << true;
        // Profiles held in memory alone leave the box unticked, so a plain Save does not put on
        // disk what the user had chosen not to remember.
        QTest::newRow("profiles in memory") << false << true << false << false;
        QTest::newRow("profiles on disk") << false << true << true << true;
        QTest::newRow("site visit") << true << false << false << false;
        QTest::newRow("site visit with profiles") << true << true << false << false;
    }
    void rememberBox()
    {
        QFETCH(bool, visit);
        QFETCH(bool, profiles);
        QFETCH(bool, onDisk);
        QFETCH(bool, ticked);
        QEventLoop loop;
        open(false, visit ? &loop : nullptr);
        // onDisk is passed on as the remember choice, so the same call prepares both the stored
        // and the memory-only state.
        if (profiles)
            QVERIFY(window().vault.save({{QStringLiteral("Antminer"), {QStringLiteral("root"), QStringLiteral("root")}}},
                                        onDisk));
        QVERIFY(access(QString(), [&](QDialog *d) {
            // The box can be found in a site visit too, but hidden and unticked. That unticked
            // state is what keeps Save from writing the file, as the last check confirms.
            QCOMPARE(rememberOf(d)->isChecked(), ticked);
            QCOMPARE(rememberOf(d)->isVisibleTo(d), !visit);
            type(d, QStringLiteral("admin"), QStringLiteral("pw"));
            buttonWith(d, QStringLiteral("Save"))->click();
            QVERIFY(!d->isVisible());
        }));
        QCOMPARE(window().vault.logins.value(QStringLiteral("Default")).password, QStringLiteral("pw"));
        QCOMPARE(QFile::exists(vaultFile()), ticked);
    }

    // The header's Access button and the menu's per-miner entries open the dialog on their key.
    void openedFrom()
    {
        open();
        window().vault.logins.insert(QStringLiteral("Default"), {QStringLiteral("admin"), QStringLiteral("pw")});
        window().devices = {whatsminer(QStringLiteral("2.0.5"))};
        window().refresh(false);
        QVERIFY(window().accessButton);
        QCOMPARE(window().accessButton->text(), QStringLiteral("Access"));
        // Used directly instead of through access, because the point here is which key each button
        // or menu entry asks for. One recorder collects the keys of all three dialogs in order.
        ProfileDialogs dialogs;
        window().accessButton->click();
        QTableWidget *table = window().table;
        // The per-miner entries act on the selected row, so the row is selected before the menu
        // opens.
        table->selectionModel()->select(table->model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        for (const QString &text : {QStringLiteral("Login for this ASIC"), QStringLiteral("API profile for this ASIC")}) {
            // Prepared before actions() is called, because the menu has to be handled while it is
            // open. The value behind the returned handle tells whether a menu appeared.
            const auto opened = whenMenu([&text](QMenu *menu) {
                for (QAction *action : menu->actions())
                    if (action->text() == text)
                        action->trigger();
                // Closes the menu even if no entry matched. A missing entry then shows up as a
                // missing key in the final comparison.
                menu->close();
            });
            window().actions(QPoint(40, 40));
            QVERIFY(*opened);
        }
        QCOMPARE(dialogs.keys, (QStringList{"Default", "MAC/" + wmMac, "API/" + wmMac}));
    }

    // The dialog in both languages, normal and in management mode, over the window at 1366x768.
    void screenshots_data() { languageRows(); }
    void screenshots()
    {
        QFETCH(bool, russian);
        open(russian);
        window().devices = {antminer(), whatsminer()};
        window().vault.logins.insert(QStringLiteral("Default"), {QStringLiteral("admin"), QStringLiteral("pw")});
        window().refresh(false);
        window().show();
        window().resize(1366, 768);
        // The window system may apply the new size later, so the check retries instead of reading
        // the size once.
        QTRY_COMPARE(window().size(), QSize(1366, 768));
        QVERIFY(QTest::qWaitForWindowExposed(&window()));
        QVERIFY(window().accessButton->isVisible());
        // The list of cut texts doubles as the failure message, so a failing run names the texts
        // that do not fit.
        QVERIFY2(cutTexts(&window()).isEmpty(), qPrintable(cutTexts(&window()).join(", ")));
        // The shared login gives the normal form. The control password gives management mode,
        // because whatsminer() defaults to API 3.1.
        for (const QString &key : {QStringLiteral("Default"), QStringLiteral("API/") + wmMac}) {
            QVERIFY(access(key, [&](QDialog *d) {
                QVERIFY(saveScreenshot(d, key == QLatin1String("Default") ? QStringLiteral("access-profiles")
                                                                         : QStringLiteral("access-profiles-management"),
                                       russian));
                QVERIFY2(cutTexts(d).isEmpty(), qPrintable(cutTexts(d).join(", ")));
            }));
        }
    }
};

QUILBEX_SCREENSHOT_TEST_MAIN(TestAccessProfiles)
#include "test_accessprofiles.moc"
