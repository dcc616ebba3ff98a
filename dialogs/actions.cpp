// The device table's context menu, the gate every device operation passes, the target and
// same-device check of the write tasks, the acceptance of a miner that replaced another at
// its address, the work-mode change, and the editors of a device's note and wattmeter reading.
#include "window.h"

#include "activation.h"
#include "devicecheck.h"
#include "featurecheck.h"
#include "pools.h"
#include "powermode.h"
#include "telemetryread.h"

#include <QCursor>
#include <QDesktopServices>
#include <QInputDialog>
#include <QLocale>
#include <QMenu>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// Counted in UTF-16 code units, as QString counts, so a character outside the basic plane uses up
// two of the 512.
constexpr int noteLength = 512;
// Inclusive upper bound in watts: editPower accepts exactly 100000. Its error text repeats the
// number, so the two have to change together.
constexpr double maxReading = 100000;

// The user name is trimmed before the test but the password is not, so a user of only spaces
// counts as missing while a password of only spaces counts as present. Nothing is sent to the
// miner here.
bool usable(const Login &login)
{
    return !login.user.trimmed().isEmpty() && !login.password.isEmpty();
}

// The first characters of text, never ending on the first half of a surrogate pair.
QString cut(const QString &text, int length)
{
    // This early return also keeps text.at(length - 1) below within the string, for a length of at
    // least 1.
    if (text.size() <= length)
        return text;
    // With length 512, a pair whose first half sits at index 511 would be split, so 511 units are
    // kept. If index 511 holds anything else, all 512 stay.
    return text.left(text.at(length - 1).isHighSurrogate() ? length - 1 : length);
}

// A stored reading as the editor shows it: the shortest text that reads back as the value.
QString readingText(const QVariant &stored)
{
    bool ok = false;
    const double value = stored.toDouble(&ok);
    // A setting that is absent fails the conversion, so the editor opens with an empty field and
    // not with 0. A stored 1250.5 comes out as 1250.5, without the padding zeros of a fixed
    // precision.
    return ok ? QString::number(value, 'f', QLocale::FloatingPointShortest) : QString();
}

} // namespace

// Reads the address anew with empty logins and lets Farm::match compare the answer with the row
// the user acted on. The read is synchronous, so chooseMode calls this inside its tasks: once
// before reading the modes and again before applying one.
bool Dialogs::sameDevice(const Device &device)
{
    return Farm::match(device, Telemetry::read(device.ip, Login(), Login(), {}, QString(), QString()));
}

// Writes in list order and stops at the first outcome other than confirmed, so the result can be
// shorter than devices. With three devices and a failure at the second it holds two codes.
// reportBatch depends on this: it takes an index without a code as a device that was skipped.
QVector<Pools::Error> Dialogs::writeEach(const QVector<Device> &devices, const std::function<Pools::Error(int)> &write)
{
    QVector<Pools::Error> codes;
    for (int i = 0; i < devices.size(); ++i) {
        // Identity is checked for each device just before its own write, not once for the batch,
        // because the earlier writes take time. A mismatch is recorded as changed without calling
        // write, and it ends the batch like any other failure.
        codes << (sameDevice(devices.at(i)) ? write(i) : Pools::changed);
        if (codes.last() != Pools::confirmed)
            break;
    }
    return codes;
}

void Dialogs::reportBatch(Window &window, const QVector<Device> &devices, const QVector<Pools::Error> &codes,
                          const BatchTexts &texts)
{
    QStringList lines;
    for (int i = 0; i < devices.size(); ++i) {
        const QString &ip = devices.at(i).ip;
        // The codes run out where writeEach stopped. No write was tried for these devices, so they
        // appear in the message but get no log entry.
        if (i >= codes.size()) {
            lines << ip + texts.separator + texts.skipped;
            continue;
        }
        lines << ip + texts.separator + texts.text(codes.at(i));
        // The log knows only two wordings, confirmed and everything else. The exact outcome of
        // each device is told by texts.text in the message.
        if (codes.at(i) == Pools::confirmed)
            window.log(ip + texts.confirmedRu, ip + texts.confirmedEn);
        else
            window.log(ip + texts.otherRu, ip + texts.otherEn);
    }
    window.tell(lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + texts.closing, false);
}

// chooseMode takes this copy before its tasks start, so they work with fixed credentials and never
// reach into the vault themselves.
Pools::Target Window::target(const Device &device) const
{
    const Login login = vault.forDevice(device.brand, device.mac);
    Pools::Target target;
    target.ip = device.ip;
    target.brand = device.brand;
    target.user = login.user;
    target.password = login.password;
    return target;
}

