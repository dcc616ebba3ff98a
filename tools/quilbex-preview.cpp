// quilbex-preview FILE [--russian]
// What the farm power dialog shows for a scripted form, farm and moment. FILE:
//   {"meters":[METER], "settings":{KEY:VALUE},
//    "form":{"dayCap","nightCap","dayPrice","nightPrice","from":"HH:mm","to":"HH:mm","split",
//            "ticked":[ip], "watts":{ip:W}},
//    "facts":{"demo","wholeFarm","automation","lastScan","viewOnly","vaultLocked","energyStatus"},
//    "now":"HH:mm" (default: the local time), "today":{"kwh","cost","seconds","estimated"}}
// METER as for quilbex-plan, the settings as for quilbex-energy (a meter without "watts" whose
// device reports no power takes its wattmeter reading from them); "watts" are the rows with a
// wattmeter box and what is typed in them. Facts default to false or empty, "wholeFarm" and
// "lastScan" to true. Prints one JSON object with the dialog's texts, the selected MACs and
// the Efficiency tab's ranking of the meters' devices.
// Exit codes: 0, 64 wrong arguments, 65 invalid file, 66 unreadable file.
#include "efficiencywidget.h"
#include "energydialog.h"
#include "energyjson.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTime>

namespace {

// Minutes after midnight of an "HH:mm" text; -1 when it is none.
int minutes(const QJsonValue &value, int fallback)
{
    // Only an absent key takes the fallback. A null, a number or a text such as "24:00" parses to
    // an invalid time and gives -1, which main turns into the invalid-file exit code.
    if (value.isUndefined())
        return fallback;
    const QTime time = QTime::fromString(value.toString(), QStringLiteral("HH:mm"));
    // "07:30" gives 7 * 60 + 30 = 450. Valid times span 0 to 1439, so -1 can't be mistaken for
    // one.
    return time.isValid() ? time.hour() * 60 + time.minute() : -1;
}

} // namespace

