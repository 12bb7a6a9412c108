/*
 * Checks a sample buffer's layouts, its reallocation and its mixing against a model stated
 * separately in kRules. For the mixing, fill() gives both buffers known values, a copy or an add
 * runs, and each destination sample is compared with the prediction of expectedTerms(). Source
 * channels carry powers of two, so a sum tells which channels went into it, and destination values
 * are negative, so kept content cannot pass for source content. The other tests cover the layout
 * tables, reallocation, transfers that must change nothing, sources of fewer frames and explicitly
 * chosen channels.
 */
#include "audio/RzAudioBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Includes types 0, 9, 10, 11 and 13, which have no channels, so the pair loop also runs transfers
// with an empty side.
const uint32_t kAllTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
constexpr int64_t kFrames = 4;

// Source channel j holds 2^j * (frame + 1): every subset of channels has its own sum.
double sourceValue(int64_t channel, int64_t frame)
{
    // Channel 3 at frame 1 gives 8 * 2 = 16.
    return std::ldexp(1.0, int(channel)) * double(frame + 1);
}

double destinationValue(int64_t channel, int64_t frame)
{
    // Channels lie 3 apart and eight frames span only 1.75, so no two destination samples in these
    // tests are equal. Channel 1 at frame 2 gives -6 - 0.5 = -6.5.
    return -3.0 * double(channel + 1) - 0.25 * double(frame);
}

// What a destination channel becomes: gain * sum of the listed source channels.
struct Term
{
    std::vector<int> sources;
    double gain = 1.0;
};

// Ways to derive destination channels from source channels; the switch in expectedTerms() gives
// each its meaning. Nothing stands for a pair that leaves the destination as it was.
enum class Rule {
    Nothing,
    Same,
    MonoHalf,
    SumAll,
    Duplicate,
    EvenOdd,
    QuadStereo,
    QuadFirstFour,
    QuadPairs71,
    FirstPair
};

// The numbers are bus types, not channel counts. A pair of different types without a row is
// expected to change nothing, so a new mapping needs a row here before the pair test accepts it.
struct RuleRow
{
    uint32_t destination;
    std::vector<uint32_t> sources;
    Rule rule;
    bool add; // the add applies the same mapping as additions
};

// The mixing table, one row per group of layout pairs.
const std::vector<RuleRow> kRules = {
    {1, {2}, Rule::MonoHalf, true},     {1, {3, 4, 5}, Rule::SumAll, true},
    {2, {1}, Rule::Duplicate, true},    {2, {3, 4, 5, 6, 7}, Rule::EvenOdd, true},
    {2, {8, 12}, Rule::EvenOdd, false}, {3, {1}, Rule::Duplicate, true},
    {3, {2}, Rule::QuadStereo, true},   {3, {4}, Rule::QuadFirstFour, true},
    {3, {5}, Rule::QuadPairs71, true},  {4, {2}, Rule::FirstPair, false},
    {5, {2}, Rule::FirstPair, false},   {6, {2}, Rule::FirstPair, false},
    {7, {2}, Rule::FirstPair, false},   {8, {2}, Rule::FirstPair, false},
};