// Compares a live row with the brand and MAC recorded under its IP. A field without a record
// proves nothing and is ignored, so an address with no record is not reported as replaced. One
// difference is enough: an equal MAC with another brand still counts. Both MACs go through
// normalizeMac, so they are compared in one form.
bool Window::replaced(const Device &device) const
{
    // An offline row has no answering miner to compare with the record.
    if (!device.online)
        return false;
    const QString group = QStringLiteral("inventory/") + device.ip;
    const QString mac = Telemetry::normalizeMac(settings.value(group + QStringLiteral("/mac")).toString());
    const QString brand = settings.value(group + QStringLiteral("/brand")).toString();
    return (!mac.isEmpty() && mac != Telemetry::normalizeMac(device.mac)) || (!brand.isEmpty() && brand != device.brand);
}

void Window::acceptMiner(Device device)
{
    // The menu entry has conditions of its own, but time passes in the menu's event loop before
    // this runs, so the state is tested again before the record is overwritten.
    if (demo || busy || scanning || device.mac.isEmpty() || !replaced(device))
        return;
    const QString group = QStringLiteral("inventory/") + device.ip;
    QString recorded = Telemetry::normalizeMac(settings.value(group + QStringLiteral("/mac")).toString()).toUpper();
    // Happens when replaced fired on the brand alone, with no MAC on record. The dash is only for
    // the question and is not stored.
    if (recorded.isEmpty())
        recorded = QStringLiteral("—");
    // The arg call with several values fills all placeholders in one pass, so a percent sign and
    // digit inside the model name is not taken for a placeholder. %1 occurs twice and both places
    // get the address.
    const QString question =
        pick("%1 now answers as %2, MAC %3. The address list holds MAC %4 for it. Accept this miner at %1?",
             "%1 теперь отвечает как %2, MAC %3. Для этого адреса записан MAC %4. Принять этот ASIC на адресе %1?")
            .arg(device.ip, device.model, device.mac.toUpper(), recorded);
    if (!confirm(pick("Accept this miner at this address", "Принять этот ASIC на этом адресе"), question))
        return;
    // Only the address list changes: logins saved for a miner stay under its own MAC, so the
    // new miner gets none of the old one's.
    settings.setValue(group + QStringLiteral("/mac"), device.mac);
    // Brand and model are rewritten together with the MAC. With an old brand left behind, replaced
    // would go on reporting this address, and allowed would go on refusing it.
    settings.setValue(group + QStringLiteral("/brand"), device.brand);
    settings.setValue(group + QStringLiteral("/model"), device.model);
    settings.sync();
    log(device.ip + QStringLiteral("   ·   Принят новый ASIC"), device.ip + QStringLiteral("   ·   New miner accepted"));
    scanStart(QStringList());
}

// True only if each device in the list passes; the first failure ends the check. Demo mode, a
// running task or scan and an empty list are refused without a message. The access window can open
// along the way, so true may be the result of a login the user has only just entered.
bool Window::allowed(const QVector<Device> &list, bool apiProfile)
{
    if (demo || busy || scanning || list.isEmpty())
        return false;
    if (!ledTarget.ip.isEmpty()) {
        tell(pick("Stop LED location first.", "Сначала остановите поиск LED."), true);
        return false;
    }
    if (viewOnly) {
        showAccess(QStringLiteral("Default"));
        // showAccess can change viewOnly, so the flag is read a second time. If it is still set,
        // the operation ends without a further message.
        if (viewOnly)
            return false;
    }
    for (const Device &device : list) {
        if (!Farm::supported(device)) {
            tell(device.ip + QLatin1Char('\n')
                     + pick("Offline or view-only device.", "Устройство не в сети или доступно только для просмотра."),
                 true);
            return false;
        }
        // Tested before replaced, so a row without a MAC gets this message and not the advice to
        // accept a miner that acceptMiner would refuse for the same lack.
        if (device.mac.isEmpty()) {
            tell(device.ip + QLatin1Char('\n')
                     + pick("The device cannot be verified without a MAC. View only.",
                            "Без MAC невозможно подтвердить устройство. Доступен просмотр."),
                 true);
            return false;
        }
        if (replaced(device)) {
            tell(pick("%1: another miner answers at this address. Accept it from the device menu first.",
                      "%1: по этому адресу отвечает другой ASIC. Сначала примите его в меню устройства.")
                     .arg(device.ip),
                 true);
            return false;
        }
        // For this one brand the API login is filed under a vault key apart from the web login.
        // With apiProfile set, the API login is required and the web login is not looked at. Other
        // brands are tested under their own name either way.
        const QString key = apiProfile && device.brand == QLatin1String("WhatsMiner") ? QStringLiteral("WhatsMiner API")
                                                                                      : device.brand;
        if (!usable(vault.forDevice(key, device.mac))) {
            showAccess(QStringLiteral("Default"));
            // The vault is asked again instead of reusing the first answer, because showAccess may
            // have changed it. Each device gets one such chance.
            if (!usable(vault.forDevice(key, device.mac)))
                return false;
        }
    }
    return true;
}

