/*
 * Checks that encrypted blobs open with the right key, user id and machine, and that a key store
 * with wrong modes, owners or links is refused. Each test points a keyring at its own folder below
 * one temporary directory; the first protect() there creates the key, and later calls reuse it.
 * Most failure tests start from a working store and change one thing, so the refusal can be traced
 * to that change. Cases that give files to another user need root and are skipped otherwise.
 */
#include "dataprotect.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The machine name is fixed, so results do not depend on the computer that runs the tests. The
// default uid is the effective one, which also owns the files the test creates.
DataProtect::Keyring ringIn(const QString &folder, uint uid = static_cast<uint>(::geteuid()),
                            const QByteArray &machine = "machine-a")
{
    return {folder, {uid, machine}};
}

mode_t modeOf(const QString &path)
{
    struct stat info {};
    // lstat() looks at a link itself and not at its target. A failure gives 0, which matches
    // neither 0700 nor 0600.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    // Drops the file type and keeps the permission bits along with setuid, setgid and sticky, so a
    // stray special bit fails the comparison too.
    return info.st_mode & 07777;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Changes the folder and its key file and nothing else in it. A group of -1 tells chown() to leave
// the group as it is.
bool chownTree(const QString &folder, uid_t uid)
{
    return ::chown(QFile::encodeName(folder).constData(), uid, static_cast<gid_t>(-1)) == 0
           && ::chown(QFile::encodeName(DataProtect::keyFile(ringIn(folder))).constData(), uid,
                      static_cast<gid_t>(-1)) == 0;
}

} // namespace

class TestDataProtect : public QObject {
    Q_OBJECT

private:
    // One directory lives through the whole run, so tests use different folder names to avoid
    // picking up each other's keys.
    QTemporaryDir temp;

