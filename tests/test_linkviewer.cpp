// The operator's farm viewer fed with published farm data: the total cards and their count
// suffixes, the cells, why control is refused, the column rule, the selection and scroll
// positions across updates, the trend and the change log, the status line, and its two
// information windows (with pictures in both languages).
#include "firstrunkit.h"
#include "linkviewkit.h"
#include "testkit.h"
#include "visuals.h"
#include "windowtestkit.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QtTest>

#include <memory>

using namespace LinkViewKit;

namespace {

// The em dash that the viewer shows in place of a reading it does not have or does not accept.
const QString dash = QString(QChar(0x2014));

// Nine miners, of which the first withRate keep their rate and the others have it set to JSON
// null. The others still report power and being online, so only the rate total is incomplete.
QVector<QJsonObject> nine(int withRate)
{
    QVector<QJsonObject> devices;
    for (int i = 0; i < 9; ++i)
        devices << (i < withRate ? whatsMiner(i) : with(whatsMiner(i), QStringLiteral("current"), QJsonValue()));
    return devices;
}

QVector<QJsonObject> many(int count)
{
    QVector<QJsonObject> devices;
    for (int i = 0; i < count; ++i)
        devices << miner(QStringLiteral("10.0.1.%1").arg(i + 1), QStringLiteral("c8:1f:66:00:01:%1").arg(i + 10),
                         QStringLiteral("WhatsMiner"), QStringLiteral("WhatsMiner M50"));
    return devices;
}

} // namespace

// A test feeds the viewer through updateFarm(), whose arguments after the data are fresh, control,
// waiting and the status text, then reads the widgets and the lists the viewer keeps. The farm's
// name and stamp steer what survives an update: the same name keeps selection, scrolling, samples
// and changes, a new name starts over, and a repeated or absent stamp adds no sample.
class TestLinkViewer : public QObject {
    Q_OBJECT

    std::unique_ptr<LinkViewer> viewer;
    QVector<std::pair<QString, QJsonObject>> sent;

    // Replaces the current viewer. init() makes an English one before every test and data row, and
    // windows() calls this again to get the language of its row.
    void make(bool russian = false)
    {
        viewer = std::make_unique<LinkViewer>(
            russian, [this](const QString &mac, const QJsonObject &action) { sent.append({mac, action}); }, nullptr);
        // Under the program's style sheet, as on the remote farm dialog.
        viewer->setStyleSheet(UiKit::theme());
        // Wider than the 1110 pixels from which both the boards and the temperatures columns are
        // shown.
        viewer->resize(1366, 700);
        viewer->show();
        // Scroll ranges and simulated clicks depend on the window being laid out on screen, so the
        // tests start only after that.
        QVERIFY(QTest::qWaitForWindowExposed(viewer.get()));
    }

    QStringList shownCards() const
    {
        return {viewer->onlineValue->text(), viewer->rateValue->text(), viewer->powerValue->text(),
                viewer->attentionValue->text()};
    }

private slots:
    void init()
    {
        sent.clear();
        make();
    }
    void cleanup() { viewer.reset(); }

