/*
 * Drives the first-run page through its widgets and checks what reaches the settings, the
 * credentials file and the miners. open() starts a window on a temporary profile without a "setup"
 * entry, which brings up the page; fill() and button() then act as the user, and waitScan() waits
 * for the scan that follows. Files are read back from disk to compare them with the window's
 * memory. Networks and miner replies are fakes shared by the tests, so they have to be set after
 * init() has cleared them and before the step that uses them.
 */
#include "fakereader.h"
#include "firstrunkit.h"
#include "lanpicker.h"
#include "testkit.h"
#include "window.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using FakeReader::miner;

class TestStartPage : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> profile;
    // Declared after profile so that it is destroyed first, while its folder still exists.
    std::unique_ptr<Window> window;

    QString file(const char *name) const { return profile->path() + QLatin1Char('/') + QLatin1String(name); }

    // Meant for use before the window exists: the local QSettings writes its value to disk when it
    // goes out of scope.
    void set(const QString &key, const QVariant &value)
    {
        QSettings ini(file("farm.ini"), QSettings::IniFormat);
        // The codec has to be chosen before any value is read or written through this object.
        ini.setIniCodec("UTF-8");
        ini.setValue(key, value);
    }

    // Writes only the language, so the window still needs its setup and shows the start page. No
    // scan starts here; readDevice is replaced in time for the first one.
    void open(bool russian = false)
    {
        set(QStringLiteral("lang"), russian ? QStringLiteral("ru") : QStringLiteral("en"));
        window = std::make_unique<Window>(profile->path(), nullptr, &FakeNetworks::list);
        window->readDevice = &FakeReader::read;
    }

    // Gives null when there is no such button, which demoAndBack() uses to check that one is
    // absent.
    QPushButton *button(const QString &text) const { return buttonIn(window.get(), text); }

    // Finds the label by the start of its English text, either the limit hint or the count, and
    // skips labels hidden within the window. Returns null if neither shows, and would do so on a
    // Russian page.
    QLabel *countLabel() const
    {
        const QList<QLabel *> labels = window->findChildren<QLabel *>();
        for (QLabel *label : labels)
            if (label->isVisibleTo(window.get())
                && (label->text().startsWith(QLatin1String("Up to")) || label->text().startsWith(QLatin1String("Addresses to"))))
                return label;
        return nullptr;
    }

    // Sets the text directly instead of typing it, so commas and blanks stay in the box as given
    // and the page has to sort them out when a button is pressed.
    void fill(const QString &addresses, const QString &user, const QString &password)
    {
        window->addressEdit->setPlainText(addresses);
        window->userEdit->setText(user);
        window->passwordEdit->setText(password);
    }

    bool waitScan()
    {
        return until([this] { return !window->scanning; });
    }

