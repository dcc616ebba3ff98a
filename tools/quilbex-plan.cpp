// quilbex-plan FILE
// Runs the power-limit plan over a scripted farm and prints what it decides, one JSON line per
// start, sample and command outcome. FILE:
//   {"selected":[MAC], "dayWatts":N, "nightWatts":N, "rates":RATES, "settings":{KEY:VALUE},
//    "start":[METER],
//    "samples":[{"clock":N, "limit":N, "minute":N, "meters":[METER], "off":true, "sent":B}]}
// METER is {"device":D, "watts", "control", "identity", "lastTarget", "start"}, D a device as
// quilbex-decode prints it; a meter without "watts" whose device reports no power takes its
// wattmeter reading from the settings (as for quilbex-energy). MACs go in as written and come
// out normalised. A sample without "limit" takes the day or night limit of its
// "minute" of the local day; one without "meters" repeats the last; "start" defaults to the
// first sample's meters. "off" ends the session before the sample, "sent" reports the command
// after it. Exit codes: 0, 64 wrong arguments, 65 invalid file, 66 unreadable file.
#include "energyjson.h"
#include "energyplan.h"
#include "telemetry.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QSettings>
#include <QTemporaryDir>

namespace {

QVector<EnergyPlan::Meter> meters(const QJsonValue &value, const QSettings &settings)
{
    QVector<EnergyPlan::Meter> list;
    for (const QJsonValue &item : value.toArray())
        list.append(EnergyJson::meter(item.toObject(), settings));
    return list;
}

QJsonObject limits(const EnergyPlan::Session &session)
{
    QJsonObject out;
    for (auto member = session.members.constBegin(); member != session.members.constEnd(); ++member)
        out.insert(member.key(), member->limit);
    return out;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QJsonObject file;
    if (const int code = EnergyJson::load(QCoreApplication::arguments(), "quilbex-plan", &file))
        return code;
    for (const char *list : {"selected", "start", "samples"}) {
        if (file.contains(QLatin1String(list)) && !file.value(QLatin1String(list)).isArray())
            return EnergyJson::invalid;
    }
    QTemporaryDir folder;
    int code = EnergyJson::ok;
    const std::unique_ptr<QSettings> stored = EnergyJson::settings(file, folder, &code);
    if (!stored)
        return code;
    const QSettings &settings = *stored;
    const QJsonArray samples = file.value(QLatin1String("samples")).toArray();
    const EnergyHistory::Rates rates = EnergyJson::rates(file.value(QLatin1String("rates")).toObject());
    const int dayWatts = file.value(QLatin1String("dayWatts")).toInt(0);
    const int nightWatts = file.value(QLatin1String("nightWatts")).toInt(0);

    QSet<QString> selected;
    // As the window keeps them; a text that is no MAC stays unknown and refuses the start.
    for (const QJsonValue &mac : file.value(QLatin1String("selected")).toArray())
        selected.insert(Telemetry::normalizeMac(mac.toString()));
    QVector<EnergyPlan::Meter> last = file.contains(QLatin1String("start"))
                                          ? meters(file.value(QLatin1String("start")), settings)
                                          : meters(samples.at(0).toObject().value(QLatin1String("meters")), settings);

    EnergyPlan::Session session;
    QJsonArray candidates;
    for (const EnergyPlan::Meter &each : qAsConst(last))
        candidates.append(EnergyPlan::candidate(each));
    const bool started = session.start(last, selected);
    QJsonObject members;
    for (auto member = session.members.constBegin(); member != session.members.constEnd(); ++member)
        members.insert(member.key(), QJsonObject{{QStringLiteral("start"), member->start},
                                                 {QStringLiteral("limit"), member->limit},
                                                 {QStringLiteral("selected"), member->selected},
                                                 {QStringLiteral("manual"), member->manual}});
    EnergyJson::print({{QStringLiteral("start"), started},
                       {QStringLiteral("candidate"), candidates},
                       {QStringLiteral("members"), members}});

    for (const QJsonValue &value : samples) {
        const QJsonObject sample = value.toObject();
        if (sample.value(QLatin1String("off")).toBool(false))
            session.off();
        if (sample.contains(QLatin1String("meters")))
            last = meters(sample.value(QLatin1String("meters")), settings);
        const int minute = sample.value(QLatin1String("minute")).toInt(0);
        const int limit = sample.value(QLatin1String("limit"))
                              .toInt(EnergyHistory::night(rates, minute) ? nightWatts : dayWatts);
        const qint64 clock = qint64(sample.value(QLatin1String("clock")).toDouble(0));
        const EnergyPlan::Step step = session.sample(last, limit, clock);
        EnergyJson::print({{QStringLiteral("clock"), clock},
                           {QStringLiteral("kind"), step.kind},
                           {QStringLiteral("ip"), step.device.ip},
                           {QStringLiteral("target"), step.target},
                           {QStringLiteral("reference"), step.reference},
                           {QStringLiteral("on"), !session.members.isEmpty()},
                           {QStringLiteral("overSince"), session.overSince},
                           {QStringLiteral("lastSample"), session.lastSample},
                           {QStringLiteral("sentAt"), session.sentAt},
                           {QStringLiteral("sending"), session.sending}});
        if (sample.contains(QLatin1String("sent"))) {
            const bool ok = sample.value(QLatin1String("sent")).toBool();
            session.sent(ok);
            EnergyJson::print({{QStringLiteral("sent"), ok},
                               {QStringLiteral("on"), !session.members.isEmpty()},
                               {QStringLiteral("sentAt"), session.sentAt},
                               {QStringLiteral("limits"), limits(session)}});
        }
    }
    return 0;
}
