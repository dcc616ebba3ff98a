#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

class QJsonArray;
class QJsonObject;
class QJsonValue;

// Health records of one miner: hash boards, firmware events and findings,
// plus the comparison that judges each hash board against its peers.
namespace MinerHealth {

// One firmware error event as the miner reported it.
struct Event {
    QString code;   // vendor code as it stood as a JSON key ("350", "714", "P101")
    QString value;  // the value stored under that key (a WhatsMiner gives a time)
    QString reason; // the "reason" text of the object that held the code
};

// One hash board; rates in GH/s, -1 when not reported.
struct Board {
    int number = 0;
    int chips = -1;
    double rate = -1;
    int hwErrors = -1;
    int slot = -1;
    double frequency = -1;
    double rate15m = -1;
    double rateIdeal = -1;
    double chipTempMax = -1;
    bool slow = false;
    double gapPercent = -1;
    double gap = -1;
    double peerMedian = -1;
    double rateAverage = -1;
    bool averaged = false;
};

// The health record every Device carries.
struct Reading {
    QString ip;
    QDateTime checked;
    int source = 0; // 0 none, 1 WhatsMiner API v2 codes, 2 WhatsMiner API v3 codes, 3 Antminer boards
    QVector<Event> events;
    QVector<Board> boards;
    QStringList notes;

    // 0 warning, 1 no diagnostics, 2 healthy.
    int state() const;
};

// What a caller knows of a miner when it asks for a health check.
struct Target {
    QString ip;
    QString model;
    QString rateText;
    bool sleeping = false;
    qint64 elapsed = -1;
    bool v3 = false;
    bool needStats = false;
};

// Median of peer values, or -1 when fewer than two values agree within a quarter of it.
double median(QVector<double> values);

// Marks slow boards and fills their gap figures; nothing is judged before 900 s of mining,
// while sleeping or while the firmware is still tuning.
void assessBoards(Reading &reading, qint64 uptime, bool sleeping, bool tuning);

// Board figures of an Antminer from the "STATS" rows of its TCP API "stats" reply and the
// "STATS" rows of its web statistics page, with notes on plain faults and the peer comparison.
// Uses the target's ip, model, sleeping and elapsed.
Reading antminerStats(const Target &target, const QJsonArray &stats, const QJsonArray &webStats);

// Completes a decoded reading with the firmware's error codes (WhatsMiner, API v2 on 4028 and
// API v3 on 4433) and the zero-hashrate finding. Blocking: at most two requests of 1800 ms.
Reading check(const Target &target, Reading reading);

// English text of one firmware event.
QString describeEvent(const Event &event);

// Appends the events of a firmware event list (an array of objects, or one object) and tells
// whether the whole list was well formed.
bool readEvents(const QJsonValue &list, QVector<Event> &events);

namespace detail {
// The keys made of one prefix and a number ("chain_acn0" ... "chain_acn16"); those of 0 to
// 16 are built once so that reading them allocates nothing.
class NumberedKeys {
public:
    explicit NumberedKeys(const char *prefix);
    // Any index; one outside 0 to 16 is built on demand.
    QString operator[](int index) const;

private:
    QString prefix;
    QVector<QString> keys;
};

// Lenient number readers for diagnostics replies: JSON numbers as they are, anything else
// through its text form, parsed in the C locale with surrounding blanks allowed.
bool number(const QJsonValue &value, double &out);
double value(const QJsonValue &value);
int integer(const QJsonValue &value, int fallback);

// The hashrate a firmware writes as text with its unit ("11.49 GH/s", "5659.83 MH/s"), in
// GH/s; -1 for anything else.
double hashrateText(const QJsonValue &value);
// The factor that turns a number reported under a rate key into GH/s, as the same firmware's
// hashrate text for that rate states it (the power of 1000 that brings the number to the
// text's value); -1 when either is missing or 0, or they are no power of 1000 apart.
double statedScale(const QJsonValue &number, const QJsonValue &text);
// The factor that turns an object's rates into GH/s as its own hashrate texts state it: the
// chain texts "CHAIN AVG HASHRATE<n>" against "chain_rate<n>" for the board rates (boards
// true), else "RT HASHRATE" against "GHS 5s" and "AV HASHRATE" against "GHS av"; -1 when the
// object states none.
double statedRateScale(const QJsonObject &object, bool boards);

// True when a stats object's fan keys are numbered by header position rather than counted
// from 1: none of "fan1" to "fan" + count turns while a key above the declared count reports
// a speed (an S9 declares "fan_num" 2 and reports "fan5" and "fan6", "fan1" and "fan2" at 0).
bool positionalFans(const QJsonObject &object, int count);
} // namespace detail

} // namespace MinerHealth
