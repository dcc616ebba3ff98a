/*
 * Checks how Profile::prepare creates the application's folder and brings over farm.ini and
 * credentials.dpapi from an older folder beside it. Before every test function or data row, init()
 * empties the shared temporary root and resets the three paths. A test then lays out the disk,
 * often through previousEdition(), calls prepare, and compares both the returned code and what is
 * left on disk. The failure and lock tests also look for a profile created too early, since an
 * existing folder stops a later import.
 */
#include "profile.h"
#include "testkit.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using TestKit::readFile;
using TestKit::writeFile;

// Lists import working entries left in the parent folder; an empty list means the import tidied
// up. Their names begin with a dot, so QDir::Hidden is needed to see them on Unix.
QStringList importLeftovers(const QString &parent)
{
    return QDir(parent).entryList({QStringLiteral(".quilbex-import-*")}, QDir::AllEntries | QDir::Hidden);
}

} // namespace

class TestProfile : public QObject {
    Q_OBJECT

    QTemporaryDir root;
    QString parent;   // the local application-data folder
    QString profile;  // the new edition's folder
    QString previous; // the previous edition's folder

    // Sets paths without creating anything, so each test decides which of the folders exist when
    // prepare runs.
    void prepareFolders()
    {
        parent = root.path() + QStringLiteral("/share");
        profile = parent + QStringLiteral("/QuilBex");
        previous = parent + QStringLiteral("/Dravelune");
    }

    // Creates the older folder with the chosen files; with both flags false it would stay empty. A
    // failing QVERIFY leaves this helper and marks the test failed, but the calling test function
    // carries on.
    void previousEdition(bool settings, bool credentials)
    {
        QVERIFY(QDir().mkpath(previous));
        if (settings)
            QVERIFY(writeFile(previous + QStringLiteral("/farm.ini"), "[General]\nsetup=true\ntargets=10.0.0.1-20\n"));
        // A fixed pattern of 300 equal bytes lets the imported copy be compared byte for byte.
        if (credentials)
            QVERIFY(writeFile(previous + QStringLiteral("/credentials.dpapi"), QByteArray(300, '\x5a')));
    }

private slots:
    void init()
    {
        // removeRecursively() deletes the root folder itself too, so it has to be made again
        // before a test can use it.
        QDir(root.path()).removeRecursively();
        QDir().mkpath(root.path());
        prepareFolders();
    }

    void emptyPathFails() { QCOMPARE(Profile::prepare(QString()), int(Profile::failed)); }

