// bench_rpc [REQUESTS]
// The TCP client against hostile replies from the miner simulator on loopback:
//  1. a reply of about 130 KB whose "STATS" key comes twice, the first time with a large
//     array, REQUESTS times (default 1000): the resident size after every 100 requests must
//     stay flat (Qt's parser alone keeps about 1 MB per request of such a reply);
//  2. a reply of 131 KB trickled in 64-byte pieces: the CPU time the reading thread spends
//     on it (target: well under 0.1 s; parsing the whole buffer after every read cost
//     0.77-2.1 s).
#include "minerrpc.h"
#include "simulator.h"
#include "testkit.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTextStream>

#include <ctime>
#include <unistd.h>

namespace {

double residentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / 1048576.0 : -1;
}

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int requests = argc > 1 ? QByteArray(argv[1]).toInt() : 1000;
    QTextStream out(stdout);
    const QJsonObject status{{QStringLiteral("cmd"), QStringLiteral("stats")}};

    QByteArray rows;
    for (int i = 0; i < 1800; ++i)
        rows += (i ? "," : "") + QByteArray("{\"chain_rate\":\"") + QByteArray::number(i) + "\",\"pad\":\""
                + QByteArray(40, 'p') + "\"}";
    const QByteArray repeated = "{\"STATS\":[" + rows + "],\"STATS\":[{\"a\":1}],\"id\":1}";

    Sim::Simulator sim;
    Sim::Miner &miner = TestKit::addMiner(sim);
    miner.setDefaultReply(4028, Sim::Reply::raw(repeated));
    Sim::Simulator trickleSim;
    Sim::Miner &slow = TestKit::addMiner(trickleSim);
    slow.setDefaultReply(4028, Sim::Reply::raw("{\"pad\":\"" + QByteArray(131000, 'p') + "\"}"));
    Sim::Faults trickle;
    trickle.chunkBytes = 64;
    slow.setFaults(4028, trickle);
    QString error;
    if (!sim.start(&error) || !trickleSim.start(&error)) {
        out << "simulator: " << error << '\n';
        return 1;
    }

    out << "repeated-key reply of " << repeated.size() << " bytes, " << requests << " requests\n";
    for (int i = 1; i <= requests; ++i) {
        const QJsonObject reply = MinerRpc::request(miner.address(), 4028, status, 5000);
        if (reply.value(QStringLiteral("STATS")).toArray().size() != 1) {
            out << "request " << i << ": unexpected reply\n";
            return 1;
        }
        if (i == 1 || i % 100 == 0)
            out << "  after " << i << " requests: resident " << QString::number(residentMb(), 'f', 1) << " MB\n";
        out.flush();
    }

    const double before = threadCpuSeconds();
    const QJsonObject reply = MinerRpc::request(slow.address(), 4028, status, 30000);
    const double cpu = threadCpuSeconds() - before;
    out << "131 KB reply in 64-byte pieces: " << (reply.isEmpty() ? "failed" : "read") << ", CPU "
        << QString::number(cpu, 'f', 3) << " s on the reading thread\n";
    return reply.isEmpty() ? 1 : 0;
}