    void cards_data()
    {
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<bool>("fresh");
        QTest::addColumn<QStringList>("cards");
        QTest::addColumn<QString>("feedback");

        // With no miners the totals are dashes and not zeros, while the online and attention
        // counts do show 0.
        QTest::newRow("fresh, no devices") << farm(QStringLiteral("a"), {}) << true
                                           << QStringList{QStringLiteral("0 / 0"), dash, dash, QStringLiteral("0")}
                                           << QStringLiteral("Waiting for farm data…");
        // A total that not every miner contributes to carries a count: 7 × 100 TH/s gives 700.00
        // with "7/9". Power comes from all nine, 9 × 3.25 kW = 29.25, and so has no count.
        QTest::newRow("seven of nine report a rate")
            << farm(QStringLiteral("a"), nine(7)) << true
            << QStringList{QStringLiteral("9 / 9"), QStringLiteral("700.00 TH/s  ·  7/9"), QStringLiteral("29.25 kW"),
                           QStringLiteral("0")}
            << QStringLiteral("No active alerts");
        QTest::newRow("all nine report") << farm(QStringLiteral("a"), nine(9)) << true
                                         << QStringList{QStringLiteral("9 / 9"), QStringLiteral("900.00 TH/s"),
                                                        QStringLiteral("29.25 kW"), QStringLiteral("0")}
                                         << QStringLiteral("No active alerts");
        const QJsonObject l7 = miner(QStringLiteral("10.0.0.9"), QStringLiteral("0c:2a:86:00:00:99"),
                                     QStringLiteral("Antminer"), QStringLiteral("Antminer L7"));
        // The unit follows the model: a Scrypt miner's rate is given in the same scale as the
        // others, and 9.5 is shown as 9500.00 GH/s.
        QTest::newRow("Scrypt only, in GH/s")
            << farm(QStringLiteral("a"), {with(l7, QStringLiteral("current"), 9.5)}) << true
            << QStringList{QStringLiteral("1 / 1"), QStringLiteral("9500.00 GH/s"), QStringLiteral("3.25 kW"),
                           QStringLiteral("0")}
            << QStringLiteral("No active alerts");
        // The offline miner drops out of both totals, leaving 2 × 100 TH/s and 2 × 3.25 kW from
        // two of three. Attention counts it together with the miner at level 1, which makes 2, and
        // the line below names the offline one.
        QTest::newRow("offline and warning need attention")
            << farm(QStringLiteral("a"), {whatsMiner(1), with(whatsMiner(2), QStringLiteral("online"), false),
                                          with(whatsMiner(3), QStringLiteral("level"), 1)})
            << true
            << QStringList{QStringLiteral("2 / 3"), QStringLiteral("200.00 TH/s  ·  2/3"),
                           QStringLiteral("6.50 kW  ·  2/3"), QStringLiteral("2")}
            << QStringLiteral("10.0.0.12   ·   Offline");
        // The data is that of the row for all nine; only the fresh flag differs, and it turns
        // every card into a dash, the counts included.
        QTest::newRow("stale") << farm(QStringLiteral("a"), nine(9)) << false
                               << QStringList{dash, dash, dash, dash} << QStringLiteral("Farm disconnected");
    }

    void cards()
    {
        QFETCH(QJsonObject, data);
        QFETCH(bool, fresh);
        viewer->updateFarm(data, fresh, true, false, QString());
        QTEST(shownCards(), "cards");
        QTEST(viewer->feedback->text(), "feedback");
    }

    void cells_data()
    {
        QTest::addColumn<QJsonObject>("device");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");

        const QJsonObject m = whatsMiner(1);
        QTest::newRow("rate") << m << 3 << QStringLiteral("100.00 TH/s");
        // A number out of range, a negative one and a number sent as text each become a dash; none
        // of them is clamped or converted.
        QTest::newRow("rate beyond any miner") << with(m, QStringLiteral("current"), 2e10) << 3 << dash;
        QTest::newRow("negative power") << with(m, QStringLiteral("watts"), -5) << 4 << dash;
        QTest::newRow("power as text") << with(m, QStringLiteral("watts"), QStringLiteral("3250")) << 4 << dash;
        // One entry that is not a number becomes a dash in its own place, so the board beside it
        // keeps its position: 3.1 turns into 3100.0 GH/s, then the dash.
        QTest::newRow("Scrypt boards in GH/s")
            << with(with(m, QStringLiteral("model"), QStringLiteral("Antminer L7")), QStringLiteral("boards"),
                    QJsonArray{3.1, QStringLiteral("x")})
            << 6 << QStringLiteral("3100.0  /  ") + dash;
        QJsonArray forty;
        for (int i = 0; i < 40; ++i)
            forty.append(i);
        QStringList thirtyTwo;
        for (int i = 0; i < 32; ++i)
            thirtyTwo << QString::number(i) + QStringLiteral(".0");
        // The viewer stops after 32 boards, here 0.0 to 31.0, whatever length the farm sends.
        QTest::newRow("40 boards show 32") << with(m, QStringLiteral("boards"), forty) << 6
                                           << thirtyTwo.join(QStringLiteral("  /  "));
        // The miner still carries its last readings in the data; being offline is what blanks
        // them, the mode in column 5 as well.
        QTest::newRow("offline shows no reading") << with(m, QStringLiteral("online"), false) << 7 << dash;
        QTest::newRow("offline mode") << with(m, QStringLiteral("online"), false) << 5 << dash;
        // A line break in farm text becomes a space, so the cell stays on one line.
        QTest::newRow("health text") << with(m, QStringLiteral("health"), QStringLiteral("Board 2\nslow")) << 2
                                     << QStringLiteral("Board 2 slow");
        QTest::newRow("markup stays literal") << with(m, QStringLiteral("model"), QStringLiteral("<b>S19</b>")) << 1
                                              << QStringLiteral("<b>S19</b>");
        QTest::newRow("missing model") << with(m, QStringLiteral("model"), QJsonValue()) << 1 << dash;
    }

