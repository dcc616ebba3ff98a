/*
 * Exercises how a Window keeps a short history of board readings and shows it. recordSample puts a
 * Device as a JSON sample at the front of the array in the window's settings under boardSamples/
 * plus the MAC; boardOverview reads the same key for its sample count and history button, which
 * opens a dialog tabling the samples. Tests either record through the window or plant raw bytes
 * under that key, then check the JSON or the widgets. init builds a new profile and window for
 * each test and cleanup destroys them. The closing tests check the texts describeLog gives for
 * event codes.
 */
#include "pools.h"
#include "scantestkit.h"
#include "testkit.h"
#include "window.h"
#include "windowtestkit.h"
#include "xvfbkit.h"
#include "firstrunkit.h"

#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The base device for the tests, with one board per case: board 1 is averaged, board 2 is slow,
// board 3 delivers nothing. Tests change a copy, so a value altered here shifts the expectations
// of several of them, such as 3250 W over 100 TH/s giving 32.5 J/TH.
Device reading()
{
    Device d;
    d.ip = QStringLiteral("10.0.0.5");
    d.mac = QStringLiteral("aabbcc000005");
    d.brand = QStringLiteral("Antminer");
    d.model = QStringLiteral("Antminer S19");
    d.online = true;
    d.rate = 100;
    d.watts = 3250;
    d.mode = QStringLiteral("Normal");
    // Longer than the 80 characters a sample keeps, so that oneSample can see the cut.
    d.firmware = QString(100, QLatin1Char('f'));
    for (int i = 1; i <= 3; ++i) {
        MinerHealth::Board board;
        board.number = i;
        // Boards 1 and 2 get 33001 and 33002, which are stored divided by 1000 as 33.001 and
        // 33.002. Board 3 gets 0, a known rate, unlike the -1 that ignoredReadings uses for an
        // unknown one.
        board.rate = i == 3 ? 0 : 33000 + i;
        board.slow = i == 2;
        board.averaged = i == 1;
        d.health.boards << board;
    }
    return d;
}

// A stored history whose sample repeats its boards, its rate and its mode.
const char repeatedKeys[] = "[{\"time\":\"2024-05-01T12:34:56Z\",\"mode\":[\"Low\"],\"mode\":\"High\",\"fw\":\"fw\","
                            "\"boards\":{\"1\":[33,true,false]},\"boards\":{\"2\":[33,false,false]},"
                            "\"th\":{\"x\":[1]},\"th\":100,\"w\":3250}]";

// The texts of a table: the header row, then one line of cells per row, joined by "|".
QStringList tableTexts(const QTableWidget *table)
{
    QStringList headers;
    // Qt returns null for a header or cell whose item was never set, and the text is read through
    // that pointer, so the table must have an item in every place.
    for (int c = 0; c < table->columnCount(); ++c)
        headers << table->horizontalHeaderItem(c)->text();
    QStringList lines{headers.join(QLatin1Char('|'))};
    for (int r = 0; r < table->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < table->columnCount(); ++c)
            cells << table->item(r, c)->text();
        lines << cells.join(QLatin1Char('|'));
    }
    return lines;
}

// Judges a row by its first cell and needs both colours to match exactly; a row with just the
// background or just the text colour changed counts as plain.
bool highlighted(const QTableWidget *table, int row)
{
    // A QColor made from a plain RGB number ignores the alpha bits and is opaque, so the six
    // digits describe the whole colour.
    return table->item(row, 0)->background().color() == QColor(0xfff1dc)
           && table->item(row, 0)->foreground().color() == QColor(0x934008);
}

} // namespace

// Each test runs on its own temporary profile and Window, so samples, language and the demo flag
// set by one test do not reach the next.
class TestBoardSamples : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> profile;
    // Declared after the profile, so the implicit destruction order matches cleanup: first the
    // window, then the directory it was opened on.
    std::unique_ptr<Window> window;

    // Parses the stored bytes afresh on each call. A missing key, broken JSON and a document that
    // is not an array all come back as an empty array, so a size of 0 does not tell these apart.
    QJsonArray samples(const QString &mac = QStringLiteral("aabbcc000005"))
    {
        return QJsonDocument::fromJson(window->settings.value(QStringLiteral("boardSamples/") + mac).toByteArray())
            .array();
    }

