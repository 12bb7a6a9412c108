/*
 * Checks a bank that holds one filter per band and channel, obtained from a factory, and addresses
 * its parameters by a single number: four to a band, shared by its channels. Setting the channel
 * count creates the filters, so it comes before applying values or processing. Audio passes the
 * bands from the last to the first. The tests compare the bank's block processing with stepping
 * equal filters sample by sample, and expect identical floats, not close ones.
 */
#include "audio/dsp/RzEqBank.h"
#include "audio/dsp/IBaseEqFactory.h"
#include "audio/dsp/RzBiquadEq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Makes biquads until its budget is spent, then refuses.
class Factory : public IBaseEqFactory
{
public:
    explicit Factory(int budget = 1000) : m_budget(budget) {}
    // The budget is used up one call at a time. With a budget of 4 the fifth call and those after
    // it return null.
    RzBaseEq *createEq() override { return m_budget-- > 0 ? new RzBiquadEq : nullptr; }

private:
    int m_budget;
};

RzBiquadEq *biquad(const RzEqBank &bank, qint64 band, qint64 channel)
{
    // Gives null for a missing filter and for one that is no biquad. The tests dereference the
    // result unchecked, so they ask just for bands and channels that exist.
    return dynamic_cast<RzBiquadEq *>(bank.filter(band, channel));
}

} // namespace

TEST(RzEqBank, ThreeBandsOnStereoHaveSixFiltersAndTwelveParameters)
{
    Factory factory;
    RzEqBank bank(&factory, 3);
    EXPECT_TRUE(bank.setChannelCount(2));
    // Three bands with four parameters each; the number of channels does not enter into it.
    EXPECT_EQ(bank.valueCount(), 12);
    for (qint64 b = 0; b < 3; ++b) {
        for (qint64 c = 0; c < 2; ++c)
            EXPECT_NE(bank.filter(b, c), nullptr);
    }
    EXPECT_EQ(bank.filter(3, 0), nullptr);
    EXPECT_EQ(bank.filter(0, 2), nullptr);
    const char *names[] = {"Gain1", "Freq1", "Q1",    "Type1", "Gain2", "Freq2",
                           "Q2",    "Type2", "Gain3", "Freq3", "Q3",    "Type3"};
    const double defaults[] = {0.5, 0.05, 0.5, 2.0};
    for (qint64 id = 0; id < 12; ++id) {
        EXPECT_EQ(RzEqBank::valueName(id), QString::fromLatin1(names[id]));
        EXPECT_EQ(RzEqBank::valueDefault(id), defaults[id % 4]);
    }
    // New filters keep their own initial state whatever the parameters read.
    const RzBiquadEq *eq = biquad(bank, 2, 1);
    EXPECT_EQ(eq->type(), RzBiquadEq::Peaking);
    EXPECT_EQ(eq->frequency(), 1000.0);
    // The Q parameter reads 0.5 by default, which would mean 1.0 octave if applied. The filter
    // still has 0.5, so the bank does not push its defaults into new filters.
    EXPECT_EQ(eq->bandwidth(), 0.5);
}

TEST(RzEqBank, ParametersReachBothChannelsOfTheirBand)
{
    Factory factory;
    RzEqBank bank(&factory, 3);
    bank.setChannelCount(2);
    const struct
    {
        // The id divided by 4 is the band and the remainder the parameter, in the order gain,
        // frequency, Q, type: id 6 is band 1 counted from 0, parameter 2. The rows build on each
        // other, since one bank takes them in turn and each row also lists what earlier ones left
        // behind.
        qint64 id;
        double number;
        double gain, hz, octaves;
        qint64 type;
    } cases[] = {
        {5, 0.05, 0.5, 1000.0, 0.5, RzBiquadEq::Peaking}, // Freq2: number x 20000
        {5, 0.3, 0.5, 6000.0, 0.5, RzBiquadEq::Peaking},
        {4, 0.9, 0.9, 6000.0, 0.5, RzBiquadEq::Peaking}, // Gain2 as it stands
        {6, 0.5, 0.9, 6000.0, 1.0, RzBiquadEq::Peaking}, // Q2: 2 x number octaves
        {6, 0.4, 0.9, 6000.0, 0.8, RzBiquadEq::Peaking},
        {7, 5.9, 0.9, 6000.0, 0.8, RzBiquadEq::LowShelf}, // Type2 cut toward zero
        {7, -0.7, 0.9, 6000.0, 0.8, RzBiquadEq::LowPass},
        {12, 0.9, 0.9, 6000.0, 0.8, RzBiquadEq::LowPass}, // no band 4: ignored
        {-1, 0.9, 0.9, 6000.0, 0.8, RzBiquadEq::LowPass},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.id);
        bank.applyValue(t.id, t.number);
        for (qint64 c = 0; c < 2; ++c) {
            const RzBiquadEq *eq = biquad(bank, 1, c);
            EXPECT_EQ(eq->gain(), t.gain);
            EXPECT_DOUBLE_EQ(eq->frequency(), t.hz);
            EXPECT_DOUBLE_EQ(eq->bandwidth(), t.octaves);
            EXPECT_EQ(eq->type(), t.type);
            // The other bands stay as they were made.
            EXPECT_EQ(biquad(bank, 0, c)->frequency(), 1000.0);
            EXPECT_EQ(biquad(bank, 2, c)->type(), RzBiquadEq::Peaking);
        }
    }
    // This number is far outside the integer range, where a plain conversion is undefined in C++.
    // The filter is expected to read type -1.
    bank.applyValue(3, 1e300);
    EXPECT_EQ(biquad(bank, 0, 0)->type(), -1);
    bank.setSampleRate(44100.0);
    EXPECT_EQ(bank.filter(2, 1)->sampleRate(), 44100.0);
}

