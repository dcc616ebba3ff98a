// bench_luci [ROUNDS]
// The web-panel page reader on hostile pages of 256 KiB and 1 MiB, each full of one
// unclosed opener: the time of the sanitiser, the link collector, the form reader and the pool-form reader per
// page (thread CPU time, the median of ROUNDS, default 7) and the ratio of the two sizes, which stays near 4
// when the work grows linearly (16 for quadratic work). Targets: under 100 ms, ratio under 6.
// Exit 1 when a target is missed.
#include "accessforms.h"
#include "whatspools.h"

#include <QCoreApplication>
#include <QTextStream>

#include <algorithm>
#include <ctime>
#include <functional>
#include <vector>

namespace {

QByteArray filled(const QByteArray &unit, int size)
{
    QByteArray page;
    page.reserve(size);
    while (page.size() + unit.size() <= size)
        page += unit;
    return page + QByteArray(size - page.size(), ' ');
}

// CPU time of this thread, so that other work on a busy machine does not count.
double cpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The median round: a lucky or an interrupted round on a busy machine moves neither size.
double medianMs(const std::function<void()> &work, int rounds)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const double start = cpuMs();
        work();
        times.push_back(cpuMs() - start);
    }
    std::sort(times.begin(), times.end());
    const size_t middle = times.size() / 2;
    return times.size() % 2 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 7;
    const QList<QByteArray> units = {"<title>", "<script", "<!--", "<form a>", "<select>", "<input"};
    const QString path = QStringLiteral("/cgi-bin/luci/admin/network/api_switch");
    const QList<QPair<QString, std::function<void(const QByteArray &)>>> readers = {
        {QStringLiteral("document"), [](const QByteArray &p) { AccessForms::detail::document(p, true); }},
        {QStringLiteral("links"), [](const QByteArray &p) { AccessForms::links(p); }},
        {QStringLiteral("parse"), [&path](const QByteArray &p) { AccessForms::parse(path, p); }},
        {QStringLiteral("pool form"),
            [](const QByteArray &p) {
                QMap<QString, QString> fields;
                Pools::detail::readPoolPage(p, fields);
            }},
    };
    QTextStream out(stdout);
    out << "opener     reader        256 KiB ms   1 MiB ms   ratio\n";
    bool met = true;
    for (const QByteArray &unit : units) {
        const QByteArray small = filled(unit + ' ', 256 * 1024);
        const QByteArray large = filled(unit + ' ', 1024 * 1024);
        for (const auto &reader : readers) {
            const double a = medianMs([&] { reader.second(small); }, rounds);
            const double b = medianMs([&] { reader.second(large); }, rounds);
            const double ratio = b / qMax(a, 0.001);
            const bool ok = b < 100 && ratio < 6;
            met = met && ok;
            out << QString::fromLatin1(unit).leftJustified(11) << reader.first.leftJustified(12)
                << QString::number(a, 'f', 2).rightJustified(12) << QString::number(b, 'f', 2).rightJustified(11)
                << QString::number(ratio, 'f', 2).rightJustified(8) << (ok ? "" : "   over target") << '\n';
        }
    }
    return met ? 0 : 1;
}
