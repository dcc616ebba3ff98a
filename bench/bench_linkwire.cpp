// The farm link's wire and relay under load: bench_linkwire [seconds per measurement]
//   1. seal + open with derivation and JSON on one core, 300-byte and 512 KiB messages, in
//      thread CPU time, beside what AES-256-GCM and HMAC-SHA256 allow on this machine
//      (`openssl speed`, measured in the same run, in rounds between the measurements: the
//      median round counts), and beside a plain Qt equivalent at its best: that limit with Qt's
//      own compact write and read of the same message;
//   2. exchanges through quilbex-relay over loopback from 8 clients;
//   3. the relay's memory holding 20000 channels of two 4 KiB frames, and under a flood of
//      512 KiB frames against its byte cap.
// Each line ends in "ok" or "SLOW"/"OVER"; the exit code is 1 when any target is missed.
#include "linkwire.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTextStream>

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <thread>
#include <vector>

namespace Wire = LinkWire::detail;

namespace {

bool allMet = true;

void report(const QString &what, double value, const QString &unit, double target, bool atLeast, int decimals = 1)
{
    const bool met = atLeast ? value >= target : value < target;
    allMet = allMet && met;
    QTextStream(stdout) << what << ": " << QString::number(value, 'f', decimals) << (unit.isEmpty() ? "" : " ") << unit
                        << " (target " << (atLeast ? ">= " : "< ") << target << ") "
                        << (met ? "ok" : atLeast ? "SLOW" : "OVER") << Qt::endl;
}

QByteArray secretOf(int n)
{
    QByteArray secret(32, '\0');
    memcpy(secret.data(), &n, sizeof n);
    secret[31] = 1;
    return secret;
}

// A message whose compact JSON is about size bytes.
QJsonObject messageOf(int size)
{
    return QJsonObject{{QStringLiteral("stamp"), 1700000000}, {QStringLiteral("x"), QString(size - 27, QLatin1Char('r'))}};
}

// CPU seconds of this thread, so that other work on a busy machine does not count.
double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Operations a second of `openssl speed` on one core (its CPU time) for an algorithm and a
// buffer size; 0 when it cannot be run.
double opensslSpeed(const QStringList &algorithm, int bytes, double seconds)
{
    QProcess speed;
    speed.start(QStringLiteral("openssl"),
                QStringList{QStringLiteral("speed"), QStringLiteral("-mr"), QStringLiteral("-seconds"),
                            QString::number(qMax(1, qRound(seconds))), QStringLiteral("-bytes"), QString::number(bytes)}
                    + algorithm);
    if (!speed.waitForFinished(int(seconds * 1000) + 30000) || speed.exitCode() != 0)
        return 0;
    // "+F:INDEX:NAME:BYTES-PER-SECOND"
    for (const QByteArray &line : speed.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(':');
        if (fields.size() == 4 && fields.at(0) == "+F")
            return fields.at(3).toDouble() / bytes;
    }
    return 0;
}

// What one seal + open of size bytes may cost at most, in operations a second: two
// AES-256-GCM passes over the message and the six HMAC-SHA256 of the two derivations (each of
// a label of at most 18 bytes).
double opensslLimit(int size, double seconds, QString *detail)
{
    const double gcm = opensslSpeed({QStringLiteral("-evp"), QStringLiteral("aes-256-gcm")}, size, seconds);
    const double hmac = opensslSpeed({QStringLiteral("-hmac"), QStringLiteral("sha256")}, 18, seconds);
    *detail = QStringLiteral("openssl speed: AES-256-GCM %1 B %2 /s, HMAC-SHA256 18 B %3 /s")
                  .arg(size)
                  .arg(gcm, 0, 'f', 0)
                  .arg(hmac, 0, 'f', 0);
    if (gcm <= 0 || hmac <= 0)
        return 0;
    return 1.0 / (2.0 / gcm + 6.0 / hmac);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Seal and open, each with its own derivation and JSON, as two PCs do it, in rounds that
// alternate with `openssl speed`, so that each round's figure is set beside a limit measured
// under the same load; the median round counts.
void sealOpen(int size, double seconds)
{
    constexpr int rounds = 5;
    const QByteArray secret = secretOf(1);
    const QJsonObject message = messageOf(size);
    const QByteArray nonce(12, 'n');
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 batch = size <= 4096 ? 64 : 1;
    const auto measure = [&](double cpu) {
        qint64 count = 0;
        const double start = cpuSeconds();
        double spent = 0;
        while (spent < cpu) {
            QByteArray frame;
            {
                Wire::Keys keys;
                Wire::derive(secret, keys);
                QByteArray plain = Wire::serialize(message);
                frame = Wire::seal(keys, true, plain, now, nonce);
                Wire::wipe(plain);
            }
            Wire::Keys keys;
            Wire::derive(secret, keys);
            QJsonObject opened;
            if (!Wire::open(keys, false, frame, now, &opened).isEmpty())
                qFatal("frame did not open");
            // The thread's CPU clock is a system call: read it every few small messages only.
            if (++count % batch == 0)
                spent = cpuSeconds() - start;
        }
        return double(count) / spent;
    };

    // For comparison: the message serialised once and the keys derived once.
    Wire::Keys keys;
    Wire::derive(secret, keys);
    const QByteArray plain = Wire::serialize(message);
    qint64 bare = 0;
    const double bareStart = cpuSeconds();
    double bareSpent = 0;
    while (bareSpent < seconds / 2) {
        const QByteArray frame = Wire::seal(keys, true, plain, now, nonce);
        Wire::open(keys, false, frame, now, nullptr);
        if (++bare % batch == 0)
            bareSpent = cpuSeconds() - bareStart;
    }
    QTextStream(stdout) << "  seal+open of a serialised message, keys derived once: "
                        << QString::number(double(bare) / bareSpent, 'f', 1) << " /s, "
                        << QString::number(double(bare) * double(plain.size()) / 1e6 / bareSpent, 'f', 1) << " MB/s"
                        << Qt::endl;

    // Qt's own compact write and read of the same message: with the cipher's limit, what a plain Qt
    // equivalent of seal+open could reach at best.
    const auto qtJson = [&](double cpu) {
        qint64 count = 0;
        const double start = cpuSeconds();
        double spent = 0;
        while (spent < cpu) {
            const QByteArray text = QJsonDocument(message).toJson(QJsonDocument::Compact);
            if (!QJsonDocument::fromJson(text).isObject())
                qFatal("Qt did not read its own JSON");
            if (++count % batch == 0)
                spent = cpuSeconds() - start;
        }
        return double(count) / spent;
    };

    std::vector<double> rates;
    std::vector<double> ratios;
    std::vector<double> withJson;
    QString detail;
    for (int round = 0; round < rounds; ++round) {
        const double rate = measure(seconds / rounds);
        const double limit = opensslLimit(int(plain.size()), 1, &detail);
        if (limit <= 0) {
            QTextStream(stdout) << "openssl speed did not run" << Qt::endl;
            allMet = false;
            return;
        }
        const double json = qtJson(seconds / rounds / 2);
        const double jsonLimit = 1.0 / (1.0 / limit + 1.0 / json);
        rates.push_back(rate);
        ratios.push_back(rate / limit);
        withJson.push_back(rate / jsonLimit);
        QTextStream(stdout) << "  round " << round + 1 << ": " << QString::number(rate, 'f', 1) << " seal+open /s; "
                            << detail << ": at most " << QString::number(limit, 'f', 1) << " /s; "
                            << QString::number(rate / limit, 'f', 2) << "; with Qt's own JSON write and read ("
                            << QString::number(json, 'f', 1) << " /s) at best " << QString::number(jsonLimit, 'f', 1)
                            << " /s; " << QString::number(rate / jsonLimit, 'f', 2) << "x" << Qt::endl;
    }
    QTextStream(stdout) << "  against a plain Qt equivalent at its best (median): "
                        << QString::number(median(withJson), 'f', 2) << "x" << Qt::endl;
    const double rate = median(rates);
    if (size <= 4096) {
        report(QStringLiteral("seal+open %1 B: %2 /s, of the openssl limit (median of %3 rounds)")
                   .arg(size)
                   .arg(rate, 0, 'f', 1)
                   .arg(rounds),
               median(ratios), QString(), 0.5, true, 2);
    } else {
        QTextStream(stdout) << "  of the openssl limit (median): " << QString::number(median(ratios), 'f', 2)
                            << Qt::endl;
        report(QStringLiteral("seal+open %1 KiB (median of %2 rounds)").arg(size / 1024).arg(rounds),
               rate * size / 1e6, QStringLiteral("MB/s"), 500, true);
    }
}

struct Relay {
    QProcess process;
    quint16 port = 0;

    bool start(const QStringList &options)
    {
        process.setProgram(QStringLiteral(QUILBEX_BINARY_DIR "/relay/quilbex-relay"));
        process.setArguments(QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} + options);
        process.start();
        if (!process.waitForStarted(5000))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (!process.canReadLine() && clock.elapsed() < 10000)
            process.waitForReadyRead(100);
        const QByteArray line = process.readLine().trimmed();
        port = quint16(line.mid(line.lastIndexOf(':') + 1).toUInt());
        return line.startsWith("listening http://") && port != 0;
    }
    ~Relay()
    {
        process.terminate();
        process.waitForFinished(5000);
    }
    double rssMiB() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
        return -1;
    }
};

