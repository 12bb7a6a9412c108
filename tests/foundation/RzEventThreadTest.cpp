#include "foundation/RzEventThread.h"
#include "foundation/RzReplaceableClock.h"
#include "foundation/RzUtilities.h"
#include "tests/common/EventGuard.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSemaphore>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// Every wait here is bounded by this guard, and its expiry names the wait. A
// test waits out at most four guards in a row before it has failed and ended
// (once one expires it skips the waits that depended on it), so even then its
// guards take no more than one event guard in all, and with the stops' own
// bounds of 2000 ms it stays well inside CTest's 120 s a test.
constexpr int kMostGuardsInARow = 4;
constexpr int kGuardMs = rig::kEventGuardMs / kMostGuardsInARow;

// Waits for what does come; the guard bounds a body that never gets there.
template <class Pred> ::testing::AssertionResult waitFor(const char *what, Pred pred)
{
    const qint64 deadline = nowMilliseconds() + kGuardMs;
    while (!pred()) {
        if (nowMilliseconds() > deadline)
            return ::testing::AssertionFailure() << "the " << kGuardMs << " ms guard expired waiting for " << what;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::yieldCurrentThread();
    }
    return ::testing::AssertionSuccess();
}

// A wait the test cannot walk away from (a thread object must not go while
// its thread runs): when its guard expires the test fails with the wait's
// name and the process ends, rather than hang until CTest's limit.
[[noreturn]] void endTheProcess(const ::testing::AssertionResult &expired)
{
    ADD_FAILURE() << expired.message() << "; ending the process, which cannot go on without it";
    std::fflush(stdout);
    std::fflush(stderr);
    std::abort();
}

template <class Pred> void waitOrEnd(const char *what, Pred pred)
{
    const ::testing::AssertionResult waited = waitFor(what, pred);
    if (!waited)
        endTheProcess(waited);
}

// Joins a thread (at once when it never started), or ends the process.
void joinOrEnd(QThread &thread, const char *what)
{
    if (!thread.wait(QDeadlineTimer(kGuardMs)))
        endTheProcess(::testing::AssertionFailure() << "the " << kGuardMs << " ms guard expired waiting for " << what);
}

// A worker that follows the body contract and counts queued jobs.
class QueueWorker : public RzEventThread
{
public:
    ~QueueWorker() override
    {
        gate.release(); // a body held at its checkpoint goes on
        stopThread();
        joinOrEnd(*this, "the worker's thread to end after its destructor stopped it");
    }

    void post()
    {
        ++queued;
        wakeUp();
    }

    std::atomic<int> queued{0};
    std::atomic<int> done{0};
    std::atomic<int> runs{0};
    // When set, the worker stops once between its run-flag test and its wait.
    std::atomic<bool> holdBeforeFirstWait{false};
    QSemaphore atCheckpoint;
    QSemaphore gate;

protected:
    void run() override
    {
        ++runs;
        while (shouldRun()) {
            if (holdBeforeFirstWait.exchange(false)) {
                atCheckpoint.release();
                gate.acquire();
            }
            waitForWakeUp(WaitForever);
            while (shouldRun() && queued.load() > 0) {
                --queued;
                ++done;
            }
        }
        setFinished();
    }
};

// The replaceable clock, standing until the test sets it, counting how often
// it was read. A test declares it after its workers, so that it is gone
// before they are: a worker's own stop in its destructor then has the real
// clock to bound it.
class CountingClock
{
public:
    CountingClock()
    {
        s_time.store(1000000000);
        s_reads.store(0);
        m_previous = RzReplaceableClock::setSource(&CountingClock::read);
    }
    ~CountingClock() { RzReplaceableClock::setSource(m_previous); }
    CountingClock(const CountingClock &) = delete;
    CountingClock &operator=(const CountingClock &) = delete;

    void set(qint64 ms) { s_time.store(ms); }
    qint64 now() const { return s_time.load(); }
    int reads() const { return s_reads.load(); }

private:
    static qint64 read()
    {
        s_reads.fetch_add(1); // counted first: a read counted after a set sees it
        return s_time.load();
    }
    static inline std::atomic<qint64> s_time{0};
    static inline std::atomic<int> s_reads{0};
    RzReplaceableClock::Source m_previous = nullptr;
};

