/*
 * Starts the main window, lays out its pages and governs when it may close. The constructor
 * restores the saved state from the profile folder, then build() turns that state into a page: the
 * header plus either the start page or the dashboard. Code that switches pages or language changes
 * the state first and calls build() afterwards, as leaveDemo() and language() do. Widget pointers
 * are null when the current page lacks the widget, so methods that touch widgets test them first.
 * controls() and fitDashboard() then adjust the existing page to running work, the selection and
 * the window height.
 */
#include "window.h"

#include "firmware.h"
#include "linkhub.h"
#include "remotefarm.h"
#include "telemetryread.h"
#include "visuals.h"
#include "vpnroute.h"
#include "wattcommand.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QStyle>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTableWidget>
#include <QTextCodec>
#include <QVBoxLayout>

namespace {

// The argument that follows option, or empty when the option is absent or last.
QString optionValue(const QString &option)
{
    // Only an exact, separate argument matches, so "--targets=list" is not found. With the
    // arguments {"app", "--targets"}, at is 1 and at + 1 equals the size 2, so the result is empty
    // rather than a read past the end.
    const QStringList arguments = QCoreApplication::arguments();
    const int at = arguments.indexOf(option);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
}

} // namespace

// Restores the state first and builds the page last, because build() and header() read the
// language, needSetup and hub. A null visit means the ordinary window; otherwise it is the event
// loop that closeEvent() ends.
Window::Window(const QString &profile, QEventLoop *visit, Choices networks)
    : QMainWindow(nullptr)
    , profileDir(profile)
    , settings(profile + QStringLiteral("/farm.ini"), QSettings::IniFormat)
    , vault(profile)
    , visitLoop(visit)
    , choices(networks)
{
    // The workers are reached only through these pointers, so tests can replace them. The
    // remote-site workers are set here as they join the program.
    readDevice = &Telemetry::read;
    inspectRoute = &VpnRoute::inspect;
    readRemote = &RemoteFarm::read;
    applyRemote = &RemoteFarm::apply;
    reduceWatts = &WattCommand::reduce;
    checkFirmware = &Firmware::check;

    QDir().mkpath(profileDir);
    // The codec has to be set before the first value is read or written, or non-ASCII text in the
    // INI file would be misread.
    settings.setIniCodec("UTF-8");
    setStyleSheet(UiKit::theme());
    setWindowIcon(QIcon(UiKit::logo(256)));
    setWindowTitle(QStringLiteral("QuilBex   ·   1.4.1"));
    pool.setMaxThreadCount(24);

    needSetup = !settings.value(QStringLiteral("setup"), false).toBool();
    // A failed load does not stop the start: the window stays usable for viewing, and the flag
    // leads to the message queued at the end of the constructor and makes backgroundReady() false.
    vaultLocked = !vault.load();
    viewOnly = settings.value(QStringLiteral("viewOnly"), false).toBool();
    // An INI line edited by hand without quotes reads back as a list; it is the same entries.
    const QVariant saved = settings.value(QStringLiteral("targets"));
    targets = saved.type() == QVariant::StringList ? saved.toStringList().join(QLatin1Char(','))
                                                   : saved.toString();

    // The command line can supply the address list only before setup is done and never in a site
    // visit. A list that yields no address leaves the saved one in place, and an accepted one is
    // held in memory here, not written to the settings.
    if (!visitLoop && needSetup) {
        const QString list = optionValue(QStringLiteral("--targets"));
        if (!Farm::targets(list).isEmpty())
            targets = list;
    }

    russian = settings.value(QStringLiteral("lang"), QStringLiteral("ru")).toString() == QLatin1String("ru");
    loadEnergy();

    // The load comes first in the condition so that it runs in English too: language() later
    // installs this translator without loading it again.
    if (translator.load(QCoreApplication::applicationDirPath() + QStringLiteral("/translations/qtbase_ru.qm"))
        && russian)
        QCoreApplication::installTranslator(&translator);

    setMinimumSize(890, 570);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        resize(startSize(screen->availableGeometry()));

    // Single-shot, so each timeout needs a new start. An interval of 0 stands for monitoring
    // switched off, which is how controls() reads it.
    monitor.setSingleShot(true);
    monitor.setInterval(0);
    connect(&monitor, &QTimer::timeout, this, [this] { monitorTick(); });
    ledTimer.setSingleShot(true);
    connect(&ledTimer, &QTimer::timeout, this, [this] { stopLed(); });

    // Must come before build(), since header() offers the remote farm button only when a hub
    // exists. A site visit keeps the null pointer.
    if (!visitLoop)
        hub = new LinkHub(*this);

    build();

    // The address must be in the list and have a stored brand, otherwise the option is ignored.
    // The zero timer delays the call until the event loop runs, after the constructor has
    // finished.
    if (!visitLoop && !needSetup) {
        const QString ip = optionValue(QStringLiteral("--inspect"));
        if (Farm::targets(targets).contains(ip)
            && settings.contains(QStringLiteral("inventory/") + ip + QStringLiteral("/brand")))
            QTimer::singleShot(0, this, [this, ip] { inspectOne(ip); });
    }

    // tell() is modal, so it is queued: called directly, it would hold up the constructor before
    // the window could be shown.
    if (vaultLocked) {
        QTimer::singleShot(0, this, [this] {
            tell(pick("Could not unlock saved credentials. Viewing is still available. Open Access to replace them.",
                      "Не удалось открыть сохранённые пароли. Доступен просмотр. Для замены данных откройте «Доступ»."),
                 true);
        });
    }
}

