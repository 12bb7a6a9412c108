// The studio's audio end to end on loopback: the fake studio (its own UDP
// sockets, fragment encoder and libvorbis) sends audio info, the Vorbis
// headers and a tone with a click every second in real time to the real
// receive side, media socket and message layer; a render thread paced like a
// device calls readAudio every 512 frames.

#include "net/RzMediaSocket.h"
#include "net/RzSyncMediaSocket.h"
#include "net/RzUdpServer.h"

#include "audio/RzAudioSys.h"
#include "tests/common/EndAudioSystem.h"
#include "platform/pal/Host.h"
#include "platform/pal/VirtualHost.h"

#include "tests/net/FakePeers.h"
#include "tests/net/FakeStudioCodecs.h"
#include "tests/net/MediaTestSupport.h"
#include "tests/net/ReceiveSideSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <deque>
#include <thread>

using namespace fake;
using Clock = std::chrono::steady_clock;

namespace {

const int kLoopbackShift = 4000;
const double kRate = 48000.0;
const int kBlock = 512;
const int kClickOffset = 12000; // the click of second k is at running sample 48000 k + 12000
const qint64 kStudioStart = 96000; // the studio's transport position of running sample 0

double secondsSince(Clock::time_point origin, Clock::time_point t)
{
    return std::chrono::duration<double>(t - origin).count();
}

// The performer's transport as its timer would run it: a sync or locate is
// carried out at the next block, and the position moves with the rendered
// frames while it plays.
class SimTransport : public receivetest::FakeTransport
{
public:
    void syncPosition(double seconds) override
    {
        receivetest::FakeTransport::syncPosition(seconds);
        pendingAt.store(seconds);
        syncPending = true;
    }
    void requestLocate(double seconds) override
    {
        receivetest::FakeTransport::requestLocate(seconds);
        pendingAt.store(seconds);
    }
    void requestStop() override
    {
        receivetest::FakeTransport::requestStop();
        stopPending = true;
    }
    // Render thread, before each block: the timer's work and the time record.
    void beginBlock()
    {
        const double at = pendingAt.exchange(-1.0);
        if (at >= 0.0) {
            position = qint64(std::llround(at * kRate));
            if (syncPending.exchange(false))
                playing = true;
        }
        if (stopPending.exchange(false))
            playing = false;
        setInfo(receivetest::timeInfo(double(position.load()), kRate, playing.load()));
    }
    void endBlock()
    {
        if (playing.load())
            position += kBlock;
    }
    std::atomic<double> pendingAt{-1.0};
    std::atomic<bool> stopPending{false};
};

class ReceiveLoopbackRealTime : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pal::installHost(std::make_shared<pal::VirtualHost>(pal::VirtualDeviceSpec::defaults(),
                                                            pal::VirtualHost::Clock::Manual));
        audio = new RzAudioSys(nullptr, false);
        if (audio->sampleRate() != kRate)
            audio->setSampleRate(kRate);
    }
    void TearDown() override
    {
        rig::endAudioSystem(audio);
        pal::installHost(nullptr);
    }

    ScopedPortShift shift{kLoopbackShift};
    RzAudioSys *audio = nullptr;
};

struct Click
{
    qint64 running = 0;      // the studio's running sample of the click
    double sentAt = -1.0;    // when the packet holding it left the studio
    double outAt = -1.0;     // when it came out of readAudio
    qint64 outPosition = -1; // the transport position it came out at
};

struct StudioRun
{
    std::vector<Click> clicks;
    bool primed = false;
    qint64 underruns = -1;    // underrun blocks from the first clean read to the last click
    double firstSync = -1.0;  // the first syncPosition asked of the transport
};

