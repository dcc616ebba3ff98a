// One miner's diagnostics, its error history and its firmware comparison, driven through
// their dialogs: the report and buttons of a reading, the follow-ups after the diagnostics
// close, the system log of a simulated WhatsMiner panel, the catalog verdicts and the local
// image check.
#include "catalogserver.h"
#include "firmware.h"
#include "firstrunkit.h"
#include "luciserver.h"
#include "scantestkit.h"
#include "simulator.h"
#include "telemetryread.h"
#include "testkit.h"
#include "vendorhosts.h"
#include "windowtestkit.h"
#include "xvfbkit.h"

#include <QClipboard>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QtTest>

#include <curl/curl.h>

#include <memory>

namespace {

// The MAC in the form that keys the saved link history: lower case, no separators. The report
// prints it in upper case, as C40828000007. Tests that read the simulated miner work with the MAC
// it answers with instead.
const QString macText = QStringLiteral("c40828000007");

// The reading most tests start from and then change in one respect: online, with API writes on and
// two boards in its health data. The check time is a fixed local time, so the report can be
// compared with the literal 04.03.2026  05:06:07 in any time zone.
Device whatsminer()
{
    Device d = ScanTestKit::s19(QStringLiteral("10.0.0.7"), macText);
    d.brand = QStringLiteral("WhatsMiner");
    d.model = QStringLiteral("WhatsMiner M30S++");
    d.apiVersion = QStringLiteral("2.0.5");
    d.apiSwitch = 1;
    d.firmware = QStringLiteral("20250101.10");
    d.platform = QStringLiteral("H616");
    d.controlBoard = QStringLiteral("CB6_V10");
    d.hashBoard = QStringLiteral("HB123");
    d.health.source = 1;
    d.health.checked = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7));
    d.health.boards = {ScanTestKit::board(1, 33000), ScanTestKit::board(2, 33100)};
    return d;
}

// Whether lines holds wanted in this order (other lines may stand between).
bool inOrder(const QStringList &lines, const QStringList &wanted)
{
    // The index of the next wanted line, which moves on only when that line turns up. With lines
    // A, B, C and wanted A, C it goes 1, 1, 2 and the result is true; wanted C, A stops at 1 and
    // fails. An empty wanted list passes at once, and a line wanted twice must occur twice.
    int at = 0;
    for (const QString &line : lines) {
        if (at < wanted.size() && line == wanted.at(at))
            ++at;
    }
    return at == wanted.size();
}

// The push buttons of a dialog outside its board overview: text, "+" enabled or "-" disabled,
// and the role when it has one.
QStringList buttonsOf(QWidget *dialog)
{
    QStringList out;
    const QList<QPushButton *> buttons = dialog->findChildren<QPushButton *>();
    for (const QPushButton *b : buttons) {
        if (b->objectName() == QLatin1String("link")) // the saved samples of the board overview
            continue;
        // A disabled button without a role reads "Log events-", an enabled one with a role "Change
        // password+ primary". The list follows the order of the dialog's object tree, so comparing
        // it with an expected list checks the order of the buttons as well as their state.
        out << b->text() + (b->isEnabled() ? QStringLiteral("+") : QStringLiteral("-"))
                   + (b->objectName().isEmpty() ? QString() : QLatin1Char(' ') + b->objectName());
    }
    return out;
}

// The role is the object name of a label, matched exactly. Without a match the list is empty,
// which is why callers take the heading with value(0): a missing heading becomes an empty string
// and a failed comparison instead of an index error.
QStringList labelsOf(QWidget *root, const QString &role)
{
    QStringList out;
    const QList<QLabel *> labels = root->findChildren<QLabel *>(role);
    for (const QLabel *label : labels)
        out << label->text();
    return out;
}

// Joins the cells of each row with a bar, as in "12-21 09:06:00|№ 2|580999|Chip 7 error". Each
// cell must hold an item, since item() returns null for a cell that was not filled; a table
// without rows gives an empty list.
QStringList rowsOf(const QTableWidget *table)
{
    QStringList lines;
    for (int r = 0; r < table->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < table->columnCount(); ++c)
            cells << table->item(r, c)->text();
        lines << cells.join(QLatin1Char('|'));
    }
    return lines;
}

// A row counts as highlighted by the background of its first cell alone. The colour is matched
// exactly, so a change of shade in the dialog has to be made here too, or errorHistory() finds no
// marked rows.
QVector<int> highlightedRows(const QTableWidget *table)
{
    QVector<int> rows;
    for (int r = 0; r < table->rowCount(); ++r)
        if (table->item(r, 0)->background().color() == QColor(0xfff1dc))
            rows << r;
    return rows;
}

// n has to be a single digit, because it completes a two-digit day: release(2) gives version
// 20260102.01 and date 2026-01-02, while 10 would yield the malformed 202601010.01.
Firmware::Release release(int n)
{
    return {QStringLiteral("2026010%1.01").arg(n), QStringLiteral("2026-01-0%1").arg(n),
            QStringLiteral("M30 series · H616 (CB6)"), QStringLiteral("notes %1").arg(n)};
}

// The catalog verdict the window's check gives in the tests that do not fetch one.
Firmware::Result &fakeResult()
{
    // A function-local static lets a test change through the reference what fakeCheck() will
    // return. It outlives the test that filled it, so open() puts it back to an empty result with
    // the message "verdict".
    static Firmware::Result result;
    return result;
}

// The targets fakeCheck() was asked about, in call order. An empty list proves that no check was
// started, one entry that it ran once; open() clears it, as it also lives on between tests.
QVector<Firmware::Target> &fakeTargets()
{
    static QVector<Firmware::Target> targets;
    return targets;
}

// Stands in for the catalog check through the window's checkFirmware member. It records what the
// window passed before it answers, and ignores the language flag, so the verdict text is the same
// in both languages unless the test sets it.
Firmware::Result fakeCheck(const Firmware::Target &target, bool)
{
    fakeTargets() << target;
    return fakeResult();
}

} // namespace

// Drives the real window and its dialogs against a simulated miner, web panel and firmware catalog
// on loopback addresses. The simulator starts once for the whole class, while the window is new
// for each test: init() prepares the fixture, the test calls open() before touching window(), and
// cleanup() discards it. Dialogs are handled by callbacks that copy out what is shown, and the
// panel's request log together with the recorded firmware targets tells what the window really
// asked for.
class TestInsights : public QObject {
    Q_OBJECT

    WindowFixture f;
    std::unique_ptr<Sim::Simulator> sim;
    std::unique_ptr<Sim::CatalogServer> catalog;
    QString minerIp;
    QString catalogIp;
    // Points into the simulator, which owns the panel. It is set in initTestCase() and must not be
    // used once cleanupTestCase() has reset sim.
    Sim::LuciPanel *luci = nullptr;
    QTemporaryDir files;

