/*
 * Checks the device table of the main window from two sides: the texts that Window and DeviceTable
 * compute for a device, and the items, roles and pixels the table then shows. Qt Test runs the
 * private slots, with a new temporary profile and a new window before each test or data row. A
 * typical test builds Device values with the helpers, puts them in the window's device list
 * through show(), and reads the table items back. Column numbers are written out as 0 to 18, so a
 * column added or moved means changing the indexes throughout.
 */
#include "devicetable.h"
#include "pools.h"
#include "readoutdelegate.h"
#include "scantestkit.h"
#include "testkit.h"
#include "visuals.h"
#include "window.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using ScanTestKit::board;

// Devices from this helper share one MAC, whatever their address. Notes, manual power and saved
// models are looked up with the help of the MAC, so a test that must tell devices apart by those
// has to set mac itself, as farm() does for its second and third device.
Device online(const QString &ip = QStringLiteral("10.0.0.5"))
{
    return ScanTestKit::s19(ip, QStringLiteral("aabbcc000005"));
}

// The time is fixed and the last field stays empty, so events built here differ by code alone.
MinerHealth::Event firmwareEvent(const QString &code)
{
    return MinerHealth::Event{code, QStringLiteral("2024-05-01 10:00"), QString()};
}

// A tooltip with the no-break space and word joiner that keep numbers with their units
// taken out again.
QString unitsJoined(QString tip)
{
    // Tooltip checks pass through here because "22.00 TH/s" typed with an ordinary space would not
    // match a tip that holds a no-break space. The word joiner has no width, so it is removed
    // rather than replaced.
    return tip.replace(QChar::Nbsp, QLatin1Char(' ')).remove(QChar(0x2060));
}

// The farms a refresh goes between in place, by name.
QVector<Device> farm(const QString &name)
{
    // The rich device uses what a row can show about boards: an average marked with a star, a slow
    // board with a 60 percent gap, and two events. board() takes the number, the rate in
    // thousandths of a TH/s (33456 shows as 33.46), the slow flag, the gap in percent and the star
    // flag.
    Device rich = online();
    rich.health.source = 3;
    rich.health.boards = {board(1, 33456, false, -1, true), board(2, 20000, true, 60)};
    rich.health.events = {firmwareEvent(QStringLiteral("350")), firmwareEvent(QStringLiteral("714"))};
    if (name == QLatin1String("rich"))
        return {rich};
    // Differs from "rich" by the online flag alone, so a refresh between the two shows what going
    // offline must remove although boards and events are still stored in the device.
    if (name == QLatin1String("rich offline")) {
        rich.online = false;
        return {rich};
    }
    // Same address and MAC as "rich", but with two normal boards and no events, so chips, tones
    // and tooltips left by the rich row must give way to new ones.
    if (name == QLatin1String("healthy")) {
        Device d = online();
        d.health.source = 3;
        d.health.boards = {board(1, 33000), board(2, 33100)};
        return {d};
    }
    if (name == QLatin1String("scrypt")) {
        Device l = online(QStringLiteral("10.0.0.7"));
        l.model = QStringLiteral("Antminer L7");
        l.rate = 0.0095;
        l.watts = -1;
        l.mac = QStringLiteral("aabbcc000007");
        return {l};
    }
    if (name == QLatin1String("brand only")) {
        Device d = online();
        d.model = QStringLiteral("Antminer");
        d.pool = QStringLiteral("<b>pool</b>");
        return {d};
    }
    // The first device keeps the helper's MAC, so the note stored for that MAC moves with it when
    // the rows change places. The second has its own temperatures and the third is offline, which
    // gives a sort by column 9 something to order.
    const Device a = online(QStringLiteral("10.0.0.1"));
    Device b = online(QStringLiteral("10.0.0.2"));
    b.mac = QStringLiteral("aabbcc000002");
    b.temperatures = QStringLiteral("70 / 71");
    Device c = online(QStringLiteral("10.0.0.3"));
    c.online = false;
    c.mac = QStringLiteral("aabbcc000003");
    if (name == QLatin1String("three"))
        return {a, b, c};
    if (name == QLatin1String("three reversed"))
        return {c, b, a};
    // An unknown name gives an empty list, so a misspelt row in a data table would refresh to an
    // empty table instead of failing here.
    return {};
}

} // namespace

