// quilbex-read ADDRESS [--mac MAC] [--brand BRAND] [--web-user USER --web-password PASSWORD]
// Reads one miner as a scan does (Telemetry::read, no access profiles) and prints the Device
// as one JSON object in the form of quilbex-decode. The web password is taken from the
// command line for tests only; it is never printed.
#include "devicejson.h"
#include "telemetryread.h"

#include <QCoreApplication>
#include <QTextStream>

namespace {

int usage(const QString &why)
{
    QTextStream err(stderr);
    if (!why.isEmpty())
        err << "quilbex-read: " << why << '\n';
    err << "usage: quilbex-read ADDRESS [--mac MAC] [--brand BRAND] [--web-user USER --web-password PASSWORD]\n";
    return 64;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2 || args.at(1).startsWith(QLatin1String("--")))
        return usage({});

    QString mac;
    QString brand;
    Login web;
    bool user = false;
    bool password = false;
    for (int i = 2; i < args.size(); i += 2) {
        const QString &option = args.at(i);
        if (i + 1 >= args.size())
            return usage(QStringLiteral("%1 needs a value").arg(option));
        const QString &value = args.at(i + 1);
        if (option == QLatin1String("--mac")) {
            mac = value;
        } else if (option == QLatin1String("--brand")) {
            brand = value;
        } else if (option == QLatin1String("--web-user")) {
            web.user = value;
            user = true;
        } else if (option == QLatin1String("--web-password")) {
            web.password = value;
            password = true;
        } else {
            return usage(QStringLiteral("unknown option %1").arg(option));
        }
    }
    if (user != password)
        return usage(QStringLiteral("--web-user and --web-password go together"));

    const Device device = Telemetry::read(args.at(1), {}, web, {}, mac, brand);
    QTextStream(stdout) << DeviceJson::text(device) << '\n';
    return 0;
}
