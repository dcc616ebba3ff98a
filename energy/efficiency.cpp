// The efficiency ranking of the SHA-256 miners, their statuses and diagnoses.
#include "efficiencywidget.h"

#include <QRegularExpression>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace EfficiencyWidget {

namespace {

QString pick(bool russian, const char *en, const char *ru)
{
    return russian ? QString::fromUtf8(ru) : QString::fromUtf8(en);
}

// Rejects NaN and infinity as well as zero and negative values, so a value that passes can be used
// as a divisor.
bool positive(double value)
{
    return std::isfinite(value) && value > 0;
}

// Any mode other than these two exact strings counts as mining, including an empty or unknown one.
bool mining(const Device &device)
{
    return device.mode != QLatin1String("Off") && device.mode != QLatin1String("Sleep");
}

// The first 15 minutes, 0 to 899 seconds; 900 is already outside. A negative uptime does not count
// as warming up.
bool warmingUp(const Device &device)
{
    return device.uptime >= 0 && device.uptime <= 899;
}

// The slow board with the largest gap, the first on a tie; null without a slow board.
const MinerHealth::Board *slowBoard(const Device &device)
{
    const MinerHealth::Board *found = nullptr;
    for (const MinerHealth::Board &board : device.health.boards) {
        if (board.slow && (!found || board.gapPercent > found->gapPercent))
            found = &board;
    }
    return found;
}

} // namespace

// Decides by the start of the model name, ignoring case and outer spaces. "Antminer S19" and
// "WhatsMiner M30S" match, "Antminer L7" does not, and "Avalon" must be followed by a space,
// "Miner" or the end. The expression is static, so it is built once.
bool sha256(const Device &device)
{
    static const QRegularExpression known(QStringLiteral("^(?:WhatsMiner\\s+M\\d|Antminer\\s+[ST]\\d|Avalon(?:Miner)?(?:\\s|$))"),
                                          QRegularExpression::CaseInsensitiveOption);
    return known.match(device.model.trimmed()).hasMatch();
}

// A short label for the first event only, with its code cut to ten characters; empty without
// events. For a WhatsMiner, code 205 gives "Power supply · 205", while another brand gets "Code ·
// 205".
QString eventLabel(const Device &device, bool russian)
{
    if (device.health.events.isEmpty())
        return {};
    const QString code = device.health.events.constFirst().code.left(10);
    bool ok = false;
    int number = code.toInt(&ok, 10);
    // Zero is in none of the groups below, so a code that is not a number keeps the general word
    // and is still shown as text.
    if (!ok)
        number = 0;
    QString word = pick(russian, "Code", "Код");
    if (device.brand == QLatin1String("WhatsMiner")) {
        if (number == 205 || number == 206 || number == 208)
            word = pick(russian, "Power supply", "Блок питания");
        else if ((number >= 340 && number <= 342) || (number >= 350 && number <= 352))
            word = pick(russian, "Temperature", "Температура");
        else if (number == 714)
            word = pick(russian, "Network", "Сеть");
        else if (number == 2010)
            word = pick(russian, "Pools", "Пулы");
        else if (number == 2320 || number == 2350)
            word = pick(russian, "Hashrate", "Хешрейт");
    }
    return word + QStringLiteral(" · ") + code;
}

