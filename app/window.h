#pragma once

#include "core.h"
#include "energyhistory.h"
#include "energyplan.h"
#include "minerlocator.h"
#include "vault.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QLabel>
#include <QMainWindow>
#include <QMap>
#include <QPoint>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QTranslator>
#include <QVector>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>
#include <type_traits>
#include <utility>

class LanPicker;
class LinkHub;
class QCheckBox;
class QEventLoop;
class QFrame;
class QHBoxLayout;
class QJsonArray;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSystemTrayIcon;
class QTableWidget;
class QVBoxLayout;

namespace LocalNet {
struct Choice;
}
namespace VpnRoute {
struct Path;
}
namespace Pools {
struct Entry;
struct LogEvent;
struct LogResult;
struct Target;
}
namespace Activation {
struct Result;
enum Mode : int;
}
namespace Features {
struct Status;
}
namespace Firmware {
struct Target;
struct Result;
}
namespace RemoteFarm {
struct Target;
struct Snapshot;
}

// The program's main window and the owner of nearly all of its state: the settings file,
// the credential store, the devices of the last scan, the thread pool all network work runs
// on, the timers, the power-limit automation state, the farm link and the workers it calls.
// Every page is rebuilt from this state by build(). A site-visit session is another Window
// on a temporary profile with an event loop of its own and no farm link.
//
// Everything here lives on the GUI thread. Pool tasks get copies of what they need and hand
// their results back through future watchers.
class Window : public QMainWindow {
public:
    using Choices = QVector<LocalNet::Choice> (*)();
    using ReadDevice = Device (*)(const QString &ip, const Login &login, const Login &web,
                                  const QMap<QString, Login> &profiles, const QString &mac,
                                  const QString &brand);
    using ReduceWatts = int (*)(const Device &device, const Login &api, int watts, int reference);
    using InspectRoute = VpnRoute::Path (*)(const QString &ip);
    using ReadRemote = RemoteFarm::Snapshot (*)(const RemoteFarm::Target &target);
    using ApplyRemote = int (*)(const RemoteFarm::Target &target, const RemoteFarm::Snapshot &before,
                                const QVector<Pools::Entry> &entries);
    using Activate = Activation::Result (*)(const Device &device, const Login &login, const QString &newPassword,
                                            Activation::Mode mode, const QByteArray &layout);
    using Capability = Features::Status (*)(const Device &device, const Login &web, const Login &api);
    using CheckFirmware = std::function<Firmware::Result(const Firmware::Target &target, bool russian)>;

    Window(const QString &profile, QEventLoop *visit, Choices networks);
    ~Window() override;

    // Replaces the central widget by the header and the page the state asks for.
    void build();
    // Switches the interface language, keeping what the user typed on the start page.
    void language(bool toRussian);
    // The first size for the primary screen's available area (never below the minimum size).
    static QSize startSize(const QRect &available);
    // Start-up shows the window maximised when the available area is under 770 pixels high.
    static bool startsMaximised(const QRect &available);

    // The program may start in the notification area: a farm link is active and the
    // credentials opened.
    bool backgroundReady() const;
    void startBackground();

    // Messages (modal): long texts go into a scrolling dialog, owned by owner (the window when
    // null).
    void tell(QString text, bool error, QWidget *owner = nullptr);
    // A question answered with "Confirm" or "Cancel" (the default), owned by owner (the window
    // when null).
    bool confirm(const QString &title, const QString &text, QWidget *owner = nullptr);
    // One activity entry in both languages, newest first, 150 kept; the settings file is
    // written out unless the caller writes it itself right after (the end of a scan).
    void log(QString ru, QString en, bool writeOut = true);
    void history();

    // Enables the dashboard's controls by the window's state and the selection.
    void controls();
    // Normal or compact margins and row heights by the window's height.
    void fitDashboard();

    // Runs one user operation on the pool: refused while busy, scanning or in demo mode;
    // shows the title, and on the GUI thread clears busy, shows "Ready" and calls done with
    // the task's result.
    template <typename Task, typename Done>
    void run(const QString &title, Task task, Done done);

    // Ends an LED location (a pending stop runs once the operation or scan ends).
    void stopLed();
    // Reads the power-limit settings.
    void loadEnergy();
    // Single-device mode for one saved target address.
    void inspectOne(const QString &ip);

