#pragma once

#include "core.h"
#include "vault.h"

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <functional>

// Remote commands an operator sends to a shared farm, carried out on the site.
namespace LinkCommands {

// One command for one miner of the site.
struct Request {
    Device device;                 // the site's last published reading of the miner
    QMap<QString, Login> logins;   // the site's access profiles
    QJsonObject action;            // what to do
    std::function<bool()> allowed; // false once the link is gone or the ticket ran out
};

// Whether an action is one this PC carries out: for now an object whose "kind" names a
// reboot, a work mode, a power limit or the pools.
bool validate(const QJsonObject &action);

// Carries a request out; the outcome as {"ok", "ru", "en"}. This PC carries out no remote
// command yet: every request is answered as unsupported, and no miner is touched.
QJsonObject execute(const Request &request);

} // namespace LinkCommands
