/*
 * Checks a queue of timed blocks that share one ring of bytes between a producer and a consumer.
 * The producer reserves with allocate, fills the descriptor and publishes with commit; the
 * consumer looks with peek and lets go with release. A reset starts a new generation, and the
 * number handed out by peek lets release recognise a block from before it. Single-threaded
 * scenarios cover placement, limits and counters, and a two-thread run at the end checks that
 * blocks keep their order and bytes through resets.
 */
#include "net/RzTimeBlockFifo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Reserves and commits one block; returns its offset in the buffer or -1.
qint64 push(RzTimeBlockFifo &fifo, qint64 bytes, qint64 duration, quint8 *base,
            qint64 timestamp = 0)
{
    TimeBlockDescriptor *d = fifo.allocate(bytes);
    if (!d)
        return -1;
    // Filled in between reserve and commit, because a committed block can be seen by the consumer
    // at once.
    d->timestamp = timestamp;
    fifo.commit(duration);
    return d->data - base;
}

quint8 *bufferStart(RzTimeBlockFifo &fifo)
{
    // The first block after a reset of an empty queue starts the buffer.
    fifo.reset();
    TimeBlockDescriptor *d = fifo.allocate(0);
    quint8 *base = d->data;
    // Takes back the reserve made above, which was not committed, and leaves the queue at the
    // start of the buffer. It also arms the prefill for scenarios that set a threshold.
    fifo.reset();
    return base;
}

struct Scenario
{
    const char *name;
    std::function<void()> run;
};

} // namespace

