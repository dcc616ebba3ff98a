// The relay's memory and its request reader, without sockets: which frame each side gets,
// the time to live, the bounds, and that a refused or malformed request stores nothing.
#include "relayrequest.h"
#include "relaystore.h"

#include <QRandomGenerator>
#include <QtTest>

using Relay::Answer;
using Relay::Request;
using Relay::Store;

namespace {

// A frame as the relay sees it: the route, then bytes it never reads.
QByteArray frame(char direction, char channel, int size = 100, char fill = 'x', char version = 1)
{
    // All bytes start as the fill, so two frames with the same route can still be told apart by
    // their fill when a test compares them.
    QByteArray bytes(size, fill);
    bytes[0] = version;
    bytes[1] = direction;
    // Bytes 2 to 33 are the channel: 32 bytes that count up from the given character, so two
    // different characters give channels that differ in every byte. The second condition keeps the
    // writes inside a frame shorter than the route.
    for (int i = 2; i < 34 && i < size; ++i)
        bytes[i] = char(channel + i);
    return bytes;
}

// Builds a whole request whose Content-Length is taken from the body, so it stays right for any
// body size. Extra header lines go in after Content-Length and must bring their own line ends,
// because the blank line follows directly.
QByteArray request(const QByteArray &body, const QByteArray &extra = {},
                   const QByteArray &line = "POST /v1/exchange HTTP/1.1")
{
    return line + "\r\nHost: relay\r\nContent-Type: application/octet-stream\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\n" + extra + "\r\n" + body;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the rows for its
// namesake, which then runs once per row. Time is passed in as plain milliseconds, so expiry and
// rates are tested without waiting. Q_OBJECT in a source file is why the moc output is included at
// the bottom.
class TestRelayStore : public QObject {
    Q_OBJECT

private slots:
    void firstCallerGetsNothing();
    void onlyTheLatestFrameOfTheOtherDirection();
    void timeToLive();
    void refusalsStoreNothing_data();
    void refusalsStoreNothing();
    void channelRate();
    void addressRate();
    void capacityFreedByExpiry();
    void fullStoreKeepsServingStoredChannels();
    void bookkeepingMatchesAWalk();

    void requests_data();
    void requests();
    void requestInPieces();
    void expectContinue();
    void mutatedRequestsStoreOnlyWhatIsValid();
};

void TestRelayStore::firstCallerGetsNothing()
{
    Store store;
    const QByteArray site = frame(1, 'a');
    // The site is direction 1 and the operator direction 0. With no operator frame waiting the
    // answer is 204, but the frame is stored all the same.
    QCOMPARE(store.exchange(site, 0).status, 204);
    const Answer answer = store.exchange(frame(0, 'a', 80, 'o'), 10);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.frame, site);
    // Delivery removes nothing: the operator's next call gets the same frame again.
    QCOMPARE(store.exchange(frame(0, 'a', 80, 'p'), 300).frame, site);
    QCOMPARE(store.exchange(frame(1, 'a', 90), 400).frame, frame(0, 'a', 80, 'p'));
    QCOMPARE(store.channels(), 1);
    // The operator posted 80 bytes twice and the site 100, then 90. A new frame replaces the older
    // one of its direction, so only the last of each counts.
    QCOMPARE(store.bytes(), 90 + 80);
}

void TestRelayStore::onlyTheLatestFrameOfTheOtherDirection()
{
    Store store;
    QCOMPARE(store.exchange(frame(1, 'a', 100, '1'), 0).status, 204);
    // Its own direction is never delivered back, however often it posts.
    QCOMPARE(store.exchange(frame(1, 'a', 100, '2'), 300).status, 204);
    // Another channel is another mailbox.
    QCOMPARE(store.exchange(frame(0, 'b'), 400).status, 204);
    const Answer answer = store.exchange(frame(0, 'a'), 500);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.frame, frame(1, 'a', 100, '2'));
}

