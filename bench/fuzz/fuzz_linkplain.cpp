// A peer's message as an opened frame gives it: any bytes sealed as the operator's plaintext
// under the keys of a fixed secret, then opened by the site, so that the whole of `open` past
// the tag runs on them: the JSON of a peer, repeated keys included.
#include "linkwire.h"

#include <QByteArray>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    namespace Wire = LinkWire::detail;
    static Wire::Keys keys;
    static const bool derived = Wire::derive(QByteArray(31, '\0') + '\x07', keys);
    if (!derived)
        std::abort();
    constexpr qint64 now = 1700000000;
    const QByteArray plaintext = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const QByteArray frame = Wire::seal(keys, false, plaintext, now, QByteArray(Wire::nonceSize, 'n'));
    if (frame.isEmpty()) {
        if (size >= size_t(Wire::minMessage) && size <= size_t(Wire::maxMessage))
            std::abort(); // every plaintext of a sendable length seals
        return 0;
    }
    QJsonObject message;
    const QString error = Wire::open(keys, true, frame, now, &message);
    if (!error.isEmpty() && !message.isEmpty())
        std::abort(); // a refused message leaves nothing behind
    return 0;
}
