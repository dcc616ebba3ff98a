// A remote command's action over any bytes: the check and the executor over inert drivers
// that stand for one reachable Antminer or WhatsMiner. Whatever the action, the answer is
// {"ok","ru","en"} with texts, and no driver that changes a miner is reached unless the
// action passed the check.
#include "linkcommands.h"
#include "safejson.h"

#include <QJsonDocument>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Shared by the drivers below because their signatures have no room for a context: each driver
// that would change a miner sets it, and the entry point clears it before each run and reads it
// afterwards.
bool written = false;

// Aborts on a broken promise, since a plain return would let the fuzzer count the input as passed;
// the text goes to stderr first to tell which promise broke.
void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "remote command: %s\n", what);
        std::abort();
    }
}

Device miner(bool antminer)
{
    Device d;
    d.ip = QStringLiteral("10.0.0.7");
    d.brand = antminer ? QStringLiteral("Antminer") : QStringLiteral("WhatsMiner");
    d.model = d.brand + QStringLiteral(" S19");
    d.mac = QStringLiteral("c810aabbccdd");
    d.mode = QStringLiteral("Normal");
    d.watts = 1000;
    d.online = true;
    return d;
}

QString source(const QString &)
{
    return QStringLiteral("10.0.0.1");
}

// Ignores the address and logins, so the read cannot fail; any brand other than exactly "Antminer"
// comes back as the WhatsMiner.
Device read(const QString &, const Login &, const Login &, const QMap<QString, Login> &, const QString &, const QString &brand)
{
    return miner(brand == QLatin1String("Antminer"));
}

// Both brands get the same list, with "Normal" current, so a mode request for either one finds the
// same choices.
PowerMode::Available modes(const QString &)
{
    PowerMode::Available a;
    a.error = PowerMode::accepted;
    a.current = QStringLiteral("Normal");
    a.modes = QStringList{QStringLiteral("Low"), QStringLiteral("Normal"), QStringLiteral("High"), QStringLiteral("Off"),
               QStringLiteral("Sleep")};
    return a;
}

PowerMode::Available readWhatsMiner(const PowerMode::WhatsMinerAccess &access)
{
    return modes(access.ip);
}

PowerMode::Available readAntminer(const QString &ip, const QString &, const QString &)
{
    return modes(ip);
}

PowerMode::Error applyWhatsMiner(const PowerMode::WhatsMinerAccess &, const QString &, const QString &)
{
    written = true;
    return PowerMode::accepted;
}

PowerMode::Error applyAntminer(const QString &, const QString &, const QString &, const QString &, const QString &)
{
    written = true;
    return PowerMode::accepted;
}

// One filled slot and two empty ones: the list keeps three entries, the same count applyPools
// demands of what is written back.
Pools::Snapshot readPools(const Pools::Target &)
{
    return {Pools::confirmed,
            {{QStringLiteral("stratum+tcp://pool.example.com:3333"), QStringLiteral("w1"), QStringLiteral("x")},
             {QString(), QString(), QString()},
             {QString(), QString(), QString()}}};
}

Pools::Error applyPools(const Pools::Target &target, const QVector<Pools::Entry> &, const QVector<Pools::Entry> &next)
{
    check(next.size() == 3, "not three slots written");
    // The caller's permission is asked last, just before the write; a refusal returns with the
    // flag still clear, and an unset callback counts as permission.
    if (target.allowed && !target.allowed())
        return Pools::changed;
    written = true;
    return Pools::confirmed;
}

Pools::Error reboot(const Pools::Target &)
{
    written = true;
    return Pools::confirmed;
}

int reduce(const Device &, const Login &, int target, int reference)
{
    // Whole-number form of "at least 90% of the reference, yet below it": for a reference of 1000,
    // a target of 900 passes (9000 >= 9000), while 899 (8990) and 1000 both abort.
    check(target < reference && target * 10 >= reference * 9, "step above 10%");
    written = true;
    return 0;
}

// Filled by position, so the order here must follow the order in which Drivers takes them.
const LinkCommands::detail::Drivers drivers{&source,    &read,       &readWhatsMiner, &applyWhatsMiner, &readAntminer,
                                            &applyAntminer, &readPools, &applyPools,     &reboot,          &reduce};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    const QJsonDocument document = SafeJson::parse(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    if (!document.isObject())
        return 0;
    // Judged once from the action alone, so the same verdict holds for both brands in the loop.
    const bool valid = LinkCommands::validate(document.object());
    for (const bool antminer : {false, true}) {
        LinkCommands::Request request;
        request.device = miner(antminer);
        request.logins = {{QStringLiteral("Default"), {QStringLiteral("root"), QStringLiteral("pw")}}};
        request.action = document.object();
        // Without this reset, a write in the WhatsMiner pass would still show in the Antminer
        // pass.
        written = false;
        const QJsonObject answer = LinkCommands::detail::run(request, drivers);
        // Three keys in total, together with the texts checked next, leave room for "ok", "ru" and
        // "en" and nothing else.
        check(answer.size() == 3 && answer.value(QStringLiteral("ok")).isBool(), "answer form");
        check(!answer.value(QStringLiteral("en")).toString().isEmpty() && !answer.value(QStringLiteral("ru")).toString().isEmpty(),
              "answer texts");
        // One direction only: a valid action may still end without a write.
        check(valid || !written, "an invalid action reached the miner");
        // Likewise, a valid action may be answered with a false "ok", but a true one requires that
        // validation passed.
        check(!answer.value(QStringLiteral("ok")).toBool() || valid, "an invalid action answered ok");
    }
    return 0;
}
