// The power footer and the hashrate-drop alerts after scans of a scripted farm: the button's
// text, the status link and its elision, which drops are found and when they are announced.
// Offscreen there is no notification area: alerts reach the log and the footer only.
#include "energykit.h"
#include "firstrunkit.h"
#include "testkit.h"
#include "windowtestkit.h"
#include "xvfbkit.h"

#include <QSystemTrayIcon>
#include <QtTest>

Q_DECLARE_METATYPE(Device)

using EnergyKit::whatsMiner;

namespace {

QString ipOf(int i)
{
    return QStringLiteral("192.168.70.%1").arg(i);
}

QString macOf(int i)
{
    return QStringLiteral("c81122334%1").arg(i, 3, 10, QLatin1Char('0'));
}

// A miner whose live hashrate is 80 % of its average.
Device slowRate(int i)
{
    Device d = FakeReader::miner(ipOf(i), macOf(i));
    d.rate = 80;
    d.rateAverage = 100;
    return d;
}

// A miner with a slow second board.
Device slowBoard(int i)
{
    Device d = FakeReader::miner(ipOf(i), macOf(i));
    d.health.source = 3;
    d.health.boards = {ScanTestKit::board(1, 33000), ScanTestKit::board(2, 24000, true, 27)};
    return d;
}

} // namespace

class EnergyFooterTest : public QObject {
    Q_OBJECT

    WindowFixture f;

    Window &window() { return *f.window; }

    QStringList events()
    {
        QStringList entries = window().settings.value(QStringLiteral("events/en")).toStringList();
        for (QString &entry : entries)
            entry = entry.section(QStringLiteral("    "), 1);
        return entries;
    }

    // The drop announcements of the log, newest first.
    QStringList drops()
    {
        QStringList found;
        for (const QString &entry : events())
            if (entry.startsWith(QLatin1String("Hashrate drop")))
                found << entry;
        return found;
    }

    void open(const QVector<Device> &farm, bool russian = false)
    {
        f.set(QStringLiteral("setup"), true);
        f.set(QStringLiteral("lang"), russian ? QStringLiteral("ru") : QStringLiteral("en"));
        f.set(QStringLiteral("targets"), QStringLiteral("192.168.70.1-%1").arg(farm.size()));
        f.set(QStringLiteral("energy/notify"), true);
        for (int i = 0; i < farm.size(); ++i)
            FakeReader::answer(ipOf(i + 1), {farm.at(i)});
        f.open();
        window().readDevice = &FakeReader::read;
        window().clock.local = [] { return QDateTime(QDate(2026, 6, 10), QTime(12, 0)); };
        window().resize(1366, 768);
        window().show();
        scan();
    }

    void scan()
    {
        window().scanStart({});
        QVERIFY(until([this] { return !window().scanning && !window().busy; }));
    }

    void answer(int i, const Device &d) { FakeReader::answer(ipOf(i), {d}); }

private slots:
    void init()
    {
        FakeReader::reset();
        f.fresh();
    }
    void cleanup() { f.discard(); }

    void button()
    {
        Device none = FakeReader::miner(ipOf(1), macOf(1));
        none.watts = -1;
        QVector<Device> farm{none, none, none};
        farm[1].ip = ipOf(2);
        farm[1].mac = macOf(2);
        farm[2].ip = ipOf(3);
        farm[2].mac = macOf(3);
        open(farm);
        QCOMPARE(window().energyButton->text(), QStringLiteral("Farm   — kW  (0/3)  ▾"));
        QCOMPARE(window().energyButton->toolTip(),
                 QStringLiteral("Farm limit, tariffs and efficiency. ≈ includes manual readings."));
        QVERIFY(!window().energyNotice->isVisible());

        // Two of three report 3.4 kW together, one by a manual reading; the night limit of 3 kW in force.
        window().settings.setValue(QStringLiteral("minerPower/") + macOf(1) + QStringLiteral("/Normal"), 1400);
        Device metered = FakeReader::miner(ipOf(2), macOf(2));
        metered.watts = 2000;
        answer(2, metered);
        answer(3, Device());
        scan();
        window().dayWatts = 5000;
        window().nightWatts = 3000;
        window().rates.split = true;
        window().clock.local = [] { return QDateTime(QDate(2026, 6, 10), QTime(23, 30)); };
        window().energy.members.insert(macOf(2), EnergyPlan::Member{});
        window().energyFooter();
        QCOMPARE(window().energyButton->text(), QStringLiteral("Auto   ≈ 3.40 / 3.00 kW  (2/3)  ▾"));
        window().energy.members.clear();
        window().singleIp = ipOf(2);
        window().energyFooter();
        QCOMPARE(window().energyButton->text(), QStringLiteral("Power   ≈ 3.40 kW  (2/3)  ▾"));
        window().singleIp.clear();
    }

