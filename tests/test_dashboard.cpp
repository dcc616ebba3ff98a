/*
 * Runs the farm window against hand-made device lists and checks the texts, rows, menus and stored
 * view settings that come out. Before each test a few settings go into a fresh temporary profile
 * and a window is opened on it; show() then swaps in a device list and refreshes, so no scan is
 * needed. Tests read the widgets directly and emit header and table signals as a click would. What
 * must outlive a window is kept in the profile, so a restart is played by destroying the window
 * and opening another on the same folder. Menus and dialogs hold up the call that opens them, so
 * their answers are scheduled beforehand.
 */
#include "firstrunkit.h"
#include "scantestkit.h"
#include "testkit.h"
#include "visuals.h"
#include "windowtestkit.h"
#include "xvfbkit.h"
#include "window.h"
#include "devicetable.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Builds an online miner whose live and average rates are equal; tests that need them apart
// overwrite one afterwards. Rates are in TH/s, watts in W.
Device miner(const QString &ip, double rate = 100, double watts = 3000)
{
    Device d;
    d.ip = ip;
    d.brand = QStringLiteral("Antminer");
    d.model = QStringLiteral("Antminer S19");
    d.mac = QStringLiteral("aabbcc0000") + ip.section(QLatin1Char('.'), 3).rightJustified(2, QLatin1Char('0'));
    d.online = true;
    d.rate = rate;
    d.rateAverage = rate;
    d.watts = watts;
    d.uptime = 5000;
    d.mode = QStringLiteral("Normal");
    d.health.source = 3;
    // Boards count in GH/s while the miner's rate is in TH/s, hence the factor: the default 100
    // TH/s becomes one board of 100000 GH/s.
    d.health.boards = {ScanTestKit::board(1, rate * 1000)};
    return d;
}

// Reads the addresses from column 2 from top to bottom, so the result shows sorting and filtering
// together. It reflects what the table displays, not the order of window->devices.
QStringList rowIps(QTableWidget *table)
{
    QStringList ips;
    for (int r = 0; r < table->rowCount(); ++r)
        ips << table->item(r, 2)->text();
    return ips;
}

} // namespace

// QtTest runs init() and cleanup() around each test function and each data row, so no test sees
// the profile or window of another.
class TestDashboard : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> profile;
    // Declared after the profile so that it is destroyed first; the window works on files in that
    // folder.
    std::unique_ptr<Window> window;

    // Writes into the profile directly and not through an open window. The tests call it before
    // open(), so that the new window finds the value when it starts.
    void set(const QString &key, const QVariant &value) { ScanTestKit::setFarmValue(profile->path(), key, value); }

    // Also serves as the second half of a restart: after window.reset() it builds a new window on
    // the same profile. QVERIFY returns from this helper alone, so a failure here does not stop
    // the caller's function by itself.
    void open()
    {
        window = std::make_unique<Window>(profile->path(), nullptr, nullptr);
        QVERIFY(window->table);
    }

    // Replaces the whole device list and redraws. Anything the redraw depends on, such as lastScan
    // or the monitor interval, has to be set before this call or be followed by another refresh.
    void show(const QVector<Device> &list)
    {
        window->devices = list;
        window->refresh(false);
    }

    // A small farm: two healthy miners, one with a slow board, one offline.
    QVector<Device> farm()
    {
        Device slow = miner(QStringLiteral("10.0.0.3"), 80, 3100);
        // The weak board is 50 % below its peer: a gap of 20000 GH/s to a median of 40000.
        slow.health.boards = {ScanTestKit::board(1, 40000), ScanTestKit::board(2, 20000, true, 50)};
        Device off = miner(QStringLiteral("10.0.0.4"));
        // The offline unit keeps its 100 TH/s and 3000 W, which lets the totals tests show that
        // such figures are left out.
        off.online = false;
        return {miner(QStringLiteral("10.0.0.2"), 110, 3300), miner(QStringLiteral("10.0.0.1"), 100, 3200), slow, off};
    }

