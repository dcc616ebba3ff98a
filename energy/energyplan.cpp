/*
 * Turns farm scans into power-limit decisions, lowering one miner at a time until the summed power
 * fits the limit. A session first freezes the roster with its reference powers, then takes one
 * sample per scan; an excess must persist before a reduce step comes out. The outcome of that step
 * has to be reported through sent before the next sample, or the session ends. Later samples then
 * watch that miner for the expected drop before another reduction can be chosen. Ending by any
 * route resets the whole state.
 */
#include "energyplan.h"

#include "telemetry.h"
#include "whatsminerapi.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace EnergyPlan {

namespace {

constexpr int maxWatts = 100000;

bool usable(double value)
{
    // The lower bound of 1 rejects both 0 and -1, so a usable reading cannot round to the 0 that
    // watts returns for none.
    return std::isfinite(value) && value >= 1 && value <= maxWatts;
}

// x + 0.5 truncated; only ever applied to values of at least 1.
int rounded(double value)
{
    return static_cast<int>(value + 0.5);
}

// Energy per hashrate, weighted up for a slow board and for heat: the higher, the better a
// miner is to reduce.
double cost(const Device &device)
{
    static const QRegularExpression number(QStringLiteral("\\d+(?:[.,]\\d+)?"));
    double hottest = 0;
    double slow = 1;
    for (const MinerHealth::Board &board : device.health.boards) {
        if (board.slow)
            slow = 1.1;
        if (std::isfinite(board.chipTempMax) && board.chipTempMax > hottest)
            hottest = board.chipTempMax;
    }
    auto found = number.globalMatch(device.temperatures);
    while (found.hasNext()) {
        QString text = found.next().captured();
        text.replace(QLatin1Char(','), QLatin1Char('.'));
        const double value = text.toDouble();
        if (value > hottest)
            hottest = value;
    }
    // No surcharge up to 65, then linear to a ceiling of 12 %: 80 gives 0.06, and 95 or more gives
    // 0.12.
    const double heat = std::clamp((hottest - 65) / 250, 0.0, 0.12);
    // The division relies on candidate having required a positive rate. For example, 3400 W at 100
    // TH/s is 34; with a slow board and a hottest value of 80 it becomes 34 * 1.1 * 1.06, about
    // 39.6.
    return device.watts / device.rate * slow * (1 + heat);
}

} // namespace

int watts(const Meter &meter)
{
    return meter.device.online && usable(meter.watts) ? rounded(meter.watts) : 0;
}

int floorWatts(int watts)
{
    // Adding 9 before the integer division rounds up: 3333 W gives 26673 / 10 = 2667, not 2666.
    return (watts * 8 + 9) / 10;
}

bool candidate(const Meter &meter)
{
    static const QRegularExpression api(QStringLiteral("^3\\.\\d{1,3}(?:\\.\\d{1,3})?$"));
    static const QRegularExpression model(QStringLiteral("^WhatsMiner M[0-9]{2}[A-Za-z0-9+_-]*$"));
    const Device &device = meter.device;
    if (!meter.identity || !meter.control)
        return false;
    if (device.brand != QLatin1String("WhatsMiner"))
        return false;
    if (!api.match(device.apiVersion).hasMatch())
        return false;
    if (device.apiSwitch != 1)
        return false;
    if (Telemetry::normalizeMac(device.mac).isEmpty())
        return false;
    if (!WhatsMinerApi::isLocalIpv4(device.ip))
        return false;
    if (!model.match(device.model).hasMatch())
        return false;
    if (device.mode != QLatin1String("Low") && device.mode != QLatin1String("Normal")
        && device.mode != QLatin1String("High"))
        return false;
    if (!device.online)
        return false;
    if (!usable(meter.watts) || rounded(meter.watts) < 500)
        return false;
    // A miner counted by a manual reading never qualifies.
    if (meter.watts != device.watts)
        return false;
    // Written as a negated comparison with a finite check, so that cost cannot divide by zero or
    // NaN.
    if (!std::isfinite(device.rate) || !(device.rate > 0))
        return false;
    if (device.uptime < 600)
        return false;
    return !device.retried && !device.webOnly;
}