TEST(RzEqBank, TableIsRebuiltOnlyWhenTheChannelCountChanges)
{
    Factory factory;
    RzEqBank bank(&factory, 3);
    bank.setChannelCount(2);
    RzBaseEq *before = bank.filter(1, 1);
    // False means nothing was rebuilt. The filters stay the same objects, so they also keep their
    // running state.
    EXPECT_FALSE(bank.setChannelCount(2));
    EXPECT_EQ(bank.filter(1, 1), before);
    EXPECT_TRUE(bank.setChannelCount(1));
    EXPECT_EQ(bank.channelCount(), 1);
    EXPECT_EQ(bank.valueCount(), 12);
    EXPECT_NE(bank.filter(2, 0), nullptr);
    EXPECT_EQ(bank.filter(0, 1), nullptr);
    // A count over the limit leaves the bank with no channels. The call returns true because the
    // count still changed, from 1 to 0.
    EXPECT_TRUE(bank.setChannelCount(RzEqBank::kMaxChannels + 1));
    EXPECT_EQ(bank.channelCount(), 0);
    EXPECT_EQ(bank.filter(0, 0), nullptr);
}

TEST(RzEqBank, FactoryWithoutFilterLeavesNoBands)
{
    Factory factory(4); // six are needed
    RzEqBank bank(&factory, 3);
    // True tells that the table changed, not that it is usable. The fifth filter is refused, and
    // the bank drops to no bands instead of keeping the four it got.
    EXPECT_TRUE(bank.setChannelCount(2));
    EXPECT_EQ(bank.bandCount(), 0);
    EXPECT_EQ(bank.channelCount(), 0);
    EXPECT_EQ(bank.valueCount(), 0);
    float left[4] = {1, 2, 3, 4}, right[4] = {1, 2, 3, 4};
    float *channels[] = {left, right};
    // Without bands the call reports false and leaves the samples as they were.
    EXPECT_FALSE(bank.process(channels, 2, 4));
    EXPECT_EQ(left[3], 4.0f);
}

TEST(RzEqBank, ProcessRunsEachChannelThroughItsBands)
{
    Factory factory;
    RzEqBank bank(&factory, 2);
    bank.setChannelCount(2);
    bank.applyValue(0, 0.9); // band 1 +14.4 dB at 1 kHz
    bank.applyValue(7, 0.0); // band 2 low-pass at 1 kHz
    const int n = 512;
    std::vector<float> left(n), right(n, 0.0f);
    for (int i = 0; i < n; ++i)
        left[i] = float(std::sin(0.1 * i));
    const std::vector<float> input = left;
    float *channels[] = {left.data(), right.data()};
    // One channel is passed to a bank set up for two, so the block is refused before a sample is
    // touched.
    EXPECT_FALSE(bank.process(channels, 1, n));
    EXPECT_EQ(left, input);
    ASSERT_TRUE(bank.process(channels, 2, n));

    // These two repeat the bank's chain by hand. The low-pass is band 2 and therefore comes first,
    // and its output goes into the peak as a double. Rounding to float happens just once, at the
    // end; rounding between the bands could break the exact match.
    RzBiquadEq lowPass, peak;
    lowPass.setType(RzBiquadEq::LowPass);
    peak.setGain(0.9);
    lowPass.beginBlock();
    peak.beginBlock();
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(left[i], float(peak.process(lowPass.process(input[i])))) << i;
    // The right channel was fed silence, so any sound here would have leaked over from the left
    // channel's filters.
    for (float s : right)
        ASSERT_EQ(s, 0.0f);
}

