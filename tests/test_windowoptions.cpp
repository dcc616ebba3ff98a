// The command-line options the main window reads: this test's application is started with
// "--targets 10.0.0.1-3 --inspect 10.0.0.2 --background".
#include "testkit.h"
#include "window.h"
#include "windowtestkit.h"

#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// QObject has to stay the first base, as moc requires; WindowFixture supplies the window and the
// helpers that write settings before it opens.
class TestWindowOptions : public QObject, WindowFixture {
    Q_OBJECT

private slots:
    void init() { fresh(); }
    void cleanup() { discard(); }

    void targetsFillTheStartPage()
    {
        set(QStringLiteral("targets"), QStringLiteral("10.0.9.9"));
        open();
        QCOMPARE(window->targets, QStringLiteral("10.0.0.1-3"));
        QCOMPARE(window->addressEdit->toPlainText(), QStringLiteral("10.0.0.1-3"));
        // Only the page is filled; the saved list stays.
        QCOMPARE(window->settings.value(QStringLiteral("targets")).toString(), QStringLiteral("10.0.9.9"));
    }

    void targetsIgnoredAfterSetup()
    {
        set(QStringLiteral("setup"), true);
        set(QStringLiteral("targets"), QStringLiteral("10.0.9.9"));
        open();
        QCOMPARE(window->targets, QStringLiteral("10.0.9.9"));
    }

    void siteVisitIgnoresOptions()
    {
        QEventLoop loop;
        open(&loop);
        QVERIFY(window->targets.isEmpty());
        // The window goes before the local loop whose pointer it was given.
        window.reset();
    }

    void inspectNeedsSavedTargetAndBrand_data()
    {
        QTest::addColumn<QString>("targets");
        QTest::addColumn<bool>("brand");
        QTest::addColumn<bool>("inspected");
        QTest::newRow("saved with brand") << "10.0.0.1-5" << true << true;
        QTest::newRow("no saved brand") << "10.0.0.1-5" << false << false;
        QTest::newRow("not a target") << "10.0.0.7" << true << false;
    }

    void inspectNeedsSavedTargetAndBrand()
    {
        QFETCH(QString, targets);
        QFETCH(bool, brand);
        QFETCH(bool, inspected);
        set(QStringLiteral("setup"), true);
        set(QStringLiteral("targets"), targets);
        if (brand)
            set(QStringLiteral("inventory/10.0.0.2/brand"), QStringLiteral("Antminer"));
        open();
        // Posted: it runs once the event loop runs.
        QVERIFY(window->singleIp.isEmpty());
        QTest::qWait(20);
        QCOMPARE(window->singleIp, inspected ? QStringLiteral("10.0.0.2") : QString());
    }

    void inspectIgnoredOnStartPage()
    {
        set(QStringLiteral("targets"), QStringLiteral("10.0.0.1-5"));
        set(QStringLiteral("inventory/10.0.0.2/brand"), QStringLiteral("Antminer"));
        open();
        // The same wait as for the posted case, so a queued inspection would have run by now.
        QTest::qWait(20);
        QVERIFY(window->singleIp.isEmpty());
    }

    void backgroundNeedsActiveLink()
    {
        open();
        QVERIFY(!window->backgroundReady());
        // Even called outright, this must neither show nor minimize the window while
        // backgroundReady() is false.
        window->startBackground();
        QVERIFY(!window->isVisible());
        QVERIFY(!window->isMinimized());
    }
};

int main(int argc, char *argv[])
{
    TestKit::isolateHome();
    // QApplication keeps using these characters through the pointer vector, so both are declared
    // before it and outlive it.
    QByteArray options[] = {"--targets", "10.0.0.1-3", "--inspect", "10.0.0.2", "--background"};
    std::vector<char *> arguments{argv[0]};
    for (QByteArray &option : options)
        arguments.push_back(option.data());
    // Taken before the closing null is added: the program name and five options give 6.
    // QApplication keeps a reference to this variable.
    int count = int(arguments.size());
    arguments.push_back(nullptr);
    QApplication app(count, arguments.data());
    TestWindowOptions test;
    // Qt Test gets the real arguments, so it does not parse the window's options as its own.
    return QTest::qExec(&test, argc, argv);
}

#include "test_windowoptions.moc"