bool Session::start(const QVector<Meter> &meters, const QSet<QString> &selected)
{
    if (meters.isEmpty() || selected.isEmpty() || !members.isEmpty())
        return false;
    QMap<QString, Member> fresh;
    QSet<QString> seen;
    for (const Meter &meter : meters) {
        const Device &device = meter.device;
        const QString key = Telemetry::normalizeMac(device.mac);
        // One unusable device refuses the whole farm, because the limit applies to the sum.
        // Repeated addresses and repeated MACs are refused too.
        if (!device.online || !usable(meter.watts) || key.isEmpty() || !meter.identity
            || seen.contains(device.ip) || fresh.contains(key))
            return false;
        const bool chosen = selected.contains(key);
        if (chosen && !candidate(meter))
            return false;
        if (meter.lastTarget < 0 || meter.lastTarget > maxWatts || meter.start < 0 || meter.start > maxWatts)
            return false;
        const int w = rounded(meter.watts);
        Member member;
        member.ip = device.ip;
        member.model = device.model;
        member.brand = device.brand;
        member.mode = device.mode;
        member.firmware = device.firmware;
        member.apiVersion = device.apiVersion;
        // Keeping the higher power stops the floor from sinking with repeated sessions: 3400 W
        // earlier and 3000 W now give a floor of 2720 W instead of 2400 W.
        member.start = std::max(meter.start, w);
        member.limit = meter.lastTarget > 0 ? std::min(meter.lastTarget, w) : w;
        member.selected = chosen;
        member.manual = device.watts < 0;
        fresh.insert(key, member);
        seen.insert(device.ip);
    }
    for (const QString &mac : selected) {
        if (!fresh.contains(mac))
            return false;
    }
    // Must precede the assignment, since the reset also empties members.
    off();
    members = fresh;
    return true;
}

Step Session::end(int kind)
{
    // The copy is taken before the reset, so the caller still learns which reduction was open when
    // the session ended.
    Step result = lastStep;
    result.kind = kind;
    off();
    return result;
}

