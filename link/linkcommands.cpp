#include "linkcommands.h"

namespace LinkCommands {

QJsonObject execute(const Request &)
{
    return {{QStringLiteral("ok"), false},
            {QStringLiteral("ru"), QStringLiteral("Недопустимая команда.")},
            {QStringLiteral("en"), QStringLiteral("Unsupported command.")}};
}

} // namespace LinkCommands