private slots:
    void init()
    {
        // A new folder for each test keeps stored widths, hidden columns and inventory entries
        // from leaking into the next one.
        profile = std::make_unique<QTemporaryDir>();
        set(QStringLiteral("setup"), true);
        set(QStringLiteral("lang"), QStringLiteral("en"));
        set(QStringLiteral("targets"), QStringLiteral("10.0.0.1-4"));
        // Comes last because the window is handed just the folder and has to find the three
        // settings in it.
        open();
    }

    void cleanup()
    {
        // Pages replaced by a rebuild are deleted later: let that happen before the window goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The window goes before the profile, since the folder is deleted with the QTemporaryDir
        // object.
        window.reset();
        profile.reset();
    }

    // With no devices the sums read as a dash, because nothing has reported, while the alert count
    // is a real 0. The table gives way to the empty panel. isVisibleTo() is used because the
    // window itself is not shown here, and isVisible() would then be false for each child.
    void emptyFarm()
    {
        QCOMPARE(window->kpiValues.at(0)->text(), QStringLiteral("0 / 0"));
        QCOMPARE(window->kpiValues.at(1)->text(), QStringLiteral("—"));
        QCOMPARE(window->kpiValues.at(2)->text(), QStringLiteral("—"));
        QCOMPARE(window->kpiValues.at(3)->text(), QStringLiteral("0"));
        QCOMPARE(window->tabs.at(0)->text(), QStringLiteral("All  0"));
        QVERIFY(!window->table->isVisibleTo(window.get()));
        QVERIFY(window->emptyPanel->isVisibleTo(window.get()));
        QCOMPARE(window->emptyText->text(), QStringLiteral("Click Scan to read the selected addresses."));
        QVERIFY(!window->passwordButton->isVisibleTo(window.get()));
        QCOMPARE(window->status->text(), QStringLiteral("Ready for a manual scan"));
        QCOMPARE(window->totals->text(), QStringLiteral("Live  — TH/s    •    Average  — TH/s  (0 / 0)"));
        QCOMPARE(window->heading->text(), QStringLiteral("My farm"));
        QCOMPARE(window->networkButton->toolTip(), UiKit::plainTip(QStringLiteral("10.0.0.1-4")));
    }

    // The button depends on the saved inventory, not on the device list, which stays empty here.
    // The brand alone is not enough, brand plus MAC is, and the brand is matched with its exact
    // capitals, so "whatsminer" hides the button again.
    void passwordButtonNeedsSavedWhatsMiner()
    {
        window->settings.setValue(QStringLiteral("inventory/10.0.0.2/brand"), QStringLiteral("WhatsMiner"));
        window->refresh(false);
        QVERIFY(!window->passwordButton->isVisibleTo(window.get()));
        window->settings.setValue(QStringLiteral("inventory/10.0.0.2/mac"), QStringLiteral("aabbcc000002"));
        window->refresh(false);
        QVERIFY(window->passwordButton->isVisibleTo(window.get()));
        window->settings.setValue(QStringLiteral("inventory/10.0.0.2/brand"), QStringLiteral("whatsminer"));
        window->refresh(false);
        QVERIFY(!window->passwordButton->isVisibleTo(window.get()));
    }

    // The cards add up the online devices: 110 + 100 + 80 = 290 TH/s and 3300 + 3200 + 3100 = 9600
    // W, shown as 9.60. The alert count of 2 is the slow miner plus the offline one. The lost 20.0
    // TH/s is the 20000 GH/s gap of the weak board.
    void cardsTabsAndTotals()
    {
        show(farm());
        QCOMPARE(window->kpiValues.at(0)->text(), QStringLiteral("3 / 4"));
        QCOMPARE(window->kpiValues.at(1)->text(), QStringLiteral("290.00"));
        QCOMPARE(window->kpiValues.at(2)->text(), QStringLiteral("9.60"));
        QCOMPARE(window->kpiValues.at(3)->text(), QStringLiteral("2"));
        QCOMPARE(window->kpiValues.at(3)->styleSheet(), QStringLiteral("color:#b52227;"));
        QCOMPARE(window->kpiDetails.at(0)->text(), QStringLiteral("Offline  1"));
        QCOMPARE(window->kpiDetails.at(1)->text(), QStringLiteral("Reporting  3 / 4"));
        QCOMPARE(window->kpiDetails.at(2)->text(), QStringLiteral("Reporting  3 / 4"));
        QCOMPARE(window->kpiDetails.at(3)->text(), QStringLiteral("Slow boards  1  ·  20.0 TH/s"));
        QCOMPARE(window->tabs.at(0)->text(), QStringLiteral("All  4"));
        QCOMPARE(window->tabs.at(1)->text(), QStringLiteral("Alerts  2"));
        QCOMPARE(window->tabs.at(2)->text(), QStringLiteral("Offline  1"));
        QVERIFY(window->tabs.at(1)->property("attention").toBool());
        QCOMPARE(window->totals->text(), QStringLiteral("Live  290.00 TH/s    •    Average  290.00 TH/s  (3 / 4)"));
        QCOMPARE(window->table->rowCount(), 4);
        QCOMPARE(rowIps(window->table), QStringList({"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}));
        QVERIFY(window->table->isVisibleTo(window.get()));
        QVERIFY(!window->emptyPanel->isVisibleTo(window.get()));
        QCOMPARE(window->table->horizontalHeader()->sortIndicatorSection(), 2);

        // Without slow boards the detail counts the online devices in warning.
        QVector<Device> calm = farm();
        // Index 2 is the slow miner. Its boards are removed and an event added, so it still needs
        // attention but no longer for a slow board, and the detail switches from boards to
        // warnings.
        calm[2].health.boards.clear();
        calm[2].health.events = {MinerHealth::Event{QStringLiteral("2010"), QString(), QString()}};
        show(calm);
        QCOMPARE(window->kpiDetails.at(3)->text(), QStringLiteral("Warnings  1"));
    }

    // The same rate is shown in two units: 0.0095 TH/s on the card with six decimals, and 9.500
    // GH/s in the Scrypt lines. The model decides that the miner counts as Scrypt. The average is
    // set apart from the live rate so that swapped figures in the totals line would be noticed.
    void scryptFarm()
    {
        Device l = miner(QStringLiteral("10.0.0.1"), 0.0095);
        l.model = QStringLiteral("Antminer L7");
        l.rateAverage = 0.009;
        show({l});
        QCOMPARE(window->kpiValues.at(1)->text(), QStringLiteral("0.009500"));
        QCOMPARE(window->kpiDetails.at(1)->text(), QStringLiteral("Scrypt   9.500 GH/s  (1)"));
        QCOMPARE(window->totals->text(), QStringLiteral("Live / avg.    Scrypt  9.500 / 9.000 GH/s"));
    }

    // A Scrypt miner's boards read in TH/s with the Live column's decimals, so a working board
    // never shows as 0.0; SHA-256 miners keep their short figures.
    void scryptBoardReadouts_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<double>("rate");                // TH/s
        QTest::addColumn<QVector<double>>("boardRates"); // GH/s
        QTest::addColumn<QStringList>("chips");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<QString>("csvBoards");
        QTest::addColumn<QString>("liveTip");
        // 3.17 GH/s is 0.00317 TH/s, which one decimal would round to 0.0. The second board's
        // 3.17012 GH/s must round to the same 0.003170 as the first.
        QTest::newRow("L7") << "Antminer L7" << 0.0095 << QVector<double>{3.17, 3.17012, 3.16}
                            << QStringList{"0.003170", "0.003170", "0.003160"}
                            << "Board 1 • 0.003170 TH/s\nBoard 2 • 0.003170 TH/s\nBoard 3 • 0.003160 TH/s\n"
                               "Open diagnostics"
                            << "0.003170 / 0.003170 / 0.003160" << "0.009500 TH/s (9.500 GH/s)";
        // The chip has one decimal and the tooltip and CSV have two, so 31680 GH/s reads 31.7 on
        // the chip and 31.68 elsewhere.
        QTest::newRow("S19") << "Antminer S19" << 95.0 << QVector<double>{31600, 31700, 31680}
                             << QStringList{"31.6", "31.7", "31.7"}
                             << "Board 1 • 31.60 TH/s\nBoard 2 • 31.70 TH/s\nBoard 3 • 31.68 TH/s\n"
                                "Open diagnostics"
                             << "31.60 / 31.70 / 31.68" << "95.00";
    }

    void scryptBoardReadouts()
    {
        QFETCH(QString, model);
        QFETCH(double, rate);
        QFETCH(QVector<double>, boardRates);
        QFETCH(QStringList, chips);
        QFETCH(QString, tooltip);
        QFETCH(QString, csvBoards);
        QFETCH(QString, liveTip);
        Device d = miner(QStringLiteral("10.0.0.1"), rate);
        d.model = model;
        // miner() has already added one board, which would shift the numbering and add a chip.
        d.health.boards.clear();
        for (int b = 0; b < boardRates.size(); ++b)
            d.health.boards.append(ScanTestKit::board(b + 1, boardRates.at(b)));
        show({d});
        const QTableWidgetItem *boards = window->table->item(0, DeviceTable::boards);
        QCOMPARE(boards->data(DeviceTable::chipTexts).toStringList(), chips);
        // The tooltips are HTML, so a text document turns them into plain text first. Non-breaking
        // spaces become ordinary ones and word joiners (U+2060) are dropped, because they steer
        // wrapping and are not part of the expected wording.
        QTextDocument tip;
        tip.setHtml(boards->toolTip());
        QCOMPARE(tip.toPlainText().replace(QChar::Nbsp, QLatin1Char(' ')).remove(QChar(0x2060)), tooltip);
        QCOMPARE(window->cells(d, 1).at(DeviceTable::boards), csvBoards);
        const QString live = window->table->item(0, DeviceTable::live)->toolTip();
        tip.setHtml(live);
        QCOMPARE(tip.toPlainText().replace(QChar::Nbsp, QLatin1Char(' ')).remove(QChar(0x2060)), liveTip);
    }

    // The dashboard of a mixed farm with Scrypt miners of both firmware shapes, monitoring
    // every 300 s: every text fits at 1366x768 in both languages.
    void mixedFarmScreenshots_data()
    {
        QTest::addColumn<bool>("russian");
        QTest::newRow("en") << false;
        QTest::newRow("ru") << true;
    }

    void mixedFarmScreenshots()
    {
        QFETCH(bool, russian);
        // The window from init() is already built in English. It is closed before the language is
        // stored, and open() then builds one that starts in the wanted language.
        window.reset();
        set(QStringLiteral("lang"), russian ? QStringLiteral("ru") : QStringLiteral("en"));
        open();
        Device l7 = miner(QStringLiteral("10.0.0.5"), 0.0095);
        l7.model = QStringLiteral("Antminer L7");
        l7.rateAverage = 0.00948;
        // The board rates add up to the miner's rate: 3.17 + 3.17 + 3.16 = 9.50 GH/s, or 0.0095
        // TH/s. The L9 below follows suit with 5.66 + 5.82 = 11.48 GH/s.
        l7.health.boards = {ScanTestKit::board(1, 3.17), ScanTestKit::board(2, 3.17), ScanTestKit::board(3, 3.16)};
        Device l9 = miner(QStringLiteral("10.0.0.6"), 0.01148);
        l9.model = QStringLiteral("Antminer L9");
        l9.rateAverage = 0.01285;
        l9.health.boards = {ScanTestKit::board(1, 5.66), ScanTestKit::board(2, 5.82)};
        QVector<Device> list = farm();
        list << l7 << l9;
        // Monitoring every 300 s without starting a scan.
        window->monitor.setInterval(300 * window->monitorUnit);
        show(list);
        window->table->sortItems(DeviceTable::live, Qt::DescendingOrder);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->resize(1366, 768);
        // A resize of a shown window can take effect later, so the size is polled. The events
        // processed next let the pending layout and paint work finish before the picture is taken.
        QTRY_COMPARE(window->size(), QSize(1366, 768));
        QCoreApplication::processEvents();
        const QString folder = screenshotFolder();
        QVERIFY(QDir().mkpath(folder));
        // The picture is saved ahead of the check for cut texts, so a failing run still leaves an
        // image to look at.
        QVERIFY(window->grab().save(folder + QStringLiteral("/dashboard-scrypt-%1-1366x768.png").arg(russian ? "ru" : "en")));
        const QStringList cut = cutTexts(window.get());
        QVERIFY2(cut.isEmpty(), qPrintable(QStringLiteral("cut: ") + cut.join(QStringLiteral(", "))));
        window->monitor.setInterval(0);
    }

    // The status line after a scan keeps its web-access summary through language switches.
    void statusAcrossLanguageSwitches()
    {
        QVector<Device> list = farm();
        // Two of the four devices get an access state and the others keep their default, which
        // gives "1 / 2": one readable among the two with a known result.
        list[0].access = Device::readable;
        list[1].access = Device::loginRejected;
        window->lastScan = QDateTime::fromString(QStringLiteral("2026-12-26T10:20:30"), Qt::ISODate);
        show(list);
        const QString english
            = QStringLiteral("Updated at 10:20:30   •   One-time scan complete   •   Web access  1 / 2   •   Login rejected");
        QCOMPARE(window->status->text(), english);
        // Switching there and back must give the identical line, so the summary has to be built
        // again from the device list and lastScan instead of being kept as translated text.
        window->language(true);
        QCOMPARE(window->status->text(),
                 QStringLiteral("Обновлено в 10:20:30   •   Однократный опрос завершён   •   Веб-доступ  1 / 2   •   Вход отклонён"));
        window->language(false);
        QCOMPARE(window->status->text(), english);
    }

    // Tab 1 keeps the devices that need attention and tab 2 the offline ones. The first cell
    // counts visible rows from 1, while its UserRole data holds the index in window->devices: the
    // offline miner is row "1" but index 3. Code that goes from a row to a device needs the
    // latter.
    void filterTabs()
    {
        show(farm());
        window->tabs.at(1)->click();
        QCOMPARE(window->filter, 1);
        QCOMPARE(rowIps(window->table), QStringList({"10.0.0.3", "10.0.0.4"}));
        QVERIFY(window->tabs.at(1)->isChecked() && !window->tabs.at(0)->isChecked());
        window->tabs.at(2)->click();
        QCOMPARE(rowIps(window->table), QStringList({"10.0.0.4"}));
        QCOMPARE(window->table->item(0, 0)->text(), QStringLiteral("1"));
        QCOMPARE(window->table->item(0, 0)->data(Qt::UserRole).toInt(), 3);
    }

    void searchMatchesAnyCell()
    {
        QVector<Device> list = farm();
        list[1].pool = QStringLiteral("stratum.10.0.0.3.example");
        show(list);
        window->searchBox->setText(QStringLiteral("  10.0.0.3 "));
        // The text is stored as typed, with its blanks, and yet matches without them. Letter case
        // is ignored too, as the next search shows.
        QCOMPARE(window->search, QStringLiteral("  10.0.0.3 "));
        QCOMPARE(rowIps(window->table), QStringList({"10.0.0.1", "10.0.0.3"}));
        QCOMPARE(window->table->item(1, 0)->text(), QStringLiteral("2"));
        window->searchBox->setText(QStringLiteral("ANTMINER s19"));
        QCOMPARE(window->table->rowCount(), 4);
        window->searchBox->setText(QStringLiteral("nothing like it"));
        QCOMPARE(window->table->rowCount(), 0);
        QVERIFY(window->emptyPanel->isVisibleTo(window.get()));
        QCOMPARE(window->emptyText->text(), QStringLiteral("No matches. Adjust the search or filter."));
    }

    void headerClicksSort()
    {
        show(farm());
        QHeaderView *header = window->table->horizontalHeader();
        // Column 2 is already the ascending sort column, so this click turns the order round. A
        // click on another column starts ascending again.
        emit header->sectionClicked(2);
        QVERIFY(!window->sortAscending);
        QCOMPARE(rowIps(window->table), QStringList({"10.0.0.4", "10.0.0.3", "10.0.0.2", "10.0.0.1"}));
        emit header->sectionClicked(7);
        QCOMPARE(window->sortColumn, 7);
        QVERIFY(window->sortAscending);
        // The online rows follow their rising rates of 80, 100 and 110. The offline miner comes
        // first although its stored rate is 100.
        QCOMPARE(rowIps(window->table), QStringList({"10.0.0.4", "10.0.0.3", "10.0.0.1", "10.0.0.2"}));
        QCOMPARE(header->sortIndicatorSection(), 7);
        // Column 0 holds the row numbers and is no sort key, so the click leaves both column and
        // direction alone.
        emit header->sectionClicked(0);
        QCOMPARE(window->sortColumn, 7);
        QVERIFY(window->sortAscending);
    }

    void sortKeepsSelection()
    {
        show(farm());
        window->table->selectRow(1);
        QCOMPARE(window->selected().first().ip, QStringLiteral("10.0.0.2"));
        emit window->table->horizontalHeader()->sectionClicked(2);
        QCOMPARE(window->selected().size(), 1);
        QCOMPARE(window->selected().first().ip, QStringLiteral("10.0.0.2"));
        window->refresh(false);
        QVERIFY(window->selected().isEmpty());
    }

    void columnsAndViewSurviveARestart()
    {
        show(farm());
        QHeaderView *header = window->table->horizontalHeader();
        QCOMPARE(header->sectionSize(3), 182);
        // The logical column number and the place on screen differ: column 18 is drawn at place 8,
        // ahead of column 8. Stored keys such as width/3 and hidden/12 use the logical number, so
        // moving a column on screen does not disturb them.
        QCOMPARE(header->visualIndex(18), 8);
        QCOMPARE(header->visualIndex(8), 9);
        header->resizeSection(3, 250);
        QCOMPARE(window->settings.value(QStringLiteral("width/3")).toInt(), 250);
        // The header menu hides a column and stores it.
        QTimer::singleShot(0, [] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            QVERIFY(menu);
            const QList<QAction *> entries = menu->actions();
            QCOMPARE(entries.size(), 19); // 17 columns, a separator, "Show all"
            QCOMPARE(entries.first()->text(), QStringLiteral("Location / note"));
            QCOMPARE(entries.at(1)->text(), QStringLiteral("Model"));
            // Entry 10 of the menu is logical column 12, so a position in the menu cannot be used
            // as a column number.
            entries.at(10)->trigger(); // Pool
            menu->close();
        });
        // This call returns after the menu has closed. The zero timer set above fires in the
        // menu's own event loop, which is why it has to be armed first.
        emit header->customContextMenuRequested(QPoint(10, 5));
        QVERIFY(header->isSectionHidden(12));
        QCOMPARE(window->settings.value(QStringLiteral("hidden/12")).toBool(), true);
        // Stored values that make no sense must not spoil the next start: 5000 is cut to 960, a
        // width that is no number gives 162, and the request to hide the address column is
        // ignored.
        window->settings.setValue(QStringLiteral("width/5"), 5000);
        window->settings.setValue(QStringLiteral("width/6"), QStringLiteral("wide"));
        window->settings.setValue(QStringLiteral("hidden/2"), true);
        window->settings.sync();

        window.reset();
        open();
        header = window->table->horizontalHeader();
        QCOMPARE(header->sectionSize(3), 250);
        QCOMPARE(header->sectionSize(5), 960);
        QCOMPARE(header->sectionSize(6), 162);
        QVERIFY(header->isSectionHidden(12));
        QVERIFY(!header->isSectionHidden(2)); // the address is never hidden

        // Show all brings every column back and forgets the hidden ones.
        QTimer::singleShot(0, [] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            QVERIFY(menu);
            QCOMPARE(menu->actions().last()->text(), QStringLiteral("Show all"));
            menu->actions().last()->trigger();
            menu->close();
        });
        emit header->customContextMenuRequested(QPoint(10, 5));
        QVERIFY(!header->isSectionHidden(12));
        // The whole group is gone, not just set to false, so nothing remains for the next start to
        // read.
        QVERIFY(window->settings.childGroups().indexOf(QStringLiteral("hidden")) < 0);
    }

    // A language switch rebuilds the pages, so the tabs, search box and table read afterwards are
    // new objects. Search text, filter and sort column have to be carried over: the offline filter
    // and "10.0.0" together still leave one row.
    void viewStateSurvivesARebuild()
    {
        show(farm());
        window->tabs.at(2)->click();
        window->searchBox->setText(QStringLiteral("10.0.0"));
        emit window->table->horizontalHeader()->sectionClicked(11);
        window->language(true);
        QCOMPARE(window->searchBox->text(), QStringLiteral("10.0.0"));
        QVERIFY(window->tabs.at(2)->isChecked());
        QCOMPARE(window->table->horizontalHeader()->sortIndicatorSection(), 11);
        QCOMPARE(window->table->rowCount(), 1);
        QCOMPARE(window->tabs.at(2)->text(), QStringLiteral("Нет связи  1"));
    }

    void statusAfterScan()
    {
        show(farm());
        window->lastScan = QDateTime(QDate(2024, 5, 1), QTime(9, 8, 7));
        window->refresh(false);
        QCOMPARE(window->status->text(), QStringLiteral("Updated at 09:08:07   •   One-time scan complete"));
        // The timer gets an interval but is not started; the interval alone turns the status to
        // "Monitoring on".
        window->monitor.setInterval(30000);
        window->refresh(false);
        QCOMPARE(window->status->text(), QStringLiteral("Updated at 09:08:07   •   Monitoring on"));
        // While an operation runs, a refresh must leave its progress text in the status line.
        window->busy = true;
        window->status->setText(QStringLiteral("operation"));
        window->refresh(false);
        QCOMPARE(window->status->text(), QStringLiteral("operation"));
    }

    void demoDashboard()
    {
        // The flag is set before build(), which creates the demo heading and tag, and the sample
        // devices come in afterwards.
        window->demo = true;
        window->build();
        show(Farm::example());
        QCOMPARE(window->heading->text(), QStringLiteral("Demo farm"));
        QCOMPARE(window->status->text(), QStringLiteral("Sample data. Device commands are disabled."));
        QVERIFY(window->findChildren<QLabel *>().size() > 0);
        bool tag = false;
        for (const QLabel *label : window->findChildren<QLabel *>())
            tag = tag || label->text() == QStringLiteral("DEMO  •  Sample data");
        QVERIFY(tag);
        QCOMPARE(window->table->item(0, 1)->toolTip(), window->table->item(0, 1)->text());
        QVERIFY(!window->table->item(0, 4)->text().endsWith(QStringLiteral("▾")));
    }

    void contextMenuSelectsTheRowUnderIt()
    {
        show(farm());
        window->resize(1366, 768);
        window->show();
        // The table needs a real layout before visualItemRect() gives a usable position for the
        // click.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->table->selectRow(0);
        const QRect third = window->table->visualItemRect(window->table->item(2, 2));
        // Arranged before the signal, because the menu would otherwise stay open with nobody to
        // close it. The flag behind the pointer tells whether a menu appeared at all.
        const auto opened = whenMenu([](QMenu *menu) { menu->close(); });
        emit window->table->customContextMenuRequested(third.center());
        QVERIFY(*opened);
        QCOMPARE(window->selected().size(), 1);
        QCOMPARE(window->selected().first().ip, QStringLiteral("10.0.0.3"));
        // Below the last row: nothing changes.
        emit window->table->customContextMenuRequested(QPoint(5, window->table->viewport()->height() - 2));
        QCOMPARE(window->selected().first().ip, QStringLiteral("10.0.0.3"));
    }

    // The chooser lists the addresses in sorted order although the farm starts with .2, and it
    // proposes the selected row. Rejecting it must leave singleIp empty, so that the whole farm
    // stays the target.
    void singleDeviceChooser()
    {
        show(farm());
        window->table->selectRow(1);
        QString offered;
        whenModal([&](QWidget *modal) {
            auto *dialog = qobject_cast<QInputDialog *>(modal);
            QVERIFY(dialog);
            offered = dialog->comboBoxItems().join(QLatin1Char(','));
            QCOMPARE(dialog->textValue(), QStringLiteral("10.0.0.2"));
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Single device scan"));
            dialog->reject();
        });
        window->oneDevice->trigger();
        QCOMPARE(offered, QStringLiteral("10.0.0.1,10.0.0.2,10.0.0.3,10.0.0.4"));
        QVERIFY(window->singleIp.isEmpty());
    }

    void monitorMenuAndSingleDevice()
    {
        QMenu *menu = window->monitorButton->menu();
        QVERIFY(menu);
        QStringList texts;
        for (const QAction *action : menu->actions())
            texts << action->text();
        QCOMPARE(texts, QStringList({"Off • manual only", "Every 30 s", "Every 60 s", "Every 300 s"}));
        QVERIFY(!window->allDevices->isVisible());
        // A non-empty singleIp is what narrows the window to one device. The refresh then brings
        // up the action that leads back to all devices and puts the address into the tooltip,
        // heading and totals.
        window->singleIp = QStringLiteral("10.0.0.2");
        window->refresh(false);
        QVERIFY(window->allDevices->isVisible());
        QCOMPARE(window->networkButton->toolTip(), QStringLiteral("Only polling 10.0.0.2"));
        QCOMPARE(window->heading->text(), QStringLiteral("10.0.0.2"));
        QVERIFY(window->totals->text().startsWith(QStringLiteral("10.0.0.2   Live  ")));
    }
};

QUILBEX_SCREENSHOT_TEST_MAIN(TestDashboard)
#include "test_dashboard.moc"