    Window &window() { return *f.window; }

    // The setup flag and the language go into the settings before the window is created; the
    // firmware check and the login are members of the window and can be set only afterwards.
    // Resetting both fakes here keeps one test's releases and targets out of the next, so a test
    // has to fill fakeResult() after this call.
    void open(bool russian = false)
    {
        f.set(QStringLiteral("setup"), true);
        f.set(QStringLiteral("lang"), russian ? QStringLiteral("ru") : QStringLiteral("en"));
        f.open();
        window().checkFirmware = &fakeCheck;
        window().vault.logins.insert(QStringLiteral("WhatsMiner"),
                                     Login{QStringLiteral("admin"), QStringLiteral("Panel-Pass1")});
        fakeTargets().clear();
        fakeResult() = Firmware::Result();
        fakeResult().message = QStringLiteral("verdict");
    }

    // The simulated WhatsMiner as the table shows it: one read without logins.
    Device shown()
    {
        // The reading comes from the simulator, so its MAC is the one the window will find when it
        // reads the miner again. Clearing the panel log afterwards leaves only the requests that
        // the window itself makes.
        const Device d = Telemetry::read(minerIp, Login(), Login(), {}, QString(), QString());
        luci->clearLog();
        return d;
    }

    void setLog(const QByteArray &page, int status = 0)
    {
        // Starts from fresh settings, so a status set by an earlier test does not carry over. With
        // status 0 no override is inserted and the panel serves the page normally; 500 makes the
        // log page alone fail, while the login still works.
        Sim::LuciPanel::Settings s;
        s.syslog = page;
        if (status)
            s.statuses.insert(Sim::LuciPanel::logPath, status);
        luci->setSettings(s);
        luci->clearLog();
    }

    // Opens the diagnostics of device; inspect gets the dialog and ends it.
    void diagnostics(const Device &device, const std::function<void(QDialog *)> &inspect)
    {
        // The callback is set up before detail() is called, because the dialog is handled while
        // detail() runs and seen is checked as soon as it returns. A dialog that inspect leaves
        // open is rejected here, so detail() can come back.
        bool seen = false;
        whenModal([&](QWidget *modal) {
            seen = true;
            inspect(qobject_cast<QDialog *>(modal));
            if (modal->isVisible())
                qobject_cast<QDialog *>(modal)->reject();
        });
        window().detail(device);
        QVERIFY(seen);
    }

    // Waits for the next modal widget whose title is title, gives it to inspect and closes it.
    bool nextDialog(const QString &title, const std::function<void(QDialog *)> &inspect, int timeoutMs = 15000)
    {
        // For windows that open after the call that started them has returned. A modal with a
        // different title also ends the wait, so an unexpected message box fails the test at once
        // with its text in the output instead of using up the timeout.
        bool seen = false;
        QString other;
        whenModal([&](QWidget *modal) {
            if (modal->windowTitle() == title) {
                seen = true;
                inspect(qobject_cast<QDialog *>(modal));
            } else {
                // The colon keeps other non-empty even for an untitled window, and the wait below
                // depends on that. A message box with the title T and the text X is recorded as
                // "T:X".
                other = modal->windowTitle() + QLatin1Char(':')
                        + (qobject_cast<QMessageBox *>(modal) ? qobject_cast<QMessageBox *>(modal)->text() : QString());
            }
            if (modal->isVisible())
                modal->close();
        });
        const bool done = until([&] { return seen || !other.isEmpty(); }, timeoutMs);
        if (!other.isEmpty())
            qWarning("another window: %s", qPrintable(other));
        return done && seen;
    }

