/*
 * Checks the compressor's level control against closed formulas: default settings, the static
 * curve for a steady level, and the exponential attack and release. Values are set by name on the
 * compressor, audio is pulled through it from a stack-held source, and the results are read from
 * the output samples, the gain reduction and the core's getters. Each test that connects a source
 * disconnects it before the source goes away.
 */
#include "audio/RzSimpleCompressor.h"
#include "EffectFixture.h"
#include "foundation/QGuiValue.h"

#include <cmath>
#include <memory>

namespace {

class CompressorFixture : public EffectFixture
{
protected:
    void SetUp() override
    {
        EffectFixture::SetUp();
        owned = std::make_unique<RzSimpleCompressor>();
    }
    void TearDown() override
    {
        // The compressor goes first, while what the base fixture set up still stands.
        owned.reset();
        EffectFixture::TearDown();
    }
    void set(const char *name, double v) { setValue(*owned, QString::fromLatin1(name), v); }
    static Signal constant(size_t frames, float level) { return Signal(frames, level); }

    std::unique_ptr<RzSimpleCompressor> owned;
    RzSimpleCompressor &compressor() { return *owned; }
};

// Amplitude of a level in dB.
double amplitude(double dB)
{
    // A level of -20 dB gives 0.1, and -28 dB gives about 0.0398.
    return std::pow(10.0, dB / 20.0);
}

} // namespace

TEST_F(CompressorFixture, ConstructionAppliesTheDefaultsAndTheRate)
{
    EXPECT_EQ(compressor().className(), "RzAudioValueContainer");
    EXPECT_DOUBLE_EQ(compressor().core().threshold(), -48.0);
    EXPECT_EQ(compressor().core().slope(), 1.0);
    EXPECT_EQ(compressor().core().outGain(), 1.0);
    EXPECT_DOUBLE_EQ(compressor().core().attack().timeConstant(), 10.0);
    EXPECT_DOUBLE_EQ(compressor().core().release().timeConstant(), 1000.0);
    EXPECT_EQ(compressor().core().sampleRate(), 44100.0);
    reopen(48000.0, 64);
    EXPECT_EQ(compressor().core().sampleRate(), 48000.0);
    // 10 ms at 48000 Hz are 480 frames, so the coefficient is e^(-1/480). A rate change has to
    // recompute it, since the same time now spans more frames.
    EXPECT_NEAR(compressor().core().attack().coefficient(), std::exp(-1.0 / 480.0), 1e-12);
}

// With Ratio 0 the gain is exactly 1 however loud the block: only Out acts.
TEST_F(CompressorFixture, RatioZeroChangesTheBlockOnlyByTheOutputGain)
{
    // Ratio is not set here, so the test relies on its default. Out maps to a factor of four times
    // its value: 0.25 is unity and 1.0 is 4.
    const struct
    {
        double out;
        float factor;
    } rows[] = {{0.25, 1.0f}, {0.0, 0.0f}, {0.5, 2.0f}, {1.0, 4.0f}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.out);
        set("Out", row.out);
        StreamSource source({noise(4096, 1), noise(4096, 2)});
        compressor().disconnectAllSources();
        compressor().connectSource(&source);
        bool signal = false;
        const std::vector<Signal> out = run(compressor(), 4096, &signal);
        EXPECT_TRUE(signal);
        // Exact equality is fair because the factors are 0, 1, 2 and 4, and scaling these samples
        // by them needs no rounding.
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < 4096; ++i)
                ASSERT_EQ(out[c][i], source.tracks[c][i] * row.factor) << c << " " << i;
        EXPECT_EQ(compressor().gainReduction(), 0.0);
        compressor().disconnectAllSources();
    }
}

