#include "linkhub.h"

#include "window.h"

#include <QSystemTrayIcon>

LinkHub::LinkHub(Window &owner)
    : QObject(&owner)
    , window(owner)
{
}

LinkHub::~LinkHub() = default;

bool LinkHub::active() const
{
    return false;
}

bool LinkHub::hosting() const
{
    return false;
}

bool LinkHub::offering() const
{
    return false;
}

void LinkHub::minimize()
{
    if (!active())
        return;
    if (QSystemTrayIcon::isSystemTrayAvailable())
        window.hide();
    else
        window.showMinimized();
}