// Works on a copy of the selection, and the entries capture first or selection by value, so a
// table that changes while the menu is open does not affect what they act on. Several entries are
// shown disabled when they do not apply; those tied to one brand or to a replaced miner are left
// out instead.
void Window::actions(const QPoint &at)
{
    const QVector<Device> selection = selected();
    if (selection.isEmpty() || scanning || busy)
        return;
    // With several rows selected, the entries that act on first alone are disabled or not added.
    const Device first = selection.first();
    const bool single = selection.size() == 1;
    const bool controllable =
        !demo && std::all_of(selection.begin(), selection.end(), [](const Device &d) { return Farm::supported(d); });
    const bool noLed = ledTarget.ip.isEmpty();

    // The entries in groups; a separator stands only between groups that have entries.
    struct Entry {
        QString text;
        bool enabled;
        std::function<void()> act;
    };
    // Only 0 counts as switched off. The value -1, which controlSetup stores after an unconfirmed
    // run, leaves the LED entry available.
    const bool writesOff = first.brand == QLatin1String("WhatsMiner") && first.apiSwitch == 0;
    const Entry ledEntry{writesOff ? pick("LED  •  API writes disabled", "LED  •  запись API выключена")
                                   : pick("Locate ASIC  •  LED for 3 minutes", "Найти ASIC  •  LED на 3 минуты"),
                         !writesOff && single && controllable && noLed, [this, first] { locate(first); }};
    // The code below reaches into groups by position: index 0 receives the device log entry and
    // index 1 the access entries. Reordering the groups means changing those indexes too.
    QVector<QVector<Entry>> groups{
        {
            {pick("Boards and diagnostics", "Платы и диагностика"), single, [this, first] { detail(first); }},
            {pick("Compare firmware", "Сравнить прошивки"), single && controllable,
             [this, first] { firmwareDialog(first); }},
            {pick("Scan only this ASIC", "Опросить только этот ASIC"), single && !demo && noLed,
             [this, first] { inspectOne(first.ip); }},
            {pick("Location / note", "Место / заметка"), single && !demo, [this, first] { editNote(first); }},
            {pick("Wattmeter reading", "Показание ваттметра"), single && !demo && first.online && first.watts < 0,
             [this, first] { editPower(first); }},
            {pick("Open web panel", "Открыть веб-панель"), single && first.online && !demo,
             [first] {
                 const QString scheme = first.brand == QLatin1String("WhatsMiner") ? QStringLiteral("https://")
                                                                                   : QStringLiteral("http://");
                 QDesktopServices::openUrl(QUrl(scheme + first.ip + QLatin1Char('/'), QUrl::TolerantMode));
             }},
        },
        {
            {pick("Work mode", "Режим работы"), single && controllable, [this, first] { chooseMode(first); }},
            {pick("Edit pools", "Изменить пулы"), controllable, [this, selection] { pools(selection); }},
            ledEntry,
        },
        {
            {pick("Reboot selected…", "Перезагрузить выбранные…"), controllable && noLed,
             [this, selection] { reboot(selection); }},
        },
    };
    const bool hasMac = !first.mac.isEmpty();
    const QString macKey = first.mac.toUpper();
    QVector<Entry> access;
    // Shown only for a replaced miner, and disabled without a MAC because acceptMiner would have
    // nothing to record.
    if (single && replaced(first))
        access.append({pick("Accept this miner at this address", "Принять этот ASIC на этом адресе"), !demo && hasMac,
                       [this, first] { acceptMiner(first); }});
    access.append({pick("Check access", "Проверить доступ"), controllable, [this, selection] { checkAccess(selection); }});
    // Index 1 puts the entry directly after the boards entry and moves the rest of the group down
    // by one.
    if (single && first.brand == QLatin1String("WhatsMiner"))
        groups[0].insert(1, {pick("Device log events", "Ошибки из журнала ASIC"), controllable && !first.mac.isEmpty(),
                             [this, first] { minerHistory(first); }});
    // Does not require controllable, so it can be opened for a row that Farm::supported refuses;
    // controlSetup checks identity itself. The default Result carries no earlier check, so the
    // wizard starts at its first page.
    if (single && first.brand == QLatin1String("WhatsMiner"))
        access.append({pick("Change password", "Сменить пароль"), !demo && noLed, [this, first] {
                           controlSetup(first, &Activation::execute, &Features::readOne, Activation::Result(), true);
                       }});
    access.append({pick("Login for this ASIC", "Логин для этого ASIC"), single && controllable && hasMac,
                   [this, macKey] { showAccess(QStringLiteral("MAC/") + macKey); }});
    // A version that has not been read yet is empty and does not start with "3.", so the entry is
    // offered then too.
    if (single && first.brand == QLatin1String("WhatsMiner") && !first.apiVersion.startsWith(QLatin1String("3.")))
        access.append({pick("API profile for this ASIC", "Профиль API этого ASIC"), controllable && hasMac,
                       [this, macKey] { showAccess(QStringLiteral("API/") + macKey); }});
    // The access entries go in front, so for two selected rows the second group reads: check
    // access, login (disabled), work mode (disabled), pools, LED (disabled).
    groups[1] = access + groups[1];

    // The chosen entry runs once the menu has closed, before this returns.
    QMenu menu(this);
    std::function<void()> chosen;
    for (const QVector<Entry> &entries : groups) {
        if (entries.isEmpty())
            continue;
        if (!menu.isEmpty())
            menu.addSeparator();
        for (const Entry &entry : entries) {
            QAction *action = menu.addAction(entry.text);
            action->setEnabled(entry.enabled);
            // The handler only remembers the action. Running it here would open dialogs or start
            // tasks from inside the menu's own event loop.
            connect(action, &QAction::triggered, &menu, [&chosen, act = entry.act] { chosen = act; });
        }
    }

    menu.exec(at);
    // Dismissing the menu leaves chosen empty, and calling an empty std::function would throw.
    if (chosen)
        chosen();
}