// Turns the file into a form, facts and rows held in memory, then has EnergyDialog::preview and
// EfficiencyWidget::rank work out what is shown. Every check that can fail returns before the
// print at the end, so a nonzero exit never follows a printed preview.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    // removeAll strips the flag wherever it stands, leaving FILE at index 1, and returns how often
    // it occurred.
    const bool russian = args.removeAll(QStringLiteral("--russian")) == 1;
    // The full argument list is counted again because args has lost its flags by now: FILE with
    // --russian twice leaves two entries in args, but four in the original list, and is refused.
    if (args.size() != 2 || args.at(1).startsWith(QLatin1String("--")) || QCoreApplication::arguments().size() > 3) {
        QTextStream(stderr) << "usage: quilbex-preview FILE [--russian]\n";
        return EnergyJson::usage;
    }
    QJsonObject file;
    if (const int code = EnergyJson::load(args, "quilbex-preview", &file))
        return code;
    const QJsonValue meterList = file.value(QLatin1String("meters"));
    // An absent section is fine, since it reads as an empty object and takes the defaults. One of
    // the wrong type would read as empty too and hide the mistake, so it is rejected here; null
    // counts as a wrong type.
    for (const char *key : {"form", "facts", "today"}) {
        if (file.contains(QLatin1String(key)) && !file.value(QLatin1String(key)).isObject())
            return EnergyJson::invalid;
    }
    if (!meterList.isUndefined() && !meterList.isArray())
        return EnergyJson::invalid;

    // Declared before the settings that are given this folder, so it is destroyed after them;
    // QTemporaryDir deletes its directory when it goes.
    QTemporaryDir folder;
    int code = EnergyJson::ok;
    // A null pointer means failure, and code then holds the exit code to return.
    const std::unique_ptr<QSettings> stored = EnergyJson::settings(file, folder, &code);
    if (!stored)
        return code;
    QSettings &settings = *stored;

    const QJsonObject formObject = file.value(QLatin1String("form")).toObject();
    EnergyDialog::Form form;
    form.dayCap = formObject.value(QLatin1String("dayCap")).toDouble(0);
    form.nightCap = formObject.value(QLatin1String("nightCap")).toDouble(0);
    form.dayPrice = formObject.value(QLatin1String("dayPrice")).toDouble(0);
    form.nightPrice = formObject.value(QLatin1String("nightPrice")).toDouble(0);
    // The fallback is the value a fresh Form starts with, so an absent "from" or "to" leaves that
    // field unchanged.
    form.from = minutes(formObject.value(QLatin1String("from")), form.from);
    form.to = minutes(formObject.value(QLatin1String("to")), form.to);
    form.split = formObject.value(QLatin1String("split")).toBool(false);
    // The clock is read once so that hour and minute belong together. Two readings around 10:59
    // and 11:00 could combine to 10:00.
    const QTime clock = QTime::currentTime();
    const int now = minutes(file.value(QLatin1String("now")), clock.hour() * 60 + clock.minute());
    // Compared with less than zero because 0 is midnight, a valid time.
    if (form.from < 0 || form.to < 0 || now < 0)
        return EnergyJson::invalid;

    const QJsonObject factsObject = file.value(QLatin1String("facts")).toObject();
    // toBool gives the fallback for anything that is not a JSON boolean, so "wholeFarm": 0 still
    // counts as true.
    const auto fact = [&factsObject](const char *key, bool fallback) {
        return factsObject.value(QLatin1String(key)).toBool(fallback);
    };
    EnergyDialog::Facts facts;
    facts.russian = russian;
    facts.demo = fact("demo", false);
    facts.wholeFarm = fact("wholeFarm", true);
    facts.automation = fact("automation", false);
    facts.lastScan = fact("lastScan", true);
    facts.viewOnly = fact("viewOnly", false);
    facts.vaultLocked = fact("vaultLocked", false);
    facts.energyStatus = factsObject.value(QLatin1String("energyStatus")).toString();
    const QJsonObject today = file.value(QLatin1String("today")).toObject();
    facts.today.kwh = today.value(QLatin1String("kwh")).toDouble(0);
    facts.today.cost = today.value(QLatin1String("cost")).toDouble(0);
    // JSON numbers are read as doubles here; the cast drops a fraction, so 59.9 becomes 59.
    facts.today.seconds = qint64(today.value(QLatin1String("seconds")).toDouble(0));
    facts.today.estimated = today.value(QLatin1String("estimated")).toBool(false);

    QVector<EnergyPlan::Meter> meters;
    QVector<Device> devices;
    for (const QJsonValue &item : meterList.toArray()) {
        meters.append(EnergyJson::meter(item.toObject(), settings));
        // Collected before the sort below, which touches only meters: the ranking receives the
        // devices in file order, the dialog its rows in address order.
        devices.append(meters.constLast().device);
    }
    // Has to run before the rows are built, because they copy the meters in this order.
    EnergyDialog::sortByAddress(meters);
    QStringList ticked;
    for (const QJsonValue &ip : formObject.value(QLatin1String("ticked")).toArray())
        ticked.append(ip.toString());
    const QJsonObject watts = formObject.value(QLatin1String("watts")).toObject();
    QVector<EnergyDialog::Row> rows;
    for (const EnergyPlan::Meter &meter : qAsConst(meters)) {
        EnergyDialog::Row row;
        row.meter = meter;
        // Matched by the exact text of the address. A ticked address that belongs to no meter has
        // no effect, and meters sharing an address are ticked together.
        row.ticked = ticked.contains(meter.device.ip);
        // The key alone makes the box, so a typed 0 stays distinct from a row without a box.
        row.wattBox = watts.contains(meter.device.ip);
        // toInt accepts whole numbers only: 850.5 or a text gives 0.
        row.boxWatts = watts.value(meter.device.ip).toInt(0);
        rows.append(row);
    }

    const EnergyDialog::Preview preview = EnergyDialog::preview(form, rows, facts, now);
    const EfficiencyWidget::Ranking ranking = EfficiencyWidget::rank(devices, settings, russian);
    QJsonArray ranked;
    // The array keeps the order of the ranking. Keys inside an entry come out sorted, since
    // QJsonObject orders them itself, so "diagnosis" precedes "ip".
    for (const EfficiencyWidget::Row &row : ranking.rows)
        ranked.append(QJsonObject{{QStringLiteral("ip"), row.device.ip},
                                  {QStringLiteral("w"), row.wattsText()},
                                  {QStringLiteral("ths"), row.rateText()},
                                  {QStringLiteral("jth"), row.jthText()},
                                  {QStringLiteral("status"), row.status(russian)},
                                  {QStringLiteral("diagnosis"), row.explanation(russian)}});

    EnergyJson::print({{QStringLiteral("farmNow"), preview.farmNow},
                       {QStringLiteral("headroom"), preview.headroom},
                       {QStringLiteral("headroomColour"), preview.headroomColour},
                       {QStringLiteral("forecast"), preview.forecast},
                       {QStringLiteral("today"), preview.today},
                       {QStringLiteral("selectedLink"), preview.selectedLink},
                       {QStringLiteral("refusal"), preview.refusal},
                       {QStringLiteral("advice"), preview.advice},
                       {QStringLiteral("applyEnabled"), preview.applyEnabled},
                       {QStringLiteral("saveEnabled"), preview.saveEnabled},
                       {QStringLiteral("selected"), QJsonArray::fromStringList(preview.selected)},
                       {QStringLiteral("efficiency"), QJsonObject{{QStringLiteral("heading"), ranking.heading},
                                                                  {QStringLiteral("subtitle"), ranking.subtitle},
                                                                  {QStringLiteral("rows"), ranked}}}});
    // A refusal from the dialog is part of the printed result and does not change the exit code.
    return 0;
}
