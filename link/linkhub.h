#pragma once

#include "core.h"
#include "linkcommands.h"
#include "linkwire.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>

class QSystemTrayIcon;
class Window;

// The farm link of this PC: shares the farm with one operator PC (the site side) or watches
// up to twelve farms of other PCs (the operator side), through a relay that only forwards
// sealed frames. Created by the main window, whose child it becomes, and deleted by it first.
//
// A pairing starts with a one-time invitation on the site (offer) that the operator PC joins
// with its code (join); both PCs agree a link key over the relay (X25519), the operator PC
// shows an 8-digit code that the owner types on the site (confirm), and both keep the link in
// a protected key file under "links/" of the profile folder, restored at the next start.
//
// Everything lives on the GUI thread; relay exchanges run on a pool of their own and get
// copies of what they need, including the link's alive flag, the only value another thread
// reads. Every deadline is in milliseconds of the hub's own clock (now()).
class LinkHub : public QObject {
public:
    using Transport = LinkWire::Result (*)(const QString &origin, const QByteArray &secret, bool site,
                                           const QJsonObject &message);
    using Executor = QJsonObject (*)(const LinkCommands::Request &request);

    // One link or pairing, always held by a shared pointer.
    struct Channel {
        QString id;
        QString name;
        QString url;
        QString error; // text of the last failed exchange, cleared by the next success
        bool host = false; // this PC is the site of the link
        bool control = false;
        bool paired = false; // sync messages flow under key
        bool busy = false;   // an exchange runs
        bool seen = false;   // the peer echoed a live challenge at least once
        qint64 created = 0;
        qint64 nextPush = 0;
        qint64 liveUntil = 0;
        qint64 stamp = 0; // Unix seconds of the readings last published or accepted
        qint64 requestAt = 0;
        QByteArray invite;
        QByteArray privateKey;
        QByteArray publicKey;
        QByteArray key;
        int mismatches = 0;
        QVector<Device> scope;
        QVector<Device> readings;
        QString echo;
        QString ticket;
        QString result;
        QString revision;
        QString acked;
        QMap<QString, qint64> challenges;
        QMap<QString, qint64> tickets;
        QString challenge;
        QJsonObject data;
        QJsonObject request;
        QJsonObject answer;
        QStringList handled;
        std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
        QSet<QString> problems;
        bool freshNoted = false;

        ~Channel();
    };
    using Link = std::shared_ptr<Channel>;

    // One paired farm as the dialog and the viewer show it.
    struct Farm {
        QString id;
        QString name;
        QString url;
        QString status;
        bool online = false;
        bool control = false;
        bool waiting = false;
        QJsonObject data;
    };

    explicit LinkHub(Window &window);
    ~LinkHub() override;

    // Pairing. Each returns false with the reason, where the user needs one, in notice.
    bool offer(const QString &origin, const QString &name, bool allowControl, const QVector<Device> &devices);
    bool join(const QString &origin, const QString &code);
    bool confirm(const QString &pin);
    void cancel();
    // The channel is alive and is the site, the pending pairing or the farm under its id.
    bool known(const Link &channel) const;

    // The sync cycle, driven by the 500 ms timer.
    void tick();
    void push(const Link &channel);
    QJsonObject message(const Link &channel);
    void receive(const Link &channel, const LinkWire::Result &result);
    // Operator side: queues a control request for one online miner of a watched farm; false,
    // with nothing changed, unless the farm is fresh, grants control, holds a ticket, has no
    // request waiting and its last exchange succeeded, and exactly one online miner has that MAC.
    bool send(const QString &farmId, const QString &target, const QJsonObject &action);

    // Site side: one refresh of the shared miners' readings (the window's recent scan, or
    // reads of their own on the worker pool), and their publication on a link.
    void readFarm();
    void updateSite(const Link &channel, const QVector<Device> &readings, qint64 stamp);
    // The shared miners, one "IP    model    MAC" line each.
    QString scopeText() const;
    // Site side: takes in the operator's request, answering a refusal at once or starting
    // the command on the worker pool.
    void command(const Link &channel, const QJsonObject &request);

    // What may be shared and who may control it.
    QVector<Device> candidates() const;
    bool canGrant() const;
    bool permitted() const;
    // One event line (window language, newest first, 20 kept) and one activity log line.
    void record(const QString &ru, const QString &en);

    // Key files, release and revocation.
    bool save(const Link &channel);
    void load();
    void release(const Link &channel);
    bool revoke(const QString &id);
    bool downgrade();

    // Read-only queries for the dialog, the badge and the background start.
    bool hosting() const;
    bool active() const;
    bool inviting() const;
    bool offering() const;
    bool awaitingPin() const;
    bool controlAllowed() const;
    int secondsLeft() const;
    QString inviteCode() const;
    QString pin() const;
    QString inviteName() const;
    QString siteName() const;
    QString tr2(const char *ru, const char *en) const;
    bool fresh(const Link &channel) const;
    QString status(const Link &channel) const;
    QString siteStatus() const;
    QString inviteStatus() const;
    QVector<Farm> farms() const;

    // The notification area.
    void showTray();
    void wake();
    // With a link active: show the tray icon and hide the window, or minimise the window
    // where the desktop has no notification area. Without links: nothing.
    void minimize();
    bool notifications() const;
    void setNotifications(bool on);
    void alert(const QString &text);
    // Start at sign-in: whether this program's autostart entry starts it in the background,
    // and switching it (false, changing nothing, while another program's entry holds the name;
    // else whether the entry now reads back as asked).
    bool startup() const;
    bool startup(bool on);

    // The hub clock in milliseconds and the Unix time in seconds (and in milliseconds, whole
    // seconds while secondsSource is set); clockSource and secondsSource, when set, stand in
    // for them (tests).
    qint64 now() const;
    qint64 unixNow() const;
    qint64 unixNowMs() const;

    QString notice;
    QString newFarm;
    Window &window;
    Link pending;
    Link site;
    QMap<QString, Link> watched;
    QThreadPool exchanges;
    QThreadPool workers;
    QTimer timer;
    QElapsedTimer clock;
    QSystemTrayIcon *tray = nullptr;
    qint64 nextRead = 0;
    int reads = 0;
    bool commandRunning = false;
    bool notifyTray = true;
    QStringList events;
    Transport transport = nullptr;
    Executor executor = nullptr;
    std::function<qint64()> clockSource;
    std::function<qint64()> secondsSource;
    // Called with every alert text, whether a balloon shows it or not (tests, tools).
    std::function<void(const QString &)> alerted;
    // Called when a remote command has ended, with its label and cleaned outcome (tools).
    std::function<void(const QString &label, bool ok, const QString &ru, const QString &en)> commanded;

private:
    void agree(const Link &channel, const QJsonObject &message);
    bool finishJoin(const Link &channel, const QJsonObject &message);
    // Operator side: the readings a site message carries, and the answer to the waiting request.
    void accept(const Link &channel, const QJsonObject &message);
    void answered(const Link &channel, const QJsonObject &answer);
    QString keyFile(const QString &id) const;
};
