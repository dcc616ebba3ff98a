// quilbex-remote read|apply ADDRESS --mac MAC --user U --password P [--new JSON] [--wait]
//                [--show-pool-passwords]
// The pools of one Antminer S19 at another site through a VPN route. The route to the
// trimmed ADDRESS is inspected first; read prints
//   {"op":"read","route":{"code","alias","source"},"code":N,"device":{...},"entries":[...]}
// and apply prints that line, then (with --wait, after one line of standard input) writes
// the --new entries (a JSON array of {"url","worker","password"}) over the slots it read
// and prints {"op":"apply","code":N}. The login password is never printed; pool passwords
// only with --show-pool-passwords. Exit code 0 when the operation ran, 64 on a usage error.
#include "remotefarm.h"
#include "toolcli.h"

#include <QTextStream>

#include <cstdio>

namespace {

using ToolCli::Line;
using ToolCli::Misuse;

QByteArray readLine(const RemoteFarm::Target &target, const RemoteFarm::Snapshot &s, bool shown)
{
    Line route;
    route.add("code", target.path.code).add("alias", target.path.alias).add("source", target.path.source);
    const Device &d = s.device;
    Line device;
    device.add("online", d.online)
        .add("brand", d.brand)
        .add("model", d.model)
        .add("mac", d.mac)
        .add("ip", d.ip)
        .add("firmware", d.firmware)
        .add("platform", d.platform)
        .add("controlBoard", d.controlBoard);
    Line line;
    line.add("op", QStringLiteral("read"))
        .raw("route", route.text())
        .add("code", int(s.error))
        .raw("device", device.text())
        .raw("entries", ToolCli::entryList(s.entries, shown));
    return line.text();
}

int usage(const QString &why)
{
    QTextStream err(stderr);
    if (!why.isEmpty())
        err << "quilbex-remote: " << why << '\n';
    err << "usage: quilbex-remote read|apply ADDRESS --mac MAC --user U --password P [--new JSON] [--wait] "
           "[--show-pool-passwords]\n";
    return 64;
}

} // namespace

int main(int argc, char *argv[])
{
    return ToolCli::run(argc, argv, usage, [](const QStringList &args) {
        if (args.size() < 2)
            return usage(QString());
        if (args.at(1) != QLatin1String("read") && args.at(1) != QLatin1String("apply"))
            throw ToolCli::Misuse{QStringLiteral("unknown operation %1").arg(args.at(1))};
        const bool apply = args.at(1) == QLatin1String("apply");
        const QString address = ToolCli::address(args);
        QSet<QString> known{QStringLiteral("--mac"), QStringLiteral("--user"), QStringLiteral("--password")};
        QSet<QString> flags{QStringLiteral("--show-pool-passwords")};
        if (apply) {
            known << QStringLiteral("--new");
            flags << QStringLiteral("--wait");
        }
        const ToolCli::Options o(args, 3, known, flags);
        RemoteFarm::Target target;
        target.ip = address.trimmed();
        target.mac = o.required("--mac");
        target.user = o.required("--user");
        target.password = o.required("--password");
        const QVector<Pools::Entry> next = apply ? ToolCli::entries(o, "--new") : QVector<Pools::Entry>();
        target.path = VpnRoute::inspect(target.ip);

        const RemoteFarm::Snapshot snapshot = RemoteFarm::read(target);
        QTextStream out(stdout);
        out << readLine(target, snapshot, o.has("--show-pool-passwords")) << '\n';
        out.flush();
        if (!apply)
            return 0;
        if (o.has("--wait")) {
            char buffer[256];
            if (!std::fgets(buffer, sizeof buffer, stdin)) {
                // End of input: the wait is over all the same.
            }
        }
        Line line;
        line.add("op", QStringLiteral("apply")).add("code", RemoteFarm::apply(target, snapshot, next));
        out << line.text() << '\n';
        return 0;
    });
}
