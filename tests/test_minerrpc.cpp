// MinerRpc::request against the miner simulator: the wire forms, the caps and the
// time-outs of both framings, real firmware quirks and hostile replies.
#include "minerrpc.h"
#include "simulator.h"
#include "testkit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <thread>
#include <vector>

// QTest::addColumn and QFETCH keep each cell in a QVariant, which needs the type registered as a
// meta type. The macro has to stand at global scope, ahead of the first column of this type.
Q_DECLARE_METATYPE(Sim::Faults)

namespace {

// Both ports are quint16 because hostileReplies_data streams them into a quint16 column, and a
// cell must have exactly the type of its column.
constexpr quint16 barePort = 4028;
constexpr quint16 framedPort = 4433;

const QJsonObject statusCommand{{"cmd", "status"}};

// Text that does not parse gives an empty object, which is also what a failed request gives. An
// expected reply written with a typing error would therefore turn its row into a test for failure.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

Sim::Faults faults(std::function<void(Sim::Faults &)> set)
{
    // Starts from the default faults, so a row names only what it changes and can build the value
    // inline in its chain of cells.
    Sim::Faults f;
    set(f);
    return f;
}

// An object of exactly size bytes of compact JSON text.
QByteArray objectOfSize(int size)
{
    // The head takes 8 bytes and the tail 2, so size must be at least 10. For 131072 the padding
    // is 131062 letters.
    const QByteArray head("{\"pad\":\"");
    const QByteArray tail("\"}");
    return head + QByteArray(size - head.size() - tail.size(), 'p') + tail;
}

// True when a number anywhere in the value is not finite.
bool holdsNonFinite(const QJsonValue &value)
{
    // Each value is sorted by its JSON type first; arrays and objects are then searched
    // recursively, and the search stops at the first non-finite number.
    if (value.isDouble())
        return !std::isfinite(value.toDouble());
    if (value.isArray()) {
        // The array is held in a local so that begin and end belong to the same container; two
        // toArray() calls would give iterators of two temporaries.
        const QJsonArray array = value.toArray();
        return std::any_of(array.begin(), array.end(), [](const QJsonValue &v) { return holdsNonFinite(v); });
    }
    if (value.isObject()) {
        const QJsonObject o = value.toObject();
        return std::any_of(o.begin(), o.end(), [](const QJsonValue &v) { return holdsNonFinite(v); });
    }
    // Strings, booleans and null count as harmless, so the text "nan" in quotes passes.
    return false;
}

} // namespace

// Qt Test runs the private slots without the _data ending as tests, once for each row that the
// matching _data slot adds. Bare and framed replies share one table layout and one checker, so a
// row states only the bytes, the faults and what must come of them.
class TestMinerRpc : public QObject {
    Q_OBJECT

private slots:
    void bareReply_data();
    void bareReply();
    void framedReply_data();
    void framedReply();
    void requestWireForm();
    void connectWait_data();
    void connectWait();
    void refusedConnectEndsAtOnce();
    void notAnIpv4Address_data();
    void notAnIpv4Address();
    void firmwareQuirks_data();
    void firmwareQuirks();
    void hostileReplies_data();
    void hostileReplies();
    void parallelRequests();
    void repeatedKeysLeakNothing();

private:
    // One exchange with a fresh simulated miner; returns the reply and the elapsed time.
    QJsonObject exchange(quint16 port, const QByteArray &reply, const Sim::Faults &f, int timeoutMs, qint64 *elapsedMs);
    // The columns of a reply table: the bytes the miner sends with its faults, the time-out,
    // the reply expected and the span of milliseconds the exchange must end in.
    static void addReplyColumns();
    // Runs the current row of a reply table against the port.
    void checkReply(quint16 port);
};

// The miner is configured completely before the simulator starts. If the start fails, the returned
// object is not empty, so a row that expects an empty reply cannot pass by accident; elapsedMs is
// then left unwritten, which is why callers set it to 0 first.
QJsonObject TestMinerRpc::exchange(quint16 port, const QByteArray &reply, const Sim::Faults &f, int timeoutMs,
                                   qint64 *elapsedMs)
{
    Sim::Simulator sim;
    Sim::Miner &miner = TestKit::addMiner(sim);
    miner.setDefaultReply(port, Sim::Reply::raw(reply));
    miner.setFaults(port, f);
    QString error;
    if (!sim.start(&error)) {
        qWarning("%s", qPrintable(error));
        return {{"simulator", "not started"}};
    }
    // Started only once the simulator is up, so its start-up time does not count against the
    // narrow limits of the rows.
    QElapsedTimer clock;
    clock.start();
    const QJsonObject result = MinerRpc::request(miner.address(), port, statusCommand, timeoutMs);
    *elapsedMs = clock.elapsed();
    return result;
}