// The note is stored under the MAC and not the address, so it stays with the miner when its IP
// changes.
void Window::editNote(Device device)
{
    if (demo)
        return;
    if (device.mac.isEmpty()) {
        tell(pick("A MAC address is needed to pin this note.", "Для закрепления заметки нужен MAC-адрес."), true);
        return;
    }
    bool ok = false;
    const QString text = QInputDialog::getText(this, device.ip, pick("Location / note", "Место / заметка"),
                                               QLineEdit::Normal, note(device), &ok)
                             .trimmed();
    // Cancel has to be told apart from an emptied field: the first changes nothing, the second
    // removes the note. The text is trimmed first, so a note of only spaces also removes it.
    if (!ok)
        return;
    const QString key = QStringLiteral("minerNotes/") + device.mac;
    if (text.isEmpty())
        settings.remove(key);
    else
        settings.setValue(key, cut(text, noteLength));
    settings.sync();
    refresh(true);
}

void Window::editPower(Device device)
{
    if (!energy.members.isEmpty()) {
        tell(pick("Turn off automatic reduction below the table first.",
                  "Сначала отключите автоматическое снижение внизу таблицы."),
             true);
        return;
    }
    // A reading can be typed only where the device has no power value of its own, which is a
    // negative watts. A value of 0 counts as a reading and ends the editor here.
    if (demo || !device.online || !(device.watts < 0))
        return;
    const QString key = Farm::manualKey(device);
    if (key.isEmpty()) {
        tell(pick("A MAC and known work mode are required. Check access and rescan.",
                  "Нужны MAC и подтверждённый режим. Проверьте данные для входа и повторите сканирование."),
             true);
        return;
    }
    const QString before = readingText(settings.value(key));
    bool ok = false;
    const QString text =
        QInputDialog::getText(this, device.ip + QStringLiteral("  ·  ") + Farm::mode(device.mode, russian),
                              pick("Wattmeter reading in W. Clear to remove.\nUsed in totals only for this work mode.",
                                   "Показание ваттметра, Вт. Для удаления очистите поле.\nЭто значение используется в "
                                   "итогах только для этого режима."),
                              QLineEdit::Normal, before, &ok)
            .trimmed();
    // Confirming unchanged text writes nothing. An empty field goes on even if it was empty
    // before: a stored value that is not a number is shown as empty, and confirming that removes
    // it.
    if (!ok || (text == before && !text.isEmpty()))
        return;
    if (text.isEmpty()) {
        settings.remove(key);
    } else {
        bool parsed = false;
        // The C locale makes the result independent of the system language, and the replacement
        // lets both 1250,5 and 1250.5 read as 1250.5.
        const double value = QLocale::c().toDouble(QString(text).replace(QLatin1Char(','), QLatin1Char('.')), &parsed);
        // A NaN would pass both range comparisons, since each of them is false for it, so isfinite
        // is needed as well. Both 0 and maxReading are accepted.
        if (!parsed || !std::isfinite(value) || value < 0 || value > maxReading) {
            tell(pick("Enter a number between 0 and 100000 W.", "Укажите число от 0 до 100000 Вт."), true);
            return;
        }
        // Negative zero is not below 0 and so passes the test above. Adding 0.0 turns it into
        // plain zero, which keeps the editor from showing a minus sign later.
        settings.setValue(key, value + 0.0);
    }
    settings.sync();
    refresh(true);
}

