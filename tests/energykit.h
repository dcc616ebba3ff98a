#pragma once

// A farm of WhatsMiners for the power-limit automation's window tests: readings the scripted
// reader gives, and a stand-in for the power-limit command that logs every call.
#include "fakereader.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <QString>
#include <QVector>

namespace EnergyKit {

// A WhatsMiner reading that the automation may reduce.
inline Device whatsMiner(const QString &ip, const QString &mac, double watts = 3400)
{
    Device d = FakeReader::miner(ip, mac, QStringLiteral("WhatsMiner"), QStringLiteral("WhatsMiner M50S"), 100);
    d.watts = watts;
    d.firmware = QStringLiteral("20240101.1");
    d.apiVersion = QStringLiteral("3.0.1");
    d.apiSwitch = 1;
    d.uptime = 7200;
    return d;
}

// One call of the stand-in command, with the "energy/last/" values the settings file held
// on disk while it ran.
struct Command {
    QString ip;
    QString user;
    int target = 0;
    int reference = 0;
    QString start;
    QString last;
    QString mode;
};

struct Commands {
    QMutex lock;
    QVector<Command> calls;
    int result = 0;
    QString settingsFile;
};

inline Commands &commands()
{
    static Commands shared;
    return shared;
}

inline void reset(const QString &settingsFile)
{
    Commands &c = commands();
    QMutexLocker locker(&c.lock);
    c.calls.clear();
    c.result = 0;
    c.settingsFile = settingsFile;
}

inline QVector<Command> calls()
{
    Commands &c = commands();
    QMutexLocker locker(&c.lock);
    return c.calls;
}

// Has the signature of Window::reduceWatts.
inline int reduce(const Device &device, const Login &login, int target, int reference)
{
    Commands &c = commands();
    QMutexLocker locker(&c.lock);
    QSettings disk(c.settingsFile, QSettings::IniFormat);
    const QString prefix = QStringLiteral("energy/last/") + device.mac + QLatin1Char('/');
    c.calls << Command{device.ip,
                       login.user,
                       target,
                       reference,
                       disk.value(prefix + QStringLiteral("start")).toString(),
                       disk.value(prefix + QStringLiteral("target")).toString(),
                       disk.value(prefix + QStringLiteral("mode")).toString()};
    return c.result;
}

} // namespace EnergyKit
