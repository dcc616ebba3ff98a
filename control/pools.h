#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>

// Pool settings of one miner and the target records the pool, reboot and log operations
// work on. The operations are blocking, keep nothing between calls and are safe on any
// worker thread.
namespace Pools {

// The miner and the web login one operation addresses. A value type copied into tasks.
struct Target {
    QString ip;       // private or loopback IPv4 in canonical dotted form
    QString brand;    // "Antminer" or "WhatsMiner", exactly
    QString user;     // used unchanged
    QString password; // used unchanged
    // Optional last-moment permission check, called by the pool writers just before they
    // post new settings (false: nothing is posted, the write ends as changed); empty means
    // allowed. The reboot never calls it.
    std::function<bool()> allowed;
};

// One of a miner's three pool slots; a masked password means the firmware hides it.
struct Entry {
    QString url;
    QString worker;
    QString password;
};

// One warning or error notice of a WhatsMiner's mining program, from its system log.
struct LogEvent {
    QString time;   // as the log writes it: "MM-DD hh:mm:ss" with an optional fraction; the miner's clock
    QString code;   // the vendor code, 1 to 8 digits
    int board = -1; // the slot the line names (0..99), -1 for none
    int chip = -1;  // the chip the line names (0..9999), -1 for none
};

// The result of every pool, reboot and log operation.
enum Error : int {
    confirmed = 0,     // read; written and read back (or nothing to change); reboot accepted
    noResponse = 1,    // the miner did not answer
    loginRejected = 2, // no login, login refused, or the login page came back
    unsupported = 3,   // brand, address, pages or settings not in the expected form
    changed = 4,       // the miner's pools are not the ones the caller saw, or the caller refused
    rejected = 5,      // the settings fail the check, or the miner refused the write or reboot
    unconfirmed = 6,   // sent, but its effect was not confirmed
};

// The outcome of read: the three slots in order when error is 0, else no entries.
struct Snapshot {
    Error error = noResponse;
    QVector<Entry> entries;
};

// What a WhatsMiner's system log tells: the last notices of its mining program and how
// often the wired link (eth0) went down and came back.
struct LogResult {
    Error error = noResponse;  // 0, 1 no answer, 2 login refused, 3 brand or page not a system log
    QVector<LogEvent> events;  // at most the last 100 notices, in page order
    int losses = 0;            // link losses counted (a run of one state counts once)
    int restorations = 0;      // link restorations counted
    QString firstLoss;         // time of the counted loss nearest the start of the page
    QString lastLoss;          // time of the counted loss nearest the end of the page
    QString lastRecovery;      // time of the counted restoration nearest the end of the page
};

// True when next differs from old and passes the settings check: there is something to send.
bool validChange(const QVector<Entry> &old, const QVector<Entry> &next);

// Reads the miner's three pool slots.
Snapshot read(const Target &target);

// Writes next over the slots old that the caller read and showed: checks the target and the
// settings, reads the miner again and refuses when its slots are no longer old, asks the
// target's allowed check, posts, and reads back. An unchanged list gives 0 without a write.
Error apply(const Target &target, const QVector<Entry> &old, const QVector<Entry> &next);

// Asks the miner to restart; judged by its reply.
Error reboot(const Target &target);

// Reads a WhatsMiner's system log through its web panel: one login, one page. Never calls
// the target's allowed check; other brands give 3 without a request.
LogResult history(const Target &target);

namespace detail {
// 0, or 3 for a brand, a non-local or non-canonical address, 2 for an empty user or password.
Error checkTarget(const Target &target);

// Both lists hold three slots and every slot of next is usable (an empty backup slot, or one
// keeping the password the firmware stores for an empty slot of old, is accepted).
bool validSettings(const QVector<Entry> &old, const QVector<Entry> &next);

// Every entry of a equals the entry of b at its index; callers compare the counts first.
bool same(const QVector<Entry> &a, const QVector<Entry> &b);

// The system-log page read: error 0 when it is recognised as a system log (a textarea,
// id="syslog" or a line of the mining program), else 3 with what was found all the same.
// Lines are examined in their first 1024 bytes only.
LogResult parseHistory(const QByteArray &page);

// A reboot reply judged: 0 accepted, 2 login page or refusal, 5 refused, 6 not confirmed.
Error rebootResult(int status, const QByteArray &body);
} // namespace detail

} // namespace Pools

namespace PoolField {
// True when the text is a firmware's mask for a hidden password ("****", "•••", "<hidden>").
bool masked(const QString &text);
} // namespace PoolField
