#pragma once

#include <QString>

// Helpers shared by the tests.
namespace TestKit {

// The folder of real miner replies, or empty when it is absent.
QString fixturesDir();

} // namespace TestKit
