/*
 * Checks what the abstract driver answers without a device, how a selection rebuilds the device
 * node and informs the client, and how suspending waits for a cycle still running. HeldSystem
 * sends each graph cycle into the HeldCallback behind g_held, so a test can park a second thread
 * inside a cycle while it suspends the driver from its own. The cycle count then tells whether a
 * callback reached the graph or was turned away.
 */
#include "FakeAudioDriver.h"
#include "QtPrinters.h"
#include "audio/RzAudioSys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// A processing cycle that can be held inside.
struct HeldCallback
{
    std::mutex mutex;
    std::condition_variable changed;
    // The fields below are shared between the audio thread and the test and are guarded by mutex;
    // the test writes them directly only while no cycle is running.
    bool hold = false;
    bool inside = false;
    int cycles = 0;

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++cycles;
        inside = true;
        changed.notify_all();
        // Waiting gives up the mutex, so the test can still call waitInside(), cycleCount() and
        // release() while the cycle is parked. With hold false the cycle passes straight through.
        changed.wait(lock, [this] { return !hold; });
        inside = false;
        changed.notify_all();
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        hold = false;
        changed.notify_all();
    }
    bool waitInside()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Gives up after ten seconds and returns false, so a callback that never arrives fails the
        // test instead of hanging it.
        return changed.wait_for(lock, std::chrono::seconds(10), [this] { return inside; });
    }
    int cycleCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return cycles;
    }
};

// nextCycle() uses this without a null check, so it must be set before any cycle can run.
HeldCallback *g_held = nullptr;

// An audio system without a driver of its own: the device nodes of the
// drivers under test advance its cycle counter once per cycle of the graph,
// and each such cycle runs through g_held.
class HeldSystem : public RzAudioSys
{
public:
    HeldSystem() : RzAudioSys(nullptr, false) {}
    void nextCycle() override // audio thread
    {
        RzAudioSys::nextCycle();
        g_held->run();
    }
};

// Writes down each notification with the driver's state at that moment, which shows whether the
// client was told while the graph stood still. Without a driver the state reads as running.
class RecordingClient : public IAudioClient
{
public:
    QStringList calls;
    RzAbstractAudio *driver = nullptr;
    void audioDeviceWillChange() override { calls << state("willChange"); }
    void audioDeviceChanged() override { calls << state("changed"); }
    QString state(const char *what) const
    {
        return QString("%1(%2)").arg(what).arg(driver && driver->isSuspended() ? "suspended" : "running");
    }
};

class RzAbstractAudioFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_held = &held;
        RzAudioSys::setDriverFactory([](RzAudioSys *) -> RzAbstractAudio * { return nullptr; });
        system = std::make_unique<HeldSystem>();
    }
    void TearDown() override
    {
        // The system goes first, so that g_held stays valid for as long as it can run cycles.
        system.reset();
        RzAudioSys::setDriverFactory(nullptr);
        g_held = nullptr;
    }

    HeldCallback held;
    std::unique_ptr<HeldSystem> system;
};

} // namespace

TEST(RzAbstractAudio, Defaults)
{
    RzAbstractAudio audio(nullptr);
    EXPECT_FALSE(audio.isOpen());
    EXPECT_EQ(audio.sampleRate(), 48000.0);
    EXPECT_EQ(audio.bufferSize(), 1024);
    EXPECT_EQ(audio.driverName(), QString());
    EXPECT_EQ(audio.bufferSizeName(), QString());
    EXPECT_FALSE(audio.selectDriver(0));
    EXPECT_FALSE(audio.selectDefaultDriver());
    EXPECT_FALSE(audio.selectDefaultBufferSize());
    EXPECT_FALSE(audio.selectDefaultInputDriver());
    EXPECT_TRUE(audio.setInputChannelActive(0, true));

    // The list is empty until updateSampleRates() fills it. Afterwards indexes 0 to 12 hold rates,
    // and the neighbours -1 and 13 read 0.0.
    EXPECT_EQ(audio.sampleRateAt(0), 0.0);
    EXPECT_EQ(audio.updateSampleRates(), 13);
    EXPECT_EQ(audio.sampleRateAt(0), 11025.0);
    EXPECT_EQ(audio.sampleRateAt(12), 384000.0);
    EXPECT_EQ(audio.sampleRateAt(13), 0.0);
    EXPECT_EQ(audio.sampleRateAt(-1), 0.0);
    EXPECT_EQ(audio.sampleRateNames().at(3), QString("44100"));
    EXPECT_EQ(audio.sampleRateNames().at(12), QString("384000"));
    EXPECT_EQ(audio.sampleRateIndex(), 4); // 48000
    audio.setSampleRate(12345.0);
    EXPECT_EQ(audio.sampleRateIndex(), 0); // absent rate reads as the first
}

TEST(RzAbstractAudio, DriverNameOutsideTheListIsEmpty)
{
    FakeAudioDriver driver(nullptr);
    driver.outputs = QStringList{"A", "B"};
    EXPECT_EQ(driver.driverName(), QString()); // nothing selected: index -1
    // One past the end of the two names.
    driver.index = 2;
    EXPECT_EQ(driver.driverName(), QString());
    driver.index = 1;
    EXPECT_EQ(driver.driverName(), QString("B"));
}

