// The Available features view over simulated miners: when it opens, the rows, levels,
// advice and notes it makes of a real check, its ways on to the wizard and the control
// password, and a check that outlives its view.
#include "accesskit.h"
#include "antfarmkit.h"
#include "featurecheck.h"
#include "firstrunkit.h"
#include "scantestkit.h"
#include "whatsminerapi.h"
#include "testkit.h"
#include "windowtestkit.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QTableWidget>
#include <QStackedWidget>
#include <QtTest>

#include <curl/curl.h>

#include <functional>
#include <memory>

namespace {

// rowsOf() compares whole style sheets, so these three strings must equal the view's own character
// for character. A changed space or colour there makes a row print its raw sheet in place of its
// level.
const QString blue = QStringLiteral("color:#194cc9;");
const QString grey = QStringLiteral("color:#51627e;");
const QString rust = QStringLiteral("color:#ad430c;");

// Searches the whole tree below root and gives null when no child has both this name and this
// type. Most callers use the result at once, so a renamed widget stops the test with a crash;
// rowText() is the one that checks for null.
template <typename T>
T *named(QWidget *root, const QString &name)
{
    return root->findChild<T *>(name);
}

// The feature rows in order, each "name: text" with its colour in brackets.
QStringList rowsOf(QDialog *view)
{
    QStringList out;
    const QList<QLabel *> labels = view->findChildren<QLabel *>();
    for (const QLabel *label : labels) {
        const QString name = label->objectName();
        // The outcome title shares the "feature" prefix but is a heading, so it is left out. The
        // buttons with that prefix are not labels and do not get here.
        if (!name.startsWith(QLatin1String("feature")) || name == QLatin1String("featureOutcome"))
            continue;
        const QString sheet = label->styleSheet();
        // Blue gives 0, grey 1 and rust 2. Another sheet is printed as it is, so a failed
        // comparison shows the colour that was found. A blue featureWeb label reading "Login
        // verified" becomes "featureWeb: Login verified [0]".
        const QString level = sheet == blue ? QStringLiteral("0") : sheet == grey ? QStringLiteral("1") : sheet == rust ? QStringLiteral("2") : sheet;
        out << name + QStringLiteral(": ") + label->text() + QStringLiteral(" [") + level + QLatin1Char(']');
    }
    return out;
}

// The texts of the visible labels of a role, in order.
QStringList roleTexts(QDialog *view, const QString &role)
{
    QStringList out;
    // A role is the object name of a label, and several labels may share it, hence a list.
    // isVisibleTo() asks whether the label would show along with the view, so hidden notices are
    // dropped even before the view itself is on screen.
    const QList<QLabel *> labels = view->findChildren<QLabel *>(role);
    for (const QLabel *label : labels)
        if (label->isVisibleTo(view))
            out << label->text();
    return out;
}

// A missing label and a label with no text both give an empty string, so a test that expects an
// empty text here would prove nothing.
QString rowText(QDialog *view, const QString &name)
{
    QLabel *label = named<QLabel>(view, name);
    return label ? label->text() : QString();
}

// The refresh button is disabled while a check runs, so its enabled state serves as the sign that
// the check has ended. The tests poll this through until().
bool checked(QDialog *view)
{
    return named<QPushButton>(view, QStringLiteral("featureRefresh"))->isEnabled();
}

// A WhatsMiner whose panel also has its pool form and power page.
struct Whats : AccessKit::Rig {
    // The common pages are set first and change runs after them, so a test can replace what they
    // set, as factoryPassword() does with the links. An empty change is skipped; calling an empty
    // std::function would throw.
    explicit Whats(const std::function<void(Sim::LuciPanel::Settings &)> &change = {},
                   const std::function<void(Sim::WriteSettings &)> &apiChange = {})
        : AccessKit::Rig(
              [&](Sim::LuciPanel::Settings &s) {
                  AccessKit::otherPages(s);
                  if (change)
                      change(s);
              },
              apiChange)
    {
    }