    // Returns an empty path when the write fails. The files lie in a temporary directory shared by
    // the class, so the same name means the same path in each row of a test.
    QString fileOf(const QString &name, const QByteArray &content)
    {
        const QString path = files.filePath(name);
        return TestKit::writeFile(path, content) ? path : QString();
    }

private slots:
    void initTestCase()
    {
        // libcurl takes proxies from these variables, and one set on the build machine would send
        // the loopback requests elsewhere. It reads the plain HTTP one in lower case only, which
        // is why HTTP_PROXY is not in the list.
        for (const char *name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            qunsetenv(name);
        // Done before the simulator starts and before a window makes requests, since libcurl's
        // global setup should come ahead of its other use. cleanupTestCase() balances it with
        // curl_global_cleanup().
        QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
        sim = std::make_unique<Sim::Simulator>();
        minerIp = TestKit::loopbackAddress();
        catalogIp = TestKit::loopbackAddress();
        QString error;
        // The miner profile, the panel and the catalog are all registered before start(). The
        // catalog answers on port 443, which an ordinary user may not be allowed to open, hence
        // the hint added to the error.
        QVERIFY2(sim->configure(TestKit::profileConfig(minerIp, QStringLiteral("whatsminer-api2")), QString(), &error),
                 qPrintable(error));
        luci = &sim->addLuci(minerIp);
        catalog = std::make_unique<Sim::CatalogServer>(QStringLiteral("catalog.quilbex.test"));
        catalog->install(*sim, catalogIp);
        QVERIFY2(sim->start(&error), qPrintable(error + QStringLiteral(" (port 443 needs root)")));
        QVERIFY(files.isValid());
    }

    void cleanupTestCase()
    {
        // The simulator is stopped and destroyed first, and libcurl's global state is released
        // last, when no test can make requests any more.
        sim->stop();
        sim.reset();
        curl_global_cleanup();
    }

    void init() { f.fresh(); }

    void cleanup()
    {
        // Objects given to deleteLater() wait for an event loop, and none is running at this
        // point. Delivering these events by hand destroys leftover dialogs before the window they
        // may belong to is discarded.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        f.discard();
    }

    void report_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("russian");
        QTest::addColumn<QStringList>("present"); // in this order
        QTest::addColumn<QStringList>("absent");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<bool>("boards");

        const QString checkTime = QStringLiteral("04.03.2026  05:06:07");
        // The history stores the last response in UTC, but the report shows local time. Converting
        // the expected text the same way makes the row pass in any time zone.
        const QString lastSeen = QDateTime::fromString(QStringLiteral("2026-03-04T10:00:00Z"), Qt::ISODate)
                                     .toLocalTime()
                                     .toString(QStringLiteral("dd.MM.yyyy  HH:mm:ss"));
        const QString offlineText = QStringLiteral(
            "The miner did not report telemetry. Mining may still be running. This device is excluded from totals.");
        const QString singleAsic = QStringLiteral(
            "Use Single ASIC to check again. If the link keeps dropping, check the cable and switch port.");
        const QString viewing = QStringLiteral("This firmware is supported for viewing only.");
        // The buttons of an online WhatsMiner in dialog order. Rows that disable or drop one spell
        // out their own list.
        const QStringList normalButtons{"Change password+ primary", "Log events+", "Compare firmware+", "Close+"};

        // The counts follow from the 32 checks that report() saves: 3 lost, 2 retried, 1 over HTTP
        // and 26 in order. The saved MAC is lower case and the report must show it in upper case.
        QTest::newRow("online WhatsMiner with a link history")
            << "history" << false
            << QStringList{"Healthy", "Checks   32     No reply   3     Retried   2     Web only   1",
                           "Last response   " + lastSeen, checkTime, "", "IP    10.0.0.7",
                           "Firmware    20250101.10", "MAC    C40828000007"}
            << QStringList{offlineText, singleAsic, viewing, "Health    Healthy"} << normalButtons << true;
        // This reading has no MAC and negative figures. The report must give the offline advice
        // and leave out the rate line instead of printing it with a dash, and of the buttons just
        // Close remains, which now takes the primary role.
        QTest::newRow("offline Antminer")
            << "offline" << false << QStringList{"Offline", offlineText, singleAsic, "", "IP    10.0.0.7"}
            << QStringList{viewing, "The firmware did not provide diagnostics.", "Live, TH/s    —"}
            << QStringList{"Close+ primary"} << false;
        // The link history is saved here as in the other rows, yet it must stay hidden in demo
        // mode. The password button is shown but disabled; demoTooltip() checks the reason it
        // gives.
        QTest::newRow("demo") << "demo" << false << QStringList{checkTime, ""}
                              << QStringList{"Checks   32     No reply   3     Retried   2     Web only   1", singleAsic}
                              << QStringList{"Change password- primary", "Close+"} << true;
        // The history is keyed by MAC, so without one there is nothing to look up although the
        // settings hold it. Reading the log is disabled as well, while the firmware comparison
        // stays available.
        QTest::newRow("no MAC: no link history, no log events")
            << "nomac" << false << QStringList{checkTime}
            << QStringList{"Checks   32     No reply   3     Retried   2     Web only   1", "Last response   " + lastSeen}
            << QStringList{"Change password+ primary", "Log events-", "Compare firmware+", "Close+"} << true;
        // Both text lists are empty, so this row checks just the buttons and the board table,
        // apart from the general line checks.
        QTest::newRow("busy: log and firmware disabled")
            << "busy" << false << QStringList{} << QStringList{}
            << QStringList{"Change password- primary", "Log events-", "Compare firmware-", "Close+"} << true;
        // Event 714 arrives without a text and gets a built-in description, while the first 2010
        // event keeps the text the miner sent. The two notes at the top come from the retried and
        // webOnly flags.
        QTest::newRow("event 714, retried, web only")
            << "events" << false
            << QStringList{"The miner responded on retry.", "TCP telemetry unavailable. Using the miner's web panel.",
                           "714  •  12-21 10:00:00   Unstable network connection",
                           "2010  •  1700000000   All pools are unavailable",
                           "Board 2 reports zero hashrate."}
            << QStringList{} << normalButtons << true;
        // A text sent by the miner stays as it is even in Russian, so of the two 2010 events just
        // the one with an empty text is described in Russian. The health notes are stored in
        // English and translated on display, with their numbers carried over: "Working hashboards:
        // 2 of 3." becomes "Работают 2 из 3 плат."
        QTest::newRow("event 714 and notes in Russian")
            << "events" << true
            << QStringList{"ASIC ответил при повторном чтении.",
                           "714  •  12-21 10:00:00   Нестабильное сетевое соединение. Проверьте кабель и порт коммутатора.",
                           "2010  •  1700000000   All pools are unavailable", "2010  •  1700000001   Все пулы недоступны",
                           "Плата 2 сообщает нулевой хешрейт.", "Работают 2 из 3 плат.", "Вентилятор 4 сообщает 0 об/мин."}
            << QStringList{} << QStringList{"Сменить пароль+ primary", "Ошибки из журнала+", "Сравнить прошивки+", "Закрыть+"}
            << true;
        // The plain Antminer reading brings no diagnostics, so the report says so and has no board
        // table. Unlike the Avalon row it is not limited to viewing, and the firmware comparison
        // is offered.
        QTest::newRow("Antminer without diagnostics")
            << "antminer" << false
            << QStringList{"The firmware did not provide diagnostics.", "",
                           "Sleep support depends on the firmware. The device settings form is verified before control."}
            << QStringList{viewing} << QStringList{"Compare firmware+", "Close+ primary"} << false;
        QTest::newRow("Avalon: viewing only") << "avalon" << false << QStringList{"", viewing} << QStringList{}
                                              << QStringList{"Close+ primary"} << false;
    }

