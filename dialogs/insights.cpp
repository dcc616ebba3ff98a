// A miner's hash boards side by side and their history: one sample per completed scan under
// the MAC, the slow boards of a reading as sentences, the board table with its notes and the
// dialog of the saved samples. The read-only tables and notes here serve the other insight
// views too.
#include "window.h"

#include "telemetry.h"
#include "visuals.h"

#include <QDialog>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int keptSamples = 48;
constexpr int rowHeight = 34;

// The settings key of a miner's samples, empty when its MAC does not normalise.
QString historyKey(const Device &device)
{
    const QString mac = Telemetry::normalizeMac(device.mac);
    return mac.isEmpty() ? QString() : QStringLiteral("boardSamples/") + mac;
}

// The stored samples, newest first; anything but a JSON array is no history.
QJsonArray storedSamples(const QSettings &settings, const QString &key)
{
    return QJsonDocument::fromJson(settings.value(key).toByteArray()).array();
}

// A read-only table with one column per header, sharing the width.
QTableWidget *gridFor(const QStringList &headers, int rows)
{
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
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    return table;
}

// A note above or below a table: a warning ("notice") or a plain hint ("tip").
QLabel *hint(const QString &text, bool notice)
{
    QLabel *label = UiKit::label(text, notice ? QStringLiteral("notice") : QStringLiteral("tip"));
    label->setWordWrap(true);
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
        if (highlight) {
            item->setBackground(QColor(0xfff1dc));
            item->setForeground(QColor(0x934008));
        }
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
            if (ok && !numbers.contains(number))
                numbers.append(number);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

} // namespace

