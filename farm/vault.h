#pragma once

#include <QMap>
#include <QString>

// One credential pair. Valid when the trimmed user and the password are not empty and
// neither holds a NUL character; the password is kept exactly as typed.
struct Login {
    QString user;
    QString password;
};

// The miners' logins as named access profiles, one store per profile folder:
// "Default", "WhatsMiner", "Antminer", "WhatsMiner API", and "MAC/" or "API/" followed by
// the 12 upper-case hex digits of one miner's MAC.
//
// When the user asks to remember them, the profiles live in "credentials.dpapi" in the
// profile folder: the data-protection blob of the profiles (see DataProtect: bound to
// the current Linux user and machine) followed by the SHA-256 of the blob, which finds a
// damaged file before it is opened. Otherwise they live only in memory and the file is
// removed. A file that fails any check loads as no profiles and is left untouched.
class Vault {
public:
    // Nothing is read; path is empty for a blank folder text.
    explicit Vault(const QString &folder);

    // Replaces logins with the file's profiles. True for a good file or no file at all;
    // false (and no profiles) for a blank path or a file that fails any check.
    bool load();

    // Validates the map, then writes it (remember set, map not empty) or removes the
    // file (otherwise); adopts the map only on success. A failed save changes neither
    // the vault nor the file.
    bool save(const QMap<QString, Login> &map, bool remember);

    // The login for one miner: the device's own API login, then the shared API login
    // (API requests only), the device's web login, the brand's, "Default"; else empty.
    Login forDevice(const QString &key, const QString &mac) const;

    // The WhatsMiner API account name for a device ("super" for "admin" or no profile;
    // empty for an invalid MAC).
    static QString managementUser(const QMap<QString, Login> &map, const QString &mac);

    // A usable API login exists for the device.
    static bool hasManagementProfile(const QMap<QString, Login> &map, const QString &mac);

    // Stores the device's own API login in map (the caller saves it).
    static bool setManagementPassword(QMap<QString, Login> &map, const QString &mac, const QString &password);

    QString path;                // absolute path of credentials.dpapi, or empty
    QMap<QString, Login> logins; // the profiles
    bool stored = false;         // the profiles came from the file or were last written to it
};
