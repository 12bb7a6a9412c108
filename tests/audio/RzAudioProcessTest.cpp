/*
 * Tests how processing nodes pull audio from their sources, and how locks, connections and
 * teardown behave while passes run. A test opens a cycle with nextCycle() and calls process() on a
 * consumer, which runs its sources and mixes their buffers; a node that has already run in that
 * cycle answers with its earlier result. The threaded tests play the audio thread themselves and
 * join it before reading plain, non-atomic results. Tests of the lock's time limit move the clock
 * by hand through FakeClock, while waitFor() measures real time.
 */
#include "audio/RzAudioProcess.h"
#include "GraphFixture.h"
#include "audio/RzAudioPort.h"
#include "tests/common/FakeClock.h"

#include <QDomDocument>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using ProcessFixture = GraphFixture;

// Spins (yielding) until the condition holds or `ms` (five seconds) pass.
template <class Condition> bool waitFor(Condition condition, int ms = 5000)
{
    // Reads the standard clock directly, so a FakeClock that stands still does not stop this
    // timeout and a hanging condition still ends in a failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace

TEST_F(ProcessFixture, SharedSourceRunsOncePerCycle)
{
    // The source's value is multiplied by the channel number counted from one, so 3.0 becomes 6.0
    // on channel 1. Both consumers pull the source, yet its pass count stays at 1 until
    // nextCycle() opens another cycle.
    TestSource source(kBusTypeStereo, 3.0f);
    RzAudioProcess a, b;
    a.connectSource(&source);
    b.connectSource(&source);

    system->nextCycle();
    EXPECT_TRUE(a.process());
    EXPECT_TRUE(b.process());
    EXPECT_EQ(source.passes, 1);
    EXPECT_EQ(firstSample(&b, 1), 6.0f);
    EXPECT_TRUE(a.process()) << "a second request in the cycle answers the first pass's result";

    system->nextCycle();
    b.process();
    EXPECT_EQ(source.passes, 2);
}

TEST_F(ProcessFixture, FirstSignalCopiesLaterOnesAddAcrossLayouts)
{
    struct Src
    {
        uint32_t type;
        // Channel c carries value * (c + 1), which lets the expected sums tell the channels apart.
        float value;
        bool signal;
    };
    struct Row
    {
        const char *what;
        uint32_t consumerType;
        std::vector<Src> sources;
        bool answer;
        std::vector<float> expected; // first sample of each consumer channel
    };
    // In the first row the silent source adds nothing: 2 + 4 = 6 on the left, 4 + 8 = 12 on the
    // right. In the third, mono 1 goes to both sides and meets 2 and 4, giving 3 and 5. The last
    // row folds eight channels without scaling: 1 + 3 + 5 + 7 = 16 on the left and 2 + 4 + 6 + 8 =
    // 20 on the right.
    const Row rows[] = {
        {"silent first source is skipped",
         kBusTypeStereo,
         {{kBusTypeStereo, 1, false}, {kBusTypeStereo, 2, true}, {kBusTypeStereo, 4, true}},
         true,
         {6, 12}},
        {"no signal leaves the block silent",
         kBusTypeStereo,
         {{kBusTypeStereo, 1, false}, {kBusTypeStereo, 2, false}},
         false,
         {0, 0}},
        {"mono copied to both sides, stereo added",
         kBusTypeStereo,
         {{kBusTypeMono, 1, true}, {kBusTypeStereo, 2, true}},
         true,
         {3, 5}},
        {"7.1 folded: even channels left, odd right",
         kBusTypeStereo,
         {{kBusType71, 1, true}},
         true,
         {16, 20}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        RzAudioProcess consumer;
        consumer.setBusType(row.consumerType);
        // Held by pointer so that the addresses given to the consumer stay valid when the vector
        // grows.
        std::vector<std::unique_ptr<TestSource>> sources;
        for (const Src &s : row.sources) {
            sources.push_back(std::make_unique<TestSource>(s.type, s.value, s.signal));
            consumer.connectSource(sources.back().get());
        }
        // Connecting widens to the widest source; the table wants the
        // consumer's own layout.
        consumer.setBusType(row.consumerType);
        // Stale content shows whether the first signal really overwrites the block: adding to it
        // would give 99 + 2 + 4 = 105 in the first row, not 6. The row without a signal must
        // likewise end at 0, so the block has to be cleared.
        std::fill(consumer.channel(0), consumer.channel(0) + consumer.bufferSize(), 99.0f);
        system->nextCycle();
        EXPECT_EQ(consumer.process(), row.answer);
        for (size_t c = 0; c < row.expected.size(); ++c)
            EXPECT_EQ(firstSample(&consumer, int64_t(c)), row.expected[c]) << "channel " << c;
    }
}

TEST_F(ProcessFixture, LockedSourceIsLeftOutUntilUnlocked)
{
    TestSource quiet(kBusTypeStereo, 1.0f), locked(kBusTypeStereo, 10.0f);
    RzAudioProcess consumer;
    consumer.connectSource(&quiet);
    consumer.connectSource(&locked);

    // The locked source refuses its own pass, and the consumer still mixes the remaining one, so
    // channel 0 holds 1 and not 11.
    EXPECT_TRUE(locked.lock());
    system->nextCycle();
    EXPECT_FALSE(locked.process());
    consumer.process();
    EXPECT_EQ(firstSample(&consumer, 0), 1.0f);
    EXPECT_EQ(locked.passes, 0);

    locked.unlock();
    // A new cycle is needed because the consumer has already run in the previous one. With both
    // sources back, channel 0 is 1 + 10 = 11.
    system->nextCycle();
    consumer.process();
    EXPECT_EQ(firstSample(&consumer, 0), 11.0f);
    EXPECT_EQ(locked.passes, 1);
}

// A pass that holds until the test lets it go.
class HeldSource : public TestSource
{
public:
    HeldSource() : TestSource(kBusTypeStereo) {}
    std::atomic<bool> release{false};
    // Has to be set before process() runs, since the pass reads through it without a null check.
    std::atomic<bool> *lockReturned = nullptr;
    // Starts as true so that a pass that never reaches its end fails the test that expects false.
    // The audio thread writes it without synchronisation, so it may be read only after that thread
    // is joined.
    bool lockReturnedBeforeEnd = true;

    bool process() override // audio thread
    {
        // A refused pass must return here without calling endProcess(), which belongs to a pass
        // that was begun.
        if (!beginProcess())
            return hasSignal();
        while (!release.load())
            std::this_thread::yield();
        // Read while the pass is still open. After endProcess() a waiting lock may return at any
        // moment, and the flag would no longer tell which came first.
        lockReturnedBeforeEnd = lockReturned->load();
        return endProcess(true);
    }
};

TEST_F(ProcessFixture, LockWaitsForARunningPassOnAnotherThread)
{
    FakeClock clock; // stands: the lock never gives up on the pass
    HeldSource source;
    std::atomic<bool> lockReturned{false};
    source.lockReturned = &lockReturned;
    system->nextCycle();
    std::thread audio([&] { source.process(); });
    // The locker may start only once the pass is running; otherwise the lock could be taken with
    // nothing to wait for.
    ASSERT_TRUE(waitFor([&] { return source.isProcessing(); }));

    bool waited = false;
    std::thread locker([&] {
        waited = source.lock();
        lockReturned.store(true);
    });
    // The count rises before lock() returns, which is how the test knows that the other thread has
    // arrived and is waiting.
    ASSERT_TRUE(waitFor([&] { return source.lockCount() == 1; }));
    EXPECT_TRUE(source.lock()) << "a second lock does not wait";
    EXPECT_FALSE(lockReturned.load());
    // The flag is checked before this line because the pass, once let go, ends and allows the
    // waiting lock to return.
    source.release.store(true);
    audio.join();
    locker.join();
    EXPECT_FALSE(source.lockReturnedBeforeEnd);
    EXPECT_TRUE(waited);

    system->nextCycle();
    EXPECT_FALSE(source.process()) << "no pass while locked";
    // One unlock for each of the two locks taken, by the locker thread and by this one.
    source.unlock();
    source.unlock();
}

// A pass that runs on: the lock waits 500 ms of the clock, no more, and then
// goes ahead regardless.
TEST_F(ProcessFixture, LockGivesUpOnAPassAfter500Ms)
{
    FakeClock clock;
    HeldSource source;
    std::atomic<bool> lockReturned{false};
    source.lockReturned = &lockReturned;
    system->nextCycle();
    std::thread audio([&] { source.process(); });
    ASSERT_TRUE(waitFor([&] { return source.isProcessing(); }));

    // Starts as true so that the false expected below can only have come from lock().
    bool waited = true;
    std::thread locker([&] {
        waited = source.lock();
        lockReturned.store(true);
    });
    ASSERT_TRUE(waitFor([&] { return source.lockCount() == 1; }));
    // Not after 500 ms of the clock, however long they take.
    clock.advance(500);
    // The fake clock now stands at exactly 500 ms, which is not yet past the limit. The 50 ms here
    // are real time, given to the locker thread to show itself if it returned too early.
    EXPECT_FALSE(waitFor([&] { return lockReturned.load(); }, 50)) << "the lock gave up within 500 ms";
    // Brings the clock to 1500 ms in total, well past the limit, while the pass is still held
    // open.
    clock.advance(1000);
    EXPECT_TRUE(waitFor([&] { return lockReturned.load(); })) << "the lock still waits";
    locker.join();
    EXPECT_FALSE(waited) << "the lock says it waited out the pass";
    // A false result from lock() means that the pass may still be using the node, although the
    // lock itself is counted and needs its unlock.
    EXPECT_TRUE(source.isProcessing());
    source.release.store(true);
    audio.join();
    EXPECT_TRUE(source.lockReturnedBeforeEnd);
    source.unlock();
}

TEST_F(ProcessFixture, PassAndLockNeverOverlap)
{
    // The audio thread runs passes while the main thread locks, changes the
    // source list and unlocks; no change may happen inside a pass. The clock
    // stands, so no lock gives up on a pass that a busy machine holds up.
    FakeClock clock;
    TestSource a(kBusTypeStereo), b(kBusTypeStereo);
    RzAudioProcess consumer;
    // Both sources are stereo too, so connecting them calls for no wider layout while passes run.
    consumer.setBusType(kBusTypeStereo);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        while (!stop.load()) {
            system->nextCycle();
            consumer.process();
        }
    });
    // Each turn connects one source before it drops the other, so the list is never empty after
    // the first connect. The last turn, i = 299, connects a and drops b, which leaves the single
    // source checked at the end.
    for (int i = 0; i < 300; ++i) {
        consumer.connectSource(i % 2 ? &a : &b);
        consumer.disconnectSource(i % 2 ? &b : &a);
    }
    stop.store(true);
    audio.join();
    EXPECT_EQ(consumer.sourceCount(), 1);
}

