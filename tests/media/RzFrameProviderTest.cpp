/*
 * Checks how a frame provider passes pictures and I420 frames to its receivers, and how it tells
 * them that they are off its list. The first test runs a table of step functions on a fresh
 * provider and two receivers that write to one shared log, then compares the log, the receiver
 * count and the announced pointers. The others cover destruction, what a callback sees of the
 * announced pointer, and a removal that meets a notification running on another thread. Receivers
 * outlive the provider in each test, because its destructor still calls those left on the list.
 */
#include "media/I420Frame.h"
#include "media/RzFrameProvider.h"
#include "media/RzFrameReceiver.h"

#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every call of every receiver, in order, as "name:event".
struct Log
{
    // Both receivers append here, so the order between them is checked too. There is no lock, so
    // only tests that stay on one thread use it.
    std::vector<std::string> entries;
};

class TestProvider : public RzFrameProvider
{
public:
    // A member, so its address stays the same and tests can compare pointers. The constructor
    // leaves the pixels uninitialised, and no test reads them.
    QImage picture{4, 4, QImage::Format_RGB888};
    QImage *currentFrame() override { return &picture; }
    void announce(QImage *p) { notifyFrame(p); }
    void announceI420(I420Frame *f) { notifyI420Frame(f); }
    using RzFrameProvider::announcedI420Frame;
    using RzFrameProvider::announcedPicture;
    ~TestProvider() override = default;
};

class RecordingReceiver : public RzFrameReceiver
{
public:
    RecordingReceiver(const std::string &name, Log &log) : m_name(name), m_log(log) {}
    void newFrame(QImage *picture) override
    {
        // Null gets its own event name, so the log shows both that the call came and what it
        // carried.
        m_log.entries.push_back(m_name + (picture ? ":frame" : ":null"));
    }
    void newI420Frame(I420Frame *) override { m_log.entries.push_back(m_name + ":i420"); }
    void providerRemoved(RzFrameProvider *) override { m_log.entries.push_back(m_name + ":removed"); }

private:
    std::string m_name;
    Log &m_log;
};

using Steps = void (*)(TestProvider &, RecordingReceiver &, RecordingReceiver &);

struct Case
{
    const char *what;
    // A plain function pointer, so the lambdas cannot capture and must work on their arguments
    // alone.
    Steps steps;
    std::vector<std::string> expected;
    int remaining;
};

} // namespace

TEST(RzFrameProvider, NotificationAndRemovalCases)
{
    QImage other(2, 2, QImage::Format_RGB888);
    const Case cases[] = {
        {"a receiver listed twice is told twice; one removal drops both and is told once",
         [](TestProvider &p, RecordingReceiver &a, RecordingReceiver &) {
             p.addReceiver(&a);
             p.addReceiver(&a);
             p.announce(&p.picture);
             p.removeReceiver(&a);
             p.announce(&p.picture);
         },
         {"a:frame", "a:frame", "a:removed"},
         0},
        {"removing a receiver that is not listed still tells it and keeps the list",
         [](TestProvider &p, RecordingReceiver &a, RecordingReceiver &b) {
             p.addReceiver(&a);
             p.removeReceiver(&b);
             p.announce(&p.picture);
         },
         {"b:removed", "a:frame"},
         1},
        {"removing all tells each in list order once and empties the list",
         [](TestProvider &p, RecordingReceiver &a, RecordingReceiver &b) {
             p.addReceiver(&b);
             p.addReceiver(&a);
             // With b listed around a, the expected log shows that a duplicate is told once, at
             // the place of its first entry.
             p.addReceiver(&b);
             p.removeAllReceivers();
             p.announce(&p.picture);
         },
         {"b:removed", "a:removed"},
         0},
        {"a null picture is a valid notification; planar frames go to newI420Frame",
         [](TestProvider &p, RecordingReceiver &a, RecordingReceiver &b) {
             p.addReceiver(&a);
             p.addReceiver(&b);
             p.announce(nullptr);
             I420Frame frame;
             p.announceI420(&frame);
         },
         {"a:null", "b:null", "a:i420", "b:i420"},
         2},
        {"a notification without receivers does nothing",
         [](TestProvider &p, RecordingReceiver &, RecordingReceiver &) { p.announce(&p.picture); },
         {},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Log log;
        RecordingReceiver a("a", log), b("b", log);
        TestProvider provider;
        c.steps(provider, a, b);
        EXPECT_EQ(log.entries, c.expected);
        EXPECT_EQ(provider.receiverCount(), c.remaining);
        EXPECT_EQ(provider.announcedPicture(), nullptr);
        EXPECT_EQ(provider.announcedI420Frame(), nullptr);
        // Runs after the checks, so the removal events it adds to the log do not disturb them.
        provider.removeAllReceivers();
    }
}

TEST(RzFrameProvider, DestroyingTellsEveryReceiverInListOrder)
{
    Log log;
    RecordingReceiver a("a", log), b("b", log);
    {
        TestProvider provider;
        provider.addReceiver(&b);
        provider.addReceiver(&a);
    }
    EXPECT_EQ(log.entries, (std::vector<std::string>{"b:removed", "a:removed"}));
}

TEST(RzFrameProvider, AnnouncedPointerIsSetOnlyDuringTheNotification)
{
    struct Peek : RzFrameReceiver
    {
        TestProvider *provider = nullptr;
        QImage *seen = nullptr;
        void newFrame(QImage *) override { seen = provider->announcedPicture(); }
    } peek;
    TestProvider provider;
    peek.provider = &provider;
    provider.addReceiver(&peek);
    provider.announce(&provider.picture);
    EXPECT_EQ(peek.seen, &provider.picture);
    EXPECT_EQ(provider.announcedPicture(), nullptr);
    provider.removeReceiver(&peek);
}

TEST(RzFrameProvider, RemoveReceiverWaitsForARunningNotification)
{
    struct Slow : RzFrameReceiver
    {
        // Atomic because the test thread and the notifier share these flags.
        std::atomic<bool> inside{false};
        std::atomic<bool> release{false};
        std::atomic<bool> finished{false};
        void newFrame(QImage *) override
        {
            inside = true;
            while (!release)
                std::this_thread::yield();
            finished = true;
        }
    } slow;
    TestProvider provider;
    provider.addReceiver(&slow);
    std::thread notifier([&] { provider.announce(&provider.picture); });
    // Once the callback is known to be running, the removal is certain to start during a
    // notification and not before it.
    while (!slow.inside)
        std::this_thread::yield();

    std::atomic<bool> removed{false};
    std::thread remover([&] {
        provider.removeReceiver(&slow);
        removed = true;
    });
    // The removal cannot return while the notification runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(removed.load());
    slow.release = true;
    // The remover is joined before the notifier on purpose: a returned removal must by itself mean
    // that the callback has ended. Joining the notifier first would make finished true in any
    // case.
    remover.join();
    EXPECT_TRUE(slow.finished.load());
    EXPECT_EQ(provider.receiverCount(), 0);
    notifier.join();
}
