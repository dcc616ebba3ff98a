// quilbex-energy FILE
// Runs the energy record over scripted readings in the process's local time zone. FILE:
//   {"rates":RATES, "settings":{KEY:VALUE},
//    "readings":[{"time":"yyyy-MM-ddTHH:mm:ss", "rates":RATES, "devices":[D]}]}
// The settings are stored first (texts as UTF-8 bytes); a reading's rates replace the last.
// Each reading with devices is recorded, and every reading prints
//   {"time", "today":{"kwh","cost","seconds","estimated"}, "daily":object|null};
// a last line {"history":{MAC:[{"time","watts","rate","jth","manual"}]}} holds every MAC seen.
// Exit codes: 0, 64 wrong arguments, 65 invalid file, 66 unreadable file.
#include "devicejson.h"
#include "energyjson.h"
#include "telemetry.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>

// Replays the scripted readings in file order against one settings store, so each printed total
// builds on what earlier readings left there. The file is loaded and the store seeded first, and a
// failure in either ends the run with its exit code before anything is replayed. MACs are
// collected during the replay because the history is fetched one MAC at a time at the end.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QJsonObject file;
    if (const int code = EnergyJson::load(QCoreApplication::arguments(), "quilbex-energy", &file))
        return code;
    // A missing "readings" is accepted and leaves just the history line; a value of another type
    // is refused before the store is set up.
    if (file.contains(QLatin1String("readings")) && !file.value(QLatin1String("readings")).isArray())
        return EnergyJson::invalid;
    // Declared before the store so that it is destroyed after it: QSettings writes pending changes
    // in its destructor.
    QTemporaryDir folder;
    int code = EnergyJson::ok;
    const std::unique_ptr<QSettings> stored = EnergyJson::settings(file, folder, &code);
    if (!stored)
        return code;
    QSettings &settings = *stored;

    EnergyHistory::Rates rates = EnergyJson::rates(file.value(QLatin1String("rates")).toObject());
    QStringList macs;
    for (const QJsonValue &value : file.value(QLatin1String("readings")).toArray()) {
        const QJsonObject reading = value.toObject();
        const QString time = reading.value(QLatin1String("time")).toString();
        const QDateTime when = QDateTime::fromString(time, QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        // The rates so far go in as the second argument and the result replaces them, so a change
        // made by one reading carries on into later ones.
        rates = EnergyJson::rates(reading.value(QLatin1String("rates")).toObject(), rates);
        // The key's presence decides: an empty "devices" array still reaches record(), while a
        // reading without the key just prints the totals for its time.
        if (reading.contains(QLatin1String("devices"))) {
            QVector<Device> devices;
            for (const QJsonValue &item : reading.value(QLatin1String("devices")).toArray()) {
                devices.append(DeviceJson::device(item.toObject()));
                const QString mac = Telemetry::normalizeMac(devices.constLast().mac);
                // A device whose normalized MAC is empty is still recorded but gets no history
                // entry; a repeated MAC is listed once.
                if (!mac.isEmpty() && !macs.contains(mac))
                    macs.append(mac);
            }
            EnergyHistory::record(settings, devices, when, rates);
        }
        const EnergyHistory::Total total = EnergyHistory::today(settings, when);
        // Read back straight from the store; an absent or unparsable value gives a document that
        // is no object, printed as null.
        const QJsonDocument daily = QJsonDocument::fromJson(settings.value(QStringLiteral("energyHistory/daily")).toByteArray());
        EnergyJson::print({{QStringLiteral("time"), time},
                           {QStringLiteral("today"), QJsonObject{{QStringLiteral("kwh"), total.kwh},
                                                                 {QStringLiteral("cost"), total.cost},
                                                                 {QStringLiteral("seconds"), total.seconds},
                                                                 {QStringLiteral("estimated"), total.estimated}}},
                           {QStringLiteral("daily"), daily.isObject() ? QJsonValue(daily.object()) : QJsonValue()}});
    }

    // QJsonObject keeps its keys sorted, so the MACs print in key order, not in the order seen.
    QJsonObject history;
    for (const QString &mac : qAsConst(macs)) {
        QJsonArray samples;
        for (const EnergyHistory::Sample &sample : EnergyHistory::history(settings, mac))
            samples.append(QJsonObject{{QStringLiteral("time"), sample.time},
                                       {QStringLiteral("watts"), sample.watts},
                                       {QStringLiteral("rate"), sample.rate},
                                       {QStringLiteral("jth"), sample.jth},
                                       {QStringLiteral("manual"), sample.manual}});
        history.insert(mac, samples);
    }
    EnergyJson::print({{QStringLiteral("history"), history}});
    return 0;
}
