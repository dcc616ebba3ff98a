// The feature views of one miner: Available features (what the stored logins allow, found
// out by a read-only check while the view is open) and the control password of one API v3
// WhatsMiner, kept as its own "API/" profile. Nothing here writes to the miner.
#include "window.h"

#include "activation.h"
#include "featurecheck.h"
#include "minerlocator.h"
#include "telemetry.h"
#include "visuals.h"
#include "whatsminerapi.h"

#include <QBoxLayout>
#include <QDialog>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

// The miner is still the one the last scan recorded for its address (no record passes).
bool identityMatches(const QSettings &settings, const Device &device, const QString &mac)
{
    // The record hangs on the address, not on the miner, so another miner that took over this
    // address shows up here as a different MAC.
    const QString recorded = settings.value(QStringLiteral("inventory/") + device.ip + QStringLiteral("/mac")).toString();
    // The caller must pass a MAC that is already normalised and in upper case, because only the
    // recorded side is converted here.
    return recorded.isEmpty() || Telemetry::normalizeMac(recorded).toUpper() == mac;
}

} // namespace

// Asks for the control password and stores it under the miner's MAC. It returns true only when the
// dialog was accepted, and that happens only after the vault took the new logins, so
// availableFeatures() can reload the API login on true. The API switch is judged from the device
// passed in, which is why the caller sets it first.
bool Window::commandPassword(const Device &device, QWidget *parent)
{
    // This refusal comes first because it is the one with a message; the guards after it return
    // false without a word.
    if (!energy.members.isEmpty()) {
        tell(pick("Turn off power automation before changing access.", "Перед сменой доступа отключите автоматику мощности."),
             true);
        return false;
    }
    // The normalised form serves the identity checks, the heading and the profile key alike, so
    // all three speak of the same miner.
    const QString mac = Telemetry::normalizeMac(device.mac).toUpper();
    // The version test needs the dot: "3.0.1" passes, "2.0.5" and "30" do not. An unknown API
    // switch is refused just like a disabled one.
    if (needSetup || demo || viewOnly || vaultLocked || scanning || busy || !ledTarget.ip.isEmpty() || mac.isEmpty()
        || device.brand != QLatin1String("WhatsMiner") || !device.apiVersion.startsWith(QLatin1String("3."))
        || device.apiSwitch != 1)
        return false;
    // Tested before the dialog opens and once more on save, since exec() runs an event loop in
    // which the settings can change.
    if (!identityMatches(settings, device, mac))
        return false;

    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("controlPasswordDialog"));
    const QString title = pick("Control password", "Пароль управления");
    dialog.setWindowTitle(title);
    // A widget may have no screen of its own; the primary screen then gives the measure.
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    // Leaves 48 pixels free on a narrow screen: with 1280 available the width is 518, with 500 it
    // is 452.
    dialog.setFixedWidth(std::min(518, screen->availableGeometry().width() - 48));
    auto *layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(22, 18, 22, 18);
    layout->setSpacing(12);
    layout->addWidget(UiKit::label(title, QStringLiteral("heading")));
    layout->addWidget(UiKit::label(device.ip + QStringLiteral("   ·   MAC   ") + mac, QStringLiteral("field")));
    QLabel *text = UiKit::label(pick("Enter the current control password. QuilBex selects the login automatically. The "
                                     "miner’s passwords and web login stay unchanged.",
                                     "Введите действующий пароль для команд. QuilBex сам выберет логин. Пароли на ASIC и "
                                     "вход в веб-панель не изменятся."),
                                QStringLiteral("text"));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto *field = new QLineEdit;
    field->setObjectName(QStringLiteral("commandPassword"));
    field->setEchoMode(QLineEdit::Password);
    // Asks input methods not to show, remember or predict what is typed; the echo mode alone
    // covers just the display of this field.
    field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    field->setPlaceholderText(title);
    layout->addWidget(field);
    // The promise depends on vault.stored, the same flag the save handler passes on, so the
    // wording and the way of keeping the password agree.
    QLabel *note = UiKit::label(vault.stored ? pick("Saved for this miner only, protected by this Linux user's key.",
                                                    "Сохраним только для этого ASIC под защитой ключа этого пользователя Linux.")
                                             : pick("Only for this miner until QuilBex closes.",
                                                    "Только для этого ASIC до закрытия QuilBex."),
                                QStringLiteral("muted"));
    note->setWordWrap(true);
    layout->addWidget(note);
    QHBoxLayout *buttons = UiKit::row(8);
    buttons->addStretch();
    QPushButton *cancel = UiKit::button(pick("Cancel", "Отмена"), QString(), QString());
    QPushButton *save = UiKit::button(pick("Save in QuilBex", "Сохранить в QuilBex"), QString(), QStringLiteral("primary"));
    save->setObjectName(QStringLiteral("saveCommandPassword"));
    // An empty field emits no textChanged on opening, so the button has to start disabled here.
    save->setEnabled(false);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    layout->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    connect(field, &QLineEdit::textChanged, save, [save](const QString &typed) {
        // Trimming serves this test alone: a password of blanks is refused, but blanks around a
        // real one reach the vault unchanged. A NUL character is refused as well.
        save->setEnabled(!typed.trimmed().isEmpty() && !typed.contains(QChar(u'\0')));
    });
    // Only the miner's "API/" profile changes, and only when the store took it.
    connect(save, &QPushButton::clicked, &dialog, [&] {
        // The password is set in a copy of the logins, so an attempt refused before the save
        // leaves those in use as they were.
        QMap<QString, Login> logins = vault.logins;
        // The order matters: the identity is proved first, then the copy is changed, then the
        // store is written. The first step that fails stops the others.
        if (identityMatches(settings, device, mac) && Vault::setManagementPassword(logins, mac, field->text())
            && vault.save(logins, vault.stored)) {
            // The log line carries the address and the fact of the change, not the password.
            log(device.ip + QStringLiteral("   ·   Обновлён пароль управления в QuilBex"),
                device.ip + QStringLiteral("   ·   Control password updated in QuilBex"));
            dialog.accept();
            return;
        }
        // The dialog stays open with the typed text in place, so the user can try again or cancel.
        note->setText(pick("Could not save the password. Check the device and storage.",
                           "Не удалось сохранить пароль. Проверьте устройство и хранилище."));
    });

    // Both ways out of the dialog come through here, so the field is emptied after a cancel too.
    const bool accepted = dialog.exec() == QDialog::Accepted;
    field->clear();
    return accepted;
}

