// "Check access": what the stored logins allow on the selected miners, found out without
// writing; one miner opens the Available features view, several get one summary message.
// Each result also goes into the device table and the web-access cache.
#include "window.h"

#include "activation.h"
#include "featurecheck.h"
#include "telemetry.h"

// Finds the rows by address, brand and normalized MAC rather than by position, because device is a
// copy from before the check and the table may have changed since.
void Window::rememberFeatures(const Device &device, const Features::Status &check)
{
    const QString mac = Telemetry::normalizeMac(device.mac);
    // An empty MAC would match each row that also lacks one, so such a result is not stored.
    if (mac.isEmpty())
        return;
    for (Device &row : devices) {
        if (row.ip != device.ip || row.brand != device.brand || Telemetry::normalizeMac(row.mac) != mac)
            continue;
        // A check that could not verify the miner resets its access to unconfirmed, while the API
        // switch keeps its last known value.
        row.access = check.verified ? static_cast<Device::Access>(check.webLogin) : Device::unconfirmed;
        if (check.verified && device.brand == QLatin1String("WhatsMiner"))
            row.apiSwitch = check.apiState;
        // Just these two outcomes are worth caching; any other drops an earlier entry, so a stale
        // answer does not linger.
        if (check.verified && (check.webLogin == Device::readable || check.webLogin == Device::loginRejected))
            accessCache.insert(row.mac, static_cast<Device::Access>(check.webLogin));
        else
            accessCache.remove(row.mac);
    }
}

void Window::checkAccess(QVector<Device> selection)
{
    if (!allowed(selection, false))
        return;
    if (selection.size() == 1) {
        availableFeatures(selection.first(), QString(), QString(), &Features::readOne, &Activation::execute);
        return;
    }
    // The logins are looked up here, in the order of selection, so that the work lambda needs only
    // its own copies and touches neither the vault nor the window. Index i means the same miner in
    // all three lists.
    QVector<Login> webLogins;
    QVector<Login> apiLogins;
    for (const Device &device : std::as_const(selection)) {
        webLogins << vault.forDevice(device.brand, device.mac);
        apiLogins << vault.forDevice(QStringLiteral("WhatsMiner API"), device.mac);
    }
    run(
        pick("Checking access without writing…", "Проверка доступа без записи…"),
        [selection, webLogins, apiLogins] {
            QVector<Features::Status> result;
            for (int i = 0; i < selection.size(); ++i)
                result << Features::read(selection.at(i), webLogins.at(i), apiLogins.at(i));
            return result;
        },
        [this, selection](const QVector<Features::Status> &result) {
            QStringList entries;
            for (int i = 0; i < selection.size() && i < result.size(); ++i) {
                const Device &device = selection.at(i);
                const Features::Status &check = result.at(i);
                rememberFeatures(device, check);
                QString entry = device.ip + QStringLiteral("    ");
                // Without a verified miner the remaining fields are not reported, and the entry
                // ends with the reason.
                if (!check.verified) {
                    entries << entry + (check.offline ? pick("Offline", "Нет связи")
                                                       : pick("MAC not verified", "Не удалось подтвердить MAC"));
                    continue;
                }
                entry += check.poolsError == Pools::confirmed ? pick("Pools read", "Пулы прочитаны")
                                                               : poolError(check.poolsError);
                // Adds a line only when the power mode was queried and the query failed; success
                // is not mentioned.
                if (check.modeRead && check.modeError != PowerMode::accepted)
                    entry += QLatin1Char('\n') + powerError(check.modeError);
                if (device.brand == QLatin1String("WhatsMiner")) {
                    entry += QLatin1Char('\n')
                        + (check.apiState == 0   ? pick("API writes disabled", "Запись API выключена")
                           : check.apiState == 1 ? pick("API writes enabled", "Запись API включена")
                                                  : pick("API status unknown", "Статус API неизвестен"));
                    // The lock error is left out when API writes are off, because the line above
                    // already names that obstacle.
                    if (check.lock != PowerMode::accepted && check.apiState != 0)
                        entry += QLatin1Char('\n') + powerError(check.lock);
                }
                entries << entry;
            }
            entries << pick("No write commands were sent. Select one ASIC and check access for details.",
                            "Команды записи не отправлялись. Для подробностей выберите один ASIC и проверьте доступ.");
            refresh(true);
            tell(entries.join(QStringLiteral("\n\n")), false);
        });
}
