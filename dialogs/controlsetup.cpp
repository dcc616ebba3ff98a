// The full-control wizard: a two-step dialog that checks one WhatsMiner's web login without
// writing, then changes its web password, switches its API writes on, does both, or keeps the
// verified login; the outcome becomes the miner's own "MAC/" profile. Also the chooser of
// saved WhatsMiners behind the empty table's "Change password" button.
#include "window.h"

#include "busydialog.h"
#include "activation.h"
#include "featurecheck.h"
#include "telemetry.h"
#include "visuals.h"
#include "whatsminerapi.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Indexes into the QStackedWidget. They have to match the order of the three addPage calls in
// controlSetup.
constexpr int checkPage = 0;
constexpr int setupPage = 1;
constexpr int resultPage = 2;

// The hints ask input methods not to predict or keep what is typed. The field is returned without
// a parent; the layout that takes it hands it to a widget of the dialog, which then deletes it.
QLineEdit *secretEdit(const QString &name)
{
    auto *edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setEchoMode(QLineEdit::Password);
    edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    return edit;
}

// Word wrap makes the label's height depend on its width, which is why refreshStep measures the
// setup page with totalHeightForWidth.
QLabel *wrappedLabel(const QString &text, const QString &role)
{
    QLabel *label = UiKit::label(text, role);
    label->setWordWrap(true);
    return label;
}

// A miner can be checked with this password, but canSaveVerified refuses to keep it as a profile,
// and fillSetup offers the API switch only together with a password change.
bool factory(const QString &password)
{
    return password == QLatin1String(WhatsMinerApi::factoryPassword);
}

} // namespace

// Success and codes without a text of their own give an empty string, which showNotice takes as
// the order to hide the notice.
QString Window::activationErrorText(int error) const
{
    switch (error) {
    case Activation::invalidInput:
        return pick("Check the login and new password.", "Проверьте данные для входа и новый пароль.");
    case Activation::unreachable:
        return pick("Device or web panel unavailable. Check the connection.",
                    "Нет ответа от ASIC или его веб-панели. Проверьте соединение.");
    case Activation::macUnverified:
        return pick("Could not verify the MAC. Check the device address.", "MAC не удалось подтвердить. Проверьте адрес ASIC.");
    case Activation::loginRejected:
        return pick("Login rejected. Check the current web password.",
                    "Вход отклонён. Проверьте текущий пароль веб-панели.");
    case Activation::unsupported:
        return pick("Firmware configuration could not be verified. Use WhatsMinerTool for vendor activation.",
                    "Не удалось подтвердить способ настройки в этой прошивке. Для штатной активации нужен WhatsMinerTool.");
    case Activation::formChanged:
        return pick("Device or settings form changed. Check again.",
                    "Устройство или форма настроек изменились. Повторите проверку.");
    // This text says that no API switch command was sent, so it holds only as long as the
    // activation stops at an unconfirmed password.
    case Activation::passwordUnconfirmed:
        return pick("New password unconfirmed. Verify web login and update this device profile before trying again. No "
                    "API switch command was sent.",
                    "Не удалось подтвердить новый пароль. Не повторяйте смену вслепую. Проверьте вход в веб-панель и "
                    "обновите профиль этого ASIC. Команда включения API не отправлялась.");
    case Activation::apiUnconfirmed:
        return pick("API write access could not be confirmed. Recheck after the connection recovers.",
                    "Включение записи API не подтверждено. Проверьте состояние повторно после восстановления связи.");
    case Activation::connectionLost:
        return pick("Connection lost before saving. Check the device again.",
                    "Связь прервалась до сохранения. Проверьте ASIC заново.");
    default:
        return QString();
    }
}

// The choices come from the saved address list alone, so this works with an empty table and
// without contacting a miner. The Device built here has only an address, brand, model and MAC; the
// API version is filled in by the wizard's check.
void Window::changePasswordFromList()
{
    if (demo || busy || scanning || !ledTarget.ip.isEmpty())
        return;
    QVector<Device> candidates;
    QStringList items;
    const QStringList addresses = Farm::targets(targets);
    for (const QString &ip : addresses) {
        const QString group = QStringLiteral("inventory/") + ip;
        const QString mac = Telemetry::normalizeMac(settings.value(group + QStringLiteral("/mac")).toString());
        // An entry without a MAC is left out because controlSetup would open blocked for it.
        if (settings.value(group + QStringLiteral("/brand")).toString() != QLatin1String("WhatsMiner") || mac.isEmpty())
            continue;
        Device device;
        device.ip = ip;
        device.brand = QStringLiteral("WhatsMiner");
        device.model = settings.value(group + QStringLiteral("/model")).toString();
        device.mac = mac;
        candidates << device;
        // candidates and items grow in step, so the position of the chosen text is also the
        // position of its device. Each text starts with the IP, which keeps two miners of one
        // model apart for indexOf.
        items << ip + QStringLiteral("     ") + device.model + QStringLiteral("     ") + mac.toUpper();
    }
    if (candidates.isEmpty())
        return;
    bool ok = false;
    const QString chosen = QInputDialog::getItem(this, pick("Change password", "Сменить пароль"),
                                                 pick("Select one saved WhatsMiner. This will not scan the network.",
                                                      "Выберите один сохранённый WhatsMiner. Опрос сети не запустится."),
                                                 items, 0, false, &ok);
    const int index = items.indexOf(chosen);
    if (!ok || index < 0)
        return;
    controlSetup(candidates.at(index), &Activation::execute, &Features::readOne, Activation::Result(), true);
}

