// The operator's "Miner control" window over crafted farm data: the modes and the power step
// a miner is offered, the pools page, the review, the exact action handed to the send
// function, the checks that run again on Confirm against an update that arrived meanwhile,
// the password fields emptied on every way out, and pictures in both languages.
#include "firstrunkit.h"
#include "linkviewkit.h"
#include "testkit.h"
#include "visuals.h"
#include "windowtestkit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QtTest>

#include <memory>

using namespace LinkViewKit;

// Each test drives the real window by object name or button property. init() builds a fresh
// viewer, open() feeds it a farm and returns the control window, choose() picks the kind of
// command, and the Review and Confirm buttons carry it to the send callback, which only appends to
// `sent`. Tests then compare `sent` with the expected MAC and JSON, or require it to be empty.
// open() has to run before update(), because update() overwrites row 0 of the device list that
// open() stored. Windows go away through the event loop, so closing is awaited with QTRY_VERIFY
// instead of being checked at once.
class TestLinkControl : public QObject {
    Q_OBJECT

    std::unique_ptr<LinkViewer> viewer;
    // MAC and action of each call to the send function, in call order; init() empties it because
    // one test object serves all tests and data rows.
    QVector<std::pair<QString, QJsonObject>> sent;
    // The devices last given to the viewer. Row 0 is the one under test and row 1 stays the same
    // WhatsMiner, so an update changes nothing but row 0.
    QVector<QJsonObject> shown;

    // Replaces any viewer already there: the new one is built first, then the old one is destroyed
    // by the assignment. The QVERIFY at the end returns from this helper only, not from its
    // caller, though the failure is still recorded.
    void make(bool russian = false)
    {
        viewer = std::make_unique<LinkViewer>(
            russian, [this](const QString &mac, const QJsonObject &action) { sent.append({mac, action}); }, nullptr);
        viewer->setStyleSheet(UiKit::theme());
        viewer->resize(1366, 700);
        viewer->show();
        QVERIFY(QTest::qWaitForWindowExposed(viewer.get()));
    }

    // The farm with the device in row 0, selected, and its control window open.
    QDialog *open(const QJsonObject &device)
    {
        shown = {device, whatsMiner(7)};
        viewer->updateFarm(farm(QStringLiteral("a"), shown), true, true, false, QString());
        select(*viewer, 0);
        viewer->manage();
        // The window is awaited rather than assumed to exist when manage() returns. On a timeout
        // the result is null, which is why callers check it with QVERIFY before touching any
        // child.
        if (!QTest::qWaitFor([this] { return viewer->editor && viewer->editor->isVisible(); }))
            return nullptr;
        return viewer->editor;
    }

    // The next readings of the farm with row 0 replaced.
    void update(const QJsonObject &device, bool control = true, bool waiting = false)
    {
        shown[0] = device;
        // The farm key stays "a", so the viewer sees newer readings of the same farm. A different
        // key is a farm change, which farmChangeClosesGuide() covers.
        viewer->updateFarm(farm(QStringLiteral("a"), shown, 1798300060), true, control, waiting, QString());
    }

    // Looks a button up by a dynamic property instead of its caption, so the same call works in
    // both languages. It gives the first match, or null if no button carries the property as true.
    static QPushButton *flagged(QWidget *window, const char *property)
    {
        for (QPushButton *button : window->findChildren<QPushButton *>())
            if (button->property(property).toBool())
                return button;
        return nullptr;
    }

    // Selects by item data ("mode", "watts", "pools", "reboot"), which does not depend on the
    // language or on the position. A kind that is not offered makes findData() return -1, which
    // leaves the box with no selection, so call this only for kinds the device allows.
    static void choose(QWidget *window, const QString &kind)
    {
        auto *chooser = window->findChild<QComboBox *>(QStringLiteral("viewerAction"));
        chooser->setCurrentIndex(chooser->findData(kind));
    }

