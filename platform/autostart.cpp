/*
 * Turns start at sign-in on and off by writing or removing one desktop entry file. entry builds
 * the file path and the quoted command, and state compares them with what is on disk. setEnabled
 * acts on that answer and then reads the file again to confirm the outcome. Nothing is cached
 * between calls, so a change made by another program shows up at the next call.
 */
#include "autostart.h"
#include "userhome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Autostart {

namespace {

// Larger files are not an entry we wrote.
constexpr qint64 maxEntry = 64 * 1024;

// Foreign also covers doubt, such as a file that can't be read or examined, so setEnabled leaves
// it alone.
enum class State { Absent, Ours, Foreign };

// The Exec value of the [Desktop Entry] group, spaces around '=' ignored; null when absent.
QString execOf(const QString &text)
{
    bool inEntry = false;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        if (!inEntry || equals < 0 || line.startsWith(QLatin1Char('#')))
            continue;
        // The first Exec wins and its value is returned raw, with escapes and trailing spaces
        // kept, since state compares it with the escaped form that exec builds.
        if (line.left(equals).trimmed() == QLatin1String("Exec")) {
            int start = equals + 1;
            while (start < line.size() && (line[start] == QLatin1Char(' ') || line[start] == QLatin1Char('\t')))
                ++start;
            return line.mid(start);
        }
    }
    return {};
}

// What holds the entry's name now. Only a regular file that opens without following a
// link and names exactly our command is ours.
State state(const Entry &entry)
{
    if (entry.file.isEmpty())
        return State::Absent;
    const QByteArray path = QFile::encodeName(entry.file);
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return errno == ENOENT ? State::Absent : State::Foreign;
    // An empty command must stop here: execOf returns a null string for a file without Exec, and
    // Qt treats null and empty strings as equal, so such a file would pass as ours.
    if (!S_ISREG(info.st_mode) || entry.exec.isEmpty())
        return State::Foreign;
    // The name may change hands after lstat, so the opened file is checked again with fstat.
    // O_NONBLOCK keeps the open from hanging if a pipe has taken the name.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return State::Foreign;
    QFile file;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxEntry
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return State::Foreign;
    }
    // Asking for one byte over the limit reveals a file that grew after fstat.
    const QByteArray bytes = file.read(maxEntry + 1);
    if (bytes.size() > maxEntry || file.error() != QFileDevice::NoError)
        return State::Foreign;
    return execOf(QString::fromUtf8(bytes)) == entry.exec ? State::Ours : State::Foreign;
}

bool write(const Entry &entry)
{
    if (!QDir().mkpath(QFileInfo(entry.file).absolutePath()))
        return false;
    QSaveFile file(entry.file);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=QuilBex\nExec=") + entry.exec
                         + QStringLiteral("\nTerminal=false\n");
    // The result is not tested here because QSaveFile remembers a write error and commit then
    // fails, leaving the old file in place.
    file.write(text.toUtf8());
    return file.commit();
}

} // namespace

QString entryName(const QString &applicationName)
{
    return applicationName == QLatin1String("QuilBexCommercial") ? applicationName : QStringLiteral("QuilBex");
}

QString folder()
{
    // The XDG rule: a relative or empty XDG_CONFIG_HOME is ignored.
    QString config = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    if (!QDir::isAbsolutePath(config)) {
        // Without a home folder the path stays empty; state then reports Absent and switching on
        // fails.
        const QString home = Platform::homeFolder();
        if (home.isEmpty())
            return {};
        config = QDir(home).filePath(QStringLiteral(".config"));
    }
    return QDir(config).filePath(QStringLiteral("autostart"));
}

QString exec(const QString &executable)
{
    if (executable.isEmpty())
        return {};
    QString quoted(QLatin1Char('"'));
    for (const QChar c : executable) {
        if (c == QLatin1Char('%') || c.category() == QChar::Other_Control)
            return {};
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    // Runs after the quoting so that it doubles those backslashes too: a dollar sign in the path
    // becomes \$ and then \\$, and a single backslash ends up as four.
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    return quoted + QLatin1String(" --background");
}

Entry entry()
{
    return entry(QCoreApplication::applicationName(), QCoreApplication::applicationFilePath());
}

Entry entry(const QString &applicationName, const QString &executable)
{
    const QString where = folder();
    Entry result;
    if (!where.isEmpty())
        result.file = QDir(where).filePath(entryName(applicationName) + QLatin1String(".desktop"));
    result.exec = exec(executable);
    return result;
}

bool enabled(const Entry &entry)
{
    return state(entry) == State::Ours;
}

bool setEnabled(bool on, const Entry &entry)
{
    const State now = state(entry);
    if (now == State::Foreign)
        return false;
    if (on) {
        if (entry.file.isEmpty() || entry.exec.isEmpty() || !write(entry))
            return false;
    } else if (now == State::Ours && !QFile::remove(entry.file)) {
        return false;
    }
    // Switching off an absent entry skips the removal and succeeds here, since the entry reads
    // back as not enabled.
    return enabled(entry) == on;
}

} // namespace Autostart
