// What one row of the device table shows: titles, cell texts, the health verdict, the note,
// the model shown, sort keys and the decorated items with the data behind the chips.
#include "devicetable.h"

#include "pools.h"
#include "telemetry.h"
#include "visuals.h"
#include "window.h"

#include <QFont>
#include <QItemSelectionModel>
#include <QSettings>
#include <QTableWidget>
#include <QVariant>

#include <cmath>

namespace {

const QString dash = QStringLiteral("—");

QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// The distinct event codes in order of first appearance, with 714 moved up to the second
// place: a network problem explains many other codes.
QStringList eventCodes(const Device &device)
{
    QStringList codes;
    for (const MinerHealth::Event &event : device.health.events)
        if (!codes.contains(event.code))
            codes.append(event.code);
    const int network = codes.indexOf(QStringLiteral("714"));
    if (network > 1)
        codes.move(network, 1);
    return codes;
}

bool severe(const Device &device)
{
    if (!device.online)
        return true;
    for (const MinerHealth::Board &board : device.health.boards)
        if (board.slow && board.gapPercent >= 50)
            return true;
    for (const MinerHealth::Event &event : device.health.events) {
        if (event.code == QLatin1String("205") || event.code == QLatin1String("206")
            || event.code == QLatin1String("208"))
            return true;
        bool ok = false;
        const int code = event.code.toInt(&ok);
        if (ok && code >= 350 && code <= 352)
            return true;
    }
    return false;
}

// A cell's tooltip: outside text shown literally. Only a text with "<" could be taken for
// markup, so the others are used as they are (one table holds up to 19 x 1024 of them).
QString cellTip(const QString &text)
{
    return text.contains(QLatin1Char('<')) ? UiKit::plainTip(text) : text;
}

QVariantList tones(std::initializer_list<int> values)
{
    QVariantList list;
    for (int value : values)
        list.append(value);
    return list;
}

} // namespace

QStringList Window::headers() const
{
    static const char *const titles[][2] = {
        {"№", "№"},
        {"Location / note", "Место / заметка"},
        {"IP", "IP"},
        {"Model", "Модель"},
        {"Work mode", "Режим работы"},
        {"Power, W", "Мощн., Вт"},
        {"Health", "Состояние"},
        {"Live, TH/s", "Тек., TH/s"},
        {"Avg., TH/s", "Сред., TH/s"},
        {"Temp., °C", "Темп., °C"},
        {"Fans, RPM", "Вент., об/мин"},
        {"Uptime", "В работе"},
        {"Pool", "Пул"},
        {"Worker", "Воркер"},
        {"J/TH", "J/TH"},
        {"Firmware", "Прошивка"},
        {"MAC", "MAC"},
        {"Web access", "Веб-доступ"},
        {"Boards, TH/s", "Платы, TH/s"},
    };
    QStringList list;
    for (const auto &title : titles)
        list.append(pick(title[0], title[1]));
    return list;
}

QStringList Window::cells(const Device &device, int number) const
{
    const double p = Farm::power(device, settings);
    const int decimals = Farm::rateDecimals(device, 2);
    QStringList c;
    c.reserve(DeviceTable::count);
    c << QString::number(number) << note(device) << device.ip << displayModel(device)
      << Farm::mode(device.mode, russian);
    if (!device.online)
        c << dash;
    else
        c << Farm::metric(p, 0) + (p >= 0 && device.watts < 0 ? QStringLiteral(" *") : QString());
    c << state(device) << Farm::metric(device.rate, decimals) << Farm::metric(device.rateAverage, decimals)
      << device.temperatures << device.fans << Farm::up(device.uptime, russian) << device.pool << device.worker;
    c << (device.online && p >= 0 && device.rate > 0 ? Farm::metric(p / device.rate, 1) : dash);
    c << device.firmware << device.mac.toUpper();
    switch (device.access) {
    case Device::readable:
        c << pick("Readable", "Данные прочитаны");
        break;
    case Device::loginRejected:
        c << pick("Login rejected", "Вход отклонён");
        break;
    case Device::unconfirmed:
        c << pick("Unconfirmed", "Не подтверждён");
        break;
    default:
        c << pick("Not checked", "Не проверялся");
    }
    QStringList boards;
    for (const MinerHealth::Board &board : device.health.boards)
        boards << Farm::metric(board.rate / 1000, decimals) + (board.averaged ? QStringLiteral("*") : QString());
    c << boards.join(QStringLiteral(" / "));

    if (!device.online) {
        for (int column : {4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18})
            c[column] = dash;
    }
    for (QString &cell : c)
        if (cell.isEmpty())
            cell = dash;
    return c;
}

