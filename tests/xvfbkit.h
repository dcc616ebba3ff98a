#pragma once

#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

// An X server of the test's own (Xvfb), for what the offscreen platform does not have: a
// notification area, a clipboard that another program can take.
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

// Runs this test program once more on an X server of its own (with openbox on it where it is
// installed, so that windows get their frames and titles), with only the given test functions,
// and fails the calling test when that run does not pass. Skips where there is no Xvfb.
inline void rerun(const QStringList &functions, int timeoutMs = 300000)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        QSKIP("Xvfb is needed for a real display");
    Child server;
    const QProcessEnvironment environment = start(server);
    QVERIFY2(!environment.isEmpty(), "Xvfb did not start");
    Child manager;
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (!openbox.isEmpty()) {
        manager.process.setProcessEnvironment(environment);
        manager.process.start(openbox, {QStringLiteral("--sm-disable")});
        QVERIFY(manager.process.waitForStarted(5000));
    }
    Child run;
    run.process.setProcessEnvironment(environment);
    run.process.setProcessChannelMode(QProcess::MergedChannels);
    run.process.start(QCoreApplication::applicationFilePath(), functions);
    QVERIFY(run.process.waitForFinished(timeoutMs));
    const QByteArray output = run.process.readAll();
    QVERIFY2(run.process.exitStatus() == QProcess::NormalExit && run.process.exitCode() == 0, output.right(6000).constData());
}

// True on an X server (a rerun), false offscreen.
inline bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// A screenshot's name, marked "-x11" when taken on an X server.
inline QString shotName(const QString &name)
{
    return onX11() ? name + QStringLiteral("-x11") : name;
}

// The window as the screen shows it: with the frame and title the window manager drew, where
// one did (on an X server); else the widget alone.
inline QPixmap framed(QWidget *window)
{
    QTest::qWait(200);
    const QRect frame = window->frameGeometry();
    if (onX11() && frame != window->geometry())
        return window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    return window->grab();
}

} // namespace XvfbKit
