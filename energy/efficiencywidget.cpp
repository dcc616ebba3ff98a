// The Efficiency tab of the farm power dialog: the ranked table, the chosen miner's diagnosis
// and its J/TH trend, a small chart drawn by hand.
#include "efficiencywidget.h"

#include "energyhistory.h"
#include "telemetry.h"
#include "visuals.h"

#include <QDateTime>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSettings>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace EfficiencyWidget {

namespace {

// Both texts are decoded as UTF-8, because the Cyrillic literals take several bytes per letter and
// a Latin-1 conversion would garble them.
QString pick(bool russian, const char *en, const char *ru)
{
    return russian ? QString::fromUtf8(ru) : QString::fromUtf8(en);
}

// Takes seconds, not milliseconds, and shows them in the local time zone. The year is left out, so
// samples a year apart look alike.
QString stamp(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("dd.MM  HH:mm:ss"));
}

// The J/TH history of one miner: one dot per sample, joined where two samples lie at most
// ten minutes apart, and the chosen sample's value and time beside it. The mouse chooses
// the nearest sample; with keyboard focus the arrows, Home and End do.
class Trend : public QWidget {
public:
    Trend(bool inRussian, QWidget *parent) : QWidget(parent), russian(inRussian)
    {
        setObjectName(QStringLiteral("efficiencyHistory"));
        setFixedHeight(66);
        // Without tracking, Qt sends move events only while a button is held, and hovering would
        // choose nothing.
        setMouseTracking(true);
        // An empty chart stays out of the tab order; load() turns focus on once there are two
        // samples to choose between.
        setFocusPolicy(Qt::NoFocus);
        setAccessibleName(pick(inRussian, "Efficiency history", "История эффективности"));
    }

    // Replaces the chart's samples with the usable ones of the miner and returns their number,
    // from which the caller decides whether to show the hint about choosing. A MAC that normalizes
    // to nothing gives an empty chart.
    int load(const QSettings &settings, const QString &mac)
    {
        const QString key = Telemetry::normalizeMac(mac);
        const QVector<EnergyHistory::Sample> history = key.isEmpty() ? QVector<EnergyHistory::Sample>()
                                                                     : EnergyHistory::history(settings, key);
        samples.clear();
        // Must be reset before select() below, which ignores the index already chosen. Going from
        // one miner with five samples to another with five would otherwise keep index 4 and leave
        // the new description unwritten.
        selected = -1;
        for (const EnergyHistory::Sample &sample : history) {
            // One infinite or NaN value would spoil low and high and with them the position of
            // every dot, so such samples are dropped, as are those without a time or a positive
            // J/TH.
            if (sample.time <= 0 || !std::isfinite(sample.jth) || sample.jth <= 0)
                continue;
            // The first kept sample sets both ends of the range. Starting from the fields' old
            // values would mix in the previous miner's range.
            if (samples.isEmpty()) {
                low = high = sample.jth;
            } else {
                low = std::min(low, sample.jth);
                high = std::max(high, sample.jth);
            }
            samples.append(sample);
        }
        const int count = int(samples.size());
        setFocusPolicy(count >= 2 ? Qt::StrongFocus : Qt::NoFocus);
        // With no samples select(-1) below returns at once, so the previous miner's description
        // has to be cleared here.
        setAccessibleDescription(QString());
        select(count - 1);
        // Needed for an empty history, where select() asks for no repaint and the old chart would
        // stay on screen.
        update();
        return count;
    }

    // The index must be valid, as at() does not accept one out of range. The sign ≈ marks a value
    // that rests on a manual power reading.
    QString reading(int i) const
    {
        const EnergyHistory::Sample &sample = samples.at(i);
        return (sample.manual ? QStringLiteral("≈ ") : QString()) + Farm::metric(sample.jth, 2) + QLatin1Char(' ')
               + pick(russian, "J/TH", "Дж/TH");
    }

    // Ignores indexes out of range, so the key handler can pass selected - 1 or selected + 1
    // unchecked: at either end the choice stays put and does not wrap around.
    void select(int i)
    {
        if (i < 0 || i >= samples.size() || i == selected)
            return;
        selected = i;
        setAccessibleDescription(stamp(samples.at(i).time) + QStringLiteral("  ") + reading(i));
        update();
    }

protected:
    void mouseMoveEvent(QMouseEvent *event) override
    {
        const int n = int(samples.size());
        if (n < 2)
            return;
        const int x = event->pos().x();
        // The 174 and 188 must match the plot's left edge and width in paintEvent(), or the mouse
        // would choose a different dot from the one under it. In a widget 588 wide the plot is 400
        // wide, so x = 274 gives t = 0.25; with nine samples that is index 2. Positions beside the
        // plot clamp to the first or last sample.
        const double t = std::clamp(double(x - 174) / std::max(width() - 188, 1), 0.0, 1.0);
        select(int(t * (n - 1) + 0.5));
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        switch (event->key()) {
        case Qt::Key_Home:
            select(0);
            break;
        case Qt::Key_End:
            select(int(samples.size()) - 1);
            break;
        case Qt::Key_Left:
            select(selected - 1);
            break;
        case Qt::Key_Right:
            select(selected + 1);
            break;
        default:
            // The base class ignores the key, which lets it travel on to the parent, for example
            // Escape to a dialog.
            QWidget::keyPressEvent(event);
        }
    }