namespace {

// How far a feature is known to work, with the colour and icon of its row.
enum Level { confirmed = 0, untested = 1, unavailable = 2 };

// The level is used directly as an index into the table, so the enum values must stay 0, 1, 2
// without gaps.
QColor levelColour(Level level)
{
    // The entries follow the order of Level. A new level needs an entry here and in levelIcon(),
    // otherwise the index runs past the end.
    static const char *const colours[] = {"#194cc9", "#51627e", "#ad430c"};
    return QColor(QString::fromLatin1(colours[level]));
}

QString levelIcon(Level level)
{
    static const char *const icons[] = {"check", "dots", "alert"};
    return QString::fromLatin1(icons[level]);
}

// An exact comparison that respects case. It decides about the web login and the API login in
// factsOf() and about the closing note of the view.
bool factoryDefault(const QString &password)
{
    return password == QLatin1String(WhatsMinerApi::factoryPassword);
}

bool usableLogin(const Login &login)
{
    // A user name of blanks counts as missing, while a password of blanks counts as present,
    // because it may be meant that way by the miner.
    return !login.user.trimmed().isEmpty() && !login.password.isEmpty();
}

// What a check result means for the rows and the advice.
struct Facts {
    // apiOn and apiOff are two flags for three cases: both stay false when the switch was not
    // reported or the brand is another one. Code that reads them must handle that third case and
    // not take "not on" for "off".
    bool isWhatsMiner = false;
    bool apiOn = false;
    bool apiOff = false;
    bool controlPasswordOffered = false;
    // The precheck was made and ended without an error, so its other fields may be used.
    bool precheckUsable = false;
    bool wizardOffered = false;
    bool stopped = false;
    bool modeOk = false;
    // The stored API login looks fit for commands. It is not proof that the miner accepts it,
    // since the check sends no command.
    bool commandReady = false;
    bool admin = false; // the web user is exactly "admin"
};

// Derives the flags from the check result and the logins alone and reads no stored state. After
// the control password changes, the caller has to pass the reloaded API login, or commandReady
// describes the old one.
Facts factsOf(const Device &device, const Login &web, const Login &api, const Features::Status &s)
{
    Facts f;
    f.isWhatsMiner = device.brand == QLatin1String("WhatsMiner");
    f.apiOn = f.isWhatsMiner && s.apiState == 1;
    f.apiOff = f.isWhatsMiner && s.apiState == 0;
    // The control password is offered when the switch is on, the web login was verified and the
    // version starts with "3.", which matches what commandPassword() demands of the device.
    f.controlPasswordOffered = f.apiOn && s.webLogin == 1 && device.apiVersion.startsWith(QLatin1String("3."));
    f.precheckUsable = s.prechecked && s.precheck.error == 0;
    f.admin = web.user == QLatin1String("admin");
    // The wizard needs every one of these to hold. A factory web password does not rule it out if
    // the precheck found a password form: "admin" with the factory password and no form gives
    // false, with the form it gives true. The layout must have 64 characters, a test the button
    // repeats before the wizard opens.
    f.wizardOffered = f.apiOff && s.webLogin == 1 && f.precheckUsable && s.precheck.apiState == 0 && s.precheck.apiSwitch
        && s.precheck.layout.size() == 64 && f.admin && (!factoryDefault(web.password) || s.precheck.passwordForm);
    // One of the two readings saying "Off" is enough to treat the miner as stopped.
    f.stopped = s.current == QLatin1String("Off") || s.active == QLatin1String("Off");
    // A reading can arrive and still carry an error, so both conditions are needed before the
    // modes are shown.
    f.modeOk = s.modeRead && s.modeError == PowerMode::accepted;
    // Stricter than usableLogin(): the factory password does not count, and neither does a login
    // for which the check reported that an API profile is needed.
    f.commandReady = f.apiOn && !api.user.trimmed().isEmpty() && !api.password.isEmpty() && !factoryDefault(api.password)
        && s.lock != PowerMode::apiProfileNeeded;
    return f;
}

// A wrapped plain-text label whose text can be selected.
QLabel *featureLabel(const QString &text, const QString &role)
{
    QLabel *label = UiKit::label(text, role);
    // Rows can show text that came from the miner; as plain text, markup in it is displayed and
    // not interpreted.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // With the horizontal size ignored, a long text does not widen the view but wraps, which
    // matters because the scroll area has no horizontal bar.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

// Opens the view, runs the capability check on the pool and builds the rows when the result
// arrives. A title and text from the caller appear on top as the outcome of an earlier step. The
// device is a copy because its API switch is set before the wizard gets it.
void Window::availableFeatures(Device device, const QString &title, const QString &text, Capability capability,
                               Activate activate)
{
    // An empty capability is refused here, since the worker would call it without a further test.
    if (needSetup || demo || viewOnly || vaultLocked || scanning || busy || !ledTarget.ip.isEmpty() || !capability)
        return;
    // The web login stays the same for the life of the view. The API login is not const because
    // saving a control password replaces it.
    const Login web = vault.forDevice(device.brand, device.mac);
    Login api = vault.forDevice(QStringLiteral("WhatsMiner API"), device.mac);
    if (!usableLogin(web) || Telemetry::normalizeMac(device.mac).isEmpty())
        return;

    // Declared outside the block because the wizard needs the precheck after the dialog is gone.
    // It is filled when the wizard is offered and reset at the start of a new check.
    Activation::Result kept;
    bool openWizard = false;
    {
        // The dialog lives in its own block, so it is destroyed before controlSetup() opens and
        // the two do not stack.
        QDialog dialog(this);
        dialog.setObjectName(QStringLiteral("availableFeatures"));
        dialog.setWindowTitle(pick("Available features", "Доступные функции"));
        auto *layout = new QVBoxLayout(&dialog);
        layout->setContentsMargins(20, 14, 20, 14);
        layout->setSpacing(8);
        QHBoxLayout *head = UiKit::row(10);
        QLabel *logo = UiKit::label(QString(), QString());
        QPixmap picture = UiKit::logo(96);
        // At a ratio of 3 a picture of 96 pixels takes 32 logical ones and stays sharp on dense
        // displays.
        picture.setDevicePixelRatio(3);
        logo->setPixmap(picture);
        head->addWidget(logo);
        head->addWidget(UiKit::label(dialog.windowTitle(), QStringLiteral("heading")));
        head->addStretch();
        layout->addLayout(head);
        QLabel *name = UiKit::label(device.ip + QStringLiteral("    ·    ") + device.model, QStringLiteral("title"));
        // The model is a text reported by the miner, so it must not be read as markup.
        name->setTextFormat(Qt::PlainText);
        name->setWordWrap(true);
        layout->addWidget(name);

        auto *scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget {background:white;}"));
        auto *content = new QWidget;
        QVBoxLayout *stack = UiKit::stack(7);
        stack->setContentsMargins(0, 0, 6, 0);
        content->setLayout(stack);
        scroll->setWidget(content);
        layout->addWidget(scroll, 1);
        // The text belongs to the title: without a title neither is shown.
        if (!title.isEmpty()) {
            QLabel *outcome = featureLabel(title, QStringLiteral("featureOutcome"));
            outcome->setStyleSheet(QStringLiteral("font-size:16px;font-weight:700;color:#1746bc;"));
            stack->addWidget(outcome);
            if (!text.isEmpty())
                stack->addWidget(featureLabel(text, QStringLiteral("muted")));
        }
        auto *progressBar = new QProgressBar;
        // An empty range turns the bar into a moving busy sign, as the check reports no progress.
        progressBar->setRange(0, 0);
        progressBar->setFixedHeight(4);
        progressBar->setTextVisible(false);
        stack->addWidget(progressBar);
        QLabel *statusLabel = featureLabel(pick("Checking login and reading settings…", "Проверяем вход и читаем настройки…"),
                                           QStringLiteral("text"));
        stack->addWidget(statusLabel);
        // The result rows have a layout of their own, so startCheck() can empty it without
        // touching the outcome, the bar or the status line above.
        QVBoxLayout *rows = UiKit::stack(9);
        stack->addLayout(rows);
        stack->addStretch();
        QLabel *footer = featureLabel(pick("This check only reads data. No control commands were tested.",
                                           "Проверка только читает данные. Выполнение команд не проверялось."),
                                      QStringLiteral("muted"));
        layout->addWidget(footer);
        QHBoxLayout *buttons = UiKit::row(8);
        QPushButton *enableApi = UiKit::button(pick("Set up API writes", "Настроить запись API"), QStringLiteral("key"), QString());
        enableApi->setObjectName(QStringLiteral("featureEnableApi"));
        // Both action buttons start hidden and appear once a result has shown that their step is
        // possible.
        enableApi->hide();
        QPushButton *controlPassword = UiKit::button(pick("Control password", "Пароль управления"), QStringLiteral("key"), QString());
        controlPassword->setObjectName(QStringLiteral("featureControlPassword"));
        controlPassword->hide();
        QPushButton *again = UiKit::button(pick("Check again", "Проверить снова"), QStringLiteral("scan"), QString());
        again->setObjectName(QStringLiteral("featureRefresh"));
        QPushButton *close = UiKit::button(pick("Close", "Закрыть"), QString(), QStringLiteral("primary"));
        buttons->addWidget(enableApi);
        buttons->addWidget(controlPassword);
        buttons->addStretch();
        buttons->addWidget(again);
        buttons->addWidget(close);
        layout->addLayout(buttons);

        const QRect available = (screen() ? screen() : QGuiApplication::primaryScreen())->availableGeometry();
        // An outcome on top gets 80 pixels more height. On a screen with 1000 available the height
        // is 560 or 640; with 600 available it is 535 in both cases.
        dialog.resize(std::min(686, available.width() - 40), std::min(available.height() - 65, title.isEmpty() ? 560 : 640));

        // The running check belongs to the view: when the view goes, so does its watcher, and
        // a result that arrives later is dropped unseen.
        auto *watcher = new QFutureWatcher<Features::Status>(&dialog);
        const auto checking = [watcher] { return watcher->isRunning(); };

        // Runs when the view opens, on Check again and after a control password was saved. It
        // captures the logins by reference, so a reloaded API login is used by the next run.
        const auto startCheck = [&, watcher] {
            if (watcher->isRunning())
                return;
            // A precheck from an earlier run must not open the wizard, so it is dropped before the
            // new check starts.
            kept = Activation::Result();
            enableApi->hide();
            controlPassword->hide();
            // takeAt() hands over the item but not its widget, so both are deleted here. Without
            // this the rows of the last check would stay above the new ones.
            while (QLayoutItem *item = rows->takeAt(0)) {
                if (QWidget *widget = item->widget())
                    delete widget;
                delete item;
            }
            scroll->verticalScrollBar()->setValue(0);
            progressBar->show();
            statusLabel->show();
            again->setEnabled(false);
            // The worker gets copies of everything: the dialog and its locals may be gone while
            // the check still runs, and references would then dangle.
            watcher->setFuture(QtConcurrent::run(&pool, [capability, device, web, api] { return capability(device, web, api); }));
        };

        // Called in the GUI thread when the watcher finishes. It rebuilds the rows from the new
        // result and decides which of the two action buttons appear.
        const auto showFeatures = [&, watcher] {
            const Features::Status s = watcher->result();
            again->setEnabled(true);
            statusLabel->hide();
            progressBar->hide();
            // Comes before the test of s.verified, so an offline or unverified result is handed
            // over too.
            rememberFeatures(device, s);
            refresh(true);

            auto *grid = new QGridLayout;
            grid->setHorizontalSpacing(9);
            grid->setVerticalSpacing(6);
            // Icon and title keep their natural width; the text in column 2 takes the rest.
            grid->setColumnStretch(2, 1);
            grid->setContentsMargins(12, 9, 12, 9);
            rows->addWidget(UiKit::box(grid, QStringLiteral("surface")));
            // The row number lives inside the lambda, hence mutable. A copy of the lambda would
            // count on its own and write over rows, so it must be called through this one
            // variable.
            auto featureRow = [grid, r = 0](const QString &object, const QString &rowTitle, const QString &rowText,
                                                  Level level) mutable {
                QLabel *icon = UiKit::label(QString(), QString());
                icon->setPixmap(UiKit::icon(levelIcon(level), levelColour(level)).pixmap(18, 18));
                grid->addWidget(icon, r, 0, Qt::AlignTop);
                grid->addWidget(UiKit::label(rowTitle, QStringLiteral("field")), r, 1, Qt::AlignTop);
                QLabel *value = featureLabel(rowText, object);
                value->setStyleSheet(QStringLiteral("color:%1;").arg(levelColour(level).name()));
                // The counter moves on with the last of the three widgets, so icon, title and text
                // share a row.
                grid->addWidget(value, r++, 2);
            };

            // Without a confirmed identity the other fields may describe another miner, so one row
            // and a notice are all that is shown. The action buttons stay hidden, as startCheck()
            // left them.
            if (!s.verified) {
                featureRow(QStringLiteral("featureIdentity"), pick("Device", "Устройство"),
                           s.offline ? pick("No reply. Check again once the device is online.",
                                            "Нет ответа. Повторите проверку после восстановления связи.")
                                     : pick("MAC not verified. Scan again.", "MAC не подтверждён. Повторите сканирование."),
                           unavailable);
                rows->addWidget(featureLabel(pick("Features not checked. Verify the miner address and try again.",
                                                  "Функции не проверены. Проверьте адрес ASIC и повторите опрос."),
                                             QStringLiteral("notice")));
                return;
            }

            const Facts f = factsOf(device, web, api, s);
            controlPassword->setVisible(f.controlPasswordOffered);
            if (f.wizardOffered) {
                // The one place where the precheck is kept. The button is shown in the same step,
                // so a visible button goes with a filled precheck.
                kept = s.precheck;
                enableApi->show();
            }
            const QString notChecked = pick("Not checked", "Не проверено");
            const QString untestedText = pick("Available in the menu. Command permission untested.",
                                              "Команда доступна в меню. Право на неё не проверено.");
            // The reason why commands are not ready, shared by the LED and the service row. With
            // the switch on, what is left to check is the stored profile.
            const QString route = f.apiOff  ? pick("Unavailable. API writes are disabled.", "Недоступно. Запись API выключена.")
                                  : f.apiOn ? pick("Check the API profile for this miner.", "Проверьте профиль API этого ASIC.")
                                            : pick("API write status unknown.", "Статус записи API не подтверждён.");

            // The result is three-way: 1 is a verified login, 2 a rejected one, and other values
            // mean that no answer was reached. The last must not read like a wrong password.
            featureRow(QStringLiteral("featureWeb"), pick("Web panel", "Веб-панель"),
                       s.webLogin == 1   ? pick("Login verified", "Вход подтверждён")
                       : s.webLogin == 2 ? pick("Login rejected. Check this miner’s login.", "Вход отклонён. Проверьте логин этого ASIC.")
                                         : pick("Login could not be verified", "Проверить вход не удалось"),
                       s.webLogin == 1 ? confirmed : unavailable);
            featureRow(QStringLiteral("featurePools"), pick("Pools", "Пулы"),
                       s.poolsError == Pools::confirmed ? pick("All three pool settings read.", "Настройки трёх пулов прочитаны.")
                                                        : poolError(s.poolsError),
                       s.poolsError == Pools::confirmed ? confirmed : unavailable);

            // Work modes the user can choose; "Off" is the service switch below.
            QStringList modes;
            for (const QString &mode : s.modes)
                if (mode != QLatin1String("Off"))
                    modes << Farm::mode(mode, russian);
            const QString startNeedsWrites = pick("Starting mining requires API writes.", "Для запуска нужна запись API.");
            QString modeText;
            // The level starts as unavailable and the last branch alone raises it to confirmed, so
            // each refusal above it keeps the warning colour.
            Level modeLevel = unavailable;
            // The first reason that applies wins: a failed reading, an unknown lock, no choice of
            // modes, then a stopped miner that cannot be started. For example, a miner whose
            // current mode is "Off" and whose API is disabled gets the text about starting, even
            // if its modes were read.
            if (!f.modeOk && s.modeRead)
                modeText = powerError(s.modeError);
            else if (!f.modeOk)
                modeText = notChecked;
            else if (s.lock == PowerMode::stateUnknown)
                modeText = powerError(s.lock);
            else if (modes.isEmpty() || s.webLogin == 2)
                modeText = f.stopped ? startNeedsWrites : notChecked;
            else if (f.stopped && (!f.commandReady || s.lock != PowerMode::accepted))
                modeText = startNeedsWrites;
            else
                modeText = modes.join(QStringLiteral("  ·  ")), modeLevel = confirmed;
            featureRow(QStringLiteral("featureMode"), pick("Work mode", "Режим работы"), modeText, modeLevel);

            if (f.isWhatsMiner)
                featureRow(QStringLiteral("featureApi"), pick("API writes", "Запись API"),
                           f.apiOn    ? pick("Enabled", "Включена")
                           : f.apiOff ? pick("Disabled", "Выключена")
                                      : pick("Status unknown", "Статус неизвестен"),
                           f.apiOn ? confirmed : unavailable);
            if (f.apiOff) {
                QString routeText;
                // Untested is the level for every obstacle in this row; it turns to confirmed when
                // the wizard is offered.
                Level routeLevel = untested;
                // Each branch relies on the earlier ones having failed. A verified user other than
                // "admin" falls through to the last text, whatever the precheck found.
                if (f.wizardOffered)
                    routeText = pick("Can be enabled in QuilBex", "Можно включить в QuilBex"), routeLevel = confirmed;
                else if (s.webLogin == 1 && f.admin && !f.precheckUsable)
                    routeText = pick("Could not check the web panel", "Не удалось проверить веб-панель");
                else if (s.webLogin == 1 && f.admin && !s.precheck.apiSwitch)
                    routeText = pick("No supported switch in the web panel", "В веб-панели нет доступного переключателя");
                else if (s.webLogin == 1 && f.admin)
                    routeText = pick("Change the factory password first", "Сначала смените заводской пароль");
                else
                    routeText = pick("Administrator login required", "Нужен вход администратора");
                featureRow(QStringLiteral("featureRoute"), pick("Enable API", "Включение API"), routeText, routeLevel);
            }
            const bool ledModel = MinerLocator::supports(device.model);
            // For a WhatsMiner the row depends on the API login, for other brands on the web
            // login. An unsupported model gets a row saying so on a WhatsMiner and no row at all
            // elsewhere.
            if (f.isWhatsMiner)
                featureRow(QStringLiteral("featureLed"), pick("LED for 3 min", "LED на 3 минуты"),
                           !ledModel          ? pick("Model unsupported", "Модель не поддерживается")
                           : f.commandReady ? untestedText
                                            : route,
                           ledModel && f.commandReady ? untested : unavailable);
            else if (ledModel)
                featureRow(QStringLiteral("featureLed"), pick("LED for 3 min", "LED на 3 минуты"),
                           s.webLogin == 1 ? untestedText : notChecked, untested);
            if (f.isWhatsMiner) {
                // The same three tests as in the text chain below, so the text about the untested
                // command and the untested level appear together. A change to one needs the same
                // change to the other.
                const bool serviceReady = f.commandReady && f.modeOk && s.lock == PowerMode::accepted;
                featureRow(QStringLiteral("featureService"), pick("Start and stop", "Пуск и остановка"),
                           !f.commandReady                   ? route
                           : !f.modeOk                       ? notChecked
                           : s.lock != PowerMode::accepted ? powerError(s.lock)
                                                             : untestedText,
                           serviceReady ? untested : unavailable);
            }
            // No outcome of the check proves a reboot, so the level does not depend on the login
            // and just the text does.
            featureRow(QStringLiteral("featureReboot"), pick("Reboot", "Перезагрузка"),
                       s.webLogin == 1 ? untestedText : notChecked, untested);

            // One piece of advice, the first that applies.
            const bool ownApiProfile = Vault::hasManagementProfile(vault.logins, device.mac);
            // The API is off and the administrator could log in, so what the precheck found
            // decides which way of enabling it is advised.
            const bool adminReads = f.apiOff && s.webLogin == 1 && f.admin;
            // The branches that clear the text are there to end the chain. With API writes off, a
            // switch found but the wizard not offered, the route row already names the obstacle;
            // without the empty branch a later, more general advice would appear beside it.
            QString advice;
            if (s.webLogin == 2)
                advice = pick("Use Actions → Login for this ASIC, then check again.",
                              "Укажите пароль в «Действия → Логин для этого ASIC», затем повторите проверку.");
            else if (f.wizardOffered)
                advice = pick("Click Set up API writes. QuilBex will ask for confirmation for %1 before making changes.",
                              "Нажмите «Настроить запись API». Перед изменением QuilBex запросит подтверждение для %1.")
                             .arg(device.ip);
            else if (adminReads && f.precheckUsable && s.precheck.apiSwitch)
                advice.clear();
            else if (adminReads && f.precheckUsable)
                advice = pick("For firmware %1 use WhatsMinerTool. Select only %2 → Remote Ctrl → Miner API Switch → Enable, "
                              "then click Check again.",
                              "Для прошивки %1 используйте WhatsMinerTool. Выберите только %2 → Remote Ctrl → Miner API "
                              "Switch → Enable. Затем нажмите «Проверить снова».")
                             .arg(device.firmware.isEmpty() ? pick("on this miner", "этого ASIC") : device.firmware, device.ip);
            else if (adminReads)
                advice = pick("Activation method could not be verified. Check %1 again.",
                              "Способ включения не подтверждён. Повторите проверку для %1.")
                             .arg(device.ip);
            else if (f.apiOff)
                advice = pick("Check the administrator login for %1 under Actions.",
                              "Проверьте профиль администратора для %1 в меню «Действия».")
                             .arg(device.ip);
            else if (f.isWhatsMiner && !f.apiOn)
                advice = pick("The miner did not report its API switch. Verify it in WhatsMinerTool and check again.",
                              "ASIC не сообщил состояние переключателя. Проверьте его в WhatsMinerTool и повторите проверку.");
            else if (f.controlPasswordOffered && !ownApiProfile)
                advice = pick("If commands need a different password, choose Control password. QuilBex selects the login "
                              "automatically.",
                              "Если для команд нужен другой пароль, нажмите «Пароль управления». Логин подставится "
                              "автоматически.");
            else if (f.controlPasswordOffered && !f.commandReady)
                advice = pick("Check the control password for this miner.", "Проверьте «Пароль управления» для этого ASIC.");
            else if (f.controlPasswordOffered)
                advice.clear();
            else if (f.apiOn && !f.commandReady)
                advice = pick("Check this miner’s credentials under Access.", "Проверьте данные этого ASIC в разделе «Доступ».");
            if (!advice.isEmpty())
                rows->addWidget(featureLabel(advice, QStringLiteral("notice")));

            if (f.isWhatsMiner) {
                // The profile is looked up in the vault at the time of the result, so the note
                // appears in the check that follows saving a control password.
                if (usableLogin(api) && ownApiProfile)
                    rows->addWidget(featureLabel(pick("A separate API profile is in use. Its password was not tested.",
                                                      "Для API используется отдельный профиль. Его пароль не проверялся."),
                                                 QStringLiteral("muted")));
                // This note stands apart from the advice chain and can appear along with any of
                // its texts.
                if (factoryDefault(web.password))
                    rows->addWidget(featureLabel(pick("Change the default password before using API controls.",
                                                      "Для управления через API сначала смените заводской пароль."),
                                                 QStringLiteral("muted")));
            }
        };

        connect(watcher, &QFutureWatcherBase::finished, &dialog, showFeatures);
        connect(again, &QPushButton::clicked, &dialog, startCheck);
        connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
        connect(enableApi, &QPushButton::clicked, &dialog, [&] {
            // The same conditions under which the button was shown are tested again, as a new
            // check may have started and reset the precheck.
            if (checking() || !kept.apiSwitch || kept.layout.size() != 64)
                return;
            // The click just leaves a mark and closes the view; the wizard opens after the block
            // has ended.
            openWizard = true;
            dialog.accept();
        });
        connect(controlPassword, &QPushButton::clicked, &dialog, [&] {
            if (checking() || controlPassword->isHidden())
                return;
            // commandPassword() refuses a device whose switch is not 1, and the value from the
            // last scan may be older than this check. The button is visible only after the check
            // found the switch on, so a copy carries that finding.
            Device writesOn = device;
            writesOn.apiSwitch = 1;
            if (!commandPassword(writesOn, &dialog))
                return;
            // The next check and the rows would otherwise work with the login read when the view
            // was opened.
            api = vault.forDevice(QStringLiteral("WhatsMiner API"), device.mac);
            // Saving proves nothing about the miner accepting the password, so the footer says
            // when that will show.
            footer->setText(pick("Saved in QuilBex. The next control command will check this password.",
                                 "Сохранено в QuilBex. Пароль проверится при следующей команде."));
            startCheck();
        });
        // Waits for the event loop that exec() starts, so the check begins once the dialog is
        // running.
        QTimer::singleShot(0, &dialog, startCheck);
        dialog.exec();
    }

    if (openWizard) {
        // The wizard is offered only when the precheck read the switch as off; the copy takes over
        // that finding in place of the value from the last scan.
        device.apiSwitch = 0;
        controlSetup(device, activate, capability, kept, false);
    }
}