    // All rows in order, including the "Select a new mode" prompt at index 0.
    static QStringList items(const QComboBox *box)
    {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i)
            texts << box->itemText(i);
        return texts;
    }

    static QString summary(QWidget *window)
    {
        return window->findChild<QPlainTextEdit *>(QStringLiteral("viewerSummary"))->toPlainText();
    }

    // Finds the refusal text by its English opening word, so it is of use only with an English
    // viewer. isVisibleTo(window) leaves out labels on a hidden page. An empty result means that
    // no such message is displayed.
    static QString errorLine(QWidget *window)
    {
        for (QLabel *label : window->findChildren<QLabel *>())
            if (label->objectName() == QLatin1String("muted") && label->isVisibleTo(window)
                && (label->text().startsWith(QLatin1String("Enter")) || label->text().startsWith(QLatin1String("Power"))))
                return label->text();
        return {};
    }

    // Fills one pool slot, with n from 1 to 3. The box is ticked first, as a user would have to
    // do, since an unticked slot has its address field disabled.
    static void fillSlot(QWidget *window, int n, const QString &url, const QString &worker, const QString &secret)
    {
        const QString number = QString::number(n);
        window->findChild<QCheckBox *>(QStringLiteral("viewerSlot") + number)->setChecked(true);
        window->findChild<QLineEdit *>(QStringLiteral("viewerUrl") + number)->setText(url);
        window->findChild<QLineEdit *>(QStringLiteral("viewerWorker") + number)->setText(worker);
        window->findChild<QLineEdit *>(QStringLiteral("viewerSecret") + number)->setText(secret);
    }

    // The password fields of slots 1 to 3, at indexes 0 to 2. QPointer turns null when a field is
    // deleted with its window, so callers can check after closing and accept either a destroyed
    // field or an empty one.
    static QVector<QPointer<QLineEdit>> secrets(QWidget *window)
    {
        QVector<QPointer<QLineEdit>> fields;
        for (int n = 1; n <= 3; ++n)
            fields << window->findChild<QLineEdit *>(QStringLiteral("viewerSecret") + QString::number(n));
        return fields;
    }

    // A WhatsMiner with the two readings that decide which modes it is offered; apiSwitch is 1
    // when API writes are on and 0 when they are off.
    static QJsonObject whatsMinerIn(const QString &mode, int apiSwitch)
    {
        return with(with(whatsMiner(1), QStringLiteral("mode"), mode), QStringLiteral("apiSwitch"), apiSwitch);
    }