Window::~Window()
{
    // The hub was given a reference to this window, so it goes first, while the members are still
    // alive. After that the destructor blocks until every pool task has returned.
    delete hub;
    hub = nullptr;
    pool.waitForDone();
    QCoreApplication::removeTranslator(&translator);
}

QSize Window::startSize(const QRect &available)
{
    // Leaves 56 pixels of width and 68 of height free, caps the result at 1520 x 900, then raises
    // it to the minimum size. An area of 1366 x 728 gives 1310 x 660; 900 x 600 gives 844 x 532,
    // which becomes 890 x 570.
    return QSize(qMin(available.width() - 56, 1520), qMin(available.height() - 68, 900)).expandedTo(QSize(890, 570));
}

bool Window::startsMaximised(const QRect &available)
{
    // In the inclusive coordinates of QRect: bottom - top is the height less one.
    return available.bottom() - available.top() <= 768;
}

QString Window::pick(const char *en, const char *ru) const
{
    // The choice is made at the moment of the call, so texts already placed in widgets stay in the
    // old language until build() creates them again.
    return QString::fromUtf8(russian ? ru : en);
}

void Window::build()
{
    // The old page is often the sender of the signal being handled, for example a language button,
    // so it is hidden and deleted later instead of at once. Its connections to the window are cut
    // first, so that a late signal from a dying widget cannot run a handler. findChildren() does
    // not include the page itself, hence the separate disconnect.
    if (QWidget *old = takeCentralWidget()) {
        old->disconnect(this);
        const QList<QObject *> inside = old->findChildren<QObject *>();
        for (QObject *object : inside)
            object->disconnect(this);
        old->hide();
        old->deleteLater();
    }

    // The old page's widgets are gone once control returns to the event loop: forget them.
    table = nullptr;
    emptyPanel = nullptr;
    passwordButton = nullptr;
    pageLayout = nullptr;
    filterRow = nullptr;
    footerRow = nullptr;
    linkBadge = nullptr;
    heading = nullptr;
    oneDevice = nullptr;
    allDevices = nullptr;
    totals = nullptr;
    status = nullptr;
    emptyText = nullptr;
    rowsLabel = nullptr;
    scanButton = nullptr;
    monitorButton = nullptr;
    actionsButton = nullptr;
    poolsButton = nullptr;
    networkButton = nullptr;
    accessButton = nullptr;
    ledLink = nullptr;
    ruButton = nullptr;
    enButton = nullptr;
    searchBox = nullptr;
    progress = nullptr;
    energyButton = nullptr;
    energyNotice = nullptr;
    userEdit = nullptr;
    passwordEdit = nullptr;
    addressEdit = nullptr;
    rememberBox = nullptr;
    // These lists hold pointers into the old page as well. Without clearing them, fitDashboard()
    // would go through deleted card layouts.
    kpiLayouts.clear();
    tabs.clear();
    kpiValues.clear();
    kpiDetails.clear();

    QVBoxLayout *page = UiKit::stack(0);
    // topBar is not reset above because it is replaced here on every build. header() fills it and
    // therefore has to follow.
    topBar = UiKit::row(10);
    topBar->setContentsMargins(24, 11, 24, 11);
    header();
    page->addWidget(UiKit::box(topBar, QStringLiteral("top")));

    if (needSetup)
        setup(page);
    else
        dashboard(page);

    setCentralWidget(UiKit::box(page, QStringLiteral("base")));
    // Rebuilding does not resize the window, so no resize event would apply the compact or normal
    // margins to the new page.
    if (table && pageLayout && footerRow)
        fitDashboard();
    // The page is under the window's style sheet only now: size the menu buttons for it.
    controls();
}

