/*
 * Drives the per-device actions menu of the main window and the dialogs, checks and stored values
 * behind it, with made-up miners instead of real ones. A typical test stores settings, opens the
 * window, puts devices in its table, selects rows, and then opens the menu or calls a window
 * method directly. Menus and dialogs are answered by handlers that have to be armed before the
 * call that opens them, since their results are checked once that call has returned. Data tables
 * supply the devices, the window state and the exact texts expected, in English and Russian. One
 * test replaces the made-up readings with simulated miners on a loopback address and a fake
 * network table.
 */
#include "devicecheck.h"
#include "devicetable.h"
#include "fakereader.h"
#include "firstrunkit.h"
#include "nettables.h"
#include "pools.h"
#include "scantestkit.h"
#include "simulator.h"
#include "telemetryread.h"
#include "testkit.h"
#include "windowtestkit.h"
#include "xvfbkit.h"

#include <QAction>
#include <QDesktopServices>
#include <QHostAddress>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTableWidget>
#include <QtTest>

#include <linux/neighbour.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

// addColumn and QFETCH carry table cells through Qt's meta-type system, so the device list has to
// be known to it.
Q_DECLARE_METATYPE(QVector<Device>)

namespace {

// The default address and MAC are also spelled out in settings keys, login keys and dialog texts
// further down, such as minerNotes/aabbcc000005 and MAC/AABBCC000005. Changing a default here
// means changing those literals too.
Device antminer(const QString &ip = QStringLiteral("10.0.0.5"), const QString &mac = QStringLiteral("aabbcc000005"))
{
    return ScanTestKit::s19(ip, mac);
}

// An Antminer that reports neither power nor a work mode.
Device modeless()
{
    Device d = antminer();
    // A value of -1 stands for no power reported, which is what enables the wattmeter entry. 0
    // would count as a report and disable it.
    d.watts = -1;
    d.mode.clear();
    return d;
}

// Starts from the same sample as antminer() and overrides brand, model and API fields. Version
// 2.0.5 with the switch at 1 is the case in which the menu offers both the API profile and the LED
// location; the menu rows below derive the other cases from it.
Device whatsminer(const QString &ip = QStringLiteral("10.0.0.7"), const QString &mac = QStringLiteral("c40828000007"))
{
    Device d = ScanTestKit::s19(ip, mac);
    d.brand = QStringLiteral("WhatsMiner");
    d.model = QStringLiteral("WhatsMiner M30S++");
    d.apiVersion = QStringLiteral("2.0.5");
    d.apiSwitch = 1;
    return d;
}

// The menu's entries as shown: the text, in brackets when disabled; "-" for a separator.
QStringList entriesOf(const QMenu *menu)
{
    QStringList shown;
    const QList<QAction *> actions = menu->actions();
    // The brackets make the enabled state part of the compared text, so one list comparison checks
    // wording, order, separators and state together.
    for (const QAction *action : actions)
        shown << (action->isSeparator() ? QStringLiteral("-")
                  : action->isEnabled() ? action->text()
                                        : QLatin1Char('(') + action->text() + QLatin1Char(')'));
    return shown;
}

// Matches the full text exactly and returns the first hit, enabled or not, or null when there is
// none. The caller has to check for null before triggering.
QAction *entry(const QMenu *menu, const QString &text)
{
    const QList<QAction *> actions = menu->actions();
    for (QAction *action : actions)
        if (action->text() == text)
            return action;
    return nullptr;
}

// Catches the URLs the program hands to the desktop instead of a browser.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    // URL handlers are registered for the whole process and per scheme, so both schemes are taken
    // over. The catcher has to exist before the menu entry is triggered.
    UrlCatcher()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
    }
    ~UrlCatcher() override
    {
        // Gives both schemes back to the desktop, so a later test does not inherit this catcher's
        // handlers.
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }
    QList<QUrl> urls;

public slots:
    // Qt invokes this by the name given in the constructor, so it has to stay a slot called open
    // that takes a QUrl.
    void open(const QUrl &url) { urls << url; }
};

// The entries without the diagnostics, log events and firmware comparison that open every menu
// (their own rules are checked in the insight dialogs' tests and by the first entry here).
QStringList withoutInsights(const QStringList &entries)
{
    // Both languages share one list, so callers need not say which language the menu was opened
    // in. A new or renamed diagnostics entry has to be added here, or it turns up in the lists the
    // other tests compare.
    static const QStringList insights{"Boards and diagnostics", "Device log events", "Compare firmware",
                                      "Платы и диагностика", "Ошибки из журнала ASIC", "Сравнить прошивки"};
    QStringList rest;
    for (const QString &entry : entries) {
        // Only this copy loses its brackets. "(Compare firmware)" has 18 characters, and mid(1,
        // 16) leaves "Compare firmware", which is in the list. Entries that are kept go into the
        // result unchanged, with their brackets.
        QString text = entry;
        if (text.startsWith(QLatin1Char('(')))
            text = text.mid(1, text.size() - 2);
        if (!insights.contains(text))
            rest << entry;
    }
    return rest;
}

// Only the diagnostics, log events and firmware comparison entries, in menu order.
QStringList onlyInsights(const QStringList &entries)
{
    // Works as the complement of withoutInsights, so the list of names exists once. Separators and
    // ordinary entries are found in the rest and drop out, while disabled diagnostics entries keep
    // their brackets.
    const QStringList rest = withoutInsights(entries);
    QStringList insights;
    for (const QString &entry : entries)
        if (!rest.contains(entry))
            insights << entry;
    return insights;
}

} // namespace

// Qt Test runs the private slots as tests and pairs a slot with the one of the same name plus
// _data, which fills its table. init and cleanup run around each table row. The helpers above the
// slots section are plain methods, so they are not run as tests.
class TestDeviceActions : public QObject {
    Q_OBJECT

    WindowFixture f;
    // Filled only by the sameDevice test. It is a member so that cleanup can destroy it even when
    // a check fails and the test returns early.
    std::unique_ptr<Sim::Simulator> sim;

    // Stores the language and the setup flag before the window is created. Tests that need other
    // values to be there from the start store them before calling this; values written afterwards
    // go through the window's own settings.
    void open(bool russian = false)
    {
        f.set(QStringLiteral("setup"), true);
        f.set(QStringLiteral("lang"), russian ? QStringLiteral("ru") : QStringLiteral("en"));
        f.open();
        QVERIFY(f.window->table);
    }

    // Dereferences the window, so it is valid only after open() and until cleanup discards the
    // window.
    Window &window() { return *f.window; }

    // Shows the devices and selects the rows of the addresses given, in that order.
    void show(const QVector<Device> &list, const QStringList &selection)
    {
        // The order matters: the list is replaced, the table is refreshed from it, and only then
        // can rows be found by address and selected. An empty selection leaves the choice of row
        // to the test.
        window().devices = list;
        window().refresh(false);
        selectRows(window(), selection);
    }

    // Looks the row up by its displayed address, so a test does not depend on the order in which
    // the table shows the devices. Returns -1 when no row has the address.
    int rowOf(const QString &ip)
    {
        for (int row = 0; row < window().table->rowCount(); ++row)
            if (window().table->item(row, DeviceTable::ip)->text() == ip)
                return row;
        return -1;
    }

    // Right-clicks the row of the address; the menu's entries, or nothing when none opened.
    QStringList rightClick(const QString &ip)
    {
        // The handler writes into this list by reference and closes the menu, so the list is
        // filled by the time the result is read.
        QStringList shown;
        const auto opened = whenMenu([&shown](QMenu *menu) {
            shown = entriesOf(menu);
            menu->close();
        });
        // For a table, the context menu signal carries viewport coordinates, and visualItemRect
        // returns the same kind, so the centre of the cell can be passed on without mapping.
        // Emitting the signal stands in for a real mouse click.
        const QRect cell = window().table->visualItemRect(window().table->item(rowOf(ip), DeviceTable::ip));
        emit window().table->customContextMenuRequested(cell.center());
        QCoreApplication::processEvents();
        // When no menu opened, the result is the single entry "no menu". It cannot be mistaken for
        // an empty menu and differs from the lists the tests expect.
        return *opened ? shown : QStringList{QStringLiteral("no menu")};
    }

    // Opens the menu for the selection and chooses the entry with the text.
    void choose(const QString &text)
    {
        // The entry is triggered from inside the menu handler, so whatever is to answer a dialog,
        // such as InputAnswer or whenModal, has to be set up before choose() is called. The text
        // has to be in the language the window was opened with.
        const auto opened = whenMenu([text](QMenu *menu) {
            QAction *action = entry(menu, text);
            QVERIFY2(action, qPrintable(text));
            action->trigger();
            menu->close();
        });
        window().actions(QPoint(40, 40));
        QVERIFY(*opened);
    }

