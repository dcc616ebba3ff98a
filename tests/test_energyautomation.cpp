// The power-limit automation in the window: every completed whole-farm scan takes one step
// of the plan, a reduce step sends one command through the window's power-limit function
// (a stand-in here), and anything doubtful turns the automation off.
#include "energykit.h"
#include "firstrunkit.h"
#include "testkit.h"
#include "window.h"

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QtTest>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <memory>

using EnergyKit::whatsMiner;

namespace {

const QStringList addresses{QStringLiteral("192.168.70.1"), QStringLiteral("192.168.70.2"), QStringLiteral("192.168.70.3")};

QString macOf(int i)
{
    return QStringLiteral("c8112233440") + QString::number(i + 1);
}

const QString disabled = QStringLiteral("Automatic reduction disabled. Previous wattage commands remain in effect.");

// Set by main: this process has a mount namespace of its own, so a test may mount in it.
bool ownMounts = false;

} // namespace

class EnergyAutomationTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> profile;
    std::unique_ptr<Window> window;
    qint64 seconds = 0;

    QString settingsFile() const { return profile->path() + QStringLiteral("/farm.ini"); }

    // Three WhatsMiners under a day limit of 10000 W.
    void answer(int i, const Device &reading) { FakeReader::answer(addresses.at(i), {reading}); }
    // 10600 W: the first miner at 3400 W, the others at 3600 W.
    void answerAll()
    {
        for (int i = 0; i < addresses.size(); ++i)
            answer(i, whatsMiner(addresses.at(i), macOf(i), i == 0 ? 3400 : 3600));
    }

    // The activity log in English, newest first, without the time stamps.
    QStringList events() const
    {
        QStringList entries = window->settings.value(QStringLiteral("events/en")).toStringList();
        for (QString &entry : entries)
            entry = entry.section(QStringLiteral("    "), 1);
        return entries;
    }

    // The meter of an address (the scan keeps the devices in the order they answered).
    EnergyPlan::Meter meterOf(int i) const
    {
        for (const EnergyPlan::Meter &meter : window->meters())
            if (meter.device.ip == addresses.at(i))
                return meter;
        return {};
    }

    void scan()
    {
        window->scanStart({});
        QVERIFY(until([this] { return !window->scanning && !window->busy; }));
    }

    // A scan at the automation's clock second.
    void scanAt(qint64 second)
    {
        seconds = second;
        scan();
    }

    // Enabled as the farm power dialog does: the session on the last scan's meters, the
    // monitoring interval saved, the clock started and monitoring every 60 s (which scans at
    // once: the first sample, at second 0).
    void enable(const QSet<QString> &selected = {macOf(0)})
    {
        window->setMonitor(30);
        QVERIFY(until([this] { return !window->scanning; }));
        QVERIFY(window->energy.start(window->meters(), selected));
        window->savedInterval = window->monitor.interval();
        window->energyClock.start();
        window->energyState = 1;
        seconds = 0;
        window->setMonitor(60);
        QVERIFY(until([this] { return !window->scanning; }));
        QVERIFY(!window->energy.members.isEmpty());
    }

    // Enabled and over the limit long enough that the next scan chooses a reduction.
    void confirmedExcess()
    {
        enable();
        QCOMPARE(window->energyState, int(EnergyPlan::Step::confirmingExcess));
        QCOMPARE(window->energyNotice->toolTip(), QStringLiteral("Confirming excess"));
    }

