// The key files of the farm link: what a new window restores, what it refuses, and revoking,
// view only and a key file that cannot be removed.
#include "linkdata.h"
#include "linkkit.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace LinkKit;

namespace {

// The hub puts this one summary into notice whether a single key file or several were refused, so
// the tests compare against it whatever the fault was.
const QString someConnections = QStringLiteral("Some connections could not be opened. Pair them again.");

// The object a key file holds.
QJsonObject keyObject(const QString &id, bool host, const QByteArray &key)
{
    // Just a site link carries a scope. An operator link gets an empty array, and the "scope" case
    // below breaks exactly that by putting a site's scope into an operator's file.
    QJsonArray scope;
    if (host)
        for (const Device &device : farm())
            scope.append(LinkData::identity(device));
    // The control flag follows host, so each site link written here starts with control granted.
    // downgradeKeepsViewing relies on this: without it there would be nothing to take away.
    return {{QStringLiteral("type"), QStringLiteral("quilbex-link-1")},
            {QStringLiteral("host"), host},
            {QStringLiteral("id"), id},
            {QStringLiteral("name"), QStringLiteral("Barn")},
            {QStringLiteral("url"), origin},
            {QStringLiteral("key"), LinkWire::code(key)},
            {QStringLiteral("control"), host},
            {QStringLiteral("scope"), scope}};
}

// The keyring is a parameter so that a test can seal a well-formed object under keys this process
// does not use. By default the blob is sealed with the process's own keyring, the one the hub
// opens it with.
QByteArray sealed(const QJsonObject &object, const DataProtect::Keyring &ring = DataProtect::keyring())
{
    QByteArray blob;
    DataProtect::protect(QJsonDocument(object).toJson(QJsonDocument::Compact), blob, ring);
    return blob;
}

} // namespace

// Each test plants key files in the links folder of one profile, then calls pc.open(), which makes
// a window whose hub reads that folder, and looks at what came back. Calling open() again on the
// same profile plays a restart, which shows what was really stored rather than just held in
// memory.
class TestLinkFiles : public QObject {
    Q_OBJECT

    QTemporaryDir other;
    Pc pc;

    LinkHub &hub() { return *pc.hub; }
    QString links() const { return pc.path(QStringLiteral("links")); }
    QString fileOf(const QString &id) const { return links() + QLatin1Char('/') + id + QStringLiteral(".dpapi"); }

    // A key file as a paired hub leaves it.
    QString write(const QJsonObject &object, QString name = QString())
    {
        // A name other than the object's id makes the file name disagree with the id sealed
        // inside, which is how the "renamed" case and the Russian notice test get a refused file.
        if (name.isEmpty())
            name = object.value(QStringLiteral("id")).toString();
        // Files are planted before a hub has run on the profile, so the folder may not exist yet.
        QDir().mkpath(links());
        TestKit::writeFile(links() + QLatin1Char('/') + name + QStringLiteral(".dpapi"), sealed(object));
        return name;
    }

    // Returns the new random id, which is also the file's base name, so the result can be passed
    // straight to fileOf() or revoke().
    QString writeLink(bool host)
    {
        return write(keyObject(LinkData::randomId(), host, LinkWire::secret()));
    }

private slots:
    // The process keyring has to be in place before a test seals a key file. The second folder
    // belongs to the foreign keyring of the "keyring" case.
    void initTestCase() { QVERIFY(ownKeyring() && other.isValid()); }

    void init()
    {
        resetRelay();
        // The profile is prepared but not opened, so a test can still plant key files and settings
        // before the hub reads them.
        pc = Pc();
        pc.prepare();
    }

    void cleanup() { pc.discard(); }

