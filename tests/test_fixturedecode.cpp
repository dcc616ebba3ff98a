// Real firmware replies decoded into Devices. The captures and their notes live outside the
// repository (TestKit::fixturesDir()); every expected value here follows this program's own
// decoding rules. Where another tool's expectation (in a capture's notes) differs, the row's
// comment says why.
#include "minerrpc.h"
#include "telemetry.h"
#include "testkit.h"

#include <QJsonArray>
#include <QTest>

#include <cmath>

// Each row names only the fields a miner reports; the rest keep the unset defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

struct Expected {
    const char *brand = "";
    const char *model = "";
    const char *mac = "";
    const char *firmware = "";
    const char *mode = "";
    const char *temperatures = "";
    const char *fans = "";
    const char *pool = "";
    const char *worker = "";
    double rate = -1;
    double rateAverage = -1;
    double watts = -1;
    qint64 uptime = -1;
    bool online = true;
    const char *platform = "";
    const char *controlBoard = "";
    const char *hashBoard = "";
    const char *apiVersion = "";
    int apiSwitch = -1;
    QVector<int> boards;         // board numbers
    QVector<double> boardRates;  // GH/s, in board order
    std::vector<const char *> notes;
    int state = 1;               // the decoded reading's verdict
};

QString u(const char *text)
{
    return QString::fromUtf8(text);
}

// "slot=file" entries; a "%" in a file name stands for the common prefix.
QStringList files(std::initializer_list<const char *> entries, const char *prefix = "")
{
    QStringList list;
    for (const char *entry : entries)
        list.append(u(entry).replace(QLatin1Char('%'), u(prefix)));
    return list;
}

} // namespace

Q_DECLARE_METATYPE(Expected)

class FixtureDecodeTest : public QObject {
    Q_OBJECT

private:
    // "slot=file" pairs; a slot may be given twice, the later reply's payload then merges into
    // the earlier one's (API v3 "summary" and "pools" captured apart, read as "summary+pools").
    static bool load(const QStringList &files, Telemetry::Packets &packets)
    {
        for (const QString &entry : files) {
            const QString slot = entry.section(QLatin1Char('='), 0, 0);
            const QString file = entry.section(QLatin1Char('='), 1);
            if (slot == QLatin1String("stopped")) {
                packets.stopped = true;
                continue;
            }
            const QByteArray raw = TestKit::fixture(file);
            if (raw.isEmpty())
                return false;
            const QJsonObject reply = MinerRpc::detail::parseBare(raw);
            bool known = false;
            for (const Telemetry::detail::Slot &s : Telemetry::detail::packetSlots()) {
                if (slot != QLatin1String(s.name))
                    continue;
                known = true;
                QJsonObject &target = packets.*s.member;
                if (target.isEmpty()) {
                    target = reply;
                } else {
                    QJsonObject msg = target.value(QStringLiteral("msg")).toObject();
                    const QJsonObject more = reply.value(QStringLiteral("msg")).toObject();
                    for (auto it = more.begin(); it != more.end(); ++it)
                        msg.insert(it.key(), it.value());
                    target.insert(QStringLiteral("msg"), msg);
                }
            }
            if (!known)
                qFatal("unknown slot %s", qPrintable(slot));
        }
        return true;
    }

    static void compareDevice(const Device &d, const Expected &e)
    {
        QCOMPARE(d.ip, QStringLiteral("10.1.2.3"));
        QCOMPARE(d.brand, u(e.brand));
        QCOMPARE(d.model, u(e.model));
        QCOMPARE(d.mac, u(e.mac));
        QCOMPARE(d.firmware, u(e.firmware));
        QCOMPARE(d.mode, u(e.mode));
        QCOMPARE(d.temperatures, u(e.temperatures));
        QCOMPARE(d.fans, u(e.fans));
        QCOMPARE(d.pool, u(e.pool));
        QCOMPARE(d.worker, u(e.worker));
        QCOMPARE(d.rate, e.rate);
        QCOMPARE(d.rateAverage, e.rateAverage);
        QCOMPARE(d.watts, e.watts);
        QCOMPARE(d.uptime, e.uptime);
        QCOMPARE(d.online, e.online);
        QCOMPARE(d.platform, u(e.platform));
        QCOMPARE(d.controlBoard, u(e.controlBoard));
        QCOMPARE(d.hashBoard, u(e.hashBoard));
        QCOMPARE(d.apiVersion, u(e.apiVersion));
        QCOMPARE(d.apiSwitch, e.apiSwitch);
        QCOMPARE(d.access, Device::notChecked);
        QVERIFY(!d.retried);
        QVERIFY(!d.webOnly);

        QVector<int> numbers;
        for (const MinerHealth::Board &b : d.health.boards)
            numbers.append(b.number);
        QCOMPARE(numbers, e.boards);
        if (!e.boardRates.isEmpty()) {
            QCOMPARE(d.health.boards.size(), e.boardRates.size());
            for (int i = 0; i < e.boardRates.size(); ++i)
                QCOMPARE(d.health.boards.at(i).rate, e.boardRates.at(i));
        }
        QStringList notes;
        for (const char *note : e.notes)
            notes.append(u(note));
        QCOMPARE(d.health.notes, notes);
        QCOMPARE(d.health.state(), e.state);
        QVERIFY(d.health.events.isEmpty());
    }

private slots:
    void initTestCase()
    {
        if (TestKit::fixturesDir().isEmpty())
            QSKIP("the real miner replies (../shared/fixtures/miner-replies) are not present");
    }