void TestMinerRpc::addReplyColumns()
{
    // Rows stream their cells in this order, and checkReply fetches them by these names; a change
    // to either has to be made in both functions and in all rows of the two reply tables.
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<Sim::Faults>("faults");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<QJsonObject>("expected");
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs");
}

void TestMinerRpc::checkReply(quint16 port)
{
    QFETCH(QByteArray, reply);
    QFETCH(Sim::Faults, faults);
    QFETCH(int, timeout);
    QFETCH(QJsonObject, expected);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);

    qint64 elapsed = 0;
    const QJsonObject result = exchange(port, reply, faults, timeout, &elapsed);
    // A failing check returns from checkReply only, not from the calling slot. That does no harm
    // as long as the slots do nothing after the call.
    QCOMPARE(result, expected);
    // The lower limit shows that the request really waited, the upper one that it stopped for the
    // expected reason and not at a later time-out.
    QVERIFY2(elapsed >= minMs && elapsed <= maxMs, qPrintable(QString("elapsed %1 ms").arg(elapsed)));
}

void TestMinerRpc::bareReply_data()
{
    addReplyColumns();

    const QByteArray small("{\"STATUS\":\"S\",\"n\":1}");
    const QJsonObject smallObject = object(small);
    const Sim::Faults plain;
    // With the connection held open, a close cannot end the exchange. A row that must finish
    // within 1000 ms of its 5000 ms time-out then proves that the bytes alone decided the result.
    const auto keepOpen = faults([](Sim::Faults &f) { f.keepOpen = true; });

    QTest::newRow("object then NUL") << small << plain << 1800 << smallObject << 0 << 1000;
    // The length 15 is given because the trailer holds a NUL itself; without it the array would
    // end after the 9 bytes of "}}garbage".
    QTest::newRow("garbage after the NUL is not looked at")
        << small << faults([](Sim::Faults &f) { f.trailer = QByteArray("}}garbage\0{\"x\":", 15); }) << 1800
        << smallObject << 0 << 1000;
    // Neither a NUL nor a close ever comes, so only recognising that the object is complete can
    // end this before the 5000 ms.
    QTest::newRow("complete object without NUL is taken at once")
        << small << faults([](Sim::Faults &f) { f.noTerminator = true; f.keepOpen = true; }) << 5000 << smallObject << 0 << 1000;
    QTest::newRow("array before the NUL fails at once") << QByteArray("[1,2]") << keepOpen << 5000 << QJsonObject() << 0
                                                         << 1000;
    QTest::newRow("string before the NUL fails at once")
        << QByteArray("\"text\"") << keepOpen << 5000 << QJsonObject() << 0 << 1000;
    QTest::newRow("nothing before the NUL fails at once") << QByteArray() << keepOpen << 5000 << QJsonObject() << 0
                                                          << 1000;
    QTest::newRow("incomplete object then NUL fails at once")
        << QByteArray("{\"a\":") << keepOpen << 5000 << QJsonObject() << 0 << 1000;
    // The counterpart with keepOpen unset: here the close by the miner is the only sign that no
    // more bytes will follow.
    QTest::newRow("incomplete object then close fails at once")
        << QByteArray("{\"a\":") << faults([](Sim::Faults &f) { f.noTerminator = true; }) << 5000 << QJsonObject() << 0
        << 1000;
    // The object is 20 bytes long, so pieces of 3 bytes make 7 writes with 6 pauses of 15 ms
    // between them, about 90 ms; hence the lower limit of 80.
    QTest::newRow("split writes are reassembled")
        << small << faults([](Sim::Faults &f) { f.chunkBytes = 3; f.chunkPauseMs = 15; }) << 5000 << smallObject << 80
        << 3000;
    // Four pieces of 5 bytes with 3 pauses of 30 ms give about 90 ms. Each of the first three
    // leaves an incomplete object, which must be kept and not rejected.
    QTest::newRow("object split before the NUL, no NUL, taken when complete")
        << small << faults([](Sim::Faults &f) { f.chunkBytes = 5; f.chunkPauseMs = 30; f.noTerminator = true; f.keepOpen = true; })
        << 5000 << smallObject << 80 << 3000;
    QTest::newRow("delay within the time-out") << small << faults([](Sim::Faults &f) { f.delayMs = 300; }) << 1800
                                               << smallObject << 250 << 1500;
    QTest::newRow("delay beyond the time-out ends at the time-out")
        << small << faults([](Sim::Faults &f) { f.delayMs = 3000; }) << 800 << QJsonObject() << 700 << 1700;
    QTest::newRow("silent peer ends at the time-out")
        << small << faults([](Sim::Faults &f) { f.silent = true; }) << 1000 << QJsonObject() << 900 << 2000;
    QTest::newRow("never-completing object ends at the time-out")
        << QByteArray("{\"a\":1") << faults([](Sim::Faults &f) { f.noTerminator = true; f.keepOpen = true; }) << 1000 << QJsonObject() << 900
        << 2000;
    // Ten pieces of 2 bytes need 9 pauses of 150 ms, 1350 ms in all. No single pause comes near
    // 1000 ms, so a time-out that began anew with each read would let the reply through.
    QTest::newRow("time-out covers the whole exchange, not each read")
        << small << faults([](Sim::Faults &f) { f.chunkBytes = 2; f.chunkPauseMs = 150; }) << 1000 << QJsonObject() << 900
        << 2000;
    QTest::newRow("reply over 131076 bytes fails at once")
        << Sim::Reply::filler(140000).bytes << keepOpen << 5000 << QJsonObject() << 0 << 2500;
    // The object is valid and complete, but its 131100 bytes exceed the cap, and the cap wins over
    // completeness.
    QTest::newRow("complete object over 131076 bytes fails")
        << objectOfSize(131100) << faults([](Sim::Faults &f) { f.noTerminator = true; f.keepOpen = true; }) << 5000 << QJsonObject() << 0
        << 2500;
    // The largest bare reply: 131075 bytes and the NUL make exactly 131076, so the terminator
    // counts towards the cap.
    QTest::newRow("object of 131075 bytes and its NUL fit") << objectOfSize(131075) << plain << 5000
                                                            << object(objectOfSize(131075)) << 0 << 2500;
    // Covers neighbours with and without a space between them. The "}{" inside the string must
    // stay as it is, so the repair has to know where strings begin and end.
    QTest::newRow("missing commas between objects are repaired")
        << QByteArray("{\"STATS\":[{\"a\":1}{\"b\":2} {\"c\":\"}{\"}]}") << plain << 1800
        << object("{\"STATS\":[{\"a\":1},{\"b\":2},{\"c\":\"}{\"}]}") << 0 << 1000;
    QTest::newRow("bare nan and inf become null, strings stay")
        << QByteArray("{\"a\":nan,\"b\":[inf,-inf],\"c\":\"nan\",\"d\":1}") << plain << 1800
        << object("{\"a\":null,\"b\":[null,null],\"c\":\"nan\",\"d\":1}") << 0 << 1000;
    // A trailing comma is just as easy to mend, but the repair is limited to missing commas
    // between objects and bare nan or inf; anything else gives an empty reply.
    QTest::newRow("other faults are not repaired") << QByteArray("{\"a\":1,}") << plain << 1800 << QJsonObject() << 0
                                                   << 1000;
}

