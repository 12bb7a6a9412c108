/*
 * Checks a generator that builds two click tables, a low one for beats and a high one for the
 * first beat of each bar, and mixes no state into rendering: the output depends on the tables and
 * on the position passed in. The helpers build the default tables, render a stretch block by block
 * and find where clicks begin in the result. Tables must be built before rendering, otherwise the
 * block comes out silent and render returns false. Beat and bar lengths are given in samples and
 * may be fractional.
 */
#include "audio/dsp/RzClickGenerator.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

// Default clicks: 440 Hz and 880 Hz, 25 ms.
RzClickGenerator defaultClicks(double rate)
{
    RzClickGenerator clicks;
    // The arguments after the rate are frequency and length of the low click, then the same for
    // the high one. A length of 0.05 gives 25 ms, which is 1200 samples at 48 kHz.
    clicks.build(rate, 0.11, 0.05, 0.22, 0.05);
    return clicks;
}

// Renders [0, frames) in blocks of the given size.
std::vector<float> renderAll(const RzClickGenerator &clicks, qint64 frames, qint64 block, double beat,
                             double bar, qint64 start = 0)
{
    // Prefilled with 1.0, a value the clicks cannot reach at a gain of 0.5, so a sample that
    // render leaves unwritten shows up in the comparisons.
    std::vector<float> out(size_t(frames), 1.0f);
    // The last block is shortened when the block size does not divide the number of frames. Index
    // 0 of the result stands for position start, which may be negative.
    for (qint64 pos = 0; pos < frames; pos += block)
        clicks.render(out.data() + pos, std::min(block, frames - pos), start + pos, beat, bar, 0.5f, 0.5f);
    return out;
}

// Sample positions where a click starts (a sound after at least 100 silent samples).
std::vector<qint64> onsets(const std::vector<float> &out)
{
    std::vector<qint64> found;
    // Starting at 100 lets a click on the very first sample count as an onset.
    qint64 silent = 100;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] != 0.0f && silent >= 100)
            found.push_back(qint64(i));
        // A sounding sample resets the run, so the later samples of a click are not taken for new
        // onsets.
        silent = out[i] == 0.0f ? silent + 1 : 0;
    }
    return found;
}

} // namespace

TEST(RzClickGenerator, TableLengthFollowsRateAndLength)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The expected counts fit length times half the rate, cut down to an even number: 44100 x 0.05
    // / 2 = 1102.5 gives 1102, and 44100 x 0.0037 / 2 = 81.6 gives 80. Zero, negative and NaN
    // input also ends at 80 samples, and a huge length is capped at 480000 for 48 kHz.
    const struct
    {
        double rate, length;
        qint64 samples;
    } cases[] = {{48000, 0.05, 1200}, {44100, 0.05, 1102},   {48000, 0.0, 80},
                 {48000, -1.0, 80},   {48000, nan, 80},      {44100, 0.0037, 80},
                 {96000, 1.0, 48000}, {48000, 1e12, 480000}, {nan, 0.05, 80}};
    for (const auto &t : cases)
        EXPECT_EQ(RzClickGenerator::clickLength(t.rate, t.length), t.samples) << t.rate << " " << t.length;
    RzClickGenerator none;
    none.build(0.0, 0.11, 0.05, 0.22, 0.05);
    EXPECT_FALSE(none.hasTables());
}

TEST(RzClickGenerator, ClickIsAFadingSquareWaveStartingLow)
{
    const RzClickGenerator clicks = defaultClicks(48000);
    // Half a period is 54.545 samples at 440 Hz and 27.27 at 880 Hz.
    const struct
    {
        const std::vector<float> &table;
        // The sign changes at the first whole sample past each multiple of the half period:
        // 54.545, 109.09 and 163.64 give 55, 110 and 164.
        std::vector<size_t> flips;
    } cases[] = {{clicks.loTable(), {55, 110, 164}}, {clicks.hiTable(), {28, 55, 82}}};
    for (const auto &t : cases) {
        ASSERT_EQ(t.table.size(), 1200u);
        EXPECT_EQ(t.table[0], -1.0f);
        std::vector<size_t> flips;
        for (size_t i = 1; i < 170 && flips.size() < 3; ++i) {
            if ((t.table[i] > 0) != (t.table[i - 1] > 0))
                flips.push_back(i);
        }
        EXPECT_EQ(flips, t.flips);
        // The magnitude may stay level but must not rise from one sample to the next, whatever the
        // sign does.
        for (size_t i = 1; i < t.table.size(); ++i)
            ASSERT_LE(std::abs(t.table[i]), std::abs(t.table[i - 1])) << i;
        EXPECT_LT(std::abs(t.table.back()), 0.001f);
    }
}

