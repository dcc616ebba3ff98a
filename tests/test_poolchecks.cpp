/*
 * Tests the rules that decide whether a pool change may go to a miner, then checks that the public
 * operations obey them. Rows feed the checks for masks, targets, settings and changes directly,
 * and a failing target is also passed to reboot, read and apply, which must return the same code.
 * Settings are lists of three slots built by three(), with slot 1 as the main pool. The target is
 * judged before the settings and the settings before any connection, and the expected codes depend
 * on that order.
 */
#include "pools.h"

#include <QtTest>

using Pools::Entry;
using Slots = QVector<Entry>;

// Lets QTest store these types as data columns and QFETCH read them back; both go through the
// meta-type system.
Q_DECLARE_METATYPE(Pools::Target)
Q_DECLARE_METATYPE(Slots)

namespace {

const Entry main1{"stratum+tcp://pool.example:3333", "farm.rig1", "x"};
const Entry backup{"backup.example:443", "farm.rig1", "x"};
const Entry none{};

// Fills the slots not given with blank entries, since a list of another length is refused.
Slots three(const Entry &a, const Entry &b = none, const Entry &c = none)
{
    return {a, b, c};
}

// A url of exactly length characters: a host of short labels and a port.
QString longUrl(int length)
{
    // length has to be above 5, the size of the port suffix. For 512 the host must have 507
    // characters: the loop grows it from 1 to 11, 21 and so on up to 511, and truncating to 507
    // leaves abcde as the last label. The labels stay short, so the total length is what is
    // tested.
    QString host;
    while (host.size() < length - 5)
        host += host.isEmpty() ? QStringLiteral("a") : QStringLiteral(".abcdefghi");
    host.truncate(length - 5);
    // A cut right after a dot would leave an empty last label; for length 507 the host has 502
    // characters and ends that way. Replacing the dot keeps the length.
    if (host.endsWith(QLatin1Char('.')))
        host[host.size() - 1] = QLatin1Char('z');
    return host + QStringLiteral(":3333");
}

} // namespace

