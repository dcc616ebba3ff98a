// The Efficiency tab's page: the ranked table's cells, the chosen row's texts and the J/TH
// trend chart (choice by mouse and keys, the leave rule, what it draws where).
#include "efficiencywidget.h"
#include "fakereader.h"
#include "firstrunkit.h"
#include "testkit.h"
#include "visuals.h"

#include <QApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMouseEvent>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace {

// Checks the efficiency page from the outside: a test writes a miner's sample history into a
// temporary settings file, builds the page over made-up devices, sends mouse, key or table input,
// and reads the result back from labels, the chart's accessible description or a grabbed image.
// The samples below and the geometry in point() are shared by the tests, so a changed value moves
// the expected pixels as well as the expected texts. History has to be stored before the page is
// built, and a page has to exist before the chart helpers are used.
const QString mac = QStringLiteral("c81122334401");
const qint64 t0 = 1798000000;

// Five samples of 30, 32, 35, 31 and 33 J/TH (3000 W over the rate): 300, 600, 601 and 299 s apart.
const QVector<qint64> times{t0, t0 + 300, t0 + 900, t0 + 1501, t0 + 1800};
// The values must differ from each other, because chosen() identifies a sample by its value alone.
const QVector<double> values{30, 32, 35, 31, 33};

// Where sample i of the five lies on a chart 400 px wide and 66 px high.
QPointF point(int i)
{
    // Middle and span of the five values: (30 + 35) / 2 and 35 - 30. They have to be recalculated
    // if the samples change.
    const double mid = 32.5;
    const double span = 5;
    // Samples are spaced by index, not by time, 53 px apart: x is 174, 227, 280, 333 and 386. The
    // vertical range is 36 px around y 33, so 35 J/TH lies at y 15, 30 at y 51 and the last
    // sample, 33, at y 29.4.
    return {i * 212.0 / 4 + 174, 42 / 2.0 + 12 - (values.at(i) - mid) / span * 36};
}

bool bluish(QRgb pixel)
{
    // Loose bounds accept antialiased line pixels, yet reject both the pale background #f4f7fd
    // (red 244) and the orange circle #f56519 (red 245).
    return qRed(pixel) < 150 && qBlue(pixel) > 180;
}

// Whether the line colour covers a pixel within one pixel of the point.
bool lineNear(const QImage &image, QPointF at)
{
    const QPoint centre = at.toPoint();
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            if (bluish(image.pixel(centre + QPoint(dx, dy))))
                return true;
    return false;
}

} // namespace

class EfficiencyChartTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> folder;
    // Members are destroyed in reverse order, so the page goes before the settings it was given by
    // reference, and those before the folder holding their file.
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<QWidget> host;

    void store(const QString &key, int count, bool manualLast = false)
    {
        QJsonArray samples;
        // Each sample is an array of time, watts, rate and a manual flag. The rate is derived from
        // the wanted value, for example 3000 / 32 = 93.75, so that dividing watts by rate gives 32
        // J/TH again. At most five samples can be stored.
        for (int i = 0; i < count; ++i)
            samples.append(QJsonArray{times.at(i), 3000, 3000 / values.at(i), manualLast && i == count - 1});
        settings->setValue(QStringLiteral("energyHistory/samples/") + key,
                           QJsonDocument(samples).toJson(QJsonDocument::Compact));
    }

    // The page over the devices, shown in a window of its own; the chart 400 px wide.
    QWidget *page(const QVector<Device> &devices, bool russian = false)
    {
        host = std::make_unique<QWidget>();
        host->setStyleSheet(UiKit::theme());
        auto *layout = new QVBoxLayout(host.get());
        layout->addWidget(EfficiencyWidget::create(devices, *settings, russian, host.get()));
        host->resize(760, 460);
        // The fixed width makes the chart's pixel positions independent of the window's layout,
        // which point() and the mouse rows rely on.
        if (QWidget *chart = host->findChild<QWidget *>(QStringLiteral("efficiencyHistory")))
            chart->setFixedWidth(400);
        host->show();
        host->activateWindow();
        // QVERIFY leaves its function with a plain return, which does not compile in one returning
        // a pointer, hence the void lambda. A failure is recorded, but page() itself carries on.
        [&] { QVERIFY(QTest::qWaitForWindowExposed(host.get())); }();
        return host.get();
    }

    QWidget *chart() const { return host->findChild<QWidget *>(QStringLiteral("efficiencyHistory")); }

    // The hint under the diagnosis.
    QLabel *hint() const
    {
        // The hint is found by position, as the label right after the diagnosis in child order. A
        // label inserted between the two would be returned instead.
        const QList<QLabel *> labels = host->findChildren<QLabel *>();
        return labels.value(labels.indexOf(host->findChild<QLabel *>(QStringLiteral("efficiencyDiagnosis"))) + 1);
    }

    // The chosen sample, told by its value in the accessible description.
    int chosen() const
    {
        const QString description = chart()->accessibleDescription();
        // The two spaces belong to the match: a manual sample reads "  ≈ 30.00 J/TH" and therefore
        // gives -1, as does an empty description.
        for (int i = 0; i < values.size(); ++i)
            if (description.endsWith(QStringLiteral("  %1.00 J/TH").arg(values.at(i))))
                return i;
        return -1;
    }

    void move(int x)
    {
        // The event goes straight to the chart and is handled before sendEvent returns, so the
        // choice can be read at once and the real pointer plays no part. No button is pressed:
        // hovering alone chooses.
        QMouseEvent event(QEvent::MouseMove, QPointF(x, 30), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(chart(), &event);
    }

    void leave()
    {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(chart(), &event);
    }

    Device miner(const QString &ip, const QString &address, double watts = 3000) const
    {
        // The last argument acts as the rate in TH/s: 3300 W shows as 33.00 J/TH in the table
        // test.
        Device d = FakeReader::miner(ip, address, QStringLiteral("Antminer"), QStringLiteral("Antminer S19"), 100);
        d.watts = watts;
        return d;
    }

private slots:
    void init()
    {
        // Runs before each test and each data row, so no history carries over from one to the
        // next.
        folder = std::make_unique<QTemporaryDir>();
        settings = std::make_unique<QSettings>(folder->filePath(QStringLiteral("farm.ini")), QSettings::IniFormat);
    }
    void cleanup()
    {
        // The page goes first because it was built on the settings.
        host.reset();
        settings.reset();
        folder.reset();
    }

    // With a 400 px chart the plot runs from x 174 over 212 px: nearest sample, halves up.
    void mouseChoosesNearest_data()
    {
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("sample");
        QTest::newRow("left of the plot") << 20 << 0;
        QTest::newRow("174") << 174 << 0;
        QTest::newRow("200") << 200 << 0;
        // Samples 0 and 1 meet at 174 + 53 / 2 = 200.5, so 200 still belongs to the first and 201
        // to the second.
        QTest::newRow("201, half way") << 201 << 1;
        QTest::newRow("227") << 227 << 1;
        QTest::newRow("386") << 386 << 4;
        QTest::newRow("right of the plot") << 399 << 4;
    }
    void mouseChoosesNearest()
    {
        QFETCH(int, x);
        QFETCH(int, sample);
        store(mac, 5);
        page({miner(QStringLiteral("10.0.0.1"), mac)});
        QCOMPARE(chart()->width(), 400);
        QCOMPARE(chosen(), 4);
        // The newest sample is chosen at the start, so the rows expecting 4 would pass even if
        // moves were ignored. Going to 300 first chooses sample 2: (300 - 174) / 53 is about 2.4.
        move(300);
        move(x);
        QCOMPARE(chosen(), sample);
    }

    void keysAndLeaving()
    {
        store(mac, 5);
        page({miner(QStringLiteral("10.0.0.1"), mac)});
        QCOMPARE(chart()->focusPolicy(), Qt::StrongFocus);
        chart()->setFocus();
        // Focus arrives only once the window is active, which may take a few event loop rounds.
        QVERIFY(QTest::qWaitFor([this] { return chart()->hasFocus(); }));
        // Already at the newest sample, so Right must stop there rather than wrap round; Left
        // after Home checks the other end.
        QTest::keyClick(chart(), Qt::Key_Right);
        QCOMPARE(chosen(), 4);
        QTest::keyClick(chart(), Qt::Key_Left);
        QTest::keyClick(chart(), Qt::Key_Left);
        QCOMPARE(chosen(), 2);
        QTest::keyClick(chart(), Qt::Key_Home);
        QCOMPARE(chosen(), 0);
        QTest::keyClick(chart(), Qt::Key_Left);
        QCOMPARE(chosen(), 0);
        QTest::keyClick(chart(), Qt::Key_End);
        QCOMPARE(chosen(), 4);
        QCOMPARE(chart()->accessibleDescription(),
                 QDateTime::fromSecsSinceEpoch(times.at(4)).toString(QStringLiteral("dd.MM  HH:mm:ss"))
                     + QStringLiteral("  33.00 J/TH"));

        // With focus the choice stays when the mouse leaves; without it the newest comes back.
        move(227);
        leave();
        QCOMPARE(chosen(), 1);
        chart()->clearFocus();
        QVERIFY(!chart()->hasFocus());
        // The move is repeated so that sample 1 is chosen just before leaving, whatever losing the
        // focus did to the choice.
        move(227);
        leave();
        QCOMPARE(chosen(), 4);
    }

    // The chosen sample's circle, a line across 600 s, none across 601 s.
    void drawing()
    {
        store(mac, 5);
        page({miner(QStringLiteral("10.0.0.1"), mac)});
        QImage image = chart()->grab().toImage();
        // An image of exactly the chart's size means that one image pixel is one widget pixel, so
        // point() can be used for lookups.
        QCOMPARE(image.width(), 400);
        QCOMPARE(image.height(), 66);
        const QPoint newest = point(4).toPoint();
        QCOMPARE(QColor(image.pixel(newest)), QColor(QStringLiteral("#f56519")));
        // Two pixels off the centre is still orange, which tells a filled circle from a thin mark.
        QCOMPARE(QColor(image.pixel(newest + QPoint(2, 0))), QColor(QStringLiteral("#f56519")));

        // Halfway between two samples the circles are out of reach and only a connecting line can
        // colour the pixel. Samples 1 and 2 give (253.5, 25.8), samples 2 and 3 give (306.5,
        // 29.4).
        const QPointF joined = (point(1) + point(2)) / 2;
        const QPointF apart = (point(2) + point(3)) / 2;
        QVERIFY2(lineNear(image, joined), "no line between samples 600 s apart");
        QVERIFY2(!lineNear(image, apart), "a line between samples 601 s apart");
        QCOMPARE(QColor(image.pixel(apart.toPoint())), QColor(QStringLiteral("#f4f7fd")));

        // The circle follows the choice.
        move(227);
        image = chart()->grab().toImage();
        QCOMPARE(QColor(image.pixel(point(1).toPoint())), QColor(QStringLiteral("#f56519")));
        // The old place must lose its circle, otherwise a chart that marks every sample would
        // pass.
        QVERIFY(QColor(image.pixel(newest)) != QColor(QStringLiteral("#f56519")));
    }

    // Equal values: a span of 1 J/TH puts both on the middle line.
    void equalValuesOnTheMiddle()
    {
        // Both samples are 3000 / 100 = 30 J/TH, so highest minus lowest is 0 and could not serve
        // as a divisor when scaling.
        QJsonArray samples{QJsonArray{t0, 3000, 100, false}, QJsonArray{t0 + 60, 3000, 100, false}};
        settings->setValue(QStringLiteral("energyHistory/samples/") + mac, QJsonDocument(samples).toJson(QJsonDocument::Compact));
        page({miner(QStringLiteral("10.0.0.1"), mac)});
        const QImage image = chart()->grab().toImage();
        QCOMPARE(QColor(image.pixel(386, 33)), QColor(QStringLiteral("#f56519")));
        // With two samples the plot's ends are x 174 and 386, so 280 is the middle of the line
        // between them.
        QVERIFY(lineNear(image, QPointF(280, 33)));
    }

    void oneSample()
    {
        // The manual flag puts "≈" before the value. With a single sample there is nothing to
        // choose, so the chart takes no focus, a move changes nothing and the hint omits the
        // invitation to choose.
        store(mac, 1, true);
        page({miner(QStringLiteral("10.0.0.1"), mac)});
        QCOMPARE(chart()->focusPolicy(), Qt::NoFocus);
        QVERIFY(chart()->accessibleDescription().endsWith(QStringLiteral("  ≈ 30.00 J/TH")));
        move(174);
        QVERIFY(chart()->accessibleDescription().endsWith(QStringLiteral("  ≈ 30.00 J/TH")));
        QCOMPARE(hint()->text(), QStringLiteral("History   ·   10.0.0.1   ·   J/TH"));
    }

    // The table's cells and the texts of the chosen row, and a row without history.
    void tableAndChosenRow()
    {
        store(mac, 5);
        Device first = miner(QStringLiteral("10.0.0.1"), mac, 3300);
        first.model = QStringLiteral("Antminer S19 <b>XP</b>");
        Device second = miner(QStringLiteral("10.0.0.2"), QStringLiteral("c81122334402"), -1);
        second.health.source = 3;
        // Passed in reverse on purpose: the measured miner must come first although it is given
        // second, and the one without a wattage last.
        page({second, first}, true);
        auto *table = host->findChild<QTableWidget *>(QStringLiteral("efficiencyTable"));
        QVERIFY(table);
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("10.0.0.1"));
        // Tooltips render text that looks like HTML, so the tags in the model name have to arrive
        // escaped.
        QCOMPARE(table->item(0, 0)->toolTip(), QStringLiteral("Antminer S19 &lt;b&gt;XP&lt;/b&gt;"));
        QCOMPARE(table->item(0, 3)->text(), QStringLiteral("33.00"));
        QCOMPARE(table->item(0, 3)->font().weight(), 63);
        QCOMPARE(table->item(0, 3)->foreground().color(), QColor(QStringLiteral("#1748be")));
        QCOMPARE(table->item(1, 1)->text(), QStringLiteral("—"));
        QCOMPARE(table->item(1, 4)->text(), QStringLiteral("Нет замера Вт"));
        QCOMPARE(table->horizontalHeaderItem(4)->text(), QStringLiteral("Состояние"));

        auto *diagnosis = host->findChild<QLabel *>(QStringLiteral("efficiencyDiagnosis"));
        QCOMPARE(hint()->text(), QStringLiteral("История   ·   10.0.0.1   ·   Дж/TH     Выберите замер мышью или стрелками ← →"));
        QCOMPARE(chart()->focusPolicy(), Qt::StrongFocus);

        // Any cell of a row chooses it, here one in column 2. This miner has no stored history, so
        // the chart must drop the previous miner's description and focus as well.
        table->setCurrentCell(1, 2);
        QCOMPARE(diagnosis->text(), QStringLiteral("Нет данных для сравнения плат. Нет данных о мощности."));
        QCOMPARE(hint()->text(), QStringLiteral("История   ·   10.0.0.2   ·   Дж/TH"));
        QCOMPARE(chart()->focusPolicy(), Qt::NoFocus);
        QCOMPARE(chart()->accessibleDescription(), QString());
    }

    void screenshots_data() { languageRows(); }
    void screenshots()
    {
        QFETCH(bool, russian);
        store(mac, 5);
        // At 100 TH/s the two miners stand at 30 and 34 J/TH, and the second also has a board
        // marked slow with a 24 percent gap.
        Device slow = miner(QStringLiteral("10.0.0.3"), QStringLiteral("c81122334403"), 3400);
        slow.health.source = 3;
        slow.health.boards = {MinerHealth::Board{}, MinerHealth::Board{}};
        slow.health.boards[1].number = 2;
        slow.health.boards[1].slow = true;
        slow.health.boards[1].gapPercent = 24;
        page({miner(QStringLiteral("10.0.0.1"), mac), slow}, russian);
        host->findChild<QTableWidget *>()->setCurrentCell(1, 0);
        QVERIFY(saveScreenshot(host.get(), QStringLiteral("efficiency-chart"), russian));
    }
};

QUILBEX_WIDGET_TEST_MAIN(EfficiencyChartTest)
#include "test_efficiencychart.moc"
