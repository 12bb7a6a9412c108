#include "foundation/RzSeqLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

struct Record
{
    double a;
    int64_t b;
    int64_t c;
    bool flag;
};

TEST(RzSeqLock, ReadsWhatWasLastWritten)
{
    RzSeqLock<Record> lock(Record{1.5, 2, 3, true});
    Record r = lock.read();
    EXPECT_EQ(r.a, 1.5);
    EXPECT_EQ(r.c, 3);
    EXPECT_TRUE(r.flag);
    lock.write(Record{-4.0, 5, 6, false});
    r = lock.read();
    EXPECT_EQ(r.a, -4.0);
    EXPECT_EQ(r.b, 5);
    EXPECT_EQ(r.c, 6);
    EXPECT_FALSE(r.flag);
    EXPECT_EQ(lock.sequence(), 2u);
}

// Every record the writer publishes has all fields equal; a reader that ever
// sees them differ has seen a half-written record. Readers also never see the
// writer's count go backwards.
TEST(RzSeqLock, ReadersNeverSeeAHalfWrittenRecord)
{
    constexpr int64_t kWrites = 200000;
    RzSeqLock<Record> lock(Record{0.0, 0, 0, false});
    std::atomic<bool> done{false};
    std::atomic<int64_t> torn{0};
    std::atomic<int64_t> backwards{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            int64_t last = 0;
            while (!done.load(std::memory_order_acquire)) {
                const Record r = lock.read();
                if (double(r.b) != r.a || r.b != r.c || r.flag != (r.b % 2 == 1))
                    torn.fetch_add(1);
                if (r.b < last)
                    backwards.fetch_add(1);
                last = r.b;
            }
        });
    }
    for (int64_t n = 1; n <= kWrites; ++n)
        lock.write(Record{double(n), n, n, n % 2 == 1});
    done.store(true, std::memory_order_release);
    for (std::thread &t : readers)
        t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_EQ(lock.read().b, kWrites);
}

// A record of many words takes long enough to copy that writes overtake
// readers mid-copy all the time: a reader that skipped its second look at the
// counter would return records mixing two writes here.
TEST(RzSeqLock, WideRecordsAreNeverMixed)
{
    struct Wide
    {
        int64_t words[64];
    };
    auto filled = [](int64_t n) {
        Wide w;
        for (int64_t &x : w.words)
            x = n;
        return w;
    };
    RzSeqLock<Wide> lock(filled(0));
    std::atomic<bool> done{false};
    std::atomic<int64_t> torn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!done.load(std::memory_order_acquire)) {
                const Wide w = lock.read();
                for (int64_t x : w.words) {
                    if (x != w.words[0]) {
                        torn.fetch_add(1);
                        break;
                    }
                }
            }
        });
    }
    for (int64_t n = 1; n <= 300000; ++n)
        lock.write(filled(n));
    done.store(true, std::memory_order_release);
    for (std::thread &t : readers)
        t.join();
    EXPECT_EQ(torn.load(), 0);
}

} // namespace
