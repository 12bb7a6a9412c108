// The plain loops the effect benchmarks measure against give exactly the
// effects' output, block after block.
#include "PlainEffectLoops.h"
#include "audio/dsp/IBaseEqFactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace {
class Factory : public IBaseEqFactory
{
public:
    // PlainEq casts the bank's filters to this type, so the factory may create no other.
    RzBaseEq *createEq() override { return new RzBiquadEq; }
};
} // namespace

TEST(PlainEffectLoops, GiveTheEffectsOutputExactly)
{
    constexpr int kFrames = 512;
    RzCompressorCore compressor;
    compressor.setSampleRate(44100.0);
    compressor.setThresholdValue(0.5);
    compressor.setRatioValue(0.5);
    compressor.setAttackValue(0.1);
    compressor.setReleaseValue(0.5);
    compressor.setOutValue(0.25);
    Factory factory;
    RzEqBank eq(&factory, 3);
    eq.setChannelCount(2);
    eq.setSampleRate(44100.0);
    const double freqs[] = {0.004, 0.05, 0.3}, gains[] = {0.6, 0.4, 0.7};
    for (int b = 0; b < 3; ++b) {
        // Each band takes four consecutive indexes: for band 2 the gain is 8, the frequency 9 and
        // the type 11. Index 4 * b + 2 keeps its default.
        eq.applyValue(4 * b, gains[b]);
        eq.applyValue(4 * b + 1, freqs[b]);
        eq.applyValue(4 * b + 3, RzBiquadEq::Peaking);
    }
    auto reverb = std::make_unique<RzReverbCore>();
    reverb->setWetDry(0.3f);

    // The plain versions copy coefficients here, so every setting has to be made above this point.
    PlainCompressor plainCompressor(compressor);
    PlainEq plainEq(eq);
    auto plainReverb = std::make_unique<PlainReverb>(*reverb);

    std::mt19937 gen(7);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> l(kFrames), r(kFrames), pl(kFrames), pr(kFrames);
    // The first 100 blocks are noise and the last 100 silence, so the decaying tails are compared
    // too, over 102400 frames in all.
    for (int block = 0; block < 200; ++block) { // past every delay line's length
        for (int i = 0; i < kFrames; ++i) {
            l[size_t(i)] = pl[size_t(i)] = block < 100 ? dist(gen) : 0.0f;
            r[size_t(i)] = pr[size_t(i)] = block < 100 ? dist(gen) : 0.0f;
        }
        float *channels[] = {l.data(), r.data()};
        float *plain[] = {pl.data(), pr.data()};
        // Each stage works on the previous stage's output in both chains, and a failed assertion
        // ends the test, so the stage named is the first where the left channels differ. The right
        // channels are compared only after the reverb.
        compressor.process(l.data(), r.data(), kFrames);
        plainCompressor.process(pl.data(), pr.data(), kFrames);
        ASSERT_EQ(l, pl) << "compressor, block " << block;
        ASSERT_TRUE(eq.process(channels, 2, kFrames));
        plainEq.process(plain, kFrames);
        ASSERT_EQ(l, pl) << "equaliser, block " << block;
        reverb->process(l.data(), r.data(), kFrames);
        plainReverb->process(pl.data(), pr.data(), kFrames);
        ASSERT_EQ(l, pl) << "reverb, block " << block;
        ASSERT_EQ(r, pr) << "reverb, block " << block;
    }
}