    // When the mouse goes, the chart returns to the last sample, unless it has keyboard focus:
    // then the sample chosen by the arrows must not be lost.
    void leaveEvent(QEvent *event) override
    {
        if (!hasFocus())
            select(int(samples.size()) - 1);
        QWidget::leaveEvent(event);
    }

    void paintEvent(QPaintEvent *) override
    {
        const int w = width();
        const int h = height();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QColor(hasFocus() ? "#194fe2" : "#dce5f3"));
        painter.setBrush(QColor("#f4f7fd"));
        painter.drawRoundedRect(QRectF(1, 1, w - 2, h - 2), 8, 8);

        QFont text = font();
        text.setPixelSize(13);
        painter.setFont(text);
        painter.setPen(QColor("#475979"));
        painter.setBrush(Qt::NoBrush);
        if (samples.isEmpty()) {
            painter.drawText(QRect(14, 4, w - 28, h - 8), int(Qt::TextWordWrap) | int(Qt::AlignVCenter | Qt::AlignLeft),
                             pick(russian, "History requires a scan with power, hashrate and a MAC address.",
                                  "История появится после опроса с мощностью, хешрейтом и MAC."));
            return;
        }
        const int chosen = std::max(selected, 0);
        painter.drawText(QPointF(14, 47), stamp(samples.at(chosen).time));
        QFont value = text;
        value.setWeight(63);
        value.setPixelSize(16);
        painter.setFont(value);
        painter.setPen(QColor("#194fe2"));
        painter.drawText(QPointF(14, 27), reading(chosen));

        const int left = 174;
        const int plotWidth = std::max(w - 188, 1);
        const int top = 12;
        const int plotHeight = h - 24;
        const int n = int(samples.size());
        // Has to return before the plot is drawn, since the x() below divides by n - 1.
        if (n == 1) {
            text.setWeight(50);
            painter.setFont(text);
            painter.setPen(QColor("#475979"));
            painter.drawText(QRect(left, top, plotWidth, plotHeight), int(Qt::TextWordWrap) | int(Qt::AlignVCenter),
                             pick(russian, "One sample so far. The next one starts the chart.",
                                  "Пока один замер. После следующего появится график."));
            return;
        }

        const double mid = (low + high) / 2;
        // A span of at least 1 J/TH avoids dividing by zero when all values are equal and keeps
        // tiny variations from filling the chart. For 29.8 to 30.2 at the fixed height of 66, the
        // highest dot lies 0.2 × 36 = 7.2 pixels above the middle. The 6 pixels taken off the plot
        // height leave 3 free above and below a full range.
        const double span = std::max(high - low, 1.0);
        const auto y = [&](double v) { return plotHeight / 2.0 + top - (v - mid) / span * (plotHeight - 6); };
        // Dots are spaced evenly by index, not by time, so a long pause shows only as a missing
        // line between two neighbours.
        const auto x = [&](int i) { return double(i) * plotWidth / (n - 1) + left; };

        QPen guide(QColor("#d6e1f4"), 1, Qt::DashLine);
        painter.setPen(guide);
        const int middle = int(plotHeight / 2.0 + top);
        painter.drawLine(left, middle, left + plotWidth, middle);
        painter.drawLine(QPointF(x(chosen), top), QPointF(x(chosen), plotHeight + top));

        QPen line(QColor("#194fe2"), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(line);
        painter.setBrush(QColor("#194fe2"));
        for (int i = 0; i < n; ++i) {
            const QPointF point(x(i), y(samples.at(i).jth));
            if (i > 0 && samples.at(i).time - samples.at(i - 1).time <= 600)
                painter.drawLine(QPointF(x(i - 1), y(samples.at(i - 1).jth)), point);
            painter.drawEllipse(QRectF(point.x() - 1.15, point.y() - 1.15, 2.3, 2.3));
        }

        // Drawn last so that the chosen dot lies on top of the line and the small dots.
        painter.setPen(QPen(Qt::white, 1.8));
        painter.setBrush(QColor("#f56519"));
        painter.drawEllipse(QPointF(x(chosen), y(samples.at(chosen).jth)), 5, 5);
    }

private:
    QVector<EnergyHistory::Sample> samples;
    bool russian;
    int selected = -1;
    // The range of the loaded samples; it means something only while samples is not empty.
    double low = 0;
    double high = 0;
};

