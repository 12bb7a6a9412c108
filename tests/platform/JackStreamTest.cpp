// Our JACK streams against a real JACK server (dummy backend, a server name of
// its own), stopped and started again.
#include "platform/pal/JackStream.h"
#include "tests/common/EventGuard.h"
#include "tests/common/JackDummyServer.h"
#include "tests/common/PromisedTime.h"
#include "tests/common/ScopedState.h"

#include <gtest/gtest.h>

#if RZ_HAVE_JACK
#include <jack/jack.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#if RZ_HAVE_JACK

namespace {

// The render side writes a running sample counter; the capture side keeps
// the first samples it is handed.
struct Loop
{
    static constexpr size_t kKept = 8192;
    uint32_t next = 0;
    std::atomic<uint32_t> renderFrames{0};
    std::atomic<uint32_t> captureFrames{0};
    std::array<float, kKept> kept{};
    std::atomic<size_t> keptCount{0};

    static void render(void *context, uint32_t frames, const float *const *,
                       float *const *out) // audio thread
    {
        auto *loop = static_cast<Loop *>(context);
        loop->renderFrames = frames;
        for (uint32_t i = 0; i < frames; ++i) {
            const float v = float(++loop->next % (1u << 20));
            out[0][i] = v;
            out[1][i] = -v;
        }
    }
    static void capture(void *context, uint32_t frames, const float *const *in,
                        float *const *) // audio thread
    {
        auto *loop = static_cast<Loop *>(context);
        loop->captureFrames = frames;
        size_t n = loop->keptCount.load(std::memory_order_relaxed);
        for (uint32_t i = 0; i < frames && n < kKept; ++i)
            loop->kept[n++] = in[0][i];
        loop->keptCount.store(n, std::memory_order_release);
    }
};

// The kept samples after the first non-zero one count up by one, but where
// the server reported a missed cycle: each such xrun may skip or repeat whole
// server periods of 256 samples, never parts of one (the stream's own periods
// are 100 and 300 frames). A stream that loses periods on its own makes more
// breaks than the server reported, at any pace.
::testing::AssertionResult countsUp(const Loop &loop, int serverXruns)
{
    const size_t n = loop.keptCount.load(std::memory_order_acquire);
    float previous = 0.0f;
    size_t counted = 0;
    size_t run = 0;
    size_t longest = 0;
    int breaks = 0;
    for (size_t k = 0; k < n; ++k) {
        const float v = loop.kept[k];
        if (v == 0.0f) {
            run = 0;
            continue;
        }
        if (previous != 0.0f && v != previous + 1.0f) {
            const double gap = double(v) - double(previous) - 1.0;
            if (std::fmod(gap, 256.0) != 0.0)
                return ::testing::AssertionFailure()
                       << "sample " << k << " is " << v << " after " << previous;
            ++breaks;
            run = 0;
        }
        previous = v;
        ++counted;
        longest = std::max(longest, ++run);
    }
    if (counted < 1000)
        return ::testing::AssertionFailure() << "only " << counted << " samples arrived";
    if (longest < 256)
        return ::testing::AssertionFailure() << "no whole server period arrived in order";
    if (breaks > serverXruns)
        return ::testing::AssertionFailure() << breaks << " breaks in the samples, while the server reported "
                                             << serverXruns << " missed cycles";
    return ::testing::AssertionSuccess();
}

// A client of the test's own that misses its cycle when told to, by sleeping
// through it, and counts the server's xrun notices it hears.
class LateClient
{
public:
    LateClient()
    {
        jack_status_t status{};
        m_client = jack_client_open("rozivozod-test-late", JackNoStartServer, &status);
        if (m_client == nullptr)
            return;
        jack_set_process_callback(m_client, &LateClient::cycle, this);
        jack_set_xrun_callback(m_client, &LateClient::onXrun, this);
        if (jack_activate(m_client) != 0) {
            jack_client_close(m_client);
            m_client = nullptr;
        }
    }
    ~LateClient()
    {
        if (m_client != nullptr)
            jack_client_close(m_client);
    }
    LateClient(const LateClient &) = delete;
    LateClient &operator=(const LateClient &) = delete;

    bool isOpen() const { return m_client != nullptr; }
    void missCycles(int cycles) { m_toMiss.store(cycles); }
    int missed() const { return m_missed.load(); }
    int xrunsHeard() const { return m_heard.load(); }

private:
    // A period is 256 frames, 5.3 ms at 48 kHz: 20 ms is well past it.
    static int cycle(jack_nframes_t, void *arg)
    {
        auto *self = static_cast<LateClient *>(arg);
        if (self->m_toMiss.load() > 0) {
            --self->m_toMiss;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++self->m_missed;
        }
        return 0;
    }
    static int onXrun(void *arg)
    {
        ++static_cast<LateClient *>(arg)->m_heard;
        return 0;
    }

    jack_client_t *m_client = nullptr;
    std::atomic<int> m_toMiss{0};
    std::atomic<int> m_missed{0};
    std::atomic<int> m_heard{0};
};

} // namespace

#endif