// The slots share no state beyond profile and window, which init() replaces each time, so they can
// run alone or in another order. A slot whose name ends in _data fills the rows for the slot of
// the same name without the ending, and init() and cleanup() run around each row.
class TestDeviceTable : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> profile;
    // Declared after profile so that it is destroyed first: the window is built on the folder's
    // path and must not outlive the folder.
    std::unique_ptr<Window> window;

    void open(bool russian)
    {
        // The values are written before the window is built, because the window comes up in the
        // language it finds in the profile.
        ScanTestKit::setFarmValue(profile->path(), QStringLiteral("setup"), true);
        ScanTestKit::setFarmValue(profile->path(), QStringLiteral("lang"), russian ? QStringLiteral("ru") : QStringLiteral("en"));
        window = std::make_unique<Window>(profile->path(), nullptr, nullptr);
    }

    void show(const QVector<Device> &list)
    {
        // Replaces the whole list and refreshes without keeping the selection. Tests that change
        // sortColumn or sortAscending must refresh afterwards, since setting those fields does not
        // move rows by itself.
        window->devices = list;
        window->refresh(false);
    }

private slots:
    void init()
    {
        profile = std::make_unique<QTemporaryDir>();
        open(false);
    }

    void cleanup()
    {
        // Pages replaced by a rebuild are deleted later: let that happen before the window goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The order matters: the window goes while its profile folder still exists, then the
        // folder is removed.
        window.reset();
        profile.reset();
    }

    void headersInBothLanguages()
    {
        const QStringList en = window->headers();
        QCOMPARE(en.size(), 19);
        QCOMPARE(en.at(5), QStringLiteral("Power, W"));
        QCOMPARE(en.at(18), QStringLiteral("Boards, TH/s"));
        // Switches a window that is already open, so the last check also proves that the header
        // items in the table were given new text, not just that headers() returns it.
        window->language(true);
        const QStringList ru = window->headers();
        QCOMPARE(ru.at(10), QStringLiteral("Вент., об/мин"));
        QCOMPARE(ru.at(17), QStringLiteral("Веб-доступ"));
        QCOMPARE(window->table->horizontalHeaderItem(11)->text(), QStringLiteral("В работе"));
    }

    void cellsOfOnlineDevice()
    {
        Device d = online();
        d.health.boards = {board(1, 33500), board(2, 33250, false, -1, true)};
        d.health.source = 3;
        const QStringList c = window->cells(d, 7);
        // The 7 passed to cells() comes back as the row number in column 0. Column 6 is compared
        // with itself, as the health text is covered by healthText(). Column 14 is power divided
        // by the current rate, not the average: 3250 / 100.00 = 32.5, where 99.50 would give 32.7.
        const QStringList expected = {"7", "—", "10.0.0.5", "Antminer S19", "Normal", "3250", c.at(6), "100.00",
                                      "99.50", "61 / 63", "5400 / 5460", "01:01:01", "pool.example:3333", "farm.s19",
                                      "32.5", "2023.01", "AABBCC000005", "Readable", "33.50 / 33.25*"};
        QCOMPARE(c, expected);
    }

    void cellsOfOfflineDevice()
    {
        Device d = online();
        d.online = false;
        // The rejected login is set to show that being offline wins: column 17 gives a dash, not
        // the access state. What identifies the device, its address, model and MAC, stays
        // readable.
        d.access = Device::loginRejected;
        const QStringList c = window->cells(d, 2);
        QCOMPARE(c.at(2), QStringLiteral("10.0.0.5"));
        QCOMPARE(c.at(3), QStringLiteral("Antminer S19"));
        QCOMPARE(c.at(6), QStringLiteral("Offline"));
        QCOMPARE(c.at(16), QStringLiteral("AABBCC000005"));
        for (int column : {4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18})
            QCOMPARE(c.at(column), QStringLiteral("—"));
    }

    void scryptRatesAndManualPower()
    {
        // At two decimals 0.0095 would read 0.01, so the small rates of this model are shown with
        // six.
        Device l = online();
        l.model = QStringLiteral("Antminer L7");
        l.rate = 0.0095;
        l.rateAverage = 0.0095;
        QCOMPARE(window->cells(l, 1).at(7), QStringLiteral("0.009500"));
        QCOMPARE(window->cells(l, 1).at(8), QStringLiteral("0.009500"));

        Device manual = online();
        // A negative wattage means the device reports none, and the stored reading is used
        // instead. The star marks it as entered by hand, and efficiency follows from it: 3000 /
        // 100.00 = 30.0.
        manual.watts = -1;
        window->settings.setValue(Farm::manualKey(manual), 3000);
        QCOMPARE(window->cells(manual, 1).at(5), QStringLiteral("3000 *"));
        QCOMPARE(window->cells(manual, 1).at(14), QStringLiteral("30.0"));
        // The reading is stored under a key that depends on the MAC. With another MAC the same
        // device finds no reading, so power and the efficiency derived from it both become dashes.
        manual.mac = QStringLiteral("aabbcc0000ee");
        QCOMPARE(window->cells(manual, 1).at(5), QStringLiteral("—"));
        QCOMPARE(window->cells(manual, 1).at(14), QStringLiteral("—"));
    }

    void healthText_data()
    {
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<double>("slowGap"); // below 0: no slow board
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("flags"); // 1 web only, 2 retried, 4 no boards
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("tone");
        // The percentage is rounded half away from zero: 30.4 gives 30, 30.5 gives 31 and 52.5
        // gives 53. A slow board takes the text even when there are events, but the worse tone
        // wins: a gap of about 30 is tone 2 alone and tone 3 together with code 350.
        QTest::newRow("slow board and 350") << QStringList{"350"} << 30.4 << "Normal" << 0 << "Board 2  −30%" << 3;
        QTest::newRow("slow, half away") << QStringList() << 52.5 << "Normal" << 0 << "Board 2  −53%" << 3;
        QTest::newRow("slow, warning") << QStringList() << 30.5 << "Normal" << 0 << "Board 2  −31%" << 2;
        // Two codes fit and the rest are counted: four codes show two and "+2". Code 714 takes the
        // second place although 205 was reported before it.
        QTest::newRow("four codes, network second")
            << QStringList{"350", "205", "714", "2010"} << -1.0 << "Normal" << 0 << "350  ·  714  +2" << 3;
        // Repeated codes count once, so three events leave two codes and no "+1". The row "one
        // code" checks the same down to a single code, which switches to the "Error" wording.
        QTest::newRow("two codes") << QStringList{"2010", "2320", "2010"} << -1.0 << "Normal" << 0
                                   << "2010  ·  2320" << 2;
        QTest::newRow("network alone") << QStringList{"714"} << -1.0 << "Normal" << 0 << "Network  ·  714" << 2;
        QTest::newRow("one code") << QStringList{"2010", "2010"} << -1.0 << "Normal" << 0 << "Error 2010" << 2;
        QTest::newRow("power supply") << QStringList{"206"} << -1.0 << "Normal" << 0 << "Error 206" << 3;
        QTest::newRow("stopped") << QStringList() << -1.0 << "Sleep" << 0 << "Stopped" << 0;
        QTest::newRow("web only") << QStringList() << -1.0 << "Normal" << 1 << "Web only" << 0;
        QTest::newRow("retried") << QStringList() << -1.0 << "Normal" << 2 << "Retried" << 0;
        QTest::newRow("no board data") << QStringList() << -1.0 << "Normal" << 4 << "No board data" << 0;
        QTest::newRow("healthy") << QStringList() << -1.0 << "Normal" << 0 << "Healthy" << 1;
    }

    void healthText()
    {
        QFETCH(QStringList, codes);
        QFETCH(double, slowGap);
        QFETCH(QString, mode);
        QFETCH(int, flags);
        QFETCH(QString, expected);
        QFETCH(int, tone);
        Device d = online();
        d.mode = mode;
        d.webOnly = flags & 1;
        d.retried = flags & 2;
        d.health.source = 3;
        // The slow flag and its gap decide, not the rates. Board 2 stays at 20.00 TH/s next to
        // 33.00 in the healthy row too, yet that row expects "Healthy" because its gap of -1
        // leaves the flag unset.
        if (!(flags & 4))
            d.health.boards = {board(1, 33000), board(2, 20000, slowGap >= 0, slowGap)};
        for (const QString &code : codes)
            d.health.events << firmwareEvent(code);
        // The text is checked twice, as state() computes it and as the table stores it. The item
        // holds plain text and a one-entry chip list, which must agree, and the tone exists only
        // as item data.
        QCOMPARE(window->state(d), expected);
        show({d});
        const QTableWidgetItem *item = window->table->item(0, 6);
        QCOMPARE(item->text(), expected);
        QCOMPARE(item->data(DeviceTable::chipTexts).toStringList(), QStringList{expected});
        QCOMPARE(item->data(DeviceTable::chipTones).toList(), QVariantList{tone});
    }

    void healthTooltipIsPlainText()
    {
        Device d = online();
        d.health.source = 3;
        d.health.boards = {board(1, 33000), board(2, 22000, true, 33.3)};
        // A code may hold markup, and a Qt tooltip would render it as rich text. The tip must
        // therefore carry it escaped, and an unknown code gets the general wording "Vendor event".
        d.health.events = {firmwareEvent(QStringLiteral("<b>350")), firmwareEvent(QStringLiteral("714"))};
        show({d});
        const QString tip = unitsJoined(window->table->item(0, 6)->toolTip());
        QVERIFY(tip.contains(QStringLiteral("&lt;b&gt;350  ·  Vendor event")));
        QVERIFY(tip.contains(QStringLiteral("714  ·  Unstable network connection")));
        QVERIFY(tip.contains(QStringLiteral("Board 2 delivers 22.00 TH/s.")));
        QVERIFY(tip.contains(QStringLiteral("Show diagnostics")));
        QVERIFY(!tip.contains(QStringLiteral("<b>")));

        Device evil = online(QStringLiteral("10.0.0.6"));
        evil.pool = QStringLiteral("<img src=x>pool");
        show({evil});
        QVERIFY(window->table->item(0, 12)->toolTip().contains(QStringLiteral("&lt;img src=x&gt;pool")));
        // Without boards or events the health tip shrinks to its closing hint.
        QCOMPARE(window->table->item(0, 6)->toolTip(), UiKit::plainTip(QStringLiteral("Show diagnostics")));
    }

    void boardChips()
    {
        Device d = online();
        d.health.source = 3;
        // Chips round to one decimal while the cell text keeps two: 33456 becomes "33.5*" and
        // "33.46*". Tones follow the gap of each board: no slow flag gives 0, a gap of 40 gives 2
        // and 60 gives 3.
        d.health.boards = {board(1, 33456, false, -1, true), board(2, 20000, true, 40), board(3, 10000, true, 60)};
        show({d});
        const QTableWidgetItem *item = window->table->item(0, 18);
        QCOMPARE(item->data(DeviceTable::chipTexts).toStringList(), QStringList({"33.5*", "20.0", "10.0"}));
        QCOMPARE(item->data(DeviceTable::chipTones).toList(), QVariantList({0, 2, 3}));
        QVERIFY(unitsJoined(item->toolTip()).contains(QStringLiteral("Board 1   •   33.46 TH/s (avg.)")));
        QVERIFY(item->toolTip().contains(QStringLiteral("Open diagnostics")));
        QCOMPARE(item->text(), QStringLiteral("33.46* / 20.00 / 10.00"));
        d.online = false;
        show({d});
        // The boards are still in the device, but an offline row must carry no chip data at all,
        // or the painting would have old rates to draw. The health chip stays and turns to tone 3.
        QVERIFY(!window->table->item(0, 18)->data(DeviceTable::chipTexts).isValid());
        QCOMPARE(window->table->item(0, 6)->data(DeviceTable::chipTones).toList(), QVariantList{3});
    }

    void decoration()
    {
        Device d = online();
        d.watts = -1;
        Device off = online(QStringLiteral("10.0.0.9"));
        off.online = false;
        show({d, off});
        // Column 0 stores the position in window->devices under Qt::UserRole, which selected()
        // uses to get from a row back to its device. The two numbers match the row here because
        // the list is already in address order.
        QCOMPARE(window->table->item(0, 0)->data(Qt::UserRole).toInt(), 0);
        QCOMPARE(window->table->item(1, 0)->data(Qt::UserRole).toInt(), 1);
        // The arrow is added when the table is filled; cells() returns the bare mode. The offline
        // row shows a dash without an arrow.
        QCOMPARE(window->table->item(0, 4)->text(), QStringLiteral("Normal  ▾"));
        QCOMPARE(window->table->item(0, 4)->toolTip(), QStringLiteral("Check available modes"));
        QCOMPARE(window->table->item(0, 5)->toolTip(), QStringLiteral("Enter a wattmeter reading for this mode"));
        QCOMPARE(window->table->item(0, 1)->toolTip(), QStringLiteral("Double-click to edit note"));
        QCOMPARE(window->table->item(0, 1)->foreground().color(), QColor(0x91a5bc));
        QCOMPARE(window->table->item(0, 7)->font().weight(), 63);
        QCOMPARE(int(window->table->item(0, 7)->textAlignment()), int(Qt::AlignRight | Qt::AlignVCenter));
        QCOMPARE(window->table->item(0, 15)->foreground().color(), QColor(0x1345c1));
        // Offline grey replaces the column colours in the whole row, including columns that have a
        // colour of their own when online, such as 1 and 15.
        for (int c = 0; c < 19; ++c)
            QCOMPARE(window->table->item(1, c)->foreground().color(), QColor(0x8897aa));
        QCOMPARE(window->table->item(1, 4)->text(), QStringLiteral("—"));
    }

    void notes()
    {
        Device d = online();
        window->settings.setValue(QStringLiteral("minerNotes/aabbcc000005"), QStringLiteral("Row B, shelf 3"));
        QCOMPARE(window->note(d), QStringLiteral("Row B, shelf 3"));
        // Notes are stored by MAC in lower case without separators, so a device without a MAC has
        // none. In demo mode the note comes from the address instead, which is why the MAC can
        // stay empty below.
        d.mac.clear();
        QCOMPARE(window->note(d), QString());
        window->demo = true;
        d.ip = QStringLiteral("10.10.0.25");
        QCOMPARE(window->note(d), QStringLiteral("Rack 2 / 02"));
        d.ip = QStringLiteral("10.10.0.21");
        QCOMPARE(window->note(d), QStringLiteral("Rack 1 / 01"));
    }

    void displayModelFromInventory_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("savedMac");
        QTest::addColumn<QString>("savedBrand");
        QTest::addColumn<QString>("savedModel");
        QTest::addColumn<QString>("shown");
        // The saved model is used when the reply gives no more than the brand, the saved MAC
        // matches whatever its case and separators, and the saved brand agrees. The saved model
        // must also start with the brand and a blank, so "AntminerS19" is refused. A full model
        // from the device is kept.
        QTest::newRow("brand only") << "Antminer" << "AA:BB:CC:00:00:05" << "Antminer" << "Antminer S19j" << "Antminer S19j";
        QTest::newRow("empty") << "" << "aabbcc000005" << "Antminer" << "Antminer S19j" << "Antminer S19j";
        QTest::newRow("other mac") << "Antminer" << "aabbcc000006" << "Antminer" << "Antminer S19j" << "Antminer";
        QTest::newRow("other brand") << "Antminer" << "aabbcc000005" << "WhatsMiner" << "Antminer S19j" << "Antminer";
        QTest::newRow("no blank") << "Antminer" << "aabbcc000005" << "Antminer" << "AntminerS19" << "Antminer";
        QTest::newRow("full model") << "Antminer S21" << "aabbcc000005" << "Antminer" << "Antminer S19j" << "Antminer S21";
    }

    void displayModelFromInventory()
    {
        QFETCH(QString, model);
        QFETCH(QString, savedMac);
        QFETCH(QString, savedBrand);
        QFETCH(QString, savedModel);
        QFETCH(QString, shown);
        Device d = online();
        d.model = model;
        window->settings.setValue(QStringLiteral("inventory/10.0.0.5/mac"), savedMac);
        window->settings.setValue(QStringLiteral("inventory/10.0.0.5/brand"), savedBrand);
        window->settings.setValue(QStringLiteral("inventory/10.0.0.5/model"), savedModel);
        QCOMPARE(window->displayModel(d), shown);
        show({d});
        const bool replaced = shown != model;
        // When the model was filled in from the inventory the tooltip says so; otherwise it
        // repeats the cell text.
        QCOMPARE(window->table->item(0, 3)->toolTip(),
                 replaced ? QStringLiteral("Model from the matching saved MAC. This reply only provided the brand.")
                          : window->table->item(0, 3)->text());
    }

    void sortKeys()
    {
        QSettings &settings = window->settings;
        Device d = online(QStringLiteral("10.0.1.2"));
        const QStringList c = window->cells(d, 1);
        QCOMPARE(DeviceTable::key(d, c, 2, settings), double(10u << 24 | 1u << 8 | 2u));
        QCOMPARE(DeviceTable::key(d, c, 9, settings), 61.0);
        QCOMPARE(DeviceTable::key(d, c, 11, settings), 3661.0);
        QCOMPARE(DeviceTable::key(d, c, 3, settings), -1.0);
        Device off = d;
        off.online = false;
        const QStringList offCells = window->cells(off, 1);
        QCOMPARE(DeviceTable::key(off, offCells, 9, settings), 0.0); // "—" sorts with 0
        QCOMPARE(DeviceTable::key(off, offCells, 7, settings), -1.0);
    }

    void rowOrder()
    {
        Device a = online(QStringLiteral("10.0.0.10"));
        Device b = online(QStringLiteral("10.0.0.9"));
        b.temperatures = QStringLiteral("0");
        Device c = online(QStringLiteral("10.0.0.11"));
        c.online = false;
        show({a, b, c});
        const auto ips = [this] {
            QStringList list;
            for (int r = 0; r < window->table->rowCount(); ++r)
                list << window->table->item(r, 2)->text();
            return list;
        };
        QCOMPARE(ips(), QStringList({"10.0.0.9", "10.0.0.10", "10.0.0.11"}));
        QCOMPARE(window->table->item(0, 0)->text(), QStringLiteral("1"));
        QCOMPARE(window->table->item(0, 0)->data(Qt::UserRole).toInt(), 1);
        window->sortColumn = 9;
        window->refresh(false);
        // Offline "—" and "0" share the key 0 and then sort by text; the stable sort keeps ties.
        QCOMPARE(ips(), QStringList({"10.0.0.9", "10.0.0.11", "10.0.0.10"}));
        // The three models are equal, so this descending sort is all ties. The result is the order
        // of the device list, not the previous row order and not its reverse: sorting starts from
        // the list each time, and descending must not flip ties.
        window->sortColumn = 3;
        window->sortAscending = false;
        window->refresh(false);
        QCOMPARE(ips(), QStringList({"10.0.0.10", "10.0.0.9", "10.0.0.11"}));
    }

    void refreshInPlace_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("sortColumn");
        QTest::newRow("online to offline") << "rich" << "rich offline" << 2;
        QTest::newRow("offline to online") << "rich offline" << "rich" << 2;
        QTest::newRow("slow boards and events to healthy") << "rich" << "healthy" << 2;
        QTest::newRow("healthy to slow boards and events") << "healthy" << "rich" << 2;
        QTest::newRow("scrypt to another miner") << "scrypt" << "rich" << 2;
        QTest::newRow("another miner to scrypt") << "healthy" << "scrypt" << 2;
        QTest::newRow("saved model and markup") << "brand only" << "healthy" << 2;
        QTest::newRow("back to saved model") << "healthy" << "brand only" << 2;
        QTest::newRow("rows go") << "three" << "rich" << 2;
        QTest::newRow("rows come") << "rich offline" << "three" << 2;
        QTest::newRow("rows change places") << "three" << "three reversed" << 2;
        QTest::newRow("by temperature") << "three reversed" << "three" << 9;
    }

    // A refresh that keeps the items shows exactly what a table made anew shows, through the
    // model as the view reads it, whatever the row showed before.
    void refreshInPlace()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(int, sortColumn);
        window->settings.setValue(QStringLiteral("minerNotes/aabbcc000005"), QStringLiteral("Row B, shelf 3"));
        window->settings.setValue(QStringLiteral("inventory/10.0.0.5/mac"), QStringLiteral("aabbcc000005"));
        window->settings.setValue(QStringLiteral("inventory/10.0.0.5/brand"), QStringLiteral("Antminer"));
        window->settings.setValue(QStringLiteral("inventory/10.0.0.5/model"), QStringLiteral("Antminer S19j"));
        // The first fill creates the items that the second show() reuses. The note and inventory
        // stored above belong to the same MAC, so columns 1 and 3 change along with the devices.
        show(farm(before));
        // Roles set from elsewhere last only until the next refresh.
        window->table->item(0, 0)->setData(Qt::UserRole, 99);
        window->table->item(0, 6)->setToolTip(QStringLiteral("set elsewhere"));
        window->table->item(0, 9)->setForeground(QColor(Qt::red));
        window->table->item(0, 18)->setData(DeviceTable::chipTexts, QStringList{QStringLiteral("stale")});
        window->table->item(0, 12)->setText(QStringLiteral("stale"));
        // Set without a refresh of its own, so new data and a new sort column reach the existing
        // items in one step.
        window->sortColumn = sortColumn;
        show(farm(after));
        const auto shown = [this] {
            const QAbstractItemModel *model = window->table->model();
            QStringList roles;
            for (int r = 0; r < model->rowCount(); ++r) {
                for (int c = 0; c < model->columnCount(); ++c) {
                    const QModelIndex at = model->index(r, c);
                    const QVariant font = at.data(Qt::FontRole);
                    QStringList tones;
                    for (const QVariant &tone : at.data(DeviceTable::chipTones).toList())
                        tones << QString::number(tone.toInt());
                    // Nine entries per cell, starting with its row and column, so a failed
                    // comparison can be traced to a cell and role. Each role is an entry of its
                    // own, which lets the contains() checks below match whole values.
                    roles << QStringLiteral("%1,%2").arg(r).arg(c) << at.data().toString()
                          << at.data(Qt::ToolTipRole).toString()
                          << at.data(Qt::ForegroundRole).value<QBrush>().color().name()
                          << (font.isValid() ? QString::number(font.value<QFont>().weight()) : QString())
                          << QString::number(at.data(Qt::TextAlignmentRole).toInt())
                          << at.data(Qt::UserRole).toString()
                          << at.data(DeviceTable::chipTexts).toStringList().join(QLatin1Char('|'))
                          << tones.join(QLatin1Char('|'));
                }
            }
            return roles;
        };
        const QStringList inPlace = shown();
        QVERIFY(!inPlace.contains(QStringLiteral("stale")));
        QVERIFY(!inPlace.contains(QStringLiteral("set elsewhere")));
        // Removing the rows deletes their items, so the next refresh has to build new ones. The
        // devices and sorting are unchanged, which makes this the reference for the refresh in
        // place.
        window->table->setRowCount(0);
        window->refresh(false);
        QCOMPARE(inPlace, shown());
    }

    // The devices selected before a refresh that keeps the selection are selected again
    // wherever their rows went, in row order; any other refresh leaves nothing selected, and
    // none leaves a current cell.
    void selectionAcrossRefreshes()
    {
        show(farm(QStringLiteral("three")));
        QItemSelectionModel *selection = window->table->selectionModel();
        const QAbstractItemModel *model = window->table->model();
        // The last row is selected first, so a list kept in the order of selecting would differ
        // from the row order expected later.
        selection->select(model->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        selection->select(model->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // NoUpdate sets a current cell without touching the selection; the refresh must then clear
        // that cell.
        selection->setCurrentIndex(model->index(0, 1), QItemSelectionModel::NoUpdate);
        QCOMPARE(window->selected().size(), 2);
        window->sortAscending = false;
        window->refresh(true);
        const auto ips = [this] {
            QStringList list;
            for (const Device &device : window->selected())
                list << device.ip;
            return list;
        };
        QCOMPARE(ips(), QStringList({"10.0.0.3", "10.0.0.1"}));
        QCOMPARE(window->table->item(0, 2)->text(), QStringLiteral("10.0.0.3"));
        QCOMPARE(selection->selectedRows().size(), 2);
        // Two rows of 19 columns: whole rows are selected again, not just their first cells.
        QCOMPARE(selection->selectedIndexes().size(), 2 * 19);
        QVERIFY(!selection->currentIndex().isValid());
        window->sortAscending = true;
        window->refresh(true);
        QCOMPARE(ips(), QStringList({"10.0.0.1", "10.0.0.3"}));
        window->refresh(false);
        QVERIFY(window->selected().isEmpty());
        QVERIFY(!selection->currentIndex().isValid());
    }

    void selectedFollowsTheRows()
    {
        show({online(QStringLiteral("10.0.0.3")), online(QStringLiteral("10.0.0.1")), online(QStringLiteral("10.0.0.2"))});
        window->table->selectRow(0);
        QCOMPARE(window->selected().size(), 1);
        QCOMPARE(window->selected().first().ip, QStringLiteral("10.0.0.1"));
        // An index outside the device list still yields an entry, but one with an empty address,
        // so callers of selected() can meet such a device.
        window->table->item(0, 0)->setData(Qt::UserRole, 99);
        QVERIFY(window->selected().first().ip.isEmpty());
    }

    void russianTexts()
    {
        // Assigning in open() would build the second window before destroying the first, so the
        // first is dropped here to keep two windows off the same profile.
        window.reset();
        open(true);
        Device d = online();
        d.access = Device::unconfirmed;
        d.health.source = 3;
        d.health.boards = {board(1, 33000), board(2, 22000, true, 33.3)};
        QCOMPARE(window->state(d), QStringLiteral("Плата 2  −33%"));
        QCOMPARE(window->cells(d, 1).at(17), QStringLiteral("Не подтверждён"));
        QCOMPARE(window->cells(d, 1).at(4), QStringLiteral("Обычный"));
        d.online = false;
        QCOMPARE(window->state(d), QStringLiteral("Нет связи"));
    }

    void chipPainting()
    {
        Device d = online();
        d.health.source = 3;
        d.health.boards = {board(1, 33000), board(2, 20000, true, 60), board(3, 33100)};
        show({d});
        window->resize(1400, 800);
        window->show();
        QHeaderView *header = window->table->horizontalHeader();
        header->resizeSection(18, 178);
        // Item positions and painting are settled only once the window is exposed, so the cell is
        // measured after this.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QRect cell = window->table->visualItemRect(window->table->item(0, 18));
        QImage image = window->table->viewport()->grab().toImage();
        // The slow board's chip (second of three) is filled in the severe tone.
        const int w = (cell.width() - 7 - 9) / 3;
        // The chips start 5 pixels into the cell and are 3 apart. For a cell 178 wide each is (178
        // - 16) / 3 = 54, so the second is sampled at 5 + 54 + 3 + 2 = 64 from the left, two
        // pixels inside its edge. These offsets must follow the painting code if its layout
        // changes.
        const QPoint second(cell.left() + 5 + w + 3 + 2, (cell.top() + cell.bottom()) / 2 - 5);
        QCOMPARE(image.pixelColor(second), QColor(0xffe1e3));
        const QPoint first(cell.left() + 5 + 2, (cell.top() + cell.bottom()) / 2 - 5);
        QCOMPARE(image.pixelColor(first), QColor(0xedf0f5));
        // Too narrow for three compact chips: the plain text instead.
        header->resizeSection(18, 110);
        // Lets the new width take effect before the next grab.
        QApplication::processEvents();
        image = window->table->viewport()->grab().toImage();
        const QRect narrow = window->table->visualItemRect(window->table->item(0, 18));
        bool chip = false;
        // Scans the full width of the cell at the height sampled before, as a chip drawn at this
        // width could start elsewhere. One pixel in the severe fill is enough to fail.
        for (int x = narrow.left(); x <= narrow.right(); ++x)
            chip = chip || image.pixelColor(x, (narrow.top() + narrow.bottom()) / 2 - 5) == QColor(0xffe1e3);
        QVERIFY(!chip);
    }
};

// Supplies main() for this test. The moc include after it must stay, because a class with Q_OBJECT
// defined in a .cpp file gets its meta-object code from there, and Qt Test finds the slots through
// it.
QUILBEX_WIDGET_TEST_MAIN(TestDeviceTable)
#include "test_devicetable.moc"