// Stops a thread from a thread of its own, so the test sees whether the stop
// returns while the clock stands.
struct Stopper
{
    explicit Stopper(RzEventThread &worker)
        : thread([this, &worker] {
              worker.stopThread();
              returned.store(true);
          })
    {
    }
    ~Stopper()
    {
        waitOrEnd("a stop to return (its bound, 2000 ms of the replaceable clock, had passed)",
                  [this] { return returned.load(); });
        thread.join();
    }
    ::testing::AssertionResult waitUntilReturned(const char *what = "the stop to return")
    {
        return waitFor(what, [this] { return returned.load(); });
    }

    std::atomic<bool> returned{false};
    std::thread thread;
};

// Whether the stop returns while the clock stands, so that its bound cannot
// be what ended it. One that never does is let go by moving the clock past
// the bound.
::testing::AssertionResult stopReturnsWhileTheClockStands(RzEventThread &worker, CountingClock &clock)
{
    Stopper stop(worker);
    const ::testing::AssertionResult returned = stop.waitUntilReturned("the stop to return while the clock stood");
    if (!returned)
        clock.set(clock.now() + RzEventThread::StopTimeoutMs);
    return returned;
}

} // namespace

TEST(RzEventThread, WakeUpBeforeWaitIsNotLost)
{
    QueueWorker worker;
    worker.holdBeforeFirstWait = true;
    worker.startThread();
    // The worker has tested its run flag and is about to wait.
    ASSERT_TRUE(worker.atCheckpoint.tryAcquire(1, kGuardMs))
        << "the " << kGuardMs << " ms guard expired waiting for the worker to reach its checkpoint";
    worker.post();
    worker.gate.release();
    ASSERT_TRUE(waitFor("the job posted before the wait to be done", [&] { return worker.done.load() == 1; }))
        << "the wake-up was lost";

    // Further work while the worker waits is picked up as well.
    worker.post();
    worker.post();
    EXPECT_TRUE(waitFor("the two jobs posted while it waited to be done", [&] { return worker.done.load() == 3; }));
}

// Wake-ups from several producers at once (as the audio thread and the
// main thread do) are neither lost nor stuck: every queued job is done, and
// a worker whose wake-up was taken sleeps again until the next one.
TEST(RzEventThread, WakeUpsFromManyThreadsAreNeverLost)
{
    QueueWorker worker;
    worker.startThread();
    constexpr int kProducers = 4;
    constexpr int kPosts = 20000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&] {
            for (int i = 0; i < kPosts; ++i) {
                worker.post();
                if (i % 64 == 0)
                    std::this_thread::yield();
            }
        });
    }
    for (std::thread &t : producers)
        t.join();
    ASSERT_TRUE(waitFor("every job of the producers to be done",
                        [&] { return worker.done.load() == kProducers * kPosts; }))
        << worker.done.load() << " of " << kProducers * kPosts;

    // One more round after the storm: still picked up.
    worker.post();
    EXPECT_TRUE(waitFor("the job posted after the storm to be done",
                        [&] { return worker.done.load() == kProducers * kPosts + 1; }));
}

// A stop with nothing to stop does not wait: on a clock that stands, one
// that waited for its bound would never return.
TEST(RzEventThread, StopNeverStartedReturnsAtOnce)
{
    QueueWorker worker;
    CountingClock clock;
    EXPECT_TRUE(stopReturnsWhileTheClockStands(worker, clock))
        << "the stop waited for a thread never started";
    EXPECT_TRUE(worker.hasFinished());
    EXPECT_FALSE(worker.shouldRun());
}

// The stop of a prompt body is ended by the body's end, never by the stop's
// bound: the clock that bound reads stands throughout.
TEST(RzEventThread, PromptBodyStartsOnceAndItsEndEndsTheStop)
{
    QueueWorker worker;
    CountingClock clock;
    worker.startThread();
    worker.startThread();
    ASSERT_TRUE(waitFor("the body to start", [&] { return worker.runs.load() == 1; }));
    EXPECT_TRUE(worker.shouldRun());
    EXPECT_FALSE(worker.hasFinished());

    ASSERT_TRUE(stopReturnsWhileTheClockStands(worker, clock))
        << "the stop waited for its bound: the body ran on";
    EXPECT_TRUE(worker.isFinished()) << "the stop returned while the thread still ran";
    EXPECT_TRUE(worker.hasFinished());
    EXPECT_EQ(worker.runs.load(), 1);

    // A stopped thread starts again.
    worker.startThread();
    ASSERT_TRUE(waitFor("the body to start again", [&] { return worker.runs.load() == 2; }));
    worker.post();
    EXPECT_TRUE(waitFor("the job posted after the new start to be done", [&] { return worker.done.load() == 1; }));
}

