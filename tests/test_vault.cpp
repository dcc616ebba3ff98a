/*
 * Exercises saving, loading and looking up logins in Vault, with real files in temporary folders
 * and a keyring made for the test. Good files mostly come from Vault itself, while damaged ones
 * are assembled by the helpers here: records become a plaintext, the plaintext a protected blob,
 * and the blob a file that ends in its hash. initTestCase has to install the keyring first,
 * because data functions already protect blobs with it. init then gives each test row its own
 * folder, which the tests reach through the shared members profile and file. Tests that switch the
 * keyring set the common one again for those that follow.
 */
#include "dataprotect.h"
#include "vault.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using Profiles = QMap<QString, Login>;
// Lets a whole map be a test data column. The alias is needed because the comma in QMap<QString,
// Login> would split the macro's argument in two.
Q_DECLARE_METATYPE(Profiles)

namespace {

// Records go into a vector, not a map, so a test can write repeated keys or any order, which a
// Profiles map cannot hold.
struct Record {
    QString key;
    QString user;
    QString password;
};

// A plaintext as the store writes it, with room for every kind of damage.
QByteArray plaintext(const QVector<Record> &records, qint32 magic = 0x52565601, int count = -1)
{
    QByteArray plain;
    QDataStream out(&plain, QIODevice::WriteOnly);
    // The stream version fixes how strings are encoded. It has to match the store's, or the byte
    // comparisons in fileLayout and saveOneRecordFile would fail.
    out.setVersion(QDataStream::Qt_5_12);
    // A count of -1 means the true number of records; zero or more is written as given, even if it
    // contradicts the records. A negative count cannot be asked for here, so the test for it
    // patches the bytes afterwards.
    out << magic << qint32(count < 0 ? records.size() : count);
    // Each string becomes a 4-byte length in bytes followed by big-endian UTF-16, so "root" takes
    // 4 + 8 = 12 bytes. The offsets patched in corruptFile_data rely on this.
    for (const Record &r : records)
        out << r.key << r.user << r.password;
    return plain;
}

// Computes the trailer from whatever blob it is given. A bad blob therefore still gets a matching
// hash, and its refusal has to come from a check after the hash.
QByteArray fileOf(const QByteArray &blob)
{
    return blob + QCryptographicHash::hash(blob, QCryptographicHash::Sha256);
}

// Uses the keyring in force at the time of the call. If protection fails the result is an empty
// array, not a file with only a trailer.
QByteArray protectedFile(const QByteArray &plain)
{
    QByteArray blob;
    return DataProtect::protect(plain, blob) ? fileOf(blob) : QByteArray();
}

// An unreadable or absent file gives the same empty array as an empty file, so tests that care
// about existence ask QFileInfo instead.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Its lengths are 7, 4 and 6 characters. The plaintext of this one record is 54 bytes, a number
// that the size and count cases below build on.
const Record defaultRecord{"Default", "root", "s3cret"};

// One login for each form of key the store accepts here: the default, brands, the shared API login
// and the two per-device forms. The passwords include outer blanks, Cyrillic and a character that
// takes two UTF-16 units, so trimming or a narrow encoding would show up.
Profiles sample()
{
    return {
        {"Default", {"root", "  leading and trailing  "}},
        {"Antminer", {"root", "root"}},
        {"WhatsMiner", {"admin", "Пароль-🔑"}},
        {"WhatsMiner API", {"super", "api pass"}},
        {"MAC/AABBCCDDEEFF", {"own", "own-web"}},
        {"API/AABBCCDDEEFF", {"super", "own-api"}},
    };
}

} // namespace

class TestVault : public QObject {
    Q_OBJECT

private:
    // Kept apart from home, so that a copied profile folder does not carry the key along.
    QTemporaryDir keys;
    QTemporaryDir home;
    // Set by init for the current row, together with file. A data function runs before init and
    // must not use either of them.
    QString profile;
    QString file;

private slots:
    // Runs once before the data functions. A keyring is a folder plus a list of two values, the
    // effective user id and a machine string; changing the folder or the string makes existing
    // blobs unreadable, as two rows of corruptFile_data check.
    void initTestCase()
    {
        QVERIFY(keys.isValid());
        QVERIFY(home.isValid());
        // Never the real user's key: every blob of this test uses a key folder of its own.
        DataProtect::setKeyring({keys.filePath("keys"), {static_cast<uint>(::geteuid()), "test machine"}});
    }