private slots:
    void init()
    {
        profile = std::make_unique<QTemporaryDir>();
        QVERIFY(profile->isValid());
        {
            QSettings ini(settingsFile(), QSettings::IniFormat);
            ini.setValue(QStringLiteral("setup"), true);
            ini.setValue(QStringLiteral("lang"), QStringLiteral("en"));
            ini.setValue(QStringLiteral("targets"), QStringLiteral("192.168.70.1-3"));
            ini.setValue(QStringLiteral("energy/dayWatts"), 10000);
            ini.setValue(QStringLiteral("energy/nightWatts"), 9000);
        }
        FakeReader::reset();
        EnergyKit::reset(settingsFile());
        answerAll();
        window = std::make_unique<Window>(profile->path(), nullptr, nullptr);
        window->readDevice = &FakeReader::read;
        window->reduceWatts = &EnergyKit::reduce;
        window->clock.energySeconds = [this] { return seconds; };
        window->clock.local = [] { return QDateTime(QDate(2026, 6, 10), QTime(12, 0)); };
        QVERIFY(window->vault.save({{QStringLiteral("WhatsMiner API"), Login{QStringLiteral("super"), QStringLiteral("s3cret")}}},
                                   false));
        QVERIFY(!window->needSetup);
    }

    void cleanup()
    {
        if (window)
            until([this] { return !window->scanning && !window->busy; });
        window.reset();
        profile.reset();
    }

    void guards_data()
    {
        QTest::addColumn<QString>("guard");
        for (const char *guard : {"setup pending", "demo", "operation", "scan", "scan stopped", "view only", "vault locked",
                                  "single device", "LED location", "monitoring off", "monitoring above a minute",
                                  "automation clock", "scan clock", "scan too long", "partial scan", "modal dialog",
                                  "popup menu"})
            QTest::newRow(guard) << guard;
    }

    // Each doubtful state ends the session at the next step, with nothing but the disable
    // entry in the log and the monitoring interval of before.
    void guards()
    {
        QFETCH(QString, guard);
        confirmedExcess();
        const int saved = window->savedInterval;
        QMessageBox box(QMessageBox::Information, QStringLiteral("QuilBex"), QStringLiteral("Open"), QMessageBox::Ok,
                        window.get());
        QMenu menu;
        menu.addAction(QStringLiteral("Every 30 s"));
        if (guard == QLatin1String("setup pending"))
            window->needSetup = true;
        else if (guard == QLatin1String("demo"))
            window->demo = true;
        else if (guard == QLatin1String("operation"))
            window->busy = true;
        else if (guard == QLatin1String("scan"))
            window->scanning = true;
        else if (guard == QLatin1String("scan stopped"))
            window->stopRequested = true;
        else if (guard == QLatin1String("view only"))
            window->viewOnly = true;
        else if (guard == QLatin1String("vault locked"))
            window->vaultLocked = true;
        else if (guard == QLatin1String("single device"))
            window->singleIp = addresses.at(1);
        else if (guard == QLatin1String("LED location"))
            window->ledTarget.ip = addresses.at(1);
        else if (guard == QLatin1String("monitoring off"))
            window->monitor.setInterval(0);
        else if (guard == QLatin1String("monitoring above a minute"))
            window->monitor.setInterval(60001);
        else if (guard == QLatin1String("automation clock"))
            window->energyClock.invalidate();
        else if (guard == QLatin1String("scan clock"))
            window->scanClock.invalidate();
        else if (guard == QLatin1String("scan too long"))
            window->clock.scanAge = [] { return qint64(90001); };
        else if (guard == QLatin1String("partial scan"))
            window->scanList.removeLast();
        else if (guard == QLatin1String("modal dialog")) {
            box.setWindowModality(Qt::ApplicationModal);
            box.show();
            QVERIFY(QApplication::activeModalWidget() == &box);
        } else if (guard == QLatin1String("popup menu")) {
            menu.popup(QPoint(20, 20));
            QVERIFY(QApplication::activePopupWidget() == &menu);
        }
        const int logged = events().size();
        window->energyPoll(30);
        QVERIFY(window->energy.members.isEmpty());
        QCOMPARE(events().size(), logged + 1);
        QCOMPARE(events().first(), disabled);
        QCOMPARE(window->energyState, 0);
        QCOMPARE(window->energyStatus, QString());
        QCOMPARE(window->monitor.interval(), saved);
        QVERIFY(EnergyKit::calls().isEmpty());
        box.close();
        menu.close();
    }

    // The same step without a doubt goes on: the excess is confirmed and one miner reduced.
    void stepWithoutDoubt()
    {
        confirmedExcess();
        window->scanClock.restart();
        window->energyPoll(30);
        QVERIFY(until([this] { return !window->busy; }));
        QCOMPARE(EnergyKit::calls().size(), 1);
        QVERIFY(!window->energy.members.isEmpty());
    }

    // One confirmed step: the command goes to the chosen miner only, with its target, its
    // reference and its API login, after the three remembered values are on disk; the next
    // readings confirm the drop.
    void reductionConfirmed()
    {
        confirmedExcess();
        scanAt(30);
        const QVector<EnergyKit::Command> sent = EnergyKit::calls();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.at(0).ip, addresses.at(0));
        QCOMPARE(sent.at(0).user, QStringLiteral("super"));
        QCOMPARE(sent.at(0).target, 3060);
        QCOMPARE(sent.at(0).reference, 3400);
        QCOMPARE(sent.at(0).start, QStringLiteral("3400"));
        QCOMPARE(sent.at(0).last, QStringLiteral("3060"));
        QCOMPARE(sent.at(0).mode, QStringLiteral("Normal"));
        QCOMPARE(events().first(), QStringLiteral("192.168.70.1  3400 → 3060 W. Accepted, awaiting readings"));
        QCOMPARE(window->energyState, int(EnergyPlan::Step::checkingReduction));
        QCOMPARE(window->status->text(), QStringLiteral("Checking reduction"));

        scanAt(60);
        QCOMPARE(window->energyNotice->toolTip(), QStringLiteral("Checking reduction"));
        answer(0, whatsMiner(addresses.at(0), macOf(0), 3060));
        scanAt(90);
        QCOMPARE(window->energyNotice->toolTip(), QStringLiteral("192.168.70.1  •  Draw decreased"));
        QVERIFY(events().contains(QStringLiteral("192.168.70.1  •  Power decrease observed")));
        // 3060 + 7200 is still over the limit: the next reduction waits for a confirmed excess.
        scanAt(114);
        QCOMPARE(window->energyState, int(EnergyPlan::Step::confirmingExcess));
        QCOMPARE(EnergyKit::calls().size(), 1);
        scanAt(115);
        QCOMPARE(EnergyKit::calls().size(), 2);
        QCOMPARE(EnergyKit::calls().at(1).target, 2780);
        QCOMPARE(EnergyKit::calls().at(1).reference, 3400);
    }

    void failedCommand_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("restored");
        QTest::newRow("identity changed") << 1 << "Device identity changed" << true;
        QTest::newRow("unavailable") << 2 << "No connection" << true;
        QTest::newRow("API writes off") << 3 << "Check API access" << true;
        QTest::newRow("not settled") << 4 << "Check power and mode" << true;
        QTest::newRow("invalid") << 5 << "Check power and mode" << true;
        QTest::newRow("credentials") << 6 << "Check API access" << true;
        QTest::newRow("rejected") << 7 << "Command rejected" << true;
        QTest::newRow("unconfirmed") << 8 << "Unconfirmed. Check power" << false;
        QTest::newRow("unknown code") << 9 << "Command rejected" << true;
    }

    // A failed command ends the automation with its reason in the log, the footer and the
    // status line; the remembered values come back unless the limit may have been applied.
    void failedCommand()
    {
        QFETCH(int, result);
        QFETCH(QString, reason);
        QFETCH(bool, restored);
        const QString prefix = QStringLiteral("energy/last/") + macOf(0) + QLatin1Char('/');
        window->settings.setValue(prefix + QStringLiteral("mode"), QStringLiteral("High"));
        window->settings.setValue(prefix + QStringLiteral("start"), 3600);
        EnergyKit::commands().result = result;
        confirmedExcess();
        scanAt(30);
        QCOMPARE(EnergyKit::calls().size(), 1);
        QVERIFY(window->energy.members.isEmpty());
        const QString entry = QStringLiteral("192.168.70.1  3400 → 3060 W. Auto off. ") + reason;
        QCOMPARE(events().mid(0, 2), (QStringList{entry, disabled}));
        const QString text = QStringLiteral("192.168.70.1  Auto off. ") + reason;
        QCOMPARE(window->energyNotice->toolTip(), text);
        QCOMPARE(window->status->text(), text);
        QCOMPARE(window->energyState, int(EnergyPlan::Step::unconfirmed));
        const QStringList values{window->settings.value(prefix + QStringLiteral("mode")).toString(),
                                 window->settings.value(prefix + QStringLiteral("start")).toString(),
                                 window->settings.value(prefix + QStringLiteral("target")).toString()};
        QCOMPARE(values, restored ? (QStringList{"High", "3600", ""}) : (QStringList{"Normal", "3400", "3060"}));
        // Nothing follows the end of the session.
        scanAt(60);
        scanAt(90);
        QCOMPARE(EnergyKit::calls().size(), 1);
    }

    // Settings that cannot be written send nothing. Root writes through file modes, so the
    // profile folder becomes a read-only mount in this test's own mount namespace.
    void settingsErrorSendsNothing()
    {
        if (!ownMounts)
            QSKIP("needs root and a mount namespace of its own");
        confirmedExcess();
        const QByteArray folder = QFile::encodeName(profile->path());
        QCOMPARE(::mount(folder.constData(), folder.constData(), nullptr, MS_BIND, nullptr), 0);
        const bool readOnly =
            ::mount(nullptr, folder.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
        scanAt(30);
        ::umount2(folder.constData(), MNT_DETACH);
        QVERIFY(readOnly);
        QVERIFY(EnergyKit::calls().isEmpty());
        QVERIFY(window->energy.members.isEmpty());
        QCOMPARE(window->energyNotice->toolTip(), QStringLiteral("Auto off. Settings error"));
        QCOMPARE(events().mid(0, 2), (QStringList{QStringLiteral("Auto off. Settings error"), disabled}));
        QCOMPARE(window->energyState, int(EnergyPlan::Step::unconfirmed));
    }

    // A lasting state is announced once: three scans with a miner missing log one pause.
    void readingsMissingOnce()
    {
        enable();
        answer(2, Device());
        scanAt(60);
        scanAt(120);
        scanAt(180);
        QCOMPARE(window->energyState, int(EnergyPlan::Step::readingsMissing));
        QCOMPARE(window->energyNotice->toolTip(), QStringLiteral("Paused. Readings missing"));
        QCOMPARE(events().count(QStringLiteral("Paused. Readings missing")), 1);
        QVERIFY(!window->energy.members.isEmpty());
        answerAll();
        scanAt(240);
        QCOMPARE(window->energyState, int(EnergyPlan::Step::confirmingExcess));
    }

    // Without a day limit the first step ends the automation.
    void noLimitEndsAtFirstStep()
    {
        window->dayWatts = 0;
        window->setMonitor(30);
        QVERIFY(until([this] { return !window->scanning; }));
        QVERIFY(window->energy.start(window->meters(), {macOf(0)}));
        window->energyClock.start();
        window->energyState = 1;
        window->setMonitor(60);
        QVERIFY(until([this] { return !window->scanning; }));
        QVERIFY(window->energy.members.isEmpty());
        QCOMPARE(window->energyNotice->toolTip(), QStringLiteral("Auto off. Reduction unconfirmed"));
        QCOMPARE(events().mid(0, 2), (QStringList{QStringLiteral("Auto off. Reduction unconfirmed"), disabled}));
    }

    // A changed roster ends the session and says so in the footer after it ended.
    void rosterChangeEnds()
    {
        enable();
        Device other = whatsMiner(addresses.at(1), macOf(1));
        other.firmware = QStringLiteral("20250101.1");
        answer(1, other);
        scanAt(60);
        QVERIFY(window->energy.members.isEmpty());
        QCOMPARE(window->energyState, int(EnergyPlan::Step::rosterChanged));
        QCOMPARE(window->energyNotice->toolTip(), QStringLiteral("Auto off. Check farm roster and access"));
    }

    void meterControl_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("control");
        QTest::newRow("own login") << "super" << "s3cret" << true;
        QTest::newRow("factory password") << "super" << "qorvy" << false;
        QTest::newRow("factory password, other user") << "operator" << "qorvy" << false;
        QTest::newRow("blank user") << "  " << "s3cret" << false;
        QTest::newRow("no password") << "super" << "" << false;
    }

    // The factory password never makes a miner reducible, whoever the user.
    void meterControl()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, control);
        scan();
        window->vault.logins = {{QStringLiteral("API/") + macOf(0).toUpper(), Login{user, password}}};
        QCOMPARE(meterOf(0).control, control);
        window->viewOnly = true;
        QCOMPARE(meterOf(0).control, false);
    }

    // The remembered start and last target count only in the work mode they were sent in; a
    // device without a usable MAC has no identity.
    void meterMemory()
    {
        const QString prefix = QStringLiteral("energy/last/") + macOf(0) + QLatin1Char('/');
        window->settings.setValue(prefix + QStringLiteral("start"), 3600);
        window->settings.setValue(prefix + QStringLiteral("target"), 3300);
        window->settings.setValue(prefix + QStringLiteral("mode"), QStringLiteral("Normal"));
        Device noMac = whatsMiner(addresses.at(2), QString());
        answer(2, noMac);
        scan();
        QCOMPARE(meterOf(0).start, 3600);
        QCOMPARE(meterOf(0).lastTarget, 3300);
        QVERIFY(meterOf(0).identity);
        QCOMPARE(meterOf(0).watts, 3400.0);
        QVERIFY(!meterOf(2).identity);
        QVERIFY(!window->energy.start(window->meters(), {macOf(0)}));

        window->settings.setValue(prefix + QStringLiteral("mode"), QStringLiteral("High"));
        QCOMPARE(meterOf(0).start, 0);
        QCOMPARE(meterOf(0).lastTarget, 0);
    }

    // The night limit applies in the night window of split rates.
    void limitByLocalTime()
    {
        window->rates.split = true;
        window->rates.from = 1380;
        window->rates.to = 420;
        window->clock.local = [] { return QDateTime(QDate(2026, 6, 10), QTime(22, 59, 59)); };
        QCOMPARE(window->currentLimit(), 10000);
        window->clock.local = [] { return QDateTime(QDate(2026, 6, 10), QTime(23, 0)); };
        QCOMPARE(window->currentLimit(), 9000);
        window->clock.local = [] { return QDateTime(QDate(2026, 6, 11), QTime(6, 59)); };
        QCOMPARE(window->currentLimit(), 9000);
        window->rates.split = false;
        QCOMPARE(window->currentLimit(), 10000);
    }
};

int main(int argc, char *argv[])
{
    // A mount namespace of this process's own, made while it has one thread: what the tests
    // mount stays in it.
    ownMounts = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0
                && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    TestKit::isolateHome();
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    EnergyAutomationTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_energyautomation.moc"
