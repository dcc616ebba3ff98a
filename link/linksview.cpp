// The remote farm dialog: the operator's paired farms with their viewer, pairing with a new
// farm from an invitation, sharing this farm, and the header's link badge. The dialog only
// shows the hub's state (refreshed every 400 ms while it is open) and calls its operations.
#include "window.h"

#include "linkhub.h"
#include "linkviewer.h"
#include "linkwire.h"
#include "visuals.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSet>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Placeholder text: the field's text() stays empty while it shows, so it is not taken for a
// configured server.
const QString relayPlaceholder = QStringLiteral("https://relay.example.net");

// The # selectors match object names set in buildJoin() and buildShare(); renaming a widget there
// silently drops its style.
const char *const dialogSheet =
    "QTabWidget::pane{background:white;border:none;border-top:1px solid #d0dbee;}"
    "QTabBar::tab{background:white;color:#52637c;min-width:165px;padding:8px 12px;font-weight:600;"
    "border:none;border-bottom:3px solid white;}"
    "QTabBar::tab:selected{color:#194fe2;border-bottom:3px solid #194fe2;}"
    "QTabBar::tab:hover{background:#f1f5ff;}"
    "QLineEdit#pairPin,QLineEdit#confirmPin{font-size:22px;font-weight:700;color:#153eb6;}"
    "QListWidget#scopeList{border:1px solid #cbd6ec;border-radius:7px;background:white;}"
    "QListWidget#scopeList::item{padding:5px;}"
    "QListWidget#scopeList::item:selected{background:#e8efff;color:#14213a;}";

QLineEdit *field(const QString &name, const QString &placeholder)
{
    auto *edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    edit->setTextMargins(2, 0, 2, 0);
    edit->setClearButtonEnabled(true);
    return edit;
}

// The linkAction property names the button independently of its caption, which changes with the
// language.
QPushButton *action(const char *name, const QString &text, const QString &role)
{
    QPushButton *button = UiKit::button(text, QString(), role);
    button->setProperty("linkAction", QLatin1String(name));
    return button;
}

QLabel *wrap(const QString &text, const QString &role)
{
    QLabel *label = UiKit::label(text, role);
    label->setWordWrap(true);
    // With word wrap on, a minimum width of 1 lets the layout narrow the label and grow it in
    // height, instead of holding the dialog as wide as the text asks.
    label->setMinimumWidth(1);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return label;
}

// A line edit shows a new text only when it differs, so a cursor or selection in it survives.
void show(QLineEdit *edit, const QString &text)
{
    if (edit->text() != text)
        edit->setText(text);
}

// A box of at most 685 px, centred both ways on a page.
QVBoxLayout *centred(QVBoxLayout *page)
{
    QVBoxLayout *inner = UiKit::stack(8);
    inner->setContentsMargins(10, 6, 10, 8);
    QHBoxLayout *across = UiKit::row(0);
    across->addStretch(1);
    QFrame *box = UiKit::box(inner, QStringLiteral("plain"));
    box->setMaximumWidth(685);
    // The stretches 1, 8 and 1 give the box about eight tenths of the width until the cap takes
    // over: a page 1000 px wide would allow 800, and the box stops at 685.
    across->addWidget(box, 8);
    across->addStretch(1);
    page->addStretch(1);
    page->addLayout(across);
    page->addStretch(1);
    return inner;
}

// The relay origin built into this edition (the build's QUILBEX_RELAY_ORIGIN), when it is a
// usable HTTPS origin.
QString builtInOrigin()
{
    // An empty or unusable build setting gives an empty string, and the relay fields then start
    // blank.
    const QString origin = QStringLiteral(QUILBEX_RELAY_ORIGIN);
    return origin.startsWith(QLatin1String("https://")) && LinkWire::validUrl(origin) ? origin : QString();
}

// Compares what the viewer is given, plus the id. Name and address are left out because
// updateFarm() does not receive them.
bool sameRow(const LinkHub::Farm &a, const LinkHub::Farm &b)
{
    return a.id == b.id && a.data == b.data && a.online == b.online && a.control == b.control
        && a.waiting == b.waiting && a.status == b.status;
}

// One opening of the dialog: its widgets and the state that lives as long as it is open.
struct LinksDialog {
    // Borrowed from linksDialog(), which keeps this struct on its stack while exec() runs.
    Window &window;
    LinkHub &hub;
    // Taken once at opening, so a language change does not reach an open dialog.
    bool russian;
    // The widgets below become its children and are deleted with it; their pointers own nothing.
    // It is also the context object of the connections, so the lambdas that capture this are
    // disconnected along with it.
    QDialog dialog;
    QTimer timer;

    // Id of the farm on show, empty when there is none. Commands and disconnects are addressed
    // with it, so a change in the order of the rows does not redirect them.
    QString selectedFarm;
    // Address of the last offer or join that the hub accepted. It goes into the invitation and is
    // stored as relayOrigin after the pairing has succeeded, not before.
    QString lastOrigin;
    // The exact text put on the clipboard, kept so clearInvitation() can recognise it.
    QString invitation;
    // Ids in the combo box, joined by commas; compared to decide on a rebuild.
    QString farmListKey;
    // The row the viewer last received; an empty id means it has been given nothing yet or was
    // cleared.
    LinkHub::Farm lastShown;
    // Snapshot made in buildShare(), parallel to the rows of scopeList: createCode() pairs them by
    // index, so the list must not be sorted or filtered.
    QVector<Device> candidates;