Step Session::sample(const QVector<Meter> &meters, int farmLimit, qint64 clock)
{
    if (members.isEmpty())
        return Step();
    // A pending command without a reported outcome, a clock running backwards or a gap above 600 s
    // leaves nothing to reason from.
    if (farmLimit < 1 || farmLimit > 100000000 || clock < 0 || clock < lastSample || sending
        || (lastSample >= 0 && clock - lastSample > 600))
        return end(Step::unconfirmed);

    // A changed limit (day and night) or a long gap restarts the confirmation of an excess.
    if (!(lastSample >= 0 && farmLimit == limit && clock - lastSample <= 125))
        overSince = -1;
    // Stored before the readings are judged, so that the next gap is measured from this scan even
    // if readings are missing.
    limit = farmLimit;
    lastSample = clock;

    if (meters.size() != members.size())
        return end(Step::rosterChanged);

    qint64 total = 0;
    int present = 0;
    bool missing = false;
    QSet<QString> seen;
    for (const Meter &meter : meters) {
        const Device &device = meter.device;
        // An offline miner is a missing reading rather than a changed roster, so the session can
        // outlast a short outage.
        if (!device.online) {
            missing = true;
            continue;
        }
        const QString key = Telemetry::normalizeMac(device.mac);
        const auto member = members.constFind(key);
        if (member == members.constEnd() || seen.contains(key) || !meter.identity)
            return end(Step::rosterChanged);
        seen.insert(key);
        if (member->ip != device.ip || member->brand != device.brand || member->model != device.model
            || member->mode != device.mode || member->firmware != device.firmware)
            return end(Step::rosterChanged);
        // Tested before the candidate check below, which also rejects these flags; in the other
        // order one such reading from a selected miner would end the session.
        if (!usable(meter.watts) || device.retried || device.webOnly) {
            missing = true;
            continue;
        }
        if (member->manual != (device.watts < 0))
            return end(Step::rosterChanged);
        const int w = rounded(meter.watts);
        // A manual reading must not change during a session.
        if (member->manual && w != member->start)
            return end(Step::rosterChanged);
        if (member->selected && (!candidate(meter) || device.apiVersion != member->apiVersion))
            return end(Step::rosterChanged);
        total += w;
        if (device.ip == lastStep.device.ip)
            present = w;
    }

    // A partial sum proves nothing about the limit, so the excess must be confirmed anew. An open
    // reduction may wait through such scans until 240 s after its command.
    if (missing) {
        overSince = -1;
        if (sentAt >= 0 && clock - sentAt > 240)
            return end(Step::unconfirmed);
        return Step{Step::readingsMissing, Device(), 0, 0};
    }

    if (sentAt < 0) {
        if (total <= limit) {
            overSince = -1;
            return Step{Step::withinLimit, Device(), 0, 0};
        }
        // With a first excess at 100, a scan at 124 is still confirming and one at 125 may reduce.
        if (overSince < 0) {
            overSince = clock;
            return Step{Step::confirmingExcess, Device(), 0, 0};
        }
        if (clock - overSince <= 24)
            return Step{Step::confirmingExcess, Device(), 0, 0};

        const qint64 excess = total - limit;
        // Aims 20 W below the limit and cuts at least 50 W: an excess of 10 asks for 50, one of
        // 300 for 320.
        const qint64 cut = std::max<qint64>(excess + 20, 50);
        double best = -1;
        const Meter *choice = nullptr;
        int choiceTarget = 0;
        for (const Meter &meter : meters) {
            const Member &member = members.value(Telemetry::normalizeMac(meter.device.mac));
            if (!member.selected)
                continue;
            const qint64 v = watts(meter);
            // The highest value wins, so one step takes at most 10 % and stays above the floor. At
            // 3400 W with equal start and cap, an excess of 300 gives max(3060, 2720, 3080) =
            // 3080; an excess of 500 stops at 3060 and leaves the rest to later rounds.
            const qint64 target = std::max({(9 * v + 9) / 10, qint64(floorWatts(member.start)),
                                            std::min(v - cut, qint64(member.limit) - 10)});
            // Skips miners with under 10 W left to give: at 2725 W with a floor of 2720 the step
            // would be 5 W.
            if (!(target < std::min(v, qint64(member.limit)) && v - target >= 10))
                continue;
            const double c = cost(meter.device);
            // Equal costs go to the address that sorts first as text, so the choice does not
            // depend on the order of the meters.
            if (c > best || (choice && c == best && meter.device.ip < choice->device.ip)) {
                best = c;
                choice = &meter;
                choiceTarget = static_cast<int>(target);
            }
        }
        if (!choice || best < 0)
            return Step{Step::noReductionLeft, Device(), 0, 0};
        const Member &member = members.value(Telemetry::normalizeMac(choice->device.mac));
        lastStep = Step{Step::reduce, choice->device, choiceTarget, member.start};
        sending = true;
        overSince = -1;
        return lastStep;
    }

    const qint64 elapsed = clock - sentAt;
    if (elapsed <= 54)
        return Step{Step::checkingReduction, Device(), 0, 0};
    const int before = rounded(lastStep.device.watts);
    const int drop = before - lastStep.target;
    // Half the requested drop is enough: from 3400 to a target of 3080, a reading of 3240 or less
    // confirms. Small drops need 10 W.
    const int needed = drop <= 21 ? 10 : drop / 2;
    if (present <= before - needed) {
        Step result = lastStep;
        result.kind = Step::reductionConfirmed;
        lastStep = Step();
        sentAt = -1;
        // A remaining excess starts its confirmation at this scan, which saves one round before
        // the next reduction.
        overSince = total > limit ? clock : -1;
        return result;
    }
    if (elapsed <= 179)
        return Step{Step::checkingReduction, Device(), 0, 0};
    return end(Step::unconfirmed);
}

void Session::sent(bool ok)
{
    if (!sending || !ok) {
        off();
        return;
    }
    const auto member = members.find(Telemetry::normalizeMac(lastStep.device.mac));
    if (member != members.end())
        member->limit = lastStep.target;
    // The command is dated by the scan that decided it, as no clock is passed in here.
    sentAt = lastSample;
    sending = false;
}

void Session::off()
{
    *this = Session();
}

} // namespace EnergyPlan
