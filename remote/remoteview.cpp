// The remote farm dialog: one Antminer S19 at another site, through a VPN route or through
// instructions for its owner's phone. A member of the main window.
#include "window.h"

#include "busydialog.h"
#include "phonepool.h"
#include "poolguide.h"
#include "remotefarm.h"
#include "telemetry.h"
#include "visuals.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVariant>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace {

// Complete style sheet declarations, because showText passes them to setStyleSheet as they are:
// errors, then progress and success, then hints.
const QString errorColour = QStringLiteral("color:#9e3f0b;");
const QString blueColour = QStringLiteral("color:#164bb8;");
const QString hintColour = QStringLiteral("color:#475979;");

// Plain text format matters because some lines carry text that came from the miner, such as its
// model, and markup in it must show as characters. The minimum width of 1 lets a long line wrap
// instead of forcing the dialog wider.
QLabel *textLine(const QString &text, const QString &role)
{
    QLabel *l = UiKit::label(text, role);
    l->setWordWrap(true);
    l->setMinimumWidth(1);
    l->setTextFormat(Qt::PlainText);
    l->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return l;
}

QLineEdit *entryField(const QString &name, const QString &placeholder, bool password)
{
    auto *e = new QLineEdit;
    e->setObjectName(name);
    e->setPlaceholderText(placeholder);
    if (password)
        e->setEchoMode(QLineEdit::Password);
    return e;
}

void showText(QLabel *label, const QString &text, const QString &colour)
{
    label->setStyleSheet(colour);
    label->setText(text);
}

// Code 1 is any value but 0, the one refresh accepts as a checked route, so a session that starts
// or restarts from this path keeps the device fields disabled.
VpnRoute::Path noRoute()
{
    VpnRoute::Path p;
    p.code = 1;
    return p;
}

// Everything one open dialog knows; dropped with the dialog.
struct Session {
    VpnRoute::Path checked = noRoute();
    RemoteFarm::Target target;
    RemoteFarm::Snapshot snapshot;
    // The home farm's addresses and normalised MACs, collected once when the dialog opens. A home
    // address is turned away at the route check, and a home MAC keeps the read button disabled.
    QSet<QString> homeAddresses;
    QSet<QString> homeMacs;
    // Fixed when the dialog opens, and also true while the vault is locked. It blocks reading and
    // writing over the VPN.
    bool viewOnly = false;
    bool monitoring = false;

    // The widget pointers below are borrowed: Qt's parent chain under the dialog owns the widgets,
    // so they are valid just as long as the dialog exists.
    BusyDialog *dialog = nullptr;
    QTabWidget *tabs = nullptr;
    QPushButton *close = nullptr;
    QStackedWidget *stack = nullptr;
    QLineEdit *ip = nullptr;
    QPushButton *checkVpn = nullptr;
    QLabel *route = nullptr;
    QFrame *deviceBox = nullptr;
    QLineEdit *mac = nullptr;
    QLineEdit *user = nullptr;
    QLineEdit *password = nullptr;
    QCheckBox *consent = nullptr;
    QLabel *status = nullptr;
    QPushButton *readPools = nullptr;
    QLabel *identity = nullptr;
    // Index n belongs to snapshot.entries[n] and is shown to the operator as pool n + 1.
    QLineEdit *urls[3] = {};
    QLineEdit *workers[3] = {};
    QLineEdit *passwords[3] = {};
    QLabel *pageStatus = nullptr;
    QPushButton *review = nullptr;
    // Made anew for each read and null between reads, unlike applier, which is created once and
    // serves every write of the dialog.
    QFutureWatcher<RemoteFarm::Snapshot> *reader = nullptr;
    QFutureWatcher<int> *applier = nullptr;

    // The slots as edited: a blank password keeps the one read while the URL stays.
    QVector<Pools::Entry> edited() const
    {
        // Starts from the slots as read, so what the operator leaves alone is carried over.
        // Without a successful read there are no three entries, and the empty list goes back
        // before the fields are touched.
        QVector<Pools::Entry> out = snapshot.entries;
        if (out.size() != 3)
            return out;
        for (int n = 0; n < 3; ++n) {
            out[n].url = urls[n]->text().trimmed();
            out[n].worker = workers[n]->text().trimmed();
            // Passwords are taken untrimmed because a space can be part of one, whereas stray
            // spaces around a URL or worker are dropped.
            if (!passwords[n]->text().isEmpty())
                out[n].password = passwords[n]->text();
        }
        return out;
    }

    // A slot whose address changed keeps no password of the old pool: its field must be filled.
    bool passwordMissing() const
    {
        if (snapshot.entries.size() != 3)
            return false;
        // If a slot was read as pool.a:3333 with a password and its URL becomes pool.b:3333, a
        // blank password field makes this true, since edited would otherwise send the old password
        // to the new pool. Typing the old URL back makes it false again, and so does a slot that
        // was read without a password.
        for (int n = 0; n < 3; ++n) {
            const Pools::Entry &read = snapshot.entries.at(n);
            if (urls[n]->text().trimmed() != read.url.trimmed() && passwords[n]->text().isEmpty()
                && !read.password.isEmpty())
                return true;
        }
        return false;
    }

