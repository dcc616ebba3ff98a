#pragma once

#include <QString>

namespace Sim {
class Miner;
class Simulator;
} // namespace Sim

// Helpers shared by the tests.
namespace TestKit {

// The folder of real miner replies, or empty when it is absent.
QString fixturesDir();

// A loopback address of its own for this test: a random 127.a.b.c outside 127.0.0.0/16,
// never handed out twice in one process, on which 4028 and 4433 could just be bound, so
// that tests running in parallel do not collide. Empty when none was found.
QString loopbackAddress();

// A new miner of the simulator on an address of its own (see loopbackAddress()).
Sim::Miner &addMiner(Sim::Simulator &sim);

} // namespace TestKit
