// The site's intake of the operator's commands on a shared farm, with a counting stand-in
// for the executor: the checks in their order, what each refusal leaves behind, the command
// task and the answer it leaves on the link.
#include "linkkit.h"

#include <QDialog>
#include <QLabel>
#include <QtTest>

using namespace LinkKit;

class TestLinkIntake : public QObject {
    Q_OBJECT

    Pc pc;
    LinkHub::Link link;
    QString ticket;

    LinkHub &hub() { return *pc.hub; }
    Window &window() { return pc.window(); }

    static QJsonObject reboot() { return {{QStringLiteral("kind"), QStringLiteral("reboot")}}; }

    QJsonObject request(const QString &id, const QString &target = QStringLiteral("a0b1c2d3e402"),
                        const QJsonObject &action = reboot())
    {
        return {{QStringLiteral("id"), id},
                {QStringLiteral("ticket"), ticket},
                {QStringLiteral("target"), target},
                {QStringLiteral("action"), action}};
    }

    bool finished()
    {
        return QTest::qWaitFor([this] { return !hub().commandRunning; }, 10000);
    }

    QString answerText() const { return link->answer.value(QStringLiteral("en")).toString(); }

private slots:
    void initTestCase() { QVERIFY(ownKeyring()); }

    void init()
    {
        resetRelay();
        serveFarm();
        resetExecutor();
        pc = Pc();
        pc.prepare();
        pc.open();
        QVERIFY(pc.scan());
        window().vault.logins.insert(QStringLiteral("Default"), Login{QStringLiteral("root"), QStringLiteral("root")});
        hub().executor = &countingExecutor;
        pc.freeze(100000);
        pc.freezeSeconds(QDateTime::currentSecsSinceEpoch());
        link = shareDirectly(hub(), true);
        hub().updateSite(link, farm(), pc.seconds);
        link->liveUntil = pc.clock + 22000;
        ticket = LinkData::randomId();
        link->tickets.insert(ticket, pc.clock + 32000);
        link->ticket = ticket;
    }

    void cleanup()
    {
        link.reset();
        pc.discard();
    }

    void acceptedCommandRunsOnceAndAnswers()
    {
        executor().gate = std::make_unique<QSemaphore>();
        const QString id = LinkData::randomId();
        const QString revision = link->revision;
        hub().command(link, request(id));
        QVERIFY(hub().commandRunning);
        QVERIFY(window().busy);
        QCOMPARE(window().status->text(), QStringLiteral("Remote command  10.77.0.2  ·  reboot"));
        QVERIFY(link->tickets.isEmpty() && link->ticket.isEmpty());
        // A second request while this one runs is dropped and not remembered.
        const QString other = LinkData::randomId();
        hub().command(link, request(other));
        QCOMPARE(link->handled, QStringList{id});
        executor().gate->release();
        QVERIFY(finished());
        QVERIFY(!window().busy);
        QCOMPARE(executed(), 1);
        const LinkCommands::Request &job = executor().requests.first();
        QCOMPARE(job.device.ip, QStringLiteral("10.77.0.2"));
        QCOMPARE(job.device.mac, QStringLiteral("a0b1c2d3e402"));
        QCOMPARE(job.action, reboot());
        QCOMPARE(job.logins.value(QStringLiteral("Default")).user, QStringLiteral("root"));
        QVERIFY(job.allowed && job.allowed());

        QCOMPARE(link->answer, (QJsonObject{{QStringLiteral("id"), id},
                                            {QStringLiteral("ok"), true},
                                            {QStringLiteral("ru"), QStringLiteral("Перезагрузка отправлена.")},
                                            {QStringLiteral("en"), QStringLiteral("Reboot sent.")}}));
        QCOMPARE(window().status->text(), QStringLiteral("10.77.0.2  ·  reboot  ·  Reboot sent."));
        QVERIFY(hub().events.first().endsWith(QStringLiteral("  10.77.0.2  ·  reboot  ·  Reboot sent.")));
        QVERIFY(hub().events.at(1).endsWith(QStringLiteral("  Remote command  10.77.0.2  ·  reboot")));
        QCOMPARE(link->data.value(QStringLiteral("events")).toArray().size(), hub().events.size());
        QVERIFY(link->revision != revision && LinkData::isId(link->revision));
        QCOMPARE(link->nextPush, qint64(0));
        QCOMPARE(hub().nextRead, pc.clock + 6000);
        QVERIFY(window().settings.value(QStringLiteral("events/en")).toStringList().first().contains(
            QStringLiteral("QuilBex  •  10.77.0.2  ·  reboot  ·  Reboot sent.")));

        // The request that was dropped while the command ran is considered now; it needs a
        // ticket, which the first one spent.
        hub().command(link, request(other));
        QCOMPARE(answerText(), QStringLiteral("Permission denied or command expired."));
        QCOMPARE(executed(), 1);
    }