// Runs a connection with the studio standing or playing for `seconds` of
// studio audio; returns false when the connection failed.
bool runStudio(bool studioPlays, double seconds, StudioRun &run)
{
    std::vector<Click> &clicks = run.clicks;
    SimTransport transport;
    mediatest::RecordingReceiver receiver;
    RzSyncMediaSocket side(&receiver, nullptr, &transport, true);
    side.resetAllBuffers(false);
    side.audioTimeBuffer()->setFollowRecord(true);
    FakeStudio studio({kStudioPublicPort});
    if (!studio.isBound())
        return false;
    RzMediaSocket *socket = side.mediaSocket();
    RzUdpServer *server = socket->udpServer();
    server->setExpectedSenders(QStringLiteral("127.0.0.1"), RzHostAddress());
    server->setPeerAddress(RzHostAddress(QStringLiteral("127.0.0.1"), kStudioPublicPort, QString()), {});
    socket->sendHello();
    quint16 id = 1;
    auto send = [&](const receivetest::Bytes &m) {
        studio.sendMessage(0, QByteArray(reinterpret_cast<const char *>(m.data()), int(m.size())), id++);
    };
    send(mediatest::textPacket("hello ok version 28"));
    QElapsedTimer wait;
    wait.start();
    while (receiver.connectedCalls == 0 && wait.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!socket->isConnected())
        return false;

    // Audio info and headers, as the studio sends them after every encoder open.
    receivetest::FakeVorbisStudio encoder(kRate, 2, 128000);
    receivetest::AudioFields base;
    base.blockPosition = quint32(kStudioStart);
    base.runningPosition = 0;
    base.flags = quint16(0x7700 | (studioPlays ? 0x02 : 0));
    send(receivetest::audioInfoPacket(kRate, 128000, 2, 5));
    for (const receivetest::Bytes &h : encoder.headerPackets(base))
        send(h);
    wait.restart();
    while (!side.isAudioReady() && wait.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    run.primed = side.isAudioReady();

    const int totalBlocks = int(seconds * kRate / kBlock);
    clicks.clear();
    for (qint64 c = kClickOffset; c < totalBlocks * kBlock; c += qint64(kRate))
        clicks.push_back({c, -1.0, -1.0, -1});

    // The device: a block every 512 frames, output kept for the analysis.
    const Clock::time_point origin = Clock::now();
    std::atomic<bool> stop{false};
    std::vector<float> output(size_t(totalBlocks + 200) * kBlock, 0.0f);
    std::vector<double> blockTime(size_t(totalBlocks + 200), 0.0);
    std::vector<qint64> blockPosition(size_t(totalBlocks + 200), 0);
    std::vector<quint8> underrun(blockTime.size(), 0);
    std::thread device([&]() {
        std::vector<float> right(kBlock);
        const double period = kBlock / kRate;
        for (size_t b = 0; b < blockTime.size() && !stop.load(); ++b) {
            std::this_thread::sleep_until(origin + std::chrono::duration_cast<Clock::duration>(
                                                       std::chrono::duration<double>(period * double(b))));
            transport.beginBlock();
            float *outs[2] = {output.data() + b * kBlock, right.data()};
            qint64 channelsOut = 0;
            const qint64 before = side.audioTimeBuffer()->messageCount(TimeBufferUnderrun);
            blockTime[b] = secondsSince(origin, Clock::now());
            blockPosition[b] = transport.position.load();
            side.readAudio(outs, 2, double(blockPosition[b]), kBlock, channelsOut);
            underrun[b] = side.audioTimeBuffer()->messageCount(TimeBufferUnderrun) != before ? 1 : 0;
            transport.endBlock();
        }
    });

    // The studio: a quiet tone with a click each second, encoded as its
    // audio comes in; each packet leaves when its last sample is a fixed
    // lookahead old, so packets go out evenly in real time.
    const double lookahead = 0.1;
    std::vector<std::vector<float>> pcm(2, std::vector<float>(kBlock));
    std::deque<std::pair<double, receivetest::Bytes>> pending;
    int b = 0;
    const double period = kBlock / kRate;
    while (b < totalBlocks || !pending.empty()) {
        double next = b < totalBlocks ? period * (b + 1) : 1e9;
        if (!pending.empty())
            next = std::min(next, pending.front().first);
        std::this_thread::sleep_until(origin + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(next)));
        if (b < totalBlocks && secondsSince(origin, Clock::now()) >= period * (b + 1)) {
            for (int i = 0; i < kBlock; ++i) {
                const qint64 s = qint64(b) * kBlock + i;
                const qint64 intoSecond = (s - kClickOffset) % qint64(kRate);
                float v = 0.05f * float(std::sin(2.0 * M_PI * 220.0 * double(s) / kRate));
                if (s >= kClickOffset && intoSecond < 48)
                    v = 0.9f * float(std::sin(2.0 * M_PI * 3000.0 * double(intoSecond) / kRate));
                pcm[0][size_t(i)] = pcm[1][size_t(i)] = v;
            }
            for (receivetest::Bytes &p : encoder.encode(pcm, base)) {
                qint64 granule = 0;
                for (int k = 7; k >= 0; --k)
                    granule = (granule << 8) | p[size_t(48 + k)];
                pending.emplace_back(lookahead + double(granule) / kRate, std::move(p));
            }
            ++b;
        }
        while (!pending.empty() && secondsSince(origin, Clock::now()) >= pending.front().first) {
            const receivetest::Bytes &p = pending.front().second;
            const qint64 first = qint64(mediatest::u32(p, 16));
            qint64 granule = 0;
            for (int k = 7; k >= 0; --k)
                granule = (granule << 8) | p[size_t(48 + k)];
            const double now = secondsSince(origin, Clock::now());
            for (Click &c : clicks) {
                if (c.sentAt < 0.0 && c.running >= first && c.running < granule) {
                    c.sentAt = now;
                }
            }
            send(p);
            pending.pop_front();
        }
        QCoreApplication::processEvents();
    }
    // Let the last audio play out.
    QElapsedTimer tail;
    tail.start();
    while (tail.elapsed() < 800)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    stop = true;
    device.join();

    // Each click is where the output first passes 0.45 after quiet.
    const size_t blocks = blockTime.size();
    size_t clickIndex = 0;
    size_t quiet = 0;
    for (size_t n = 0; n < blocks * kBlock && clickIndex < clicks.size(); ++n) {
        const float v = std::fabs(output[n]);
        if (v > 0.45f && quiet > 2000) {
            const size_t b = n / kBlock;
            clicks[clickIndex].outAt = blockTime[b] + double(n % kBlock) / kRate;
            clicks[clickIndex].outPosition = blockPosition[b] + qint64(n % kBlock);
            ++clickIndex;
        }
        quiet = v > 0.45f ? 0 : quiet + 1;
    }
    // Underruns from the first clean read to the block of the last click
    // (after it the studio stops sending, and underruns are the tail).
    const auto firstClean = std::find(underrun.begin(), underrun.end(), quint8(0));
    if (firstClean != underrun.end() && !clicks.empty() && clicks.back().outAt >= 0.0) {
        const auto lastBlock = std::upper_bound(blockTime.begin(), blockTime.end(), clicks.back().outAt);
        run.underruns = std::count(firstClean, underrun.begin() + (lastBlock - blockTime.begin()), quint8(1));
    }
    {
        QMutexLocker lock(&transport.mutex);
        if (!transport.syncs.empty())
            run.firstSync = transport.syncs.front();
    }
    return true;
}

