// Pools, LED location and a reboot through the device menu on a simulated farm on a private
// LAN of the test's own (network namespaces built by the farm harness, real ARP): slot 1 of
// an Antminer and of a WhatsMiner changed through the pools dialog with a worker template
// and seen in the table after the rescan, the LEDs of both started and stopped, an Antminer
// rebooted. The simulators' logs show exactly what was sent. Skips where namespaces cannot
// be made.
#include "devicetable.h"
#include "farmharness.h"
#include "firstrunkit.h"
#include "poolsdialogkit.h"
#include "scantestkit.h"
#include "testkit.h"
#include "window.h"
#include "windowtestkit.h"

#include <QAction>
#include <QJsonArray>
#include <QMenu>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <curl/curl.h>

#include <memory>

using namespace PoolsDialogKit;

namespace {

const QString antminer = QStringLiteral("10.76.0.10");
const QString whatsminer = QStringLiteral("10.76.0.11");

} // namespace

class TestFarmPools : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> profile;
    std::unique_ptr<Window> window;
    FarmHarness::Farm simulated;
    Sim::LuciPanel *luci = nullptr;
    Sim::WhatsMinerWrite *api = nullptr;

    bool idle() const { return !window->busy && !window->scanning; }

    QString cell(const QString &ip, int column) const
    {
        for (int r = 0; r < window->table->rowCount(); ++r)
            if (window->table->item(r, DeviceTable::ip)->text() == ip)
                return window->table->item(r, column)->text();
        return QString();
    }

    // Opens the device menu on the miner's row and chooses the entry.
    void choose(const QString &ip, const QString &entry) { QVERIFY2(chooseFromMenu(*window, ip, entry), qPrintable(entry)); }

    QList<Sim::HttpRequest> panelPosts()
    {
        QList<Sim::HttpRequest> out;
        for (const Sim::HttpRequest &r : simulated.simulator()->panel(antminer)->requests())
            if (r.method == "POST" && r.status != 401)
                out << r;
        return out;
    }

    // The write commands the WhatsMiner's API took (decrypted), by name.
    QStringList apiWrites()
    {
        QStringList out;
        for (const Sim::WhatsMinerWrite::Entry &e : api->log())
            if (e.authenticated)
                out << e.command.value("cmd").toString();
        return out;
    }

