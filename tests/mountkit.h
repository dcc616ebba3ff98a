#pragma once

// A mount namespace of the test process's own, in which a folder can be made read-only: root
// writes through file modes, so only a read-only mount makes a settings file unwritable.
#include <QFile>
#include <QString>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace MountKit {

inline bool &entered()
{
    static bool own = false;
    return own;
}

// Called first in main, while the process has one thread.
inline void enter()
{
    entered() = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0
                && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

inline bool ownMounts()
{
    return entered();
}

// The folder read-only while the object lives.
struct ReadOnly {
    QByteArray path;
    bool ok = false;

    explicit ReadOnly(const QString &folder) : path(QFile::encodeName(folder))
    {
        ok = ::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) == 0
             && ::mount(nullptr, path.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    ~ReadOnly() { ::umount2(path.constData(), MNT_DETACH); }
    ReadOnly(const ReadOnly &) = delete;
    ReadOnly &operator=(const ReadOnly &) = delete;
};

} // namespace MountKit
