/*
 * Puts a real window through its start state, language switch, page changes, layout steps, control
 * states, stored settings and rendering. Qt Test runs init() and cleanup() around every test and
 * data row. A test first stores what it needs with set(), then calls open() and works through
 * window, so a setting has to be stored before open() to shape the start. Many tests write fields
 * such as busy or demo directly; they must then call build() or controls() themselves to make the
 * widgets follow. Functions ending in _data supply the rows for the test of the same name.
 */
#include "testkit.h"
#include "visuals.h"
#include "window.h"
#include "windowtestkit.h"

#include <QAction>
#include <QCheckBox>
#include <QScreen>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace {

// Hidden labels are included too, because findChildren() searches the whole tree without regard to
// visibility. A match therefore proves that the label exists, not that the user can see it.
QStringList labelTexts(QWidget *root)
{
    QStringList texts;
    const QList<QLabel *> labels = root->findChildren<QLabel *>();
    for (const QLabel *label : labels)
        texts << label->text();
    return texts;
}

// isVisibleTo(root) asks whether a button would appear if root were shown. That lets the tests
// tell hidden buttons apart in a window that was never shown, where isVisible() would be false for
// all of them.
QStringList buttonTexts(QWidget *root)
{
    QStringList texts;
    const QList<QPushButton *> buttons = root->findChildren<QPushButton *>();
    for (const QPushButton *button : buttons)
        if (button->isVisibleTo(root))
            texts << button->text();
    return texts;
}

} // namespace

// QObject has to stay the first base, as moc requires. Only the private slots are run as tests, so
// openDashboard() sits outside them and can take an argument.
class TestWindow : public QObject, WindowFixture {
    Q_OBJECT

    // The dashboard, with a table of the given rows.
    void openDashboard(int rows = 0)
    {
        set(QStringLiteral("setup"), true);
        // The stored setup value selects the page while the window is being built: true gives the
        // dashboard with its table, while without it the start page opens and window->table is
        // null.
        open();
        QVERIFY(window->table);
        window->table->setRowCount(rows);
        // Only column 0 gets an item, numbered from 1, and the table takes ownership of it. With
        // rows at 0 the loop does nothing and the table is left empty.
        for (int r = 0; r < rows; ++r)
            window->table->setItem(r, 0, new QTableWidgetItem(QString::number(r + 1)));
    }

private slots:
    void init() { fresh(); }
    void cleanup() { discard(); }

    // Nothing is stored beforehand, so every value checked here is a default. A change to a
    // default has to be made here as well.
    void opensInRussianWithTitle()
    {
        open();
        QCOMPARE(window->windowTitle(), QStringLiteral("QuilBex   ·   1.4.1"));
        QVERIFY(window->russian);
        QVERIFY(window->needSetup);
        QVERIFY(window->ruButton->isChecked());
        QVERIFY(!window->enButton->isChecked());
        QVERIFY(labelTexts(window.get()).contains(QStringLiteral("Подключите ферму")));
        QCOMPARE(window->pool.maxThreadCount(), 24);
        // The timer's interval also carries the chosen monitoring period: 0 gives the button text
        // "Monitor" and 30000 gives "Every 30 s", as controlsTexts() checks.
        QVERIFY(window->monitor.isSingleShot());
        QCOMPARE(window->monitor.interval(), 0);
        QVERIFY(!window->monitor.isActive());
        QVERIFY(window->ledTimer.isSingleShot());
        QVERIFY(window->hub);
        QVERIFY(!window->backgroundReady());
        QCOMPARE(window->minimumSize(), QSize(890, 570));
        QCOMPARE(window->styleSheet(), UiKit::theme());
        QVERIFY(!window->windowIcon().isNull());
        QCOMPARE(window->rates.from, 1380);
        QCOMPARE(window->rates.to, 420);
        QVERIFY(!window->rates.split);
        QVERIFY(!window->vaultLocked);
    }

    void opensInSavedLanguage()
    {
        set(QStringLiteral("lang"), QStringLiteral("en"));
        open();
        QVERIFY(!window->russian);
        QVERIFY(window->enButton->isChecked());
        QVERIFY(labelTexts(window.get()).contains(QStringLiteral("Connect your farm")));
    }

