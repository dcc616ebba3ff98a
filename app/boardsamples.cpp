// The history of a miner's hash boards: one sample per completed scan under its MAC, and the
// slow boards of a reading as sentences.
#include "window.h"

#include "telemetry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

// The whole history of a miner is one settings value, read and rewritten for each sample, so this
// cap also bounds the cost of a write.
constexpr int keptSamples = 48;

// The settings key of a miner's samples, empty when its MAC does not normalise.
QString historyKey(const Device &device)
{
    const QString mac = Telemetry::normalizeMac(device.mac);
    return mac.isEmpty() ? QString() : QStringLiteral("boardSamples/") + mac;
}

} // namespace

void Window::recordSample(const Device &device)
{
    const QString key = historyKey(device);
    // Demo, offline and boardless readings are skipped, so they cannot push real samples out of
    // the capped list.
    if (demo || !device.online || key.isEmpty() || device.health.boards.isEmpty())
        return;
    QJsonObject boards;
    for (const MinerHealth::Board &board : device.health.boards) {
        // The negated comparison rejects NaN as well as negative rates; a plain "less than zero"
        // test would let NaN through.
        if (!(board.rate >= 0))
            continue;
        // The array order is rate in TH/s, slow, averaged: a rate of 38000 is stored as 38.
        boards.insert(QString::number(board.number), QJsonArray{board.rate / 1000, board.slow, board.averaged});
    }
    if (boards.isEmpty())
        return;
    QJsonObject sample;
    sample.insert(QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    sample.insert(QStringLiteral("mode"), device.mode);
    sample.insert(QStringLiteral("fw"), device.firmware.left(80));
    // JSON has no NaN or infinity, so -1 marks a missing reading.
    sample.insert(QStringLiteral("th"), std::isfinite(device.rate) ? device.rate : -1.0);
    sample.insert(QStringLiteral("w"), std::isfinite(device.watts) ? device.watts : -1.0);
    sample.insert(QStringLiteral("boards"), boards);

    // A missing or unreadable value parses to an empty array, and the history starts again from
    // this sample.
    QJsonArray samples = QJsonDocument::fromJson(settings.value(key).toByteArray()).array();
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
        // Rates and gaps are divided by 1000 for TH/s: 30000 against a peer median of 36000 reads
        // 30 against 36, with a gap of 6.
        lines << pick("Board %1 delivers %2 TH/s. Peer reference %3 TH/s. Gap %4 TH/s (−%5%).",
                      "Плата %1 выдаёт %2 TH/s. У соседних плат %3 TH/s. Разница %4 TH/s (−%5%).")
                     .arg(board.number)
                     .arg(Farm::metric(board.rate / 1000, decimals), Farm::metric(board.peerMedian / 1000, decimals),
                          Farm::metric(board.gap / 1000, decimals), Farm::metric(board.gapPercent, 1));
    }
    return lines.join(QLatin1Char('\n'));
}
