// What the program knows of one miner: its hash boards side by side and their history (one
// sample per completed scan under the MAC), the diagnostics of its last reading, a
// WhatsMiner's vendor events and link losses from its system log, and the installed firmware
// against the vendor's catalog with the check of a local image. They share the read-only
// tables and notes below.
#include "window.h"

#include "activation.h"
#include "devicecheck.h"
#include "devicetable.h"
#include "featurecheck.h"
#include "firmware.h"
#include "minerrpc.h"
#include "pools.h"
#include "safejson.h"
#include "telemetry.h"
#include "visuals.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The hint in sampleHistory() names this number in both languages, so a change here needs a change
// there.
constexpr int keptSamples = 48;
// Also used to compute the fixed heights of the board and firmware tables; a row of another height
// would make them cut rows or leave gaps.
constexpr int rowHeight = 34;

// The settings key of a miner's samples, empty when its MAC does not normalise.
QString historyKey(const Device &device)
{
    const QString mac = Telemetry::normalizeMac(device.mac);
    return mac.isEmpty() ? QString() : QStringLiteral("boardSamples/") + mac;
}

// The stored samples, newest first; anything but a JSON array is no history. The settings file
// is text anyone can edit, so it is read like any JSON from outside.
QJsonArray storedSamples(const QSettings &settings, const QString &key)
{
    // A missing key gives empty bytes and so an empty array, which callers treat like a miner
    // without samples.
    return SafeJson::parse(settings.value(key).toByteArray()).array();
}

// A read-only table with one column per header, sharing the width.
QTableWidget *gridFor(const QStringList &headers, int rows)
{
    // Has no parent yet; the layout that takes the table also brings its owner.
    auto *table = new QTableWidget(rows, int(headers.size()));
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::NoFocus);
    table->setShowGrid(false);
    table->setFrameShape(QFrame::NoFrame);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(rowHeight);
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    // Columns share the width by default. sampleHistory() and errorHistory() switch some or all of
    // them to another mode, because their texts differ too much in length.
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    return table;
}

