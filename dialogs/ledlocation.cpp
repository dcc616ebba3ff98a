// LED location from the device menu: the start with its confirmation, the stop (deferred
// while an operation or a scan runs, awaited by a close of the window) and the texts of the
// LED results.
#include "window.h"

#include "devicecheck.h"
#include "minerlocator.h"
#include "powermode.h"

// Texts for every result except done, which has no case here, so callers ask only for other
// results. An unconfirmed result and any code without a case end in the default text, shared with
// the power mode messages.
QString Window::ledError(int code) const
{
    switch (code) {
    case MinerLocator::unavailable:
        return pick("LED control unavailable.", "Управление LED недоступно.");
    case MinerLocator::apiWritesOff:
        return powerError(PowerMode::apiWritesOff);
    case MinerLocator::loginRejected:
        return pick("Check login and LED permissions.", "Проверьте логин и права управления LED.");
    case MinerLocator::rejected:
        return powerError(PowerMode::firmwareRejected);
    default:
        return powerError(PowerMode::modeUnconfirmed);
    }
}

void Window::locate(Device device)
{
    // A non-empty ledTarget.ip means one miner is already marked as blinking, and a second start
    // is ignored until stopLed clears it.
    if (!ledTarget.ip.isEmpty() || !allowed({device}, true))
        return;
    const bool whatsMiner = device.brand == QLatin1String("WhatsMiner");
    // WhatsMiner logins are looked up under "WhatsMiner API" instead of the brand; other brands
    // use their own name.
    const Login login = vault.forDevice(whatsMiner ? QStringLiteral("WhatsMiner API") : device.brand, device.mac);
    const MinerLocator::Target target{device.ip, device.model, login.user, login.password};
    if (!confirm(pick("Locate ASIC", "Поиск ASIC"),
                 pick("Blink the LEDs on %1 for 3 minutes?", "Включить мигание LED на 3 минуты для %1?").arg(device.ip)))
        return;
    run(
        pick("Starting LED…", "Включаем LED…"),
        [device, target] {
            // The device is checked again right before the command, since time passes while the
            // confirmation is open. On a mismatch nothing is sent.
            return Dialogs::sameDevice(device) ? MinerLocator::setBlinking(target, true) : MinerLocator::unavailable;
        },
        [this, device, target](MinerLocator::Result result) {
            // An unconfirmed start may still have set the LEDs blinking, so it is remembered like
            // a confirmed one and can be stopped. The user gets the error text as well.
            if (result == MinerLocator::done || result == MinerLocator::unconfirmed) {
                ledTarget = target;
                ledDevice = device;
                ledTimer.start(ledInterval);
                refresh(true);
                log(device.ip + QStringLiteral("   Поиск LED"), device.ip + QStringLiteral("   LED locate"));
            }
            if (result != MinerLocator::done)
                tell(ledError(result), true);
        });
}

void Window::stopLed()
{
    if (ledTarget.ip.isEmpty())
        return;
    // ledTarget stays set while the stop waits, so the later call still knows which miner to
    // restore.
    if (busy || scanning) {
        ledStopPending = true;
        return;
    }
    ledStopPending = false;
    ledTimer.stop();
    const Device device = ledDevice;
    const MinerLocator::Target target = ledTarget;
    run(
        pick("Restoring LED…", "Возвращаем обычный режим LED…"),
        [device, target] {
            return Dialogs::sameDevice(device) ? MinerLocator::setBlinking(target, false) : MinerLocator::unavailable;
        },
        [this, target](MinerLocator::Result result) {
            if (result != MinerLocator::done) {
                // Without a pending close, ledTarget is kept, which is what lets the user try the
                // stop again.
                if (!closeAfterLed) {
                    tell(pick("LED restore not confirmed. Try Stop LED again.",
                              "Выключение LED не подтверждено. Повторите остановку."),
                         true);
                    return;
                }
                if (!confirm(QStringLiteral("LED"), pick("LED restore not confirmed. Close anyway?",
                                                         "Выключение LED не подтверждено. Всё равно закрыть программу?"))) {
                    // Declining cancels the close but keeps ledTarget, so the window stays open
                    // and the stop can be repeated.
                    closeAfterLed = false;
                    return;
                }
            }
            log(target.ip + QStringLiteral("   Остановка поиска LED"), target.ip + QStringLiteral("   Stop LED requested"));
            // Reached after a confirmed stop or when the user closes anyway. Emptying the target
            // allows a new locate and must precede close(), so that no blink is on record by then.
            ledTarget = MinerLocator::Target();
            refresh(true);
            if (closeAfterLed)
                close();
        });
}
