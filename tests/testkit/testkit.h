#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace Sim {
class Miner;
class Simulator;
} // namespace Sim

// Helpers shared by the tests.
namespace TestKit {

// The folder of real miner replies, or empty when it is absent.
QString fixturesDir();

// Points HOME and the XDG folders of this process at a fresh temporary home (removed at exit),
// so nothing a test runs touches the real user's files. Call before the application object
// exists. Returns the home folder.
QString isolateHome();

// Writes bytes to a new file at path; false when that fails.
bool writeFile(const QString &path, const QByteArray &bytes);
// The whole file, or empty when it cannot be read.
QByteArray readFile(const QString &path);

// The environment for a child process with its own home folder (created as needed).
QProcessEnvironment homeEnvironment(const QString &home);

// The JSON object or array written in the text (single quotes stand for double quotes, so
// that replies can be written inline); fails the running test when the text is no JSON.
QJsonObject object(const char *json);
QJsonArray array(const char *json);

// One real miner reply as its raw bytes, or empty when the fixture is absent.
QByteArray fixture(const QString &name);

// A loopback address of its own for this test: a random 127.a.b.c outside 127.0.0.0/16,
// never handed out twice in one process, on which 4028 and 4433 could just be bound, so
// that tests running in parallel do not collide. Empty when none was found.
QString loopbackAddress();

// The simulator configuration of one miner at the address that runs the named brand profile
// (a file of sim/profiles).
QJsonObject profileConfig(const QString &address, const QString &profile);

// A new miner of the simulator on an address of its own (see loopbackAddress()).
Sim::Miner &addMiner(Sim::Simulator &sim);

// Runs LeakSanitizer now (with the suppressions of the test's environment) and tells whether
// it reported a leak; false in builds without it.
bool leaksFound();
// True in builds with LeakSanitizer, where leaksFound() means something.
bool leakCheckAvailable();

} // namespace TestKit

// QTEST_MAIN for widget tests that run in a temporary home; exec runs the test object as
// QTest::qExec does.
#define QUILBEX_WIDGET_TEST_MAIN_WITH(TestClass, exec)                                             \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        TestKit::isolateHome();                                                                    \
        QApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestClass test;                                                                            \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return exec(&test, argc, argv);                                                            \
    }
#define QUILBEX_WIDGET_TEST_MAIN(TestClass) QUILBEX_WIDGET_TEST_MAIN_WITH(TestClass, QTest::qExec)
