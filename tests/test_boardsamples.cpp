#include "pools.h"
#include "scantestkit.h"
#include "testkit.h"
#include "window.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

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
    d.firmware = QString(100, QLatin1Char('f'));
    for (int i = 1; i <= 3; ++i) {
        MinerHealth::Board board;
        board.number = i;
        board.rate = i == 3 ? 0 : 33000 + i;
        board.slow = i == 2;
        board.averaged = i == 1;
        d.health.boards << board;
    }
    return d;
}

} // namespace

class TestBoardSamples : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> profile;
    std::unique_ptr<Window> window;

    QJsonArray samples(const QString &mac = QStringLiteral("aabbcc000005"))
    {
        return QJsonDocument::fromJson(window->settings.value(QStringLiteral("boardSamples/") + mac).toByteArray())
            .array();
    }

private slots:
    void init()
    {
        profile = std::make_unique<QTemporaryDir>();
        ScanTestKit::setFarmValue(profile->path(), QStringLiteral("setup"), true);
        ScanTestKit::setFarmValue(profile->path(), QStringLiteral("lang"), QStringLiteral("en"));
        window = std::make_unique<Window>(profile->path(), nullptr, nullptr);
    }

    void cleanup()
    {
        // Pages replaced by a rebuild are deleted later: let that happen before the window goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window.reset();
        profile.reset();
    }

    void oneSample()
    {
        window->recordSample(reading());
        const QJsonArray stored = samples();
        QCOMPARE(stored.size(), 1);
        const QJsonObject sample = stored.first().toObject();
        QVERIFY(QDateTime::fromString(sample.value(QStringLiteral("time")).toString(), Qt::ISODate).isValid());
        QVERIFY(sample.value(QStringLiteral("time")).toString().endsWith(QLatin1Char('Z')));
        QCOMPARE(sample.value(QStringLiteral("mode")).toString(), QStringLiteral("Normal"));
        QCOMPARE(sample.value(QStringLiteral("fw")).toString(), QString(80, QLatin1Char('f')));
        QCOMPARE(sample.value(QStringLiteral("th")).toDouble(), 100.0);
        QCOMPARE(sample.value(QStringLiteral("w")).toDouble(), 3250.0);
        const QJsonObject boards = sample.value(QStringLiteral("boards")).toObject();
        QCOMPARE(boards.keys(), QStringList({"1", "2", "3"}));
        QCOMPARE(boards.value(QStringLiteral("1")).toArray(), QJsonArray({33.001, false, true}));
        QCOMPARE(boards.value(QStringLiteral("2")).toArray(), QJsonArray({33.002, true, false}));
        QCOMPARE(boards.value(QStringLiteral("3")).toArray(), QJsonArray({0.0, false, false}));
        // Stored as compact JSON bytes.
        QVERIFY(!window->settings.value(QStringLiteral("boardSamples/aabbcc000005")).toByteArray().contains(' '));
    }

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
        window->recordSample(reading());
        Device d = reading();
        d.mode = QStringLiteral("second");
        if (change == QLatin1String("offline"))
            d.online = false;
        if (change == QLatin1String("mac"))
            d.mac = QStringLiteral("not a mac");
        if (change == QLatin1String("boards"))
            d.health.boards.clear();
        if (change == QLatin1String("rates"))
            for (MinerHealth::Board &board : d.health.boards)
                board.rate = -1;
        window->demo = change == QLatin1String("demo");
        window->recordSample(d);
        QCOMPARE(samples().size(), 1);
    }

    void damagedHistoryStartsAgain()
    {
        window->settings.setValue(QStringLiteral("boardSamples/aabbcc000005"), QByteArray("{\"not\":\"an array\"}"));
        window->recordSample(reading());
        QCOMPARE(samples().size(), 1);
    }

    void summaryOfSlowBoards()
    {
        Device d = reading();
        Device calm = d;
        calm.health.boards[1].slow = false;
        QCOMPARE(window->boardSummary(calm), QString());
        MinerHealth::Board &slow = d.health.boards[1];
        slow.rate = 22000;
        slow.peerMedian = 33000;
        slow.gap = 11000;
        slow.gapPercent = 33.333;
        d.health.boards[2].slow = true;
        d.health.boards[2].gap = -1;
        QCOMPARE(window->boardSummary(d),
                 QStringLiteral("Board 2 delivers 22.00 TH/s. Peer reference 33.00 TH/s. Gap 11.00 TH/s (−33.3%).\n"
                                "Board 3 delivers 0.00 TH/s. Peer reference — TH/s. Gap — TH/s (−—%)."));
        window->language(true);
        QVERIFY(window->boardSummary(d).startsWith(QStringLiteral("Плата 2 выдаёт 22.00 TH/s. У соседних плат 33.00")));
    }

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
        event.code = QStringLiteral("x");
        QCOMPARE(window->describeLog(event), QStringLiteral("Код производителя"));
    }
};

QUILBEX_WIDGET_TEST_MAIN(TestBoardSamples)
#include "test_boardsamples.moc"
