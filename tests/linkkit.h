#pragma once

#include "dataprotect.h"
#include "fakereader.h"
#include "linkdata.h"
#include "linkhub.h"
#include "linkwire.h"
#include "testkit.h"
#include "windowtestkit.h"

#include <QDir>
#include <QDirIterator>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

// Farm-link tests: an in-memory stand-in for the relay, windows ready to share or to watch,
// and a hub clock the test moves by hand.
namespace LinkKit {

inline const QString origin = QStringLiteral("http://127.0.0.1:9");

// Keeps the latest message per secret and direction and hands each side the other's, as the
// relay does with sealed frames (delivery removes nothing).
struct Relay {
    QMutex lock;
    QMap<QPair<QByteArray, bool>, QJsonObject> latest;
    int exchanges = 0;
    QString failure;                // when set, every exchange fails with this code
    std::unique_ptr<QSemaphore> gate; // when set, every exchange waits for one release
};

inline Relay &relay()
{
    static Relay shared;
    return shared;
}

inline void resetRelay()
{
    Relay &r = relay();
    QMutexLocker locker(&r.lock);
    r.latest.clear();
    r.exchanges = 0;
    r.failure.clear();
    r.gate.reset();
}

inline LinkWire::Result exchange(const QString &, const QByteArray &secret, bool site, const QJsonObject &message)
{
    Relay &r = relay();
    QSemaphore *gate = nullptr;
    {
        QMutexLocker locker(&r.lock);
        gate = r.gate.get();
    }
    if (gate)
        gate->acquire();
    QMutexLocker locker(&r.lock);
    ++r.exchanges;
    LinkWire::Result result;
    if (!r.failure.isEmpty()) {
        result.error = r.failure;
        return result;
    }
    r.latest.insert({secret, site}, message);
    result.ok = true;
    result.data = r.latest.value({secret, !site});
    return result;
}

// The three miners of the shared farm.
inline QVector<Device> farm()
{
    return {FakeReader::miner(QStringLiteral("10.77.0.1"), QStringLiteral("a0b1c2d3e401")),
            FakeReader::miner(QStringLiteral("10.77.0.2"), QStringLiteral("a0b1c2d3e402")),
            FakeReader::miner(QStringLiteral("10.77.0.3"), QStringLiteral("a0b1c2d3e403"), QStringLiteral("WhatsMiner"),
                              QStringLiteral("M50S"))};
}

// Installs a keyring in a temporary folder of the test's own, so no key lands in the user's
// home; false when the folder cannot be made.
inline bool ownKeyring()
{
    static QTemporaryDir folder;
    if (!folder.isValid())
        return false;
    DataProtect::setKeyring({folder.filePath(QStringLiteral("keys")),
                             {static_cast<uint>(::geteuid()), QByteArrayLiteral("link test machine")}});
    return true;
}

// One PC: a profile folder and its window, in English, the farm set up.
struct Pc {
    WindowFixture fixture;
    LinkHub *hub = nullptr;
    qint64 clock = 0;       // the hub clock while frozen
    bool frozen = false;
    LinkHub::Transport transport = &exchange; // the stand-in relay unless a test sets another
    qint64 seconds = 0;      // the Unix time while frozen (0: the real time)
    QStringList alerts;      // every alert the hub raised

    void prepare()
    {
        fixture.fresh();
        fixture.set(QStringLiteral("setup"), true);
        fixture.set(QStringLiteral("lang"), QStringLiteral("en"));
        fixture.set(QStringLiteral("targets"), QStringLiteral("10.77.0.1-10.77.0.3"));
    }

    // Opens (or reopens) the window on the same profile.
    void open()
    {
        fixture.window.reset();
        fixture.open();
        Window &w = *fixture.window;
        w.readDevice = &FakeReader::read;
        hub = w.hub;
        hub->transport = transport;
        hub->alerted = [this](const QString &text) { alerts << text; };
        if (frozen)
            freeze(clock);
        if (seconds)
            freezeSeconds(seconds);
    }

    // The hub's Unix time stands at the given second until moved.
    void freezeSeconds(qint64 at)
    {
        seconds = at;
        hub->secondsSource = [this] { return seconds; };
    }

    // The hub clock stands at ms until moved.
    void freeze(qint64 ms)
    {
        frozen = true;
        clock = ms;
        hub->clockSource = [this] { return clock; };
    }