    void decode_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<Expected>("expected");

        // The other tool read the firmware from the web page (FR-1.12); from the TCP API alone
        // the first firmware key is the stats row's "CompileTime".
        QTest::newRow("Antminer S19 Pro, BMMiner 49.0.1.3")
            << files({"summary=%summary.json", "stats=%stats.json", "pools=%pools.json", "version=%version.json", "devs=%devs.json"},
                   "antminer-s19pro-49.0.1.3-")
            << Expected{.brand = "Antminer", .model = "Antminer S19 Pro", .firmware = "Tue Dec 6 16:12:30 CST 2022",
                   .temperatures = "73 / 66 / 64", .fans = "6000 / 5880 / 5040 / 5040", .pool = "btc.global.luxor.tech:700",
                   .worker = "satokierepair.H04YK", .rate = 110566.89e-3, .rateAverage = 111834.63e-3, .uptime = 50474,
                   .apiVersion = "3.1", .boards = {1, 2, 3}, .boardRates = {37603.30, 35536.22, 37427.38}, .state = 2};

        // Zero live rate and every chip "x": faulty-chip and zero-rate notes for each board.
        QTest::newRow("Antminer S19 Pro overheating")
            << files({"stats=antminer-s19-overheating-a-stats.json", "pools=antminer-s19-overheating-a-pools.json",
                   "version=antminer-s19-overheating-a-version.json"})
            << Expected{.brand = "Antminer", .model = "Antminer S19 Pro", .firmware = "Fri Dec 11 11:23:44 CST 2020",
                   .temperatures = "88 / 89 / 92", .fans = "5160 / 5280 / 6240 / 6120", .pool = "aaa.com:9999",
                   .worker = "aaa.bb", .rate = 0, .rateAverage = 737.37e-3, .uptime = 12122, .apiVersion = "3.1",
                   .boards = {1, 2, 3}, .boardRates = {0, 0, 0},
                   .notes = {"Board 1 reports faulty chips.", "Board 2 reports faulty chips.", "Board 3 reports faulty chips.",
                       "Board 1 reports zero hashrate.", "Board 2 reports zero hashrate.", "Board 3 reports zero hashrate.",
                       "Working hashboards: 0 of 3."},
                   .state = 0};

        // The sleep shows only in the web panel's work mode (get-miner-conf), which the TCP API
        // does not carry: "Mode" 2 is no sleep flag, so the mode stays unknown. Uptime 735 s is
        // still warm-up, so the zero-rate boards give no notes yet.
        QTest::newRow("Antminer S19 sleeping")
            << files({"stats=antminer-s19-sleeping-stats.json", "pools=antminer-s19-sleeping-pools.json",
                   "version=antminer-s19-sleeping-version.json"})
            << Expected{.brand = "Antminer", .model = "Antminer S19", .firmware = "Fri Dec 11 11:15:40 CST 2020",
                   .temperatures = "40 / 40", .fans = "1560 / 1560 / 600 / 720", .pool = "aaa:700", .worker = "aaa.226x94",
                   .rate = 0, .rateAverage = 0, .uptime = 735, .apiVersion = "3.1", .boards = {2, 3},
                   .boardRates = {0, 0}, .state = 2};

