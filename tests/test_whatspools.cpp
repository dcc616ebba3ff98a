// A WhatsMiner's pools through its web panel's pool form, against the simulated panel and
// write API: the strict page reader on the page variants, the sections, and the writer's
// post, read-back and restart with the panel's faults.
#include "lucihttp.h"
#include "whatsminerkit.h"
#include "whatspools.h"

#include <QtTest>

using PoolForm = Sim::LuciPanel::PoolForm;
using Settings = Sim::LuciPanel::Settings;
using Edits = QList<QPair<QByteArray, QByteArray>>;
// Lets a test table carry the list of page edits in a column and QFETCH take it out again.
Q_DECLARE_METATYPE(Edits)

namespace {

// The pools as the caller last saw them, equal to the simulated form's slots. The writer compares
// them with the page before it posts, so a change to the simulator's defaults has to be made here
// too.
const QVector<Pools::Entry> shown = {{"stratum+tcp://pool.example:3333", "farm.rig1", "x"}, {}, {}};
// The characters + & = and the space are there on purpose: they go wrong in a form post that is
// not URL-encoded. The empty third slot has to be written as well.
const QVector<Pools::Entry> wanted = {{"stratum+tcp://pool.other:4444", "farm.rig&1", "p=1 2"},
    {"pool.backup:25", "farm.rig1", "x"}, {}};

} // namespace

// The simulated miner (luci, api and ip come from the fixture) is started once and shared by all
// tests. Each test therefore sets the panel up itself, and no test may rely on settings left by
// another.
class TestWhatsPools : public QObject, private WhatsMinerKit::Fixture {
    Q_OBJECT

private:
    // Replaces all panel settings by a single pool form under the given section, after the change
    // has been applied to it. The log is cleared last, so the request counts of a test start at
    // zero.
    void panel(const std::function<void(PoolForm &)> &change = {}, const QString &section = "btminer")
    {
        Settings s;
        PoolForm form;
        // The default is an empty std::function, and calling that would throw.
        if (change)
            change(form);
        s.pools.insert(section, form);
        luci->setSettings(s);
        luci->clearLog();
    }

    // Sets the state that the write API reports. The writer needs it after saving, to decide
    // whether a restart is due.
    void mining(Sim::WriteSettings::Mining state)
    {
        Sim::WriteSettings s;
        s.state = state;
        api->setSettings(s);
    }

    // allowed is the check that the writer makes just before posting. Left empty, nothing holds
    // the post back.
    Pools::Target target(std::function<bool()> allowed = {}) const
    {
        return {ip, "WhatsMiner", "admin", "Panel-Pass1", allowed};
    }


    // The pool form read on a session of its own.
    Pools::Snapshot read(Pools::detail::WhatsForm &form) const
    {
        LuciHttp::Luci session;
        session.handle.reset(curl_easy_init());
        if (session.login(target(), nullptr) != LuciHttp::Luci::loggedIn)
            return {Pools::noResponse, {}};
        return Pools::detail::readWhats(session, form);
    }

private slots:
    // Qt Test runs this once before the first test and cleanupTestCase once after the last, so the
    // miner stays up in between.
    void initTestCase()
    {
        QString error;
        QVERIFY2(startMiner(&error), qPrintable(error));
    }

    void cleanupTestCase() { stopMiner(); }