    Window &window() { return *fixture.window; }

    // One completed scan of the farm through the fake reader.
    bool scan()
    {
        window().scanStart(QStringList());
        return QTest::qWaitFor([this] { return !window().scanning; }, 10000) && window().lastScan.isValid();
    }

    QString path(const QString &relative = QString()) const
    {
        return relative.isEmpty() ? fixture.profile->path() : fixture.profile->path() + QLatin1Char('/') + relative;
    }

    // Waits until no exchange of the hub's channels runs.
    bool settle()
    {
        return QTest::qWaitFor(
            [this] {
                const auto idle = [](const LinkHub::Link &c) { return !c || !c->busy; };
                if (!idle(hub->pending) || !idle(hub->site))
                    return false;
                for (const auto &farm : qAsConst(hub->watched))
                    if (!idle(farm))
                        return false;
                return true;
            },
            5000);
    }

    void discard()
    {
        hub = nullptr;
        fixture.discard();
    }
};

// A stand-in for the command executor that counts its calls and answers as told.
struct Executor {
    QMutex lock;
    int calls = 0;
    QVector<LinkCommands::Request> requests;
    QJsonObject reply;
    std::unique_ptr<QSemaphore> gate; // when set, every call waits for one release
};

inline Executor &executor()
{
    static Executor shared;
    return shared;
}

inline void resetExecutor()
{
    Executor &e = executor();
    QMutexLocker locker(&e.lock);
    e.calls = 0;
    e.requests.clear();
    e.reply = {{QStringLiteral("ok"), true}, {QStringLiteral("ru"), QStringLiteral("Перезагрузка отправлена.")},
               {QStringLiteral("en"), QStringLiteral("Reboot sent.")}};
    e.gate.reset();
}

inline int executed()
{
    QMutexLocker locker(&executor().lock);
    return executor().calls;
}

inline QJsonObject countingExecutor(const LinkCommands::Request &request)
{
    Executor &e = executor();
    QSemaphore *gate = nullptr;
    {
        QMutexLocker locker(&e.lock);
        gate = e.gate.get();
    }
    if (gate)
        gate->acquire();
    QMutexLocker locker(&e.lock);
    ++e.calls;
    e.requests << request;
    return e.reply;
}

// A paired site link of the miners (by default the whole farm) put straight into the hub,
// without a pairing.
inline LinkHub::Link shareDirectly(LinkHub &hub, bool control, const QVector<Device> &miners = farm())
{
    auto link = std::make_shared<LinkHub::Channel>();
    link->id = LinkData::randomId();
    link->name = QStringLiteral("North barn");
    link->url = origin;
    link->host = true;
    link->paired = true;
    link->seen = true;
    link->control = control;
    link->key = QByteArray(32, '\x44');
    for (const Device &device : miners)
        link->scope << LinkData::bare(device);
    hub.site = link;
    return link;
}

// Serves the farm through the fake reader.
inline void serveFarm()
{
    FakeReader::reset();
    for (const Device &device : farm())
        FakeReader::answer(device.ip, {device});
}

// Every file under folder whose bytes contain one of the needles.
inline QStringList filesHolding(const QString &folder, const QList<QByteArray> &needles)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QByteArray bytes = TestKit::readFile(file);
        for (const QByteArray &needle : needles)
            if (!needle.isEmpty() && bytes.contains(needle))
                found << file;
    }
    return found;
}

// The forms a secret could be written in: raw, hex (both cases), base64 and the code.
inline QList<QByteArray> forms(const QByteArray &secret)
{
    return {secret, secret.toHex(), secret.toHex().toUpper(), secret.toBase64(),
            secret.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals),
            LinkWire::code(secret).toLatin1()};
}

// A site PC and an operator PC on fresh profiles, over the stand-in relay, the farm served.
struct TwoPcs {
    Pc sitePc;
    Pc operatorPc;

    LinkHub &site() { return *sitePc.hub; }
    LinkHub &watcher() { return *operatorPc.hub; }

    void openPcs()
    {
        resetRelay();
        serveFarm();
        sitePc = Pc();
        operatorPc = Pc();
        sitePc.prepare();
        operatorPc.prepare();
        sitePc.open();
        operatorPc.open();
    }

    void closePcs()
    {
        sitePc.discard();
        operatorPc.discard();
        resetRelay();
    }
};

} // namespace LinkKit
