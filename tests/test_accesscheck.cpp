// "Check access" on several miners from the device menu against simulated miners: one
// operation that reads every miner whatever the others gave, one summary message, the
// results in the table and the web-access cache, and nothing written to any miner.
#include "accesskit.h"
#include "antfarmkit.h"
#include "devicetable.h"
#include "firstrunkit.h"
#include "scantestkit.h"
#include "testkit.h"
#include "windowtestkit.h"

#include <QItemSelectionModel>
#include <QMenu>
#include <QTableWidget>
#include <QtTest>

#include <curl/curl.h>

#include <memory>

namespace {

// Records the text of every message box while it lives and saves a picture of the first.
class SummaryCatcher : public QObject {
public:
    // The timer fires from whichever event loop is running, including the one a modal box runs, so
    // boxes are caught while the code that opened them still waits. An empty screenshot name means
    // no picture is taken and cut stays empty.
    explicit SummaryCatcher(const QString &screenshot = QString(), bool russian = false)
    {
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, this, [this, screenshot, russian] {
            // The cast gives null for a modal window of another kind, which is then left alone; a
            // box that isn't shown yet is looked at again on the next tick.
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            // An empty list marks the first box. The picture has to come before the text is added
            // and before the box is closed, since it needs the box on screen.
            if (texts.isEmpty() && !screenshot.isEmpty()) {
                saved = saveScreenshot(box, screenshot, russian);
                cut = cutLabels(box);
            }
            texts << box->text();
            icons << box->icon();
            // Closing comes last, because text and icon are read from the live box and its owner
            // may destroy it once it is dismissed.
            box->close();
        });
        poll.start();
    }

    // One entry per box, at the same index as in icons, so the size of the list is the number of
    // boxes shown.
    QStringList texts;
    QVector<QMessageBox::Icon> icons;
    // Filled only along with the picture, so an empty list means something only when saved is
    // true.
    QStringList cut;
    bool saved = false;

private:
    // Dies with the catcher, which ends the polling when the test leaves the scope.
    QTimer poll;
};

} // namespace

class TestAccessCheck : public QObject {
    Q_OBJECT

    WindowFixture f;
    // Set by batch() alone. nothingWritten() dereferences both farm and rig, so it may be called
    // only after both were made; the other tests run with them null.
    std::unique_ptr<AntFarm> farm;
    std::unique_ptr<AccessKit::Rig> rig;

    Window &window() { return *f.window; }

    // Both settings are stored before f.open(), so the window already finds them when it starts.
    // The language also decides which menu text chooseCheck() looks for.
    void open(bool russian)
    {
        f.set(QStringLiteral("setup"), true);
        f.set(QStringLiteral("lang"), russian ? QStringLiteral("ru") : QStringLiteral("en"));
        f.open();
    }

