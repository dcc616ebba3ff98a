#include "minerhealth.h"

#include <QJsonValue>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

namespace MinerHealth {

int Reading::state() const
{
    if (!events.isEmpty() || !notes.isEmpty())
        return 0;
    if (std::any_of(boards.cbegin(), boards.cend(), [](const Board &b) { return b.slow; }))
        return 0;
    return source != 0 ? 2 : 1;
}

double median(QVector<double> values)
{
    if (values.size() < 2)
        return -1;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    const double m = (values.at(n / 2) + values.at((n - 1) / 2)) / 2;
    const auto close = std::count_if(values.cbegin(), values.cend(), [m](double v) { return std::abs(v - m) <= 0.25 * m; });
    return close < 2 ? -1 : m;
}

void assessBoards(Reading &reading, qint64 uptime, bool sleeping, bool tuning)
{
    QVector<Board> &boards = reading.boards;
    const bool quarterHour = std::any_of(boards.cbegin(), boards.cend(), [](const Board &b) { return b.rate15m >= 0; });

    for (Board &b : boards) {
        b.slow = false;
        b.gapPercent = -1;
        b.gap = -1;
        b.peerMedian = -1;
    }
    if (uptime <= 899 || sleeping || tuning)
        return;

    for (Board &b : boards) {
        if (!std::isfinite(b.rate) || b.rate < 0)
            continue;
        QVector<double> rates;
        QVector<double> rates15m;
        for (const Board &p : std::as_const(boards)) {
            if (p.number == b.number || p.averaged != b.averaged)
                continue;
            if (!std::isfinite(p.rate) || p.rate <= 0)
                continue;
            if (quarterHour && !(std::isfinite(p.rate15m) && p.rate15m > 0))
                continue;
            rates.append(p.rate);
            rates15m.append(p.rate15m);
        }
        const double m = median(rates);
        if (!(m > 0))
            continue;
        b.peerMedian = m;
        b.gap = std::max(m - b.rate, 0.0);
        b.gapPercent = 100 * b.gap / m;
        const bool lagging = b.rate <= 0.75 * m;
        if (!quarterHour) {
            b.slow = lagging;
        } else {
            const double m15 = median(rates15m);
            b.slow = lagging && m15 > 0 && std::isfinite(b.rate15m) && b.rate15m >= 0 && b.rate15m <= 0.75 * m15;
        }
    }
}

namespace detail {

bool number(const QJsonValue &v, double &out)
{
    if (v.isDouble()) {
        out = v.toDouble();
        return std::isfinite(out);
    }
    bool ok = false;
    out = QLocale::c().toDouble(v.toString().trimmed(), &ok);
    if (!ok)
        out = 0;
    return ok && std::isfinite(out);
}

double value(const QJsonValue &v)
{
    double d = 0;
    if (!number(v, d) || d < 0 || d >= 1e15)
        return -1;
    return d;
}

int integer(const QJsonValue &v, int fallback)
{
    double d = 0;
    if (!number(v, d) || d < 0 || d > double(std::numeric_limits<int>::max()))
        return fallback;
    return int(std::trunc(d));
}

} // namespace detail
} // namespace MinerHealth
