// Load-meter cost on the audio thread: one begin/end pair per iteration, as
// one processing cycle (one block) pays it.
#include "foundation/RzPerformanceDisplayer.h"

#include <benchmark/benchmark.h>

namespace {

class BlockSource : public IRzAudioBlockSource
{
public:
    qint64 bufferSize() const override { return 512; }
    double sampleRate() const override { return 44100.0; }
};

} // namespace

static void BM_MeasureOneCycle(benchmark::State &state)
{
    BlockSource source;
    RzPerformanceDisplayer::setBlockSource(&source);
    RzPerformanceDisplayer meter;
    for (auto _ : state) {
        meter.beginMeasurement();
        meter.endMeasurement();
    }
    benchmark::DoNotOptimize(meter.load());
    RzPerformanceDisplayer::setBlockSource(nullptr);
}
BENCHMARK(BM_MeasureOneCycle);
