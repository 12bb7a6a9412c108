// One whole audio cycle as the running program does it, on the manual virtual
// devices: the platform driver's capture and render callbacks, the device
// node, the mixer's default stereo input channel through compressor,
// three-band equaliser and reverb into its default stereo output channel,
// together with the metronome clicking while the transport plays. Reported per block and as the fraction of
// the block's real-time length (counter "period_fraction"); 512 frames at 44100 Hz last 11.6 ms.
#include "bench/QtBenchMain.h"
#include "foundation/QGuiValue.h"
#include "tests/audio/WholeCycleRig.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

void set(RzAudioValueContainer &container, const char *name, double v)
{
    if (QGuiValue *value = container.getValue(QString::fromLatin1(name)))
        value->setValue(v);
}

void BM_WholeCycle(benchmark::State &state)
{
    const int frames = int(state.range(0));
    WholeCycleRig rig;
    rig.start(frames);
    const bool chained = rig.buildChain().isEmpty();
    set(*rig.compressor, "Ratio", 0.5);
    const double freqs[] = {0.004, 0.05, 0.3};
    const double gains[] = {0.6, 0.4, 0.7};
    for (int b = 0; b < 3; ++b) {
        set(*rig.eq, QStringLiteral("Gain%1").arg(b + 1).toLatin1().constData(), gains[b]);
        set(*rig.eq, QStringLiteral("Freq%1").arg(b + 1).toLatin1().constData(), freqs[b]);
    }
    set(*rig.reverb, "WetDry", 0.3);
    set(*rig.metronome, "Active", 1.0);

    if (!chained || !rig.system->isDriverOpen() || rig.system->bufferSize() != frames) {
        state.SkipWithError("the graph could not be built at this block size");
        return;
    }
    for (int i = 0; i < 64; ++i) // warm up: first-cycle work, transport start
        rig.host->step(1);
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        rig.host->step(1);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    const double period = double(frames) / rig.system->sampleRate();
    state.counters["period_fraction"] =
        benchmark::Counter(total / period, benchmark::Counter::kAvgIterations);
}

} // namespace

BENCHMARK(BM_WholeCycle)
    ->Arg(64)
    ->Arg(256)
    ->Arg(512)
    ->Arg(1024)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    return runBenchmarksWithQt(argc, argv);
}