// One raw POST of the frame; the status answered, or 0.
int post(quint16 port, const QByteArray &frame)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int status = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
        const QByteArray request = "POST /v1/exchange HTTP/1.1\r\nContent-Type: application/octet-stream\r\n"
                                   "Content-Length: "
                                   + QByteArray::number(frame.size()) + "\r\n\r\n" + frame;
        qsizetype sent = 0;
        while (sent < request.size()) {
            const ssize_t n = ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += n;
        }
        char head[16] = {};
        qsizetype got = 0;
        while (got < 12) {
            const ssize_t n = ::recv(fd, head + got, size_t(12 - got), 0);
            if (n <= 0)
                break;
            got += n;
        }
        if (got == 12)
            status = QByteArray(head + 9, 3).toInt();
        char sink[65536];
        while (::recv(fd, sink, sizeof sink, 0) > 0) {
        }
    }
    ::close(fd);
    return status;
}

QByteArray frameOf(int channel, bool site, int size)
{
    QByteArray frame(size, 'f');
    frame[0] = 1;
    frame[1] = site ? 1 : 0;
    memcpy(frame.data() + 2, &channel, sizeof channel);
    return frame;
}

void exchanges(double seconds)
{
    constexpr int channelsPerClient = 2000;
    Relay relay;
    if (!relay.start({QStringLiteral("--rate"), QStringLiteral("0")}))
        qFatal("relay did not start");
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(relay.port);
    std::atomic<qint64> done{0};
    std::atomic<qint64> failed{0};
    std::vector<std::thread> clients;
    QElapsedTimer clock;
    clock.start();
    for (int c = 0; c < 8; ++c) {
        clients.emplace_back([&, c] {
            const QJsonObject message = messageOf(300);
            for (int i = 0; clock.elapsed() < qint64(seconds * 1000); ++i) {
                // Many channels, so that the per-channel rate never binds, and fewer than the
                // relay holds (20000), so that none is refused.
                const LinkWire::Result r =
                    LinkWire::exchange(origin, secretOf(c * 100000 + i % channelsPerClient), i % 2 == 0, message);
                ++(r.ok ? done : failed);
            }
        });
    }
    for (std::thread &t : clients)
        t.join();
    const double rate = double(done) * 1000.0 / double(clock.elapsed());
    report(QStringLiteral("relay exchanges, 8 clients (%1 failed)").arg(failed.load()), rate, QStringLiteral("/s"),
           1000, true);
}