    // Error 0 means that the page was accepted and 3 that it was refused. An accepted page has 10
    // fields, which is three slots with url, user and password plus the token, or 11 with a coin
    // type. A refused page must leave no fields behind that could be posted.
    void pageVariants_data()
    {
        QTest::addColumn<int>("coin");
        QTest::addColumn<Edits>("edits");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("fields");
        const QByteArray submit = "<div class=\"cbi-page-actions\">";
        const QByteArray url1 = "name=\"cbid.pools.default.pool1url\"";
        // An edit is a pair of text to find and its replacement. This one puts the markup in front
        // of the page's submit bar and keeps the bar itself.
        auto extra = [&submit](const QByteArray &html) { return Edits{{submit, html + submit}}; };
        const int none = PoolForm::noCoin;
        const int input = PoolForm::coinInput;
        const int select = PoolForm::coinSelect;
        QTest::newRow("no coin type") << none << Edits() << 0 << 10;
        QTest::newRow("coin input") << input << Edits() << 0 << 11;
        QTest::newRow("coin select") << select << Edits() << 0 << 11;
        QTest::newRow("tags in capitals") << select << Edits{{"<input", "<INPUT"}, {"<option", "<OPTION"}, {"<select", "<Select"}}
                                          << 0 << 11;
        // The form is posted back whole and only three slots are handled, so a page with a fourth
        // is refused rather than saved without it.
        QTest::newRow("fourth slot") << none << extra(R"(<input type="text" name="cbid.pools.default.pool4url" value="" />)")
                                     << 3 << 0;
        // Unknown inputs are refused if their name begins like a pool field. The "note" input
        // below lacks that prefix and is ignored, so the count stays at 10.
        QTest::newRow("other pool-prefixed input")
            << none << extra(R"(<input type="checkbox" name="cbid.pools.default.pool_enable" value="1" />)") << 3 << 0;
        QTest::newRow("other input") << none << extra(R"(<input type="text" name="cbid.pools.default.note" value="a" />)")
                                     << 0 << 10;
        QTest::newRow("input without a value") << none << Edits{{"value=\"farm.rig1\"", ""}} << 3 << 0;
        QTest::newRow("disabled input") << none << Edits{{url1, url1 + " disabled"}} << 3 << 0;
        // A repeated token is harmless while both values agree. If they differ, there is no
        // telling which one the panel expects, so the page is refused.
        QTest::newRow("second token, equal") << none << extra(R"(<input type="hidden" name="token" value="5e1f0c9a7b3d2468" />)")
                                             << 0 << 10;
        QTest::newRow("second token, different") << none << extra(R"(<input type="hidden" name="token" value="5e1f0c9a7b3d2469" />)")
                                                 << 3 << 0;
        QTest::newRow("empty token") << none << Edits{{"value=\"5e1f0c9a7b3d2468\"", "value=\"\""}} << 3 << 0;
        QTest::newRow("no token") << none << Edits{{"name=\"token\"", "name=\"tok\""}} << 3 << 0;
        QTest::newRow("repeated slot field") << none << extra(R"(<input name="cbid.pools.default.pool2user" value="" />)") << 3
                                             << 0;
        QTest::newRow("missing slot field") << none << Edits{{"name=\"cbid.pools.default.pool3pw\"", "name=\"pw3\""}} << 3 << 0;
        // Two sources for the coin type are refused, even though one of them could be right.
        QTest::newRow("coin both ways") << select << extra(R"(<input name="cbid.pools.default.coin_type" value="BTC" />)") << 3
                                        << 0;
        // This select has no selected option and so offers no value; the input remains the only
        // source and the page is accepted.
        QTest::newRow("coin input and a select without a selection")
            << input << extra(R"(<select id="cbid.pools.default.coin_type"><option value="BTC">BTC</option></select>)") << 0
            << 11;
        // A browser would fall back on the first option. The reader does not, since posting a
        // guessed coin type could change the miner's setting.
        QTest::newRow("coin select without a selected option") << select << Edits{{" selected=\"selected\"", ""}} << 3 << 0;
        QTest::newRow("coin select with two selected options")
            << select << Edits{{"<option value=\"LTC\"", "<option selected value=\"LTC\""}} << 3 << 0;
        QTest::newRow("selected option without a value")
            << select << Edits{{"<option value=\"BTC\" selected=\"selected\">", "<option selected>"}} << 3 << 0;
        // The edit turns the name into "coin" and moves the old one to a meaningless attribute, so
        // the select can be recognised only by its id.
        QTest::newRow("coin select by id") << select << Edits{{"<select class=\"cbi-input-select\" name=", "<select name=\"coin\" x="}}
                                           << 0 << 11;
        QTest::newRow("other select") << none << extra(R"(<select name="lang"><option>en</option></select>)") << 0 << 10;
        // Asterisks are a placeholder, also with blanks around them. Taken as a password they
        // would be posted back and overwrite the real one.
        QTest::newRow("masked password") << none << Edits{{"value=\"x\"", "value=\" ******** \""}} << 3 << 0;
        // The length is given because the constructor would otherwise stop at the NUL: 8
        // characters of tag, the NUL and 5 letters make 14.
        QTest::newRow("NUL byte") << none << Edits{{"<legend>Pools", QByteArray("<legend>\0Pools", 14)}} << 3 << 0;
        // The byte c3 opens a two-byte sequence, and "(" cannot continue it.
        QTest::newRow("invalid UTF-8") << none << Edits{{"<legend>Pools", "<legend>\xc3("}} << 3 << 0;
        // Both kinds of entity are covered: &amp; is the ampersand and &#49; is the digit 1, so
        // the worker reads farm&rig1.
        QTest::newRow("entities decoded") << none << Edits{{"farm.rig1", "farm&amp;rig&#49;"}} << 0 << 10;
    }

