// Window members that belong to the features built on top of the main window (LED location),
// in the least form that keeps the window consistent until those features fill them in.
#include "window.h"

#include "linkhub.h"

#include <QPushButton>

void Window::stopLed()
{
    if (ledTarget.ip.isEmpty())
        return;
    if (busy || scanning) {
        ledStopPending = true;
        return;
    }
    ledStopPending = false;
    ledTimer.stop();
    // Restoring the miner's LED is the LED operation's; without it the target stays, so a
    // pending close keeps waiting rather than leaving a miner blinking unnoticed.
}

void Window::showLinkBadge()
{
    // The header makes no badge until the farm link dialog exists; then it shows while a link
    // or a pairing is active.
    if (!hub || !linkBadge)
        return;
    linkBadge->setVisible(hub->active());
}
