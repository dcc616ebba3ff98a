// Plain-language texts of the vendors' firmware event codes.
#include "window.h"

#include "pools.h"

// Tries the chip codes first, then the table, then a general label, so a code nobody listed still
// gets a text.
QString Window::describeLog(const Pools::LogEvent &event) const
{
    bool ok = false;
    int code = event.code.toInt(&ok);
    // Zero lies outside every range below, so a code that is not a number ends at the general
    // label.
    if (!ok)
        code = 0;
    // Has to come before the table: 580999 with chip 5 reads as an error of chip 5, while the same
    // code with a negative chip goes on to the table's last entry.
    if (event.chip >= 0 && code >= 580000 && code <= 589999)
        return pick("Chip %1 error", "Ошибка чипа %1").arg(event.chip);
    struct Text {
        int from;
        int to;
        const char *en;
        const char *ru;
    };
    static const Text texts[] = {
        {205, 205, "Power supply current error", "Ошибка выходного тока блока питания"},
        {206, 206, "Power supply input voltage error", "Ошибка входного напряжения блока питания"},
        {208, 208, "Power supply power error", "Ошибка мощности блока питания"},
        {340, 342, "Temperature limit", "Ограничение по температуре"},
        {350, 352, "Thermal protection triggered", "Сработала температурная защита"},
        {540, 542, "Chip ID read error", "Ошибка чтения идентификатора чипа"},
        {590, 592, "Frequency too low", "Слишком низкая частота"},
        {714, 714, "Unstable network connection", "Нестабильное сетевое соединение"},
        {2010, 2010, "All pools unavailable", "Все пулы недоступны"},
        {2320, 2320, "Hashrate below expected", "Хешрейт ниже расчётного"},
        {2350, 2350, "Excessive hashrate loss", "Значительная потеря хешрейта"},
        {5130, 5132, "Unstable frequency tuning", "Нестабильный подбор частоты"},
        {580999, 580999, "Too many chip errors", "Много ошибок чипов"},
    };
    // Both ends of a range count, so 340, 341 and 342 share one text. The ranges do not overlap,
    // so their order is free.
    for (const Text &entry : texts)
        if (code >= entry.from && code <= entry.to)
            return pick(entry.en, entry.ru);
    return pick("Vendor event", "Код производителя");
}
