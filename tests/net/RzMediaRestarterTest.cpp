#include "net/RzMediaRestarter.h"
#include "tests/common/EventGuard.h"

#include <QDeadlineTimer>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Work that records each pass's kinds; while held, a pass waits (at most
// 5 s) inside the work until released.
struct RecordedWork
{
    void operator()(int kinds)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            passes.push_back(kinds);
        }
        if (held.load()) {
            entered.release();
            release.tryAcquire(1, 5000);
        }
    }
    std::vector<int> taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return passes;
    }

    std::mutex mutex;
    std::vector<int> passes;
    std::atomic<bool> held{false};
    QSemaphore entered;
    QSemaphore release;
};

} // namespace

// Requests made while a pass runs merge into exactly one more pass, whatever
// their number and mix; the counts say what ran and what merged.
TEST(RzMediaRestarter, RequestsWhileAPassRunsMergeIntoExactlyOneMore)
{
    RecordedWork work;
    RzMediaRestarter restarter([&work](int kinds) { work(kinds); });
    work.held.store(true);
    EXPECT_TRUE(restarter.request(RzMediaRestarter::Audio));
    ASSERT_TRUE(work.entered.tryAcquire(1, rig::kEventGuardMs));
    work.held.store(false);
    EXPECT_TRUE(restarter.request(RzMediaRestarter::Video));
    for (int i = 0; i < 100; ++i) {
        EXPECT_FALSE(restarter.request(RzMediaRestarter::Video));
        restarter.request(RzMediaRestarter::Audio);
    }
    EXPECT_FALSE(restarter.request(0)) << "a request of no kind";
    work.release.release();
    ASSERT_TRUE(restarter.waitUntilIdle(rig::kEventGuardMs));
    EXPECT_EQ(work.taken(), (std::vector<int>{RzMediaRestarter::Audio,
                                              RzMediaRestarter::Audio | RzMediaRestarter::Video}));
    EXPECT_EQ(restarter.runs(RzMediaRestarter::Audio), 2);
    EXPECT_EQ(restarter.runs(RzMediaRestarter::Video), 1);
    EXPECT_EQ(restarter.merged(RzMediaRestarter::Video), 100);
    EXPECT_EQ(restarter.merged(RzMediaRestarter::Audio), 99);

    // Idle again: the next request runs on its own.
    restarter.request(RzMediaRestarter::MediaStart | RzMediaRestarter::AudioBitrate);
    ASSERT_TRUE(restarter.waitUntilIdle(rig::kEventGuardMs));
    EXPECT_EQ(work.taken().back(), RzMediaRestarter::MediaStart | RzMediaRestarter::AudioBitrate);
}

// Stopping lets the running pass end, drops what waits and runs nothing more.
TEST(RzMediaRestarter, StopLetsTheRunningPassEndAndDropsWhatWaits)
{
    RecordedWork work;
    RzMediaRestarter restarter([&work](int kinds) { work(kinds); });
    work.held.store(true);
    restarter.request(RzMediaRestarter::Video);
    ASSERT_TRUE(work.entered.tryAcquire(1, rig::kEventGuardMs));
    restarter.request(RzMediaRestarter::Audio);
    std::thread stopper([&restarter] { restarter.stop(); });
    // The stop has begun once the run flag is down; the pass then ends.
    QDeadlineTimer deadline(rig::kEventGuardMs);
    while (restarter.shouldRun() && !deadline.hasExpired())
        QThread::yieldCurrentThread();
    work.release.release();
    stopper.join();
    EXPECT_TRUE(restarter.isFinished());
    EXPECT_TRUE(restarter.waitUntilIdle(0));
    // Requests after the stop are dropped: nothing runs, nothing waits.
    EXPECT_FALSE(restarter.request(RzMediaRestarter::Audio));
    EXPECT_TRUE(restarter.waitUntilIdle(0));
    EXPECT_EQ(work.taken(), std::vector<int>{RzMediaRestarter::Video});
}
