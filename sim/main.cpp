// quilbex-sim --config FILE [--miner ADDRESS]... [--log FILE]
// Runs simulated miners until SIGINT or SIGTERM. Prints "ready" once every port is bound,
// then one JSON line per request received by a miner's API, web panel or LuCI panel (to
// stdout, or appended to the --log file).
#include "simulator.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <mutex>

namespace {

// Returns the exit status as well as printing, so main can end with "return usage()".
int usage()
{
    std::fputs("usage: quilbex-sim [--config FILE] [--miner ADDRESS]... [--log FILE]\n", stderr);
    return 64;
}

// A request is logged as "command" when one was parsed, or when the body is just "{}", which gives
// an empty command. Other input without a command is logged as "raw", so a body of "abc" still
// shows up in the log as it came.
QByteArray logLine(const Sim::Miner &miner, const Sim::Request &request)
{
    QJsonObject line{
        {QStringLiteral("address"), miner.address()},
        {QStringLiteral("port"), request.port},
        {QStringLiteral("atMs"), request.atMs},
    };
    if (!request.command.isEmpty() || request.raw.trimmed() == "{}")
        line.insert(QStringLiteral("command"), request.command);
    else
        line.insert(QStringLiteral("raw"), QString::fromUtf8(request.raw));
    // Compact JSON holds no line breaks, so the added newline makes each record exactly one line.
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
}

// Web requests nest their details under "web", which tells them apart from the miner API lines.
// The time is taken here, as the line is built, while an API line carries the time stored in its
// request.
QByteArray logLine(const Sim::WebRequest &request)
{
    const QJsonObject web{
        {QStringLiteral("method"), QString::fromLatin1(request.method)},
        {QStringLiteral("path"), QString::fromUtf8(request.path)},
        {QStringLiteral("fields"), request.fields},
        {QStringLiteral("status"), request.status},
    };
    const QJsonObject line{
        {QStringLiteral("address"), request.address},
        {QStringLiteral("port"), request.port},
        {QStringLiteral("atMs"), Sim::monotonicMs()},
        {QStringLiteral("web"), web},
    };
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList configs;
    QStringList addresses;
    QString logPath;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        // Each option needs a value, so a last argument with nothing after it is refused whatever
        // it is: "--log" alone exits with 64.
        if (i + 1 >= argc)
            return usage();
        const QString value = QString::fromLocal8Bit(argv[++i]);
        if (arg == QLatin1String("--config"))
            configs.append(value);
        else if (arg == QLatin1String("--miner"))
            addresses.append(value);
        else if (arg == QLatin1String("--log"))
            logPath = value;
        else
            return usage();
    }
    if (configs.isEmpty() && addresses.isEmpty())
        return usage();

    Sim::Simulator sim;
    QString error;
    for (const QString &config : std::as_const(configs)) {
        if (!sim.configureFile(config, &error)) {
            std::fprintf(stderr, "quilbex-sim: %s\n", error.toLocal8Bit().constData());
            return 1;
        }
    }
    for (const QString &address : std::as_const(addresses))
        sim.addMiner(address);

    std::FILE *log = stdout;
    if (!logPath.isEmpty()) {
        log = std::fopen(logPath.toLocal8Bit().constData(), "a");
        if (!log) {
            std::fprintf(stderr, "quilbex-sim: cannot open %s\n", logPath.toLocal8Bit().constData());
            return 1;
        }
    }
    // Observers can run on several connection threads at once. The lock keeps their lines from
    // mixing, and the flush lets a reader follow the log line by line.
    std::mutex logLock;
    const auto write = [&](const QByteArray &line) {
        std::lock_guard<std::mutex> guard(logLock);
        std::fwrite(line.constData(), 1, size_t(line.size()), log);
        std::fflush(log);
    };
    sim.setObserver([&](const Sim::Miner &miner, const Sim::Request &request) { write(logLine(miner, request)); });
    sim.setWebObserver([&](const Sim::WebRequest &request) { write(logLine(request)); });

    // The listener threads inherit this mask, so SIGINT and SIGTERM reach only the sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    if (!sim.start(&error)) {
        std::fprintf(stderr, "quilbex-sim: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    {
        // Requests can already arrive here, so the ready line takes the same lock. It goes to
        // stdout even when the log is a file.
        std::lock_guard<std::mutex> guard(logLock);
        std::fprintf(stdout, "ready %d miners\n", int(sim.miners().size()));
        std::fflush(stdout);
    }
    int received = 0;
    // A signal that came during start is still pending because it is blocked, so this returns at
    // once and the normal shutdown follows.
    sigwait(&stopSignals, &received);
    // Stop comes before the log is closed. The observers hold references to the lock and the log,
    // which are destroyed before sim, so they are removed first.
    sim.stop();
    sim.setObserver({});
    sim.setWebObserver({});
    if (log != stdout)
        std::fclose(log);
    return 0;
}
