#pragma once

#include "core.h"
#include "pools.h"
#include "powermode.h"
#include "vault.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QVector>

#include <functional>

// Remote commands an operator sends to a shared farm, carried out on the site: the action
// objects, their checks and the executor that re-reads the miner before it changes anything.
namespace LinkCommands {

// One command for one miner of the site.
struct Request {
    Device device;                 // the site's last published reading of the miner
    QMap<QString, Login> logins;   // the site's access profiles
    QJsonObject action;            // what to do
    std::function<bool()> allowed; // false once the link is gone or the ticket ran out
};

// True for a well-formed action: {"kind":"reboot"}, {"kind":"mode","mode":...},
// {"kind":"watts","watts":...} or {"kind":"pools","slots":[...]}, with no other key and
// exact types and case.
bool validate(const QJsonObject &action);

// A pool address an operator may send: optional stratum scheme, a public-style host name
// or a unicast IPv4 address, a port, at most a final '/'.
bool endpoint(const QString &url);

// A pool password that may be sent or kept: at most 256 printable characters, not a
// firmware mask. The empty text passes.
bool safeSecret(const QString &text);

// "Sleep" as "Off"; every other mode text unchanged.
QString modeName(const QString &mode);

// Carries a request out with the real miner operations; the outcome as {"ok", "ru", "en"}.
// Blocking, for a worker thread.
QJsonObject execute(const Request &request);

namespace detail {

// The miner operations run reaches the miners through, nothing else.
struct Drivers {
    QString (*lanSource)(const QString &ip);
    Device (*read)(const QString &ip, const Login &unused, const Login &web, const QMap<QString, Login> &profiles,
                   const QString &expectedMac, const QString &expectedBrand);
    PowerMode::Available (*readWhatsMiner)(const PowerMode::WhatsMinerAccess &access);
    PowerMode::Error (*applyWhatsMiner)(const PowerMode::WhatsMinerAccess &access, const QString &from, const QString &to);
    PowerMode::Available (*readAntminer)(const QString &ip, const QString &user, const QString &password);
    PowerMode::Error (*applyAntminer)(const QString &ip, const QString &user, const QString &password, const QString &from,
                                      const QString &to);
    Pools::Snapshot (*readPools)(const Pools::Target &target);
    Pools::Error (*applyPools)(const Pools::Target &target, const QVector<Pools::Entry> &old,
                               const QVector<Pools::Entry> &next);
    Pools::Error (*reboot)(const Pools::Target &target);
    int (*reduce)(const Device &device, const Login &login, int target, int reference);
};

// The executor over the given drivers: checks the action, the target and the logins,
// re-reads the miner without logins to be sure it is unchanged, then makes the change.
QJsonObject run(const Request &request, const Drivers &drivers);

} // namespace detail

} // namespace LinkCommands