void TestMinerRpc::bareReply()
{
    checkReply(barePort);
}

void TestMinerRpc::framedReply_data()
{
    addReplyColumns();

    const QByteArray small("{\"code\":0,\"msg\":{\"miner\":{\"working\":\"true\"}}}");
    const QJsonObject smallObject = object(small);
    const Sim::Faults plain;
    // Replaces the length field while the payload stays the same, and holds the connection open so
    // that a close cannot cut a wait short. The parameter is 64 bits wide so that 0xffffffff
    // arrives as a positive number.
    auto withLength = [](qint64 length) {
        return faults([length](Sim::Faults &f) { f.frameLength = length; f.keepOpen = true; });
    };

    QTest::newRow("one frame") << small << plain << 1800 << smallObject << 0 << 1000;
    // The trailer looks like a second frame: 4 bytes of length 5, the 5 bytes "[1,2]", then 7
    // bytes of garbage, 16 in all. The length is again explicit because of the NUL bytes.
    QTest::newRow("bytes after the frame are ignored")
        << small << faults([](Sim::Faults &f) { f.trailer = QByteArray("\x05\0\0\0[1,2]garbage", 16); }) << 1800
        << smallObject << 0 << 1000;
    // The first piece of 3 bytes holds only part of the 4-byte length, so the length must not be
    // read before all of it has arrived.
    QTest::newRow("frame in pieces, length field split")
        << small << faults([](Sim::Faults &f) { f.chunkBytes = 3; f.chunkPauseMs = 15; }) << 5000 << smallObject << 80
        << 3000;
    QTest::newRow("length 0 fails at once") << small << withLength(0) << 5000 << QJsonObject() << 0 << 1000;
    // One byte more than the largest frame allowed, which the row of 131072 bytes below shows to
    // fit.
    QTest::newRow("length 131073 fails at once") << small << withLength(131073) << 5000 << QJsonObject() << 0 << 1000;
    // The four bytes are -1 as a signed 32-bit number and 4294967295 as an unsigned one. A check
    // of the upper limit alone would let -1 pass and leave the request waiting.
    QTest::newRow("negative length fails at once") << small << withLength(0xffffffff) << 5000 << QJsonObject() << 0
                                                   << 1000;
    // The field promises 55 bytes but 45 come. Nothing in that is wrong in itself, so the request
    // can only wait until its time runs out.
    QTest::newRow("length beyond the bytes sent waits for the time-out")
        << small << withLength(small.size() + 10) << 800 << QJsonObject() << 700 << 1700;
    QTest::newRow("array payload fails") << QByteArray("[{\"code\":0}]") << plain << 1800 << QJsonObject() << 0 << 1000;
    QTest::newRow("invalid payload fails") << QByteArray("{\"code\":0,") << plain << 1800 << QJsonObject() << 0 << 1000;
    QTest::newRow("frame of 131072 bytes fits") << objectOfSize(131072) << plain << 5000 << object(objectOfSize(131072))
                                                << 0 << 2500;
    QTest::newRow("silent peer ends at the time-out")
        << small << faults([](Sim::Faults &f) { f.silent = true; }) << 1000 << QJsonObject() << 900 << 2000;
}