TEST_F(ProcessFixture, ConnectDisconnectAndWidening)
{
    TestSource stereo(kBusTypeStereo), seven(kBusType71);
    RzAudioProcess consumer;
    consumer.setBusType(kBusTypeMono);
    int added = 0, removed = 0;
    QObject::connect(&consumer, &RzAudioProcess::sourceAddedSignal,
                     [&](RzAudioProcess *c, RzAudioProcess *s) {
                         EXPECT_EQ(c, &consumer);
                         EXPECT_EQ(s, &stereo);
                         ++added;
                     });
    QObject::connect(&consumer, &RzAudioProcess::sourceRemovedSignal,
                     [&](RzAudioProcess *, RzAudioProcess *) { ++removed; });

    EXPECT_TRUE(consumer.connectSource(&stereo));
    EXPECT_FALSE(consumer.connectSource(&stereo));
    EXPECT_FALSE(consumer.connectSource(nullptr));
    // The refused connection has no side effects: the layout stays stereo although the source is
    // 7.1, and neither the source count nor the signal count moves.
    EXPECT_FALSE(consumer.connectSource(&seven, false, 1)) << "no second port";
    EXPECT_EQ(consumer.sourceCount(), 1);
    EXPECT_EQ(added, 1);
    EXPECT_EQ(consumer.busType(), uint32_t(kBusTypeStereo)) << "widened to the source";

    EXPECT_TRUE(consumer.disconnectSource(&stereo, -1));
    EXPECT_FALSE(consumer.disconnectSource(&stereo, -1));
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(consumer.busType(), uint32_t(kBusTypeStereo)) << "never narrows";

    RzAudioProcess adopter;
    adopter.setBusType(kBusType71);
    // With the second argument set, the consumer takes the source's layout even when it is
    // narrower, here going from 7.1 down to stereo.
    adopter.connectSource(&stereo, true);
    EXPECT_EQ(adopter.busType(), uint32_t(kBusTypeStereo)) << "adopting takes the source's layout";

    // Widening runs upstream first.
    RzAudioProcess middle, top;
    middle.connectSource(&seven);
    top.connectSource(&middle);
    // The top node has no direct link to the 7.1 source; it gets its eight channels through the
    // middle one.
    EXPECT_EQ(top.channelCount(), 8);
}