void TestRelayStore::timeToLive()
{
    Relay::Limits limits;
    limits.ttlMs = 60000;
    Store store(limits);
    // A frame lives as long as its age is not above the limit. Stored at 1000, it is 60000 ms old
    // at 61000 and still delivered; one millisecond later it is gone.
    store.exchange(frame(1, 'a'), 1000);
    QCOMPARE(store.exchange(frame(0, 'a'), 61000).status, 200);
    // The operator's frame is younger; the site's is past its time.
    QCOMPARE(store.exchange(frame(0, 'a'), 61001).status, 204);
    // The operator's latest frame was stored at 61001, so at this sweep it is exactly 60000 ms old
    // and keeps its channel alive. The next sweep, one millisecond on, removes both the frame and
    // the channel.
    store.sweep(61001 + 60000);
    QCOMPARE(store.channels(), 1);
    store.sweep(61001 + 60001);
    QCOMPARE(store.channels(), 0);
    QCOMPARE(store.bytes(), 0);
}

void TestRelayStore::refusalsStoreNothing_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::newRow("version 2") << frame(0, 'a', 100, 'x', 2) << 400;
    QTest::newRow("version 0") << frame(0, 'a', 100, 'x', 0) << 400;
    QTest::newRow("direction 2") << frame(2, 'a') << 400;
    QTest::newRow("71 bytes") << frame(0, 'a', 71) << 400;
    // One byte above the largest frame. The test's byte limit is only 1000, so a 413 here also
    // shows that the size is judged before the room left in the store.
    QTest::newRow("524359 bytes") << frame(0, 'a', 524359) << 413;
    QTest::newRow("a second channel when one is the limit") << frame(0, 'b') << 503;
    // The site's frame holds 100 bytes and this one has 901, which makes 1001 against a limit of
    // 1000. Its channel is already stored, so the channel limit plays no part.
    QTest::newRow("beyond the byte limit") << frame(0, 'a', 1000 - 99) << 503;
}

// Each row posts its body into a store that already holds one site frame, then checks the counts
// and both directions for any trace of it.
void TestRelayStore::refusalsStoreNothing()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    Relay::Limits limits;
    limits.maxChannels = 1;
    limits.maxBytes = 1000;
    Store store(limits);
    const QByteArray site = frame(1, 'a');
    store.exchange(site, 0);
    const Answer answer = store.exchange(body, 10);
    QCOMPARE(answer.status, status);
    QVERIFY(!answer.reason.isEmpty());
    QVERIFY(!answer.reason.contains('\n'));
    QCOMPARE(store.channels(), 1);
    QCOMPARE(store.bytes(), site.size());
    // The site's frame is still the one waiting; the refused one went nowhere.
    QCOMPARE(store.exchange(frame(0, 'a'), 20).frame, site);
    // The operator's frame from the line before comes back, which shows that the refused body did
    // not take the operator's place either.
    QCOMPARE(store.exchange(frame(1, 'a', 72), 30).frame, frame(0, 'a'));
}

void TestRelayStore::channelRate()
{
    Store store;
    // Four posts in the same millisecond use up the whole budget of this direction, and the fifth
    // is refused.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(store.exchange(frame(1, 'a', 100, char('0' + i)), 100).status, 204);
    QCOMPARE(store.exchange(frame(1, 'a', 100, 'z'), 100).status, 429);
    // The other direction has a budget of its own and sees the last frame stored, not the refused.
    QCOMPARE(store.exchange(frame(0, 'a'), 100).frame, frame(1, 'a', 100, '3'));
    // After 250 ms one more post is allowed, which fits four per second. The status is now 200
    // because the operator's frame has been waiting since 100.
    QCOMPARE(store.exchange(frame(1, 'a', 100, 'y'), 350).status, 200);
    QCOMPARE(store.exchange(frame(1, 'a', 100, 'w'), 350).status, 429);
}