// Per destination channel: the term it takes, or none when it keeps its content.
std::vector<std::vector<Term>> expectedTerms(uint32_t dst, uint32_t src, bool add)
{
    // The result has one entry per destination channel, holding either a single term or nothing. A
    // destination without channels gives an empty result.
    const int dstCount = int(RzAudioBuffer::channelCountForBusType(dst));
    const int srcCount = int(RzAudioBuffer::channelCountForBusType(src));
    std::vector<std::vector<Term>> out(static_cast<size_t>(dstCount));
    Rule rule = Rule::Nothing;
    if (dst == src) {
        // Equal types have no row in the table and are settled here, for copy and add alike. For
        // types without channels the loop for Same simply runs zero times.
        rule = Rule::Same;
    } else {
        for (const RuleRow &row : kRules) {
            for (uint32_t s : row.sources) {
                // For an add, a row with add set to false is passed over and the pair stays at
                // Nothing: a copy from type 8 to stereo mixes, an add of the same pair leaves the
                // destination alone.
                if (row.destination == dst && s == src && (!add || row.add))
                    rule = row.rule;
            }
        }
    }
    // Lists every step-th source channel up to the last one: all(1, 2) on a six-channel source
    // gives 1, 3, 5.
    auto all = [&](int from, int step) {
        Term t;
        for (int c = from; c < srcCount; c += step)
            t.sources.push_back(c);
        return t;
    };
    switch (rule) {
    case Rule::Nothing:
        break;
    case Rule::Same:
        for (int c = 0; c < dstCount; ++c)
            out[size_t(c)] = {Term{{c}}};
        break;
    case Rule::MonoHalf:
        // Stereo to mono is averaged, while the wider sources under SumAll are added at full
        // level.
        out[0] = {Term{{0, 1}, 0.5}};
        break;
    case Rule::SumAll:
        out[0] = {all(0, 1)};
        break;
    case Rule::Duplicate:
        for (int c = 0; c < dstCount; ++c)
            out[size_t(c)] = {Term{{0}}};
        break;
    case Rule::EvenOdd:
        // An eight-channel source puts 0, 2, 4, 6 on the left and 1, 3, 5, 7 on the right.
        out[0] = {all(0, 2)};
        out[1] = {all(1, 2)};
        break;
    case Rule::QuadStereo:
        out = {{Term{{0}}}, {Term{{1}}}, {Term{{0}}}, {Term{{1}}}};
        break;
    case Rule::QuadFirstFour:
        // The source of this rule has six channels; 4 and 5 are dropped.
        out = {{Term{{0}}}, {Term{{1}}}, {Term{{2}}}, {Term{{3}}}};
        break;
    case Rule::QuadPairs71:
        // Each destination channel sums two channels that lie two apart. At frame 0, channel 0
        // becomes 1 + 4 = 5.
        out = {{Term{{0, 2}}}, {Term{{1, 3}}}, {Term{{4, 6}}}, {Term{{5, 7}}}};
        break;
    case Rule::FirstPair:
        // Entries from 2 upwards stay empty, so those channels keep their content even on a copy.
        out[0] = {Term{{0}}};
        out[1] = {Term{{1}}};
        break;
    }
    return out;
}

void fill(RzAudioBuffer &b, double (*value)(int64_t, int64_t))
{
    for (int64_t c = 0; c < b.channelCount(); ++c)
        for (int64_t f = 0; f < b.frameCount(); ++f)
            b.channel(c)[f] = float(value(c, f));
}

} // namespace

TEST(RzAudioBuffer, CopyAndAddOverEveryLayoutPair)
{
    for (bool add : {false, true}) {
        for (uint32_t dstType : kAllTypes) {
            for (uint32_t srcType : kAllTypes) {
                // Fresh buffers for each pair keep one transfer from influencing the next. The bus
                // type must be set before fill(), because it supplies the channels that fill()
                // writes to.
                RzAudioBuffer dst(kFrames, 0), src(kFrames, 0);
                dst.setBusType(dstType);
                src.setBusType(srcType);
                fill(dst, destinationValue);
                fill(src, sourceValue);
                if (add)
                    dst.addFrom(&src);
                else
                    dst.copyFrom(&src);
                const auto terms = expectedTerms(dstType, srcType, add);
                ASSERT_EQ(int64_t(terms.size()), dst.channelCount());
                for (int64_t c = 0; c < dst.channelCount(); ++c) {
                    for (int64_t f = 0; f < kFrames; ++f) {
                        double expected = destinationValue(c, f);
                        if (!terms[size_t(c)].empty()) {
                            const Term &t = terms[size_t(c)][0];
                            double sum = 0.0;
                            for (int s : t.sources)
                                sum += sourceValue(s, f);
                            // A copy replaces and an add builds on the old value. Mono from stereo
                            // at frame 0 sums 1 + 2 = 3 and halves it: a copy expects 1.5, an add
                            // -3 + 1.5 = -1.5.
                            expected = (add ? expected : 0.0) + t.gain * sum;
                        }
                        // The tolerance is relative because a float has 24 significant bits, while
                        // the left sum of 64 channels runs from 2^0 to 2^62 and has to be rounded.
                        ASSERT_NEAR(dst.channel(c)[f], expected, std::fabs(expected) * 1e-6)
                            << (add ? "add" : "copy") << " dst " << dstType << " src " << srcType
                            << " channel " << c << " frame " << f;
                    }
                }
            }
        }
    }
}

