#pragma once

#include "accessforms.h"
#include "core.h"
#include "vault.h"

#include <QByteArray>
#include <QString>

// Taking a WhatsMiner under control through its LuCI web panel: a check run that reads what
// the panel offers and hands back a 64-byte layout of what it saw, and an apply run that,
// only while the panel still matches that layout, changes the web password and/or switches
// the miner's API writes on, each change confirmed by reading the miner anew.
namespace Activation {

enum Mode : int {
    check = 0,        // reads and reports; changes nothing
    enableApi = 1,    // switches API writes on; changes the web password first when one is given
    passwordOnly = 2, // changes the web password only
};

enum Error : int {
    none = 0,
    invalidInput = 1,        // login, new password or run parameters not acceptable
    unreachable = 2,         // miner or web panel does not answer
    macUnverified = 3,       // the MAC could not be confirmed
    loginRejected = 4,       // the web panel refused the login
    unsupported = 5,         // the panel's pages or forms are not the expected ones
    formChanged = 6,         // device state or a form differs from what was checked
    passwordUnconfirmed = 7, // a new password was posted but not confirmed; no API post followed
    apiUnconfirmed = 8,      // the API switch could not be confirmed
    connectionLost = 9,      // identity or panel lost just before a post
};

// The outcome of one run.
struct Result {
    int error = none;
    int apiState = -1; // the API-write switch seen: -1 unknown, 0 off, 1 on
    bool passwordForm = false; // a usable password form is offered
    bool apiSwitch = false;    // a usable API switch form is offered
    bool passwordChanged = false; // this run changed the web password and confirmed it
    bool apiEnabled = false;      // API writes are on at the end of an enableApi run
    int minLength = 6;
    int maxLength = 8;
    QByteArray layout; // 64 bytes after a run that got past the form inspection
    QString apiVersion;
};

// One run on the panel of device with the web login (user "admin" and the current
// password). A check run takes an empty new password and layout; an apply run the layout of
// its check. Blocking (several seconds); safe on any pool thread. No password is logged.
Result execute(const Device &device, const Login &login, const QString &newPassword, Mode mode, const QByteArray &layout);

// Whether next may become the web password: within the result's lengths, not the current
// password, not the factory password in any letter case, printable ASCII without spaces.
bool validPassword(const QString &next, const QString &current, const Result &result);

// Identifies a WhatsMiner through its API alone (MAC, API switch). 0, 1 (not a WhatsMiner
// at a canonical local address with a MAC), 2, 3 or 6; on 0 apiState holds the switch
// (-1, 0 or 1), otherwise -1.
int identifyOnly(const Device &device, int &apiState);

namespace detail {
// The bytes that make two readings of a form comparable: every field but the token, in a
// fixed order, written with QDataStream (strings always non-null).
QByteArray layout(const AccessForms::Form &form);
} // namespace detail

} // namespace Activation
