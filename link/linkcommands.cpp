#include "linkcommands.h"

#include <QStringList>

namespace LinkCommands {

bool validate(const QJsonObject &action)
{
    const QJsonValue kind = action.value(QStringLiteral("kind"));
    return kind.isString()
           && QStringList{QStringLiteral("reboot"), QStringLiteral("mode"), QStringLiteral("watts"), QStringLiteral("pools")}
                  .contains(kind.toString());
}

QJsonObject execute(const Request &)
{
    return {{QStringLiteral("ok"), false},
            {QStringLiteral("ru"), QStringLiteral("Недопустимая команда.")},
            {QStringLiteral("en"), QStringLiteral("Unsupported command.")}};
}

} // namespace LinkCommands