TEST(RzAudioBuffer, BusTypeTable)
{
    struct Row
    {
        uint32_t type;
        const char *name;
        int64_t channels;
    };
    // A type number outside the known layouts is still answered by busType(), but with an empty
    // name and no channels.
    const Row rows[] = {{0, "No Bus Type", 0}, {1, "Mono", 1}, {2, "Stereo", 2},    {3, "Quadro", 4},
                        {4, "5.1", 6},         {5, "7.1", 8},  {6, "16 ch", 16},    {7, "24 ch", 24},
                        {8, "32 ch", 32},      {9, "", 0},     {10, "", 0},         {11, "", 0},
                        {12, "64 ch", 64},     {13, "", 0},    {0xffffffffu, "", 0}};
    for (const Row &r : rows) {
        RzAudioBuffer b(16, 0);
        b.setBusType(r.type);
        EXPECT_EQ(b.busType(), r.type);
        EXPECT_EQ(b.busTypeName(), QString::fromLatin1(r.name)) << r.type;
        EXPECT_EQ(b.channelCount(), r.channels) << r.type;
        // The channel table is null exactly when the layout has no channels; otherwise every
        // sample starts at 0.
        EXPECT_EQ(b.channels() == nullptr, r.channels == 0) << r.type;
        for (int64_t c = 0; c < r.channels; ++c)
            for (int64_t f = 0; f < 16; ++f)
                ASSERT_EQ(b.channel(c)[f], 0.0f);
    }
}

TEST(RzAudioBuffer, BusTypeForChannelCountTable)
{
    // Each pair is a channel count and the type it gets. Counts 3, 5 and 7 get types 9, 10 and 11,
    // which have no channels of their own. From 9 on, a count goes up to the next layout, so 17
    // gets the 24 channels of type 7. 33 and 56 stay at the 32 channels of type 8, and from 57 on
    // the answer is type 12, even for 1000.
    const std::pair<int64_t, uint32_t> rows[] = {
        {-5, 0}, {0, 0},  {1, 1},  {2, 2},  {3, 9},  {4, 3},  {5, 10}, {6, 4},   {7, 11},  {8, 5},
        {9, 6},  {16, 6}, {17, 7}, {24, 7}, {25, 8}, {33, 8}, {56, 8}, {57, 12}, {64, 12}, {1000, 12}};
    for (const auto &r : rows)
        EXPECT_EQ(RzAudioBuffer::busTypeForChannelCount(r.first), r.second) << r.first;
}

TEST(RzAudioBuffer, NewBufferAndReallocation)
{
    RzAudioBuffer b(1024, 0);
    EXPECT_EQ(b.className(), QByteArray("RzAudioBuffer"));
    EXPECT_EQ(b.busType(), 0u);
    EXPECT_EQ(b.channelCount(), 0);
    EXPECT_EQ(b.channels(), nullptr);
    EXPECT_EQ(b.busTypeName(), QString("No Bus Type"));
    // Duration depends on frames and rate alone, so a buffer without channels has one too. A rate
    // of 0 answers 0 instead of dividing by it.
    EXPECT_DOUBLE_EQ(b.duration(48000.0), 1024.0 / 48000.0);
    EXPECT_EQ(b.duration(0.0), 0.0);

    b.setBusType(2);
    ASSERT_EQ(b.channelCount(), 2);
    b.channel(1)[1023] = 0.5f;
    b.setBusType(2); // same layout keeps the samples
    EXPECT_EQ(b.channel(1)[1023], 0.5f);
    EXPECT_EQ(b.channel(-1), nullptr);
    EXPECT_EQ(b.channel(2), nullptr);

    b.setBusType(3); // a new layout is silent
    ASSERT_EQ(b.channelCount(), 4);
    EXPECT_EQ(b.channel(1)[1023], 0.0f);

    // Without frames the channel table goes but the layout stays. clear() must cope with that
    // state, and growing again brings back four silent channels without another setBusType().
    b.setFrameCount(0);
    EXPECT_EQ(b.channels(), nullptr);
    EXPECT_EQ(b.channelCount(), 4);
    EXPECT_EQ(b.channel(0), nullptr);
    b.clear();
    b.setFrameCount(8);
    ASSERT_NE(b.channel(3), nullptr);
    EXPECT_EQ(b.channel(3)[7], 0.0f);
}