    // The start page and the dashboard built into the page layout.
    void setup(QVBoxLayout *page);
    void dashboard(QVBoxLayout *page);
    // The start page's way on: the login stored (withLogin) or view only, the list saved,
    // the dashboard shown and the first scan started. Refused with a message for a changed
    // network, a list without addresses or a missing login; nothing is stored then.
    void connectFarm(LanPicker *picker, bool withLogin);
    // The demo farm, with the typed list kept in memory for the way back.
    void exploreDemo();
    // A whole site visit: a temporary farm in a second, application-modal window with its
    // own event loop; returns when it has closed and its folder is gone.
    void visitSite();
    // Stores a new address list, leaving single-device mode; ignored without an address.
    void selectNetwork(const QString &text);

    // The scan: reads every address of the farm (or the list given) with up to 24 reads in
    // flight and replaces the device list when the last one has returned.
    void scanStart(const QStringList &list);
    bool validRange(const QString &text);
    void dispatch();
    void complete();
    // The Scan button while scanning: nothing more starts, the reads in flight finish.
    void stopScan();
    // Monitoring: a scan every seconds after the previous one ended; 0 turns it off.
    void setMonitor(int seconds);
    void monitorTick();
    void allMiners();

    // The dashboard brought up to date from devices and the window's state.
    void refresh(bool keepSelection);
    // What one table row shows; the CSV export and the dialogs read devices the same way.
    QStringList headers() const;
    QStringList cells(const Device &device, int number) const;
    QString state(const Device &device) const;
    QString note(const Device &device) const;
    QString displayModel(const Device &device) const;
    QVector<Device> selected() const;
    void exportCsv();
    // One board sample per scan under the MAC; slow boards and vendor events as texts.
    void recordSample(const Device &device);
    QString boardSummary(const Device &device) const;
    // The status line while nothing runs: the last scan's outcome with its web-access summary,
    // in the current language.
    QString idleStatus() const;
    QString describeLog(const Pools::LogEvent &event) const;
    // The board table of a reading with its notes and the way to its saved samples.
    QFrame *boardOverview(const Device &device);
    // The saved samples of one miner in a dialog over owner.
    void sampleHistory(QWidget *owner, const QString &title, const Device &device, const QJsonArray &samples);

    // The gate every device operation passes before it asks the user anything: nothing in
    // demo mode, while busy or scanning; otherwise a warning or the access profiles for the
    // first device that cannot be controlled. apiProfile looks up a WhatsMiner's API login.
    bool allowed(const QVector<Device> &list, bool apiProfile);
    // The miner and its web login for the pool, reboot and log operations.
    Pools::Target target(const Device &device) const;
    // An online reading of another miner than the one the address list holds for its address
    // (another MAC or brand): shown, never controlled, until the user accepts it.
    bool replaced(const Device &device) const;
    // Takes such a reading into the address list after a question, and scans the farm again;
    // nothing is sent to the miner.
    void acceptMiner(Device device);

