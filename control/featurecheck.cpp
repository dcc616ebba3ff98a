/*
 * Finds out in stages what one miner allows, each stage running only if the earlier ones permit
 * it. read confirms the device's identity, then tries the pools and the work modes, and derives
 * the state of the web login from both answers. readOne adds a check run of the activation for a
 * WhatsMiner and corrects the Status with what that run found.
 */
#include "featurecheck.h"

#include "telemetry.h"
#include "telemetryread.h"

#include <algorithm>

namespace Features {

Status read(const Device &device, const Login &web, const Login &api)
{
    Status status;
    // Without a web login or a usable MAC address the defaults go back at once: not verified, yet
    // not marked offline either.
    if (web.user.trimmed().isEmpty() || web.password.isEmpty() || Telemetry::normalizeMac(device.mac).isEmpty())
        return status;

    const bool whatsMiner = device.brand == QLatin1String("WhatsMiner");
    if (whatsMiner) {
        const int identity = Activation::identifyOnly(device, status.apiState);
        status.offline = identity == Activation::unreachable;
        if (identity != Activation::none)
            return status;
    } else {
        const Device fresh = Telemetry::read(device.ip, {}, {}, {}, {}, {});
        status.offline = !fresh.online;
        if (!Farm::match(device, fresh) || device.brand != QLatin1String("Antminer"))
            return status;
    }
    status.verified = true;

    const Pools::Snapshot pools = Pools::read({device.ip, device.brand, web.user, web.password, {}});
    status.poolsError = pools.error;
    // A refused login ends the check here, so it is not tried again for the modes and modeRead
    // stays false.
    if (pools.error == Pools::loginRejected) {
        status.webLogin = 2;
        return status;
    }
    if (pools.error == Pools::confirmed) {
        status.webLogin = 1;
        // A pool address with an "@" makes the pools unsupported, although the login still counts
        // as verified.
        const bool usable = pools.entries.size() == 3
            && std::none_of(pools.entries.cbegin(), pools.entries.cend(),
                            [](const Pools::Entry &e) { return e.url.contains(QLatin1Char('@')); });
        if (!usable)
            status.poolsError = Pools::unsupported;
    }

    const PowerMode::Available modes = whatsMiner
        ? PowerMode::readWhatsMiner({device.ip, web.user, web.password, api.user, api.password})
        : PowerMode::readAntminer(device.ip, web.user, web.password);
    status.modeError = modes.error;
    status.current = modes.current;
    status.modes = modes.modes;
    status.lock = modes.lock;
    status.active = modes.active;
    status.modeRead = true;
    // A rejection here overrides an earlier success. Other errors keep it: with the pools
    // confirmed and no answer for the modes, webLogin stays 1; had the pools failed too, it would
    // become 3.
    if (modes.error == PowerMode::loginRejected)
        status.webLogin = 2;
    else if (modes.error == PowerMode::accepted)
        status.webLogin = 1;
    else if (status.webLogin == 0)
        status.webLogin = 3;
    if (whatsMiner && modes.lock == PowerMode::apiWritesOff)
        status.apiState = 0;
    return status;
}

Status readOne(const Device &device, const Login &web, const Login &api)
{
    Status status = read(device, web, api);
    if (device.brand != QLatin1String("WhatsMiner") || !status.verified || status.webLogin != 1
        || web.user != QLatin1String("admin") || status.apiState == 1)
        return status;

    status.prechecked = true;
    status.precheck = Activation::execute(device, web, {}, Activation::check, {});
    Activation::Result &run = status.precheck;
    switch (run.error) {
    case Activation::unreachable:
    case Activation::macUnverified:
        // The identity confirmed by read did not hold for this run, so the confirmation is
        // withdrawn.
        status.verified = false;
        status.offline = run.error == Activation::unreachable;
        break;
    case Activation::loginRejected:
        status.webLogin = 2;
        break;
    case Activation::none:
        // The identification and the run read the switch apart; when they disagree neither
        // is trusted.
        if (status.apiState >= 0 && run.apiState >= 0 && status.apiState != run.apiState) {
            // With 0 from the identification and 1 from the run, the result is an error and an
            // undetermined switch, and the run's layout is cleared so that it cannot be reused.
            run.error = Activation::formChanged;
            run.layout.clear();
            run.apiSwitch = false;
            status.apiState = -1;
        } else if (run.apiState >= 0) {
            // Fills in a switch the identification left at -1.
            status.apiState = run.apiState;
        }
        break;
    default:
        break;
    }
    return status;
}

} // namespace Features
