// The control password dialog driven through its widgets: when it opens, what Save stores
// (and where), and what the user sees when the store or the miner's identity refuses.
#include "firstrunkit.h"
#include "windowtestkit.h"

#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QtTest>

#include <functional>

namespace {

// Upper case without separators, as the profile keys and the dialog show it. apiMiner gives the
// same MAC in lower case, so the tests also cover the conversion.
const QString mac = QStringLiteral("C810AABBCCDD");
const QString key = QStringLiteral("API/C810AABBCCDD");

// A miner for which the dialog does open. The rows of opening each change one thing about it or
// about the window, so every value here matters.
Device apiMiner()
{
    Device d;
    d.ip = QStringLiteral("10.0.0.7");
    d.brand = QStringLiteral("WhatsMiner");
    d.model = QStringLiteral("WhatsMiner M50S");
    d.mac = QStringLiteral("c810aabbccdd");
    d.apiVersion = QStringLiteral("3.2");
    d.apiSwitch = 1;
    d.online = true;
    return d;
}

// Found by object name, so renaming the field in the dialog breaks these tests. The result is null
// when the name is not found, and callers use it unchecked.
QLineEdit *fieldOf(QWidget *dialog)
{
    return dialog->findChild<QLineEdit *>(QStringLiteral("commandPassword"));
}

QPushButton *saveOf(QWidget *dialog)
{
    return dialog->findChild<QPushButton *>(QStringLiteral("saveCommandPassword"));
}

// Collects the labels at any depth, hidden ones included. Callers look for a whole label text, not
// a part of one.
QStringList labelTexts(QWidget *dialog)
{
    QStringList texts;
    const QList<QLabel *> labels = dialog->findChildren<QLabel *>();
    for (const QLabel *label : labels)
        texts << label->text();
    return texts;
}

} // namespace

// Each test opens a window through the fixture, then has run() call commandPassword and act on the
// dialog from a timer while that call is blocked. init and cleanup also run around each data row,
// so no row sees the settings or logins of another.
class TestFeatureWindow : public QObject {
    Q_OBJECT

    WindowFixture f;

    void open(bool russian = false)
    {
        // Both settings are written before the window opens. Tests that need a special window
        // state set its members after this call.
        f.set(QStringLiteral("setup"), true);
        f.set(QStringLiteral("lang"), russian ? QStringLiteral("ru") : QStringLiteral("en"));
        f.open();
    }

    Window &window() { return *f.window; }

    // Runs the dialog for device; drive handles it while it is open (anything it leaves open
    // is cancelled). What the dialog returned, and in shown the object name of what opened.
    bool run(const Device &device, const std::function<void(QDialog *)> &drive, QString *shown = nullptr)
    {
        // A poll owned here, so a refused opening leaves nothing waiting for a later dialog.
        QTimer poll;
        // The timer ticks inside the dialog's own event loop while commandPassword is still
        // waiting, which is the only chance to reach the widgets.
        poll.setInterval(5);
        connect(&poll, &QTimer::timeout, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible())
                return;
            // Stopped before anything is driven, because drive may process events and another tick
            // would then start it a second time. It also means that only the first modal widget is
            // handled.
            poll.stop();
            if (shown)
                *shown = modal->objectName();
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                // A message box is reported by its text instead of its object name, which is how
                // the "automation" row recognises the warning. drive is not called for it.
                if (shown)
                    *shown = box->text();
                box->close();
                return;
            }
            auto *dialog = qobject_cast<QDialog *>(modal);
            if (modal->objectName() == QLatin1String("controlPasswordDialog") && drive)
                drive(dialog);
            // A dialog that drive has left open would keep commandPassword from returning. Closing
            // it counts as Cancel, so run gives false; after a successful Save it is already
            // hidden.
            if (modal->isVisible())
                modal->close();
        });
        poll.start();
        const bool result = window().commandPassword(device, &window());
        // Long enough for a few more ticks of the 5 ms poll, so a modal widget that opens just
        // after the call returned is still noticed and closed.
        QTest::qWait(20);
        return result;
    }

    // The log is kept once per language, whatever language the window uses, so a test can read
    // both after a single action.
    QStringList logEn() { return window().settings.value(QStringLiteral("events/en")).toStringList(); }
    QStringList logRu() { return window().settings.value(QStringLiteral("events/ru")).toStringList(); }

    QString credentialsFile() const { return f.profile->path() + QStringLiteral("/credentials.dpapi"); }

