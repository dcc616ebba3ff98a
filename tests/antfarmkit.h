#pragma once

#include "httpminer.h"
#include "nettables.h"
#include "simulator.h"
#include "telemetryread.h"
#include "testkit.h"

#include <QHostAddress>
#include <QMap>

#include <linux/neighbour.h>

#include <memory>

// Simulated Antminer S19s on loopback addresses of their own, each with its web panel (login
// root/root), and a neighbour table that gives each its MAC, so the window's same-device
// check sees them as on the farm's LAN. Uninstall() (or the destructor) puts the real
// network provider back.
struct AntFarm {
    Sim::Simulator sim;
    QStringList ips;
    std::shared_ptr<QMap<quint32, QByteArray>> macs = std::make_shared<QMap<quint32, QByteArray>>();

    ~AntFarm() { uninstall(); }

    static void uninstall() { Platform::setNetProvider({}); }

    // The panel of an S19 as the miners start with it.
    static Sim::HttpPanel basePanel()
    {
        Sim::HttpPanel p;
        p.systemInfo = "{\"minertype\":\"Antminer S19\"}";
        return p;
    }

    // Adds count miners, starts them and installs the neighbour table; false on failure.
    bool start(int count, QString *error)
    {
        for (int i = 0; i < count; ++i) {
            const QString ip = TestKit::loopbackAddress();
            if (ip.isEmpty() || !sim.configure(TestKit::profileConfig(ip, QStringLiteral("antminer-s19")), QString(), error))
                return false;
            sim.addPanel(ip, basePanel());
            macs->insert(QHostAddress(ip).toIPv4Address(), QByteArray::fromHex("aabbcc0000") + char(0xe0 + i));
            ips << ip;
        }
        if (!sim.start(error))
            return false;
        Platform::NetProvider provider;
        provider.routeTo = [](quint32) {
            Platform::RouteLookup route;
            route.index = 3;
            return std::optional<Platform::RouteLookup>(route);
        };
        provider.neighbours = [table = macs] {
            Platform::NeighbourTable out;
            for (auto it = table->begin(); it != table->end(); ++it)
                out.append({3, it.key(), it.value(), NUD_REACHABLE});
            return std::optional<Platform::NeighbourTable>(out);
        };
        Platform::setNetProvider(provider);
        return true;
    }

    // The miners as a scan without logins reads them.
    QVector<Device> devices() const
    {
        QVector<Device> out;
        for (const QString &ip : ips)
            out << Telemetry::read(ip, Login(), Login(), {}, QString(), QString());
        return out;
    }

    Sim::HttpMiner &panel(int i) { return *sim.panel(ips.at(i)); }

    // Changes one thing of a miner's panel, keeping the rest.
    void setPanel(int i, const std::function<void(Sim::HttpPanel &)> &change)
    {
        Sim::HttpPanel p = basePanel();
        change(p);
        panel(i).setPanel(p);
    }

    // The requests the panel answered after the login, for one page.
    int calls(int i, const QByteArray &path)
    {
        int n = 0;
        for (const Sim::HttpRequest &r : panel(i).requests())
            n += r.target == path && r.status != 401;
        return n;
    }

    // Whether the panel was asked for the page at all (also when it did not answer).
    bool asked(int i, const QByteArray &path)
    {
        for (const Sim::HttpRequest &r : panel(i).requests())
            if (r.target == path)
                return true;
        return false;
    }

    // The neighbour table gives the miner another MAC: it is no longer the device shown.
    void swapMac(int i) { macs->insert(QHostAddress(ips.at(i)).toIPv4Address(), QByteArray::fromHex("aabbcc00ffff")); }
};