private slots:
    void init()
    {
        // The two values go into the profile before the Window is built on it, so the window
        // starts with them. English matters because most expected texts below are English.
        profile = std::make_unique<QTemporaryDir>();
        ScanTestKit::setFarmValue(profile->path(), QStringLiteral("setup"), true);
        ScanTestKit::setFarmValue(profile->path(), QStringLiteral("lang"), QStringLiteral("en"));
        window = std::make_unique<Window>(profile->path(), nullptr, nullptr);
    }

    void cleanup()
    {
        // Pages replaced by a rebuild are deleted later: let that happen before the window goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // QTemporaryDir removes its directory when destroyed, so the window that works on that
        // path has to go first.
        window.reset();
        profile.reset();
    }

    // Follows one reading into its stored form: the total rate and watts are kept as they are,
    // board rates are divided by 1000, and each board becomes an array of rate, slow flag and
    // averaged flag under its number as text.
    void oneSample()
    {
        window->recordSample(reading());
        const QJsonArray stored = samples();
        QCOMPARE(stored.size(), 1);
        const QJsonObject sample = stored.first().toObject();
        QVERIFY(QDateTime::fromString(sample.value(QStringLiteral("time")).toString(), Qt::ISODate).isValid());
        // The trailing Z marks the time as UTC; the history dialog turns it into local time when
        // it shows it.
        QVERIFY(sample.value(QStringLiteral("time")).toString().endsWith(QLatin1Char('Z')));
        QCOMPARE(sample.value(QStringLiteral("mode")).toString(), QStringLiteral("Normal"));
        QCOMPARE(sample.value(QStringLiteral("fw")).toString(), QString(80, QLatin1Char('f')));
        QCOMPARE(sample.value(QStringLiteral("th")).toDouble(), 100.0);
        QCOMPARE(sample.value(QStringLiteral("w")).toDouble(), 3250.0);
        const QJsonObject boards = sample.value(QStringLiteral("boards")).toObject();
        // QJsonObject returns its keys sorted as text, so this order does not depend on how the
        // boards were added.
        QCOMPARE(boards.keys(), QStringList({"1", "2", "3"}));
        QCOMPARE(boards.value(QStringLiteral("1")).toArray(), QJsonArray({33.001, false, true}));
        QCOMPARE(boards.value(QStringLiteral("2")).toArray(), QJsonArray({33.002, true, false}));
        // A rate of 0 is stored as a number and the board is kept, not dropped as unknown.
        QCOMPARE(boards.value(QStringLiteral("3")).toArray(), QJsonArray({0.0, false, false}));
        // Stored as compact JSON bytes.
        QVERIFY(!window->settings.value(QStringLiteral("boardSamples/aabbcc000005")).toByteArray().contains(' '));
    }

    // 49 samples with modes 0 to 48 go in. The newest sits first, so mode 48 leads, mode 1 closes
    // the list and mode 0 has been pushed out. Samples taken in quick succession are all counted,
    // with no merging by time.
    void keepsTheNewest48()
    {
        Device d = reading();
        for (int i = 0; i < 49; ++i) {
            d.mode = QString::number(i);
            window->recordSample(d);
        }
        const QJsonArray stored = samples();
        QCOMPARE(stored.size(), 48);
        QCOMPARE(stored.first().toObject().value(QStringLiteral("mode")).toString(), QStringLiteral("48"));
        QCOMPARE(stored.last().toObject().value(QStringLiteral("mode")).toString(), QStringLiteral("1"));
    }

    // Each row names the one change that makes an otherwise good reading unfit for the history.
    void ignoredReadings_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("offline") << "offline";
        QTest::newRow("no mac") << "mac";
        QTest::newRow("no boards") << "boards";
        QTest::newRow("unknown rates") << "rates";
        QTest::newRow("demo") << "demo";
    }

    void ignoredReadings()
    {
        QFETCH(QString, change);
        // One good sample goes in first, so a final count of 1 shows both that the second reading
        // was refused and that the refusal did not clear the history.
        window->recordSample(reading());
        Device d = reading();
        d.mode = QStringLiteral("second");
        if (change == QLatin1String("offline"))
            d.online = false;
        // The text is not empty but is no MAC either, so it is the form of the address that
        // counts, not just its presence.
        if (change == QLatin1String("mac"))
            d.mac = QStringLiteral("not a mac");
        if (change == QLatin1String("boards"))
            d.health.boards.clear();
        // Every board is set to unknown here. A reading with at least one known rate is recorded,
        // as oneSample shows with a board at 0.
        if (change == QLatin1String("rates"))
            for (MinerHealth::Board &board : d.health.boards)
                board.rate = -1;
        // Set after the first recording, which would otherwise be refused as well in the demo row.
        window->demo = change == QLatin1String("demo");
        window->recordSample(d);
        QCOMPARE(samples().size(), 1);
    }

    // The history is read on every scan and every overview: a stored value that repeats keys
    // holding arrays or objects (the settings file is plain text) must not grow the program.
    void repeatedKeysLeakNothing()
    {
        if (!TestKit::leakCheckAvailable())
            QSKIP("built without LeakSanitizer");
        // The state must be clean before the loop; otherwise a leak from earlier work would be
        // blamed on the code under test.
        QVERIFY(!TestKit::leaksFound());
        for (int i = 0; i < 20; ++i) {
            // recordSample writes the history back in its own form, so the text with repeated keys
            // has to be planted again in each round to be parsed again.
            window->settings.setValue(QStringLiteral("boardSamples/aabbcc000005"), QByteArray(repeatedKeys));
            window->recordSample(reading());
            // The caller owns the returned frame, so it is deleted here and cannot count as a leak
            // itself.
            delete window->boardOverview(reading());
        }
        // One planted sample plus the one recorded in the last round; earlier rounds were
        // overwritten by the planting.
        QCOMPARE(samples().size(), 2);
        QVERIFY(!TestKit::leaksFound());
    }

    // The planted text is valid JSON but an object, not an array. It is treated as an empty
    // history and replaced, so the count is 1 and recording goes on.
    void damagedHistoryStartsAgain()
    {
        window->settings.setValue(QStringLiteral("boardSamples/aabbcc000005"), QByteArray("{\"not\":\"an array\"}"));
        window->recordSample(reading());
        QCOMPARE(samples().size(), 1);
    }

    // The summary has one line per slow board and is empty when none is slow. Indexes are one
    // below board numbers: boards[1] is board 2.
    void summaryOfSlowBoards()
    {
        Device d = reading();
        Device calm = d;
        calm.health.boards[1].slow = false;
        QCOMPARE(window->boardSummary(calm), QString());
        MinerHealth::Board &slow = d.health.boards[1];
        slow.rate = 22000;
        slow.peerMedian = 33000;
        // The figures fit together: 33000 less 22000 is 11000, and 11000 of 33000 is 33.333
        // percent, printed as 33.3. Rates and gaps are shown divided by 1000.
        slow.gap = 11000;
        slow.gapPercent = 33.333;
        d.health.boards[2].slow = true;
        // A negative gap means unknown and prints as a dash, as do the peer reference and
        // percentage left at their defaults. The rate of 0 is known and prints as 0.00.
        d.health.boards[2].gap = -1;
        QCOMPARE(window->boardSummary(d),
                 QStringLiteral("Board 2 delivers 22.00 TH/s. Peer reference 33.00 TH/s. Gap 11.00 TH/s (−33.3%).\n"
                                "Board 3 delivers 0.00 TH/s. Peer reference — TH/s. Gap — TH/s (−—%)."));
        // Switches the open window to Russian. The sentence changes while the number format and
        // the unit stay the same.
        window->language(true);
        QVERIFY(window->boardSummary(d).startsWith(QStringLiteral("Плата 2 выдаёт 22.00 TH/s. У соседних плат 33.00")));
    }

    // The heights follow 44 plus 34 per board up to five boards: two give 44 + 68 = 112 and five
    // give 44 + 170 = 214. Seven would need 282 but stay at 214.
    void overviewTable_data()
    {
        QTest::addColumn<int>("boards");
        QTest::addColumn<int>("height");
        QTest::newRow("none") << 0 << 44;
        QTest::newRow("two") << 2 << 112;
        QTest::newRow("five") << 5 << 214;
        QTest::newRow("seven") << 7 << 214;
    }

    void overviewTable()
    {
        QFETCH(int, boards);
        QFETCH(int, height);
        Device d = reading();
        d.health.boards.clear();
        for (int i = 1; i <= boards; ++i)
            d.health.boards << ScanTestKit::board(i, 33000);
        std::unique_ptr<QFrame> overview(window->boardOverview(d));
        auto *table = overview->findChild<QTableWidget *>(QStringLiteral("boardTable"));
        QVERIFY(table);
        QCOMPARE(table->rowCount(), boards);
        // The frame is never shown, so this height comes from how the table was built and not from
        // a window's layout.
        QCOMPARE(table->height(), height);
        QCOMPARE(table->columnCount(), 9);
        QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(table->selectionMode(), QAbstractItemView::NoSelection);
        QVERIFY(table->verticalHeader()->isHidden());
    }

    void overviewCells()
    {
        Device d = reading();
        // Has a value for every column. The star after 33.12 marks an averaged rate, 525.25 MHz
        // shows as 525.3 and 71.46 degrees as 71.5.
        MinerHealth::Board full;
        full.number = 1;
        full.rate = 33123;
        full.averaged = true;
        full.rate15m = 33000;
        full.rateIdeal = 34500;
        full.frequency = 525.25;
        full.chips = 76;
        full.chipTempMax = 71.46;
        full.hwErrors = 12;
        full.gapPercent = 0.4;
        MinerHealth::Board slow = ScanTestKit::board(2, 22000, true, 33.333);
        // Has only its number, so each other field keeps its default, and each default must read
        // as unknown and show a dash.
        MinerHealth::Board bare;
        bare.number = 3;
        d.health.boards = {full, slow, bare};
        std::unique_ptr<QFrame> overview(window->boardOverview(d));
        auto *table = overview->findChild<QTableWidget *>(QStringLiteral("boardTable"));
        QCOMPARE(tableTexts(table),
                 QStringList({"Board|TH/s|15 min|Factory|MHz|Chips|Max °C|HW|Gap",
                              "№ 1|33.12 *|33.00|34.50|525.3|76|71.5|12|0.4%",
                              "№ 2|22.00|—|—|—|—|—|—|33.3%", "№ 3|—|—|—|—|—|—|—|—"}));
        QVERIFY(!highlighted(table, 0));
        QVERIFY(highlighted(table, 1));
        // 63 is the demi-bold weight on Qt 5's scale. The board's name has it, while an ordinary
        // cell such as the 15 minute rate keeps the default weight.
        QCOMPARE(table->item(0, 0)->font().weight(), 63);
        QCOMPARE(table->item(0, 2)->font().weight(), QFont().weight());

        // The slow board's sentence above the table, the average mark in the legend.
        const QList<QLabel *> labels = overview->findChildren<QLabel *>();
        QStringList texts;
        // The object name is put before the text so that one comparison checks both the wording
        // and the kind of label carrying it.
        for (const QLabel *label : labels)
            texts << label->objectName() + QLatin1Char(':') + label->text();
        QVERIFY(texts.contains(QStringLiteral("notice:") + window->boardSummary(d)));
        QVERIFY(texts.contains(QStringLiteral("muted:Rates in TH/s. Alert threshold is a 25% drop relative to peers "
                                              "after warm-up. Factory values are for reference.  * Average.")));
    }

    void overviewSampleRow_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("field"); // empty: no row
        QTest::addColumn<bool>("enabled");
        QTest::newRow("no samples") << "" << "Saved samples  •  0" << false;
        QTest::newRow("two samples") << "samples" << "Saved samples  •  2" << true;
        QTest::newRow("demo") << "demo" << "" << false;
        QTest::newRow("no MAC") << "mac" << "" << false;
    }

    void overviewSampleRow()
    {
        QFETCH(QString, state);
        QFETCH(QString, field);
        QFETCH(bool, enabled);
        Device d = reading();
        if (state == QLatin1String("samples")) {
            window->recordSample(d);
            window->recordSample(d);
        }
        if (state == QLatin1String("mac"))
            d.mac.clear();
        // Set after any recording above, because a demo window stores nothing.
        window->demo = state == QLatin1String("demo");
        std::unique_ptr<QFrame> overview(window->boardOverview(d));
        QPushButton *history = buttonWith(overview.get(), QStringLiteral("Board and efficiency history"));
        // The button must be there exactly when a row is expected. The return that follows keeps
        // the demo and no MAC cases from using a null button.
        QCOMPARE(history != nullptr, !field.isEmpty());
        if (!history)
            return;
        QCOMPARE(history->isEnabled(), enabled);
        QStringList fields;
        const QList<QLabel *> labels = overview->findChildren<QLabel *>(QStringLiteral("field"));
        for (const QLabel *label : labels)
            fields << label->text();
        QCOMPARE(fields, QStringList{field});
    }

    void history_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QVector<int>>("highlight");
        // Worked out with the machine's own time zone, so the expected text holds wherever the
        // test runs.
        const QString local = QDateTime::fromString(QStringLiteral("2024-05-01T12:34:56Z"), Qt::ISODate)
                                  .toLocalTime()
                                  .toString(QStringLiteral("dd.MM HH:mm:ss"));
        // Columns are the union of both samples' boards in numeric order, so 10 follows 3. The key
        // x gives no column, a two-item entry shows a dash, and board 1 has a column but no
        // readable rate. A total of 0 TH/s leaves J/TH as a dash, since there is nothing to divide
        // by. Row 0 is marked for its slow board 10, and the firmware's tags appear as plain text.
        QTest::newRow("boards of different samples")
            << QByteArray("[{\"time\":\"2024-05-01T12:34:56Z\",\"mode\":\"Low\",\"fw\":\"<b>fw</b>\",\"th\":100,"
                          "\"w\":3250,\"boards\":{\"10\":[33.5,true,false],\"2\":[33,false,true]}},"
                          "{\"time\":\"yesterday\",\"mode\":\"\",\"th\":0,\"w\":3250,\"boards\":{\"1\":[\"x\",false,false],"
                          "\"2\":[1,2],\"x\":[5,false,false],\"3\":[30,false,false]}}]")
            << QStringList{"Time|Mode|TH/s|W|J/TH|Board 1|Board 2|Board 3|Board 10|Firmware",
                           local + "|Low|100.00|3250|32.5|—|33.00 *|—|33.50 ↓|<b>fw</b>",
                           "—|—|0.00|3250|—|—|—|30.00|—|—"}
            << QVector<int>{0};
        // A key given twice keeps its later value, as everywhere else.
        QTest::newRow("repeated keys")
            << QByteArray(repeatedKeys)
            << QStringList{"Time|Mode|TH/s|W|J/TH|Board 2|Firmware", local + "|High|100.00|3250|32.5|33.00|fw"}
            << QVector<int>{};
        // A rate stored as text counts as missing, and a sample without boards adds no board
        // columns.
        QTest::newRow("missing numbers") << QByteArray("[{\"th\":\"fast\",\"boards\":{}}]")
                                         << QStringList{"Time|Mode|TH/s|W|J/TH|Firmware", "—|—|—|—|—|—"} << QVector<int>{};
    }

    void history()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QStringList, expected);
        QFETCH(QVector<int>, highlight);
        window->settings.setValue(QStringLiteral("boardSamples/aabbcc000005"), stored);
        std::unique_ptr<QFrame> overview(window->boardOverview(reading()));
        QPushButton *open = buttonWith(overview.get(), QStringLiteral("Board and efficiency history"));
        QVERIFY(open && open->isEnabled());
        QStringList shown;
        QVector<int> marked;
        QString title;
        QString heading;
        QSize size;
        // The handler is set up before the click because the click does not return while the
        // dialog is open. Everything to be compared is copied out here, as the dialog is gone
        // afterwards.
        whenModal([&](QWidget *modal) {
            auto *table = modal->findChild<QTableWidget *>(QStringLiteral("sampleTable"));
            if (table) {
                shown = tableTexts(table);
                for (int r = 0; r < table->rowCount(); ++r)
                    if (highlighted(table, r))
                        marked << r;
                QVERIFY(table->horizontalHeader()->sectionSize(0) >= 128);
                QVERIFY(table->horizontalHeader()->sectionSize(1) >= 116);
            }
            title = modal->windowTitle();
            const QList<QLabel *> headings = modal->findChildren<QLabel *>(QStringLiteral("heading"));
            heading = headings.isEmpty() ? QString() : headings.first()->text();
            size = modal->size();
            // Ends the dialog; without this the click below would never return.
            qobject_cast<QDialog *>(modal)->accept();
        });
        open->click();
        QCOMPARE(shown, expected);
        QCOMPARE(marked, highlight);
        QCOMPARE(title, QStringLiteral("Board and efficiency history"));
        QCOMPARE(heading, QStringLiteral("10.0.0.5   ·   Antminer S19"));
        QCOMPARE(size, QSize(910, 490));
    }

    void screenshots_data() { languageRows(); }

    void screenshots()
    {
        QFETCH(bool, russian);
        window->language(russian);
        window->show();
        window->resize(1366, 768);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        Device d = reading();
        // Gives the slow board a rate and a gap percentage to show, in place of the sparse one
        // from reading().
        d.health.boards[1] = ScanTestKit::board(2, 22000, true, 33.333);
        window->recordSample(d);
        // The three samples differ on purpose: one with a slow board, one without, and one in
        // another mode, so the history picture shows marked and plain rows.
        d.health.boards[1].slow = false;
        window->recordSample(d);
        d.mode = QStringLiteral("High");
        window->recordSample(d);

        // The overview in a dialog of its own, as the diagnostics show it.
        QDialog host(window.get());
        host.resize(900, 520);
        auto *layout = new QVBoxLayout(&host);
        // The layout hands the frame to the host dialog, which deletes it, so no owning pointer is
        // kept here.
        layout->addWidget(window->boardOverview(d));
        layout->addStretch();
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QVERIFY(saveScreenshot(&host, QStringLiteral("board-overview"), russian));
        QStringList cut = cutTexts(&host);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(", "))));

        // Starts false, so the test fails if the history dialog never appears.
        bool saved = false;
        whenModal([&](QWidget *modal) {
            cut = cutTexts(modal);
            saved = saveScreenshot(modal, QStringLiteral("board-history"), russian);
            qobject_cast<QDialog *>(modal)->accept();
        });
        const QList<QPushButton *> buttons = host.findChildren<QPushButton *>(QStringLiteral("link"));
        QCOMPARE(buttons.size(), 1);
        buttons.first()->click();
        QVERIFY(saved);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(", "))));
    }

    // A chip number changes the text only for the chip error codes: 5131 keeps its own text with
    // chip 3. The code is read as a number, so 0714 equals 714, while P714 is no number and falls
    // back to the vendor text. Rows 207 and 5133 guard the gaps between known codes.
    void eventTexts_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("chip");
        QTest::addColumn<QString>("english");
        QTest::newRow("chip range with chip") << "583001" << 7 << "Chip 7 error";
        QTest::newRow("too many with chip") << "580999" << 7 << "Chip 7 error";
        QTest::newRow("too many") << "580999" << -1 << "Too many chip errors";
        QTest::newRow("chip range without chip") << "583001" << -1 << "Vendor event";
        QTest::newRow("leading zero") << "0714" << -1 << "Unstable network connection";
        QTest::newRow("letter") << "P714" << -1 << "Vendor event";
        QTest::newRow("205") << "205" << -1 << "Power supply current error";
        QTest::newRow("206") << "206" << -1 << "Power supply input voltage error";
        QTest::newRow("208") << "208" << -1 << "Power supply power error";
        QTest::newRow("207") << "207" << -1 << "Vendor event";
        QTest::newRow("342") << "342" << -1 << "Temperature limit";
        QTest::newRow("351") << "351" << -1 << "Thermal protection triggered";
        QTest::newRow("540") << "540" << -1 << "Chip ID read error";
        QTest::newRow("592") << "592" << -1 << "Frequency too low";
        QTest::newRow("2010") << "2010" << -1 << "All pools unavailable";
        QTest::newRow("2320") << "2320" << -1 << "Hashrate below expected";
        QTest::newRow("2350") << "2350" << -1 << "Excessive hashrate loss";
        QTest::newRow("5131") << "5131" << 3 << "Unstable frequency tuning";
        QTest::newRow("5133") << "5133" << -1 << "Vendor event";
    }

    void eventTexts()
    {
        QFETCH(QString, code);
        QFETCH(int, chip);
        QFETCH(QString, english);
        Pools::LogEvent event;
        event.code = code;
        // -1 stands for an event that names no chip.
        event.chip = chip;
        QCOMPARE(window->describeLog(event), english);
    }

    void eventTextsInRussian()
    {
        window->language(true);
        Pools::LogEvent event;
        event.code = QStringLiteral("350");
        QCOMPARE(window->describeLog(event), QStringLiteral("Сработала температурная защита"));
        event.code = QStringLiteral("581000");
        event.chip = 12;
        QCOMPARE(window->describeLog(event), QStringLiteral("Ошибка чипа 12"));
        // The event still carries chip 12, so this also shows that a chip number does not turn an
        // unreadable code into a chip error.
        event.code = QStringLiteral("x");
        QCOMPARE(window->describeLog(event), QStringLiteral("Код производителя"));
    }
};

QUILBEX_SCREENSHOT_TEST_MAIN(TestBoardSamples)
#include "test_boardsamples.moc"
