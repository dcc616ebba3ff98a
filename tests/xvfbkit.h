#pragma once

#include "testkit.h"

#include <QApplication>
#include <QGuiApplication>
#include <QCoreApplication>
#include <QFile>
#include <QMetaMethod>
#include <QProcess>
#include <QPixmap>
#include <QProcessEnvironment>
#include <QScreen>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <cstdio>

// An X server of the test's own (Xvfb), for what the offscreen platform does not have: a
// notification area, a clipboard that another program can take, the fonts and window manager
// of a real display.
namespace XvfbKit {

// A program of the test's own, stopped with it.
struct Child {
    QProcess process;
    ~Child()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished();
        }
    }
};

// Starts Xvfb on a display it picks (listening on no network) and gives the environment of a
// Qt program on it: the xcb platform, no session bus (nothing reaches the user's desktop), and
// no leak report for the X11 client libraries' own allocations. Empty when no server came up.
inline QProcessEnvironment start(Child &server)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return {};
    server.process.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                QStringLiteral("1366x768x24")});
    QByteArray number;
    const bool told = QTest::qWaitFor(
        [&] {
            server.process.waitForReadyRead(50);
            number += server.process.readAllStandardOutput();
            return number.endsWith('\n') || server.process.state() == QProcess::NotRunning;
        },
        15000);
    number = number.trimmed();
    if (!told || number.isEmpty())
        return {};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(number));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       asan + (asan.isEmpty() ? QString() : QStringLiteral(":")) + QStringLiteral("detect_leaks=0"));
    return environment;
}

// Starts openbox on the server of environment and waits until it manages the screen; false
// when it is not installed or did not come up.
inline bool startWindowManager(Child &manager, const QProcessEnvironment &environment)
{
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    QTemporaryDir folder;
    if (openbox.isEmpty() || !folder.isValid())
        return false;
    // Openbox runs the start-up command once it manages the screen.
    const QString ready = folder.filePath(QStringLiteral("ready"));
    manager.process.setProcessEnvironment(environment);
    manager.process.start(openbox, {QStringLiteral("--sm-disable"), QStringLiteral("--startup"),
                                    QStringLiteral("touch ") + ready});
    return manager.process.waitForStarted(5000)
        && QTest::qWaitFor([&] { return QFile::exists(ready) || manager.process.state() == QProcess::NotRunning; }, 15000)
        && QFile::exists(ready);
}

// The test functions of test that take screenshots: its slots whose name holds "creenshot".
inline QStringList screenshotFunctions(const QObject &test)
{
    QStringList names;
    const QMetaObject *meta = test.metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        const QString name = QString::fromLatin1(method.name());
        if (method.methodType() == QMetaMethod::Slot && method.parameterCount() == 0
            && name.contains(QLatin1String("creenshot")) && !name.endsWith(QLatin1String("_data")))
            names << name;
    }
    return names;
}

// Runs this test program once more with the arguments given on the server of environment and
// waits up to timeoutMs; whether it finished normally, with its exit code in code and its
// output in output.
inline bool runOn(const QProcessEnvironment &environment, const QStringList &arguments, int timeoutMs, int *code,
                  QByteArray *output)
{
    Child run;
    run.process.setProcessEnvironment(environment);
    run.process.setProcessChannelMode(QProcess::MergedChannels);
    run.process.start(QCoreApplication::applicationFilePath(), arguments);
    const bool finished = run.process.waitForFinished(timeoutMs);
    *output = run.process.readAll();
    *code = run.process.exitCode();
    return finished && run.process.exitStatus() == QProcess::NormalExit;
}

// Runs test as QTest::qExec does and then, when the program was started without arguments (as
// ctest starts it), once more its screenshot functions in this same program on an X server of its own with
// openbox, so that the fonts, DPI and window decorations of a real display are checked too.
// The X run's report is passed through; its failures count with the others. Without Xvfb
// the X run is skipped with a note.
inline int execAlsoOnX(QObject *test, int argc, char **argv)
{
    int failed = QTest::qExec(test, argc, argv);
    const QStringList functions = screenshotFunctions(*test);
    if (argc > 1 || functions.isEmpty() || QGuiApplication::platformName() == QLatin1String("xcb"))
        return failed;
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        std::printf("SKIP   : screenshots on X: Xvfb is not installed\n");
        return failed;
    }
    Child server;
    const QProcessEnvironment environment = start(server);
    Child manager;
    if (environment.isEmpty()) {
        std::printf("FAIL!  : screenshots on X: Xvfb did not start\n");
        return failed + 1;
    }
    if (!startWindowManager(manager, environment))
        std::printf("SKIP   : screenshots on X: no window manager (openbox), undecorated windows\n");
    int code = 0;
    QByteArray output;
    const bool finished = runOn(environment, functions, 240000, &code, &output);
    std::printf("********* The screenshots on X (%s) *********\n%s", qPrintable(functions.join(QLatin1Char(' '))),
                output.constData());
    std::fflush(stdout);
    if (!finished) {
        std::printf("FAIL!  : screenshots on X: the run did not finish\n");
        return failed + 1;
    }
    return failed + code;
}

// The window as the screen shows it: with the frame and title the window manager drew, where
// one did (on an X server); else the widget alone.
inline QPixmap framed(QWidget *window)
{
    QTest::qWait(200);
    const QRect frame = window->frameGeometry();
    if (QGuiApplication::platformName() == QLatin1String("xcb") && frame != window->geometry())
        return window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    return window->grab();
}

// Runs this test program again on an Xvfb server of its own with the arguments given (test
// functions, or a mode of its own) and waits up to timeoutMs; its output. ok tells whether a
// server came up and the run ended normally with exit code 0.
inline QByteArray rerun(const QStringList &arguments, int timeoutMs, bool *ok)
{
    *ok = false;
    Child server;
    const QProcessEnvironment environment = start(server);
    if (environment.isEmpty())
        return QByteArrayLiteral("Xvfb did not start");
    int code = 0;
    QByteArray output;
    *ok = runOn(environment, arguments, timeoutMs, &code, &output) && code == 0;
    return output;
}

} // namespace XvfbKit

// QUILBEX_WIDGET_TEST_MAIN for widget tests whose screenshot functions run once more on an X
// server of their own (XvfbKit::execAlsoOnX).
#define QUILBEX_SCREENSHOT_TEST_MAIN(TestClass) QUILBEX_WIDGET_TEST_MAIN_WITH(TestClass, XvfbKit::execAlsoOnX)
