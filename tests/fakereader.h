#pragma once

#include "core.h"
#include "vault.h"

#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QString>
#include <QThread>
#include <QVector>

#include <memory>

// A scripted stand-in for the telemetry read, installed as the window's read function: each
// address answers with its queue of readings (the last one repeats; none = bare offline
// reading), and every call is logged with what the scan handed it.
namespace FakeReader {

struct Call {
    QString ip;
    QString login; // WhatsMiner login user
    QString web;   // web login user
    int profiles = 0;
    QString mac;
    QString brand;
};

struct State {
    QMutex lock;
    QMap<QString, QVector<Device>> replies;
    QVector<Call> calls;
    int inFlight = 0;
    int peak = 0;
    int delayMs = 0;
    std::unique_ptr<QSemaphore> gate; // when set, every read waits for one release
};

inline State &state()
{
    static State shared;
    return shared;
}

inline void reset()
{
    State &s = state();
    QMutexLocker locker(&s.lock);
    s.replies.clear();
    s.calls.clear();
    s.inFlight = 0;
    s.peak = 0;
    s.delayMs = 0;
    s.gate.reset();
}

// An online reading of a miner.
inline Device miner(const QString &ip, const QString &mac, const QString &brand = QStringLiteral("Antminer"),
                    const QString &model = QStringLiteral("Antminer S19"), double rate = 100)
{
    Device d;
    d.ip = ip;
    d.mac = mac;
    d.brand = brand;
    d.model = model;
    d.online = true;
    d.rate = rate;
    d.rateAverage = rate;
    d.watts = 3250;
    d.uptime = 3600;
    d.mode = QStringLiteral("Normal");
    return d;
}

inline void answer(const QString &ip, const QVector<Device> &queue)
{
    State &s = state();
    QMutexLocker locker(&s.lock);
    s.replies.insert(ip, queue);
}

inline QVector<Call> calls(const QString &ip)
{
    State &s = state();
    QMutexLocker locker(&s.lock);
    QVector<Call> out;
    for (const Call &call : qAsConst(s.calls))
        if (call.ip == ip)
            out << call;
    return out;
}

inline Device read(const QString &ip, const Login &login, const Login &web, const QMap<QString, Login> &profiles,
                   const QString &mac, const QString &brand)
{
    State &s = state();
    Device reading;
    reading.ip = ip;
    int delay = 0;
    QSemaphore *gate = nullptr;
    {
        QMutexLocker locker(&s.lock);
        s.calls << Call{ip, login.user, web.user, profiles.size(), mac, brand};
        s.peak = qMax(s.peak, ++s.inFlight);
        QVector<Device> &queue = s.replies[ip];
        if (!queue.isEmpty())
            reading = queue.size() > 1 ? queue.takeFirst() : queue.first();
        delay = s.delayMs;
        gate = s.gate.get();
    }
    if (gate)
        gate->acquire();
    if (delay > 0)
        QThread::msleep(static_cast<unsigned long>(delay));
    QMutexLocker locker(&s.lock);
    --s.inFlight;
    return reading;
}

} // namespace FakeReader
