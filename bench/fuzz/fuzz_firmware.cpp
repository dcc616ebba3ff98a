// The firmware comparison over any catalog body, for a miner of each supported series and in
// both languages, held to what its result promises: accepted builds well formed, unique and
// newest first, and always a verdict.
#include "firmware.h"

#include <QRegularExpression>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "firmware result: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 21))
        return 0;
    static const QRegularExpression build(QStringLiteral("\\A\\d{8}\\.\\d{2}\\z"));
    static const QRegularExpression date(QStringLiteral("\\A\\d{4}-\\d{2}-\\d{2}\\z"));
    const QByteArray body(reinterpret_cast<const char *>(data), int(size));
    const char *models[] = {"M30S++_VH60", "M50S", "M60", "M70"};
    const bool russian = size > 0 && (data[0] & 1);
    const Firmware::Target target{QStringLiteral("WhatsMiner"), QString::fromLatin1(models[size % 4]), QStringLiteral("H616"),
                                  QStringLiteral("CB6_V10"), QString(), QStringLiteral("20250101.01")};
    const Firmware::Result r = Firmware::detail::compare(target, body, russian);
    check(!r.message.isEmpty(), "no verdict");
    for (int i = 0; i < r.releases.size(); ++i) {
        const Firmware::Release &release = r.releases.at(i);
        check(build.match(release.version).hasMatch(), "version");
        check(date.match(release.date).hasMatch(), "date");
        check(!release.notes.isEmpty() && release.notes.size() <= 16384, "notes");
        check(i == 0 || r.releases.at(i - 1).version > release.version, "order");
    }
    return 0;
}