    // The status link: the automation's status first, the drop count once it is empty. It takes
    // the footer's free width and elides only what does not fit there, again whenever that
    // width changes; the tooltip holds the whole text.
    void notice_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("whole");
        QTest::newRow("narrow") << 900 << false;
        QTest::newRow("1366") << 1366 << true;
        QTest::newRow("wide") << 1500 << true;
    }
    void notice()
    {
        QFETCH(int, width);
        QFETCH(bool, whole);
        open({slowRate(1), FakeReader::miner(ipOf(2), macOf(2))});
        window().resize(width, 768);
        QTRY_COMPARE(window().width(), width);
        QCOMPARE(window().alertCount, 1);
        const QString status = QStringLiteral("192.168.70.1  Auto off. Unconfirmed. Check power");
        window().energyStatus = status;
        window().energyFooter();
        QPushButton *link = window().energyNotice;
        QVERIFY(link->isVisible());
        QCOMPARE(link->toolTip(), status);
        // The theme pads the link 4 px on either side.
        const auto fits = [link](const QString &full) {
            return link->text() == link->fontMetrics().elidedText(full, Qt::ElideRight, link->width() - 8)
                   && link->sizeHint().width() <= link->width();
        };
        QTRY_VERIFY(fits(status));
        QCOMPARE(link->text() == status, whole);
        // A longer totals line leaves the link less room, about half its text's width where
        // there was room for all: it shows less without a refresh.
        const int before = link->width();
        const int taken = before - link->fontMetrics().horizontalAdvance(status) / 2;
        const int digits = qMax(8, taken / window().totals->fontMetrics().horizontalAdvance(QLatin1Char('0')) + 1);
        window().totals->setText(window().totals->text() + QString(digits, QLatin1Char('0')));
        QTRY_VERIFY(link->width() < before);
        QTRY_VERIFY(fits(status));
        QVERIFY(link->text() != status);
        window().energyStatus.clear();
        window().energyFooter();
        QCOMPARE(link->toolTip(), QStringLiteral("Hashrate drops  1"));
    }

    // Five new drops: one message of the count and three lines; the same drops later: nothing
    // new, the footer keeps the count.
    void fiveDropsAnnouncedOnce()
    {
        QVector<Device> farm;
        for (int i = 1; i <= 6; ++i)
            farm << (i == 6 ? FakeReader::miner(ipOf(i), macOf(i)) : slowRate(i));
        open(farm);
        QCOMPARE(window().alertCount, 5);
        const QString first = drops().value(0);
        // The scan keeps the miners in the order they answered: any three of the five.
        const QStringList lines = first.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 3);
        const QRegularExpression line(QStringLiteral("^192\\.168\\.70\\.[1-5]  20% below the miner’s average\\. One "
                                                     "reading cannot establish the cause\\.$"));
        QVERIFY(lines.at(0).startsWith(QStringLiteral("Hashrate drop (5)  ")));
        QVERIFY2(line.match(lines.at(0).mid(19)).hasMatch(), qPrintable(lines.at(0)));
        QVERIFY(line.match(lines.at(1)).hasMatch());
        QVERIFY(line.match(lines.at(2)).hasMatch());
        QCOMPARE(drops().size(), 1);
        scan();
        QCOMPARE(drops().size(), 1);
        QCOMPARE(window().alertCount, 5);
        QCOMPARE(window().energyNotice->toolTip(), QStringLiteral("Hashrate drops  5"));

        // A drop that ended leaves the count; when it comes back it is announced again.
        answer(2, FakeReader::miner(ipOf(2), macOf(2)));
        scan();
        QCOMPARE(window().alertCount, 4);
        QCOMPARE(drops().size(), 1);
        answer(2, slowRate(2));
        scan();
        QCOMPARE(drops().size(), 2);
        QCOMPARE(drops().value(0).section(QLatin1Char('\n'), 0, 0),
                 QStringLiteral("Hashrate drop (1)  192.168.70.2  20% below the miner’s average. One reading cannot "
                                "establish the cause."));
    }

    // Which miners are checked and which key a drop gets.
    void dropKeys_data()
    {
        QTest::addColumn<Device>("device");
        QTest::addColumn<QString>("key");
        Device both = slowBoard(1);
        both.rate = 50;
        both.rateAverage = 100;
        QTest::newRow("board beats rate") << both << macOf(1) + QStringLiteral("/board");
        QTest::newRow("rate") << slowRate(1) << macOf(1) + QStringLiteral("/rate");
        Device noMac = slowRate(1);
        noMac.mac.clear();
        QTest::newRow("address without a MAC") << noMac << ipOf(1) + QStringLiteral("/rate");
        Device unknown = slowRate(1);
        unknown.uptime = -1;
        QTest::newRow("unknown uptime is warm") << unknown << macOf(1) + QStringLiteral("/rate");
        Device warming = slowRate(1);
        warming.uptime = 899;
        QTest::newRow("899 s") << warming << QString();
        warming.uptime = 900;
        QTest::newRow("900 s") << warming << macOf(1) + QStringLiteral("/rate");
        Device sleeping = slowBoard(1);
        sleeping.mode = QStringLiteral("Sleep");
        QTest::newRow("sleeping") << sleeping << QString();
        Device offline = slowBoard(1);
        offline.online = false;
        QTest::newRow("offline") << offline << QString();
        Device noAverage = slowRate(1);
        noAverage.rateAverage = -1;
        QTest::newRow("no average") << noAverage << QString();
    }
    void dropKeys()
    {
        QFETCH(Device, device);
        QFETCH(QString, key);
        open({device});
        window().devices = {device};
        window().alertKeys.clear();
        window().energyAlerts();
        QCOMPARE(window().alertKeys, key.isEmpty() ? QSet<QString>() : QSet<QString>{key});
        QCOMPARE(window().alertCount, key.isEmpty() ? 0 : 1);
    }

    // Without a notification area, in demo mode or with notifications off, no icon is made.
    void noTrayOffscreen()
    {
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        open({slowBoard(1)}, true);
        QCOMPARE(drops().value(0).left(22), QStringLiteral("Hashrate drop (1)  192"));
        QVERIFY(window().tray == nullptr);
        QCOMPARE(window().energyNotice->toolTip(), QStringLiteral("Просадка хешрейта  1"));
    }

    void screenshots_data() { languageRows(); }
    void screenshots()
    {
        QFETCH(bool, russian);
        QVector<Device> farm;
        for (int i = 1; i <= 6; ++i)
            farm << (i < 4 ? slowRate(i) : whatsMiner(ipOf(i), macOf(i), 3300));
        open(farm, russian);
        QVERIFY(saveScreenshot(&window(), QStringLiteral("energy-footer-drops"), russian));
        QVERIFY2(cutTexts(&window()).isEmpty(), qPrintable(cutTexts(&window()).join(QStringLiteral(", "))));
        window().energy.members.insert(macOf(4), EnergyPlan::Member{});
        window().dayWatts = 18000;
        window().energyStatus = russian ? QStringLiteral("Проверяем превышение") : QStringLiteral("Confirming excess");
        window().energyFooter();
        QVERIFY(saveScreenshot(&window(), QStringLiteral("energy-footer-auto"), russian));
        // A limit that ended on a failed step: the whole status fits beside the power button.
        window().energy.members.clear();
        window().energyStatus = russian ? QStringLiteral("192.168.70.4  Авто выкл. Нет подтверждения. Проверьте мощность")
                                        : QStringLiteral("192.168.70.4  Auto off. Check power and mode");
        window().energyFooter();
        QTRY_COMPARE(window().energyNotice->text(), window().energyStatus);
        QVERIFY(saveScreenshot(&window(), QStringLiteral("energy-footer-auto-off"), russian));
        QVERIFY2(cutTexts(&window()).isEmpty(), qPrintable(cutTexts(&window()).join(QStringLiteral(", "))));
        window().energy.members.clear();
        window().energyStatus.clear();
    }
};



QUILBEX_SCREENSHOT_TEST_MAIN(EnergyFooterTest)
#include "test_energyfooter.moc"
