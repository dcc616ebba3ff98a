#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// Work modes of one miner: a WhatsMiner's power modes "Low", "Normal" and "High" (its web
// panel's power page) and "Off" (mining stopped, through the API write session); an
// Antminer's "Normal" and "Sleep" (its CGI configuration). Names are compared exactly.
//
// Every function is blocking, opens its own connections and sessions and releases them
// before it returns; none keeps state between calls. A change re-reads the miner first,
// refuses when the miner is no longer in the state the caller saw, writes, and reads the
// result back; an effect that cannot be confirmed has a code of its own.
namespace PowerMode {

enum Error : int {
    accepted = 0,            // read; changed and confirmed; or nothing to change
    noResponse = 1,          // no answer to the login, the page or the configuration read
    loginRejected = 2,       // login or page refused
    unsupportedForm = 3,     // page, form, script or configuration not of the expected shape
    modeUnavailable = 4,     // the target mode is not offered
    changed = 5,             // the miner is not in the state the caller saw
    writeUnconfirmed = 6,    // write answered unexpectedly, or the read-back differs or failed
    restartUnconfirmed = 7,  // mode saved, the mining-service restart was not confirmed
    modeUnconfirmed = 8,     // an Antminer's statistics do not report the new mode yet
    apiWritesOff = 9,        // the write session reports API writes off
    apiProfileNeeded = 10,   // the write session has no usable or accepted login
    stateUnknown = 11,       // mining state unknown, no session, or an unknown result
    firmwareRejected = 12,   // the miner answered the stop or start with an error
    miningUnconfirmed = 13,  // stop or start sent, the state read afterwards is not the expected one
    poolPasswordHidden = 14, // an Antminer's configuration masks a pool password
};

// Both logins of one WhatsMiner.
struct WhatsMinerAccess {
    QString ip;
    QString webUser;     // LuCI web panel
    QString webPassword;
    QString apiUser;     // the API write session
    QString apiPassword;
};

// The outcome of a mode read; the other fields mean something only when error is 0.
struct Available {
    Error error = noResponse;
    QString current;    // the configured mode ("Off" for a stopped WhatsMiner)
    QStringList modes;  // the modes that can be chosen, in menu order
    Error lock = accepted; // why changes to or from "Off" cannot be made (WhatsMiner)
    QString active;     // the mode a mining WhatsMiner reports as running; may be empty
};

// The WhatsMiner web power page alone.
Available read(const QString &ip, const QString &user, const QString &password);
// The WhatsMiner power page, its mining state, running mode and API write access.
Available readWhatsMiner(const WhatsMinerAccess &access);
// A change between "Low", "Normal" and "High" through the power page, restarting mining.
Error apply(const QString &ip, const QString &user, const QString &password, const QString &from, const QString &to);
// Any WhatsMiner change, "Off" included.
Error applyWhatsMiner(const WhatsMinerAccess &access, const QString &from, const QString &to);

// An Antminer's "Normal" and "Sleep" through its web interface.
Available readAntminer(const QString &ip, const QString &user, const QString &password);
Error applyAntminer(const QString &ip, const QString &user, const QString &password, const QString &from,
                    const QString &to);

namespace detail {

// The power form of a WhatsMiner panel section as read from its page.
struct PowerForm {
    Error error = accepted;
    QString section;              // "btminer" or "cgminer"
    QString token;
    QString current;              // mode name of the checked radio
    QMap<QString, QString> modes; // offered mode name -> radio value

    QString modeField() const;    // "cbid.<section>.default.miner_type"
    QString path() const;         // "/admin/network/<section>/power", below the panel root
};

// Reads the token and the mode radios of a power page into form; error 3 when the token,
// a checked mode or every known mode is missing.
void parsePowerForm(PowerForm &form, const QByteArray &page);

// The mode a mining WhatsMiner reports running in its API summary, or empty.
QString activeWhatsMinerMode(const QString &ip);

// A write session status or send result as a work-mode code.
Error sessionError(int code);

} // namespace detail

} // namespace PowerMode