    void pageVariants()
    {
        QFETCH(int, coin);
        QFETCH(Edits, edits);
        QFETCH(int, error);
        QFETCH(int, fields);
        panel([&](PoolForm &f) {
            f.coin = PoolForm::Coin(coin);
            f.edits = edits;
        });
        Pools::detail::WhatsForm form;
        const Pools::Snapshot snapshot = read(form);
        QCOMPARE(int(snapshot.error), error);
        QCOMPARE(form.fields.size(), fields);
        if (error != 0) {
            // A refusal has to come without entries, so that a caller cannot show or save half a
            // list.
            QVERIFY(snapshot.entries.isEmpty());
            return;
        }
        QCOMPARE(form.section, QStringLiteral("btminer"));
        QCOMPARE(snapshot.entries.size(), 3);
        QCOMPARE(snapshot.entries.at(0).url, QStringLiteral("stratum+tcp://pool.example:3333"));
        QCOMPARE(snapshot.entries.at(0).worker, QString(QTest::currentDataTag() == QByteArray("entities decoded")
                                                            ? "farm&rig1" : "farm.rig1"));
        QCOMPARE(snapshot.entries.at(0).password, QStringLiteral("x"));
        QCOMPARE(snapshot.entries.at(2).url, QString(""));
    }

    // The btminer page first; a 404 there leaves cgminer, whose paths the writer then uses.
    void sections()
    {
        panel({}, "cgminer");
        Pools::detail::WhatsForm form;
        QCOMPARE(read(form).error, Pools::confirmed);
        QCOMPARE(form.section, QStringLiteral("cgminer"));

        // Set up again to clear the log, so that the counts below cover the writer's requests and
        // not the read above.
        panel({}, "cgminer");
        mining(Sim::WriteSettings::mining);
        QCOMPARE(Pools::apply(target(), shown, wanted), Pools::confirmed);
        QCOMPARE(requests("/cgi-bin/luci/admin/network/cgminer", "POST").size(), 1);
        QCOMPARE(requests("/cgi-bin/luci/admin/status/cgminerstatus/restart", "GET").size(), 1);

        // With neither section in the settings there is no pool page at all, which is unsupported
        // and not an unreadable page.
        luci->setSettings(Settings());
        QCOMPARE(read(form).error, Pools::unsupported);
    }

