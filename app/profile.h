#pragma once

#include <QString>

class QLockFile;

// Preparing the profile folder of the edition built under the name "QuilBex": on its first
// start the settings and the credential store of the previous edition "Dravelune", whose
// folder lies beside the new one, are copied in. The copy goes through a temporary folder
// that is renamed into place in one step, so the profile folder is either complete or absent.
namespace Profile {

enum Result : int {
    ready = 0,         // the profile folder exists
    previousRunning = 1, // the previous edition holds its lock
    failed = 2,        // empty path, a file in the way, or a folder or copy step failed
};

// After a failed tryLock: whether the lock is held by another process, as opposed to a lock
// file that cannot be created or read at all (no access, a folder in its place, ...).
bool heldByAnother(const QLockFile &lock);

// Main thread, before the program's own lock is taken. Shows nothing.
int prepare(const QString &path);

} // namespace Profile
