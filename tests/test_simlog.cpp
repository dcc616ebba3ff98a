// quilbex-sim as a farm driven by hand: a WhatsMiner given its LuCI pool form by the
// configuration, an Antminer web panel, the program's pool operations against both, and the
// --log that shows what the program sent to the panels (method, path, decoded fields) with
// every password hidden.
#include "pools.h"
#include "simulator.h"
#include "testkit.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <curl/curl.h>

namespace {

// The passwords and pool secrets are repeated as plain text in the search at the end of
// logShowsWhatWasSent(). A change here must be made there too, or that search looks for something
// never sent.
const QString panelPassword = QStringLiteral("Web-Pass-9");
const QString luciPassword = QStringLiteral("Luci-Pass-7");

// The build directory macro must expand to a string literal, as it is joined to the "/" at compile
// time.
QString binary(const char *relative)
{
    return QStringLiteral(QUILBEX_BINARY_DIR "/") + QLatin1String(relative);
}

} // namespace

// The tests share one simulator process, started in initTestCase(). Qt Test runs the slots in
// declaration order, and logShowsWhatWasSent() stops the process to read its log, so a test that
// talks to the miners must be declared before it. shownFields() needs no process and can come
// after.
class TestSimLog : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Members are destroyed in reverse order, so the process is gone before the directory holding
    // its configuration and log is removed.
    QProcess sim;
    QString antminer;
    QString whatsminer;

    // Every address other than the Antminer's is taken for the WhatsMiner, so a third miner would
    // need its own case here.
    Pools::Target target(const QString &ip) const
    {
        return ip == antminer ? Pools::Target{ip, "Antminer", "root", panelPassword, {}}
                              : Pools::Target{ip, "WhatsMiner", "admin", luciPassword, {}};
    }

    // The web lines of the log, after the simulator has stopped.
    QList<QJsonObject> webLines(QByteArray *all)
    {
        // The process is asked to end instead of being killed, and exit code 0 is expected.
        // Reading the log only afterwards means that nothing more will be added to it.
        sim.terminate();
        // QVERIFY and QCOMPARE leave the function with a plain return, which does not compile in
        // one that returns a list. Inside the lambda they only leave the lambda: the failure is
        // recorded and webLines() goes on.
        [&] {
            QVERIFY(sim.waitForFinished(5000));
            QCOMPARE(sim.exitCode(), 0);
        }();
        QFile log(dir.filePath("requests.log"));
        [&] { QVERIFY(log.open(QIODevice::ReadOnly)); }();
        *all = log.readAll();
        QList<QJsonObject> out;
        // Each line of the log is a JSON object of its own. Lines without "web" are skipped here
        // but remain in the full text, which the caller searches for secrets.
        for (const QByteArray &line : all->trimmed().split('\n')) {
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            if (entry.contains("web"))
                out << entry;
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        // libcurl's global setup has to precede its other use in the process and is paired with
        // the cleanup in cleanupTestCase().
        QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
        antminer = TestKit::loopbackAddress();
        whatsminer = TestKit::loopbackAddress();
        // Only the first of the three slots is filled; the empty ones must survive the later
        // change and be posted again.
        const QJsonArray antminerPools{
            QJsonObject{{"url", "stratum+tcp://a.example:3333"}, {"user", "farm.s19"}, {"pass", "pool-secret-a"}},
            QJsonObject{{"url", ""}, {"user", ""}, {"pass", ""}},
            QJsonObject{{"url", ""}, {"user", ""}, {"pass", ""}},
        };
        // An S19's configuration in Normal mode, as its work-mode page writes it.
        const QJsonObject antminerConfig{{"pools", antminerPools},
                                         {"bitmain-work-mode", "0"},
                                         {"bitmain-fan-ctrl", false},
                                         {"bitmain-fan-pwm", "100"},
                                         {"bitmain-freq-level", "100"}};
        // The Antminer is described by its web panel alone, while the WhatsMiner takes a profile
        // and adds a LuCI form with a single pool entry.
        const QJsonObject config{
            {"miners",
             QJsonArray{
                 QJsonObject{{"address", antminer},
                             {"web", QJsonObject{{"password", panelPassword},
                                                 {"modePage", true},
                                                 {"modeStats", true},
                                                 {"config", QJsonObject{{"json", antminerConfig}}}}}},
                 QJsonObject{{"address", whatsminer},
                             {"profile", "whatsminer-api2"},
                             {"luci",
                              QJsonObject{{"password", luciPassword},
                                          {"pools", QJsonObject{{"btminer",
                                                                 QJsonObject{{"entries",
                                                                              QJsonArray{QJsonObject{
                                                                                  {"url", "stratum+tcp://b.example:1314"},
                                                                                  {"user", "farm.m30"},
                                                                                  {"password", "pool-secret-w"}}}}}}}}}}},
             }},
        };
        QFile file(dir.filePath("farm.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(config).toJson());
        file.close();
        sim.start(binary("sim/quilbex-sim"), {"--config", file.fileName(), "--log", dir.filePath("requests.log")});
        QVERIFY2(sim.waitForStarted(5000), qPrintable(sim.errorString()));
        // The simulator's first output line must begin with "ready". Waiting for it keeps the
        // tests from connecting before the miners listen.
        QVERIFY(sim.waitForReadyRead(10000));
        QVERIFY2(sim.readLine().startsWith("ready"), sim.readAllStandardError().constData());
    }

    void cleanupTestCase()
    {
        // Normally webLines() has already ended the process. This covers a run in which that test
        // failed early or was not selected.
        if (sim.state() != QProcess::NotRunning) {
            sim.terminate();
            sim.waitForFinished(5000);
        }
        curl_global_cleanup();
    }

    // The configuration's pool form, as the program reads it.
    void poolFormFromConfiguration()
    {
        const Pools::Snapshot read = Pools::read(target(whatsminer));
        QCOMPARE(int(read.error), int(Pools::confirmed));
        // The configuration gives one entry, yet the form has three slots; the remaining two are
        // read as empty.
        QCOMPARE(read.entries.size(), 3);
        QCOMPARE(read.entries.at(0).url, QStringLiteral("stratum+tcp://b.example:1314"));
        QCOMPARE(read.entries.at(0).worker, QStringLiteral("farm.m30"));
        QVERIFY(read.entries.at(1).url.isEmpty());
    }

    // Slot 1 of both miners changed; the log shows the posts with their fields.
    void logShowsWhatWasSent()
    {
        for (const QString &ip : {antminer, whatsminer}) {
            const Pools::Snapshot before = Pools::read(target(ip));
            QCOMPARE(int(before.error), int(Pools::confirmed));
            // apply() receives both the entries as read and the wanted ones. Writing to next
            // detaches it from before.entries, which therefore still hold the old state.
            QVector<Pools::Entry> next = before.entries;
            next[0].url = QStringLiteral("stratum+tcp://new.example:4444");
            QCOMPARE(int(Pools::apply(target(ip), before.entries, next)), int(Pools::confirmed));
        }
        QByteArray all;
        // This stops the simulator, so both miners must have been changed by now.
        const QList<QJsonObject> lines = webLines(&all);
        QVERIFY(!lines.isEmpty());

        QJsonObject conf;
        QJsonObject login;
        QJsonObject form;
        // Set by any 401 from the Antminer: its panel must have asked for digest credentials at
        // least once before accepting the post.
        bool challenged = false;
        for (const QJsonObject &line : lines) {
            const QJsonObject web = line.value("web").toObject();
            QVERIFY(line.value("atMs").toDouble() > 0);
            const QString path = web.value("path").toString();
            if (line.value("address").toString() == antminer) {
                QCOMPARE(line.value("port").toInt(), 80);
                challenged = challenged || web.value("status").toInt() == 401;
                // A post can first be answered with a challenge, so only one with status 200
                // counts as the configuration sent. If there were several, the last one would be
                // kept.
                if (web.value("method") == "POST" && path == "/cgi-bin/set_miner_conf.cgi" && web.value("status") == 200)
                    conf = web.value("fields").toObject();
            } else {
                // Any line that is not the Antminer's must belong to the other miner; an unknown
                // address fails here.
                QCOMPARE(line.value("address").toString(), whatsminer);
                QCOMPARE(line.value("port").toInt(), 443);
                if (web.value("method") == "POST" && path == "/cgi-bin/luci")
                    login = web.value("fields").toObject();
                if (web.value("method") == "POST" && path == "/cgi-bin/luci/admin/network/btminer")
                    form = web.value("fields").toObject();
            }
        }
        // The Antminer: its digest challenge and the configuration posted, the pool passwords hidden.
        QVERIFY(challenged);
        const QJsonArray pools = conf.value("pools").toArray();
        // All three slots are posted although only the first one changed, and the user below must
        // come through unaltered.
        QCOMPARE(pools.size(), 3);
        QCOMPARE(pools.at(0).toObject().value("url").toString(), QStringLiteral("stratum+tcp://new.example:4444"));
        QCOMPARE(pools.at(0).toObject().value("user").toString(), QStringLiteral("farm.s19"));
        // Comparing with the placeholder shows that the field was sent and masked; a missing field
        // would give an empty string and fail.
        QCOMPARE(pools.at(0).toObject().value("pass").toString(), QStringLiteral("<hidden>"));
        // The WhatsMiner: the login and the pool form, decoded, their passwords hidden.
        QCOMPARE(login.value("luci_username").toString(), QStringLiteral("admin"));
        QCOMPARE(login.value("luci_password").toString(), QStringLiteral("<hidden>"));
        // The form counts its slots from 1, so pool1 is the entry changed as next[0].
        QCOMPARE(form.value("cbid.pools.default.pool1url").toString(), QStringLiteral("stratum+tcp://new.example:4444"));
        QCOMPARE(form.value("cbid.pools.default.pool1user").toString(), QStringLiteral("farm.m30"));
        QCOMPARE(form.value("cbid.pools.default.pool1pw").toString(), QStringLiteral("<hidden>"));
        // No password anywhere in the log.
        for (const char *secret : {"Web-Pass-9", "Luci-Pass-7", "pool-secret-a", "pool-secret-w"})
            QVERIFY2(!all.contains(secret), secret);
    }

    // The fields a log shows of a body: JSON members or form fields, passwords hidden at any depth.
    void shownFields_data()
    {
        // QJsonObject keeps its keys sorted, so the expected text lists them in that order and not
        // in that of the body; capitals come before small letters.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("shown");
        // Form values are percent-decoded, so %2B appears as a plus sign, while the password is
        // masked whatever it contains.
        QTest::newRow("form") << QByteArray("luci_username=admin&luci_password=s%20cret&x=a%2Bb")
                              << QByteArray(R"({"luci_password":"<hidden>","luci_username":"admin","x":"a+b"})");
        // Names are matched without regard to case and also with a digit after them, as in pw2.
        // The name "power" shares only its first letter with these and keeps its value.
        QTest::newRow("capitals and pw") << QByteArray("Old_PW=1&pw2=2&PASSWD=3&power=4")
                                         << QByteArray(R"({"Old_PW":"<hidden>","PASSWD":"<hidden>","power":"4","pw2":"<hidden>"})");
        // The masking reaches into arrays and nested objects, and a password given as a number
        // turns into the placeholder string as well.
        QTest::newRow("nested JSON") << QByteArray(R"({"pools":[{"url":"u","pass":"p"}],"a":{"password":1}})")
                                     << QByteArray(R"({"a":{"password":"<hidden>"},"pools":[{"pass":"<hidden>","url":"u"}]})");
        // An array has no named fields to show, so the result is an empty object, the same as for
        // an empty body.
        QTest::newRow("JSON that is no object") << QByteArray("[1,2]") << QByteArray("{}");
        QTest::newRow("empty") << QByteArray() << QByteArray("{}");
    }

    void shownFields()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, shown);
        QCOMPARE(QJsonDocument(Sim::detail::shownFields(body)).toJson(QJsonDocument::Compact), shown);
    }
};

// The class runs the simulator as a separate process and has no windows, so a QCoreApplication is
// sufficient.
QTEST_GUILESS_MAIN(TestSimLog)
#include "test_simlog.moc"