void TestRelayStore::addressRate()
{
    Store store;
    // An address may make 40 calls at once before it is refused, and another address is not
    // affected by that.
    for (int i = 0; i < 40; ++i)
        QVERIFY(store.admit("127.0.0.9", 0));
    QVERIFY(!store.admit("127.0.0.9", 0));
    QVERIFY(store.admit("127.0.0.8", 0));
    QVERIFY(store.admit("127.0.0.9", 50)); // 20/s: one more after 50 ms
    QVERIFY(!store.admit("127.0.0.9", 50));

    Relay::Limits off;
    // A rate of 0 turns the limit off; it does not refuse everyone.
    off.addressRate = 0;
    Store unlimited(off);
    for (int i = 0; i < 1000; ++i)
        QVERIFY(unlimited.admit("127.0.0.9", 0));
}

void TestRelayStore::capacityFreedByExpiry()
{
    Relay::Limits limits;
    limits.maxChannels = 2;
    limits.ttlMs = 1000;
    Store store(limits);
    store.exchange(frame(1, 'a'), 0);
    store.exchange(frame(1, 'b'), 0);
    // At 1000 the two frames are exactly as old as the limit allows, so they still hold both
    // channels.
    QCOMPARE(store.exchange(frame(1, 'c'), 1000).status, 503);
    // Once the old frames are past their time the channels make room without a sweep tick.
    QCOMPARE(store.exchange(frame(1, 'c'), 1001).status, 204);
    // Both old channels went when room was needed, not just one of them.
    QCOMPARE(store.channels(), 1);
}

void TestRelayStore::fullStoreKeepsServingStoredChannels()
{
    Relay::Limits limits;
    limits.maxChannels = 3;
    // Three channels with two frames of 100 bytes hold 600. The 501-byte frame below would replace
    // 100 of them, and 600 - 100 + 501 = 1001 is one too many.
    limits.maxBytes = 1000;
    // High enough that the posts of 50 rounds, one per millisecond and direction, never meet the
    // rate limit.
    limits.channelRate = 1000;
    Store store(limits);
    for (const char channel : {'a', 'b', 'c'})
        QCOMPARE(store.exchange(frame(1, channel), 0).status, 204);
    for (int round = 1; round <= 50; ++round) {
        // The channels tried here run from 'd' to 'h', so they are never among the three stored
        // ones.
        QCOMPARE(store.exchange(frame(1, char('d' + round % 5)), round).status, 503);
        for (const char channel : {'a', 'b', 'c'}) {
            // The fill changes with the round, so the site's post on the next line must get the
            // operator's frame of this very round, not an older one.
            QCOMPARE(store.exchange(frame(0, channel, 100, char('0' + round % 10)), round).frame, frame(1, channel));
            QCOMPARE(store.exchange(frame(1, channel), round).frame, frame(0, channel, 100, char('0' + round % 10)));
        }
    }
    // The byte cap: a larger frame on a stored channel does not fit, a frame of the same size does.
    QCOMPARE(store.exchange(frame(1, 'a', 501), 60).status, 503);
    QCOMPARE(store.exchange(frame(1, 'a', 100, 'n'), 60).status, 200);
    QCOMPARE(store.channels(), 3);
    QCOMPARE(store.bytes(), 600);
}

