#pragma once

#include <QDir>
#include <QProcess>
#include <QString>

// The project's relay as a program of its own, plain HTTP on 127.0.0.1 on a port it picks.
struct RelayProcess {
    QProcess process;
    QString origin; // "http://127.0.0.1:PORT" once listening

    bool start()
    {
        process.start(QDir(QStringLiteral(QUILBEX_BINARY_DIR)).filePath(QStringLiteral("relay/quilbex-relay")),
                      {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
        while (process.waitForReadyRead(10000)) {
            while (process.canReadLine()) {
                const QByteArray line = process.readLine().trimmed();
                if (line.startsWith("listening http://127.0.0.1:")) {
                    origin = QString::fromLatin1(line.mid(10));
                    return true;
                }
            }
        }
        return false;
    }

    ~RelayProcess()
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
