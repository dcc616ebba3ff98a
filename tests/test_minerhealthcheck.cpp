// The health check against simulated miners on loopback: WhatsMiner error codes through API
// v2 (4028) and API v3 (4433) with their precedence, an Antminer's own statistics, and the
// zero-hashrate finding.
#include "minerhealth.h"
#include "simulator.h"
#include "testkit.h"

#include <QJsonArray>
#include <QTest>

using MinerHealth::Reading;
using MinerHealth::Target;
using TestKit::object;

namespace {

// The second object has no reason, so this reply also covers an event without a text.
const char *v2Events = R"({'STATUS': 'S', 'When': 1718440200, 'Code': 131, 'Msg': {'error_code': [
    {'350': '2024-06-15 10:30:00', 'reason': 'Slot0 temperature protecting 95.5/90'}, {'110': '2024-06-15 09:15:00'}]},
    'Description': ''})";
// A successful reply with an empty list, which means that the miner was read and has no errors.
const char *v2Clean = "{'STATUS': 'S', 'When': 1, 'Code': 131, 'Msg': {'error_code': []}, 'Description': ''}";
// API v3 uses other names than v2: a numeric code of 0 for success and the key error-code with a
// hyphen.
const char *v3Events = R"({'code': 0, 'when': 1, 'desc': 'get.device.info', 'msg': {'error-code': [
    {'264': '2026-05-23 09:19:10', 'reason': 'Power xfer error. code: 0xffffffffc0000000'}]}})";

// Keeps the order of the events, so the tests check the order as well as the codes.
QStringList codes(const Reading &r)
{
    QStringList list;
    for (const MinerHealth::Event &e : r.events)
        list.append(e.code);
    return list;
}

} // namespace

class MinerHealthCheckTest : public QObject {
    Q_OBJECT

private:
    Sim::Simulator *sim = nullptr;
    // Belongs to the simulator and is not deleted on its own, so it must not be used after sim is
    // gone.
    Sim::Miner *miner = nullptr;

    void startMiner()
    {
        QString error;
        QVERIFY2(sim->start(&error), qPrintable(error));
    }

    // The port selects the API that answers. The parameter narrows the reply to requests carrying
    // it, which the API v3 query needs because its command name alone does not say what is asked.
    void reply(quint16 port, const char *command, const char *json, const char *param = "")
    {
        miner->setReply(port, QLatin1String(command), Sim::Reply::json(object(json)), QLatin1String(param));
    }

    // The uptime is past the warm-up and the rate is not zero, so the zero-hashrate note stays
    // away and the verdict depends on the events alone. The v3 flag tells the check whether it may
    // ask port 4433.
    Target whatsMiner(bool v3) const
    {
        Target t;
        t.ip = miner->address();
        t.model = QStringLiteral("WhatsMiner M50S");
        t.rateText = QStringLiteral("126.5 TH/s");
        t.elapsed = 5000;
        t.v3 = v3;
        return t;
    }

    // Cast to int so that QCOMPARE gets the same type on both sides; the list size is wider in
    // newer Qt.
    int requestsOn(quint16 port) const { return int(miner->requests(port).size()); }

private slots:
    // Runs before each test and each data row, so request counts start at zero and replies do not
    // carry over.
    void init()
    {
        sim = new Sim::Simulator;
        miner = &TestKit::addMiner(*sim);
        QVERIFY(!miner->address().isEmpty());
    }

    void cleanup()
    {
        delete sim;
        sim = nullptr;
        miner = nullptr;
    }

    void v2CleanWithoutV3()
    {
        reply(4028, "get_error_code", v2Clean);
        // This reply holds an event on purpose: if the check asked port 4433 without permission,
        // both the empty event list and the request count would show it.
        reply(4433, "get.device.info", v3Events, "error-code");
        startMiner();
        const Reading r = MinerHealth::check(whatsMiner(false), Reading());
        QCOMPARE(r.ip, miner->address());
        QCOMPARE(r.source, 1);
        QVERIFY(r.events.isEmpty());
        QCOMPARE(r.state(), 2);
        // The time of the check is set even when there is nothing to report.
        QVERIFY(r.checked.isValid());
        QCOMPARE(requestsOn(4028), 1);
        QCOMPARE(miner->requests(4028).first().command, object("{'cmd': 'get_error_code'}"));
        QCOMPARE(requestsOn(4433), 0);
    }