    // A language switch builds the page anew, so whatever was typed has to be carried over from
    // the old fields to the new ones.
    void languageSwitchKeepsTypedText()
    {
        open();
        window->addressEdit->setPlainText(QStringLiteral("10.0.0.1-20\n10.0.1.7"));
        window->userEdit->setText(QStringLiteral("admin"));
        // The spaces at both ends are deliberate test data: a password trimmed on its way to the
        // new field would no longer compare equal.
        window->passwordEdit->setText(QStringLiteral(" secret "));
        window->rememberBox->setChecked(false);
        // Kept only for comparing addresses. The replaced page outlives the call, as
        // rebuildDeletesOldPageLater() checks, so the new field cannot happen to reuse the old
        // address.
        QLineEdit *before = window->userEdit;
        window->enButton->click();
        QVERIFY(!window->russian);
        QVERIFY(window->userEdit != before);
        QCOMPARE(window->userEdit->text(), QStringLiteral("admin"));
        QCOMPARE(window->passwordEdit->text(), QStringLiteral(" secret "));
        QVERIFY(!window->rememberBox->isChecked());
        QCOMPARE(window->addressEdit->toPlainText(), QStringLiteral("10.0.0.1-20\n10.0.1.7"));
        QVERIFY(window->enButton->isChecked());
        QVERIFY(!window->ruButton->isChecked());
        QVERIFY(labelTexts(window.get()).contains(QStringLiteral("Connect your farm")));
        QCOMPARE(window->settings.value(QStringLiteral("lang")).toString(), QStringLiteral("en"));
        // Only kept in memory: the address list is not saved by a language switch.
        QVERIFY(!window->settings.contains(QStringLiteral("targets")));

        // The fields are read through window again after this click, since the second switch
        // replaces them once more.
        window->ruButton->click();
        QVERIFY(window->russian);
        QCOMPARE(window->userEdit->text(), QStringLiteral("admin"));
        QCOMPARE(window->settings.value(QStringLiteral("lang")).toString(), QStringLiteral("ru"));
    }

    void sameLanguageRebuildsNothing()
    {
        open();
        QLineEdit *before = window->userEdit;
        // Clicking the language already in use must leave its button checked, and the unchanged
        // field address shows that no new page was built.
        window->ruButton->click();
        QVERIFY(window->ruButton->isChecked());
        QCOMPARE(window->userEdit, before);
    }

    // Calls language() directly, so the refusal is tested in the method itself and not merely
    // through a disabled button. busy is cleared before scanning is set, which makes each flag
    // prove its own refusal.
    void languageRefusedWhileBusy()
    {
        open();
        window->busy = true;
        window->language(false);
        QVERIFY(window->russian);
        window->busy = false;
        window->scanning = true;
        window->language(false);
        QVERIFY(window->russian);
    }

    void languageCatalogueFollowsLanguage()
    {
        // The build puts Qt's Russian catalogue beside this test as beside the program.
        const QString catalogue = QCoreApplication::applicationDirPath() + QStringLiteral("/translations/qtbase_ru.qm");
        if (!QFile::exists(catalogue))
            QSKIP("Qt's Russian catalogue (qttranslations5-l10n) is not installed");
        QVERIFY(QFile::exists(QStringLiteral(QUILBEX_BINARY_DIR "/app/translations/qtbase_ru.qm")));
        // Looks the text up in the context Qt uses for its standard buttons. With no catalogue
        // installed, translate() returns the source text, so "Cancel" means that no Russian
        // translator is active.
        const auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
        QCOMPARE(cancel(), QStringLiteral("Cancel"));
        open();
        QCOMPARE(cancel(), QStringLiteral("Отмена"));
        window->language(false);
        QCOMPARE(cancel(), QStringLiteral("Cancel"));
        window->language(true);
        QCOMPARE(cancel(), QStringLiteral("Отмена"));
        // Translators belong to the application, not to a window. One left behind by a destroyed
        // window would change the texts seen by later tests, so the lookup must fall back to
        // English here.
        window.reset();
        QCOMPARE(cancel(), QStringLiteral("Cancel"));
    }

    void languageWithoutCatalogue()
    {
        // Other tests' programs have no catalogue beside them: the switch works all the same.
        open();
        window->language(false);
        QVERIFY(!window->russian);
        window->language(true);
        QVERIFY(window->russian);
    }

    // Each row names buttons that must be there and buttons that must not. The absent lists matter
    // as much as the others, since they catch a button that turns up on the wrong page.
    void headerByPage_data()
    {
        QTest::addColumn<bool>("setup");
        QTest::addColumn<bool>("demo");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        QTest::newRow("start page") << false << false << QStringList{"RU", "EN"}
                                    << QStringList{"Journal", "Activity", "Exit demo", "End visit"};
        QTest::newRow("dashboard") << true << false << QStringList{"Activity", "RU", "EN"}
                                   << QStringList{"Exit demo", "End visit"};
        QTest::newRow("demo") << true << true << QStringList{"Exit demo"} << QStringList{"Activity", "Access"};
    }

