// The sign-in entry in a temporary XDG_CONFIG_HOME: the command's quoting, writing, removing
// and reading back our entry, leaving every other file under its name alone, and a real
// desktop launcher starting the quoted path.
#include "autostart.h"
#include "userhome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString program = QStringLiteral("/opt/quilbex/bin/quilbex");
// The path is quoted even when nothing in it needs quoting, so there is one spelling to write and
// to recognise.
const QString ourExec = QStringLiteral("\"/opt/quilbex/bin/quilbex\" --background");

// A file that cannot be opened gives a marker text, so that it is not mistaken for an empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Opening for writing empties an existing file, and the size comparison catches a partial
    // write.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The exact bytes expected in a written entry. exec goes in as it is, so it must already be quoted
// and escaped.
QByteArray entryText(const QString &exec)
{
    return "[Desktop Entry]\nType=Application\nName=QuilBex\nExec=" + exec.toUtf8() + "\nTerminal=false\n";
}

} // namespace

class TestAutostart : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs this before each test function and table row, so they all start without an
    // autostart folder.
    void init();

    void exec_data();
    void exec();
    void entryName_data();
    void entryName();
    void folderFollowsXdgRule();

    void onOffReadBack();
    void refusedPathWritesNothing();
    void foreignEntryUntouched_data();
    void foreignEntryUntouched();

    void launcherStartsQuotedPath();

private:
    QTemporaryDir config;
    QString autostart;
    Autostart::Entry ours;
};

void TestAutostart::initTestCase()
{
    QVERIFY(config.isValid());
    // Must be set before the entry is built, because the entry's file path follows this variable.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    autostart = config.filePath(QStringLiteral("autostart"));
    ours = Autostart::entry(QStringLiteral("QuilBex"), program);
}

void TestAutostart::init()
{
    // Removes the autostart folder but not its parent, so the temporary configuration folder stays
    // usable.
    QDir(autostart).removeRecursively();
    // Set again because folderFollowsXdgRule leaves the variable changed, whether it passes or
    // stops halfway.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
}

void TestAutostart::exec_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("exec");
    QTest::newRow("plain") << program << ourExec;
    QTest::newRow("space") << "/opt/my farm/quilbex" << "\"/opt/my farm/quilbex\" --background";
    // Two layers of escaping meet here. Quoting turns " into \" and the desktop file's string rule
    // then doubles the backslash, so the file holds two backslashes before the quote; the rest is
    // C++ escaping.
    QTest::newRow("double quote") << "/opt/a\"b" << "\"/opt/a\\\\\"b\" --background";
    QTest::newRow("backtick") << "/opt/a`b" << "\"/opt/a\\\\`b\" --background";
    QTest::newRow("dollar") << "/opt/$HOME" << "\"/opt/\\\\$HOME\" --background";
    // One backslash becomes two by quoting and four by the string rule, written as eight in the
    // C++ literal.
    QTest::newRow("backslash") << "/opt/a\\b" << "\"/opt/a\\\\\\\\b\" --background";
    QTest::newRow("non-ASCII") << "/home/иван/quilbex" << "\"/home/иван/quilbex\" --background";
    // In an Exec line % starts a field code. Such a path is refused, which the empty result
    // expresses, as for the control characters below.
    QTest::newRow("percent") << "/opt/100%/quilbex" << QString();
    QTest::newRow("newline") << "/opt/a\nb" << QString();
    QTest::newRow("tab") << "/opt/a\tb" << QString();
    // The literal is split because b is a hex digit, and \x7fb would be read as one longer escape.
    QTest::newRow("delete") << "/opt/a\x7f" "b" << QString();
    QTest::newRow("C1 control") << QStringLiteral("/opt/a\u0085b") << QString();
    QTest::newRow("empty") << QString() << QString();
}

void TestAutostart::exec()
{
    QFETCH(QString, path);
    QFETCH(QString, exec);
    QCOMPARE(Autostart::exec(path), exec);
}

void TestAutostart::entryName_data()
{
    QTest::addColumn<QString>("application");
    QTest::addColumn<QString>("name");
    QTest::newRow("commercial") << "QuilBexCommercial" << "QuilBexCommercial";
    // The name is compared with case, so this spelling falls back to the plain name like any
    // unknown one.
    QTest::newRow("commercial, other case") << "quilbexcommercial" << "QuilBex";
    QTest::newRow("plain") << "QuilBex" << "QuilBex";
    QTest::newRow("any other") << "test_autostart" << "QuilBex";
    QTest::newRow("empty") << "" << "QuilBex";
}

void TestAutostart::entryName()
{
    QFETCH(QString, application);
    QFETCH(QString, name);
    QCOMPARE(Autostart::entryName(application), name);
    // Two applications with different entry names get different files, so they can be switched on
    // side by side.
    QCOMPARE(Autostart::entry(application, program).file, QDir(autostart).filePath(name + ".desktop"));
}