// The item has no owner until setItem() hands it to the table. The tip is escaped because Qt
// tooltips render text that looks like markup, and a model name must appear as written.
QTableWidgetItem *cell(const QString &text, const QString &tip)
{
    auto *item = new QTableWidgetItem(text);
    item->setToolTip(tip.toHtmlEscaped());
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

} // namespace

// The page keeps a reference to settings for reading histories later, so settings must outlive it.
QWidget *create(const QVector<Device> &devices, QSettings &settings, bool russian, QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);

    // Shared with the selection handler below, which runs long after create() has returned. Table
    // rows and ranking rows match by index, so sorting the table by itself would pair a row with
    // another miner's diagnosis.
    const auto ranking = std::make_shared<const Ranking>(rank(devices, settings, russian));
    if (ranking->rows.isEmpty()) {
        QLabel *only = UiKit::label(ranking->heading, QStringLiteral("muted"));
        only->setWordWrap(true);
        only->setAlignment(Qt::AlignCenter);
        layout->addWidget(only);
        return page;
    }

    QLabel *heading = UiKit::label(ranking->heading, QStringLiteral("title"));
    heading->setWordWrap(true);
    layout->addWidget(heading);
    QLabel *subtitle = UiKit::label(ranking->subtitle, QStringLiteral("muted"));
    subtitle->setWordWrap(true);
    layout->addWidget(subtitle);

    auto *table = new QTableWidget(int(ranking->rows.size()), 5, page);
    table->setObjectName(QStringLiteral("efficiencyTable"));
    table->setHorizontalHeaderLabels({QStringLiteral("IP"), pick(russian, "W", "Вт"), QStringLiteral("TH/s"),
                                      pick(russian, "J/TH", "Дж/TH"), pick(russian, "Status", "Состояние")});
    table->setShowGrid(false);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    table->setMinimumHeight(78);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(30);
    QHeaderView *header = table->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setMinimumSectionSize(64);
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setStretchLastSection(true);
    const int widths[] = {135, 72, 78, 84};
    for (int column = 0; column < 4; ++column)
        table->setColumnWidth(column, widths[column]);

    for (int r = 0; r < ranking->rows.size(); ++r) {
        const Row &row = ranking->rows.at(r);
        table->setItem(r, 0, cell(row.device.ip, row.device.model));
        table->setItem(r, 1, cell(row.wattsText(), row.wattsText()));
        table->setItem(r, 2, cell(row.rateText(), row.rateText()));
        QTableWidgetItem *jth = cell(row.jthText(), row.jthText());
        // A J/TH of -1 means not computed, and such a cell keeps the plain font.
        if (std::isfinite(row.jth) && row.jth > 0) {
            QFont bold = jth->font();
            bold.setWeight(63);
            jth->setFont(bold);
            jth->setForeground(QColor("#1748be"));
        }
        table->setItem(r, 3, jth);
        // The tooltip carries the whole diagnosis, so it can be read without choosing the row.
        QTableWidgetItem *status = cell(row.status(russian), diagnosis(row.device, russian));
        if (row.warning())
            status->setForeground(QColor("#a73810"));
        table->setItem(r, 4, status);
    }
    // The only stretch in the layout: spare height goes to the table.
    layout->addWidget(table, 1);

    QLabel *explanation = UiKit::label(QString(), QString());
    explanation->setObjectName(QStringLiteral("efficiencyDiagnosis"));
    explanation->setWordWrap(true);
    layout->addWidget(explanation);
    QLabel *hint = UiKit::label(QString(), QStringLiteral("muted"));
    hint->setWordWrap(true);
    layout->addWidget(hint);
    auto *trend = new Trend(russian, page);
    layout->addWidget(trend);

    // With page as context the connection ends when the page is destroyed. The signal also comes
    // when only the column changes, in which case the history is read again and the last sample
    // chosen anew.
    QObject::connect(table, &QTableWidget::currentCellChanged, page,
                     [ranking, &settings, russian, explanation, hint, trend](int r, int, int, int) {
                         // Qt reports row -1 when no cell is current.
                         if (r < 0 || r >= ranking->rows.size())
                             return;
                         const Row &row = ranking->rows.at(r);
                         explanation->setText(row.explanation(russian));
                         const int plotted = trend->load(settings, row.device.mac);
                         const QString dot = QStringLiteral("   ·   ");
                         QString text = pick(russian, "History", "История") + dot + row.device.ip + dot
                                        + pick(russian, "J/TH", "Дж/TH");
                         if (plotted >= 2)
                             text += pick(russian, "     Choose a sample with the mouse or ← →",
                                          "     Выберите замер мышью или стрелками ← →");
                         hint->setText(text);
                     });
    // Has to follow the connection: this first change of the current cell fills the diagnosis,
    // hint and trend for the top row, which would otherwise start blank.
    table->setCurrentCell(0, 0);
    return page;
}

} // namespace EfficiencyWidget
