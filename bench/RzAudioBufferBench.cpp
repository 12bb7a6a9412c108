// Layout conversions of one 512-frame block, as the graph runs them once per
// source and cycle.
#include "audio/RzAudioBuffer.h"

#include <benchmark/benchmark.h>

namespace {

void convert(benchmark::State &state, uint32_t dstType, uint32_t srcType, bool add)
{
    RzAudioBuffer dst(512, 0), src(512, 0);
    dst.setBusType(dstType);
    src.setBusType(srcType);
    // Filled once the layout is set, so the loop covers the channels src reports; frame 8 gets 8 %
    // 7 = 1, hence 0.01.
    for (int64_t c = 0; c < src.channelCount(); ++c)
        for (int64_t f = 0; f < 512; ++f)
            src.channel(c)[f] = float(f % 7) * 0.01f;
    // dst is not cleared between passes, so each add starts from what the previous one left.
    for (auto _ : state) {
        if (add)
            dst.addFrom(&src);
        else
            dst.copyFrom(&src);
        benchmark::DoNotOptimize(dst.channel(0));
        // With dst's pointer escaped above, this makes the compiler treat the samples as read, so
        // the conversion can't be dropped.
        benchmark::ClobberMemory();
    }
    // Counts frames, not samples, so rates compare across layouts.
    state.SetItemsProcessed(state.iterations() * 512);
}

} // namespace

BENCHMARK_CAPTURE(convert, StereoCopy, kBusTypeStereo, kBusTypeStereo, false);
BENCHMARK_CAPTURE(convert, StereoAdd, kBusTypeStereo, kBusTypeStereo, true);
// The destination layout comes before the source.
BENCHMARK_CAPTURE(convert, StereoToMonoCopy, kBusTypeMono, kBusTypeStereo, false);
BENCHMARK_CAPTURE(convert, MonoToStereoAdd, kBusTypeStereo, kBusTypeMono, true);
BENCHMARK_CAPTURE(convert, SevenOneToStereoAdd, kBusTypeStereo, kBusType71, true);
