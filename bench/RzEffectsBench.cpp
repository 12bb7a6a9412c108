// The performer's effects on one 512-frame stereo block at 44100 Hz per
// iteration (11.6 ms of audio): each effect alone, the whole chain, and each
// effect on silence after a loud burst against steady noise (the two figures
// of a pair should stay within a factor of 1.5: no subnormal slow-down).
#include "audio/dsp/IBaseEqFactory.h"
#include "audio/dsp/RzBiquadEq.h"
#include "audio/dsp/RzClickGenerator.h"
#include "audio/dsp/RzCompressorCore.h"
#include "audio/dsp/RzEqBank.h"
#include "audio/dsp/RzReverbCore.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kFrames = 512;
constexpr double kRate = 44100.0;

class BiquadFactory : public IBaseEqFactory
{
public:
    RzBaseEq *createEq() override { return new RzBiquadEq; }
};

struct Block
{
    std::vector<float> left = std::vector<float>(kFrames);
    std::vector<float> right = std::vector<float>(kFrames);
    float *channels[2] = {left.data(), right.data()};
};

// Fills a block with noise at the given peak, or silence for 0.
void fill(Block &b, std::mt19937 &gen, float peak)
{
    std::uniform_real_distribution<float> dist(-peak, peak);
    for (int i = 0; i < kFrames; ++i) {
        b.left[size_t(i)] = peak > 0 ? dist(gen) : 0.0f;
        b.right[size_t(i)] = peak > 0 ? dist(gen) : 0.0f;
    }
}

// The chain as the performer sets it up: compressor at 2:1 with the threshold
// at -48 dB, three peaking bands away from 0 dB, some reverb.
struct Chain
{
    BiquadFactory factory;
    RzCompressorCore compressor;
    RzEqBank eq{&factory, 3};
    std::unique_ptr<RzReverbCore> reverb = std::make_unique<RzReverbCore>();

    Chain()
    {
        compressor.setSampleRate(kRate);
        compressor.setThresholdValue(0.5);
        compressor.setRatioValue(0.5);
        compressor.setAttackValue(0.1);
        compressor.setReleaseValue(0.5);
        compressor.setOutValue(0.25);
        eq.setChannelCount(2);
        eq.setSampleRate(kRate);
        const double freqs[] = {0.004, 0.05, 0.3};
        const double gains[] = {0.6, 0.4, 0.7};
        for (int b = 0; b < 3; ++b) {
            eq.applyValue(4 * b, gains[b]);
            eq.applyValue(4 * b + 1, freqs[b]);
            eq.applyValue(4 * b + 3, RzBiquadEq::Peaking);
        }
        reverb->setWetDry(0.3f);
    }
};

enum Stage { Compressor = 1, Eq = 2, Reverb = 4, All = 7 };

void run(Chain &c, Block &b, int stages)
{
    if (stages & Compressor)
        c.compressor.process(b.left.data(), b.right.data(), kFrames);
    if (stages & Eq)
        c.eq.process(b.channels, 2, kFrames);
    if (stages & Reverb)
        c.reverb->process(b.left.data(), b.right.data(), kFrames);
}

// Steady noise: a fresh noise block is restored before each pass.
void steady(benchmark::State &state, int stages)
{
    Chain chain;
    std::mt19937 gen(1);
    Block source, block;
    fill(source, gen, 0.5f);
    for (auto _ : state) {
        state.PauseTiming();
        block.left = source.left;
        block.right = source.right;
        state.ResumeTiming();
        run(chain, block, stages);
        benchmark::DoNotOptimize(block.left.data());
    }
}

// Silence after a loud burst: the tails die away into the smallest numbers.
void afterBurst(benchmark::State &state, int stages)
{
    Chain chain;
    std::mt19937 gen(2);
    Block block;
    fill(block, gen, 1.0f);
    run(chain, block, stages);
    for (auto _ : state) {
        state.PauseTiming();
        fill(block, gen, 0.0f);
        state.ResumeTiming();
        run(chain, block, stages);
        benchmark::DoNotOptimize(block.left.data());
    }
}

void BM_Metronome(benchmark::State &state)
{
    RzClickGenerator clicks;
    clicks.build(kRate, 0.11, 0.05, 0.22, 0.05);
    std::vector<float> out(kFrames);
    qint64 position = 0;
    for (auto _ : state) {
        clicks.render(out.data(), kFrames, position, 22050.0, 88200.0, 0.5f, 0.5f);
        position += kFrames;
        benchmark::DoNotOptimize(out.data());
    }
}

} // namespace

BENCHMARK_CAPTURE(steady, Compressor, Compressor);
BENCHMARK_CAPTURE(afterBurst, Compressor, Compressor);
BENCHMARK_CAPTURE(steady, Eq3Bands, Eq);
BENCHMARK_CAPTURE(afterBurst, Eq3Bands, Eq);
BENCHMARK_CAPTURE(steady, Reverb, Reverb);
BENCHMARK_CAPTURE(afterBurst, Reverb, Reverb);
BENCHMARK_CAPTURE(steady, Chain, All);
BENCHMARK_CAPTURE(afterBurst, Chain, All);
BENCHMARK(BM_Metronome);