    void cells()
    {
        QFETCH(QJsonObject, device);
        QFETCH(int, column);
        viewer->updateFarm(farm(QStringLiteral("a"), {device}), true, true, false, QString());
        QTEST(cell(*viewer, 0, column), "text");
    }

    // Each refused row differs from a controllable one in a single respect, so its reason can come
    // from no other rule. The second miner is there because some rules compare miners with each
    // other.
    void unavailable_data()
    {
        QTest::addColumn<QJsonObject>("device");
        QTest::addColumn<QJsonObject>("other");
        QTest::addColumn<bool>("fresh");
        QTest::addColumn<bool>("control");
        QTest::addColumn<bool>("waiting");
        QTest::addColumn<QString>("reason");

        const QJsonObject m = whatsMiner(1);
        const QJsonObject other = antminer(1);
        const QString verify = QStringLiteral("Verify IP, model and MAC on site");
        QTest::newRow("controllable") << m << other << true << true << false << QString();
        QTest::newRow("Antminer") << other << m << true << true << false << QString();
        QTest::newRow("stale") << m << other << false << true << false
                               << QStringLiteral("Offline. Showing last known readings.");
        QTest::newRow("waiting") << m << other << true << true << true
                                 << QStringLiteral("Waiting for a command response…");
        QTest::newRow("view only") << m << other << true << false << false << QStringLiteral("View only");
        QTest::newRow("offline") << with(m, QStringLiteral("online"), false) << other << true << true << false
                                 << QStringLiteral("Miner is offline");
        QTest::newRow("other brand") << with(m, QStringLiteral("brand"), QStringLiteral("Avalon")) << other << true
                                     << true << false << QStringLiteral("Monitoring only for this model");
        // The brand still says Antminer, but the model text no longer contains it; that mismatch
        // is enough to refuse control.
        QTest::newRow("model without the brand")
            << with(other, QStringLiteral("model"), QStringLiteral("S19 Pro")) << m << true << true << false << verify;
        QTest::newRow("no MAC") << with(m, QStringLiteral("mac"), QStringLiteral("zz")) << other << true << true << false
                                << verify;
        // The selected miner is the same as in the controllable row. It is refused because another
        // miner claims its MAC, and a command could then not be tied to one machine.
        QTest::newRow("shared MAC") << m << with(other, QStringLiteral("mac"), m.value(QStringLiteral("mac"))) << true
                                    << true << false << verify;
        QTest::newRow("shared IP") << m << with(other, QStringLiteral("ip"), m.value(QStringLiteral("ip"))) << true
                                   << true << false << verify;
        // Control needs a single address from a private network: a public one is refused here, and
        // a range in the next row.
        QTest::newRow("public address") << with(m, QStringLiteral("ip"), QStringLiteral("8.8.8.8")) << other << true
                                        << true << false << verify;
        QTest::newRow("address range") << with(m, QStringLiteral("ip"), QStringLiteral("10.0.0.1-3")) << other << true
                                       << true << false << verify;
    }