void memory()
{
    Relay relay;
    if (!relay.start({QStringLiteral("--rate"), QStringLiteral("0")}))
        qFatal("relay did not start");
    const double before = relay.rssMiB();
    std::atomic<int> next{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c)
        clients.emplace_back([&] {
            for (int i = next++; i < 40000; i = next++)
                if (post(relay.port, frameOf(i / 2, i % 2 == 0, 4096)) >= 300)
                    ++refused;
        });
    for (std::thread &t : clients)
        t.join();
    report(QStringLiteral("relay memory, 20000 channels x 2 x 4 KiB (%1 refused, %2 MiB at start)")
               .arg(refused.load())
               .arg(before, 0, 'f', 1),
           relay.rssMiB(), QStringLiteral("MiB"), 300, false);

    // A flood of 512 KiB frames against a 64 MiB cap from 32 clients at once, all from one
    // address: the per-address connection cap is off so that the byte cap is what is measured.
    Relay flooded;
    const qint64 cap = 64ll * 1024 * 1024;
    if (!flooded.start({QStringLiteral("--rate"), QStringLiteral("0"), QStringLiteral("--max-per-address"),
                        QStringLiteral("0"), QStringLiteral("--max-bytes"), QString::number(cap)}))
        qFatal("relay did not start");
    const double base = flooded.rssMiB();
    std::atomic<int> sent{0};
    std::atomic<int> full{0};
    std::atomic<bool> stop{false};
    double peak = 0;
    std::thread watcher([&] {
        while (!stop) {
            peak = std::max(peak, flooded.rssMiB());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    clients.clear();
    for (int c = 0; c < 32; ++c)
        clients.emplace_back([&] {
            for (int i = sent++; i < 1200; i = sent++)
                if (post(flooded.port, frameOf(i, true, 524358)) == 503)
                    ++full;
        });
    for (std::thread &t : clients)
        t.join();
    stop = true;
    watcher.join();
    // The byte cap, then per connection (128 at most) one request body and socket buffers.
    const double allowed = base + double(cap) / 1048576.0 + 128 * (0.5 + 0.25) + 32;
    report(QStringLiteral("relay memory, 1200 frames of 512 KiB against a 64 MiB cap (%1 refused as full)")
               .arg(full.load()),
           peak, QStringLiteral("MiB"), allowed, false);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::max(0.2, QByteArray(argv[1]).toDouble()) : 3.0;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    sealOpen(300, seconds);
    sealOpen(512 * 1024, seconds);
    exchanges(seconds);
    memory();
    curl_global_cleanup();
    return allMet ? 0 : 1;
}