    QString folder(const QString &name) const { return temp.filePath(name); }

private slots:
    void initTestCase() { QVERIFY(temp.isValid()); }

    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("one byte") << QByteArray("x");
        QTest::newRow("text") << QByteArray("root:s3cret password");
        QTest::newRow("4 MiB") << QByteArray(4 * 1024 * 1024, 'p');
    }

    void roundTrip()
    {
        QFETCH(QByteArray, plain);
        const auto ring = ringIn(folder(QStringLiteral("round-%1").arg(QTest::currentDataTag())));
        QByteArray blob;
        QVERIFY(DataProtect::protect(plain, blob, ring));
        // The overhead is the same 29 bytes for any length: an empty text gives a 29-byte blob and
        // "x" one of 30.
        QCOMPARE(blob.size(), plain.size() + 29);
        // The limit also leaves out the empty row, for which contains() would be true whatever the
        // blob holds.
        if (plain.size() >= 8) // shorter texts may turn up in random bytes by chance
            QVERIFY(!blob.contains(plain.left(16)));
        QByteArray again;
        QVERIFY(DataProtect::protect(plain, again, ring));
        QVERIFY(again != blob); // a fresh nonce every time
        // Starts with other content, so the empty row passes only if unprotect() really overwrites
        // the output.
        QByteArray opened("junk");
        QVERIFY(DataProtect::unprotect(blob, opened, ring));
        QCOMPARE(opened, plain);
    }

    void createsPrivateKeyFolder()
    {
        // None of the three folder levels exists yet, so protect() has to create the parents as
        // well.
        const QString keys = folder(QStringLiteral("nested/a/keys"));
        const auto ring = ringIn(keys);
        QByteArray blob;
        QVERIFY(DataProtect::protect("secret", blob, ring));
        QCOMPARE(modeOf(keys), mode_t(0700));
        QCOMPARE(modeOf(DataProtect::keyFile(ring)), mode_t(0600));
        QCOMPARE(QFileInfo(DataProtect::keyFile(ring)).size(), 32);
        QCOMPARE(QDir(keys).entryList(QDir::Files | QDir::Hidden).size(), 1); // no temporary left
        const QByteArray key = contentOf(DataProtect::keyFile(ring));
        QVERIFY(DataProtect::protect("more", blob, ring));
        QCOMPARE(contentOf(DataProtect::keyFile(ring)), key); // the key is made once
    }

    // Reading must have no side effects: the blob is valid but its key is in another folder, and a
    // failed attempt must not leave a new key folder behind.
    void unprotectNeverCreatesKey()
    {
        const QString keys = folder(QStringLiteral("never"));
        QByteArray blob;
        QVERIFY(DataProtect::protect("secret", blob, ringIn(folder(QStringLiteral("other")))));
        QByteArray plain;
        QVERIFY(!DataProtect::unprotect(blob, plain, ringIn(keys)));
        QVERIFY(!QFileInfo::exists(keys));
    }

    void damagedBlob_data()
    {
        QTest::addColumn<int>("offset"); // byte to flip; -1 cuts the last byte, -2 empties the blob
        QTest::newRow("version") << 0;
        QTest::newRow("nonce") << 5;
        QTest::newRow("ciphertext") << 20;
        QTest::newRow("tag") << 40;
        QTest::newRow("cut") << -1;
        QTest::newRow("empty") << -2;
    }

    void damagedBlob()
    {
        QFETCH(int, offset);
        const auto ring = ringIn(folder(QStringLiteral("damaged")));
        QByteArray blob;
        // Sixteen bytes of text give a blob of 45, so the offsets 0, 5, 20 and 40 in the table all
        // exist. As their names say, they hit the version, nonce, ciphertext and tag.
        QVERIFY(DataProtect::protect("a secret of 16 b", blob, ring));
        if (offset >= 0)
            blob[offset] = static_cast<char>(blob.at(offset) ^ 0x01);
        else if (offset == -1)
            blob.chop(1);
        else
            blob.clear();
        // The junk shows that a failure empties the output, so a caller who overlooks the result
        // does not go on with old data.
        QByteArray plain("junk");
        QVERIFY(!DataProtect::unprotect(blob, plain, ring));
        QVERIFY(plain.isEmpty());
    }

    void otherKeyOrMachine()
    {
        const auto ring = ringIn(folder(QStringLiteral("mine")));
        QByteArray blob;
        QVERIFY(DataProtect::protect("secret", blob, ring));
        QByteArray plain;
        QVERIFY(!DataProtect::unprotect(blob, plain, ringIn(folder(QStringLiteral("theirs")))));

        // The same key file on another machine.
        const QString copy = folder(QStringLiteral("copied"));
        QVERIFY(QDir().mkdir(copy));
        // mkdir() follows the umask and may leave the folder open to others, which the key store
        // refuses. Without this step the call below would fail for the wrong reason.
        QVERIFY(::chmod(QFile::encodeName(copy).constData(), 0700) == 0);
        QVERIFY(QFile::copy(DataProtect::keyFile(ring), DataProtect::keyFile(ringIn(copy))));
        QVERIFY(!DataProtect::unprotect(blob, plain, ringIn(copy, ring.owner.uid, "machine-b")));
        // The copied store works with the original machine name, which proves that the refusal
        // just before came from the machine and not from the copy.
        QVERIFY(DataProtect::unprotect(blob, plain, ringIn(copy)));
        QCOMPARE(plain, QByteArray("secret"));
    }

    void otherUser()
    {
        if (::geteuid() != 0)
            QSKIP("giving the key to another user id needs root");
        // Just a number that differs from root's; no account with this id has to exist.
        const uid_t other = 4242;
        const auto ring = ringIn(folder(QStringLiteral("user-a")));
        QByteArray blob;
        QVERIFY(DataProtect::protect("secret", blob, ring));
        const QString copy = folder(QStringLiteral("user-b"));
        QVERIFY(QDir().mkdir(copy));
        QVERIFY(::chmod(QFile::encodeName(copy).constData(), 0700) == 0);
        QVERIFY(QFile::copy(DataProtect::keyFile(ring), DataProtect::keyFile(ringIn(copy))));
        // Ownership has to match the uid in the keyring used next, or the store itself would be
        // refused and the test would say nothing about the uid's part in the encryption.
        QVERIFY(chownTree(copy, other));
        const auto theirs = ringIn(copy, other);
        QByteArray plain;
        QVERIFY(!DataProtect::unprotect(blob, plain, theirs)); // same key, other user id
        QByteArray own;
        QVERIFY(DataProtect::protect("theirs", own, theirs)); // their key store itself is fine
        QVERIFY(DataProtect::unprotect(own, plain, theirs));
    }

    void refusedKeyStore_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("key file 0644") << "file 0644";
        // Stricter than 0600 is refused as well: the mode has to match exactly.
        QTest::newRow("key file 0400") << "file 0400";
        QTest::newRow("key file 0660") << "file 0660";
        QTest::newRow("key folder 0755") << "folder 0755";
        QTest::newRow("key folder 0711") << "folder 0711";
        QTest::newRow("key file too long") << "long";
        QTest::newRow("key file a symlink") << "file link";
        QTest::newRow("key folder a symlink") << "folder link";
        QTest::newRow("key owned by another uid") << "expected owner";
        QTest::newRow("key file chowned") << "file chown";
        QTest::newRow("key folder chowned") << "folder chown";
    }

    void refusedKeyStore()
    {
        QFETCH(QString, fault);
        const QString keys = folder(QStringLiteral("refused-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
        auto ring = ringIn(keys);
        const QString file = DataProtect::keyFile(ring);
        const QByteArray keyPath = QFile::encodeName(file);
        const QByteArray folderPath = QFile::encodeName(keys);
        QByteArray blob;
        // Creates a proper key and folder first, so that the fault applied next is the one thing
        // wrong.
        QVERIFY(DataProtect::protect("secret", blob, ring));

        if (fault.startsWith("file 0")) {
            // The mode is read as octal from the text after the prefix: "file 0644" gives 0644.
            // The rows "file link" and "file chown" lack the 0 and go on to later branches.
            QVERIFY(::chmod(keyPath.constData(), static_cast<mode_t>(fault.mid(5).toUInt(nullptr, 8))) == 0);
        } else if (fault.startsWith("folder 0")) {
            QVERIFY(::chmod(folderPath.constData(), static_cast<mode_t>(fault.mid(7).toUInt(nullptr, 8))) == 0);
        } else if (fault == "long") {
            QFile f(file);
            QVERIFY(f.open(QIODevice::Append));
            QCOMPARE(f.write("x", 1), qint64(1));
        } else if (fault == "file link") {
            const QString real = keys + "/real.key";
            // The key keeps its content and its mode and stays in the same private folder; just
            // the link in its place is new.
            QVERIFY(QFile::rename(file, real));
            QVERIFY(QFile::link(real, file));
        } else if (fault == "folder link") {
            const QString real = keys + "-real";
            QVERIFY(QFile::rename(keys, real));
            QVERIFY(QFile::link(real, keys));
        } else if (fault == "expected owner") {
            // Nothing changes on disk here; the keyring merely expects another owner than the
            // files have.
            ring.owner.uid = ring.owner.uid + 1;
        } else {
            if (::geteuid() != 0)
                QSKIP("chown needs root");
            const QByteArray &target = fault == "file chown" ? keyPath : folderPath;
            QVERIFY(::chown(target.constData(), 4242, static_cast<gid_t>(-1)) == 0);
        }
        // Read after the fault was applied, so for the "long" row this is the 33-byte file that
        // must stay untouched.
        const QByteArray keyBefore = contentOf(file);

        QByteArray plain;
        QVERIFY(!DataProtect::unprotect(blob, plain, ring));
        QByteArray fresh;
        QVERIFY(!DataProtect::protect("secret", fresh, ring));
        QVERIFY(fresh.isEmpty());
        QCOMPARE(contentOf(file), keyBefore); // refused, never repaired or replaced
    }

    void systemKeyringLivesInHome()
    {
        // The expected home comes from the user database and not from the HOME variable. The test
        // compares paths and calls neither protect() nor unprotect() on the real key folder.
        const passwd *entry = ::getpwuid(::geteuid());
        QVERIFY(entry);
        const DataProtect::Keyring ring = DataProtect::systemKeyring();
        QCOMPARE(ring.owner.uid, static_cast<uint>(::geteuid()));
        QCOMPARE(ring.folder, QDir(QFile::decodeName(entry->pw_dir)).filePath(".local/share/quilbex-keys"));
        QCOMPARE(DataProtect::keyFile(ring), ring.folder + "/data.key");

        const auto installed = ringIn(folder(QStringLiteral("installed")));
        DataProtect::setKeyring(installed);
        QCOMPARE(DataProtect::keyring().folder, installed.folder);
        // An empty keyring removes the override, and keyring() falls back to the system one.
        DataProtect::setKeyring({});
        QCOMPARE(DataProtect::keyring().folder, ring.folder);
    }
};

QTEST_GUILESS_MAIN(TestDataProtect)
#include "test_dataprotect.moc"
