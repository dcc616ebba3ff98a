// The farm power dialog's live figures from its form, rows and facts.
#include "energydialog.h"

#include "core.h"
#include "telemetry.h"

#include <QTime>

#include <algorithm>
#include <cmath>

namespace EnergyDialog {

namespace {

struct Texts {
    bool russian;
    QString operator()(const char *en, const char *ru) const
    {
        return russian ? QString::fromUtf8(ru) : QString::fromUtf8(en);
    }
};

// The miner reports no power of its own.
bool reportsNone(const Device &device)
{
    // NaN, infinite and negative values all count as no report, so a usable row that passes this
    // test owes its power to a manual reading.
    return !(std::isfinite(device.watts) && device.watts >= 0);
}

QString clockText(int minutes)
{
    // The hour wraps, so 1440 shows as 00:00; 1380 shows as 23:00.
    return QTime(minutes / 60 % 24, minutes % 60).toString(QStringLiteral("HH:mm"));
}

} // namespace

EnergyHistory::Rates Form::rates() const
{
    EnergyHistory::Rates r;
    r.dayPrice = dayPrice;
    r.nightPrice = nightPrice;
    r.from = from;
    r.to = to;
    r.split = split;
    return r;
}

int wattsOf(double kilowatts)
{
    const double watts = std::floor(kilowatts * 1000 + 0.5);
    // NaN and infinity become 0, which the preview treats as no limit entered.
    if (!std::isfinite(watts))
        return 0;
    // Converting a double outside the range of int is undefined, hence the clamp just inside it.
    return static_cast<int>(std::clamp(watts, -2e9, 2e9));
}

void sortByAddress(QVector<EnergyPlan::Meter> &meters)
{
    std::sort(meters.begin(), meters.end(), [](const EnergyPlan::Meter &a, const EnergyPlan::Meter &b) {
        return Farm::ipv4(a.device.ip) < Farm::ipv4(b.device.ip);
    });
}

// The rows are summed up first, because the captions, the refusal and the advice below all draw on
// the same counts. The refusal is settled before the advice, which repeats it when there is one.
Preview preview(const Form &form, QVector<Row> &rows, const Facts &facts, int minute)
{
    const Texts t{facts.russian};
    const QString kw = t(" kW", " кВт");
    Preview out;
    const EnergyHistory::Rates rates = form.rates();

    out.limitCaption = form.split ? t("Day limit", "Дневной лимит") : t("Maximum power", "Максимальная мощность");
    out.priceCaption = form.split ? t("Day rate", "Цена днём") : t("Electricity price", "Цена электроэнергии");
    out.nightCaption = t("Night  ", "Ночь  ") + clockText(form.from) + QStringLiteral(" – ") + clockText(form.to);
    out.night = EnergyHistory::night(rates, minute);

    qint64 sum = 0;
    qint64 reducible = 0;
    int missing = 0;
    int manual = 0;
    int candidates = 0;
    QSet<QString> selected;
    for (Row &row : rows) {
        // Has to come before the calls to watts and candidate, which both read this field. An
        // emptied box therefore turns the row into a missing reading at once.
        if (row.wattBox)
            row.meter.watts = row.boxWatts > 0 ? row.boxWatts : -1;
        const int w = EnergyPlan::watts(row.meter);
        // A row without usable power is left out of the selection even when ticked.
        if (w == 0) {
            ++missing;
            continue;
        }
        sum += w;
        if (reportsNone(row.meter.device))
            ++manual;
        if (EnergyPlan::candidate(row.meter))
            ++candidates;
        if (row.ticked) {
            const QString mac = Telemetry::normalizeMac(row.meter.device.mac);
            // The set removes repeated MACs and later feeds the trial session; the list keeps the
            // table order.
            if (!selected.contains(mac)) {
                selected.insert(mac);
                out.selected.append(mac);
            }
            // Uses the same reference as Session::start, the higher of present and earlier power.
            // At 3000 W with an earlier 3400 W the floor is 2720, so 280 W can go; at 2700 W the
            // difference is negative and counts as 0.
            reducible += std::max(0, w - EnergyPlan::floorWatts(std::max(w, row.meter.start)));
        }
    }
    const int count = int(rows.size());

    out.limit = wattsOf(out.night ? form.nightCap : form.dayCap);
    // With split rates the automation has to meet both limits in turn, so the stricter one decides
    // what is achievable.
    out.lowest = wattsOf(form.split ? std::min(form.dayCap, form.nightCap) : form.dayCap);
    // A window whose ends are equal contains no minute for EnergyHistory::night, so split rates
    // would have no night at all.
    const bool timesOk = !form.split || form.from != form.to;
    out.saveEnabled = timesOk;

    const QString p = manual > 0 ? QStringLiteral("≈ ") : QString();
    out.farmNow = sum != 0 ? p + Farm::metric(double(sum) / 1000, 2) + kw : QStringLiteral("—");
    // Shows how many rows have a reading, for example 18/20 when two are missing.
    if (missing > 0)
        out.farmNow += QStringLiteral("   %1/%2").arg(count - missing).arg(count);

    // A sum with gaps would overstate the headroom and understate the cost, so both need a reading
    // from each row of a full farm scan. A limit of 0 also switches them off.
    const bool whole = count >= 1 && missing == 0 && out.limit != 0 && facts.wholeFarm;
    out.headroom = whole ? p + QString::number(double(out.limit - sum) / 1000, 'f', 2) + kw : QStringLiteral("—");
    out.headroomColour = whole && out.limit < sum ? QStringLiteral("#bd3a10") : QStringLiteral("#143980");

    if (whole) {
        // Adding 1440 carries the window over midnight: 1380 to 420 gives 480 minutes, or 8 hours.
        const double nightHours = form.split ? double((form.to - form.from + 1440) % 1440) / 60 : 0.0;
        // For 10000 W with 8 night hours at 3 and 16 day hours at 5 this is (24 + 80) * 10 = 1040.
        // The matching energy is 10000 * 0.024 = 240 kWh.
        const double cost = (nightHours * form.nightPrice + (24 - nightHours) * form.dayPrice) * double(sum) / 1000;
        if (cost > 0)
            out.forecast = t("At this load, 24 hours would use about %1 kWh and cost %2 RUB.",
                             "При такой нагрузке за 24 ч получится около %1 кВт·ч, или %2 ₽.")
                               .arg(Farm::metric(double(sum) * 0.024, 1), Farm::metric(cost, 2));
        else
            out.forecast = t("Enter a rate to see a daily forecast.", "Введите тариф, чтобы увидеть прогноз на сутки.");
    } else {
        out.forecast = t("Forecast requires readings from the entire farm.", "Для прогноза нужны показания всей фермы.");
    }

    const EnergyHistory::Total &today = facts.today;
    // Seconds grow when an interval between two complete readings is counted, so 0 means there is
    // no such pair yet.
    if (today.seconds != 0)
        out.today = t("Today’s readings cover %1 kWh in %2 h. Cost at the saved rates is %3 RUB.",
                      "Сегодня учтено %1 кВт·ч за %2 ч. Начислено по сохранённым тарифам %3 ₽.")
                        .arg(Farm::metric(today.kwh, 2), Farm::metric(double(today.seconds) / 3600, 2),
                             Farm::metric(today.cost, 2));
    else
        out.today = t("No pair of complete readings yet today.", "За сегодня ещё нет двух полных замеров подряд.");

    out.selectedLink = t("Selected for reduction  %1 of %2    ›", "Выбрано для снижения  %1 из %2    ›")
                           .arg(out.selected.size())
                           .arg(count);

    // The first match wins, so the order sets which obstacle the user is told to clear first.
    // Later branches build on earlier ones: the trial at the end runs with rows present, no
    // reading missing and at least one miner selected.
    if (facts.demo) {
        out.refusal = t("Demo. Device commands are disabled.", "Демонстрация. Команды управления отключены.");
    } else if (!facts.wholeFarm) {
        out.refusal = t("Use Network to scan the full farm first.", "Вернитесь к опросу всей фермы через «Сеть».");
    } else if (count == 0 || !facts.lastScan) {
        out.refusal = t("Run Scan on the main screen first.", "Сначала нажмите «Сканировать» на главном экране.");
    } else if (!timesOk) {
        out.refusal = t("Choose different start and end times.", "Укажите разное время начала и конца ночи.");
    } else if (facts.viewOnly || facts.vaultLocked) {
        out.refusal = t("Sign in under Access before using automation.", "Для автоматики нужен вход в разделе «Доступ».");
    } else if (missing > 0) {
        out.refusal = t("Missing power on %1 miners. Check connectivity or enter a wattmeter reading under Devices.",
                        "Нет показаний мощности у %1 ASIC. На вкладке «Устройства» проверьте связь или введите "
                        "замер ваттметра.")
                          .arg(missing);
    } else if (candidates == 0) {
        out.refusal = t("No eligible WhatsMiner API 3 devices. Check access and status under Devices.",
                        "Нет готовых WhatsMiner API 3. Проверьте права и состояние на вкладке «Устройства».");
    } else if (selected.isEmpty()) {
        out.refusal = t("Check at least one miner under Devices.", "Отметьте хотя бы один ASIC на вкладке «Устройства».");
    } else if (out.lowest <= 0) {
        // Session::sample ends the session on a limit below 1 W, so both limits in use must be
        // positive before the start.
        out.refusal = t("Enter a positive limit.", "Укажите лимит больше нуля.");
    } else if (!facts.automation) {
        QVector<EnergyPlan::Meter> meters;
        meters.reserve(rows.size());
        for (const Row &row : qAsConst(rows))
            meters.append(row.meter);
        // A throwaway session runs the real start checks without touching the live one. It catches
        // what the counts above cannot, such as a repeated address, a mismatched identity or a
        // ticked miner that is not a candidate.
        EnergyPlan::Session trial;
        if (!trial.start(meters, selected))
            out.refusal = t("Check device identities and scan the full farm again.",
                            "Проверьте MAC и состав фермы. Повторите полный опрос.");
    }

    // While the automation runs its status takes precedence, even if a refusal was found above.
    if (facts.automation) {
        out.advice = (facts.energyStatus.isEmpty() ? t("Control is active.", "Контроль включён.") : facts.energyStatus)
                     + t(" Turn off the limit to edit settings. Miners retain their current targets.",
                         " Чтобы изменить настройки, выключите лимит. Уже заданные мощности останутся на ASIC.");
    } else if (!out.refusal.isEmpty()) {
        out.advice = out.refusal;
    } else {
        // The lowest total the farm can reach with each ticked miner at its floor.
        const qint64 rest = sum - reducible;
        // Rounded up to 10 W, the finest step two decimals of a kW can show, so the figure does
        // not promise too much: 27204 W becomes 27.21 kW.
        const double minimum = double((rest + 9) / 10 * 10) / 1000;
        // Tests the stricter of the two limits, so an unreachable night limit is announced during
        // the day as well; the next branch looks at the limit in force now.
        if (out.lowest < rest)
            out.advice = t("Target below the estimated minimum of %1 kW. Only partial reduction is possible.",
                           "Цель ниже расчётного минимума %1 кВт. Можно снизить лишь часть нагрузки.")
                             .arg(Farm::metric(minimum, 2));
        else if (out.limit < sum)
            out.advice = t("Reduce by %1 kW now. Estimated minimum %2 kW.",
                           "Сейчас нужно снизить на %1 кВт. Расчётный минимум %2 кВт.")
                             .arg(Farm::metric(double(sum - out.limit) / 1000, 2), Farm::metric(minimum, 2));
        else
            out.advice = t("Draw is within the limit. An overage will trigger a second reading.",
                           "Сейчас мощность в пределах лимита. При превышении начнётся проверка.");
        if (manual > 0)
            out.advice += t(" Includes manual readings (%1).", " Включены ручные замеры (%1).").arg(manual);
    }

    // A running automation keeps the button usable whatever the refusal says, since the limit must
    // remain possible to turn off.
    out.applyEnabled = facts.automation || out.refusal.isEmpty();
    out.applyVisible = !facts.demo;
    return out;
}

} // namespace EnergyDialog
