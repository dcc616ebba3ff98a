// A plain driver for a fuzz target: runs every seed (files, or the files of folders given;
// missing ones are skipped), then mutations of them, each input under a time limit, and
// aborts on the first input that takes too long. Arguments as libFuzzer's: -runs=N (mutated
// inputs, default 10000), -timeout=S (seconds per input, default 2), -seed=N, then seed files
// and folders. Each input is handed over in a buffer of exactly its size, so that a read
// past its end is caught under AddressSanitizer.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// Texts that page readers and reply parsers look for, spliced into mutations.
const char *const tokens[] = {"<", ">", "</", "<!--", "-->", "<script>", "</script>", "<title>", "<form a>",
    "</form>", "<select>", "</select>", "<option selected>", "<input ", "<a href=", "\"", "'", "=", "&#x1F600;",
    "&amp;", "\xc5\xbf", "\xe2\x84\xaa", " ", "\t", "\xc0\x80", "\xed\xa0\x80", "<dr-cbi-", "/>", "{", "}", "[", "]",
    ",", ":", "}{", "nan", "-inf", "1e999", "-0", "\\u0000", "\\ud800", "\"a\":[1],\"a\":", "null", "2147483648"};

void onTimeout(int)
{
    const char message[] = "replay: an input took longer than the time limit\n";
    [[maybe_unused]] const ssize_t written = write(2, message, sizeof message - 1);
    _exit(70);
}

void collect(const QString &path, QList<QByteArray> &seeds)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        const QFileInfoList entries = QDir(path).entryInfoList(QDir::Files, QDir::Name);
        for (const QFileInfo &entry : entries)
            collect(entry.filePath(), seeds);
        return;
    }
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        seeds.append(file.readAll());
}

QByteArray mutate(QByteArray input, std::mt19937 &random)
{
    auto pick = [&random](int bound) { return bound <= 0 ? 0 : int(random() % unsigned(bound)); };
    const int steps = 1 + pick(4);
    for (int i = 0; i < steps; ++i) {
        const int at = pick(input.size() + 1);
        switch (pick(5)) {
        case 0:
            if (!input.isEmpty())
                input[qMin(at, input.size() - 1)] = char(random());
            break;
        case 1:
            input.insert(at, tokens[pick(int(std::size(tokens)))]);
            break;
        case 2:
            input.remove(at, 1 + pick(16));
            break;
        case 3:
            input.insert(at, input.mid(pick(input.size()), 1 + pick(64)));
            break;
        default:
            input.insert(at, QByteArray(1 + pick(8), tokens[pick(int(std::size(tokens)))][0]));
            break;
        }
    }
    return input.left(1 << 18);
}

void run(const QByteArray &input, unsigned timeout)
{
    const size_t size = size_t(input.size());
    auto *copy = static_cast<uint8_t *>(std::malloc(size > 0 ? size : 1));
    if (size > 0)
        std::memcpy(copy, input.constData(), size);
    alarm(timeout);
    LLVMFuzzerTestOneInput(copy, size);
    alarm(0);
    std::free(copy);
}

} // namespace

int main(int argc, char *argv[])
{
    long runs = 10000;
    unsigned timeout = 2;
    unsigned seed = 1;
    QList<QByteArray> seeds;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strncmp(arg, "-runs=", 6) == 0)
            runs = std::atol(arg + 6);
        else if (std::strncmp(arg, "-timeout=", 9) == 0)
            timeout = unsigned(std::atoi(arg + 9));
        else if (std::strncmp(arg, "-seed=", 6) == 0)
            seed = unsigned(std::atoi(arg + 6));
        else if (arg[0] != '-')
            collect(QString::fromLocal8Bit(arg), seeds);
    }
    if (seeds.isEmpty())
        seeds.append(QByteArray());
    std::signal(SIGALRM, onTimeout);
    for (const QByteArray &input : std::as_const(seeds))
        run(input, timeout);
    std::mt19937 random(seed);
    for (long i = 0; i < runs; ++i)
        run(mutate(seeds.at(int(random() % unsigned(seeds.size()))), random), timeout);
    std::printf("replay: %lld seeds, %ld mutations\n", static_cast<long long>(seeds.size()), runs);
    return 0;
}
