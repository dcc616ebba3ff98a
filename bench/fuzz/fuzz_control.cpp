// The control operations' readers of miner text over any bytes: the power page form (both
// panel sections), the reboot reply judgement and the work-mode values of a configuration.
#include "antminermode.h"
#include "pools.h"
#include "powermode.h"
#include "safejson.h"

#include <QJsonObject>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const QByteArray page(reinterpret_cast<const char *>(data), int(size));
    for (const char *section : {"btminer", "cgminer"}) {
        PowerMode::detail::PowerForm form;
        form.section = QString::fromLatin1(section);
        PowerMode::detail::parsePowerForm(form, page);
        // A usable form always names its checked mode among the offered ones.
        if (form.error == PowerMode::accepted && (form.token.isEmpty() || !form.modes.contains(form.current)))
            std::abort();
    }
    for (const int status : {200, 404, 502}) {
        const int code = Pools::detail::rebootResult(status, page);
        if (code != 0 && code != 2 && code != 5 && code != 6)
            std::abort();
    }
    const QJsonObject config = SafeJson::parse(page).object();
    const QString mode = AntminerMode::modeName(config.value(QStringLiteral("bitmain-work-mode")));
    if (!mode.isEmpty() && mode != QLatin1String("Normal") && mode != QLatin1String("Sleep"))
        std::abort();
    return 0;
}