TEST_F(ReceiveLoopbackRealTime, StudioStoppedEachClickComesOutAfterThePrefill)
{
    StudioRun run;
    ASSERT_TRUE(runStudio(false, 4.0, run));
    ASSERT_TRUE(run.primed);
    const std::vector<Click> &clicks = run.clicks;
    ASSERT_GE(clicks.size(), 3u);
    // One packet of this stream carries at most 1024 new samples (a long
    // Vorbis block); the block that crossed the prefill stays ahead of
    // everything after it.
    const double bound = 0.125 + 1024.0 / kRate + kBlock / kRate;
    for (const Click &c : clicks) {
        SCOPED_TRACE(c.running);
        ASSERT_GE(c.sentAt, 0.0);
        ASSERT_GE(c.outAt, 0.0) << "click not found";
        const double latency = c.outAt - c.sentAt;
        std::printf("click at %lld: sent %.4f s, out %.4f s, latency %.1f ms (bound %.1f ms)\n",
                    static_cast<long long>(c.running), c.sentAt, c.outAt, latency * 1000.0, bound * 1000.0);
        EXPECT_GT(latency, 0.125 - 0.005);
        EXPECT_LE(latency, bound + 0.005); // 5 ms for the scheduling of two threads
    }
    EXPECT_EQ(run.underruns, 0);
}

TEST_F(ReceiveLoopbackRealTime, StudioPlayingEachClickLandsAtItsStudioPosition)
{
    StudioRun run;
    ASSERT_TRUE(runStudio(true, 4.0, run));
    ASSERT_TRUE(run.primed);
    const std::vector<Click> &clicks = run.clicks;
    // The transport was started a pre-roll (0.125 s) before the studio's
    // first position, and the first block came early enough to be placed.
    std::printf("transport synced to %.4f s\n", run.firstSync);
    EXPECT_GE(run.firstSync, double(kStudioStart) / kRate - 0.125);
    EXPECT_LT(run.firstSync, double(kStudioStart) / kRate);
    ASSERT_GE(clicks.size(), 3u);
    for (const Click &c : clicks) {
        SCOPED_TRACE(c.running);
        ASSERT_GE(c.outPosition, 0) << "click not found";
        const qint64 expected = kStudioStart + c.running;
        std::printf("click at studio position %lld came out at %lld (%+.2f ms)\n",
                    static_cast<long long>(expected), static_cast<long long>(c.outPosition),
                    double(c.outPosition - expected) * 1000.0 / kRate);
        EXPECT_LE(std::llabs(c.outPosition - expected), qint64(0.003 * kRate));
    }
}

} // namespace
