/*
 * Creates and checks link ids, cleans texts and reduces a miner to the four fields that identify
 * it. The functions keep no state besides their compiled patterns, and bad input gives an empty
 * value or false.
 */
#include "linkdata.h"

#include "linkwire.h"
#include "telemetry.h"
#include "whatsminerapi.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>

namespace LinkData {

QString randomId()
{
    // The random bytes are wiped on both ways out; only the hex text of the first 16 survives.
    QByteArray bytes = LinkWire::secret();
    if (bytes.size() < 16) {
        LinkWire::detail::wipe(bytes);
        return {};
    }
    const QString id = QString::fromLatin1(bytes.left(16).toHex());
    LinkWire::detail::wipe(bytes);
    return id;
}

bool isId(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[a-f0-9]{32}\\z"));
    return pattern.match(text).hasMatch();
}

QString idOf(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() && isId(value.toString()) ? value.toString() : QString();
}

QString clean(const QString &text, int limit)
{
    static const QRegularExpression invisible(QStringLiteral("[\\p{Cc}\\p{Cf}\\p{Zl}\\p{Zp}]"));
    // The cut comes before the removal, so the result can be shorter than the limit: "ab", a tab
    // and "cd" with limit 3 gives "ab". qMax matters because left() with a negative length returns
    // the whole text.
    return text.left(qMax(0, limit)).remove(invisible).trimmed();
}

Device bare(const Device &device)
{
    Device entry;
    entry.ip = device.ip;
    entry.mac = device.mac;
    entry.brand = device.brand;
    entry.model = device.model;
    return entry;
}

QJsonObject identity(const Device &device)
{
    return {{QStringLiteral("ip"), device.ip},
            {QStringLiteral("mac"), device.mac},
            {QStringLiteral("brand"), clean(device.brand, 48)},
            {QStringLiteral("model"), clean(device.model, 100)}};
}

bool validScope(const QVector<Device> &devices)
{
    if (devices.isEmpty() || devices.size() > 128)
        return false;
    QSet<QString> macs;
    QSet<QString> ips;
    for (const Device &device : devices) {
        // Requiring the normal form lets the set catch one miner listed under two spellings of its
        // MAC.
        if (device.mac.isEmpty() || Telemetry::normalizeMac(device.mac) != device.mac || macs.contains(device.mac)
            || ips.contains(device.ip) || !WhatsMinerApi::isLocalIpv4(device.ip))
            return false;
        const QHostAddress address(device.ip);
        if (address.isLoopback() || address.toString() != device.ip)
            return false;
        if (device.brand.isEmpty() || device.model.isEmpty())
            return false;
        macs.insert(device.mac);
        ips.insert(device.ip);
    }
    return true;
}

} // namespace LinkData