TEST_F(ProcessFixture, TeardownDetachesEverywhere)
{
    RzAudioProcess consumer;
    auto *source = new TestSource(kBusTypeStereo);
    auto *upstream = new TestSource(kBusTypeStereo);
    consumer.connectSource(source);
    source->connectSource(upstream);
    EXPECT_TRUE(system->processes().contains(source));

    // Teardown detaches the node from its consumer and from the system's list while the object
    // itself still exists. It leaves the node locked once for good, which is why the process()
    // call below is refused although the buffer is gone.
    source->teardown();
    EXPECT_TRUE(source->isTornDown());
    EXPECT_EQ(source->buffer(), nullptr);
    EXPECT_EQ(source->lockCount(), 1);
    EXPECT_FALSE(consumer.isSource(source));
    EXPECT_FALSE(system->processes().contains(source));
    EXPECT_FALSE(source->process());
    source->teardown(); // a second teardown does nothing
    delete source;

    delete upstream;
    // The consumer has lost its only source, so a fresh cycle must yield no signal and must not
    // reach the deleted nodes.
    system->nextCycle();
    EXPECT_FALSE(consumer.process());
}

TEST_F(ProcessFixture, PropertiesRoundTrip)
{
    RzAudioProcess written;
    written.setID(7);
    written.setX(-3);
    written.setY(12);
    written.setBusType(kBusType51);
    const QDomDocument doc = written.createDocument("Doc");

    RzAudioProcess read;
    // The reader takes the properties from the document's root node element, not from the document
    // itself.
    ASSERT_TRUE(read.readXml(RzNode::rootNodeElement(doc), nullptr));
    EXPECT_EQ(read.iD(), 7);
    EXPECT_EQ(read.x(), -3);
    EXPECT_EQ(read.y(), 12);
    EXPECT_EQ(read.busType(), uint32_t(kBusType51));

    struct Row
    {
        const char *attributes;
        uint32_t busType;
    };
    const Row rows[] = {
        {"", kBusTypeStereo},               // missing: current layout kept
        {"busType=\"99\"", kBusTypeStereo}, // unknown: kept
        {"busType=\"-1\"", kBusTypeStereo}, // negative: kept
        {"busType=\"1\" x=\"5\"", kBusTypeMono},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.attributes);
        QDomDocument d;
        ASSERT_TRUE(
            d.setContent(QString("<RzAudioProcess><properties %1/></RzAudioProcess>").arg(row.attributes)));
        RzAudioProcess p;
        // Stereo is the layout to be kept, so a missing or unusable attribute must leave it as it
        // is, while the last row shows that a valid value does replace it.
        p.setBusType(kBusTypeStereo);
        p.setX(9);
        ASSERT_TRUE(p.readXml(d.documentElement(), nullptr));
        EXPECT_EQ(p.busType(), row.busType);
        EXPECT_EQ(p.iD(), 0);
    }
}