    // Shows the devices and selects all of them, in list order.
    void select(const QVector<Device> &list)
    {
        // The table is rebuilt from the new list first; a selection made earlier would belong to
        // the old rows.
        window().devices = list;
        window().refresh(false);
        QTableWidget *table = window().table;
        table->clearSelection();
        // Rows are found by address because the table may sort them differently from the list.
        // Each match is added to the selection, not put in its place, so after {gone, ant, wm} all
        // three rows are selected.
        for (const Device &d : list)
            for (int row = 0; row < table->rowCount(); ++row)
                if (table->item(row, DeviceTable::ip)->text() == d.ip)
                    table->selectionModel()->select(table->model()->index(row, 0),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // The menu handler is armed before actions() is called, since the menu may hold that call
    // until it closes. A missing or disabled entry triggers nothing, and the callers notice that
    // by the operation or view that never starts.
    void chooseCheck()
    {
        const QString text = window().russian ? QStringLiteral("Проверить доступ") : QStringLiteral("Check access");
        const auto opened = whenMenu([&](QMenu *m) {
            for (QAction *action : m->actions())
                if (action->text() == text && action->isEnabled())
                    action->trigger();
            m->close();
        });
        window().actions(QPoint(40, 40));
        QVERIFY(*opened);
    }

    // Nothing that changes a miner reached any simulator.
    void nothingWritten()
    {
        // Looks at the requests since the last clearRequests(). The method alone is not enough,
        // because a page that changes the miner could also be asked for with GET, so the targets
        // are searched too.
        for (const Sim::HttpRequest &r : farm->panel(0).requests()) {
            QCOMPARE(r.method, QByteArray("GET"));
            QVERIFY2(!r.target.contains("set_") && !r.target.contains("reboot") && !r.target.contains("blink"), r.target.constData());
        }
        QVERIFY(rig->posts().isEmpty());
        for (const Sim::WhatsMinerWrite::Entry &e : rig->api->log()) {
            // A command stands under "cmd" or "command". The absent key reads as an empty string,
            // so joining the two gives whichever one is there.
            const QString command = e.command.value(QStringLiteral("cmd")).toString()
                + e.command.value(QStringLiteral("command")).toString();
            // This is a list of permitted readings: a command that isn't on it counts as a write,
            // so a new reading command must be added here.
            QVERIFY2(command.startsWith(QLatin1String("get.")) || command.startsWith(QLatin1String("get_"))
                         || command == QLatin1String("summary") || command == QLatin1String("status")
                         || command == QLatin1String("devdetails") || command == QLatin1String("edevs"),
                     qPrintable(command));
        }
    }

private slots:
    // libcurl's global setup runs once for the process, before any test can start a transfer, and
    // is paired with the cleanup below.
    void initTestCase() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    void cleanupTestCase() { curl_global_cleanup(); }
    void init() { f.fresh(); }
    // Runs after each test and each data row, also after a failed check. The window goes first,
    // since it is the side that talks to the simulators released after it.
    void cleanup()
    {
        f.discard();
        rig.reset();
        farm.reset();
    }

    // An Antminer, a WhatsMiner in one of several states and a miner that has gone: every one
    // is read and reported, the message compared whole.
    void batch_data()
    {
        QTest::addColumn<bool>("russian");
        QTest::addColumn<QString>("whats");        // the WhatsMiner's state
        QTest::addColumn<QString>("entry");        // its entry after the address
        QTest::addColumn<int>("access");           // its row's web access afterwards
        QTest::addColumn<int>("apiSwitch");        // and its API switch
        QTest::newRow("writes off") << false << "off" << "Pools read\nAPI writes disabled" << 1 << 0;
        QTest::newRow("writes off, ru") << true << "off" << "Пулы прочитаны\nЗапись API выключена" << 1 << 0;
        QTest::newRow("writes on") << false << "on" << "Pools read\nAPI writes enabled" << 1 << 1;
        // The two halves of the WhatsMiner's reading are independent: the rejected web login gives
        // its own line and access 2, while the API switch is still read as 0.
        QTest::newRow("web login refused")
            << false << "refused" << "Login rejected. Check the Access profile.\nAPI writes disabled" << 2 << 0;
    }
    void batch()
    {
        QFETCH(bool, russian);
        QFETCH(QString, whats);
        QFETCH(QString, entry);
        QFETCH(int, access);
        QFETCH(int, apiSwitch);
        farm = std::make_unique<AntFarm>();
        QString error;
        QVERIFY2(farm->start(1, &error), qPrintable(error + " (port 80 needs root)"));
        // The write switch of the simulated API is on only in the "on" row; the "off" and
        // "refused" rows both leave it off.
        rig = std::make_unique<AccessKit::Rig>([](Sim::LuciPanel::Settings &s) { AccessKit::otherPages(s); },
                                               [whats](Sim::WriteSettings &w) { w.writes = whats == "on"; });
        QVERIFY(rig->started);
        open(russian);
        Device ant = farm->devices().first();
        QVERIFY(ant.online);
        Device wm = rig->device();
        wm.online = true;
        wm.apiVersion = QStringLiteral("3.0.1");
        // A copy of the Antminer at another address. It needs its own MAC because the access cache
        // is keyed by MAC, and a shared key would mix the results of the two.
        Device gone = ant;
        gone.ip = TestKit::loopbackAddress();
        gone.mac = QStringLiteral("aabbcc0000ff");
        window().vault.logins = {{QStringLiteral("Antminer"), {QStringLiteral("root"), QStringLiteral("root")}},
                                 {QStringLiteral("WhatsMiner"),
                                  {QStringLiteral("admin"), whats == "refused" ? QStringLiteral("Wrong-1") : AccessKit::panelPassword}}};
        // Only the row with writes on stores a separate API login.
        if (whats == "on")
            window().vault.logins.insert(QStringLiteral("WhatsMiner API"), {QStringLiteral("super"), QStringLiteral("Farm-Pass1")});
        // An earlier good result is planted for the lost miner, so that the check for its absence
        // at the end proves a removal.
        window().accessCache.insert(gone.mac, Device::readable);
        select({gone, ant, wm});
        // Drops what the panel has received so far, leaving nothingWritten() only the traffic of
        // the check itself.
        farm->panel(0).clearRequests();
        const bool shot = whats == "off";
        SummaryCatcher messages(shot ? QStringLiteral("access-check") : QString(), russian);
        chooseCheck();
        // The operation must still be running when the menu call returns; by the time the message
        // is seen, busy has to be cleared again.
        QVERIFY(window().busy);
        QVERIFY(until([&] { return !messages.texts.isEmpty(); }, 30000));
        QVERIFY(!window().busy);
        // Three miners share one box; a box for each miner would make this 3.
        QCOMPARE(messages.texts.size(), 1);
        QCOMPARE(messages.icons.first(), QMessageBox::Information);
        const QString separator = QStringLiteral("    ");
        // The entries follow the order given to select(), with the closing note as the last one,
        // and a blank line stands between entries.
        const QStringList expected{
            gone.ip + separator + (russian ? QStringLiteral("Нет связи") : QStringLiteral("Offline")),
            // This panel offers no work-mode page: the failed mode read has its line.
            ant.ip + separator
                + (russian ? QStringLiteral("Пулы прочитаны\nЭта форма управления не поддерживается прошивкой.")
                           : QStringLiteral("Pools read\nThis firmware has no supported control form.")),
            wm.ip + separator + entry,
            russian ? QStringLiteral("Команды записи не отправлялись. Для подробностей выберите один ASIC и проверьте доступ.")
                    : QStringLiteral("No write commands were sent. Select one ASIC and check access for details.")};
        QCOMPARE(messages.texts.first(), expected.join(QStringLiteral("\n\n")));
        if (shot) {
            QVERIFY(messages.saved);
            QVERIFY2(messages.cut.isEmpty(), qPrintable(messages.cut.join(", ")));
        }
        nothingWritten();

        // The rows and the cache took the results.
        QCOMPARE(window().devices.at(0).access, Device::unconfirmed);
        QCOMPARE(window().devices.at(1).access, Device::readable);
        QCOMPARE(window().devices.at(2).access, Device::Access(access));
        QCOMPARE(window().devices.at(2).apiSwitch, apiSwitch);
        // A miner that could not be reached loses its cached result instead of keeping the old
        // one.
        QVERIFY(!window().accessCache.contains(gone.mac));
        QCOMPARE(window().accessCache.value(ant.mac), Device::readable);
        QCOMPARE(window().accessCache.value(wm.mac), Device::Access(access));
    }

    // Every miner gone: each reads "Offline" and the closing entry still ends the message.
    void allOffline()
    {
        open(false);
        QVector<Device> gone;
        for (int i = 0; i < 2; ++i) {
            // The loop digit completes the twelve-digit MAC, giving aabbcc000010 and aabbcc000011,
            // so the two devices stay distinct.
            Device d = ScanTestKit::s19(TestKit::loopbackAddress(), QStringLiteral("aabbcc00001") + QString::number(i));
            gone << d;
        }
        window().vault.logins.insert(QStringLiteral("Default"), {QStringLiteral("root"), QStringLiteral("root")});
        select(gone);
        MessageCatcher messages;
        chooseCheck();
        QVERIFY(until([&] { return !messages.texts.isEmpty(); }, 30000));
        QCOMPARE(messages.texts.first(),
                 gone.at(0).ip + QStringLiteral("    Offline\n\n") + gone.at(1).ip
                     + QStringLiteral("    Offline\n\nNo write commands were sent. Select one ASIC and check access for details."));
    }

    // One miner: no operation and no message; the features view opens for it instead.
    void singleRunsNoOperation()
    {
        open(false);
        const Device d = ScanTestKit::s19(TestKit::loopbackAddress(), QStringLiteral("aabbcc000021"));
        window().vault.logins.insert(QStringLiteral("Default"), {QStringLiteral("root"), QStringLiteral("root")});
        select({d});
        MessageCatcher messages;
        int views = 0;
        // Starts as true so that the later check passes only if the handler ran and found the
        // window idle.
        bool busyInView = true;
        // Has to exist before the menu choice, as it is what dismisses the view; the count shows
        // that the view opened just once.
        NamedModals closer(QStringLiteral("availableFeatures"), [&](QWidget *modal) {
            ++views;
            busyInView = window().busy;
            qobject_cast<QDialog *>(modal)->reject();
        });
        chooseCheck();
        QVERIFY(until([&] { return views > 0; }, 10000));
        QCOMPARE(views, 1);
        QVERIFY(!busyInView);
        QVERIFY(!window().busy);
        // Leaves time for a late message box, which MessageCatcher would record, before its
        // absence is checked.
        QTest::qWait(100);
        QVERIFY(messages.texts.isEmpty());
    }
};

QUILBEX_WIDGET_TEST_MAIN(TestAccessCheck)
#include "test_accesscheck.moc"