// Random stores, replacements and expiries against a model that walks every frame: the
// running counts and the caps must agree with it at every step, also once the queue of
// stores has been compacted many times.
void TestRelayStore::bookkeepingMatchesAWalk()
{
    Relay::Limits limits;
    limits.ttlMs = 5000; // some 5000 stores at a time in the queue: compacted many times
    limits.maxChannels = 40;
    // Up to 40 channels with two frames each, at about 320 bytes on average, would need far more
    // than these 16000 bytes. With 60 channels to draw from, either cap can refuse a store.
    limits.maxBytes = 40 * 400;
    limits.channelRate = 1000000;
    Store store(limits);
    struct Held {
        int size = 0;
        qint64 atMs = 0;
    };
    QHash<QPair<int, int>, Held> model; // (channel, direction)
    // The seed is fixed, so each run makes the same steps and a failure can be repeated.
    QRandomGenerator random(20261227);
    qint64 now = 0;
    for (int step = 0; step < 30000; ++step) {
        // Time moves on by 0, 1 or 2 ms, so several stores can share a millisecond.
        now += random.bounded(3);
        // The model drops frames by the same rule as the store, only when their age is above the
        // limit. erase returns the next iterator, which keeps the walk valid.
        for (auto it = model.begin(); it != model.end();)
            it = now - it->atMs > limits.ttlMs ? model.erase(it) : std::next(it);
        const int channel = int(random.bounded(60));
        const int direction = int(random.bounded(2));
        const int size = 72 + int(random.bounded(500));
        // Counted afresh at each step from the frames still held, so an error in the store's
        // running counts cannot carry over into the expected values.
        QSet<int> channels;
        qint64 bytes = 0;
        for (auto it = model.cbegin(); it != model.cend(); ++it) {
            channels.insert(it.key().first);
            bytes += it->size;
        }
        // When this channel and direction hold nothing, value returns a default Held of size 0,
        // and the sums below need no special case.
        const Held replaced = model.value({channel, direction});
        int expected = 204;
        // The channel cap concerns new channels only. The byte cap is measured after the replaced
        // frame is taken off, and the peer's frame decides between 200 and 204 only once both caps
        // are met.
        if (!channels.contains(channel) && channels.size() >= limits.maxChannels)
            expected = 503;
        else if (bytes - replaced.size + size > limits.maxBytes)
            expected = 503;
        else if (model.contains({channel, 1 - direction}))
            expected = 200;
        const int status = store.exchange(frame(char(direction), char(channel), size), now).status;
        QCOMPARE(status, expected);
        // A refused frame stays out of the model, so a store that kept it would disagree at a
        // later step.
        if (status != 503)
            model[{channel, direction}] = {size, now};
        if (status == 503)
            continue;
        // The walk was made before this store, so the new channel and the change in size are added
        // before comparing.
        channels.insert(channel);
        QCOMPARE(store.channels(), channels.size());
        QCOMPARE(store.bytes(), bytes - replaced.size + size);
    }
    // Even a frame stored at the last step is then one millisecond past its time, so nothing may
    // remain.
    store.sweep(now + limits.ttlMs + 1);
    QCOMPARE(store.channels(), 0);
    QCOMPARE(store.bytes(), 0);
}

