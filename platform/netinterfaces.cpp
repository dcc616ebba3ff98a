/*
 * Joins the kernel's link and address tables into one adapter list, unless an installed provider
 * supplies the list instead. The provider is shared state behind a mutex: setInterfaceProvider()
 * replaces it and interfaces() takes a copy of it. Addresses are matched to their link by
 * interface index, so an adapter without an IPv4 address still appears, with an empty address
 * list.
 */
#include "netinterfaces.h"

#include "nettables.h"

#include <QMutex>
#include <QMutexLocker>

#include <linux/if.h>

namespace Platform {
namespace {

QMutex providerLock;

InterfaceProvider &installed()
{
    static InterfaceProvider provider;
    return provider;
}

NetInterface::Kind kindOf(const Link &link)
{
    switch (ianaType(link)) {
    case 6:
        return NetInterface::Kind::Ethernet;
    case 71:
        return NetInterface::Kind::Wifi;
    case 24:
        return NetInterface::Kind::Loopback;
    case 23:
        return NetInterface::Kind::Ppp;
    case 131:
        return NetInterface::Kind::Tunnel;
    default:
        return NetInterface::Kind::Other;
    }
}

} // namespace

InterfaceList systemInterfaces()
{
    const std::optional<LinkTable> linkTable = links();
    const std::optional<AddressTable> addressTable = addresses();
    // An unreadable table gives the same empty list as a machine without links; callers cannot
    // tell the two apart.
    if (!linkTable || !addressTable)
        return {};
    InterfaceList list;
    for (const Link &link : *linkTable) {
        NetInterface ni;
        ni.name = link.name;
        ni.index = link.index;
        ni.kind = kindOf(link);
        ni.up = adminUp(link);
        ni.running = operUp(link);
        ni.loopback = link.flags & IFF_LOOPBACK;
        ni.pointToPoint = link.flags & IFF_POINTOPOINT;
        for (const Address &a : *addressTable) {
            if (a.index == link.index)
                ni.addresses.append({a.ip, a.prefixLength});
        }
        list.append(ni);
    }
    return list;
}

InterfaceList interfaces()
{
    InterfaceProvider provider;
    {
        // Only the copy is made under the lock; the provider runs after it is released and may
        // itself call setInterfaceProvider().
        QMutexLocker locker(&providerLock);
        provider = installed();
    }
    return provider ? provider() : systemInterfaces();
}

void setInterfaceProvider(InterfaceProvider provider)
{
    QMutexLocker locker(&providerLock);
    installed() = std::move(provider);
}

} // namespace Platform
