// The pool-settings guide: its link, the dialog each click opens, its size on the screen, and
// pictures of it over the window in both languages.
#include "firstrunkit.h"
#include "poolguide.h"
#include "testkit.h"
#include "windowtestkit.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QtTest>

class TestPoolGuide : public QObject {
    Q_OBJECT

private:
    WindowFixture f;

    // The settings are written before f.open(), so the window starts in the wanted language.
    void open(bool russian)
    {
        f.set(QStringLiteral("setup"), true);
        f.set(QStringLiteral("lang"), russian ? QStringLiteral("ru") : QStringLiteral("en"));
        f.open();
        f.window->show();
        f.window->resize(1366, 768);
        // Resizing and exposing a window are asynchronous on many platforms, so both are waited
        // for before a dialog is opened over it.
        QTRY_COMPARE(f.window->size(), QSize(1366, 768));
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    }

    // What the next guide showed when the button was clicked, and how it was closed.
    struct Seen {
        QString title;
        QString heading;
        QSize size;
        // These pointers are for comparing. dialog must not be followed later, since the tests
        // expect the dialog to be gone once click() returns.
        QWidget *parent = nullptr;
        QDialog *dialog = nullptr;
        QStringList cut;
        bool shot = false;
    };

    static Seen click(QPushButton *button, bool viaGotIt, const QString &screenshot = QString(), bool russian = false)
    {
        Seen seen;
        // Set up before the click, because the click is expected to return only after the dialog
        // closes. The callback fills seen by reference, so it has to be done before this function
        // returns.
        whenModal([&](QWidget *modal) {
            auto *dialog = qobject_cast<QDialog *>(modal);
            seen.dialog = dialog;
            seen.title = modal->windowTitle();
            seen.size = modal->size();
            seen.parent = modal->parentWidget();
            if (const auto *heading = modal->findChild<QLabel *>(QStringLiteral("heading")))
                seen.heading = heading->text();
            seen.cut = cutLabels(modal);
            if (!screenshot.isEmpty())
                seen.shot = saveScreenshot(modal, screenshot, russian);
            // Closes a modal of another kind so the click can return; dialog then stays null for
            // the caller to check. The comma with void() gives this return the same type as the
            // lambda's other paths.
            if (!dialog)
                return modal->close(), void();
            if (viaGotIt)
                buttonWith(modal, russian ? QStringLiteral("Понятно") : QStringLiteral("Got it"))->click();
            else
                dialog->close();
        });
        button->click();
        return seen;
    }

private slots:
    void init() { f.fresh(); }
    void cleanup() { f.discard(); }

    void size_data()
    {
        QTest::addColumn<QSize>("available");
        QTest::addColumn<QSize>("size");
        // The rows fit a width of at most 590 and 40 less than available, and a height of at most
        // 552 and 54 less than available: 600 x 500 gives 560 x 446, and 800 x 600 gives 590 x
        // 546.
        QTest::newRow("laptop") << QSize(1366, 728) << QSize(590, 552);
        QTest::newRow("small screen") << QSize(600, 500) << QSize(560, 446);
        QTest::newRow("offscreen") << QSize(800, 600) << QSize(590, 546);
    }
    void size()
    {
        QFETCH(QSize, available);
        QFETCH(QSize, size);
        QCOMPARE(PhonePool::guideSize(available), size);
    }

    void link()
    {
        QWidget parent;
        QPushButton *en = PhonePool::guide(false, &parent);
        QPushButton *ru = PhonePool::guide(true, &parent);
        QCOMPARE(en->parent(), &parent);
        QCOMPARE(en->text(), QStringLiteral("Where do I find pool settings?"));
        QCOMPARE(ru->text(), QStringLiteral("Где взять данные пула?"));
        QCOMPARE(en->objectName(), QStringLiteral("link"));
        QVERIFY(en->property("poolGuide").toBool());
        QVERIFY(en->icon().isNull());
    }

    // The dialog follows the button's language, not the window's, and sits on the window.
    void russianButtonInAnEnglishWindow()
    {
        open(false);
        // The button sits in a child widget, so finding the window itself as the dialog's parent
        // shows that the top-level window is used and not the button's direct parent.
        auto *holder = new QWidget(f.window.get());
        QPushButton *button = PhonePool::guide(true, holder);
        const Seen seen = click(button, true, QString(), true);
        QCOMPARE(seen.title, QStringLiteral("Где взять данные пула?"));
        QCOMPARE(seen.heading, seen.title);
        QCOMPARE(seen.parent, f.window.get());
        QCOMPARE(seen.size, PhonePool::guideSize(button->screen()->availableGeometry().size()));
        // Looked up among the window's children, so a dialog that was hidden but not deleted is
        // caught too.
        QVERIFY(f.window->findChildren<QDialog *>(QStringLiteral("poolGuideDialog")).isEmpty());
    }

    // Each click builds a new dialog; closing it either way leaves nothing behind.
    void everyClickANewDialog()
    {
        open(false);
        QPushButton *button = PhonePool::guide(false, f.window.get());
        // Closed with close() here and with Got it for the second. The two addresses are not
        // compared, as a new dialog may be allocated where the old one was.
        const Seen first = click(button, false);
        QVERIFY(first.dialog);
        QCOMPARE(first.title, QStringLiteral("Where do I find pool settings?"));
        const Seen second = click(button, true);
        QVERIFY(second.dialog);
        QCOMPARE(second.title, first.title);
        QVERIFY(f.window->findChildren<QDialog *>(QStringLiteral("poolGuideDialog")).isEmpty());
        QVERIFY(f.window->isVisible());
    }

    void screenshots_data() { languageRows(); }
    void screenshots()
    {
        QFETCH(bool, russian);
        open(russian);
        QPushButton *button = PhonePool::guide(russian, f.window.get());
        // The picture is taken inside the callback, while the dialog is still open; seen carries
        // its result and the labels that came out cut.
        const Seen seen = click(button, true, QStringLiteral("pool-guide"), russian);
        QVERIFY(seen.shot);
        QVERIFY2(seen.cut.isEmpty(), qPrintable(seen.cut.join(QStringLiteral(", "))));
    }
};

QUILBEX_WIDGET_TEST_MAIN(TestPoolGuide)
#include "test_poolguide.moc"