void TestMinerRpc::framedReply()
{
    checkReply(framedPort);
}

// The command goes out as compact JSON: bare on 4028 with no terminator, after a 4-byte
// little-endian length on 4433; each call uses a connection of its own.
void TestMinerRpc::requestWireForm()
{
    Sim::Simulator sim;
    Sim::Miner &miner = TestKit::addMiner(sim);
    miner.setDefaultReply(barePort, Sim::Reply::json(QJsonObject{{"ok", true}}));
    miner.setDefaultReply(framedPort, Sim::Reply::json(QJsonObject{{"ok", true}}));
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));

    const QJsonObject command{{"cmd", "get.device.info"}, {"param", "miner"}, {"n", 1}};
    // The expected bytes come from the same object through Qt's compact writer, so the comparison
    // covers the order of the keys as well as the lack of white space.
    const QByteArray compact = QJsonDocument(command).toJson(QJsonDocument::Compact);
    // The bare port is asked twice so that the log shows a repeated command as a request of its
    // own. The parentheses around the braces keep the commas inside from splitting the macro's
    // arguments.
    QCOMPARE(MinerRpc::request(miner.address(), barePort, command, 1800), QJsonObject({{"ok", true}}));
    QCOMPARE(MinerRpc::request(miner.address(), barePort, command, 1800), QJsonObject({{"ok", true}}));
    QCOMPARE(MinerRpc::request(miner.address(), framedPort, command, 1800), QJsonObject({{"ok", true}}));

    const QList<Sim::Request> log = miner.requests();
    QCOMPARE(log.size(), 3);
    // The same bytes are expected on both ports; a terminator or white space added to the command
    // would show here.
    for (const Sim::Request &r : log) {
        QCOMPARE(r.raw, compact);
        QCOMPARE(r.command, command);
    }
    QCOMPARE(log.at(0).port, barePort);
    QCOMPARE(log.at(1).port, barePort);
    QCOMPARE(log.at(2).port, framedPort);
}

