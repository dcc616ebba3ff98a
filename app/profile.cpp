/*
 * Makes sure a profile folder exists, filling it from the previous edition's folder when there is
 * one. prepare() leaves an existing folder alone; otherwise it takes the previous edition's lock
 * and lets import() copy the files, or creates an empty folder if there is nothing to import. The
 * lock is held for the whole copy, so a running previous edition cannot change the files midway.
 */
#include "profile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>

namespace {

// Something at path: 0 (ready) for a folder, 2 (failed) for anything else (a dangling link
// included); -1 when nothing.
int existing(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return -1;
    return info.isDir() ? Profile::ready : Profile::failed;
}

// Copies one file of the previous edition byte for byte; false when it is not a plain file,
// the copy fails or the copy's size differs.
bool copyOne(const QString &from, const QString &to)
{
    const QFileInfo source(from);
    if (!source.exists() || source.isSymLink() || !source.isFile())
        return false;
    if (!QFile::copy(from, to))
        return false;
    return QFileInfo(to).size() == source.size();
}

int import(const QString &path, const QString &parent, const QString &previous)
{
    // Checked again under the lock, since another start may have finished the import in the
    // meantime.
    const int now = existing(path);
    if (now != -1)
        return now;
    // Created beside the target so that the rename below stays within one file system.
    QTemporaryDir temporary(parent + QStringLiteral("/.quilbex-import-XXXXXX"));
    if (!temporary.isValid())
        return Profile::failed;
    const char *const files[] = {"farm.ini", "credentials.dpapi"};
    for (const char *name : files) {
        const QString source = previous + QLatin1Char('/') + QLatin1String(name);
        const QFileInfo info(source);
        // Missing credentials are fine, missing settings are not. A dangling link is not skipped
        // here; copyOne() refuses it and the import fails.
        if (qstrcmp(name, "credentials.dpapi") == 0 && !info.exists() && !info.isSymLink())
            continue;
        if (!copyOne(source, temporary.filePath(QLatin1String(name))))
            return Profile::failed;
    }
    if (!QDir().rename(temporary.path(), path))
        return Profile::failed;
    // The folder now lives at its final path. On every earlier return the destructor deletes the
    // partial copy.
    temporary.setAutoRemove(false);
    return Profile::ready;
}

} // namespace

namespace Profile {

bool heldByAnother(const QLockFile &lock)
{
    qint64 pid = 0;
    QString host;
    QString application;
    return lock.error() == QLockFile::LockFailedError && lock.getLockInfo(&pid, &host, &application);
}

int prepare(const QString &path)
{
    if (path.isEmpty())
        return failed;
    const int now = existing(path);
    if (now != -1)
        return now;

    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QString parent = QFileInfo(absolute).absolutePath();
    if (!QDir().mkpath(parent))
        return failed;

    const QString previous = parent + QStringLiteral("/Dravelune");
    const QFileInfo settings(previous + QStringLiteral("/farm.ini"));
    // A farm.ini that is a dangling link also enters this branch, so the start fails instead of
    // silently creating an empty profile.
    if (QFileInfo(previous).isDir() && (settings.exists() || settings.isSymLink())) {
        QLockFile lock(previous + QStringLiteral("/app.lock"));
        // Zero turns off expiry by age, so a long-running instance does not lose its lock.
        lock.setStaleLockTime(0);
        if (!lock.tryLock(100))
            return heldByAnother(lock) ? previousRunning : failed;
        const int result = import(absolute, parent, previous);
        lock.unlock();
        return result;
    }
    return QDir().mkpath(absolute) ? ready : failed;
}

} // namespace Profile
