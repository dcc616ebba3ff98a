#pragma once

#include "energyhistory.h"
#include "energyplan.h"

#include <QJsonObject>
#include <QString>

#include <memory>

class QSettings;
class QTemporaryDir;

// What the energy test tools share: their input file and the tariffs in it.
namespace EnergyJson {

enum Exit : int { ok = 0, usage = 64, invalid = 65, unreadable = 66 };

// The JSON object of the tool's one argument, or the exit code that ends the tool.
int load(const QStringList &args, const char *tool, QJsonObject *out);

// The tariffs named as the EnergyHistory::Rates fields; missing members keep base's values.
EnergyHistory::Rates rates(const QJsonObject &object, const EnergyHistory::Rates &base = {});

// A meter {"device": D, "watts", "control", "identity", "lastTarget", "start"}, D as
// quilbex-decode prints a device; control and identity default to true. Without "watts" the
// device's own power counts, or, where it reports none, its wattmeter reading in settings.
EnergyPlan::Meter meter(const QJsonObject &object, const QSettings &settings);

// The file's "settings" object stored (as by store) in a new INI file in folder. Null when the
// file's "settings" is no object (*code invalid) or the folder is unusable (*code unreadable).
std::unique_ptr<QSettings> settings(const QJsonObject &file, const QTemporaryDir &folder, int *code);

// Stores the members of object in settings: texts as UTF-8 bytes, arrays and objects as
// compact JSON text, everything else as its value.
void store(QSettings &settings, const QJsonObject &object);

// One compact JSON line on standard output.
void print(const QJsonObject &line);

} // namespace EnergyJson
