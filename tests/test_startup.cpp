/*
 * Starts the built program as a child process on a temporary home folder and judges it from
 * outside: by exit code, standard error, the lock file and the files it leaves. A test first lays
 * out the data folder, then creates a Run, then waits either with holdsLock until the program is
 * up or with finish until it ends. The lock file names the process that owns it, which is how a
 * test knows that the program it started is the one holding the profile. Two builds are covered:
 * one that uses its own profile and one that imports an older folder.
 */
#include "testkit.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using TestKit::readFile;
using TestKit::writeFile;

const QString program = QStringLiteral(QUILBEX_BINARY_DIR "/app/quilbex");
// The same program built under the name "QuilBex", which imports the previous edition.
const QString importing = QStringLiteral(QUILBEX_BINARY_DIR "/tests/quilbex-importing");

const QString alreadyRunning = QStringLiteral("QuilBex уже запущена.\nQuilBex is already running.");
const QString profileWarning = QStringLiteral("Не удалось подготовить папку профиля. Проверьте доступ к папке и свободное "
                                              "место.\nCannot prepare your profile. Check folder permissions and "
                                              "available space.");
const QString closePrevious = QStringLiteral("Закройте предыдущую версию программы и снова запустите QuilBex для переноса "
                                             "данных.\nClose the previous version and reopen QuilBex to import your data.");


// One run of the program on a home folder of its own.
struct Run {
    QProcess process;

    Run(const QString &binary, const QString &home, const QStringList &arguments = {})
    {
        // The environment has to be set before start(), since a child gets it at launch; otherwise
        // the program would work in the real home folder of whoever runs the tests.
        process.setProcessEnvironment(TestKit::homeEnvironment(home));
        process.start(binary, arguments);
    }

    // A failed QVERIFY returns from the test at once, so the destructor is what ends a program
    // still running. It waits after the kill so that the process is gone before the next test
    // replaces the home folder.
    ~Run()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    // Exit code, or -1 when it did not end normally in time.
    int finish()
    {
        // Meant for one call per run: waitForFinished() also returns false for a process already
        // seen as ended, which would give -1.
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        return process.exitCode();
    }

    // Reading empties the channel, so a second call returns only what arrived since the first.
    QString errors() { return QString::fromUtf8(process.readAllStandardError()); }
};

// Waits until a running program holds its lock in folder.
bool holdsLock(Run &run, const QString &folder)
{
    // The probe never takes the lock; it only reads the owner recorded in the file.
    QLockFile probe(folder + QStringLiteral("/app.lock"));
    if (!run.process.waitForStarted(10000))
        return false;
    // 600 turns of 50 ms give the program about 30 seconds, and an early exit ends the wait at
    // once.
    for (int i = 0; i < 600; ++i) {
        if (run.process.state() != QProcess::Running)
            return false;
        qint64 pid = 0;
        QString host;
        QString application;
        // The process number must match, because a file left by a killed instance names another
        // owner.
        if (probe.getLockInfo(&pid, &host, &application) && pid == run.process.processId())
            return true;
        // Runs the event loop, which lets QProcess notice that the child has ended.
        QTest::qWait(50);
    }
    return false;
}

} // namespace

class TestStartup : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> home;

    QString data() const { return home->path() + QStringLiteral("/.local/share"); }
    QString profile() const { return data() + QStringLiteral("/QuilBexCommercial"); }