TEST(RzTimeBlockFifo, EdgeCases)
{
    const Scenario scenarios[] = {
        {"threshold 0: first block visible without force",
         [] {
             RzTimeBlockFifo f(8, 1024);
             EXPECT_EQ(f.peek(), nullptr);
             quint8 *base = bufferStart(f);
             push(f, 16, 10, base);
             EXPECT_NE(f.peek(), nullptr);
         }},
        {"prefill of 6000 only after a reset",
         [] {
             RzTimeBlockFifo f(16, 16 * 64);
             f.setThreshold(6000);
             quint8 *base = bufferStart(f);
             for (int i = 1; i <= 6; ++i) {
                 // Looked at before block i goes in, so i - 1 blocks are queued: five hold 5120,
                 // below 6000, and the sixth brings 6144.
                 EXPECT_EQ(f.peek(), nullptr) << i;
                 push(f, 64, 1024, base);
                 // A forced peek ignores the prefill and sees the block that the plain one held
                 // back.
                 EXPECT_NE(f.peek(true), nullptr);
             }
             EXPECT_NE(f.peek(), nullptr);
             // Running empty by releasing does not arm the prefill again, so a single block is
             // visible afterwards; the reset below does arm it.
             while (f.release()) {}
             push(f, 64, 1024, base);
             EXPECT_NE(f.peek(), nullptr);
             f.reset();
             push(f, 64, 1024, base);
             EXPECT_EQ(f.peek(), nullptr);
         }},
        {"no byte room: empties and returns null, next starts at 0",
         [] {
             RzTimeBlockFifo f(8, 100);
             quint8 *base = bufferStart(f);
             EXPECT_EQ(push(f, 60, 1, base), 0);
             EXPECT_EQ(push(f, 30, 1, base), 60);
             // 90 of 100 bytes are taken. The refused reserve also resets the queue, so a producer
             // without room gives up what was waiting instead of blocking.
             EXPECT_EQ(push(f, 20, 1, base), -1);
             EXPECT_EQ(f.peek(true), nullptr);
             // Just 10 bytes lie behind offset 90, so the 20 wrap to the start, which the peek
             // above has freed.
             EXPECT_EQ(push(f, 20, 1, base), 0);
         }},
        {"8 descriptors hold 7 blocks",
         [] {
             RzTimeBlockFifo f(8, 1000);
             quint8 *base = bufferStart(f);
             for (int i = 0; i < 7; ++i)
                 EXPECT_GE(push(f, 10, 1, base), 0);
             EXPECT_EQ(f.commitCount(), 7);
             EXPECT_EQ(f.allocate(10), nullptr);
             EXPECT_EQ(f.peek(true), nullptr);
             EXPECT_GE(push(f, 10, 1, base), 0);
             // The refused eighth block reset the queue, and the commit count began again with it.
             EXPECT_EQ(f.commitCount(), 1);
         }},
        {"seek by 15 over 10,10,10,10 keeps the newest two; by 100 nothing",
         [] {
             RzTimeBlockFifo f(8, 1000);
             quint8 *base = bufferStart(f);
             for (int i = 0; i < 4; ++i)
                 push(f, 10, 10, base, i);
             // More than the 40 queued cannot be kept, so nothing is skipped.
             f.seek(100);
             EXPECT_EQ(f.queuedDuration(), 40);
             // Keeps the fewest newest blocks that cover 15: one gives 10, two give 20. The oldest
             // left is the third pushed, with timestamp 2.
             f.seek(15);
             EXPECT_EQ(f.queuedDuration(), 20);
             EXPECT_EQ(f.peek(true)->timestamp, 2);
         }},
        {"retime 1000/500/100 over four blocks of 100",
         [] {
             RzTimeBlockFifo f(8, 1000);
             quint8 *base = bufferStart(f);
             for (int i = 0; i < 4; ++i)
                 push(f, 10, 100, base, 7);
             // The stamps run back from 1000 by block length: the newest starts at 900, then 800
             // and 700. The oldest is not reached and keeps its 7.
             f.retime(1000, 500, 100);
             std::vector<qint64> stamps;
             quint64 g = 0;
             while (TimeBlockDescriptor *d = f.peek(true, &g)) {
                 stamps.push_back(d->timestamp);
                 f.release(g);
             }
             EXPECT_EQ(stamps, (std::vector<qint64>{7, 700, 800, 900}));
         }},
        {"queuedDuration subtracts what was consumed; lastPosition",
         [] {
             RzTimeBlockFifo f(8, 1000);
             EXPECT_EQ(f.lastPosition(), 0.0);
             quint8 *base = bufferStart(f);
             push(f, 10, 100, base, 5);
             push(f, 10, 100, base, 9);
             f.peek(true)->consumed = 30;
             // Two blocks of 100 less the 30 already used of the first. The position below is the
             // timestamp of the newest block, and 0.0 when there is none.
             EXPECT_EQ(f.queuedDuration(), 170);
             EXPECT_EQ(f.lastPosition(), 9.0);
         }},
        {"reserve, reset, commit publishes nothing; release after reset nothing",
         [] {
             RzTimeBlockFifo f(8, 1000);
             quint8 *base = bufferStart(f);
             push(f, 10, 1, base);
             quint64 g = 0;
             ASSERT_NE(f.peek(true, &g), nullptr);
             ASSERT_NE(f.allocate(10), nullptr);
             f.reset();
             // The reset has cancelled the reserve, so this commit has nothing to publish;
             // otherwise a block of the old generation would appear in the new one.
             f.commit(1);
             EXPECT_EQ(f.peek(true), nullptr);
             EXPECT_FALSE(f.release());
             EXPECT_EQ(f.releaseCount(), 0);
         }},
        {"stale release after a producer reset keeps the new block",
         [] {
             RzTimeBlockFifo f(8, 1000);
             quint8 *base = bufferStart(f);
             push(f, 10, 1, base, 1);
             quint64 g = 0;
             ASSERT_NE(f.peek(false, &g), nullptr);
             f.reset(); // as the producer does when it finds no room
             push(f, 10, 1, base, 2);
             // The number came from the block before the reset. Without that check the release
             // would take away the new block, which the consumer has not seen.
             EXPECT_FALSE(f.release(g));
             ASSERT_NE(f.peek(), nullptr);
             EXPECT_EQ(f.peek()->timestamp, 2);
         }},
        {"reserve zeroes the queue's fields, keeps the owner's",
         [] {
             RzTimeBlockFifo f(8, 100);
             f.allocate(8);
             f.commit(5);
             TimeBlockDescriptor *second = f.allocate(8);
             // The position is the sum of the durations committed before it, here the 5 of the
             // first block.
             EXPECT_EQ(second->position, 5);
             second->timestamp = 3; second->consumed = 4; second->channels = 2;
             second->flags = 9; second->frames = 11; second->duration = 6;
             f.reset(); // the reserve was never committed: reserved again
             TimeBlockDescriptor *d = f.allocate(8);
             // The same slot is handed out again with the old values still in it, which is what
             // makes the following zeros worth checking. The last two fields, flags and frames,
             // are left for the owner to set.
             ASSERT_EQ(d, second);
             EXPECT_EQ(d->timestamp, 0);
             EXPECT_EQ(d->consumed, 0);
             EXPECT_EQ(d->channels, 0u);
             EXPECT_EQ(d->duration, 0);
             EXPECT_EQ(d->position, 0);
             EXPECT_EQ(d->flags, 9u);
             EXPECT_EQ(d->frames, 11u);
         }},
        {"a reset keeps the bytes of blocks the consumer has not let go",
         [] {
             RzTimeBlockFifo f(8, 100);
             quint8 *base = bufferStart(f);
             EXPECT_EQ(push(f, 60, 1, base), 0);
             quint64 g = 0;
             ASSERT_NE(f.peek(true, &g), nullptr); // the consumer reads [0, 60)
             f.reset();
             EXPECT_EQ(push(f, 60, 1, base), -1) << "would overwrite the block being read";
             // The consumer holds [0, 60), so the 40 bytes behind it are what the producer may
             // use, reset or not.
             EXPECT_EQ(push(f, 40, 1, base), 60);
             EXPECT_FALSE(f.release(g));
             TimeBlockDescriptor *d = f.peek(true, &g); // drops the old generation
             ASSERT_NE(d, nullptr);
             EXPECT_EQ(d->data - base, 60);
             // That peek let go of the old 60 bytes, so the new block's 40 remain.
             EXPECT_EQ(f.bytesInUse(), 40);
         }},
    };
    for (const Scenario &s : scenarios) {
        SCOPED_TRACE(s.name);
        s.run();
    }
}