    void savedLinksComeBack()
    {
        // The site link is saved by the hub itself, not by write(), so that the permissions and
        // contents checked below are those the hub produces.
        pc.open();
        auto link = std::make_shared<LinkHub::Channel>();
        link->id = LinkData::randomId();
        link->host = true;
        link->control = true;
        link->name = QStringLiteral("Barn");
        link->url = origin;
        link->key = LinkWire::secret();
        link->scope = farm();
        QVERIFY(hub().save(link));
        // Qt reports the owner's rights twice, as Owner and as User, when the current user owns
        // the file. The mask 0x7777 keeps the group and other bits in the comparison, so the
        // folder has to be exactly rwx for its owner and closed to everybody else.
        QCOMPARE(QFileInfo(links()).permissions() & 0x7777, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                | QFileDevice::ExeOwner | QFileDevice::ReadUser
                                                                | QFileDevice::WriteUser | QFileDevice::ExeUser);
        // The same exact comparison for the key file: read and write for the owner, no execute bit
        // and nothing for group or others.
        QCOMPARE(QFileInfo(fileOf(link->id)).permissions() & 0x7777,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        // The link key must not be found in the profile in any of the searched forms, so the file
        // on disk has to be sealed.
        QCOMPARE(filesHolding(pc.path(), forms(link->key)), QStringList());
        const QString farmId = writeLink(false);

        // A second window on the same profile must restore both the site link saved by the hub and
        // the operator link written by hand.
        pc.open();
        QVERIFY(hub().notice.isEmpty());
        QVERIFY(hub().hosting());
        QCOMPARE(hub().site->id, link->id);
        QCOMPARE(hub().site->key, link->key);
        // A restored link counts as paired straight away, and the secrets that serve pairing
        // alone, the invitation and the private key, stay empty.
        QVERIFY(hub().site->paired && hub().site->control);
        QVERIFY(hub().site->invite.isEmpty() && hub().site->privateKey.isEmpty());
        QCOMPARE(hub().site->scope.size(), 3);
        QCOMPARE(hub().site->scope.at(2).model, QStringLiteral("M50S"));
        // The model survives the round trip, while the rate has to come back as -1.0 rather than
        // as a reading.
        QCOMPARE(hub().site->scope.at(2).rate, -1.0);
        QCOMPARE(hub().watched.keys(), QStringList{farmId});
        QVERIFY(hub().active());
        // Restored links need the timer running, since no user action starts their exchanges after
        // a restart.
        QVERIFY(hub().timer.isActive());
    }

    void refusedKeyFiles_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("renamed") << "renamed";
        QTest::newRow("another type") << "type";
        // 256 KiB are 262144 bytes, so this file is one byte over.
        QTest::newRow("262145 bytes") << "large";
        QTest::newRow("second site") << "second site";
        QTest::newRow("13th farm") << "13th farm";
        QTest::newRow("another keyring") << "keyring";
        QTest::newRow("not JSON") << "garbage";
        QTest::newRow("short key") << "key";
        QTest::newRow("scope on an operator link") << "scope";
        QTest::newRow("disabled after a failed removal") << "disabled";
    }

