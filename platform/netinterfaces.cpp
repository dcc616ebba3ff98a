#include "netinterfaces.h"

#include <QMutex>
#include <QMutexLocker>
#include <QNetworkInterface>

namespace Platform {
namespace {

QMutex providerLock;

InterfaceProvider &installed()
{
    static InterfaceProvider provider;
    return provider;
}

NetInterface::Kind kindOf(QNetworkInterface::InterfaceType type)
{
    switch (type) {
    case QNetworkInterface::Ethernet:
        return NetInterface::Kind::Ethernet;
    case QNetworkInterface::Wifi:
        return NetInterface::Kind::Wifi;
    case QNetworkInterface::Loopback:
        return NetInterface::Kind::Loopback;
    case QNetworkInterface::Ppp:
        return NetInterface::Kind::Ppp;
    case QNetworkInterface::Virtual:
        return NetInterface::Kind::Tunnel;
    default:
        return NetInterface::Kind::Other;
    }
}

} // namespace

InterfaceList systemInterfaces()
{
    InterfaceList list;
    const auto all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &qi : all) {
        NetInterface ni;
        ni.name = qi.name();
        ni.index = qi.index();
        ni.kind = kindOf(qi.type());
        const auto flags = qi.flags();
        ni.up = flags.testFlag(QNetworkInterface::IsUp);
        ni.running = flags.testFlag(QNetworkInterface::IsRunning);
        ni.loopback = flags.testFlag(QNetworkInterface::IsLoopBack);
        ni.pointToPoint = flags.testFlag(QNetworkInterface::IsPointToPoint);
        const auto entries = qi.addressEntries();
        for (const QNetworkAddressEntry &entry : entries)
            ni.addresses.append({entry.ip(), entry.prefixLength()});
        list.append(ni);
    }
    return list;
}

InterfaceList interfaces()
{
    InterfaceProvider provider;
    {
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