        QTest::newRow("Antminer S19 Pro cold")
            << files({"stats=antminer-s19pro-cold-stats.json", "pools=antminer-s19pro-cold-pools.json",
                   "version=antminer-s19pro-cold-version.json"})
            << Expected{.brand = "Antminer", .model = "Antminer S19 Pro", .firmware = "Wed Oct 21 10:18:10 CST 2020",
                   .temperatures = "22 / 20 / 21", .fans = "5520 / 5400 / 5040 / 5040", .pool = "equihash.luxor.tech:700",
                   .worker = "x.001", .rate = 110786.79e-3, .rateAverage = 111730.11e-3, .uptime = 82852,
                   .apiVersion = "3.1", .boards = {1, 2, 3}, .state = 2};

        QTest::newRow("Antminer S17 Pro")
            << files({"stats=antminer-s17pro-stats.json", "pools=antminer-s17pro-pools.json",
                   "version=antminer-s17pro-version.json"})
            << Expected{.brand = "Antminer", .model = "Antminer S17 Pro", .firmware = "Tue Aug 20 10:37:07 CST 2019",
                   .temperatures = "50 / 53 / 45", .fans = "2400 / 3000 / 3120 / 2400", .pool = "xxxxxx:3333",
                   .worker = "CosmosCapitalFund.COSMOSxCNKxS17Px00001", .rate = 54997.01e-3, .rateAverage = 54512.07e-3,
                   .uptime = 253447, .apiVersion = "3.1", .boards = {1, 2, 3}, .boardRates = {17968.26, 18418, 18610.75},
                   .state = 2};

        // Asleep: every sensor reads 0, so no temperature or fan is shown; the rate is 0.
        QTest::newRow("Antminer S17+ sleeping")
            << files({"stats=antminer-s17plus-sleeping-stats.json", "pools=antminer-s17plus-sleeping-pools.json",
                   "version=antminer-s17plus-sleeping-version.json"})
            << Expected{.brand = "Antminer", .model = "Antminer S17+", .firmware = "Tue Jun 2 10:31:07 CST 2020",
                   .pool = "aaa.com:9999", .worker = "aaa.bbb", .rate = 0, .rateAverage = 0, .uptime = 279,
                   .apiVersion = "3.1", .state = 2};

        QTest::newRow("Antminer T17+ sleeping")
            << files({"stats=antminer-t17plus-sleeping-stats.json", "pools=antminer-t17plus-sleeping-pools.json",
                   "version=antminer-t17plus-sleeping-version.json"})
            << Expected{.brand = "Antminer", .model = "Antminer T17+", .firmware = "Tue Jun 2 10:11:10 CST 2020",
                   .pool = "aaa.com:9999", .worker = "aaa.bbb", .rate = 0, .rateAverage = 0, .uptime = 8105,
                   .apiVersion = "3.1", .state = 2};

        QTest::newRow("Antminer T15")
            << files({"stats=antminer-t15-stats.json", "pools=antminer-t15-pools.json", "version=antminer-t15-version.json"})
            << Expected{.brand = "Antminer", .model = "Antminer T15", .firmware = "Fri Dec 13 15:46:16 CST 2019",
                   .temperatures = "40 / 35 / 39", .fans = "2880 / 2880", .pool = "x.pool.bitcoin.com:3333", .worker = "x",
                   .rate = 21615.78e-3, .rateAverage = 22411.07e-3, .uptime = 13263, .apiVersion = "3.1",
                   .boards = {1, 2, 3}, .boardRates = {8048.19, 6574.89, 6992.69}, .state = 2};

        // S9 firmware numbers its chains 6 to 8 and its fans by header ("fan_num" 2, speeds in
        // "fan5" and "fan6"); the fans are read where the speeds are.
        QTest::newRow("Antminer S9, asicseer")
            << files({"stats=antminer-s9-asicseer-stats.json", "pools=antminer-s9-asicseer-pools.json",
                   "version=antminer-s9-asicseer-version.json"})
            << Expected{.brand = "Antminer", .model = "Antminer S9", .firmware = "Mon Nov 11 17:07:20 CST 2019",
                   .temperatures = "57 / 49 / 56", .fans = "2880 / 3840", .pool = "btc-us.f2pool.com:3333",
                   .worker = "asicseer.dcc9a2", .rate = 13402.14e-3, .rateAverage = 12743.34e-3, .uptime = 102,
                   .apiVersion = "3.1", .boards = {6, 7, 8}, .boardRates = {4467.65, 4431.33, 4503.15}, .state = 2};