TEST(RzAudioProcessAlone, WithoutAudioSystem)
{
    // A plain TEST is used because no audio system may exist here. The node then falls back to
    // 48000 Hz and a buffer of 0 frames, but still has its input port.
    ASSERT_EQ(RzAudioSys::instance(), nullptr);
    RzAudioProcess p;
    EXPECT_EQ(p.sampleRate(), 48000.0);
    EXPECT_EQ(p.bufferSize(), 0);
    EXPECT_EQ(p.ports().size(), 1);
    EXPECT_EQ(p.ports().first()->name(), QString("Audio Input"));
}

namespace {

// A source whose own part takes a while to go: a pass that reaches it while
// its destructor runs is counted.
class SlowDyingSource : public TestSource
{
public:
    explicit SlowDyingSource(std::atomic<int> *late) : TestSource(kBusTypeStereo), m_late(late) {}
    ~SlowDyingSource() override
    {
        m_dying.store(true);
        // A derived destructor runs before the base one, so detaching in the base destructor would
        // come too late. The pause gives the audio thread time to reach a node that is still
        // connected at this point.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        m_dying.store(false);
    }

    bool process() override // audio thread
    {
        // Checked before the base pass, so an arrival counts even if the node would then refuse to
        // run.
        if (m_dying.load())
            m_late->fetch_add(1);
        return TestSource::process();
    }

private:
    // Points to a counter owned by the test, which has to outlive the sources it deletes.
    std::atomic<int> *m_late;
    std::atomic<bool> m_dying{false};
};

// A pass that lasts longer than the lock's usual wait.
class LongPassSource : public TestSource
{
public:
    explicit LongPassSource(std::atomic<bool> *endedBeforeDestructor)
        : TestSource(kBusTypeStereo), m_endedBeforeDestructor(endedBeforeDestructor)
    {
    }
    // Reports through the test's own flag because the members are gone once the object is
    // destroyed.
    ~LongPassSource() override { m_endedBeforeDestructor->store(passEnded.load()); }

