// Pool changes through the device menu against simulated Antminers: the read that stops the
// flow, the dialog with its ticks and worker templates, the review and its refusals, the
// confirmation, the batch that stops at the first failure, the result message, the activity
// log and the rescan. The panels' request logs show what was posted, and what was not.
#include "antfarmkit.h"
#include "antminerkit.h"
#include "devicetable.h"
#include "fakereader.h"
#include "firstrunkit.h"
#include "poolsdialogkit.h"
#include "testkit.h"
#include "windowtestkit.h"

#include <QAction>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTableWidget>
#include <QtTest>

using namespace PoolsDialogKit;

namespace {

// Added to the English result message, whether the batch succeeded or not.
const QString closing = QStringLiteral("\n\nThis verifies saved settings. Check pool connectivity after startup.");

} // namespace

class TestPoolsFlow : public QObject {
    Q_OBJECT

    WindowFixture f;
    // Holds the simulated panels, each at its own address; they have to outlive the window that
    // talks to them.
    std::unique_ptr<AntFarm> farm;
    QVector<Device> devices;

    Window &window() { return *f.window; }

    // count Antminers with an empty third slot, all selected, the window in the language.
    void open(int count, bool russian = false)
    {
        farm = std::make_unique<AntFarm>();
        QString error;
        QVERIFY2(farm->start(count, &error), qPrintable(error + " (port 80 needs root)"));
        for (int i = 0; i < count; ++i)
            farm->panel(i).setPanel(AntminerKit::modePanel(AntminerKit::sleepingConfig()));
        devices = farm->devices();
        // The flow compares the MAC before it asks a panel for anything, as the mac rows below
        // show, so those tests need devices whose MAC is known.
        for (const Device &d : devices)
            QVERIFY2(d.online && !d.mac.isEmpty(), qPrintable(d.ip));
        f.set(QStringLiteral("setup"), true);
        f.set(QStringLiteral("lang"), russian ? QStringLiteral("ru") : QStringLiteral("en"));
        // The rescan after a write reads a stand-in farm, so the test sees that it ran.
        f.set(QStringLiteral("targets"), QStringLiteral("10.0.0.1"));
        // Needs the settings above, and what follows needs the window. The table is refreshed
        // after devices is replaced and before the rows are selected, since a row has to exist to
        // be selected.
        f.open();
        // Calls to this reader are what rescanned() looks at, and the rescan leaves the panels'
        // request logs untouched.
        window().readDevice = &FakeReader::read;
        window().vault.logins.insert(QStringLiteral("Antminer"), Login{QStringLiteral("root"), QStringLiteral("root")});
        window().devices = devices;
        window().refresh(false);
        selectRows(window(), farm->ips);
        // Drops the requests made while the devices were found, so the counts in the tests start
        // at zero.
        clearLogs();
    }

    void clearLogs()
    {
        for (int i = 0; i < devices.size(); ++i)
            farm->panel(i).clearRequests();
    }

    // Chooses "Edit pools" in the device menu.
    void choosePools()
    {
        // The text is matched exactly and the action must be enabled, so a disabled entry leaves
        // found false. The menu callback is set up before actions() is called, because the checks
        // right after it rely on the menu having been shown and closed by then.
        const QString text = window().russian ? QStringLiteral("Изменить пулы") : QStringLiteral("Edit pools");
        bool found = false;
        const auto opened = whenMenu([&](QMenu *m) {
            for (QAction *action : m->actions())
                if (action->text() == text && action->isEnabled()) {
                    found = true;
                    action->trigger();
                }
            // Closed by hand even when nothing matched, so that actions() can return.
            m->close();
        });
        window().actions(QPoint(40, 40));
        QVERIFY(*opened);
        QVERIFY(found);
    }

    // The flow goes on after the menu or button click has returned, so tests wait for both flags
    // to clear.
    bool finished() { return !window().busy && !window().scanning; }

    QList<QByteArray> writes(int i) { return AntminerKit::writes(farm->panel(i)); }

    // The pool list of the last write. With no write it is empty, and reading an index past its
    // end gives an undefined value, so a comparison fails instead of crashing.
    QJsonArray written(int i)
    {
        const QList<QByteArray> bodies = writes(i);
        return bodies.isEmpty() ? QJsonArray() : QJsonDocument::fromJson(bodies.last()).object().value("pools").toArray();
    }

