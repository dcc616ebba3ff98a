// Access activation against a simulated WhatsMiner with its API and its HTTPS LuCI panel on
// one address: identification, the form layout, check and apply runs, every error by the
// panel's faults, and the panel's log proving what was and was not posted.
#include "accesskit.h"
#include "activation.h"
#include "luciserver.h"
#include "simulator.h"
#include "testkit.h"
#include "whatsminerapi.h"
#include "whatsminerwrite.h"

#include <curl/curl.h>

#include <QDataStream>
#include <QtTest>

#include <functional>

Q_DECLARE_METATYPE(Activation::Mode)
Q_DECLARE_METATYPE(AccessForms::Form)

namespace {

using AccessKit::Entry;
using AccessKit::Rig;
using AccessKit::panelPassword;
const QString lanPath = "/cgi-bin/luci/admin/network/iface_status/lan";
const QString overviewPath = "/cgi-bin/luci/admin/status/overview";

AccessForms::Form stockForm()
{
    AccessForms::Form f;
    f.action = "/cgi-bin/luci/admin/system/admin";
    f.fields = {{"cbi.apply", "Save & Apply"}, {"cbi.submit", "1"}, {"token", "a1b2"}};
    f.newField = "cbid.system._pass.pw1";
    f.confirmField = "cbid.system._pass.pw2";
    f.multipart = true;
    f.cbiAdmin = true;
    return f;
}

AccessForms::Form checkboxForm()
{
    AccessForms::Form f;
    f.action = "/cgi-bin/luci/admin/network/api";
    f.fields = {{"cbi.cbe.api.default.api_switch", "1"}, {"token", "x"}};
    f.apiField = "cbid.api.default.api_switch";
    f.apiValue = "1";
    f.apiState = 0;
    return f;
}

} // namespace