// One sentence from the first condition that applies, so the order sets the priority: offline,
// stopped, slow board, event, then the measurements if there are no notes, otherwise the first
// note.
QString diagnosis(const Device &device, bool russian)
{
    if (!device.online)
        return pick(russian, "Offline. Scan this miner again.", "Нет связи. Повторите опрос этого ASIC.");
    if (!mining(device))
        return pick(russian, "Mining is stopped.", "Добыча остановлена.");
    const MinerHealth::Reading &health = device.health;
    if (const MinerHealth::Board *board = slowBoard(device)) {
        QString text = pick(russian, "Board %1 is %2% below its peers", "Плата %1 отстаёт от соседних на %2%")
                           .arg(board->number)
                           .arg(Farm::metric(board->gapPercent, 0));
        // The comparison is added only when both figures are usable; a board rate of zero still
        // counts. Division by 1000 turns the board figures into the TH/s shown.
        if (board->rate >= 0 && board->peerMedian > 0)
            text += pick(russian, " (%1 vs %2 TH/s)", " (%1 против %2 TH/s)")
                        .arg(Farm::metric(board->rate / 1000, 1), Farm::metric(board->peerMedian / 1000, 1));
        if (!health.events.isEmpty())
            text += QStringLiteral(". ") + eventLabel(device, russian);
        return text + QLatin1Char('.');
    }
    if (!health.events.isEmpty())
        return eventLabel(device, russian)
               + pick(russian, ". See miner diagnostics for details.", ". Подробности в диагностике ASIC.");
    if (health.notes.isEmpty()) {
        if (warmingUp(device))
            return pick(russian, "Less than 15 minutes since startup. Check again after warm-up.",
                        "С запуска прошло меньше 15 минут. Повторите замер после прогрева.");
        // Written as a negation so that NaN lands here too, along with infinity and negative
        // values. The checks below can rely on a finite rate of zero or more.
        if (!(std::isfinite(device.rate) && device.rate >= 0))
            return pick(russian, "Live hashrate unavailable.", "Нет показаний текущего хешрейта.");
        if (device.rate == 0)
            return pick(russian, "Zero hashrate. Cause unknown.", "Хешрейт нулевой. Причина пока неизвестна.");
        // More than 10% below the average is reported. With an average of 100 and a rate of 85,
        // the limit is 90 and the text says 15%. The positive check also protects the division.
        if (positive(device.rateAverage) && device.rate < 0.9 * device.rateAverage)
            return pick(russian, "%1% below the miner’s average. One reading cannot establish the cause.",
                        "На %1% ниже среднего по ASIC. Причину по одному замеру определить нельзя.")
                .arg(Farm::metric((1 - device.rate / device.rateAverage) * 100, 0));
        if (!health.boards.isEmpty())
            return pick(russian, "No board slowdown flagged in this scan.", "Признаков просадки плат в этом опросе нет.");
        return pick(russian, "Board readings unavailable.", "Нет данных для сравнения плат.");
    }
    // Only the first note is used, and it is recognised by its English wording. If that wording
    // changes where notes are made, these tests must change too, or the general text at the end is
    // shown.
    const QString &note = health.notes.constFirst();
    if (note.startsWith(QLatin1String("Incomplete hashboard data")))
        return pick(russian, "Incomplete board readings. Scan again.", "Данные плат неполные. Повторите опрос.");
    if (note.contains(QLatin1String("faulty chips")))
        return pick(russian, "A board reports faulty chips.", "Плата сообщает об ошибках чипов.");
    if (note.contains(QLatin1String("0 RPM")))
        return pick(russian, "A fan reports 0 RPM.", "Вентилятор сообщает 0 об/мин.");
    if (note.contains(QLatin1String("zero hashrate")))
        return pick(russian, "Zero hashrate reported. Check miner diagnostics.",
                    "Обнаружен нулевой хешрейт. Проверьте диагностику ASIC.");
    return pick(russian, "Check warnings in miner diagnostics.", "Проверьте предупреждения в диагностике ASIC.");
}

// The asterisk marks a manual value and is explained by the footnote in the ranking's subtitle.
QString Row::wattsText() const
{
    return Farm::metric(power, 0) + (manual ? QStringLiteral("*") : QString());
}

// An offline miner gets a dash even if its record still holds a rate.
QString Row::rateText() const
{
    return device.online ? Farm::metric(device.rate, 2) : QStringLiteral("—");
}

QString Row::jthText() const
{
    return Farm::metric(jth, 2);
}

bool Row::warning() const
{
    return !device.online || device.health.state() == 0;
}

QString Row::explanation(bool russian) const
{
    QString text = diagnosis(device, russian);
    // Relies on rank storing every missing power as -1. Offline miners get no such addition, as
    // their diagnosis already asks for a new scan.
    if (device.online && power < 0)
        text += pick(russian, " Missing power reading.", " Нет данных о мощности.");
    return text;
}

