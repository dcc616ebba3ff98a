#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>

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
    Child run;
    run.process.setProcessEnvironment(environment);
    run.process.setProcessChannelMode(QProcess::MergedChannels);
    run.process.start(QCoreApplication::applicationFilePath(), arguments);
    const bool ended = run.process.waitForFinished(timeoutMs);
    const QByteArray output = run.process.readAll();
    *ok = ended && run.process.exitStatus() == QProcess::NormalExit && run.process.exitCode() == 0;
    return output;
}

} // namespace XvfbKit
