#include "foundation/RzTripleBuffer.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

TEST(RzTripleBuffer, ReaderTakesTheNewestPublishedValueOnlyWhenUpdating)
{
    RzTripleBuffer<int> tb;
    for (int i = 0; i < 3; ++i)
        tb.slot(i) = -1;
    EXPECT_FALSE(tb.update()); // nothing published yet
    EXPECT_EQ(tb.front(), -1);

    tb.back() = 1;
    tb.publish();
    tb.back() = 2;
    tb.publish(); // replaces 1 before the reader looked
    EXPECT_EQ(tb.front(), -1);
    EXPECT_TRUE(tb.update());
    EXPECT_EQ(tb.front(), 2);
    EXPECT_FALSE(tb.update()); // the front stays until something new comes
    EXPECT_EQ(tb.front(), 2);

    // The writer never gets the reader's front slot back.
    for (int i = 3; i < 10; ++i) {
        tb.back() = i;
        EXPECT_NE(&tb.back(), &tb.front());
        tb.publish();
        EXPECT_NE(&tb.back(), &tb.front());
    }
    EXPECT_TRUE(tb.update());
    EXPECT_EQ(tb.front(), 9);

    tb.reset();
    EXPECT_FALSE(tb.update());
    EXPECT_EQ(&tb.front(), &tb.slot(0));
}

// A writer fills whole blocks with one number; the reader must never see a
// block mixing two numbers, and the numbers it sees only grow.
TEST(RzTripleBuffer, BlocksCrossThreadsWhole)
{
    using Block = std::array<uint32_t, 256>;
    RzTripleBuffer<Block> tb;
    for (int i = 0; i < 3; ++i)
        tb.slot(i).fill(0);
    constexpr uint32_t kBlocks = 200000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (uint32_t n = 1; n <= kBlocks; ++n) {
            tb.back().fill(n);
            tb.publish();
        }
        done = true;
    });
    uint32_t last = 0;
    bool torn = false;
    bool backwards = false;
    while (!done.load() || tb.update()) {
        tb.update();
        const Block &b = tb.front();
        const uint32_t first = b[0];
        for (uint32_t v : b)
            torn = torn || v != first;
        backwards = backwards || first < last;
        last = first;
    }
    writer.join();
    tb.update();
    EXPECT_FALSE(torn);
    EXPECT_FALSE(backwards);
    EXPECT_EQ(tb.front()[0], kBlocks);
}