    void refusedKeyFiles()
    {
        QFETCH(QString, fault);
        // A good site file lies beside the faulty one in each case, so the test also shows that
        // one refused file does not keep the others from opening.
        const QString site = writeLink(true);
        int farms = 1;
        QString refused;
        const QString id = LinkData::randomId();
        QJsonObject object = keyObject(id, false, LinkWire::secret());
        if (fault == QLatin1String("renamed")) {
            // The contents are valid; just the file name is a different id.
            refused = write(object, LinkData::randomId());
        } else if (fault == QLatin1String("type")) {
            object.insert(QStringLiteral("type"), QStringLiteral("quilbex-link-2"));
            refused = write(object);
        } else if (fault == QLatin1String("large")) {
            QDir().mkpath(links());
            QVERIFY(TestKit::writeFile(fileOf(id), QByteArray(262145, 'x')));
            refused = id;
        } else if (fault == QLatin1String("second site")) {
            refused = writeLink(true);
        } else if (fault == QLatin1String("13th farm")) {
            // Twelve good operator links plus the object make thirteen, one more than the hub
            // takes.
            for (int i = 0; i < 12; ++i)
                writeLink(false);
            farms = 12;
            refused = write(object);
        } else if (fault == QLatin1String("keyring")) {
            // The other keyring has its own folder and machine bytes but the same user id, so the
            // blob is well formed and still cannot be opened with this process's keyring.
            const DataProtect::Keyring ring{other.path(),
                                            {static_cast<uint>(::geteuid()), QByteArrayLiteral("other machine")}};
            QDir().mkpath(links());
            const QByteArray blob = sealed(object, ring);
            QVERIFY(!blob.isEmpty());
            QVERIFY(TestKit::writeFile(fileOf(id), blob));
            refused = id;
        } else if (fault == QLatin1String("garbage")) {
            QDir().mkpath(links());
            QByteArray blob;
            // This blob is sealed with the right keyring and decrypts, but it holds a JSON array
            // where an object is needed.
            QVERIFY(DataProtect::protect("[1,2]", blob));
            QVERIFY(TestKit::writeFile(fileOf(id), blob));
            refused = id;
        } else if (fault == QLatin1String("key")) {
            // The key text is cut to 45 characters, so it no longer stands for a whole 32-byte
            // key.
            object.insert(QStringLiteral("key"), LinkWire::code(QByteArray(32, '\x01')).left(45));
            refused = write(object);
        } else if (fault == QLatin1String("scope")) {
            object.insert(QStringLiteral("scope"), keyObject(id, true, QByteArray(32, '\x01')).value(QStringLiteral("scope")));
            refused = write(object);
        } else if (fault == QLatin1String("disabled")) {
            refused = write(object);
            // The file itself is good here. The saved flag alone has to keep the link off, as it
            // does after a removal that failed.
            pc.fixture.set(QStringLiteral("disabledLinks/") + id, true);
        }
        // Neither a stray file nor a link to a key file counts.
        QVERIFY(TestKit::writeFile(links() + QStringLiteral("/notes.dpapi"), "x"));
        QVERIFY(QFile::link(fileOf(site), links() + QLatin1Char('/') + LinkData::randomId() + QStringLiteral(".dpapi")));

        pc.open();
        QCOMPARE(hub().notice, someConnections);
        QVERIFY(hub().hosting());
        // Of two sites or thirteen farms, the one listed last stays out.
        if (fault != QLatin1String("second site"))
            QCOMPARE(hub().site->id, site);
        // Ids are random, so the file written last need not be the one listed last. With thirteen
        // farms it may be among the twelve that open, which is why that case checks the count
        // alone.
        if (fault != QLatin1String("second site") && fault != QLatin1String("13th farm"))
            QVERIFY(!hub().watched.contains(refused));
        // Except in the thirteen-farm case no operator link is acceptable, so nothing may be
        // watched.
        QCOMPARE(hub().watched.size(), fault == QLatin1String("13th farm") ? farms : 0);
    }

    void russianNoticeForRefusedFiles()
    {
        // The language is stored before the window opens because the notice is made while the key
        // files are being read.
        pc.fixture.set(QStringLiteral("lang"), QStringLiteral("ru"));
        QJsonObject object = keyObject(LinkData::randomId(), false, LinkWire::secret());
        write(object, LinkData::randomId());
        pc.open();
        QCOMPARE(hub().notice, QStringLiteral("Не удалось открыть часть подключений. Для них нужен новый код."));
    }