// A note above or below a table: a warning ("notice") or a plain hint ("tip").
QLabel *hint(const QString &text, bool notice)
{
    QLabel *label = UiKit::label(text, notice ? QStringLiteral("notice") : QStringLiteral("tip"));
    label->setWordWrap(true);
    // Lets the user copy a warning or an advice with the mouse.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// One row of cells; an empty text shows "—". Texts from miners stay plain, tooltips too.
void fill(QTableWidget *table, int row, const QStringList &cells, bool highlight)
{
    for (int i = 0; i < cells.size(); ++i) {
        const QString shown = cells.at(i).isEmpty() ? QStringLiteral("—") : cells.at(i);
        auto *item = new QTableWidgetItem(shown);
        item->setTextAlignment(Qt::AlignCenter);
        item->setToolTip(UiKit::plainTip(shown));
        // Marks the whole row, not a single cell; callers pass true when a board of that row is
        // slow.
        if (highlight) {
            item->setBackground(QColor(0xfff1dc));
            item->setForeground(QColor(0x934008));
        }
        // The first two columns identify the row and are set heavier; 63 is the demi-bold weight
        // on the scale of Qt 5.
        if (i < 2) {
            QFont font = item->font();
            font.setWeight(63);
            item->setFont(font);
        }
        table->setItem(row, i, item);
    }
}

// The board numbers of the samples: every integer key of their "boards", once, ascending.
QVector<int> boardNumbers(const QJsonArray &samples)
{
    QVector<int> numbers;
    for (const QJsonValue &sample : samples) {
        const QStringList keys = sample.toObject().value(QStringLiteral("boards")).toObject().keys();
        for (const QString &key : keys) {
            bool ok = false;
            const int number = key.toInt(&ok);
            // Keys that are no integers come from an edited file and are passed over.
            if (ok && !numbers.contains(number))
                numbers.append(number);
        }
    }
    // Sorted as numbers, since the keys are sorted as text, where "10" stands before "2".
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// The heading of the insight dialogs: the address and a model text.
QLabel *deviceHeading(const Device &device, const QString &model)
{
    return UiKit::label(device.ip + QStringLiteral("   ·   ") + model, QStringLiteral("heading"));
}

QPlainTextEdit *readOnly(const QString &text)
{
    // Created without a parent; the caller's layout takes it over.
    auto *editor = new QPlainTextEdit(text);
    editor->setReadOnly(true);
    return editor;
}

// A vendor code as a number; one that is not a decimal number counts as 0.
int codeNumber(const QString &code)
{
    bool ok = false;
    const int number = code.toInt(&ok);
    return ok ? number : 0;
}

// A health note of the reading in Russian, where the note is one of the known sentences.
QString russianNote(QString note)
{
    note.replace(QStringLiteral("The current hashrate is zero."), QStringLiteral("Текущий хешрейт равен нулю."));
    note.replace(QStringLiteral("Incomplete hashboard data. Check the board list and scan again."),
                 QStringLiteral("Неполные данные о платах. Проверьте список плат и повторите опрос."));
    // Static, so the patterns are built once and not for each note.
    static const QRegularExpression zero(QStringLiteral("Board (\\d+) reports zero hashrate\\."));
    static const QRegularExpression chips(QStringLiteral("Board (\\d+) reports faulty chips\\."));
    static const QRegularExpression working(QStringLiteral("Working hashboards: (\\d+) of (\\d+)\\."));
    static const QRegularExpression fan(QStringLiteral("Fan (\\d+) reports 0 RPM\\."));
    // The captured numbers are carried over: "Board 2 reports zero hashrate." becomes the Russian
    // sentence with 2 in it. The patterns must match the English wording exactly, so a changed
    // sentence needs a changed pattern.
    note.replace(zero, QStringLiteral("Плата \\1 сообщает нулевой хешрейт."));
    note.replace(chips, QStringLiteral("Ошибки чипов на плате \\1."));
    note.replace(working, QStringLiteral("Работают \\1 из \\2 плат."));
    note.replace(fan, QStringLiteral("Вентилятор \\1 сообщает 0 об/мин."));
    return note;
}

// The event of a log as the diagnostics describe a firmware event: its value is a time.
Pools::LogEvent logEvent(const MinerHealth::Event &event)
{
    Pools::LogEvent log;
    log.time = event.value;
    log.code = event.code;
    return log;
}

// How the diagnostics end; the follow-ups run after the dialog has closed.
enum Follow : int { closed = 0, accepted = 1, logEvents = 2, compareFirmware = 3, changePassword = 4 };

} // namespace

// Adds the reading of a miner to its history. Demo data, offline miners, those without a usable
// MAC and readings without boards leave no trace, so that gaps are not stored as zero values.
void Window::recordSample(const Device &device)
{
    const QString key = historyKey(device);
    if (demo || !device.online || key.isEmpty() || device.health.boards.isEmpty())
        return;
    QJsonObject boards;
    for (const MinerHealth::Board &board : device.health.boards) {
        // Written as a negation so that NaN is skipped too: NaN fails every comparison, and "rate
        // < 0" would let it through.
        if (!(board.rate >= 0))
            continue;
        // The entry has three parts in a fixed order: the rate divided by 1000 for TH/s, slow,
        // averaged. A rate of 35000 is stored as 35. sampleHistory() reads them by position and
        // ignores entries of another length, so a new part has to be added on both sides.
        boards.insert(QString::number(board.number), QJsonArray{board.rate / 1000, board.slow, board.averaged});
    }
    // All boards lacked a rate, so the sample would have nothing to compare.
    if (boards.isEmpty())
        return;
    QJsonObject sample;
    // Stored in UTC, so that samples stay comparable across a change of time zone or clock; the
    // view turns it into local time.
    sample.insert(QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    sample.insert(QStringLiteral("mode"), device.mode);
    // The text comes from the miner, so its length is limited before it is kept 48 times over.
    sample.insert(QStringLiteral("fw"), device.firmware.left(80));
    // JSON has no NaN or infinity, so -1 stands for a missing value. sampleHistory() uses the same
    // -1 as its default.
    sample.insert(QStringLiteral("th"), std::isfinite(device.rate) ? device.rate : -1.0);
    sample.insert(QStringLiteral("w"), std::isfinite(device.watts) ? device.watts : -1.0);
    sample.insert(QStringLiteral("boards"), boards);

    // The list is read, extended at the front and cut at the end, which keeps the newest first:
    // with 48 stored, the new sample pushes out the oldest.
    QJsonArray samples = storedSamples(settings, key);
    samples.prepend(sample);
    // A loop and not a single removal, so a longer list found in the file is also brought down to
    // the limit.
    while (samples.size() > keptSamples)
        samples.removeLast();
    settings.setValue(key, QJsonDocument(samples).toJson(QJsonDocument::Compact));
}

// Gives one line for each slow board and an empty text when there is none. boardOverview() shows
// it as a warning, and the copied summary in errorHistory() includes it.
QString Window::boardSummary(const Device &device) const
{
    // The same precision as in the board table, so the numbers of the warning can be found there.
    const int decimals = Farm::rateDecimals(device, 2);
    QStringList lines;
    for (const MinerHealth::Board &board : device.health.boards) {
        if (!board.slow)
            continue;
        // The first arg() fills %1, the second fills %2 to %5 in a single pass. The percent sign
        // after %5 is literal: a gap of 30 ends as "(−30%)" with the decimals metric() gives.
        lines << pick("Board %1 delivers %2 TH/s. Peer reference %3 TH/s. Gap %4 TH/s (−%5%).",
                      "Плата %1 выдаёт %2 TH/s. У соседних плат %3 TH/s. Разница %4 TH/s (−%5%).")
                     .arg(board.number)
                     .arg(Farm::metric(board.rate / 1000, decimals), Farm::metric(board.peerMedian / 1000, decimals),
                          Farm::metric(board.gap / 1000, decimals), Farm::metric(board.gapPercent, 1));
    }
    return lines.join(QLatin1Char('\n'));
}

// Returns a finished box without placing it; the caller has to put it into a layout.
QFrame *Window::boardOverview(const Device &device)
{
    QVBoxLayout *layout = UiKit::stack(8);
    // Fast boards give an empty summary, and the warning is then left out instead of showing an
    // empty frame.
    const QString summary = boardSummary(device);
    if (!summary.isEmpty())
        layout->addWidget(hint(summary, true));

    const QVector<MinerHealth::Board> &boards = device.health.boards;
    QTableWidget *grid = gridFor({pick("Board", "Плата"), QStringLiteral("TH/s"), pick("15 min", "15 мин"),
                                   pick("Factory", "Завод"), pick("MHz", "МГц"), pick("Chips", "Чипы"),
                                   pick("Max °C", "Макс. °C"), QStringLiteral("HW"), pick("Gap", "Разрыв")},
                                  int(boards.size()));
    grid->setObjectName(QStringLiteral("boardTable"));
    // Becomes true with the first averaged board and makes the legend explain the star; without
    // such a board the explanation would refer to nothing.
    bool averaged = false;
    const int decimals = Farm::rateDecimals(device, 2);
    for (int row = 0; row < boards.size(); ++row) {
        const MinerHealth::Board &board = boards.at(row);
        averaged = averaged || board.averaged;
        // The cells follow the order of the headers above. A negative gap means there is no value
        // to show, so it becomes a dash without a percent sign.
        fill(grid, row,
             {QStringLiteral("№ ") + QString::number(board.number),
              Farm::metric(board.rate / 1000, decimals) + (board.averaged ? QStringLiteral(" *") : QString()),
              Farm::metric(board.rate15m / 1000, decimals), Farm::metric(board.rateIdeal / 1000, decimals),
              Farm::metric(board.frequency, 1), Farm::metric(board.chips, 0), Farm::metric(board.chipTempMax, 1),
              Farm::metric(board.hwErrors, 0),
              board.gapPercent < 0 ? QStringLiteral("—") : Farm::metric(board.gapPercent, 1) + QLatin1Char('%')},
             board.slow);
    }
    // Shows up to five rows and scrolls beyond that: 3 boards give 3 × 34 + 44 = 146 pixels, 8
    // boards give 214. The 44 leave room for the header.
    grid->setFixedHeight(int(std::min<qsizetype>(boards.size(), 5)) * rowHeight + 44);
    layout->addWidget(grid);

    QLabel *legend = UiKit::label(
        pick("Rates in TH/s. Alert threshold is a 25% drop relative to peers after warm-up. Factory values are for "
             "reference.",
             "Скорость в TH/s. Порог предупреждения 25% от скорости соседних плат после прогрева. Заводские "
             "значения справочные.")
            + (averaged ? pick("  * Average.", "  * Среднее.") : QString()),
        QStringLiteral("muted"));
    legend->setWordWrap(true);
    layout->addWidget(legend);

    const QString key = historyKey(device);
    // The same two conditions that keep recordSample() from storing, so the row does not appear
    // where no history can exist.
    if (!demo && !key.isEmpty()) {
        const QJsonArray samples = storedSamples(settings, key);
        QHBoxLayout *row = UiKit::row(8);
        row->addWidget(UiKit::label(pick("Saved samples  •  ", "Замеров в истории  •  ")
                                        + QString::number(samples.size()),
                                    QStringLiteral("field")));
        row->addStretch();
        QPushButton *open = UiKit::button(pick("Board and efficiency history", "История плат и эффективности"),
                                          QStringLiteral("pulse"), QStringLiteral("link"));
        // With no samples the button stays visible but disabled, next to a count of 0.
        open->setEnabled(!samples.isEmpty());
        // The samples are captured as a copy, so the dialog shows as many as the label counts. The
        // owner is asked for at the click, because the box sits in no window yet when this
        // connection is made.
        connect(open, &QPushButton::clicked, this,
                [this, open, device, samples] { sampleHistory(open->window(), open->text(), device, samples); });
        row->addWidget(open);
        layout->addLayout(row);
    }
    return UiKit::box(layout, QString());
}

// Shows the samples as a table with one row per scan and one column per board number found in any
// of them. It works on the array it is given and reads no settings.
void Window::sampleHistory(QWidget *owner, const QString &title, const Device &device, const QJsonArray &samples)
{
    QDialog dialog(owner);
    dialog.setWindowTitle(title);
    dialog.resize(910, 490);
    auto *layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->addWidget(deviceHeading(device, device.model));
    layout->addWidget(hint(pick("Last 48 scans of this device. ↓ marks a slow board. * means board average. Compare "
                                "similar power and identical operating modes.",
                                "Последние 48 опросов этого ASIC. Метка ↓ указывает на просадку. Звёздочка означает "
                                "среднюю скорость платы. Сравнивайте замеры в одинаковом режиме при близкой мощности."),
                           false));

    // Worked out before the headers and used again for each row, which keeps the columns and the
    // cells aligned.
    const QVector<int> numbers = boardNumbers(samples);
    QStringList headers{pick("Time", "Время"), pick("Mode", "Режим"), QStringLiteral("TH/s"), pick("W", "Вт"),
                        QStringLiteral("J/TH")};
    // The board columns stand between five fixed ones and the firmware, so the column count is 6
    // plus the number of boards.
    for (int number : numbers)
        headers << pick("Board %1", "Плата %1").arg(number);
    headers << pick("Firmware", "Прошивка");
    QTableWidget *grid = gridFor(headers, int(samples.size()));
    grid->setObjectName(QStringLiteral("sampleTable"));
    QHeaderView *columns = grid->horizontalHeader();
    // The stretch mode set by gridFor() ignores resizeSection(), so it has to be replaced before
    // the widths are set.
    columns->setSectionResizeMode(QHeaderView::Interactive);
    columns->setDefaultSectionSize(82);
    columns->resizeSection(0, 128);
    columns->resizeSection(1, 116);
    // The firmware is the last column, whose index depends on the number of boards.
    columns->resizeSection(int(headers.size()) - 1, 170);

    for (int row = 0; row < samples.size(); ++row) {
        const QJsonObject sample = samples.at(row).toObject();
        // An unreadable time gives an invalid value and then an empty cell, which fill() shows as
        // a dash; the rest of the row is kept.
        const QDateTime time = QDateTime::fromString(sample.value(QStringLiteral("time")).toString(), Qt::ISODate);
        const double th = sample.value(QStringLiteral("th")).toDouble(-1);
        const double watts = sample.value(QStringLiteral("w")).toDouble(-1);
        // The efficiency is power divided by rate: 3400 W at 100 TH/s is 34 J/TH. When one of the
        // two is missing or zero, -1 stands in for it, which also prevents a division by zero.
        QStringList cells{time.isValid() ? time.toLocalTime().toString(QStringLiteral("dd.MM HH:mm:ss")) : QString(),
                          Farm::mode(sample.value(QStringLiteral("mode")).toString(), russian), Farm::metric(th, 2),
                          Farm::metric(watts, 0), Farm::metric(watts > 0 && th > 0 ? watts / th : -1, 1)};
        const QJsonObject boards = sample.value(QStringLiteral("boards")).toObject();
        bool slow = false;
        // Goes through the columns and not through the boards of the sample, so a row with fewer
        // boards still has a cell for each column.
        for (int number : numbers) {
            const QJsonArray entry = boards.value(QString::number(number)).toArray();
            // A board absent from this sample yields an empty array, and a damaged entry has
            // another length. Both get an empty cell, without which the later cells would slide to
            // the left.
            if (entry.size() != 3) {
                cells << QString();
                continue;
            }
            const bool marked = entry.at(1).toBool();
            // One slow board is enough to highlight the row; the arrow in the cell tells which one
            // it was.
            slow = slow || marked;
            cells << Farm::metric(entry.at(0).toDouble(-1), 2) + (marked ? QStringLiteral(" ↓") : QString())
                         + (entry.at(2).toBool() ? QStringLiteral(" *") : QString());
        }
        cells << sample.value(QStringLiteral("fw")).toString();
        fill(grid, row, cells, slow);
    }
    layout->addWidget(grid, 1);
    // Each column as wide as its widest text in the fonts this display gives the dialog, and
    // never narrower than its usual width; the view elides a text whose column is exactly its
    // size hint, hence the pixel more.
    for (int column = 0; column < grid->columnCount(); ++column) {
        // Read first, because fitting the column to its contents overwrites the section size.
        const int usual = columns->sectionSize(column);
        grid->resizeColumnToContents(column);
        // With a usual width of 82, contents of 90 give 91, and contents of 60 leave it at 82.
        columns->resizeSection(column, qMax(usual, columns->sectionSize(column) + 1));
    }

    QPushButton *close = UiKit::button(pick("Close", "Закрыть"), QString(), QStringLiteral("primary"));
    connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
    dialog.exec();
}

// Chooses between two descriptions: describeLog() for codes the log view also knows,
// MinerHealth::describeEvent() for the others. In Russian some codes have sentences of their own,
// tried before both.
QString Window::eventText(const MinerHealth::Event &event) const
{
    const int code = codeNumber(event.code);
    // Compared as text, so just these exact spellings are sent to the log description.
    const bool logged = event.code == QLatin1String("714") || event.code == QLatin1String("2320")
                        || event.code == QLatin1String("2350");
    if (!russian)
        return logged ? describeLog(logEvent(event)) : MinerHealth::describeEvent(event);
    // The three codes stand for boards 1 to 3: 351 − 349 gives board 2. The reason of the event is
    // appended as it came.
    if (code >= 350 && code <= 352)
        return QStringLiteral("Температурная защита платы %1. ").arg(code - 349) + event.reason;
    if (code == 205)
        return QStringLiteral("Ошибка выходного тока блока питания. ") + event.reason;
    if (code == 714)
        return QStringLiteral("Нестабильное сетевое соединение. Проверьте кабель и порт коммутатора.");
    // These two codes have their full text in describeLog(), and an event without a reason has
    // nothing to append, so both go there. This must follow the fixed sentences above, or an empty
    // reason would bypass them.
    if (code == 2320 || code == 2350 || event.reason.isEmpty())
        return describeLog(logEvent(event));
    return MinerHealth::describeEvent(event);
}

// Builds the report of detail() line by line, from the general state to single columns. It
// combines the given reading with what the settings hold about the link, and changes neither.
QStringList Window::diagnosisLines(const Device &device) const
{
    QStringList lines{state(device)};
    // The shown model differs from the reported one, so the report says where it comes from.
    if (displayModel(device) != device.model)
        lines << pick("Model shown from a previously matched MAC.", "Модель показана по ранее подтверждённому MAC.");
    // Being offline is handled before the missing diagnostics, since a miner that did not answer
    // has no diagnostics to complain about.
    if (!device.online)
        lines << pick("The miner did not report telemetry. Mining may still be running. This device is excluded from "
                      "totals.",
                      "ASIC не передал показания. Это не означает остановку добычи. Показания не входят в итог.");
    else if (device.health.state() == 1)
        lines << pick("The firmware did not provide diagnostics.", "Прошивка не предоставила данные диагностики.");
    if (device.retried)
        lines << pick("The miner responded on retry.", "ASIC ответил при повторном чтении.");
    if (device.webOnly)
        lines << pick("TCP telemetry unavailable. Using the miner's web panel.",
                      "Нет показаний TCP API. Данные получены из веб-панели ASIC.");
    // The link data belongs to real scans, so a demo miner gets none of it.
    if (!demo) {
        const QString source = MinerRpc::lanSource(device.ip);
        if (!source.isEmpty())
            lines << pick("Local source address for telemetry   ", "Локальный адрес компьютера для опроса   ") + source;
        const QString mac = Telemetry::normalizeMac(device.mac);
        // Without a MAC this prefix names no miner; the test of mac below keeps whatever stands
        // there from being used.
        const QString prefix = QStringLiteral("links/") + mac + QLatin1Char('/');
        // A list of one entry reads back from the file as its one text.
        const QVariant stored = settings.value(prefix + QStringLiteral("checks"));
        // Other types in an edited settings file count as no list, and the whole block of counts
        // is left out.
        const bool list = stored.type() == QVariant::StringList || stored.type() == QVariant::String;
        const QStringList checks = !mac.isEmpty() && list ? stored.toStringList() : QStringList();
        if (!checks.isEmpty()) {
            // Counts the entries by their last word. An entry with none of the three endings
            // counts in the total alone, so the three numbers need not add up to it.
            const auto ending = [&checks](const char *word) {
                return int(std::count_if(checks.begin(), checks.end(),
                                         [word](const QString &check) { return check.endsWith(QLatin1String(word)); }));
            };
            // Each arg() fills the lowest number still open, so the calls must keep the order of
            // the text: total, no reply, retried, web only.
            lines << pick("Checks   %1     No reply   %2     Retried   %3     Web only   %4",
                          "Опросов   %1     Без ответа   %2     С повтором   %3     Через веб-панель   %4")
                         .arg(checks.size())
                         .arg(ending(" lost"))
                         .arg(ending(" retry"))
                         .arg(ending(" http"));
            const QDateTime seen =
                QDateTime::fromString(settings.value(prefix + QStringLiteral("lastSeen")).toString(), Qt::ISODate);
            // A missing or unreadable time leaves the line out instead of printing an empty date.
            if (seen.isValid())
                lines << pick("Last response   ", "Последний ответ   ")
                             + seen.toLocalTime().toString(QStringLiteral("dd.MM.yyyy  HH:mm:ss"));
        }
        if (!device.online)
            lines << pick("Use Single ASIC to check again. If the link keeps dropping, check the cable and switch port.",
                          "Для повторной проверки выберите «Один ASIC». При повторных обрывах проверьте кабель и порт "
                          "коммутатора.");
    }
    if (device.health.checked.isValid())
        lines << device.health.checked.toString(QStringLiteral("dd.MM.yyyy  HH:mm:ss"));
    // The value of a firmware event is its time, so the line reads code, time, description.
    for (const MinerHealth::Event &event : device.health.events)
        lines << QStringLiteral("%1  •  %2   %3").arg(event.code, event.value, eventText(event));
    for (const QString &note : device.health.notes)
        lines << (russian ? russianNote(note) : note);
    // An empty line separates the findings from the plain columns of the device table.
    lines << QString();
    const QStringList titles = headers();
    const QStringList row = cells(device, 0);
    // Takes the columns from note up to, but not including, boards, so it depends on their order
    // in DeviceTable. The second bound protects at() if the row is shorter.
    for (int column = DeviceTable::note; column < DeviceTable::boards && column < row.size(); ++column) {
        // A dash means the table has no value; such columns would add just noise here.
        if (column == DeviceTable::health || row.at(column) == QStringLiteral("—"))
            continue;
        // value() gives an empty title if the headers are shorter than the row, where at() would
        // fail.
        lines << titles.value(column) + QStringLiteral("    ") + row.at(column);
    }
    if (device.online && !Farm::supported(device))
        lines << QString() << pick("This firmware is supported for viewing only.", "Для этой прошивки доступен только просмотр.");
    if (device.brand == QLatin1String("Antminer"))
        lines << QString()
              << pick("Sleep support depends on the firmware. The device settings form is verified before control.",
                      "Поддержка сна зависит от прошивки. Для управления проверяется форма настроек ASIC.");
    return lines;
}

// Shows the diagnostics and waits. A button that leads elsewhere closes the dialog with a number
// of its own, and the next dialog or task starts from here after that. The device is a copy, so a
// scan that replaces the list does not touch it.
void Window::detail(Device device)
{
    const bool whatsMiner = device.brand == QLatin1String("WhatsMiner");
    // Decided once when the dialog is built. The tasks behind the buttons test the state again
    // where it matters, as firmwareDialog() does.
    const bool idle = !busy && !scanning;
    const bool operable = Farm::supported(device) && !demo;

    QDialog dialog(this);
    dialog.setWindowTitle(pick("Diagnostics", "Диагностика"));
    dialog.resize(895, 625);
    auto *layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(22, 20, 22, 20);
    layout->setSpacing(12);
    layout->addWidget(deviceHeading(device, displayModel(device)));
    // Board values of an offline miner would look current, so the overview needs a reading that
    // succeeded.
    if (device.online && !device.health.boards.isEmpty())
        layout->addWidget(boardOverview(device));
    QPlainTextEdit *report = readOnly(diagnosisLines(device).join(QLatin1Char('\n')));
    report->setObjectName(QStringLiteral("diagnosisReport"));
    layout->addWidget(report, 1);

    if (whatsMiner) {
        // Hides the member function state() inside this block, so that function cannot be called
        // by its plain name here.
        QString state;
        QString advice = pick("LED and mining stop require write access. Stopping mining keeps the controller online.",
                              "Запись нужна для мигания LED и остановки добычи. Контроллер остаётся в сети.");
        // Tested before the switch: for a miner that does not answer, the value kept from earlier
        // says nothing about now.
        if (!device.online) {
            state = pick("API writes unverified", "Запись API не проверена");
            advice = pick("Check the connection first. Reading hashrate needs no write access.",
                          "Сначала проверьте связь с ASIC. Для чтения хешрейта права записи не нужны.");
        } else if (device.apiSwitch == 1) {
            state = pick("API writes enabled", "Запись API включена");
            advice = pick("Individual commands depend on account permissions.",
                          "Доступ к отдельным командам зависит от прав учётной записи.");
        } else if (device.apiSwitch == 0) {
            // Keeps the advice set above, which explains what the missing write access is needed
            // for.
            state = pick("API writes disabled", "Запись API выключена");
        } else {
            state = pick("API writes unverified", "Запись API не проверена");
        }
        QHBoxLayout *api = UiKit::row(14);
        api->setContentsMargins(14, 11, 14, 11);
        QVBoxLayout *texts = UiKit::stack(4);
        texts->addWidget(UiKit::label(state, QStringLiteral("field")));
        QLabel *adviceLabel = UiKit::label(advice, QStringLiteral("text"));
        adviceLabel->setWordWrap(true);
        texts->addWidget(adviceLabel);
        api->addLayout(texts, 1);
        QPushButton *change =
            UiKit::button(pick("Change password", "Сменить пароль"), QStringLiteral("key"), QStringLiteral("primary"));
        // Keeps the Enter key from starting a password change by accident; dialogs make their push
        // buttons automatic defaults otherwise.
        change->setAutoDefault(false);
        change->setProperty("controlSetup", true);
        // Changing a password excludes every other activity with miners, including an LED that is
        // still assigned to one.
        change->setEnabled(!demo && idle && ledTarget.ip.isEmpty());
        if (demo)
            change->setToolTip(pick("Unavailable in demo mode.", "В демо команды отключены."));
        // done() closes the dialog and becomes the return value of exec(), which the switch below
        // evaluates.
        connect(change, &QPushButton::clicked, &dialog, [&dialog] { dialog.done(changePassword); });
        api->addWidget(change);
        layout->addWidget(UiKit::box(api, QStringLiteral("surface")));
    }

    QHBoxLayout *buttons = UiKit::row(10);
    if (operable && whatsMiner) {
        QPushButton *events = UiKit::button(pick("Log events", "Ошибки из журнала"), QStringLiteral("logs"), QString());
        // Without a MAC the identity of the miner could not be confirmed before its log is read.
        events->setEnabled(idle && !device.mac.isEmpty());
        connect(events, &QPushButton::clicked, &dialog, [&dialog] { dialog.done(logEvents); });
        buttons->addWidget(events);
    }
    if (operable) {
        QPushButton *compare =
            UiKit::button(pick("Compare firmware", "Сравнить прошивки"), QStringLiteral("export"), QString());
        compare->setEnabled(idle);
        connect(compare, &QPushButton::clicked, &dialog, [&dialog] { dialog.done(compareFirmware); });
        buttons->addWidget(compare);
    }
    buttons->addStretch();
    // One button carries the accent: on a WhatsMiner the password change has it, elsewhere Close
    // does.
    QPushButton *close =
        UiKit::button(pick("Close", "Закрыть"), QString(), whatsMiner ? QString() : QStringLiteral("primary"));
    connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    // QDialog itself returns 0 for rejected and 1 for accepted, the same values as the first two
    // of Follow. The follow-ups start at 2, so closing the window or pressing Close ends in the
    // default branch.
    const int follow = dialog.exec();
    switch (follow) {
    case logEvents:
        minerHistory(device);
        break;
    case compareFirmware:
        firmwareDialog(device);
        break;
    case changePassword:
        // The empty result tells that no precheck was made. availableFeatures() calls the same
        // function with its precheck and with false at the end.
        controlSetup(device, &Activation::execute, &Features::readOne, Activation::Result(), true);
        break;
    default:
        break;
    }
}

// Reads the log in the background and shows it with errorHistory(). The guards, the target and the
// result belong to the GUI thread; the identity check and the reading run as the task.
void Window::minerHistory(Device device)
{
    if (device.brand != QLatin1String("WhatsMiner") || !allowed({device}, false))
        return;
    // Taken before the task starts, so the worker has the address and login by value and does not
    // reach into the window.
    const Pools::Target web = target(device);
    run(
        pick("Reading device log…", "Читаю журнал одного ASIC…"),
        [device, web] {
            // The address is asked who it is before the stored login is used there. If another
            // device answers now, the task ends with the error "changed" and no log is read.
            if (!Dialogs::sameDevice(device)) {
                Pools::LogResult refused;
                refused.error = Pools::changed;
                return refused;
            }
            return Pools::history(web);
        },
        [this, device](const Pools::LogResult &log) {
            // An error replaces the view with its message; a log that was read but is empty still
            // opens the view, which then says so.
            if (log.error != Pools::confirmed)
                tell(poolError(log.error), true);
            else
                errorHistory(device, log);
        });
}

// Presents a log that has already been read; it does not contact the miner. The device supplies
// the heading and the boards against which the events are compared.
void Window::errorHistory(const Device &device, const Pools::LogResult &log)
{
    QDialog dialog(this);
    dialog.setWindowTitle(pick("Error history", "История ошибок"));
    dialog.resize(810, 540);
    auto *layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->addWidget(deviceHeading(device, device.model));
    // Stays empty without link losses. The copy button tests this to decide whether the summary
    // gets these lines.
    QString ethernet;
    if (log.losses >= 1) {
        // The two counts are filled in first, then the three times in one call, so text taken from
        // the log is not searched for further place marks. A recovery that has not happened shows
        // as a dash.
        ethernet = pick("Ethernet   •   Link losses in log   %1     Restorations   %2\n"
                        "First loss   %3     Last loss   %4     Last recovery   %5",
                        "Ethernet   •   Обрывов в журнале   %1     Восстановлений   %2\n"
                        "Первый обрыв   %3     Последний   %4     Связь вернулась   %5")
                       .arg(log.losses)
                       .arg(log.restorations)
                       .arg(log.firstLoss, log.lastLoss,
                            log.lastRecovery.isEmpty() ? QStringLiteral("—") : log.lastRecovery);
        layout->addWidget(hint(ethernet, true));
    }
    layout->addWidget(hint(pick("Up to 100 recent warnings and errors from btminer. Times use the miner clock. Some "
                                "events may already be resolved.",
                                "Последние 100 предупреждений и ошибок из журнала btminer. Время указано по часам "
                                "ASIC. Часть событий уже могла завершиться."),
                           false));
    // The empty table below stays in place; this line tells that nothing was recognised, not that
    // nothing happened.
    if (log.events.isEmpty())
        layout->addWidget(hint(pick("No recognized events in the available log.",
                                    "В доступной части журнала нет распознанных событий."),
                               false));

    QTableWidget *grid = gridFor({pick("Device time", "Время ASIC"), pick("Board", "Плата"), pick("Code", "Код"),
                                  pick("Event", "Событие")},
                                 int(log.events.size()));
    grid->setObjectName(QStringLiteral("eventTable"));
    QHeaderView *columns = grid->horizontalHeader();
    // The first three columns get fixed widths and the description keeps the stretch mode from
    // gridFor(), so it takes the remaining space.
    for (int column = 0; column < 3; ++column)
        columns->setSectionResizeMode(column, QHeaderView::Fixed);
    columns->resizeSection(0, 175);
    columns->resizeSection(1, 92);
    columns->resizeSection(2, 92);
    // Newest first: the log lists its notices oldest first.
    for (int row = 0; row < log.events.size(); ++row) {
        // Counts from the end: with 5 events, row 0 shows index 4 and row 4 shows index 0.
        const Pools::LogEvent &event = log.events.at(log.events.size() - 1 - row);
        // An event that names no slot marks no board, also not one whose slot is unknown.
        const bool slowSlot = event.board >= 0
                              && std::any_of(device.health.boards.begin(), device.health.boards.end(),
                                             [&event](const MinerHealth::Board &board) {
                                                 // Both are slot numbers counted from zero, so they
                                                 // are compared directly. The table adds 1 for
                                                 // display: slot 1 reads as number 2.
                                                 return board.slow && board.slot == event.board;
                                             });
        fill(grid, row,
             {event.time, event.board < 0 ? QStringLiteral("—") : QStringLiteral("№ %1").arg(event.board + 1),
              event.code, describeLog(event)},
             slowSlot);
    }
    layout->addWidget(grid, 1);

    QHBoxLayout *buttons = UiKit::row(10);
    QPushButton *copy =
        UiKit::button(pick("Copy summary without addresses", "Скопировать сводку без адресов"), QString(),
                      QStringLiteral("link"));
    // The device and the Ethernet text are captured as copies, the table and the button as
    // pointers that live as long as the dialog.
    connect(copy, &QPushButton::clicked, &dialog, [this, copy, grid, device, ethernet] {
        // Built from the model, the firmware and the board summary; the address and MAC of the
        // device are left out.
        QStringList lines{device.model + QStringLiteral("   ") + device.firmware, boardSummary(device)};
        if (!ethernet.isEmpty())
            lines << ethernet;
        // Takes the cells as displayed, newest first and with dashes. fill() has set every cell of
        // every row, so item() does not return null.
        for (int row = 0; row < grid->rowCount(); ++row) {
            QStringList cells;
            for (int column = 0; column < grid->columnCount(); ++column)
                cells << grid->item(row, column)->text();
            lines << cells.join(QStringLiteral("    "));
        }
        QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
        copy->setText(pick("Copied", "Скопировано"));
    });
    buttons->addWidget(copy);
    buttons->addStretch();
    QPushButton *close = UiKit::button(pick("Close", "Закрыть"), QString(), QStringLiteral("primary"));
    connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    dialog.exec();
}

// Looks up the vendor catalog for the installed firmware in the background and passes the result
// to firmwareView(). A device that is not supported, demo mode or a running task ends it without a
// message.
void Window::firmwareDialog(Device device)
{
    if (!Farm::supported(device) || demo || scanning || busy)
        return;
    // Filled by position, so the order must follow the fields of Firmware::Target.
    const Firmware::Target installed{device.brand,       device.model,     device.platform,
                                     device.controlBoard, device.hashBoard, device.firmware};
    // The language and the check function are copied into the task, so the worker does not read
    // members that the GUI thread may change.
    const bool inRussian = russian;
    const CheckFirmware check = checkFirmware;
    run(
        pick("Checking vendor catalog…", "Проверка каталога производителя…"),
        [check, installed, inRussian] { return check(installed, inRussian); },
        [this, device](const Firmware::Result &result) { firmwareView(device, result); });
}

// Shows the installed version as the first row and the listed releases below it. Nothing is
// downloaded or installed from here; the two buttons open the vendor's page and compare a local
// file.
void Window::firmwareView(const Device &device, const Firmware::Result &result)
{
    QDialog dialog(this);
    dialog.setWindowTitle(pick("Firmware", "Прошивки"));
    dialog.resize(865, 570);
    auto *layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);
    layout->addWidget(deviceHeading(device, device.model));
    // The message looks like a warning when no release was found and like a hint otherwise.
    layout->addWidget(hint(result.message, result.releases.isEmpty()));

    const int releases = int(result.releases.size());
    QTableWidget *grid = gridFor({pick("Source", "Источник"), pick("Version", "Версия"), pick("Platform", "Платформа"),
                                  pick("Catalog date", "Дата в каталоге")},
                                 1 + releases);
    grid->setObjectName(QStringLiteral("firmwareTable"));
    // simplified() removes the extra blanks left by empty parts: with no control board, the other
    // two are joined by a single space.
    const QString platform =
        (device.platform + QLatin1Char(' ') + device.controlBoard + QLatin1Char(' ') + device.hashBoard).simplified();
    fill(grid, 0, {pick("Installed", "Установлена"), device.firmware, platform, QStringLiteral("—")}, false);
    QStringList notes;
    // The first release is labelled as the latest, so the result has to list them newest first.
    // Row 0 is taken by the installed version, which shifts each release down by one.
    for (int i = 0; i < releases; ++i) {
        const Firmware::Release &release = result.releases.at(i);
        fill(grid, i + 1,
             {i == 0 ? pick("Latest listed", "Последняя в каталоге") : pick("Listed", "В каталоге"), release.version,
              release.series, release.date},
             false);
        notes << release.version + QStringLiteral("    •    ") + release.notes;
    }
    // Shows up to four rows: one release gives 2 × 34 + 44 = 112 pixels, ten releases give 180 and
    // a scroll bar.
    grid->setFixedHeight(std::min(1 + releases, 4) * rowHeight + 44);
    layout->addWidget(grid);

    layout->addWidget(UiKit::label(pick("Vendor release notes", "Что изменилось по данным производителя"),
                                   QStringLiteral("field")));
    QPlainTextEdit *notesView = readOnly(notes.isEmpty() ? pick("No matching release notes are available.",
                                                                "Примечания к подходящей сборке недоступны.")
                                                         : notes.join(QStringLiteral("\n\n")));
    notesView->setObjectName(QStringLiteral("releaseNotes"));
    layout->addWidget(notesView, 1);
    // An active warning puts one more sentence in front of the fixed advice, because an update
    // would hide the cause or fail on it.
    layout->addWidget(hint((device.health.state() == 0
                                ? pick("The miner has active warnings. Resolve the cause and verify startup first. ",
                                       "Есть предупреждения ASIC. Сначала устраните причину и проверьте повторный "
                                       "запуск. ")
                                : QString())
                               + pick("Installation in QuilBex is disabled. Verify the exact revision and upgrade "
                                      "path with the vendor, back up settings and verify the image signature. Use the "
                                      "official updater.",
                                      "Установка из QuilBex отключена. Сверьте ревизию и переход у производителя, "
                                      "сохраните настройки и проверьте подпись образа. Для обновления используйте "
                                      "официальный инструмент."),
                           true));

    QHBoxLayout *buttons = UiKit::row(10);
    // No known page for this brand gives an empty text, and the button is then disabled.
    const QString page = Firmware::source(device.brand);
    QPushButton *vendor = UiKit::button(pick("Vendor catalog", "Официальный каталог"), QStringLiteral("next"), QString());
    vendor->setToolTip(page);
    vendor->setEnabled(!page.isEmpty());
    connect(vendor, &QPushButton::clicked, &dialog, [page] { QDesktopServices::openUrl(QUrl(page)); });
    buttons->addWidget(vendor);
    QPushButton *verify = UiKit::button(pick("Verify file SHA-256", "Сверить SHA-256 файла"), QString(), QString());
    // The dialog goes along as the parent, so the questions and messages appear above it and not
    // behind it.
    connect(verify, &QPushButton::clicked, &dialog, [this, &dialog] { imageCheck(&dialog); });
    buttons->addWidget(verify);
    buttons->addStretch();
    QPushButton *close = UiKit::button(pick("Close", "Закрыть"), QString(), QStringLiteral("primary"));
    connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    dialog.exec();
}

// Asks for the published hash first and for the file second, then compares. Without a valid
// reference no file is chosen or read, as there would be nothing to compare it with.
void Window::imageCheck(QWidget *parent)
{
    // Tells a cancelled question from an empty answer: the first ends quietly, the second gets the
    // message about 64 digits.
    bool ok = false;
    const QString typed = QInputDialog::getText(
        parent, QStringLiteral("SHA-256"),
        pick("Enter the image SHA-256 published by the manufacturer. Verification requires a trusted reference hash.",
             "Введите SHA-256 образа, опубликованный производителем. Если контрольной суммы нет, проверка невозможна."),
        QLineEdit::Normal, QString(), &ok);
    if (!ok)
        return;
    // The typed text is turned into the form used for comparing; an empty result means it is not a
    // SHA-256.
    const QString reference = Firmware::reference(typed);
    if (reference.isEmpty()) {
        tell(pick("Expected 64 hexadecimal digits.", "Нужны 64 шестнадцатеричных символа."), true, parent);
        return;
    }
    const QString path = QFileDialog::getOpenFileName(parent, pick("Choose local image", "Выберите локальный образ"),
                                                      QString(),
                                                      pick("Images (*.bin *.bmu *.tar.gz *.img)",
                                                           "Образы (*.bin *.bmu *.tar.gz *.img)"));
    // An empty path means that the file dialog was cancelled, so no message follows.
    if (path.isEmpty())
        return;
    // Must use the same letter case as the reference, since the comparison below tells upper from
    // lower case.
    const QString digest = Firmware::imageDigest(path);
    // An empty digest means the file could not be hashed. It is handled before the comparison, so
    // a problem with the file is not reported as a mismatch.
    if (digest.isEmpty())
        tell(pick("Check the file. Expected 1 byte to 512 MB.", "Проверьте файл. Размер должен быть от 1 байта до 512 МБ."),
             true, parent);
    else if (digest == reference)
        tell(pick("SHA-256 matches. Signature and compatibility checks are still required.",
                  "SHA-256 совпал. Для установки по-прежнему нужны проверка подписи и подтверждение совместимости."),
             false, parent);
    else
        tell(pick("SHA-256 mismatch. Do not use this image.", "SHA-256 отличается. Не используйте этот образ."), true,
             parent);
}
