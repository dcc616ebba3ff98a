#pragma once

#include "minerhealth.h"

#include <QString>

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