    // 401 and 403 give error 2, a matter of access. Other unexpected answers give 3, among them a
    // redirect, which is not followed to some other page.
    void pageStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("error");
        QTest::newRow("401") << 401 << 2;
        QTest::newRow("403") << 403 << 2;
        QTest::newRow("500") << 500 << 3;
        QTest::newRow("302") << 302 << 3;
    }

    void pageStatus()
    {
        QFETCH(int, status);
        QFETCH(int, error);
        Settings s;
        s.pools.insert("btminer", PoolForm());
        // The form is present, but this status is answered in its place, so the error can come
        // only from the status.
        s.statuses.insert("/cgi-bin/luci/admin/network/btminer", status);
        luci->setSettings(s);
        Pools::detail::WhatsForm form;
        QCOMPARE(int(read(form).error), error);
        // The writer reads the page before anything else, so it has to end with the reader's
        // error.
        QCOMPARE(Pools::apply(target(), shown, wanted), Pools::Error(error));
    }

    // drift names a slot that the panel stores differently, with -1 for none. Two reads are the
    // one before the post and the read-back; a single read means that the writer gave up after the
    // post.
    void save_data()
    {
        QTest::addColumn<int>("postStatus");
        QTest::addColumn<bool>("applies");
        QTest::addColumn<int>("drift");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("restartStatus");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("reads");
        QTest::addColumn<int>("restarts");
        const int on = Sim::WriteSettings::mining;
        const int off = Sim::WriteSettings::stopped;
        const int unknown = Sim::WriteSettings::unknown;
        QTest::newRow("302, mining, restart 302") << 302 << true << -1 << on << 302 << 0 << 2 << 1;
        QTest::newRow("303, restart 303") << 303 << true << -1 << on << 303 << 0 << 2 << 1;
        QTest::newRow("200") << 200 << true << -1 << on << 302 << 0 << 2 << 1;
        // The read-back decides, not the answer to the post: the same 500 is a success if the new
        // slots are on the page and error 6 if they are not.
        QTest::newRow("500 but applied") << 500 << true << -1 << on << 302 << 0 << 2 << 1;
        QTest::newRow("500 not applied") << 500 << false << -1 << on << 302 << 6 << 2 << 0;
        QTest::newRow("302 not applied") << 302 << false << -1 << on << 302 << 6 << 2 << 0;
        // A 4xx answer counts as a refused post. It ends with error 5 without a read-back or
        // restart, although the simulated panel did store the slots.
        QTest::newRow("404") << 404 << true << -1 << on << 302 << 5 << 1 << 0;
        QTest::newRow("400") << 400 << true << -1 << on << 302 << 5 << 1 << 0;
        QTest::newRow("a slot drifts") << 302 << true << 1 << on << 302 << 6 << 2 << 0;
        // The restart was sent, but only a redirect such as 302 or 303 confirms it. The slots are
        // saved by then, so the result is 6.
        QTest::newRow("restart answered 200") << 302 << true << -1 << on << 200 << 6 << 2 << 1;
        // A stopped miner needs no restart, so the save is complete without one. With an unknown
        // state none is sent either, but the result is then 6.
        QTest::newRow("mining stopped") << 302 << true << -1 << off << 302 << 0 << 2 << 0;
        QTest::newRow("mining state unknown") << 302 << true << -1 << unknown << 302 << 6 << 2 << 0;
    }

    void save()
    {
        QFETCH(int, postStatus);
        QFETCH(bool, applies);
        QFETCH(int, drift);
        QFETCH(int, state);
        QFETCH(int, restartStatus);
        QFETCH(int, error);
        QFETCH(int, reads);
        QFETCH(int, restarts);
        panel([&](PoolForm &f) {
            f.postStatus = postStatus;
            f.applies = applies;
            f.driftSlot = drift;
            f.restartStatus = restartStatus;
        });
        mining(Sim::WriteSettings::Mining(state));
        QCOMPARE(int(Pools::apply(target(), shown, wanted)), error);
        QCOMPARE(requests("/admin/network/btminer", "GET").size(), reads);
        // Posted once in each case, also after a 500 or when the slots were not taken: the writer
        // does not try again.
        QCOMPARE(requests("/admin/network/btminer", "POST").size(), 1);
        // The text is matched against the end of the path. That is also why "/cgi-bin/luci" below
        // counts the login alone and not the pool form's post, whose path merely begins that way.
        QCOMPARE(requests("status/restart", "GET").size(), restarts);
        // One login, and everything on its connection.
        QCOMPARE(requests("/cgi-bin/luci", "POST").size(), 1);
        QSet<int> connections;
        for (const Sim::LuciPanel::Entry &e : luci->log())
            connections.insert(e.connection);
        QCOMPARE(connections.size(), 1);
    }

    // The form posted back whole: the token and coin type as read, the new slots, the
    // submit fields, URL-encoded in name order.
    void postBody()
    {
        panel([](PoolForm &f) {
            f.coin = PoolForm::coinSelect;
            // The coin type is not part of the pool list, so it can reach the post only from the
            // page that was read.
            f.coinValue = "LTC";
        });
        // With the miner stopped the writer finishes without a restart, and the test is about the
        // post alone.
        mining(Sim::WriteSettings::stopped);
        QCOMPARE(Pools::apply(target(), shown, wanted), Pools::confirmed);
        const QList<Sim::LuciPanel::Entry> posts = requests("/cgi-bin/luci/admin/network/btminer", "POST");
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts.first().headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
        // A space becomes %20 and not +, and a real + becomes %2B. The empty third slot is sent
        // with empty values, as leaving its fields out would not clear it in the form.
        QCOMPARE(posts.first().body,
            QByteArray("cbi.apply=1&cbi.submit=1&cbid.pools.default.coin_type=LTC"
                       "&cbid.pools.default.pool1pw=p%3D1%202"
                       "&cbid.pools.default.pool1url=stratum%2Btcp%3A%2F%2Fpool.other%3A4444"
                       "&cbid.pools.default.pool1user=farm.rig%261"
                       "&cbid.pools.default.pool2pw=x&cbid.pools.default.pool2url=pool.backup%3A25"
                       "&cbid.pools.default.pool2user=farm.rig1"
                       "&cbid.pools.default.pool3pw=&cbid.pools.default.pool3url=&cbid.pools.default.pool3user="
                       "&token=5e1f0c9a7b3d2468"));
    }

    // Nothing is posted after a refusal or for an unchanged list.
    void nothingPosted_data()
    {
        QTest::addColumn<Edits>("edits");
        QTest::addColumn<int>("slotsOnMiner"); // 0: as shown, 1: a worker differs
        QTest::addColumn<bool>("unchanged");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<int>("error");
        // If the wanted list equals the one shown, the writer reports success after the single
        // read that confirms it.
        QTest::newRow("unchanged list") << Edits() << 0 << true << true << 0;
        // The page no longer matches what the caller saw, so saving would overwrite someone else's
        // change. This is found before the last-moment check is asked.
        QTest::newRow("slots changed on the miner") << Edits() << 1 << false << true << 4;
        QTest::newRow("last-moment check refuses") << Edits() << 0 << false << false << 4;
        QTest::newRow("masked password on the page") << Edits{{"value=\"x\"", "value=\"***\""}} << 0 << false << true << 3;
        // The length of 9 keeps the NUL, which is the last byte after the 8 characters of the tag.
        QTest::newRow("page with a NUL byte") << Edits{{"<legend>", QByteArray("<legend>\0", 9)}} << 0 << false << true << 3;
    }

    void nothingPosted()
    {
        QFETCH(Edits, edits);
        QFETCH(int, slotsOnMiner);
        QFETCH(bool, unchanged);
        QFETCH(bool, allowed);
        QFETCH(int, error);
        panel([&](PoolForm &f) {
            f.edits = edits;
            if (slotsOnMiner)
                f.entries[0].user = "farm.rig2";
        });
        int asked = 0;
        // asked is captured by reference to count the calls, so it has to outlive the target.
        const Pools::Target t = target([&asked, allowed] {
            ++asked;
            return allowed;
        });
        QCOMPARE(int(Pools::apply(t, shown, unchanged ? shown : wanted)), error);
        QCOMPARE(requests("/admin/network/btminer", "POST").size(), 0);
        QCOMPARE(requests("/admin/network/btminer", "GET").size(), 1);
        QCOMPARE(requests("status/restart", "GET").size(), 0);
        // The check is asked once, and only in the row where it refuses. The other rows end before
        // it: the list is unchanged, the page is unreadable or the slots differ.
        QCOMPARE(asked, allowed || error != 4 ? 0 : 1);
    }

    // Pools::read: one login and the form read on its connection.
    void readThroughPools()
    {
        panel([](PoolForm &f) { f.coin = PoolForm::coinInput; });
        const Pools::Snapshot snapshot = Pools::read(target());
        QCOMPARE(snapshot.error, Pools::confirmed);
        QCOMPARE(snapshot.entries.size(), 3);
        QCOMPARE(snapshot.entries.at(0).worker, QStringLiteral("farm.rig1"));
        QCOMPARE(requests("/cgi-bin/luci", "POST").size(), 1);
        // The login post and the form's GET, nothing else. Both share a connection, so the form is
        // read within the session that logged in.
        QCOMPARE(luci->log().size(), 2);
        QCOMPARE(luci->log().at(0).connection, luci->log().at(1).connection);
    }

    void loginRefused()
    {
        panel();
        Pools::Target t = target();
        // Only this copy of the target is changed. The writer and the reader must both stop at the
        // login, so the pool page is not requested even once.
        t.password = "wrong";
        QCOMPARE(Pools::apply(t, shown, wanted), Pools::loginRejected);
        QCOMPARE(Pools::read(t).error, Pools::loginRejected);
        QCOMPARE(requests("/admin/network/btminer", "GET").size(), 0);
    }
};

// Runs the tests without a GUI. The generated moc code is included below because the class is
// defined in this source file.
QTEST_GUILESS_MAIN(TestWhatsPools)
#include "test_whatspools.moc"