    void repeatedIdIsUnanswered()
    {
        const QString id = LinkData::randomId();
        hub().command(link, request(id, QStringLiteral("A0B1C2D3E402")));
        QCOMPARE(answerText(), QStringLiteral("Miner unavailable or changed."));
        const QJsonObject first = link->answer;
        ticket = LinkData::randomId();
        link->tickets.insert(ticket, pc.clock + 32000);
        hub().command(link, request(id));
        QVERIFY(!hub().commandRunning);
        QCOMPARE(link->answer, first);
        QCOMPARE(executed(), 0);
    }

    void droppedRequests_data()
    {
        QTest::addColumn<QJsonObject>("request");
        const QString id = QStringLiteral("0123456789abcdef0123456789abcdef");
        const QString code = QStringLiteral("fedcba9876543210fedcba9876543210");
        QTest::newRow("no id") << QJsonObject{{QStringLiteral("ticket"), code}};
        QTest::newRow("id in upper case")
            << QJsonObject{{QStringLiteral("id"), id.toUpper()}, {QStringLiteral("ticket"), code}};
        QTest::newRow("ticket a number") << QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("ticket"), 7}};
        QTest::newRow("ticket of 31 digits")
            << QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("ticket"), code.left(31)}};
    }

    void droppedRequests()
    {
        QFETCH(QJsonObject, request);
        request.insert(QStringLiteral("target"), QStringLiteral("a0b1c2d3e402"));
        request.insert(QStringLiteral("action"), reboot());
        hub().command(link, request);
        QVERIFY(link->answer.isEmpty());
        QVERIFY(link->handled.isEmpty());
        QCOMPARE(link->tickets.size(), 1);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("ticketsSpent");
        const QString denied = QStringLiteral("Permission denied or command expired.");
        const QString busy = QStringLiteral("Site busy. Try again later.");
        const QString unavailable = QStringLiteral("Miner unavailable or changed.");
        QTest::newRow("control off") << "control off" << denied << false;
        QTest::newRow("power limit running") << "energy" << denied << false;
        QTest::newRow("unknown ticket") << "unknown ticket" << denied << false;
        QTest::newRow("ticket expires now") << "expired ticket" << denied << false;
        QTest::newRow("operator gone") << "not live" << denied << false;
        QTest::newRow("readings 131 s old") << "stale" << denied << false;
        QTest::newRow("window busy") << "busy" << busy << true;
        QTest::newRow("window scanning") << "scanning" << busy << true;
        QTest::newRow("site reads out") << "reads" << busy << true;
        QTest::newRow("locating a miner") << "led" << busy << true;
        QTest::newRow("target in upper case") << "upper" << unavailable << true;
        QTest::newRow("target with colons") << "colons" << unavailable << true;
        QTest::newRow("target offline") << "offline" << unavailable << true;
        QTest::newRow("address left the farm") << "targets" << unavailable << true;
        QTest::newRow("inventory MAC changed") << "inventory" << unavailable << true;
        QTest::newRow("unknown kind") << "kind" << QStringLiteral("Unsupported command.") << true;
    }

    void refusals()
    {
        QFETCH(QString, situation);
        QFETCH(QString, answer);
        QFETCH(bool, ticketsSpent);
        QString target = QStringLiteral("a0b1c2d3e402");
        QJsonObject action = reboot();
        if (situation == QLatin1String("control off"))
            link->control = false;
        else if (situation == QLatin1String("energy"))
            window().energy.members.insert(QStringLiteral("a0b1c2d3e403"), {});
        else if (situation == QLatin1String("unknown ticket"))
            ticket = LinkData::randomId();
        else if (situation == QLatin1String("expired ticket"))
            link->tickets[ticket] = pc.clock;
        else if (situation == QLatin1String("not live"))
            link->liveUntil = pc.clock;
        else if (situation == QLatin1String("stale"))
            link->stamp = pc.seconds - 131;
        else if (situation == QLatin1String("busy"))
            window().busy = true;
        else if (situation == QLatin1String("scanning"))
            window().scanning = true;
        else if (situation == QLatin1String("reads"))
            hub().reads = 1;
        else if (situation == QLatin1String("led"))
            window().ledTarget.ip = QStringLiteral("10.77.0.1");
        else if (situation == QLatin1String("upper"))
            target = target.toUpper();
        else if (situation == QLatin1String("colons"))
            target = QStringLiteral("a0:b1:c2:d3:e4:02");
        else if (situation == QLatin1String("offline"))
            link->readings[1].online = false;
        else if (situation == QLatin1String("targets"))
            window().targets = QStringLiteral("10.77.0.1");
        else if (situation == QLatin1String("inventory"))
            window().settings.setValue(QStringLiteral("inventory/10.77.0.2/mac"), QStringLiteral("a0b1c2d3e4ff"));
        else if (situation == QLatin1String("kind"))
            action = {{QStringLiteral("kind"), QStringLiteral("Reboot")}};
        const QString id = LinkData::randomId();
        const QString revision = link->revision;
        const QStringList events = hub().events;
        hub().command(link, request(id, target, action));
        QCOMPARE(link->answer.value(QStringLiteral("id")).toString(), id);
        QCOMPARE(link->answer.value(QStringLiteral("ok")), QJsonValue(false));
        QCOMPARE(answerText(), answer);
        QVERIFY(!link->answer.value(QStringLiteral("ru")).toString().isEmpty());
        QCOMPARE(link->tickets.isEmpty(), ticketsSpent);
        QCOMPARE(link->handled, QStringList{id});
        QCOMPARE(link->revision, revision);
        QCOMPARE(hub().events, events);
        QVERIFY(!hub().commandRunning);
        QCOMPARE(executed(), 0);
        window().busy = window().scanning = false;
        hub().reads = 0;
        window().ledTarget = {};
        window().energy.members.clear();
    }

    void russianRefusal()
    {
        window().busy = true;
        hub().command(link, request(LinkData::randomId()));
        QCOMPARE(link->answer.value(QStringLiteral("ru")).toString(),
                 QStringLiteral("На объекте выполняется другая операция. Повторите позже."));
        window().busy = false;
    }

    void modalDialogs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("the farm link dialog") << "linkDialog" << true;
        QTest::newRow("another dialog") << "energyDialog" << false;
    }

    void modalDialogs()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        QDialog dialog(&window());
        dialog.setObjectName(name);
        dialog.setModal(true);
        dialog.show();
        QVERIFY(QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 5000));
        hub().command(link, request(LinkData::randomId()));
        QCOMPARE(hub().commandRunning, accepted);
        QVERIFY(finished());
        QCOMPARE(executed(), accepted ? 1 : 0);
        if (!accepted)
            QCOMPARE(answerText(), QStringLiteral("Site busy. Try again later."));
    }

    void longAnswerIsCleanedTo200()
    {
        executor().reply = {{QStringLiteral("ok"), QStringLiteral("true")},
                            {QStringLiteral("ru"), QString(300, QLatin1Char('x'))},
                            {QStringLiteral("en"), QStringLiteral("line\nbreak ") + QString(300, QLatin1Char('y'))}};
        hub().command(link, request(LinkData::randomId()));
        QVERIFY(finished());
        QCOMPARE(link->answer.value(QStringLiteral("ok")), QJsonValue(false)); // a string is not a yes
        QCOMPARE(link->answer.value(QStringLiteral("ru")).toString(), QString(200, QLatin1Char('x')));
        QCOMPARE(answerText(), QStringLiteral("linebreak ") + QString(189, QLatin1Char('y')));
    }

    void linkRevokedBeforeTheTaskRuns()
    {
        // The only worker is held, so the command waits while the link goes.
        hub().workers.setMaxThreadCount(1);
        QSemaphore hold;
        QtConcurrent::run(&hub().workers, [&hold] { hold.acquire(); });
        hub().command(link, request(LinkData::randomId()));
        QVERIFY(hub().commandRunning);
        QVERIFY(hub().revoke(QString()));
        hold.release();
        QVERIFY(finished());
        QCOMPARE(executed(), 0);
        QVERIFY(hub().events.first().endsWith(QStringLiteral("10.77.0.2  ·  reboot  ·  Access revoked")));
        QCOMPARE(window().status->text(), QStringLiteral("10.77.0.2  ·  reboot  ·  Access revoked"));
        QVERIFY(link->answer.isEmpty()); // the link is gone: nothing is stored on it
    }

    void grantAndPermit()
    {
        QVERIFY(hub().canGrant());
        QVERIFY(hub().permitted());
        window().closeAfterLed = true;
        QVERIFY(hub().canGrant());
        QVERIFY(!hub().permitted());
        window().closeAfterLed = false;
        window().vaultLocked = true;
        QVERIFY(!hub().canGrant());
        QVERIFY(!hub().permitted());
        window().vaultLocked = false;
        window().vault.logins.clear();
        QVERIFY(!hub().canGrant());
        QVERIFY(!hub().permitted());
    }
};

QTEST_MAIN(TestLinkIntake)
#include "test_linkintake.moc"