    void report()
    {
        QFETCH(QString, kind);
        QFETCH(bool, russian);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        QFETCH(QStringList, buttons);
        QFETCH(bool, boards);
        open(russian);
        Device d = whatsminer();
        QStringList checks;
        // Minutes 00 to 02 are lost, 03 and 04 retried, 05 over HTTP and 06 to 31 fine, which
        // gives the 32, 3, 2 and 1 of the expected summary line. The minute is padded to two
        // digits to keep the timestamps valid.
        for (int i = 0; i < 32; ++i)
            checks << QStringLiteral("2026-03-04T10:%1:00Z ").arg(i, 2, 10, QLatin1Char('0'))
                          + (i < 3 ? "lost" : i < 5 ? "retry" : i < 6 ? "http" : "ok");
        // Written straight into the window's settings, so open() has to come first. Each row saves
        // the same history, which is what lets the demo and no-MAC rows prove that it is held
        // back.
        window().settings.setValue(QStringLiteral("links/") + macText + QStringLiteral("/checks"), checks);
        window().settings.setValue(QStringLiteral("links/") + macText + QStringLiteral("/lastSeen"),
                                   QStringLiteral("2026-03-04T10:00:00Z"));
        // Each kind changes either the reading or the state of the window, never both. Online
        // WhatsMiner rows keep the reading from whatsminer(); the offline, Antminer and Avalon
        // rows start over from the Antminer one, so no WhatsMiner field is left in it.
        if (kind == QLatin1String("offline")) {
            d = ScanTestKit::s19(d.ip, QString());
            d.online = false;
            d.rate = d.rateAverage = d.watts = -1;
        } else if (kind == QLatin1String("demo")) {
            window().demo = true;
        } else if (kind == QLatin1String("nomac")) {
            d.mac.clear();
        } else if (kind == QLatin1String("busy")) {
            window().busy = true;
        } else if (kind == QLatin1String("events")) {
            d.retried = d.webOnly = true;
            d.health.events = {{QStringLiteral("714"), QStringLiteral("12-21 10:00:00"), QString()},
                               {QStringLiteral("2010"), QStringLiteral("1700000000"),
                                QStringLiteral("All pools are unavailable")},
                               {QStringLiteral("2010"), QStringLiteral("1700000001"), QString()}};
            d.health.notes = QStringList{QStringLiteral("Board 2 reports zero hashrate."),
                              QStringLiteral("Working hashboards: 2 of 3."), QStringLiteral("Fan 4 reports 0 RPM.")};
        } else if (kind == QLatin1String("antminer")) {
            d = ScanTestKit::s19(d.ip, macText);
        } else if (kind == QLatin1String("avalon")) {
            d = ScanTestKit::s19(d.ip, macText);
            d.brand = QStringLiteral("Avalon");
            d.model = QStringLiteral("Avalon 1246");
        }
        QStringList lines;
        QStringList shownButtons;
        bool overview = false;
        QString heading;
        // The callback copies what the dialog shows into the locals, because the dialog is closed
        // when diagnostics() returns. Comparing outside also lets a failed check leave the test
        // itself, as QVERIFY inside a lambda leaves just the lambda.
        diagnostics(d, [&](QDialog *dialog) {
            lines = dialog->findChild<QPlainTextEdit *>()->toPlainText().split(QLatin1Char('\n'));
            shownButtons = buttonsOf(dialog);
            overview = dialog->findChild<QTableWidget *>(QStringLiteral("boardTable")) != nullptr;
            heading = labelsOf(dialog, QStringLiteral("heading")).value(0);
            QCOMPARE(dialog->windowTitle(), russian ? QStringLiteral("Диагностика") : QStringLiteral("Diagnostics"));
        });
        QVERIFY2(inOrder(lines, present), qPrintable(lines.join(QLatin1Char('\n'))));
        for (const QString &line : absent)
            QVERIFY2(!lines.contains(line), qPrintable(line));
        // A cell that shows nothing is left out; the Health and Boards columns never appear.
        for (const QString &line : lines) {
            QVERIFY2(!line.endsWith(QStringLiteral("    —")), qPrintable(line));
            QVERIFY2(!line.startsWith(QStringLiteral("Boards    ")), qPrintable(line));
        }
        QCOMPARE(shownButtons, buttons);
        QCOMPARE(overview, boards);
        QCOMPARE(heading, d.ip + QStringLiteral("   ·   ") + d.model);
    }