void Window::header()
{
    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("bexIcon"));
    // 120 pixels at a device pixel ratio of 3 take up 40 x 40 logical pixels, which keeps the logo
    // sharp on scaled displays.
    QPixmap picture = UiKit::logo(120);
    picture.setDevicePixelRatio(3);
    icon->setPixmap(picture);
    topBar->addWidget(icon);

    auto *brand = new QLabel;
    brand->setObjectName(QStringLiteral("brand"));
    brand->setTextFormat(Qt::RichText);
    brand->setText(QStringLiteral("Quil<span style=\"color:#ff843e\">Bex</span>"));
    brand->setAccessibleName(QStringLiteral("QuilBex"));
    topBar->addWidget(brand);
    topBar->addStretch();

    // Adds the button at the end of the bar, so the order of the calls below is the order on
    // screen, to the right of the stretch.
    const auto nav = [this](const char *en, const char *ru, const char *iconName) {
        QPushButton *button = UiKit::button(pick(en, ru), QString::fromLatin1(iconName), QStringLiteral("nav"));
        topBar->addWidget(button);
        return button;
    };
    // The start page offers the farm link dialog and the site visit from the header.
    if (needSetup && !demo && !visitLoop && hub)
        connect(nav("Remote farm", "Удалённая ферма", "globe"), &QPushButton::clicked, this, [this] { linksDialog(false); });
    if (needSetup && !demo && !visitLoop)
        connect(nav("Site visit", "На выезде", "network"), &QPushButton::clicked, this, [this] { visitSite(); });
    // Ending a visit goes through close(), so closeEvent() can still refuse or postpone it.
    if (visitLoop) {
        connect(nav("End visit", "Завершить выезд", "cross"), &QPushButton::clicked, this, [this] { close(); });
    }
    if (demo) {
        connect(nav("Exit demo", "Выйти из демо", "cross"), &QPushButton::clicked, this, [this] { leaveDemo(); });
    }
    if (!needSetup && !demo) {
        connect(nav("Activity", "Журнал", "logs"), &QPushButton::clicked, this, [this] { history(); });
        accessButton = nav("Access", "Доступ", "key");
        connect(accessButton, &QPushButton::clicked, this, [this] { showAccess(QString()); });
        topBar->addSpacing(8);
    }

    QHBoxLayout *languages = UiKit::row(2);
    languages->setContentsMargins(3, 3, 3, 3);
    const auto languageButton = [this, languages](const char *code, const char *tip, bool forRussian) {
        QPushButton *button = UiKit::button(QString::fromLatin1(code), QString(), QStringLiteral("lang"));
        button->setCheckable(true);
        button->setToolTip(QString::fromUtf8(tip));
        button->setChecked(russian == forRussian);
        // The click has already toggled the button. Checking it again keeps the active language
        // pressed when language() returns early because nothing changes.
        connect(button, &QPushButton::clicked, this, [this, button, forRussian] {
            button->setChecked(true);
            language(forRussian);
        });
        languages->addWidget(button);
        return button;
    };
    ruButton = languageButton("RU", "Русский", true);
    enButton = languageButton("EN", "English", false);
    topBar->addWidget(UiKit::box(languages, QStringLiteral("lang")));
}