private slots:
    void init() { f.fresh(); }
    void cleanup() { f.discard(); }

    // Which miners and window states open the dialog; power automation only warns.
    void opening_data()
    {
        // shown is the object name of the dialog, the text of a message box, or empty when nothing
        // may open.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("shown");
        const QString dialog = QStringLiteral("controlPasswordDialog");
        QTest::newRow("api 3.2, no inventory") << "" << dialog;
        // The inventory may write the MAC with colons and in either case; only its digits count.
        // The next row differs in the last two of them and is refused.
        QTest::newRow("colon lower-case inventory mac") << "inventory c8:10:aa:bb:cc:dd" << dialog;
        QTest::newRow("other inventory mac") << "inventory C8:10:AA:BB:CC:00" << "";
        QTest::newRow("writes off") << "writes off" << "";
        QTest::newRow("writes not read") << "writes unknown" << "";
        QTest::newRow("api 2.0") << "api 2.0" << "";
        // A version without a minor part is refused as well, although its major number is the
        // accepted one.
        QTest::newRow("api 3 without minor") << "api 3" << "";
        QTest::newRow("antminer") << "antminer" << "";
        QTest::newRow("lower-case brand") << "whatsminer" << "";
        QTest::newRow("no mac") << "no mac" << "";
        QTest::newRow("start page") << "start page" << "";
        QTest::newRow("demo") << "demo" << "";
        QTest::newRow("view only") << "view only" << "";
        QTest::newRow("store locked") << "locked" << "";
        QTest::newRow("busy") << "busy" << "";
        QTest::newRow("scanning") << "scanning" << "";
        QTest::newRow("led") << "led" << "";
        QTest::newRow("automation") << "automation" << "Turn off power automation before changing access.";
    }
    void opening()
    {
        QFETCH(QString, change);
        QFETCH(QString, shown);
        open();
        Device d = apiMiner();
        // The rest of the row's text is the value itself: "inventory " has 10 characters, so
        // mid(10) leaves the MAC, and "api " has 4, so "api 2.0" gives "2.0".
        if (change.startsWith(QLatin1String("inventory ")))
            window().settings.setValue(QStringLiteral("inventory/10.0.0.7/mac"), change.mid(10));
        if (change == QLatin1String("writes off"))
            d.apiSwitch = 0;
        if (change == QLatin1String("writes unknown"))
            d.apiSwitch = -1;
        if (change.startsWith(QLatin1String("api ")))
            d.apiVersion = change.mid(4);
        if (change == QLatin1String("antminer"))
            d.brand = QStringLiteral("Antminer");
        if (change == QLatin1String("whatsminer"))
            d.brand = QStringLiteral("whatsminer");
        if (change == QLatin1String("no mac"))
            d.mac = QStringLiteral("00:00:00:00:00:00");
        // The flags are assigned in every row, true only in the row that names them, so nothing
        // else can be what blocks the dialog.
        window().needSetup = change == QLatin1String("start page");
        window().demo = change == QLatin1String("demo");
        window().viewOnly = change == QLatin1String("view only");
        window().vaultLocked = change == QLatin1String("locked");
        window().busy = change == QLatin1String("busy");
        window().scanning = change == QLatin1String("scanning");
        // An address in ledTarget is enough to refuse the dialog, even though it is this same
        // miner's.
        if (change == QLatin1String("led"))
            window().ledTarget.ip = d.ip;
        if (change == QLatin1String("automation"))
            window().energy.members.insert(d.mac, EnergyPlan::Member());
        QString opened;
        // False in every row, also where the dialog opens: with no drive function, run simply
        // closes it. opened stays empty when nothing appeared, which compares equal to "".
        QVERIFY(!run(d, nullptr, &opened));
        QCOMPARE(opened, shown);
        QVERIFY(window().vault.logins.isEmpty());
    }

    // The dialog's texts in both languages, the memory-only note and a save that keeps the
    // profiles in memory: one "API/" profile for "super", one log line, no file created.
    void saveInMemory_data() { languageRows(); }
    void saveInMemory()
    {
        QFETCH(bool, russian);
        open(russian);
        const Login web{QStringLiteral("admin"), QStringLiteral("web-pass")};
        // A web login for the same miner, stored under "MAC/". The control password must go under
        // its own "API/" key and leave this one as it is.
        window().vault.logins.insert(QStringLiteral("MAC/") + mac, web);
        // A check that fails inside the lambda leaves only the lambda. run then closes the dialog
        // and returns false, so the test stops here as well.
        QVERIFY(run(apiMiner(), [&](QDialog *w) {
            QCOMPARE(w->windowTitle(), russian ? QStringLiteral("Пароль управления") : QStringLiteral("Control password"));
            const QStringList texts = labelTexts(w);
            QVERIFY(texts.contains(QStringLiteral("10.0.0.7   ·   MAC   C810AABBCCDD")));
            QVERIFY(texts.contains(russian ? QStringLiteral("Только для этого ASIC до закрытия QuilBex.")
                                           : QStringLiteral("Only for this miner until QuilBex closes.")));
            QCOMPARE(fieldOf(w)->echoMode(), QLineEdit::Password);
            QCOMPARE(saveOf(w)->text(), russian ? QStringLiteral("Сохранить в QuilBex") : QStringLiteral("Save in QuilBex"));
            saveScreenshot(w, QStringLiteral("control-password"), russian);
            QVERIFY(cutLabels(w).isEmpty());
            // The blanks at both ends belong to the password and must be stored untrimmed, as the
            // comparison further down expects.
            fieldOf(w)->setText(QStringLiteral("  spaced pass "));
            QVERIFY(saveOf(w)->isEnabled());
            saveOf(w)->click();
            // A successful save closes the dialog within the click itself, so no waiting is
            // needed.
            QVERIFY(!w->isVisible());
        }));
        QCOMPARE(window().vault.logins.size(), 2);
        QCOMPARE(window().vault.logins.value(QStringLiteral("MAC/") + mac).password, web.password);
        const Login stored = window().vault.logins.value(key);
        QCOMPARE(stored.user, QStringLiteral("super"));
        QCOMPARE(stored.password, QStringLiteral("  spaced pass "));
        // The vault was never saved to a file in this test, and storing a control password must
        // not create one.
        QVERIFY(!QFile::exists(credentialsFile()));
        QCOMPARE(logEn().size(), 1);
        // Only the end of the entry is compared, as other text may stand before it. Both languages
        // are logged whichever one the dialog was shown in.
        QVERIFY(logEn().first().endsWith(QStringLiteral("10.0.0.7   ·   Control password updated in QuilBex")));
        QVERIFY(logRu().first().endsWith(QStringLiteral("10.0.0.7   ·   Обновлён пароль управления в QuilBex")));
        QVERIFY(!logEn().first().contains(QStringLiteral("spaced")));
    }

    // Save stays off for blanks and a NUL character.
    void saveEnabled_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blanks") << "   " << false;
        // Visible text does not help here: one NUL anywhere in the password keeps Save off.
        QTest::newRow("nul") << QStringLiteral("pass") + QChar(u'\0') << false;
        QTest::newRow("text") << "p" << true;
    }
    void saveEnabled()
    {
        QFETCH(QString, typed);
        QFETCH(bool, enabled);
        open();
        QVERIFY(!run(apiMiner(), [&](QDialog *w) {
            // Save must be off from the start. In the "empty" row setText changes nothing, so that
            // starting state is what is tested.
            QVERIFY(!saveOf(w)->isEnabled());
            fieldOf(w)->setText(typed);
            QCOMPARE(saveOf(w)->isEnabled(), enabled);
        }));
        QVERIFY(window().vault.logins.isEmpty());
    }

    // The management user the new profile gets from one already stored.
    void managementUser_data()
    {
        QTest::addColumn<QString>("storedKey");
        QTest::addColumn<QString>("storedUser");
        QTest::addColumn<QString>("user");
        QTest::newRow("none") << "" << "" << "super";
        QTest::newRow("own profile kept") << "API/C810AABBCCDD" << "operator" << "operator";
        // "admin" is not kept as the management user but replaced by "super", while any other
        // stored name, such as "operator", is taken over.
        QTest::newRow("own admin") << "API/C810AABBCCDD" << "admin" << "super";
        // The shared profile only lends its user name: the new password goes under the miner's own
        // key.
        QTest::newRow("shared profile kept") << "WhatsMiner API" << "operator" << "operator";
    }
    void managementUser()
    {
        QFETCH(QString, storedKey);
        QFETCH(QString, storedUser);
        QFETCH(QString, user);
        open();
        // An empty key marks the row where no profile is stored beforehand.
        if (!storedKey.isEmpty())
            window().vault.logins.insert(storedKey, {storedUser, QStringLiteral("old")});
        QVERIFY(run(apiMiner(), [](QDialog *w) {
            fieldOf(w)->setText(QStringLiteral("new-control"));
            saveOf(w)->click();
        }));
        QCOMPARE(window().vault.logins.value(key).user, user);
        QCOMPARE(window().vault.logins.value(key).password, QStringLiteral("new-control"));
    }

    // With the profiles kept in the protected file, the note says so and Save rewrites it.
    void saveToFile()
    {
        open();
        // Saving once with true puts the vault into its file, so the dialog must offer the note
        // about stored profiles and Save must write to disk.
        QVERIFY(window().vault.save({{QStringLiteral("Default"), {QStringLiteral("admin"), QStringLiteral("pw")}}}, true));
        QVERIFY(run(apiMiner(), [](QDialog *w) {
            QVERIFY(labelTexts(w).contains(QStringLiteral("Saved for this miner only, protected by this Linux user's key.")));
            saveScreenshot(w, QStringLiteral("control-password-stored"), false);
            QVERIFY(cutLabels(w).isEmpty());
            fieldOf(w)->setText(QStringLiteral("new-control"));
            saveOf(w)->click();
        }));
        // A second vault on the same directory reads what is really on disk, not what the window
        // holds in memory. "Default" must still be there, because a save writes the whole set
        // again.
        Vault reread(f.profile->path());
        QVERIFY(reread.load());
        QCOMPARE(reread.logins.value(key).password, QStringLiteral("new-control"));
        QVERIFY(reread.logins.contains(QStringLiteral("Default")));
    }

    // Save refused by the store or by a changed identity: the note, the typed password kept,
    // the dialog open, nothing stored or logged; Cancel then returns false.
    void saveRefused_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::newRow("store refuses") << "store";
        QTest::newRow("address now another miner") << "identity";
    }
    void saveRefused()
    {
        QFETCH(QString, cause);
        open(true);
        window().vault.logins.insert(QStringLiteral("Default"), {QStringLiteral("admin"), QStringLiteral("pw")});
        if (cause == QLatin1String("store")) {
            // The vault now believes it has a file, but its path lies below /dev/null, which is
            // not a directory. Writing there fails for any user, root included.
            window().vault.stored = true;
            window().vault.path = QStringLiteral("/dev/null/credentials.dpapi");
        }
        // Taken after the setup, so it holds "Default" alone; a profile left behind by the refused
        // save would show as an extra key.
        const auto before = window().vault.logins;
        QVERIFY(!run(apiMiner(), [&](QDialog *w) {
            // The inventory changes only once the dialog is open. The same mismatch beforehand
            // would have kept it closed, as in opening, so this tests that Save checks the
            // identity again.
            if (cause == QLatin1String("identity"))
                window().settings.setValue(QStringLiteral("inventory/10.0.0.7/mac"), QStringLiteral("C810AABBCC00"));
            fieldOf(w)->setText(QStringLiteral("new-control"));
            saveOf(w)->click();
            QVERIFY(w->isVisible());
            QVERIFY(labelTexts(w).contains(QStringLiteral("Не удалось сохранить пароль. Проверьте устройство и хранилище.")));
            QCOMPARE(fieldOf(w)->text(), QStringLiteral("new-control"));
            // Cancel is found by its Russian caption, which ties this test to the open(true)
            // above.
            buttonWith(w, QStringLiteral("Отмена"))->click();
        }));
        QCOMPARE(window().vault.logins.keys(), before.keys());
        QVERIFY(logEn().isEmpty());
    }
};

// A full QApplication is needed here, since the tests show real widgets and ask for the active
// modal one.
QTEST_MAIN(TestFeatureWindow)
#include "test_featurewindow.moc"
