#pragma once

#include <QObject>

class QSystemTrayIcon;
class Window;

// The farm link of this PC: shares the farm with an operator PC or shows other farms.
// Created by the main window, whose child it becomes; it loads the saved links and, while one
// is active, runs its timer and tray icon. Until links can be paired it holds none, so it
// is inactive and its tray entry point does nothing.
class LinkHub : public QObject {
public:
    explicit LinkHub(Window &window);
    ~LinkHub() override;

    // A farm is shared, a pairing is pending or a paired farm exists.
    bool active() const;
    // This PC shares its farm.
    bool hosting() const;
    // This PC's own invitation is pending.
    bool offering() const;
    // With a link active: show the tray icon and hide the window, or minimise the window
    // where the desktop has no notification area. Without links: nothing.
    void minimize();

private:
    Window &window;
    QSystemTrayIcon *trayIcon = nullptr; // created when the window first goes to the tray
};
