#include "linkcommands.h"

#include "pools.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace LinkCommands {

namespace {

// A pool endpoint: an optional stratum scheme, a public IPv4 address or a host name, a port.
bool endpoint(const QString &url)
{
    static const QRegularExpression form(
        QStringLiteral("\\A(?:stratum(?:\\+(?:tcp|ssl|tls)|2\\+(?:tcp|ssl))?://)?([a-z0-9.-]{1,253}):([1-9][0-9]{0,4})/?\\z"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression label(QStringLiteral("\\A[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\z"));
    const QRegularExpressionMatch match = form.match(url);
    if (!match.hasMatch() || url.toLatin1() != url.toUtf8() || match.captured(2).toInt() > 65535)
        return false;
    const QString host = match.captured(1);
    QHostAddress address;
    if (address.setAddress(host)) {
        if (address.toString() != host || address.isLoopback() || address.protocol() != QAbstractSocket::IPv4Protocol)
            return false;
        const quint32 v4 = address.toIPv4Address();
        return v4 >= 0x01000000u && v4 <= 0xDFFFFFFFu && (v4 >> 16) != 0xA9FEu;
    }
    const QStringList labels = host.split(QLatin1Char('.'));
    if (labels.size() < 2 || labels.last().size() < 2 || !labels.last().at(0).isLetter())
        return false;
    for (const QString &part : labels)
        if (!label.match(part).hasMatch())
            return false;
    return true;
}

// A secret a miner can store: short, printable, and not a firmware's mask.
bool safeSecret(const QString &text)
{
    if (text.size() > 256 || PoolField::masked(text))
        return false;
    for (const QChar c : text)
        if (!c.isPrint() || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return false;
    return true;
}

bool integral(const QJsonValue &value, double low, double high)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && std::floor(number) == number && number >= low && number <= high;
}

bool validSlot(const QJsonValue &value, QSet<int> &indexes)
{
    static const QRegularExpression worker(QStringLiteral("\\A[A-Za-z0-9][A-Za-z0-9._-]{0,255}\\z"));
    if (!value.isObject())
        return false;
    const QJsonObject slot = value.toObject();
    if (slot.size() != 4 || !integral(slot.value(QStringLiteral("index")), 1, 3)
        || !slot.value(QStringLiteral("url")).isString() || !slot.value(QStringLiteral("worker")).isString()
        || !slot.value(QStringLiteral("password")).isString())
        return false;
    const int index = slot.value(QStringLiteral("index")).toInt();
    if (indexes.contains(index))
        return false;
    indexes.insert(index);
    return endpoint(slot.value(QStringLiteral("url")).toString())
        && worker.match(slot.value(QStringLiteral("worker")).toString()).hasMatch()
        && safeSecret(slot.value(QStringLiteral("password")).toString());
}

} // namespace

bool validate(const QJsonObject &action)
{
    const QString kind = action.value(QStringLiteral("kind")).toString();
    if (kind == QLatin1String("reboot"))
        return action.size() == 1;
    if (action.size() != 2)
        return false;
    if (kind == QLatin1String("mode")) {
        static const QStringList modes{QStringLiteral("Low"), QStringLiteral("Normal"), QStringLiteral("High"),
                                       QStringLiteral("Off")};
        const QJsonValue mode = action.value(QStringLiteral("mode"));
        return mode.isString() && modes.contains(mode.toString());
    }
    if (kind == QLatin1String("watts"))
        return integral(action.value(QStringLiteral("watts")), 1, 100000);
    if (kind == QLatin1String("pools")) {
        const QJsonValue entries = action.value(QStringLiteral("slots"));
        if (!entries.isArray() || entries.toArray().isEmpty() || entries.toArray().size() > 3)
            return false;
        QSet<int> indexes;
        const QJsonArray list = entries.toArray();
        for (const QJsonValue &slot : list)
            if (!validSlot(slot, indexes))
                return false;
        return true;
    }
    return false;
}

QJsonObject execute(const Request &)
{
    return {{QStringLiteral("ok"), false},
            {QStringLiteral("ru"), QStringLiteral("Недопустимая команда.")},
            {QStringLiteral("en"), QStringLiteral("Unsupported command.")}};
}

} // namespace LinkCommands