    // Even with API v3 allowed, an empty v2 list settles the matter, and the event waiting on port
    // 4433 is not fetched.
    void v2CleanWithV3AsksNoMore()
    {
        reply(4028, "get_error_code", v2Clean);
        reply(4433, "get.device.info", v3Events, "error-code");
        startMiner();
        const Reading r = MinerHealth::check(whatsMiner(true), Reading());
        QCOMPARE(r.source, 1);
        QVERIFY(r.events.isEmpty());
        QCOMPARE(requestsOn(4433), 0);
    }

    void v2EventsOnly()
    {
        reply(4028, "get_error_code", v2Events);
        startMiner();
        const Reading r = MinerHealth::check(whatsMiner(false), Reading());
        QCOMPARE(r.source, 1);
        QCOMPARE(codes(r), (QStringList{"350", "110"}));
        QCOMPARE(r.events.at(0).value, QStringLiteral("2024-06-15 10:30:00"));
        QCOMPARE(r.events.at(0).reason, QStringLiteral("Slot0 temperature protecting 95.5/90"));
        // A missing reason does not cost the event; it is kept with an empty text.
        QVERIFY(r.events.at(1).reason.isEmpty());
        QCOMPARE(r.state(), 0);
        QCOMPARE(requestsOn(4433), 0);
    }

    void v3EventsOnly()
    {
        // The plain API refuses the command (the simulator's "Invalid command"); API v3 answers.
        reply(4433, "get.device.info", v3Events, "error-code");
        startMiner();
        const Reading r = MinerHealth::check(whatsMiner(true), Reading());
        QCOMPARE(r.source, 2);
        QCOMPARE(codes(r), QStringList{"264"});
        QCOMPARE(r.events.at(0).reason, QStringLiteral("Power xfer error. code: 0xffffffffc0000000"));
        // One request on each port: the refused v2 command is not repeated before the check turns
        // to API v3.
        QCOMPARE(requestsOn(4028), 1);
        QCOMPARE(requestsOn(4433), 1);
        QCOMPARE(miner->requests(4433).first().command, object("{'cmd': 'get.device.info', 'param': 'error-code'}"));
    }

    // A v2 list with events does not end the check as an empty one does. API v3 is asked as well,
    // and its list replaces the first one instead of being merged with it.
    void v3WinsOverV2()
    {
        reply(4028, "get_error_code", v2Events);
        reply(4433, "get.device.info", v3Events, "error-code");
        startMiner();
        const Reading r = MinerHealth::check(whatsMiner(true), Reading());
        QCOMPARE(r.source, 2);
        QCOMPARE(codes(r), QStringList{"264"}); // the version-2 events are dropped
    }

    void v2KeptWhenV3Fails_data()
    {
        QTest::addColumn<QString>("v3");
        QTest::newRow("error code") << "{'code': -1, 'msg': 'invalid cmd'}";
        // The success code has to be a JSON number; the text '0' is refused even though the list
        // itself is well formed.
        QTest::newRow("code as text") << "{'code': '0', 'msg': {'error-code': []}}";
        QTest::newRow("list of only a reason") << "{'code': 0, 'msg': {'error-code': [{'reason': 'x'}]}}";
        // A missing list is a failed read, not an empty list; taking it as empty would wipe out
        // the v2 events.
        QTest::newRow("no list") << "{'code': 0, 'msg': {}}";
    }

    void v2KeptWhenV3Fails()
    {
        QFETCH(QString, v3);
        reply(4028, "get_error_code", v2Events);
        reply(4433, "get.device.info", v3.toLatin1().constData(), "error-code");
        startMiner();
        const Reading r = MinerHealth::check(whatsMiner(true), Reading());
        QCOMPARE(r.source, 1);
        QCOMPARE(codes(r), (QStringList{"350", "110"}));
        // Shows that API v3 was asked and its answer refused, not that the request was left out.
        QCOMPARE(requestsOn(4433), 1);
    }