    // Disabling the tabs keeps the fields as they are while a worker runs, so the answer still
    // belongs to the input on screen and no edit of the address can trigger a reset halfway. Calls
    // must come in pairs, or the dialog stays locked.
    void setBusy(bool on)
    {
        dialog->busy = on;
        tabs->setEnabled(!on);
        close->setEnabled(!on);
        if (on)
            dialog->setCursor(Qt::WaitCursor);
        else
            dialog->unsetCursor();
    }
};

} // namespace

// Builds the dialog, defines the three helpers refresh, reset and slotCheck, connects them to the
// fields and then blocks in exec until the dialog closes. Network work goes to the thread pool,
// and its results come back through future watchers in the dialog's thread.
void Window::remoteFarm()
{
    if (busy || scanning || demo || !ledTarget.ip.isEmpty())
        return;
    // Refused before monitoring is stopped, so the early return has nothing to undo.
    if (!energy.members.isEmpty()) {
        tell(pick("Turn off the automatic power limit for the home farm first.",
                  "Сначала отключите автоматический лимит мощности домашней фермы."),
             true);
        return;
    }
    // Remembered before the stop, because afterwards the timer can no longer tell whether it was
    // running. The end of the method restarts it from this value.
    const bool monitoring = monitor.isActive();
    if (monitoring)
        monitor.stop();

    // Shared because the lambdas below each keep a copy and may run long after the statement that
    // created them. The reference s is for this method alone, where the local pointer keeps the
    // session alive.
    auto session = std::make_shared<Session>();
    Session &s = *session;
    s.monitoring = monitoring;
    s.viewOnly = viewOnly || vaultLocked;
    settings.beginGroup(QStringLiteral("inventory"));
    const QStringList groups = settings.childGroups();
    settings.endGroup();
    for (const QString &address : groups) {
        s.homeAddresses.insert(address);
        s.homeMacs.insert(Telemetry::normalizeMac(
            settings.value(QStringLiteral("inventory/") + address + QStringLiteral("/mac")).toString()));
    }
    // The devices in memory are added to the saved ones, so a miner that is in just one of the two
    // lists still counts as home. Duplicates vanish in the sets.
    for (const Device &d : std::as_const(devices)) {
        s.homeAddresses.insert(d.ip);
        s.homeMacs.insert(Telemetry::normalizeMac(d.mac));
    }
    // A saved miner without a usable MAC adds an empty text here. Left in, it would match the
    // empty MAC field and refresh would claim that it belongs to the home farm.
    s.homeMacs.remove(QString());

    // Lives on the stack and is declared after session, so it is destroyed first and takes its
    // widgets and connections along while the session still exists.
    BusyDialog dialog(this);
    s.dialog = &dialog;
    dialog.setObjectName(QStringLiteral("remoteDialog"));
    dialog.setWindowTitle(pick("Remote farm", "Удалённая ферма"));
    dialog.setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    dialog.setStyleSheet(QStringLiteral(
        "QTabWidget::pane {border:0;border-top:1px solid #d6deeb;background:white;}"
        "QTabBar::tab {background:white;color:#50617e;min-width:170px;padding:9px 10px;border-bottom:3px solid "
        "white;font-weight:600;}"
        "QTabBar::tab:selected {color:#174ad6;border-bottom-color:#2057de;}"
        "QTabBar::tab:hover {background:#f2f6fc;}"));
    QVBoxLayout *layout = UiKit::stack(7);
    layout->setContentsMargins(20, 13, 20, 15);
    dialog.setLayout(layout);

    QHBoxLayout *head = UiKit::row(10);
    auto *globe = new QLabel;
    globe->setPixmap(UiKit::icon(QStringLiteral("globe"), QColor(QStringLiteral("#2356db"))).pixmap(24, 24));
    head->addWidget(globe);
    head->addWidget(UiKit::label(dialog.windowTitle(), QStringLiteral("heading")));
    head->addStretch();
    head->addWidget(UiKit::label(QStringLiteral("Antminer S19"), QStringLiteral("tag")));
    layout->addLayout(head);

    s.tabs = new QTabWidget;
    s.tabs->setObjectName(QStringLiteral("remoteTabs"));
    layout->addWidget(s.tabs, 1);

    QHBoxLayout *foot = UiKit::row(10);
    foot->addWidget(textLine(monitoring ? pick("Home monitoring resumes when you close this window.",
                                           "Домашний мониторинг возобновится после закрытия.")
                                    : pick("Session details are not saved to your profile.",
                                           "Данные сеанса не сохраняются в профиле."),
                         QStringLiteral("muted")),
                    1);
    s.close = UiKit::button(pick("Close", "Закрыть"), QString(), QString());
    foot->addWidget(s.close);
    layout->addLayout(foot);
    connect(s.close, &QPushButton::clicked, &dialog, &QDialog::reject);

    // This tab takes no part in the session: refresh and reset leave it alone, so a message being
    // written there survives a new route check.
    s.tabs->addTab(PhonePool::create(russian, s.tabs), pick("Phone instructions", "Пулы с телефона"));

    // Via VPN, page 0: the route, the device and the consent.
    s.stack = new QStackedWidget;
    s.stack->setObjectName(QStringLiteral("vpnStack"));
    QVBoxLayout *connection = UiKit::stack(9);
    connection->setContentsMargins(6, 12, 6, 3);
    connection->addWidget(textLine(pick("Connect Linux to the site VPN first. The route check runs on this PC without "
                                    "contacting the ASIC.",
                                    "Сначала подключите VPN к сети объекта в Linux. Проверка маршрута выполняется на "
                                    "этом компьютере без обращения к ASIC."),
                               QStringLiteral("text")));
    connection->addWidget(UiKit::label(pick("Miner IP at the site", "IP майнера на объекте"), QStringLiteral("field")));
    QHBoxLayout *addressRow = UiKit::row(10);
    s.ip = entryField(QStringLiteral("remoteIp"), QStringLiteral("192.168.1.50"), false);
    addressRow->addWidget(s.ip, 1);
    s.checkVpn = UiKit::button(pick("Check VPN", "Проверить VPN"), QStringLiteral("network"), QString());
    s.checkVpn->setProperty("checkVpn", true);
    addressRow->addWidget(s.checkVpn);
    connection->addLayout(addressRow);
    s.route = textLine(QString(), QStringLiteral("muted"));
    s.route->setObjectName(QStringLiteral("vpnRoute"));
    connection->addWidget(s.route);
    QVBoxLayout *deviceFields = UiKit::stack(8);
    deviceFields->addWidget(UiKit::label(pick("Miner MAC from the modem’s client list", "MAC майнера из списка клиентов модема"),
                                         QStringLiteral("field")));
    s.mac = entryField(QStringLiteral("remoteMac"), QStringLiteral("02:AB:CD:12:34:56"), false);
    deviceFields->addWidget(s.mac);
    QHBoxLayout *loginRow = UiKit::row(10);
    s.user = entryField(QStringLiteral("remoteUser"), pick("ASIC username", "Логин ASIC"), false);
    s.password = entryField(QStringLiteral("remotePass"), pick("ASIC password", "Пароль ASIC"), true);
    loginRow->addWidget(s.user);
    loginRow->addWidget(s.password);
    deviceFields->addLayout(loginRow);
    s.consent = new QCheckBox(pick("The owner authorized access to this S19", "Владелец разрешил подключение к этому S19"));
    s.consent->setObjectName(QStringLiteral("remoteConsent"));
    deviceFields->addWidget(s.consent);
    // One box around MAC, login and consent lets refresh switch them together, so nothing can be
    // entered there before the address has a checked route.
    s.deviceBox = UiKit::box(deviceFields, QString());
    connection->addWidget(s.deviceBox);
    connection->addStretch();
    s.status = textLine(QString(), QStringLiteral("muted"));
    s.status->setObjectName(QStringLiteral("remoteStatus"));
    connection->addWidget(s.status);
    s.readPools = UiKit::button(pick("Read pools", "Прочитать пулы"), QStringLiteral("server"), QStringLiteral("primary"));
    s.readPools->setProperty("readRemote", true);
    connection->addWidget(s.readPools);
    s.stack->addWidget(UiKit::box(connection, QString()));

    // Via VPN, page 1: the slots read, edited and reviewed.
    QVBoxLayout *poolPage = UiKit::stack(11);
    poolPage->setContentsMargins(6, 12, 6, 3);
    s.identity = textLine(QString(), QStringLiteral("field"));
    s.identity->setObjectName(QStringLiteral("remoteIdentity"));
    poolPage->addWidget(s.identity);
    QHBoxLayout *keepRow = UiKit::row(10);
    keepRow->addWidget(textLine(pick("Leave the password blank to keep the existing pool password.",
                                 "Пустое поле пароля оставит прежний пароль пула."),
                            QStringLiteral("muted")),
                       1);
    keepRow->addWidget(PhonePool::guide(russian, s.stack));
    poolPage->addLayout(keepRow);
    auto *grid = new QGridLayout;
    grid->setSpacing(8);
    grid->addWidget(UiKit::label(pick("Host and port", "Адрес и порт"), QStringLiteral("field")), 0, 1);
    grid->addWidget(UiKit::label(pick("Worker", "Воркер"), QStringLiteral("field")), 0, 2);
    grid->addWidget(UiKit::label(pick("Pool password", "Пароль пула"), QStringLiteral("field")), 0, 3);
    // Row 0 holds the column headings, so slot n goes into row n + 1, and the object names run
    // from vpnUrl1 to vpnUrl3.
    for (int n = 0; n < 3; ++n) {
        const QString number = QString::number(n + 1);
        grid->addWidget(UiKit::label(pick("Pool ", "Пул ") + number, QStringLiteral("field")), n + 1, 0);
        s.urls[n] = entryField(QStringLiteral("vpnUrl") + number, QStringLiteral("stratum+tcp://pool.example.com:3333"), false);
        s.workers[n] = entryField(QStringLiteral("vpnWorker") + number, QStringLiteral("farm.s19"), false);
        s.passwords[n] = entryField(QStringLiteral("vpnPassword") + number, pick("Keep", "Сохранить"), true);
        grid->addWidget(s.urls[n], n + 1, 1);
        grid->addWidget(s.workers[n], n + 1, 2);
        grid->addWidget(s.passwords[n], n + 1, 3);
    }
    // Spare width is shared 5 to 3 to 2, which gives the address column half of it because pool
    // URLs are the longest texts.
    grid->setColumnStretch(1, 5);
    grid->setColumnStretch(2, 3);
    grid->setColumnStretch(3, 2);
    poolPage->addLayout(grid);
    poolPage->addStretch();
    s.pageStatus = textLine(QString(), QStringLiteral("muted"));
    poolPage->addWidget(s.pageStatus);
    QHBoxLayout *actions = UiKit::row(10);
    QPushButton *leave = UiKit::button(pick("Disconnect", "Отключиться"), QString(), QString());
    leave->setProperty("leaveRemote", true);
    actions->addWidget(leave);
    actions->addStretch();
    s.review = UiKit::button(pick("Review changes", "Проверить изменения"), QString(), QStringLiteral("primary"));
    s.review->setProperty("saveRemote", true);
    actions->addWidget(s.review);
    poolPage->addLayout(actions);
    s.stack->addWidget(UiKit::box(poolPage, QString()));
    s.tabs->addTab(s.stack, pick("Via VPN", "Через VPN"));
    s.tabs->addTab(remoteGuide(), pick("Connection guide", "Как подключиться"));

    // In a QDialog, Enter in a line edit presses the default or an auto-default button, which
    // could start a check or close the dialog while the operator types. The loop has to come after
    // all tabs are added, or it would miss their buttons.
    for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    s.applier = new QFutureWatcher<int>(&dialog);

    const auto errorText = [this](int code) { return remoteError(code); };

    // Derives the state of page 0 from the fields and the checked route. It runs after each change
    // of MAC, user, password or consent and at the end of reset, so no other code has to keep the
    // buttons in step.
    const auto refresh = [this, session] {
        Session &t = *session;
        const QString mac = Telemetry::normalizeMac(t.mac->text().trimmed());
        const bool ready = t.checked.code == 0 && !t.viewOnly && t.checked.destination == t.ip->text().trimmed();
        const bool home = t.homeMacs.contains(mac);
        t.deviceBox->setEnabled(ready);
        // The read handler relies on this enabled state as its gate, so a new condition for
        // reading belongs here.
        t.readPools->setEnabled(ready && !home && !mac.isEmpty() && !t.user->text().trimmed().isEmpty()
                                && !t.password->text().isEmpty() && t.consent->isChecked());
        // One message at a time, the most fundamental first. The last branch clears the label,
        // which means that a result has to be shown after refresh has run, and that it disappears
        // at the next change of a field.
        if (t.viewOnly)
            showText(t.status, pick("View only. Check your credentials under Access.",
                                "Режим просмотра. Проверьте учётные данные в разделе «Доступ»."),
                 errorColour);
        else if (home)
            showText(t.status, pick("This MAC belongs to the home farm.", "Этот MAC принадлежит домашней ферме."), errorColour);
        else if (ready && !t.mac->text().isEmpty() && mac.isEmpty())
            showText(t.status, pick("Check the MAC address format.", "Проверьте формат MAC-адреса."), errorColour);
        else
            t.status->clear();
    };

    // Returns the VPN tab to its start and forgets route, login, consent and slots. The address
    // field is left alone, because its textChanged signal calls this very lambda and the route
    // check reads the address right after the reset.
    const auto reset = [this, session, refresh] {
        Session &t = *session;
        // The session is emptied before the widgets, since each clear of a filled field emits
        // textChanged and runs refresh or slotCheck at once. They then find no route and no
        // entries instead of a half-cleared old state.
        t.checked = noRoute();
        t.target = RemoteFarm::Target();
        t.snapshot = RemoteFarm::Snapshot();
        t.consent->setChecked(false);
        for (QLineEdit *e : {t.mac, t.user, t.password})
            e->clear();
        for (int n = 0; n < 3; ++n) {
            t.urls[n]->clear();
            t.workers[n]->clear();
            t.passwords[n]->clear();
        }
        t.stack->setCurrentIndex(0);
        // Text of any kind enables the check; whether it is a usable address is decided by
        // inspectRoute.
        t.checkVpn->setEnabled(!t.ip->text().trimmed().isEmpty());
        showText(t.route, pick("Enter one private IPv4 address.", "Укажите один локальный IPv4-адрес."), hintColour);
        refresh();
    };

    // A missing password is tested first, because it has its own message and edited would fill the
    // gap with the old pool's password. The review button follows the same result.
    const auto slotCheck = [this, session] {
        Session &t = *session;
        const bool missing = t.passwordMissing();
        const bool valid = !missing && Pools::validChange(t.snapshot.entries, t.edited());
        t.review->setEnabled(valid);
        t.pageStatus->setText(
            missing ? pick("Enter the password for the new pool address. The previous password will not be sent.",
                           "Для нового адреса задайте пароль пула. Старый пароль не переносится.")
            : valid ? pick("Review all changes before saving.", "Перед записью вы увидите все изменения.")
                    : pick("Edit a host and port, worker or password. Each active pool needs a URL and worker.",
                           "Измените адрес с портом, воркер или пароль. Для каждого активного пула нужны адрес и "
                           "воркер."));
    };

    connect(s.mac, &QLineEdit::textChanged, &dialog, refresh);
    connect(s.user, &QLineEdit::textChanged, &dialog, refresh);
    connect(s.password, &QLineEdit::textChanged, &dialog, refresh);
    connect(s.consent, &QCheckBox::toggled, &dialog, refresh);
    // Another address means another miner, so everything entered or read for the former one is
    // dropped, including the owner's consent, which has to be ticked again.
    connect(s.ip, &QLineEdit::textChanged, &dialog, reset);
    // Leaving is purely local: the session is forgotten and page 0 returns, while no request goes
    // to the miner and the VPN itself stays up.
    connect(leave, &QPushButton::clicked, &dialog, reset);
    for (int n = 0; n < 3; ++n) {
        for (QLineEdit *e : {s.urls[n], s.workers[n], s.passwords[n]})
            connect(e, &QLineEdit::textChanged, &dialog, slotCheck);
    }

    // The reset comes first, so a check that fails cannot leave an earlier approval, login or set
    // of slots in place.
    connect(s.checkVpn, &QPushButton::clicked, &dialog, [this, session, reset, refresh] {
        Session &t = *session;
        reset();
        const QString address = t.ip->text().trimmed();
        // Tested before the route, because an address that both sites use could lead to the miner
        // at home instead of the remote one.
        if (t.homeAddresses.contains(address)) {
            showText(t.route, pick("Home ASIC address. Use a distinct address for the other site.",
                               "Это IP домашнего ASIC. Для другой площадки используйте отдельный адрес."),
                 errorColour);
            return;
        }
        // Code 0 is accepted just when the destination is the address asked for. Code 0 with
        // another destination, like every code above 2, ends in the last branch as no suitable
        // route.
        t.checked = inspectRoute(address);
        if (t.checked.code == 0 && t.checked.destination == address)
            showText(t.route, pick("Route via VPN  •  ", "Маршрут через VPN  •  ") + t.checked.alias, blueColour);
        else if (t.checked.code == 1)
            showText(t.route, pick("Enter one private IPv4 without a port or range.",
                               "Нужен один частный IPv4 без порта и без диапазона."),
                 errorColour);
        else if (t.checked.code == 2)
            showText(t.route, pick("Local address. Use Home network.", "Это локальный адрес. Используйте «Домашняя сеть»."),
                 errorColour);
        else
            showText(t.route, pick("No suitable VPN route. See Connection guide.",
                               "Маршрута через VPN нет. Откройте «Как подключиться»."),
                 errorColour);
        // checked has changed since reset called refresh, so the device fields have to be enabled
        // by a second call.
        refresh();
    });

    // Freezes the input into a target, reads on a worker thread and continues in the finished
    // handler, which either opens page 1 or resets and shows the reason.
    connect(s.readPools, &QPushButton::clicked, &dialog, [this, session, reset, slotCheck, errorText] {
        Session &t = *session;
        if (!t.readPools->isEnabled() || t.dialog->busy)
            return;
        // The later write uses this same target, so it goes to the miner that was read with the
        // login that worked. The MAC is normalised for the comparison below, and the password
        // stays untrimmed.
        t.target = {t.checked, t.ip->text().trimmed(), Telemetry::normalizeMac(t.mac->text()), t.user->text().trimmed(),
                    t.password->text()};
        t.setBusy(true);
        showText(t.status, pick("Verifying S19 and reading pools…", "Сверяем S19 и читаем пулы…"), blueColour);
        t.reader = new QFutureWatcher<RemoteFarm::Snapshot>(t.dialog);
        // Connected before setFuture, so even a read that ends at once is noticed. With the dialog
        // as context, the handler runs in the dialog's thread and may touch widgets, and it is
        // disconnected when the dialog goes.
        connect(t.reader, &QFutureWatcherBase::finished, t.dialog, [this, session, reset, slotCheck, errorText] {
            Session &u = *session;
            u.snapshot = u.reader->result();
            // deleteLater instead of delete, because this code runs inside a signal of that very
            // watcher.
            u.reader->deleteLater();
            u.reader = nullptr;
            u.setBusy(false);
            const RemoteFarm::Snapshot &r = u.snapshot;
            // Success alone is not enough: the device in the answer must also be the one asked
            // for. A mismatch falls through and is reported as identityMismatch below.
            if (r.error == RemoteFarm::verified && r.entries.size() == 3 && r.device.mac == u.target.mac
                && r.device.ip == u.target.ip) {
                // The field is emptied as soon as it has served, while target keeps the password
                // for the write. The clear also runs refresh, which disables the read button.
                u.password->clear();
                // A negative rate means that there is no figure, so a dash is shown; a rate of 0
                // is still printed as a number.
                const QString rate = r.device.rate < 0 ? QStringLiteral("— TH/s")
                                                       : Farm::metric(r.device.rate, 2) + QStringLiteral(" TH/s");
                u.identity->setText(QStringList{r.device.model, r.device.ip, r.device.mac, rate}.join(
                    QStringLiteral("   •   ")));
                // The passwords read are not put on screen. A blank field stands for the one in
                // the snapshot, which is how edited and passwordMissing understand it.
                for (int n = 0; n < 3; ++n) {
                    u.urls[n]->setText(r.entries.at(n).url);
                    u.workers[n]->setText(r.entries.at(n).worker);
                    u.passwords[n]->clear();
                }
                // Called explicitly because a text that does not change emits no signal: three
                // empty slots written into empty fields would leave the button and message of an
                // earlier state.
                slotCheck();
                u.stack->setCurrentIndex(1);
                return;
            }
            // Taken before the reset, because r refers to u.snapshot. Afterwards r.error would be
            // the default unsupported, whatever the real cause was.
            const int code = r.error == RemoteFarm::verified ? int(RemoteFarm::identityMismatch) : int(r.error);
            reset();
            // Has to follow reset, whose refresh ends by clearing or replacing this label.
            showText(u.status, errorText(code), errorColour);
        });
        // The worker gets its own copies of the target and the function, so it reads neither the
        // session nor the window while the dialog's thread goes on using them.
        const RemoteFarm::Target copy = t.target;
        const ReadRemote read = readRemote;
        t.reader->setFuture(QtConcurrent::run(&pool, [read, copy] { return read(copy); }));
    });

    // Takes the edited slots once into next, and the same list is checked, shown for confirmation
    // and written, so the operator confirms exactly what is sent.
    connect(s.review, &QPushButton::clicked, &dialog, [this, session, slotCheck] {
        Session &t = *session;
        const QVector<Pools::Entry> next = t.edited();
        // Repeats the conditions of the button, as the handler must not depend on its enabled
        // state being up to date.
        if (t.dialog->busy || t.viewOnly || t.stack->currentIndex() != 1 || t.passwordMissing()
            || !Pools::validChange(t.snapshot.entries, next))
            return;
        // Lists the differences alone. If just the worker of the second slot changed from a to b,
        // the text is one block, Pool 2, with one line for the worker. A new password is announced
        // without showing the old or the new one.
        QStringList blocks;
        for (int n = 0; n < 3; ++n) {
            const Pools::Entry &old = t.snapshot.entries.at(n);
            const Pools::Entry &now = next.at(n);
            QStringList lines;
            if (old.url != now.url)
                lines << QStringLiteral("URL   ") + old.url + QStringLiteral("   →   ") + now.url;
            if (old.worker != now.worker)
                lines << pick("Worker   ", "Воркер   ") + old.worker + QStringLiteral("   →   ") + now.worker;
            if (old.password != now.password)
                lines << pick("The pool password will change", "Пароль пула изменится");
            if (!lines.isEmpty())
                blocks << pick("Pool ", "Пул ") + QString::number(n + 1) + QLatin1Char('\n')
                              + lines.join(QLatin1Char('\n'));
        }
        // Cancelling returns to page 1 with the edits untouched and nothing sent.
        if (!reviewRemote(t.dialog, t.identity->text(), blocks.join(QStringLiteral("\n\n"))))
            return;
        t.setBusy(true);
        t.pageStatus->setText(pick("Verifying the device, saving and checking the result…",
                                   "Проверяем устройство, сохраняем и сверяем результат…"));
        // before carries the slots and device as read, so the write can tell whether the miner has
        // changed since then. All values are copied, because the finished handler resets the
        // session.
        const RemoteFarm::Target target = t.target;
        const RemoteFarm::Snapshot before = t.snapshot;
        const ApplyRemote write = applyRemote;
        t.applier->setFuture(QtConcurrent::run(&pool, [write, target, before, next] { return write(target, before, next); }));
    });

    // Connected once, before exec, so it is in place ahead of the first click on the review
    // button.
    connect(s.applier, &QFutureWatcherBase::finished, &dialog, [session, reset, errorText] {
        Session &t = *session;
        const int code = t.applier->result();
        t.setBusy(false);
        // Happens after success and failure alike: the snapshot no longer describes the miner for
        // certain, so another change needs a new route check and a new read.
        reset();
        showText(t.status, errorText(code), code == RemoteFarm::verified ? blueColour : errorColour);
    });

    // Gives the route line, the fields and the buttons their starting state before the dialog is
    // shown, so the construction above need not set it.
    reset();
    // At most 800 by 614, less on a small screen: an available area of 800 by 600 gives 754 by
    // 552, which leaves room for the window frame. The fixed size stands in when there is no
    // screen to ask.
    const QRect area = screen() ? screen()->availableGeometry() : QRect(0, 0, 1366, 768);
    dialog.resize(qMin(800, area.width() - 46), qMin(614, area.height() - 48));
    dialog.exec();
    // The dialog ends with this method, so the pointer is cleared before it could dangle.
    s.dialog = nullptr;
    // Restarts what was stopped at the top and nothing else. A QTimer with interval 0 would fire
    // on every pass of the event loop, hence the second condition.
    if (monitoring && monitor.interval() > 0)
        monitor.start();
}

