/*
 * Turns a tool's JSON input file into the values the energy code works on, and prints results as
 * JSON lines. A tool calls load first and ends with its code unless that is ok; rates and meter
 * then read members out of the object. meter may need stored readings, so settings comes before it
 * and fills an INI file through store. No state is kept here between calls.
 */
#include "energyjson.h"

#include "core.h"
#include "devicejson.h"

#include <QFile>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>

#include <cmath>

namespace EnergyJson {

int load(const QStringList &args, const char *tool, QJsonObject *out)
{
    QTextStream err(stderr);
    // The program name counts as the first argument, so 2 means exactly one FILE.
    if (args.size() != 2) {
        err << "usage: " << tool << " FILE\n";
        return usage;
    }
    QFile file(args.at(1));
    if (!file.open(QIODevice::ReadOnly)) {
        err << tool << ": cannot read " << args.at(1) << '\n';
        return unreadable;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // A file holding valid JSON with an array at the top is refused too. On each failure out stays
    // untouched.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        err << tool << ": not a JSON object: " << args.at(1) << '\n';
        return invalid;
    }
    *out = document.object();
    return ok;
}

EnergyHistory::Rates rates(const QJsonObject &object, const EnergyHistory::Rates &base)
{
    EnergyHistory::Rates result = base;
    // The default also stands in for a member of the wrong type: "from": "8" is a text, so
    // base.from stays.
    result.dayPrice = object.value(QLatin1String("dayPrice")).toDouble(base.dayPrice);
    result.nightPrice = object.value(QLatin1String("nightPrice")).toDouble(base.nightPrice);
    result.from = object.value(QLatin1String("from")).toInt(base.from);
    result.to = object.value(QLatin1String("to")).toInt(base.to);
    result.split = object.value(QLatin1String("split")).toBool(base.split);
    return result;
}

EnergyPlan::Meter meter(const QJsonObject &object, const QSettings &settings)
{
    EnergyPlan::Meter meter;
    meter.device = DeviceJson::device(object.value(QLatin1String("device")).toObject());
    // As the window's meters: a miner that reports no power counts its stored wattmeter reading.
    const double own = meter.device.watts;
    // A reading of 0 counts as reported and stays 0; NaN, an infinite or a negative value such as
    // -1 goes to Farm::power. A numeric "watts" in the object overrides both.
    const double watts = std::isfinite(own) && own >= 0 ? own : Farm::power(meter.device, settings);
    meter.watts = object.value(QLatin1String("watts")).toDouble(watts);
    meter.control = object.value(QLatin1String("control")).toBool(true);
    meter.identity = object.value(QLatin1String("identity")).toBool(true);
    meter.lastTarget = object.value(QLatin1String("lastTarget")).toInt(0);
    meter.start = object.value(QLatin1String("start")).toInt(0);
    return meter;
}

std::unique_ptr<QSettings> settings(const QJsonObject &file, const QTemporaryDir &folder, int *code)
{
    const QJsonValue given = file.value(QLatin1String("settings"));
    // A file without "settings" is fine and gives an empty store, while "settings": null is
    // refused, since null is neither undefined nor an object.
    if (!given.isUndefined() && !given.isObject()) {
        *code = invalid;
        return nullptr;
    }
    if (!folder.isValid()) {
        *code = unreadable;
        return nullptr;
    }
    // The INI file lives in the caller's folder, which has to outlive the returned object, as that
    // may still write on destruction.
    auto result = std::make_unique<QSettings>(folder.filePath(QStringLiteral("farm.ini")), QSettings::IniFormat);
    store(*result, given.toObject());
    *code = ok;
    return result;
}

void store(QSettings &settings, const QJsonObject &object)
{
    for (auto entry = object.constBegin(); entry != object.constEnd(); ++entry) {
        const QJsonValue value = entry.value();
        // Numbers and booleans keep their type in the variant, while an array such as [1, 2] is
        // stored as the bytes [1,2]. A slash in a key makes an INI group.
        if (value.isString())
            settings.setValue(entry.key(), value.toString().toUtf8());
        else if (value.isArray() || value.isObject())
            settings.setValue(entry.key(), QJsonDocument::fromVariant(value.toVariant()).toJson(QJsonDocument::Compact));
        else
            settings.setValue(entry.key(), value.toVariant());
    }
}

void print(const QJsonObject &line)
{
    // The temporary stream flushes when it is destroyed at the end of this statement, so the line
    // is out before print returns.
    QTextStream(stdout) << QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact)) << '\n';
}

} // namespace EnergyJson
