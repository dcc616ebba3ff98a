/*
 * Gives tests a private home, file and fixture bytes, inline JSON, loopback addresses and a leak
 * check. Both home helpers work from one table of XDG variables: isolateHome() gets its values
 * from homeEnvironment() and writes them into this process, while a child process can take the
 * returned environment as it is. object() and array() share one parser that fails the running
 * test. addMiner() draws on loopbackAddress(), whose record of addresses handed out lasts as long
 * as the process.
 */
#include "testkit.h"

#include "simulator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QJsonDocument>
#include <QTest>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpServer>

#if defined(__SANITIZE_ADDRESS__)
#define QUILBEX_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILBEX_LEAK_CHECK 1
#endif
#endif
#ifdef QUILBEX_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace TestKit {

QString fixturesDir()
{
#ifdef QUILBEX_FIXTURES
    const QDir dir(QStringLiteral(QUILBEX_FIXTURES));
    return dir.exists() ? dir.absolutePath() : QString();
#else
    return {};
#endif
}

namespace {

const char *const homeVariables[][2] = {{"XDG_DATA_HOME", "/.local/share"},
                                        {"XDG_CONFIG_HOME", "/.config"},
                                        {"XDG_CACHE_HOME", "/.cache"},
                                        {"XDG_RUNTIME_DIR", "/.runtime"}};

} // namespace

QString isolateHome()
{
    // Static, so the folder is made on the first call, later calls return the same one, and its
    // destructor removes it at exit.
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/quilbex-home-XXXXXX"));
    const QProcessEnvironment environment = homeEnvironment(home.path());
    qputenv("HOME", home.path().toLocal8Bit());
    for (const auto &variable : homeVariables)
        qputenv(variable[0], environment.value(QLatin1String(variable[0])).toLocal8Bit());
    return home.path();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QProcessEnvironment homeEnvironment(const QString &home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    for (const auto &variable : homeVariables) {
        const QString path = home + QLatin1String(variable[1]);
        QDir().mkpath(path);
        environment.insert(QLatin1String(variable[0]), path);
    }
    // mkpath() leaves the mode to the umask, but a runtime folder has to belong to its owner alone
    // (0700).
    QFile::setPermissions(home + QStringLiteral("/.runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return environment;
}

namespace {

QJsonDocument parsed(const char *json)
{
    QJsonParseError error{};
    // {'a':1} becomes {"a":1}. The swap also hits quotes inside strings, so a text cannot contain
    // an apostrophe.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json).replace('\'', '"'), &error);
    // qFail() records the failure but does not leave the test function; the caller goes on with an
    // empty object or array.
    if (error.error != QJsonParseError::NoError)
        QTest::qFail(qPrintable(QStringLiteral("bad JSON in test: ") + error.errorString()), __FILE__, __LINE__);
    return doc;
}
} // namespace

QJsonObject object(const char *json)
{
    return parsed(json).object();
}

QJsonArray array(const char *json)
{
    return parsed(json).array();
}

QByteArray fixture(const QString &name)
{
    const QString dir = fixturesDir();
    if (dir.isEmpty())
        return {};
    return readFile(QDir(dir).filePath(name));
}

QString loopbackAddress()
{
    // The lock covers the search as well as the set, so two threads cannot pick the same address.
    static QMutex lock;
    static QSet<quint32> handedOut;
    QMutexLocker locker(&lock);
    QRandomGenerator *random = QRandomGenerator::system();
    for (int attempt = 0; attempt < 200; ++attempt) {
        const quint32 a = 1 + random->bounded(255u);  // 1..255: never 127.0.x.y
        const quint32 b = random->bounded(256u);
        const quint32 c = 1 + random->bounded(254u);  // 1..254
        // The parts are packed in host byte order: a=18, b=52, c=86 gives 127.18.52.86. c is never
        // 0 or 255.
        const quint32 ip = 127u << 24 | a << 16 | b << 8 | c;
        if (handedOut.contains(ip))
            continue;
        const QHostAddress host(ip);
        bool free = true;
        for (const quint16 port : {quint16(4028), quint16(4433)}) {
            // Each probe closes at the end of its turn, which leaves the port free for the caller
            // to bind. After one failure the next port is not tried.
            QTcpServer probe;
            free = free && probe.listen(host, port);
        }
        if (!free)
            continue;
        handedOut.insert(ip);
        return host.toString();
    }
    return {};
}

QJsonObject profileConfig(const QString &address, const QString &profile)
{
    return QJsonObject{{QStringLiteral("miners"), QJsonArray{QJsonObject{{QStringLiteral("address"), address},
                                                                          {QStringLiteral("profile"), profile}}}}};
}

Sim::Miner &addMiner(Sim::Simulator &sim)
{
    return sim.addMiner(loopbackAddress());
}

bool leakCheckAvailable()
{
#ifdef QUILBEX_LEAK_CHECK
    return true;
#else
    return false;
#endif
}

bool leaksFound()
{
#ifdef QUILBEX_LEAK_CHECK
    // The recoverable check reports leaks and returns, where the plain one would end the process.
    return __lsan_do_recoverable_leak_check() != 0;
#else
    return false;
#endif
}

} // namespace TestKit