    void headerByPage()
    {
        QFETCH(bool, setup);
        QFETCH(bool, demo);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        set(QStringLiteral("lang"), QStringLiteral("en"));
        set(QStringLiteral("setup"), setup);
        open();
        // Demo mode is switched on through the field after the window is open, so build() is
        // needed before the header can reflect it.
        if (demo) {
            window->demo = true;
            window->build();
        }
        const QStringList buttons = buttonTexts(window->centralWidget());
        for (const QString &text : present)
            QVERIFY2(buttons.contains(text), qPrintable(text));
        for (const QString &text : absent)
            QVERIFY2(!buttons.contains(text), qPrintable(text));
    }

    // Leaving the demo clears the devices, search and filter and shows the start page, but only
    // for the running window: needSetup becomes true while the stored setup value stays true.
    void exitDemoReturnsToStartPage()
    {
        set(QStringLiteral("lang"), QStringLiteral("en"));
        set(QStringLiteral("setup"), true);
        set(QStringLiteral("targets"), QStringLiteral("10.0.0.1-3,10.0.0.9"));
        open();
        window->demo = true;
        window->search = QStringLiteral("S19");
        window->filter = 2;
        window->devices.append(Device());
        window->build();
        buttonWith(window->centralWidget(), QStringLiteral("Exit demo"))->click();
        QVERIFY(window->needSetup);
        QVERIFY(!window->demo);
        QVERIFY(window->devices.isEmpty());
        QVERIFY(window->search.isEmpty());
        QCOMPARE(window->filter, 0);
        QVERIFY(!window->table);
        QCOMPARE(window->addressEdit->toPlainText(), QStringLiteral("10.0.0.1-3\n10.0.0.9"));
        // Nothing was written.
        QVERIFY(window->settings.value(QStringLiteral("setup")).toBool());
    }

    void rebuildDeletesOldPageLater()
    {
        openDashboard();
        // QPointer turns null when its widget is destroyed, which lets the test tell a page that
        // is still alive from one that is gone. A plain pointer would dangle.
        QPointer<QTableWidget> old = window->table;
        window->language(false);
        QVERIFY(window->table);
        QVERIFY(window->table != old);
        QVERIFY(old); // still alive until the event loop runs
        // The wait runs the event loop, which carries out the deferred deletion. Deferring matters
        // whenever a rebuild starts from a click on a widget of the page being replaced, as that
        // widget is still handling its signal.
        QTRY_VERIFY(!old);
    }

    // The size is the area less 56 in width and 68 in height, held between 890x570 and 1520x900.
    // So 1366x728 gives 1310x660, 1920x1040 is capped to 1520x900, and 800x600 would give 744x532
    // and is raised to the minimum. The rows 769 and 770 high differ by one pixel to pin the
    // border for starting maximised; their offset of 31 does not affect the size.
    void windowSize_data()
    {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("maximised");
        QTest::newRow("1366x728") << QRect(0, 0, 1366, 728) << QSize(1310, 660) << true;
        QTest::newRow("1920x1040") << QRect(0, 0, 1920, 1040) << QSize(1520, 900) << false;
        QTest::newRow("769 high") << QRect(0, 31, 1600, 769) << QSize(1520, 701) << true;
        QTest::newRow("770 high") << QRect(0, 31, 1600, 770) << QSize(1520, 702) << false;
        QTest::newRow("tiny") << QRect(0, 0, 800, 600) << QSize(890, 570) << true;
    }

    void windowSize()
    {
        QFETCH(QRect, area);
        QFETCH(QSize, size);
        QFETCH(bool, maximised);
        QCOMPARE(Window::startSize(area), size);
        QCOMPARE(Window::startsMaximised(area), maximised);
    }

    void windowTakesStartSize()
    {
        open();
        // Compares with startSize() for the screen at hand rather than with fixed numbers, so the
        // test does not depend on the screen it runs on.
        QCOMPARE(window->size(), Window::startSize(QGuiApplication::primaryScreen()->availableGeometry()));
    }

