// The performer's effects on one 512-frame stereo block at 44100 Hz per
// iteration (11.6 ms of audio): each effect alone, the whole chain, and each
// effect on silence after a loud burst against steady noise (the two figures
// of a pair should stay within a factor of 1.5: no subnormal slow-down).
// The process chain runs the same effects as graph processes (source,
// compressor, equaliser, reverb pulled once per cycle) plus the metronome.
#include "audio/RzAudioBuffer.h"
#include "audio/RzAudioSys.h"
#include "audio/RzClock.h"
#include "audio/RzFreeverb.h"
#include "audio/RzMetronome.h"
#include "audio/RzMultiEq.h"
#include "audio/RzSimpleCompressor.h"
#include "audio/RzTransport.h"
#include "audio/dsp/IBaseEqFactory.h"
#include "audio/dsp/RzBiquadEq.h"
#include "audio/dsp/RzClickGenerator.h"
#include "audio/dsp/RzCompressorCore.h"
#include "audio/dsp/RzEqBank.h"
#include "audio/dsp/RzReverbCore.h"
#include "foundation/QGuiValue.h"
#include "tests/audio/PlainEffectLoops.h"

#include <QCoreApplication>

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
template <typename C>
void steadyNoise(benchmark::State &state, int stages)
{
    C chain;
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

void steady(benchmark::State &state, int stages)
{
    steadyNoise<Chain>(state, stages);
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

// The same effects as plain loops with the same coefficients (identical
// output): the cost each effect and the chain should stay within 1.15x of.
struct PlainChain
{
    Chain reference;
    PlainCompressor compressor{reference.compressor};
    PlainEq eq{reference.eq};
    std::unique_ptr<PlainReverb> reverb = std::make_unique<PlainReverb>(*reference.reverb);
};

void run(PlainChain &c, Block &b, int stages)
{
    if (stages & Compressor)
        c.compressor.process(b.left.data(), b.right.data(), kFrames);
    if (stages & Eq)
        c.eq.process(b.channels, kFrames);
    if (stages & Reverb)
        c.reverb->process(b.left.data(), b.right.data(), kFrames);
}

void plainSteady(benchmark::State &state, int stages)
{
    steadyNoise<PlainChain>(state, stages);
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

// A noise generator for the process chain.
class NoiseProcess : public RzAudioProcess
{
public:
    std::mt19937 gen{3};
    bool process() override // audio thread
    {
        if (!beginProcess())
            return hasSignal();
        std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
        for (int64_t c = 0; c < channelCount(); ++c) {
            float *samples = channel(c);
            for (int i = 0; i < kFrames; ++i)
                samples[i] = dist(gen);
        }
        return endProcess(true);
    }
};

// A transport clock that advances by one block per cycle.
class BlockClock : public RzClock
{
public:
    qint64 samples = 0;
    qint64 positionSamples() const override { return samples; }
    double sampleRate() const override { return kRate; }
    void stopAt(double) override {}
    void start(double) override {}
};

// Without a device the blocks are sized by hand.
void sizeBlock(RzAudioProcess &p)
{
    p.buffer()->setFrameCount(kFrames);
    p.setBufferSize(kFrames);
    p.sampleRateChanged();
}

void BM_ProcessChain(benchmark::State &state)
{
    // The transport's timer wants an application object.
    static int argc = 1;
    static char name[] = "RzEffectsBench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    // The chain runs without a driver.
    RzAudioSys::setDriverFactory([](RzAudioSys *) -> RzAbstractAudio * { return nullptr; });
    RzAudioSys system(nullptr, false);
    RzTransport transport;
    auto *clock = new BlockClock;
    transport.setClock(clock);
    BiquadFactory factory;
    NoiseProcess source;
    source.setBusType(kBusTypeStereo);
    RzSimpleCompressor compressor;
    RzMultiEq eq(&factory, 3);
    auto reverb = std::make_unique<RzFreeverb>();
    RzMetronome metronome(&transport);
    for (RzAudioProcess *p :
         std::initializer_list<RzAudioProcess *>{&source, &compressor, &eq, reverb.get(), &metronome})
        sizeBlock(*p);
    compressor.getValue("Ratio")->setValue(0.5);
    const double freqs[] = {0.004, 0.05, 0.3};
    const double gains[] = {0.6, 0.4, 0.7};
    for (int b = 0; b < 3; ++b) {
        eq.getValue(QString("Gain%1").arg(b + 1))->setValue(gains[b]);
        eq.getValue(QString("Freq%1").arg(b + 1))->setValue(freqs[b]);
        eq.getValue(QString("Type%1").arg(b + 1))->setValue(RzBiquadEq::Peaking);
    }
    reverb->getValue("WetDry")->setValue(0.3);
    metronome.getValue("Active")->setValue(1.0);
    compressor.connectSource(&source);
    eq.connectSource(&compressor);
    reverb->connectSource(&eq);
    transport.start(0.0);
    for (auto _ : state) {
        system.nextCycle();
        benchmark::DoNotOptimize(reverb->process());
        benchmark::DoNotOptimize(metronome.process());
        clock->samples += kFrames;
    }
    reverb->disconnectAllSources();
    eq.disconnectAllSources();
    compressor.disconnectAllSources();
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
BENCHMARK_CAPTURE(plainSteady, Eq3Bands, Eq);
BENCHMARK_CAPTURE(plainSteady, Reverb, Reverb);
BENCHMARK_CAPTURE(plainSteady, Chain, All);
BENCHMARK(BM_Metronome);
BENCHMARK(BM_ProcessChain);
