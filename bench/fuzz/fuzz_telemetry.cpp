// Telemetry::decode over replies from one input. The input's NUL-separated pieces go to the
// reply replySlots in order; an input without a NUL goes to every slot at once, so that one real
// reply reaches every reader. Each set is decoded running and stopped.
#include "minerrpc.h"
#include "telemetry.h"

#include <QByteArray>
#include <QList>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const QList<QByteArray> pieces = text.split('\0');
    const auto &replySlots = Telemetry::detail::packetSlots();

    Telemetry::Packets packets;
    if (pieces.size() == 1) {
        const QJsonObject reply = MinerRpc::detail::parseBare(text);
        for (const Telemetry::detail::Slot &slot : replySlots)
            packets.*slot.member = reply;
    } else {
        for (int i = 0; i < pieces.size() && size_t(i) < replySlots.size(); ++i)
            packets.*replySlots[size_t(i)].member = MinerRpc::detail::parseBare(pieces.at(i));
    }
    for (bool stopped : {false, true}) {
        packets.stopped = stopped;
        Telemetry::decode(QStringLiteral("127.0.0.1"), packets);
    }
    return 0;
}