    void unavailable()
    {
        QFETCH(QJsonObject, device);
        QFETCH(QJsonObject, other);
        QFETCH(bool, fresh);
        QFETCH(bool, control);
        QFETCH(bool, waiting);
        viewer->updateFarm(farm(QStringLiteral("a"), {device, other}), fresh, control, waiting, QString());
        // The reason is checked twice: as unavailable() returns it, then by its effect on the
        // buttons once the row is selected. Readings remain open to view whatever the reason.
        QTEST(viewer->unavailable(device), "reason");
        select(*viewer, 0);
        QFETCH(QString, reason);
        QCOMPARE(viewer->controlButton->isEnabled(), reason.isEmpty());
        QVERIFY(viewer->detailsButton->isEnabled());
        // Without a reason the label names the selected miner instead, which nothingSelected()
        // checks.
        if (!reason.isEmpty())
            QCOMPARE(viewer->reason->text(), reason);
    }

    void nothingSelected()
    {
        viewer->updateFarm(farm(QStringLiteral("a"), {whatsMiner(1)}), true, true, false, QString());
        QCOMPARE(viewer->reason->text(), QStringLiteral("Select one miner to control"));
        QVERIFY(!viewer->detailsButton->isEnabled());
        QVERIFY(!viewer->controlButton->isEnabled());
        select(*viewer, 0);
        // The MAC is shown in capitals without separators, whatever form the farm sent it in.
        QCOMPARE(viewer->reason->text(), QStringLiteral("10.0.0.11   ·   WhatsMiner M30S+   ·   C81F66000011"));
    }