// The cycles a server's log says were missed, read once it has ended, are at
// least those its clients heard of: a client that misses five cycles on
// purpose hears xrun notices of them, and the log counts every notice it
// heard, and any still on their way to it.
TEST(JackDummyServerLog, CountsTheMissedCyclesItsClientsHeardOf)
{
#if !RZ_HAVE_JACK
    GTEST_SKIP() << "built without libjack (Debian package libjack-jackd2-dev)";
#else
    const QString missing = JackDummyServer::missingReason();
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    JackDummyServer server(JackDummyServer::uniqueName("late"));
    const rig::ScopedEnv jackServer("JACK_DEFAULT_SERVER", server.name().toUtf8());
    ASSERT_TRUE(server.start()) << "the JACK dummy server did not start: " << server.output().constData();
    const int logFrom = server.output().size();
    int heard = 0;
    {
        LateClient late;
        ASSERT_TRUE(late.isOpen());
        late.missCycles(5);
        ASSERT_TRUE(rig::eventually([&] { return late.missed() == 5 && late.xrunsHeard() > 0; }))
            << late.missed() << " cycles missed, " << late.xrunsHeard() << " xruns heard";
        heard = late.xrunsHeard();
    }
    ASSERT_TRUE(server.stop(rig::kEventGuardMs)) << "the server did not end by itself";
    const QByteArray log = server.output().mid(logFrom);
    EXPECT_GE(JackDummyServer::xrunsReported(log), heard) << log.constData();
#endif
}

// Periods of the program's size on a server with another period (256): a
// render stream of 100 frames feeds a capture stream of 300 frames through
// the server, and every sample arrives once and in order.
TEST(JackStream, PeriodsOfAnySizeOverAServerThatIsStoppedAndStartedAgain)
{
#if !RZ_HAVE_JACK
    GTEST_SKIP() << "built without libjack (Debian package libjack-jackd2-dev)";
#else
    const QString missing = JackDummyServer::missingReason();
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    JackDummyServer server(JackDummyServer::uniqueName("stream"));
    const rig::ScopedEnv jackServer("JACK_DEFAULT_SERVER", server.name().toUtf8());

    // No server: nothing to open, and none is started.
    {
        pal::JackStream stream;
        Loop loop;
        EXPECT_EQ(stream.open("system", pal::Dir::Out, 2, 48000, 256, &Loop::render, &loop),
                  pal::kErrBackend);
        EXPECT_FALSE(stream.isOpen());
    }
    ASSERT_TRUE(server.start()) << "the JACK dummy server did not start: " << server.output().constData();

    // Refusals: another rate, no such device, nothing to call.
    {
        pal::JackStream stream;
        Loop loop;
        EXPECT_EQ(stream.open("system", pal::Dir::Out, 2, 44100, 256, &Loop::render, &loop),
                  pal::kErrBadArgument);
        EXPECT_EQ(stream.open("nosuchdevice", pal::Dir::Out, 2, 48000, 256, &Loop::render, &loop),
                  pal::kErrBadDevice);
        EXPECT_EQ(stream.open("system", pal::Dir::Out, 2, 48000, 0, &Loop::render, &loop),
                  pal::kErrBadArgument);
        EXPECT_EQ(stream.open("system", pal::Dir::Out, 2, 48000, 256, nullptr, &loop), pal::kErrBadArgument);
        EXPECT_FALSE(stream.isOpen());
    }

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first server" : "restarted server");
        Loop loop;
        // What the server logs from here on tells the cycles a client missed
        // while the streams ran.
        const int logFrom = server.output().size();
        pal::JackStream out;
        pal::JackStream in;
        ASSERT_EQ(out.open("system", pal::Dir::Out, 2, 48000, 100, &Loop::render, &loop), pal::kOk);
        ASSERT_EQ(in.open("rozivozod-out", pal::Dir::In, 1, 48000, 300, &Loop::capture, &loop), pal::kOk);
        EXPECT_EQ(in.open("system", pal::Dir::In, 1, 48000, 300, &Loop::capture, &loop), pal::kErrBadState);
        ASSERT_TRUE(rig::eventually([&] { return loop.keptCount.load() >= Loop::kKept; }))
            << "periods run: " << out.periodCount() << " render, " << in.periodCount() << " capture";
        EXPECT_TRUE(out.isRunning());
        EXPECT_EQ(loop.renderFrames.load(), 100u);
        EXPECT_EQ(loop.captureFrames.load(), 300u);

        // The server goes away: noticed, and closing does not wait for it.
        // Its log, whole once it has ended, says every cycle missed while the
        // kept samples ran: nothing of it can be on its way still.
        ASSERT_TRUE(server.stop(rig::kEventGuardMs))
            << "the server did not end by itself, so its log may lack missed cycles";
        EXPECT_TRUE(countsUp(loop, JackDummyServer::xrunsReported(server.output().mid(logFrom))));
        ASSERT_TRUE(rig::eventually([&] { return out.hasStoppedByItself() && in.hasStoppedByItself(); }));
        EXPECT_FALSE(out.isRunning());
        const uint64_t periods = out.periodCount();
        // Closing has nothing to wait for: it returns at once instead of
        // waiting on the gone server, well within the program's promised
        // end of 5 s after SIGTERM.
        std::atomic<long long> closeMs{-1};
        std::thread closer([&] {
            const auto start = std::chrono::steady_clock::now();
            out.close();
            in.close();
            closeMs.store(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                start)
                              .count());
        });
        const bool returned = rig::eventually([&] { return closeMs.load() >= 0; });
        if (!returned)
            closer.detach();
        else
            closer.join();
        ASSERT_TRUE(returned) << "closing waited on the gone server";
        EXPECT_LE(closeMs.load(), rig::promisedMs(rig::kGoneServerCloseMs))
            << "closing took " << closeMs.load() << " ms on the gone server";
        EXPECT_FALSE(out.isOpen());
        EXPECT_GT(periods, 0u);
        // Started again: the next round opens new streams on it.
        if (round == 0) {
            ASSERT_TRUE(server.start())
                << "the JACK dummy server did not start again: " << server.output().constData();
        }
    }
    EXPECT_GE(pal::JackStream::serverLossCount(), 2u);
#endif
}