    // A copy of the rig's device made to look like a table row from a finished scan: online, with
    // firmware and an API version. The version steers the advice, so the test for API version 2
    // passes 2.0.5 in place of the default.
    Device shown(const QString &apiVersion = QStringLiteral("3.0.1")) const
    {
        Device d = device();
        d.online = true;
        d.apiVersion = apiVersion;
        d.firmware = QStringLiteral("20230911.16.Rel");
        return d;
    }
};

} // namespace

class TestAvailableFeatures : public QObject {
    Q_OBJECT

    WindowFixture f;

    Window &window() { return *f.window; }

    // The settings are stored before the window is created so that it starts with them. window()
    // dereferences the fixture's pointer, so a test must call this before webLogin() or any other
    // use of the window.
    void open(bool russian = false)
    {
        f.set(QStringLiteral("setup"), true);
        f.set(QStringLiteral("lang"), russian ? QStringLiteral("ru") : QStringLiteral("en"));
        f.open();
    }

    // Opens the view for device; drive gets it once the first check has ended (or at once
    // when wait is false) and may leave it open. Whether the view was shown.
    bool view(const Device &device, const std::function<void(QDialog *)> &drive, bool wait = true,
              const QString &title = QString(), const QString &text = QString())
    {
        // Stays false if no dialog appears or if another one does. The callback runs while
        // availableFeatures() is blocked in the modal dialog, so the value is final when that call
        // returns.
        bool shown = false;
        whenModal([&](QWidget *modal) {
            auto *dialog = qobject_cast<QDialog *>(modal);
            // Some other dialog is closed at once so that the blocked call can return, and view()
            // then reports false.
            if (!dialog || modal->objectName() != QLatin1String("availableFeatures")) {
                modal->close();
                return;
            }
            shown = true;
            if (wait) {
                QVERIFY(until([dialog] { return checked(dialog); }, 30000));
                QTest::qWait(20); // rows added to the shown view appear on the next turn of the event loop
            }
            // A QVERIFY that fails inside drive leaves only drive. The dialog is still rejected
            // below and view() still returns true, so the test goes on with the lines after it
            // while the failure stays recorded.
            drive(dialog);
            // drive may have closed the dialog already, as wizardOffered() and closedMidCheck()
            // do. One that is still open has to be rejected here, or availableFeatures() would not
            // return.
            if (dialog->isVisible())
                dialog->reject();
        });
        // The real reader and the real command function are passed in, so a check talks to the
        // simulated miner over the network instead of getting a prepared result.
        window().availableFeatures(device, title, text, &Features::readOne, &Activation::execute);
        return shown;
    }

    // The key decides whom the login serves: a brand such as "Antminer", or one miner as "MAC/"
    // and its address in capitals. It goes straight into the open window's vault, so open() has to
    // come first.
    void webLogin(const QString &key, const QString &user, const QString &password)
    {
        window().vault.logins.insert(key, Login{user, password});
    }

private slots:
    // libcurl wants its global setup done once, before other threads use it. The checks run in the
    // window's thread pool, so this happens before the first test and not on first use.
    void initTestCase() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    void cleanupTestCase() { curl_global_cleanup(); }
    void init() { f.fresh(); }
    void cleanup() { f.discard(); }