    // Device dialogs the dashboard opens.
    void actions(const QPoint &at);
    // A miner's work mode: the modes it offers in a popup, a confirmation, the change and a
    // rescan when the miner took it.
    void chooseMode(Device device);
    // The text of a work-mode result code.
    QString powerError(int error) const;
    // The texts of a pool, reboot or log result and of an LED result.
    QString poolError(int code) const;
    QString ledError(int code) const;
    // LED location of one miner, stopped by stopLed, after ledInterval or at the window's close.
    void locate(Device device);
    // Reboots the selected miners one after another, stopping at the first failure.
    void reboot(QVector<Device> selection);
    void editPower(Device device);
    // One miner's diagnostics from its last reading; after closing, the follow-up the user
    // chose (error history, firmware comparison or password change) with the same reading.
    void detail(Device device);
    // A WhatsMiner's recent vendor events and link losses from its system log, after the
    // miner is read again and found to be the one shown.
    void minerHistory(Device device);
    // The installed firmware against the vendor's catalog, with the local image check.
    void firmwareDialog(Device device);
    void editNote(Device device);
    void pools(QVector<Device> devices);
    void showNetwork();
    // The access profiles, opened on the profile key given.
    void showAccess(const QString &key);
    // The full-control wizard for one WhatsMiner: checks its web login, then changes the web
    // password and/or switches API writes on, or keeps the verified login as its "MAC/" profile.
    void controlSetup(Device device, Activate activate, Capability capability, const Activation::Result &precheck,
                      bool passwordOnly);
    // The user text of an activation result code; empty for 0 and unknown codes.
    QString activationErrorText(int error) const;
    // The empty table's chooser of saved WhatsMiners for a password change without a scan.
    void changePasswordFromList();
    // What one miner allows, with a notice on top (a modal view).
    void availableFeatures(Device device, const QString &title, const QString &text, Capability capability,
                           Activate activate);
    // Stores the control password of one API v3 WhatsMiner with writes on as its "API/"
    // profile; nothing is sent to the miner. True when a password was stored.
    bool commandPassword(const Device &device, QWidget *parent);
    // Records one capability check in the device rows of that miner and the web-access cache.
    void rememberFeatures(const Device &device, const Features::Status &check);
    // What the stored logins allow on the selected miners, without writing: one miner opens
    // availableFeatures, several are read in one operation and summed up in one message.
    void checkAccess(QVector<Device> selection);

    // The power-limit automation: one step after every completed whole-farm scan, the limit
    // in force now, the scanned devices as the plan sees them, and the way off (restore puts
    // back the monitoring interval in force when it was enabled).
    void energyPoll(qint64 seconds);
    int currentLimit() const;
    QVector<EnergyPlan::Meter> meters() const;
    void disableEnergy(bool restore);
    // The automation's clock, the age of the last scan (ms) and the local time: from clock
    // below when set, else from energyClock, scanClock and the system clock.
    qint64 energySeconds() const;
    qint64 scanAge() const;
    QDateTime localNow() const;
    // Hooks of the energy features called by the scan and the dashboard.
    void energyAlerts();
    void energyAlert(const QString &text);
    void energyFooter();
    // The farm power dialog; from the footer's status link it may open on the Efficiency tab.
    void energyDialog(bool fromNotice = false);

    // Stand-ins for the power limit's time sources; tests set them.
    struct Clock {
        std::function<qint64()> energySeconds;
        std::function<qint64()> scanAge;
        std::function<QDateTime()> local;
    };

    // The remote farm dialog for one Antminer S19 at another site (a VPN route or the owner's
    // phone); refused while the power limit runs, pauses monitoring while it is open.
    void remoteFarm();
    // The review of a remote pool change over owner: true when the user applies it.
    bool reviewRemote(QWidget *owner, const QString &identity, const QString &changes);
    // The text of a remote-site result code; empty for an unknown code.
    QString remoteError(int code) const;
    QWidget *remoteGuide();

    // The remote farm dialog (modal): the paired farms, pairing with a new one, sharing this
    // farm; with share it opens on sharing. Nothing without a hub or in demo mode.
    void linksDialog(bool share);