// The target, settings and mask checks that run before anything is sent to a miner.
class TestPoolChecks : public QObject {
    Q_OBJECT

private slots:
    // Blanks around the text are ignored, and three mask characters are the fewest that count. A
    // shorter run, or a letter next to the asterisks, is taken as a real password.
    void masked_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("mask");
        QTest::newRow("eight asterisks") << "********" << true;
        QTest::newRow("three asterisks, blanks around") << "  ***\t" << true;
        QTest::newRow("three bullets") << QString::fromUtf8("•••") << true;
        QTest::newRow("one of each mask character") << QString::fromUtf8("*•●") << true;
        QTest::newRow("hidden in capitals") << "<HIDDEN>" << true;
        QTest::newRow("redacted") << "<redacted>" << true;
        QTest::newRow("two asterisks") << "**" << false;
        QTest::newRow("letter then asterisks") << "a***" << false;
        QTest::newRow("asterisks, blank, letter") << "*** a" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("plain password") << "x" << false;
        QTest::newRow("hidden without brackets") << "hidden" << false;
    }
    void masked()
    {
        QFETCH(QString, text);
        QFETCH(bool, mask);
        QCOMPARE(PoolField::masked(text), mask);
    }

    // 0 lets the target through, 3 refuses its address or brand, and 2 means the user or password
    // is empty.
    void checkTarget_data()
    {
        QTest::addColumn<Pools::Target>("target");
        QTest::addColumn<int>("code");
        QTest::newRow("antminer") << Pools::Target{"192.168.1.20", "Antminer", "root", "root", {}} << 0;
        // Loopback is accepted here; whatsMinerPoolsWithoutPanel relies on it to get past the
        // target check.
        QTest::newRow("whatsminer on loopback") << Pools::Target{"127.0.0.1", "WhatsMiner", "admin", "p", {}} << 0;
        QTest::newRow("brand in other case") << Pools::Target{"10.0.0.5", "antminer", "root", "root", {}} << 3;
        QTest::newRow("whatsminer in capitals") << Pools::Target{"10.0.0.5", "WHATSMINER", "a", "b", {}} << 3;
        QTest::newRow("other brand") << Pools::Target{"10.0.0.5", "Avalon", "root", "root", {}} << 3;
        QTest::newRow("leading zero") << Pools::Target{"10.0.0.05", "Antminer", "root", "root", {}} << 3;
        QTest::newRow("blank before address") << Pools::Target{" 10.0.0.5", "Antminer", "root", "root", {}} << 3;
        QTest::newRow("short form") << Pools::Target{"127.1", "Antminer", "root", "root", {}} << 3;
        QTest::newRow("public address") << Pools::Target{"8.8.8.8", "Antminer", "root", "root", {}} << 3;
        QTest::newRow("name") << Pools::Target{"miner.local", "Antminer", "root", "root", {}} << 3;
        QTest::newRow("empty user") << Pools::Target{"10.0.0.5", "Antminer", "", "root", {}} << 2;
        QTest::newRow("empty password") << Pools::Target{"10.0.0.5", "WhatsMiner", "admin", "", {}} << 2;
        QTest::newRow("user of one blank") << Pools::Target{"10.0.0.5", "Antminer", " ", "root", {}} << 0;
        // Both faults are present, so 3 shows that the brand is judged before the login.
        QTest::newRow("bad brand before missing login") << Pools::Target{"10.0.0.5", "Bitmain", "", "", {}} << 3;
    }
    void checkTarget()
    {
        QFETCH(Pools::Target, target);
        QFETCH(int, code);
        QCOMPARE(int(Pools::detail::checkTarget(target)), code);
        // Every operation stops at the target check, before anything is sent.
        if (code != 0) {
            // Reached by failing rows alone; a passing target would make these calls try the
            // network.
            QCOMPARE(int(Pools::reboot(target)), code);
            const Pools::Snapshot read = Pools::read(target);
            QCOMPARE(int(read.error), code);
            QVERIFY(read.entries.isEmpty());
            QCOMPARE(int(Pools::apply(target, three(main1), three(main1, backup))), code);
            // An empty new list would fail the settings check, so getting the target's code shows
            // which check comes first.
            QCOMPARE(int(Pools::apply(target, three(main1), {})), code);
        }
    }

    void validSettings_data()
    {
        QTest::addColumn<Slots>("old");
        QTest::addColumn<Slots>("next");
        QTest::addColumn<bool>("valid");
        const Slots old = three(main1, backup);
        QTest::newRow("main and backup") << old << three(main1, backup) << true;
        QTest::newRow("main only") << old << three(main1) << true;
        // The backups are complete, so the refusal comes from slot 1, which cannot be left without
        // a url.
        QTest::newRow("slot 1 without url") << old << three({"", "farm.rig1", "x"}, backup, backup) << false;
        QTest::newRow("slot 1 empty") << old << three(none, backup, backup) << false;
        QTest::newRow("backup with only a worker") << old << three(main1, {"", "w", ""}) << false;
        // A backup with a password but no url or worker is accepted here because the old slot held
        // exactly the same. The next three rows show that such a leftover may not be altered, nor
        // made from a slot that had a url or a worker.
        QTest::newRow("backup keeps stored password")
            << three(main1, {"", "", "secret"}) << three(main1, {"", "", "secret"}) << true;
        QTest::newRow("backup password differs from stored")
            << three(main1, {"", "", "secret"}) << three(main1, {"", "", "other"}) << false;
        QTest::newRow("backup password, old slot had a url")
            << three(main1, {"a.example:1", "", "secret"}) << three(main1, {"", "", "secret"}) << false;
        QTest::newRow("backup password, old slot had a worker")
            << three(main1, {"", "w", "secret"}) << three(main1, {"", "", "secret"}) << false;

        // Changes the url of slot 1 and leaves the backups blank, which is valid by itself, so the
        // outcome rests on the url.
        auto url = [&](const char *name, const QString &text, bool valid) {
            QTest::newRow(name) << old << three({text, "farm.rig1", "x"}) << valid;
        };
        url("host and port", "pool.example:3333", true);
        url("http scheme", "http://pool.example:3333", false);
        url("path after port", "pool.example:3333/mine", false);
        url("single trailing slash", "pool.example:3333/", true);
        url("query", "pool.example:3333?a=1", false);
        url("fragment", "pool.example:3333#x", false);
        url("no port", "stratum+tcp://pool.example", false);
        url("port 0", "pool.example:0", false);
        url("port over 65535", "pool.example:65536", false);
        url("user before host", "stratum+tcp://me@pool.example:3333", false);
        url("scheme in capitals", "STRATUM+TCP://pool.example:3333", true);
        url("stratum2 ssl", "stratum2+ssl://pool.example:3334", true);
        url("unknown stratum scheme", "stratum3+tcp://pool.example:3334", false);
        url("no host", "stratum+tcp://:3333", false);
        url("tab in url", "pool.example:3333\t", false);
        url("url of 512 characters", longUrl(512), true);
        url("url of 513 characters", longUrl(513), false);

        auto worker = [&](const char *name, const Entry &entry, bool valid) {
            QTest::newRow(name) << old << three(entry) << valid;
        };
        worker("worker of 256", {"pool.example:1", QString(256, 'w'), "x"}, true);
        worker("worker of 257", {"pool.example:1", QString(257, 'w'), "x"}, false);
        worker("worker of blanks", {"pool.example:1", "   ", "x"}, false);
        worker("password of 256", {"pool.example:1", "w", QString(256, 'p')}, true);
        worker("password of 257", {"pool.example:1", "w", QString(257, 'p')}, false);
        // A mask stands in for a hidden password; sent as it is, it would replace the real one
        // with asterisks.
        worker("masked password", {"pool.example:1", "w", "****"}, false);
        worker("line feed in worker", {"pool.example:1", "w\n", "x"}, false);
        worker("tab in password", {"pool.example:1", "w", "a\tb"}, false);
        worker("DEL in password", {"pool.example:1", "w", QStringLiteral("a\x7f")}, false);
        worker("empty password", {"pool.example:1", "w", ""}, true);

        // Three slots exactly are required, in the old list as well as the new one.
        QTest::newRow("two new entries") << old << Slots{main1, backup} << false;
        QTest::newRow("four new entries") << old << Slots{main1, backup, none, none} << false;
        QTest::newRow("two old entries") << Slots{main1, backup} << three(main1, backup) << false;
        QTest::newRow("four old entries") << Slots{main1, backup, none, none} << three(main1) << false;
    }
    void validSettings()
    {
        QFETCH(Slots, old);
        QFETCH(Slots, next);
        QFETCH(bool, valid);
        QCOMPARE(Pools::detail::validSettings(old, next), valid);
    }

    // A change needs two things at once: settings that pass the check and a difference between the
    // lists.
    void validChange_data()
    {
        QTest::addColumn<Slots>("old");
        QTest::addColumn<Slots>("next");
        QTest::addColumn<bool>("change");
        const Slots old = three(main1, backup);
        QTest::newRow("identical lists") << old << old << false;
        // Case counts in a worker, so Farm.rig1 against farm.rig1 is a change.
        QTest::newRow("worker differs in case") << old << three(main1, {backup.url, "Farm.rig1", "x"}) << true;
        QTest::newRow("new slot fails the check") << old << three(main1, {"", "w", ""}) << false;
        QTest::newRow("identical lists of two") << Slots{main1, backup} << Slots{main1, backup} << false;
        QTest::newRow("longer list") << Slots{main1, backup} << three(main1, backup) << false;
    }
    void validChange()
    {
        QFETCH(Slots, old);
        QFETCH(Slots, next);
        QFETCH(bool, change);
        QCOMPARE(Pools::validChange(old, next), change);
    }

    // A WhatsMiner goes to its web panel after the target and settings checks; nothing
    // listens at the address here, so the read and the write find no answer, and the
    // settings check refuses before anything is tried.
    void whatsMinerPoolsWithoutPanel()
    {
        const Pools::Target target{"127.0.0.1", "WhatsMiner", "admin", "secret", {}};
        bool asked = false;
        Pools::Target checked = target;
        // Notes that it was asked. The connection fails first, so permission is not requested in
        // this test.
        checked.allowed = [&asked] { return asked = true; };
        QCOMPARE(int(Pools::read(target).error), 1);
        QCOMPARE(int(Pools::apply(checked, three(main1), three(main1, backup))), 1);
        // The same silent address gives 1 above, so 5 proves that the settings were refused before
        // a connection was tried.
        QCOMPARE(int(Pools::apply(checked, three(main1), three(none))), 5); // the settings check first
        QVERIFY(!asked);
        QCOMPARE(int(Pools::read({"127.0.0.1", "WhatsMiner", "", "secret", {}}).error), 2);
    }

    // A trailing blank, the case of one letter or a missing slot makes lists differ. A looser
    // comparison would let a real change pass as none.
    void sameComparesEveryFieldExactly()
    {
        const Slots a = three(main1, backup);
        QVERIFY(Pools::detail::same(a, a));
        QVERIFY(!Pools::detail::same(a, three(main1, {backup.url + " ", backup.worker, backup.password})));
        QVERIFY(!Pools::detail::same(a, three(main1, {backup.url, backup.worker, "X"})));
        QVERIFY(!Pools::detail::same(a, Slots{main1}));
    }
};

QTEST_GUILESS_MAIN(TestPoolChecks)
#include "test_poolchecks.moc"
