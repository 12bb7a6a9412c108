// The performer's whole audio cycle per 512-frame block at 44.1 kHz on the
// manual virtual devices: the platform driver's callbacks and the output
// channel pulling the performer's audio process, with the built-in input as
// microphone and a stereo generator as instrument, the effects chain, the
// playing metronome, the studio's return read from a filled buffer and the
// dry send handed to a real media socket (connected through its test hook,
// Vorbis encoder running behind it). Reports the median and the 99th
// percentile of the block time, the fraction of the block period, and the
// heap allocations made on the cycle's thread (0 expected).
#include "app/BivaneArtAudioProcess.h"
#include "audio/RzAudioBus.h"
#include "bench/QtBenchMain.h"
#include "foundation/QGuiValue.h"
#include "net/IRzMediaPacketSink.h"
#include "tests/common/NullPacketSink.h"
#include "net/RzAudioTransmit.h"
#include "net/RzMediaSocket.h"
#include "tests/app/PerformerFakes.h"
#include "tests/audio/AllocationCounter.cpp"
#include "tests/audio/WholeCycleRig.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

// The studio's return from a pre-filled buffer; the send side is the
// program's media socket.
class BenchReceiveSide : public RzSilentReceiveSide
{
public:
    BenchReceiveSide() : m_socket(nullptr, &m_sink)
    {
        for (int c = 0; c < 2; ++c) {
            m_return[c].resize(kFrames);
            for (size_t f = 0; f < kFrames; ++f)
                m_return[c][f] = 0.2f * float(std::sin(0.03 * double(f) + c));
        }
        m_socket.setConnectedForTest(true);
        m_socket.audioTransmit()->setStartPause(0);
        m_socket.audioTransmit()->setEnabled(true);
    }
    ~BenchReceiveSide() override
    {
        m_socket.setConnectedForTest(false);
        m_socket.audioTransmit()->setEnabled(false);
    }

    qint64 readAudio(float **channels, int channelCount, qint64, qint64 frames,
                     int *channelsRead) override // audio thread
    {
        *channelsRead = channelCount;
        const size_t n = size_t(std::min<qint64>(frames, qint64(kFrames)));
        for (int c = 0; c < channelCount; ++c)
            std::memcpy(channels[c], m_return[c % 2].data(), n * sizeof(float));
        return qint64(n);
    }
    bool hasMediaSocket() override { return true; }
    RzMediaSocket *mediaSocket() override { return &m_socket; }
    bool isConnected() override { return m_socket.isConnected(); } // audio thread
    bool writeAudio(const float *const *channels, int channelCount, qint64 frames, qint64 position,
                    int playing) override // audio thread
    {
        return m_socket.writeAudio(channels, channelCount, frames, position, playing);
    }
    void setAudioFormat(qint64 framesPerBlock, double sampleRate) override
    {
        m_socket.setAudioFormat(framesPerBlock, sampleRate);
    }

private:
    static constexpr size_t kFrames = 4096;
    NullPacketSink m_sink;
    RzMediaSocket m_socket;
    std::vector<float> m_return[2];
};

void set(BivaneArtAudioProcess &p, quint64 id, double v)
{
    if (QGuiValue *value = p.getValueById(id))
        value->setValue(v);
}

void BM_PerformerCycle(benchmark::State &state)
{
    const int frames = 512;
    setReceiveSideFactory([](IRzMediaPacketReceiver *) -> std::unique_ptr<IRzReceiveSide> {
        return std::make_unique<BenchReceiveSide>();
    });
    qputenv("RZ_VIDEO_BACKEND", "virtual");
    WholeCycleRig rig;
    rig.start(frames);
    if (rig.system->sampleRate() != 44100.0)
        rig.system->setSampleRate(44100.0);
    if (!rig.system->isDriverOpen() || rig.system->bufferSize() != frames) {
        state.SkipWithError("the devices could not be opened at 512 frames");
        setReceiveSideFactory(nullptr);
        return;
    }
    auto *process = new BivaneArtAudioProcess;
    using P = BivaneArtAudioProcess;
    const QStringList inputs = rig.devices->inputBusNames(1, {});
    RzAudioBus *mic = inputs.isEmpty() ? nullptr
                                       : dynamic_cast<RzAudioBus *>(rig.devices->openInputBus(1, inputs.first()));
    SineSource instrument(kBusTypeStereo, {0.3f, 0.2f}, {0.021, 0.063});
    process->micInput = mic;
    process->instrumentInput = &instrument;
    process->channelMode = P::DualMono; // microphone and instrument through the effects
    set(*process, P::kInstrument, 1.0);
    set(*process, P::kArtistVolume, 0.5);
    set(*process, P::kMetronomeVolume, 0.5);
    set(*process, P::kRatio, 0.5);
    set(*process, P::kEqBass, 0.6);
    set(*process, P::kReverbAmount, 0.3);

    for (int i = 0; i < 64; ++i) // warm up: first-cycle work, encoder start
        rig.host->step(1);
    std::vector<double> times;
    times.reserve(1 << 20);
    const int64_t before = threadAllocations();
    int64_t cycles = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        rig.host->step(1);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        if (times.size() < times.capacity())
            times.push_back(seconds);
        ++cycles;
    }
    const int64_t allocations = threadAllocations() - before;
    std::sort(times.begin(), times.end());
    const double period = double(frames) / rig.system->sampleRate();
    if (!times.empty()) {
        const double median = times[times.size() / 2];
        const double p99 = times[std::min(times.size() - 1, size_t(double(times.size()) * 0.99))];
        state.counters["median_us"] = median * 1e6;
        state.counters["p99_us"] = p99 * 1e6;
        state.counters["median_period_fraction"] = median / period;
    }
    state.counters["allocations"] = double(allocations);
    state.counters["allocation_counting"] = allocationCountingWorks() ? 1 : 0;
    state.counters["cycles"] = double(cycles);

    process->micInput = nullptr;
    process->instrumentInput = nullptr;
    process->release();
    setReceiveSideFactory(nullptr);
}

} // namespace

BENCHMARK(BM_PerformerCycle)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    return runBenchmarksWithQt(argc, argv);
}
