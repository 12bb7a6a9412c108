// The audio thread's cost of reading the studio's audio for one 512-frame
// stereo block at 48 kHz from the receive side (readAudio), free-running and
// transport-synchronised, with one decoded block written per block read as
// the socket thread would. Each iteration is one readAudio call, timed alone;
// the counters give its median and 99th percentile in microseconds and the
// heap allocations made inside the calls (must be 0).
#include "net/IRzMediaPacketSink.h"
#include "tests/common/NullPacketSink.h"
#include "net/RzAudioTimeBuffer.h"
#include "net/RzSyncMediaSocket.h"
#include "net/RzTransportLink.h"

#include "tests/audio/AllocationCounter.cpp"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <vector>

namespace {

constexpr qint64 Frames = 512;
constexpr double Rate = 48000.0;

// A transport that plays (or stands) at a position the benchmark moves.
class BenchTransport : public RzTransportLink
{
public:
    bool exists() const override { return true; }
    bool timeInfo(TransportTimeInfo &info) override
    {
        info = TransportTimeInfo();
        info.samplePosition = double(position.load());
        info.sampleRate = Rate;
        info.tempo = 120.0;
        info.flags = 0x7700 | (playing ? 0x02 : 0);
        return true;
    }
    bool isPlaying() const override { return playing; }
    bool isSyncPending() const override { return false; }
    qint64 positionSamples() const override { return position.load(); }
    void syncPosition(double) override {}
    void requestLocate(double) override {}
    void requestStop() override {}
    void requestRecord(bool) override {}
    void stop() override {}

    bool playing = false;
    std::atomic<qint64> position{0};
};

// An audio packet header carrying the studio's anchor and flags.
std::vector<quint8> anchorHeader(quint16 flags)
{
    std::vector<quint8> h(32, 0);
    h[0] = 0xA9;
    h[1] = 1;
    h[2] = 32;
    const quint32 rate = quint32(Rate);
    for (int i = 0; i < 4; ++i)
        h[size_t(20 + i)] = quint8(rate >> (8 * i));
    h[24] = 5;
    h[26] = 2;
    h[30] = quint8(flags);
    h[31] = quint8(flags >> 8);
    return h;
}

void ReadAudioBlock(benchmark::State &state)
{
    const bool synchronised = state.range(0) != 0;
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    NullPacketSink sink;
    BenchTransport transport;
    RzSyncMediaSocket side(nullptr, &sink, &transport, false);
    RzAudioTimeBuffer *buffer = side.audioTimeBuffer();
    if (synchronised) {
        side.resetBuffers(true, true, false);
        transport.playing = true;
        buffer->setStreamInfo(anchorHeader(0x7702).data());
    }

    std::vector<float> left(Frames), right(Frames), outLeft(Frames), outRight(Frames);
    for (qint64 i = 0; i < Frames; ++i)
        left[size_t(i)] = right[size_t(i)] = 0.25f * float(std::sin(double(i) * 0.05));
    float *in[2] = {left.data(), right.data()};
    float *out[2] = {outLeft.data(), outRight.data()};
    qint64 written = 0;
    auto writeBlock = [&]() {
        buffer->write(in, 2, Frames, written);
        written += Frames;
    };
    // The prefill and a little more, then one block in per block out.
    while (written < 8 * 1024)
        writeBlock();

    std::vector<double> micros;
    micros.reserve(1 << 20);
    int64_t allocations = 0;
    qint64 position = 0;
    for (auto _ : state) {
        writeBlock();
        transport.position = position;
        qint64 channelsOut = 0;
        const int64_t before = threadAllocations();
        const auto start = std::chrono::steady_clock::now();
        const qint64 got = side.readAudio(out, 2, double(position), Frames, channelsOut);
        const auto end = std::chrono::steady_clock::now();
        allocations += threadAllocations() - before;
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        if (micros.size() < micros.capacity())
            micros.push_back(seconds * 1e6);
        benchmark::DoNotOptimize(got);
        benchmark::DoNotOptimize(outLeft.data());
        position += Frames;
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[size_t(double(micros.size() - 1) * 0.99)];
    }
    state.counters["allocations"] = double(allocations);
    state.counters["counting"] = allocationCountingWorks() ? 1 : 0;
    state.counters["underruns"] = double(buffer->messageCount(TimeBufferUnderrun));
    state.counters["overflows"] = double(buffer->messageCount(TimeBufferOverflow));
}

} // namespace

BENCHMARK(ReadAudioBlock)->Arg(0)->Arg(1)->ArgName("synchronised")->UseManualTime()->Unit(benchmark::kMicrosecond);