    // States in which the view shows nothing and checks nothing.
    void refused_data()
    {
        QTest::addColumn<QString>("state");
        // Each text is both the name of the row and the state that refused() compares with, so a
        // new state needs a branch there; without one the view would meet no obstacle and the row
        // would fail.
        for (const char *state : {"start page", "demo", "view only", "credentials locked", "scanning", "busy", "led",
                                  "no capability", "no web login", "web password empty", "no MAC"})
            QTest::newRow(state) << state;
    }
    void refused()
    {
        QFETCH(QString, state);
        open();
        Device d = ScanTestKit::s19(QStringLiteral("10.0.0.5"), QStringLiteral("aabbcc000005"));
        // An absent login and a login with an empty password are separate rows: the first skips
        // the insert, the second stores root with no password.
        if (state != "no web login")
            webLogin(QStringLiteral("Antminer"), QStringLiteral("root"), state == "web password empty" ? QString() : QStringLiteral("root"));
        // Each flag is assigned the result of a comparison, so the row's own flag becomes true and
        // the others are set to false, whatever open() left in them.
        window().needSetup = state == "start page";
        window().demo = state == "demo";
        window().viewOnly = state == "view only";
        window().vaultLocked = state == "credentials locked";
        window().scanning = state == "scanning";
        window().busy = state == "busy";
        if (state == "led")
            window().ledTarget.ip = QStringLiteral("10.0.0.9");
        // The row uses the broadcast address, not an empty string, as the address that identifies
        // no miner.
        if (state == "no MAC")
            d.mac = QStringLiteral("ff:ff:ff:ff:ff:ff");
        QString opened;
        // The timer needs an event loop. If a dialog opens, its own loop fires the timer, which
        // notes the name and closes it, so the test fails on the comparison instead of hanging.
        QTimer::singleShot(0, [&opened] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                opened = modal->objectName();
                modal->close();
            }
        });
        window().availableFeatures(d, QString(), QString(), state == "no capability" ? nullptr : &Features::readOne,
                                   &Activation::execute);
        // With no dialog there was no loop, so the timer fires here. It holds a reference to the
        // local string and must not be left pending when the function returns.
        QCoreApplication::processEvents();
        QCOMPARE(opened, QString());
        // These two flags are cleared so that cleanup() discards an idle window.
        window().scanning = window().busy = false;
    }

    // A verified Antminer: its five rows, no advice, no way on but Check again and Close.
    void antminer()
    {
        AntFarm farm;
        QString error;
        QVERIFY2(farm.start(1, &error), qPrintable(error + " (port 80 needs root)"));
        open();
        const Device d = farm.devices().first();
        QVERIFY(d.online);
        webLogin(QStringLiteral("Antminer"), QStringLiteral("root"), QStringLiteral("root"));
        // The table needs a row for this miner, because the result of the check is read back from
        // that row after the view has closed.
        window().devices = {d};
        QVERIFY(view(d, [&](QDialog *v) {
            // The whole list is compared, so an extra row, a missing one or a changed order fails
            // too, not just a changed text.
            QCOMPARE(rowsOf(v), (QStringList{"featureWeb: Login verified [0]", "featurePools: All three pool settings read. [0]",
                                             "featureMode: This firmware has no supported control form. [2]",
                                             "featureLed: Available in the menu. Command permission untested. [1]",
                                             "featureReboot: Available in the menu. Command permission untested. [1]"}));
            QVERIFY(roleTexts(v, QStringLiteral("notice")).isEmpty());
            // Both buttons exist for an Antminer as well and are merely hidden, so the test asks
            // about visibility and not about a null pointer.
            QVERIFY(!named<QPushButton>(v, QStringLiteral("featureEnableApi"))->isVisibleTo(v));
            QVERIFY(!named<QPushButton>(v, QStringLiteral("featureControlPassword"))->isVisibleTo(v));
            QVERIFY(buttonIn(v, QStringLiteral("Close")));
        }));
        // The result lands in two places, the table row and the cache keyed by MAC, and both have
        // to agree.
        QCOMPARE(window().devices.first().access, Device::readable);
        QCOMPARE(window().accessCache.value(d.mac), Device::readable);
    }

    // A WhatsMiner with writes off, the admin login and its own password: the wizard is
    // offered, and choosing it closes the view and opens the wizard on its second step.
    void wizardOffered_data() { languageRows(); }
    void wizardOffered()
    {
        QFETCH(bool, russian);
        Whats rig;
        QVERIFY(rig.started);
        open(russian);
        const Device d = rig.shown();
        webLogin(QStringLiteral("WhatsMiner"), QStringLiteral("admin"), AccessKit::panelPassword);
        window().devices = {d};
        // -1 means that the wizard was not seen. Page 0 is a valid index, so zero could not serve
        // as the starting value.
        int wizardPage = -1;
        QVERIFY(view(d, [&](QDialog *v) {
            const QStringList rows = rowsOf(v);
            QVERIFY(rows.contains(russian ? QStringLiteral("featureRoute: Можно включить в QuilBex [0]")
                                          : QStringLiteral("featureRoute: Can be enabled in QuilBex [0]")));
            QVERIFY(rows.contains(russian ? QStringLiteral("featureApi: Выключена [2]") : QStringLiteral("featureApi: Disabled [2]")));
            QCOMPARE(roleTexts(v, QStringLiteral("notice")),
                     QStringList{(russian ? QStringLiteral("Нажмите «Настроить запись API». Перед изменением QuilBex запросит "
                                                           "подтверждение для %1.")
                                          : QStringLiteral("Click Set up API writes. QuilBex will ask for confirmation for %1 "
                                                           "before making changes."))
                                     .arg(d.ip)});
            auto *enable = named<QPushButton>(v, QStringLiteral("featureEnableApi"));
            QVERIFY(enable->isVisibleTo(v));
            saveScreenshot(v, QStringLiteral("features-whatsminer"), russian);
            QVERIFY2(cutLabels(v).isEmpty(), qPrintable(cutLabels(v).join(", ")));
            // Armed before the click, since the wizard follows from it. The callback writes to a
            // variable of the test, not of this lambda, because the wizard may open after the
            // lambda has ended.
            whenModal([&](QWidget *modal) {
                if (modal->objectName() == QLatin1String("controlWizard"))
                    wizardPage = modal->findChild<QStackedWidget *>()->currentIndex();
                modal->close();
            });
            enable->click();
            QVERIFY(!v->isVisible());
        }));
        // The view is gone by now but the wizard may still be on its way, so the test waits for
        // it. Index 1 is the second step.
        QVERIFY(until([&] { return wizardPage >= 0; }));
        QCOMPARE(wizardPage, 1);
        // Opening the wizard is not yet consent: the switch is still off in the table row, and the
        // rig has received no post.
        QCOMPARE(window().devices.first().apiSwitch, 0);
        QVERIFY(rig.posts().isEmpty());
    }

    // The factory password and a panel without a password form: not offered, told why.
    void factoryPassword()
    {
        Whats rig([](Sim::LuciPanel::Settings &s) {
            // The panel's password and the saved login below must be the same value, or the check
            // would end at a refused login and not reach the advice about the factory password.
            s.password = QString::fromLatin1(WhatsMinerApi::factoryPassword);
            s.access.links = QStringList{QStringLiteral("/cgi-bin/luci/admin/network/api")};
        });
        QVERIFY(rig.started);
        open();
        const Device d = rig.shown();
        webLogin(QStringLiteral("WhatsMiner"), QStringLiteral("admin"), QString::fromLatin1(WhatsMinerApi::factoryPassword));
        QVERIFY(view(d, [&](QDialog *v) {
            QCOMPARE(rowText(v, QStringLiteral("featureRoute")), QStringLiteral("Change the factory password first"));
            QVERIFY(!named<QPushButton>(v, QStringLiteral("featureEnableApi"))->isVisibleTo(v));
            QVERIFY(roleTexts(v, QStringLiteral("notice")).isEmpty());
            QVERIFY(roleTexts(v, QStringLiteral("muted")).contains(QStringLiteral("Change the default password before using API controls.")));
        }));
    }

    // API v3 with writes on: "Control password" with its advice; a saved password changes
    // the footer and checks again.
    void controlPassword()
    {
        // The null first argument leaves the panel as it is; only the API side is changed, to
        // accept writes.
        Whats rig(nullptr, [](Sim::WriteSettings &w) { w.writes = true; });
        QVERIFY(rig.started);
        open();
        const Device d = rig.shown();
        webLogin(QStringLiteral("WhatsMiner"), QStringLiteral("admin"), AccessKit::panelPassword);
        window().devices = {d};
        QVERIFY(view(d, [&](QDialog *v) {
            QCOMPARE(rowText(v, QStringLiteral("featureApi")), QStringLiteral("Enabled"));
            auto *button = named<QPushButton>(v, QStringLiteral("featureControlPassword"));
            QVERIFY(button->isVisibleTo(v));
            QCOMPARE(roleTexts(v, QStringLiteral("notice")),
                     QStringList{"If commands need a different password, choose Control password. QuilBex selects the login "
                                 "automatically."});
            // The click below blocks in the password dialog, so the callback that fills it in and
            // saves has to be waiting already.
            whenModal([](QWidget *modal) {
                modal->findChild<QLineEdit *>(QStringLiteral("commandPassword"))->setText(QStringLiteral("Farm-Pass1"));
                modal->findChild<QPushButton *>(QStringLiteral("saveCommandPassword"))->click();
            });
            button->click();
            // The footer has its new text as soon as the click returns, while the second check has
            // just begun. That is why the refresh button must be disabled at this point and the
            // test waits for it once more.
            QVERIFY(roleTexts(v, QStringLiteral("muted")).contains(
                QStringLiteral("Saved in QuilBex. The next control command will check this password.")));
            QVERIFY(!checked(v));
            QVERIFY(until([v] { return checked(v); }, 30000));
            QTest::qWait(20);
            // The miner's own API profile now stands beside the web login.
            QVERIFY(roleTexts(v, QStringLiteral("notice")).isEmpty());
            // This text comes from the second check, which finds the profile saved a moment ago.
            // It replaces the advice to choose a control password.
            QVERIFY(roleTexts(v, QStringLiteral("muted")).contains(
                QStringLiteral("A separate API profile is in use. Its password was not tested.")));
        }));
        // The key is "API/" and the miner's MAC in capitals without separators, apart from the web
        // login, which stays under the brand.
        QCOMPARE(window().vault.logins.value(QStringLiteral("API/C810AABBCCDD")).password, QStringLiteral("Farm-Pass1"));
    }

    // Writes on with only the factory password for commands (API version 2): the command rows
    // need the API profile, and the advice sends the user to Access.
    void writesOnWithoutCommandLogin()
    {
        // The panel takes the factory password, so the web login still works and the check gets as
        // far as the command rows.
        Whats rig(
            [](Sim::LuciPanel::Settings &s) { s.password = QString::fromLatin1(WhatsMinerApi::factoryPassword); },
            [](Sim::WriteSettings &w) { w.writes = true; });
        QVERIFY(rig.started);
        open();
        const Device d = rig.shown(QStringLiteral("2.0.5"));
        webLogin(QStringLiteral("WhatsMiner"), QStringLiteral("admin"), QString::fromLatin1(WhatsMinerApi::factoryPassword));
        QVERIFY(view(d, [&](QDialog *v) {
            const QStringList rows = rowsOf(v);
            QVERIFY(rows.contains(QStringLiteral("featureLed: Check the API profile for this miner. [2]")));
            QVERIFY(rows.contains(QStringLiteral("featureService: Check the API profile for this miner. [2]")));
            QCOMPARE(roleTexts(v, QStringLiteral("notice")), QStringList{"Check this miner’s credentials under Access."});
        }));
    }

    // The work modes offered, without "Off", in the interface's language.
    void modeRow_data() { languageRows(); }
    void modeRow()
    {
        QFETCH(bool, russian);
        Whats rig;
        QVERIFY(rig.started);
        open(russian);
        webLogin(QStringLiteral("WhatsMiner"), QStringLiteral("admin"), AccessKit::panelPassword);
        // The expected text is built from a direct read with the same login, so the test does not
        // depend on which modes the simulator offers.
        const Features::Status direct = Features::read(rig.shown(), {QStringLiteral("admin"), AccessKit::panelPassword}, {});
        // Without "Off" in the source list, its absence from the row would prove nothing.
        QVERIFY(direct.modes.contains(QStringLiteral("Off")));
        QStringList expected;
        for (const QString &mode : direct.modes)
            if (mode != QLatin1String("Off"))
                expected << Farm::mode(mode, russian);
        // rowText() gives an empty string for a missing label, so an empty expectation would match
        // a row that is not there.
        QVERIFY(!expected.isEmpty());
        QVERIFY(view(rig.shown(), [&](QDialog *v) {
            QCOMPARE(rowText(v, QStringLiteral("featureMode")), expected.join(QStringLiteral("  ·  ")));
            QCOMPARE(named<QLabel>(v, QStringLiteral("featureMode"))->styleSheet(), blue);
        }));
    }

    // A miner that does not answer: one row and the notice; both of its table rows become
    // unconfirmed and its MAC leaves the access cache.
    void offline()
    {
        open();
        Device d = ScanTestKit::s19(TestKit::loopbackAddress(), QStringLiteral("aabbcc000031"));
        webLogin(QStringLiteral("Antminer"), QStringLiteral("root"), QStringLiteral("root"));
        Device other = ScanTestKit::s19(QStringLiteral("10.0.0.9"), QStringLiteral("aabbcc000031"));
        // The miner stands in the table twice, at 0 and 2. Row 1 has the same MAC at another
        // address and must keep its state: 0 and 2 become unconfirmed, 1 stays readable. A match
        // on the MAC alone would fail here.
        window().devices = {d, other, d};
        window().accessCache.insert(d.mac, Device::readable);
        QVERIFY(view(d, [&](QDialog *v) {
            QCOMPARE(rowsOf(v), QStringList{"featureIdentity: No reply. Check again once the device is online. [2]"});
            QCOMPARE(roleTexts(v, QStringLiteral("notice")),
                     QStringList{"Features not checked. Verify the miner address and try again."});
        }));
        QCOMPARE(window().devices.at(0).access, Device::unconfirmed);
        QCOMPARE(window().devices.at(1).access, Device::readable);
        QCOMPARE(window().devices.at(2).access, Device::unconfirmed);
        QVERIFY(!window().accessCache.contains(d.mac));
    }

    // An outcome title in bold blue above the progress bar, and the view taller; the view
    // while it checks.
    void outcomeTitle_data() { languageRows(); }
    void outcomeTitle()
    {
        QFETCH(bool, russian);
        // The delay keeps the check running while the callback looks at the view; the callback is
        // started without waiting for the check to end.
        Whats rig([](Sim::LuciPanel::Settings &s) { s.delayMs = 300; });
        QVERIFY(rig.started);
        open(russian);
        webLogin(QStringLiteral("WhatsMiner"), QStringLiteral("admin"), AccessKit::panelPassword);
        window().resize(1366, 768);
        QVERIFY(view(
            rig.shown(),
            [&](QDialog *v) {
                // With wait off, the callback can come before the dialog is on screen, and the
                // visible state is needed for the screenshot.
                QVERIFY(until([v] { return v->isVisible(); }));
                QLabel *outcome = named<QLabel>(v, QStringLiteral("featureOutcome"));
                QVERIFY(outcome);
                // The title and text are shown as the caller gave them, so the English words are
                // expected in the Russian run too.
                QCOMPARE(outcome->text(), QStringLiteral("API writes enabled"));
                QVERIFY(outcome->styleSheet().contains(QStringLiteral("color:#1746bc")));
                QVERIFY(roleTexts(v, QStringLiteral("muted")).contains(QStringLiteral("The verified login was saved.")));
                QVERIFY(!checked(v));
                saveScreenshot(v, QStringLiteral("features-checking"), russian);
                QVERIFY2(cutLabels(v).isEmpty(), qPrintable(cutLabels(v).join(", ")));
                // The check is allowed to finish before the view closes; closing in the middle is
                // the business of closedMidCheck().
                QVERIFY(until([v] { return checked(v); }, 30000));
            },
            false, QStringLiteral("API writes enabled"), QStringLiteral("The verified login was saved.")));
    }

    // The view closed while its check is held: nothing is recorded, nothing breaks; the two
    // ways on are ignored while a check runs.
    void closedMidCheck()
    {
        Whats rig;
        QVERIFY(rig.started);
        open();
        const Device d = rig.shown();
        webLogin(QStringLiteral("WhatsMiner"), QStringLiteral("admin"), AccessKit::panelPassword);
        Device row = d;
        row.access = Device::loginRejected;
        window().devices = {row};
        window().accessCache.insert(d.mac, Device::loginRejected);
        QVERIFY(view(d, [&](QDialog *v) {
            auto *enable = named<QPushButton>(v, QStringLiteral("featureEnableApi"));
            QVERIFY(enable->isVisibleTo(v));
            // The first check has ended without delay. From here the panel answers slowly, so the
            // next check is still held while the buttons are tried and the view is closed.
            rig.set([](Sim::LuciPanel::Settings &s) { s.delayMs = 800; });
            named<QPushButton>(v, QStringLiteral("featureRefresh"))->click();
            QVERIFY(!checked(v));
            enable->click();
            named<QPushButton>(v, QStringLiteral("featureControlPassword"))->click();
            QVERIFY(v->isVisible());
            // The first check recorded its own result in the row and the cache. Both are put back
            // to loginRejected, a value that a successful late check would overwrite, so a stray
            // write would be noticed.
            window().devices.first().access = Device::loginRejected;
            window().accessCache.insert(d.mac, Device::loginRejected);
            v->reject();
        }));
        // The held check ends in the pool; its result touches nothing.
        window().pool.waitForDone();
        // A result sent from the pool to the main thread would wait in the event queue. It is
        // delivered here, before the comparisons, or they would pass without having tested
        // anything.
        QCoreApplication::processEvents();
        QCOMPARE(window().devices.first().access, Device::loginRejected);
        QCOMPARE(window().accessCache.value(d.mac), Device::loginRejected);
    }

    // "Check access" on one miner opens the view, with no operation and no message.
    void openedByTheAccessCheck()
    {
        open();
        const Device d = ScanTestKit::s19(TestKit::loopbackAddress(), QStringLiteral("aabbcc000041"));
        webLogin(QStringLiteral("Antminer"), QStringLiteral("root"), QStringLiteral("root"));
        window().devices = {d};
        // Fills the table from the device list; row 0 has to exist before it can be selected.
        window().refresh(false);
        window().table->selectRow(0);
        bool shown = false;
        // Starts as true, so the final check fails if the callback below never runs.
        bool busy = true;
        // Both callbacks are set before the menu opens, because the menu and then the view block
        // inside actions().
        whenModal([&](QWidget *modal) {
            shown = modal->objectName() == QLatin1String("availableFeatures");
            busy = window().busy;
            modal->close();
        });
        const auto opened = whenMenu([](QMenu *menu) {
            for (QAction *action : menu->actions())
                if (action->text() == QLatin1String("Check access"))
                    action->trigger();
            menu->close();
        });
        window().actions(QPoint(40, 40));
        QVERIFY(*opened);
        QVERIFY(shown);
        QVERIFY(!busy);
    }

    // A changed "MAC/" login saved in the access profiles opens the view for that miner with
    // the outcome; a dialog the gate opened, an unchanged login or another profile shown last
    // opens nothing.
    void openedAfterALoginChange_data()
    {
        QTest::addColumn<QString>("opened"); // the key the dialog is opened with
        QTest::addColumn<QString>("edited"); // the profile changed, shown last
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("opens");
        // The key for the device aabbcc000051 used below: its MAC in capitals after "MAC/". If the
        // two differ, the login belongs to no miner in the table.
        const QString own = QStringLiteral("MAC/AABBCC000051");
        QTest::newRow("the miner's login changed") << own << own << "New-Pass4" << true;
        QTest::newRow("reached from the shared profile") << "" << own << "New-Pass4" << true;
        QTest::newRow("opened by the gate") << "Default" << own << "New-Pass4" << false;
        QTest::newRow("unchanged") << own << own << "Old-Pass3" << false;
        QTest::newRow("brand profile shown last") << own << "Antminer" << "New-Pass4" << false;
    }
    void openedAfterALoginChange()
    {
        QFETCH(QString, opened);
        QFETCH(QString, edited);
        QFETCH(QString, password);
        QFETCH(bool, opens);
        open();
        const Device d = ScanTestKit::s19(TestKit::loopbackAddress(), QStringLiteral("aabbcc000051"));
        window().devices = {d};
        // The stored login is root with Old-Pass3. The "unchanged" row saves exactly this pair
        // again, and the other rows save New-Pass4.
        webLogin(QStringLiteral("MAC/AABBCC000051"), QStringLiteral("root"), QStringLiteral("Old-Pass3"));
        QStringList outcome;
        ProfileDialogs dialogs([&](QDialog *dialog) {
            auto *picker = dialog->findChild<QComboBox *>(QStringLiteral("profilePicker"));
            // The profile is picked first so that the login and password typed next go into the
            // one to be changed.
            picker->setCurrentIndex(picker->findData(edited));
            dialog->findChild<QLineEdit *>(QStringLiteral("profileLogin"))->setText(QStringLiteral("root"));
            dialog->findChild<QLineEdit *>(QStringLiteral("profilePassword"))->setText(password);
            buttonWith(dialog, QStringLiteral("Save"))->click();
        });
        NamedModals views(QStringLiteral("availableFeatures"), [&](QWidget *modal) {
            auto *v = qobject_cast<QDialog *>(modal);
            // Each view that opens adds two strings, the title and the first muted text, or an
            // empty string if there is none. A second view would make four and fail the
            // comparison.
            outcome << rowText(v, QStringLiteral("featureOutcome")) << roleTexts(v, QStringLiteral("muted")).value(0);
            v->reject();
        });
        window().showAccess(opened);
        // Proves that the profile dialog was really seen and filled in; otherwise the rows that
        // expect no view would pass without any change having been saved.
        QCOMPARE(dialogs.keys.size(), 1);
        const QStringList expected{"Login profile updated",
                                   "Only the QuilBex profile changed. The device password was not changed."};
        QCOMPARE(outcome, opens ? expected : QStringList());
    }

    // An Antminer's view in both languages.
    void antminerScreenshots_data() { languageRows(); }
    void antminerScreenshots()
    {
        QFETCH(bool, russian);
        AntFarm farm;
        QString error;
        QVERIFY2(farm.start(1, &error), qPrintable(error + " (port 80 needs root)"));
        open(russian);
        webLogin(QStringLiteral("Antminer"), QStringLiteral("root"), QStringLiteral("root"));
        window().resize(1366, 768);
        QVERIFY(view(farm.devices().first(), [&](QDialog *v) {
            QVERIFY(saveScreenshot(v, QStringLiteral("features-antminer"), russian));
            QVERIFY2(cutLabels(v).isEmpty(), qPrintable(cutLabels(v).join(", ")));
        }));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the generated .moc has to be included
// after it; without that its meta-object code would be missing at link time.
QUILBEX_WIDGET_TEST_MAIN(TestAvailableFeatures)
#include "test_availablefeatures.moc"
