#include "testkit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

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
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/quilbex-home-XXXXXX"));
    const QProcessEnvironment environment = homeEnvironment(home.path());
    qputenv("HOME", home.path().toLocal8Bit());
    for (const auto &variable : homeVariables)
        qputenv(variable[0], environment.value(QLatin1String(variable[0])).toLocal8Bit());
    return home.path();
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
    QFile::setPermissions(home + QStringLiteral("/.runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return environment;
}

} // namespace TestKit