// Serves both the results of a command and the lock reason that chooseMode shows in its menu.
// Results without a case, such as modeUnconfirmed and miningUnconfirmed, get the default text,
// which asks for a look at the device before trying again.
QString Window::powerError(int error) const
{
    switch (error) {
    case PowerMode::accepted:
        return pick("Command accepted. Check readings after startup.", "Команда принята. Проверьте показатели после запуска.");
    case PowerMode::noResponse:
        return pick("The ASIC did not respond.", "ASIC не ответил.");
    case PowerMode::loginRejected:
        return pick("Login rejected. Check the Access profile.", "Вход отклонён. Проверьте профиль в разделе «Доступ».");
    case PowerMode::unsupportedForm:
    case PowerMode::modeUnavailable:
        return pick("This firmware has no supported control form.", "Эта форма управления не поддерживается прошивкой.");
    case PowerMode::changed:
        return pick("Device or mode changed. Scan again.", "Устройство или режим изменились. Повторите сканирование.");
    case PowerMode::restartUnconfirmed:
        return pick("Settings saved. Mining restart not confirmed.", "Настройка сохранена. Перезапуск добычи не подтверждён.");
    case PowerMode::apiWritesOff:
        return pick("WhatsMiner API writes are disabled.", "Прошивка запрещает запись через API WhatsMiner.");
    case PowerMode::apiProfileNeeded:
        return pick("A write-enabled WhatsMiner API profile is required.", "Нужен профиль с правом записи в API WhatsMiner.");
    case PowerMode::stateUnknown:
        return pick("Mining state or API access could not be verified.",
                    "Состояние добычи или доступ к API не подтверждены.");
    case PowerMode::firmwareRejected:
        return pick("Firmware rejected the request.", "Команда отклонена прошивкой.");
    case PowerMode::poolPasswordHidden:
        return pick("The firmware hides the pool password. Mode changes are blocked to protect the pool settings.",
                    "Прошивка скрывает пароль пула. Смена режима заблокирована, чтобы сохранить настройки пула.");
    default:
        return pick("Change not confirmed. Check status before retrying.",
                    "Применение не подтверждено. Проверьте состояние перед повторной попыткой.");
    }
}

