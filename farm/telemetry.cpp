#include "telemetry.h"

#include <QRegularExpression>

namespace Telemetry {

QString normalizeMac(const QString &text)
{
    static const QRegularExpression valid(QStringLiteral(
        "^(?:[a-f0-9]{12}|[a-f0-9]{2}([:-])[a-f0-9]{2}(?:\\1[a-f0-9]{2}){4}|[a-f0-9]{4}(?:\\.[a-f0-9]{4}){2})$"));
    QString mac = text.trimmed().toLower();
    if (!valid.match(mac).hasMatch())
        return {};
    mac.remove(QLatin1Char(':')).remove(QLatin1Char('-')).remove(QLatin1Char('.'));
    if (mac == QLatin1String("000000000000"))
        return {};
    const int firstOctet = mac.left(2).toInt(nullptr, 16);
    if (firstOctet & 1)
        return {};
    return mac;
}

} // namespace Telemetry