        // The type text holds a line break, simplified to one blank. Running for 3 days with
        // fans at 3720 and 2400 RPM: no stopped-fan note.
        QTest::newRow("Antminer S9, bad temperatures")
            << files({"stats=antminer-s9-badtemps-stats.json", "pools=antminer-s9-badtemps-pools.json",
                   "version=antminer-s9-badtemps-version.json"})
            << Expected{.brand = "Antminer", .model = "Antminer S9 V1.3.58", .firmware = "Wed Jul 31 16:18:27 CST 2019",
                   .temperatures = "75 / 73", .fans = "3720 / 2400", .pool = "ss.antpool.com:3333", .worker = "xxx",
                   .rate = 13883.81e-3, .rateAverage = 13890.36e-3, .uptime = 293628, .apiVersion = "3.1",
                   .boards = {6, 7, 8}, .state = 2};

        QTest::newRow("Antminer S9, Hiveon")
            << files({"stats=antminer-s9-hiveon-stats.json", "pools=antminer-s9-hiveon-pools.json",
                   "version=antminer-s9-hiveon-version.json"})
            << Expected{.brand = "Antminer", .model = "Antminer S9 Hiveon", .firmware = "Tue Nov 20 10:12:30 UTC 2019",
                   .temperatures = "59 / 50 / 57", .fans = "3840 / 4920", .pool = "dash-eu.coinmine.pl:6099",
                   .worker = "Dash.default", .rate = 11781.40e-3, .rateAverage = 11609.55e-3, .uptime = 69,
                   .apiVersion = "3.1", .boards = {6, 7, 8}, .state = 2};

        QTest::newRow("Antminer S9, vnish 3.8.6")
            << files({"stats=antminer-s9-vnish3.8.6-stats.json", "pools=antminer-s9-vnish3.8.6-pools.json",
                   "version=antminer-s9-vnish3.8.6-version.json"})
            << Expected{.brand = "Antminer", .model = "Antminer S9 (vnish 3.8.6)", .firmware = "Fri May 8 15:27:59 CST 2020",
                   .temperatures = "65 / 56 / 63", .fans = "5400 / 5880", .pool = "solo.antpool.com:3333",
                   .worker = "antminer_1", .rate = 12795.48e-3, .rateAverage = 12900.71e-3, .uptime = 3617,
                   .apiVersion = "3.7", .boards = {6, 7, 8}, .boardRates = {4264.48, 4298.32, 4232.67}, .state = 2};

        // The version reply ends with stray characters and is no JSON object: no API version.
        QTest::newRow("Antminer S9k")
            << files({"stats=antminer-s9k-stats.json", "pools=antminer-s9k-pools.json", "version=antminer-s9k-version.json"})
            << Expected{.brand = "Antminer", .model = "Antminer S9k", .firmware = "Sun Sep 29 15:25:10 CST 2019",
                   .temperatures = "61 / 60 / 58", .fans = "2280 / 3720", .pool = "dash-eu.coinmine.pl:6099",
                   .worker = "Dash.default", .rate = 14359.19e-3, .rateAverage = 14252.76e-3, .uptime = 367506,
                   .boards = {1, 2, 3}, .state = 2};

        QTest::newRow("Antminer S9 Pro, mskminer 5.1")
            << files({"stats=antminer-s9pro-mskminer5.1-stats.json", "pools=antminer-s9pro-mskminer5.1-pools.json",
                   "version=antminer-s9pro-mskminer5.1-version.json"})
            << Expected{.brand = "Antminer", .model = "Antminer S9 Pro (v5.1)", .firmware = "Mon Nov 25 09:56:24 PST 2019",
                   .temperatures = "37 / 30 / 33", .fans = "5280", .pool = "stratum.antpool.com:3333",
                   .worker = "antminer_1", .rate = 9039.731e-3, .rateAverage = 12461.13e-3, .uptime = 16,
                   .apiVersion = "3.1", .boards = {6, 7, 8}, .state = 2};

        // Scrypt: this firmware states no unit (no "rate_unit", no hashrate texts), so the
        // L series' megahash rule applies: its "GHS" figures are megahashes, kept in TH/s as every
        // rate is, so the 504.56 MH/s miner shows 0.00050456; its boards 126 MH/s show as 0.126 GH/s.
        QTest::newRow("Antminer L3+")
            << files({"stats=antminer-l3plus-a-stats.json", "pools=antminer-l3plus-a-pools.json",
                   "version=antminer-l3plus-a-version.json"})
            << Expected{.brand = "Antminer", .model = "Antminer L3+", .firmware = "Fri Aug 25 17:28:57 CST 2017",
                   .temperatures = "46 / 46 / 46 / 45", .fans = "3840 / 3810", .pool = "us.litecoinpool.org:3333",
                   .worker = "obmllc.l3_1", .rate = 504.56e-6, .rateAverage = 500.28e-6, .uptime = 393983,
                   .apiVersion = "3.1", .boards = {1, 2, 3, 4}, .state = 2};