    // An invalid result means the key does not exist, which the tests use to tell a removed value
    // from an empty one.
    QVariant stored(const QString &key) const { return f.saved(key); }

private slots:
    void init() { f.fresh(); }

    void cleanup()
    {
        // Objects handed to deleteLater are destroyed here, while the window still exists. These
        // events are asked for by type because an ordinary processEvents call outside a running
        // event loop does not deliver them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        f.discard();
        sim.reset();
        // The network provider is global. Putting an empty one back keeps the fake route and
        // neighbour table of sameDevice out of the tests that follow.
        Platform::setNetProvider({});
    }

    // Each row gives the whole menu, apart from the diagnostics entries, for one combination of
    // devices, selection and window state. Brackets in the expected lists mean that the entry is
    // shown but disabled; an entry that is missing from a list must not be shown at all.
    void menuEntries_data()
    {
        QTest::addColumn<QVector<Device>>("list");
        QTest::addColumn<QStringList>("selection");
        QTest::addColumn<QString>("state"); // "", "demo", "led"; "replaced": another MAC recorded for the first
        QTest::addColumn<QStringList>("expected");

        const Device s19 = antminer();
        // The next three devices differ only in their power value: -1 for none, 0 and NaN. Only -1
        // enables the wattmeter entry; both others count as an answer from the miner.
        Device unpowered = antminer();
        unpowered.watts = -1;
        Device zero = antminer();
        zero.watts = 0;
        // NaN is neither below nor above zero, so a comparison written the other way round could
        // put it on the wrong side. The row fixes the outcome: the entry stays disabled.
        Device nan = antminer();
        nan.watts = std::numeric_limits<double>::quiet_NaN();
        Device offline = antminer();
        offline.online = false;
        // Without a power value the wattmeter entry would be enabled on an online miner, so its
        // brackets in the offline row come from being offline.
        offline.watts = -1;
        const Device wm = whatsminer();
        Device avalon = antminer();
        avalon.brand = QStringLiteral("Avalon");
        const QStringList ip{s19.ip};

        QTest::newRow("Antminer reporting power") << QVector<Device>{s19} << ip << QString()
                                                  << QStringList{"Scan only this ASIC", "Location / note",
                                                                 "(Wattmeter reading)", "Open web panel", "-", "Check access", "Login for this ASIC", "Work mode", "Edit pools", "Locate ASIC  •  LED for 3 minutes", "-", "Reboot selected…"};
        QTest::newRow("no power reported") << QVector<Device>{unpowered} << ip << QString()
                                           << QStringList{"Scan only this ASIC", "Location / note", "Wattmeter reading",
                                                          "Open web panel", "-", "Check access", "Login for this ASIC", "Work mode", "Edit pools", "Locate ASIC  •  LED for 3 minutes", "-", "Reboot selected…"};
        QTest::newRow("0 W reported") << QVector<Device>{zero} << ip << QString()
                                      << QStringList{"Scan only this ASIC", "Location / note", "(Wattmeter reading)",
                                                     "Open web panel", "-", "Check access", "Login for this ASIC", "Work mode", "Edit pools", "Locate ASIC  •  LED for 3 minutes", "-", "Reboot selected…"};
        QTest::newRow("NaN W") << QVector<Device>{nan} << ip << QString()
                               << QStringList{"Scan only this ASIC", "Location / note", "(Wattmeter reading)",
                                              "Open web panel", "-", "Check access", "Login for this ASIC", "Work mode", "Edit pools", "Locate ASIC  •  LED for 3 minutes", "-", "Reboot selected…"};
        QTest::newRow("offline") << QVector<Device>{offline} << ip << QString()
                                 << QStringList{"Scan only this ASIC", "Location / note", "(Wattmeter reading)",
                                                "(Open web panel)", "-", "(Check access)", "(Login for this ASIC)", "(Work mode)", "(Edit pools)", "(Locate ASIC  •  LED for 3 minutes)", "-", "(Reboot selected…)"};
        // The selection is given in the opposite order to the list. With two miners, only checking
        // access, editing pools and rebooting stay enabled; the entries for a single device are
        // shown in brackets.
        QTest::newRow("two selected") << QVector<Device>{s19, wm} << QStringList{wm.ip, s19.ip} << QString()
                                      << QStringList{"(Scan only this ASIC)", "(Location / note)",
                                                     "(Wattmeter reading)", "(Open web panel)", "-", "Check access", "(Login for this ASIC)", "(Work mode)", "Edit pools", "(Locate ASIC  •  LED for 3 minutes)", "-", "Reboot selected…"};
        QTest::newRow("LED location active") << QVector<Device>{unpowered} << ip << QStringLiteral("led")
                                             << QStringList{"(Scan only this ASIC)", "Location / note",
                                                            "Wattmeter reading", "Open web panel", "-", "Check access", "Login for this ASIC", "Work mode", "Edit pools", "(Locate ASIC  •  LED for 3 minutes)", "-", "(Reboot selected…)"};
        QTest::newRow("demo") << QVector<Device>{unpowered} << ip << QStringLiteral("demo")
                              << QStringList{"(Scan only this ASIC)", "(Location / note)", "(Wattmeter reading)",
                                             "(Open web panel)", "-", "(Check access)", "(Login for this ASIC)", "(Work mode)", "(Edit pools)", "(Locate ASIC  •  LED for 3 minutes)", "-", "(Reboot selected…)"};
        // The brand alone takes away access, login, mode, pools, LED and reboot. Scanning, the
        // note and the web panel remain.
        QTest::newRow("Avalon") << QVector<Device>{avalon} << ip << QString()
                                << QStringList{"Scan only this ASIC", "Location / note", "(Wattmeter reading)",
                                               "Open web panel", "-", "(Check access)", "(Login for this ASIC)", "(Work mode)", "(Edit pools)", "(Locate ASIC  •  LED for 3 minutes)", "-",
                                               "(Reboot selected…)"};
        // Two things change against API 2: the API profile entry disappears, and the LED entry
        // gets another text that names the disabled writes. The brackets around that text come
        // from the disabled state and are not part of the label.
        Device v3 = wm;
        v3.apiVersion = QStringLiteral("3.0.1");
        v3.apiSwitch = 0;
        // Clears both the MAC and the API version. The login and API profile entries for this one
        // device are then still listed but disabled, while password, mode and pools stay
        // available.
        Device noMac = wm;
        noMac.mac.clear();
        noMac.apiVersion.clear();
        const QStringList wmIp{wm.ip};
        QTest::newRow("WhatsMiner API 2") << QVector<Device>{wm} << wmIp << QString()
                                          << QStringList{"Scan only this ASIC", "Location / note", "(Wattmeter reading)",
                                                         "Open web panel", "-", "Check access", "Change password",
                                                         "Login for this ASIC", "API profile for this ASIC", "Work mode",
                                                         "Edit pools", "Locate ASIC  •  LED for 3 minutes", "-", "Reboot selected…"};
        QTest::newRow("WhatsMiner API 3, writes off")
            << QVector<Device>{v3} << wmIp << QString()
            << QStringList{"Scan only this ASIC", "Location / note", "(Wattmeter reading)", "Open web panel", "-",
                           "Check access", "Change password", "Login for this ASIC", "Work mode", "Edit pools",
                           "(LED  •  API writes disabled)", "-", "Reboot selected…"};
        // The accept entry appears right after the separator and pushes the others down. The rest
        // of the menu is the same as for a miner that matches its record.
        const QStringList accepting{"Scan only this ASIC", "Location / note", "(Wattmeter reading)", "Open web panel", "-",
                                    "Accept this miner at this address", "Check access", "Login for this ASIC",
                                    "Work mode", "Edit pools", "Locate ASIC  •  LED for 3 minutes", "-",
                                    "Reboot selected…"};
        QTest::newRow("another miner at the address") << QVector<Device>{s19} << ip << "replaced" << accepting;
        QTest::newRow("another miner at the address, demo")
            << QVector<Device>{unpowered} << ip << "replaced demo"
            << QStringList{"(Scan only this ASIC)", "(Location / note)", "(Wattmeter reading)", "(Open web panel)", "-",
                           "(Accept this miner at this address)", "(Check access)", "(Login for this ASIC)",
                           "(Work mode)", "(Edit pools)", "(Locate ASIC  •  LED for 3 minutes)", "-",
                           "(Reboot selected…)"};
        // Without a MAC in the reading the accept entry is still listed but disabled, as is the
        // login entry that belongs to the one device.
        Device macless = s19;
        macless.mac.clear();
        QTest::newRow("another miner at the address, no MAC read")
            << QVector<Device>{macless} << ip << "replaced"
            << QStringList{"Scan only this ASIC", "Location / note", "(Wattmeter reading)", "Open web panel", "-",
                           "(Accept this miner at this address)", "Check access", "(Login for this ASIC)", "Work mode",
                           "Edit pools", "Locate ASIC  •  LED for 3 minutes", "-", "Reboot selected…"};
        // An offline miner gets no accept entry at all, not even a disabled one, although another
        // MAC is recorded for its address.
        Device lost = offline;
        QTest::newRow("offline, another MAC recorded")
            << QVector<Device>{lost} << ip << "replaced"
            << QStringList{"Scan only this ASIC", "Location / note", "(Wattmeter reading)", "(Open web panel)", "-",
                           "(Check access)", "(Login for this ASIC)", "(Work mode)", "(Edit pools)",
                           "(Locate ASIC  •  LED for 3 minutes)", "-", "(Reboot selected…)"};
        // Accepting is an entry for a single selection: with two rows it is left out even though
        // the first device does not match its record.
        QTest::newRow("two selected, the first at another's address")
            << QVector<Device>{s19, wm} << QStringList{s19.ip, wm.ip} << "replaced"
            << QStringList{"(Scan only this ASIC)", "(Location / note)", "(Wattmeter reading)", "(Open web panel)", "-",
                           "Check access", "(Login for this ASIC)", "(Work mode)", "Edit pools",
                           "(Locate ASIC  •  LED for 3 minutes)", "-", "Reboot selected…"};
        QTest::newRow("WhatsMiner without MAC or API version")
            << QVector<Device>{noMac} << wmIp << QString()
            << QStringList{"Scan only this ASIC", "Location / note", "(Wattmeter reading)", "Open web panel", "-",
                           "Check access", "Change password", "(Login for this ASIC)", "(API profile for this ASIC)",
                           "Work mode", "Edit pools", "Locate ASIC  •  LED for 3 minutes", "-", "Reboot selected…"};
    }