    void apiWrites_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<int>("apiSwitch");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("advice");
        const QString write = QStringLiteral(
            "LED and mining stop require write access. Stopping mining keeps the controller online.");
        // The switch has three states: 1 is on, 0 is off and -1 means it was not read. Off and not
        // read share the same advice but differ in the state text.
        QTest::newRow("on") << true << 1 << "API writes enabled" << "Individual commands depend on account permissions.";
        QTest::newRow("off") << true << 0 << "API writes disabled" << write;
        QTest::newRow("not read") << true << -1 << "API writes unverified" << write;
        // The stored switch says on, but an offline miner cannot confirm it, so the state falls
        // back to unverified and the advice turns to the connection.
        QTest::newRow("offline") << false << 1 << "API writes unverified"
                                 << "Check the connection first. Reading hashrate needs no write access.";
    }

    void apiWrites()
    {
        QFETCH(bool, online);
        QFETCH(int, apiSwitch);
        QFETCH(QString, state);
        QFETCH(QString, advice);
        open();
        Device d = whatsminer();
        d.online = online;
        d.apiSwitch = apiSwitch;
        diagnostics(d, [&](QDialog *dialog) {
            QVERIFY(labelsOf(dialog, QStringLiteral("field")).contains(state));
            QVERIFY(labelsOf(dialog, QStringLiteral("text")).contains(advice));
            // The password button must be present in all four rows, the offline one included, and
            // carry a true controlSetup property.
            QPushButton *change = buttonWith(dialog, QStringLiteral("Change password"));
            QVERIFY(change && change->property("controlSetup").toBool());
        });
    }

    void demoTooltip()
    {
        open();
        window().demo = true;
        diagnostics(whatsminer(), [&](QDialog *dialog) {
            QCOMPARE(buttonWith(dialog, QStringLiteral("Change password"))->toolTip(),
                     QStringLiteral("Unavailable in demo mode."));
        });
    }

    // Each button ends the dialog; what follows gets the reading that was shown.
    void followUps_data()
    {
        QTest::addColumn<QString>("button");  // empty: the window is closed
        QTest::addColumn<QString>("follows"); // the title of the window that opens next, empty for none
        QTest::newRow("log events") << "Log events" << "Error history";
        QTest::newRow("compare firmware") << "Compare firmware" << "Firmware";
        // The window that follows is not listed here: followUps() catches the password wizard
        // inside its own callback and knows it by object name, not by title.
        QTest::newRow("change password") << "Change password" << "";
        QTest::newRow("close") << "Close" << "";
        QTest::newRow("window closed") << "" << "";
    }

    void followUps()
    {
        QFETCH(QString, button);
        QFETCH(QString, follows);
        open();
        setLog("<pre id=\"syslog\">\n12-21 10:00:00 W btminer[812]: Code<warn>[2010]: Slot 1\n</pre>");
        // A real read of the simulator instead of whatsminer(), because the error history reads
        // the miner again and goes on only if the MAC is still the same.
        Device d = shown();
        QVERIFY(d.online && !d.mac.isEmpty());
        // A firmware text that no read of the simulator would return. When it arrives in the
        // recorded target, the comparison was given the reading on display and not a fresh one.
        d.firmware = QStringLiteral("as shown 20250101.10");
        QString wizard;
        QString heading;
        bool followed = false;
        whenModal([&](QWidget *modal) {
            if (!button.isEmpty()) {
                buttonWith(modal, button)->click();
            } else {
                modal->close();
            }
            // The wait for the wizard is set up from inside the first callback, before control
            // goes back to detail(), so the wizard is caught even if it opens before detail()
            // returns.
            if (button == QLatin1String("Change password")) {
                whenModal([&](QWidget *next) {
                    wizard = next->objectName();
                    qobject_cast<QDialog *>(next)->reject();
                });
            }
        });
        window().detail(d);
        if (!follows.isEmpty()) {
            followed = nextDialog(follows, [&](QDialog *dialog) { heading = labelsOf(dialog, "heading").value(0); });
            QVERIFY(followed);
            QCOMPARE(heading, d.ip + QStringLiteral("   ·   ") + d.model);
        }
        // Work started by a button may still be running when its window has closed. The panel log
        // and the targets are compared only after the window is idle, so that a late request would
        // be noticed.
        QVERIFY(until([&] { return !window().busy; }));
        // Both sides are booleans: the panel log must be empty for each button except Log events,
        // and must hold something for that one.
        QCOMPARE(luci->log().isEmpty(), button != QLatin1String("Log events"));
        if (button == QLatin1String("Compare firmware")) {
            QCOMPARE(fakeTargets().size(), 1);
            QCOMPARE(fakeTargets().first().firmware, d.firmware);
        } else {
            QVERIFY(fakeTargets().isEmpty());
        }
        if (button == QLatin1String("Change password"))
            QVERIFY(until([&] { return !wizard.isEmpty(); }));
        QCOMPARE(wizard, button == QLatin1String("Change password") ? QStringLiteral("controlWizard") : QString());
    }

    void errorHistory_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<int>("slowSlot"); // -1: no slow board
        QTest::addColumn<QString>("ethernet");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QVector<int>>("highlight");
        QTest::addColumn<QString>("copied");

        // The log runs from old to new and mixes kernel link messages with btminer events. Two
        // losses and one recovery feed the Ethernet note, the three Code lines feed the table. The
        // last of them names no slot.
        const QByteArray events = "<pre id=\"syslog\">\n"
                                  "12-21 09:00:00 kernel: eth0: link is down\n"
                                  "12-21 09:00:01 W btminer[812]: Code<warn>[2010]: Slot 0\n"
                                  "12-21 09:05:00 kernel: eth0: link is up\n"
                                  "12-21 09:06:00 E btminer[812]: Code<error>[580999]: Slot 1 chip 7\n"
                                  "12-21 10:00:00 kernel: eth0: link is down\n"
                                  "12-21 10:00:02 W btminer[812]: Code<warn>[0714]:\n"
                                  "</pre>";
        const QString ethernet = QStringLiteral("Ethernet   •   Link losses in log   2     Restorations   1\n"
                                                "First loss   12-21 09:00:00     Last loss   12-21 10:00:00     "
                                                "Last recovery   12-21 09:05:00");
        // Newest first, the reverse of the log. Slots count from 0 and the shown boards from 1, so
        // "Slot 1 chip 7" appears as № 2 with the text "Chip 7 error", and the event without a
        // slot gets a dash.
        const QStringList rows{"12-21 10:00:02|—|0714|Unstable network connection", "12-21 09:06:00|№ 2|580999|Chip 7 error",
                               "12-21 09:00:01|№ 1|2010|All pools unavailable"};
        // Slot 0 is slow and its event is the oldest, so the highlighted row is the last one,
        // index 2. In the copied text %1 stands for the model and firmware line and %2 for the
        // board summary; errorHistory() fills in both.
        QTest::newRow("events and link losses, slot 0 slow")
            << events << 0 << ethernet << rows << QVector<int>{2}
            << "%1\n%2\n" + ethernet
                   + "\n12-21 10:00:02    —    0714    Unstable network connection\n12-21 09:06:00    № 2    580999    "
                     "Chip 7 error\n12-21 09:00:01    № 1    2010    All pools unavailable";
        // Without a slow board there is no summary, but its line stays in the copied text as an
        // empty one, hence the two line breaks after %1.
        QTest::newRow("no slow board: an empty second line")
            << events << -1 << ethernet << rows << QVector<int>{} << "%1\n\n" + ethernet + "\n12-21 10:00:02    —    0714    "
                                                                     "Unstable network connection\n12-21 09:06:00    №"
                                                                     " 2    580999    Chip 7 error\n12-21 09:00:01    "
                                                                     "№ 1    2010    All pools unavailable";
        // One recovery without a loss is no reason for a note, so the copied text goes from the
        // board summary straight to the events. Slot 2 is slow and has the single event, which
        // puts the highlight on row 0.
        QTest::newRow("restorations only: no Ethernet note")
            << QByteArray("<pre id=\"syslog\">\n12-21 09:00:00 kernel: eth0: link is up\n"
                          "12-21 09:00:01 W btminer[812]: Code<warn>[2320]: Slot 2\n</pre>")
            << 2 << "" << QStringList{"12-21 09:00:01|№ 3|2320|Hashrate below expected"} << QVector<int>{0}
            << "%1\n%2\n12-21 09:00:01    № 3    2320    Hashrate below expected";
        // The log may also arrive in a textarea instead of a pre element. A kernel line counts for
        // the Ethernet note but is no table event, so the table is empty; the single loss is both
        // first and last, and the recovery shows a dash.
        QTest::newRow("a loss without recovery, no events")
            << QByteArray("<textarea id=\"syslog\">\n12-21 09:00:00 kernel: eth0: link is down\n</textarea>") << -1
            << "Ethernet   •   Link losses in log   1     Restorations   0\nFirst loss   12-21 09:00:00     Last loss   "
               "12-21 09:00:00     Last recovery   —"
            << QStringList{} << QVector<int>{} << "%1\n\nEthernet   •   Link losses in log   1     Restorations   0\nFirst "
                                                  "loss   12-21 09:00:00     Last loss   12-21 09:00:00     Last recovery   —";
    }

    void errorHistory()
    {
        QFETCH(QByteArray, page);
        QFETCH(int, slowSlot);
        QFETCH(QString, ethernet);
        QFETCH(QStringList, rows);
        QFETCH(QVector<int>, highlight);
        QFETCH(QString, copied);
        open();
        setLog(page);
        Device d = shown();
        // Slots 0 to 2 carry boards 1 to 3; one of them is slow.
        d.health.boards.clear();
        for (int slot = 0; slot < 3; ++slot) {
            // With slowSlot 0 board 1 alone is slow; with -1 no slot compares equal and all three
            // are normal. The slot is set explicitly because the log events are matched to boards
            // by it.
            MinerHealth::Board board = ScanTestKit::board(slot + 1, 30000, slot == slowSlot, 25);
            board.slot = slot;
            d.health.boards << board;
        }
        QStringList notices;
        QStringList tips;
        QStringList shownRows;
        QVector<int> marked;
        QString clipboard;
        QString copyText;
        QSize size;
        // Unlike detail(), this returns before its dialog opens. The window has to be busy at
        // once, and nextDialog() then waits for the result.
        window().minerHistory(d);
        QVERIFY(window().busy);
        QVERIFY(nextDialog(QStringLiteral("Error history"), [&](QDialog *dialog) {
            notices = labelsOf(dialog, QStringLiteral("notice"));
            tips = labelsOf(dialog, QStringLiteral("tip"));
            auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("eventTable"));
            shownRows = rowsOf(table);
            marked = highlightedRows(table);
            QCOMPARE(table->horizontalHeader()->sectionSize(0), 175);
            QCOMPARE(table->horizontalHeader()->sectionSize(1), 92);
            size = dialog->size();
            // Emptied first, so text copied by an earlier row cannot pass for this one's. The
            // button is kept in a pointer because the click changes its label to "Copied", after
            // which the old text would no longer find it.
            QApplication::clipboard()->clear();
            QPushButton *copy = buttonWith(dialog, QStringLiteral("Copy summary without addresses"));
            copy->click();
            clipboard = QApplication::clipboard()->text();
            copyText = copy->text();
        }));
        QCOMPARE(notices, ethernet.isEmpty() ? QStringList() : QStringList{ethernet});
        QCOMPARE(tips.first(), QStringLiteral("Up to 100 recent warnings and errors from btminer. Times use the miner "
                                              "clock. Some events may already be resolved."));
        QCOMPARE(tips.contains(QStringLiteral("No recognized events in the available log.")), rows.isEmpty());
        QCOMPARE(shownRows, rows);
        QCOMPARE(marked, highlight);
        QCOMPARE(size, QSize(810, 540));
        // replace() leaves a text without %2 alone, where a further arg() would warn about the
        // missing marker. The rows without a slow board have no %2.
        QCOMPARE(clipboard, QString(copied)
                                .replace(QStringLiteral("%1"), d.model + QStringLiteral("   ") + d.firmware)
                                .replace(QStringLiteral("%2"), window().boardSummary(d)));
        // The summary is meant to be passed on, so it must not contain the miner's address, its
        // MAC in either case, or the login name.
        QVERIFY(!clipboard.contains(d.ip) && !clipboard.contains(d.mac, Qt::CaseInsensitive));
        QVERIFY(!clipboard.contains(QStringLiteral("admin")));
        QCOMPARE(copyText, QStringLiteral("Copied"));
        // One login and one page, nothing else.
        QStringList paths;
        for (const Sim::LuciPanel::Entry &e : luci->log())
            paths << QString::fromLatin1(e.method + ' ' + e.path);
        // The first of the two requests is the login, whose path is left open here; the second
        // must be a GET of the log page.
        QCOMPARE(paths.size(), 2);
        QCOMPARE(paths.last(), QStringLiteral("GET ") + Sim::LuciPanel::logPath);
    }

    // The shown miner is read again first; a changed MAC ends the read before the panel.
    void changedMinerIsNotAsked()
    {
        open();
        setLog("<pre id=\"syslog\">\n</pre>");
        Device d = shown();
        // The simulator goes on answering with its own MAC, so the repeated read finds a different
        // device at this address than the one shown. The panel log must stay empty, which means
        // that no login was sent to it.
        d.mac = QStringLiteral("c40828000099");
        MessageCatcher answers;
        window().minerHistory(d);
        QVERIFY(until([&] { return !answers.texts.isEmpty() && !window().busy; }));
        QCOMPARE(answers.texts, QStringList{"Device or settings changed. Refresh first."});
        QCOMPARE(answers.icons.first(), QMessageBox::Warning);
        QVERIFY(luci->log().isEmpty());
    }

    void historyErrors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("text");
        // The status stays 0 here, so the panel works and it is the password that fails. In the
        // next row the login succeeds and the log page answers 500, which is reported as an
        // unsupported format.
        QTest::newRow("login refused") << 0 << "wrong" << "Login rejected. Check the Access profile.";
        QTest::newRow("server error") << 500 << "Panel-Pass1" << "Unsupported firmware settings format.";
    }

    void historyErrors()
    {
        QFETCH(int, status);
        QFETCH(QString, password);
        QFETCH(QString, text);
        open();
        setLog("<pre id=\"syslog\">\n</pre>", status);
        // Replaces the login that open() stored under the same brand key, so it has to come after
        // open().
        window().vault.logins.insert(QStringLiteral("WhatsMiner"), Login{QStringLiteral("admin"), password});
        MessageCatcher answers;
        window().minerHistory(shown());
        QVERIFY(until([&] { return !answers.texts.isEmpty() && !window().busy; }));
        QCOMPARE(answers.texts, QStringList{text});
    }

    void historyOnlyForWhatsMiner()
    {
        open();
        MessageCatcher answers;
        window().minerHistory(ScanTestKit::s19(minerIp, macText));
        QVERIFY(!window().busy);
        // The call must be refused without a word and without making the window busy. The short
        // wait gives a late message the chance to appear before the test concludes that there was
        // none.
        QTest::qWait(30);
        QVERIFY(answers.texts.isEmpty());
    }

    void firmwareView_data()
    {
        QTest::addColumn<int>("releases");
        QTest::addColumn<bool>("warning");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("notes");
        const QString install = QStringLiteral(
            "Installation in QuilBex is disabled. Verify the exact revision and upgrade path with the vendor, back up "
            "settings and verify the image signature. Use the official updater.");
        // The expected heights show how the table grows: 78 for one row and 112 for two make 34 a
        // row. Six rows would need 248, but the last case expects 180, the height of four, so a
        // longer table has to scroll.
        QTest::newRow("no release") << 0 << false << 78 << "No matching release notes are available.";
        QTest::newRow("one release, health warning") << 1 << true << 112 << "20260101.01    •    notes 1";
        QTest::newRow("five releases") << 5 << false << 180
                                       << "20260101.01    •    notes 1\n\n20260102.01    •    notes 2\n\n20260103.01    •  "
                                          "  notes 3\n\n20260104.01    •    notes 4\n\n20260105.01    •    notes 5";
    }

    void firmwareView()
    {
        QFETCH(int, releases);
        QFETCH(bool, warning);
        QFETCH(int, height);
        QFETCH(QString, notes);
        open();
        for (int i = 1; i <= releases; ++i)
            fakeResult().releases << release(i);
        Device d = whatsminer();
        // The outer blanks here and the tab in the hash board name test the display: the installed
        // row must read "H616 CB6_V10 HB 123", while the check still has to receive the strings
        // unchanged.
        d.platform = QStringLiteral(" H616 ");
        d.hashBoard = QStringLiteral("HB\t 123 ");
        // Index 1 is board 2. Making it slow gives the reading an active warning, which has to
        // appear in front of the installation notice.
        if (warning)
            d.health.boards[1] = ScanTestKit::board(2, 20000, true, 40);
        window().firmwareDialog(d);
        QVERIFY(window().busy);
        QStringList rows;
        QStringList notices;
        QStringList tips;
        QString shownNotes;
        QString vendorTip;
        int tableHeight = 0;
        QVERIFY(nextDialog(QStringLiteral("Firmware"), [&](QDialog *dialog) {
            auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("firmwareTable"));
            rows = rowsOf(table);
            tableHeight = table->height();
            notices = labelsOf(dialog, QStringLiteral("notice"));
            tips = labelsOf(dialog, QStringLiteral("tip"));
            shownNotes = dialog->findChild<QPlainTextEdit *>(QStringLiteral("releaseNotes"))->toPlainText();
            vendorTip = buttonWith(dialog, QStringLiteral("Vendor catalog"))->toolTip();
            QCOMPARE(dialog->size(), QSize(865, 570));
        }));
        QCOMPARE(fakeTargets().size(), 1);
        const Firmware::Target &target = fakeTargets().first();
        // Compared with the raw fields of d, blanks and tab included: tidying the hardware text
        // belongs to the table and must not alter what the catalog is asked about.
        QCOMPARE(QStringList({target.brand, target.model, target.platform, target.controlBoard, target.hashBoard,
                              target.firmware}),
                 QStringList({d.brand, d.model, d.platform, d.controlBoard, d.hashBoard, d.firmware}));
        // The installed firmware takes the first row and the releases follow in the order of the
        // result. The first is labelled "Latest listed" whatever its date, the later ones
        // "Listed".
        QCOMPARE(rows.size(), 1 + releases);
        QCOMPARE(rows.first(), QStringLiteral("Installed|20250101.10|H616 CB6_V10 HB 123|—"));
        if (releases) {
            QCOMPARE(rows.at(1), QStringLiteral("Latest listed|20260101.01|M30 series · H616 (CB6)|2026-01-01"));
            QCOMPARE(rows.last(), releases > 1 ? QStringLiteral("Listed|20260105.01|M30 series · H616 (CB6)|2026-01-05")
                                               : rows.at(1));
        }
        QCOMPARE(tableHeight, height);
        QCOMPARE(shownNotes, notes);
        // The verdict is a notice only when nothing is listed.
        QCOMPARE(notices.contains(QStringLiteral("verdict")), releases == 0);
        QCOMPARE(tips.contains(QStringLiteral("verdict")), releases > 0);
        const QString install = QStringLiteral(
            "Installation in QuilBex is disabled. Verify the exact revision and upgrade path with the vendor, back up "
            "settings and verify the image signature. Use the official updater.");
        // The health warning and the installation text form one notice, so the expected string
        // joins them. Without a warning the prefix is empty and the notice must be the
        // installation text alone.
        QVERIFY(notices.contains(
            (warning ? QStringLiteral("The miner has active warnings. Resolve the cause and verify startup first. ")
                     : QString())
            + install));
        QCOMPARE(vendorTip, VendorHosts::whatsminerPage);
    }

    void firmwareRefused_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("offline") << "offline";
        QTest::newRow("Avalon") << "avalon";
        QTest::newRow("demo") << "demo";
        QTest::newRow("scanning") << "scanning";
        QTest::newRow("busy") << "busy";
    }

    void firmwareRefused()
    {
        QFETCH(QString, state);
        open();
        Device d = whatsminer();
        // One state is wrong in each row, so each condition has to refuse on its own. In the busy
        // row the flag is set before the call, as if other work were running.
        d.online = state != QLatin1String("offline");
        if (state == QLatin1String("avalon"))
            d.brand = QStringLiteral("Avalon");
        window().demo = state == QLatin1String("demo");
        window().scanning = state == QLatin1String("scanning");
        window().busy = state == QLatin1String("busy");
        window().firmwareDialog(d);
        QTest::qWait(30);
        QVERIFY(fakeTargets().isEmpty());
        // The refused call must leave the flag as it was: it may neither set it in the other rows
        // nor clear it when other work holds it.
        QCOMPARE(window().busy, state == QLatin1String("busy"));
        window().scanning = window().busy = false;
    }

    // The catalog read over HTTPS from the simulated service, through the window's seam.
    void catalogThroughTheDialog()
    {
        open(true);
        QTemporaryDir keys;
        const QString ca = keys.filePath(QStringLiteral("authority.pem"));
        // The catalog's certificate comes from an authority made for the test, so the HTTPS client
        // gets its PEM file through the endpoint. The temporary directory has to live until the
        // check is done.
        QVERIFY(TestKit::writeFile(ca, catalog->authorityPem()));
        const QByteArray body = TestKit::readFile(QStringLiteral(QUILBEX_SOURCE_DIR "/tests/data/firmware/catalog.json"));
        QVERIFY(!body.isEmpty());
        catalog->setSettings({200, body, Sim::CatalogServer::none});
        catalog->clearLog();
        const Firmware::detail::Endpoint endpoint{QStringLiteral("catalog.quilbex.test"), 443, catalogIp, ca};
        // Replaces the fake that open() installed. The endpoint is captured by value because the
        // window keeps this function until cleanup() discards it, after the locals of this test
        // are gone.
        window().checkFirmware = [endpoint](const Firmware::Target &target, bool russian) {
            return Firmware::detail::check(target, russian, endpoint);
        };
        Device d = whatsminer();
        d.model = QStringLiteral("M30S++_VH60");
        // The expectation is computed from the same bytes the service sends, so this test covers
        // the transport and the display, not the comparison rules, and the catalog file can change
        // without edits here. At least one release must match, since the first one is read below.
        const Firmware::Result expected = Firmware::detail::compare(
            {d.brand, d.model, d.platform, d.controlBoard, d.hashBoard, d.firmware}, body, true);
        QVERIFY(!expected.releases.isEmpty());
        window().firmwareDialog(d);
        QStringList rows;
        QStringList texts;
        QVERIFY(nextDialog(QStringLiteral("Прошивки"), [&](QDialog *dialog) {
            rows = rowsOf(dialog->findChild<QTableWidget *>(QStringLiteral("firmwareTable")));
            texts = labelsOf(dialog, QStringLiteral("tip"));
        }));
        QCOMPARE(catalog->log().size(), 1);
        QCOMPARE(rows.size(), 1 + expected.releases.size());
        QCOMPARE(rows.at(1), QStringLiteral("Последняя в каталоге|") + expected.releases.first().version + '|'
                                 + expected.releases.first().series + '|' + expected.releases.first().date);
        QVERIFY(texts.contains(expected.message));
    }

    // The reference typed, the file chosen, the message over the dialog; nothing of it is kept.
    void imageCheck_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("content"); // null: no file is asked for
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("icon");
        // The reference that a file with the content abc must match. The mismatch row uses abd, a
        // difference of one letter.
        const QString abc = QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        const int warning = QMessageBox::Warning;
        const QString digits = QStringLiteral("Expected 64 hexadecimal digits.");
        QTest::newRow("matches") << abc << QByteArray("abc")
                                 << "SHA-256 matches. Signature and compatibility checks are still required."
                                 << int(QMessageBox::Information);
        QTest::newRow("upper case with blanks") << "  " + abc.toUpper() + " \t" << QByteArray("abc")
                                                << "SHA-256 matches. Signature and compatibility checks are still required."
                                                << int(QMessageBox::Information);
        QTest::newRow("mismatch") << abc << QByteArray("abd") << "SHA-256 mismatch. Do not use this image." << warning;
        // Empty but not null, so the file dialog is still expected and the refusal comes from the
        // size of the file. The rows with a default QByteArray are null: their reference is
        // refused before a file is asked for.
        QTest::newRow("empty file") << abc << QByteArray("") << "Check the file. Expected 1 byte to 512 MB." << warning;
        QTest::newRow("63 digits") << abc.left(63) << QByteArray() << digits << warning;
        QTest::newRow("65 digits") << abc + 'a' << QByteArray() << digits << warning;
        QTest::newRow("not hexadecimal") << abc.left(63) + 'g' << QByteArray() << digits << warning;
        // Blanks around the reference are accepted, but one inside is not removed: 32 digits, a
        // blank and 32 more make 65 characters, which are refused although all 64 digits are
        // there.
        QTest::newRow("blank inside") << abc.left(32) + ' ' + abc.mid(32) << QByteArray() << digits << warning;
    }

    void imageCheck()
    {
        QFETCH(QString, typed);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QFETCH(int, icon);
        open();
        const QString path = content.isNull() ? QString() : fileOf(QStringLiteral("image.bin"), content);
        window().firmwareDialog(whatsminer());
        bool asked = false;
        QString caption;
        MessageCatcher answers;
        QVERIFY(nextDialog(QStringLiteral("Firmware"), [&](QDialog *dialog) {
            InputAnswer reference(typed);
            // The file dialog, when the reference passed.
            QTimer chooserPoll;
            chooserPoll.setInterval(5);
            // The file dialog opens while click() below is still running, so nothing after the
            // click could answer it. A timer started beforehand keeps firing in the nested event
            // loop and picks the chooser up once it is visible.
            connect(&chooserPoll, &QTimer::timeout, dialog, [&] {
                auto *chooser = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
                if (!chooser || !chooser->isVisible())
                    return;
                // Stopped before the dialog is accepted, so that a later tick cannot answer it a
                // second time.
                chooserPoll.stop();
                asked = true;
                caption = chooser->windowTitle();
                chooser->selectFile(path);
                // QFileDialog declares accept() as protected, while it is public in QDialog. The
                // call is virtual and still reaches the file dialog's own version.
                static_cast<QDialog *>(chooser)->accept();
            });
            chooserPoll.start();
            buttonWith(dialog, QStringLiteral("Verify file SHA-256"))->click();
            QVERIFY(reference.shown);
            QCOMPARE(reference.title, QStringLiteral("SHA-256"));
            QCOMPARE(reference.initial, QString());
        }));
        // A refused reference must end the check before the chooser opens; an accepted one must
        // lead to it.
        QCOMPARE(asked, !content.isNull());
        if (asked)
            QCOMPARE(caption, QStringLiteral("Choose local image"));
        QCOMPARE(answers.texts, QStringList{message});
        QCOMPARE(int(answers.icons.first()), icon);
        // The message stands over the firmware dialog, not over the main window behind it.
        QCOMPARE(answers.owners, QStringList{QStringLiteral("Firmware")});
        // Neither the reference, the file nor the digest reaches the settings or the log.
        window().settings.sync();
        // sync() has just written pending settings to disk, so the file shows what would remain
        // after the program ends. The first 16 characters, trimmed and in lower case, are enough
        // to recognize the reference in the rows with blanks or capitals too.
        const QByteArray stored = TestKit::readFile(f.settingsFile());
        QVERIFY(!stored.contains(typed.trimmed().left(16).toLower().toLatin1()));
        QVERIFY(!stored.contains("image.bin"));
        QVERIFY(window().settings.value(QStringLiteral("events/en")).toStringList().isEmpty());
    }

    void screenshots_data() { languageRows(); }

    void screenshots()
    {
        QFETCH(bool, russian);
        open(russian);
        window().show();
        window().resize(1366, 768);
        QVERIFY(QTest::qWaitForWindowExposed(&window()));
        QStringList cut;
        int shots = 0;
        // Waits until the dialog is exposed, as one that is not yet on screen has no finished
        // picture to save. Cut texts and saved shots are collected and judged at the end, so a cut
        // label in the first dialog does not prevent the other two shots.
        const auto shoot = [&](QDialog *dialog, const QString &name) {
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            cut << cutTexts(dialog);
            shots += saveScreenshot(dialog, name, russian);
        };

        Device d = whatsminer();
        // A slow board, an event without a text and a recorded sample give the diagnostics picture
        // something to show in each of these parts.
        d.health.boards[1] = ScanTestKit::board(2, 22000, true, 33.3);
        d.health.events = {{QStringLiteral("714"), QStringLiteral("12-21 10:00:00"), QString()}};
        window().recordSample(d);
        diagnostics(d, [&](QDialog *dialog) { shoot(dialog, QStringLiteral("diagnostics")); });

        setLog("<pre id=\"syslog\">\n12-21 09:00:00 kernel: eth0: link is down\n"
               "12-21 09:00:01 W btminer[812]: Code<warn>[2010]: Slot 0\n12-21 09:05:00 kernel: eth0: link is up\n"
               "12-21 09:06:00 E btminer[812]: Code<error>[580999]: Slot 1 chip 7\n</pre>");
        window().minerHistory(shown());
        QVERIFY(nextDialog(russian ? QStringLiteral("История ошибок") : QStringLiteral("Error history"),
                           [&](QDialog *dialog) { shoot(dialog, QStringLiteral("error-history")); }));
        // firmwareDialog() refuses to start while the window is busy, so the history has to finish
        // completely first.
        QVERIFY(until([&] { return !window().busy; }));

        fakeResult().message = russian ? QStringLiteral("В каталоге есть более новая сборка для серии и контроллера.")
                                       : QStringLiteral("The catalog lists a newer build for this series and controller.");
        // The newer release comes first, because the table labels the first entry as the latest.
        fakeResult().releases = {release(2), release(1)};
        window().firmwareDialog(d);
        QVERIFY(nextDialog(russian ? QStringLiteral("Прошивки") : QStringLiteral("Firmware"),
                           [&](QDialog *dialog) { shoot(dialog, QStringLiteral("firmware")); }));
        // One for each dialog. A dialog that was never exposed leaves shoot() early and makes the
        // count fall short.
        QCOMPARE(shots, 3);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(", "))));
    }
};

QUILBEX_SCREENSHOT_TEST_MAIN(TestInsights)
#include "test_insights.moc"