namespace {

// A band kind that is no second-order section: a one-pole smoother, stepped
// by the bank through its block call.
class Smoother : public RzBaseEq
{
public:
    // The setters do nothing, so the parameter calls made for every band in the test below have no
    // effect on this kind.
    void setGain(double) override {}
    void setFrequency(double) override {}
    void setBandwidth(double) override {}
    void setType(qint64) override {}
    // Each output keeps a quarter of the previous one: a steady input of 1 gives 0.75, then
    // 0.9375. The state carries over from block to block, so a skipped or repeated sample changes
    // everything after it.
    double process(double x) override { return m_last = 0.75 * x + 0.25 * m_last; }

private:
    double m_last = 0.0;
};

// Makes the bands of a layout such as "BSB" (biquad, smoother, biquad), band 1
// first, for the given channel count.
class LayoutFactory : public IBaseEqFactory
{
public:
    LayoutFactory(const char *layout, int channels) : m_layout(layout), m_channels(channels) {}
    RzBaseEq *createEq() override
    {
        // Relies on the bank asking for all channels of a band before the next band. With "SBB"
        // and two channels, calls 0 and 1 make smoothers and calls 2 to 5 biquads. There must be
        // no more calls than letters times channels, or the index runs past the layout.
        const char kind = m_layout[m_made++ / m_channels];
        return kind == 'S' ? static_cast<RzBaseEq *>(new Smoother) : new RzBiquadEq;
    }

private:
    const char *m_layout;
    int m_channels;
    int m_made = 0;
};

} // namespace

// However the bands are mixed and however many there are, each sample passes
// every band of its channel in turn, last band first, exactly as the filters'
// own sample steps give it, across blocks longer and shorter than the bank's
// work stretches.
TEST(RzEqBank, AnyBandMixGivesTheFiltersOwnStepsExactly)
{
    // The layouts put smoothers at the start, in the middle, at the end and alone, with runs of
    // biquads of different lengths around them.
    const char *const layouts[] = {"B", "BBB", "BBBB", "BBBBB", "SBB", "BSBBBBBS", "BBBBBBBBBSB", "S"};
    const int blockLengths[] = {700, 64, 1, 300};
    for (const char *layout : layouts) {
        const qint64 bands = qint64(std::strlen(layout));
        // Each bank needs its own factory, because the factory's call count decides which kind
        // comes next.
        LayoutFactory factory(layout, 2), referenceFactory(layout, 2);
        RzEqBank bank(&factory, bands), reference(&referenceFactory, bands);
        for (RzEqBank *b : {&bank, &reference}) {
            b->setChannelCount(2);
            b->setSampleRate(44100.0);
            for (qint64 band = 0; band < bands; ++band) {
                // Every band gets different settings, so swapping two bands would show. At most
                // there are 11 bands, which take the gain up to 0.9 and the frequency number up to
                // 0.31, or 6200 Hz. The types cycle through 0 to 6.
                b->applyValue(4 * band, 0.2 + 0.07 * double(band));
                b->applyValue(4 * band + 1, 0.01 + 0.03 * double(band));
                b->applyValue(4 * band + 3, double(band % 7));
            }
        }
        // Runs on across the blocks, so the signal has no jump at a block edge and the filter
        // state carried over matters.
        double phase = 0.0;
        for (int length : blockLengths) {
            std::vector<float> left(static_cast<size_t>(length)), right(static_cast<size_t>(length));
            for (int i = 0; i < length; ++i, phase += 1.0) {
                left[size_t(i)] = float(std::sin(0.05 * phase) * 0.5);
                right[size_t(i)] = float(std::cos(0.31 * phase) * 0.25);
            }
            // Copied before the bank processes left and right in place, so the reference starts
            // from the same input.
            std::vector<float> expected[] = {left, right};
            float *channels[] = {left.data(), right.data()};
            ASSERT_TRUE(bank.process(channels, 2, length));
            for (qint64 c = 0; c < 2; ++c) {
                for (qint64 band = 0; band < bands; ++band)
                    reference.filter(band, c)->beginBlock();
                for (float &s : expected[c]) {
                    double v = s;
                    // Counts down because the last band comes first, and keeps the value in double
                    // until the sample has passed all bands.
                    for (qint64 band = bands - 1; band >= 0; --band)
                        v = reference.filter(band, c)->process(v);
                    s = float(v);
                }
            }
            ASSERT_EQ(left, expected[0]) << layout << ", block of " << length;
            ASSERT_EQ(right, expected[1]) << layout << ", block of " << length;
        }
    }
}