// Each op reserves (bytes > 0) and commits, releases the oldest (0), or
// peeks as the consumer (-1);
// `offset` is the expected placement, -1 for a refused reserve.
TEST(RzTimeBlockFifo, WrapPlacementNeverOverlapsQueuedBytes)
{
    struct Op { qint64 bytes; qint64 offset; };
    struct Row { const char *name; std::vector<Op> ops; qint64 inUse; };
    // A block lies in one piece. In the second row 20 bytes are left at the end, too few for 30,
    // so it goes to 0 and the skipped 20 count: 40 + 20 + 30 = 90. In the third row the last 10
    // cannot take 20; both tries are refused until the consumer peeks, and the next block follows
    // on at 30.
    const Row rows[] = {
        {"fits before the end", {{40, 0}, {40, 40}, {20, 80}}, 100},
        {"does not fit: starts at 0", {{40, 0}, {40, 40}, {0, 0}, {30, 0}}, 90},
        {"skipped tail counts as in use",
         {{40, 0}, {40, 40}, {0, 0}, {30, 0}, {20, -1}, {20, -1}, {-1, 0}, {20, 30}}, 20},
        {"tail freed with its block", {{40, 0}, {40, 40}, {0, 0}, {30, 0}, {0, 0}, {0, 0}, {60, 30}}, 60},
        {"exact fit at the end", {{50, 0}, {50, 50}, {0, 0}, {50, 0}}, 100},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        RzTimeBlockFifo f(8, 100);
        quint8 *base = bufferStart(f);
        for (size_t i = 0; i < row.ops.size(); ++i) {
            const Op &op = row.ops[i];
            if (op.bytes == 0)
                EXPECT_TRUE(f.release()) << i;
            else if (op.bytes < 0)
                EXPECT_EQ(f.peek(true), nullptr) << i; // drops what a reset left
            else
                EXPECT_EQ(push(f, op.bytes, 1, base), op.offset) << i;
        }
        EXPECT_EQ(f.bytesInUse(), row.inUse);
        EXPECT_LE(f.fillFraction(), 1.0);
    }
}

