// The scan over a namespace farm of 1024 addresses: 250 simulated miners answering every
// command after a chosen latency, the rest empty slots, half refusing connections and half
// dropping them. Reports the scan's wall time next to the bound the scan's own constants set
// (24 reads in flight in list order, the read's per-request time-outs, the commands each
// miner was sent), the CPU time, the peak memory and the time of one refresh of a 1024-row
// table whose readings changed since the last one, beside a plain refill of a table of the same
// 19 columns with the same texts (every item made anew) in the same run.
//
//     bench_scan [latency-ms]        (default 40; needs root for the namespaces)
#include "devicetable.h"
#include "farmharness.h"
#include "heaparenas.h"
#include "window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <queue>
#include <vector>

namespace {

constexpr int addressCount = 1024;
constexpr int minerCount = 250;
constexpr int inFlight = 24;
// The read of an address whose connects are dropped: "summary" and "get.device.info" wait for
// the connection no longer than the client's cap of 1350 ms (under their 1800 ms time-outs),
// "stats" and the cmd form of "summary" 500 ms each.
constexpr double connectionWait = 1350;
constexpr double silentMs = connectionWait + 500 + 500 + connectionWait;

QString address(int i)
{
    return QStringLiteral("10.77.%1.%2").arg(i / 256).arg(i % 256);
}

// List-order scheduling on inFlight workers: each read starts as soon as one returns.
double bound(const std::vector<double> &durations)
{
    std::priority_queue<double, std::vector<double>, std::greater<double>> free;
    for (int i = 0; i < inFlight; ++i)
        free.push(0);
    double end = 0;
    for (double duration : durations) {
        const double start = free.top();
        free.pop();
        free.push(start + duration);
        end = std::max(end, start + duration);
    }
    return end;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The same readings one monitoring period later: rates, uptime and power move.
QVector<Device> later(QVector<Device> devices)
{
    for (Device &d : devices) {
        if (!d.online)
            continue;
        d.rate = d.rate >= 0 ? d.rate * 1.004 : d.rate;
        d.rateAverage = d.rateAverage >= 0 ? d.rateAverage * 1.001 : d.rateAverage;
        d.watts = d.watts >= 0 ? d.watts + 7 : d.watts;
        d.uptime = d.uptime >= 0 ? d.uptime + 30 : d.uptime;
    }
    return devices;
}

// The reference: a table of the same 19 columns refilled the plain way, every item made anew.
void plainRefill(QTableWidget &table, const QVector<QStringList> &texts)
{
    table.setUpdatesEnabled(false);
    table.setRowCount(0);
    table.setRowCount(texts.size());
    for (int r = 0; r < texts.size(); ++r)
        for (int c = 0; c < DeviceTable::count; ++c)
            table.setItem(r, c, new QTableWidgetItem(texts.at(r).at(c)));
    table.setUpdatesEnabled(true);
}

long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char *argv[])
{
    Platform::limitHeapArenas(); // as the program does first
    const int latency = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 40;
    // Miners spread over the range; of the other addresses every second refuses, the rest drop.
    QStringList miners;
    QStringList refusing;
    QStringList dropping;
    std::vector<int> kind(addressCount, 0); // 0 miner, 1 refusing, 2 dropping
    for (int i = 0; i < addressCount; ++i) {
        if (i * minerCount / addressCount != (i + 1) * minerCount / addressCount) {
            miners << address(i);
        } else if (i % 2) {
            refusing << address(i);
            kind[size_t(i)] = 1;
        } else {
            dropping << address(i);
            kind[size_t(i)] = 2;
        }
    }
    QString error;
    if (!FarmHarness::enter(miners, QStringLiteral("10.77.7.1"), 21, &error)
        || !FarmHarness::addSlots(refusing, false, &error) || !FarmHarness::addSlots(dropping, true, &error)) {
        std::fprintf(stderr, "bench_scan: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int result = 0;
    {
        QApplication app(argc, argv);
        QVector<FarmHarness::Miner> farm;
        const char *const profiles[] = {"antminer-s19", "whatsminer-api2", "whatsminer-api3", "antminer-s19-zero-based"};
        for (int i = 0; i < miners.size(); ++i) {
            FarmHarness::Miner miner;
            miner.address = miners.at(i);
            miner.profile = QLatin1String(profiles[i % 4]);
            miner.latencyMs = latency;
            farm << miner;
        }
        FarmHarness::Farm simulated;
        if (!simulated.start(farm, &error)) {
            std::fprintf(stderr, "bench_scan: %s\n", error.toLocal8Bit().constData());
            return 1;
        }
        QTemporaryDir profile;
        {
            QSettings file(profile.path() + QStringLiteral("/farm.ini"), QSettings::IniFormat);
            file.setValue(QStringLiteral("setup"), true);
            file.setValue(QStringLiteral("lang"), QStringLiteral("en"));
            file.setValue(QStringLiteral("targets"), address(0) + QLatin1Char('-') + address(addressCount - 1));
        }
        Window window(profile.path(), nullptr, nullptr);

        const double cpuBefore = cpuSeconds();
        QElapsedTimer clock;
        clock.start();
        window.scanStart(QStringList());
        while (window.scanning)
            QTest::qWait(5);
        const double wallMs = double(clock.elapsed());
        const double cpu = cpuSeconds() - cpuBefore;

        // The bound: every read as long as its commands' latency (miners) or its time-outs.
        std::vector<double> durations;
        int m = 0;
        for (int i = 0; i < addressCount; ++i) {
            if (kind[size_t(i)] == 0) {
                const int commands = simulated.simulator()->miner(miners.at(m++))->requests().size();
                durations.push_back(double(commands * latency));
            } else {
                durations.push_back(kind[size_t(i)] == 1 ? 0 : silentMs);
            }
        }
        const double limit = bound(durations);

        // Refreshes of a full table of 1024 rows whose readings changed since the last one,
        // each beside a plain refill of the same texts, in turns.
        QVector<Device> rows;
        for (int i = 0; i < addressCount; ++i) {
            Device d = window.devices.value(i % qMax(1, window.devices.size()));
            d.ip = address(i);
            rows << d;
        }
        const QVector<Device> periods[] = {rows, later(rows)};
        QVector<QStringList> texts[2];
        for (int p = 0; p < 2; ++p)
            for (int i = 0; i < addressCount; ++i)
                texts[p] << window.cells(periods[p].at(i), i + 1);
        QTableWidget plain(0, DeviceTable::count);
        plain.setHorizontalHeaderLabels(window.headers());
        window.devices = periods[1];
        window.refresh(false);
        plainRefill(plain, texts[1]);
        constexpr int rounds = 15;
        std::vector<double> refreshes;
        std::vector<double> refills;
        for (int i = 0; i < rounds; ++i) {
            window.devices = periods[i % 2];
            QElapsedTimer refreshClock;
            refreshClock.start();
            window.refresh(false);
            refreshes.push_back(double(refreshClock.nsecsElapsed()) / 1e6);
            QElapsedTimer refillClock;
            refillClock.start();
            plainRefill(plain, texts[i % 2]);
            refills.push_back(double(refillClock.nsecsElapsed()) / 1e6);
        }
        const double refreshMs = median(refreshes);
        const double refillMs = median(refills);

        const int online = int(std::count_if(window.scanResults.cbegin(), window.scanResults.cend(),
                                             [](const Device &d) { return d.online; }));
        std::printf("addresses %d, miners %d (online %d), refusing %d, dropping %d, latency %d ms per command\n",
                    addressCount, minerCount, online, int(refusing.size()), int(dropping.size()), latency);
        std::printf("scan wall time      %8.0f ms\n", wallMs);
        std::printf("bound               %8.0f ms   (%+.1f %%; target within 10 %%)\n", limit,
                    (wallMs - limit) / limit * 100);
        std::printf("scan CPU time       %8.2f s\n", cpu);
        std::printf("connections at once %8d      (at most %d)\n", simulated.highWater(), inFlight);
        std::printf("refresh, 1024 rows  %8.1f ms   (target under 100 ms; readings changed, median of %d)\n",
                    refreshMs, rounds);
        std::printf("plain refill        %8.1f ms   (19 columns, the same texts, every item made anew)\n", refillMs);
        std::printf("refresh / refill    %8.2f      (target at most 1.5)\n", refreshMs / refillMs);
        std::printf("peak memory         %8.1f MB   (target under 200 MB)\n", double(peakKilobytes()) / 1024);
        result = online == minerCount ? 0 : 2;
    }
    FarmHarness::leave();
    return result;
}
