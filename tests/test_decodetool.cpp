// The quilbex-decode test tool: reply files named after the packet slots in, one Device as
// JSON with its fields in declaration order out.
#include "testkit.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The keys of the outermost object in the order they stand in the text.
QStringList topLevelKeys(const QByteArray &json)
{
    // The scan works on the raw text because QJsonObject sorts its keys, and the declaration order
    // would be lost after parsing.
    constexpr char quote = 0x22;
    constexpr char backslash = 0x5c;
    QStringList keys;
    // Depth 1 means directly inside the outermost braces; keys of nested objects stand deeper and
    // are passed over.
    int depth = 0;
    bool inString = false;
    int start = -1;
    for (int i = 0; i < json.size(); ++i) {
        const char c = json.at(i);
        if (inString) {
            if (c == backslash) {
                // Skipping the escaped character keeps an escaped quote from ending the string
                // early.
                ++i;
            } else if (c == quote) {
                inString = false;
                // A string is a key only when a colon follows at once, so the text must be compact
                // JSON without blanks there. In {"a":{"b":"c"}} only a is collected: b stands at
                // depth 2, and c has no colon after it.
                if (depth == 1 && i + 1 < json.size() && json.at(i + 1) == ':')
                    keys.append(QString::fromUtf8(json.mid(start, i - start)));
            }
        } else if (c == quote) {
            inString = true;
            start = i + 1;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return keys;
}

} // namespace

// Runs the built tool as a separate process, so the tests cover its file reading, exit codes and
// printed JSON together with the decoding.
class DecodeToolTest : public QObject {
    Q_OBJECT

private:
    static QByteArray run(const QStringList &args, int *exitCode)
    {
        QProcess tool;
        tool.start(QStringLiteral(QUILBEX_BINARY_DIR "/tools/quilbex-decode"), args);
        // A timeout or a failed start returns before the exit code is written. Callers therefore
        // preset it to -1, which then fails their comparison.
        if (!tool.waitForFinished(30000))
            return {};
        *exitCode = tool.exitCode();
        return tool.readAllStandardOutput();
    }

    // Single quotes in the text stand for double quotes.
    static void write(const QTemporaryDir &dir, const char *name, QByteArray text)
    {
        // The file is closed when this helper returns, so its content is on disk before the tool
        // starts. The text is taken by value because the replacement changes it in place.
        QFile file(dir.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.replace('\'', '"'));
    }

private slots:
    void decodesAFolder()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The stats reply with the "}{" firmware fault and a NUL at its end, as sent.
        write(dir, "stats.json", QByteArray("{'STATUS':[{'STATUS':'S'}],'STATS':[{'Type':'Antminer S19'}"
                                            "{'Elapsed':5000,'GHS 5s':'95000.5','rate_unit':'GH','miner_count':3,"
                                            "'chain_acn1':76,'chain_rate1':'31000','chain_acn2':76,'chain_rate2':'32000'}]}")
                                     + '\0');
        write(dir, "pools.json", "{'POOLS':[{'URL':'stratum+tcp://pool.example:3333','User':'w1','Stratum Active':true}]}");
        write(dir, "webStats.json", "{'STATUS':{'STATUS':'S'},'STATS':[{'miner-mode':0}]}");
        // The name belongs to no packet slot, and such a file must not make the tool fail.
        write(dir, "notAReply.txt", "ignored");
        int code = -1;
        const QByteArray out = run({dir.path()}, &code);
        QCOMPARE(code, 0);
        // The list is complete and in order, so a field added to the device, or moved, has to be
        // changed here as well.
        QCOMPARE(topLevelKeys(out), (QStringList{"ip", "brand", "model", "mac", "firmware", "mode", "temperatures", "fans",
                                        "pool", "worker", "rate", "rateAverage", "watts", "uptime", "online", "health", "access",
                                        "platform", "controlBoard", "hashBoard", "apiVersion", "apiSwitch", "retried", "webOnly"}));
        const QJsonObject d = QJsonDocument::fromJson(out).object();
        QCOMPARE(d.value(QStringLiteral("model")).toString(), QStringLiteral("Antminer S19"));
        QCOMPARE(d.value(QStringLiteral("mode")).toString(), QStringLiteral("Normal"));
        // The reply gives 95000.5 with the unit GH, and the device rate is in TH/s: 95000.5 / 1000
        // = 95.0005.
        QCOMPARE(d.value(QStringLiteral("rate")).toDouble(), 95.0005);
        QCOMPARE(d.value(QStringLiteral("watts")).toDouble(), -1.0);
        QCOMPARE(d.value(QStringLiteral("rateAverage")).toDouble(), -1.0);
        QCOMPARE(d.value(QStringLiteral("apiSwitch")).toInt(), -1);
        // The scheme is dropped from the pool address; the port is kept.
        QCOMPARE(d.value(QStringLiteral("pool")).toString(), QStringLiteral("pool.example:3333"));

        const QJsonObject health = d.value(QStringLiteral("health")).toObject();
        // These keys come back sorted by name, so this checks which ones exist, not their order in
        // the output.
        QCOMPARE(health.keys(), (QStringList{"boards", "events", "notes", "state"}));
        QCOMPARE(health.value(QStringLiteral("state")).toInt(), 0);
        // The reply announces three boards by miner_count but has chain entries for 1 and 2 only.
        // The note alone does not raise the state above 0.
        QCOMPARE(health.value(QStringLiteral("notes")).toArray(), (QJsonArray{"Working hashboards: 2 of 3."}));
        const QJsonArray boards = health.value(QStringLiteral("boards")).toArray();
        QCOMPARE(boards.size(), 2);
        // The searched text is 10 characters long, so the scan starts just behind the bracket, at
        // the first board.
        const int boardStart = int(out.indexOf("\"boards\":[") + 10);
        // Starting there puts each board object at depth 1, so the keys of the second board follow
        // those of the first; the first 15 belong to one board.
        QCOMPARE(topLevelKeys(out.mid(boardStart)).mid(0, 15), (QStringList{"number", "chips", "rate", "hwErrors", "slot", "frequency",
                                                          "rate15m", "rateIdeal", "chipTempMax", "slow", "gapPercent", "gap",
                                                          "peerMedian", "rateAverage", "averaged"}));
        // Board rates stay in GH/s, unlike the device rate, so 32000 is not divided.
        QCOMPARE(boards.at(1).toObject().value(QStringLiteral("rate")).toDouble(), 32000.0);
        QCOMPARE(boards.at(1).toObject().value(QStringLiteral("hwErrors")).toInt(), -1);
    }

    // Scrypt sets of both shapes: TH/s rates and GH/s boards in the tool's output.
    void scryptSets_data()
    {
        QTest::addColumn<QString>("set");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("rateAverage");
        QTest::addColumn<double>("firstBoard");
        QTest::newRow("L9 stock firmware") << "l9-stock" << 0.01148 << 0.01285 << 5.66;
        QTest::newRow("L9 stock firmware, units in the summary and chain texts")
            << "l9-stock-summary" << 0.01148 << 0.01285 << 5.659831296;
        // The device rate of 504.56e-6 TH/s equals 504.56 MH/s, and the first board's 0.12612 GH/s
        // equals 126.12 MH/s.
        QTest::newRow("L3+") << "l3plus" << 504.56e-6 << 500.28e-6 << 0.12612;
    }

    void scryptSets()
    {
        QFETCH(QString, set);
        QFETCH(double, rate);
        QFETCH(double, rateAverage);
        QFETCH(double, firstBoard);
        int code = -1;
        const QJsonObject d
            = QJsonDocument::fromJson(run({QStringLiteral(QUILBEX_SOURCE_DIR "/tests/data/scrypt/") + set}, &code)).object();
        QCOMPARE(code, 0);
        // The comparison is relative, which suits rates this small; it would not work against an
        // expected value of 0.
        QVERIFY(qFuzzyCompare(d.value("rate").toDouble(), rate));
        QVERIFY(qFuzzyCompare(d.value("rateAverage").toDouble(), rateAverage));
        const QJsonArray boards = d.value("health").toObject().value("boards").toArray();
        QVERIFY(!boards.isEmpty());
        QVERIFY(qFuzzyCompare(boards.at(0).toObject().value("rate").toDouble(), firstBoard));
    }

    void stoppedFlag()
    {
        QTemporaryDir dir;
        write(dir, "deviceInfo.json", "{'code':0,'msg':{'miner':{'working':'true','type':'M50S'}}}");
        write(dir, "minerStatus.json", "{'code':0,'msg':{'summary':{'hash-realtime':120.5,'elapsed':100}}}");
        // The flag is a file without a suffix and ends in a newline, which the tool must accept.
        // It outweighs the replies, which report a working miner at 120.5.
        write(dir, "stopped", "true\n");
        int code = -1;
        const QJsonObject d = QJsonDocument::fromJson(run({dir.path()}, &code)).object();
        QCOMPARE(code, 0);
        QCOMPARE(d.value(QStringLiteral("mode")).toString(), QStringLiteral("Off"));
        QCOMPARE(d.value(QStringLiteral("rate")).toDouble(), 0.0);
        // The reply says only M50S; the brand is put in front.
        QCOMPARE(d.value(QStringLiteral("model")).toString(), QStringLiteral("WhatsMiner M50S"));
    }

    void emptyFolderIsOffline()
    {
        QTemporaryDir dir;
        int code = -1;
        const QJsonObject d = QJsonDocument::fromJson(run({dir.path()}, &code)).object();
        QCOMPARE(code, 0);
        // The default is the opposite of what is expected, so a missing key fails here instead of
        // passing as false. The brand below is read in the same way.
        QCOMPARE(d.value(QStringLiteral("online")).toBool(true), false);
        QCOMPARE(d.value(QStringLiteral("brand")).toString(QStringLiteral("x")), QString());
        QCOMPARE(d.value(QStringLiteral("uptime")).toInt(), -1);
    }

    void usage()
    {
        int code = -1;
        run({}, &code);
        // The codes follow sysexits.h: 64 for wrong usage and, below, 66 for input that cannot be
        // opened.
        QCOMPARE(code, 64);
        run({QStringLiteral("/nonexistent/folder")}, &code);
        QCOMPARE(code, 66);
    }
};

QTEST_GUILESS_MAIN(DecodeToolTest)
#include "test_decodetool.moc"
