// The reboot of the selected miners, and the texts of the pool, reboot and log results.
#include "window.h"

#include "devicecheck.h"
#include "pools.h"
#include "powermode.h"

// Takes an int and maps the Pools codes, borrowing the power mode texts for a missing response and
// a rejected login. Codes without a case are reported as unconfirmed, not as success.
QString Window::poolError(int code) const
{
    switch (code) {
    case Pools::confirmed:
        return pick("Confirmed", "Подтверждено");
    case Pools::noResponse:
        return powerError(PowerMode::noResponse);
    case Pools::loginRejected:
        return powerError(PowerMode::loginRejected);
    case Pools::unsupported:
        return pick("Unsupported firmware settings format.", "Формат настроек этой прошивки не поддерживается.");
    case Pools::changed:
        return pick("Device or settings changed. Refresh first.", "Устройство или настройки изменились. Обновите данные.");
    case Pools::rejected:
        return pick("Request rejected. Check pool, port, worker and write permissions.",
                    "Проверьте адрес и порт пула, воркер и права записи. Запись отклонена.");
    default:
        return powerError(PowerMode::modeUnconfirmed);
    }
}

void Window::reboot(QVector<Device> selection)
{
    // Checked before anything else: while the power limit has members, no reboot starts, whichever
    // miners are selected.
    if (!energy.members.isEmpty()) {
        tell(pick("Turn off the power limit before rebooting.", "Перед перезапуском выключите лимит мощности."), true);
        return;
    }
    if (!allowed(selection, false))
        return;
    QStringList addresses;
    // Filled in the order of selection, because the job below finds each login by the miner's
    // index.
    QVector<Pools::Target> logins;
    for (const Device &device : selection) {
        addresses << device.ip;
        logins << target(device);
    }
    // The count is inserted before the addresses are appended, since the arg call binds to the
    // first string only. The question therefore ends with the full address list after a blank
    // line.
    const QString question = pick("Reboot will interrupt mining on the selected ASICs (%1).",
                                  "Перезагрузка прервёт добычу на выбранных ASIC (%1).")
                                 .arg(selection.size())
        + QStringLiteral("\n\n") + addresses.join(QStringLiteral(", "));
    if (!confirm(pick("Reboot controllers?", "Перезагрузить контроллеры?"), question))
        return;
    run(
        pick("Sending reboot requests…", "Отправка команд перезагрузки…"),
        [selection, logins] {
            // The job works on its own copies of the selection and logins, so later changes in the
            // window do not affect it. Index i refers to the same miner in both lists.
            return Dialogs::writeEach(selection, [&](int i) { return Pools::reboot(logins.at(i)); });
        },
        [this, selection](const QVector<Pools::Error> &codes) {
            Dialogs::reportBatch(*this, selection, codes,
                                 {QStringLiteral("   "),
                                  [this](Pools::Error code) {
                                      // For a reboot, confirmed means only that the miner took the
                                      // request, so the general text "Confirmed" is replaced. This
                                      // handler starts no scan itself; the closing text asks the
                                      // user to do so after startup.
                                      return code == Pools::confirmed ? pick("Request accepted", "Запрос принят")
                                                                      : poolError(code);
                                  },
                                  pick("Skipped", "Пропущено"), QStringLiteral("   Перезагрузка запрошена"),
                                  QStringLiteral("   Reboot requested"), QStringLiteral("   Перезагрузка не подтверждена"),
                                  QStringLiteral("   Reboot not confirmed"),
                                  pick("Scan after startup to check connectivity.",
                                       "Выполните опрос после запуска, чтобы проверить связь.")});
        });
}