    // Drops the reference to the temporary key folder, which is deleted together with this object.
    void cleanupTestCase() { DataProtect::setKeyring({}); }

    // The folder is named after the function and the row, for example "roundTrip-only-Default", so
    // no row finds the file of another. A tag with a slash, such as "count above size / 12", gives
    // nested folders, which mkpath creates as well.
    void init()
    {
        profile = home.filePath(QString::fromLatin1(QTest::currentTestFunction()) + "-"
                                + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
        QVERIFY(QDir().mkpath(profile));
        file = profile + "/credentials.dpapi";
    }

    // A folder of blanks leaves the vault without a path. Loading and remembered saves then fail
    // and change nothing, while a save that is not remembered still keeps the logins in memory.
    void blankFolder()
    {
        Vault vault(QStringLiteral("   "));
        QVERIFY(vault.path.isEmpty());
        QVERIFY(!vault.load());
        QVERIFY(!vault.save({{"Default", {"root", "pw"}}}, true));
        QVERIFY(vault.logins.isEmpty());
        QVERIFY(vault.save({{"Default", {"root", "pw"}}}, false));
        QCOMPARE(vault.logins.value("Default").password, QString("pw"));
        QVERIFY(!vault.stored);
    }

    // The path is made absolute when the vault is constructed. Resolving it later would make the
    // vault follow changes of the working directory.
    void relativeFolder()
    {
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(profile));
        const Vault vault(QStringLiteral("sub"));
        // Put back before the comparison, so the check would fail if the path still depended on
        // the current directory.
        QDir::setCurrent(before);
        QCOMPARE(vault.path, QDir(profile).absoluteFilePath("sub/credentials.dpapi"));
    }

    // A missing file is a normal first start: load succeeds with no logins. A damaged file makes
    // it return false instead, and stored is false in both cases.
    void noFile()
    {
        Vault vault(profile);
        QCOMPARE(vault.path, file);
        QVERIFY(vault.load());
        QVERIFY(vault.logins.isEmpty());
        QVERIFY(!vault.stored);
    }

    // The last row comes close to the limit of 4194304 bytes: 8 + 12 + 2 * (7 + 4 + 2097000) =
    // 4194042 bytes of plaintext, and 29 bytes of protection plus 32 of trailer make 4194103.
    void roundTrip_data()
    {
        QTest::addColumn<Profiles>("profiles");
        QTest::newRow("only Default") << Profiles{{"Default", {"root", "s3cret"}}};
        QTest::newRow("every kind of key") << sample();
        // The largest map whose blob still fits in the file.
        QTest::newRow("near the size limit") << Profiles{{"Default", {"root", QString(2097000, 'p')}}};
    }