void TestMinerRpc::connectWait_data()
{
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs");

    QTest::newRow("500 ms time-out waits about 500 ms") << 500 << 450 << 1200;
    // Waiting for the connection has a cap of its own, about 1350 ms, which applies when the
    // time-out is longer. The row of 500 ms lies below the cap and uses its whole time-out.
    QTest::newRow("5000 ms time-out waits at most about 1350 ms") << 5000 << 1300 << 2500;
    QTest::newRow("zero time-out gives up at once") << 0 << 0 << 200;
    // Qt's waiting functions take -1 as no limit at all, so a negative time-out must not reach
    // them as it stands.
    QTest::newRow("negative time-out gives up at once, not never") << -1 << 0 << 200;
}

void TestMinerRpc::connectWait()
{
    QFETCH(int, timeout);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);

    Sim::Simulator sim;
    Sim::Miner &miner = TestKit::addMiner(sim);
    miner.setHangConnects(barePort);
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(MinerRpc::request(miner.address(), barePort, statusCommand, timeout), QJsonObject());
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(elapsed >= minMs && elapsed <= maxMs, qPrintable(QString("elapsed %1 ms").arg(elapsed)));
    // An empty reply alone could also come from a failed exchange; the empty log shows that no
    // command ever got through.
    QVERIFY(miner.requests().isEmpty());
}

void TestMinerRpc::refusedConnectEndsAtOnce()
{
    Sim::Simulator sim;
    Sim::Miner &miner = TestKit::addMiner(sim);
    miner.unserve(barePort);
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(MinerRpc::request(miner.address(), barePort, statusCommand, 5000), QJsonObject());
    // The limit of 1000 ms lies below the connect wait of about 1350 ms, so a refusal treated like
    // a hanging connection would fail here.
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString("elapsed %1 ms").arg(clock.elapsed())));
}

void TestMinerRpc::notAnIpv4Address_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("IPv6 loopback") << "::1";
    // This form and the host name could lead to the local machine, yet only a plain dotted IPv4
    // address is accepted.
    QTest::newRow("IPv4-mapped IPv6") << "::ffff:127.0.0.1";
    QTest::newRow("link-local IPv6") << "fe80::1";
    QTest::newRow("host name") << "localhost";
    QTest::newRow("empty") << "";
    QTest::newRow("octet out of range") << "127.0.0.256";
    QTest::newRow("words") << "not an address";
}

void TestMinerRpc::notAnIpv4Address()
{
    QFETCH(QString, address);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(MinerRpc::request(address, barePort, statusCommand, 5000), QJsonObject());
    QCOMPARE(MinerRpc::request(address, framedPort, statusCommand, 5000), QJsonObject());
    // One limit of 200 ms covers both calls, although each has a time-out of 5000 ms, so there is
    // no room for a connect wait in either.
    QVERIFY2(clock.elapsed() < 200, qPrintable(QString("elapsed %1 ms").arg(clock.elapsed())));
    QCOMPARE(MinerRpc::lanSource(address), QString());
}

// Real replies served byte for byte as the firmware sent them.
void TestMinerRpc::firmwareQuirks_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("key");  // an array the repaired reply holds
    QTest::addColumn<int>("minSize");  // its least number of elements; 0: the reply stays empty

    // Asking for at least 2 elements shows that the array was read past its first object, where a
    // missing comma would otherwise stop the parser.
    for (const char *name : {"antminer-d3-blissz2.06b-stats", "antminer-l3plus-a-stats", "antminer-s9-badtemps-stats",
                             "antminer-s9-hiveon-stats", "antminer-s9-vnish3.8.6-stats",
                             "antminer-s9pro-mskminer5.1-stats", "antminer-z11-chipless3.0-stats", "antminer-z11-stats"})
        QTest::newRow(name) << QString(name) + ".json" << "STATS" << 2;
    QTest::newRow("avalon bare nan") << "avalon-10xx-b-pools+summary+stats.json" << "summary" << 1;
    // The escape \' is not JSON, but the toolkit's parser takes it as it stands.
    QTest::newRow("escaped quote") << "whatsminer-m20s-fw20200917-summary.json" << "SUMMARY" << 1;
    // Not one of the two repaired faults: a stray '"}' after the object.
    QTest::newRow("trailing garbage stays unparsed") << "antminer-s9k-version.json" << "" << 0;
}