// A steady level 20 dB above the -48 dB threshold settles on the static
// curve: half the excess at 2:1, the threshold itself when limiting.
TEST_F(CompressorFixture, SteadyLevelSettlesOnTheStaticCurve)
{
    // The gain reduction is one minus the gain, not a level in dB. Limiting takes off the full 20
    // dB, a gain of 0.1 and so 0.9; at 2:1 only 10 dB go, from -28 to -38, which gives about
    // 0.684.
    const struct
    {
        double ratio;
        double outputDb;
        double gainReduction;
    } rows[] = {{0.5, -38.0, 1.0 - amplitude(-10.0)}, {1.0, -48.0, 0.9}};
    const float level = float(amplitude(-28.0));
    for (const auto &row : rows) {
        SCOPED_TRACE(row.ratio);
        // A new compressor for each row starts with a resting envelope, so one row cannot
        // influence the next.
        RzSimpleCompressor c;
        c.getValue("Ratio")->setValue(row.ratio);
        // The right channel carries the negated level: both sides need the same gain, and the sign
        // has to survive.
        StreamSource source({constant(88200, level), constant(88200, -level)});
        c.connectSource(&source);
        // One second is 100 attack times of 10 ms, so what is left of the settling is far below
        // the tolerance.
        const std::vector<Signal> out = run(c, 44100);
        EXPECT_NEAR(out[0].back(), amplitude(row.outputDb), 1e-6);
        EXPECT_NEAR(out[1].back(), -amplitude(row.outputDb), 1e-6);
        EXPECT_NEAR(c.gainReduction(), row.gainReduction, 1e-5);
        c.disconnectAllSources();
    }
}

// A step 20 dB over the threshold at 2:1: the level above the threshold
// rises as 20 (1 - e^(-t/10 ms)); a step back below it falls as
// 20 e^(-t/1000 ms); the gain is 10^(-level/40).
TEST_F(CompressorFixture, AttackAndReleaseFollowTheirTimeConstants)
{
    set("Ratio", 0.5);
    const size_t loud = 44100, quiet = 2 * 44100;
    const float high = float(amplitude(-28.0)), low = float(amplitude(-60.0));
    Signal s(loud, high);
    // The resize fills the rest with -60 dB, 12 dB under the threshold, so the level only falls
    // from here on.
    s.resize(loud + quiet, low);
    StreamSource source({s, s});
    compressor().connectSource(&source);
    const std::vector<Signal> out = run(compressor(), loud + quiet);
    const double rate = 44100.0;
    // Output n - 1 has seen n steps of the envelope. At n = 441, one attack time, the level is 20
    // (1 - 1/e) = 12.64 dB over and the gain about 0.483.
    for (size_t n : {1, 100, 441, 1000, 4410}) {
        const double over = 20.0 * (1.0 - std::exp(-double(n) / (0.010 * rate)));
        EXPECT_NEAR(out[0][n - 1] / high, std::pow(10.0, -over / 40.0), 1e-4) << "attack, frame " << n;
    }
    // The loud second has settled at 20 dB over, which is where the release starts. After 44100
    // frames 20/e = 7.36 dB remain, a gain of about 0.655.
    for (size_t n : {1, 4410, 44100, 88200}) {
        const double over = 20.0 * std::exp(-double(n) / (1.0 * rate));
        EXPECT_NEAR(out[0][loud + n - 1] / low, std::pow(10.0, -over / 40.0), 1e-4) << "release, frame " << n;
    }
    compressor().disconnectAllSources();
}

TEST_F(CompressorFixture, MonoBlockPassesUntouchedWithoutSignal)
{
    compressor().setBusType(kBusTypeMono);
    set("Ratio", 1.0);
    set("Out", 1.0);
    // With Ratio and Out at 1 a processed block would come out clearly changed, so equality with
    // the source shows that mono is not processed at all.
    StreamSource source({noise(1024, 3)});
    compressor().connectSource(&source);
    bool signal = true;
    const std::vector<Signal> out = run(compressor(), 1024, &signal);
    EXPECT_FALSE(signal);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], source.tracks[0]);
    compressor().disconnectAllSources();
}
