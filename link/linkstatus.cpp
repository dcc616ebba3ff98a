// What the dialog, the badge and the background start ask of the hub, and its presence in
// the notification area.
#include "linkhub.h"

#include "autostart.h"
#include "linkpairing.h"
#include "window.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

bool LinkHub::hosting() const
{
    return site != nullptr;
}

// True while sharing, watching a farm or pairing in either role; minimize() and the header badge
// depend on it.
bool LinkHub::active() const
{
    return site || pending || !watched.isEmpty();
}

bool LinkHub::inviting() const
{
    return pending != nullptr;
}

bool LinkHub::offering() const
{
    return pending && pending->host;
}

// On the site's side a non-empty key means the key agreement is done and the operator's digits can
// be entered.
bool LinkHub::awaitingPin() const
{
    return offering() && !pending->key.isEmpty();
}

bool LinkHub::controlAllowed() const
{
    return site && site->control;
}

int LinkHub::secondsLeft() const
{
    if (!pending)
        return 0;
    // A code lives 300 s. The added 999 ms round the rest up, so 1 ms before the end still shows 1
    // and the end itself 0.
    return static_cast<int>(qMax<qint64>(0, (pending->created + 300999 - now()) / 1000));
}

QString LinkHub::inviteCode() const
{
    return offering() ? LinkWire::code(pending->invite) : QString();
}

QString LinkHub::pin() const
{
    // The digits are for the joining side to show; the site gets an empty string and has to be
    // told them.
    return pending && !pending->host ? LinkPairing::pin(pending->key) : QString();
}

QString LinkHub::inviteName() const
{
    return pending ? pending->name : QString();
}

QString LinkHub::siteName() const
{
    return site ? site->name : QString();
}

QString LinkHub::tr2(const char *ru, const char *en) const
{
    return QString::fromUtf8(window.russian ? ru : en);
}

// Needs a live connection and a reading stamp at most 130 s old, which spans two 60 s
// publications. A stamp up to 30 s in the future passes, which tolerates clocks that differ a
// little.
bool LinkHub::fresh(const Link &channel) const
{
    if (!channel || channel->liveUntil <= now() || channel->stamp <= 0)
        return false;
    const qint64 age = unixNow() - channel->stamp;
    return age >= -30 && age <= 130;
}

// The first match wins: a stored error hides everything else, then come the pairing phases, then
// the live channel, then whether the other PC was seen before.
QString LinkHub::status(const Link &channel) const
{
    if (!channel)
        return {};
    if (!channel->error.isEmpty())
        return channel->error;
    if (channel == pending)
        return channel->key.isEmpty() ? tr2("Ожидаем вторую копию QuilBex", "Waiting for the other PC")
                                      : tr2("Ожидаем подтверждения владельца", "Waiting for the owner");
    if (channel->liveUntil > now()) {
        if (fresh(channel))
            return tr2("На связи", "Online");
        return channel->stamp != 0 ? tr2("Показания устарели", "Readings are stale")
                                   : tr2("Ждём опроса ASIC", "Waiting for readings");
    }
    return channel->seen ? tr2("Нет связи с компьютером фермы", "Other PC offline")
                         : tr2("Ожидаем второй компьютер", "Waiting for the other PC");
}

QString LinkHub::siteStatus() const
{
    return status(site ? site : pending);
}

QString LinkHub::inviteStatus() const
{
    return status(pending);
}

QVector<LinkHub::Farm> LinkHub::farms() const
{
    QVector<Farm> rows;
    for (const Link &channel : watched) {
        Farm row;
        row.id = channel->id;
        row.name = channel->name;
        row.url = channel->url;
        // An error makes a farm count as offline, even with fresh readings.
        row.online = fresh(channel) && channel->error.isEmpty();
        row.status = status(channel);
        if (!channel->request.isEmpty())
            row.status += tr2("  ·  Ждём результат команды", "  ·  Waiting for command result");
        else if (!channel->result.isEmpty())
            row.status += QStringLiteral("  ·  ") + channel->result;
        // The right alone is not enough: command() ignores a request without a ticket, so control
        // is shown as off until one is held.
        row.control = channel->control && !channel->ticket.isEmpty();
        row.waiting = !channel->request.isEmpty();
        row.data = channel->data;
        // Added to the row's copy; the channel's own data stays unchanged.
        row.data.insert(QStringLiteral("farmId"), channel->id);
        rows << row;
    }
    return rows;
}

void LinkHub::showTray()
{
    // The icon is created once; later calls return here, so the menu texts keep the language of
    // the first call.
    if (tray || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    tray = new QSystemTrayIcon(window.windowIcon(), this);
    tray->setToolTip(QStringLiteral("QuilBex   ·   ") + tr2("Удалённая ферма", "Remote farm"));
    const auto bringUp = [this] {
        window.showNormal();
        window.raise();
        window.activateWindow();
    };
    auto *menu = new QMenu(&window);
    menu->addAction(tr2("Открыть QuilBex", "Open QuilBex"), this, bringUp);
    menu->addAction(tr2("Удалённая ферма", "Remote farm"), this, [this, bringUp] {
        bringUp();
        // With a modal dialog open the window just comes to the front, so a second dialog does not
        // open on top of it.
        if (!QApplication::activeModalWidget())
            window.linksDialog(hosting());
    });
    menu->addAction(tr2("Выйти", "Quit"), this, [this, bringUp] {
        bringUp();
        if (!QApplication::activeModalWidget())
            window.close();
    });
    tray->setContextMenu(menu);
    connect(tray, &QSystemTrayIcon::activated, this, [bringUp](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            bringUp();
    });
    connect(tray, &QSystemTrayIcon::messageClicked, this, bringUp);
    tray->show();
}

void LinkHub::wake()
{
    window.showLinkBadge();
    if (!timer.isActive())
        timer.start();
    showTray();
}

void LinkHub::minimize()
{
    if (!active())
        return;
    showTray();
    // Hidden only behind a visible icon; a desktop without a notification area gets the
    // window minimised, so it can always be found again.
    if (tray && tray->isVisible())
        window.hide();
    else
        window.showMinimized();
}

bool LinkHub::notifications() const
{
    return notifyTray;
}

void LinkHub::setNotifications(bool on)
{
    notifyTray = on;
    window.settings.setValue(QStringLiteral("linkNotifications"), on);
}

void LinkHub::alert(const QString &text)
{
    // The callback gets the text even when notifications are switched off; that setting covers
    // just the tray message.
    if (alerted)
        alerted(text);
    if (notifyTray && tray && tray->isVisible() && QSystemTrayIcon::supportsMessages())
        tray->showMessage(QStringLiteral("QuilBex"), text, QSystemTrayIcon::Warning, 9000);
}

bool LinkHub::startup() const
{
    return Autostart::enabled();
}

// Returns whether the change took hold; on false the dialog reads the state again.
bool LinkHub::startup(bool on)
{
    return Autostart::setEnabled(on);
}
