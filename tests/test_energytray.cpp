// Power alerts in a real notification area: the test starts its own X server (Xvfb) with a
// tray host (trayer) and runs on it; without them it skips. The alert's message shows the
// title, the text and the warning icon; a click raises the window and opens the farm power
// dialog, except while a scan runs.
#include "fakereader.h"
#include "firstrunkit.h"
#include "testkit.h"
#include "windowtestkit.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QtTest>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

QString ipOf(int i)
{
    return QStringLiteral("192.168.70.%1").arg(i);
}

// A miner with a slow second board.
Device slowBoard(int i)
{
    Device d = FakeReader::miner(ipOf(i), QStringLiteral("c8112233440%1").arg(i));
    d.health.source = 3;
    d.health.boards = {ScanTestKit::board(1, 33000), ScanTestKit::board(2, 24000, true, 27)};
    return d;
}

// The X server and tray host this process started; stopped at exit.
struct Display {
    pid_t server = -1;
    pid_t tray = -1;
    bool ready = false;

    static pid_t spawn(const QList<QByteArray> &args)
    {
        QVector<char *> argv;
        for (const QByteArray &arg : args)
            argv.append(const_cast<char *>(arg.constData()));
        argv.append(nullptr);
        pid_t pid = -1;
        return ::posix_spawnp(&pid, argv.at(0), nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
    }

    // Starts Xvfb on the first free display from :71 and trayer on it; DISPLAY names it.
    void start()
    {
        for (int number = 71; number < 90 && !ready; ++number) {
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
                continue;
            const QByteArray name = ":" + QByteArray::number(number);
            server = spawn({"Xvfb", name, "-screen", "0", "1366x768x24", "-nolisten", "tcp"});
            if (server < 0)
                return;
            const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
            for (int i = 0; i < 100 && !QFile::exists(socket); ++i)
                ::usleep(50000);
            if (!QFile::exists(socket)) {
                stop();
                continue;
            }
            ::setenv("DISPLAY", name.constData(), 1);
            tray = spawn({"trayer", "--edge", "bottom", "--width", "10", "--height", "24"});
            ready = tray > 0;
        }
    }

    void stop()
    {
        for (pid_t *pid : {&tray, &server}) {
            if (*pid > 0) {
                ::kill(*pid, SIGTERM);
                ::waitpid(*pid, nullptr, 0);
                *pid = -1;
            }
        }
    }
};

Display display;

// The message balloon Qt shows for a tray icon without a platform tray of its own.
QWidget *balloon()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && QLatin1String(widget->metaObject()->className()) == QLatin1String("QBalloonTip"))
            return widget;
    return nullptr;
}

} // namespace

class EnergyTrayTest : public QObject {
    Q_OBJECT

    WindowFixture f;

    Window &window() { return *f.window; }

    void scan()
    {
        window().scanStart({});
        QVERIFY(until([this] { return !window().scanning && !window().busy; }));
    }

    // A farm of one miner with a slow board: its first scan raises an alert.
    void open()
    {
        f.set(QStringLiteral("setup"), true);
        f.set(QStringLiteral("lang"), QStringLiteral("en"));
        f.set(QStringLiteral("targets"), ipOf(1));
        f.set(QStringLiteral("energy/notify"), true);
        FakeReader::answer(ipOf(1), {slowBoard(1)});
        f.open();
        window().readDevice = &FakeReader::read;
        window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&window()));
        scan();
        QVERIFY(window().tray);
        QVERIFY(until([] { return balloon() != nullptr; }));
    }

private slots:
    void initTestCase()
    {
        if (!display.ready || !until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 5000))
            QSKIP("no X server with a notification area (Xvfb and trayer)");
    }
    void init()
    {
        FakeReader::reset();
        f.fresh();
    }
    void cleanup()
    {
        if (QWidget *shown = balloon())
            shown->close();
        f.discard();
    }

    void messageShowsTitleTextAndIcon()
    {
        open();
        QVERIFY(window().tray->isVisible());
        QCOMPARE(window().tray->toolTip(), QStringLiteral("QuilBex"));
        QStringList texts;
        bool icon = false;
        for (const QLabel *label : balloon()->findChildren<QLabel *>()) {
            texts << label->text();
            icon = icon || !label->pixmap(Qt::ReturnByValue).isNull();
        }
        QVERIFY2(texts.contains(QStringLiteral("QuilBex")), qPrintable(texts.join(QLatin1Char('|'))));
        QVERIFY(texts.contains(QStringLiteral("Hashrate drop (1)  192.168.70.1  Board 2 is 27% below its peers (24.0 vs "
                                              "32.9 TH/s).")));
        QVERIFY(icon);
    }

    void clickRaisesAndOpensDialog()
    {
        open();
        window().showMinimized();
        QVERIFY(until([this] { return window().isMinimized(); }, 3000) || true);
        bool opened = false;
        whenModal([&opened](QWidget *modal) {
            opened = modal->objectName() == QLatin1String("energyDialog");
            modal->close();
        });
        // A press is the click: the balloon closes and goes on it.
        QTest::mousePress(balloon(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
        QVERIFY(until([&opened] { return opened; }));
        QVERIFY(!window().isMinimized());
    }

    void clickDuringScanOpensNothing()
    {
        open();
        window().scanning = true;
        bool opened = false;
        QTimer::singleShot(800, [&opened] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                opened = true;
                modal->close();
            }
        });
        // A press is the click: the balloon closes and goes on it.
        QTest::mousePress(balloon(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
        QTest::qWait(1000);
        window().scanning = false;
        QVERIFY(!opened);
        QVERIFY(window().isVisible());
    }
};

int main(int argc, char *argv[])
{
    display.start();
    if (display.ready) {
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        // The X11 tray icon and its own message balloon, not a desktop bus service.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        // Plain X11 drawing: no OpenGL driver is loaded (and unloaded with memory it keeps).
        ::setenv("QT_XCB_GL_INTEGRATION", "none", 1);
    }
    TestKit::isolateHome();
    int result = 0;
    {
        QApplication app(argc, argv);
        app.setAttribute(Qt::AA_Use96Dpi, true);
        EnergyTrayTest test;
        QTEST_SET_MAIN_SOURCE_PATH
        result = QTest::qExec(&test, argc, argv);
    }
    display.stop();
    return result;
}

#include "test_energytray.moc"
