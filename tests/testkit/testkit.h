#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// Helpers shared by the tests.
namespace TestKit {

// The folder of real miner replies, or empty when it is absent.
QString fixturesDir();

// The JSON object or array written in the text (single quotes stand for double quotes, so
// that replies can be written inline); fails the running test when the text is no JSON.
QJsonObject object(const char *json);
QJsonArray array(const char *json);

// One real miner reply as its raw bytes, or empty when the fixture is absent.
QByteArray fixture(const QString &name);

} // namespace TestKit