class TestActivation : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    void cleanupTestCase() { curl_global_cleanup(); }

    // The stock admin form written out by hand: six strings, the switch state, three flags,
    // two lengths, then the fields but the token in descending order of names.
    void layoutBytes()
    {
        QByteArray expected;
        const auto text = [&](const char *s) {
            const QString t = QString::fromLatin1(s);
            const quint32 n = quint32(t.size() * 2);
            expected += char(n >> 24) + QByteArray() + char(n >> 16) + char(n >> 8) + char(n);
            for (const QChar c : t)
                expected += char(c.unicode() >> 8) + QByteArray() + char(c.unicode() & 0xff);
        };
        const auto int32 = [&](qint32 v) {
            const quint32 u = quint32(v);
            expected += char(u >> 24) + QByteArray() + char(u >> 16) + char(u >> 8) + char(u);
        };
        text("/cgi-bin/luci/admin/system/admin");
        text("");
        text("cbid.system._pass.pw1");
        text("cbid.system._pass.pw2");
        text("");
        text("");
        int32(-1);
        expected += QByteArray("\x01\x01\x00", 3);
        int32(0);
        int32(0);
        int32(2);
        text("cbi.submit");
        text("1");
        text("cbi.apply");
        text("Save & Apply");
        QCOMPARE(Activation::detail::layout(stockForm()), expected);
    }

    void layoutComparison_data()
    {
        QTest::addColumn<AccessForms::Form>("other");
        QTest::addColumn<bool>("same");
        AccessForms::Form token = checkboxForm();
        token.fields["token"] = "a-fresh-token";
        QTest::newRow("new token") << token << true;
        AccessForms::Form empty = checkboxForm();
        empty.currentField = "";
        empty.newField = QString("");
        QTest::newRow("empty for null") << empty << true;
        AccessForms::Form hidden = checkboxForm();
        hidden.fields["cbi.submit"] = "1";
        QTest::newRow("one more hidden field") << hidden << false;
        AccessForms::Form name = checkboxForm();
        name.apiField = "cbid.api.default.apiswitch";
        QTest::newRow("other switch name") << name << false;
        AccessForms::Form action = checkboxForm();
        action.action = "/cgi-bin/luci/admin/system/api";
        QTest::newRow("other action") << action << false;
        AccessForms::Form state = checkboxForm();
        state.apiState = 1;
        QTest::newRow("switch shown on") << state << false;
    }

    void layoutComparison()
    {
        QFETCH(AccessForms::Form, other);
        QFETCH(bool, same);
        QVERIFY(checkboxForm().currentField.isNull());
        QCOMPARE(Activation::detail::layout(other) == Activation::detail::layout(checkboxForm()), same);
    }

    void validPassword_data()
    {
        QTest::addColumn<QString>("next");
        QTest::addColumn<bool>("valid");
        QTest::newRow("shortest allowed") << "Ab3$xy" << true;
        QTest::newRow("longest allowed") << "Ab3$xyzw" << true;
        QTest::newRow("one too long") << "Ab3$xyzwq" << false;
        QTest::newRow("one too short") << "Ab3$x" << false;
        QTest::newRow("the current one") << "Cur-Pw1" << false;
        QTest::newRow("factory in other case") << QString(WhatsMinerApi::factoryPassword).toUpper() << false;
        QTest::newRow("a space") << "Ab3 xyz" << false;
        QTest::newRow("a non-ASCII letter") << QString::fromUtf8("Ab3Жxyz") << false;
        QTest::newRow("a tab") << "Ab3\txyz" << false;
        QTest::newRow("tilde and bang") << "~!~!~!" << true;
    }

    void validPassword()
    {
        QFETCH(QString, next);
        QFETCH(bool, valid);
        Activation::Result r;
        QCOMPARE(Activation::validPassword(next, "Cur-Pw1", r), valid);
    }

    void identifyOnly_data()
    {
        QTest::addColumn<QByteArray>("v3");
        QTest::addColumn<QByteArray>("v2");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("asksV2");
        const QByteArray none;
        QTest::newRow("switch on, MAC") << QByteArray("{'code':0,'msg':{'network':{'mac':'C8:10:AA:BB:CC:DD'},'system':{'apiswitch':1}}}") << none << 0 << 1 << false;
        QTest::newRow("sections disagree, before the MAC") << QByteArray("{'code':0,'msg':{'network':{'mac':'C8:10:AA:BB:CC:DE'},'system':{'apiswitch':1},'miner':{'apiswitch':0}}}") << none << 6 << -1 << false;
        QTest::newRow("switch, no MAC") << QByteArray("{'code':0,'msg':{'system':{'apiswitch':0}}}")
                                        << QByteArray("{'STATUS':'S','Code':131,'Msg':{'mac':'C8:10:AA:BB:CC:DD'}}") << 3 << -1 << false;
        QTest::newRow("neither: 4028") << QByteArray("{'code':0,'msg':{'system':{}}}")
                                       << QByteArray("{'STATUS':'S','Code':131,'Msg':{'mac':'C8:10:AA:BB:CC:DD'}}") << 0 << -1 << true;
        QTest::newRow("v3 error, 4028 silent") << QByteArray("{'code':-1,'msg':'error'}") << none << 3 << -1 << true;
        QTest::newRow("4028 other MAC") << none << QByteArray("{'STATUS':'S','Code':131,'Msg':{'mac':'C8:10:AA:BB:CC:DE'}}") << 3 << -1 << true;
        QTest::newRow("4028 top-level mac") << none << QByteArray("{'Code':14,'mac':'c810aabbccdd'}") << 0 << -1 << true;
        QTest::newRow("4028 mac, no code") << none << QByteArray("{'mac':'c8-10-aa-bb-cc-dd'}") << 0 << -1 << true;
        QTest::newRow("both silent") << none << none << 2 << -1 << true;
    }

    void identifyOnly()
    {
        QFETCH(QByteArray, v3);
        QFETCH(QByteArray, v2);
        QFETCH(int, code);
        QFETCH(int, state);
        QFETCH(bool, asksV2);
        Sim::Simulator sim;
        Sim::Miner &miner = TestKit::addMiner(sim);
        if (v3.isEmpty())
            miner.unserve(4433);
        else
            miner.setReply(4433, "get.device.info", Sim::Reply::json(TestKit::object(v3.constData())), "network,system,miner");
        if (v2.isEmpty())
            miner.unserve(4028);
        else
            miner.setReply(4028, "get_miner_info", Sim::Reply::json(TestKit::object(v2.constData())));
        QString error;
        QVERIFY2(sim.start(&error), qPrintable(error));
        Device d;
        d.ip = miner.address();
        d.brand = "WhatsMiner";
        d.mac = "c810aabbccdd";
        int apiState = 7;
        QCOMPARE(Activation::identifyOnly(d, apiState), code);
        QCOMPARE(apiState, state);
        // 4028 is asked only when the v3 answer left the MAC unknown.
        QCOMPARE(v2.isEmpty() || !miner.requests(4028).isEmpty(), asksV2 || v2.isEmpty());
    }

    void identifyOnlyRefuses_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("brand");
        QTest::newRow("leading zero") << "127.0.0.01" << "WhatsMiner";
        QTest::newRow("brand in lower case") << "127.0.0.1" << "whatsminer";
        QTest::newRow("public address") << "8.8.8.8" << "WhatsMiner";
    }

    void identifyOnlyRefuses()
    {
        QFETCH(QString, ip);
        QFETCH(QString, brand);
        Device d;
        d.ip = ip;
        d.brand = brand;
        d.mac = "c810aabbccdd";
        int apiState = 7;
        QCOMPARE(Activation::identifyOnly(d, apiState), 1);
        QCOMPARE(apiState, -1);
    }

    // A check run reads the panel and posts nothing; the apply run that follows posts each
    // change once, on a new connection, and confirms it from scratch.
    void checkThenApply_data()
    {
        QTest::addColumn<QString>("passwordStyle");
        QTest::addColumn<QString>("apiStyle");
        QTest::addColumn<Activation::Mode>("mode");
        QTest::addColumn<QString>("next");
        QTest::newRow("stock, checkbox, password and API") << "stock" << "checkbox" << Activation::enableApi << "Next-Pw2";
        QTest::newRow("stock, stock API, password and API") << "stock" << "cbi" << Activation::enableApi << "Next-Pw2";
        QTest::newRow("plain, select, API only") << "plain" << "select" << Activation::enableApi << "";
        QTest::newRow("plain, radio, password and API") << "plain" << "radio" << Activation::enableApi << "Next-Pw2";
        QTest::newRow("plain, checkbox, password only") << "plain" << "checkbox" << Activation::passwordOnly << "Next-Pw2";
        QTest::newRow("stock, select, password only") << "stock" << "select" << Activation::passwordOnly << "Next-Pw2";
    }

    void checkThenApply()
    {
        QFETCH(QString, passwordStyle);
        QFETCH(QString, apiStyle);
        QFETCH(Activation::Mode, mode);
        QFETCH(QString, next);
        const bool stock = passwordStyle == "stock";
        Rig rig([&](Sim::LuciPanel::Settings &s) {
            s.password = panelPassword;
            s.access.passwordStyle = passwordStyle;
            s.access.passwordPath = stock ? "/cgi-bin/luci/admin/system/admin" : "/cgi-bin/luci/admin/system/password";
            s.access.apiStyle = apiStyle;
            s.access.apiPath = "/cgi-bin/luci/admin/system/api_switch";
            s.access.links = QStringList{s.access.passwordPath, s.access.apiPath};
        });
        QVERIFY(rig.started);
        const Sim::AccessPages pages = rig.panel->settings().access;

        const Activation::Result check = rig.check();
        QCOMPARE(check.error, 0);
        QVERIFY(check.passwordForm);
        QVERIFY(check.apiSwitch);
        QCOMPARE(check.apiState, 0);
        QCOMPARE(check.apiVersion, QString("3.0.1"));
        QCOMPARE(check.minLength, 6);
        QCOMPARE(check.maxLength, 256);
        QCOMPARE(check.layout.size(), 64);
        QVERIFY(rig.posts().isEmpty());
        // The same panel checked again gives the same layout, fresh tokens and all.
        QCOMPARE(rig.check().layout, check.layout);

        const int before = rig.panel->log().size();
        const Activation::Result r = Activation::execute(rig.device(), {"admin", panelPassword}, next, mode, check.layout);
        QCOMPARE(r.error, 0);
        QCOMPARE(r.passwordChanged, !next.isEmpty());
        QCOMPARE(r.apiEnabled, mode == Activation::enableApi);
        QCOMPARE(r.layout, check.layout);
        QCOMPARE(rig.api->settings().writes, mode == Activation::enableApi);
        QCOMPARE(rig.panel->settings().password, next.isEmpty() ? panelPassword : next);

        const QList<Entry> log = rig.panel->log().mid(before);
        QList<int> postAt;
        for (int i = 0; i < log.size(); ++i) {
            if (log.at(i).method == "POST" && log.at(i).path != "/cgi-bin/luci")
                postAt.append(i);
        }
        QCOMPARE(postAt.size(), int(!next.isEmpty()) + int(mode == Activation::enableApi));
        const int runLogin = log.first().login;
        QVERIFY(runLogin > 0);
        const auto newConnection = [&](int at) {
            for (int i = 0; i < at; ++i) {
                if (log.at(i).connection >= log.at(at).connection)
                    return false;
            }
            return true;
        };
        int apiSession = runLogin;
        if (!next.isEmpty()) {
            const Entry &p = log.at(postAt.first());
            QCOMPARE(QString(p.path), pages.passwordPath);
            QCOMPARE(p.login, runLogin);
            QVERIFY(newConnection(postAt.first()));
            QCOMPARE(p.headers.value("content-type").startsWith("multipart/form-data"), stock);
            QMap<QByteArray, QByteArray> expected{{"token", p.fields.value("token")}};
            if (stock) {
                expected.insert("cbi.submit", "1");
                expected.insert("cbi.apply", "Save & Apply");
                expected.insert("cbid.system._pass.pw1", next.toUtf8());
                expected.insert("cbid.system._pass.pw2", next.toUtf8());
            } else {
                expected.insert("oldpw", panelPassword.toUtf8());
                expected.insert("pw1", next.toUtf8());
                expected.insert("pw2", next.toUtf8());
            }
            QCOMPARE(p.fields, expected);
            QVERIFY(!p.fields.value("token").isEmpty());
            // The new password is confirmed by a login of its own, on another session.
            int confirm = -1;
            for (int i = postAt.first() + 1; i < log.size() && confirm < 0; ++i) {
                if (log.at(i).path == "/cgi-bin/luci" && log.at(i).status == 302)
                    confirm = i;
            }
            QVERIFY(confirm > 0);
            QVERIFY(log.at(confirm).login != runLogin);
            QCOMPARE(log.at(confirm).fields.value("luci_password"), next.toUtf8());
            QCOMPARE(log.at(confirm + 1).login, log.at(confirm).login);
            QCOMPARE(QString(log.at(confirm + 1).path), lanPath);
            apiSession = log.at(confirm).login;
        }
        if (mode == Activation::enableApi) {
            const Entry &a = log.at(postAt.last());
            QCOMPARE(QString(a.path), pages.apiPath);
            QCOMPARE(a.login, apiSession);
            QVERIFY(newConnection(postAt.last()));
            QCOMPARE(a.headers.value("content-type").startsWith("multipart/form-data"), apiStyle == "cbi");
            QMap<QByteArray, QByteArray> expected{{"token", a.fields.value("token")}, {pages.apiName.toUtf8(), "1"}};
            if (apiStyle == "checkbox" || apiStyle == "cbi")
                expected.insert("cbi.cbe.api.default.api_switch", "1");
            if (apiStyle == "cbi") {
                expected.insert("cbi.submit", "1");
                expected.insert("cbi.apply", "Save & Apply");
            }
            QCOMPARE(a.fields, expected);
        }
    }

    void passwordLimits_data()
    {
        QTest::addColumn<bool>("v3");
        QTest::addColumn<int>("minLength");
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<int>("low");
        QTest::addColumn<int>("high");
        QTest::addColumn<bool>("usable");
        QTest::newRow("v3, 4 to 64") << true << 4 << 64 << 6 << 64 << true;
        QTest::newRow("v3, no limits") << true << 0 << 0 << 6 << 256 << true;
        QTest::newRow("no v3") << false << 0 << 0 << 6 << 8 << true;
        QTest::newRow("no v3, at least 10") << false << 10 << 0 << 10 << 8 << false;
    }

    void passwordLimits()
    {
        QFETCH(bool, v3);
        QFETCH(int, minLength);
        QFETCH(int, maxLength);
        QFETCH(int, low);
        QFETCH(int, high);
        QFETCH(bool, usable);
        Rig rig([&](Sim::LuciPanel::Settings &s) {
            s.access.passwordStyle = "plain";
            s.access.passwordPath = "/cgi-bin/luci/admin/system/password";
            s.access.minLength = minLength;
            s.access.maxLength = maxLength;
            s.access.links = QStringList{s.access.passwordPath, s.access.apiPath};
        }, [&](Sim::WriteSettings &w) { w.v3 = v3; });
        rig.miner->setReply(4028, "get_miner_info", Sim::Reply::json(TestKit::object(
            "{'STATUS':'S','Code':131,'Msg':{'mac':'C8:10:AA:BB:CC:DD'}}")));
        QVERIFY(rig.started);
        const Activation::Result r = rig.check();
        QCOMPARE(r.error, 0);
        QCOMPARE(r.minLength, low);
        QCOMPARE(r.maxLength, high);
        QCOMPARE(r.passwordForm, usable);
        QCOMPARE(r.apiVersion, QString(v3 ? "3.0.1" : ""));
    }

    // What a check run finds on the panel, and how it stops.
    void checkRun_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("apiState");
        QTest::newRow("plain") << "" << 0 << 0;
        QTest::newRow("wrong login") << "wrong login" << 4 << -1;
        QTest::newRow("LAN status as an object") << "lan object" << 0 << 0;
        QTest::newRow("LAN status 302") << "lan 302" << 4 << -1;
        QTest::newRow("LAN status 500") << "lan 500" << 5 << -1;
        QTest::newRow("LAN status silent") << "lan silent" << 2 << -1;
        QTest::newRow("other MAC on the panel") << "panel mac" << 3 << -1;
        QTest::newRow("overview silent") << "overview silent" << 2 << -1;
        QTest::newRow("overview is the login form") << "overview login" << 5 << -1;
        QTest::newRow("a page linked twice") << "twice" << 0 << 0;
        QTest::newRow("six links, decoys and a 404") << "six" << 0 << 0;
        QTest::newRow("seven links") << "seven" << 5 << -1;
        QTest::newRow("candidate silent") << "candidate silent" << 2 << -1;
        QTest::newRow("API off, page on") << "api off page on" << 6 << -1;
        QTest::newRow("API silent, page on") << "api silent page on" << 0 << 1;
        QTest::newRow("two password pages") << "two password pages" << 5 << -1;
        QTest::newRow("no forms") << "no forms" << 0 << 0;
        QTest::newRow("API disagrees with itself") << "api conflict" << 6 << -1;
    }

    void checkRun()
    {
        QFETCH(QString, fault);
        QFETCH(int, error);
        QFETCH(int, apiState);
        const QString password = "/cgi-bin/luci/admin/system/admin";
        const QString api = "/cgi-bin/luci/admin/network/api";
        Rig rig([&](Sim::LuciPanel::Settings &s) {
            Sim::AccessPages &a = s.access;
            const auto failing = [&](const QString &path, int status, const QByteArray &body = {}) {
                a.faults.append({path, 0, false, status, body});
            };
            if (fault == "lan object")
                a.lanArray = false;
            else if (fault == "lan 302")
                failing(lanPath, 302);
            else if (fault == "lan 500")
                failing(lanPath, 500);
            else if (fault == "lan silent")
                failing(lanPath, 0);
            else if (fault == "panel mac")
                a.mac = "C8:10:AA:BB:CC:DE";
            else if (fault == "overview silent")
                failing(overviewPath, 0);
            else if (fault == "overview login")
                failing(overviewPath, 200, "<form method=\"post\"><input name=\"luci_username\"></form>");
            else if (fault == "twice")
                a.links = QStringList{password, api, password};
            else if (fault == "six")
                a.links = QStringList{"/cgi-bin/luci/admin/system/password", password + "?x=1", "/cgi-bin/luci/admin/system/api",
                                      "/cgi-bin/luci/admin/system/apiswitch", "https://127.0.0.1/cgi-bin/luci/admin/network/api",
                                      "/cgi-bin/luci/admin/network/apiswitch", password, api};
            else if (fault == "seven")
                a.links = QStringList{"/cgi-bin/luci/admin/system/password", "/cgi-bin/luci/admin/system/admin/password",
                                      "/cgi-bin/luci/admin/system/api", "/cgi-bin/luci/admin/system/apiswitch",
                                      "/cgi-bin/luci/admin/network/apiswitch", password, api};
            else if (fault == "candidate silent")
                failing(api, 0);
            else if (fault == "two password pages") {
                a.links = QStringList{password, "/cgi-bin/luci/admin/system/password", api};
                Sim::AccessPages plain = a;
                plain.passwordStyle = "plain";
                plain.passwordPath = "/cgi-bin/luci/admin/system/password";
                s.pages.insert(plain.passwordPath, Sim::Access::passwordPage(plain, "t0k3n"));
            } else if (fault == "no forms")
                a.links.clear();
            else if (fault == "api off page on" || fault == "api silent page on")
                s.apiWrites = true;
        }, [&](Sim::WriteSettings &w) {
            if (fault == "api off page on") {
                w.writes = true;
                w.systemSwitch = 0;
            } else if (fault == "api silent page on") {
                w.writes = true;
                w.reportSwitch = false;
            } else if (fault == "api conflict") {
                w.minerSwitch = 1;
            }
        });
        if (fault == "api conflict")
            rig.miner->setReply(4433, "get.device.info", Sim::Reply::json(TestKit::object(
                "{'code':0,'msg':{'network':{'mac':'C8:10:AA:BB:CC:DD'},'system':{'api':'3.0.1'},'miner':{'apiswitch':1}}}")),
                "network,system,miner");
        QVERIFY(rig.started);
        const Activation::Result r = rig.check(fault == "wrong login" ? "Not-It1" : panelPassword);
        QCOMPARE(r.error, error);
        QCOMPARE(r.apiState, apiState);
        QCOMPARE(r.layout.size(), error ? 0 : 64);
        QVERIFY(rig.posts().isEmpty());
        QCOMPARE(r.passwordForm, !error && fault != "no forms");
        if (fault == "twice")
            QCOMPARE(rig.gets(password), 1);
        if (fault == "six")
            QCOMPARE(rig.gets("/cgi-bin/luci/admin/system/api") + rig.gets("/cgi-bin/luci/admin/system/password"), 2);
        if (fault == "seven")
            QCOMPARE(rig.gets(password) + rig.gets(api), 0);
    }

    // Apply runs that stop, each with the log proving what reached the panel.
    void applyErrors_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<Activation::Mode>("mode");
        QTest::addColumn<QString>("next");
        QTest::addColumn<int>("error");
        QTest::addColumn<QStringList>("posted");
        QTest::addColumn<bool>("changed");
        const QString password = "/cgi-bin/luci/admin/system/admin";
        const QString api = "/cgi-bin/luci/admin/network/api";
        const QStringList none;
        const auto m1 = Activation::enableApi;
        const auto m2 = Activation::passwordOnly;
        QTest::newRow("switch flipped since the check") << "flipped" << m1 << "" << 6 << none << false;
        QTest::newRow("switch flipped, password run") << "flipped" << m2 << "Next-Pw2" << 6 << none << false;
        QTest::newRow("another key") << "key" << m1 << "Next-Pw2" << 2 << none << false;
        QTest::newRow("form changed on reload") << "reload changed" << m2 << "Next-Pw2" << 6 << none << false;
        QTest::newRow("reload answers 404") << "reload 404" << m2 << "Next-Pw2" << 6 << none << false;
        QTest::newRow("identity lost before the post") << "lan lost" << m2 << "Next-Pw2" << 9 << none << false;
        QTest::newRow("reload silent") << "reload silent" << m2 << "Next-Pw2" << 9 << none << false;
        QTest::newRow("password not taken") << "password ignored" << m1 << "Next-Pw2" << 7 << QStringList{password} << false;
        QTest::newRow("confirming login fails") << "login fails after post" << m1 << "Next-Pw2" << 7 << QStringList{password} << false;
        QTest::newRow("panel MAC lost after the post") << "mac after post" << m2 << "Next-Pw2" << 7 << QStringList{password} << false;
        QTest::newRow("forms unreadable after the password") << "overview after post" << m1 << "Next-Pw2" << 8 << QStringList{password} << true;
        QTest::newRow("API reload fails after the password") << "api reload fails" << m1 << "Next-Pw2" << 8 << QStringList{password} << true;
        QTest::newRow("switch not taken") << "api ignored" << m1 << "" << 8 << QStringList{api} << false;
        QTest::newRow("switch not taken after the password") << "api ignored" << m1 << "Next-Pw2" << 8 << QStringList{password, api} << true;
        QTest::newRow("API reload silent") << "api reload silent" << m1 << "" << 9 << none << false;
        QTest::newRow("no API form, switch off") << "no api form" << m1 << "Next-Pw2" << 5 << none << false;
        QTest::newRow("no API form, API only") << "no api form" << m1 << "" << 5 << none << false;
        QTest::newRow("already on") << "on" << m1 << "" << 0 << none << false;
        QTest::newRow("refused new password") << "" << m2 << "Panel-Pass1" << 1 << none << false;
        QTest::newRow("new password too long") << "" << m2 << QString(257, 'x') << 1 << none << false;
    }

    void applyErrors()
    {
        QFETCH(QString, fault);
        QFETCH(Activation::Mode, mode);
        QFETCH(QString, next);
        QFETCH(int, error);
        QFETCH(QStringList, posted);
        QFETCH(bool, changed);
        const QString password = "/cgi-bin/luci/admin/system/admin";
        const QString api = "/cgi-bin/luci/admin/network/api";
        Rig rig([&](Sim::LuciPanel::Settings &s) {
            if (fault == "no api form")
                s.access.apiStyle.clear();
        }, [&](Sim::WriteSettings &w) { w.writes = fault == "on"; });
        QVERIFY(rig.started);
        const Activation::Result check = rig.check();
        QCOMPARE(check.error, 0);
        // Faults armed now count the requests of the apply run alone.
        rig.set([&](Sim::LuciPanel::Settings &s) {
            QList<Sim::AccessFault> &f = s.access.faults;
            const int lan = rig.gets(lanPath);
            const int pw = rig.gets(password);
            const int ap = rig.gets(api);
            Sim::AccessPages changedPages = s.access;
            changedPages.extraField = "<input type=\"hidden\" name=\"cbi.cbe.system._pass.x\" value=\"1\" />\n";
            if (fault == "reload changed")
                f.append({password, pw + 1, false, 200, Sim::Access::passwordPage(changedPages, "t0k3n")});
            else if (fault == "reload 404")
                f.append({password, pw + 1, false, 404, {}});
            else if (fault == "reload silent")
                f.append({password, pw + 1, false, 0, {}});
            else if (fault == "lan lost")
                f.append({lanPath, lan + 1, false, 0, {}});
            else if (fault == "password ignored")
                s.access.passwordApplies = false;
            else if (fault == "login fails after post")
                f.append({"/cgi-bin/luci", 0, true, 500, {}});
            else if (fault == "mac after post")
                f.append({lanPath, 0, true, 200, "[{\"macaddr\":\"C8:10:AA:BB:CC:DE\"}]"});
            else if (fault == "overview after post")
                f.append({overviewPath, 0, true, 500, {}});
            else if (fault == "api reload fails")
                f.append({api, ap + 2, false, 500, {}});
            else if (fault == "api ignored")
                s.access.apiApplies = false;
            else if (fault == "api reload silent")
                f.append({api, ap + 1, false, 0, {}});
        });
        if (fault == "flipped")
            rig.api->setWrites(true);
        if (fault == "key")
            rig.panel->useKey(1);
        const int before = rig.panel->log().size();
        const Activation::Result r = Activation::execute(rig.device(), {"admin", panelPassword}, next, mode, check.layout);
        QCOMPARE(r.error, error);
        QCOMPARE(r.passwordChanged, changed);
        QStringList paths;
        for (const Entry &e : rig.posts())
            paths.append(QString(e.path));
        QCOMPARE(paths, posted);
        if (fault == "key")
            QCOMPARE(rig.panel->log().size(), before);
        if (fault == "flipped" || fault == "on")
            QCOMPARE(r.layout.size(), 64);
        QCOMPARE(r.apiEnabled, fault == "on");
    }

    // Input errors send nothing to any port.
    void inputErrors_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QByteArray>("layout");
        QTest::addColumn<QString>("brand");
        const QByteArray full(64, 'x');
        QTest::newRow("check with a new password") << "admin" << panelPassword << 0 << "Next-Pw2" << QByteArray() << "WhatsMiner";
        QTest::newRow("check with a layout") << "admin" << panelPassword << 0 << "" << full << "WhatsMiner";
        QTest::newRow("user Admin") << "Admin" << panelPassword << 0 << "" << QByteArray() << "WhatsMiner";
        QTest::newRow("user with a blank") << " admin" << panelPassword << 0 << "" << QByteArray() << "WhatsMiner";
        QTest::newRow("no password") << "admin" << "" << 0 << "" << QByteArray() << "WhatsMiner";
        QTest::newRow("password with NUL") << "admin" << QString("Pw") + QChar(0) << 0 << "" << QByteArray() << "WhatsMiner";
        QTest::newRow("brand in lower case") << "admin" << panelPassword << 0 << "" << QByteArray() << "whatsminer";
        QTest::newRow("short layout") << "admin" << panelPassword << 1 << "Next-Pw2" << QByteArray(63, 'x') << "WhatsMiner";
        QTest::newRow("password run without one") << "admin" << panelPassword << 2 << "" << full << "WhatsMiner";
        QTest::newRow("API run on the factory password") << "admin" << QString(WhatsMinerApi::factoryPassword) << 1 << "" << full << "WhatsMiner";
        QTest::newRow("unknown mode") << "admin" << panelPassword << 3 << "" << full << "WhatsMiner";
    }

    void inputErrors()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(int, mode);
        QFETCH(QString, next);
        QFETCH(QByteArray, layout);
        QFETCH(QString, brand);
        Rig rig;
        QVERIFY(rig.started);
        Device d = rig.device();
        d.brand = brand;
        const Activation::Result r = Activation::execute(d, {user, password}, next, Activation::Mode(mode), layout);
        QCOMPARE(r.error, 1);
        QCOMPARE(r.layout, QByteArray());
        QCOMPARE(r.minLength, 6);
        QCOMPARE(r.maxLength, 8);
        QVERIFY(rig.miner->requests().isEmpty());
        QCOMPARE(rig.panel->connections(), 0);
    }
};

QTEST_GUILESS_MAIN(TestActivation)
#include "test_activation.moc"