namespace {

struct StubbornState
{
    QSemaphore release; // the only thing that ends the body
    std::atomic<bool> began{false};
    std::atomic<bool> released{false};
    std::atomic<bool> ended{false};
};

// A body that ignores the run flag until the test releases it.
class StubbornWorker : public RzEventThread
{
public:
    explicit StubbornWorker(StubbornState *state) : m_state(state) {}

protected:
    void run() override
    {
        StubbornState *state = m_state;
        state->began = true;
        // A guard only, should the release never come: the test then fails
        // on `released`.
        state->released = state->release.tryAcquire(1, kGuardMs);
        state->ended = true;
        setFinished();
    }

private:
    StubbornState *m_state;
};

QStringList g_warnings;

StubbornState *g_releaseOnWarning = nullptr;

// The destructor's warning comes before it waits: the body is released only
// then, so it still runs when the destructor starts.
void captureWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtWarningMsg)
        return;
    g_warnings.append(message);
    if (g_releaseOnWarning != nullptr)
        g_releaseOnWarning->release.release();
}

} // namespace

// The stop of a body that runs on gives up after exactly its bound of 2000 ms
// of the replaceable clock (the real one in the program): not at 1999 ms,
// and at 2000 ms.
TEST(RzEventThread, StubbornBodyStopGivesUpAfterBoundAndDestructorWaits)
{
    CountingClock clock;
    const qint64 start = clock.now();
    StubbornState state;
    auto *worker = new StubbornWorker(&state);
    worker->startThread();
    // The body runs before the stop: the stop is to give up on a body that
    // runs on, not on a thread yet to reach it.
    EXPECT_TRUE(waitFor("the stubborn body to begin", [&] { return state.began.load(); }));
    bool tookItsStart = false;
    bool waitedOn = false;
    bool gaveUp = false;
    {
        Stopper stop(*worker);
        // The stop's first read of the clock is its start.
        const ::testing::AssertionResult read = waitFor("the stop's first read of the clock", [&] {
            return clock.reads() >= 1 || stop.returned.load();
        });
        EXPECT_TRUE(read) << "the stop never read the clock";
        tookItsStart = read && !stop.returned.load();
        if (tookItsStart) {
            clock.set(start + RzEventThread::StopTimeoutMs - 1);
            // Two reads after the move: the first saw the bound less a
            // millisecond and did not end the wait.
            const int seen = clock.reads();
            const ::testing::AssertionResult readTwice =
                waitFor("the stop's two reads of the clock after it stood 1 ms short of the bound",
                        [&] { return clock.reads() >= seen + 2 || stop.returned.load(); });
            EXPECT_TRUE(readTwice);
            waitedOn = readTwice && !stop.returned.load();
        }
        if (waitedOn) {
            clock.set(start + RzEventThread::StopTimeoutMs);
            gaveUp = stop.waitUntilReturned("the stop to give up once the clock reached its bound");
            EXPECT_TRUE(gaveUp) << "the stop did not give up at its bound";
        }
        if (!gaveUp)
            clock.set(start + 100 * RzEventThread::StopTimeoutMs); // lets it go
    }
    EXPECT_TRUE(tookItsStart) << "the stop returned before it read the clock";
    EXPECT_TRUE(waitedOn) << "the stop gave up before its bound";
    EXPECT_TRUE(worker->hasFinished());
    EXPECT_FALSE(state.ended.load());

    g_warnings.clear();
    g_releaseOnWarning = &state;
    const QtMessageHandler previous = qInstallMessageHandler(captureWarnings);
    delete worker; // would abort if the thread object went while its thread ran
    qInstallMessageHandler(previous);
    g_releaseOnWarning = nullptr;
    // Released only by the destructor's warning: the destructor waited for
    // the body's end.
    EXPECT_TRUE(state.released.load()) << "the body was never released";
    EXPECT_TRUE(state.ended.load());
    ASSERT_EQ(g_warnings.size(), 1);
    EXPECT_TRUE(g_warnings.first().contains("2000 ms"));
}