        // X11 and Ethash: these firmwares also write megahashes under "GHS", but only the L3 is
        // known to do so, so their figures are read as gigahashes (1000 times the other tool's).
        QTest::newRow("Antminer D3, Blissz 2.06b")
            << files({"stats=antminer-d3-blissz2.06b-stats.json", "pools=antminer-d3-blissz2.06b-pools.json",
                   "version=antminer-d3-blissz2.06b-version.json"})
            << Expected{.brand = "Antminer", .model = "Antminer D3 Blissz v2.06 beta", .firmware = "Fri Jan 05 16:48:56 CST 2018",
                   .temperatures = "46 / 46 / 48", .fans = "6030 / 5790", .pool = "dash-eu.coinmine.pl:6099",
                   .worker = "Dash.default", .rate = 16346.64e-3, .rateAverage = 16868.38e-3, .uptime = 54422,
                   .apiVersion = "3.1", .boards = {1, 2, 3}, .boardRates = {5287.83, 5631.41, 5427.41}, .state = 2};

        QTest::newRow("Antminer E3")
            << files({"stats=antminer-e3-stats.json", "pools=antminer-e3-pools.json", "version=antminer-e3-version.json"})
            << Expected{.brand = "Antminer", .model = "Antminer E3", .firmware = "Wed Jul 4 18:21:00 CST 2018",
                   .temperatures = "49 / 50 / 50 / 45 / 39 / 46 / 39 / 45 / 39", .fans = "3600 / 3720",
                   .pool = "us1.ethpool.org:3333", .worker = "#0x65CdB0EE9Ba1D9eFe2566965F8B089c2B9ffCE63.00B4C08382A1",
                   .rate = 197.30e-3, .rateAverage = 199.56e-3, .uptime = 556, .apiVersion = "3.1",
                   .boards = {1, 2, 3, 8, 9, 10, 11, 12, 13}, .state = 2};

        // Z-series: recognised, but no hashrate of any kind; the boards keep their chips.
        QTest::newRow("Antminer Z11")
            << files({"stats=antminer-z11-stats.json", "pools=antminer-z11-pools.json", "version=antminer-z11-version.json"})
            << Expected{.brand = "Antminer", .model = "Antminer Z11", .firmware = "Tue Mar 12 19:47:06 CST 2019",
                   .temperatures = "63 / 63 / 63", .fans = "5640 / 5760", .pool = "equihash.luxor.tech:700",
                   .worker = "x.001", .uptime = 68493, .apiVersion = "3.1", .boards = {1, 2, 3},
                   .boardRates = {-1, -1, -1}, .state = 2};

        QTest::newRow("Antminer Z11, chipless 3.0")
            << files({"stats=antminer-z11-chipless3.0-stats.json", "pools=antminer-z11-chipless3.0-pools.json",
                   "version=antminer-z11-chipless3.0-version.json"})
            << Expected{.brand = "Antminer", .model = "Antminer Z11",
                   .firmware = "Sat May 23 19:07:17 CST 2020 (Chipless v3.0 Auto Paid)", .temperatures = "37 / 38 / 34",
                   .fans = "3000 / 3000", .pool = "equihash.luxor.tech:700", .worker = "x.001", .uptime = 20578,
                   .apiVersion = "3.1", .boards = {1, 2, 3}, .state = 2};

        // A version reply alone names an Antminer and counts as a reading.
        QTest::newRow("Antminer Z9 mini, version only")
            << files({"version=antminer-z9mini-version.json"})
            << Expected{.brand = "Antminer", .model = "Antminer Z9-Mini", .apiVersion = "3.1"};
        QTest::newRow("Antminer B3, version only")
            << files({"version=antminer-b3-version.json"})
            << Expected{.brand = "Antminer", .model = "Antminer B3", .apiVersion = "3.1"};

        // The web panel's system page alone: an online Antminer without rates.
        QTest::newRow("Antminer S21, web system page only")
            << files({"systemInfo=antminer-s21-FR-1.12-get_system_info.json"})
            << Expected{.brand = "Antminer", .model = "Antminer S21", .firmware = "FR-1.12(251009-S21)"};