void TestAutostart::folderFollowsXdgRule()
{
    QCOMPARE(Autostart::folder(), autostart);
    // A relative or empty XDG_CONFIG_HOME does not count: .config in the home directory.
    const QString fallback = QDir(Platform::homeFolder()).filePath(QStringLiteral(".config/autostart"));
    // Both values are set but do not count; the unset variable is checked separately after the
    // loop.
    for (const QByteArray &value : {QByteArray("relative/config"), QByteArray()}) {
        qputenv("XDG_CONFIG_HOME", value);
        QCOMPARE(Autostart::folder(), fallback);
    }
    qunsetenv("XDG_CONFIG_HOME");
    QCOMPARE(Autostart::folder(), fallback);
}

void TestAutostart::onOffReadBack()
{
    QVERIFY(!Autostart::enabled(ours));
    QVERIFY(Autostart::setEnabled(false, ours)); // nothing to remove
    // Switching off what is not on succeeds and does not create the folder either.
    QVERIFY(!QFileInfo::exists(autostart));

    QVERIFY(Autostart::setEnabled(true, ours));
    QVERIFY(Autostart::enabled(ours));
    QCOMPARE(readAll(ours.file), entryText(ourExec));
    QVERIFY(Autostart::setEnabled(true, ours)); // again: still ours
    QCOMPARE(readAll(ours.file), entryText(ourExec));
    // Hidden files are listed too, so a temporary file left over from writing would show up here.
    QCOMPARE(QDir(autostart).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"QuilBex.desktop"});

    // The same entry seen from a copy at another path is not that copy's.
    const Autostart::Entry other = Autostart::entry(QStringLiteral("QuilBex"), QStringLiteral("/usr/bin/quilbex"));
    // Same file, but its Exec names another path. Ownership follows the command, not the file
    // name.
    QVERIFY(!Autostart::enabled(other));

    QVERIFY(Autostart::setEnabled(false, ours));
    QVERIFY(!Autostart::enabled(ours));
    QVERIFY(!QFileInfo::exists(ours.file));

    // Read afresh: an entry put back from outside counts at once, with spaces around '='.
    QDir().mkpath(autostart);
    // A comment line, a missing Type and spaces around the equals sign: the entry is recognised by
    // its Exec value, not by comparing the whole file.
    QVERIFY(writeFile(ours.file, "# mine\n[Desktop Entry]\nName=QuilBex\nExec = " + ourExec.toUtf8() + "\n"));
    QVERIFY(Autostart::enabled(ours));
    QVERIFY(Autostart::setEnabled(false, ours));
    QVERIFY(!QFileInfo::exists(ours.file));
}

void TestAutostart::refusedPathWritesNothing()
{
    const Autostart::Entry refused = Autostart::entry(QStringLiteral("QuilBex"), QStringLiteral("/opt/100%/quilbex"));
    QVERIFY(refused.exec.isEmpty());
    // Without a usable command there is nothing to write, so on fails and the folder is not
    // created.
    QVERIFY(!Autostart::setEnabled(true, refused));
    QVERIFY(!Autostart::enabled(refused));
    QVERIFY(!QFileInfo::exists(autostart));
    QVERIFY(Autostart::setEnabled(false, refused)); // off is what it is

    // Our own entry is no entry of the refused path, so off leaves it.
    QVERIFY(Autostart::setEnabled(true, ours));
    // Off reports failure because a file remains under that name which does not belong to the
    // refused path.
    QVERIFY(!Autostart::setEnabled(false, refused));
    QVERIFY(Autostart::enabled(ours));
}

void TestAutostart::foreignEntryUntouched_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("another program") << "file" << entryText(QStringLiteral("/usr/bin/other --tray"));
    // Paths are case sensitive, so a different case in the folder names a different program.
    QTest::newRow("our command, other case")
        << "file" << entryText(QStringLiteral("\"/opt/QuilBex/bin/quilbex\" --background"));
    QTest::newRow("our path, other arguments") << "file" << entryText(QStringLiteral("\"/opt/quilbex/bin/quilbex\""));
    // A launcher would start the same program from this, but the text differs from what is
    // written, so the file counts as foreign.
    QTest::newRow("our command unquoted") << "file" << entryText(QStringLiteral("/opt/quilbex/bin/quilbex --background"));
    // Our command stands in an action group, while the main group starts something else; Exec
    // counts in [Desktop Entry] alone.
    QTest::newRow("our command in another group")
        << "file" << QByteArray("[Desktop Entry]\nExec=/usr/bin/other\n[Desktop Action x]\nExec=") + ourExec.toUtf8()
                         + "\n";
    QTest::newRow("no Exec") << "file" << QByteArray("[Desktop Entry]\nType=Application\nName=Notes\n");
    QTest::newRow("empty file") << "file" << QByteArray();
    // The content behind the link matches ours exactly, yet a link was not created by switching
    // on, so it is left in place.
    QTest::newRow("symbolic link to our entry") << "symlink" << entryText(ourExec);
    QTest::newRow("dangling symbolic link") << "dangling" << QByteArray();
    QTest::newRow("directory") << "directory" << QByteArray();
    QTest::newRow("named pipe") << "fifo" << QByteArray();
    // Root reads any file, so unreadable exists only for other users.
    if (::geteuid() != 0)
        QTest::newRow("unreadable") << "unreadable" << entryText(ourExec);
}