// Shows the changes and blocks until the operator decides. True comes from the apply button alone;
// Cancel, Escape and closing the window all count as no.
bool Window::reviewRemote(QWidget *owner, const QString &identity, const QString &changes)
{
    QDialog review(owner);
    review.setWindowTitle(pick("Change pools at the site?", "Изменить пулы на объекте?"));
    review.setObjectName(QStringLiteral("reviewRemote"));
    review.setMinimumWidth(550);
    QVBoxLayout *layout = UiKit::stack(10);
    layout->setContentsMargins(18, 15, 18, 15);
    review.setLayout(layout);
    layout->addWidget(textLine(identity, QStringLiteral("field")));
    // A plain text editor shows pool URLs and workers literally and scrolls when three changed
    // slots need more room.
    auto *list = new QPlainTextEdit(changes);
    list->setReadOnly(true);
    layout->addWidget(list, 1);
    layout->addWidget(textLine(pick("Confirm workers with the owner. Mining may pause briefly after saving.",
                                "Сверьте воркеры с владельцем. После сохранения добыча может ненадолго остановиться."),
                           QStringLiteral("text")));
    QHBoxLayout *buttons = UiKit::row(10);
    buttons->addStretch();
    QPushButton *cancel = UiKit::button(pick("Cancel", "Отмена"), QString(), QString());
    // Enter presses Cancel when the dialog opens, so a stray key cannot start a write. The apply
    // button gives up auto-default for the same reason: having the focus does not make it the
    // default.
    cancel->setAutoDefault(true);
    cancel->setDefault(true);
    QPushButton *apply = UiKit::button(pick("Apply to S19", "Применить на S19"), QString(), QStringLiteral("primary"));
    apply->setAutoDefault(false);
    apply->setProperty("applyRemote", true);
    buttons->addWidget(cancel);
    buttons->addWidget(apply);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, &review, &QDialog::reject);
    connect(apply, &QPushButton::clicked, &review, &QDialog::accept);
    return review.exec() == QDialog::Accepted;
}

