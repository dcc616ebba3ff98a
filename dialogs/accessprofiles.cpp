// The "Device access" dialog: the shared login, the brand logins, the WhatsMiner API login and
// the per-miner web logins ("MAC/") and control passwords ("API/"), edited on a copy and
// handed to the credential store only by Save.
#include "window.h"

#include "activation.h"
#include "featurecheck.h"
#include "telemetry.h"
#include "visuals.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>

#include <algorithm>

namespace {

// Both prefixes are four characters long, and the calls to mid(4) below rely on that to get the
// MAC.
const QString macPrefix = QStringLiteral("MAC/");
const QString apiPrefix = QStringLiteral("API/");
const QString separator = QStringLiteral("   ·   ");

bool perDevice(const QString &key)
{
    return key.startsWith(macPrefix) || key.startsWith(apiPrefix);
}

// Gives the MAC in the form in which it is compared with the part of a key after its prefix.
QString upperMac(const Device &device)
{
    return Telemetry::normalizeMac(device.mac).toUpper();
}

// The fixed keys, then every per-device key of the profiles and of the supported devices,
// sorted by character code (so every "API/" key comes before every "MAC/" key).
QStringList profileKeys(const QMap<QString, Login> &profiles, const QVector<Device> &devices)
{
    // Keys already stored are listed even if their miner is no longer in the table, so those
    // profiles can still be edited or removed.
    QStringList own;
    for (auto it = profiles.constBegin(); it != profiles.constEnd(); ++it)
        if (perDevice(it.key()))
            own << it.key();
    for (const Device &device : devices) {
        if (device.mac.isEmpty() || !Farm::supported(device))
            continue;
        own << macPrefix + device.mac.toUpper();
        if (device.brand == QLatin1String("WhatsMiner"))
            own << apiPrefix + device.mac.toUpper();
    }
    // A miner with a stored profile was added by both loops and would otherwise appear twice in
    // the picker.
    own.removeDuplicates();
    std::sort(own.begin(), own.end());
    return QStringList{QStringLiteral("Default"), QStringLiteral("WhatsMiner"), QStringLiteral("Antminer"),
                       QStringLiteral("WhatsMiner API")}
        + own;
}

} // namespace