void TestAutostart::foreignEntryUntouched()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QVERIFY(QDir().mkpath(autostart));
    const QString target = config.filePath(QStringLiteral("elsewhere.desktop"));
    // The link target lies outside the autostart folder, which init clears, so one from an earlier
    // row has to be removed here for the dangling case.
    QFile::remove(target);
    const QByteArray path = QFile::encodeName(ours.file);
    if (kind == "file" || kind == "unreadable") {
        QVERIFY(writeFile(ours.file, content));
        if (kind == "unreadable")
            QVERIFY(::chmod(path.constData(), 0) == 0);
    } else if (kind == "symlink" || kind == "dangling") {
        if (kind == "symlink")
            QVERIFY(writeFile(target, content));
        // QFile::link takes the target first and the link name second; the target need not exist.
        QVERIFY(QFile::link(target, ours.file));
    } else if (kind == "directory") {
        QVERIFY(QDir().mkdir(ours.file));
    } else {
        // Opening a pipe for reading blocks until there is a writer, so the code under test has to
        // look at the file type before opening, or this row would hang.
        QVERIFY(::mkfifo(path.constData(), 0600) == 0);
    }
    // Captures link state, link target, type and permissions, so replacing the file by one of
    // another kind shows up as well as changed content.
    const auto snapshot = [&] {
        const QFileInfo info(ours.file);
        QString text = QString::number(info.isSymLink()) + info.symLinkTarget() + QString::number(info.isDir())
                       + QString::number(int(info.permissions()));
        // Content is read for these two kinds only: reading the pipe would block, and the others
        // have nothing readable.
        if (kind == "file" || kind == "symlink")
            text += QString::fromUtf8(readAll(ours.file));
        return text;
    };
    const QString before = snapshot();

    QVERIFY(!Autostart::enabled(ours));
    QVERIFY(!Autostart::setEnabled(true, ours));
    QCOMPARE(snapshot(), before);
    QVERIFY(!Autostart::setEnabled(false, ours));
    QCOMPARE(snapshot(), before);
    // QFileInfo::exists follows links and is false for a dangling one, hence the separate test for
    // a link.
    QVERIFY(QFileInfo(ours.file).isSymLink() || QFileInfo::exists(ours.file));
    if (kind == "symlink")
        QCOMPARE(readAll(target), content);
    // QDir::System is needed for the pipe and the dangling link, which are otherwise left out of
    // the listing.
    QCOMPARE(QDir(autostart).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"QuilBex.desktop"});

    if (kind == "unreadable")
        ::chmod(path.constData(), 0600);
    if (kind == "directory")
        QDir().rmdir(ours.file);
}

void TestAutostart::launcherStartsQuotedPath()
{
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty())
        QSKIP("gio (libglib2.0-bin) is not installed");

    // A stub at a path a shell would mangle records what it was started as.
    QTemporaryDir stubs;
    QVERIFY(stubs.isValid());
    // Contains a space, quotes, a variable, a command substitution and a backslash followed by n.
    // The last is two characters, not a line break, so the path is not refused.
    const QString folder = stubs.filePath(QStringLiteral("my farm \"x\" $HOME `id` \\n"));
    QVERIFY(QDir().mkpath(folder));
    const QString stub = QDir(folder).filePath(QStringLiteral("quil bex"));
    const QString record = stubs.filePath(QStringLiteral("argv"));
    // The stub's script puts this path in single quotes, which a quote inside the path would end
    // early.
    QVERIFY(!record.contains(QLatin1Char('\'')));
    // The stub writes its own path and its arguments one per line to a .part file and then renames
    // it, so the record appears only when it is complete.
    QVERIFY(writeFile(stub, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + QFile::encodeName(record)
                                + ".part'\nmv '" + QFile::encodeName(record) + ".part' '" + QFile::encodeName(record)
                                + "'\n"));
    QVERIFY(QFile::setPermissions(stub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    const Autostart::Entry entry = Autostart::entry(QStringLiteral("QuilBex"), stub);
    QVERIFY(!entry.exec.isEmpty());
    QVERIFY(Autostart::setEnabled(true, entry));

    QProcess launch;
    // Error output is merged in, so the failure message below includes what gio complained about.
    launch.setProcessChannelMode(QProcess::MergedChannels);
    launch.start(gio, {QStringLiteral("launch"), entry.file});
    QVERIFY(launch.waitForFinished(15000));
    QVERIFY2(launch.exitStatus() == QProcess::NormalExit && launch.exitCode() == 0, launch.readAll().constData());
    // gio can finish before the stub has written its record, so the test polls for the file
    // instead of checking once.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record), 15000);
    // The first line is the path the stub was started as. Had the quoting been undone wrongly, the
    // stub would not start, or the path or the argument lines would differ.
    QCOMPARE(QString::fromUtf8(readAll(record)), stub + QStringLiteral("\n--background\n"));
}

QTEST_GUILESS_MAIN(TestAutostart)
#include "test_autostart.moc"