    // Brings the header's farm-link badge up to date with the hub's links.
    void showLinkBadge();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

public:
    LinkHub *hub = nullptr;
    QPushButton *linkBadge = nullptr;
    QString profileDir;
    QSettings settings;
    Vault vault;
    QEventLoop *visitLoop = nullptr;
    Choices choices = nullptr;
    QTranslator translator;
    bool russian = true;
    bool needSetup = true;
    bool demo = false;
    bool busy = false;
    bool scanning = false;
    bool vaultLocked = false;
    bool ledStopPending = false;
    bool closeAfterLed = false;
    bool viewOnly = false;
    int setupRuns = 0; // full-control wizard runs in flight; the window does not close meanwhile
    QString targets;
    QString search;
    QString singleIp;
    int filter = 0;
    int sortColumn = 2;
    bool sortAscending = true;
    QVector<Device> devices;
    QMap<QString, Device::Access> accessCache;
    bool stopRequested = false;
    QStringList scanList;
    QVector<Device> scanResults;
    int scanDone = 0;
    int scanNext = 0;
    int scanInFlight = 0;
    QThreadPool pool;
    QTimer monitor;
    int monitorUnit = 1000; // milliseconds per second of the monitoring period; tests shorten it
    QTimer ledTimer;
    int ledInterval = 180000; // milliseconds an LED location lasts; tests shorten it
    MinerLocator::Target ledTarget;
    Device ledDevice;
    QTableWidget *table = nullptr;
    QFrame *emptyPanel = nullptr;
    QPushButton *passwordButton = nullptr;
    QVBoxLayout *pageLayout = nullptr;
    QVector<QVBoxLayout *> kpiLayouts;
    QHBoxLayout *topBar = nullptr;
    QHBoxLayout *filterRow = nullptr;
    QHBoxLayout *footerRow = nullptr;
    QLabel *heading = nullptr;
    QAction *oneDevice = nullptr;
    QAction *allDevices = nullptr;
    QLabel *totals = nullptr;
    QLabel *status = nullptr;
    QLabel *emptyText = nullptr;
    QLabel *rowsLabel = nullptr;
    QPushButton *scanButton = nullptr;
    QPushButton *monitorButton = nullptr;
    QPushButton *actionsButton = nullptr;
    QPushButton *poolsButton = nullptr;
    QPushButton *networkButton = nullptr;
    QPushButton *accessButton = nullptr;
    QPushButton *ledLink = nullptr;
    QPushButton *ruButton = nullptr;
    QPushButton *enButton = nullptr;
    QLineEdit *searchBox = nullptr;
    QProgressBar *progress = nullptr;
    QVector<QPushButton *> tabs;
    QVector<QLabel *> kpiValues;
    QVector<QLabel *> kpiDetails;
    QDateTime lastScan;
    bool lastScanStopped = false;
    QElapsedTimer scanClock;
    QElapsedTimer energyClock;
    EnergyPlan::Session energy;
    Clock clock;
    int energyState = 0;
    int savedInterval = 0;
    int dayWatts = 0;
    int nightWatts = 0;
    EnergyHistory::Rates rates;
    QString energyStatus;
    QPushButton *energyButton = nullptr;
    QPushButton *energyNotice = nullptr;
    QSystemTrayIcon *tray = nullptr;
    QSet<QString> alertKeys;
    bool energyNotify = false;
    int alertCount = 0;
    ReduceWatts reduceWatts = nullptr;
    ReadDevice readDevice = nullptr;
    InspectRoute inspectRoute = nullptr;
    ReadRemote readRemote = nullptr;
    CheckFirmware checkFirmware; // the vendor catalog check (Firmware::check unless tests set it)
    ApplyRemote applyRemote = nullptr;
    QLineEdit *userEdit = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QPlainTextEdit *addressEdit = nullptr;
    QCheckBox *rememberBox = nullptr;

private:
    void header();
    // One power-limit step on the miner of a reduce step, and its result.
    void reducePower(const EnergyPlan::Step &step);
    // An activity-log entry in both languages and a power alert in the window's language.
    void announce(const QString &en, const QString &ru);
    void leaveDemo();
    // The insight dialogs behind detail, minerHistory and firmwareDialog.
    QStringList diagnosisLines(const Device &device) const;
    QString eventText(const MinerHealth::Event &event) const;
    void errorHistory(const Device &device, const Pools::LogResult &log);
    void firmwareView(const Device &device, const Firmware::Result &result);
    // The SHA-256 of a local image against a published reference, over parent.
    void imageCheck(QWidget *parent);
    // The English or Russian text, by the interface language.
    QString pick(const char *en, const char *ru) const;
};

template <typename Task, typename Done>
void Window::run(const QString &title, Task task, Done done)
{
    if (busy || scanning || demo)
        return;
    busy = true;
    controls();
    if (status)
        status->setText(title);
    using Result = std::invoke_result_t<Task>;
    auto *watcher = new QFutureWatcher<Result>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, done = std::move(done)]() mutable {
        watcher->deleteLater();
        busy = false;
        controls();
        if (status)
            status->setText(russian ? QStringLiteral("Готово") : QStringLiteral("Ready"));
        if constexpr (std::is_void_v<Result>)
            done();
        else
            done(watcher->result());
        if (ledStopPending && !busy && !scanning)
            QTimer::singleShot(0, this, [this] { stopLed(); });
    });
    watcher->setFuture(QtConcurrent::run(&pool, std::move(task)));
}
