#pragma once

// Builders for the network-table records of the tests.
#include "nettables.h"

#include <linux/if.h>
#include <linux/rtnetlink.h>

namespace NetFixture {

inline quint32 v4(const char *text)
{
    return QHostAddress(QString::fromLatin1(text)).toIPv4Address();
}

// A link that is up with its carrier; a hardware one has a driver.
inline Platform::Link link(int index, const char *name, quint16 arpType, const char *kind = "", bool hardware = false)
{
    Platform::Link l;
    l.index = index;
    l.name = QString::fromLatin1(name);
    l.kind = QString::fromLatin1(kind);
    l.arpType = arpType;
    l.flags = IFF_UP | IFF_RUNNING | IFF_LOWER_UP;
    l.hardware = hardware;
    l.driver = hardware ? QStringLiteral("e1000e") : QString();
    return l;
}

inline Platform::Address address(int index, const char *ip, int prefix)
{
    Platform::Address a;
    a.index = index;
    a.ip = QHostAddress(QString::fromLatin1(ip));
    a.prefixLength = prefix;
    return a;
}

inline Platform::Route route(int index, const char *destination, int prefix, const char *gateway = nullptr)
{
    Platform::Route r;
    r.index = index;
    r.destination = v4(destination);
    r.prefixLength = prefix;
    r.gateway = gateway ? v4(gateway) : 0;
    r.type = RTN_UNICAST;
    return r;
}

} // namespace NetFixture