    void roundTrip()
    {
        QFETCH(Profiles, profiles);
        Vault vault(profile);
        QVERIFY(vault.save(profiles, true));
        QVERIFY(vault.stored);
        QCOMPARE(vault.logins.keys(), profiles.keys());

        // A second vault knows nothing but what is on disk, so the values compared below must have
        // gone through the file.
        Vault reopened(profile);
        QVERIFY(reopened.load());
        QVERIFY(reopened.stored);
        // Comparing the key lists first catches extra or lost logins, which the loop over the
        // expected map would not notice in the case of extras.
        QCOMPARE(reopened.logins.keys(), profiles.keys());
        for (auto it = profiles.constBegin(); it != profiles.constEnd(); ++it) {
            QCOMPARE(reopened.logins.value(it.key()).user, it.value().user);
            QCOMPARE(reopened.logins.value(it.key()).password, it.value().password);
        }
        // Masks out the two read bits for group and others and requires both to be clear, since
        // the file holds credentials.
        QCOMPARE(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    }

    // The file is the blob of the stream in key order followed by the blob's SHA-256.
    void fileLayout()
    {
        // Rebuilds the expected plaintext independently of the store, so a change of format that
        // still round-trips is caught here. Files written earlier would no longer open after such
        // a change.
        Vault vault(profile);
        const Profiles profiles = sample();
        QVERIFY(vault.save(profiles, true));
        const QByteArray data = contentOf(file);
        // 32 is the length of a SHA-256 hash in bytes; everything before it is the blob.
        const QByteArray blob = data.left(data.size() - 32);
        QCOMPARE(data.right(32), QCryptographicHash::hash(blob, QCryptographicHash::Sha256));
        QByteArray plain;
        QVERIFY(DataProtect::unprotect(blob, plain));
        // QMap iterates in ascending key order, and the comparison is case-sensitive:
        // "API/AABBCCDDEEFF" comes before "Antminer" because 'P' sorts before 'n'. The records are
        // collected in that order.
        QVector<Record> records;
        for (auto it = profiles.constBegin(); it != profiles.constEnd(); ++it)
            records.append({it.key(), it.value().user, it.value().password});
        QCOMPARE(plain, plaintext(records));
    }

    void saveOneRecordFile()
    {
        Vault vault(profile);
        QVERIFY(vault.save({{"Default", {defaultRecord.user, defaultRecord.password}}}, true));
        QByteArray plain;
        const QByteArray data = contentOf(file);
        QVERIFY(DataProtect::unprotect(data.left(data.size() - 32), plain));
        // 8 bytes of magic and count, three 4-byte lengths, and two bytes for each of the 7 + 4 +
        // 6 characters: 54 in all.
        QCOMPARE(plain.size(), 8 + 12 + 2 * (7 + 4 + 6));
        QCOMPARE(plain, plaintext({defaultRecord}));
    }

    // The rows go from the outside in: file size and trailer, then the protection, then the
    // plaintext. Each of the later ones keeps the outer layers valid, so that the refusal comes
    // from the layer it is about.
    void corruptFile_data()
    {
        QTest::addColumn<QByteArray>("data");
        const QByteArray good = protectedFile(plaintext({defaultRecord}));
        // Must hold before the rows below, which index into good. Its size is 54 + 29 + 32 = 115
        // bytes, with the blob at offsets 0 to 82.
        QVERIFY(!good.isEmpty());
        // Changes a single bit in a copy. QByteArray detaches on the write, so good stays intact
        // for the next row.
        auto flipped = [&good](int offset) {
            QByteArray d = good;
            d[offset] = static_cast<char>(d.at(offset) ^ 0x20);
            return d;
        };
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("32 bytes") << QByteArray(32, 'x');
        // One byte of blob with a correct hash: the smallest file that gets past the trailer, so
        // the blob itself has to be refused.
        QTest::newRow("33 bytes, trailer right") << fileOf("x");
        QTest::newRow("4194305 bytes") << QByteArray(4194305, 'x');
        // 8 + 12 + 2 * (7 + 4 + 2097101) = 4194244 bytes of plaintext, 29 bytes of protection
        // and the trailer: one byte over the limit, although everything else is sound.
        const QByteArray overLimit = protectedFile(plaintext({{"Default", "root", QString(2097101, 'p')}}));
        // Confirms the arithmetic above. If the protection added a different number of bytes, the
        // row would no longer sit one byte over the limit and would test something else.
        QCOMPARE(overLimit.size(), 4194305);
        QTest::newRow("4194305 bytes, otherwise sound") << overLimit;
        // 4194272 + 32 = 4194304, exactly the limit. Size and hash are both fine, and only
        // unprotecting the blob can fail.
        QTest::newRow("4194304 bytes, trailer right") << fileOf(QByteArray(4194272, 'x'));
        QTest::newRow("first blob byte flipped") << flipped(0);
        QTest::newRow("middle blob byte flipped") << flipped(good.size() / 2);
        // Steps over the 32 trailer bytes: 115 - 33 = 82, the last byte of the blob.
        QTest::newRow("last blob byte flipped") << flipped(good.size() - 33);
        QTest::newRow("trailer byte flipped") << flipped(good.size() - 1);
        QTest::newRow("trailing byte after the trailer") << good + 'x';
        // The last 32 bytes of the blob now stand where the hash is expected.
        QTest::newRow("trailer missing") << good.left(good.size() - 32);
        QByteArray otherKey;
        // Same user and machine but another key folder. The trailer is correct, so only the key
        // differs.
        QVERIFY(DataProtect::protect(plaintext({defaultRecord}), otherKey,
                                     {keys.filePath("other"), {static_cast<uint>(::geteuid()), "test machine"}}));
        QTest::newRow("another key") << fileOf(otherKey);
        QByteArray otherMachine;
        // Here the key folder is the common one and only the machine string differs, which shows
        // that this string takes part in the protection.
        QVERIFY(DataProtect::protect(plaintext({defaultRecord}), otherMachine,
                                     {keys.filePath("keys"), {static_cast<uint>(::geteuid()), "other machine"}}));
        QTest::newRow("another machine") << fileOf(otherMachine);

        // One byte short of the 8 bytes that magic and count need. From here on the blobs are
        // properly protected and the plaintext is at fault.
        QTest::newRow("plaintext of 7 bytes") << protectedFile(QByteArray(7, '\0'));
        QTest::newRow("count 0") << protectedFile(plaintext({}, 0x52565601, 0));
        QTest::newRow("count 0 with a record") << protectedFile(plaintext({defaultRecord}, 0x52565601, 0));
        QByteArray negative = plaintext({defaultRecord});
        // The count is big-endian at offsets 4 to 7, so this byte holds its sign: 00 00 00 01
        // becomes FF 00 00 01.
        negative[4] = static_cast<char>(0xFF); // count becomes negative
        QTest::newRow("negative count") << protectedFile(negative);
        // A record takes at least 12 bytes for its three lengths. Four would need 48, but only 54
        // - 8 = 46 follow the header, so the count can be refused before a record is read.
        QTest::newRow("count above size / 12") << protectedFile(plaintext({defaultRecord}, 0x52565601, 4));
        // Two records need at least 24 bytes and 46 are there, so this count is plausible and
        // fails when the second record is read.
        QTest::newRow("count 2, one record") << protectedFile(plaintext({defaultRecord}, 0x52565601, 2));
        QTest::newRow("magic changed") << protectedFile(plaintext({defaultRecord}, 0x52565602));
        QTest::newRow("byte after the last record") << protectedFile(plaintext({defaultRecord}) + '\0');
        // Removes the last UTF-16 unit. The password's length still says 12 bytes while 10 remain.
        QTest::newRow("record cut short") << protectedFile(plaintext({defaultRecord}).chopped(2));
        // In a map the later record would silently replace the earlier one, so a repeated key
        // counts as damage.
        QTest::newRow("repeated key")
            << protectedFile(plaintext({defaultRecord, {"Antminer", "a", "b"}, defaultRecord}));
        QTest::newRow("lower-case MAC key")
            << protectedFile(plaintext({defaultRecord, {"MAC/aabbccddeeff", "root", "pw"}}));
        QTest::newRow("unknown key") << protectedFile(plaintext({defaultRecord, {"default", "root", "pw"}}));
        QTest::newRow("blank user") << protectedFile(plaintext({{"Default", "  ", "pw"}}));
        QTest::newRow("empty password") << protectedFile(plaintext({{"Default", "root", ""}}));
        // Differs from the row above on disk: an empty string has length 0, a null one is marked
        // by the length FF FF FF FF.
        QTest::newRow("null password") << protectedFile(plaintext({{"Default", "root", QString()}}));
        // The explicit length is needed, because fromUtf8 would otherwise stop at the NUL and
        // yield "a".
        QTest::newRow("NUL in password") << protectedFile(plaintext({{"Default", "root", QString::fromUtf8("a\0b", 3)}}));
        QByteArray odd = plaintext({defaultRecord});
        // Offset 11 is the low byte of the first key's length, which was 14 for "Default". UTF-16
        // text cannot have an odd number of bytes.
        odd[11] = 15; // the key's length in bytes made odd
        QTest::newRow("odd string length") << protectedFile(odd);
        QByteArray huge = plaintext({defaultRecord});
        // Offset 8 is the high byte of the same length, which becomes 0x7F00000E, about 2 GB. The
        // reader must not trust it when reserving memory or reading on.
        huge[8] = 0x7F; // a key longer than the plaintext
        QTest::newRow("string past the end") << protectedFile(huge);
    }

    void corruptFile()
    {
        QFETCH(QByteArray, data);
        QVERIFY(writeFile(file, data));
        Vault vault(profile);
        // Stale contents are planted so that the test can tell clearing from merely not filling: a
        // failed load must leave neither old logins nor a set stored flag.
        vault.logins = {{"Antminer", {"stale", "stale"}}};
        vault.stored = true;
        QVERIFY(!vault.load());
        QVERIFY(vault.logins.isEmpty());
        QVERIFY(!vault.stored);
        QCOMPARE(contentOf(file), data); // left on disk as it was

        // The next save replaces it.
        QVERIFY(vault.save({{"Default", {"root", "new"}}}, true));
        // Damage is not permanent: after one successful save a fresh vault reads the new login.
        Vault reopened(profile);
        QVERIFY(reopened.load());
        QCOMPARE(reopened.logins.value("Default").password, QString("new"));
    }

    // Saving without remembering means that no file may remain, and that includes one that could
    // not be read.
    void corruptFileRemovedWithoutRemember()
    {
        QVERIFY(writeFile(file, QByteArray(40, 'x')));
        Vault vault(profile);
        QVERIFY(!vault.load());
        QVERIFY(vault.save({{"Default", {"root", "pw"}}}, false));
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(!vault.stored);
        QCOMPARE(vault.logins.size(), 1);
    }

    // With nothing to remember, save removes the file and still reports success. stored turns
    // false although the second argument was true.
    void emptyMapRemovesFile()
    {
        Vault vault(profile);
        QVERIFY(vault.save(sample(), true));
        QVERIFY(QFileInfo::exists(file));
        QVERIFY(vault.save({}, true));
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(!vault.stored);
        QVERIFY(vault.logins.isEmpty());
    }

    // Rows with fitsInMemory false break a rule for logins and are refused in both modes. The one
    // row with true breaks only the file limit, so saving it without remembering succeeds.
    void invalidSave_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("fitsInMemory"); // valid, only too large for the file
        QTest::newRow("blank user") << "Default" << "   " << "pw" << false;
        QTest::newRow("empty password") << "Default" << "root" << "" << false;
        QTest::newRow("NUL in user") << "Default" << QString::fromUtf8("ro\0ot", 5) << "pw" << false;
        QTest::newRow("NUL in password") << "Default" << "root" << QString::fromUtf8("p\0w", 3) << false;
        QTest::newRow("lower-case key") << "default" << "root" << "pw" << false;
        QTest::newRow("lower-case MAC") << "MAC/aabbccddeeff" << "root" << "pw" << false;
        QTest::newRow("short MAC") << "API/AABBCCDDEEF" << "root" << "pw" << false;
        QTest::newRow("MAC with separators") << "MAC/AA:BB:CC:DD:EE:FF" << "root" << "pw" << false;
        // A pattern that ends in $ also matches before a final newline, so this key would slip
        // through a check written that way.
        QTest::newRow("MAC key with a newline") << "MAC/AABBCCDDEEFF\n" << "root" << "pw" << false;
        // 8 + 12 + 2 * (7 + 4 + 2097135) = 4194312: the plaintext would exceed 4 MiB.
        QTest::newRow("plaintext over 4 MiB") << "Default" << "root" << QString(2097135, 'p') << false;
        // 8 + 12 + 2 * (7 + 4 + 2097131) = 4194304: exactly 4 MiB of plaintext passes validation but its blob no longer fits the file.
        QTest::newRow("blob over the file limit") << "Default" << "root" << QString(2097131, 'p') << true;
    }

