#include "whatsminerapi.h"

#include "minerrpc.h"

#include <QHostAddress>
#include <QJsonValue>

namespace WhatsMinerApi {
namespace {

constexpr int commandTimeout = 1800;

int code(const QJsonObject &reply, const QString &key)
{
    const QJsonValue v = reply.value(key);
    return v.isDouble() ? v.toInt(-1) : -1;
}

} // namespace

namespace detail {

int flag(const QJsonValue &value, bool stoppedWhenTrue)
{
    QString text;
    if (value.isBool())
        text = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    else if (value.isString())
        text = value.toString();
    if (text == QLatin1String("true"))
        return stoppedWhenTrue ? stopped : mining;
    if (text == QLatin1String("false"))
        return stoppedWhenTrue ? mining : stopped;
    return unknown;
}

} // namespace detail

bool isLocalIpv4(const QString &address)
{
    QHostAddress host;
    if (!host.setAddress(address) || host.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    static const QPair<QHostAddress, int> ranges[] = {
        QHostAddress::parseSubnet(QStringLiteral("192.168.0.0/16")),
        QHostAddress::parseSubnet(QStringLiteral("10.0.0.0/8")),
        QHostAddress::parseSubnet(QStringLiteral("172.16.0.0/12")),
    };
    for (const auto &range : ranges) {
        if (host.isInSubnet(range))
            return true;
    }
    return host.isLoopback();
}

int apiSwitch(const QJsonObject &info)
{
    int previous = -1;
    int result = -1;
    for (const char *section : {"system", "miner"}) {
        const QJsonValue v = info.value(QLatin1String(section)).toObject().value(QLatin1String("apiswitch"));
        if (v.isUndefined()) {
            result = previous;
        } else if (v.isBool()) {
            result = v.toBool() ? 1 : 0;
        } else if (v.isDouble()) {
            const double d = v.toDouble();
            if (d == 0.0)
                result = 0;
            else if (d == 1.0)
                result = 1;
            else
                return -2;
        } else if (v.isString()) {
            const QString s = v.toString().toLower();
            if (s == QLatin1String("0") || s == QLatin1String("false"))
                result = 0;
            else if (s == QLatin1String("1") || s == QLatin1String("true"))
                result = 1;
            else
                return -2;
        } else {
            return -2;
        }
        if (previous != -1 && result != previous)
            return -2;
        previous = result;
    }
    return result;
}

int readMiningState(const QString &address, bool allowV3)
{
    if (!isLocalIpv4(address))
        return unknown;

    const QJsonObject status =
        MinerRpc::request(address, 4028, QJsonObject{{QStringLiteral("cmd"), QStringLiteral("status")}}, commandTimeout);
    if (code(status, QStringLiteral("Code")) == 131) {
        const QJsonObject msg = status.value(QLatin1String("Msg")).toObject();
        for (const char *key : {"mineroff", "btmineroff"}) {
            const int state = detail::flag(msg.value(QLatin1String(key)), true);
            if (state != unknown)
                return state;
        }
    }
    if (!allowV3)
        return unknown;

    const QJsonObject info = MinerRpc::request(
        address, 4433,
        QJsonObject{{QStringLiteral("cmd"), QStringLiteral("get.device.info")}, {QStringLiteral("param"), QStringLiteral("miner")}},
        commandTimeout);
    if (code(info, QStringLiteral("code")) == 0) {
        const QJsonValue working =
            info.value(QLatin1String("msg")).toObject().value(QLatin1String("miner")).toObject().value(QLatin1String("working"));
        return detail::flag(working, false);
    }
    return unknown;
}

} // namespace WhatsMinerApi
