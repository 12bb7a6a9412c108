#include "audio/dsp/RzCompressorCore.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double kRate = 48000.0;

// A compressor set as the effect chain starts it: threshold -48 dB, attack
// 10 ms, release 1000 ms, unity output, at 48 kHz.
struct Compressor : RzCompressorCore
{
    explicit Compressor(double ratio)
    {
        setThresholdValue(0.5);
        setRatioValue(ratio);
        setAttackValue(0.1);
        setReleaseValue(0.5);
        setOutValue(0.25);
        setSampleRate(kRate);
    }

    // Feeds a steady level (dB) on both channels; returns the last output.
    float feed(double levelDb, int frames)
    {
        const float x = float(std::pow(10.0, levelDb / 20.0));
        std::vector<float> l(size_t(frames), x), r(size_t(frames), -x);
        process(l.data(), r.data(), frames);
        return l.back();
    }

    // The smoothed level above the threshold in dB, recovered from the gain at
    // Ratio 1.
    double envelopeDb() const { return -20.0 * std::log10(1.0 - gainReduction()); }
};

} // namespace

TEST(RzCompressorCore, RatioZeroLeavesTheGainAtOneWhateverTheLevel)
{
    const struct
    {
        double out;
        float factor;
    } cases[] = {{0.25, 1.0f}, {0.0, 0.0f}, {1.0, 4.0f}};
    for (const auto &t : cases) {
        SCOPED_TRACE(t.out);
        Compressor comp(0.0);
        comp.setThresholdValue(1.0); // -96 dB: everything is above it
        comp.setOutValue(t.out);
        const std::vector<float> inL = noise(4096, 1), inR = noise(4096, 2);
        std::vector<float> l = inL, r = inR;
        ASSERT_TRUE(comp.process(l.data(), r.data(), 4096));
        for (size_t i = 0; i < l.size(); ++i) {
            ASSERT_EQ(l[i], inL[i] * t.factor) << i;
            ASSERT_EQ(r[i], inR[i] * t.factor) << i;
        }
        EXPECT_EQ(comp.gainReduction(), 0.0);
    }
}

TEST(RzCompressorCore, SteadyLevelSettlesOnTheStaticCurve)
{
    const struct
    {
        double ratio, overDb, gain;
    } cases[] = {
        {0.5, 20.0, 0.31622776601683794}, // 2:1, 20 dB over: -10 dB
        {1.0, 20.0, 0.1},                 // limiting: the output sits at the threshold
        {1.0, 3.0, 0.70794578438413791},
        {0.25, 12.0, 0.70794578438413791}, // 4:3, 12 dB over: -3 dB
        {0.5, -6.0, 1.0},                  // below the threshold: untouched
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.ratio);
        SCOPED_TRACE(t.overDb);
        Compressor comp(t.ratio);
        const double in = std::pow(10.0, (-48.0 + t.overDb) / 20.0);
        const float out = comp.feed(-48.0 + t.overDb, 48000);
        EXPECT_NEAR(1.0 - comp.gainReduction(), t.gain, 1e-7);
        EXPECT_NEAR(out / in, t.gain, 1e-6);
    }
    Compressor comp(0.5);
    comp.feed(-28.0, 48000);
    EXPECT_NEAR(comp.gainReduction(), 0.684, 5e-4);
}

TEST(RzCompressorCore, AttackAndReleaseFollowTheirTimeConstants)
{
    const double e = std::exp(1.0);
    Compressor comp(1.0);
    comp.feed(-120.0, 1000);
    EXPECT_EQ(comp.gainReduction(), 0.0);
    // A step to 20 dB over the threshold: one time constant (480 frames at
    // 10 ms) reaches 1 - 1/e of it.
    comp.feed(-28.0, 480);
    EXPECT_NEAR(comp.envelopeDb(), 20.0 * (1.0 - 1.0 / e), 1e-6);
    comp.feed(-28.0, 480);
    EXPECT_NEAR(comp.envelopeDb(), 20.0 * (1.0 - 1.0 / (e * e)), 1e-6);
    comp.feed(-28.0, 48000);
    EXPECT_NEAR(comp.envelopeDb(), 20.0, 1e-6);
    // Silence: the release takes 1 s (48000 frames) to fall to 1/e.
    comp.feed(-1000.0, 48000);
    EXPECT_NEAR(comp.envelopeDb(), 20.0 / e, 1e-6);
    // With the shortest release the gain is back at exactly 1.
    comp.setReleaseValue(0.0);
    comp.feed(-1000.0, 48000);
    EXPECT_EQ(comp.gainReduction(), 0.0);
}

TEST(RzCompressorCore, ParameterNumbersMapToTheirSettings)
{
    RzCompressorCore comp;
    EXPECT_EQ(comp.slope(), 1.0);
    const struct
    {
        double v, threshold, attackMs, releaseMs;
    } cases[] = {{0.0, -0.00096, 1.0, 10.0},
                 {0.1, -9.6, 10.0, 200.0},
                 {0.5, -48.0, 50.0, 1000.0},
                 {1.0, -96.0, 100.0, 2000.0}};
    for (const auto &t : cases) {
        SCOPED_TRACE(t.v);
        comp.setThresholdValue(t.v);
        comp.setAttackValue(t.v);
        comp.setReleaseValue(t.v);
        comp.setRatioValue(t.v);
        comp.setOutValue(t.v);
        EXPECT_DOUBLE_EQ(comp.threshold(), t.threshold);
        EXPECT_DOUBLE_EQ(comp.attack().timeConstant(), t.attackMs);
        EXPECT_DOUBLE_EQ(comp.release().timeConstant(), t.releaseMs);
        EXPECT_DOUBLE_EQ(comp.slope(), 1.0 - t.v);
        EXPECT_DOUBLE_EQ(comp.outGain(), 4.0 * t.v);
    }
    comp.setAttackValue(0.1);
    EXPECT_NEAR(comp.attack().coefficient(), 0.997919, 1e-6);
    comp.setSampleRate(44100.0);
    EXPECT_DOUBLE_EQ(comp.attack().coefficient(), std::exp(-1.0 / 441.0));
    EXPECT_DOUBLE_EQ(comp.release().coefficient(), std::exp(-1.0 / 88200.0));

    // Numbers that are not finite leave the settings alone.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    comp.setThresholdValue(nan);
    comp.setRatioValue(std::numeric_limits<double>::infinity());
    comp.setOutValue(nan);
    EXPECT_DOUBLE_EQ(comp.threshold(), -96.0);
    EXPECT_DOUBLE_EQ(comp.slope(), 0.0);
    EXPECT_DOUBLE_EQ(comp.outGain(), 4.0);
}

TEST(RzCompressorCore, MissingChannelLeavesTheBlockAlone)
{
    RzCompressorCore comp;
    float l[2] = {0.5f, -0.5f};
    EXPECT_FALSE(comp.process(l, nullptr, 2));
    EXPECT_FALSE(comp.process(l, l, -1));
    EXPECT_EQ(l[0], 0.5f);
}

TEST(RzCompressorCore, NonFiniteSampleDoesNotStickInTheDetector)
{
    Compressor comp(0.5);
    float l[1] = {std::numeric_limits<float>::quiet_NaN()}, r[1] = {0.0f};
    comp.process(l, r, 1);
    comp.feed(-28.0, 48000);
    EXPECT_NEAR(comp.gainReduction(), 0.684, 5e-4);
}