TEST(RzClickGenerator, ClicksFallOnBeatsWithTheAccentOnEachBar)
{
    const RzClickGenerator clicks = defaultClicks(48000);
    const struct
    {
        const char *meter;
        // Both are in samples: at 120 bpm a quarter lasts 0.5 s or 24000 samples and four make a
        // bar of 96000. In 6/8 the beat is an eighth of 12000 samples, six to the bar.
        double beat, bar;
        std::vector<qint64> onsets;
        std::vector<bool> accents;
    } cases[] = {
        // 120 bpm in 4/4 and in 6/8 at 48 kHz.
        {"4/4",
         24000,
         96000,
         {0, 24000, 48000, 72000, 96000, 120000},
         {true, false, false, false, true, false}},
        {"6/8",
         12000,
         72000,
         {0, 12000, 24000, 36000, 48000, 60000, 72000, 84000},
         {true, false, false, false, false, false, true, false}},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.meter);
        // Blocks of 512 make clicks start inside a block and run on into the next ones: position
        // 24000 is sample 448 of its block, so just 64 samples of that click fit there.
        const std::vector<float> out = renderAll(clicks, 150000, 512, t.beat, t.bar);
        std::vector<qint64> found = onsets(out);
        // The stretch holds more clicks than are listed, 7 against 6 in 4/4, so the surplus is
        // dropped. Taking the minimum keeps resize from padding a list that is too short with
        // zeros.
        found.resize(std::min(found.size(), t.onsets.size()));
        EXPECT_EQ(found, t.onsets);
        for (size_t k = 0; k < found.size(); ++k) {
            const std::vector<float> &table = t.accents[k] ? clicks.hiTable() : clicks.loTable();
            for (size_t i = 0; i < table.size(); ++i)
                ASSERT_EQ(out[size_t(found[k]) + i], 0.5f * table[i]) << k << " " << i;
        }
    }
}

TEST(RzClickGenerator, BlockBeforeTheStartIsSilentUpToPositionZero)
{
    const RzClickGenerator clicks = defaultClicks(48000);
    std::vector<float> out(512, 1.0f);
    // Position 0 falls on index 100 and opens a bar. The two gains differ, so the 0.25 expected
    // there shows that the accent table was used with the second gain.
    ASSERT_TRUE(clicks.render(out.data(), 512, -100, 24000, 96000, 0.5f, 0.25f));
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(out[size_t(i)], 0.0f) << i;
    EXPECT_EQ(out[100], 0.25f * clicks.hiTable()[0]);
    EXPECT_EQ(out[101], 0.25f * clicks.hiTable()[1]);
    // The result turns true once start plus frames reaches 0. A block from -512 covers -512 to -1
    // and so holds no click, yet it already returns true.
    EXPECT_FALSE(clicks.render(out.data(), 512, -513, 24000, 96000, 0.5f, 0.25f));
    EXPECT_TRUE(clicks.render(out.data(), 512, -512, 24000, 96000, 0.5f, 0.25f));
}

TEST(RzClickGenerator, NothingToRenderGivesASilentBlock)
{
    const RzClickGenerator clicks = defaultClicks(48000);
    const RzClickGenerator none;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        const RzClickGenerator &gen;
        double beat, bar;
    } cases[] = {{none, 24000, 96000},
                 {clicks, 0, 96000},
                 {clicks, 24000, -1},
                 {clicks, nan, 96000},
                 {clicks, 24000, std::numeric_limits<double>::infinity()}};
    for (const auto &t : cases) {
        std::vector<float> out(256, 1.0f);
        EXPECT_FALSE(t.gen.render(out.data(), 256, 0, t.beat, t.bar, 0.5f, 0.5f));
        // Returning false still means the block was written: the prefilled ones must have become
        // zeros.
        EXPECT_EQ(out, std::vector<float>(256, 0.0f));
    }
}

TEST(RzClickGenerator, BlockSizeDoesNotChangeTheSamples)
{
    const RzClickGenerator clicks = defaultClicks(44100);
    // 130 bpm at 44.1 kHz: a beat of 20353.8 samples.
    const double beat = 60.0 / 130.0 * 44100.0;
    const qint64 frames = 4 * 44100;
    const std::vector<float> reference = renderAll(clicks, frames, 64, beat, 4 * beat, -300);
    // Positions run from -300 to 176099. Beats 0 to 8 lie within, the last at about 162831, while
    // the next would come at about 183185.
    EXPECT_EQ(onsets(reference).size(), 9u);
    // A beat at 20353.8 sounds from the next whole sample, 20354, which lies 300 further on in the
    // buffer.
    EXPECT_EQ(onsets(reference)[1], 300 + 20354);
    for (qint64 block : {512, 1000})
        EXPECT_EQ(renderAll(clicks, frames, block, beat, 4 * beat, -300), reference) << block;
}
