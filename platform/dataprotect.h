#pragma once

#include <QByteArray>
#include <QString>

// Protection of small secrets for the current Linux user, the program's counterpart of a
// per-user secret store: protect turns bytes into an opaque blob that only the same user
// on the same machine can turn back, unprotect fails for anything else. Nothing is ever
// shown or asked.
//
// The secret is a random 256-bit key in a key file of its own, outside the profile folder:
// <home>/.local/share/quilbex-keys/data.key, where <home> is the home directory of the
// effective user in the password database (no environment variable is read). The key
// folder must be a real directory owned by the user with mode 0700, the key file a regular
// file owned by the user with mode 0600 and exactly 32 bytes; anything else is refused,
// never repaired. The first protect creates both when they are missing.
//
// A blob is: version byte 1, a random 12-byte nonce, the AES-256-GCM ciphertext, the
// 16-byte tag. The user id and the machine id (/etc/machine-id) are bound in as associated
// data, so a blob together with its key file does not open under another account or on
// another machine.
namespace DataProtect {

// Whose secrets these are; bound into every blob.
struct Owner {
    uint uid = 0;
    QByteArray machineId;
};

// Where the key lives and whom it must belong to.
struct Keyring {
    QString folder; // the key folder; the key file is folder + "/data.key"
    Owner owner;
};

// The effective user's keyring; an empty folder when the user has no home directory.
Keyring systemKeyring();

// The keyring protect and unprotect use by default: the installed one, else the system one.
Keyring keyring();

// Installs a keyring (tests); a keyring with an empty folder restores the system one.
void setKeyring(const Keyring &ring);

// The key file inside a keyring's folder.
QString keyFile(const Keyring &ring);

// Protects plain into blob; creates the key when it is missing. False on any failure
// (blob is then empty).
bool protect(const QByteArray &plain, QByteArray &blob, const Keyring &ring = keyring());

// Opens a blob made by protect into plain; never creates a key. False for a damaged
// blob, another key, user or machine (plain is then empty).
bool unprotect(const QByteArray &blob, QByteArray &plain, const Keyring &ring = keyring());

// Overwrites the bytes with zeros and empties the array. A shared array is detached
// first, so only this holder's copy is wiped: wipe every copy that was made.
void wipe(QByteArray &bytes);
void wipe(QString &text);

} // namespace DataProtect
