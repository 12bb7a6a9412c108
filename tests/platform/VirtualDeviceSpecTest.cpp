/*
 * Tests the text format that describes virtual audio devices, and the built-in pair used when
 * nothing else is asked for. The parser appends to the list it is given and returns how many
 * entries it skipped, so the tests check both the count and what the list holds afterwards. Fields
 * run in the order name, inputs, outputs, rates, buffer frames, default flag, refused rates and
 * refusal point; those after the outputs may be left out or empty.
 */
#include "platform/pal/VirtualDeviceSpec.h"

#include <gtest/gtest.h>

using pal::Dir;
using pal::VirtualDeviceSpec;

// The order matters to the other tests: output first, input second, so parsed devices start at
// index 2.
TEST(VirtualDeviceSpec, DefaultsAreTheBuiltInPair)
{
    const std::vector<VirtualDeviceSpec> d = VirtualDeviceSpec::defaults();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].name, "Built-In Output");
    EXPECT_EQ(d[0].channels(Dir::In), 0u);
    EXPECT_EQ(d[0].channels(Dir::Out), 2u);
    EXPECT_TRUE(d[0].defaultOut);
    EXPECT_EQ(d[1].name, "Built-In Input");
    EXPECT_EQ(d[1].channels(Dir::In), 2u);
    EXPECT_TRUE(d[1].defaultIn);
    for (double rate : {44100.0, 48000.0, 88200.0, 96000.0})
        EXPECT_TRUE(d[0].supportsRate(rate)) << rate;
    EXPECT_FALSE(d[0].supportsRate(32000));
    EXPECT_EQ(d[1].minFrames, 14);
    EXPECT_EQ(d[1].maxFrames, 4096);
}

TEST(VirtualDeviceSpec, ParsesListsAndSkipsMalformedEntries)
{
    struct Case
    {
        const char *text;
        std::vector<std::string> names; // after the two defaults, or alone after "none"
        int skipped;
        bool keepsDefaults;
    };
    // A plus sign separates streams and a comma separates rates, so "2+6" is two streams with
    // eight channels in total. Blanks after a semicolon do not become part of the name, as " B"
    // shows. One bad entry does not end the parse: in the last row Bad is skipped while Good and
    // Also are kept.
    const Case cases[] = {
        {"", {}, 0, true},
        {"Virtual 48k:2:2:48000", {"Virtual 48k"}, 0, true},
        {"A:2+6:0; B:0:1:44100,88200-96000:32-1024:default", {"A", "B"}, 0, true},
        {"none", {}, 0, false},
        {"none;Solo:1:1", {"Solo"}, 0, false},
        {"NoFields", {}, 1, true},
        {"X:2", {}, 1, true},
        {":2:2", {}, 1, true},                  // empty name
        {"X:65:0", {}, 1, true},                // too many channels in one stream
        {"X:-1:0", {}, 1, true},                // negative count
        {"X:1.5:0", {}, 1, true},               // fractional count
        {"X:2:2:96000-48000", {}, 1, true},     // inverted range
        {"X:2:2:abc", {}, 1, true},             // rate not a number
        {"X:2:2::0-10", {}, 1, true},           // frames below 1
        {"X:2:2:::sometimes", {}, 1, true},     // unknown flag
        {"R:2:2:48000,96000:::96000", {"R"}, 0, true},
        {"X:2:2::::abc", {}, 1, true},          // refused rate not a number
        {"R:2:2:48000,96000:::96000:setup", {"R"}, 0, true},
        {"X:2:2::::96000:sometime", {}, 1, true}, // unknown refusal point
        {"X:2:2::::96000:start:more", {}, 1, true}, // a field too many
        {"X:1+1+1+1+1+1+1+1+1:0", {}, 1, true}, // too many streams
        {"Good:2:2;Bad:x:2;Also:0:2", {"Good", "Also"}, 1, true},
    };
    for (const Case &c : cases) {
        std::vector<VirtualDeviceSpec> list = VirtualDeviceSpec::defaults();
        EXPECT_EQ(VirtualDeviceSpec::parseList(c.text, list), c.skipped) << c.text;
        const size_t base = c.keepsDefaults ? 2 : 0;
        // Has to stop the test on a mismatch, since the loop below indexes the list by the
        // expected names.
        ASSERT_EQ(list.size(), base + c.names.size()) << c.text;
        for (size_t i = 0; i < c.names.size(); ++i)
            EXPECT_EQ(list[base + i].name, c.names[i]) << c.text;
    }
}

TEST(VirtualDeviceSpec, ParsedFieldsAreKept)
{
    std::vector<VirtualDeviceSpec> list;
    ASSERT_EQ(
        VirtualDeviceSpec::parseList("Multi:2+6:0:96000,44100-44100,88200-96000:100-1000:default", list), 0);
    ASSERT_EQ(list.size(), 1u);
    const VirtualDeviceSpec &d = list[0];
    EXPECT_EQ(d.inStreams, (std::vector<uint32_t>{2, 6}));
    EXPECT_EQ(d.channels(Dir::In), 8u);
    EXPECT_TRUE(d.outStreams.empty());
    // Sorting goes by lower bound and overlapping ranges are not merged: 96000 stays an entry of
    // its own although 88200-96000 covers it.
    ASSERT_EQ(d.rates.size(), 3u); // sorted ascending
    EXPECT_EQ(d.rates[0].min, 44100);
    EXPECT_EQ(d.rates[1].min, 88200);
    EXPECT_EQ(d.rates[1].max, 96000);
    EXPECT_EQ(d.rates[2].min, 96000);
    EXPECT_EQ(d.minFrames, 100);
    EXPECT_EQ(d.maxFrames, 1000);
    EXPECT_TRUE(d.defaultIn);
    EXPECT_FALSE(d.defaultOut); // no outputs
    EXPECT_TRUE(d.refusedRates.empty());
    EXPECT_EQ(d.refuseAt, VirtualDeviceSpec::RefuseAt::Start);

    // Appending may move the vector's storage, so the reference d must not be used from here on.
    ASSERT_EQ(VirtualDeviceSpec::parseList("Picky:2:2:44100,48000,88200-96000:::96000,44100", list), 0);
    ASSERT_EQ(list.size(), 2u);
    const VirtualDeviceSpec &picky = list[1];
    ASSERT_EQ(picky.refusedRates.size(), 2u); // sorted ascending
    EXPECT_EQ(picky.refusedRates[0].min, 44100);
    // Offering and refusing are separate answers: 96000 is both supported and refused, while
    // 88200, in the same range, is not refused.
    EXPECT_TRUE(picky.supportsRate(96000));
    EXPECT_TRUE(picky.refusesRate(96000));
    EXPECT_TRUE(picky.refusesRate(44100));
    EXPECT_FALSE(picky.refusesRate(48000));
    EXPECT_FALSE(picky.refusesRate(88200));
    EXPECT_EQ(picky.refuseAt, VirtualDeviceSpec::RefuseAt::Start);

    ASSERT_EQ(VirtualDeviceSpec::parseList("Early:2:2:48000,96000:::96000:setup", list), 0);
    // The refusal point is Start unless the eighth field says otherwise. The new entry is taken
    // from the back, as picky may dangle after this parse.
    EXPECT_EQ(list.back().refuseAt, VirtualDeviceSpec::RefuseAt::SetUp);
}