QString Window::remoteError(int code) const
{
    // The row number is the value of RemoteFarm::Error, so code 6, changed, gives the text about
    // the device or settings having changed. A new code needs a row at its own position and a
    // higher bound in the check below.
    static const char *const texts[][2] = {
        {"Settings verified on the S19. Check the hashrate at the pool.",
         "Пулы сохранены и проверены на S19. Проверьте хешрейт у пула."},
        {"VPN route changed. Check your connection again.", "Маршрут VPN изменился. Проверьте подключение заново."},
        {"Login rejected. Check this S19’s credentials.", "Вход отклонён. Проверьте учётные данные этого S19."},
        {"IP or MAC mismatch. Verify the device at the site.", "IP или MAC не совпадает. Сверьте данные на объекте."},
        {"Unsupported firmware, authentication or pool format. Use Phone instructions.",
         "Прошивка, способ входа или формат пулов не поддерживается. Воспользуйтесь памяткой для телефона."},
        {"No response. Check the S19 IP and VPN access.", "S19 не ответил. Проверьте IP и доступ через VPN."},
        {"The device or settings changed. Read the pools again.", "Устройство или настройки изменились. Считайте пулы заново."},
        {"Settings rejected. Check the fields and read pools again.",
         "Настройки отклонены. Проверьте поля и считайте пулы заново."},
        {"Save unconfirmed. Read the pools again before attempting another change.",
         "Запись не подтверждена. Не повторяйте её вслепую. Сначала заново прочитайте пулы."},
    };
    // A code outside the table gives an empty text, which leaves the status line blank, instead of
    // reading past the array.
    if (code < 0 || code > 8)
        return {};
    return pick(texts[code][0], texts[code][1]);
}

