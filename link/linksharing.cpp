// Which miners the site may share and who may control them, and the site's event list.
#include "linkhub.h"

#include "core.h"
#include "linkdata.h"
#include "telemetry.h"
#include "window.h"

#include <QDateTime>

namespace {

// The window refuses every grant of control in these states.
bool grantBlocked(const Window &window)
{
    return window.needSetup || window.demo || window.viewOnly || window.vaultLocked || window.visitLoop;
}

} // namespace

QVector<Device> LinkHub::candidates() const
{
    if (window.needSetup || window.demo || window.visitLoop || window.scanning || !window.lastScan.isValid()
        || window.lastScan.secsTo(QDateTime::currentDateTime()) > 600)
        return {};
    const QStringList addresses = ::Farm::targets(window.targets);
    QVector<Device> found;
    for (const Device &device : window.devices) {
        if (!device.online || device.mac.isEmpty() || !addresses.contains(device.ip)
            || !LinkData::validScope({device}))
            continue;
        const QString recorded =
            window.settings.value(QStringLiteral("inventory/") + device.ip + QStringLiteral("/mac")).toString();
        const QString mac = Telemetry::normalizeMac(recorded);
        if (!mac.isEmpty() && mac == device.mac)
            found << device;
    }
    return found;
}

bool LinkHub::canGrant() const
{
    return !grantBlocked(window) && !window.vault.logins.isEmpty();
}

bool LinkHub::permitted() const
{
    return canGrant() && site && site->control && window.energy.members.isEmpty() && !window.closeAfterLed;
}

void LinkHub::record(const QString &ru, const QString &en)
{
    events.prepend(QDateTime::currentDateTime().toString(QStringLiteral("dd.MM HH:mm  ")) + (window.russian ? ru : en));
    events = events.mid(0, 20);
    window.log(QStringLiteral("QuilBex  •  ") + ru, QStringLiteral("QuilBex  •  ") + en);
}