void Window::leaveDemo()
{
    // All the state is reset before build(), which picks the start page from needSetup. The demo's
    // devices, search and filter must not carry over to a real farm.
    devices.clear();
    needSetup = true;
    demo = false;
    search.clear();
    filter = 0;
    build();
}

void Window::language(bool toRussian)
{
    if (busy || scanning || toRussian == russian)
        return;
    QString user;
    QString password;
    bool remember = true;
    // The typed values have to be read before build() drops these widgets. The address text goes
    // into targets, which outlives the page; the login and password are held only in local
    // variables and put back into the new fields.
    const bool startPage = needSetup && userEdit && passwordEdit && rememberBox && addressEdit;
    if (startPage) {
        user = userEdit->text();
        password = passwordEdit->text();
        remember = rememberBox->isChecked();
        targets = addressEdit->toPlainText();
    }
    russian = toRussian;
    settings.setValue(QStringLiteral("lang"), russian ? QStringLiteral("ru") : QStringLiteral("en"));
    // The translator is switched before build() so that the new widgets already find Qt's own
    // texts in the chosen language.
    if (russian)
        QCoreApplication::installTranslator(&translator);
    else
        QCoreApplication::removeTranslator(&translator);
    build();
    if (startPage && userEdit && passwordEdit && rememberBox) {
        userEdit->setText(user);
        passwordEdit->setText(password);
        rememberBox->setChecked(remember);
    }
}

bool Window::backgroundReady() const
{
    return hub && hub->active() && !vaultLocked;
}

void Window::startBackground()
{
    if (backgroundReady())
        hub->minimize();
}

void Window::closeEvent(QCloseEvent *event)
{
    // Closing is refused outright while work is running, and the reason appears in the status line
    // if the page has one.
    if (busy || scanning || setupRuns > 0) {
        event->ignore();
        if (status)
            status->setText(pick("Wait for the operation to finish or stop the scan.",
                                 "Дождитесь завершения операции или остановите поиск."));
        return;
    }
    // A miner's LED is still being located: this close is cancelled, the wish to close is
    // remembered in closeAfterLed and the stop is started. Until ledTarget is cleared, another
    // attempt to close ends up here again.
    if (!ledTarget.ip.isEmpty()) {
        event->ignore();
        closeAfterLed = true;
        stopLed();
        return;
    }
    settings.sync();
    event->accept();
    // Hiding the window does not end the visit's own event loop; without quit(), the code waiting
    // on that loop would not continue.
    if (visitLoop)
        visitLoop->quit();
}

void Window::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    fitDashboard();
    // The footer's status link is elided to the window's width.
    energyFooter();
}

namespace {

// Widens a menu button for the longest of the texts it shows, with its icon: its label is
// centred in the whole button, so it needs the menu arrow's width on both sides.
void fitMenuButton(QPushButton *button, const QStringList &texts)
{
    const QString shown = button->text();
    const int arrow = button->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, button);
    // Starts from the present minimum, so the button can grow but never shrink over repeated
    // calls. With a minimum of 110, a size hint of 90 and an arrow of 12, the width stays 110; a
    // hint of 105 raises it to 117.
    int width = button->minimumWidth();
    for (const QString &text : texts) {
        button->setText(text);
        width = qMax(width, button->sizeHint().width() + arrow);
    }
    // The texts were set only to measure them, so the label shown before is put back.
    button->setText(shown);
    button->setMinimumWidth(width);
}

} // namespace