// Each row gives the bytes, the state expected after they are fed in one go, and the status, which
// stays 0 as long as nothing has failed.
void TestRelayStore::requests_data()
{
    const QByteArray body = frame(1, 'a');
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("status");
    QTest::newRow("valid") << request(body) << int(Request::complete) << 0;
    QTest::newRow("HTTP/1.0") << request(body, {}, "POST /v1/exchange HTTP/1.0") << int(Request::complete) << 0;
    QTest::newRow("extra bytes after the body") << request(body) + "GET /" << int(Request::complete) << 0;
    QTest::newRow("header names in any case")
        << QByteArray("POST /v1/exchange HTTP/1.1\r\ncontent-TYPE: Application/Octet-Stream\r\nCONTENT-LENGTH:   "
                      "100\r\n\r\n")
               + body
        << int(Request::complete) << 0;
    QTest::newRow("body still coming") << request(body).chopped(1) << int(Request::headers) << 0;
    // The cut falls between the carriage return and the line feed of the Host line: 28 bytes of
    // request line, then 12 of the 13 of Host. A carriage return at the end of the input is not
    // yet a fault.
    QTest::newRow("head still coming") << request(body).left(40) << int(Request::reading) << 0;
    QTest::newRow("GET") << request(body, {}, "GET /v1/exchange HTTP/1.1") << int(Request::failed) << 405;
    QTest::newRow("PUT") << request(body, {}, "PUT /v1/exchange HTTP/1.1") << int(Request::failed) << 405;
    QTest::newRow("other path") << request(body, {}, "POST /v1/other HTTP/1.1") << int(Request::failed) << 404;
    QTest::newRow("query") << request(body, {}, "POST /v1/exchange?x=1 HTTP/1.1") << int(Request::failed) << 404;
    QTest::newRow("two slashes") << request(body, {}, "POST //v1/exchange HTTP/1.1") << int(Request::failed) << 404;
    QTest::newRow("HTTP/2") << request(body, {}, "POST /v1/exchange HTTP/2") << int(Request::failed) << 400;
    QTest::newRow("no version") << request(body, {}, "POST /v1/exchange") << int(Request::failed) << 400;
    QTest::newRow("no length")
        << QByteArray("POST /v1/exchange HTTP/1.1\r\nContent-Type: application/octet-stream\r\n\r\n") + body
        << int(Request::failed) << 411;
    QTest::newRow("chunked")
        << QByteArray("POST /v1/exchange HTTP/1.1\r\nContent-Type: application/octet-stream\r\n"
                      "Transfer-Encoding: chunked\r\n\r\n64\r\n")
               + body
        << int(Request::failed) << 411;
    // Transfer-Encoding is refused even when a valid Content-Length stands beside it.
    QTest::newRow("chunked with a length") << request(body, "Transfer-Encoding: chunked\r\n") << int(Request::failed)
                                           << 411;
    // No body follows, so the announced length alone is enough for the refusal.
    QTest::newRow("524359 bytes announced")
        << QByteArray("POST /v1/exchange HTTP/1.1\r\nContent-Type: application/octet-stream\r\n"
                      "Content-Length: 524359\r\n\r\n")
        << int(Request::failed) << 413;
    QTest::newRow("524358 bytes announced")
        << QByteArray("POST /v1/exchange HTTP/1.1\r\nContent-Type: application/octet-stream\r\n"
                      "Content-Length: 524358\r\n\r\n")
        << int(Request::headers) << 0;
    // Twenty nines do not fit in 64 bits. The answer is 400 for an unreadable number, not 413 for
    // a large one.
    QTest::newRow("huge length") << request(body).replace("Content-Length: 100", "Content-Length: 99999999999999999999")
                                 << int(Request::failed) << 400;
    QTest::newRow("71 bytes") << request(frame(1, 'a', 71)) << int(Request::failed) << 400;
    QTest::newRow("72 bytes") << request(frame(1, 'a', 72)) << int(Request::complete) << 0;
    QTest::newRow("negative length") << request(body).replace("Content-Length: 100", "Content-Length: -100")
                                     << int(Request::failed) << 400;
    // Repeated lengths are accepted only when they agree, since two different ones leave the end
    // of the body open.
    QTest::newRow("two different lengths") << request(body, "Content-Length: 101\r\n") << int(Request::failed) << 400;
    QTest::newRow("two equal lengths") << request(body, "Content-Length: 100\r\n") << int(Request::complete) << 0;
    QTest::newRow("no type")
        << QByteArray("POST /v1/exchange HTTP/1.1\r\nContent-Length: 100\r\n\r\n") + body << int(Request::failed)
        << 415;
    QTest::newRow("JSON type") << request(body).replace("application/octet-stream", "application/json")
                               << int(Request::failed) << 415;
    QTest::newRow("header without colon") << request(body, "Broken\r\n") << int(Request::failed) << 400;
    QTest::newRow("space before colon") << request(body, "X-A : 1\r\n") << int(Request::failed) << 400;
    QTest::newRow("bare line feed") << request(body).replace("Host: relay\r\n", "Host: relay\n") << int(Request::failed)
                                    << 400;
    // Faults of the head fail on the byte that shows them, before the head is complete.
    QTest::newRow("bare line feed, head unfinished") << QByteArray("POST /v1/exchange HTTP/1.1\nHost") << int(Request::failed)
                                                     << 400;
    QTest::newRow("bare carriage return, head unfinished")
        << QByteArray("POST /v1/exchange HTTP/1.1\r\nHost: re\rlay") << int(Request::failed) << 400;
    // The size is given because the data ends in a NUL, which a plain string literal would lose.
    QTest::newRow("TLS record") << QByteArray("\x16\x03\x01\x02\x00", 5) << int(Request::failed) << 400;
    QTest::newRow("NUL first") << QByteArray(1, '\0') << int(Request::failed) << 400;
    QTest::newRow("space first") << QByteArray(" POST") << int(Request::failed) << 400;
    QTest::newRow("two spaces") << QByteArray("POST  /v1/exchange") << int(Request::failed) << 400;
    // This can still become a valid version, so the reader waits; the next two rows can no longer
    // become one.
    QTest::newRow("version unfinished") << QByteArray("POST /v1/exchange HTTP/1.") << int(Request::reading) << 0;
    QTest::newRow("version wrong at once") << QByteArray("POST /v1/exchange HTTQ") << int(Request::failed) << 400;
    QTest::newRow("version too long") << QByteArray("POST /v1/exchange HTTP/1.10") << int(Request::failed) << 400;
    QTest::newRow("one byte") << QByteArray("P") << int(Request::reading) << 0;
    QTest::newRow("unknown expectation") << request(body, "Expect: 200-ok\r\n") << int(Request::failed) << 417;
    // The head before the blank line: 102 bytes of the lines above, then "X-Pad: " and the padding.
    QTest::newRow("8192 bytes of head") << request(body, "X-Pad: " + QByteArray(8192 - 109, 'p') + "\r\n")
                                        << int(Request::complete) << 0;
    // 102 + 7 + 8084 makes 8193, one over the limit. The line end after the padding and the blank
    // line are not counted.
    QTest::newRow("8193 bytes of head") << request(body, "X-Pad: " + QByteArray(8193 - 109, 'p') + "\r\n")
                                        << int(Request::failed) << 431;
    // No line end ever comes, so the limit must also hold while a line is still being collected.
    QTest::newRow("endless header line") << QByteArray("POST /v1/exchange HTTP/1.1\r\nX: ") + QByteArray(9000, 'p')
                                         << int(Request::failed) << 431;
}