    std::atomic<bool> passStarted{false};
    std::atomic<bool> passEnded{false};

    bool process() override // audio thread
    {
        if (!beginProcess())
            return hasSignal();
        passStarted.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        // Writes to the buffer late in the pass, so the buffer must not be freed while the pass
        // lasts.
        clearBuffer();
        // Set before endProcess(), because the teardown may go on as soon as the pass is over and
        // the destructor then reads this flag.
        passEnded.store(true);
        return endProcess(true);
    }

private:
    std::atomic<bool> *m_endedBeforeDestructor;
};

} // namespace

// Deleting a connected process while passes run: the process leaves every
// consumer before its own part is destroyed, whichever subclass it is.
TEST_F(ProcessFixture, ReleasedWhileConnectedIsNeverReachedByAPass)
{
    RzAudioProcess consumer;
    consumer.setBusType(kBusTypeStereo);
    std::atomic<int> late{0};
    std::atomic<bool> stop{false};
    std::atomic<int64_t> passes{0};
    std::thread audio([&] {
        while (!stop.load()) {
            system->nextCycle();
            consumer.process();
            passes.fetch_add(1);
        }
    });
    for (int i = 0; i < 5; ++i) {
        auto *source = new SlowDyingSource(&late);
        consumer.connectSource(source);
        const int64_t before = passes.load();
        // Waits for at least 11 further passes after connecting, so the source is in regular use
        // by the audio thread when it is released.
        ASSERT_TRUE(waitFor([&] { return passes.load() > before + 10; }));
        source->release();
    }
    stop.store(true);
    audio.join();
    EXPECT_EQ(late.load(), 0) << "a pass reached a process whose own part was being destroyed";
    EXPECT_EQ(consumer.sourceCount(), 0);
}

// A pass on the dying process itself that runs longer than the lock's
// 500 ms: the teardown waits for it before anything is freed.
TEST_F(ProcessFixture, TeardownWaitsForALongPass)
{
    std::atomic<bool> endedBeforeDestructor{false};
    auto *source = new LongPassSource(&endedBeforeDestructor);
    system->nextCycle();
    std::thread audio([&] { source->process(); });
    // Release must meet a pass already under way, or there would be nothing for the teardown to
    // wait for.
    ASSERT_TRUE(waitFor([&] { return source->passStarted.load(); }));
    // Drops the only reference, so this call blocks until the 700 ms pass has ended and then
    // destroys the object. The pointer must not be used afterwards.
    source->release();
    audio.join();
    EXPECT_TRUE(endedBeforeDestructor.load());
}