// Works out every state afresh from the flags, so it can be called after any change; run() calls
// it both when it sets busy and when it clears it. It does nothing on a page without a table.
void Window::controls()
{
    if (!table)
        return;
    const bool idle = !busy && !scanning;
    const bool led = !ledTarget.ip.isEmpty();
    const int selected = table->selectionModel() ? table->selectionModel()->selectedRows().size() : 0;

    if (energyButton)
        energyButton->setEnabled(idle && !led);
    if (energyNotice)
        energyNotice->setEnabled(idle && !led);
    if (passwordButton)
        passwordButton->setEnabled(idle && !led);
    if (rowsLabel) {
        rowsLabel->setText(selected == 0 ? pick("Rows %1", "Строк %1").arg(table->rowCount())
                                         : pick("Selected %1", "Выбрано %1").arg(selected));
    }
    // Stays enabled during a scan because the same button stops it, and goes grey once the stop
    // has been requested.
    if (scanButton)
        scanButton->setEnabled(!led && !busy && !demo && (!scanning || !stopRequested));
    if (networkButton) {
        networkButton->setEnabled(idle && !demo && !led);
        fitMenuButton(networkButton, {networkButton->text()});
    }
    if (monitorButton)
        monitorButton->setEnabled(idle && !demo && !led);
    if (oneDevice)
        oneDevice->setEnabled(idle && !demo && !led);
    if (monitorButton) {
        // Wide enough for every text it shows: each period.
        QStringList texts{pick("Monitor", "Мониторинг")};
        for (int seconds : {30, 60, 300})
            texts << pick("Every %1 s", "Каждые %1 с").arg(seconds);
        fitMenuButton(monitorButton, texts);
        // The timer holds milliseconds: 60000 / 1000 shows "Every 60 s". Dividing by monitorUnit
        // keeps the text right when that unit is shortened.
        const int interval = monitor.interval();
        monitorButton->setText(interval <= 0 ? pick("Monitor", "Мониторинг")
                                             : pick("Every %1 s", "Каждые %1 с").arg(interval / monitorUnit));
    }
    if (poolsButton) {
        poolsButton->setEnabled(selected > 0 && idle && !demo && !led);
        poolsButton->setToolTip(pick("Select one or more devices", "Выберите один или несколько ASIC"));
    }
    // Unlike the pools button, this one stays available in demo mode and while an LED is being
    // located.
    if (actionsButton)
        actionsButton->setEnabled(selected > 0 && idle);
    if (ruButton)
        ruButton->setEnabled(idle);
    if (enButton)
        enButton->setEnabled(idle);
    if (accessButton && !demo)
        accessButton->setEnabled(idle);
    if (ledLink) {
        ledLink->setEnabled(idle);
        ledLink->setVisible(led);
        ledLink->setText(pick("Stop LED • ", "Остановить LED • ") + ledTarget.ip);
    }
}

void Window::fitDashboard()
{
    if (!table || !pageLayout || !footerRow)
        return;
    const int h = height();
    // A height of 769 is compact and 770 is normal. Both cases set every margin again, so the
    // layout also returns to normal when the window grows.
    const bool compact = h <= 769;
    if (topBar)
        topBar->setContentsMargins(24, compact ? 6 : 11, 24, compact ? 6 : 11);
    pageLayout->setSpacing(compact ? 7 : 14);
    if (compact)
        pageLayout->setContentsMargins(22, 8, 22, 7);
    else
        pageLayout->setContentsMargins(22, 18, 22, 16);
    for (QVBoxLayout *card : qAsConst(kpiLayouts)) {
        if (compact)
            card->setContentsMargins(15, 4, 15, 5);
        else
            card->setContentsMargins(15, 12, 15, 12);
        card->setSpacing(compact ? 0 : 3);
    }
    if (filterRow)
        filterRow->setContentsMargins(12, compact ? 5 : 11, 12, compact ? 5 : 11);
    footerRow->setContentsMargins(16, compact ? 3 : 7, 16, compact ? 3 : 7);
    // Three row heights: a window 760 pixels high gets rows of 30, one of 800 gets 37 and one of
    // 900 gets 39.
    table->verticalHeader()->setDefaultSectionSize(compact ? 30 : h < 830 ? 37 : 39);
}