TEST(RzTimeBlockFifo, SeekCountsSkippedBlocksAsReleased)
{
    struct Row { qint64 seek; qint64 queued; qint64 released; qint64 readPosition; qint64 inUse; };
    // Blocks of 10 bytes and duration 10, so bytes in use equal the duration queued. A seek by 25
    // keeps three blocks, releases one and moves the read position to 10; by 100 it changes
    // nothing.
    const Row rows[] = {
        {15, 20, 2, 20, 20},
        {25, 30, 1, 10, 30},
        {5, 10, 3, 30, 10},
        {100, 40, 0, 0, 40},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.seek);
        RzTimeBlockFifo f(8, 1000);
        quint8 *base = bufferStart(f);
        for (int i = 0; i < 4; ++i)
            push(f, 10, 10, base);
        f.seek(r.seek);
        EXPECT_EQ(f.queuedDuration(), r.queued);
        EXPECT_EQ(f.releaseCount(), r.released);
        EXPECT_EQ(f.readPosition(), r.readPosition);
        EXPECT_EQ(f.bytesInUse(), r.inUse);
    }
}

TEST(RzTimeBlockFifo, TakeLatestEmptiesAndReturnsNewest)
{
    RzTimeBlockFifo f(8, 1000);
    EXPECT_EQ(f.takeLatest(), nullptr);
    quint8 *base = bufferStart(f);
    push(f, 10, 1, base, 1);
    push(f, 10, 1, base, 2);
    // The older block is skipped and the newest is counted as released too, so its bytes are open
    // to the producer: it has to be used before more is pushed.
    TimeBlockDescriptor *d = f.takeLatest();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->timestamp, 2);
    EXPECT_EQ(f.peek(true), nullptr);
    EXPECT_EQ(f.bytesInUse(), 0);
    EXPECT_EQ(f.readPosition(), f.writePosition());
}

// A producer that resets now and then (by choice and when it finds no room)
// against a consumer holding peeked blocks: within each generation the
// consumer releases exactly the blocks committed in it, in order, from the
// first one on, and never one twice.
namespace {

// One side's count of steps, on which the other side waits when it cannot go
// on: it sleeps until the count moves rather than spinning, so that on a
// loaded machine the scheduler wakes it when there is something to do.
struct Progress
{
    std::mutex mutex;
    std::condition_variable moved;
    std::atomic<quint64> count{0};

    // The count moves under the mutex, so a waiter cannot test its condition, miss the step and
    // then sleep through the notification.
    void advance()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            count.fetch_add(1);
        }
        moved.notify_all();
    }
    // The condition is tested again at each advance(). One that looks at something else, such as
    // the fill level or a flag, therefore needs an advance() after that thing changes.
    template <typename Until>
    void waitUntil(Until until)
    {
        std::unique_lock<std::mutex> lock(mutex);
        moved.wait(lock, until);
    }
};

} // namespace