    // The share folder does not exist at this point either, so prepare has to create it along with
    // the profile.
    void noPreviousEditionCreatesEmptyFolder()
    {
        QCOMPARE(Profile::prepare(profile), int(Profile::ready));
        QVERIFY(QFileInfo(profile).isDir());
        // Hidden entries count as well, so a leftover dot file would fail this; NoDotAndDotDot
        // keeps the folder's own two entries out of the test.
        QVERIFY(QDir(profile).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }

    void previousWithoutSettingsImportsNothing()
    {
        // Credentials alone do not start an import: without farm.ini the older folder is treated
        // as having nothing to bring over.
        previousEdition(false, true);
        QCOMPARE(Profile::prepare(profile), int(Profile::ready));
        QVERIFY(QDir(profile).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }

    void importsBothFiles()
    {
        previousEdition(true, true);
        QCOMPARE(Profile::prepare(profile), int(Profile::ready));
        QCOMPARE(readFile(profile + QStringLiteral("/farm.ini")), readFile(previous + QStringLiteral("/farm.ini")));
        QCOMPARE(readFile(profile + QStringLiteral("/credentials.dpapi")), QByteArray(300, '\x5a'));
        // Exactly two files, hidden ones included, shows that nothing else was copied or left in
        // the new folder.
        QCOMPARE(QDir(profile).entryList(QDir::Files | QDir::Hidden).size(), 2);
        // The previous edition keeps its files and its lock is released.
        QCOMPARE(readFile(previous + QStringLiteral("/credentials.dpapi")), QByteArray(300, '\x5a'));
        QVERIFY(!QFile::exists(previous + QStringLiteral("/app.lock")));
        QVERIFY(importLeftovers(parent).isEmpty());
        // A later start finds the folder and imports nothing again.
        QVERIFY(writeFile(previous + QStringLiteral("/farm.ini"), "changed"));
        QCOMPARE(Profile::prepare(profile), int(Profile::ready));
        // The source now reads "changed", so a text still starting with [General] proves that the
        // first import was kept.
        QVERIFY(readFile(profile + QStringLiteral("/farm.ini")).startsWith("[General]"));
    }

    // Credentials are optional: their absence neither fails the import nor leaves an empty file
    // behind.
    void importsSettingsWithoutCredentials()
    {
        previousEdition(true, false);
        QCOMPARE(Profile::prepare(profile), int(Profile::ready));
        QVERIFY(QFile::exists(profile + QStringLiteral("/farm.ini")));
        QVERIFY(!QFile::exists(profile + QStringLiteral("/credentials.dpapi")));
    }

    void createsMissingParents()
    {
        profile = root.path() + QStringLiteral("/a/b/c/QuilBex");
        QCOMPARE(Profile::prepare(profile), int(Profile::ready));
        QVERIFY(QFileInfo(profile).isDir());
    }

    void fileInTheWayFails()
    {
        QVERIFY(QDir().mkpath(parent));
        QVERIFY(writeFile(profile, "not a folder"));
        // An importable older folder is present, so this also shows that prepare does not replace
        // the blocking file in order to import.
        previousEdition(true, true);
        QCOMPARE(Profile::prepare(profile), int(Profile::failed));
        QCOMPARE(readFile(profile), QByteArray("not a folder"));
    }

    // The folder's existence decides, not its content: it holds no farm.ini, yet nothing is
    // imported into it.
    void existingFolderIsUsedUnchanged()
    {
        QVERIFY(QDir().mkpath(profile));
        QVERIFY(writeFile(profile + QStringLiteral("/notes.txt"), "mine"));
        previousEdition(true, true);
        QCOMPARE(Profile::prepare(profile), int(Profile::ready));
        QVERIFY(!QFile::exists(profile + QStringLiteral("/farm.ini")));
        QCOMPARE(readFile(profile + QStringLiteral("/notes.txt")), QByteArray("mine"));
    }

    void linkedFolderIsUsedDanglingLinkFails()
    {
        QVERIFY(QDir().mkpath(parent));
        const QString elsewhere = root.path() + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QFile::link(elsewhere, profile));
        QCOMPARE(Profile::prepare(profile), int(Profile::ready));
        // This removes the link and not the folder it points to, which frees the name for the
        // dangling link.
        QVERIFY(QFile::remove(profile));
        QVERIFY(QFile::link(root.path() + QStringLiteral("/missing"), profile));
        QCOMPARE(Profile::prepare(profile), int(Profile::failed));
        // Creating the folder through the dangling link would have made the missing target, so its
        // absence shows that the link was not followed.
        QVERIFY(!QFileInfo::exists(root.path() + QStringLiteral("/missing")));
    }

    void previousEditionRunning()
    {
        previousEdition(true, true);
        // Holding app.lock plays the part of a running older edition. tryLock(0) does not wait, so
        // a lock held elsewhere fails the test at once.
        QLockFile running(previous + QStringLiteral("/app.lock"));
        QVERIFY(running.tryLock(0));
        QCOMPARE(Profile::prepare(profile), int(Profile::previousRunning));
        // The profile must not exist yet: had it been created here, the next start would find it
        // and skip the import that is checked below.
        QVERIFY(!QFileInfo::exists(profile));
        QVERIFY(importLeftovers(parent).isEmpty());
        running.unlock();
        QCOMPARE(Profile::prepare(profile), int(Profile::ready));
        QVERIFY(QFile::exists(profile + QStringLiteral("/farm.ini")));
    }

    void lockThatCannotBeTakenFails()
    {
        previousEdition(true, true);
        // A folder where the lock file belongs: the lock fails for a reason other than a
        // running edition.
        QVERIFY(QDir().mkpath(previous + QStringLiteral("/app.lock")));
        // The result is failed and not previousRunning, so a lock error is not mistaken for an
        // edition that is still open.
        QCOMPARE(Profile::prepare(profile), int(Profile::failed));
        QVERIFY(!QFileInfo::exists(profile));
    }

    void entriesThatAreNotPlainFilesFail_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::newRow("settings folder") << "farm.ini" << "folder";
        QTest::newRow("settings link") << "farm.ini" << "link";
        QTest::newRow("credentials folder") << "credentials.dpapi" << "folder";
        QTest::newRow("credentials link") << "credentials.dpapi" << "link";
        QTest::newRow("dangling credentials link") << "credentials.dpapi" << "dangling";
    }

    void entriesThatAreNotPlainFilesFail()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        // The entry under test must be the odd one out. For farm.ini no settings file is written,
        // as the folder or link takes its name; for credentials.dpapi a plain farm.ini is written,
        // so that the import goes ahead and meets the bad entry.
        previousEdition(name != QLatin1String("farm.ini"), false);
        const QString entry = previous + QLatin1Char('/') + name;
        const QString elsewhere = root.path() + QStringLiteral("/elsewhere");
        QVERIFY(writeFile(elsewhere, "secret elsewhere"));
        if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(entry));
        else if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(elsewhere, entry));
        else
            QVERIFY(QFile::link(root.path() + QStringLiteral("/missing"), entry));
        // A link fails even when its target is a readable file, so content from outside the older
        // folder is not imported.
        QCOMPARE(Profile::prepare(profile), int(Profile::failed));
        QVERIFY(!QFileInfo::exists(profile));
        // A failed import has to clean up like a successful one: no working folder in the parent
        // and no lock left in the older folder.
        QVERIFY(importLeftovers(parent).isEmpty());
        QVERIFY(!QFile::exists(previous + QStringLiteral("/app.lock")));
    }
};

QTEST_GUILESS_MAIN(TestProfile)
#include "test_profile.moc"