    void badV2Replies_data()
    {
        QTest::addColumn<QString>("v2");
        // Each row departs in one point from a reply that would be accepted, so a failure names
        // the check that was lost.
        QTest::newRow("error status") << "{'STATUS': 'E', 'Code': 131, 'Msg': {'error_code': []}}";
        QTest::newRow("other code") << "{'STATUS': 'S', 'Code': 14, 'Msg': {'error_code': []}}";
        QTest::newRow("code as text") << "{'STATUS': 'S', 'Code': '131', 'Msg': {'error_code': []}}";
        // The array form of STATUS, as in the stats reply further down, is not accepted for this
        // command.
        QTest::newRow("status array") << "{'STATUS': [{'STATUS': 'S'}], 'Code': 131, 'Msg': {'error_code': []}}";
        QTest::newRow("number in the list") << "{'STATUS': 'S', 'Code': 131, 'Msg': {'error_code': [{'110': 'x'}, 3]}}";
        QTest::newRow("Msg no object") << "{'STATUS': 'S', 'Code': 131, 'Msg': 'ok'}";
    }

    void badV2Replies()
    {
        QFETCH(QString, v2);
        reply(4028, "get_error_code", v2.toLatin1().constData());
        startMiner();
        // What decoding found stays as it came in.
        Reading in;
        in.source = 0;
        // An event is put in beforehand so the test can tell a reading left alone from one that
        // was cleared; after the failed read, code 1 must still be there and source still 0.
        in.events = {MinerHealth::Event{QStringLiteral("1"), QStringLiteral("v"), QString()}};
        const Reading r = MinerHealth::check(whatsMiner(false), in);
        QCOMPARE(r.source, 0);
        QCOMPARE(codes(r), QStringList{"1"});
    }

    void silentMiner()
    {
        sim->stop();
        Target t = whatsMiner(true);
        t.ip = TestKit::loopbackAddress(); // nothing listens there
        Reading in;
        in.notes = QStringList{QStringLiteral("Incomplete hashboard data. Check the board list and scan again.")};
        const Reading r = MinerHealth::check(t, in);
        QCOMPARE(r.ip, t.ip);
        QCOMPARE(r.source, 0);
        QVERIFY(r.events.isEmpty());
        QCOMPARE(r.notes, in.notes); // decoding's notes stay
    }

    // The captured replies of real firmware, sent byte for byte.
    void realFirmwareReplies()
    {
        const QByteArray v2 = TestKit::fixture(QStringLiteral("whatsminer-m50s-api2.0.5-get_error_code-with-errors.json"));
        const QByteArray v3 = TestKit::fixture(QStringLiteral("whatsminer-m60s-vk40-api3.0.2-get.device.info-with-errors.json"));
        // The captured replies may be absent from a checkout, so the test is skipped instead of
        // failing.
        if (v2.isEmpty() || v3.isEmpty())
            QSKIP("the real miner replies are not present");
        // raw sends the captured bytes as they are, whereas the reply helper builds its answer
        // from a parsed object.
        miner->setReply(4028, QStringLiteral("get_error_code"), Sim::Reply::raw(v2));
        startMiner();
        Reading r = MinerHealth::check(whatsMiner(false), Reading());
        QCOMPARE(r.source, 1);
        QCOMPARE(codes(r), (QStringList{"218", "110"}));
        QCOMPARE(r.events.at(0).value, QStringLiteral("2024-06-15 10:30:00"));

        // Added while the simulator is running. The v2 reply stays in place, so the second check
        // meets events on both ports and must report those of API v3.
        miner->setReply(4433, QStringLiteral("get.device.info"), Sim::Reply::raw(v3), QStringLiteral("error-code"));
        r = MinerHealth::check(whatsMiner(true), Reading());
        QCOMPARE(r.source, 2);
        QCOMPARE(codes(r), (QStringList{"264", "265", "266", "267", "270"}));
        QCOMPARE(r.events.at(3).reason, QStringLiteral("Power watch dog protected. code: 0xffffffffc0000000"));
    }