    // A refused save is all or nothing: logins, stored and the bytes on disk stay as they were
    // before.
    void invalidSave()
    {
        QFETCH(QString, key);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, fitsInMemory);
        Vault vault(profile);
        const Profiles before{{"Default", {"root", "before"}}};
        QVERIFY(vault.save(before, true));
        const QByteArray data = contentOf(file);
        Profiles map = before;
        // For the key "Default" this replaces the good login; for other keys the bad entry stands
        // beside it. One bad entry must reject the whole map.
        map.insert(key, {user, password});
        QVERIFY(!vault.save(map, true));
        QCOMPARE(vault.logins.keys(), before.keys());
        QCOMPARE(vault.logins.value("Default").password, QString("before"));
        QVERIFY(vault.stored);
        QCOMPARE(contentOf(file), data);
        // Tried last, because a successful save without remembering removes the file that the
        // checks above compare.
        QCOMPARE(vault.save(map, false), fitsInMemory);
        if (!fitsInMemory)
            QCOMPARE(vault.logins.keys(), before.keys());
    }

    void failedWriteOrRemovalChangesNothing()
    {
        // A directory where the file should be: it can be neither replaced nor removed.
        QVERIFY(QDir().mkpath(file + "/inside"));
        Vault vault(profile);
        // Even a save that is not remembered has to remove the file. When that fails the new
        // logins are not taken over, or memory and disk would disagree.
        QVERIFY(!vault.save({{"Default", {"root", "pw"}}}, false));
        QVERIFY(vault.logins.isEmpty());
        QVERIFY(!vault.save({{"Default", {"root", "pw"}}}, true));
        QVERIFY(vault.logins.isEmpty());
        QVERIFY(!vault.stored);
        QVERIFY(QFileInfo(file + "/inside").isDir());
    }

    void refusedKeyStore()
    {
        // A key folder of its own, because the test changes the permissions of the key file and
        // the other tests need theirs intact.
        const QString keyFolder = keys.filePath("refused");
        DataProtect::setKeyring({keyFolder, {static_cast<uint>(::geteuid()), "test machine"}});
        Vault vault(profile);
        QVERIFY(vault.save({{"Default", {"root", "pw"}}}, true));
        const QByteArray data = contentOf(file);
        // Read permission for others makes the key unacceptable. It is added after the first save,
        // so a good file exists when loading and saving are refused.
        QFile::setPermissions(DataProtect::keyFile(DataProtect::keyring()),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        QVERIFY(!vault.load());
        QVERIFY(!vault.save({{"Default", {"root", "other"}}}, true));
        QCOMPARE(contentOf(file), data);
        // The tests that follow use the common keyring again.
        DataProtect::setKeyring({keys.filePath("keys"), {static_cast<uint>(::geteuid()), "test machine"}});
    }

    // What the profile folder holds never shows a password; a copy of it opens only with
    // this user's key on this machine.
    void profileFolderRevealsNothing()
    {
        Vault vault(profile);
        Profiles profiles = sample();
        profiles.insert("Antminer", {"root", "FindMePassword"});
        QVERIFY(vault.save(profiles, true));

        // Lies beside the profile folder and not in it, so the iterator below does not run into
        // the copies.
        const QString copy = home.filePath("copied-profile");
        QVERIFY(QDir().mkpath(copy));
        // Hidden files are included, so a leftover under a dot name would be searched and counted
        // too.
        QDirIterator it(profile, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        int files = 0;
        while (it.hasNext()) {
            const QString path = it.next();
            const QByteArray data = contentOf(path);
            for (const QString &secret : {QStringLiteral("FindMePassword"), QStringLiteral("own-api")}) {
                QVERIFY(!data.contains(secret.toUtf8()));
                QVERIFY(!data.contains(secret.toLatin1()));
                QByteArray utf16le(reinterpret_cast<const char *>(secret.utf16()), secret.size() * 2);
                QVERIFY(!data.contains(utf16le));
                // QDataStream writes strings in big-endian UTF-16, so an unprotected plaintext
                // would show the password in this form.
                QByteArray utf16be;
                for (const QChar c : secret)
                    utf16be.append('\0').append(c.toLatin1());
                QVERIFY(!data.contains(utf16be));
            }
            QVERIFY(QFile::copy(path, copy + "/" + QFileInfo(path).fileName()));
            ++files;
        }
        // Exactly one file, so no temporary file or backup stays behind, and the loop above cannot
        // have passed by finding nothing.
        QCOMPARE(files, 1);
        QVERIFY(!DataProtect::keyFile(DataProtect::keyring()).startsWith(profile));

        // Another user or machine has a key store of its own.
        DataProtect::setKeyring({keys.filePath("elsewhere"), {static_cast<uint>(::geteuid()), "test machine"}});
        Vault elsewhere(copy);
        QVERIFY(!elsewhere.load());
        QVERIFY(elsewhere.logins.isEmpty());
        DataProtect::setKeyring({keys.filePath("keys"), {static_cast<uint>(::geteuid()), "test machine"}});
        // The same copy opens with the original keyring. The refusal above therefore came from the
        // key and not from a damaged copy.
        Vault here(copy);
        QVERIFY(here.load());
        QCOMPARE(here.logins.value("Antminer").password, QString("FindMePassword"));
    }

    // Each list is in order of precedence. mid(n) drops the first n entries, so successive rows
    // show which login answers once the better ones are gone.
    void forDevice_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("expected"); // the profile that answers, empty for none

        const QStringList web{"MAC/AABBCCDDEEFF", "Antminer", "Default"};
        QTest::newRow("own web login first") << web << "Antminer" << "aa:bb:cc:dd:ee:ff" << "MAC/AABBCCDDEEFF";
        QTest::newRow("then the brand") << QStringList(web.mid(1)) << "Antminer" << "aa:bb:cc:dd:ee:ff" << "Antminer";
        QTest::newRow("then Default") << QStringList(web.mid(2)) << "Antminer" << "aa:bb:cc:dd:ee:ff" << "Default";
        QTest::newRow("then nothing") << QStringList() << "Antminer" << "aa:bb:cc:dd:ee:ff" << "";
        // A login made for one device must not answer for another, so the brand's login is next.
        QTest::newRow("another miner's login") << web << "Antminer" << "AA:BB:CC:DD:EE:00" << "Antminer";
        QTest::newRow("empty MAC") << web << "Antminer" << "" << "Antminer";
        QTest::newRow("dashes and blanks") << web << "Antminer" << " aa-bb-cc-dd-ee-ff " << "MAC/AABBCCDDEEFF";
        QTest::newRow("dotted") << web << "Antminer" << "aabb.ccdd.eeff" << "MAC/AABBCCDDEEFF";
        QTest::newRow("unknown brand") << web << "Avalon" << "" << "Default";
        // The API entries are there to tempt a web lookup, which must pass over them.
        QTest::newRow("web ignores API logins")
            << QStringList{"API/AABBCCDDEEFF", "WhatsMiner API", "WhatsMiner"} << "WhatsMiner" << "aabbccddeeff"
            << "WhatsMiner";

        // For an API lookup the order is own API login, shared API login, own web login, brand's
        // web login, Default.
        const QStringList api{"API/AABBCCDDEEFF", "WhatsMiner API", "MAC/AABBCCDDEEFF", "WhatsMiner", "Default"};
        QTest::newRow("own API login first") << api << "WhatsMiner API" << "aa:bb:cc:dd:ee:ff" << "API/AABBCCDDEEFF";
        QTest::newRow("then the shared API login")
            << QStringList(api.mid(1)) << "WhatsMiner API" << "aa:bb:cc:dd:ee:ff" << "WhatsMiner API";
        QTest::newRow("then the own web login")
            << QStringList(api.mid(2)) << "WhatsMiner API" << "aa:bb:cc:dd:ee:ff" << "MAC/AABBCCDDEEFF";
        QTest::newRow("then the brand's web login")
            << QStringList(api.mid(3)) << "WhatsMiner API" << "aa:bb:cc:dd:ee:ff" << "WhatsMiner";
        QTest::newRow("API then Default") << QStringList(api.mid(4)) << "WhatsMiner API" << "aa:bb:cc:dd:ee:ff" << "Default";
        QTest::newRow("API, empty MAC") << QStringList(api.mid(1)) << "WhatsMiner API" << "" << "WhatsMiner API";
        // Only the exact key starts an API lookup. In other case it is treated like an unknown
        // brand: the own web login answers and the API logins are skipped.
        QTest::newRow("key compared exactly") << api << "whatsminer api" << "aa:bb:cc:dd:ee:ff" << "MAC/AABBCCDDEEFF";
    }

    void forDevice()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, key);
        QFETCH(QString, mac);
        QFETCH(QString, expected);
        Vault vault({});
        Profiles map;
        for (const QString &name : present)
            map.insert(name, {name, "pw-" + name});
        // Not remembered, so the vault needs no folder. An empty map is accepted as well, which
        // the row "then nothing" uses.
        QVERIFY(vault.save(map, false));
        // Each user name equals its profile's key, so the returned login itself tells which
        // profile answered. Without a match both fields are empty.
        const Login login = vault.forDevice(key, mac);
        QCOMPARE(login.user, expected);
        QCOMPARE(login.password, expected.isEmpty() ? QString() : "pw-" + expected);
    }

    // The device's own API login comes before the shared one, and "super" is the answer when
    // neither exists. A MAC that cannot belong to a single device gives an empty name, even if a
    // shared login is present.
    void managementUser_data()
    {
        QTest::addColumn<Profiles>("map");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("user");
        // Only the exact spelling "admin" is turned into "super"; the next row keeps "Admin" as it
        // is.
        QTest::newRow("own admin is super") << Profiles{{"API/AABBCCDDEEFF", {"admin", "pw"}}} << "aa:bb:cc:dd:ee:ff"
                                            << "super";
        QTest::newRow("Admin kept") << Profiles{{"API/AABBCCDDEEFF", {"Admin", "pw"}}} << "aa:bb:cc:dd:ee:ff"
                                    << "Admin";
        QTest::newRow("own account") << Profiles{{"API/AABBCCDDEEFF", {"ops", "pw"}}, {"WhatsMiner API", {"x", "pw"}}}
                                     << "AABBCCDDEEFF" << "ops";
        QTest::newRow("shared account") << Profiles{{"WhatsMiner API", {"shared", "pw"}}} << "aa-bb-cc-dd-ee-ff"
                                        << "shared";
        QTest::newRow("no profile") << Profiles{{"WhatsMiner", {"web", "pw"}}} << "aa:bb:cc:dd:ee:ff" << "super";
        QTest::newRow("all-zero MAC") << Profiles{{"WhatsMiner API", {"shared", "pw"}}} << "00:00:00:00:00:00" << "";
        QTest::newRow("invalid MAC") << Profiles{{"WhatsMiner API", {"shared", "pw"}}} << "aa:bb:cc" << "";
        // The lowest bit of the first byte, 01, marks a group address, which names several
        // receivers.
        QTest::newRow("group MAC") << Profiles{{"WhatsMiner API", {"shared", "pw"}}} << "01:00:5e:00:00:fb" << "";
    }

    void managementUser()
    {
        QFETCH(Profiles, map);
        QFETCH(QString, mac);
        QFETCH(QString, user);
        QCOMPARE(Vault::managementUser(map, mac), user);
    }

    // Usable means a valid MAC plus an own or shared API login whose password is not blank. Web
    // logins do not count here, although forDevice falls back to them.
    void hasManagementProfile_data()
    {
        QTest::addColumn<Profiles>("map");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<bool>("usable");
        QTest::newRow("own login") << Profiles{{"API/AABBCCDDEEFF", {"super", "pw"}}} << "aa:bb:cc:dd:ee:ff" << true;
        QTest::newRow("shared login") << Profiles{{"WhatsMiner API", {"super", "pw"}}} << "aa:bb:cc:dd:ee:ff" << true;
        QTest::newRow("blank password") << Profiles{{"API/AABBCCDDEEFF", {"super", "   "}}} << "aa:bb:cc:dd:ee:ff"
                                        << false;
        QTest::newRow("web login only") << Profiles{{"WhatsMiner", {"admin", "pw"}}} << "aa:bb:cc:dd:ee:ff" << false;
        QTest::newRow("invalid MAC") << Profiles{{"WhatsMiner API", {"super", "pw"}}} << "" << false;
        QTest::newRow("other miner's login") << Profiles{{"API/AABBCCDDEE00", {"super", "pw"}}} << "aa:bb:cc:dd:ee:ff"
                                             << false;
    }

    void hasManagementProfile()
    {
        QFETCH(Profiles, map);
        QFETCH(QString, mac);
        QFETCH(bool, usable);
        QCOMPARE(Vault::hasManagementProfile(map, mac), usable);
    }

    // Three refusals come first, and the map must still be empty after them: a failed call leaves
    // no half-made entry.
    void setManagementPassword()
    {
        Profiles map;
        QVERIFY(!Vault::setManagementPassword(map, "aa:bb:cc:dd:ee:ff", "   "));
        QVERIFY(!Vault::setManagementPassword(map, "not a mac", "pw"));
        QVERIFY(!Vault::setManagementPassword(map, "aa:bb:cc:dd:ee:ff", QString::fromUtf8("p\0w", 3)));
        QVERIFY(map.isEmpty());

        // A password of blanks alone is refused, but blanks around other text belong to the
        // password and are kept.
        QVERIFY(Vault::setManagementPassword(map, "aa:bb:cc:dd:ee:ff", " keep blanks "));
        QCOMPARE(map.keys(), QStringList{"API/AABBCCDDEEFF"});
        QCOMPARE(map.value("API/AABBCCDDEEFF").user, QString("super"));
        QCOMPARE(map.value("API/AABBCCDDEEFF").password, QString(" keep blanks "));

        // The new own entry takes its user name from the shared login, while the shared password
        // stays, as other devices may depend on it.
        map = {{"WhatsMiner API", {"ops", "old"}}};
        QVERIFY(Vault::setManagementPassword(map, "AABB.CCDD.EEFF", "new"));
        QCOMPARE(map.value("API/AABBCCDDEEFF").user, QString("ops"));
        QCOMPARE(map.value("WhatsMiner API").password, QString("old"));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestVault)
#include "test_vault.moc"