// The short counterpart of diagnosis, again decided by the first match.
QString Row::status(bool russian) const
{
    const int health = device.health.state();
    // Missing power comes first only for an online miner that is mining, past warm-up and not in
    // health state 0, the state that warning() flags. In that state the cause found below is shown
    // instead.
    if (power < 0 && device.online && mining(device) && !warmingUp(device) && health != 0)
        return pick(russian, "Missing watts", "Нет замера Вт");
    if (!device.online)
        return pick(russian, "Offline", "Нет связи");
    if (!mining(device))
        return pick(russian, "Stopped", "Остановлен");
    if (const MinerHealth::Board *board = slowBoard(device))
        return pick(russian, "Board %1  −%2%", "Плата %1  −%2%").arg(board->number).arg(Farm::metric(board->gapPercent, 0));
    if (!device.health.events.isEmpty())
        return eventLabel(device, russian);
    if (!device.health.notes.isEmpty())
        return pick(russian, "Warning", "Внимание");
    if (warmingUp(device))
        return pick(russian, "Warming up", "Прогрев");
    const double rate = device.rate;
    // Infinity would pass the positive tests below and could be shown as healthy. NaN fails every
    // comparison and reaches the last line, which gives the same text.
    if (rate > 0 && std::isinf(rate))
        return pick(russian, "Missing rate", "Нет хешрейта");
    // A zero, negative or NaN average makes this false, so a miner without a usable average is not
    // called slow.
    if (rate > 0 && rate < 0.9 * device.rateAverage)
        return pick(russian, "Below average", "Ниже среднего");
    if (rate > 0 && health == 2)
        return pick(russian, "Healthy", "В норме");
    if (rate > 0)
        return pick(russian, "No diagnostics", "Нет диагностики");
    if (rate == 0)
        return pick(russian, "No hashrate", "Нет добычи");
    return pick(russian, "Missing rate", "Нет хешрейта");
}

// Builds a row for each SHA-256 miner, computes J/TH where the readings allow it, and sorts the
// least efficient to the top. Heading and subtitle are derived from the sorted rows.
Ranking rank(const QVector<Device> &devices, const QSettings &settings, bool russian)
{
    Ranking out;
    for (const Device &device : devices) {
        if (!sha256(device))
            continue;
        Row row;
        row.device = device;
        row.power = Farm::power(device, settings);
        if (row.power >= 0) {
            // A power figure without a usable reading from the miner itself is marked as manual. A
            // reading of 0 W still counts as the miner's own.
            row.manual = !(std::isfinite(device.watts) && device.watts >= 0);
            // Stopped and warming-up miners stay in the list but get no J/TH, since their readings
            // would distort the comparison.
            if (positive(row.power) && positive(device.rate) && mining(device) && !warmingUp(device)) {
                // Watts divided by TH/s give joules per TH: 3250 W at 100 TH/s is 32.5 J/TH. A
                // quotient that overflows to infinity or underflows to zero becomes -1.
                const double quotient = row.power / device.rate;
                row.jth = positive(quotient) ? quotient : -1;
            }
        } else {
            // NaN also ends up here, because it fails the comparison above. Storing -1 lets the
            // later tests for a negative power catch it.
            row.power = -1;
        }
        out.rows.append(row);
    }
    if (out.rows.isEmpty()) {
        out.heading = devices.isEmpty()
                          ? pick(russian, "Scan the farm to compare efficiency.", "Опросите ферму, чтобы сравнить эффективность.")
                          : pick(russian, "This comparison requires SHA-256 miners.",
                                 "Для сравнения нужны ASIC с алгоритмом SHA-256.");
        return out;
    }

    int rated = 0;
    bool anyManual = false;
    for (const Row &row : qAsConst(out.rows)) {
        rated += row.jth > 0 ? 1 : 0;
        anyManual = anyManual || row.manual;
    }
    // Highest J/TH first, with -1 rows after all rated ones and ties in scan order. The check on
    // the quotient keeps NaN out, which would break the ordering the sort requires.
    std::stable_sort(out.rows.begin(), out.rows.end(), [](const Row &a, const Row &b) { return a.jth > b.jth; });

    const Row &first = out.rows.constFirst();
    // After the sort the first row holds the largest value, so if it is not positive, no miner
    // could be rated.
    if (positive(first.jth))
        out.heading = pick(russian, "Most energy per TH", "Больше всего энергии на TH") + QStringLiteral("    ")
                      + first.device.ip + QStringLiteral("    ·    ") + Farm::metric(first.jth, 2)
                      + (first.manual ? QStringLiteral("* ") : QStringLiteral(" ")) + pick(russian, "J/TH", "Дж/TH");
    else
        out.heading = pick(russian, "Not enough data to compare", "Недостаточно данных для сравнения");
    // Rated miners out of all SHA-256 rows, so 7 / 10 means three have no J/TH.
    out.subtitle = pick(russian, "SHA-256   %1 / %2   ·   Lower J/TH is better", "SHA-256   %1 / %2   ·   Меньше Дж/TH — лучше")
                       .arg(rated)
                       .arg(out.rows.size());
    if (anyManual)
        out.subtitle += pick(russian, "    * Manual power reading", "    * Мощность введена вручную");
    return out;
}

} // namespace EfficiencyWidget