private slots:
    void init()
    {
        profile = std::make_unique<QTemporaryDir>();
        QVERIFY(profile->isValid());
        FakeReader::reset();
        // With no network to offer, the address box starts empty; separatorKeysStartLines()
        // depends on that.
        FakeNetworks::now().clear();
    }

    void cleanup()
    {
        window.reset();
        profile.reset();
    }

    void separatorKeysStartLines()
    {
        open();
        window->addressEdit->setFocus();
        // Typed key by key, because the comma and semicolon are turned into line breaks as they
        // are entered.
        QTest::keyClicks(window->addressEdit, QStringLiteral("192.168.1.5,192.168.1.6;192.168.1.7"));
        QCOMPARE(window->addressEdit->toPlainText(), QStringLiteral("192.168.1.5\n192.168.1.6\n192.168.1.7"));
    }

    void paste_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("cursor"); // -1: end of the text
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("after");
        // A comma followed by a blank is one separation, so no empty line appears between entries.
        QTest::newRow("comma, blank, semicolon") << "" << 0 << "192.168.1.1, 192.168.1.2; 192.168.1.3"
                                                 << "192.168.1.1\n192.168.1.2\n192.168.1.3";
        // Runs of tabs and mixed line breaks shrink to a single line break as well.
        QTest::newRow("tabs and line breaks") << "" << 0 << "192.168.1.1\t\t192.168.1.2\r\n\r\n192.168.1.3"
                                              << "192.168.1.1\n192.168.1.2\n192.168.1.3";
        // A paste without any entry leaves the text alone and adds no empty line.
        QTest::newRow("only separators") << "192.168.1.1" << -1 << " ,;\t\n ;" << "192.168.1.1";
        // A whole address pasted against an existing entry gets a line of its own, here after it
        // and in the next row before it.
        QTest::newRow("end of an entry") << "192.168.1.1" << -1 << "192.168.1.9" << "192.168.1.1\n192.168.1.9";
        QTest::newRow("start of an entry") << "192.168.1.1" << 0 << "192.168.1.9" << "192.168.1.9\n192.168.1.1";
        QTest::newRow("inside an entry") << "192.168.1.1" << 4 << "10.0.0.1" << "192.10.0.0.1168.1.1";
        // A fragment that is not an address joins the entry at the cursor, so part of an address
        // can be pasted to complete it.
        QTest::newRow("not an address") << "192.168.1.1" << -1 << "254" << "192.168.1.1254";
        QTest::newRow("other separators stay one entry") << "" << 0 << "192.168.1.1|192.168.1.2"
                                                         << "192.168.1.1|192.168.1.2";
    }

    void paste()
    {
        QFETCH(QString, before);
        QFETCH(int, cursor);
        QFETCH(QString, pasted);
        QFETCH(QString, after);
        open();
        QPlainTextEdit *box = window->addressEdit;
        box->setPlainText(before);
        // textCursor() returns a copy; moving it has no effect on the box until setTextCursor()
        // puts it back.
        QTextCursor at = box->textCursor();
        at.setPosition(cursor < 0 ? before.size() : cursor);
        box->setTextCursor(at);
        // Goes through the real clipboard and paste(), so the box's own handling of pasted text is
        // what gets tested.
        QApplication::clipboard()->setText(pasted);
        box->paste();
        QCOMPARE(box->toPlainText(), after);
    }

    void addressCount_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty") << "" << "Up to 1024 addresses";
        QTest::newRow("placeholder's first line") << "192.168.1.1-254" << "Addresses to scan — 254";
        // The range counts 254 and the single address one more.
        QTest::newRow("two lines") << "192.168.1.1-254\n192.168.2.101" << "Addresses to scan — 255";
        QTest::newRow("1025 addresses") << "10.0.0.1-10.0.4.1" << "Up to 1024 addresses";
        // A list that could not be scanned shows the hint too, not a count of 1.
        QTest::newRow("public") << "8.8.8.8" << "Up to 1024 addresses";
    }

    void addressCount()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        open();
        window->addressEdit->setPlainText(text);
        // Checked on its own first, since the next line uses the pointer.
        QVERIFY(countLabel());
        QCOMPARE(countLabel()->text(), shown);
    }

    // The whole first run through the widgets: the picker offers the only LAN with its range,
    // the login is stored and the first scan shows the farm.
    void firstRun()
    {
        // Set before open(), because the page picks its network and fills in the range as it is
        // built.
        FakeNetworks::now() = {FakeNetworks::network(QStringLiteral("enp3s0"), QStringLiteral("192.168.50.2"), 24,
                                                     QStringLiteral("192.168.50.10-192.168.50.12"))};
        // Only .11 of the three addresses answers, so the scan should ask three and list one.
        FakeReader::answer(QStringLiteral("192.168.50.11"), {miner(QStringLiteral("192.168.50.11"), QStringLiteral("a0b1c2d3e4f5"))});
        open();
        auto *picker = findPicker<LanPicker>(window.get());
        QVERIFY(picker);
        // Entry 1 is the LAN and is already selected without a click; entry 0 is not a network.
        QCOMPARE(picker->combo->currentIndex(), 1);
        QCOMPARE(picker->combo->itemText(1), QStringLiteral("Ethernet · enp3s0   192.168.50.2/24"));
        QCOMPARE(window->addressEdit->toPlainText(), QStringLiteral("192.168.50.10-192.168.50.12"));
        QCOMPARE(countLabel()->text(), QStringLiteral("Addresses to scan — 3"));

        // Blanks surround both values on purpose: they are dropped from the user name but belong
        // to the password.
        QTest::keyClicks(window->userEdit, QStringLiteral(" admin "));
        QTest::keyClicks(window->passwordEdit, QStringLiteral(" s3cret "));
        QVERIFY(window->rememberBox->isChecked());
        // Return in the password field does the same as the connect button.
        QTest::keyClick(window->passwordEdit, Qt::Key_Return);

        // Checked before waiting: the key press itself must have ended the setup and started the
        // scan.
        QVERIFY(!window->needSetup);
        QVERIFY(window->scanning);
        QVERIFY(waitScan());
        QVERIFY(window->table);
        QCOMPARE(window->table->rowCount(), 1);
        QCOMPARE(window->devices.first().ip, QStringLiteral("192.168.50.11"));
        // A silent address is read once and not tried again.
        QCOMPARE(FakeReader::calls(QStringLiteral("192.168.50.10")).size(), 1);
        QCOMPARE(FakeReader::calls(QStringLiteral("192.168.50.11")).first().login, QStringLiteral("admin"));

        QCOMPARE(window->settings.value(QStringLiteral("setup")).toBool(), true);
        QCOMPARE(window->settings.value(QStringLiteral("viewOnly")).toBool(), false);
        QCOMPARE(window->settings.value(QStringLiteral("targets")).toString(), QStringLiteral("192.168.50.10-192.168.50.12"));
        // The user name is trimmed, the password kept as typed, both in the protected file.
        Vault saved(profile->path());
        // A second Vault reads the file afresh, so this proves what was written and not merely
        // what the window remembers.
        QVERIFY(saved.load());
        QVERIFY(saved.stored);
        QCOMPARE(saved.logins.value(QStringLiteral("Default")).user, QStringLiteral("admin"));
        QCOMPARE(saved.logins.value(QStringLiteral("Default")).password, QStringLiteral(" s3cret "));
    }

    void connectKeepsOtherProfiles()
    {
        Vault before(profile->path());
        // The second profile is the one at risk: connecting writes the page's login to Default,
        // and saving only that would lose it.
        QVERIFY(before.save({{QStringLiteral("Default"), Login{QStringLiteral("old"), QStringLiteral("o")}},
                             {QStringLiteral("Antminer"), Login{QStringLiteral("root"), QStringLiteral("r")}}},
                            true));
        open();
        fill(QStringLiteral("192.168.7.1, 192.168.7.9"), QStringLiteral("new"), QStringLiteral("n"));
        button(QStringLiteral("Connect and scan"))->click();
        QVERIFY(waitScan());
        Vault after(profile->path());
        QVERIFY(after.load());
        // Default is replaced in place, so the count stays at two and the other login is
        // unchanged.
        QCOMPARE(after.logins.size(), 2);
        QCOMPARE(after.logins.value(QStringLiteral("Default")).user, QStringLiteral("new"));
        QCOMPARE(after.logins.value(QStringLiteral("Antminer")).user, QStringLiteral("root"));
        // The comma and blank typed on the page are stored as a bare comma between targets.
        QCOMPARE(window->targets, QStringLiteral("192.168.7.1,192.168.7.9"));
    }

    void unticked_rememberKeepsLoginsInMemory()
    {
        open();
        fill(QStringLiteral("192.168.7.1"), QStringLiteral("admin"), QStringLiteral("pw"));
        window->rememberBox->setChecked(false);
        button(QStringLiteral("Connect and scan"))->click();
        QVERIFY(waitScan());
        // Without the tick nothing is written, yet the login is in the vault and serves this
        // session.
        QVERIFY(!QFile::exists(file("credentials.dpapi")));
        QCOMPARE(window->vault.logins.value(QStringLiteral("Default")).user, QStringLiteral("admin"));
    }

    // View only sends no login to any miner and leaves the saved profiles alone.
    void viewOnly()
    {
        // A login is stored beforehand, so the empty logins checked at the end come from the
        // view-only choice and not from a lack of logins.
        Vault before(profile->path());
        QVERIFY(before.save({{QStringLiteral("Default"), Login{QStringLiteral("admin"), QStringLiteral("a")}}}, true));
        const QByteArray stored = TestKit::readFile(file("credentials.dpapi"));
        QVERIFY(!stored.isEmpty());
        FakeReader::answer(QStringLiteral("192.168.60.5"), {miner(QStringLiteral("192.168.60.5"), QStringLiteral("a0b1c2d3e4f6"))});
        open();
        // Credentials left in the fields must be ignored as well, neither sent nor saved.
        fill(QStringLiteral("192.168.60.4-6"), QStringLiteral("ignored"), QStringLiteral("ignored"));
        button(QStringLiteral("View only"))->click();
        QVERIFY(waitScan());
        QCOMPARE(window->table->rowCount(), 1);
        QCOMPARE(window->settings.value(QStringLiteral("viewOnly")).toBool(), true);
        QCOMPARE(window->settings.value(QStringLiteral("setup")).toBool(), true);
        QCOMPARE(window->settings.value(QStringLiteral("targets")).toString(), QStringLiteral("192.168.60.4-6"));
        QCOMPARE(TestKit::readFile(file("credentials.dpapi")), stored);
        const QVector<FakeReader::Call> calls = FakeReader::state().calls;
        // One call for each address from .4 to .6, silent ones included, and none may carry a
        // login.
        QCOMPARE(calls.size(), 3);
        for (const FakeReader::Call &call : calls) {
            QVERIFY(call.login.isEmpty());
            QVERIFY(call.web.isEmpty());
            QCOMPARE(call.profiles, 0);
        }
    }

    void badInput_data()
    {
        QTest::addColumn<QString>("addresses");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("withLogin");
        QTest::addColumn<QString>("message");
        const QString range = QStringLiteral(
            "Enter one private IPv4 address or range per line, such as 192.168.0.1-254. Up to 1024 addresses per scan.");
        const QString login = QStringLiteral("Enter your username and password or choose View only.");
        QTest::newRow("public address") << "8.8.8.8" << "admin" << "pw" << true << range;
        // One public entry refuses the whole list; the private one beside it is not scanned alone.
        QTest::newRow("public among private") << "192.168.1.1\n1.1.1.1" << "admin" << "pw" << true << range;
        QTest::newRow("1025 addresses") << "10.0.0.1-10.0.4.1" << "admin" << "pw" << true << range;
        QTest::newRow("range across a /16") << "10.0.255.250-10.1.0.5" << "admin" << "pw" << true << range;
        QTest::newRow("other separators") << "192.168.1.1|192.168.1.2" << "admin" << "pw" << true << range;
        // The addresses are judged first: an empty list gets the range message although the login
        // is complete.
        QTest::newRow("empty list") << "" << "admin" << "pw" << true << range;
        // View only skips the login check but not the address check.
        QTest::newRow("view only, public") << "8.8.4.4" << "" << "" << false << range;
        QTest::newRow("empty login") << "192.168.1.1" << "" << "" << true << login;
        // The user name is trimmed before the check, so three blanks count as empty.
        QTest::newRow("user of blanks") << "192.168.1.1" << "   " << "pw" << true << login;
        QTest::newRow("no password") << "192.168.1.1" << "admin" << "" << true << login;
    }

    void badInput()
    {
        QFETCH(QString, addresses);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, withLogin);
        QFETCH(QString, message);
        open();
        // Flushes what opening the window may have changed, so that the later comparison shows
        // only the effect of the refused button press.
        window->settings.sync();
        const QByteArray ini = TestKit::readFile(file("farm.ini"));
        fill(addresses, user, password);
        MessageCatcher messages;
        button(withLogin ? QStringLiteral("Connect and scan") : QStringLiteral("View only"))->click();
        // Exactly one message, even where more than one thing could be objected to.
        QCOMPARE(messages.texts, QStringList{message});
        QVERIFY(window->needSetup);
        QVERIFY(!window->scanning);
        QVERIFY(window->addressEdit);
        // The refused text stays in the box for correction.
        QCOMPARE(window->addressEdit->toPlainText(), addresses);
        window->settings.sync();
        QCOMPARE(TestKit::readFile(file("farm.ini")), ini);
        QVERIFY(!QFile::exists(file("credentials.dpapi")));
        QVERIFY(window->vault.logins.isEmpty());
        // The refusal comes before any miner is read.
        QVERIFY(FakeReader::state().calls.isEmpty());
    }

    // Saving the credentials comes before the rest of the setup takes effect, so a failed save
    // must leave the page open, the vault empty and the settings without "setup" or "targets".
    void failedSaveChangesNothing()
    {
        open();
        // A folder where the credentials file belongs: the protected file cannot be written.
        QVERIFY(QDir().mkpath(file("credentials.dpapi")));
        fill(QStringLiteral("192.168.1.1"), QStringLiteral("admin"), QStringLiteral("pw"));
        MessageCatcher messages;
        button(QStringLiteral("Connect and scan"))->click();
        QCOMPARE(messages.texts,
                 QStringList{QStringLiteral("Could not save credentials. Clear Remember to use them for this session.")});
        QVERIFY(window->needSetup);
        QVERIFY(window->vault.logins.isEmpty());
        QVERIFY(!window->settings.contains(QStringLiteral("setup")));
        QVERIFY(!window->settings.contains(QStringLiteral("targets")));
        QCOMPARE(window->userEdit->text(), QStringLiteral("admin"));
    }

    void lockedCredentials_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::newRow("kept") << false;
        QTest::newRow("replaced") << true;
    }

    void lockedCredentials()
    {
        QFETCH(bool, replace);
        QVERIFY(TestKit::writeFile(file("credentials.dpapi"), "damaged"));
        {
            // The message about the unreadable file may arrive only once events run, hence the
            // waiting comparison. The block ends this catcher before the one for the button press
            // is created.
            MessageCatcher startMessage;
            open();
            QTRY_COMPARE(startMessage.texts.size(), 1);
        }
        QVERIFY(window->vaultLocked);
        fill(QStringLiteral("192.168.1.1"), QStringLiteral("admin"), QStringLiteral("pw"));
        // The argument selects the answer to the question: true agrees to replace the file, false
        // declines.
        MessageCatcher messages(replace);
        button(QStringLiteral("Connect and scan"))->click();
        QCOMPARE(messages.texts, QStringList{QStringLiteral("Replace the inaccessible credentials file?")});
        // Declining keeps the page, the lock and the damaged bytes as they were; agreeing changes
        // all three. One expression therefore serves both rows.
        QCOMPARE(window->needSetup, !replace);
        QCOMPARE(window->vaultLocked, !replace);
        QCOMPARE(TestKit::readFile(file("credentials.dpapi")) == "damaged", !replace);
        // Returns at once when no scan was started; after a replacement it lets the scan finish
        // before cleanup() destroys the window.
        QVERIFY(waitScan());
    }

    void demoAndBack()
    {
        open();
        // Mixes a comma, a range and an empty line, to show below in what form the text survives
        // the demo.
        window->addressEdit->setPlainText(QStringLiteral("192.168.1.1, 192.168.1.2-5\n\n10.0.0.7"));
        window->settings.sync();
        const QByteArray ini = TestKit::readFile(file("farm.ini"));
        button(QStringLiteral("Explore demo"))->click();
        QVERIFY(window->demo);
        QVERIFY(!window->needSetup);
        QCOMPARE(window->devices.size(), Farm::example().size());
        QVERIFY(!window->scanning);
        QVERIFY(button(QStringLiteral("Exit demo")));
        // The demo offers no visit, which matches visitSite() ignoring a demo window.
        QVERIFY(!button(QStringLiteral("Site visit")));
        button(QStringLiteral("Exit demo"))->click();
        QVERIFY(window->needSetup);
        QVERIFY(window->addressEdit);
        // The entries come back one per line, with the comma, the blank and the empty line gone.
        QCOMPARE(window->addressEdit->toPlainText(), QStringLiteral("192.168.1.1\n192.168.1.2-5\n10.0.0.7"));
        window->settings.sync();
        // Entering and leaving the demo writes nothing to the settings, and the next check shows
        // that it reads no miner.
        QCOMPARE(TestKit::readFile(file("farm.ini")), ini);
        QVERIFY(FakeReader::state().calls.isEmpty());
    }

    void texts_data()
    {
        QTest::addColumn<bool>("russian");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("remember");
        QTest::newRow("en") << false
                            << QStringList{"Connect and scan", "View only", "Explore demo", "Site visit", "Refresh"}
                            << "Remember for this Linux user";
        QTest::newRow("ru") << true
                            << QStringList{"Подключить и найти ASIC", "Только просмотр", "Открыть демо", "На выезде",
                                           "Обновить"}
                            << "Запомнить в этом профиле Linux";
    }

    void texts()
    {
        QFETCH(bool, russian);
        QFETCH(QStringList, buttons);
        QFETCH(QString, remember);
        open(russian);
        // qAsConst keeps the loop from detaching the shared list.
        for (const QString &text : qAsConst(buttons))
            QVERIFY2(button(text), qPrintable(text));
        QCOMPARE(window->rememberBox->text(), remember);
        QCOMPARE(window->addressEdit->placeholderText(), QStringLiteral("192.168.1.1-254\n192.168.2.101"));
        // Tab has to move on to the next field; otherwise it would type a separator into the list.
        QVERIFY(window->addressEdit->tabChangesFocus());
    }

    void screenshots_data()
    {
        languageRows();
    }

    void screenshots()
    {
        QFETCH(bool, russian);
        FakeNetworks::now() = {FakeNetworks::network(QStringLiteral("Wi-Fi"), QStringLiteral("192.168.1.20"), 24,
                                                     QStringLiteral("192.168.1.2-192.168.1.19\n192.168.1.21-192.168.1.254"),
                                                     true),
                               FakeNetworks::network(QStringLiteral("Office LAN"), QStringLiteral("10.0.5.7"), 16,
                                                     QStringLiteral("10.0.5.1-10.0.5.6\n10.0.5.8-10.0.5.254"))};
        open(russian);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->resize(1366, 768);
        // The window system may apply the new size a little later, so the test waits for it and
        // the picture always has the same dimensions.
        QTRY_COMPARE(window->size(), QSize(1366, 768));
        QVERIFY(saveScreenshot(window.get(), QStringLiteral("startpage"), russian));
    }
};

QUILBEX_WIDGET_TEST_MAIN(TestStartPage)
#include "test_startpage.moc"
