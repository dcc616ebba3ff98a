#pragma once

// Scenario files for the command-line tools: FILE.json is the tool's input, FILE.out the JSON
// lines it must print. Lines are compared as JSON values, numbers to 1e-9 relative.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <cmath>

namespace ToolScenario {

inline QString tool(const char *name)
{
    return QStringLiteral(QUILBEX_BINARY_DIR "/tools/") + QLatin1String(name);
}

inline QDir folder(const char *name)
{
    return QDir(QStringLiteral(QUILBEX_SOURCE_DIR "/tests/data/") + QLatin1String(name));
}

// Runs the tool with the arguments; its standard output, and its exit code in *code.
inline QByteArray run(const QString &program, const QStringList &args, int *code,
                      const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, args);
    *code = -1;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    *code = process.exitCode();
    return process.readAllStandardOutput();
}

// One run of a tool: its exit code (-1 when it did not end normally) and standard output.
struct Run {
    int code = -1;
    QByteArray out;
    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
};

inline Run runTool(const char *name, const QStringList &args)
{
    Run r;
    r.out = run(tool(name), args, &r.code);
    return r;
}

// Where two JSON values differ, as a path ("" when they agree).
inline QString difference(const QJsonValue &got, const QJsonValue &want, const QString &path = QStringLiteral("$"))
{
    if (got.type() != want.type())
        return path;
    if (want.isDouble()) {
        const double a = got.toDouble();
        const double b = want.toDouble();
        return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b)) ? QString() : path;
    }
    if (want.isArray()) {
        const QJsonArray a = got.toArray();
        const QJsonArray b = want.toArray();
        if (a.size() != b.size())
            return path + QStringLiteral(".length");
        for (int i = 0; i < b.size(); ++i) {
            const QString inner = difference(a.at(i), b.at(i), path + QStringLiteral("[%1]").arg(i));
            if (!inner.isEmpty())
                return inner;
        }
        return {};
    }
    if (want.isObject()) {
        const QJsonObject a = got.toObject();
        const QJsonObject b = want.toObject();
        if (a.keys() != b.keys())
            return path + QStringLiteral(" keys");
        for (const QString &key : b.keys()) {
            const QString inner = difference(a.value(key), b.value(key), path + QLatin1Char('.') + key);
            if (!inner.isEmpty())
                return inner;
        }
        return {};
    }
    return got == want ? QString() : path;
}

// One _data() row per scenario of the folder: its input and its expected lines.
inline void rows(const char *name)
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    const QDir dir = folder(name);
    const QStringList inputs = dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    QVERIFY(!inputs.isEmpty());
    for (const QString &input : inputs) {
        const QString base = input.chopped(5);
        QTest::newRow(qPrintable(base)) << dir.filePath(input) << dir.filePath(base + QStringLiteral(".out"));
    }
}

// Runs the scenario and compares every printed line with the expected one.
inline void check(const QString &program, const QString &input, const QString &expected,
                  const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QFile file(expected);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(expected));
    const QList<QByteArray> want = file.readAll().trimmed().split('\n');
    int code = -1;
    const QList<QByteArray> got = run(program, {input}, &code, environment).trimmed().split('\n');
    QCOMPARE(code, 0);
    for (int i = 0; i < std::min(got.size(), want.size()); ++i) {
        const QJsonDocument a = QJsonDocument::fromJson(got.at(i));
        const QJsonDocument b = QJsonDocument::fromJson(want.at(i));
        QVERIFY2(b.isObject(), qPrintable(QStringLiteral("expected line %1 is no JSON object").arg(i + 1)));
        const QString where = difference(a.object(), b.object());
        QVERIFY2(where.isEmpty(), qPrintable(QStringLiteral("line %1 differs at %2:\n got  %3\n want %4")
                                                 .arg(i + 1)
                                                 .arg(where, QString::fromUtf8(got.at(i)), QString::fromUtf8(want.at(i)))));
    }
    QCOMPARE(got.size(), want.size());
}

} // namespace ToolScenario