TEST_F(RzAbstractAudioFixture, DefaultSelectionRebuildsInOrderAndAnswersWhetherOpen)
{
    RecordingClient client;
    RzAbstractAudio audio(&client);
    client.driver = &audio;
    // Without an open device the default selection answers false.
    EXPECT_FALSE(audio.selectDriver(0));

    FakeAudioDriver fake(&client);
    client.driver = &fake;
    fake.outputs = QStringList{"A", "B"};
    // The base selection rebuilds when the name differs from the current one.
    EXPECT_FALSE(fake.RzAbstractAudio::selectDriver(1));
    // The driver is not open, so there is no willChange, yet the node is rebuilt and the client
    // told of it, and the answer is still false.
    EXPECT_EQ(client.calls, QStringList{"changed(suspended)"});
    EXPECT_NE(fake.audioDevice(), nullptr);
    client.calls.clear();
    fake.index = 0;
    fake.open = true;
    EXPECT_TRUE(fake.RzAbstractAudio::selectDriver(1));
    // With an open driver both notices come, in this order and both while suspended; the graph
    // runs again once the selection returns.
    EXPECT_EQ(client.calls, (QStringList{"willChange(suspended)", "changed(suspended)"}));
    EXPECT_FALSE(fake.isSuspended());
    EXPECT_FALSE(fake.RzAbstractAudio::selectDriver(2));
    EXPECT_FALSE(fake.RzAbstractAudio::selectDriver(-1));
}

TEST_F(RzAbstractAudioFixture, SuspendFlagIsNotCounted)
{
    FakeAudioDriver driver(nullptr);
    driver.setSuspended(true);
    driver.setSuspended(true);
    driver.setSuspended(false);
    // One false undoes two trues.
    EXPECT_FALSE(driver.isSuspended());
    EXPECT_EQ(driver.pauses, 0); // nothing was in flight
}

TEST_F(RzAbstractAudioFixture, CallbackWithoutDeviceNodeLeavesCountAtZero)
{
    FakeAudioDriver driver(nullptr);
    driver.processBlock();
    EXPECT_EQ(driver.callbacksInFlight(), 0);
    EXPECT_EQ(held.cycleCount(), 0);
}

TEST_F(RzAbstractAudioFixture, SuspendWaitsForTheCallbackInFlight)
{
    struct Row
    {
        const char *what;
        double timeStep;
        int releaseAtPause; // 0: the callback never leaves by itself
        int expectedPauses;
    };
    // The pause counts show when setSuspended() stops waiting. With driver time standing still it
    // gives up after 201 sleeps of 20 ms, about 4 seconds; with driver time leaping by 1e9 it
    // gives up after 4.
    const Row rows[] = {
        {"callback leaves during the third sleep", 0.0, 3, 3},
        {"callback stuck, driver time stands still", 0.0, 0, 201},
        {"callback stuck, driver time runs out", 1e9, 0, 4},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        FakeAudioDriver driver(nullptr);
        driver.outputs = QStringList{"Out"};
        driver.timeStep = r.timeStep;
        ASSERT_TRUE(driver.selectDriver(0));
        // Safe to write without the lock, as the previous row's thread has been joined.
        held.cycles = 0;
        held.hold = true;
        std::thread audioThread([&driver] { driver.processBlock(); });
        // Only once the thread is known to be inside can the in-flight count be relied on.
        ASSERT_TRUE(held.waitInside());
        EXPECT_EQ(driver.callbacksInFlight(), 1);

        // A nested callback meanwhile does not run the graph.
        driver.processBlock();
        // Had the nested call entered the graph, it would have blocked this thread, since hold is
        // still set.
        EXPECT_EQ(held.cycleCount(), 1);
        EXPECT_EQ(driver.callbacksInFlight(), 1);

        // Runs on this thread from within setSuspended(). Joining here makes sure the callback has
        // left before the driver looks at its count again, which makes the number of pauses exact.
        driver.onPause = [&](int ms) {
            EXPECT_EQ(ms, 20);
            if (driver.pauses == r.releaseAtPause) {
                held.release();
                audioThread.join();
            }
        };
        driver.setSuspended(true);
        EXPECT_EQ(driver.pauses, r.expectedPauses);
        EXPECT_TRUE(driver.isSuspended());
        // In the stuck rows setSuspended() came back with the callback still inside, so the thread
        // is let go and joined before the driver is destroyed.
        if (audioThread.joinable()) {
            held.release();
            audioThread.join();
        }
        EXPECT_EQ(driver.callbacksInFlight(), 0);
        // While suspended no callback reaches the graph.
        driver.processBlock();
        EXPECT_EQ(held.cycleCount(), 1);
        driver.setSuspended(false);
        driver.processBlock();
        // The second cycle proves that resuming lets callbacks through again, even after a wait
        // that ran out.
        EXPECT_EQ(held.cycleCount(), 2);
        EXPECT_EQ(driver.callbacksInFlight(), 0);
    }
}