namespace {

struct LateState
{
    std::atomic<bool> heldUntilTheBaseStopped{false};
    std::atomic<bool> bodyRan{false};
    std::atomic<bool> deleted{false};
};

// A worker that leaves the stop to the base destructor, as the base allows
// a subclass whose body uses none of the subclass's members to do.
class LateWorker : public RzEventThread
{
public:
    explicit LateWorker(LateState *state) : m_state(state) {}

protected:
    void run() override
    {
        m_state->bodyRan = true;
        while (shouldRun())
            waitForWakeUp(WaitForever);
        setFinished();
    }

private:
    LateState *m_state;
};

} // namespace

// A worker deleted right after its start, before its thread came to run():
// the thread gets there only after the subclass went, and the destructor
// still ends. The thread is held where QThread has started it, just before it
// calls run(), until the base destructor's stop reads the clock; the object
// is then only an RzEventThread.
TEST(RzEventThread, DeletedBeforeItsThreadReachesRunTheDestructorStillEnds)
{
    LateState state;
    auto *worker = new LateWorker(&state);
    QThread *const asThread = worker;
    CountingClock clock;
    QObject::connect(worker, &QThread::started, [&state, &clock] {
        // The started thread, before it calls run().
        state.heldUntilTheBaseStopped =
            bool(waitFor("the base destructor's stop to read the clock", [&] { return clock.reads() >= 1; }));
    });
    worker->startThread();
    std::thread deleter([&] {
        delete worker;
        state.deleted = true;
    });
    const ::testing::AssertionResult ended =
        waitFor("the destructor of a worker deleted before its thread reached run()",
                [&] { return state.deleted.load(); });
    if (!ended) {
        // Its thread sits in QThread's event loop: ended here, so the
        // destructor can end as well.
        asThread->quit();
        waitOrEnd("the destructor once its thread's event loop was told to quit", [&] { return state.deleted.load(); });
    }
    deleter.join();
    EXPECT_TRUE(state.heldUntilTheBaseStopped) << "the thread was not held until the base destructor's stop";
    EXPECT_TRUE(ended) << "the thread came to run() after the subclass went, and never ended";
    EXPECT_FALSE(state.bodyRan) << "the subclass's body ran after the subclass went";
}

namespace {

class CountingSleeper : public RzEventThread
{
public:
    void sleepMs(unsigned long ms) override { sleeps.push_back(ms); }
    std::vector<unsigned long> sleeps;

protected:
    void run() override {}
};

} // namespace

TEST(RzEventThread, ProcessEventsForRunsAtLeastOnce)
{
    const struct
    {
        qint64 ms;
        size_t passes;
    } cases[] = {{0, 1}, {5, 1}, {-30, 1}, {10, 1}, {95, 9}, {100, 10}};
    for (const auto &c : cases) {
        CountingSleeper thread;
        int delivered = 0;
        QMetaObject::invokeMethod(
            qApp, [&delivered] { ++delivered; }, Qt::QueuedConnection);
        thread.processEventsFor(c.ms);
        EXPECT_EQ(delivered, 1) << c.ms;
        EXPECT_EQ(thread.sleeps, std::vector<unsigned long>(c.passes, 10)) << c.ms;
    }
}

namespace {

// A queue worker whose sleeps are recorded instead of slept.
class SleepRecordingWorker : public QueueWorker
{
public:
    void sleepMs(unsigned long ms) override { sleeps.fetch_add(int(ms)); }
    std::atomic<int> sleeps{0};
};

} // namespace

// Stopping joins the thread: when stopThread returns the thread has ended,
// no polling sleep was taken, and a start right after it always runs a fresh
// body that takes work.
TEST(RzEventThread, StopJoinsTheThreadSoAStartRightAfterItRuns)
{
    SleepRecordingWorker worker;
    for (int round = 1; round <= 200; ++round) {
        worker.startThread();
        worker.stopThread();
        ASSERT_TRUE(worker.isFinished()) << "round " << round << ": the thread still ran after the stop";
    }
    EXPECT_EQ(worker.sleeps.load(), 0);
    worker.startThread();
    worker.post();
    EXPECT_TRUE(waitFor("the job posted after the last start to be done", [&] { return worker.done.load() == 1; }));
    EXPECT_EQ(worker.runs.load(), 201);
}