        // BOSminer says nothing that names the maker, so it is a CGMiner-style miner read by its
        // keys; "MHS 1m" is the first live-rate key (the other tool took "MHS 5s"). Its DEVS rows
        // report 0 °C, which is a valid reading.
        QTest::newRow("Antminer S9, Braiins OS")
            << files({"summary=antminer-s9-braiins-os-summary.json", "devs=antminer-s9-braiins-os-devs.json",
                   "pools=antminer-s9-braiins-os-pools.json", "version=antminer-s9-braiins-os-version.json"})
            << Expected{.brand = "CGMiner", .model = "CGMiner", .temperatures = "0 / 0 / 0",
                   .pool = "stratum.antpool.com:3333", .worker = "antminer_1", .rate = 14194945.838709138e-6,
                   .rateAverage = 16698158.653278796e-6, .uptime = 92};

        // v2 API: model text missing, so the model is the brand alone; the DEVS rows carry
        // megahashes (their sum is a million times the device's TH/s).
        QTest::newRow("WhatsMiner M20S, 2020 firmware")
            << files({"summary=whatsminer-m20s-fw20200917-summary.json", "devs=whatsminer-m20s-fw20200917-devs.json",
                   "pools=whatsminer-m20s-fw20200917-pools.json"})
            << Expected{.brand = "WhatsMiner", .model = "WhatsMiner", .mac = "c41104013c75", .firmware = "20200917.22.REL",
                   .mode = "Normal", .temperatures = "71.5 / 68.5 / 72", .fans = "4950 / 4920",
                   .pool = "us-east.stratum.slushpool.com:3333", .worker = "002m20s", .rate = 67266447.69e-6,
                   .rateAverage = 68710597.19e-6, .watts = 3491, .uptime = 66295, .platform = "ALLWINNER_H3",
                   .controlBoard = "V10", .boards = {1, 2, 3}};

        // The 2019 firmware's summary and stats carry none of the marks of a WhatsMiner (no
        // "Power Mode", no btminer description), so from these replies it is a plain
        // CGMiner-style miner; the other tool was told the make.
        QTest::newRow("WhatsMiner M20S, 2019 firmware")
            << files({"summary=whatsminer-m20s-fw2019-summary.json", "stats=whatsminer-m20s-fw2019-stats.json",
                   "pools=whatsminer-m20s-fw2019-pools.json"})
            << Expected{.brand = "CGMiner", .model = "CGMiner", .temperatures = "75", .fans = "4590 / 4560",
                   .pool = "us-east.stratum.slushpool.com:3333", .worker = "002m20s", .rate = 65463822.08e-6,
                   .rateAverage = 65492089.33e-6, .uptime = 97139};

        // The M30S answers "edevs" with DEVS rows of the same form as "devs".
        QTest::newRow("WhatsMiner M30S")
            << files({"summary=whatsminer-m30s-fw20200512-summary.json", "devs=whatsminer-m30s-fw20200512-edevs.json",
                   "pools=whatsminer-m30s-fw20200512-pools.json"})
            << Expected{.brand = "WhatsMiner", .model = "WhatsMiner", .mac = "c60214001fb3", .firmware = "20200512.13.REL",
                   .mode = "Normal", .temperatures = "80 / 72 / 72.5", .fans = "2370 / 2430",
                   .pool = "sha256asicboost.eu.nicehash.com:3368", .worker = "xxx", .rate = 85163473.24e-6,
                   .rateAverage = 85106399.37e-6, .watts = 3230, .uptime = 29600, .boards = {1, 2, 3},
                   .boardRates = {29648.87376, 27740.21377, 27622.87512}};

        QTest::newRow("WhatsMiner M31S")
            << files({"summary=whatsminer-m31s-a-summary.json", "devs=whatsminer-m31s-a-edevs.json",
                   "pools=whatsminer-m31s-a-pools.json"})
            << Expected{.brand = "WhatsMiner", .model = "WhatsMiner", .mac = "c4050900029b", .firmware = "20210109.22.REL",
                   .mode = "High", .temperatures = "79.5 / 80 / 79.5", .fans = "3870 / 3930", .pool = "btc.luxor.tech:700",
                   .worker = "xxx", .rate = 97878725.92e-6, .rateAverage = 99793646.89e-6, .watts = 3496, .uptime = 1216997,
                   .platform = "ALLWINNER_H6", .controlBoard = "V2", .boards = {1, 2, 3}};