// Runs the dialog to its end before returning, which is why the lambdas may capture the locals by
// reference. The picker drives the editing: changing it commits the fields to the profile being
// left and loads the new one. After a successful save, a changed web login of a single miner can
// lead straight to the Available features view.
void Window::showAccess(const QString &key)
{
    QMap<QString, Login> working = vault.logins;
    // Keeps the logins as they were on opening, to tell after the save whether the selected one
    // really changed.
    const QMap<QString, Login> snapshot = working;
    const QStringList keys = profileKeys(working, devices);
    // Names the profile whose values are in the fields. While it is empty, commitProfile has
    // nothing to store.
    QString currentKey;
    // Set by selectProfile and read by commitProfile: the profile is edited as a control password
    // with the user name hidden.
    bool management = false;

    const auto labelFor = [this](const QString &profile) {
        if (profile == QLatin1String("Default"))
            return pick("Shared login", "Общий логин");
        if (!perDevice(profile))
            return profile;
        const QString mac = profile.mid(4);
        const Device *shown = nullptr;
        for (const Device &device : std::as_const(devices))
            if (device.mac.toUpper() == mac)
                shown = &device;
        // A key whose miner is not in the table is shown as it stands, since there is no address
        // or model to display.
        if (!shown)
            return profile;
        return (profile.startsWith(macPrefix) ? QStringLiteral("Web") : QStringLiteral("API")) + separator + shown->ip
            + separator + shown->model + separator + mac;
    };

    QDialog dialog(this);
    dialog.setWindowTitle(pick("Device access", "Доступ к ASIC"));
    const QRect available = (screen() ? screen() : QGuiApplication::primaryScreen())->availableGeometry();
    // Keeps the dialog within small screens: with 600 pixels available the minimum width is 558
    // instead of 582.
    dialog.setMinimumSize(std::min(582, available.width() - 42), std::min(478, available.height() - 56));
    auto *layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(24, 22, 24, 22);
    layout->setSpacing(12);
    layout->addWidget(UiKit::label(pick("Access profiles", "Профили доступа"), QStringLiteral("heading")));
    QLabel *hint = UiKit::label(QString(), QStringLiteral("text"));
    hint->setWordWrap(true);
    layout->addWidget(hint);
    auto *picker = new QComboBox;
    picker->setObjectName(QStringLiteral("profilePicker"));
    for (const QString &profile : keys)
        picker->addItem(labelFor(profile), profile);
    layout->addWidget(picker);
    auto *advanced = new QCheckBox(pick("Show username", "Показать логин"));
    advanced->setObjectName(QStringLiteral("profileAdvanced"));
    layout->addWidget(advanced);
    auto *grid = new QGridLayout;
    grid->setVerticalSpacing(5);
    grid->setRowMinimumHeight(1, 40);
    QLabel *userLabel = UiKit::label(pick("Username", "Логин"), QStringLiteral("field"));
    QLabel *passwordLabel = UiKit::label(pick("Password", "Пароль"), QStringLiteral("field"));
    auto *loginField = new QLineEdit;
    loginField->setObjectName(QStringLiteral("profileLogin"));
    auto *secretField = new QLineEdit;
    secretField->setObjectName(QStringLiteral("profilePassword"));
    secretField->setEchoMode(QLineEdit::Password);
    grid->addWidget(userLabel, 0, 0);
    grid->addWidget(passwordLabel, 0, 1);
    grid->addWidget(loginField, 1, 0);
    grid->addWidget(secretField, 1, 1);
    layout->addLayout(grid);
    auto *remember = new QCheckBox(pick("Remember all profiles for this Linux user",
                                        "Запомнить все профили для этого пользователя Linux"));
    // With visitLoop set the box is hidden and unchecked, so saveProfiles passes false to the
    // vault.
    if (visitLoop) {
        remember->setChecked(false);
        remember->hide();
    } else {
        // Starts unchecked only when logins exist that are not stored on disk, so saving does not
        // silently begin to persist them.
        remember->setChecked(vault.logins.isEmpty() || vault.stored);
    }
    layout->addWidget(remember);
    QLabel *tip = UiKit::label(pick("Web login and API write permissions are separate. Saving a login does not enable the API.",
                                    "Вход в веб-панель и разрешение API на запись проверяются отдельно. Учётная запись сама "
                                    "по себе не включает API."),
                               QStringLiteral("tip"));
    tip->setWordWrap(true);
    layout->addWidget(tip);
    QHBoxLayout *buttons = UiKit::row(10);
    buttons->addStretch();
    QPushButton *cancel = UiKit::button(pick("Cancel", "Отмена"), QString(), QString());
    QPushButton *save = UiKit::button(pick("Save", "Сохранить"), QString(), QStringLiteral("primary"));
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    layout->addLayout(buttons);

    connect(advanced, &QCheckBox::toggled, &dialog, [loginField, userLabel](bool shown) {
        loginField->setVisible(shown);
        userLabel->setVisible(shown);
    });

    // The editor's fields into the working profiles; false keeps the dialog on this profile.
    const auto commitProfile = [&]() {
        if (currentKey.isEmpty())
            return true;
        QString user = loginField->text().trimmed();
        // The password is taken exactly as typed, while blanks around the user name are dropped.
        const QString password = secretField->text();
        // With the user name shown and filled in, a control profile is handled like an ordinary
        // one and the typed name is kept.
        if (management && !(advanced->isChecked() && !user.isEmpty())) {
            const Login stored = working.value(currentKey);
            // An untouched profile is left alone. That also covers one that does not exist: both
            // fields and the default login are empty, so no entry is created just by visiting it.
            if (user == stored.user && password == stored.password)
                return true;
            // Clearing the password is enough to remove the override, even though a user name may
            // remain in the hidden field.
            if (password.isEmpty()) {
                working.remove(currentKey);
                return true;
            }
            // An empty name or "admin" is replaced by the one Vault::managementUser chooses from
            // the working profiles for this MAC; another name stays.
            if (user.isEmpty() || user == QLatin1String("admin"))
                user = Vault::managementUser(working, currentKey.mid(4));
        }
        if (user.isEmpty() && password.isEmpty()) {
            working.remove(currentKey);
            return true;
        }
        // Exactly one field is filled at this point. The working copy is not touched, and false
        // stops both a profile change and a save.
        if (user.isEmpty() || password.isEmpty()) {
            tell(pick("Fill in both fields or clear both to remove this profile.",
                      "Заполните оба поля или очистите их для удаления профиля."),
                 true);
            return false;
        }
        working.insert(currentKey, Login{user, password});
        return true;
    };

    const auto selectProfile = [&](int index) {
        // The old profile must be committed before its fields are overwritten. If that is refused,
        // the picker goes back to it with signals blocked, because the change would otherwise call
        // this function again.
        if (!commitProfile()) {
            const QSignalBlocker quiet(picker);
            picker->setCurrentIndex(std::max(0, keys.indexOf(currentKey)));
            return;
        }
        currentKey = keys.value(index);
        const Login login = working.value(currentKey);
        loginField->setText(login.user);
        secretField->setText(login.password);
        const QString mac = currentKey.mid(4);
        // An API profile counts as a control password if its user is "super" or if its MAC belongs
        // to a listed WhatsMiner with API version 3. The version test makes this work before a
        // login has been stored.
        management = currentKey.startsWith(apiPrefix)
            && (login.user == QLatin1String("super")
                || std::any_of(devices.cbegin(), devices.cend(), [&mac](const Device &device) {
                       return device.brand == QLatin1String("WhatsMiner") && device.apiVersion.startsWith(QLatin1String("3."))
                           && upperMac(device) == mac;
                   }));
        // toggled is emitted only if the box was checked, so the visibility of the name field is
        // set explicitly below for both cases.
        advanced->setChecked(false);
        advanced->setVisible(management);
        loginField->setVisible(!management);
        userLabel->setVisible(!management);
        passwordLabel->setText(management ? pick("Control password", "Пароль управления") : pick("Password", "Пароль"));
        loginField->setPlaceholderText(management ? Vault::managementUser(working, mac) : QString());
        hint->setText(management ? pick("QuilBex selects the login. Clear the password to remove the override. The miner will "
                                        "not be changed.",
                                        "QuilBex сам выбирает логин. Чтобы убрать отдельный профиль, очистите пароль. На ASIC "
                                        "ничего не изменится.")
                                 : pick("The shared login applies to all devices. Select a brand or miner to override it. "
                                        "Clear both fields to remove the override.",
                                        "Общий профиль действует для всех устройств. Для отдельного входа выберите "
                                        "производителя или ASIC. Очистите оба поля, чтобы убрать исключение."));
    };

    // Save: the store first; the window's state changes only once it took the profiles.
    const auto saveProfiles = [&] {
        // Commits the profile still being edited, which no change of the picker has stored yet. An
        // incomplete one keeps the dialog open.
        if (!commitProfile())
            return;
        // Asks first when saving would discard credentials on disk: the vault is locked, or stored
        // profiles would no longer be remembered or none are left. Declining returns to the dialog
        // with the working copy intact.
        if ((vaultLocked || (vault.stored && (!remember->isChecked() || working.isEmpty())))
            && !confirm(pick("Saved credentials", "Сохранённый доступ"),
                        pick("Remove previously stored credentials from disk?", "Удалить прежние данные для входа с диска?")))
            return;
        // On failure the dialog stays open with the edits, and none of the steps below has run.
        if (!vault.save(working, remember->isChecked())) {
            tell(pick("Could not update the credential store protected by this Linux user's key.",
                      "Не удалось обновить хранилище, защищённое ключом этого пользователя Linux."),
                 true);
            return;
        }
        if (!energy.members.isEmpty())
            disableEnergy(true);
        vaultLocked = false;
        // Cached results were obtained with the previous logins, so the cache is emptied and each
        // device goes back to notChecked.
        accessCache.clear();
        // Without any profile the window becomes view-only; saving at least one ends that mode.
        // The setting is written at once so that it outlasts the session.
        viewOnly = working.isEmpty();
        settings.setValue(QStringLiteral("viewOnly"), viewOnly);
        settings.sync();
        for (Device &device : devices)
            device.access = Device::notChecked;
        dialog.accept();
    };

    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    connect(save, &QPushButton::clicked, &dialog, saveProfiles);
    {
        const QSignalBlocker quiet(picker);
        // An unknown key gives -1 and falls back to index 0, the shared login.
        picker->setCurrentIndex(std::max(0, keys.indexOf(key)));
    }
    // Called directly because the signal is not connected yet, and selecting the index already
    // current would not emit one. With currentKey still empty, this first call only loads the
    // fields.
    selectProfile(picker->currentIndex());
    connect(picker, QOverload<int>::of(&QComboBox::currentIndexChanged), &dialog, selectProfile);

    // Cancelling drops the working copy; the vault and the window are left as they were.
    if (dialog.exec() != QDialog::Accepted)
        return;
    log(QStringLiteral("Обновлены профили доступа"), QStringLiteral("Access profiles updated"));
    refresh(true);
    if (status)
        status->setText(pick("Profiles updated. Select devices and choose Actions → Check access.",
                             "Профили обновлены. Выберите ASIC и нажмите «Действия» → «Проверить доступ»."));
    // Goes on only if the dialog was not opened for the shared login, the profile selected at the
    // end is a miner's web login, and neither view-only mode nor a current ledTarget stands in the
    // way.
    if (key == QLatin1String("Default") || !currentKey.startsWith(macPrefix) || viewOnly || !ledTarget.ip.isEmpty())
        return;
    const Login now = working.value(currentKey);
    const Login before = snapshot.value(currentKey);
    // A removed login or one equal to the snapshot gives no reason to check the miner again.
    if (now.user.trimmed().isEmpty() || now.password.isEmpty()
        || (now.user == before.user && now.password == before.password))
        return;
    const QString mac = currentKey.mid(4);
    // Searched only now, because the dialog ran its own event loop and the table may have changed
    // meanwhile. If the miner is gone, the function simply ends.
    const auto found = std::find_if(devices.cbegin(), devices.cend(), [&mac](const Device &device) {
        return Farm::supported(device) && upperMac(device) == mac;
    });
    if (found != devices.cend())
        availableFeatures(*found, pick("Login profile updated", "Профиль входа обновлён"),
                          pick("Only the QuilBex profile changed. The device password was not changed.",
                               "Изменён только профиль в QuilBex. Пароль на ASIC не менялся."),
                          &Features::readOne, &Activation::execute);
}
