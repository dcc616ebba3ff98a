// The bare TCP reply parse with its repairs, and the plain JSON parse underneath it.
#include "minerrpc.h"
#include "safejson.h"

#include <QByteArray>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    bool isObject = false;
    MinerRpc::detail::parseBare(text, &isObject);
    SafeJson::parse(text);
    return 0;
}
