// Window members that belong to the features built on top of the main window (LED location),
// in the least form that keeps the window consistent until those features fill them in.
#include "window.h"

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