QString Window::state(const Device &device) const
{
    if (!device.online)
        return pick("Offline", "Нет связи");
    for (const MinerHealth::Board &board : device.health.boards) {
        if (board.slow) {
            return pick("Board %1  −%2%", "Плата %1  −%2%")
                .arg(board.number)
                .arg(std::isfinite(board.gapPercent) ? std::lround(board.gapPercent) : 0L);
        }
    }
    const QStringList codes = eventCodes(device);
    if (codes.size() >= 2) {
        QString verdict = codes.at(0) + QStringLiteral("  ·  ") + codes.at(1);
        if (codes.size() > 2)
            verdict += QStringLiteral("  +") + QString::number(codes.size() - 2);
        return verdict;
    }
    if (codes.contains(QStringLiteral("714")))
        return pick("Network  ·  714", "Сеть  ·  714");
    if (!device.health.events.isEmpty())
        return pick("Error %1", "Ошибка %1").arg(device.health.events.first().code);
    const int health = device.health.state();
    if (health == 0)
        return pick("Warning", "Внимание");
    if (device.mode == QLatin1String("Off") || device.mode == QLatin1String("Sleep"))
        return pick("Stopped", "Остановлен");
    if (device.webOnly)
        return pick("Web only", "Веб-панель");
    if (device.retried)
        return pick("Retried", "Со 2-й попытки");
    if (Farm::supported(device)) {
        bool missing = device.health.boards.isEmpty();
        for (const MinerHealth::Board &board : device.health.boards)
            missing = missing || board.rate < 0;
        if (missing)
            return pick("No board data", "Нет данных плат");
    }
    if (health == 2)
        return pick("Healthy", "В норме");
    return pick("Unknown", "Нет данных");
}

QString Window::note(const Device &device) const
{
    if (demo) {
        const int octet = device.ip.section(QLatin1Char('.'), 3).toInt();
        return pick("Rack ", "Стойка ") + QString::number((octet - 21) / 3 + 1) + QStringLiteral(" / 0")
               + QString::number(octet % 3 + 1);
    }
    if (device.mac.isEmpty())
        return QString();
    return settings.value(QStringLiteral("minerNotes/") + device.mac).toString();
}

QString Window::displayModel(const Device &device) const
{
    if (demo || !device.online || !(device.model.isEmpty() || device.model == device.brand))
        return device.model;
    const QString mac = Telemetry::normalizeMac(device.mac);
    if (mac.isEmpty())
        return device.model;
    const QString group = QStringLiteral("inventory/") + device.ip;
    const QString saved = settings.value(group + QStringLiteral("/model")).toString();
    if (Telemetry::normalizeMac(settings.value(group + QStringLiteral("/mac")).toString()) == mac
        && settings.value(group + QStringLiteral("/brand")).toString() == device.brand
        && saved.startsWith(device.brand + QLatin1Char(' ')))
        return saved;
    return device.model;
}

QVector<Device> Window::selected() const
{
    QVector<Device> list;
    if (!table || !table->selectionModel())
        return list;
    const QModelIndexList rows = table->selectionModel()->selectedRows(0);
    for (const QModelIndex &row : rows) {
        const QTableWidgetItem *first = table->item(row.row(), 0);
        const int index = first ? first->data(Qt::UserRole).toInt() : -1;
        // Every refresh rebuilds the rows after the list changed; a stale position reads as
        // an empty device rather than another miner.
        list.append(index >= 0 && index < devices.size() ? devices.at(index) : Device());
    }
    return list;
}