private slots:
    // Runs before every data row as well as every test. If make() fails here, Qt Test skips the
    // test body.
    void init()
    {
        sent.clear();
        make();
    }
    void cleanup() { viewer.reset(); }

    void modes_data()
    {
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QJsonValue>("mode");
        QTest::addColumn<int>("apiSwitch");
        QTest::addColumn<QStringList>("modes");
        const QString wm = QStringLiteral("WhatsMiner");
        const QString am = QStringLiteral("Antminer");
        // Expected lists are compared in order. In these rows a WhatsMiner is not offered its
        // current mode, can be stopped only with API writes on, and can be started from "Off" only
        // with them on, so here nothing is left.
        QTest::newRow("WhatsMiner off without API writes") << wm << QJsonValue(QStringLiteral("Off")) << 0 << QStringList{};
        QTest::newRow("WhatsMiner off with API writes")
            << wm << QJsonValue(QStringLiteral("Off")) << 1
            << QStringList{QStringLiteral("Low"), QStringLiteral("Normal"), QStringLiteral("High")};
        QTest::newRow("WhatsMiner normal with API writes")
            << wm << QJsonValue(QStringLiteral("Normal")) << 1
            << QStringList{QStringLiteral("Low"), QStringLiteral("High"), QStringLiteral("Off")};
        QTest::newRow("WhatsMiner normal without API writes")
            << wm << QJsonValue(QStringLiteral("Normal")) << 0 << QStringList{QStringLiteral("Low"), QStringLiteral("High")};
        // An Antminer has just two choices, running or stopped, and apiSwitch -1 does not hold
        // back the stop as 0 does for a WhatsMiner.
        QTest::newRow("Antminer normal") << am << QJsonValue(QStringLiteral("Normal")) << -1
                                         << QStringList{QStringLiteral("Off")};
        QTest::newRow("Antminer asleep") << am << QJsonValue(QStringLiteral("Sleep")) << -1
                                         << QStringList{QStringLiteral("Normal")};
        // "Off" and "Sleep" both count as stopped, so both leave only "Normal".
        QTest::newRow("Antminer off") << am << QJsonValue(QStringLiteral("Off")) << -1
                                      << QStringList{QStringLiteral("Normal")};
        // With no current mode to exclude, both choices stay on offer.
        QTest::newRow("Antminer mode not reported")
            << am << QJsonValue(QJsonValue::Undefined) << -1 << QStringList{QStringLiteral("Normal"), QStringLiteral("Off")};
    }

    void modes()
    {
        QFETCH(QString, brand);
        QFETCH(QJsonValue, mode);
        QFETCH(int, apiSwitch);
        QFETCH(QStringList, modes);
        // Starts from an Antminer even in the WhatsMiner rows and overrides brand, mode and
        // apiSwitch, so the model text stays the Antminer's and the result has to follow the
        // brand.
        const QJsonObject device =
            with(with(with(antminer(1), QStringLiteral("brand"), brand), QStringLiteral("mode"), mode),
                 QStringLiteral("apiSwitch"), apiSwitch);
        QCOMPARE(LinkViewer::modes(device), modes);
    }

    // A miner that is no WhatsMiner names "Off" "Sleep", in the chooser and as its current mode.
    void antminerModeNames()
    {
        QDialog *window = open(with(antminer(1), QStringLiteral("mode"), QStringLiteral("Off")));
        QVERIFY(window);
        auto *modes = window->findChild<QComboBox *>(QStringLiteral("viewerMode"));
        QCOMPARE(items(modes), (QStringList{QStringLiteral("Select a new mode"), QStringLiteral("Normal")}));
        bool current = false;
        // The name is looked for in the label of the current mode too, because the chooser leaves
        // the current mode out and could not show the renaming.
        for (QLabel *label : window->findChildren<QLabel *>())
            current = current || label->text() == QStringLiteral("Current   ·   Sleep");
        QVERIFY(current);
    }

    void power_data()
    {
        QTest::addColumn<QJsonObject>("device");
        QTest::addColumn<bool>("capable");
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("start");
        // The device that qualifies; the rows below each spoil or vary it in one respect, so a
        // refusal has one cause.
        const QJsonObject high = with(whatsMinerIn(QStringLiteral("High"), 1), QStringLiteral("watts"), 3250);
        // The figures fit 90 %, 99 % and 95 % of the reading: 2925, then 3217.5 cut down to 3217,
        // then 3087.5 rounded up to 3088.
        QTest::newRow("3250 W") << high << true << 2925 << 3217 << 3088;
        // The smallest reading here that still leaves a step: 99 % of 10 is 9.9, cut to 9, which
        // equals the minimum. The start value of 9.5 cannot round up to 10, as it has to stay
        // within the range.
        QTest::newRow("10 W") << with(high, QStringLiteral("watts"), 10) << true << 9 << 9 << 9;
        // The reading is rounded to a whole watt before the range is taken, so 3249.5 gives the
        // same figures as 3250.
        QTest::newRow("half a watt up") << with(high, QStringLiteral("watts"), 3249.5) << true << 2925 << 3217 << 3088;
        // 90 % is 8.1 and 99 % is 8.91, so no whole number of watts lies between them and the step
        // is not offered.
        QTest::newRow("9 W") << with(high, QStringLiteral("watts"), 9) << false << 0 << 0 << 0;
        QTest::newRow("API 2") << with(high, QStringLiteral("apiVersion"), QStringLiteral("2.0.5")) << false << 0 << 0 << 0;
        // A version must have the expected number of parts; a leading 3 is not enough.
        QTest::newRow("API of four parts") << with(high, QStringLiteral("apiVersion"), QStringLiteral("3.0.1.2")) << false
                                           << 0 << 0 << 0;
        QTest::newRow("API writes off") << with(high, QStringLiteral("apiSwitch"), 0) << false << 0 << 0 << 0;
        QTest::newRow("mining off") << with(high, QStringLiteral("mode"), QStringLiteral("Off")) << false << 0 << 0 << 0;
        QTest::newRow("Antminer") << with(with(high, QStringLiteral("brand"), QStringLiteral("Antminer")),
                                          QStringLiteral("model"), QStringLiteral("Antminer S19"))
                                  << false << 0 << 0 << 0;
    }

    // Checks the rule and the window against each other: the "watts" entry must be in the chooser
    // exactly when powerCapable() says so.
    void power()
    {
        QFETCH(QJsonObject, device);
        QFETCH(bool, capable);
        QCOMPARE(LinkViewer::powerCapable(device), capable);
        QDialog *window = open(device);
        QVERIFY(window);
        auto *chooser = window->findChild<QComboBox *>(QStringLiteral("viewerAction"));
        QCOMPARE(chooser->findData(QStringLiteral("watts")) >= 0, capable);
        // Without the capability there is no "watts" page to open, so the limit columns hold zeros
        // and are not compared.
        if (!capable)
            return;
        choose(window, QStringLiteral("watts"));
        auto *limit = window->findChild<QSpinBox *>(QStringLiteral("viewerLimit"));
        QTEST(limit->minimum(), "min");
        QTEST(limit->maximum(), "max");
        QTEST(limit->value(), "start");
    }

    void sendsPowerStep()
    {
        QDialog *window = open(with(whatsMinerIn(QStringLiteral("High"), 1), QStringLiteral("watts"), 3250));
        QVERIFY(window);
        choose(window, QStringLiteral("watts"));
        // The value must lie within 2925 to 3217 for this reading, since a QSpinBox clamps
        // anything outside its range and the summary would then show another number.
        window->findChild<QSpinBox *>(QStringLiteral("viewerLimit"))->setValue(3000);
        flagged(window, "viewReview")->click();
        QCOMPARE(summary(window), QStringLiteral("Reduce power\n\n3250 W   →   3000 W"));
        flagged(window, "viewConfirm")->click();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().first, QStringLiteral("c81f66000011"));
        // The action holds the target in watts as a number, not a percentage or a difference, and
        // comparing whole objects also rules out extra keys.
        QCOMPARE(sent.first().second, (QJsonObject{{QStringLiteral("kind"), QStringLiteral("watts")},
                                                   {QStringLiteral("watts"), 3000}}));
        QTRY_VERIFY(!viewer->editor);
    }

    // With no mode command the window starts on the pools, whose empty form is refused at once.
    void startsOnPools()
    {
        // "Off" with API writes off is the case where modes() returns an empty list, so there is
        // no mode page to start on.
        QDialog *window = open(whatsMinerIn(QStringLiteral("Off"), 0));
        QVERIFY(window);
        auto *chooser = window->findChild<QComboBox *>(QStringLiteral("viewerAction"));
        QCOMPARE(chooser->currentData().toString(), QStringLiteral("pools"));
        QCOMPARE(errorLine(window), QStringLiteral("Enter a host, port and worker for each selected pool."));
        QVERIFY(!flagged(window, "viewReview")->isEnabled());
        // The mode box is not merely hidden: it is not created when there is nothing to choose.
        QVERIFY(!window->findChild<QComboBox *>(QStringLiteral("viewerMode")));
    }

    void stoppingNeedsApiWrites()
    {
        QDialog *window = open(whatsMinerIn(QStringLiteral("Normal"), 0));
        QVERIFY(window);
        bool notice = false;
        for (QLabel *label : window->findChildren<QLabel *>())
            notice = notice || label->text() == QStringLiteral("Stopping mining requires API write access.");
        QVERIFY(notice);
        QCOMPARE(items(window->findChild<QComboBox *>(QStringLiteral("viewerMode"))),
                 (QStringList{QStringLiteral("Select a new mode"), QStringLiteral("Low"), QStringLiteral("High")}));
        // Review stays disabled although two modes are offered, because the prompt row is still
        // selected.
        QVERIFY(!flagged(window, "viewReview")->isEnabled());
    }

    void sendsPools_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("word");
        // An empty password field means that the miner keeps its present password; the review says
        // so and the action carries an empty string.
        QTest::newRow("kept") << QString() << QStringLiteral("Keep password");
        // Spaces can be part of a password, so they must arrive unchanged, while the address and
        // the worker are trimmed.
        QTest::newRow("replaced, not trimmed") << QStringLiteral("  s3cret ") << QStringLiteral("Replace password");
    }

    void sendsPools()
    {
        QFETCH(QString, password);
        QDialog *window = open(antminer(1));
        QVERIFY(window);
        choose(window, QStringLiteral("pools"));
        // Slot 2 is filled alone, with stray spaces around the address and after the worker, so
        // the test covers both trimming and slot numbering.
        fillSlot(window, 2, QStringLiteral(" stratum+tcp://pool.example.com:3333 "), QStringLiteral("farm.s19 "), password);
        QVERIFY(flagged(window, "viewReview")->isEnabled());
        QCOMPARE(errorLine(window), QString());
        // Taken before Review, because after Confirm the window and its children may already be
        // gone.
        const auto fields = secrets(window);
        flagged(window, "viewReview")->click();
        QFETCH(QString, word);
        QCOMPARE(summary(window), QStringLiteral("Pool settings\n\nPool 2   ·   stratum+tcp://pool.example.com:3333\n"
                                                 "Worker  farm.s19   ·   ")
                                      + word + QStringLiteral("\n\n"));
        // The review may say that a password will be replaced but must not show it.
        QVERIFY(!summary(window).contains(QStringLiteral("s3cret")));
        flagged(window, "viewConfirm")->click();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().first, QStringLiteral("0c2a86000011"));
        // The index is the slot's own number, counted from 1. Slot 2 stays 2 although it is the
        // only entry, and unticked slots are left out of the array.
        const QJsonObject slot{{QStringLiteral("index"), 2},
                               {QStringLiteral("url"), QStringLiteral("stratum+tcp://pool.example.com:3333")},
                               {QStringLiteral("worker"), QStringLiteral("farm.s19")},
                               {QStringLiteral("password"), password}};
        QCOMPARE(sent.first().second, (QJsonObject{{QStringLiteral("kind"), QStringLiteral("pools")},
                                                   {QStringLiteral("slots"), QJsonArray{slot}}}));
        for (const QPointer<QLineEdit> &field : fields)
            QVERIFY(!field || field->text().isEmpty());
    }

    void untickingEmptiesPassword()
    {
        QDialog *window = open(antminer(1));
        QVERIFY(window);
        choose(window, QStringLiteral("pools"));
        fillSlot(window, 1, QStringLiteral("pool.example.com:3333"), QStringLiteral("w"), QStringLiteral("secret"));
        auto *url = window->findChild<QLineEdit *>(QStringLiteral("viewerUrl1"));
        // Unticking drops just the password. The address stays in its disabled field, so ticking
        // the slot again does not mean typing it anew.
        window->findChild<QCheckBox *>(QStringLiteral("viewerSlot1"))->setChecked(false);
        QVERIFY(secrets(window).first()->text().isEmpty());
        QVERIFY(!url->isEnabled());
        QCOMPARE(url->text(), QStringLiteral("pool.example.com:3333"));

        // The second way out: closing the window with a filled slot that was never reviewed. Slot
        // 3 is used so that the field emptied above cannot satisfy the check.
        fillSlot(window, 3, QStringLiteral("pool.example.com:3333"), QStringLiteral("w"), QStringLiteral("secret"));
        const auto fields = secrets(window);
        window->close();
        QTRY_VERIFY(!viewer->editor);
        for (const QPointer<QLineEdit> &field : fields)
            QVERIFY(!field || field->text().isEmpty());
    }

    void refusedPools_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("worker");
        QTest::newRow("no port") << QStringLiteral("pool.example.com") << QStringLiteral("w");
        QTest::newRow("no worker") << QStringLiteral("pool.example.com:3333") << QString();
        QTest::newRow("loopback pool") << QStringLiteral("127.0.0.1:3333") << QStringLiteral("w");
        QTest::newRow("path") << QStringLiteral("pool.example.com:3333/x") << QStringLiteral("w");
    }

    void refusedPools()
    {
        QFETCH(QString, url);
        QFETCH(QString, worker);
        QDialog *window = open(antminer(1));
        QVERIFY(window);
        choose(window, QStringLiteral("pools"));
        // The password is left empty on purpose. sendsPools() shows that this is accepted, so the
        // refusal must come from the address or the worker.
        fillSlot(window, 1, url, worker, QString());
        QVERIFY(!flagged(window, "viewReview")->isEnabled());
        QCOMPARE(errorLine(window), QStringLiteral("Enter a host, port and worker for each selected pool."));
    }

    void sendsMode()
    {
        QDialog *window = open(antminer(1));
        QVERIFY(window);
        choose(window, QStringLiteral("mode"));
        QVERIFY(!flagged(window, "viewReview")->isEnabled());
        // Index 0 is the prompt, so 1 is the first real mode; for an Antminer running in "Normal"
        // it is the only one.
        window->findChild<QComboBox *>(QStringLiteral("viewerMode"))->setCurrentIndex(1);
        flagged(window, "viewReview")->click();
        QCOMPARE(summary(window), QStringLiteral("Working mode\n\nNormal   →   Sleep"));
        bool notice = false;
        // The warning must be visible on the review page; a label with this text on a hidden page
        // does not count.
        for (QLabel *label : window->findChildren<QLabel *>())
            notice = notice || (label->isVisibleTo(window) && label->text() == QStringLiteral("Mining will stop. The controller stays online."));
        QVERIFY(notice);
        flagged(window, "viewConfirm")->click();
        QCOMPARE(sent.size(), 1);
        // The screen says "Sleep" but the action carries "Off": the renaming is for display only
        // and must not leak into the command.
        QCOMPARE(sent.first().second, (QJsonObject{{QStringLiteral("kind"), QStringLiteral("mode")},
                                                   {QStringLiteral("mode"), QStringLiteral("Off")}}));
    }

    void enterOnReviewCancels()
    {
        QDialog *window = open(antminer(1));
        QVERIFY(window);
        choose(window, QStringLiteral("reboot"));
        flagged(window, "viewReview")->click();
        QVERIFY(flagged(window, "viewConfirm")->isVisible());
        // Cancel has the focus when the review opens, so an Enter pressed out of habit drops the
        // command instead of sending it.
        QCOMPARE(window->focusWidget(), buttonWith(window, QStringLiteral("Cancel")));
        QTest::keyClick(window->focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(!viewer->editor);
        QVERIFY(sent.isEmpty());
    }

    void backReturnsToEditing()
    {
        QDialog *window = open(antminer(1));
        QVERIFY(window);
        choose(window, QStringLiteral("reboot"));
        flagged(window, "viewReview")->click();
        buttonWith(window, QStringLiteral("Back"))->click();
        QVERIFY(!flagged(window, "viewConfirm")->isVisible());
        QVERIFY(flagged(window, "viewReview")->isVisible());
        // Page 0 of the stack is the editing page.
        QCOMPARE(window->findChild<QStackedWidget *>()->currentIndex(), 0);
    }

    // Readings that arrive between Review and Confirm: a changed miner or a lost right closes
    // the window without sending.
    void updateCloses_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("control");
        QTest::addColumn<bool>("waiting");
        QTest::newRow("firmware") << QStringLiteral("firmware") << QJsonValue(QStringLiteral("20250101")) << true << false;
        QTest::newRow("pool") << QStringLiteral("pool") << QJsonValue(QStringLiteral("other.example.com:3333")) << true
                              << false;
        QTest::newRow("worker") << QStringLiteral("worker") << QJsonValue(QStringLiteral("farm.two")) << true << false;
        QTest::newRow("mode") << QStringLiteral("mode") << QJsonValue(QStringLiteral("Sleep")) << true << false;
        QTest::newRow("address") << QStringLiteral("ip") << QJsonValue(QStringLiteral("10.0.0.99")) << true << false;
        QTest::newRow("offline") << QStringLiteral("online") << QJsonValue(false) << true << false;
        // An empty key means that the readings stay the same, so only the lost right, or the
        // pending answer in the next row, can close the window.
        QTest::newRow("control revoked") << QString() << QJsonValue() << false << false;
        QTest::newRow("answer pending") << QString() << QJsonValue() << true << true;
    }

    void updateCloses()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(bool, control);
        QFETCH(bool, waiting);
        QDialog *window = open(antminer(1));
        QVERIFY(window);
        choose(window, QStringLiteral("reboot"));
        flagged(window, "viewReview")->click();
        // Held in a QPointer because the update may delete the button with its window. If the
        // button still exists, the click below proves that even a late Confirm sends nothing.
        QPointer<QPushButton> confirm = flagged(window, "viewConfirm");
        update(key.isEmpty() ? antminer(1) : with(antminer(1), key, value), control, waiting);
        QTRY_VERIFY(!viewer->editor);
        if (confirm)
            confirm->click();
        QVERIFY(sent.isEmpty());
    }

    // A power reading that fell below the chosen limit's range returns to editing.
    void powerDroppedReturnsToEditing()
    {
        const QJsonObject device = with(whatsMinerIn(QStringLiteral("High"), 1), QStringLiteral("watts"), 3250);
        QDialog *window = open(device);
        QVERIFY(window);
        choose(window, QStringLiteral("watts"));
        // The start value is left alone, so the limit under review is 3088 W.
        flagged(window, "viewReview")->click();
        update(with(device, QStringLiteral("watts"), 2750));
        // A changed power reading alone does not close the window, unlike the changes in
        // updateCloses(); the limit is checked again on Confirm. At 2750 W the range ends at 2722,
        // so 3088 is refused and nothing is sent.
        QVERIFY(viewer->editor);
        flagged(window, "viewConfirm")->click();
        QVERIFY(sent.isEmpty());
        QVERIFY(viewer->editor && window->isVisible());
        QCOMPARE(window->findChild<QStackedWidget *>()->currentIndex(), 0);
        QCOMPARE(errorLine(window), QStringLiteral("Power changed. Reopen the controls."));

        // A step that is no longer allowed at all ends the window.
        flagged(window, "viewReview")->click();
        // Built from the first reading of 3250 W, so the limit would fit again and the API version
        // is the only reason left to close.
        update(with(device, QStringLiteral("apiVersion"), QStringLiteral("2.0.5")));
        QTRY_VERIFY(!viewer->editor);
        QVERIFY(sent.isEmpty());
    }

    // A farm change closes the window together with an open pool-settings guide.
    void farmChangeClosesGuide()
    {
        QDialog *window = open(antminer(1));
        QVERIFY(window);
        choose(window, QStringLiteral("pools"));
        QPointer<QDialog> guide;
        bool closedWhileOpen = false;
        QTimer poll;
        poll.setInterval(5);
        // The click below is expected to stay inside the guide's own event loop until the guide
        // closes, so only a timer can act while it is open. If the click returned at once, the
        // poll would be stopped before it fired and closedWhileOpen would stay false.
        connect(&poll, &QTimer::timeout, this, [&] {
            if (!guide)
                guide = window->findChild<QDialog *>(QStringLiteral("poolGuideDialog"));
            if (guide && guide->isVisible() && !closedWhileOpen) {
                // Set before the update so that later ticks do not change the farm a second time.
                closedWhileOpen = true;
                // The same miner under farm key "b": with equal readings, the change of farm is
                // the only reason to close.
                viewer->updateFarm(farm(QStringLiteral("b"), {antminer(1)}), true, true, false, QString());
            }
        });
        poll.start();
        for (QPushButton *button : window->findChildren<QPushButton *>())
            if (button->property("poolGuide").toBool())
                button->click();
        poll.stop();
        QVERIFY(closedWhileOpen);
        QTRY_VERIFY(!viewer->editor);
    }

    void pictures_data()
    {
        QTest::addColumn<bool>("russian");
        QTest::newRow("en") << false;
        QTest::newRow("ru") << true;
    }

    void pictures()
    {
        QFETCH(bool, russian);
        // Replaces the English viewer from init() with one in the row's language.
        make(russian);
        // "High" with API writes on and 3250 W makes the mode, power and pools pages all available
        // on one device.
        QDialog *window = open(with(whatsMinerIn(QStringLiteral("High"), 1), QStringLiteral("watts"), 3250));
        QVERIFY(window);
        choose(window, QStringLiteral("pools"));
        fillSlot(window, 1, QStringLiteral("pool.example.com:3333"), QStringLiteral("farm.s19"), QStringLiteral("x"));
        // Checked before each picture: the list of labels whose text is cut off must be empty,
        // which matters where one language needs more room than the other.
        QCOMPARE(cutLabels(window), QStringList());
        QVERIFY(saveScreenshot(window, QStringLiteral("link-control-pools"), russian));
        choose(window, QStringLiteral("mode"));
        QCOMPARE(cutLabels(window), QStringList());
        QVERIFY(saveScreenshot(window, QStringLiteral("link-control-mode"), russian));
        choose(window, QStringLiteral("watts"));
        QCOMPARE(cutLabels(window), QStringList());
        QVERIFY(saveScreenshot(window, QStringLiteral("link-control-power"), russian));
        // Goes back to the pools filled in above; the review picture relies on slot 1 keeping its
        // entries while the other pages were shown.
        choose(window, QStringLiteral("pools"));
        flagged(window, "viewReview")->click();
        QCOMPARE(cutLabels(window), QStringList());
        QVERIFY(saveScreenshot(window, QStringLiteral("link-control-review"), russian));
    }
};

QUILBEX_WIDGET_TEST_MAIN(TestLinkControl)
#include "test_linkcontrol.moc"
