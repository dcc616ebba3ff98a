#pragma once

// The simulator's brand profiles and the Device each one reads as: one table for every
// test that reads the profiles, each test with its own checks on the rows.
#include <QStringList>
#include <QTest>

namespace BrandProfiles {

// Adds the columns and one row per profile to the running _data() function. Columns:
// profile, model, rate, rateAverage, mode, mac, watts, boards (health boards), source
// (health source), events (health event codes) and notes (health notes); fetch() reads
// the current row back.
inline void addRows()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("model");
    QTest::addColumn<double>("rate");
    QTest::addColumn<double>("rateAverage");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("mac");
    QTest::addColumn<double>("watts");
    QTest::addColumn<int>("boards");
    QTest::addColumn<int>("source");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("notes");

    QTest::newRow("Antminer S19, chains from 1") << "antminer-s19" << "Antminer S19j Pro" << 90.0125 << 89.95025 << ""
                                                 << "" << -1.0 << 3 << 3 << QStringList() << QStringList();
    QTest::newRow("Antminer S19, chains from 0") << "antminer-s19-zero-based" << "Antminer S19 XP" << 140.1 << 139.9 << ""
                                                 << "" << -1.0 << 3 << 3 << QStringList() << QStringList();
    QTest::newRow("Antminer L7") << "antminer-l7" << "Antminer L7" << 9500.12e-6 << 9480.5e-6 << "" << "" << -1.0 << 3 << 3
                                 << QStringList() << QStringList();
    QTest::newRow("Antminer Z15") << "antminer-z15" << "Antminer Z15" << -1.0 << -1.0 << "" << "" << -1.0 << 3 << 3
                                  << QStringList() << QStringList();
    QTest::newRow("WhatsMiner API 2") << "whatsminer-api2" << "WhatsMiner M30S++" << 111.80000025 << 111.0000005 << "Normal"
                                      << "c40828001122" << 3472.0 << 3 << 1 << QStringList{"350", "205"} << QStringList();
    QTest::newRow("WhatsMiner API 3") << "whatsminer-api3" << "WhatsMiner M66S_VM20" << 265.5 << 264.25 << "High"
                                      << "c60011223344" << 5400.0 << 3 << 2 << QStringList{"264", "350"} << QStringList();
    QTest::newRow("Avalon") << "avalon" << "Avalon 1246" << 81.0 << 79.65663 << "" << "" << -1.0 << 0 << 0 << QStringList()
                            << QStringList();
    QTest::newRow("CGMiner") << "cgminer" << "CGMiner GekkoScience CompacF" << 1.24 << 1.2 << "" << "" << -1.0 << 0 << 0
                             << QStringList() << QStringList();
}

// The current row of the table, inside a test function whose data addRows() made.
struct Row {
    QString profile;
    QString model;
    double rate = -1;
    double rateAverage = -1;
    QString mode;
    QString mac;
    double watts = -1;
    int boards = 0;
    int source = 0;
    QStringList events;
    QStringList notes;
};

inline Row fetch()
{
    QFETCH(QString, profile);
    QFETCH(QString, model);
    QFETCH(double, rate);
    QFETCH(double, rateAverage);
    QFETCH(QString, mode);
    QFETCH(QString, mac);
    QFETCH(double, watts);
    QFETCH(int, boards);
    QFETCH(int, source);
    QFETCH(QStringList, events);
    QFETCH(QStringList, notes);
    return Row{profile, model, rate, rateAverage, mode, mac, watts, boards, source, events, notes};
}

} // namespace BrandProfiles
