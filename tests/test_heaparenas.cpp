// Platform::limitHeapArenas: threads that allocate at once share one heap.
#include "heaparenas.h"

#include <QTest>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <malloc.h>

// Runs sixteen threads through overlapping malloc and free work, then counts the heaps in the
// allocator's own XML report and expects exactly one. main() calls Platform::limitHeapArenas()
// before the application object or a thread exists, so the count shows the effect of that call;
// the test itself changes no allocator setting.
class TestHeapArenas : public QObject {
    Q_OBJECT

private:
    // The heaps the allocator has made so far, from its own report.
    static int arenas()
    {
        // open_memstream allocates the buffer and brings text and size up to date on fclose, so
        // the stream is closed before they are read. The QByteArray holds its own copy, which lets
        // the buffer go before the count.
        char *text = nullptr;
        size_t size = 0;
        FILE *report = open_memstream(&text, &size);
        if (!report)
            return -1;
        malloc_info(0, report);
        std::fclose(report);
        const QByteArray xml(text, int(size));
        std::free(text);
        return int(xml.count("<heap nr="));
    }

private slots:
    void initTestCase()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the sanitizer's allocator serves this build");
#endif
        if (qEnvironmentVariableIsSet("MALLOC_ARENA_MAX"))
            QSKIP("MALLOC_ARENA_MAX decides here");
    }

    void oneHeapForManyThreads()
    {
        constexpr int threadCount = 16;
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t)
            threads.emplace_back([&ready] {
                ++ready;
                // Each thread spins until all sixteen have arrived, so their allocations overlap.
                // Threads running one after another could share a heap even without the limit.
                while (ready.load() < threadCount) {
                }
                std::vector<void *> blocks;
                for (int i = 0; i < 20000; ++i) {
                    blocks.push_back(std::malloc(size_t(64 + i % 2000)));
                    if (blocks.size() > 64) {
                        std::free(blocks.front());
                        blocks.erase(blocks.begin());
                    }
                }
                for (void *block : blocks)
                    std::free(block);
            });
        for (std::thread &thread : threads)
            thread.join();
        const int made = arenas();
        QVERIFY2(made == 1, qPrintable(QString::number(made)));
    }
};

// The heaps are limited first, before any thread starts, as the program's main() does.
int main(int argc, char *argv[])
{
    Platform::limitHeapArenas();
    QCoreApplication app(argc, argv);
    TestHeapArenas test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_heaparenas.moc"