void TestMinerRpc::firmwareQuirks()
{
    QFETCH(QString, file);
    QFETCH(QString, key);
    QFETCH(int, minSize);

    const QString dir = TestKit::fixturesDir();
    // Without the folder the rows are skipped, but when it exists a single missing file fails the
    // test.
    if (dir.isEmpty())
        QSKIP("the folder of real miner replies is absent");
    QFile f(QDir(dir).filePath(file));
    QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
    QByteArray bytes = f.readAll();
    // The Avalon capture ends with a stray quote that the miner did not send.
    if (file.startsWith("avalon"))
        bytes.truncate(bytes.lastIndexOf('}') + 1);

    qint64 elapsed = 0;
    const QJsonObject reply = exchange(barePort, bytes, Sim::Faults{}, 1800, &elapsed);
    // Such a row names no key, so the test has to end before the lookup below.
    if (minSize == 0) {
        QCOMPARE(reply, QJsonObject());
        return;
    }
    // A missing key gives an empty array of size 0, so it fails in the same way as an array that
    // is too short, and the reply is printed.
    QVERIFY2(reply.value(key).toArray().size() >= minSize, qPrintable(QJsonDocument(reply).toJson()));
    QVERIFY(!holdsNonFinite(reply));
}

void TestMinerRpc::hostileReplies_data()
{
    QTest::addColumn<quint16>("port");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("mayParse"); // a valid object may come back; it must hold only finite numbers

    // A fixed seed yields the same bytes in every run, so a failure can be repeated.
    QRandomGenerator random(20261221);
    for (int size : {1, 17, 4096, 100000}) {
        QByteArray bytes(size, '\0');
        for (char &c : bytes)
            c = char(random.bounded(256));
        // No JSON text can begin with the byte 0xff. Whatever the random bytes after it are, the
        // reply must come back empty, which lets these rows set mayParse to false.
        bytes[0] = '\xff';
        QTest::addRow("random %d bytes, bare", size) << barePort << bytes << false;
        QTest::addRow("random %d bytes, framed", size) << framedPort << bytes << false;
    }
    QTest::newRow("100000 [") << barePort << QByteArray(100000, '[') << false;
    QTest::newRow("100000 [ framed") << framedPort << QByteArray(100000, '[') << false;
    // The brackets balance, but the top value is an array and not an object, so the result is
    // empty however the depth is handled.
    QTest::newRow("100000 [ closed") << barePort << QByteArray(50000, '[') + QByteArray(50000, ']') << false;
    // Balanced and an object, yet 20000 levels deep. Qt's JSON parser refuses nesting of that
    // depth, and the code around it must not exhaust the stack either.
    QTest::newRow("deep objects") << barePort << QByteArray("{\"a\":").repeated(20000) + "1" + QByteArray(20000, '}')
                                  << false;
    // The 50000 empty objects lie side by side in one array and lack 49999 commas. A repair that
    // moved the rest of the text at each insertion could become too slow for the 3000 ms.
    QTest::newRow("deep repaired objects") << barePort << "{\"a\":[" + QByteArray("{}").repeated(50000) + "]}" << true;
    // The exponent is far beyond the range of a double. The reply may be refused or parsed, but
    // infinity must not come out.
    QTest::newRow("huge exponent") << barePort << QByteArray("{\"a\":1e999999}") << true;
    QTest::newRow("huge negative exponent") << barePort << QByteArray("{\"a\":-1e999999}") << true;
    QTest::newRow("long digit run") << barePort << "{\"a\":" + QByteArray(20000, '9') + "}" << true;
    QTest::newRow("NaN texts") << barePort << QByteArray("{\"a\":NaN,\"b\":-Infinity,\"c\":Infinity,\"d\":-nan}") << true;
    // Putting null in place of this nan still leaves a key without quotes, so the repaired text is
    // no JSON either.
    QTest::newRow("nan as a key") << barePort << QByteArray("{nan:1}") << false;
    QTest::newRow("nan at the top") << barePort << QByteArray("nan") << false;
    // The same payload is repaired on the bare port; this row fixes that framed replies are parsed
    // without any repair.
    QTest::newRow("nan framed") << framedPort << QByteArray("{\"a\":nan}") << false;
    QTest::newRow("unterminated string") << barePort << QByteArray("{\"a\":\"}{") << false;
    QTest::newRow("invalid UTF-8") << barePort << QByteArray("{\"a\":\"\xc3\x28\xff\"}") << true;
}

