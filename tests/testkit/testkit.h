#pragma once

#include <QProcessEnvironment>
#include <QString>

// Helpers shared by the tests.
namespace TestKit {

// The folder of real miner replies, or empty when it is absent.
QString fixturesDir();

// Points HOME and the XDG folders of this process at a fresh temporary home (removed at exit),
// so nothing a test runs touches the real user's files. Call before the application object
// exists. Returns the home folder.
QString isolateHome();

// The environment for a child process with its own home folder (created as needed).
QProcessEnvironment homeEnvironment(const QString &home);

} // namespace TestKit

// QTEST_MAIN for widget tests that run in a temporary home.
#define QUILBEX_WIDGET_TEST_MAIN(TestClass)                                                        \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        TestKit::isolateHome();                                                                    \
        QApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestClass test;                                                                            \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
