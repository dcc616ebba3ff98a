#pragma once

// Named apart from the C library's <features.h>, which this folder on the include path would hide.

#include "activation.h"
#include "core.h"
#include "pools.h"
#include "powermode.h"
#include "vault.h"

#include <QString>
#include <QStringList>

// What one miner allows with the stored logins, found out without writing anything: whether
// it answers and is still the device seen, whether the web login works, whether its pools
// can be read, which work modes it offers and what blocks a change, and for a WhatsMiner
// whether its API writes are on.
namespace Features {

struct Status {
    bool verified = false; // answered and its identity confirmed; the fields below count only then
    bool offline = false;  // did not answer
    int apiState = -1;     // WhatsMiner API writes: -1 not determined, 0 off, 1 on
    int webLogin = 0;      // 0 not tested, 1 verified, 2 rejected, 3 not verified
    Pools::Error poolsError = Pools::unsupported;
    PowerMode::Error modeError = PowerMode::noResponse;
    QString current;
    QStringList modes;
    PowerMode::Error lock = PowerMode::accepted;
    QString active;
    bool modeRead = false;   // the work-mode read ran
    bool prechecked = false; // readOne ran the check-mode activation
    Activation::Result precheck;
};

// The check on device (the row the user saw) with the web login; the API login serves a
// WhatsMiner's mode read only. Blocking; safe on any pool thread.
Status read(const Device &device, const Login &web, const Login &api);

// read, plus for a WhatsMiner with the web user "admin" and API writes not on, a check run of
// the access activation whose findings the setup reuses.
Status readOne(const Device &device, const Login &web, const Login &api);

} // namespace Features
