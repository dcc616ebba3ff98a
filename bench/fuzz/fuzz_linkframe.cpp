// Opening a farm-link frame as the site at a fixed time, under the keys of a fixed secret
// (00…07), the secret the seeds were sealed with.
#include "linkwire.h"

#include <QByteArray>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static LinkWire::detail::Keys keys;
    static const bool derived = LinkWire::detail::derive(QByteArray(31, '\0') + '\x07', keys);
    if (!derived)
        std::abort();
    const QByteArray frame = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    QJsonObject message;
    const QString error = LinkWire::detail::open(keys, true, frame, 1700000000, &message);
    if (!error.isEmpty() && !message.isEmpty())
        std::abort(); // a refused frame leaves no message behind
    return 0;
}