void TestRelayStore::requests()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, state);
    QFETCH(int, status);
    Request one;
    QCOMPARE(int(one.feed(bytes)), state);
    QCOMPARE(one.status(), status);
    if (state == Request::failed) {
        QVERIFY(!one.reason().isEmpty());
        QVERIFY(!one.reason().contains('\n'));
        QVERIFY(one.body().isEmpty());
    }
    // Only the 72-byte row has another size. For the row with extra bytes, 100 shows that they did
    // not end up in the body.
    if (state == Request::complete)
        QCOMPARE(one.body().size(), bytes.contains("Content-Length: 72\r\n") ? 72 : 100);
}

void TestRelayStore::requestInPieces()
{
    const QByteArray bytes = request(frame(1, 'a', 3000));
    // Single bytes split every line end and the blank line, 7 cuts at changing places, and 4096 is
    // more than the whole request, so it arrives at once.
    for (const int piece : {1, 7, 4096}) {
        Request request;
        Request::State state = Request::reading;
        for (int at = 0; at < bytes.size(); at += piece)
            state = request.feed(bytes.mid(at, piece));
        QCOMPARE(state, Request::complete);
        QCOMPARE(request.body(), frame(1, 'a', 3000));
    }
}

void TestRelayStore::expectContinue()
{
    Request request;
    // The local variable hides the helper of the same name, hence the leading colons. The mixed
    // case in the value must be accepted too.
    const QByteArray bytes = ::request(frame(1, 'a'), "Expect: 100-Continue\r\n");
    // The 4 takes in the blank line, so the first feed ends exactly where the body begins.
    const int head = int(bytes.indexOf("\r\n\r\n")) + 4;
    QCOMPARE(request.feed(bytes.left(head)), Request::headers);
    QVERIFY(request.expectsContinue());
    QCOMPARE(request.feed(bytes.mid(head)), Request::complete);
    Request plain;
    plain.feed(::request(frame(1, 'a')));
    QVERIFY(!plain.expectsContinue());
}