// Runs as two tasks. The first reads the modes; its handler shows the menu and the confirmation,
// then starts the second, which applies the choice. What the tasks need is copied before they
// start.
void Window::chooseMode(Device device)
{
    if (!energy.members.isEmpty()) {
        tell(pick("Turn off the power limit before changing mode.", "Для смены режима выключите лимит мощности."), true);
        return;
    }
    // With false only the web login is required. The API login read below may therefore be empty,
    // and powerError has a text for the case where a command needs it.
    if (!allowed({device}, false))
        return;
    const bool whatsMiner = device.brand == QLatin1String("WhatsMiner");
    const Pools::Target web = target(device);
    const Login api = vault.forDevice(QStringLiteral("WhatsMiner API"), device.mac);
    const PowerMode::WhatsMinerAccess access{device.ip, web.user, web.password, api.user, api.password};

    run(
        pick("Reading supported modes…", "Читаем режимы с ASIC…"),
        [device, whatsMiner, access, web] {
            if (!Dialogs::sameDevice(device)) {
                PowerMode::Available refused;
                refused.error = PowerMode::changed;
                return refused;
            }
            return whatsMiner ? PowerMode::readWhatsMiner(access)
                              : PowerMode::readAntminer(device.ip, web.user, web.password);
        },
        [this, device, whatsMiner, access, web](const PowerMode::Available &read) {
            // lock is a verdict beside error. An unknown state ends here with a message, while
            // another lock still opens the menu with some entries disabled.
            if (read.error != PowerMode::accepted || read.lock == PowerMode::stateUnknown) {
                tell(powerError(read.error != PowerMode::accepted ? read.error : read.lock), true);
                return;
            }
            const QString shown = read.active.isEmpty() ? read.current : read.active;
            const QString off = QStringLiteral("Off");
            QMenu menu(this);
            menu.addAction(device.ip + QStringLiteral("    ·    ") + Farm::mode(shown, russian))->setEnabled(false);
            menu.addSeparator();
            for (const QString &mode : read.modes) {
                QAction *entry = menu.addAction(Farm::mode(mode, russian));
                entry->setData(mode);
                entry->setCheckable(true);
                entry->setChecked(mode == shown);
                const bool unlocked = read.lock == PowerMode::accepted;
                // The mode already shown cannot be picked. Going to or from Off needs an open
                // lock, while a change between two other modes does not. So with the lock closed
                // and Off shown, all modes are disabled.
                entry->setEnabled(mode != shown && (mode == off || shown == off ? unlocked : true));
            }
            if (whatsMiner && read.lock != PowerMode::accepted) {
                menu.addSeparator();
                menu.addAction(powerError(read.lock))->setEnabled(false);
            }
            const QAction *picked = menu.exec(QCursor::pos());
            // The choice is read from the entry's data, not from its translated text. A dismissed
            // menu gives a null action and so an empty string.
            const QString chosen = picked ? picked->data().toString() : QString();
            if (chosen.isEmpty())
                return;

            QString text = device.ip + QStringLiteral("   ·   ") + device.model + QLatin1Char('\n')
                           + Farm::mode(shown, russian) + QStringLiteral("   →   ") + Farm::mode(chosen, russian)
                           + QStringLiteral("\n\n");
            // The board summary is added only in the other branch, because heat and board errors
            // matter when mining goes on and not when it stops.
            if (chosen == off || chosen == QLatin1String("Sleep")) {
                text += pick("Mining will stop. The controller stays online.",
                             "Добыча остановится. Контроллер останется доступен.");
            } else {
                text += pick("Mining may restart. This can change power draw and temperature.",
                             "Добыча может перезапуститься. Режим влияет на мощность и нагрев.");
                const QString slow = boardSummary(device);
                if (!slow.isEmpty())
                    text += QStringLiteral("\n\n") + slow + QLatin1Char('\n')
                            + pick("Check cooling and board errors first.", "Сначала проверьте охлаждение и ошибки платы.");
            }
            if (!confirm(pick("Change mode?", "Изменить режим?"), text))
                return;

            // The configured mode, not the running one, is what the miner is asked to leave.
            const QString from = read.current;
            run(
                pick("Applying mode…", "Применяем режим…"),
                [device, whatsMiner, access, web, from, chosen] {
                    // The user may have spent a long time over the menu and the question, so the
                    // address is checked again here and not assumed to be the miner whose modes
                    // were read.
                    if (!Dialogs::sameDevice(device))
                        return PowerMode::changed;
                    return whatsMiner ? PowerMode::applyWhatsMiner(access, from, chosen)
                                      : PowerMode::applyAntminer(device.ip, web.user, web.password, from, chosen);
                },
                [this, device, chosen](PowerMode::Error result) {
                    const bool accepted = result == PowerMode::accepted;
                    log(device.ip + QStringLiteral("   Режим ") + Farm::mode(chosen, true)
                            + (accepted ? QStringLiteral(" • команда принята") : QStringLiteral(" • не подтверждено")),
                        device.ip + QStringLiteral("   Mode ") + chosen
                            + (accepted ? QStringLiteral(" • accepted") : QStringLiteral(" • not confirmed")));
                    tell(device.ip + QLatin1Char('\n') + powerError(result), !accepted);
                    // The two unconfirmed results also lead to a scan, since the command may have
                    // taken effect. After changed or loginRejected the table stays as it is.
                    if (accepted || result == PowerMode::modeUnconfirmed || result == PowerMode::miningUnconfirmed)
                        scanStart(QStringList());
                });
        });
}