TEST(RzTimeBlockFifo, ProducerResetsAgainstPeekingConsumer)
{
    constexpr qint64 Blocks = 200000;
    // Blocks of 32 bytes in 512: the bytes would hold 16, but 16 descriptors hold 15, so the
    // descriptors run out first.
    RzTimeBlockFifo fifo(16, 16 * 32);
    // Filled by the producer alone and read after both threads were joined, so it needs no lock;
    // the same goes for the consumer's list.
    std::map<quint64, qint64> firstSeqOfGeneration; // producer's record
    std::vector<std::pair<qint64, quint64>> released; // consumer's record
    released.reserve(size_t(Blocks));
    std::atomic<bool> done{false};

    std::atomic<bool> consuming{false};
    Progress produced; // blocks committed, and the end
    Progress consumed; // peeks, and the consumer's start and end

    std::thread producer([&] {
        consumed.waitUntil([&] { return consuming.load(); });
        qint64 seq = 0;
        for (qint64 i = 0; i < Blocks; ++i) {
            // Counts attempts, while `seq` counts committed blocks. A refused reserve uses up no
            // number, so a gap in the numbers can only mean a lost block.
            if (i % 997 == 0)
                fifo.reset();
            // Mostly paced like a real producer; every 64th block runs into
            // a full queue if the consumer lags.
            if (i % 64 != 0)
                consumed.waitUntil([&] { return !(fifo.fillFraction() > 0.5) || !consuming.load(); });
            // Read before the reserve: a consumer step that falls between the refusal and the wait
            // then already differs from it, and the wait ends at once.
            const quint64 seen = consumed.count.load();
            TimeBlockDescriptor *d = fifo.allocate(32);
            if (!d) {
                // The room comes with the consumer.
                consumed.waitUntil([&] { return consumed.count.load() != seen || !consuming.load(); });
                continue;
            }
            std::memcpy(d->data, &seq, sizeof seq);
            d->frames = quint64(seq);
            // Resets come from this thread alone, so the generation cannot change between the
            // reserve and the commit.
            const quint64 g = fifo.generation();
            // emplace leaves an existing entry alone, so the first number of each generation is
            // the one that stays.
            firstSeqOfGeneration.emplace(g, seq);
            fifo.commit(1);
            produced.advance();
            ++seq;
        }
        done.store(true);
        produced.advance();
    });
    std::thread consumer([&] {
        consuming.store(true);
        consumed.advance();
        for (;;) {
            // Read before the peek. If the end was already announced and the peek still finds
            // nothing, no block can follow; read afterwards, it could hide one committed in
            // between.
            const bool finished = done.load();
            const quint64 seen = produced.count.load();
            quint64 g = 0;
            TimeBlockDescriptor *d = fifo.peek(false, &g);
            if (!d) {
                if (finished)
                    break;
                // The peek gave back the bytes of the block read before.
                consumed.advance();
                produced.waitUntil([&] { return produced.count.load() != seen; });
                continue;
            }
            // The block stays the consumer's while it reads it, through any
            // reset: the bytes do not change under it.
            qint64 seq = 0;
            std::memcpy(&seq, d->data, sizeof seq);
            const quint64 frames = d->frames;
            // Gives the producer time to run on and keeps the compiler from reusing the first
            // copy, so the second one reads the bytes afresh.
            for (int spin = 0; spin < 200; ++spin)
                std::atomic_signal_fence(std::memory_order_seq_cst);
            qint64 again = 0;
            std::memcpy(&again, d->data, sizeof again);
            if (again != seq || frames != quint64(seq) || d->frames != frames) {
                ADD_FAILURE() << "block " << seq << " changed while peeked";
                // The producer's waits also end on this flag, so after a failure it runs through
                // to its end and can be joined.
                consuming.store(false);
                consumed.advance();
                break;
            }
            // False when a reset came since the peek; such a block is left out of the record, as
            // the queue did not count it as released.
            if (fifo.release(g))
                released.emplace_back(seq, g);
            consumed.advance();
        }
    });
    producer.join();
    consumer.join();

    ASSERT_FALSE(released.empty());
    for (size_t i = 0; i < released.size(); ++i) {
        const auto [seq, g] = released[i];
        if (i > 0) {
            EXPECT_GT(seq, released[i - 1].first) << "released twice or out of order";
        }
        // At a change of generation the block must be the first one committed in it, and after
        // that the numbers rise by one. The tail of a generation may be missing, since a reset
        // drops what is still queued.
        if (i == 0 || released[i - 1].second != g) {
            ASSERT_TRUE(firstSeqOfGeneration.count(g));
            EXPECT_EQ(seq, firstSeqOfGeneration[g]) << "lost the head of generation " << g;
        } else {
            EXPECT_EQ(seq, released[i - 1].first + 1) << "lost a block in generation " << g;
        }
        if (HasFailure())
            break;
    }
}