    void menuEntries()
    {
        QFETCH(QVector<Device>, list);
        QFETCH(QStringList, selection);
        QFETCH(QString, state);
        QFETCH(QStringList, expected);
        // The window comes first because the next steps write to its settings and fields. The
        // recorded MAC is in place before show() refreshes the table.
        open();
        if (state.startsWith(QLatin1String("replaced")))
            window().settings.setValue("inventory/" + list.first().ip + "/mac", QStringLiteral("aabbcc0000ff"));
        show(list, selection);
        // The state text is read from both ends: "replaced demo" starts with "replaced" and ends
        // with "demo", so that row gets the foreign MAC and demo mode together.
        window().demo = state.endsWith(QLatin1String("demo"));
        if (state == QLatin1String("led"))
            window().ledTarget.ip = QStringLiteral("10.0.0.9"); // never contacted: only the menu opens
        QStringList shown;
        const auto opened = whenMenu([&shown](QMenu *menu) {
            shown = entriesOf(menu);
            menu->close();
        });
        window().actions(QPoint(30, 30));
        QVERIFY(*opened);
        // The diagnostics entry has to come first. contains() also accepts it in brackets, as with
        // two selected rows, and value(0) gives an empty string for an empty menu, so the check
        // fails instead of reading past the end.
        QVERIFY(shown.value(0).contains(QStringLiteral("Boards and diagnostics")));
        QCOMPARE(withoutInsights(shown), expected);
    }

    // The diagnostics entries by selection, brand, MAC and demo mode, in both languages.
    void insightEntries_data()
    {
        QTest::addColumn<QVector<Device>>("list");
        QTest::addColumn<QStringList>("selection");
        QTest::addColumn<bool>("demo");
        QTest::addColumn<bool>("russian");
        QTest::addColumn<QStringList>("expected");

        const Device s19 = antminer();
        Device offline = antminer();
        offline.online = false;
        Device avalon = antminer();
        avalon.brand = QStringLiteral("Avalon");
        const Device wm = whatsminer();
        Device noMac = wm;
        noMac.mac.clear();
        // A second WhatsMiner, so that a selection of two miners of the same brand can be tested
        // as well as a mixed one.
        const Device wm2 = whatsminer(QStringLiteral("10.0.0.8"), QStringLiteral("c40828000008"));
        const QStringList ip{s19.ip};
        const QStringList wmIp{wm.ip};

        QTest::newRow("Antminer") << QVector<Device>{s19} << ip << false << false
                                  << QStringList{"Boards and diagnostics", "Compare firmware"};
        QTest::newRow("offline Antminer") << QVector<Device>{offline} << ip << false << false
                                          << QStringList{"Boards and diagnostics", "(Compare firmware)"};
        // Looking at the boards needs neither a supported brand nor, in the rows around this one,
        // an online miner or real data. The firmware comparison is disabled in each of these
        // cases.
        QTest::newRow("Avalon") << QVector<Device>{avalon} << ip << false << false
                                << QStringList{"Boards and diagnostics", "(Compare firmware)"};
        QTest::newRow("Antminer in demo") << QVector<Device>{s19} << ip << true << false
                                          << QStringList{"Boards and diagnostics", "(Compare firmware)"};
        QTest::newRow("two selected") << QVector<Device>{s19, wm} << QStringList{wm.ip, s19.ip} << false << false
                                      << QStringList{"(Boards and diagnostics)", "(Compare firmware)"};
        QTest::newRow("WhatsMiner") << QVector<Device>{wm} << wmIp << false << false
                                    << QStringList{"Boards and diagnostics", "Device log events", "Compare firmware"};
        // The log events entry depends on the MAC, while the firmware comparison does not. Demo
        // mode, in the next row, disables both.
        QTest::newRow("WhatsMiner without MAC")
            << QVector<Device>{noMac} << wmIp << false << false
            << QStringList{"Boards and diagnostics", "(Device log events)", "Compare firmware"};
        QTest::newRow("WhatsMiner in demo")
            << QVector<Device>{wm} << wmIp << true << false
            << QStringList{"Boards and diagnostics", "(Device log events)", "(Compare firmware)"};
        // With two miners the log events entry is not listed at all, even when both are of the
        // brand that has it. The other two entries stay visible in brackets.
        QTest::newRow("two WhatsMiners") << QVector<Device>{wm, wm2} << QStringList{wm.ip, wm2.ip} << false << false
                                         << QStringList{"(Boards and diagnostics)", "(Compare firmware)"};
        QTest::newRow("WhatsMiner, Russian")
            << QVector<Device>{wm} << wmIp << false << true
            << QStringList{"Платы и диагностика", "Ошибки из журнала ASIC", "Сравнить прошивки"};
    }

    void insightEntries()
    {
        QFETCH(QVector<Device>, list);
        QFETCH(QStringList, selection);
        QFETCH(bool, demo);
        QFETCH(bool, russian);
        QFETCH(QStringList, expected);
        open(russian);
        show(list, selection);
        // Demo mode is switched on after the devices are shown, so the table still holds the
        // devices of the row.
        window().demo = demo;
        QStringList shown;
        const auto opened = whenMenu([&shown](QMenu *menu) {
            shown = entriesOf(menu);
            menu->close();
        });
        window().actions(QPoint(30, 30));
        QVERIFY(*opened);
        QCOMPARE(onlyInsights(shown), expected);
    }

    // Runs the test once per language; languageRows() supplies the russian column that is fetched
    // below.
    void menuOpensFromRightClickAndActions_data() { languageRows(); }