    // The widget pointers stay null until build() has run; refresh() uses them without a test.
    QTabWidget *pages = nullptr;
    QCheckBox *notifications = nullptr;
    QCheckBox *startup = nullptr;
    QPushButton *hide = nullptr;
    QPushButton *legacy = nullptr;

    QComboBox *sites = nullptr;
    QLabel *tag = nullptr;
    QPushButton *forget = nullptr;
    QPushButton *addFarm = nullptr;
    LinkViewer *viewer = nullptr;
    QLabel *emptyTip = nullptr;
    QLabel *refreshNote = nullptr;

    QLineEdit *joinCode = nullptr;
    QLineEdit *joinOrigin = nullptr;
    QPushButton *join = nullptr;
    QLabel *joinNotice = nullptr;
    QLineEdit *pairPin = nullptr;
    QPushButton *cancelJoin = nullptr;

    QStackedWidget *sharePages = nullptr;
    QLineEdit *linkName = nullptr;
    QLineEdit *hostOrigin = nullptr;
    QCheckBox *allowControl = nullptr;
    QLabel *controlTip = nullptr;
    QCheckBox *selectAll = nullptr;
    QListWidget *scopeList = nullptr;
    QLabel *offerLine = nullptr;
    QPushButton *offer = nullptr;
    QLabel *inviteTitle = nullptr;
    QLabel *inviteText = nullptr;
    QLineEdit *offerCode = nullptr;
    QPushButton *copy = nullptr;
    QLineEdit *confirmPin = nullptr;
    QPushButton *approve = nullptr;
    QLabel *inviteLine = nullptr;
    QLabel *siteHeading = nullptr;
    QLabel *siteTip = nullptr;
    QLabel *siteNote = nullptr;
    QPlainTextEdit *scopeText = nullptr;
    QPushButton *downgrade = nullptr;

    LinksDialog(Window &owner, LinkHub &links)
        : window(owner)
        , hub(links)
        , russian(owner.russian)
        , dialog(&owner)
    {
    }

    QString pick(const char *en, const char *ru) const { return QString::fromUtf8(russian ? ru : en); }

    QVBoxLayout *tab(const QString &title)
    {
        QVBoxLayout *column = UiKit::stack(8);
        column->setContentsMargins(3, 9, 3, 2);
        pages->addTab(UiKit::box(column, QStringLiteral("plain")), title);
        return column;
    }

    // Call once, before refresh(). Creates the three tabs and connects the timer but does not
    // start it; linksDialog() does that when the address fields are filled.
    void build(bool share)
    {
        dialog.setObjectName(QStringLiteral("linkDialog"));
        dialog.setWindowFlag(Qt::WindowContextHelpButtonHint, false);
        dialog.setWindowTitle(pick("Remote farm", "Удалённая ферма"));
        dialog.setStyleSheet(QLatin1String(dialogSheet));
        auto *main = new QVBoxLayout(&dialog);
        main->setContentsMargins(18, 11, 18, 11);
        main->setSpacing(8);

        QHBoxLayout *head = UiKit::row(10);
        auto *globe = new QLabel;
        globe->setFixedSize(25, 25);
        globe->setPixmap(UiKit::icon(QStringLiteral("globe"), QColor(QStringLiteral("#2252db"))).pixmap(25, 25));
        head->addWidget(globe);
        head->addWidget(UiKit::label(dialog.windowTitle(), QStringLiteral("heading")));
        head->addStretch();
        legacy = action("legacy", pick("iPhone and VPN", "iPhone и VPN"), QStringLiteral("link"));
        QObject::connect(legacy, &QPushButton::clicked, &dialog, [this] { window.remoteFarm(); });
        head->addWidget(legacy);
        main->addLayout(head);

        pages = new QTabWidget;
        pages->setObjectName(QStringLiteral("linkPages"));
        // The tab bar sizes its tabs by its own font: give it the weight the sheet draws them in.
        QFont tabFont = pages->tabBar()->font();
        tabFont.setWeight(QFont::DemiBold);
        pages->tabBar()->setFont(tabFont);
        main->addWidget(pages, 1);
        // The order fixes the tab numbers 0, 1 and 2 used by setCurrentIndex() and setTabEnabled()
        // elsewhere.
        buildFarms();
        buildJoin();
        buildShare();

        QHBoxLayout *bottom = UiKit::row(9);
        notifications = new QCheckBox(pick("Notifications", "Уведомления"));
        notifications->setChecked(hub.notifications());
        // Connected after setChecked(), so showing the stored state does not write it back.
        QObject::connect(notifications, &QCheckBox::toggled, &dialog, [this](bool on) { hub.setNotifications(on); });
        bottom->addWidget(notifications);
        startup = new QCheckBox(pick("Start at Linux sign-in", "Запускать при входе в Linux"));
        startup->setObjectName(QStringLiteral("linkStartup"));
        startup->setChecked(hub.startup());
        startup->setToolTip(pick("QuilBex runs in the notification area after Linux sign-in.",
                                 "После входа в Linux QuilBex будет работать в области уведомлений."));
        // clicked, unlike toggled, is not emitted by setChecked(), so putting the box back after a
        // failure does not start another attempt.
        QObject::connect(startup, &QCheckBox::clicked, &dialog, [this](bool on) {
            if (!hub.startup(on)) {
                startup->setChecked(hub.startup());
                window.tell(pick("Linux could not save the setting. Check the QuilBex startup entry.",
                                 "Linux не сохранил настройку автозапуска. Проверьте запись QuilBex в автозагрузке."),
                            true);
            }
        });
        bottom->addWidget(startup);
        bottom->addStretch();
        hide = action("hide", pick("Run in tray", "Свернуть в трей"), QString());
        // accept() is the mark for the tray: linksDialog() minimises the window on Accepted, while
        // Close and Esc give Rejected.
        QObject::connect(hide, &QPushButton::clicked, &dialog, &QDialog::accept);
        bottom->addWidget(hide);
        QPushButton *close = action("close", pick("Close", "Закрыть"), QString());
        QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::reject);
        bottom->addWidget(close);
        main->addLayout(bottom);