        // The same miner with mining stopped (its "status" reply says btmineroff): mode "Off"
        // and no live rate, the average kept.
        QTest::newRow("WhatsMiner M31S, mining stopped")
            << files({"summary=whatsminer-m31s-a-summary.json", "devs=whatsminer-m31s-a-edevs.json",
                   "pools=whatsminer-m31s-a-pools.json", "stopped"})
            << Expected{.brand = "WhatsMiner", .model = "WhatsMiner", .mac = "c4050900029b", .firmware = "20210109.22.REL",
                   .mode = "Off", .temperatures = "79.5 / 80 / 79.5", .fans = "3870 / 3930", .pool = "btc.luxor.tech:700",
                   .worker = "xxx", .rate = 0, .rateAverage = 99793646.89e-6, .watts = 3496, .uptime = 1216997,
                   .platform = "ALLWINNER_H6", .controlBoard = "V2", .boards = {1, 2, 3}};

        // API 2.0.5: the summary's live rate is under "HS RT", which is no device rate key, so
        // only the average (125 TH/s) is shown; the DEVS rows hold only averages, shown as
        // averaged boards. Firmware, API version and platform come from get_version.
        QTest::newRow("WhatsMiner M50S, API 2.0.5")
            << files({"summary=%summary.json", "devs=%devs.json", "pools=%pools.json", "minerInfo=%get_miner_info.json",
                   "psu=%get_psu.json", "getVersion=%get_version.json"},
                   "whatsminer-m50s-api2.0.5-")
            << Expected{.brand = "WhatsMiner", .model = "WhatsMiner", .mac = "d40102030405", .firmware = "20230803.11.REL",
                   .mode = "Normal", .temperatures = "65 / 66 / 67", .fans = "5400 / 5280", .pool = "btc.example.pool:3333",
                   .worker = "asic-rs.test", .rateAverage = 125, .watts = 3200, .uptime = 25000, .platform = "H616",
                   .apiVersion = "2.0.5", .boards = {1, 2, 3}, .boardRates = {41500, 41800, 41700}};

        // API 3.0.2: everything from get.device.info and get.miner.status (TH/s as reported).
        QTest::newRow("WhatsMiner M60S, API 3.0.2")
            << files({"deviceInfo=%get.device.info.json", "minerStatus=%get.miner.status-summary.json",
                   "minerStatus=%get.miner.status-pools.json", "edevs=%get.miner.status-edevs.json"},
                   "whatsminer-m60s-vk40-api3.0.2-")
            << Expected{.brand = "WhatsMiner", .model = "WhatsMiner M60S_VK40", .mac = "ce0201008c36",
                   .firmware = "20251209.16.Rel2", .temperatures = "41.1 / 40.1 / 41.5", .fans = "5400 / 5280",
                   .pool = "btc.example.pool:3333", .worker = "asic-rs.test", .rate = 171.259, .rateAverage = 170.8,
                   .watts = 3156, .uptime = 50000, .platform = "H616", .controlBoard = "CB6V10", .hashBoard = "K40",
                   .apiVersion = "3.0.2", .apiSwitch = 1, .boards = {1, 2, 3}, .boardRates = {57200, 57000, 57100}};

        // "MM ID0" status text: model from "Ver", rates from GHSspd/GHSavg, fans, MTavg temps.
        QTest::newRow("Avalon 1246")
            << files({"stats=avalon-1246-21072802-stats.json"})
            << Expected{.brand = "Avalon", .model = "Avalon 1246", .firmware = "1246-83-21072802_4ec6bb0_211fc46",
                   .temperatures = "66 / 65 / 64", .fans = "5344 / 5392 / 5349 / 5309", .rate = 81072.68e-3,
                   .rateAverage = 79656.63e-3, .uptime = 24684};

        // No GHSspd in this status text, so only the average; no summary was read.
        QTest::newRow("Avalon 1047")
            << files({"stats=avalon-10xx-detect-stats.json"})
            << Expected{.brand = "Avalon", .model = "Avalon 1047", .firmware = "1047-19120401_d46bc64_0367a8b",
                   .temperatures = "66 / 62", .fans = "2984 / 2972", .rateAverage = 37235.34e-3, .uptime = 103808};

        // Avalon Q: the status sits under "MM ID0:Summary" (not "MM ID0"), so it is an Avalon by
        // its device details ("avalon" driver) and read from the summary; soft-off, so its live
        // rate is 0. The DEVS row's "Temperature" 0 is shown as read.
        QTest::newRow("Avalon Q")
            << files({"summary=avalon-q-25052801-summary.json", "stats=avalon-q-25052801-stats.json",
                   "pools=avalon-q-25052801-pools.json", "version=avalon-q-25052801-version.json",
                   "devDetails=avalon-q-25052801-devdetails.json", "devs=avalon-q-25052801-devs.json"})
            << Expected{.brand = "Avalon", .model = "Avalon", .temperatures = "0", .pool = "pool.example.com:4444",
                   .worker = "worker1", .rate = 0, .rateAverage = 44539601.86e-6, .uptime = 37819};

