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

// Whether an action is well formed: {"kind":"reboot"}, {"kind":"mode","mode":"Low|Normal|High|Off"},
// {"kind":"watts","watts":1..100000} or {"kind":"pools","slots":[...]} with one to three slots of
// "index" (1-3, each once), a stratum "url", a "worker" and a storable "password" (may be empty).
bool validate(const QJsonObject &action);

// Carries a request out; the outcome as {"ok", "ru", "en"}. This PC carries out no remote
// command yet: every request is answered as unsupported, and no miner is touched.
QJsonObject execute(const Request &request);

} // namespace LinkCommands
