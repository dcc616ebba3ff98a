#pragma once

#include "minerhealth.h"

#include <QString>
#include <QStringList>
#include <QVector>

class QSettings;

// One miner as it was last read. A plain value copied everywhere; numbers are -1
// when the miner did not report them, texts are empty.
struct Device {
    enum Access : qint32 {
        notChecked = 0,
        readable = 1,
        loginRejected = 2,
        unconfirmed = 3,
    };

    QString ip;
    QString brand; // "Antminer", "WhatsMiner", "Avalon", "CGMiner" or empty
    QString model; // begins with brand
    QString mac;   // 12 lower-case hex digits or empty
    QString firmware;
    QString mode; // "Low", "Normal", "High", "Sleep", "Off" or empty
    QString temperatures;
    QString fans;
    QString pool;
    QString worker;
    double rate = -1;        // TH/s
    double rateAverage = -1; // TH/s
    double watts = -1;
    qint64 uptime = -1; // seconds
    bool online = false;
    MinerHealth::Reading health;
    Access access = notChecked;
    QString platform;
    QString controlBoard;
    QString hashBoard;
    QString apiVersion;
    qint32 apiSwitch = -1; // 1 writes on, 0 off, -1 unknown
    bool retried = false;
    bool webOnly = false;
};

// The small rules the whole program shares about a farm of miners: address lists, number,
// uptime and work-mode texts, power with manual readings, totals, identity and the demo farm.
namespace Farm {

// Farm totals; Scrypt miners (models beginning "Antminer L") are summed apart, in GH/s.
struct Totals {
    double rate = 0;          // TH/s, live, of the other online devices
    double rateAverage = 0;   // TH/s, average
    double kilowatts = 0;     // online devices with a known power
    double scryptRate = 0;    // GH/s
    double scryptAverage = 0; // GH/s
    int scryptRateCount = 0;
    int scryptAverageCount = 0;
    int rateCount = 0;
    int averageCount = 0;
    int powered = 0; // online devices with a measured or manual power
    int manual = 0;  // of those, the ones whose power is a manual reading
    int online = 0;
    int attention = 0; // offline devices plus online devices with a warning
};

// The entries of an address text: the parts between runs of commas, semicolons and blanks.
QStringList addressEntries(const QString &text);

// Every address of an address list (single addresses and ranges such as 10.0.0.5-20 or
// 10.0.0.250-10.0.1.5), each once, in order; empty when any entry is not acceptable.
// Only canonical private addresses pass, a range stays inside one /16 and the whole list
// holds at most 1024 addresses.
QStringList targets(QString text);

// The dotted IPv4 address as a number for ordering: four parts of one to three digits, each at
// most 255; 0 for any other text.
quint32 ipv4(const QString &text);

// One quoted CSV field; a text a spreadsheet would run as a formula gets a leading apostrophe.
QString csv(QString text);

// A reading with the given decimals, or "—" for an unknown (negative or non-finite) value.
QString metric(double value, int decimals);
// True for a Scrypt miner (a model beginning "Antminer L").
bool scrypt(const Device &device);
// The decimals of a TH/s figure of this device: a Scrypt miner's rates are small in TH/s and
// get 6 decimals; any other device gets the given number.
int rateDecimals(const Device &device, int decimals);

// An uptime as [days d ]hh:mm:ss, or "—" when unknown.
QString up(qint64 seconds, bool russian);

// The settings key of the manual power reading for the device's MAC and work mode ("-" for a
// device that reports none), or empty.
QString manualKey(const Device &device);

// The device's power in W: its own reading, else the manual one stored in settings; -1 unknown.
double power(const Device &device, const QSettings &settings);

Totals aggregate(const QVector<Device> &devices, const QSettings &settings);

// Whether the device accepts commands: an online Antminer or WhatsMiner.
bool supported(const Device &device);

// Whether a fresh reading is the same commandable miner as an earlier one (address, brand,
// model and MAC).
bool match(const Device &earlier, const Device &fresh);

// The work mode as shown; Russian names for the five canonical modes.
QString mode(const QString &workMode, bool russian);

// The demo farm: nine miners, one offline and one with a slow board and an event.
QVector<Device> example();

} // namespace Farm