        const QScreen *screen = window.screen();
        const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1366, 728);
        // On a 1366 x 728 area this gives 1170 x 670: the width cap holds, the height is the area
        // less 58.
        dialog.resize(qMin(1170, available.width() - 44), qMin(700, available.height() - 58));
        // Without a share request, a user who has no farms yet lands on the join tab.
        if (share)
            pages->setCurrentIndex(2);
        else
            pages->setCurrentIndex(hub.farms().isEmpty() ? 1 : 0);

        timer.setInterval(400);
        QObject::connect(&timer, &QTimer::timeout, &dialog, [this] { refresh(); });
    }

    void buildFarms()
    {
        QVBoxLayout *column = tab(pick("My farms", "Мои фермы"));
        QHBoxLayout *top = UiKit::row(10);
        sites = new QComboBox;
        sites->setObjectName(QStringLiteral("linkSites"));
        sites->setMinimumWidth(210);
        // Ignored makes the box disregard the width of its texts, so a long farm name cannot push
        // the buttons out; the minimum of 210 still holds.
        sites->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        top->addWidget(sites, 1);
        tag = UiKit::label(QString(), QStringLiteral("tag"));
        top->addWidget(tag);
        forget = action("forget", pick("Disconnect", "Отключить"), QString());
        top->addWidget(forget);
        addFarm = action("new", pick("Add farm", "Добавить ферму"), QStringLiteral("primary"));
        top->addWidget(addFarm);
        column->addLayout(top);

        // The viewer hands a command back through this callback. selectedFarm is read at that
        // moment, so the command goes to the farm on show. A false from hub.send() is reported at
        // once; the outcome at the site arrives later through the row's status.
        viewer = new LinkViewer(
            russian,
            [this](const QString &target, const QJsonObject &command) {
                if (!hub.send(selectedFarm, target, command))
                    window.tell(pick("Command not sent. Check connectivity, access and reading freshness.",
                                     "Не удалось передать команду. Проверьте связь, права и актуальность показаний."),
                                true);
            },
            &dialog);
        column->addWidget(viewer, 1);
        emptyTip = wrap(pick("Connected farms will appear here. Use Share this farm on site, then Add farm on your own PC.",
                             "Здесь появятся подключённые фермы. На компьютере объекта откройте «Предоставить доступ». "
                             "На своём компьютере выберите «Добавить ферму»."),
                        QStringLiteral("tip"));
        column->addWidget(emptyTip);
        refreshNote = wrap(QString(), QStringLiteral("muted"));
        column->addWidget(refreshNote);

        // Fires for the user's choice; rebuilding the list in refresh() blocks it.
        QObject::connect(sites, QOverload<int>::of(&QComboBox::currentIndexChanged), &dialog, [this](int index) {
            selectedFarm = sites->itemData(index).toString();
            refresh();
        });
        QObject::connect(addFarm, &QPushButton::clicked, &dialog, [this] { pages->setCurrentIndex(1); });
        QObject::connect(forget, &QPushButton::clicked, &dialog, [this] { disconnectFarm(); });
    }

    void buildJoin()
    {
        QVBoxLayout *box = centred(tab(pick("Add farm", "Добавить ферму")));
        box->addWidget(UiKit::label(pick("Connect with a code", "Подключиться по коду"), QStringLiteral("heading")));
        box->addWidget(wrap(pick("Ask the owner to open Network → Share this farm. Paste the invitation they sent you.",
                                 "Попросите владельца фермы открыть «Сеть → Предоставить доступ». Вставьте приглашение, "
                                 "полученное от него."),
                            QStringLiteral("text")));
        joinCode = field(QStringLiteral("joinCode"), pick("Invitation or QB-… code", "Приглашение или код QB-…"));
        // Room for a whole invitation, which paste() then takes apart: 8 characters of prefix, up
        // to 280 of address and a bar leave 111 for the code.
        joinCode->setMaxLength(400);
        // Masks the code on screen; text() still returns it in clear.
        joinCode->setEchoMode(QLineEdit::Password);
        box->addWidget(joinCode);
        box->addWidget(UiKit::label(pick("Relay server", "Сервер связи"), QStringLiteral("field")));
        joinOrigin = field(QStringLiteral("joinOrigin"), relayPlaceholder);
        joinOrigin->setMaxLength(280);
        box->addWidget(joinOrigin);
        // The caption is set in refresh(), which runs before the dialog is shown.
        join = action("join", QString(), QStringLiteral("primary"));
        box->addWidget(join);
        joinNotice = wrap(QString(), QStringLiteral("muted"));
        box->addWidget(joinNotice);
        pairPin = new QLineEdit;
        pairPin->setObjectName(QStringLiteral("pairPin"));
        pairPin->setReadOnly(true);
        pairPin->setAlignment(Qt::AlignCenter);
        box->addWidget(pairPin);
        cancelJoin = action("cancelJoin", pick("Cancel pairing", "Отменить подключение"), QString());
        box->addWidget(cancelJoin);

        QObject::connect(joinCode, &QLineEdit::textChanged, &dialog, [this](const QString &text) { paste(text); });
        QObject::connect(join, &QPushButton::clicked, &dialog, [this] { connectFarm(); });
        QObject::connect(cancelJoin, &QPushButton::clicked, &dialog, [this] {
            // The notice is cleared after cancel(), so a message still held by the hub does not
            // take the place of the normal hint.
            hub.cancel();
            hub.notice.clear();
            refresh();
        });
    }

    void buildShare()
    {
        QVBoxLayout *column = tab(pick("Share this farm", "Предоставить доступ"));
        sharePages = new QStackedWidget;
        sharePages->setObjectName(QStringLiteral("sharePages"));
        column->addWidget(sharePages, 1);
        // Adds one page to the stack and returns its layout. Pages are made in the order setup,
        // invitation, sharing, which refreshShare() selects as 0, 1 and 2.
        const auto page = [this] {
            QVBoxLayout *stack = UiKit::stack(8);
            stack->setContentsMargins(6, 1, 6, 1);
            sharePages->addWidget(UiKit::box(stack, QStringLiteral("plain")));
            return stack;
        };

        // Setup.
        QVBoxLayout *setup = page();
        QHBoxLayout *columns = UiKit::row(17);
        QVBoxLayout *left = UiKit::stack(7);
        QVBoxLayout *right = UiKit::stack(7);
        left->addWidget(UiKit::label(pick("Farm name", "Название фермы"), QStringLiteral("field")));
        linkName = field(QStringLiteral("linkName"), pick("For example, Garage", "Например, Гараж"));
        linkName->setMaxLength(44);
        left->addWidget(linkName);
        left->addWidget(UiKit::label(pick("Relay server", "Сервер связи"), QStringLiteral("field")));
        hostOrigin = field(QStringLiteral("hostOrigin"), relayPlaceholder);
        hostOrigin->setMaxLength(280);
        left->addWidget(hostOrigin);
        allowControl = new QCheckBox(pick("Allow control", "Разрешить управление"));
        allowControl->setObjectName(QStringLiteral("allowControl"));
        // Read once while building: a login added or a lock opened later takes effect at the next
        // opening.
        allowControl->setEnabled(hub.canGrant());
        left->addWidget(allowControl);
        controlTip = wrap(QString(), QStringLiteral("tip"));
        left->addWidget(controlTip);
        left->addStretch();

        // The scan-age test in candidates() runs here and is not repeated by the dialog while it
        // is open, so a new scan shows up after reopening.
        candidates = hub.candidates();
        QSet<QString> preselected;
        // Devices selected in the main table start out checked; without a table or before setup
        // there is no selection to ask for.
        if (!window.needSetup && window.table)
            for (const Device &device : window.selected())
                preselected.insert(device.mac);
        selectAll = new QCheckBox(pick("Select all ASICs", "Выбрать все ASIC"));
        selectAll->setEnabled(!candidates.isEmpty());
        right->addWidget(selectAll);
        scopeList = new QListWidget;
        scopeList->setObjectName(QStringLiteral("scopeList"));
        for (const Device &device : qAsConst(candidates)) {
            auto *item = new QListWidgetItem(device.ip + QStringLiteral("    ") + device.model, scopeList);
            item->setData(Qt::UserRole, device.mac);
            item->setToolTip(UiKit::plainTip(device.mac));
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(preselected.contains(device.mac) ? Qt::Checked : Qt::Unchecked);
        }
        scopeList->setVisible(!candidates.isEmpty());
        right->addWidget(scopeList, 1);
        right->addWidget(wrap(candidates.isEmpty()
                                  ? pick("Scan at the site first. Only online devices with a confirmed MAC qualify. Open "
                                         "this window within 10 minutes of the scan.",
                                         "Сначала выполните разовое сканирование на объекте. Нужны ASIC на связи с "
                                         "подтверждённым MAC. Откройте это окно в течение 10 минут после опроса.")
                                  : pick("Only checked devices, up to 128. Polling once a minute while shared. Miner "
                                         "login passwords stay on site.",
                                         "Только отмеченные устройства, до 128 ASIC. Опрос раз в минуту, пока открыт "
                                         "доступ. Пароли входа остаются на объекте."),
                              QStringLiteral("muted")));
        right->addStretch();
        columns->addLayout(left, 10);
        columns->addLayout(right, 11);
        setup->addLayout(columns, 1);
        offerLine = wrap(QString(), QStringLiteral("muted"));
        setup->addWidget(offerLine);
        offer = action("offer", pick("Create one-time code", "Создать одноразовый код"), QStringLiteral("primary"));
        setup->addWidget(offer);

        // Invitation.
        QVBoxLayout *invite = centred(page());
        inviteTitle = wrap(QString(), QStringLiteral("title"));
        invite->addWidget(inviteTitle);
        inviteText = wrap(QString(), QStringLiteral("text"));
        invite->addWidget(inviteText);
        offerCode = new QLineEdit;
        offerCode->setObjectName(QStringLiteral("offerCode"));
        offerCode->setReadOnly(true);
        invite->addWidget(offerCode);
        copy = action("copy", pick("Copy invitation", "Скопировать приглашение"), QStringLiteral("primary"));
        invite->addWidget(copy);
        confirmPin = field(QStringLiteral("confirmPin"), pick("8 digits from the operator", "8 цифр с компьютера оператора"));
        confirmPin->setMaxLength(8);
        // The pattern accepts zero to eight digits, so a half-typed code is not rejected while
        // typing; refreshShare() keeps the button off until all eight are there.
        confirmPin->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,8}")), confirmPin));
        invite->addWidget(confirmPin);
        approve = action("approve", QString(), QStringLiteral("primary"));
        invite->addWidget(approve);
        inviteLine = wrap(QString(), QStringLiteral("muted"));
        invite->addWidget(inviteLine);
        QPushButton *cancelOffer = action("cancelOffer", pick("Cancel invitation", "Отменить приглашение"), QString());
        invite->addWidget(cancelOffer);

        // Sharing.
        QVBoxLayout *sharing = centred(page());
        siteHeading = wrap(QString(), QStringLiteral("heading"));
        sharing->addWidget(siteHeading);
        siteTip = wrap(QString(), QStringLiteral("tip"));
        sharing->addWidget(siteTip);
        siteNote = wrap(QString(), QStringLiteral("muted"));
        sharing->addWidget(siteNote);
        scopeText = new QPlainTextEdit;
        scopeText->setReadOnly(true);
        scopeText->setMaximumHeight(93);
        sharing->addWidget(scopeText, 1);
        downgrade = action("downgrade", pick("Switch to view only", "Оставить только просмотр"), QString());
        sharing->addWidget(downgrade);
        QPushButton *revoke = action("revoke", pick("Revoke access", "Отозвать доступ"), QString());
        revoke->setStyleSheet(QStringLiteral("color:#af251e;background:#fff0ec;border:1px solid #eab5b6;"));
        sharing->addWidget(revoke);
        sharing->addWidget(wrap(pick("Revoking blocks new commands immediately. A request already sent to the ASIC may finish.",
                                     "Отзыв сразу блокирует новые команды. Уже отправленное на ASIC действие может "
                                     "завершиться."),
                                QStringLiteral("muted")));

        QObject::connect(selectAll, &QCheckBox::clicked, &dialog, [this](bool on) {
            // A row that changes emits itemChanged and so runs refresh() by itself; the call after
            // the loop covers the case where no row changed state.
            for (int i = 0; i < scopeList->count(); ++i)
                scopeList->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
            refresh();
        });
        QObject::connect(offer, &QPushButton::clicked, &dialog, [this] { createCode(); });
        QObject::connect(copy, &QPushButton::clicked, &dialog, [this] { copyInvitation(); });
        QObject::connect(approve, &QPushButton::clicked, &dialog, [this] { grant(); });
        QObject::connect(cancelOffer, &QPushButton::clicked, &dialog, [this] {
            // Cancel first: clearing the PIN field can run refresh(), which would write the code
            // back into offerCode while the hub is still offering.
            hub.cancel();
            hub.notice.clear();
            clearInvitation();
            refresh();
        });
        QObject::connect(downgrade, &QPushButton::clicked, &dialog, [this] {
            if (!hub.downgrade())
                window.tell(pick("Could not save access. Check connection status.",
                                 "Не удалось сохранить права. Проверьте статус подключения."),
                            true);
            refresh();
        });
        QObject::connect(revoke, &QPushButton::clicked, &dialog, [this] { revokeSite(); });
        // Buttons follow typing at once instead of at the next timer tick. Connected last, when
        // the widgets refresh() touches exist and the list is filled.
        for (QLineEdit *edit : {linkName, hostOrigin, confirmPin})
            QObject::connect(edit, &QLineEdit::textChanged, &dialog, [this] { refresh(); });
        QObject::connect(allowControl, &QCheckBox::toggled, &dialog, [this] { refresh(); });
        QObject::connect(scopeList, &QListWidget::itemChanged, &dialog, [this] { refresh(); });
    }

    // An invitation pasted whole fills the relay field and leaves only the code.
    void paste(const QString &text)
    {
        // Runs for any edit of the code field. Text without exactly three parts, the right first
        // word, a usable address and a 32-byte code is left alone, so a bare code passes through
        // untouched.
        const QStringList parts = text.trimmed().split(QLatin1Char('|'));
        if (parts.size() != 3 || parts.at(0) != QLatin1String("QuilBex") || !LinkWire::validUrl(parts.at(1))
            || LinkWire::parse(parts.at(2)).size() != 32)
            return;
        joinOrigin->setText(parts.at(1));
        // Calls paste() once more through textChanged; the bare code has no bars and ends there.
        joinCode->setText(parts.at(2));
    }

    void connectFarm()
    {
        // Old messages go first, since a notice outranks the ordinary hints in both refresh() and
        // refreshShare().
        hub.notice.clear();
        const QString origin = joinOrigin->text().trimmed();
        if (!LinkWire::validUrl(origin)) {
            hub.notice = pick("Use the HTTPS server origin without a path or parameters.",
                              "Укажите HTTPS-адрес сервера без пути и параметров.");
        } else if (hub.join(origin, joinCode->text())) {
            // Accepted means the pairing has begun, not that the farm is connected. The code
            // leaves the field right away; the address is stored later, when newFarm appears.
            lastOrigin = origin;
            joinCode->clear();
        } else {
            hub.notice = pick("Check the invitation. You can add up to 12 farms.", "Проверьте код. Можно добавить до 12 ферм.");
        }
        refresh();
    }

    void disconnectFarm()
    {
        // An empty id must not go on: hub.revoke() takes it for the farm shared from this PC,
        // which is how revokeSite() uses it.
        if (selectedFarm.isEmpty())
            return;
        // Copied because the timer can run refresh() while the question is open and move
        // selectedFarm to another farm.
        const QString id = selectedFarm;
        if (!window.confirm(pick("Disconnect farm", "Отключить ферму"),
                 sites->currentText() + QLatin1Char('\n')
                     + pick("Forget the key on this computer? The owner can also revoke access at the site.",
                            "Удалить ключ с этого компьютера? На объекте владелец может отозвать доступ отдельно."),
                 &dialog))
            return;
        if (!hub.revoke(id))
            window.tell(hub.notice, true);
        refresh();
    }

    void createCode()
    {
        QVector<Device> chosen;
        // Row i of the list is candidate i; the second bound keeps the index inside the snapshot.
        for (int i = 0; i < scopeList->count() && i < candidates.size(); ++i)
            if (scopeList->item(i)->checkState() == Qt::Checked)
                chosen << candidates.at(i);
        const QString origin = hostOrigin->text().trimmed();
        // On success the next refresh() shows the invitation page, since offering() has become
        // true. On failure a notice the hub may have set is replaced by this general one.
        if (hub.offer(origin, linkName->text(), allowControl->isChecked(), chosen))
            lastOrigin = origin;
        else
            hub.notice = pick("Check the server, miner list and scan age.", "Проверьте сервер, список ASIC и свежесть опроса.");
        refresh();
    }

    void copyInvitation()
    {
        // The offer can end between two refreshes while the button is still shown.
        if (!hub.offering() || hub.inviteCode().isEmpty())
            return;
        // Must keep the form paste() expects: word, address and code between bars. lastOrigin is
        // the address the offer was made with, whatever the field holds now.
        invitation = QStringLiteral("QuilBex|") + lastOrigin + QLatin1Char('|') + hub.inviteCode();
        QGuiApplication::clipboard()->setText(invitation);
        copy->setText(pick("Copied. Send to the operator", "Скопировано. Отправьте оператору"));
    }

    void grant()
    {
        if (hub.confirm(confirmPin->text())) {
            clearInvitation();
            // The site stores the relay address here, once the digits were accepted; the
            // operator's side does so in refresh().
            window.settings.setValue(QStringLiteral("relayOrigin"), lastOrigin);
        } else {
            // Digits that were turned down have to be typed anew; the approve button goes grey
            // with the empty field.
            confirmPin->clear();
        }
        refresh();
    }

    void revokeSite()
    {
        if (!window.confirm(pick("Revoke access", "Отозвать доступ"),
                 hub.siteName() + QLatin1Char('\n')
                     + pick("Stop sharing and block commands? Reconnecting requires a new code.",
                            "Остановить передачу данных и запретить команды? Для повторного подключения понадобится "
                            "новый код."),
                 &dialog))
            return;
        // The empty id stands for this site's own share.
        if (hub.revoke(QString()))
            hub.notice = pick("Access revoked.", "Доступ отозван.");
        else
            window.tell(hub.notice, true);
        refresh();
    }

    // The invitation leaves the clipboard only while the clipboard still holds it.
    void clearInvitation()
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        // Text the user copied since then must survive, hence both tests: this program still owns
        // the clipboard and the text is the invitation itself.
        if (!invitation.isEmpty() && clipboard->ownsClipboard() && clipboard->text() == invitation)
            clipboard->clear();
        invitation.clear();
        // Cleared before confirmPin: emptying that field can call refresh(), and an offerCode
        // still holding text would send refreshShare() into this method a second time.
        offerCode->clear();
        confirmPin->clear();
    }

    QString countdown() const
    {
        const int seconds = hub.secondsLeft();
        // 245 seconds give 4:05; the second argument is padded to two digits.
        return QStringLiteral("  ·  %1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    }

    // Brings the widgets in line with the hub. It runs from the timer, from edits and after
    // operations, so it has to be repeatable: a widget that sends signals or holds a selection is
    // written to when something has changed.
    void refresh()
    {
        addFarm->setText(pick("Add farm", "Добавить ферму"));
        join->setText(pick("Connect", "Подключиться"));
        refreshNote->setText(pick("Readings refresh about once per minute while QuilBex is running at the site.",
                                  "Показания обновляются примерно раз в минуту, пока на объекте работает QuilBex."));

        // A one-shot message from the hub that a farm was paired. It is taken and cleared, or the
        // tab and the selection would jump back at the next tick.
        if (!hub.newFarm.isEmpty()) {
            selectedFarm = hub.newFarm;
            hub.newFarm.clear();
            pages->setCurrentIndex(0);
            if (!lastOrigin.isEmpty())
                window.settings.setValue(QStringLiteral("relayOrigin"), lastOrigin);
        }

        const QVector<LinkHub::Farm> rows = hub.farms();
        QStringList ids;
        const LinkHub::Farm *chosen = nullptr;
        for (const LinkHub::Farm &row : rows) {
            ids << row.id;
            if (row.id == selectedFarm)
                chosen = &row;
        }
        // The farm on show has gone, or none was chosen yet: fall back to the first row. chosen
        // points into rows, so it is good until this call ends.
        if (!chosen) {
            chosen = rows.isEmpty() ? nullptr : &rows.first();
            selectedFarm = chosen ? chosen->id : QString();
        }
        const QString key = ids.join(QLatin1Char(','));
        // An unchanged list is left as it is; a rebuild at each tick would disturb an open
        // drop-down.
        if (key != farmListKey) {
            // clear() and the first addItem() change the current index; unblocked, the handler
            // would overwrite selectedFarm and enter refresh() again.
            const QSignalBlocker blocker(sites);
            sites->clear();
            for (const LinkHub::Farm &row : rows)
                sites->addItem(row.name, row.id);
            sites->setCurrentIndex(sites->findData(selectedFarm));
            farmListKey = key;
        }
        if (chosen) {
            sites->setToolTip(UiKit::plainTip(chosen->url));
            // Offline comes first, so a granted control right is not shown for a farm that cannot
            // be reached or has stale readings.
            tag->setText(!chosen->online   ? pick("OFFLINE", "НЕТ СВЯЗИ")
                         : chosen->control ? pick("CONTROL", "УПРАВЛЕНИЕ")
                                           : pick("VIEW ONLY", "ПРОСМОТР"));
            // The viewer is touched when something really changed, so the ticks in between do not
            // disturb what the user is doing in it.
            if (!sameRow(*chosen, lastShown)) {
                lastShown = *chosen;
                viewer->updateFarm(chosen->data, chosen->online, chosen->control, chosen->waiting, chosen->status);
            }
        }
        // Clears the viewer once after the last farm has gone; the emptied lastShown keeps the
        // next ticks from repeating it.
        if (rows.isEmpty() && !lastShown.id.isEmpty()) {
            lastShown = LinkHub::Farm();
            viewer->updateFarm(QJsonObject(), false, false, false, QString());
        }
        emptyTip->setVisible(rows.isEmpty());
        for (QWidget *widget : std::initializer_list<QWidget *>{viewer, sites, forget, tag})
            widget->setVisible(!rows.isEmpty());

        // Pairing is open and this PC is the operator's side. During a pairing one tab stays
        // usable: the join tab here, the share tab for an offer.
        const bool joining = hub.inviting() && !hub.offering();
        pages->setTabEnabled(0, !hub.inviting());
        pages->setTabEnabled(1, !hub.offering());
        pages->setTabEnabled(2, !joining);
        // Leaving the dialog cancels a pairing, so the tray is offered when none is open and there
        // is a link to keep running.
        hide->setEnabled(!hub.inviting() && hub.active());
        legacy->setEnabled(!hub.inviting() && !window.busy && !window.scanning);
        // A box that is already on stays usable without any farm, so the start entry can be
        // switched off.
        startup->setEnabled(hub.hosting() || !rows.isEmpty() || startup->isChecked());

        join->setVisible(!joining);
        joinCode->setEnabled(!joining);
        joinOrigin->setEnabled(!joining);
        cancelJoin->setVisible(joining);
        // Empty until the key agreement has produced a key, and empty on the site's side.
        const QString pin = hub.pin();
        pairPin->setVisible(!pin.isEmpty());
        show(pairPin, pin);
        // One label, four sources in falling rank: the pairing in progress, a message from the
        // hub, the hint for a filled address, the hint for an empty one.
        if (joining) {
            QString text = !pin.isEmpty()
                ? hub.inviteName() + QLatin1Char('\n')
                    + pick("Read these digits to the owner by phone. They confirm access on site.",
                           "Сообщите эти цифры владельцу по телефону. Он подтвердит доступ у себя.")
                : pick("Looking for the owner’s computer", "Ищем компьютер владельца");
            text += countdown();
            if (!hub.inviteStatus().isEmpty())
                text += QLatin1Char('\n') + hub.inviteStatus();
            joinNotice->setText(text);
        } else if (!hub.notice.isEmpty()) {
            joinNotice->setText(hub.notice);
        } else if (!joinOrigin->text().isEmpty()) {
            joinNotice->setText(pick("One code lasts 5 minutes. Verify the server address before connecting.",
                                     "Один код действует 5 минут. Подтвердите адрес сервера до подключения."));
        } else {
            joinNotice->setText(pick("No relay configured. Paste a full invitation to fill in the server address. The "
                                     "example address is a placeholder.",
                                     "Сервер связи ещё не указан. Его адрес подставится из полного приглашения. Пример "
                                     "адреса в поле не работает."));
        }

        refreshShare();
    }

    void refreshShare()
    {
        // An existing share wins over an invitation, and both over the setup page.
        sharePages->setCurrentIndex(hub.hosting() ? 2 : hub.offering() ? 1 : 0);
        int checked = 0;
        for (int i = 0; i < scopeList->count(); ++i)
            checked += scopeList->item(i)->checkState() == Qt::Checked ? 1 : 0;
        const QString word = allowControl->isChecked() ? pick("Control", "Управление") : pick("View only", "Просмотр");
        controlTip->setText(allowControl->isChecked()
                                ? pick("The operator can change pools and modes, reduce power, restart or stop mining "
                                       "without asking again on this PC.",
                                       "Оператор сможет менять пулы и режимы, снижать мощность, перезапускать и "
                                       "останавливать добычу. Команды выполняются без повторного запроса на этом ПК.")
                                : pick("View readings, alerts, IP, MAC, pool and worker. Control requires separate "
                                       "permission.",
                                       "Только просмотр показаний, ошибок, IP, MAC, пула и воркера. Для управления нужно "
                                       "отдельное разрешение."));
        const QString origin = hostOrigin->text().trimmed();
        // Between 1 and 128 devices may be shared, so with 129 checked the button goes grey
        // although offerLine can still show the count.
        offer->setEnabled(!linkName->text().trimmed().isEmpty() && LinkWire::validUrl(origin) && checked >= 1
                          && checked <= 128 && !hub.inviting() && !window.busy && !window.scanning);
        if (!hub.notice.isEmpty())
            offerLine->setText(hub.notice);
        else if (hostOrigin->text().isEmpty())
            offerLine->setText(pick("Enter your active QuilBex relay address. The example is not a live service.",
                                    "Сначала укажите адрес работающего сервера QuilBex. Пример в поле не подключён."));
        else if (!LinkWire::validUrl(origin))
            offerLine->setText(pick("Enter the HTTPS server origin without a path or parameters.",
                                    "Нужен HTTPS-адрес сервера без пути и параметров."));
        else
            offerLine->setText(word + QStringLiteral("  ·  ") + pick("Selected ASICs  ", "Выбрано ASIC  ")
                               + QString::number(checked));

        if (hub.offering()) {
            const bool awaiting = hub.awaitingPin();
            // word and checked come from the setup page. It is out of view during an offer, so the
            // user cannot change them after the code was made.
            inviteTitle->setText(hub.inviteName() + QStringLiteral("   ·   ") + word + QStringLiteral("   ·   ")
                                 + QString::number(checked) + QStringLiteral(" ASIC"));
            inviteText->setText(awaiting ? pick("Ask the operator to read the 8 digits shown in QuilBex. Enter them "
                                                "here. Confirm only a trusted operator.",
                                                "Попросите оператора назвать 8 цифр из его QuilBex. Введите их здесь. "
                                                "Подтверждайте только знакомого оператора.")
                                         : pick("Send the invitation privately to your operator. Do not publish it. "
                                                "Access opens after verification.",
                                                "Передайте приглашение оператору по личному каналу. Не публикуйте его. "
                                                "Доступ откроется после проверки кода."));
            offerCode->setVisible(!awaiting);
            copy->setVisible(!awaiting);
            show(offerCode, hub.inviteCode());
            confirmPin->setVisible(awaiting);
            approve->setVisible(awaiting);
            // The validator lets digits in and nothing else, so the length is test enough.
            approve->setEnabled(confirmPin->text().size() == 8);
            approve->setText(allowControl->isChecked() ? pick("Grant control", "Разрешить управление")
                                                       : pick("Grant view only", "Разрешить просмотр"));
            // A notice from the hub takes the place of the status; the countdown stays either way.
            inviteLine->setText((hub.notice.isEmpty() ? hub.inviteStatus() : hub.notice) + countdown());
        } else if (!offerCode->text().isEmpty()) {
            // Reached when the offer ended some other way than through this dialog's buttons; code
            // and clipboard are cleared just the same.
            clearInvitation();
        }

        if (hub.hosting()) {
            siteHeading->setText(hub.siteName());
            siteTip->setText((hub.controlAllowed() ? pick("Control granted", "Разрешено управление")
                                                   : pick("View only", "Только просмотр"))
                             + QStringLiteral("   ·   ") + hub.siteStatus());
            const QString scope = hub.scopeText();
            // Setting equal text would reset the scroll position and the selection at each tick.
            if (scopeText->toPlainText() != scope)
                scopeText->setPlainText(scope);
            siteNote->setText(pick("Polling once per minute. Keep QuilBex running on this computer.",
                                   "Опрос раз в минуту. Оставьте QuilBex работать на этом компьютере."));
            downgrade->setVisible(hub.controlAllowed());
        }
    }

    // However the dialog closed: nothing of a pairing outlives it.
    void finish()
    {
        // Stopped first, so no later tick refreshes a dialog that is being wound up.
        timer.stop();
        // cancel() comes before the fields are cleared, for the same reason as in the cancel
        // button.
        if (hub.inviting())
            hub.cancel();
        clearInvitation();
        joinCode->clear();
    }
};

} // namespace