namespace DeviceTable {

namespace detail {

} // namespace detail

double key(const Device &device, const QStringList &cells, int column, const QSettings &settings)
{
    switch (column) {
    case ip:
        return Farm::ipv4(device.ip);
    case power:
        return device.online ? Farm::power(device, settings) : -1;
    case live:
        return device.online ? device.rate : -1;
    case average:
        return device.online ? device.rateAverage : -1;
    case temperatures:
    case fans:
    case efficiency: {
        bool ok = false;
        const double value = cells.value(column).section(QLatin1Char(' '), 0, 0).toDouble(&ok);
        return ok && std::isfinite(value) ? value : 0;
    }
    case uptime:
        return device.online ? double(device.uptime) : -1;
    default:
        return -1;
    }
}

bool before(const Row &a, const Row &b, int column, bool ascending)
{
    if (a.key != b.key)
        return ascending ? a.key < b.key : a.key > b.key;
    const int order = QString::compare(a.cells.value(column), b.cells.value(column), Qt::CaseInsensitive);
    return ascending ? order < 0 : order > 0;
}

void fill(const Window &window, QTableWidget *table, int row, const Device &device, const Row &shown)
{
    const bool russian = window.russian;
    const auto pick = [russian](const char *en, const char *ru) { return text(russian ? ru : en); };
    const bool commands = Farm::supported(device) && !window.demo;
    const QColor muted(0x8897aa);
    const auto right = Qt::AlignRight | Qt::AlignVCenter;

    for (int column = 0; column < count; ++column) {
        auto *item = new QTableWidgetItem(shown.cells.value(column));
        // Cells hold outside text (models, pools, notes): tooltips show it literally.
        item->setToolTip(cellTip(item->text()));
        QFont demiBold = item->font();
        demiBold.setWeight(63);
        switch (column) {
        case number:
            item->setData(Qt::UserRole, shown.index);
            item->setForeground(QColor(0x7e91a7));
            break;
        case note:
            if (!window.demo) {
                item->setToolTip(pick("Double-click to edit note", "Дважды нажмите, чтобы изменить заметку"));
                if (window.note(device).isEmpty())
                    item->setForeground(QColor(0x91a5bc));
            }
            break;
        case ip:
            item->setFont(demiBold);
            break;
        case model:
            if (window.displayModel(device) != device.model)
                item->setToolTip(pick("Model from the matching saved MAC. This reply only provided the brand.",
                                      "Модель по сохранённому MAC. Текущий ответ содержит только марку."));
            break;
        case mode:
            if (commands) {
                item->setText(item->text() + QStringLiteral("  ▾"));
                item->setForeground(QColor(0x1345c1));
                item->setToolTip(pick("Check available modes", "Посмотреть доступные режимы"));
            }
            break;
        case power:
            item->setTextAlignment(right);
            if (device.online && device.watts < 0 && !window.demo)
                item->setToolTip(pick("Enter a wattmeter reading for this mode",
                                      "Указать показание ваттметра для этого режима"));
            break;
        case health: {
            item->setData(chipTexts, QStringList{item->text()});
            const int tone = severe(device) ? 3
                             : device.health.state() == 0 ? 2
                             : item->text() == pick("Healthy", "В норме") ? 1
                                                                          : 0;
            item->setData(chipTones, tones({tone}));
            QStringList lines;
            const QString summary = window.boardSummary(device);
            if (!summary.isEmpty())
                lines << summary;
            for (const MinerHealth::Event &event : device.health.events) {
                Pools::LogEvent logged;
                logged.time = event.value;
                logged.code = event.code;
                lines << event.code + QStringLiteral("  ·  ") + window.describeLog(logged);
            }
            lines << pick("Show diagnostics", "Показать диагностику");
            item->setToolTip(UiKit::plainTip(lines.join(QLatin1Char('\n'))));
            break;
        }
        case live:
            item->setFont(demiBold);
            item->setTextAlignment(right);
            // A Scrypt miner's small TH/s figure, with its unit and in the unit it is rated in.
            if (device.online && device.rate >= 0 && Farm::scrypt(device))
                item->setToolTip(UiKit::plainTip(item->text() + QStringLiteral(" TH/s  (")
                                                 + Farm::metric(device.rate * 1000, 3) + QStringLiteral(" GH/s)")));
            break;
        case average:
        case efficiency:
            item->setTextAlignment(right);
            break;
        case firmware:
            if (commands) {
                item->setToolTip(pick("Compare with official catalog", "Сравнить с официальным каталогом"));
                item->setForeground(QColor(0x1345c1));
            }
            break;
        case boards:
            if (device.online && !device.health.boards.isEmpty()) {
                QStringList chips;
                QVariantList chipTone;
                QStringList lines;
                for (const MinerHealth::Board &board : device.health.boards) {
                    chips << Farm::metric(board.rate / 1000, Farm::rateDecimals(device, 1))
                                 + (board.averaged ? QStringLiteral("*") : QString());
                    chipTone << (board.slow ? (board.gapPercent >= 50 ? 3 : 2) : 0);
                    lines << pick("Board %1   •   %2 TH/s", "Плата %1   •   %2 TH/s")
                                     .arg(board.number)
                                     .arg(Farm::metric(board.rate / 1000, Farm::rateDecimals(device, 2)))
                                 + (board.averaged ? pick(" (avg.)", " (среднее)") : QString());
                }
                lines << pick("Open diagnostics", "Открыть диагностику");
                item->setData(chipTexts, chips);
                item->setData(chipTones, chipTone);
                item->setToolTip(UiKit::plainTip(lines.join(QLatin1Char('\n'))));
            }
            break;
        default:
            break;
        }
        if (!device.online)
            item->setForeground(muted);
        table->setItem(row, column, item);
    }
}

} // namespace DeviceTable