    // The activity log's pool lines, newest first.
    QStringList events() const
    {
        // Reads the English log whatever the window's language: passwordAsTypedAndNeverShown finds
        // its line here with a Russian window too.
        return f.window->settings.value(QStringLiteral("events/en")).toStringList().filter(QStringLiteral("   Pool settings"));
    }

private slots:
    void init()
    {
        f.fresh();
        // The reader's state is shared through static functions, so calls left from an earlier
        // test would make rescanned() true.
        FakeReader::reset();
    }

    // True once the window has read a device through FakeReader, which open() puts in; the pool
    // flow itself talks to the panels.
    bool rescanned() { return !FakeReader::state().calls.isEmpty(); }

    void cleanup()
    {
        // The window goes before the farm, so no window is left asking a panel that no longer
        // exists.
        f.discard();
        farm.reset();
    }

    void poolError_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("russian");
        const QString unconfirmed = QStringLiteral("Change not confirmed. Check status before retrying.");
        const QString unconfirmedRu = QStringLiteral("Применение не подтверждено. Проверьте состояние перед повторной попыткой.");
        QTest::newRow("0") << 0 << "Confirmed" << "Подтверждено";
        QTest::newRow("1") << 1 << "The ASIC did not respond." << "ASIC не ответил.";
        QTest::newRow("2") << 2 << "Login rejected. Check the Access profile."
                           << "Вход отклонён. Проверьте профиль в разделе «Доступ».";
        QTest::newRow("3") << 3 << "Unsupported firmware settings format." << "Формат настроек этой прошивки не поддерживается.";
        QTest::newRow("4") << 4 << "Device or settings changed. Refresh first." << "Устройство или настройки изменились. Обновите данные.";
        QTest::newRow("5") << 5 << "Request rejected. Check pool, port, worker and write permissions."
                           << "Проверьте адрес и порт пула, воркер и права записи. Запись отклонена.";
        // Codes 6, 7 and -1 share one text: the outcome is unknown, and the user is told to look
        // before trying again.
        QTest::newRow("6") << 6 << unconfirmed << unconfirmedRu;
        QTest::newRow("7") << 7 << unconfirmed << unconfirmedRu;
        QTest::newRow("-1") << -1 << unconfirmed << unconfirmedRu;
    }
    void poolError()
    {
        QFETCH(int, code);
        QFETCH(QString, english);
        QFETCH(QString, russian);
        f.open();
        // Set after the window is open, so the text has to follow the flag at the time of the
        // call.
        window().russian = false;
        QCOMPARE(window().poolError(code), english);
        window().russian = true;
        QCOMPARE(window().poolError(code), russian);
    }

    // One miner: its address as the heading, its slots in the fields (never a password),
    // fields enabled by their tick, and a ticked slot left as it was is no change.
    void oneDevice_data() { languageRows(); }
    void oneDevice()
    {
        QFETCH(bool, russian);
        open(1, russian);
        // Confirms the questions it meets and keeps the texts and icons in order of appearance.
        MessageCatcher answers(true);
        QStringList seen;
        const auto opened = onPoolsDialog(window(), [&](QDialog *d) {
            QVERIFY(d->findChild<QLabel *>(QStringLiteral("heading")));
            seen << d->findChild<QLabel *>(QStringLiteral("heading"))->text();
            for (int k = 1; k <= 3; ++k)
                seen << edit(d, "poolUrl", k)->text() + '|' + edit(d, "poolWorker", k)->text() + '|'
                            + edit(d, "poolPassword", k)->text() + '|' + QString::number(edit(d, "poolUrl", k)->isEnabled());
            QCOMPARE(edit(d, "poolPassword", 1)->echoMode(), QLineEdit::Password);
            QVERIFY(buttonWith(d, russian ? QStringLiteral("Где взять данные пула?")
                                          : QStringLiteral("Where do I find pool settings?")));
            tick(d, 2);
            QVERIFY(edit(d, "poolUrl", 2)->isEnabled() && edit(d, "poolPassword", 2)->isEnabled());
            QVERIFY(!edit(d, "poolWorker", 1)->isEnabled());
            reviewChanges(d, russian);
            QVERIFY(d->isVisible());
        });
        choosePools();
        // The flow runs through the event loop; it is over when the dialog has been seen and the
        // window is neither busy nor scanning.
        QVERIFY(until([&] { return *opened && finished(); }));
        QCOMPARE(seen, (QStringList{devices.at(0).ip, "stratum+tcp://a.example:700|aaa.1||0", "b.example:6000|bbb.1||0", "|||0"}));
        QCOMPARE(answers.texts, QStringList{russian ? QStringLiteral("Изменений нет.") : QStringLiteral("No changes.")});
        QVERIFY(writes(0).isEmpty());
        QVERIFY(events().isEmpty());
        QVERIFY(!rescanned());
    }

    // Slot 1 on three miners with a worker template: each miner's own name in the review.
    // A refused confirmation keeps the dialog; the next review is built afresh and written.
    void workerTemplates_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected"); // %1 the address, %2 its last number
        QTest::newRow("{last}") << "farm.{last}" << "farm.%2";
        QTest::newRow("{ip}") << "{ip}" << "%1";
        QTest::newRow("both") << "x{ip}-{last}" << "x%1-%2";
        // Placeholders are matched by case, so these spellings reach the miner as plain text.
        QTest::newRow("capitals stay") << "farm.{IP}.{Last}" << "farm.{IP}.{Last}";
    }
    void workerTemplates()
    {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        open(3);
        // The part after the third dot is the address's last number, worked out here apart from
        // the window's own code.
        const auto worker = [&](int i) {
            return QString(expected).replace("%1", devices.at(i).ip).replace("%2", devices.at(i).ip.section('.', 3));
        };
        // The first confirmation is refused; the handler switches to accepting before the second
        // review.
        MessageCatcher answers(false);
        bool stayed = false;
        const auto opened = onPoolsDialog(window(), [&](QDialog *d) {
            QCOMPARE(d->findChild<QLabel *>(QStringLiteral("heading"))->text(), QStringLiteral("Selected ASICs  •  3"));
            // The url field starts blank for several miners, even though all three store the same
            // address.
            QVERIFY(edit(d, "poolUrl", 1)->text().isEmpty());
            tick(d, 1);
            // A name that must not survive: after the refusal, the second review has to use the
            // text typed next.
            type(d, "poolWorker", 1, "first.{last}");
            reviewChanges(d);
            stayed = d->isVisible();
            type(d, "poolWorker", 1, typed);
            answers.confirm = true;
            reviewChanges(d);
        });
        choosePools();
        QVERIFY(until([&] { return *opened && answers.texts.size() == 3 && finished(); }, 20000));
        QVERIFY(stayed);
        QStringList lines;
        // The url field was left blank, so the line shows the stored address of slot 1; a blank
        // field means keep.
        for (int i = 0; i < 3; ++i)
            lines << devices.at(i).ip + "    ·    1    stratum+tcp://a.example:700    " + worker(i);
        QCOMPARE(answers.texts.at(1), lines.join('\n'));
        QCOMPARE(answers.texts.at(2), devices.at(0).ip + "    Confirmed\n" + devices.at(1).ip + "    Confirmed\n"
                                          + devices.at(2).ip + "    Confirmed" + closing);
        for (int i = 0; i < 3; ++i) {
            // One write per miner also proves that the refused review sent nothing.
            QCOMPARE(writes(i).size(), 1);
            QCOMPARE(written(i).at(0).toObject().value("user").toString(), worker(i));
            // The whole list is posted, so the slot that was not ticked has to go back with its
            // stored worker.
            QCOMPARE(written(i).at(1).toObject().value("user").toString(), QStringLiteral("bbb.1"));
        }
        QCOMPARE(events().size(), 3);
        // The log is newest first and the miners are written in order, so the last miner's line
        // comes first.
        QVERIFY(events().first().endsWith(devices.at(2).ip + "   Pool settings confirmed"));
    }

    // Host and worker are trimmed, the pool password is sent as typed and shown nowhere.
    void passwordAsTypedAndNeverShown_data() { languageRows(); }
    void passwordAsTypedAndNeverShown()
    {
        QFETCH(bool, russian);
        open(1, russian);
        MessageCatcher answers(true);
        const auto opened = onPoolsDialog(window(), [&](QDialog *d) {
            // Slot 3 is empty on the miner, so it needs both a url and a worker.
            tick(d, 3);
            type(d, "poolUrl", 3, "  c.example:3333 ");
            type(d, "poolWorker", 3, " ccc.{last}  ");
            type(d, "poolPassword", 3, "  s3cret ");
            reviewChanges(d, russian);
        });
        choosePools();
        QVERIFY(until([&] { return *opened && answers.texts.size() == 2 && finished(); }, 20000));
        const QString ip = devices.at(0).ip;
        const QString worker = "ccc." + ip.section('.', 3);
        // The review marks that a password was given without showing it.
        QCOMPARE(answers.texts.at(0), ip + "    ·    3    c.example:3333    " + worker
                                          + (russian ? QStringLiteral("  •  новый пароль") : QStringLiteral("  •  new password")));
        QCOMPARE(answers.texts.at(1), ip + (russian ? QStringLiteral("    Подтверждено\n\nПроверка касается сохранённых настроек. "
                                                                     "Подключение к пулу проверьте после запуска.")
                                                    : "    Confirmed" + closing));
        const QJsonObject third = written(0).at(2).toObject();
        QCOMPARE(third.value("url").toString(), QStringLiteral("c.example:3333"));
        QCOMPARE(third.value("user").toString(), worker);
        // The blanks belong to the password; trimming them would store a different one.
        QCOMPARE(third.value("pass").toString(), QStringLiteral("  s3cret "));
        // Joins the messages and the logs of both languages, so a leak in either log is caught
        // whatever language the window has.
        const QString everything = answers.texts.join('\n') + events().join('\n')
                                   + f.window->settings.value(QStringLiteral("events/ru")).toStringList().join('\n');
        QVERIFY(!everything.contains("s3cret"));
        QVERIFY(events().first().endsWith(ip + "   Pool settings confirmed"));
        // The farm is read again afterwards.
        QVERIFY(rescanned());
    }

    // A changed slot without a usable address or worker is refused with the first miner's
    // address, the dialog stays open and nothing is posted; an unchanged one is not checked.
    void refusedReview_data()
    {
        QTest::addColumn<int>("slot");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("worker");
        QTest::addColumn<bool>("refused");
        // The blank worker keeps the stored one, so the refusal comes from the address alone.
        QTest::newRow("credentials in the address") << 1 << "user:pw@c.example:3333" << "" << true;
        QTest::newRow("empty slot, only a worker") << 3 << "" << "farm.{last}" << true;
        QTest::newRow("empty slot, only an address") << 3 << "c.example:3333" << "" << true;
        QTest::newRow("empty slot left empty") << 3 << "" << "" << false;
    }
    void refusedReview()
    {
        QFETCH(int, slot);
        QFETCH(QString, url);
        QFETCH(QString, worker);
        QFETCH(bool, refused);
        // In the refused rows both miners fail alike, yet the message names just the first.
        open(2);
        MessageCatcher answers(true);
        bool stayed = false;
        const auto opened = onPoolsDialog(window(), [&](QDialog *d) {
            tick(d, slot);
            type(d, "poolUrl", slot, url);
            type(d, "poolWorker", slot, worker);
            reviewChanges(d);
            stayed = d->isVisible();
        });
        choosePools();
        QVERIFY(until([&] { return *opened && finished(); }));
        QVERIFY(stayed);
        QCOMPARE(answers.texts, QStringList{refused ? devices.at(0).ip + "\nEnter a pool address without credentials and a worker."
                                                    : QStringLiteral("No changes.")});
        // The icon is a warning for the refusal and for No changes alike.
        QCOMPARE(answers.icons.first(), QMessageBox::Warning);
        for (int i = 0; i < 2; ++i)
            QVERIFY(writes(i).isEmpty());
    }

    // A read that fails for one miner ends the flow with its address and the reason; the
    // miners after it are not read and no dialog opens.
    void readStops_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("text");
        QTest::newRow("credentials in a stored address") << "at" << "Unsupported firmware settings format.";
        QTest::newRow("two slots") << "two" << "Unsupported firmware settings format.";
        QTest::newRow("four slots") << "four" << "Unsupported firmware settings format.";
        QTest::newRow("changed") << "mac" << "Device or settings changed. Refresh first.";
        QTest::newRow("login refused") << "login" << "Login rejected. Check the Access profile.";
    }
    void readStops()
    {
        QFETCH(QString, failure);
        QFETCH(QString, text);
        open(3);
        // Starts from the normal panel and spoils one thing on the second of three miners, so the
        // checks can tell what happens before and after it.
        QJsonObject config = AntminerKit::sleepingConfig();
        QJsonArray pools = config.value("pools").toArray();
        if (failure == "at")
            pools[1] = QJsonObject{{"url", "stratum+tcp://me:pw@b.example:6000"}, {"user", "bbb.1"}, {"pass", "x"}};
        else if (failure == "two")
            pools.removeLast();
        else if (failure == "four")
            pools.append(pools.first());
        // value() gave a copy of the array, so the edited list has to be put back.
        config.insert("pools", pools);
        Sim::HttpPanel panel = AntminerKit::modePanel(config);
        // The window's login keeps the password root, which this panel now refuses.
        if (failure == "login")
            panel.password = QStringLiteral("other");
        farm->panel(1).setPanel(panel);
        if (failure == "mac")
            farm->swapMac(1);
        MessageCatcher answers(true);
        const auto opened = onPoolsDialog(window(), [](QDialog *) {});
        choosePools();
        QVERIFY(until([&] { return !answers.texts.isEmpty() && finished(); }));
        // Gives a dialog opened late the time to appear before its absence is checked.
        QTest::qWait(30);
        QVERIFY(!*opened);
        QCOMPARE(answers.texts, QStringList{devices.at(1).ip + '\n' + text});
        QCOMPARE(AntminerKit::asked(farm->panel(0), "/cgi-bin/get_miner_conf.cgi"), 1);
        // A changed MAC is noticed before the panel is asked for anything; the other failures need
        // its answer.
        if (failure == "mac")
            QVERIFY(farm->panel(1).requests().isEmpty());
        QVERIFY(farm->panel(2).requests().isEmpty());
        for (int i = 0; i < 3; ++i)
            QVERIFY(writes(i).isEmpty());
    }

    // Four miners, the second fails: the first is written, the second reports why, the last
    // two are skipped and untouched; two log lines, and the farm is read again.
    void batchStopsAtTheFirstFailure_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("text");
        QTest::newRow("changed after the read") << "mac" << "Device or settings changed. Refresh first.";
        QTest::newRow("write refused") << "status" << "Request rejected. Check pool, port, worker and write permissions.";
    }
    void batchStopsAtTheFirstFailure()
    {
        QFETCH(QString, failure);
        QFETCH(QString, text);
        open(4);
        MessageCatcher answers(true);
        const auto opened = onPoolsDialog(window(), [&](QDialog *d) {
            tick(d, 1);
            // A blank worker keeps the stored one, so the new address alone makes the change.
            type(d, "poolUrl", 1, "c.example:3333");
            // The miners change while the dialog is open.
            if (failure == "mac") {
                // The first read has already passed, so this exercises the identity check made
                // again before the write.
                farm->swapMac(1);
            } else {
                // This panel keeps the same identity and settings but answers the write with 400
                // and saves nothing.
                Sim::HttpPanel panel = AntminerKit::modePanel(AntminerKit::sleepingConfig());
                panel.setStatus = 400;
                panel.setApplies = false;
                farm->panel(1).setPanel(panel);
            }
            // Cleared after the first read, so what the logs hold later comes from the batch.
            clearLogs();
            reviewChanges(d);
        });
        choosePools();
        QVERIFY2(until([&] { return *opened && answers.texts.size() == 2 && finished(); }, 20000), qPrintable(answers.texts.join("|")));
        QCOMPARE(answers.texts.at(1), devices.at(0).ip + "    Confirmed\n" + devices.at(1).ip + "    " + text + '\n'
                                          + devices.at(2).ip + "    Skipped\n" + devices.at(3).ip + "    Skipped" + closing);
        // A batch that failed part way still reports with the information icon.
        QCOMPARE(answers.icons.at(1), QMessageBox::Information);
        QCOMPARE(writes(0).size(), 1);
        // A changed miner is not contacted at all, while a refused write had to be posted once to
        // be refused.
        if (failure == "mac")
            QVERIFY(farm->panel(1).requests().isEmpty());
        else
            QCOMPARE(writes(1).size(), 1);
        for (int i = 2; i < 4; ++i)
            QVERIFY2(AntminerKit::writes(farm->panel(i)).isEmpty(), qPrintable(devices.at(i).ip));
        // Skipped miners leave no line in the log.
        QCOMPARE(events().size(), 2);
        QVERIFY(events().at(0).endsWith(devices.at(1).ip + "   Pool settings not confirmed"));
        QVERIFY(events().at(1).endsWith(devices.at(0).ip + "   Pool settings confirmed"));
        QVERIFY(rescanned());
    }

    // Settings that pass the review but not the settings check are refused without a post.
    void failedSettingsCheckPostsNothing()
    {
        open(1);
        MessageCatcher answers(true);
        const auto opened = onPoolsDialog(window(), [&](QDialog *d) {
            tick(d, 1);
            // The address has a port and no credentials, so the review accepts it. Its http scheme
            // then fails the settings check, which gives the rejection text without a post.
            type(d, "poolUrl", 1, "http://c.example:3333");
            reviewChanges(d);
        });
        choosePools();
        QVERIFY(until([&] { return *opened && answers.texts.size() == 2 && finished(); }, 20000));
        QCOMPARE(answers.texts.at(1),
                 devices.at(0).ip + "    Request rejected. Check pool, port, worker and write permissions." + closing);
        QVERIFY(writes(0).isEmpty());
        // The attempt is logged and the farm read again even though nothing was sent.
        QCOMPARE(events().size(), 1);
        QVERIFY(rescanned());
    }

    // The gate speaks first: nothing is read, nothing is posted.
    void refusedGateAsksNothing()
    {
        open(2);
        // A set ledTarget address makes the window refuse pool changes until the LED location is
        // stopped.
        window().ledTarget.ip = devices.at(0).ip;
        MessageCatcher answers(true);
        // Called directly with the devices, so the refusal has to come from the flow itself and
        // not from a disabled menu entry.
        window().pools(devices);
        QCOMPARE(answers.texts, QStringList{"Stop LED location first."});
        window().ledTarget.ip.clear();
        QVERIFY(!window().busy);
        for (int i = 0; i < 2; ++i)
            QVERIFY(farm->panel(i).requests().isEmpty());
    }

    // The Pools button runs the same flow for the selection.
    void poolsButton()
    {
        open(2);
        QString heading;
        // Reads the heading and changes nothing, so no write may follow.
        const auto opened = onPoolsDialog(window(), [&](QDialog *d) { heading = d->findChild<QLabel *>(QStringLiteral("heading"))->text(); });
        QVERIFY(window().poolsButton->isEnabled());
        window().poolsButton->click();
        QVERIFY(until([&] { return *opened && finished(); }));
        QCOMPARE(heading, QStringLiteral("Selected ASICs  •  2"));
        for (int i = 0; i < 2; ++i)
            QVERIFY(writes(i).isEmpty());
    }

    // The dialog for one miner and for several, the review's confirmation and the result, in
    // the window at 1366 x 768; no label is cut.
    void screenshots_data()
    {
        languageRows();
    }
    void screenshots()
    {
        QFETCH(bool, russian);
        for (const QString &shot : {QStringLiteral("one"), QStringLiteral("several")}) {
            open(shot == QLatin1String("one") ? 1 : 3, russian);
            window().resize(1366, 768);
            window().show();
            QVERIFY(QTest::qWaitForWindowExposed(&window()));
            QTRY_COMPARE(window().size(), QSize(1366, 768));
            QStringList cut;
            // Taken in the order the boxes come: the confirmation, then the result.
            QStringList names{"pools-confirm-" + shot, "pools-result-" + shot};
            int shots = 0;
            // The message boxes, pictured and confirmed as they come.
            QTimer boxes;
            // A message box runs its own event loop and blocks the code that opened it. Timer
            // events still arrive there, so polling can picture and answer the box.
            boxes.setInterval(5);
            // The timer is declared after the lists and the counter this lambda captures by
            // reference, so it is destroyed before them.
            connect(&boxes, &QTimer::timeout, [&] {
                auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                // Other modals, such as the pools dialog, are passed over, and so is a box that
                // comes after both names are used.
                if (!box || !box->isVisible() || names.isEmpty())
                    return;
                cut << cutLabels(box);
                shots += saveScreenshot(box, names.takeFirst(), russian);
                // Finding the accept button by its role instead of its text works in either
                // language.
                const QList<QAbstractButton *> buttons = box->buttons();
                for (QAbstractButton *button : buttons)
                    if (box->buttonRole(button) == QMessageBox::AcceptRole)
                        return button->click();
            });
            boxes.start();
            const auto opened = onPoolsDialog(window(), [&](QDialog *d) {
                tick(d, 1);
                type(d, "poolWorker", 1, "farm.{last}");
                cut << cutLabels(d);
                shots += saveScreenshot(d, "pools-" + shot, russian);
                reviewChanges(d, russian);
            });
            choosePools();
            // Three pictures are due in each round: the dialog, the confirmation and the result.
            QVERIFY(until([&] { return *opened && shots == 3 && finished(); }, 20000));
            QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(", "))));
            // QTest runs cleanup() and init() around the whole function, so the loop calls them
            // itself to give the next open() a fresh fixture. After the last round they leave a
            // fresh one for the final cleanup().
            cleanup();
            init();
        }
    }
};

QUILBEX_WIDGET_TEST_MAIN(TestPoolsFlow)
#include "test_poolsflow.moc"