private slots:
    void initTestCase()
    {
        const QString why = FarmHarness::enterServed({antminer, whatsminer}, QStringLiteral("10.76.0.2"), 24);
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        QString error;
        QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
        const FarmHarness::Miner s19 = FarmHarness::controlledS19(antminer);
        FarmHarness::Miner m30;
        m30.address = whatsminer;
        m30.profile = QStringLiteral("whatsminer-api2");
        // The WhatsMiner's API writes (v2, "super" / "Farm-Pass1") and its web panel with the
        // pool form of its mining program.
        const bool started = simulated.start({s19, m30}, &error, [this](Sim::Simulator &sim) {
            const FarmHarness::PoolPeers peers = FarmHarness::addPoolPeers(
                sim, whatsminer,
                {{"stratum+tcp://btc.pool-a.example:1314", "farm.m30", "x"},
                 {"stratum+tcp://btc.pool-b.example:1314", "farm.m30", "x"},
                 {}});
            api = peers.api;
            luci = peers.luci;
        });
        QVERIFY2(started, qPrintable(error));

        profile = std::make_unique<QTemporaryDir>();
        ScanTestKit::setFarmValue(profile->path(), QStringLiteral("setup"), true);
        ScanTestKit::setFarmValue(profile->path(), QStringLiteral("lang"), QStringLiteral("en"));
        ScanTestKit::setFarmValue(profile->path(), QStringLiteral("targets"), QStringLiteral("10.76.0.10-11"));
        window = std::make_unique<Window>(profile->path(), nullptr, nullptr);
        window->vault.logins.insert(QStringLiteral("Antminer"), Login{QStringLiteral("root"), QStringLiteral("root")});
        window->vault.logins.insert(QStringLiteral("WhatsMiner"), Login{QStringLiteral("admin"), QStringLiteral("Panel-Pass1")});
        window->vault.logins.insert(QStringLiteral("WhatsMiner API"),
                                    Login{QStringLiteral("super"), QStringLiteral("Farm-Pass1")});
        window->ledInterval = 60000;
        window->resize(1366, 768);
        window->show();
        window->scanStart(QStringList());
        QVERIFY(until([this] { return idle(); }, 60000));
        QCOMPARE(window->devices.size(), 2);
    }

    void cleanupTestCase()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window.reset();
        simulated.stop();
        curl_global_cleanup();
    }

    // Slot 1 of each miner through the dialog with a worker template; after the rescan the
    // table shows the new pool and worker.
    void poolsThroughTheDialog_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::newRow("Antminer") << antminer;
        QTest::newRow("WhatsMiner") << whatsminer;
    }
    void poolsThroughTheDialog()
    {
        QFETCH(QString, ip);
        const QString last = ip.section('.', 3);
        QVERIFY2(!cell(ip, DeviceTable::pool).contains("new.example.com"), qPrintable(cell(ip, DeviceTable::pool)));
        simulated.simulator()->panel(antminer)->clearRequests();
        luci->clearLog();
        MessageCatcher answers(true);
        const auto opened = onPoolsDialog(*window, [](QDialog *d) {
            tick(d, 1);
            type(d, "poolUrl", 1, "stratum+tcp://new.example.com:3334");
            type(d, "poolWorker", 1, "site.{last}");
            reviewChanges(d);
        });
        choose(ip, QStringLiteral("Edit pools"));
        QVERIFY(until([&] { return *opened && answers.texts.size() == 2 && idle(); }, 60000));
        QCOMPARE(answers.texts.at(0), ip + "    ·    1    stratum+tcp://new.example.com:3334    site." + last);
        QCOMPARE(answers.texts.at(1),
                 ip + "    Confirmed\n\nThis verifies saved settings. Check pool connectivity after startup.");
        QCOMPARE(cell(ip, DeviceTable::pool), QStringLiteral("new.example.com:3334"));
        QCOMPARE(cell(ip, DeviceTable::worker), "site." + last);

        if (ip == antminer) {
            // One configuration write, slot 1 changed, the backups as they were.
            const QList<Sim::HttpRequest> posts = panelPosts();
            QCOMPARE(posts.size(), 1);
            QCOMPARE(posts.first().target, QByteArray("/cgi-bin/set_miner_conf.cgi"));
            const QJsonArray pools = QJsonDocument::fromJson(posts.first().body).object().value("pools").toArray();
            QCOMPARE(pools.size(), 3);
            QCOMPARE(pools.at(0).toObject().value("url").toString(), QStringLiteral("stratum+tcp://new.example.com:3334"));
            QCOMPARE(pools.at(0).toObject().value("user").toString(), "site." + last);
            QCOMPARE(pools.at(2).toObject().value("url").toString(), QStringLiteral("ccc:1314"));
            QVERIFY(luci->log().isEmpty());
        } else {
            // One pool form post with slot 1 changed and the backup kept, nothing to the Antminer.
            QList<Sim::LuciPanel::Entry> posts;
            for (const Sim::LuciPanel::Entry &e : luci->log())
                if (e.method == "POST" && e.path != Sim::LuciPanel::loginPath)
                    posts << e;
            QCOMPARE(posts.size(), 1);
            QCOMPARE(posts.first().path, QByteArray("/cgi-bin/luci/admin/network/btminer"));
            QCOMPARE(posts.first().fields.value("cbid.pools.default.pool1url"), QByteArray("stratum+tcp://new.example.com:3334"));
            QCOMPARE(posts.first().fields.value("cbid.pools.default.pool1user"), "site." + last.toLatin1());
            QCOMPARE(posts.first().fields.value("cbid.pools.default.pool2url"), QByteArray("stratum+tcp://btc.pool-b.example:1314"));
            QVERIFY(panelPosts().isEmpty());
        }
    }

    // Each miner's LEDs started from the menu and stopped by the link, with their own login.
    void ledStartedAndStopped_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::newRow("Antminer") << antminer;
        QTest::newRow("WhatsMiner") << whatsminer;
    }
    void ledStartedAndStopped()
    {
        QFETCH(QString, ip);
        simulated.simulator()->panel(antminer)->clearRequests();
        api->clearLog();
        MessageCatcher answers(true);
        choose(ip, QStringLiteral("Locate ASIC  •  LED for 3 minutes"));
        QVERIFY(until([&] { return !window->ledTarget.ip.isEmpty() && idle(); }, 30000));
        QCOMPARE(window->ledTarget.ip, ip);
        QVERIFY(window->ledLink && window->ledLink->isVisible());
        window->ledLink->click();
        QVERIFY(until([&] { return window->ledTarget.ip.isEmpty() && idle(); }, 30000));
        QCOMPARE(answers.texts, QStringList{"Blink the LEDs on " + ip + " for 3 minutes?"});
        if (ip == antminer) {
            QVERIFY(!simulated.simulator()->panel(antminer)->blinking());
            QStringList bodies;
            for (const Sim::HttpRequest &r : panelPosts())
                bodies << QString::fromLatin1(r.target + ' ' + r.body);
            QCOMPARE(bodies, (QStringList{"/cgi-bin/blink.cgi {\"blink\":true}", "/cgi-bin/blink.cgi {\"blink\":false}"}));
            QVERIFY(apiWrites().isEmpty());
        } else {
            // API v2: red, then green, then back to automatic, under the "WhatsMiner API" login.
            QCOMPARE(apiWrites(), (QStringList{"set_led", "set_led", "set_led"}));
            QCOMPARE(api->log().last().command.value("param").toString(), QStringLiteral("auto"));
            QVERIFY(panelPosts().isEmpty());
        }
    }

    // The Antminer rebooted from the menu: one reboot request, nothing else posted.
    void antminerRebooted()
    {
        simulated.simulator()->panel(antminer)->clearRequests();
        luci->clearLog();
        MessageCatcher answers(true);
        choose(antminer, QStringLiteral("Reboot selected…"));
        QVERIFY(until([&] { return answers.texts.size() == 2 && idle(); }, 30000));
        QCOMPARE(answers.texts.at(1), antminer + "   Request accepted\n\nScan after startup to check connectivity.");
        QStringList asked;
        for (const Sim::HttpRequest &r : simulated.simulator()->panel(antminer)->requests())
            if (r.status != 401)
                asked << QString::fromLatin1(r.method + ' ' + r.target);
        QCOMPARE(asked.filter("reboot.cgi").size(), 1);
        QVERIFY(panelPosts().size() <= 1);
        QVERIFY(luci->log().isEmpty());
    }
};

QUILBEX_WIDGET_TEST_MAIN(TestFarmPools)
#include "test_farmpools.moc"