// Shows a modal dialog and returns after it has closed. All traffic with the miner goes through
// activate, for the check as well as for the change; capability is only handed on to
// availableFeatures. That window opens at the end if a profile was saved.
void Window::controlSetup(Device device, Activate activate, Capability capability, const Activation::Result &precheck,
                          bool passwordOnly)
{
    if (!energy.members.isEmpty()) {
        tell(pick("Turn off power automation before changing access.", "Перед сменой доступа отключите автоматику мощности."),
             true);
        return;
    }
    if (device.brand != QLatin1String("WhatsMiner") || demo || scanning || busy || !ledTarget.ip.isEmpty())
        return;

    // Identity, saved login and link state; nothing is sent to the miner.
    const QString mac = Telemetry::normalizeMac(device.mac).toUpper();
    const Login savedLogin = vault.forDevice(QStringLiteral("WhatsMiner"), mac);
    // Only a saved login named exactly admin counts, because runActivation signs in as admin
    // whatever the vault holds. The password of another account would be the wrong default.
    const bool savedAdmin = !savedLogin.user.trimmed().isEmpty() && !savedLogin.password.isEmpty()
                            && savedLogin.user == QLatin1String("admin");
    const QString inventoryMac =
        Telemetry::normalizeMac(settings.value(QStringLiteral("inventory/") + device.ip + QStringLiteral("/mac")).toString())
            .toUpper();
    // Needs a MAC, a local IPv4 address and no record that contradicts the MAC. An address without
    // a record passes, so a miner that is not yet in the list can be set up.
    const bool identityConfirmed =
        !mac.isEmpty() && WhatsMinerApi::isLocalIpv4(device.ip) && (inventoryMac.isEmpty() || inventoryMac == mac);
    // Only a source of warnings: it adds notices and disables nothing. An offline row after a scan
    // sets it, as does an entry not ending in " ok" among the first four stored checks, or the
    // event code below. nextStep sets it too when the check finds the device unreachable.
    bool unstableLink = false;
    if (!device.online && lastScan.isValid())
        unstableLink = true;
    const QStringList history = settings.value(QStringLiteral("links/") + mac.toLower() + QStringLiteral("/checks")).toStringList();
    for (int i = 0; i < history.size() && i < 4 && !unstableLink; ++i)
        unstableLink = !history.at(i).endsWith(QLatin1String(" ok"));
    for (const MinerHealth::Event &event : std::as_const(device.health.events))
        unstableLink = unstableLink || event.code == QLatin1String("714");
    // Read once, for the whole life of the dialog. A blocked dialog still opens so that the user
    // sees the reason, but Next stays disabled and nextStep refuses as well.
    const bool blocked = !identityConfirmed || viewOnly || vaultLocked;

    // State shared by the lambdas below. checkResult and setupMode describe the last successful
    // check, and goBack resets them. noticeTitle is filled only when a profile was saved, and
    // after the dialog it decides whether availableFeatures opens.
    Activation::Result checkResult;
    int setupMode = 0;
    QString noticeTitle;
    QString noticeText;

    // The dialog.
    QPointer<BusyDialog> dialog = new BusyDialog(this);
    dialog->setObjectName(QStringLiteral("controlWizard"));
    const QString title = passwordOnly ? pick("Change password", "Сменить пароль") : pick("WhatsMiner control", "Управление WhatsMiner");
    dialog->setWindowTitle(title);
    const QRect available = (screen() ? screen() : QGuiApplication::primaryScreen())->availableGeometry();
    // 628 pixels, or less on a narrow screen: an available width of 640 gives 600.
    const int width = std::min(628, available.width() - 40);
    dialog->setFixedWidth(width);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(22, 20, 22, 18);
    layout->setSpacing(12);

    QHBoxLayout *head = UiKit::row(8);
    QLabel *keyIcon = UiKit::label(QString(), QString());
    keyIcon->setPixmap(UiKit::icon(QStringLiteral("key"), QColor(QStringLiteral("#1649cf"))).pixmap(26, 26));
    head->addWidget(keyIcon);
    head->addWidget(UiKit::label(passwordOnly ? title : pick("Full control", "Полное управление"), QStringLiteral("heading")));
    head->addStretch();
    QLabel *stepTag = UiKit::label(pick("1  /  2    CHECK", "1  /  2    ПРОВЕРКА"), QStringLiteral("tag"));
    head->addWidget(stepTag);
    layout->addLayout(head);

    QHBoxLayout *cardRow = UiKit::row(10);
    cardRow->setContentsMargins(14, 11, 14, 11);
    QVBoxLayout *cardText = UiKit::stack(3);
    cardText->addWidget(UiKit::label(device.ip + QStringLiteral("    ·    ") + device.model, QStringLiteral("title")));
    cardText->addWidget(UiKit::label(QStringLiteral("MAC   ") + (mac.isEmpty() ? QStringLiteral("—") : mac), QStringLiteral("muted")));
    cardRow->addLayout(cardText, 1);
    cardRow->addWidget(UiKit::label(pick("One device", "Один ASIC"), QStringLiteral("tag")));
    layout->addWidget(UiKit::box(cardRow, QStringLiteral("surface")));

    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget {background:white;}"));
    auto *pages = new QStackedWidget;
    pages->setSizePolicy(QSizePolicy::Expanding, pages->sizePolicy().verticalPolicy());
    scroll->setWidget(pages);
    layout->addWidget(scroll, 1);
    const auto addPage = [pages] {
        auto *page = new QWidget;
        QVBoxLayout *pageStack = UiKit::stack(9);
        page->setLayout(pageStack);
        pages->addWidget(page);
        return pageStack;
    };

    QLabel *notice = wrappedLabel(QString(), QStringLiteral("notice"));
    notice->hide();
    layout->addWidget(notice);
    // An empty text clears and hides the notice in one call, so the callers need no separate step
    // for it.
    const auto showNotice = [notice](const QString &text) {
        notice->setText(text);
        notice->setVisible(!text.isEmpty());
    };
    auto *progressBar = new QProgressBar;
    // An empty range makes Qt show a moving bar without a percentage, which suits a run that
    // reports no steps.
    progressBar->setRange(0, 0);
    progressBar->setFixedHeight(4);
    progressBar->setTextVisible(false);
    progressBar->hide();
    layout->addWidget(progressBar);

    QHBoxLayout *buttons = UiKit::row(8);
    QPushButton *back = UiKit::button(pick("Back", "Назад"), QString(), QString());
    back->hide();
    QPushButton *close = UiKit::button(pick("Close", "Закрыть"), QString(), QString());
    QPushButton *next = UiKit::button(pick("Check access", "Проверить доступ"), QStringLiteral("key"), QStringLiteral("primary"));
    next->setProperty("setupNext", true);
    buttons->addWidget(back);
    buttons->addStretch();
    buttons->addWidget(close);
    buttons->addWidget(next);
    layout->addLayout(buttons);

    // CHECK.
    QVBoxLayout *check = addPage();
    check->addWidget(wrappedLabel(pick("First we’ll check access and available settings. You’ll see a summary before saving.",
                                       "Сначала проверим вход и доступные настройки. Перед сохранением вы увидите список изменений."),
                                  QStringLiteral("text")));
    check->addWidget(UiKit::label(pick("Current web password", "Текущий пароль веб-панели"), QStringLiteral("field")));
    QLineEdit *current = secretEdit(QStringLiteral("currentPassword"));
    current->setMaxLength(256);
    // The saved password is never placed in the field. Leaving the field empty stands for it, and
    // currentLoginPassword resolves that.
    current->setPlaceholderText(savedAdmin ? pick("Saved password • type to override",
                                                  "Сохранённый пароль • введите другой при необходимости")
                                           : pick("Device login password", "Пароль для входа в ASIC"));
    QHBoxLayout *currentRow = UiKit::row(8);
    currentRow->addWidget(current, 1);
    check->addLayout(currentRow);
    check->addWidget(wrappedLabel(pick("QuilBex selects the command login automatically. A separate control password will be kept.",
                                       "QuilBex сам выберет логин для команд. Если у управления отдельный пароль, он сохранится."),
                                  QStringLiteral("muted")));
    if (unstableLink)
        check->addWidget(wrappedLabel(pick("Connection interruptions detected. Change the password only on a stable connection.",
                                           "Связь прерывалась. Меняйте пароль только при устойчивом соединении."),
                                      QStringLiteral("notice")));
    check->addStretch();

    // SETUP.
    QVBoxLayout *setup = addPage();
    QLabel *statusLabel = wrappedLabel(QString(), QStringLiteral("field"));
    statusLabel->setProperty("setupStatus", true);
    setup->addWidget(statusLabel);
    QLabel *explanation = wrappedLabel(QString(), QStringLiteral("text"));
    explanation->setObjectName(QStringLiteral("accessExplanation"));
    setup->addWidget(explanation);
    auto *changeBox = new QCheckBox(pick("Change web password", "Сменить пароль веб-панели"));
    changeBox->setObjectName(QStringLiteral("changePassword"));
    setup->addWidget(changeBox);
    auto *passwordBox = new QWidget;
    QVBoxLayout *passwordStack = UiKit::stack(6);
    passwordBox->setLayout(passwordStack);
    auto *grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(UiKit::label(pick("New password", "Новый пароль"), QStringLiteral("field")), 0, 0);
    grid->addWidget(UiKit::label(pick("Repeat password", "Повторите пароль"), QStringLiteral("field")), 0, 1);
    QLineEdit *newPassword = secretEdit(QStringLiteral("newPassword"));
    QLineEdit *repeatPassword = secretEdit(QStringLiteral("repeatPassword"));
    // The real limit is known only after the check. A password that is too long is left whole for
    // validPassword to refuse; a shorter limit here would cut a pasted one in both fields alike,
    // and the two would still match.
    newPassword->setMaxLength(32767);
    repeatPassword->setMaxLength(32767);
    grid->addWidget(newPassword, 1, 0);
    grid->addWidget(repeatPassword, 1, 1);
    passwordStack->addLayout(grid);
    QLabel *rules = wrappedLabel(QString(), QStringLiteral("muted"));
    rules->setObjectName(QStringLiteral("passwordRules"));
    passwordStack->addWidget(rules);
    setup->addWidget(passwordBox);
    QLabel *profileNote = wrappedLabel(QString(), QStringLiteral("muted"));
    setup->addWidget(profileNote);
    setup->addStretch();

    // RESULT.
    QVBoxLayout *resultStack = addPage();
    QLabel *resultTitle = wrappedLabel(QString(), QStringLiteral("title"));
    QLabel *resultText = wrappedLabel(QString(), QStringLiteral("text"));
    resultText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    resultStack->addWidget(resultTitle);
    resultStack->addWidget(resultText);
    resultStack->addStretch();

    dialog->resize(width, std::min(560, available.height() - 54));

    // The steps.
    const auto currentLoginPassword = [&]() -> QString {
        // Any typed text overrides the saved password. The field keeps its text while the setup
        // page is shown, because the validation, the run and the saved profile all ask for it
        // again.
        if (current->text().isEmpty() && savedAdmin)
            return savedLogin.password;
        return current->text();
    };
    const auto canSaveVerified = [&] {
        const QString password = currentLoginPassword();
        // True when keeping the login would add something: a check has delivered a layout, the
        // password is not the factory one, and it differs from the saved admin password. With the
        // field left empty and a saved admin login the two are equal, so there is nothing to save.
        return !checkResult.layout.isEmpty() && !factory(password) && (!savedAdmin || password != savedLogin.password);
    };
    const auto refreshStep = [&] {
        // Typing and ticking call this at any time. During a run the buttons belong to
        // runActivation, and enabling them here would undo its lock.
        if (!dialog || dialog->busy)
            return;
        const int page = pages->currentIndex();
        if (page == checkPage) {
            next->setEnabled(!blocked && !currentLoginPassword().isEmpty());
            return;
        }
        if (page != setupPage)
            return;
        const bool ticked = changeBox->isChecked();
        passwordBox->setVisible(ticked);
        const bool valid = Activation::validPassword(newPassword->text(), currentLoginPassword(), checkResult);
        const bool match = repeatPassword->text() == newPassword->text();
        // These lines only advise; validPassword decides. A version 2 device whose limit is above
        // 8 gets the general text. The two placeholders are filled from the limits the check
        // returned.
        QString text = device.apiVersion.startsWith(QLatin1String("2.")) && checkResult.maxLength <= 8
                           ? pick("Use %1 to %2 characters. For API 2 use Latin letters, digits and underscores.",
                                  "От %1 до %2 символов. Для API 2 подойдут латинские буквы, цифры и знак «_».")
                           : pick("Use %1 to %2 characters. Latin letters, numbers and symbols without spaces.",
                                  "Длина от %1 до %2 символов. Латиница, цифры и знаки без пробелов.");
        text = text.arg(checkResult.minLength).arg(checkResult.maxLength);
        // An unchanged password is reported ahead of a mismatch. A mismatch shows as soon as the
        // second field has any text, but not while it is still untouched.
        if (!newPassword->text().isEmpty() && newPassword->text() == currentLoginPassword())
            text = pick("Choose a different password.", "Новый пароль должен отличаться от текущего.");
        else if (!repeatPassword->text().isEmpty() && !match)
            text = pick("Passwords do not match.", "Пароли не совпадают.");
        rules->setText(text);

        // Set when the only thing left to do is to keep the checked login: no password change is
        // chosen and no API switch is on offer.
        const bool save = !ticked && setupMode == Activation::passwordOnly && canSaveVerified();
        if (!ticked && setupMode == Activation::passwordOnly)
            next->setText(save ? pick("Save verified login", "Сохранить проверенный вход") : pick("Change password", "Сменить пароль"));
        else if (setupMode == Activation::passwordOnly || passwordOnly)
            next->setText(pick("Change password", "Сменить пароль"));
        else if (ticked)
            next->setText(pick("Continue", "Продолжить"));
        else
            next->setText(pick("Enable API writes", "Включить запись API"));
        // Next disappears when the page offers nothing to do, that is in password-only mode with
        // the box unticked and no new login to keep.
        const bool shown = ticked || setupMode != Activation::passwordOnly || save;
        next->setVisible(shown);
        profileNote->setVisible(shown);
        // With the box ticked, only a valid and repeated password counts, even if the run would
        // also enable the API. Unticked, the API mode is ready at once because it uses the current
        // password.
        next->setEnabled(ticked ? valid && match : setupMode != Activation::passwordOnly || save);

        const int room = std::max(200, scroll->viewport()->width() - 18);
        // The minimum height makes the scroll area scroll a long page instead of squeezing it. It
        // is worked out for the current width, since narrower wrapped labels need more lines, with
        // a floor of 200 pixels for that width.
        pages->setMinimumHeight(std::max(0, setup->totalHeightForWidth(room)));
    };
    const auto hasManagement = [&] { return Vault::hasManagementProfile(QMap<QString, Login>(vault.logins), mac); };
    // Takes over a successful check, from nextStep or from the caller's precheck, and sets up the
    // whole page from it.
    const auto fillSetup = [&](const Activation::Result &result) {
        checkResult = result;
        // device is this function's own copy. A version found by the check is kept for the
        // password advice, the next run and availableFeatures; an empty one does not erase what
        // was known.
        if (!result.apiVersion.isEmpty())
            device.apiVersion = result.apiVersion;
        const bool f = factory(currentLoginPassword());
        // 1 means writes are on, 0 that they are off, and any other value that the state is
        // unknown.
        const int a = result.apiState;
        const bool pf = result.passwordForm;
        const bool as = result.apiSwitch;
        // Enabling needs a state known to be off and a switch in the web panel. With the factory
        // password, or in the password-only wizard, it also needs a password form, because there
        // the switch goes along with a new password. Off, with a switch, the factory password and
        // no form, therefore gives passwordOnly.
        setupMode = a == 0 && as && (!f || pf) && (!passwordOnly || pf) ? Activation::enableApi : Activation::passwordOnly;
        pages->setCurrentIndex(setupPage);
        back->show();
        stepTag->setText(pick("2  /  2    SETUP", "2  /  2    НАСТРОЙКА"));
        statusLabel->setText(a == 1   ? pick("Login verified. API writes already enabled.", "Вход подтверждён. Запись API уже включена.")
                             : a == 0 ? pick("Login verified. API writes disabled.", "Вход подтверждён. Запись API выключена.")
                                      : pick("Login verified. API write status unknown.",
                                             "Вход подтверждён. Статус записи неизвестен."));
        const bool mode1 = setupMode == Activation::enableApi;
        // The first match wins, so the narrower cases stand first: the text about a separate
        // control password has to come before the general one for a password form with writes
        // already on.
        if (mode1 && (f || passwordOnly))
            explanation->setText(pick("You can also enable network control for this miner. Choose when you confirm the password change.",
                                      "После смены пароля можно включить управление по сети для этого ASIC. Выбор будет на следующем шаге."));
        else if (mode1)
            explanation->setText(pick("Enable API writes with your current password. Mining, pools and power mode will be left unchanged.",
                                      "Можно включить запись с текущим паролем. Добыча, пулы и режим работы останутся без изменений."));
        else if (a == 1 && pf && hasManagement())
            explanation->setText(pick("Only the web password will change. The separate control password will stay the same.",
                                      "Изменится пароль веб-панели. Отдельный пароль для команд останется прежним."));
        else if (a == 1 && pf)
            explanation->setText(pick("If control uses a different password, enter it under Available features after this change.",
                                      "Если для команд нужен другой пароль, укажите его в окне «Доступные функции» после смены пароля."));
        else if (a == 1)
            explanation->setText(pick("The web panel did not provide a password form.", "Веб-панель не предоставила форму для смены пароля."));
        else if (pf && !as)
            explanation->setText(
                pick("You can change the password here. No compatible API switch was found in the web panel. Changing the "
                     "password alone does not enable writes.\nIn WhatsMinerTool select the miner → Remote Ctrl → Miner API "
                     "Switch → Enable.",
                     "Пароль можно сменить здесь. Переключатель API в веб-панели не найден. Смена пароля сама по себе запись не "
                     "включает.\nВ WhatsMinerTool выберите ASIC → Remote Ctrl → Miner API Switch → Enable."));
        else
            explanation->setText(
                pick("The firmware did not expose all required settings. In WhatsMinerTool select this IP, change the default "
                     "password and choose Remote Ctrl → Miner API Switch → Enable. A password change alone does not enable writes.",
                     "Прошивка не предоставила все настройки для активации. В WhatsMinerTool выберите этот IP, смените заводской "
                     "пароль и откройте Remote Ctrl → Miner API Switch → Enable. Смена пароля сама по себе запись не включает."));
        // visible, ticked, enabled; a forced box is hidden, ticked and disabled.
        const QSignalBlocker quiet(changeBox);
        // The box's toggled signal is blocked meanwhile, so refreshStep does not run on a half-set
        // page. Without a password form there is nothing to tick.
        if (!pf) {
            changeBox->setVisible(false), changeBox->setChecked(false), changeBox->setEnabled(true);
        } else if (mode1 && (passwordOnly || f)) {
            // The change is a required part of this path, so the box is hidden where it cannot be
            // unticked. The confirmation can still reduce the run to the password alone.
            changeBox->setVisible(false), changeBox->setChecked(true), changeBox->setEnabled(false);
        } else if (mode1) {
            changeBox->setVisible(true), changeBox->setChecked(false), changeBox->setEnabled(true);
        } else if (passwordOnly && !canSaveVerified()) {
            // Without a new login to keep, a password change is all this wizard can do, so it is
            // forced. If there is one, the last branch leaves the choice to the user.
            changeBox->setVisible(false), changeBox->setChecked(true), changeBox->setEnabled(false);
        } else {
            changeBox->setVisible(true), changeBox->setChecked(false), changeBox->setEnabled(true);
        }
        profileNote->setText(vault.stored ? pick("This device profile will be stored using this Linux user's key.",
                                                 "Профиль этого ASIC будет сохранён в хранилище, защищённом ключом этого "
                                                 "пользователя Linux.")
                                          : pick("The profile will stay in memory for this session.",
                                                 "Профиль останется в памяти до закрытия программы."));
        // Has to come after setupMode, checkResult and the box are set, because it derives the
        // button and the visible fields from all three.
        refreshStep();
        scroll->verticalScrollBar()->setValue(0);
        // The password fields are hidden while the box is unticked, so only a ticked one moves the
        // focus there.
        if (changeBox->isChecked())
            newPassword->setFocus();
    };

    // Turns an outcome into a profile, updated rows, a log entry and the result page. password is
    // the newly chosen one if there was one, otherwise the current one. mode is what was really
    // run, which can be passwordOnly although the page offered more. verifiedOnly marks the call
    // that follows a check without any change.
    const auto finishSetup = [&](const Activation::Result &r, const QString &password, int mode, bool verifiedOnly) {
        const int e = r.error;
        const bool pc = r.passwordChanged;
        const bool ae = r.apiEnabled;
        // One of these is enough to save the profile, even with an error set. Say the password
        // changed but the API stayed unconfirmed: the new password is saved, the rows get an API
        // state of -1, and the title says that the password changed and the API needs a look.
        const bool attempt = pc || ae || verifiedOnly;
        QStringList lines;
        bool saved = false;
        if (attempt || e != 0) {
            if (pc)
                lines << pick("A new login confirmed the admin password. Update other apps that use this login.",
                              "Вход с новым паролем подтверждён. Обновите пароль в других приложениях.");
            if (verifiedOnly)
                lines << pick("The verified login applies to this device only. Miner settings were unchanged.",
                              "Проверенный вход относится только к этому ASIC. Настройки майнера не менялись.");
            else if (ae)
                lines << pick("Individual commands depend on account permissions.",
                              "Права на отдельные команды зависят от учётной записи.");
            if (mode == Activation::passwordOnly && pc)
                lines << pick("The API switch was left unchanged.", "Переключатель API не меняли.");
            if (e != 0)
                lines << activationErrorText(e);
        }
        if (attempt) {
            QMap<QString, Login> copy = vault.logins;
            // The MAC is in upper case here, as in the keys the device menu uses, so both reach
            // the same profile. The user is fixed because the run signed in as admin.
            copy.insert(QStringLiteral("MAC/") + mac, Login{QStringLiteral("admin"), password});
            if (Vault::hasManagementProfile(copy, mac))
                lines << pick("The separate control password was kept.", "Отдельный пароль управления сохранён без изменений.");
            // The changed copy is handed to save together with the present storage choice, so a
            // profile kept for the session is not turned into a stored one. A false result leaves
            // the dialog open with advice.
            saved = vault.save(copy, vault.stored);
            if (saved)
                lines << (vault.stored ? pick("Device profile updated for this Linux user.",
                                              "Профиль этого ASIC обновлён для этого пользователя Linux.")
                                       : pick("Device profile updated for this session.", "Профиль обновлён до закрытия программы."));
            else
                lines << pick("Profile could not be saved. Use Actions → Login for this ASIC to enter the verified password.",
                              "Профиль не сохранён. Задайте проверенный пароль через «Действия → Логин для этого ASIC».");
        }
        // Done for the two unconfirmed outcomes as well, even if no profile was saved: the miner
        // may have changed, so the access known for it no longer counts.
        if (attempt || e == Activation::passwordUnconfirmed || e == Activation::apiUnconfirmed) {
            accessCache.remove(device.mac);
            const bool unknown = e == Activation::passwordUnconfirmed || e == Activation::apiUnconfirmed;
            for (Device &row : devices) {
                // Address and MAC both have to match, so a row for another miner at this address
                // is left alone.
                if (row.ip == device.ip && Telemetry::normalizeMac(row.mac).toUpper() == mac) {
                    row.access = Device::notChecked;
                    row.apiSwitch = unknown ? -1 : r.apiState;
                }
            }
            refresh(true);
        }
        QString en;
        QString ru;
        // The order matters. A changed password with the API still off is named before the
        // unconfirmed case, so the title tells what did succeed; the error text in the list adds
        // the rest.
        if (verifiedOnly)
            en = QStringLiteral("Login verified"), ru = QStringLiteral("Вход проверен");
        else if (pc && !ae && mode == Activation::enableApi)
            en = QStringLiteral("Password changed. Check API access"), ru = QStringLiteral("Пароль изменён. Проверьте API");
        else if (e == Activation::passwordUnconfirmed || e == Activation::apiUnconfirmed)
            en = QStringLiteral("Outcome unconfirmed"), ru = QStringLiteral("Результат не подтверждён");
        else if (ae)
            en = QStringLiteral("API writes enabled"), ru = QStringLiteral("Запись API включена");
        else if (pc)
            en = QStringLiteral("Password changed"), ru = QStringLiteral("Пароль изменён");
        else
            en = QStringLiteral("Settings unchanged"), ru = QStringLiteral("Настройки не изменены");
        if (attempt && !saved) {
            en += QStringLiteral(". Update the profile manually");
            ru += QStringLiteral(". Обновите профиль вручную");
        }
        log(device.ip + QStringLiteral("   ·   ") + ru, device.ip + QStringLiteral("   ·   ") + en);
        resultTitle->setText(russian ? ru : en);
        resultText->setText(lines.join(QStringLiteral("\n\n")));
        pages->setCurrentIndex(resultPage);
        stepTag->setText(pick("RESULT", "РЕЗУЛЬТАТ"));
        back->hide();
        next->hide();
        close->setFocus();
        // The result page can stay open for long, so the typed passwords are removed from the
        // fields whatever the outcome was.
        current->clear();
        newPassword->clear();
        repeatPassword->clear();
        // A saved profile closes the dialog at once and its text moves to the notice for
        // availableFeatures. If nothing was achieved or saving failed, the result page stays so
        // that it can be read.
        if (attempt && saved) {
            noticeTitle = resultTitle->text();
            noticeText = lines.join(QLatin1Char(' '));
            dialog->accept();
        }
    };

    // One run of the activation on the pool; false when the dialog went away meanwhile.
    const auto runActivation = [&](int mode, const QString &nextPassword, Activation::Result &out) {
        const bool onCheck = pages->currentIndex() == checkPage;
        // Set before the event loop below starts. From here on the dialog refuses to close, and
        // refreshStep, nextStep and goBack return at once if an event reaches them.
        dialog->busy = true;
        dialog->setCursor(Qt::BusyCursor);
        pages->setEnabled(false);
        back->setEnabled(false);
        next->setEnabled(false);
        close->setEnabled(false);
        progressBar->show();
        showNotice(QString());
        const QString nextText = next->text();
        next->setText(onCheck ? pick("Checking…", "Проверяем…") : pick("Applying…", "Применяем…"));
        ++setupRuns;

        const Login login{QStringLiteral("admin"), currentLoginPassword()};
        // The task gets copies of the layout, device and login, because the window's thread goes
        // on handling events and the worker must not read its variables or widgets.
        const QByteArray layoutCopy = checkResult.layout;
        const Device deviceCopy = device;
        QFuture<Activation::Result> task = QtConcurrent::run(&pool, [activate, deviceCopy, login, nextPassword, mode, layoutCopy] {
            return activate(deviceCopy, login, nextPassword, static_cast<Activation::Mode>(mode), layoutCopy);
        });
        {
            QEventLoop wait;
            QFutureWatcher<Activation::Result> watcher;
            QObject::connect(&watcher, &QFutureWatcherBase::finished, &wait, &QEventLoop::quit);
            // The signal is connected before the future is set, so its end cannot be missed. A
            // task that has already finished skips the loop; one that ends just before exec still
            // quits it, since the watcher reports through the event queue.
            watcher.setFuture(task);
            if (!task.isFinished())
                wait.exec();
        }
        // An application exit can end the loop early: never take the result of an unfinished task.
        task.waitForFinished();
        // Comes before the dialog test, so the count is balanced even if the dialog is gone.
        --setupRuns;
        // The widgets went with the dialog, so none of them may be touched. out keeps its old
        // value, and the callers return on false without reading it.
        if (!dialog)
            return false;
        out = task.result();
        dialog->busy = false;
        dialog->unsetCursor();
        progressBar->hide();
        // Everything is enabled without regard to the page. The caller corrects this right away
        // through refreshStep, fillSetup or finishSetup.
        pages->setEnabled(true);
        back->setEnabled(true);
        next->setEnabled(true);
        close->setEnabled(true);
        next->setText(nextText);
        return true;
    };

    const auto nextStep = [&] {
        // The conditions tested when the wizard opened are tested again, because the dialog's
        // event loop leaves time for them to change.
        if (!dialog || dialog->busy || blocked || pages->currentIndex() == resultPage || demo || scanning || busy
            || !ledTarget.ip.isEmpty())
            return;
        Activation::Result result;
        if (pages->currentIndex() == checkPage) {
            if (!runActivation(Activation::check, QString(), result))
                return;
            if (result.error != 0) {
                if (result.error == Activation::unreachable)
                    unstableLink = true;
                showNotice(activationErrorText(result.error));
                // Puts Next back into the state that fits the field, after runActivation has
                // enabled it.
                refreshStep();
                return;
            }
            fillSetup(result);
            // Comes after the run, which clears the notice at its start.
            if (unstableLink)
                showNotice(pick("Recent connection loss. Postpone password changes until the link is stable.",
                                "Были обрывы связи. Отложите смену пароля до восстановления сети."));
            return;
        }
        // A copy, so that choosing the password alone in the confirmation affects this run and not
        // what the page offers.
        int mode = setupMode;
        const bool ticked = changeBox->isChecked();
        const QString chosen = ticked ? newPassword->text() : QString();
        // Nothing would be written in this case, so there is no confirmation and no second run:
        // the check's own result goes to finishSetup, or nothing happens.
        if (mode == Activation::passwordOnly && !ticked) {
            if (canSaveVerified())
                finishSetup(checkResult, currentLoginPassword(), Activation::passwordOnly, true);
            return;
        }
        // The same test that enables the button, repeated where the password is used, so that no
        // run starts with one that was refused.
        if (ticked && (!Activation::validPassword(chosen, currentLoginPassword(), checkResult) || repeatPassword->text() != chosen))
            return;
        QStringList text{device.ip + QStringLiteral("   ·   ") + device.model + QLatin1Char('\n') + QStringLiteral("MAC   ") + mac};
        if (!chosen.isEmpty())
            text << pick("The web password will change. Update other apps that use it. A separate control password stays unchanged.",
                         "Изменится пароль веб-панели. Обновите его в других приложениях. Отдельный пароль управления останется прежним.");
        text << (mode == Activation::enableApi
                     ? pick("Enable API writes. Network clients with valid credentials will be able to control this device.",
                            "Включить запись API. Сетевые клиенты с нужными учётными данными смогут управлять этим ASIC.")
                     : pick("Leave the API switch unchanged.", "Переключатель API останется без изменений."));
        text << pick("Update only this device profile in QuilBex.", "Обновить профиль только этого ASIC в QuilBex.");
        QMessageBox box(QMessageBox::Question, pick("Confirm changes", "Подтвердите изменения"), text.join(QStringLiteral("\n\n")),
                        QMessageBox::NoButton, dialog);
        box.setObjectName(QStringLiteral("controlConfirm"));
        // The text contains the model name. As plain text, any markup in it is shown as it stands.
        box.setTextFormat(Qt::PlainText);
        QPushButton *cancel = box.addButton(pick("Cancel", "Отмена"), QMessageBox::RejectRole);
        const bool both = mode == Activation::enableApi && !chosen.isEmpty();
        QPushButton *only = both ? box.addButton(pick("Password only", "Только пароль"), QMessageBox::ActionRole) : nullptr;
        QPushButton *accept = box.addButton(both ? pick("Change and enable", "Сменить и включить") : pick("Apply", "Применить"),
                                            QMessageBox::AcceptRole);
        // Enter and Escape both lead to no change, so applying takes a deliberate choice.
        box.setDefaultButton(cancel);
        box.setEscapeButton(cancel);
        box.exec();
        if (!dialog)
            return;
        // only is null unless both changes are on offer. Without the null test, a box closed
        // without a clicked button would count as a choice of the password alone.
        if (only && box.clickedButton() == only)
            mode = Activation::passwordOnly;
        else if (box.clickedButton() != accept)
            return;
        if (!runActivation(mode, chosen, result))
            return;
        finishSetup(result, chosen.isEmpty() ? currentLoginPassword() : chosen, mode, false);
    };

    const auto goBack = [&] {
        if (!dialog || dialog->busy)
            return;
        // The old result has to go, because the user can now type another current password, and
        // the limits and layout belong to the check made with the earlier one.
        checkResult = Activation::Result();
        setupMode = 0;
        newPassword->clear();
        repeatPassword->clear();
        showNotice(QString());
        // refreshStep sets this height for the setup page only. Left in place, it would give the
        // shorter check page the same scroll range.
        pages->setMinimumHeight(0);
        pages->setCurrentIndex(checkPage);
        stepTag->setText(pick("1  /  2    CHECK", "1  /  2    ПРОВЕРКА"));
        back->hide();
        next->show();
        next->setText(pick("Check access", "Проверить доступ"));
        refreshStep();
    };

    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    // The lambdas hold references to the local variables of this function. That works because exec
    // keeps the function running for as long as the buttons can be clicked.
    connect(back, &QPushButton::clicked, dialog, goBack);
    connect(next, &QPushButton::clicked, dialog, nextStep);
    for (QLineEdit *edit : {newPassword, repeatPassword, current})
        connect(edit, &QLineEdit::textChanged, dialog, refreshStep);
    connect(changeBox, &QCheckBox::toggled, dialog, refreshStep);

    // Initial state.
    if (blocked)
        showNotice(identityConfirmed ? pick("Check your access profiles and exit view-only mode first.",
                                            "Проверьте профили в разделе «Доступ» и выйдите из режима просмотра.")
                                     : pick("Missing or changed identity. Rescan and check the MAC.",
                                            "Устройство не опознано. Повторите сканирование и проверьте MAC."));
    current->setEnabled(!blocked);
    refreshStep();
    // An earlier check lets the wizard start at its second page. The field is still empty then, so
    // a saved admin login is required for the later run. The check must also show writes off with
    // a switch to turn them on and, for the factory password, a form to change it. The empty
    // result from the device menu fails here on its layout.
    if (!blocked && savedAdmin && precheck.error == 0 && precheck.apiState == 0 && precheck.apiSwitch
        && precheck.layout.size() == 64 && (!factory(savedLogin.password) || precheck.passwordForm)) {
        fillSetup(precheck);
        if (unstableLink)
            showNotice(pick("Recent connection loss. Wait for a stable connection.",
                            "Были обрывы связи. Дождитесь стабильного соединения."));
    }
    dialog->exec();
    // The dialog is a child of this window and can be destroyed with it while exec runs. The
    // return comes before any member is used again.
    if (!dialog)
        return;
    // Deleted here, when no handler can run any more. As a child of the window it would otherwise
    // stay in memory until the window itself goes.
    delete dialog.data();

    if (!noticeTitle.isEmpty()) {
        // Reached only after a login was confirmed and saved, so the miner counts as online even
        // if the row passed in was not.
        device.online = true;
        availableFeatures(device, noticeTitle, noticeText, capability, activate);
    }
}