void TestMinerRpc::hostileReplies()
{
    QFETCH(quint16, port);
    QFETCH(QByteArray, reply);
    QFETCH(bool, mayParse);

    qint64 elapsed = 0;
    const QJsonObject result = exchange(port, reply, Sim::Faults{}, 3000, &elapsed);
    if (!mayParse)
        QCOMPARE(result, QJsonObject());
    QVERIFY(!holdsNonFinite(result));
    // Staying below the time-out shows that each of these replies was settled by its content or
    // its end and not by waiting.
    QVERIFY2(elapsed < 3000, qPrintable(QString("elapsed %1 ms").arg(elapsed)));
}

// Requests on many threads at once run side by side: nothing in request serialises them.
void TestMinerRpc::parallelRequests()
{
    Sim::Simulator sim;
    Sim::Miner &miner = TestKit::addMiner(sim);
    // Every answer is held back for 400 ms. No reply is set for the command, so the simulated
    // miner answers with its "Invalid command" status, which the check below looks for.
    miner.setFaults(barePort, faults([](Sim::Faults &f) { f.delayMs = 400; }));
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));

    // One after another, 24 requests of 400 ms would take 9600 ms, far above the limit of 4000 ms;
    // side by side they need little more than one delay.
    constexpr int count = 24;
    // Sized before the first thread starts: each thread writes only its own element, so no lock is
    // needed and the vector never reallocates under a running thread.
    std::vector<QJsonObject> replies(count);
    std::vector<std::thread> threads;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count; ++i) {
        // The index is captured by value because the loop goes on changing i. The references stay
        // valid since the threads are joined before this function returns.
        threads.emplace_back([&, i] {
            replies[size_t(i)] = MinerRpc::request(miner.address(), barePort, QJsonObject{{"cmd", "summary"}, {"n", i}}, 5000);
        });
    }
    // All threads are joined before the first check. A failing check returns from the function,
    // and destroying a std::thread that is still joinable ends the program.
    for (std::thread &t : threads)
        t.join();
    const qint64 elapsed = clock.elapsed();
    for (const QJsonObject &reply : replies)
        QCOMPARE(reply.value("STATUS").toArray().at(0).toObject().value("Msg").toString(), QString("Invalid command"));
    QCOMPARE(miner.requests().size(), count);
    QVERIFY2(elapsed < 4000, qPrintable(QString("elapsed %1 ms").arg(elapsed)));
}

// A device repeating a key whose first value is a large array must not grow the program at
// every read; the reply keeps the key's later value.
void TestMinerRpc::repeatedKeysLeakNothing()
{
    // About 130000 bytes are nearly as much as the cap lets through, so losing the first value at
    // each read would add up to some 26 MB over the 200 rounds.
    const QByteArray reply = "{\"STATS\":[{\"pad\":\"" + QByteArray(130000, 'p') + "\"}],\"STATS\":[{\"a\":1}],\"id\":1}";
    Sim::Simulator sim;
    Sim::Miner &miner = TestKit::addMiner(sim);
    miner.setDefaultReply(barePort, Sim::Reply::raw(reply));
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));

    // Checked once before the loop, so that an earlier leak fails here and is not blamed on the
    // repeated keys.
    if (TestKit::leakCheckAvailable())
        QVERIFY(!TestKit::leaksFound());
    for (int i = 0; i < 200; ++i) {
        const QJsonObject result = MinerRpc::request(miner.address(), barePort, statusCommand, 5000);
        QCOMPARE(result.value("STATS").toArray(), (QJsonArray{QJsonObject{{"a", 1}}}));
    }
    if (TestKit::leakCheckAvailable())
        QVERIFY(!TestKit::leaksFound());
}

// Starts a QCoreApplication only; the tests need an event loop environment for Qt but no display.
QTEST_GUILESS_MAIN(TestMinerRpc)
#include "test_minerrpc.moc"
