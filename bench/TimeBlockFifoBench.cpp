// Hand-offs through the time-block queue between a producer thread and the
// benchmark's thread as consumer, sized as the audio sender's queue at
// 48 kHz: 512-frame stereo float blocks (4096 bytes). One item is one block
// reserved, filled, committed, peeked, read and released.
#include "net/RzTimeBlockFifo.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

constexpr qint64 BlockFrames = 512;
constexpr qint64 BlockBytes = BlockFrames * 8;
constexpr qint64 Descriptors = 3 * 48000 / BlockFrames; // 281
constexpr qint64 BlocksPerIteration = 100000;

void TimeBlockFifoHandOff(benchmark::State &state)
{
    const bool fill = state.range(0) != 0;
    RzTimeBlockFifo fifo(Descriptors, BlockBytes * Descriptors);
    static float block[BlockFrames * 2];
    for (qint64 i = 0; i < BlockFrames * 2; ++i)
        block[i] = float(i) * 0.001f;
    for (auto _ : state) {
        fifo.reset();
        std::thread producer([&] {
            for (qint64 i = 0; i < BlocksPerIteration;) {
                // Stay clear of the full queue: a full queue resets itself.
                if (fifo.fillFraction() > 0.9) {
                    std::this_thread::yield();
                    continue;
                }
                TimeBlockDescriptor *d = fifo.allocate(BlockBytes);
                if (fill)
                    std::memcpy(d->data, block, BlockBytes);
                d->frames = BlockFrames;
                d->timestamp = i * BlockFrames;
                fifo.commit(BlockFrames);
                ++i;
            }
        });
        qint64 received = 0;
        float sum = 0;
        while (received < BlocksPerIteration) {
            quint64 generation = 0;
            TimeBlockDescriptor *d = fifo.peek(false, &generation);
            if (!d)
                continue;
            sum += reinterpret_cast<const float *>(d->data)[BlockFrames];
            if (fifo.release(generation))
                ++received;
        }
        producer.join();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * BlocksPerIteration);
}

} // namespace

BENCHMARK(TimeBlockFifoHandOff)->Arg(0)->Arg(1)->ArgName("copy")->Unit(benchmark::kMillisecond)->UseRealTime();
