#pragma once

#include <QHostAddress>
#include <QString>
#include <QVector>

#include <functional>

// The local network adapters as the miner clients need them. The system provider builds
// them from the kernel's link and IPv4 address tables (nettables.h), so tables installed
// there show here too; tests may also install an interface list of their own.
namespace Platform {

struct AddressEntry {
    QHostAddress ip;
    int prefixLength = -1;
};

struct NetInterface {
    enum class Kind { Other, Ethernet, Wifi, Loopback, Tunnel, Ppp };

    QString name;
    int index = 0;
    Kind kind = Kind::Other;
    bool up = false;
    bool running = false;
    bool loopback = false;
    bool pointToPoint = false;
    QVector<AddressEntry> addresses;
};

using InterfaceList = QVector<NetInterface>;
using InterfaceProvider = std::function<InterfaceList()>;

// The current interface list, from the installed provider.
InterfaceList interfaces();

// Replaces the provider; an empty function restores the system provider.
void setInterfaceProvider(InterfaceProvider provider);

// The system provider itself: IPv4 addresses only.
InterfaceList systemInterfaces();

} // namespace Platform