    // Row height has three steps by window height: 30 below 770, 37 from 770 to 829, and 39 from
    // 830. The compact margins have just one border, at 770, so 770 and 829 pair the middle row
    // height with the normal margins.
    void compactLayout_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("rowHeight");
        QTest::addColumn<bool>("compact");
        QTest::newRow("700") << 700 << 30 << true;
        QTest::newRow("769") << 769 << 30 << true;
        QTest::newRow("770") << 770 << 37 << false;
        QTest::newRow("829") << 829 << 37 << false;
        QTest::newRow("830") << 830 << 39 << false;
        QTest::newRow("1000") << 1000 << 39 << false;
    }

    void compactLayout()
    {
        QFETCH(int, height);
        QFETCH(int, rowHeight);
        QFETCH(bool, compact);
        openDashboard();
        // A hidden widget gets its resize event only once it is shown, so the window has to be on
        // screen before the heights are tried.
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->resize(1366, height);
        QTRY_COMPARE(window->height(), height);
        // Waits for the row height because the resize may arrive late. The margins below are
        // compared without waiting, so they must have been set by the time the row height is
        // right.
        QTRY_COMPARE(window->table->verticalHeader()->defaultSectionSize(), rowHeight);
        QCOMPARE(window->topBar->contentsMargins(), compact ? QMargins(24, 6, 24, 6) : QMargins(24, 11, 24, 11));
        QCOMPARE(window->pageLayout->spacing(), compact ? 7 : 14);
        QCOMPARE(window->pageLayout->contentsMargins(), compact ? QMargins(22, 8, 22, 7) : QMargins(22, 18, 22, 16));
        // Checked before the loop, which would otherwise pass without a single comparison if the
        // list were empty.
        QCOMPARE(window->kpiLayouts.size(), 4);
        for (QVBoxLayout *card : qAsConst(window->kpiLayouts)) {
            QCOMPARE(card->contentsMargins(), compact ? QMargins(15, 4, 15, 5) : QMargins(15, 12, 15, 12));
            QCOMPARE(card->spacing(), compact ? 0 : 3);
        }
        QCOMPARE(window->filterRow->contentsMargins(), compact ? QMargins(12, 5, 12, 5) : QMargins(12, 11, 12, 11));
        QCOMPARE(window->footerRow->contentsMargins(), compact ? QMargins(16, 3, 16, 3) : QMargins(16, 7, 16, 7));
    }

    // A height of 700 would be compact on the dashboard. Without a table the top bar must keep its
    // normal margins of 11.
    void fitDashboardWithoutTableDoesNothing()
    {
        open();
        window->show();
        window->resize(1000, 700);
        QTRY_COMPARE(window->height(), 700);
        QCOMPARE(window->topBar->contentsMargins(), QMargins(24, 11, 24, 11));
        window->controls(); // safe on the start page
    }

    // Each digit stands for one control, in the order given below. In "1111001111" the zeros are
    // pools and actions, which need a selection. While scanning only the scan button stays on, and
    // a requested stop turns that off too.
    void controlsByState_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("selected");
        // enabled: scan, network, monitor, oneDevice, pools, actions, languages, energy, password, ledLink
        QTest::addColumn<QString>("enabled");
        QTest::newRow("idle, none selected") << "idle" << 0 << "1111001111";
        QTest::newRow("idle, selected") << "idle" << 2 << "1111111111";
        QTest::newRow("scanning") << "scanning" << 2 << "1000000000";
        QTest::newRow("stop requested") << "stopping" << 2 << "0000000000";
        QTest::newRow("busy") << "busy" << 2 << "0000000000";
        QTest::newRow("demo") << "demo" << 2 << "0000011111";
        QTest::newRow("led") << "led" << 2 << "0000011001";
    }

    void controlsByState()
    {
        QFETCH(QString, state);
        QFETCH(int, selected);
        QFETCH(QString, enabled);
        openDashboard(12);
        // Puts a fresh button into the window's own field and returns it, so one expression fills
        // both the field and the array. controls() then works on buttons that exist whatever the
        // page itself provides. The window is their parent and deletes them.
        const auto make = [this](QPushButton *&field) {
            field = new QPushButton(window.get());
            return field;
        };
        // The order has to match the digits of the enabled column. Slot 3 is null because
        // oneDevice is a QAction, not a button; the loop below reads that one separately.
        QPushButton *buttons[] = {make(window->scanButton), make(window->networkButton), make(window->monitorButton),
                                  nullptr, make(window->poolsButton), make(window->actionsButton),
                                  window->ruButton, make(window->energyButton), make(window->passwordButton),
                                  window->ledLink};
        window->oneDevice = new QAction(window.get());
        make(window->energyNotice);
        make(window->accessButton);
        // A requested stop happens during a scan, so the "stopping" state sets both flags.
        window->scanning = state == QLatin1String("scanning") || state == QLatin1String("stopping");
        window->stopRequested = state == QLatin1String("stopping");
        window->busy = state == QLatin1String("busy");
        window->demo = state == QLatin1String("demo");
        // An address in ledTarget is all it takes to count as a running LED; no timer is started
        // here.
        if (state == QLatin1String("led"))
            window->ledTarget.ip = QStringLiteral("10.0.0.44");
        // Picks every third row, so two selected rows are 0 and 3. Rows apart from each other form
        // separate ranges, and the Rows flag selects all cells of a row, so the label is right
        // only if it counts rows. The 12 rows leave space for up to four picks.
        for (int r = 0; r < selected; ++r)
            window->table->selectionModel()->select(window->table->model()->index(r * 3, 0),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // The fields were written directly and the rows with nothing selected cause no selection
        // change, so the update has to be asked for.
        window->controls();
        for (int i = 0; i < 10; ++i) {
            const bool expected = enabled.at(i) == QLatin1Char('1');
            const bool actual = i == 3 ? window->oneDevice->isEnabled() : buttons[i]->isEnabled();
            QVERIFY2(actual == expected, qPrintable(QStringLiteral("control %1").arg(i)));
        }
        QCOMPARE(window->enButton->isEnabled(), window->ruButton->isEnabled());
        QCOMPARE(window->energyNotice->isEnabled(), window->energyButton->isEnabled());
        // Access follows only busy and scanning: unlike the password button, it stays enabled
        // while an LED is on.
        QCOMPARE(window->accessButton->isEnabled(), !window->busy && !window->scanning);
        QCOMPARE(window->ledLink->isVisibleTo(window.get()), state == QLatin1String("led"));
        if (state == QLatin1String("led"))
            QCOMPARE(window->ledLink->text(), QStringLiteral("Остановить LED • 10.0.0.44"));
        // The label counts the selection when there is one and otherwise falls back to the number
        // of rows.
        QCOMPARE(window->rowsLabel->text(),
                 selected ? QStringLiteral("Выбрано %1").arg(selected) : QStringLiteral("Строк 12"));
    }

    void controlsTexts()
    {
        set(QStringLiteral("lang"), QStringLiteral("en"));
        openDashboard(12);
        window->monitorButton = new QPushButton(window.get());
        window->poolsButton = new QPushButton(window.get());
        window->controls();
        QCOMPARE(window->monitorButton->text(), QStringLiteral("Monitor"));
        QCOMPARE(window->rowsLabel->text(), QStringLiteral("Rows 12"));
        QCOMPARE(window->poolsButton->toolTip(), QStringLiteral("Select one or more devices"));
        // Changing the interval alone does not update the button. The new text appears when the
        // selection below makes the window refresh its controls.
        window->monitor.setInterval(30000);
        window->table->selectionModel()->select(window->table->model()->index(1, 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        window->table->selectionModel()->select(window->table->model()->index(4, 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        window->table->selectionModel()->select(window->table->model()->index(7, 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // The selection change itself updates the controls.
        QCOMPARE(window->rowsLabel->text(), QStringLiteral("Selected 3"));
        QCOMPARE(window->monitorButton->text(), QStringLiteral("Every 30 s"));
    }

    // Unreadable stored credentials must lock the vault, warn the user and leave the file in
    // place.
    void lockedCredentialsAreReported()
    {
        // The damaged file has to be in the profile before open(), since the window reads it while
        // starting.
        QFile damaged(profile->path() + QStringLiteral("/credentials.dpapi"));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(QByteArray(80, 'x'));
        damaged.close();
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // The handler is set up before open() so that it is ready whenever the box appears. It
        // must close the box, or the modal loop would keep the test waiting.
        whenModal([&](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            text = box->text();
            icon = box->icon();
            box->close();
        });
        open();
        QVERIFY(window->vaultLocked);
        // vaultLocked is already set when open() returns, but the message may come later from the
        // event loop. The text stays empty until the handler has run, so it serves as the signal
        // to go on.
        QTRY_VERIFY(!text.isEmpty());
        QCOMPARE(text, QStringLiteral("Не удалось открыть сохранённые пароли. Доступен просмотр. Для замены данных "
                                      "откройте «Доступ»."));
        QCOMPARE(icon, QMessageBox::Warning);
        QVERIFY(damaged.exists());
    }

    // Values outside their range are pulled to the nearest limit: -5 becomes 0, 200000000 becomes
    // 100000000 and the price 5000000 becomes 1000000. Text that is no number, such as "abc",
    // reads as 0.
    void energySettingsAreClamped()
    {
        set(QStringLiteral("energy/dayWatts"), -5);
        set(QStringLiteral("energy/nightWatts"), 200000000);
        set(QStringLiteral("energy/dayPrice"), QStringLiteral("abc"));
        set(QStringLiteral("energy/nightPrice"), 5000000.0);
        set(QStringLiteral("energy/from"), 1500);
        set(QStringLiteral("energy/to"), 1439);
        set(QStringLiteral("energy/split"), true);
        set(QStringLiteral("energy/notify"), true);
        open();
        QCOMPARE(window->dayWatts, 0);
        QCOMPARE(window->nightWatts, 100000000);
        QCOMPARE(window->rates.dayPrice, 0.0);
        QCOMPARE(window->rates.nightPrice, 1000000.0);
        QCOMPARE(window->rates.from, 1439);
        QCOMPARE(window->rates.to, 1439);
        // The stored split is true, but from is cut from 1500 to 1439 and so equals to. The check
        // for an empty window therefore has to come after the clamping.
        QVERIFY(!window->rates.split); // the night window is empty
        QVERIFY(window->energyNotify);
    }

    void hiddenTargetsListIsKept()
    {
        // A list typed by hand into the file without quotes reads back as a list.
        QFile file(settingsFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Without quotes, QSettings splits the value at the comma into a string list, and
        // converting a list of two entries to a plain string yields an empty one. Read that way,
        // the addresses would be lost.
        file.write("[General]\ntargets=10.0.0.1, 10.0.0.2\n");
        file.close();
        open();
        QCOMPARE(Farm::targets(window->targets), QStringList({"10.0.0.1", "10.0.0.2"}));
    }

    // Two languages, two pages and two sizes make eight rows, named like "ru start 1366x768".
    void screenshots_data()
    {
        QTest::addColumn<bool>("russian");
        QTest::addColumn<bool>("setup");
        QTest::addColumn<QSize>("size");
        for (bool russian : {true, false})
            for (bool setup : {false, true})
                for (QSize size : {QSize(1366, 768), QSize(1920, 1080)})
                    QTest::addRow("%s %s %dx%d", russian ? "ru" : "en", setup ? "dashboard" : "start",
                                  size.width(), size.height())
                        << russian << setup << size;
    }

    void screenshots()
    {
        QFETCH(bool, russian);
        QFETCH(bool, setup);
        QFETCH(QSize, size);
        set(QStringLiteral("lang"), russian ? QStringLiteral("ru") : QStringLiteral("en"));
        set(QStringLiteral("setup"), setup);
        open();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->resize(size);
        QTRY_COMPARE(window->size(), size);
        // Lets pending layout and paint events finish, so the picture shows the window at its new
        // size.
        QCoreApplication::processEvents();
        const QString folder = QStringLiteral(QUILBEX_BINARY_DIR "/screenshots");
        QVERIFY(QDir().mkpath(folder));
        // Builds names such as window-start-ru-1366x768.png, one per row, so that no row
        // overwrites the picture of another.
        const QString name = QStringLiteral("%1/window-%2-%3-%4x%5.png")
                                 .arg(folder, setup ? QStringLiteral("dashboard") : QStringLiteral("start"),
                                      russian ? QStringLiteral("ru") : QStringLiteral("en"))
                                 .arg(size.width())
                                 .arg(size.height());
        const QPixmap shot = window->grab();
        // grab() returns device pixels, so this holds only at a display scale of 1.
        QCOMPARE(shot.size(), size);
        // Saved before the check for cut texts, so the picture is there to look at when that check
        // fails.
        QVERIFY(shot.save(name));

        // Every text fits in the width it was given.
        const QStringList cut = cutTexts(window.get());
        QVERIFY2(cut.isEmpty(), qPrintable(QStringLiteral("cut: ") + cut.join(QStringLiteral(", "))));
    }
};

// The Q_OBJECT class is defined in a .cpp file, so the code moc generates for it has to be
// included here, after the class.
QUILBEX_WIDGET_TEST_MAIN(TestWindow)
#include "test_window.moc"