    // The widths lie on either side of the two limits: boards appear from 966 pixels and
    // temperatures from 1110, so on a narrowing window the temperatures go first.
    void columns_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("boards");
        QTest::addColumn<bool>("temperatures");
        QTest::newRow("965") << 965 << false << false;
        QTest::newRow("966") << 966 << true << false;
        QTest::newRow("1109") << 1109 << true << false;
        QTest::newRow("1110") << 1110 << true << true;
    }

    void columns()
    {
        QFETCH(int, width);
        viewer->resize(width, 600);
        QTRY_COMPARE(viewer->width(), width);
        QTEST(!viewer->table->isColumnHidden(6), "boards");
        QTEST(!viewer->table->isColumnHidden(7), "temperatures");
    }

    void selectionFollowsMiner()
    {
        const QVector<QJsonObject> devices = many(60);
        viewer->updateFarm(farm(QStringLiteral("a"), devices), true, true, false, QString());
        select(*viewer, 40);
        // Done after selecting, because selecting a row may itself scroll the table.
        viewer->table->scrollToBottom();
        const int scrolled = viewer->table->verticalScrollBar()->value();
        // If all 60 rows fitted, the position would be 0 before and after, and the comparison
        // below would prove nothing.
        QVERIFY(scrolled > 0);

        // The same miners with the selected one moved to the top and another one's readings changed.
        QVector<QJsonObject> moved = devices;
        // Rows 0 to 39 each move down by one, so a selection kept by row number would now point at
        // a different miner.
        moved.move(40, 0);
        moved[5] = with(moved[5], QStringLiteral("current"), 50.0);
        viewer->updateFarm(farm(QStringLiteral("a"), moved, 1798300060), true, true, false, QString());
        QCOMPARE(viewer->selected().value(QStringLiteral("ip")).toString(), QStringLiteral("10.0.1.41"));
        QCOMPARE(viewer->table->currentRow(), 0);
        QCOMPARE(viewer->table->verticalScrollBar()->value(), scrolled);

        // A shared MAC drops the selection.
        QVector<QJsonObject> twice = moved;
        // Row 1 takes the MAC of the selected row 0. The selection could now mean either, so the
        // viewer drops it and does not pick one.
        twice[1] = with(twice[1], QStringLiteral("mac"), moved[0].value(QStringLiteral("mac")));
        viewer->updateFarm(farm(QStringLiteral("a"), twice, 1798300120), true, true, false, QString());
        QVERIFY(viewer->selected().isEmpty());

        // Another farm starts afresh, at the top.
        viewer->updateFarm(farm(QStringLiteral("a"), moved, 1798300180), true, true, false, QString());
        select(*viewer, 0);
        // The miners are the same and only the farm's name differs, so it is the name that resets
        // selection and scrolling. A single sample remains, from this update, since the samples of
        // farm "a" are gone.
        viewer->updateFarm(farm(QStringLiteral("b"), moved, 1798300240), true, true, false, QString());
        QVERIFY(viewer->selected().isEmpty());
        QCOMPARE(viewer->table->verticalScrollBar()->value(), 0);
        QCOMPARE(viewer->samples.size(), 1);
    }

    void cellItemsAreReused()
    {
        viewer->updateFarm(farm(QStringLiteral("a"), many(3)), true, true, false, QString());
        QTableWidgetItem *item = viewer->table->item(1, 3);
        viewer->updateFarm(farm(QStringLiteral("a"), many(3), 1798300060), true, true, false, QString());
        // The same pointer means that the cell was updated in place and not replaced by a new
        // item.
        QCOMPARE(viewer->table->item(1, 3), item);
    }

    // The first update only sets the state to compare with, the second adds a change because the
    // level rises from normal to 1, and the third repeats the second's stamp and adds nothing.
    // That leaves two samples and one change.
    void trendAndChanges()
    {
        const QJsonObject calm = whatsMiner(1);
        const QJsonObject uneasy = with(calm, QStringLiteral("level"), 1);
        viewer->updateFarm(farm(QStringLiteral("a"), {calm}, 1798300000), true, true, false, QString());
        viewer->updateFarm(farm(QStringLiteral("a"), {uneasy}, 1798300060), true, true, false, QString());
        viewer->updateFarm(farm(QStringLiteral("a"), {uneasy}, 1798300060), true, true, false, QString());
        QCOMPARE(viewer->samples.size(), 2);
        QCOMPARE(viewer->changes.size(), 1);
        // Formatted in local time, as the viewer does, so the test does not depend on the
        // machine's time zone.
        const QString time = QDateTime::fromSecsSinceEpoch(1798300060).toString(QStringLiteral("HH:mm:ss"));
        QCOMPARE(viewer->changes.first(), time + QStringLiteral("     10.0.0.11   ·   Warning"));
        // The first sample is that of the second update: the newest comes first.
        QCOMPARE(viewer->samples.first(),
                 time + QStringLiteral("    1 / 1    100.00 TH/s    3.25 kW"));
        QCOMPARE(viewer->clock->text(), time);

        // No stamp: no sample, no change line; a list that is no array keeps the old one.
        QJsonObject unstamped = farm(QStringLiteral("a"), {calm});
        unstamped.remove(QStringLiteral("stamp"));
        viewer->updateFarm(unstamped, true, true, false, QString());
        QCOMPARE(viewer->samples.size(), 2);
        QCOMPARE(viewer->changes.size(), 1);
        // The stamp is a new one, so it is the unusable list and not a repeated stamp that keeps
        // the sample out.
        QJsonObject broken = farm(QStringLiteral("a"), {}, 1798300120);
        broken.insert(QStringLiteral("devices"), QStringLiteral("none"));
        viewer->updateFarm(broken, true, true, false, QString());
        QCOMPARE(viewer->devices.size(), 1);
        QCOMPARE(viewer->samples.size(), 2);
    }

    // Rates of different algorithms are not added together. The card shows 100.00 TH/s from one of
    // two miners, and the trend line gives the Scrypt rate separately, as 9500.00 GH/s with its
    // own count. Power does add up: 3.25 + 3.25 = 6.50 kW.
    void mixedTrendLine()
    {
        const QJsonObject l7 = miner(QStringLiteral("10.0.0.9"), QStringLiteral("0c:2a:86:00:00:99"),
                                     QStringLiteral("Antminer"), QStringLiteral("Antminer L7"));
        viewer->updateFarm(farm(QStringLiteral("a"), {whatsMiner(1), with(l7, QStringLiteral("current"), 9.5)}), true,
                           true, false, QString());
        QCOMPARE(viewer->rateValue->text(), QStringLiteral("100.00 TH/s  ·  1/2"));
        QVERIFY(viewer->samples.first().endsWith(QStringLiteral("6.50 kW   ·   9500.00 GH/s  ·  1/2")));
    }

    // A status that says no more than "online", in either language, gives way to the alerts. Any
    // longer status is shown itself, with line breaks and double spaces reduced to single spaces.
    void statusLine_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("feedback");
        QTest::newRow("online gives the alerts") << QStringLiteral("Online") << QStringLiteral("No active alerts");
        QTest::newRow("Russian online too") << QStringLiteral("На связи") << QStringLiteral("No active alerts");
        QTest::newRow("a command result")
            << QStringLiteral("Online  ·  Done. Reboot accepted.") << QStringLiteral("Online · Done. Reboot accepted.");
        QTest::newRow("lines joined") << QStringLiteral("Other PC\noffline <i>x</i>")
                                      << QStringLiteral("Other PC offline <i>x</i>");
    }

    void statusLine()
    {
        QFETCH(QString, status);
        viewer->updateFarm(farm(QStringLiteral("a"), {whatsMiner(1)}), true, true, false, status);
        QTEST(viewer->feedback->text(), "feedback");
        // Plain text format keeps markup that arrives in a status from being rendered.
        QCOMPARE(viewer->feedback->textFormat(), Qt::PlainText);
    }

    // Of the first four entries only the first is usable: its line separator becomes a space,
    // while the empty one, the number and the blank one are dropped. With 120 more that makes 121,
    // cut to 100 from the front, so the order sent is kept.
    void eventsAreCleaned()
    {
        QJsonArray lines;
        lines << QStringLiteral("one\u2028two") << QString() << 5 << QStringLiteral("  ");
        for (int i = 0; i < 120; ++i)
            lines << QStringLiteral("event %1").arg(i);
        viewer->updateFarm(farm(QStringLiteral("a"), {whatsMiner(1)}, 1798300000, lines), true, true, false, QString());
        QCOMPARE(viewer->events.size(), 100);
        QCOMPARE(viewer->events.first(), QStringLiteral("one two"));
        QCOMPARE(viewer->events.at(1), QStringLiteral("event 0"));
    }

    void clicksOpenReadings()
    {
        viewer->updateFarm(farm(QStringLiteral("a"), {whatsMiner(1), antminer(1)}), true, true, false, QString());
        // Clicks in row 1. The item's rectangle is in viewport coordinates, so the events go to
        // the viewport and not to the table itself.
        const auto click = [this](int column, bool twice) {
            const QRect cellRect = viewer->table->visualItemRect(viewer->table->item(1, column));
            // A double click as a mouse delivers it: a click, then the second press as a double click.
            QTest::mouseClick(viewer->table->viewport(), Qt::LeftButton, {}, cellRect.center());
            if (twice)
                QTest::mouseDClick(viewer->table->viewport(), Qt::LeftButton, {}, cellRect.center());
        };
        // A single click in column 0 only selects the row. Below, a double click in column 3 opens
        // the readings, and in column 2, the health text, one click is enough.
        click(0, false);
        QVERIFY(!viewer->infoDialog);
        QCOMPARE(viewer->table->currentRow(), 1);
        // Two quick clicks would make a double click.
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        click(3, true);
        QTRY_VERIFY(viewer->infoDialog && viewer->infoDialog->isVisible());
        QCOMPARE(viewer->infoDialog->objectName(), QStringLiteral("viewerDetails"));
        viewer->infoDialog->reject();
        // The pointer clears only after the window has closed; the next click has to start without
        // one, or the last check could pass on the old window.
        QTRY_VERIFY(!viewer->infoDialog);
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        click(2, false);
        QTRY_VERIFY(viewer->infoDialog && viewer->infoDialog->isVisible());
    }

    void windows_data()
    {
        QTest::addColumn<bool>("russian");
        QTest::newRow("en") << false;
        QTest::newRow("ru") << true;
    }

    // "Miner readings" and "Events and readings", read and pictured; a farm change closes them.
    void windows()
    {
        QFETCH(bool, russian);
        make(russian);
        const QJsonObject hot = with(with(antminer(1), QStringLiteral("level"), 1), QStringLiteral("health"),
                                     russian ? QStringLiteral("Плата 2 медленнее") : QStringLiteral("Board 2 slow"));
        // Two updates with different stamps are needed: the first sets the state, and the second,
        // with the raised level and its health text, produces the change that the events window
        // has to show.
        viewer->updateFarm(farm(QStringLiteral("a"), {whatsMiner(1), antminer(1)}, 1798300000,
                                {QStringLiteral("10.0.0.51  fan speed low")}),
                           true, true, false, QString());
        viewer->updateFarm(farm(QStringLiteral("a"), {whatsMiner(1), hot}, 1798300060,
                                {QStringLiteral("10.0.0.51  fan speed low")}),
                           true, true, false, QString());
        QVERIFY(saveScreenshot(viewer.get(), QStringLiteral("link-viewer"), russian));

        select(*viewer, 1);
        viewer->details();
        QTRY_VERIFY(viewer->infoDialog && viewer->infoDialog->isVisible());
        // A QPointer turns null when its object is deleted, so the wait after reject() proves that
        // the window is gone and not merely hidden.
        QPointer<QDialog> readings = viewer->infoDialog;
        QCOMPARE(readings->windowTitle(), russian ? QStringLiteral("Показания ASIC") : QStringLiteral("Miner readings"));
        QCOMPARE(readings->windowModality(), Qt::WindowModal);
        QVERIFY(buttonWith(readings, russian ? QStringLiteral("Закрыть") : QStringLiteral("Close")));
        QCOMPARE(cutLabels(readings), QStringList());
        QVERIFY(saveScreenshot(readings, QStringLiteral("link-viewer-readings"), russian));
        readings->reject();
        QTRY_VERIFY(!readings);

        viewer->history();
        QTRY_VERIFY(viewer->infoDialog && viewer->infoDialog->isVisible());
        QPointer<QDialog> history = viewer->infoDialog;
        const auto *tabs = history->findChild<QTabWidget *>();
        QCOMPARE(tabs->count(), 2);
        const QVector<QPlainTextEdit *> texts{qobject_cast<QPlainTextEdit *>(tabs->widget(0)),
                                              qobject_cast<QPlainTextEdit *>(tabs->widget(1))};
        QVERIFY(texts.at(0)->toPlainText().contains(russian ? QStringLiteral("Плата 2 медленнее")
                                                           : QStringLiteral("Board 2 slow")));
        // Changes the viewer noticed come before the events the farm sent, and the farm's double
        // space is reduced to one.
        QVERIFY(texts.at(0)->toPlainText().endsWith(QStringLiteral("10.0.0.51 fan speed low")));
        // Three line breaks fix this tab at four lines for the two recorded updates.
        QCOMPARE(texts.at(1)->toPlainText().count(QLatin1Char('\n')), 3);
        QCOMPARE(cutLabels(history), QStringList());
        QVERIFY(saveScreenshot(history, QStringLiteral("link-viewer-events"), russian));

        // Sent while the events window is still open: the new farm has to close it and clear both
        // lists, so that nothing of farm "a" is shown under farm "b".
        viewer->updateFarm(farm(QStringLiteral("b"), {whatsMiner(1)}), true, true, false, QString());
        QTRY_VERIFY(!history);
        QVERIFY(viewer->changes.isEmpty());
        QVERIFY(viewer->events.isEmpty());
    }

    // The window is opened before any farm data has arrived, and the events tab then holds a
    // message instead of staying blank.
    void noEventsYet()
    {
        viewer->history();
        QTRY_VERIFY(viewer->infoDialog);
        QCOMPARE(qobject_cast<QPlainTextEdit *>(viewer->infoDialog->findChild<QTabWidget *>()->widget(0))->toPlainText(),
                 QStringLiteral("No events yet"));
    }
};

QUILBEX_WIDGET_TEST_MAIN(TestLinkViewer)
#include "test_linkviewer.moc"
