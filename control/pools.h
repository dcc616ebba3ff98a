#pragma once

#include <QString>

#include <functional>

// Pool settings of one miner and the target records the pool, reboot and log operations
// work on.
namespace Pools {

// The miner and the web login one operation addresses. A value type copied into tasks.
struct Target {
    QString ip;
    QString brand;
    QString user;
    QString password;
    // Optional last-moment permission check run just before new settings are posted;
    // empty means allowed.
    std::function<bool()> allowed;
};

// One of a miner's three pool slots; a masked password means the firmware hides it.
struct Entry {
    QString url;
    QString worker;
    QString password;
};

// One event of a miner's log.
struct LogEvent {
    QString time;
    QString code;
    int board = -1;
    int chip = -1;
};

} // namespace Pools
