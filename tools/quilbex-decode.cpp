// quilbex-decode DIR
// Decodes one miner's raw replies into a Device and prints it as one JSON object whose keys
// are the Device fields in their order. DIR holds one file per reply, named after the reply's
// slot (summary.json, stats.json, devDetails.json, ... webStats.json, edevs.json,
// version.json), each the text as the miner sent it, and optionally a file "stopped" that
// holds true. Unset numbers print as -1.
#include "devicejson.h"
#include "minerrpc.h"
#include "telemetry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QTextStream err(stderr);
    if (args.size() != 2) {
        err << "usage: quilbex-decode DIR\n";
        return 64;
    }
    const QDir dir(args.at(1));
    if (!dir.exists()) {
        err << "quilbex-decode: no such folder: " << args.at(1) << '\n';
        return 66;
    }

    Telemetry::Packets packets;
    for (const Telemetry::detail::Slot &slot : Telemetry::detail::packetSlots()) {
        QFile file(dir.filePath(QString::fromLatin1(slot.name) + QStringLiteral(".json")));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // As on the wire: a bare reply ends at its NUL.
        QByteArray text = file.readAll();
        const int nul = text.indexOf('\0');
        if (nul >= 0)
            text.truncate(nul);
        packets.*slot.member = MinerRpc::detail::parseBare(text);
    }
    QFile stopped(dir.filePath(QStringLiteral("stopped")));
    if (stopped.open(QIODevice::ReadOnly))
        packets.stopped = stopped.readAll().trimmed() == "true";

    QTextStream out(stdout);
    out << DeviceJson::text(Telemetry::decode(QStringLiteral("127.0.0.1"), packets)) << '\n';
    return 0;
}
