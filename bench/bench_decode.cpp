// bench_decode [FIXTURES_DIR] [ROUNDS]
// Decodes every miner of the real-reply folder over and over on one thread and reports full
// miner decodes per second and replies per second. The replies of one miner are the files
// that share a name up to the command ("antminer-s19pro-cold-stats.json" and
// "antminer-s19pro-cold-pools.json" are one S19 Pro). Target: over 20,000 decodes per second.
#include "minerrpc.h"
#include "telemetry.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QTextStream>

#include <algorithm>

namespace {

// File name endings and the packet slot each reply belongs in.
const QList<QPair<QString, QString>> &commands()
{
    static const QList<QPair<QString, QString>> list{
        {QStringLiteral("-get.miner.status-summary"), QStringLiteral("minerStatus")},
        {QStringLiteral("-get.miner.status-edevs"), QStringLiteral("edevs")},
        {QStringLiteral("-get.device.info"), QStringLiteral("deviceInfo")},
        {QStringLiteral("-get_system_info"), QStringLiteral("systemInfo")},
        {QStringLiteral("-get_miner_info"), QStringLiteral("minerInfo")},
        {QStringLiteral("-get_version"), QStringLiteral("getVersion")},
        {QStringLiteral("-get_psu"), QStringLiteral("psu")},
        {QStringLiteral("-devdetails"), QStringLiteral("devDetails")},
        {QStringLiteral("-summary"), QStringLiteral("summary")},
        {QStringLiteral("-stats"), QStringLiteral("stats")},
        {QStringLiteral("-pools"), QStringLiteral("pools")},
        {QStringLiteral("-edevs"), QStringLiteral("devs")},
        {QStringLiteral("-devs"), QStringLiteral("devs")},
        {QStringLiteral("-version"), QStringLiteral("version")},
    };
    return list;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString folder = args.size() > 1 ? args.at(1) : QStringLiteral(QUILBEX_FIXTURES);
    const double seconds = args.size() > 2 ? args.at(2).toDouble() : 5.0;
    QTextStream out(stdout);

    QMap<QString, Telemetry::Packets> miners;
    int replies = 0;
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString &file : files) {
        const QString base = file.chopped(5);
        for (const auto &command : commands()) {
            if (!base.endsWith(command.first))
                continue;
            QFile f(QDir(folder).filePath(file));
            if (!f.open(QIODevice::ReadOnly))
                break;
            Telemetry::Packets &p = miners[base.chopped(command.first.size())];
            for (const Telemetry::detail::Slot &slot : Telemetry::detail::packetSlots()) {
                if (command.second == QLatin1String(slot.name))
                    p.*slot.member = MinerRpc::detail::parseBare(f.readAll());
            }
            ++replies;
            break;
        }
    }
    if (miners.isEmpty()) {
        out << "bench_decode: no replies in " << folder << '\n';
        return 1;
    }

    const QVector<Telemetry::Packets> sets = QVector<Telemetry::Packets>::fromList(miners.values());
    // Rounds of about one second each; the best round is the figure least disturbed by
    // other work on the machine, the median the typical one.
    const QString ip = QStringLiteral("10.0.0.1");
    const int rounds = std::max(1, int(seconds));
    QVector<double> rates;
    double checksum = 0;
    for (int round = 0; round < rounds; ++round) {
        qint64 decodes = 0;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 1000) {
            for (const Telemetry::Packets &p : sets) {
                const Device d = Telemetry::decode(ip, p);
                checksum += d.rate + double(d.health.boards.size());
            }
            decodes += sets.size();
        }
        rates.append(double(decodes) / (double(clock.nsecsElapsed()) / 1e9));
    }
    std::sort(rates.begin(), rates.end());
    const double best = rates.last();
    const double median = rates.at(rates.size() / 2);
    out << "miners " << sets.size() << ", replies " << replies << ", rounds " << rounds << '\n';
    out << "decodes/s best " << QString::number(best, 'f', 0) << ", median " << QString::number(median, 'f', 0) << '\n';
    out << "replies/s best " << QString::number(best * replies / double(sets.size()), 'f', 0) << '\n';
    out << "target 20000 decodes/s: " << (best > 20000 ? "met" : "NOT met") << " (checksum "
        << QString::number(checksum, 'g', 6) << ")\n";
    return 0;
}