// Requests with random damage, fed in random pieces: a request that the reader refuses
// stores nothing, one it accepts is stored only when its route bytes are valid, and the
// frame handed to the other direction is exactly the body that was accepted.
void TestRelayStore::mutatedRequestsStoreOnlyWhatIsValid()
{
    QRandomGenerator random(20261226);
    const QByteArray original = request(frame(1, 'a', 200));
    int completed = 0;
    for (int round = 0; round < 20000; ++round) {
        QByteArray bytes = original;
        const int changes = 1 + int(random.bounded(4));
        // An earlier change may have cut everything away, and then there is no position left to
        // draw.
        for (int c = 0; c < changes && !bytes.isEmpty(); ++c) {
            const int at = int(random.bounded(quint32(bytes.size())));
            switch (random.bounded(5)) {
            case 0: bytes[at] = char(random.bounded(256)); break;
            case 1: bytes.remove(at, 1 + int(random.bounded(8))); break;
            case 2: bytes.insert(at, char(random.bounded(256))); break;
            case 3: bytes.truncate(at); break;
            // Copies up to 16 bytes from one place to another, which can repeat parts of header
            // lines or line ends.
            default: bytes.insert(at, bytes.mid(int(random.bounded(quint32(bytes.size()))), 16)); break;
            }
        }
        Relay::Limits limits;
        limits.channelRate = 1000;
        // A new store for each round, so a frame from an earlier one can neither be delivered nor
        // counted here.
        Store store(limits);
        Request request;
        int at = 0;
        while (at < bytes.size() && request.state() != Request::failed && request.state() != Request::complete) {
            // The undamaged request has 304 bytes, so pieces of 1 to 300 bytes always split it at
            // least once.
            const int piece = 1 + int(random.bounded(300));
            request.feed(bytes.mid(at, piece));
            at += piece;
        }
        if (request.state() != Request::complete) {
            // A request cut short may already hold part of its body; only a failed one must show
            // none.
            QVERIFY(request.body().isEmpty() || request.state() != Request::failed);
            QCOMPARE(store.channels(), 0);
            continue;
        }
        ++completed;
        const QByteArray body = request.body();
        const Answer answer = store.exchange(body, 0);
        // The store's own conditions spelled out again. Damage to the length can leave a shorter
        // body that is still valid, and no body here comes near the upper size limit.
        const bool routable = body.size() >= 72 && body.at(0) == 1 && (body.at(1) == 0 || body.at(1) == 1);
        QCOMPARE(answer.status, routable ? 204 : 400);
        QCOMPARE(store.channels(), routable ? 1 : 0);
        if (routable) {
            QByteArray peer = body;
            // Turns 0 into 1 and 1 into 0. The channel bytes stay the same, so this is the other
            // side of the same mailbox.
            peer[1] = char(1 - body.at(1));
            QCOMPARE(store.exchange(peer, 1).frame, body);
        }
    }
    // Without this the test would also pass if the reader refused everything and the checks on
    // stored frames never ran.
    QVERIFY(completed > 100);
}

// No application object is needed, because the store and the reader are called directly with their
// times and bytes.
QTEST_APPLESS_MAIN(TestRelayStore)
#include "test_relaystore.moc"
