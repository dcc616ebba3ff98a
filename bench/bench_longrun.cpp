// bench_longrun [MEASURED-SCANS] [PACE-MS]
// A long unattended run: the window scans a simulated farm of 256 WhatsMiners (quilbex-sim, a
// process of its own), each with a MAC of its own, on loopback (their addresses stand in for a
// private range the window scans), one scan at least PACE-MS (default 1000) after the previous
// one began, until its histories are full (the activity log, each MAC's checks, the board
// samples, the energy record), then MEASURED-SCANS (default 200) more. Reports, over those
// last scans:
//   - resident memory (VmRSS and RssAnon of /proc/self/status) at their start and end;
//     target: growth under 1 MB;
//   - bytes written to the profile folder per scan, from write_bytes of /proc/self/io (what
//     this process sent to the page cache of files; sockets do not count, and nothing else
//     writes files), beside the size of farm.ini; target: at most 1.1 times it.
#include "heaparenas.h"
#include "telemetryread.h"
#include "testkit.h"
#include "window.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#include <malloc.h>

namespace {

constexpr int minerCount = 256;
// Enough scans for the 150 activity lines, 32 checks and 48 board samples, and as many
// distinct seconds for the 96 energy samples of every miner.
constexpr int fillingScans = 160;
constexpr qint64 fillingSeconds = 100;

// The loopback address behind each private address of the farm.
QHash<QString, QString> &loopbackOf()
{
    static QHash<QString, QString> map;
    return map;
}

Device readThroughLoopback(const QString &ip, const Login &login, const Login &web, const QMap<QString, Login> &profiles,
                           const QString &mac, const QString &brand)
{
    Device device = Telemetry::read(loopbackOf().value(ip), login, web, profiles, mac, brand);
    device.ip = ip;
    return device;
}

// A field of /proc/self/status in kB, or of /proc/self/io in bytes.
qint64 procField(const char *file, const QByteArray &name)
{
    QFile proc(QString::fromLatin1(file));
    if (!proc.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : proc.readAll().split('\n'))
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Bytes the allocator has handed out and not had back, over all its arenas.
qint64 heapInUse()
{
    return qint64(mallinfo2().uordblks);
}

qint64 writtenBytes()
{
    return procField("/proc/self/io", "write_bytes");
}

} // namespace

int main(int argc, char *argv[])
{
    // As the program does first.
    Platform::limitHeapArenas();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    TestKit::isolateHome();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int measured = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 200;
    const int pace = argc > 2 ? std::max(0, QByteArray(argv[2]).toInt()) : 1000;

    // The simulator runs as a process of its own, so that the figures are the program's alone.
    QFile profileFile(QStringLiteral(QUILBEX_SOURCE_DIR "/sim/profiles/whatsminer-api2.json"));
    if (!profileFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(profileFile.fileName()));
        return 2;
    }
    const QByteArray profileText = profileFile.readAll();
    QJsonArray miners;
    for (int i = 0; i < minerCount; ++i) {
        const QString loopback = TestKit::loopbackAddress();
        const QByteArray mac = QStringLiteral("C4:08:28:%1:%2:5A")
                                   .arg(0x40 + i / 256, 2, 16, QLatin1Char('0'))
                                   .arg(i % 256, 2, 16, QLatin1Char('0'))
                                   .toUpper()
                                   .toLatin1();
        const QJsonObject ports =
            QJsonDocument::fromJson(QByteArray(profileText).replace("C4:08:28:00:11:22", mac)).object().value(QStringLiteral("ports")).toObject();
        miners.append(QJsonObject{{QStringLiteral("address"), loopback}, {QStringLiteral("ports"), ports}});
        loopbackOf().insert(QStringLiteral("10.88.0.%1").arg(i), loopback);
    }
    QTemporaryDir simDir;
    const QString config = simDir.filePath(QStringLiteral("farm.json"));
    TestKit::writeFile(config, QJsonDocument(QJsonObject{{QStringLiteral("miners"), miners}}).toJson());
    QProcess sim;
    sim.start(QStringLiteral(QUILBEX_BINARY_DIR "/sim/quilbex-sim"),
              {QStringLiteral("--config"), config, QStringLiteral("--log"), QStringLiteral("/dev/null")});
    if (!sim.waitForStarted() || !sim.waitForReadyRead(60000) || !sim.readAllStandardOutput().startsWith("ready")) {
        std::fprintf(stderr, "the simulator did not start: %s\n", sim.readAllStandardError().constData());
        return 2;
    }

