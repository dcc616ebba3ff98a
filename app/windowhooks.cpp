// Window members that belong to the features built on top of the main window (the farm link
// badge), in the least form that keeps the window consistent until those features fill them in.
#include "window.h"

#include "linkhub.h"

#include <QPushButton>

void Window::showLinkBadge()
{
    // The header makes no badge until the farm link dialog exists; then it shows while a link
    // or a pairing is active.
    if (!hub || !linkBadge)
        return;
    linkBadge->setVisible(hub->active());
}