    void menuOpensFromRightClickAndActions()
    {
        QFETCH(bool, russian);
        open(russian);
        Device second = antminer(QStringLiteral("10.0.0.6"), QStringLiteral("aabbcc000006"));
        // The second miner reports no power, so its wattmeter entry is enabled, while the first
        // one's would be in brackets. The expected list therefore also proves that the menu
        // belongs to the row that was clicked.
        second.watts = -1;
        show({antminer(), second}, {});
        window().show();
        // The position checks below need a window that is really on the screen, with its final
        // geometry.
        QVERIFY(QTest::qWaitForWindowExposed(&window()));

        // A right-click selects the row under the pointer first.
        const QStringList ru{"Опросить только этот ASIC", "Место / заметка", "Показание ваттметра",
                             "Открыть веб-панель", "-", "Проверить доступ", "Логин для этого ASIC", "Режим работы", "Изменить пулы",
                             "Найти ASIC  •  LED на 3 минуты", "-",
                             "Перезагрузить выбранные…"};
        const QStringList en{"Scan only this ASIC", "Location / note", "Wattmeter reading", "Open web panel", "-",
                             "Check access", "Login for this ASIC", "Work mode", "Edit pools", "Locate ASIC  •  LED for 3 minutes", "-", "Reboot selected…"};
        QCOMPARE(withoutInsights(rightClick(second.ip)), russian ? ru : en);
        // The devices were shown with no selection, so the one selected row can only come from the
        // right-click.
        QCOMPARE(window().selected().size(), 1);
        QCOMPARE(window().selected().first().ip, second.ip);

        // Actions shows the menu just below the button.
        QPoint at;
        int lowest = 0; // the lowest top edge at which the whole menu stays on the screen
        const auto opened = whenMenu([&at, &lowest](QMenu *menu) {
            at = menu->pos();
            // bottom() is the last pixel row inside the screen, hence the + 1. With a screen from
            // 0 to 767 and a menu 300 high, the result is 767 + 1 - 300 = 468.
            lowest = menu->screen()->availableGeometry().bottom() + 1 - menu->height();
            menu->close();
        });
        QVERIFY(window().actionsButton->isEnabled());
        window().actionsButton->click();
        QVERIFY(*opened);
        // The lower left corner of the button in screen coordinates. If it lies at y = 700 and the
        // lowest possible top edge is 468, the menu is expected at 468; with the button at y = 100
        // it is expected at 100.
        const QPoint below = window().actionsButton->mapToGlobal(QPoint(0, window().actionsButton->height()));
        // The screen's right and bottom edges may push it to the left and up.
        QCOMPARE(at.y(), std::min(below.y(), lowest));
        // Only an upper limit, since the right edge of the screen may move the menu left by an
        // amount that depends on its width.
        QVERIFY(at.x() <= below.x());
    }

