// bench_json [ROUNDS] [FOLDER]
// SafeJson::parse against Qt's own QJsonDocument::fromJson of the same bytes, over the real miner
// replies (*.json of FOLDER, by default the fixtures folder) and over a reply whose key repeats.
// Each round parses every reply 20 times with each parser, in turns (which one goes first
// alternates); the figures are medians over ROUNDS (default 15) of this thread's CPU time, the
// ratio the median of the rounds' ratios. Target: SafeJson within 1.5 times Qt's
// time over the real replies. Exit 1 when it is missed, 2 without replies.
#include "safejson.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTextStream>

#include <algorithm>
#include <ctime>
#include <functional>
#include <vector>

namespace {

constexpr double target = 1.5;
constexpr int repeats = 20;

double cpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

struct Figures
{
    double safe = 0;
    double qt = 0;
    double ratio = 0;
};

// Both parsers over the same texts, alternately, so that a busy machine weighs on both alike.
Figures measure(const QList<QByteArray> &texts, int rounds)
{
    std::vector<double> safe, qt, ratio;
    int objects = 0;
    const auto time = [&](const std::function<QJsonDocument(const QByteArray &)> &parse) {
        const double start = cpuMs();
        for (int r = 0; r < repeats; ++r)
            for (const QByteArray &text : texts)
                objects += parse(text).isObject() ? 1 : 0;
        return cpuMs() - start;
    };
    const auto safeParse = [](const QByteArray &t) { return SafeJson::parse(t); };
    const auto qtParse = [](const QByteArray &t) { return QJsonDocument::fromJson(t); };
    for (int i = 0; i < rounds; ++i) {
        if (i % 2) {
            qt.push_back(time(qtParse));
            safe.push_back(time(safeParse));
        } else {
            safe.push_back(time(safeParse));
            qt.push_back(time(qtParse));
        }
        ratio.push_back(safe.back() / qt.back());
    }
    return {median(safe), median(qt), median(ratio)};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 15;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(QUILBEX_FIXTURES);
    QTextStream out(stdout);

    QList<QByteArray> replies;
    qint64 bytes = 0;
    const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QFileInfo &info : files) {
        QFile file(info.filePath());
        if (file.open(QIODevice::ReadOnly)) {
            replies.append(file.readAll());
            bytes += replies.last().size();
        }
    }
    if (replies.isEmpty()) {
        out << "no replies in " << folder << '\n';
        return 2;
    }

    const Figures real = measure(replies, rounds);
    out << replies.size() << " real replies (" << bytes / 1024 << " KiB), " << repeats << " times, median of "
        << rounds << " rounds:\n"
        << "  SafeJson::parse " << QString::number(real.safe, 'f', 1) << " ms, QJsonDocument::fromJson "
        << QString::number(real.qt, 'f', 1) << " ms: " << QString::number(real.ratio, 'f', 2) << " x Qt (target <= "
        << target << ")\n";

    // A reply repeating keys takes the careful path; Qt's figure is for the same bytes, which it
    // parses while losing the memory of the earlier values.
    QByteArray rows;
    for (int i = 0; i < 200; ++i)
        rows += (i ? "," : "") + QByteArray("{\"chain_rate\":\"") + QByteArray::number(i) + "\",\"pad\":\""
                + QByteArray(40, 'p') + "\"}";
    const QByteArray repeated = "{\"STATS\":[" + rows + "],\"STATS\":[{\"a\":1}],\"id\":1}";
    const Figures careful = measure({repeated}, rounds);
    out << "  a reply repeating a key (" << repeated.size() / 1024 << " KiB): SafeJson::parse "
        << QString::number(careful.ratio, 'f', 2) << " x Qt (no target)\n";
    return real.ratio <= target ? 0 : 1;
}
