// A Device read back from any JSON text (the --device files of the control tool): what it
// prints reads back as the same Device.
#include "devicejson.h"
#include "safejson.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const QJsonDocument doc = SafeJson::parse(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    const QString once = DeviceJson::text(DeviceJson::device(doc.object()));
    const QString twice = DeviceJson::text(DeviceJson::device(SafeJson::parse(once.toUtf8()).object()));
    if (once != twice) {
        std::fprintf(stderr, "reads back differently:\n%s\n%s\n", qPrintable(once), qPrintable(twice));
        std::abort();
    }
    return 0;
}
