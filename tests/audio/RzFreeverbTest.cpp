/*
 * Sends known signals through a reverb block and checks the dry path, the sample at which the
 * first echo arrives, the end of the tail, the limits on feedback and damping, and mono and
 * four-channel layouts. The fixture builds the reverb, set() changes its values by name, and
 * through() connects a temporary source, runs the block and disconnects again. Successive calls of
 * through() use the same reverb object, so what one pass leaves inside it can reach the next
 * unless the test builds a new one.
 */
#include "audio/RzFreeverb.h"
#include "EffectFixture.h"
#include "audio/dsp/RzReverbCore.h"
#include "foundation/QGuiValue.h"

#include <cmath>
#include <memory>

namespace {

// The 1 is written without a size check, so frames must be at least 1.
Signal impulse(size_t frames)
{
    Signal s(frames, 0.0f);
    s[0] = 1.0f;
    return s;
}

// Largest magnitude in the half-open range from..to; an empty range gives 0, and to must not
// exceed the signal's size.
float peak(const Signal &s, size_t from, size_t to)
{
    float p = 0.0f;
    for (size_t i = from; i < to; ++i)
        p = std::max(p, std::fabs(s[i]));
    return p;
}

class ReverbFixture : public EffectFixture
{
protected:
    void SetUp() override
    {
        EffectFixture::SetUp();
        reverb = std::make_unique<RzFreeverb>();
    }
    void TearDown() override
    {
        reverb.reset();
        EffectFixture::TearDown();
    }
    void set(const char *name, double v) { setValue(*reverb, QString::fromLatin1(name), v); }
    // Runs the signals through the reverb from a new source.
    std::vector<Signal> through(std::vector<Signal> in, size_t frames, bool *signal = nullptr)
    {
        StreamSource source(std::move(in));
        reverb->connectSource(&source);
        std::vector<Signal> out = run(*reverb, frames, signal);
        // The source is local to this call, so the reverb has to let go of it before it is
        // destroyed.
        reverb->disconnectAllSources();
        return out;
    }

    std::unique_ptr<RzFreeverb> reverb;
};

} // namespace

// Until WetDry first changes the block passes bit-exact; after some reverb
// and WetDry back at 0 it passes at unity again, full delay lines or not.
TEST_F(ReverbFixture, TransparentAfterConstructionAndAgainAtWetDryZero)
{
    const Signal l = noise(8192, 1), r = noise(8192, 2);
    bool signal = false;
    EXPECT_EQ(through({l, r}, 8192, &signal), (std::vector<Signal>{l, r}));
    EXPECT_TRUE(signal);
    set("WetDry", 0.5);
    EXPECT_NE(through({l, r}, 8192), (std::vector<Signal>{l, r}));
    set("WetDry", 0.0);
    // Left and right are swapped here, so output left over from the first pass could not be taken
    // for a correct result.
    EXPECT_EQ(through({r, l}, 8192), (std::vector<Signal>{r, l}));
}

TEST_F(ReverbFixture, ImpulseReachesLeftAt1116AndRightAt1139)
{
    set("WetDry", 1.0);
    set("Width", 1.0);
    const std::vector<Signal> out = through({impulse(2048), impulse(2048)}, 2048);
    const struct
    {
        size_t channel, onset;
    } sides[] = {{0, 1116}, {1, 1139}};
    for (const auto &s : sides) {
        SCOPED_TRACE(s.onset);
        EXPECT_EQ(out[s.channel][0], 1.0f) << "the input stays in the block";
        // The range starts at 1 to step over the dry impulse at sample 0; each side must then stay
        // at exact zero up to its own onset, the right one 23 samples after the left.
        EXPECT_EQ(peak(out[s.channel], 1, s.onset), 0.0f);
        EXPECT_NE(out[s.channel][s.onset], 0.0f);
    }
}

TEST_F(ReverbFixture, TailEndsAtExactZeroAfterSilence)
{
    reopen(44100.0, 512);
    set("WetDry", 1.0);
    const size_t frames = 30 * 44100;
    const std::vector<Signal> out = through({impulse(frames), impulse(frames)}, frames);
    EXPECT_GT(peak(out[0], 1, 44100), 0.0f);
    // Exact zero is required of the last 512 samples, so a tail that merely becomes very small
    // fails.
    EXPECT_EQ(peak(out[0], frames - 512, frames), 0.0f);
    EXPECT_EQ(peak(out[1], frames - 512, frames), 0.0f);
}

// A ReverbTime beyond 1 would give comb feedback of 1 or more; it is held at
// the feedback of ReverbTime 1, so the tail still dies away.
TEST_F(ReverbFixture, ReverbTimeBeyondOneStillDiesAway)
{
    const struct
    {
        double reverbTime, damp;
    } rows[] = {{1.0, 0.0}, {1.5, 0.0}, {5.0, 0.0}, {5.0, 7.0}, {-10.0, -3.0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.reverbTime);
        // A new reverb for each row keeps the previous row's tail out of this measurement.
        reverb = std::make_unique<RzFreeverb>();
        set("ReverbTime", row.reverbTime);
        set("Damp", row.damp);
        EXPECT_LE(reverb->core().combFeedback(), 0.98f);
        EXPECT_GE(reverb->core().combFeedback(), 0.0f);
        EXPECT_LE(reverb->core().combDamping(), 0.4f);
        EXPECT_GE(reverb->core().combDamping(), 0.0f);
        set("WetDry", 1.0);
        const size_t second = 44100;
        const std::vector<Signal> out = through({noise(second / 10, 3), noise(second / 10, 4)}, 8 * second);
        // Compares the first second, which includes the noise itself, with the eighth.
        const float early = peak(out[0], 0, second), late = peak(out[0], 7 * second, 8 * second);
        EXPECT_TRUE(std::isfinite(late));
        EXPECT_LT(late, early * 0.1f);
    }
    set("ReverbTime", std::nan(""));
    // NaN compares false with both ends of a range, so limiting by comparison alone need not stop
    // it.
    EXPECT_FALSE(std::isnan(reverb->core().combFeedback()));
}

TEST_F(ReverbFixture, ChannelCountsOtherThanTwo)
{
    set("WetDry", 1.0);
    reverb->setBusType(kBusTypeMono);
    bool signal = false;
    const std::vector<Signal> mono = through({impulse(2048)}, 2048, &signal);
    EXPECT_TRUE(signal);
    EXPECT_EQ(mono[0][0], 1.0f);
    EXPECT_EQ(peak(mono[0], 1, 1116), 0.0f);
    EXPECT_NE(mono[0][1116], 0.0f);

    reverb->setBusType(kBusTypeQuadro);
    const std::vector<Signal> in = {noise(256, 5), noise(256, 6), noise(256, 7), noise(256, 8)};
    // Four channels come out unchanged and the block reports no signal, whereas mono is processed
    // with the left channel's onset of 1116.
    EXPECT_EQ(through(in, 256, &signal), in);
    EXPECT_FALSE(signal);
}