TEST(RzAudioBuffer, TransfersThatChangeNothing)
{
    RzAudioBuffer dst(8, 0), empty(8, 0), src(8, 0);
    dst.setBusType(2);
    src.setBusType(2);
    fill(dst, destinationValue);
    fill(src, sourceValue);
    dst.copyFrom(nullptr);
    dst.addFrom(nullptr);
    dst.copyFrom(&empty); // no channels in the source
    empty.copyFrom(&src); // no channels in the destination
    empty.addFrom(&src);
    dst.copyFrom(&src, 2, 0); // source channel out of range
    dst.copyFrom(&src, 0, 2); // destination channel out of range
    // One comparison after all the calls is enough: dst still holds exactly what fill() wrote, so
    // none of them touched it.
    for (int64_t c = 0; c < 2; ++c)
        for (int64_t f = 0; f < 8; ++f)
            ASSERT_EQ(dst.channel(c)[f], float(destinationValue(c, f)));
}

TEST(RzAudioBuffer, ShorterSourceIsReadOnlyToItsEnd)
{
    RzAudioBuffer dst(8, 0), src(4, 0);
    dst.setBusType(1);
    src.setBusType(2);
    fill(src, sourceValue);
    dst.channel(0)[7] = 9.0f;
    dst.copyFrom(&src);
    // The source ends after frame 3, where its channels hold 4 and 8, and their average 6 arrives.
    // Frame 7 lies beyond the source and keeps its marker of 9.
    EXPECT_EQ(dst.channel(0)[3], float((sourceValue(0, 3) + sourceValue(1, 3)) * 0.5));
    EXPECT_EQ(dst.channel(0)[7], 9.0f);
}

TEST(RzAudioBuffer, ExplicitChannels)
{
    struct Row
    {
        // -1 stands for all channels. As the destination it sends the source channel to each one;
        // as the source it sums them all at full level, without the halving of the stereo to mono
        // mapping. Adding -1 to channel 1 gives -6 + 1 + 2 = -3. A destination channel not chosen
        // keeps its value.
        int64_t source, destination;
        bool add;
        std::vector<double> expected; // frame 0 of destination channels 0 and 1
    };
    const double d0 = destinationValue(0, 0), d1 = destinationValue(1, 0);
    const double s0 = sourceValue(0, 0), s1 = sourceValue(1, 0);
    const Row rows[] = {
        {1, 0, false, {s1, d1}},           {1, 0, true, {d0 + s1, d1}},       {0, -1, false, {s0, s0}},
        {0, -1, true, {d0 + s0, d1 + s0}}, {-1, 1, true, {d0, d1 + s0 + s1}}, {-1, 1, false, {d0, s0 + s1}},
    };
    for (const Row &r : rows) {
        RzAudioBuffer dst(4, 0), src(4, 0);
        dst.setBusType(2);
        src.setBusType(2);
        fill(dst, destinationValue);
        fill(src, sourceValue);
        if (r.add)
            dst.addFrom(&src, r.source, r.destination);
        else
            dst.copyFrom(&src, r.source, r.destination);
        EXPECT_EQ(dst.channel(0)[0], float(r.expected[0]))
            << r.source << "," << r.destination << "," << r.add;
        EXPECT_EQ(dst.channel(1)[0], float(r.expected[1]))
            << r.source << "," << r.destination << "," << r.add;
    }
}