    void noMenu_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("nothing selected") << QString();
        QTest::newRow("scanning") << QStringLiteral("scanning");
        QTest::newRow("busy") << QStringLiteral("busy");
    }

    void noMenu()
    {
        QFETCH(QString, state);
        open();
        // Only the first case leaves the selection empty. The other two select the miner, so that
        // the flag alone is what keeps the menu from opening.
        show({antminer()}, state.isEmpty() ? QStringList() : QStringList{QStringLiteral("10.0.0.5")});
        window().scanning = state == QLatin1String("scanning");
        window().busy = state == QLatin1String("busy");
        const auto opened = whenMenu([](QMenu *menu) { menu->close(); });
        window().actions(QPoint(30, 30));
        QCoreApplication::processEvents();
        QVERIFY(!*opened);
        // The flags were set by hand with no scan or job behind them, so nothing else would clear
        // them before the window is discarded.
        window().scanning = window().busy = false;
    }

    void webPanel_data()
    {
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("url");
        QTest::newRow("WhatsMiner") << "WhatsMiner" << "https://10.0.0.5/";
        // The brand is compared with its exact spelling: in lower case it gets http like the other
        // brands. Only "WhatsMiner" leads to https.
        QTest::newRow("whatsminer, other case") << "whatsminer" << "http://10.0.0.5/";
        QTest::newRow("Antminer") << "Antminer" << "http://10.0.0.5/";
        QTest::newRow("Avalon") << "Avalon" << "http://10.0.0.5/";
    }

    void webPanel()
    {
        QFETCH(QString, brand);
        QFETCH(QString, url);
        open();
        Device d = antminer();
        d.brand = brand;
        show({d}, {d.ip});
        UrlCatcher catcher;
        choose(QStringLiteral("Open web panel"));
        // Comparing the whole list also proves that the page was opened exactly once.
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl(url)});
    }

    void scanOnlyThisOne()
    {
        open();
        f.set(QStringLiteral("targets"), QStringLiteral("10.0.0.5-6"));
        window().targets = QStringLiteral("10.0.0.5-6");
        show({antminer(), antminer(QStringLiteral("10.0.0.6"), QStringLiteral("aabbcc000006"))}, {"10.0.0.6"});
        // The replacement reader answers without a network. It has to be in place before the entry
        // is chosen, because that starts the scan.
        window().readDevice = [](const QString &ip, const Login &, const Login &, const QMap<QString, Login> &,
                                 const QString &, const QString &) { return antminer(ip, QStringLiteral("aabbcc000006")); };
        choose(QStringLiteral("Scan only this ASIC"));
        // The address is checked right after the choice, the results only once the scan is over.
        QCOMPARE(window().singleIp, QStringLiteral("10.0.0.6"));
        QVERIFY(until([this] { return !window().scanning; }));
        QCOMPARE(window().devices.size(), 1);
        QCOMPARE(window().devices.first().ip, QStringLiteral("10.0.0.6"));
    }

    // The gate's refusals: the warning (empty for a silent one) and the result.
    void gate_data()
    {
        // Each row calls the gate with a device list, one window state and a set of stored logins,
        // and gives the answer and the warning. An empty warning means that no message box may
        // appear.
        QTest::addColumn<QVector<Device>>("list");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("profiles"); // keys given a complete login
        QTest::addColumn<bool>("apiProfile");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QString>("warning");

        const Device s19 = antminer();
        Device noMac = antminer(QStringLiteral("10.0.0.6"), QString());
        Device offline = antminer(QStringLiteral("10.0.0.8"), QStringLiteral("aabbcc000008"));
        offline.online = false;
        Device avalon = antminer(QStringLiteral("10.0.0.9"), QStringLiteral("aabbcc000009"));
        avalon.brand = QStringLiteral("Avalon");
        const Device wm = whatsminer();
        const QStringList shared{"Default"};
        // Warnings about a device start with its address on a line of its own, followed by the
        // reason.
        const QString unverified = QStringLiteral("10.0.0.6\nThe device cannot be verified without a MAC. View only.");

        QTest::newRow("passes") << QVector<Device>{s19, wm} << QString() << shared << false << true << QString();
        QTest::newRow("empty list") << QVector<Device>{} << QString() << shared << false << false << QString();
        QTest::newRow("demo") << QVector<Device>{s19} << "demo" << shared << false << false << QString();
        QTest::newRow("busy") << QVector<Device>{s19} << "busy" << shared << false << false << QString();
        QTest::newRow("scanning") << QVector<Device>{s19} << "scanning" << shared << false << false << QString();
        QTest::newRow("LED location") << QVector<Device>{s19} << "led" << shared << false << false
                                      << "Stop LED location first.";
        QTest::newRow("view only") << QVector<Device>{s19} << "viewOnly" << shared << false << false << QString();
        // The first miner would pass, so the row shows that one unsuitable device refuses the
        // whole list.
        QTest::newRow("offline") << QVector<Device>{s19, offline} << QString() << shared << false << false
                                 << "10.0.0.8\nOffline or view-only device.";
        QTest::newRow("Avalon") << QVector<Device>{avalon} << QString() << shared << false << false
                                << "10.0.0.9\nOffline or view-only device.";
        // The second and the third device both have a reason to be refused. Only the first failure
        // in list order is reported, and the checks stop there.
        QTest::newRow("no MAC second, Avalon third")
            << QVector<Device>{s19, noMac, avalon} << QString() << shared << false << false << unverified;
        QTest::newRow("no login") << QVector<Device>{s19} << QString() << QStringList() << false << false << QString();
        QTest::newRow("login of another brand") << QVector<Device>{s19} << QString() << QStringList{"WhatsMiner"}
                                                << false << false << QString();
        // The key for a login of one device is "MAC/" and the MAC in capitals, although the device
        // itself holds the MAC in lower case.
        QTest::newRow("the device's own login") << QVector<Device>{s19} << QString() << QStringList{"MAC/AABBCC000005"}
                                                << false << true << QString();
        // A WhatsMiner has separate web and API logins, and the flag says which of them the action
        // needs. The same stored profile fails here and passes in the next row.
        QTest::newRow("API profile only, web login asked") << QVector<Device>{wm} << QString()
                                                           << QStringList{"WhatsMiner API"} << false << false << QString();
        QTest::newRow("API profile only, API login asked")
            << QVector<Device>{wm} << QString() << QStringList{"WhatsMiner API"} << true << true << QString();
        // The flag does not let another brand use the WhatsMiner API profile: the Antminer still
        // counts as having no login.
        QTest::newRow("API flag on an Antminer") << QVector<Device>{s19} << QString() << QStringList{"WhatsMiner API"}
                                                 << true << false << QString();
        // What the address list holds for the first device's address (the state's MAC and brand).
        const QString another = QStringLiteral("10.0.0.5: another miner answers at this address. Accept it from the "
                                               "device menu first.");
        // The state holds three words: the marker, the recorded MAC and the recorded brand.
        QTest::newRow("the recorded miner") << QVector<Device>{s19} << "inventory aabbcc000005 Antminer" << shared
                                            << false << true << QString();
        // The recorded MAC is compared without regard to colons and letter case: AA:BB:CC:00:00:05
        // and aabbcc000005 are the same miner.
        QTest::newRow("recorded MAC in capitals") << QVector<Device>{s19} << "inventory AA:BB:CC:00:00:05 Antminer"
                                                  << shared << false << true << QString();
        // The second device is offline, but the mismatch of the first is what gets reported.
        QTest::newRow("another MAC recorded") << QVector<Device>{s19, offline} << "inventory aabbcc0000ff Antminer"
                                              << shared << false << false << another;
        // An equal MAC is not enough, the recorded brand has to match too.
        QTest::newRow("another brand recorded") << QVector<Device>{s19} << "inventory aabbcc000005 WhatsMiner" << shared
                                                << false << false << another;
        // The mismatch is checked before the login: the warning appears and no login dialog opens,
        // although no login is stored.
        QTest::newRow("another MAC recorded, no login") << QVector<Device>{s19} << "inventory aabbcc0000ff Antminer"
                                                        << QStringList() << false << false << another;
    }

    void gate()
    {
        QFETCH(QVector<Device>, list);
        QFETCH(QString, state);
        QFETCH(QStringList, profiles);
        QFETCH(bool, apiProfile);
        QFETCH(bool, expected);
        QFETCH(QString, warning);
        open();
        for (const QString &key : profiles)
            window().vault.logins.insert(key, Login{QStringLiteral("root"), QStringLiteral("secret")});
        window().demo = state == QLatin1String("demo");
        window().busy = state == QLatin1String("busy");
        window().scanning = state == QLatin1String("scanning");
        window().viewOnly = state == QLatin1String("viewOnly");
        if (state == QLatin1String("led"))
            window().ledTarget.ip = QStringLiteral("10.0.0.3");
        if (state.startsWith(QLatin1String("inventory "))) {
            // section() splits at the spaces and counts from 0. For "inventory aabbcc000005
            // Antminer", field 1 is the MAC and field 2 the brand.
            window().settings.setValue("inventory/" + list.first().ip + "/mac", state.section(' ', 1, 1));
            window().settings.setValue("inventory/" + list.first().ip + "/brand", state.section(' ', 2, 2));
        }
        // Both catchers have to exist before the gate is called, as it shows its warning or opens
        // the login dialog during the call.
        MessageCatcher messages;
        ProfileDialogs dialogs;
        QCOMPARE(window().allowed(list, apiProfile), expected);
        QCOMPARE(messages.texts, warning.isEmpty() ? QStringList() : QStringList{warning});
        // View-only mode and a missing login open the shared profile once.
        const QStringList asking{"view only", "no login", "login of another brand", "API profile only, web login asked",
                                 "API flag on an Antminer"};
        // The rows that expect the login dialog are recognised by their names, so renaming a row
        // means changing the list above as well.
        QCOMPARE(dialogs.keys, asking.contains(QTest::currentDataTag()) ? QStringList{"Default"} : QStringList());
        if (!warning.isEmpty())
            QCOMPARE(messages.icons, QVector<QMessageBox::Icon>{QMessageBox::Warning});
        window().busy = window().scanning = false;
    }

    // The user name must contain more than spaces, while a password of a single space is accepted,
    // since spaces can be part of a password.
    void gateLoginsNeedAUserAndAPassword_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("expected");
        QTest::newRow("complete") << "root" << "pw" << true;
        QTest::newRow("blank user") << "   " << "pw" << false;
        QTest::newRow("no password") << "root" << "" << false;
        QTest::newRow("blank password counts") << "root" << " " << true;
    }

    void gateLoginsNeedAUserAndAPassword()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, expected);
        open();
        window().vault.logins.insert(QStringLiteral("Antminer"), Login{user, password});
        MessageCatcher messages;
        ProfileDialogs dialogs;
        QCOMPARE(window().allowed({antminer()}, false), expected);
        QVERIFY(messages.texts.isEmpty());
        // An incomplete login is handled like a missing one: no warning, but one login dialog.
        QCOMPARE(dialogs.keys.size(), expected ? 0 : 1);
    }

    void targetKeepsTheLoginAsStored()
    {
        open();
        // The spaces around the name and password are deliberate and must reach the target
        // unchanged. The Default login beside it shows that the login of the brand is preferred to
        // the shared one.
        window().vault.logins.insert(QStringLiteral("Antminer"), Login{QStringLiteral(" root "), QStringLiteral(" pw ")});
        window().vault.logins.insert(QStringLiteral("Default"), Login{QStringLiteral("admin"), QStringLiteral("x")});
        const Pools::Target t = window().target(antminer());
        QCOMPARE(t.ip, QStringLiteral("10.0.0.5"));
        QCOMPARE(t.brand, QStringLiteral("Antminer"));
        QCOMPARE(t.user, QStringLiteral(" root "));
        QCOMPARE(t.password, QStringLiteral(" pw "));
        // Building a target does not give permission: the flag is still false after target()
        // returns.
        QVERIFY(!t.allowed);
        // The miner's own login comes before the brand's.
        window().vault.logins.insert(QStringLiteral("MAC/AABBCC000005"), Login{QStringLiteral("own"), QStringLiteral("y")});
        QCOMPARE(window().target(antminer()).user, QStringLiteral("own"));
    }

    // The same-device check against simulated miners: one read, no credentials, and a
    // miner that is not the one shown fails.
    void sameDevice_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("expected");
        // Each of the two simulated models gets five rows: one without a change and four with a
        // single difference. That difference alone has to make the check fail.
        for (const char *profile : {"whatsminer-api2", "antminer-s19"}) {
            QTest::addRow("%s unchanged", profile) << profile << "" << true;
            QTest::addRow("%s MAC", profile) << profile << "mac" << false;
            QTest::addRow("%s model", profile) << profile << "model" << false;
            QTest::addRow("%s brand", profile) << profile << "brand" << false;
            QTest::addRow("%s offline", profile) << profile << "offline" << false;
        }
    }

    void sameDevice()
    {
        QFETCH(QString, profile);
        QFETCH(QString, change);
        QFETCH(bool, expected);
        sim = std::make_unique<Sim::Simulator>();
        const QString ip = TestKit::loopbackAddress();
        QString error;
        QVERIFY2(sim->configure(TestKit::profileConfig(ip, profile), QString(), &error), qPrintable(error));
        Sim::HttpPanel panel;
        // The web panel takes no part in the check. It is there so that the last line of the test
        // can prove that nobody contacted it.
        sim->addPanel(ip, panel);
        QVERIFY2(sim->start(&error), qPrintable(error));
        // The Antminer's replies carry no MAC: the neighbour table has it.
        auto neighbour = std::make_shared<QByteArray>(QByteArray::fromHex("aabbcc0000e1"));
        Platform::NetProvider provider;
        // Whatever the address, the route leads through interface 3, the same index as in the
        // neighbour entry below, so the two belong together.
        provider.routeTo = [](quint32) {
            Platform::RouteLookup route;
            route.index = 3;
            return std::optional<Platform::RouteLookup>(route);
        };
        const quint32 host = QHostAddress(ip).toIPv4Address();
        provider.neighbours = [host, neighbour] {
            Platform::NeighbourTable table;
            // NUD_REACHABLE is the state the Linux kernel gives to a neighbour whose hardware
            // address is confirmed.
            table.append({3, host, *neighbour, NUD_REACHABLE});
            return std::optional<Platform::NeighbourTable>(table);
        };
        Platform::setNetProvider(provider);

        // The device to compare with comes from a real telemetry read of the simulator, so the
        // unchanged rows compare two readings of the same miner. All logins passed here are empty.
        Device shown = Telemetry::read(ip, Login(), Login(), {}, QString(), QString());
        QVERIFY(shown.online);
        QVERIFY(!shown.mac.isEmpty());
        Sim::Miner *miner = sim->miner(ip);
        QVERIFY(miner);
        // Forgets the requests of the read above, so that only the traffic of the check itself is
        // examined at the end.
        miner->clearRequests();
        // An Antminer's MAC comes from the neighbour table, so the network side is changed. For
        // the WhatsMiner the shown device gets another MAC instead. Either way the two sides no
        // longer agree.
        if (change == QLatin1String("mac")) {
            if (profile.startsWith(QLatin1String("antminer")))
                *neighbour = QByteArray::fromHex("aabbcc0000e2");
            else
                shown.mac = QStringLiteral("c40828009999");
        } else if (change == QLatin1String("model")) {
            shown.model += QStringLiteral(" Hydro");
        } else if (change == QLatin1String("brand")) {
            shown.brand = shown.brand == QLatin1String("Antminer") ? QStringLiteral("WhatsMiner")
                                                                   : QStringLiteral("Antminer");
        } else if (change == QLatin1String("offline")) {
            // The miner is stopped after the first read, so the shown device still says online and
            // the check has to find out by itself.
            sim->stop();
        }
        QCOMPARE(Dialogs::sameDevice(shown), expected);

        // One telemetry read, and nothing that carries a login.
        const QList<Sim::Request> requests = miner->requests();
        // A stopped miner cannot be expected to record a request, so the list may be empty only in
        // that case.
        if (change != QLatin1String("offline"))
            QVERIFY(!requests.isEmpty());
        for (const Sim::Request &request : requests) {
            QVERIFY2(!request.raw.contains("token") && !request.raw.contains("password") && !request.raw.contains("enc"),
                     request.raw.constData());
        }
        QVERIFY(sim->panel(ip)->requests().isEmpty());
    }

    void notes_data()
    {
        QTest::addColumn<QString>("before"); // the stored note, null for none
        QTest::addColumn<QString>("typed");  // null: cancelled
        QTest::addColumn<QString>("after");  // null: no key

        // One visible character that takes two UTF-16 units in a QString. The length limit counts
        // units, so it could fall between the two halves.
        const QString pair = QStringLiteral("😀");
        QTest::newRow("trimmed") << QString() << "  Rack 3, shelf 2  " << "Rack 3, shelf 2";
        // The spaces are removed before the text is cut. Cutting first would keep two spaces and
        // 510 letters, and trimming would then leave 510 instead of 512.
        QTest::newRow("600 characters") << QString() << QStringLiteral("  ") + QString(600, QLatin1Char('a'))
                                        << QString(512, QLatin1Char('a'));
        // 511 letters plus the first half of the pair would make 512 units. Half a pair is not a
        // valid character, so the note ends after the 511 letters.
        QTest::newRow("cut before a surrogate pair")
            << QString() << QString(511, QLatin1Char('a')) + pair + QStringLiteral("bcd") << QString(511, QLatin1Char('a'));
        // 510 letters and the complete pair make exactly 512 units, so the pair stays and only the
        // "b" is dropped.
        QTest::newRow("pair that fits") << QString() << QString(510, QLatin1Char('a')) + pair + QStringLiteral("b")
                                        << QString(510, QLatin1Char('a')) + pair;
        // A note of nothing but spaces removes the key instead of storing an empty text.
        QTest::newRow("cleared") << "Rack 1" << "   " << QString();
        // A null text stands for a cancelled dialog and an empty one for a cleared field, so the
        // two must not be swapped in these rows.
        QTest::newRow("cancelled") << "Rack 1" << QString() << "Rack 1";
        QTest::newRow("markup stays text") << QString() << "<b>Rack</b> 4" << "<b>Rack</b> 4";
    }

    void notes()
    {
        QFETCH(QString, before);
        QFETCH(QString, typed);
        QFETCH(QString, after);
        // Notes are stored by MAC, not by address.
        const QString key = QStringLiteral("minerNotes/aabbcc000005");
        if (!before.isNull())
            f.set(key, before);
        open();
        show({antminer()}, {QStringLiteral("10.0.0.5")});
        InputAnswer seen(typed);
        choose(QStringLiteral("Location / note"));
        QVERIFY(seen.shown);
        QCOMPARE(seen.title, QStringLiteral("10.0.0.5"));
        QCOMPARE(seen.label, QStringLiteral("Location / note"));
        QCOMPARE(seen.initial, before.isNull() ? QString() : before);
        // Checks both directions: the key exists when a note is expected and is gone when none is.
        // Null and empty strings compare equal, so comparing the text alone would not show this.
        QCOMPARE(stored(key).isValid(), !after.isNull());
        if (!after.isNull())
            QCOMPARE(stored(key).toString(), after);
        // The table shows the note and keeps the selection.
        QCOMPARE(window().table->item(0, DeviceTable::note)->text(), after.isEmpty() ? QStringLiteral("—") : after);
        QCOMPARE(window().selected().size(), 1);
    }

    // Calls the editor directly with devices that must not get a note. One InputAnswer covers both
    // calls, so its flag at the end proves that neither opened the dialog.
    void noteRefusals()
    {
        open();
        Device noMac = antminer();
        noMac.mac.clear();
        MessageCatcher messages;
        InputAnswer seen(QStringLiteral("x"));
        window().editNote(noMac);
        QCOMPARE(messages.texts, QStringList{"A MAC address is needed to pin this note."});
        QCOMPARE(messages.icons, QVector<QMessageBox::Icon>{QMessageBox::Warning});
        window().demo = true;
        window().editNote(antminer());
        // Gives an editor that opens with a delay the time to show up before the check that none
        // did.
        QTest::qWait(30);
        QVERIFY(!seen.shown);
        QVERIFY(!stored(QStringLiteral("minerNotes/aabbcc000005")).isValid());
    }

    void readings_data()
    {
        QTest::addColumn<QVariant>("before"); // the stored reading, invalid for none
        QTest::addColumn<QString>("typed");   // null: cancelled
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QVariant>("after");
        QTest::addColumn<bool>("refused");

        const QVariant none;
        // The comma is read as the decimal sign: "1234,5" becomes 1234.5.
        QTest::newRow("comma") << none << "1234,5" << "" << QVariant(1234.5) << false;
        QTest::newRow("zero") << none << "0" << "" << QVariant(0.0) << false;
        // The spaces are ignored and the limit itself is still allowed. The row with 100000.01
        // shows that anything above it is refused.
        QTest::newRow("upper bound") << none << " 100000 " << "" << QVariant(100000.0) << false;
        QTest::newRow("negative") << QVariant(900.0) << "-1" << "900" << QVariant(900.0) << true;
        QTest::newRow("above bound") << QVariant(900.0) << "100000.01" << "900" << QVariant(900.0) << true;
        QTest::newRow("text") << none << "abc" << "" << none << true;
        // Number parsers commonly accept "inf" and "nan" as valid numbers, so the range check has
        // to turn them away.
        QTest::newRow("infinite") << none << "inf" << "" << none << true;
        QTest::newRow("not a number") << none << "nan" << "" << none << true;
        // A comma is not taken as a thousands separator. The text is refused rather than guessed
        // to mean 1234.5.
        QTest::newRow("grouped") << none << "1,234.5" << "" << none << true;
        // Empty text removes the stored reading without a warning, while the null text in the next
        // row leaves it alone.
        QTest::newRow("cleared") << QVariant(900.0) << "" << "900" << none << false;
        QTest::newRow("cancelled") << QVariant(900.0) << QString() << "900" << QVariant(900.0) << false;
        // The editor has to show the full value. Six significant digits, Qt's default for numbers,
        // would give 12345.7, and confirming the dialog unchanged would then alter the reading.
        QTest::newRow("unchanged") << QVariant(12345.67) << "12345.67" << "12345.67" << QVariant(12345.67) << false;
    }

    void readings()
    {
        QFETCH(QVariant, before);
        QFETCH(QString, typed);
        QFETCH(QString, initial);
        QFETCH(QVariant, after);
        QFETCH(bool, refused);
        // The key is made of the MAC and the work mode, so the mode set on the device below has to
        // be the same "Low".
        const QString key = QStringLiteral("minerPower/aabbcc000005/Low");
        if (before.isValid())
            f.set(key, before);
        open();
        Device d = antminer();
        // With a reported power the menu entry would be disabled and the editor could not be
        // reached.
        d.watts = -1;
        d.mode = QStringLiteral("Low");
        show({d}, {d.ip});
        MessageCatcher messages;
        InputAnswer seen(typed);
        choose(QStringLiteral("Wattmeter reading"));
        // The editor may appear only after choose() has returned, so the test waits for it.
        QVERIFY(until([&] { return seen.shown; }));
        QCOMPARE(seen.title, QStringLiteral("10.0.0.5  ·  Low"));
        QCOMPARE(seen.label,
                 QStringLiteral("Wattmeter reading in W. Clear to remove.\nUsed in totals only for this work mode."));
        QCOMPARE(seen.initial, initial);
        QCOMPARE(stored(key).isValid(), after.isValid());
        if (after.isValid())
            QCOMPARE(stored(key).toDouble(), after.toDouble());
        QCOMPARE(messages.texts,
                 refused ? QStringList{"Enter a number between 0 and 100000 W."} : QStringList());
        // The table's power shows the reading.
        if (after.isValid() && !refused)
            QCOMPARE(Farm::power(d, window().settings), after.toDouble());
    }

    void readingRefusals_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("warning");
        // Stands for an energy plan with this miner as a member; while one is active, readings are
        // not edited.
        QTest::newRow("power limit on") << "energy" << "Turn off automatic reduction below the table first.";
        QTest::newRow("no MAC") << "mac" << "A MAC and known work mode are required. Check access and rescan.";
        QTest::newRow("unknown mode") << "mode" << "A MAC and known work mode are required. Check access and rescan.";
        QTest::newRow("0 W reported") << "watts" << "";
        QTest::newRow("offline") << "offline" << "";
        QTest::newRow("demo") << "demo" << "";
    }

    void readingRefusals()
    {
        QFETCH(QString, situation);
        QFETCH(QString, warning);
        open();
        Device d = antminer();
        d.watts = -1;
        if (situation == QLatin1String("energy"))
            window().energy.members.insert(QStringLiteral("aabbcc000005"), EnergyPlan::Member());
        if (situation == QLatin1String("mac"))
            d.mac.clear();
        if (situation == QLatin1String("mode"))
            d.mode = QStringLiteral("Turbo/2");
        if (situation == QLatin1String("watts"))
            d.watts = 0;
        if (situation == QLatin1String("offline"))
            d.online = false;
        window().demo = situation == QLatin1String("demo");
        MessageCatcher messages;
        InputAnswer seen(QStringLiteral("500"));
        // Called directly because the menu disables its entry in several of these cases. The
        // editor has to refuse by itself and not rely on the menu.
        window().editPower(d);
        QTest::qWait(30);
        QVERIFY(!seen.shown);
        QCOMPARE(messages.texts, warning.isEmpty() ? QStringList() : QStringList{warning});
        // Looks for the key under any MAC or mode, so a reading stored in the wrong place would be
        // noticed too.
        QVERIFY(window().settings.allKeys().filter(QStringLiteral("minerPower")).isEmpty());
    }

    // A reading of 2100 W is stored for Low, but the miner runs in Normal. The editor must start
    // empty and name the current mode.
    void readingBelongsToItsMode()
    {
        f.set(QStringLiteral("minerPower/aabbcc000005/Low"), 2100.0);
        open();
        Device d = antminer();
        d.watts = -1;
        d.mode = QStringLiteral("Normal");
        InputAnswer seen{QString()};
        window().editPower(d);
        QVERIFY(seen.shown);
        QCOMPARE(seen.initial, QString());
        QCOMPARE(seen.title, QStringLiteral("10.0.0.5  ·  Normal"));
    }

    // A miner that now answers at the address of another: the question, No keeps the address
    // list, Yes takes the reading into it, logs it and scans the farm again, which then
    // confirms the miner.
    void acceptAnotherMiner_data()
    {
        QTest::addColumn<bool>("russian");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("logged");
        // The question shows MAC addresses in capitals, while the settings and the reading hold
        // them in lower case.
        const QString en = QStringLiteral("10.0.0.5 now answers as Antminer S19, MAC AABBCC000005. The address list holds "
                                          "MAC C40828000005 for it. Accept this miner at 10.0.0.5?");
        const QString ru = QStringLiteral("10.0.0.5 теперь отвечает как Antminer S19, MAC AABBCC000005. Для этого адреса "
                                          "записан MAC C40828000005. Принять этот ASIC на адресе 10.0.0.5?");
        QTest::newRow("en, yes") << false << true << en << "10.0.0.5   ·   New miner accepted";
        QTest::newRow("en, no") << false << false << en << QString();
        QTest::newRow("ru, yes") << true << true << ru << "10.0.0.5   ·   Принят новый ASIC";
    }

    void acceptAnotherMiner()
    {
        QFETCH(bool, russian);
        QFETCH(bool, yes);
        QFETCH(QString, question);
        QFETCH(QString, logged);
        const QString ip = QStringLiteral("10.0.0.5");
        // The farm consists of this one address, so the scan that follows an acceptance makes
        // exactly one read.
        f.set(QStringLiteral("targets"), ip);
        f.set("inventory/" + ip + "/mac", QStringLiteral("c40828000005"));
        f.set("inventory/" + ip + "/brand", QStringLiteral("WhatsMiner"));
        f.set("inventory/" + ip + "/model", QStringLiteral("WhatsMiner M30S++"));
        open(russian);
        // The fake reader keeps its answers and calls in shared state, so what an earlier test
        // left has to be cleared before the answer is set.
        FakeReader::reset();
        FakeReader::answer(ip, {FakeReader::miner(ip, QStringLiteral("aabbcc000005"))});
        window().readDevice = FakeReader::read;
        Device reading = antminer(ip);
        // The reading starts as unconfirmed, so the check at the end proves that the new scan
        // changed it.
        reading.access = Device::unconfirmed;
        show({reading}, {ip});

        QString shown;
        QString preselected;
        whenModal([&](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            QVERIFY(box);
            shown = box->text();
            preselected = box->defaultButton() ? box->defaultButton()->text() : QString();
            // Clicks the first button whose kind matches the answer: the accepting one when yes is
            // true, any other when it is false. It returns at once, as the click ends the dialog.
            for (QAbstractButton *button : box->buttons())
                if ((box->buttonRole(button) == QMessageBox::AcceptRole) == yes) {
                    button->click();
                    return;
                }
        });
        choose(russian ? QStringLiteral("Принять этот ASIC на этом адресе")
                       : QStringLiteral("Accept this miner at this address"));
        QCOMPARE(shown, question);
        QCOMPARE(preselected, russian ? QStringLiteral("Отмена") : QStringLiteral("Cancel"));
        // After Yes this waits for the new scan. After No none was started, so it passes
        // immediately.
        QVERIFY(until([this] { return !window().scanning; }));
        // The event log is stored separately for each language.
        const QStringList events = stored(QStringLiteral("events/") + (russian ? "ru" : "en")).toStringList();
        if (!yes) {
            // A refusal must leave no trace: the record is unchanged, nothing is logged and the
            // miner is not read.
            QCOMPARE(stored("inventory/" + ip + "/mac").toString(), QStringLiteral("c40828000005"));
            QCOMPARE(stored("inventory/" + ip + "/brand").toString(), QStringLiteral("WhatsMiner"));
            QVERIFY(events.isEmpty());
            QVERIFY(FakeReader::calls(ip).isEmpty());
            return;
        }
        QCOMPARE(stored("inventory/" + ip + "/mac").toString(), QStringLiteral("aabbcc000005"));
        QCOMPARE(stored("inventory/" + ip + "/brand").toString(), QStringLiteral("Antminer"));
        QCOMPARE(stored("inventory/" + ip + "/model").toString(), QStringLiteral("Antminer S19"));
        // The newest event is the last one. Only its end is compared, as other text comes before
        // it, and value() gives an empty string if nothing was logged.
        QVERIFY2(events.value(events.size() - 1).endsWith(logged), qPrintable(events.join('\n')));
        // The rescan expects the accepted miner and finds it.
        const QVector<FakeReader::Call> calls = FakeReader::calls(ip);
        QCOMPARE(calls.size(), 1);
        // The reader is handed the identity it should find. It must already be the accepted miner,
        // not the WhatsMiner recorded before.
        QCOMPARE(calls.first().mac, QStringLiteral("aabbcc000005"));
        QCOMPARE(calls.first().brand, QStringLiteral("Antminer"));
        QCOMPARE(window().devices.size(), 1);
        QVERIFY(window().devices.first().access != Device::unconfirmed);
        QVERIFY(!window().replaced(window().devices.first()));
    }

    // Nothing to accept, or not now: the question never comes and the address list stays.
    void acceptRefusals_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("the recorded miner") << "recorded";
        QTest::newRow("no MAC read") << "no MAC";
        QTest::newRow("offline") << "offline";
        QTest::newRow("demo") << "demo";
        QTest::newRow("busy") << "busy";
        QTest::newRow("scanning") << "scanning";
    }

    void acceptRefusals()
    {
        QFETCH(QString, state);
        const QString ip = QStringLiteral("10.0.0.5");
        // Only the first case records the same MAC as the reading. In the others the records
        // differ, so the state alone has to prevent the question.
        const QString recorded = state == QLatin1String("recorded") ? QStringLiteral("aabbcc000005")
                                                                      : QStringLiteral("c40828000005");
        f.set("inventory/" + ip + "/mac", recorded);
        open();
        Device reading = antminer(ip, state == QLatin1String("no MAC") ? QString() : QStringLiteral("aabbcc000005"));
        reading.online = state != QLatin1String("offline");
        window().demo = state == QLatin1String("demo");
        window().busy = state == QLatin1String("busy");
        window().scanning = state == QLatin1String("scanning");
        MessageCatcher messages(true);
        // Called directly, because the menu would not offer an enabled entry in these states.
        window().acceptMiner(reading);
        QCoreApplication::processEvents();
        QVERIFY(messages.texts.isEmpty());
        QCOMPARE(window().settings.value("inventory/" + ip + "/mac").toString(), recorded);
        window().busy = window().scanning = false;
    }

    // The accept question and the gate's refusal as the user sees them, with no text cut;
    // once more on a real display.
    void acceptScreenshots_data() { languageRows(); }

    void acceptScreenshots()
    {
        QFETCH(bool, russian);
        const QString ip = QStringLiteral("10.0.0.5");
        // The recorded miner differs from the one shown. Both dialogs depend on it: the question
        // asks about it and the gate refuses because of it.
        f.set("inventory/" + ip + "/mac", QStringLiteral("c40828000005"));
        f.set("inventory/" + ip + "/brand", QStringLiteral("WhatsMiner"));
        open(russian);
        window().vault.logins.insert(QStringLiteral("Default"), Login{QStringLiteral("root"), QStringLiteral("secret")});
        show({antminer(ip)}, {ip});
        window().show();
        window().resize(1366, 768);
        // The window system may apply the new size later, so the test waits for it before anything
        // is captured.
        QTRY_COMPARE(window().size(), QSize(1366, 768));
        QVERIFY(QTest::qWaitForWindowExposed(&window()));
        for (const QString &name : {QStringLiteral("accept-question"), QStringLiteral("accept-refused")}) {
            bool shot = false;
            QStringList cut;
            QString text;
            // Armed again for each of the two dialogs. Closing the question counts as a refusal,
            // so the mismatch is still there when the gate is called in the second round.
            whenModal([&](QWidget *modal) {
                QVERIFY(QTest::qWaitForWindowExposed(modal));
                cut = cutTexts(modal);
                text = qobject_cast<QMessageBox *>(modal)->text();
                shot = saveScreenshot(modal, name, russian);
                modal->close();
            });
            if (name == QLatin1String("accept-question"))
                window().acceptMiner(antminer(ip));
            else
                QVERIFY(!window().allowed({antminer(ip)}, false));
            QVERIFY(shot);
            QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(", "))));
            QVERIFY(text.startsWith(ip));
        }
    }

    // A miner that reports no work mode keeps its reading under "-"; the title shows the mode as
    // the table does.
    void readingWithoutMode_data() { languageRows(); }
    // The placeholder differs by place: the settings key uses a plain hyphen, while the title and
    // the table show a long dash.
    void readingWithoutMode()
    {
        QFETCH(bool, russian);
        open(russian);
        const Device d = modeless();
        show({d}, {d.ip});
        MessageCatcher messages;
        {
            // Lives in its own block so that it is gone before the second InputAnswer is created
            // below.
            InputAnswer seen(QStringLiteral("2900"));
            choose(russian ? QStringLiteral("Показание ваттметра") : QStringLiteral("Wattmeter reading"));
            QVERIFY(until([&] { return seen.shown; }));
            QCOMPARE(seen.title, QStringLiteral("10.0.0.5  ·  —"));
        }
        QVERIFY(messages.texts.isEmpty());
        QCOMPARE(stored(QStringLiteral("minerPower/aabbcc000005/-")).toDouble(), 2900.0);
        QVERIFY(window().table->item(rowOf(d.ip), DeviceTable::mode)->text().startsWith(QStringLiteral("—")));
        // The table marks a typed reading with an asterisk to tell it from power the miner
        // reports.
        QCOMPARE(window().table->item(rowOf(d.ip), DeviceTable::power)->text(), QStringLiteral("2900 *"));

        // Opened again it shows the reading; once the miner reports a mode it no longer counts.
        InputAnswer again{QString()};
        window().editPower(d);
        QVERIFY(again.shown);
        QCOMPARE(again.initial, QStringLiteral("2900"));
        Device moded = d;
        moded.mode = QStringLiteral("Normal");
        // -1 means that no power is known: the reading stored without a mode must not be applied
        // to Normal.
        QCOMPARE(Farm::power(moded, window().settings), -1.0);
    }

    // The reading editor of a miner that reports no work mode over the table that shows its
    // reading, in a 1366 x 768 window; once more on a real display.
    void modelessReadingScreenshots_data() { languageRows(); }
    void modelessReadingScreenshots()
    {
        QFETCH(bool, russian);
        open(russian);
        const Device d = modeless();
        // Stored before show() so that the table picks the reading up when it is refreshed.
        f.window->settings.setValue(QStringLiteral("minerPower/aabbcc000005/-"), 3150);
        show({d, antminer(QStringLiteral("10.0.0.6"), QStringLiteral("aabbcc000006"))}, {});
        window().show();
        window().resize(1366, 768);
        QTRY_COMPARE(window().size(), QSize(1366, 768));
        QVERIFY(QTest::qWaitForWindowExposed(&window()));
        QVERIFY(saveScreenshot(&window(), QStringLiteral("table-no-mode-reading"), russian));
        const QStringList cutTable = cutTexts(&window());
        QVERIFY2(cutTable.isEmpty(), qPrintable(cutTable.join(QStringLiteral(", "))));

        bool shot = false;
        QString title;
        QStringList cut;
        whenModal([&](QWidget *modal) {
            QVERIFY(QTest::qWaitForWindowExposed(modal));
            title = modal->windowTitle();
            cut = cutTexts(modal);
            shot = saveScreenshot(XvfbKit::framed(modal), QStringLiteral("wattmeter-editor-no-mode"),
                                  russian);
            // Leaves the editor without saving, which also lets editPower() return.
            qobject_cast<QDialog *>(modal)->reject();
        });
        window().editPower(d);
        QVERIFY(shot);
        QCOMPARE(title, QStringLiteral("10.0.0.5  ·  —"));
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(", "))));
    }

    void screenshots_data() { languageRows(); }

    void screenshots()
    {
        QFETCH(bool, russian);
        open(russian);
        Device d = antminer();
        // Without a power report the wattmeter entry is enabled in the picture, and the second
        // editor below can open.
        d.watts = -1;
        f.window->settings.setValue(QStringLiteral("minerNotes/aabbcc000005"),
                                    russian ? QStringLiteral("Ряд 3, полка 2") : QStringLiteral("Row 3, shelf 2"));
        show({d, antminer(QStringLiteral("10.0.0.6"), QStringLiteral("aabbcc000006"))}, {});
        window().show();
        window().resize(1366, 768);
        QTRY_COMPARE(window().size(), QSize(1366, 768));
        QVERIFY(QTest::qWaitForWindowExposed(&window()));

        // The menu over the window, as the screen shows them together.
        QStringList cut;
        bool saved = false;
        const auto opened = whenMenu([&](QMenu *menu) {
            QTest::qWait(50);
            cut = cutLabels(menu);
            // A menu is a window of its own, so grabbing the main window leaves it out. It is
            // grabbed separately and painted at its position relative to the window.
            QPixmap shot = window().grab();
            QPainter paint(&shot);
            paint.drawPixmap(window().mapFromGlobal(menu->pos()), menu->grab());
            // The painter has to be finished with the picture before it is saved.
            paint.end();
            saved = saveScreenshot(shot, QStringLiteral("device-menu"), russian);
            menu->close();
        });
        // Opens the menu in the same way as rightClick(), which is not used here because its
        // handler only collects the texts.
        const QRect cell = window().table->visualItemRect(window().table->item(rowOf(d.ip), DeviceTable::ip));
        emit window().table->customContextMenuRequested(cell.center());
        QVERIFY(*opened);
        QVERIFY(saved);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(", "))));

        // The two editors.
        for (const QString &name : {QStringLiteral("note-editor"), QStringLiteral("wattmeter-editor")}) {
            bool shot = false;
            QStringList cutHere;
            // Handles one dialog, so it is armed again for each editor. Rejecting the dialog keeps
            // the note and the reading as they were.
            whenModal([&](QWidget *modal) {
                cutHere = cutLabels(modal);
                shot = saveScreenshot(modal, name, russian);
                qobject_cast<QDialog *>(modal)->reject();
            });
            if (name == QLatin1String("note-editor"))
                window().editNote(d);
            else
                window().editPower(d);
            QVERIFY(shot);
            QVERIFY2(cutHere.isEmpty(), qPrintable(cutHere.join(QStringLiteral(", "))));
        }
    }
};

// The generated moc source is included after this because the classes marked Q_OBJECT are defined
// in a source file, not in a header.
QUILBEX_SCREENSHOT_TEST_MAIN(TestDeviceActions)
#include "test_deviceactions.moc"
