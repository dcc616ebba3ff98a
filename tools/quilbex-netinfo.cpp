// quilbex-netinfo [ADDRESS...]
// Prints this PC's local network choices, one JSON object per line with the choice's
// fields, then for each address one JSON object with the VPN route inspection's result
// ("address", the path's fields) and the neighbour table's MAC for it ("mac", 12 hex
// digits or empty). Reads the kernel's tables only; sends no packet.
#include "localnet.h"
#include "nettables.h"
#include "vpnroute.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

namespace {

QString line(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);

    const QVector<LocalNet::Choice> choices = LocalNet::choices();
    for (const LocalNet::Choice &c : choices) {
        out << line({{QStringLiteral("name"), c.name},
                     {QStringLiteral("ip"), c.ip},
                     {QStringLiteral("ranges"), c.ranges},
                     {QStringLiteral("prefix"), c.prefix},
                     {QStringLiteral("large"), c.large},
                     {QStringLiteral("wireless"), c.wireless}})
            << '\n';
    }

    const QStringList addresses = QCoreApplication::arguments().mid(1);
    for (const QString &address : addresses) {
        const VpnRoute::Path p = VpnRoute::inspect(address);
        const QByteArray mac = Platform::neighbourMac(QHostAddress(address));
        out << line({{QStringLiteral("address"), address},
                     {QStringLiteral("code"), p.code},
                     {QStringLiteral("source"), p.source},
                     {QStringLiteral("alias"), p.alias},
                     {QStringLiteral("interfaceIndex"), qint64(p.interfaceIndex)},
                     {QStringLiteral("destination"), p.destination},
                     {QStringLiteral("luid"), qint64(p.luid)},
                     {QStringLiteral("nextHop"), QHostAddress(p.nextHop).toString()},
                     {QStringLiteral("prefix"), p.prefix},
                     {QStringLiteral("overlap"), p.overlap},
                     {QStringLiteral("mac"), QString::fromLatin1(mac.toHex())}})
            << '\n';
    }
    return 0;
}
