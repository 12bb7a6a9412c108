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
#include <functional>
#include <memory>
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

// A client of the test's own that hears the server say a client missed its
// cycle (its xrun notice): on a loaded machine without real-time scheduling
// that happens now and then, and a stream then skips or repeats what that
// cycle carried. It runs nothing in a cycle; its one port only serves to
// change the server's graph.
class ServerXruns
{
public:
    ServerXruns()
    {
        jack_status_t status{};
        m_client = jack_client_open("rozivozod-test-xruns", JackNoStartServer, &status);
        if (m_client == nullptr)
            return;
        m_port = jack_port_register(m_client, "settle", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_xrun_callback(m_client, &ServerXruns::onXrun, this);
        jack_set_graph_order_callback(m_client, &ServerXruns::onGraphOrder, this);
        if (m_port == nullptr || jack_activate(m_client) != 0) {
            jack_client_close(m_client);
            m_client = nullptr;
        }
    }
    // On a live server only: a client of a gone one cannot be closed.
    ~ServerXruns()
    {
        if (m_client != nullptr)
            jack_client_close(m_client);
    }
    ServerXruns(const ServerXruns &) = delete;
    ServerXruns &operator=(const ServerXruns &) = delete;

    bool isOpen() const { return m_client != nullptr; }

    // The xruns the server reported up to now, late notices included. The
    // server's cycle hands its xrun notices to the clients through a queue of
    // their own, apart from the notices of ports, and in the same queue, in
    // order, the notice that the graph changed, sent by the first cycle that
    // runs the changed graph. So once the notice of a change made here came
    // back, every xrun notice of the cycles before it has come too. A notice
    // of an earlier change may come late as well and be taken for that one:
    // the count is read until it stays the same across such a change.
    int settled()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(rig::kEventGuardMs);
        for (;;) {
            const int xruns = m_xruns.load();
            if (!changeGraphAndHearIt(deadline))
                return xruns;
            if (m_xruns.load() == xruns)
                return xruns;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the server's xrun count did not settle";
                return m_xruns.load();
            }
        }
    }

private:
    // Connects the port to the server's capture, or disconnects it again,
    // and waits for the server's notice that the graph changed.
    bool changeGraphAndHearIt(std::chrono::steady_clock::time_point deadline)
    {
        const int before = m_graphNotices.load();
        const char *capture = "system:capture_1";
        const int changed = m_connected ? jack_disconnect(m_client, capture, jack_port_name(m_port))
                                        : jack_connect(m_client, capture, jack_port_name(m_port));
        EXPECT_EQ(changed, 0) << "the graph could not be changed";
        if (changed != 0)
            return false;
        m_connected = !m_connected;
        while (m_graphNotices.load() == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_NE(m_graphNotices.load(), before) << "the server's notice of the changed graph did not come";
        return m_graphNotices.load() != before;
    }

    static int onXrun(void *arg)
    {
        ++static_cast<ServerXruns *>(arg)->m_xruns;
        return 0;
    }
    static int onGraphOrder(void *arg)
    {
        ++static_cast<ServerXruns *>(arg)->m_graphNotices;
        return 0;
    }

    jack_client_t *m_client = nullptr;
    jack_port_t *m_port = nullptr;
    bool m_connected = false;
    std::atomic<int> m_xruns{0};
    std::atomic<int> m_graphNotices{0};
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
        auto xruns = std::make_unique<ServerXruns>();
        ASSERT_TRUE(xruns->isOpen());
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
        EXPECT_TRUE(countsUp(loop, xruns->settled()));
        xruns.reset();

        // The server goes away: noticed, and closing does not wait for it.
        server.stop();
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
