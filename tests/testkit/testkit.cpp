#include "testkit.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTest>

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
QJsonDocument parsed(const char *json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json).replace('\'', '"'), &error);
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
    QFile file(QDir(dir).filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace TestKit