private slots:
    void init()
    {
        // Qt Test calls init() before each test function. Assigning a new folder deletes the
        // previous one, so no test sees another's profile.
        home = std::make_unique<QTemporaryDir>();
        TestKit::homeEnvironment(home->path());
    }

    void secondInstanceEndsWithTwo()
    {
        Run first(program, home->path());
        // Without this wait the second program could win the lock and the roles would swap.
        QVERIFY2(holdsLock(first, profile()), qPrintable(first.errors()));
        Run second(program, home->path());
        QCOMPARE(second.finish(), 2);
        QVERIFY2(second.errors().contains(alreadyRunning), qPrintable(second.errors()));
        // The first one is left alone.
        QCOMPARE(first.process.state(), QProcess::Running);
        QVERIFY(holdsLock(first, profile()));
    }

    void lockOfEndedInstanceIsTakenOver()
    {
        {
            Run crashed(program, home->path());
            QVERIFY(holdsLock(crashed, profile()));
            // A kill gives the program no chance to remove its lock file; the check after this
            // block confirms that the file stayed.
            crashed.process.kill();
            crashed.process.waitForFinished(10000);
        }
        QVERIFY(QFile::exists(profile() + QStringLiteral("/app.lock")));
        Run next(program, home->path());
        // True only once the file names the new process, so the stale lock must have been
        // replaced.
        QVERIFY2(holdsLock(next, profile()), qPrintable(next.errors()));
    }

    void profileTakenByFileEndsWithOne()
    {
        // Only the parent folder is made, so that a plain file can take the profile's path.
        QVERIFY(QDir().mkpath(data()));
        QVERIFY(writeFile(profile(), "in the way"));
        Run run(program, home->path());
        QCOMPARE(run.finish(), 1);
        QVERIFY2(run.errors().contains(profileWarning), qPrintable(run.errors()));
        QCOMPARE(readFile(profile()), QByteArray("in the way"));
    }

    void unusableLockIsAProfileProblem()
    {
        // A folder stands where the lock file belongs, so locking fails although no other instance
        // runs.
        QVERIFY(QDir().mkpath(profile() + QStringLiteral("/app.lock")));
        Run run(program, home->path());
        QCOMPARE(run.finish(), 1);
        // Stored because two checks need the text and reading empties it.
        const QString errors = run.errors();
        QVERIFY2(errors.contains(profileWarning), qPrintable(errors));
        QVERIFY(!errors.contains(alreadyRunning));
    }

    void existingProfileIsUsedUnchanged()
    {
        QVERIFY(QDir().mkpath(profile()));
        QVERIFY(writeFile(profile() + QStringLiteral("/notes.txt"), "kept"));
        Run run(program, home->path());
        QVERIFY(holdsLock(run, profile()));
        QCOMPARE(readFile(profile() + QStringLiteral("/notes.txt")), QByteArray("kept"));
    }

    void importingEditionTakesPreviousData()
    {
        const QString previous = data() + QStringLiteral("/Dravelune");
        QVERIFY(QDir().mkpath(previous));
        QVERIFY(writeFile(previous + QStringLiteral("/farm.ini"), "[General]\nsetup=true\nlang=en\n"));
        QVERIFY(writeFile(previous + QStringLiteral("/credentials.dpapi"), QByteArray(200, '\x11')));
        const QString imported = data() + QStringLiteral("/QuilBex");
        Run run(importing, home->path());
        QVERIFY2(holdsLock(run, imported), qPrintable(run.errors()));
        // The credentials must arrive byte for byte, while the settings are checked for one line
        // only.
        QCOMPARE(readFile(imported + QStringLiteral("/credentials.dpapi")), QByteArray(200, '\x11'));
        QVERIFY(readFile(imported + QStringLiteral("/farm.ini")).contains("setup=true"));
    }

    void importingEditionWaitsForPreviousToClose()
    {
        const QString previous = data() + QStringLiteral("/Dravelune");
        QVERIFY(QDir().mkpath(previous));
        QVERIFY(writeFile(previous + QStringLiteral("/farm.ini"), "[General]\n"));
        QLockFile running(previous + QStringLiteral("/app.lock"));
        // The test process plays the older program. It stays alive throughout, so its lock cannot
        // pass for a stale one.
        QVERIFY(running.tryLock(0));
        Run run(importing, home->path());
        QCOMPARE(run.finish(), 1);
        QVERIFY2(run.errors().contains(closePrevious), qPrintable(run.errors()));
        // A refused import must not leave even an empty new profile.
        QVERIFY(!QFileInfo::exists(data() + QStringLiteral("/QuilBex")));
    }

    void importKilledHalfwayLeavesNoProfile()
    {
        const QString previous = data() + QStringLiteral("/Dravelune");
        const QString imported = data() + QStringLiteral("/QuilBex");
        QVERIFY(QDir().mkpath(previous));
        // Large enough that the copy takes a moment.
        QByteArray settings("[General]\nsetup=true\n");
        settings.append(QByteArray(256 * 1024 * 1024, '#'));
        QVERIFY(writeFile(previous + QStringLiteral("/farm.ini"), settings));
        QVERIFY(writeFile(previous + QStringLiteral("/credentials.dpapi"), QByteArray(64, '\x22')));
        settings.clear();
        const QString parent = data();
        bool caughtHalfway = false;
        // Hitting the copy is a matter of timing, so up to 20 kills are tried until one leaves a
        // temporary folder and no profile.
        for (int attempt = 0; attempt < 20 && !caughtHalfway; ++attempt) {
            Run run(importing, home->path());
            QVERIFY(run.process.waitForStarted());
            while (run.process.state() == QProcess::Running) {
                // The temporary names start with a dot, hence QDir::Hidden.
                const QStringList temporary =
                    QDir(parent).entryList({QStringLiteral(".quilbex-import-*")}, QDir::Dirs | QDir::Hidden);
                if (!temporary.isEmpty() || QFileInfo::exists(imported)) {
                    run.process.kill();
                    run.process.waitForFinished(10000);
                    break;
                }
            }
            // Complete or absent, never partial.
            const QFileInfo result(imported);
            if (result.exists()) {
                QCOMPARE(QFileInfo(imported + QStringLiteral("/farm.ini")).size(),
                         QFileInfo(previous + QStringLiteral("/farm.ini")).size());
                QCOMPARE(readFile(imported + QStringLiteral("/credentials.dpapi")), QByteArray(64, '\x22'));
                // Cleared so that the next attempt imports again instead of finding a profile.
                QVERIFY(QDir(imported).removeRecursively());
            } else {
                caughtHalfway = !QDir(parent)
                                     .entryList({QStringLiteral(".quilbex-import-*")}, QDir::Dirs | QDir::Hidden)
                                     .isEmpty();
            }
            // A leftover from this attempt would make the next one kill its program at once,
            // before any copying.
            const QStringList leftovers =
                QDir(parent).entryList({QStringLiteral(".quilbex-import-*")}, QDir::Dirs | QDir::Hidden);
            for (const QString &leftover : leftovers)
                QDir(parent + QLatin1Char('/') + leftover).removeRecursively();
        }
        QVERIFY2(caughtHalfway, "the import was never interrupted while copying");
        // The next start imports in full.
        Run run(importing, home->path());
        QVERIFY2(holdsLock(run, imported), qPrintable(run.errors()));
        QCOMPARE(QFileInfo(imported + QStringLiteral("/farm.ini")).size(),
                 QFileInfo(previous + QStringLiteral("/farm.ini")).size());
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
