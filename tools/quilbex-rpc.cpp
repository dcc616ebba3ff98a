// quilbex-rpc ADDRESS PORT JSON [TIMEOUT_MS]
// Sends one command to a miner's TCP API and prints the reply object as compact JSON
// ({} on failure), then "elapsed_ms N".
#include "minerrpc.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTextStream>

// Checks all arguments first, then makes one timed MinerRpc::request and prints the reply and its
// duration. Misuse exits with 64 before anything is sent, while a failed request still exits with
// 0, so a caller has to look at the reply itself.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QTextStream err(stderr);
    if (args.size() < 4 || args.size() > 5) {
        err << "usage: quilbex-rpc ADDRESS PORT JSON [TIMEOUT_MS]\n";
        return 64;
    }
    bool ok = false;
    const uint port = args.at(2).toUInt(&ok);
    // The range is checked before the cast to quint16 below, where 65537 would wrap to 1.
    if (!ok || port == 0 || port > 65535) {
        err << "quilbex-rpc: bad port: " << args.at(2) << '\n';
        return 64;
    }
    QJsonParseError error{};
    const QJsonDocument command = QJsonDocument::fromJson(args.at(3).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !command.isObject()) {
        err << "quilbex-rpc: the command must be a JSON object\n";
        return 64;
    }
    int timeout = 1800;
    if (args.size() == 5) {
        timeout = args.at(4).toInt(&ok);
        // A number too large for int also clears ok and is refused.
        if (!ok || timeout <= 0) {
            err << "quilbex-rpc: bad timeout: " << args.at(4) << '\n';
            return 64;
        }
    }

    QElapsedTimer clock;
    // Started after parsing and read before printing, so the time covers the request alone.
    clock.start();
    const QJsonObject reply = MinerRpc::request(args.at(1), quint16(port), command.object(), timeout);
    const qint64 elapsed = clock.elapsed();

    QTextStream out(stdout);
    out << QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)) << '\n';
    out << "elapsed_ms " << elapsed << '\n';
    return 0;
}