    void revokeRemovesTheKeyFile()
    {
        const QString site = writeLink(true);
        const QString farmId = writeLink(false);
        pc.open();
        // The test keeps its own reference, so the channel can still be examined after the hub has
        // let go of it.
        const LinkHub::Link shared = hub().site;
        // An unknown id is refused and touches neither link; an empty id, on the next line, ends
        // the site's own sharing.
        QVERIFY(!hub().revoke(LinkData::randomId()));
        QVERIFY(hub().revoke(QString()));
        // Clearing the shared alive flag tells work that still holds the link that it is over, and
        // the key is wiped from memory as well.
        QVERIFY(!shared->alive->load());
        QVERIFY(shared->key.isEmpty());
        QVERIFY(!hub().hosting());
        QVERIFY(!QFileInfo::exists(fileOf(site)));
        QVERIFY(pc.window().settings.value(QStringLiteral("events/en")).toStringList().first().contains(
            QStringLiteral("QuilBex  •  Remote access revoked")));
        QVERIFY(QFile::remove(fileOf(farmId)));
        QVERIFY(hub().revoke(farmId)); // its file was gone already
        QVERIFY(!hub().active());
        // Links that were revoked properly leave no trace: the next window has nothing active and
        // reports no refused file.
        pc.open();
        QVERIFY(!hub().active());
        QVERIFY(hub().notice.isEmpty());
    }

    void unremovableKeyFileStaysOff()
    {
        const QString farmId = writeLink(false);
        // The sealed bytes are kept so that the very same valid file can be put back later.
        const QByteArray bytes = TestKit::readFile(fileOf(farmId));
        pc.open();
        QVERIFY(hub().watched.contains(farmId));
        // A folder in the file's place cannot be removed as a file.
        QVERIFY(QFile::remove(fileOf(farmId)));
        // The inner folder makes it non-empty, so removing it as an empty folder fails too.
        QVERIFY(QDir().mkpath(fileOf(farmId) + QStringLiteral("/inside")));
        // revoke() returns false because the file stayed, yet access has stopped: the link is no
        // longer watched, and a flag is saved so that a restart does not bring it back.
        QVERIFY(!hub().revoke(farmId));
        QCOMPARE(hub().notice,
                 QStringLiteral("Access stopped. Could not remove the key file. Check storage before restarting."));
        QVERIFY(!hub().watched.contains(farmId));
        QCOMPARE(pc.fixture.saved(QStringLiteral("disabledLinks/") + farmId).toBool(), true);

        // With the original bytes restored the file would open normally, so the saved flag is what
        // keeps the link off.
        QVERIFY(QDir(fileOf(farmId)).removeRecursively());
        QVERIFY(TestKit::writeFile(fileOf(farmId), bytes));
        pc.open();
        QVERIFY(!hub().watched.contains(farmId));
        QCOMPARE(hub().notice, someConnections);
    }

    void downgradeKeepsViewing()
    {
        const QString site = writeLink(true);
        pc.open();
        // Downgrading gives the link a new alive flag. The old one goes false, which ends work
        // begun under control, while the new one is true and viewing goes on.
        const auto before = hub().site->alive;
        // A ticket and a later read time are planted so that the test can see the downgrade clear
        // the one and bring the other back to 0.
        hub().site->tickets.insert(LinkData::randomId(), 99999);
        hub().nextRead = 5000;
        QVERIFY(hub().downgrade());
        QVERIFY(!before->load());
        QVERIFY(hub().site->alive->load());
        QVERIFY(hub().site->tickets.isEmpty());
        QCOMPARE(hub().nextRead, qint64(0));
        // Control is already gone, so a second downgrade has nothing to do and returns false.
        QVERIFY(!hub().downgrade());
        // Opening again proves that the view-only state reached the key file.
        pc.open();
        QVERIFY(hub().hosting());
        QVERIFY(!hub().site->control);
        QCOMPARE(hub().site->id, site);
    }

    void failedDowngradeSaveRevokes()
    {
        const QString site = writeLink(true);
        pc.open();
        // A plain file in the folder's place makes the save fail. The stored link would still
        // grant control, so the hub ends the sharing altogether instead of leaving it at view
        // only.
        QVERIFY(QDir(links()).removeRecursively());
        QVERIFY(TestKit::writeFile(links(), "in the folder's place"));
        QVERIFY(!hub().downgrade());
        QVERIFY(!hub().hosting());
        QVERIFY(!hub().active());
    }
};

QTEST_MAIN(TestLinkFiles)
#include "test_linkfiles.moc"