void Window::linksDialog(bool share)
{
    if (!hub || demo)
        return;
    // On the stack: exec() keeps this function running until the dialog closes, and the widgets go
    // when it returns.
    LinksDialog links(*this, *hub);
    links.build(share);
    QString origin = settings.value(QStringLiteral("relayOrigin")).toString();
    // A stored address wins over the built-in one, if it is still valid.
    if (!LinkWire::validUrl(origin))
        origin = builtInOrigin();
    // Filled after build(): the host field's textChanged runs refresh(), which needs the widgets
    // in place.
    links.joinOrigin->setText(origin);
    links.hostOrigin->setText(origin);
    links.timer.start();
    // Fills captions and states before the first paint instead of 400 ms later.
    links.refresh();
    const int result = links.dialog.exec();
    links.finish();
    // hub is tested again, since other code ran during exec().
    if (result == QDialog::Accepted && hub)
        hub->minimize();
}

// LinkHub::wake() calls this too. Sharing outranks the rest: a PC that both shares and watches
// shows the sharing text.
void Window::showLinkBadge()
{
    if (!hub || !linkBadge)
        return;
    linkBadge->setVisible(hub->active());
    if (hub->hosting()) {
        linkBadge->setText(hub->controlAllowed() ? pick("Sharing · control", "Доступ · управление")
                                                 : pick("Sharing · view", "Доступ · просмотр"));
        linkBadge->setStyleSheet(QStringLiteral("background:#ffead6;color:#943a05;padding:6px 10px;"));
    } else {
        // Takes away the colours left from a share that has ended.
        linkBadge->setStyleSheet(QString());
        linkBadge->setText(hub->inviting() ? pick("Invitation", "Приглашение") : pick("Other farms", "Другие фермы"));
    }
}