// Fixed help text, independent of the session. The widget is returned without a parent, and adding
// it as a tab hands it to the tab widget.
QWidget *Window::remoteGuide()
{
    auto *scroll = new QScrollArea;
    // The content follows the width of the view, so long paragraphs wrap and the page scrolls
    // downwards.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea,QScrollArea > QWidget > QWidget{background:white;}"));
    QVBoxLayout *cards = UiKit::stack(8);
    cards->setContentsMargins(8, 15, 12, 12);
    // Index 0 is English and index 1 Russian, in the order in which pick takes its arguments. A
    // swapped pair would show the wrong language without any error.
    struct Card {
        const char *title[2];
        const char *body[2];
    };
    static const Card list[] = {
        {{"On site with your laptop", "На объекте с ноутбуком"},
         {"Join the modem’s Wi-Fi in Linux or connect to its LAN port. Close this window and use Network → Home network. "
          "Select the current connection and scan once. Check that the ASIC is on the same network and that this is not "
          "a guest Wi-Fi network.",
          "Подключитесь к Wi-Fi модема в Linux или к его LAN-порту кабелем. Закройте это окно и выберите «Сеть → "
          "Домашняя сеть». Подставьте текущее подключение и запустите поиск один раз. Если ASIC не виден, проверьте, "
          "что вы в одной сети и Wi-Fi не гостевой."}},
        {{"The owner only has an iPhone and a modem", "У владельца только iPhone и модем"},
         {"Fill in the pool addresses and workers under Phone instructions. Send the message to the owner. On their "
          "iPhone, they join the modem’s Wi-Fi, open the miner IP in Safari and sign in locally. Look up the miner IP "
          "and MAC in the modem’s clients list. Find the modem address in Settings → Wi-Fi → ⓘ → Router.",
          "На вкладке «Пулы с телефона» заполните адреса и воркеры. Перешлите памятку владельцу. На iPhone он "
          "подключается к Wi-Fi модема, открывает IP майнера в Safari и сам вводит пароль. IP и MAC майнера ищите в "
          "списке клиентов модема. Адрес модема указан в «Настройки → Wi-Fi → ⓘ → Маршрутизатор»."}},
        {{"If both people have an iPhone or iPad", "Если у обоих есть iPhone или iPad"},
         {"Where available, FaceTime requires iOS or iPadOS 18+ on both devices. The owner adds you to Contacts, signs "
          "in to the S19, then shares their screen in a one-to-one call. Tap their screen and request control. The "
          "owner chooses Allow and stops sharing after verification. This option is unavailable on Linux.",
          "Если доступен FaceTime и на обоих устройствах iOS или iPadOS 18+, владелец добавляет вас в контакты. После "
          "входа в S19 он показывает экран в личном звонке. Коснитесь его экрана и запросите управление. Владелец "
          "выбирает «Разрешить» и завершает показ после проверки. Из Linux этот способ недоступен."}},
        {{"Direct access from Linux", "Прямое подключение из Linux"},
         {"A VPN to the site must already be running through its modem or a dedicated gateway. An iPhone alone does "
          "not provide this route. Keep ASIC ports off the public internet. QuilBex checks the route to one IP and "
          "verifies its MAC. Editing pools requires compatible S19 firmware. Home credentials are never used here.",
          "Нужен уже настроенный VPN до сети объекта через модем или отдельный шлюз. Один iPhone такого маршрута не "
          "создаёт. Не открывайте порты ASIC в интернете. QuilBex проверяет путь к одному IP и сверяет MAC. Запись "
          "доступна для совместимых прошивок S19. Домашние пароли здесь не используются."}},
    };
    for (const Card &card : list) {
        QLabel *title = textLine(pick(card.title[0], card.title[1]), QStringLiteral("field"));
        title->setStyleSheet(QStringLiteral("color:#1947b7;font-size:15px;font-weight:700;"));
        cards->addWidget(title);
        cards->addWidget(textLine(pick(card.body[0], card.body[1]), QStringLiteral("text")));
        cards->addSpacing(5);
    }
    cards->addStretch();
    // Set after the cards are in the layout, because QScrollArea expects a widget with its layout
    // in place. From here on the scroll area owns the box.
    scroll->setWidget(UiKit::box(cards, QString()));
    return scroll;
}
