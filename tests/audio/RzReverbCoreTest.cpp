/*
 * Sends noise, single impulses and silence through the reverb and checks what comes back, mostly
 * sample for sample. Processing works in place, so a test either keeps a copy of its input or
 * knows it beforehand. The settings are read back through getters, and the audio tests rest on
 * them: fully dry has to be bit-exact, while fully wet leaves nothing of the direct sound and
 * exposes the delays alone.
 */
#include "audio/dsp/RzReverbCore.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Runs noise through the reverb in blocks of 512; true when every sample came
// out exactly as it went in.
bool passesUnchanged(RzReverbCore &reverb, int blocks, unsigned seed)
{
    bool same = true;
    for (int b = 0; b < blocks; ++b) {
        // Each block takes two seeds of its own: with seed 100, block 3 uses 106 and 107, so no
        // buffer repeats within a run.
        const std::vector<float> inL = noise(512, seed + 2 * b), inR = noise(512, seed + 2 * b + 1);
        std::vector<float> l = inL, r = inR;
        reverb.process(l.data(), r.data(), 512);
        // The block has been processed before the comparison, so the delay lines keep filling even
        // after a mismatch.
        same = same && l == inL && r == inR;
    }
    return same;
}

} // namespace

TEST(RzReverbCore, TransparentUntilTheWetLevelRises)
{
    auto reverb = std::make_unique<RzReverbCore>();
    // 20 blocks are 10240 frames, far beyond the first echo at frame 1116, so any leak from the
    // delay lines would show.
    EXPECT_TRUE(passesUnchanged(*reverb, 20, 1));
    // Mixing some reverb in and back out: the input comes out at unity again,
    // although the delay lines are full.
    reverb->setWetDry(0.5f);
    EXPECT_FALSE(passesUnchanged(*reverb, 4, 100));
    reverb->setWetDry(0.0f);
    // A dry level of 2 still means unity from input to output, as the exact match below shows.
    EXPECT_EQ(reverb->dry(), 2.0f);
    EXPECT_TRUE(passesUnchanged(*reverb, 20, 200));
}

TEST(RzReverbCore, ImpulseReachesEachSideAfterItsFirstComb)
{
    auto reverb = std::make_unique<RzReverbCore>();
    // Fully wet sets the dry level to 0, so whatever is heard later comes from the delays.
    reverb->setWetDry(1.0f);
    const int n = 2048;
    std::vector<float> l(n, 0.0f), r(n, 0.0f);
    l[0] = r[0] = 1.0f;
    reverb->process(l.data(), r.data(), n);
    const struct
    {
        const std::vector<float> &out;
        // The right side answers 23 frames after the left, 1139 against 1116. The frames from 1 up
        // to the onset have to be exactly zero; frame 0, where the impulse goes in, is not
        // checked.
        int onset;
    } sides[] = {{l, 1116}, {r, 1139}};
    for (const auto &s : sides) {
        SCOPED_TRACE(s.onset);
        for (int i = 1; i < s.onset; ++i)
            ASSERT_EQ(s.out[size_t(i)], 0.0f) << i;
        EXPECT_NE(s.out[size_t(s.onset)], 0.0f);
    }
}

TEST(RzReverbCore, TailEndsAtExactZeroAfterSilence)
{
    auto reverb = std::make_unique<RzReverbCore>();
    reverb->setWetDry(1.0f);
    std::vector<float> l(512, 0.0f), r(512, 0.0f);
    l[0] = r[0] = 1.0f;
    // Integer division gives 2812 blocks, just under 30 seconds at 48000 frames a second.
    const int blocks = 30 * 48000 / 512;
    bool heard = false;
    for (int b = 0; b < blocks; ++b) {
        reverb->process(l.data(), r.data(), 512);
        for (float s : l)
            heard = heard || s != 0.0f;
        // The buffers now hold output, and feeding that back in would keep the sound alive, so
        // they are cleared. The last block is left as it is for the checks below.
        if (b + 1 < blocks) {
            std::fill(l.begin(), l.end(), 0.0f);
            std::fill(r.begin(), r.end(), 0.0f);
        }
    }
    // Rules out a reverb that was silent all along, which would pass the zero checks as well.
    EXPECT_TRUE(heard);
    for (size_t i = 0; i < l.size(); ++i) {
        ASSERT_EQ(l[i], 0.0f) << i;
        ASSERT_EQ(r[i], 0.0f) << i;
    }
}

