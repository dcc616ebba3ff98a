// The WhatsMiner feature views: the control password of one API v3 miner, kept as its own
// "API/" profile. Nothing here talks to the miner.
#include "window.h"

#include "telemetry.h"
#include "visuals.h"

#include <QBoxLayout>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace {

// The miner is still the one the last scan recorded for its address (no record passes).
bool identityMatches(const QSettings &settings, const Device &device, const QString &mac)
{
    const QString recorded = settings.value(QStringLiteral("inventory/") + device.ip + QStringLiteral("/mac")).toString();
    return recorded.isEmpty() || Telemetry::normalizeMac(recorded).toUpper() == mac;
}

} // namespace

bool Window::commandPassword(const Device &device, QWidget *parent)
{
    if (!energy.members.isEmpty()) {
        tell(pick("Turn off power automation before changing access.", "Перед сменой доступа отключите автоматику мощности."),
             true);
        return false;
    }
    const QString mac = Telemetry::normalizeMac(device.mac).toUpper();
    if (needSetup || demo || viewOnly || vaultLocked || scanning || busy || !ledTarget.ip.isEmpty() || mac.isEmpty()
        || device.brand != QLatin1String("WhatsMiner") || !device.apiVersion.startsWith(QLatin1String("3."))
        || device.apiSwitch != 1)
        return false;
    if (!identityMatches(settings, device, mac))
        return false;

    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("controlPasswordDialog"));
    const QString title = pick("Control password", "Пароль управления");
    dialog.setWindowTitle(title);
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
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
    field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    field->setPlaceholderText(title);
    layout->addWidget(field);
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
    save->setEnabled(false);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    layout->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    connect(field, &QLineEdit::textChanged, save, [save](const QString &typed) {
        save->setEnabled(!typed.trimmed().isEmpty() && !typed.contains(QChar(u'\0')));
    });
    // Only the miner's "API/" profile changes, and only when the store took it.
    connect(save, &QPushButton::clicked, &dialog, [&] {
        QMap<QString, Login> logins = vault.logins;
        if (identityMatches(settings, device, mac) && Vault::setManagementPassword(logins, mac, field->text())
            && vault.save(logins, vault.stored)) {
            log(device.ip + QStringLiteral("   ·   Обновлён пароль управления в QuilBex"),
                device.ip + QStringLiteral("   ·   Control password updated in QuilBex"));
            dialog.accept();
            return;
        }
        note->setText(pick("Could not save the password. Check the device and storage.",
                           "Не удалось сохранить пароль. Проверьте устройство и хранилище."));
    });

    const bool accepted = dialog.exec() == QDialog::Accepted;
    field->clear();
    return accepted;
}
