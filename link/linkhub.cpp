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
    if (!trayIcon && QSystemTrayIcon::isSystemTrayAvailable()) {
        trayIcon = new QSystemTrayIcon(window.windowIcon(), this);
        trayIcon->setToolTip(QStringLiteral("QuilBex"));
        connect(trayIcon, &QSystemTrayIcon::activated, &window, [this] {
            window.showNormal();
            window.raise();
            window.activateWindow();
        });
    }
    if (trayIcon)
        trayIcon->show();
    // Hidden only behind a visible icon; a desktop without a notification area gets the
    // window minimised, so it can always be found again.
    if (trayIcon && trayIcon->isVisible())
        window.hide();
    else
        window.showMinimized();
}