TEST(RzReverbCore, ParameterNumbersMapToTheirSettings)
{
    auto reverb = std::make_unique<RzReverbCore>();
    EXPECT_FLOAT_EQ(reverb->combFeedback(), 0.84f);
    EXPECT_FLOAT_EQ(reverb->combDamping(), 0.2f);
    EXPECT_EQ(reverb->wet1(), 0.0f);
    EXPECT_EQ(reverb->wet2(), 0.0f);
    // The three points lie on straight lines: feedback 0.7 + 0.28 v, damping 0.4 v, wet 3 v and
    // dry 2 - 2 v. At 0.5 that is 0.84, 0.2, 1.5 and 1.
    const struct
    {
        float v;
        float feedback, damping, wet, dry;
    } cases[] = {
        {0.0f, 0.7f, 0.0f, 0.0f, 2.0f}, {0.5f, 0.84f, 0.2f, 1.5f, 1.0f}, {1.0f, 0.98f, 0.4f, 3.0f, 0.0f}};
    for (const auto &t : cases) {
        SCOPED_TRACE(t.v);
        reverb->setRoomSize(t.v);
        reverb->setDamp(t.v);
        reverb->setWetDry(t.v);
        EXPECT_FLOAT_EQ(reverb->combFeedback(), t.feedback);
        EXPECT_FLOAT_EQ(reverb->combDamping(), t.damping);
        EXPECT_FLOAT_EQ(reverb->wet(), t.wet);
        EXPECT_FLOAT_EQ(reverb->dry(), t.dry);
    }
    // The last case left the wet level at 3. Full width puts all of it into wet1; width 0 splits
    // it evenly, 1.5 and 1.5.
    reverb->setWidth(1.0f);
    EXPECT_FLOAT_EQ(reverb->wet1(), 3.0f);
    EXPECT_EQ(reverb->wet2(), 0.0f);
    reverb->setWidth(0.0f);
    EXPECT_FLOAT_EQ(reverb->wet1(), 1.5f);
    EXPECT_FLOAT_EQ(reverb->wet2(), 1.5f);
}

TEST(RzReverbCore, SubnormalAndNearlySubnormalMemoryReadsAsZero)
{
    const float tiny = std::numeric_limits<float>::denorm_min();
    const float smallest = std::numeric_limits<float>::min();
    // The limit is 2 to the power -100, well above the smallest normal float. Magnitudes below it
    // become zero, the limit itself is kept, and the sign makes no difference.
    const float floor = std::ldexp(1.0f, -100);
    const float cases[][2] = {{0.0f, 0.0f},           {tiny, 0.0f},     {-tiny, 0.0f},
                              {smallest / 2, 0.0f},   {smallest, 0.0f}, {floor / 2, 0.0f},
                              {-floor * 0.99f, 0.0f}, {floor, floor},   {-floor, -floor},
                              {0.25f, 0.25f},         {-3.0f, -3.0f}};
    for (const auto &t : cases)
        EXPECT_EQ(RzReverbCore::flushed(t[0]), t[1]) << t[0];
}

TEST(RzReverbCore, NonFiniteInputDoesNotStickInTheDelayLines)
{
    auto reverb = std::make_unique<RzReverbCore>();
    reverb->setWetDry(0.5f);
    float l[1] = {std::numeric_limits<float>::quiet_NaN()}, r[1] = {0.0f};
    reverb->process(l, r, 1);
    std::vector<float> bl = noise(4096, 7), br = noise(4096, 8);
    // 4096 frames let the combs come round more than once, so a NaN held in the feedback would
    // surface on one of the sides.
    reverb->process(bl.data(), br.data(), 4096);
    for (size_t i = 0; i < bl.size(); ++i)
        ASSERT_TRUE(std::isfinite(bl[i]) && std::isfinite(br[i])) << i;
}

TEST(RzReverbCore, MonoKeepsTheInputAndAddsTheLeftSide)
{
    auto mono = std::make_unique<RzReverbCore>();
    EXPECT_FALSE(mono->processMono(nullptr, 4));
    std::vector<float> x(2048, 0.0f);
    x[0] = 1.0f;
    const std::vector<float> in = x;
    mono->setWetDry(1.0f);
    ASSERT_TRUE(mono->processMono(x.data(), 2048));
    // At this setting the stereo path has a dry level of 0, yet the impulse stays at 1: mono adds
    // the reverb to an input it leaves alone.
    EXPECT_EQ(x[0], 1.0f);
    for (int i = 1; i < 1116; ++i)
        ASSERT_EQ(x[size_t(i)], 0.0f) << i;
    EXPECT_NE(x[1116], 0.0f);
}
