// MinerHealth::antminerStats over the "STATS" rows of a TCP API reply and, after a NUL, of a
// web statistics page, for the model the first row names and for an L-series model.
#include "minerhealth.h"
#include "minerrpc.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const int nul = int(text.indexOf('\0'));
    const QJsonObject api = MinerRpc::detail::parseBare(nul < 0 ? text : text.left(nul));
    const QJsonObject web = nul < 0 ? QJsonObject() : MinerRpc::detail::parseBare(text.mid(nul + 1));
    const QJsonArray stats = api.value(QStringLiteral("STATS")).toArray();
    const QJsonArray webStats = web.value(QStringLiteral("STATS")).toArray();

    MinerHealth::Target target;
    target.ip = QStringLiteral("127.0.0.1");
    for (const QJsonValue &row : stats) {
        const QString type = row.toObject().value(QStringLiteral("Type")).toString();
        if (!type.isEmpty()) {
            target.model = type;
            break;
        }
    }
    target.elapsed = 1200;
    MinerHealth::antminerStats(target, stats, webStats);
    target.model = QStringLiteral("Antminer L7");
    target.sleeping = true;
    target.elapsed = 60;
    MinerHealth::antminerStats(target, stats, webStats);
    return 0;
}
