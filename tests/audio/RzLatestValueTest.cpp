/*
 * Checks a hand-over that keeps just the newest record: publish() replaces what waits, fetch()
 * takes it and tells whether it was new, and current() stays on the last one taken. One test does
 * this in a single thread, the other with a writer thread running against the reader.
 */
#include "audio/dsp/RzLatestValue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Equal numbers in all five fields make a copy mixed from two records visible.
struct Record
{
    long long a = 0, b = 0, c = 0, d = 0, e = 0;
};

Record recordOf(long long n)
{
    return Record{n, n, n, n, n};
}

} // namespace

TEST(RzLatestValue, ReaderTakesOnlyTheNewestRecord)
{
    RzLatestValue<Record> value(recordOf(7));
    EXPECT_FALSE(value.fetch());
    EXPECT_EQ(value.current().a, 7);
    value.publish(recordOf(1));
    value.publish(recordOf(2));
    value.publish(recordOf(3));
    EXPECT_TRUE(value.fetch());
    EXPECT_EQ(value.current().e, 3);
    EXPECT_FALSE(value.fetch());
    EXPECT_EQ(value.current().e, 3);
    value.publish(recordOf(4));
    EXPECT_TRUE(value.fetch());
    EXPECT_EQ(value.current().a, 4);
}

TEST(RzLatestValue, ConcurrentReaderNeverSeesATornOrOlderRecord)
{
    constexpr long long kCount = 200000;
    RzLatestValue<Record> value;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (long long n = 1; n <= kCount; ++n)
            value.publish(recordOf(n));
        done.store(true);
    });
    long long last = 0;
    bool whole = true, ordered = true;
    // After done is set, the fetch() here still picks up a last record the body missed.
    while (!done.load() || value.fetch()) {
        value.fetch();
        const Record &r = value.current();
        whole = whole && r.a == r.b && r.a == r.c && r.a == r.d && r.a == r.e;
        ordered = ordered && r.a >= last;
        last = r.a;
    }
    writer.join();
    EXPECT_TRUE(whole);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(last, kCount);
}
