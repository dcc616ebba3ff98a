#pragma once

#include <QString>

// Start at sign-in: the user's XDG autostart entry for this program,
// <config>/autostart/<name>.desktop, where <config> is $XDG_CONFIG_HOME when that is an
// absolute path, else .config in the home directory, and <name> is "QuilBexCommercial"
// for the application name "QuilBexCommercial" and "QuilBex" for every other.
//
// The entry is ours only when it is a regular file (not a symbolic link) that we can read
// and whose Exec is exactly the start command: the executable quoted for desktop launchers,
// then " --background". Any other file under that name belongs to someone else and is never
// overwritten or removed. The entry is read afresh on every call and written only through
// setEnabled.
namespace Autostart {

struct Entry {
    QString file; // the .desktop file's full path
    QString exec; // the start command as written after "Exec="; empty when refused
};

// The entry's base name for an application name.
QString entryName(const QString &applicationName);

// The folder of the user's autostart entries; empty without a home directory.
QString folder();

// The start command for an executable path, as it stands after "Exec=": the path in double
// quotes with '"', '`', '$' and '\' backslash-escaped, the key-file escape of '\' on top,
// then " --background". Empty (refused) for an empty path or one holding '%' or a control
// character, which desktop launchers cannot start.
QString exec(const QString &executable);

// The entry of this program (QCoreApplication's name and file path), or of another.
Entry entry();
Entry entry(const QString &applicationName, const QString &executable);

// Whether the entry is ours and starts this program.
bool enabled(const Entry &entry = Autostart::entry());

// Writes (on: atomically) or removes (off) our entry, then reads it back. False, changing
// nothing, while a foreign file holds the name, or on with a refused command; false when
// the write or removal fails or the entry does not read back as asked.
bool setEnabled(bool on, const Entry &entry = Autostart::entry());

} // namespace Autostart