    QTemporaryDir profile;
    {
        QSettings file(profile.filePath(QStringLiteral("farm.ini")), QSettings::IniFormat);
        file.setIniCodec("UTF-8");
        file.setValue(QStringLiteral("setup"), true);
        file.setValue(QStringLiteral("lang"), QStringLiteral("en"));
        file.setValue(QStringLiteral("targets"), QStringLiteral("10.88.0.0-10.88.0.255"));
    }
    Window window(profile.path(), nullptr, nullptr);
    window.readDevice = &readThroughLoopback;
    window.show();

    // The window's own event loop runs throughout, as in the program: a tick starts the next
    // scan once the last one has ended and PACE-MS have passed since it began.
    const qint64 firstSecond = QDateTime::currentSecsSinceEpoch();
    int done = 0;
    int filling = -1;
    qint64 rssStart = 0;
    qint64 anonStart = 0;
    qint64 heapStart = 0;
    qint64 writtenStart = 0;
    int keysStart = 0;
    QElapsedTimer sinceStart;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (window.scanning || (sinceStart.isValid() && sinceStart.elapsed() < pace))
            return;
        if (sinceStart.isValid())
            ++done;
        if (filling < 0) {
            if (done % 40 == 0 && done > 0)
                std::printf("  filling, scan %d: VmRSS %lld kB, heap in use %lld kB\n", done,
                            static_cast<long long>(procField("/proc/self/status", "VmRSS")),
                            static_cast<long long>(heapInUse() / 1024));
            if (done >= fillingScans && QDateTime::currentSecsSinceEpoch() - firstSecond >= fillingSeconds) {
                filling = done;
                int online = 0;
                for (const Device &device : qAsConst(window.devices))
                    online += device.online ? 1 : 0;
                rssStart = procField("/proc/self/status", "VmRSS");
                anonStart = procField("/proc/self/status", "RssAnon");
                heapStart = heapInUse();
                writtenStart = writtenBytes();
                keysStart = int(window.settings.allKeys().size());
                std::printf("histories filled after %d scans (%d of %d miners online); VmRSS %lld kB, heap in use %lld kB\n",
                            filling, online, minerCount, static_cast<long long>(rssStart),
                            static_cast<long long>(heapStart / 1024));
            }
        } else {
            const int i = done - filling;
            if (i % 50 == 0)
                std::printf("  scan %d: VmRSS %lld kB, RssAnon %lld kB, heap in use %lld kB\n", i,
                            static_cast<long long>(procField("/proc/self/status", "VmRSS")),
                            static_cast<long long>(procField("/proc/self/status", "RssAnon")),
                            static_cast<long long>(heapInUse() / 1024));
            if (i >= measured) {
                tick.stop();
                QCoreApplication::quit();
                return;
            }
        }
        sinceStart.start();
        window.scanStart(QStringList());
    });
    tick.start();
    QApplication::exec();

    const qint64 rssEnd = procField("/proc/self/status", "VmRSS");
    const qint64 anonEnd = procField("/proc/self/status", "RssAnon");
    const qint64 heapEnd = heapInUse();
    const double perScan = double(writtenBytes() - writtenStart) / measured;
    const qint64 fileSize = QFileInfo(profile.filePath(QStringLiteral("farm.ini"))).size();

    const qint64 growth = rssEnd - rssStart;
    const bool memoryMet = growth < 1024;
    const bool writesMet = writtenStart >= 0 && perScan <= 1.1 * double(fileSize);
    std::printf("memory over the last %d scans: VmRSS %lld -> %lld kB (%+lld kB), RssAnon %lld -> %lld kB (%+lld kB); "
                "target growth under 1024 kB: %s\n",
                measured, static_cast<long long>(rssStart), static_cast<long long>(rssEnd), static_cast<long long>(growth),
                static_cast<long long>(anonStart), static_cast<long long>(anonEnd),
                static_cast<long long>(anonEnd - anonStart), memoryMet ? "met" : "missed");
    std::printf("heap in use: %lld -> %lld kB (%+lld kB)\n", static_cast<long long>(heapStart / 1024),
                static_cast<long long>(heapEnd / 1024), static_cast<long long>((heapEnd - heapStart) / 1024));
    std::printf("settings keys: %d -> %d\n", keysStart, int(window.settings.allKeys().size()));
    std::printf("profile writes: %.0f bytes per scan, farm.ini %lld bytes: %.2fx (target at most 1.1x: %s)\n", perScan,
                static_cast<long long>(fileSize), perScan / double(std::max<qint64>(1, fileSize)),
                writesMet ? "met" : "missed");
    sim.terminate();
    sim.waitForFinished(10000);
    return memoryMet && writesMet ? 0 : 1;
}
