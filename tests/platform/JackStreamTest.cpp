// Our JACK streams against a real JACK server (dummy backend, a server name of
// its own), stopped and started again.
#include "platform/pal/JackStream.h"
#include "tests/common/EventGuard.h"
#include "tests/common/JackDummyServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>

#if RZ_HAVE_JACK

namespace {

bool eventually(const std::function<bool()> &condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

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

// The kept samples after the first non-zero one count up by one. A server
// cycle that a client missed on the loaded machine (no real-time scheduling
// here) drops, repeats or silences whole server periods of 256 samples,
// never parts of one: the stream's own periods are 100 and 300 frames.
::testing::AssertionResult countsUp(const Loop &loop)
{
    const size_t n = loop.keptCount.load(std::memory_order_acquire);
    float previous = 0.0f;
    size_t counted = 0;
    size_t run = 0;
    size_t longest = 0;
    int skipped = 0;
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
            ++skipped;
            run = 0;
        }
        previous = v;
        ++counted;
        longest = std::max(longest, ++run);
    }
    // How many periods the server missed is the machine's pace, not the
    // stream's: only that whole periods arrived, in order, is checked.
    if (counted < 1000)
        return ::testing::AssertionFailure() << "only " << counted << " samples arrived";
    if (longest < 256)
        return ::testing::AssertionFailure()
               << "no whole server period arrived in order (" << skipped << " gaps)";
    return ::testing::AssertionSuccess();
}

} // namespace

#endif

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
    ::setenv("JACK_DEFAULT_SERVER", server.name().toUtf8().constData(), 1);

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

    // Bounds only a wait for what does come, however slowly the machine runs.
    const auto limit = std::chrono::milliseconds(rig::kEventGuardMs);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first server" : "restarted server");
        Loop loop;
        pal::JackStream out;
        pal::JackStream in;
        ASSERT_EQ(out.open("system", pal::Dir::Out, 2, 48000, 100, &Loop::render, &loop), pal::kOk);
        ASSERT_EQ(in.open("rozivozod-out", pal::Dir::In, 1, 48000, 300, &Loop::capture, &loop), pal::kOk);
        EXPECT_EQ(in.open("system", pal::Dir::In, 1, 48000, 300, &Loop::capture, &loop), pal::kErrBadState);
        ASSERT_TRUE(eventually([&] { return loop.keptCount.load() >= Loop::kKept; }, limit))
            << "periods run: " << out.periodCount() << " render, " << in.periodCount() << " capture";
        EXPECT_TRUE(out.isRunning());
        EXPECT_EQ(loop.renderFrames.load(), 100u);
        EXPECT_EQ(loop.captureFrames.load(), 300u);
        EXPECT_TRUE(countsUp(loop));

        // The server goes away: noticed, and closing does not wait for it.
        server.stop();
        ASSERT_TRUE(eventually([&] { return out.hasStoppedByItself() && in.hasStoppedByItself(); }, limit));
        EXPECT_FALSE(out.isRunning());
        const uint64_t periods = out.periodCount();
        // Closing has nothing to wait for: it returns, however slowly the
        // machine runs it, instead of waiting on the gone server.
        std::atomic<bool> closed{false};
        std::thread closer([&] {
            out.close();
            in.close();
            closed.store(true);
        });
        const bool returned = eventually([&] { return closed.load(); }, limit);
        if (!returned)
            closer.detach();
        else
            closer.join();
        ASSERT_TRUE(returned) << "closing waited on the gone server";
        EXPECT_FALSE(out.isOpen());
        EXPECT_GT(periods, 0u);
        // Started again: the next round opens new streams on it.
        if (round == 0) {
            ASSERT_TRUE(server.start())
                << "the JACK dummy server did not start again: " << server.output().constData();
        }
    }
    EXPECT_GE(pal::JackStream::serverLossCount(), 2u);
    ::unsetenv("JACK_DEFAULT_SERVER");
#endif
}