void Window::recordSample(const Device &device)
{
    const QString key = historyKey(device);
    if (demo || !device.online || key.isEmpty() || device.health.boards.isEmpty())
        return;
    QJsonObject boards;
    for (const MinerHealth::Board &board : device.health.boards) {
        if (!(board.rate >= 0))
            continue;
        boards.insert(QString::number(board.number), QJsonArray{board.rate / 1000, board.slow, board.averaged});
    }
    if (boards.isEmpty())
        return;
    QJsonObject sample;
    sample.insert(QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    sample.insert(QStringLiteral("mode"), device.mode);
    sample.insert(QStringLiteral("fw"), device.firmware.left(80));
    sample.insert(QStringLiteral("th"), std::isfinite(device.rate) ? device.rate : -1.0);
    sample.insert(QStringLiteral("w"), std::isfinite(device.watts) ? device.watts : -1.0);
    sample.insert(QStringLiteral("boards"), boards);

    QJsonArray samples = storedSamples(settings, key);
    samples.prepend(sample);
    while (samples.size() > keptSamples)
        samples.removeLast();
    settings.setValue(key, QJsonDocument(samples).toJson(QJsonDocument::Compact));
}

QString Window::boardSummary(const Device &device) const
{
    const int decimals = Farm::rateDecimals(device, 2);
    QStringList lines;
    for (const MinerHealth::Board &board : device.health.boards) {
        if (!board.slow)
            continue;
        lines << pick("Board %1 delivers %2 TH/s. Peer reference %3 TH/s. Gap %4 TH/s (−%5%).",
                      "Плата %1 выдаёт %2 TH/s. У соседних плат %3 TH/s. Разница %4 TH/s (−%5%).")
                     .arg(board.number)
                     .arg(Farm::metric(board.rate / 1000, decimals), Farm::metric(board.peerMedian / 1000, decimals),
                          Farm::metric(board.gap / 1000, decimals), Farm::metric(board.gapPercent, 1));
    }
    return lines.join(QLatin1Char('\n'));
}

QFrame *Window::boardOverview(const Device &device)
{
    QVBoxLayout *layout = UiKit::stack(8);
    const QString summary = boardSummary(device);
    if (!summary.isEmpty())
        layout->addWidget(hint(summary, true));

    const QVector<MinerHealth::Board> &boards = device.health.boards;
    QTableWidget *grid = gridFor({pick("Board", "Плата"), QStringLiteral("TH/s"), pick("15 min", "15 мин"),
                                   pick("Factory", "Завод"), pick("MHz", "МГц"), pick("Chips", "Чипы"),
                                   pick("Max °C", "Макс. °C"), QStringLiteral("HW"), pick("Gap", "Разрыв")},
                                  int(boards.size()));
    grid->setObjectName(QStringLiteral("boardTable"));
    bool averaged = false;
    const int decimals = Farm::rateDecimals(device, 2);
    for (int row = 0; row < boards.size(); ++row) {
        const MinerHealth::Board &board = boards.at(row);
        averaged = averaged || board.averaged;
        fill(grid, row,
             {QStringLiteral("№ ") + QString::number(board.number),
              Farm::metric(board.rate / 1000, decimals) + (board.averaged ? QStringLiteral(" *") : QString()),
              Farm::metric(board.rate15m / 1000, decimals), Farm::metric(board.rateIdeal / 1000, decimals),
              Farm::metric(board.frequency, 1), Farm::metric(board.chips, 0), Farm::metric(board.chipTempMax, 1),
              Farm::metric(board.hwErrors, 0),
              board.gapPercent < 0 ? QStringLiteral("—") : Farm::metric(board.gapPercent, 1) + QLatin1Char('%')},
             board.slow);
    }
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
    if (!demo && !key.isEmpty()) {
        const QJsonArray samples = storedSamples(settings, key);
        QHBoxLayout *row = UiKit::row(8);
        row->addWidget(UiKit::label(pick("Saved samples  •  ", "Замеров в истории  •  ")
                                        + QString::number(samples.size()),
                                    QStringLiteral("field")));
        row->addStretch();
        QPushButton *open = UiKit::button(pick("Board and efficiency history", "История плат и эффективности"),
                                          QStringLiteral("pulse"), QStringLiteral("link"));
        open->setEnabled(!samples.isEmpty());
        connect(open, &QPushButton::clicked, this,
                [this, open, device, samples] { sampleHistory(open->window(), open->text(), device, samples); });
        row->addWidget(open);
        layout->addLayout(row);
    }
    return UiKit::box(layout, QString());
}

void Window::sampleHistory(QWidget *owner, const QString &title, const Device &device, const QJsonArray &samples)
{
    QDialog dialog(owner);
    dialog.setWindowTitle(title);
    dialog.resize(910, 490);
    auto *layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->addWidget(UiKit::label(device.ip + QStringLiteral("   ·   ") + device.model, QStringLiteral("heading")));
    layout->addWidget(hint(pick("Last 48 scans of this device. ↓ marks a slow board. * means board average. Compare "
                                "similar power and identical operating modes.",
                                "Последние 48 опросов этого ASIC. Метка ↓ указывает на просадку. Звёздочка означает "
                                "среднюю скорость платы. Сравнивайте замеры в одинаковом режиме при близкой мощности."),
                           false));

    const QVector<int> numbers = boardNumbers(samples);
    QStringList headers{pick("Time", "Время"), pick("Mode", "Режим"), QStringLiteral("TH/s"), pick("W", "Вт"),
                        QStringLiteral("J/TH")};
    for (int number : numbers)
        headers << pick("Board %1", "Плата %1").arg(number);
    headers << pick("Firmware", "Прошивка");
    QTableWidget *grid = gridFor(headers, int(samples.size()));
    grid->setObjectName(QStringLiteral("sampleTable"));
    QHeaderView *columns = grid->horizontalHeader();
    columns->setSectionResizeMode(QHeaderView::Interactive);
    columns->setDefaultSectionSize(82);
    columns->resizeSection(0, 128);
    columns->resizeSection(1, 116);
    columns->resizeSection(int(headers.size()) - 1, 170);

    for (int row = 0; row < samples.size(); ++row) {
        const QJsonObject sample = samples.at(row).toObject();
        const QDateTime time = QDateTime::fromString(sample.value(QStringLiteral("time")).toString(), Qt::ISODate);
        const double th = sample.value(QStringLiteral("th")).toDouble(-1);
        const double watts = sample.value(QStringLiteral("w")).toDouble(-1);
        QStringList cells{time.isValid() ? time.toLocalTime().toString(QStringLiteral("dd.MM HH:mm:ss")) : QString(),
                          Farm::mode(sample.value(QStringLiteral("mode")).toString(), russian), Farm::metric(th, 2),
                          Farm::metric(watts, 0), Farm::metric(watts > 0 && th > 0 ? watts / th : -1, 1)};
        const QJsonObject boards = sample.value(QStringLiteral("boards")).toObject();
        bool slow = false;
        for (int number : numbers) {
            const QJsonArray entry = boards.value(QString::number(number)).toArray();
            if (entry.size() != 3) {
                cells << QString();
                continue;
            }
            const bool marked = entry.at(1).toBool();
            slow = slow || marked;
            cells << Farm::metric(entry.at(0).toDouble(-1), 2) + (marked ? QStringLiteral(" ↓") : QString())
                         + (entry.at(2).toBool() ? QStringLiteral(" *") : QString());
        }
        cells << sample.value(QStringLiteral("fw")).toString();
        fill(grid, row, cells, slow);
    }
    // The time in the demi-bold face is wider under some desktop fonts than its column.
    int timeWidth = 128;
    for (int row = 0; row < grid->rowCount(); ++row) {
        const QTableWidgetItem *item = grid->item(row, 0);
        timeWidth = qMax(timeWidth, QFontMetrics(item->font()).horizontalAdvance(item->text()) + 24);
    }
    columns->resizeSection(0, timeWidth);
    layout->addWidget(grid, 1);

    QPushButton *close = UiKit::button(pick("Close", "Закрыть"), QString(), QStringLiteral("primary"));
    connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
    dialog.exec();
}