    void zeroHashrate_data()
    {
        QTest::addColumn<QString>("rateText");
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<bool>("sleeping");
        QTest::addColumn<bool>("noted");
        // The warm-up limit is inclusive: 900 s is already long enough for the note.
        QTest::newRow("after warm-up") << "0 TH/s" << qint64(900) << false << true;
        // An unknown uptime does not hold this note back, whereas the comparison of boards is not
        // made without an uptime.
        QTest::newRow("unknown uptime") << "0 TH/s" << qint64(-1) << false << true;
        QTest::newRow("warming up") << "0 TH/s" << qint64(600) << false << false;
        QTest::newRow("sleeping") << "0 TH/s" << qint64(5000) << true << false;
        // An empty text means that the rate is not known, which is not the same as zero.
        QTest::newRow("no rate text") << "" << qint64(5000) << false << false;
        QTest::newRow("mining") << "0.001 TH/s" << qint64(5000) << false << false;
        // The text must begin with a readable number; a word is treated like an unknown rate.
        QTest::newRow("no number") << "zero TH/s" << qint64(5000) << false << false;
    }

    void zeroHashrate()
    {
        QFETCH(QString, rateText);
        QFETCH(qint64, elapsed);
        QFETCH(bool, sleeping);
        QFETCH(bool, noted);
        reply(4028, "get_error_code", v2Clean);
        startMiner();
        // The note must not depend on the model, so the same figures are tried under three model
        // names against one running simulator.
        for (const char *model : {"WhatsMiner M50S", "Avalon 1246", "CGMiner"}) {
            Target t = whatsMiner(false);
            t.model = QLatin1String(model);
            t.rateText = rateText;
            t.elapsed = elapsed;
            t.sleeping = sleeping;
            const Reading r = MinerHealth::check(t, Reading());
            QCOMPARE(r.notes, noted ? QStringList{QStringLiteral("The current hashrate is zero.")} : QStringList());
            // The note alone gives the verdict 0, even where the error list was read and is empty.
            if (noted)
                QCOMPARE(r.state(), 0);
        }
    }

    void antminerStatsWhenAsked()
    {
        // The first STATS element names the type and the second holds the figures. Rates come as
        // text in GH: two boards at 31000 make the 62 TH/s set below, and the third is present but
        // reports zero.
        reply(4028, "stats", R"({'STATUS': [{'STATUS': 'S', 'Code': 70}], 'STATS': [{'Type': 'Antminer S19'},
            {'Elapsed': 4000, 'rate_unit': 'GH', 'miner_count': 3, 'chain_acn1': 76, 'chain_rate1': '31000',
             'chain_acn2': 76, 'chain_rate2': '31000', 'chain_acn3': 76, 'chain_rate3': '0.00'}]})");
        startMiner();
        Target t;
        t.ip = miner->address();
        t.model = QStringLiteral("Antminer S19");
        t.elapsed = 4000;
        t.rateText = QStringLiteral("62 TH/s");

        // Not asked, or boards already known, or asleep: no request.
        MinerHealth::check(t, Reading());
        Reading known;
        // Source 3 marks a reading whose statistics are already there, so they are not fetched
        // twice.
        known.source = 3;
        t.needStats = true;
        MinerHealth::check(t, known);
        t.sleeping = true;
        MinerHealth::check(t, Reading());
        // One count covers all three checks, since nothing has reset the request list in between.
        QCOMPARE(requestsOn(4028), 0);

        t.sleeping = false;
        const Reading r = MinerHealth::check(t, Reading());
        QCOMPARE(requestsOn(4028), 1);
        // This request names its command under 'command', while the error code queries use 'cmd'.
        QCOMPARE(miner->requests(4028).first().command, object("{'command': 'stats'}"));
        QCOMPARE(r.source, 3);
        QCOMPARE(r.boards.size(), 3);
        // The finding for the single board comes before the summary; board 3 is counted in the
        // total of 3 but not among the 2 working ones.
        QCOMPARE(r.notes, (QStringList{"Board 3 reports zero hashrate.", "Working hashboards: 2 of 3."}));
        QCOMPARE(r.ip, miner->address());
        QVERIFY(r.checked.isValid());
    }
};

QTEST_GUILESS_MAIN(MinerHealthCheckTest)
#include "test_minerhealthcheck.moc"
