// The system-log reader over any bytes, held to what its result promises: at most 100
// events with their fields in range, and loss and restoration times set exactly when
// something was counted.
#include "pools.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "system log result: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 21))
        return 0;
    const QByteArray page(reinterpret_cast<const char *>(data), int(size));
    const Pools::LogResult r = Pools::detail::parseHistory(page);
    check(r.error == Pools::confirmed || r.error == Pools::unsupported, "error");
    check(r.events.size() <= 100, "more than 100 events");
    for (const Pools::LogEvent &e : r.events) {
        check(e.code.size() >= 1 && e.code.size() <= 8, "code length");
        check(e.time.size() >= 14 && e.time.size() <= 21, "time length");
        check(e.board >= -1 && e.board <= 99, "board");
        check(e.chip >= -1 && e.chip <= 9999, "chip");
        check(e.chip == -1 || e.board != -1, "chip without a board");
    }
    check(r.losses >= 0 && r.restorations >= 0, "counts");
    check((r.losses == 0) == r.firstLoss.isEmpty() && (r.losses == 0) == r.lastLoss.isEmpty(), "loss times");
    check((r.restorations == 0) == r.lastRecovery.isEmpty(), "recovery time");
    check(r.losses <= r.restorations + 1 && r.restorations <= r.losses + 1, "alternating states");
    return 0;
}