        // Avalon 7 and 8 number their modules from "MM ID1"; without "MM ID0" or the word
        // avalon in the replies they are CGMiner-style miners read by their summary.
        QTest::newRow("Avalon 7, as a CGMiner")
            << files({"summary=avalon-7xx-summary.json", "stats=avalon-7xx-stats.json", "pools=avalon-7xx-pools.json"})
            << Expected{.brand = "CGMiner", .model = "CGMiner", .pool = "stratum.antpool.com:3333", .worker = "Yop yop",
                   .rate = 42592214.65e-6, .rateAverage = 47071128.8e-6, .uptime = 118};
    }

    void decode()
    {
        QFETCH(QStringList, files);
        QFETCH(Expected, expected);
        Telemetry::Packets packets;
        if (!load(files, packets))
            QSKIP("a capture of this set is missing");
        compareDevice(Telemetry::decode(QStringLiteral("10.1.2.3"), packets), expected);
    }

    // A multi-command reply ("pools+summary+stats") holds each command's reply in a one-element
    // array under its name; the second capture has a bare nan that the transport repairs.
    void avalonMultiCommand_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("rateAverage");
        // Live rate: "MHS 1m" of the summary; GHSspd is absent from the status text.
        QTest::newRow("a") << "avalon-10xx-a-pools+summary+stats.json" << 28134393.97e-6 << 25536751.74e-6;
        // "MHS av" is nan (repaired to a non-number), so the status text's GHSavg is the average.
        QTest::newRow("b, nan") << "avalon-10xx-b-pools+summary+stats.json" << 0.0 << 25174.76e-3;
    }

    void avalonMultiCommand()
    {
        QFETCH(QString, file);
        QFETCH(double, rate);
        QFETCH(double, rateAverage);
        QByteArray raw = TestKit::fixture(file);
        if (raw.isEmpty())
            QSKIP("capture missing");
        // The second capture was stored with a stray quote after its last brace, which no
        // miner sends; it is cut off so that the reply reads as the miner sent it.
        raw.truncate(raw.lastIndexOf('}') + 1);
        const QJsonObject all = MinerRpc::detail::parseBare(raw);
        QVERIFY(!all.isEmpty());
        Telemetry::Packets p;
        p.summary = all.value(QStringLiteral("summary")).toArray().first().toObject();
        p.stats = all.value(QStringLiteral("stats")).toArray().first().toObject();
        p.pools = all.value(QStringLiteral("pools")).toArray().first().toObject();
        const Device d = Telemetry::decode(QStringLiteral("10.1.2.3"), p);
        QCOMPARE(d.brand, QStringLiteral("Avalon"));
        QCOMPARE(d.model, QStringLiteral("Avalon 1047"));
        QCOMPARE(d.firmware, QStringLiteral("1047-20051101_85dc6f0_0332654"));
        QCOMPARE(d.rate, rate);
        QCOMPARE(d.rateAverage, rateAverage);
        QCOMPARE(d.fans, QStringLiteral("2896 / 2927"));
        QCOMPARE(d.temperatures, QStringLiteral("55 / 58"));
        QCOMPARE(d.pool, QStringLiteral("sha256.mining-dutch.nl:9996"));
        QCOMPARE(d.uptime, 155);
    }

    // Replies that are not the miner's data leave nothing behind.
    void notReplies_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("file");
        QTest::newRow("error status") << "summary" << "whatsminer-m30s-fw20200512-pools+summary+edevs.json";
        QTest::newRow("html page") << "systemInfo" << "antminer-unknown-get_network_info-401-page.html";
        QTest::newRow("web text") << "stats" << "avalon-web-get_minerinfo.txt";
    }

    void notReplies()
    {
        QFETCH(QString, slot);
        QFETCH(QString, file);
        Telemetry::Packets packets;
        if (!load(QStringList{slot + QLatin1Char('=') + file}, packets))
            QSKIP("capture missing");
        const Device d = Telemetry::decode(QStringLiteral("10.1.2.3"), packets);
        QVERIFY(!d.online);
        QVERIFY(d.brand.isEmpty());
        QVERIFY(d.model.isEmpty());
        QCOMPARE(d.rate, -1.0);
    }
};

QTEST_GUILESS_MAIN(FixtureDecodeTest)
#include "test_fixturedecode.moc"
