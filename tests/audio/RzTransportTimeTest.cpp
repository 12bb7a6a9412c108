/*
 * Checks how RzTransport turns seconds into clock, bar and tick positions and reads typed text
 * back into seconds. The tests are mostly tables: a row holds the input and the exact expected
 * result, and a loop feeds it to the transport and names the failing row. Results in bars depend
 * on the transport's tempo and time signature, so a test either sets these first or relies on the
 * 120 beats per minute and 4/4 that a new transport starts with. The bounds tests then push
 * extreme numbers through the same calls.
 */
#include "audio/RzTransport.h"
#include "foundation/QGuiValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// GoogleTest builds a new fixture for each test, so tempo or signature changes end with the test
// but do carry over between the rows of one table.
class RzTransportTimeTest : public ::testing::Test
{
protected:
    void setSignature(double tempo, double numerator, double denominator)
    {
        transport.getValue("Tempo")->setValue(tempo);
        transport.setTimeSignature(numerator, denominator);
    }

    RzTransport transport;
};

TEST_F(RzTransportTimeTest, ClockForm)
{
    // The fraction .456 shows that hundredths are cut, not rounded: 45.6 gives 45.
    const double hms = 3600.0 + 2 * 60.0 + 3.456;
    // The sign takes one of the two hour places, so -1 hour reads "-1". Ten negative hours no
    // longer fit and show as "!", while positive hours may grow wider, as in 100.
    struct
    {
        double seconds;
        bool shortForm;
        const char *text;
    } const cases[] = {
        {0.0, false, "00:00:00:00"},       {-0.0, false, "00:00:00:00"},     {hms, false, "01:02:03:45"},
        {hms, true, "01:02:03"},           {-hms, false, "-1:02:03:45"},     {-hms, true, "-1:02:03"},
        {-0.06, false, "-0:00:00:06"},     {-36000.0, false, "-!:00:00:00"}, {-36000.0, true, "-!:00:00"},
        {360000.5, false, "100:00:00:50"}, {59.99, false, "00:00:59:99"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(transport.formatTime(c.seconds, false, c.shortForm, false), c.text) << c.seconds;
}

TEST_F(RzTransportTimeTest, BarsForm)
{
    // Seconds become quarter-note beats, then bars. At 120, 7.9 s is 15.8 beats: three full bars,
    // three beats and 0.8 of a beat, so counting from one gives 4.4.4. Negative times are split by
    // magnitude and then signed: -2.5 s is 5 beats, hence -002.2.1. In 6/8 a bar holds 3 quarter
    // notes, so 3.5 beats lie half a beat into bar 2.
    struct
    {
        double tempo, numerator, denominator, seconds;
        bool shortForm, noPad;
        const char *text;
    } const cases[] = {
        {120, 4, 4, 0.0, false, false, "0001.1.1"},
        {120, 4, 4, 0.0, true, false, "   1.1"},
        {120, 4, 4, 0.0, true, true, "1.1"},
        {120, 4, 4, 3.0, false, false, "0002.3.1"},
        {120, 4, 4, 7.9, false, false, "0004.4.4"},
        {120, 4, 4, -0.06, false, false, "-001.1.1"},
        {120, 4, 4, -0.06, true, false, "-  1.1"},
        {120, 4, 4, -2.5, false, false, "-002.2.1"},
        {120, 4, 4, 2000.0, false, false, "1001.1.1"},
        {120, 4, 4, 20000.0, false, false, "10001.1.1"}, // wider than the field: never cut
        {90, 3, 16, 1.0, false, false, "0003. 1.1"},
        {120, 6, 8, 1.75, false, false, "0002.1.3"},
    };
    for (const auto &c : cases) {
        setSignature(c.tempo, c.numerator, c.denominator);
        EXPECT_EQ(transport.formatTime(c.seconds, true, c.shortForm, c.noPad), c.text)
            << c.seconds << " at " << c.numerator << "/" << c.denominator;
    }
}

TEST_F(RzTransportTimeTest, GridBeatsPerBarAndNoteLength)
{
    // The grid changes only at powers of two: 15 still gives the value of 8. It stays at 8 for
    // denominators below 4, including 0, and at 0.5 from 32 up.
    const struct
    {
        double denominator, grid;
    } grids[] = {{1, 8},  {2, 8},  {3, 8},    {4, 4},    {7, 4}, {8, 2},
                 {15, 2}, {16, 1}, {32, 0.5}, {64, 0.5}, {0, 8}};
    for (const auto &g : grids)
        EXPECT_EQ(RzTransport::gridForDenominator(g.denominator), g.grid) << g.denominator;
    EXPECT_EQ(RzTransport::gridForDenominator(std::nan("")), 8.0);

    // Beats per bar count quarter notes, numerator * 4 / denominator, so 6/8 gives 3. The note
    // length is in seconds for one denominator note: 0.5 * 4 / 8 = 0.25 at the starting tempo,
    // which is why these rows run before the tempo changes to 90.
    const struct
    {
        double numerator, denominator, beatsPerBar, noteLength;
    } signatures[] = {{4, 4, 4, 0.5}, {6, 8, 3, 0.25}, {3, 16, 0.75, 0.125}, {7, 4, 7, 0.5}, {5, 2, 10, 1.0}};
    for (const auto &s : signatures) {
        transport.setTimeSignature(s.numerator, s.denominator);
        EXPECT_EQ(transport.beatsPerBar(), s.beatsPerBar) << s.numerator << "/" << s.denominator;
        EXPECT_EQ(transport.noteLength(), s.noteLength) << s.numerator << "/" << s.denominator;
        EXPECT_EQ(transport.grid(), RzTransport::gridForDenominator(s.denominator));
    }
    setSignature(90, 4, 4);
    // The bar index counts from zero: 15 / 4 is 3.75, so 3.
    EXPECT_EQ(transport.barIndex(10.0), 3); // 15 beats
    EXPECT_EQ(transport.secondsToBeats(10.0), 15.0);
    EXPECT_EQ(transport.beatsToSeconds(15.0), 10.0);
    // 1.5 beats at 480 ticks each.
    EXPECT_NEAR(transport.secondsToTicks(1.0), 720.0, 1e-9);
}

TEST_F(RzTransportTimeTest, ParseTime)
{
    // Skipped parts leave no gap: in "::5:" the 5 is the first part read and means hours, and in
    // "00:x:30" the 30 moves up to minutes. A part past its range gives 0 instead of carrying
    // over, so "00:60:00" is not one hour.
    struct
    {
        const char *text;
        bool bars, oneBased;
        double seconds;
    } const cases[] = {
        {"01:02:03:45", false, false, 3723.45}, {"1:2:3", false, false, 3723.0},
        {"::5:", false, false, 18000.0},        {"-1:02:03:45", false, false, -3723.45},
        {"00:x:30", false, false, 30.0 * 60.0}, // a part that does not read is skipped
        {"24:00:00", false, false, 0.0},        {"00:60:00", false, false, 0.0},
        {"00:00:00:100", false, false, 0.0},    {"", false, false, 0.0},
        {"0002.3.1", true, true, 3.0},          {"1.2.0", true, false, 3.0},
        {"-002.2.1", true, true, -2.5},         {"0001.5.1", true, true, 0.0}, // beat beyond the bar
        {"0001.1.5", true, true, 0.0}, // third number beyond the denominator
        {"100002.1.1", true, true, 0.0},        {"-9223372036854775808.1.1", true, false, 0.0},
    };
    for (const auto &c : cases)
        EXPECT_NEAR(transport.parseTime(c.text, c.bars, c.oneBased), c.seconds, 1e-9) << c.text;
}

// Every text and every signature gives a defined result: parsed parts and the
// signature are bounded before any arithmetic on them.
TEST_F(RzTransportTimeTest, ParseTimeBoundsEveryPart)
{
    // The smallest 64-bit integer has no positive counterpart, so negating it before a range check
    // would overflow. "-100001.1.1" marks the largest bar accepted: index 100000 counted from
    // zero, at 2 s a bar.
    struct
    {
        const char *text;
        bool bars, oneBased;
        double seconds;
    } const cases[] = {
        {"1.-9223372036854775808.1", true, true, 0.0},
        {"1.1.-9223372036854775808", true, true, 0.0},
        {"-9223372036854775808.-9223372036854775808.-9223372036854775808", true, true, 0.0},
        {"9223372036854775807.9223372036854775807.9223372036854775807", true, false, 0.0},
        {"-9223372036854775807.1.1", true, true, 0.0},
        {"-100001.1.1", true, true, -100000.0 * 2.0},
        {"-9223372036854775808:0:0:0", false, false, 0.0},
        {"0:-9223372036854775808:0", false, false, 0.0},
        {"0:0:9223372036854775807:0", false, false, 0.0},
        {"99999999999999999999999.1.1", true, true, 0.0}, // does not read: skipped
    };
    for (const auto &c : cases)
        EXPECT_NEAR(transport.parseTime(c.text, c.bars, c.oneBased), c.seconds, 1e-9) << c.text;
}

TEST_F(RzTransportTimeTest, SignatureAndTimeAreBounded)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Infinite time is held at 1e9 s, which is 277777:46:40, or bar index 500000000 at 2 s a bar
    // for 1e300. NaN counts as time 0.
    struct
    {
        double numerator, denominator; // asked for
        double takenNumerator, takenDenominator;
        double seconds;
        bool bars;
        const char *text;
    } const cases[] = {
        {1e19, 4, RzTransport::kMaxNumerator, 4, 3.0, true, "0001.7.1"},
        {4, 1e30, 4, RzTransport::kMaxDenominator, 3.0, true, "0385. 1.1"},
        {1e19, 1e30, RzTransport::kMaxNumerator, RzTransport::kMaxDenominator, 1.0, true, "0001. 3.1"},
        {4, 4, 4, 4, 1e300, true, "500000001.1.1"},
        {4, 4, 4, 4, -1e300, true, "-500000001.1.1"},
        {4, 4, 4, 4, inf, false, "277777:46:40:00"},
        {4, 4, 4, 4, -inf, false, "-!:46:40:00"},
        {4, 4, 4, 4, std::nan(""), true, "0001.1.1"},
        {4, 4, 4, 4, std::nan(""), false, "00:00:00:00"},
    };
    for (const auto &c : cases) {
        // Starts every row from 4/4, so a signature taken in the previous row cannot make this one
        // pass.
        setSignature(120.0, 4.0, 4.0);
        transport.setTimeSignature(c.numerator, c.denominator);
        EXPECT_EQ(transport.numerator(), c.takenNumerator);
        EXPECT_EQ(transport.denominator(), c.takenDenominator);
        // The named values must show the bounded signature too, not the one asked for.
        EXPECT_EQ(transport.getValue("TimeSignatureNumerator")->value(), c.takenNumerator);
        EXPECT_EQ(transport.getValue("TimeSignatureDenominator")->value(), c.takenDenominator);
        EXPECT_EQ(transport.timeInfo().timeSignatureNumerator, int32_t(c.takenNumerator));
        EXPECT_EQ(transport.formatTime(c.seconds, c.bars, false, false), c.text)
            << c.seconds << " at " << c.numerator << "/" << c.denominator;
        // The other forms of a time stay defined too.
        const RzTransport::BarsBeatsTicks bbt = transport.barsBeatsTicks(c.seconds, true);
        // Holds for the negative rows as well, because the bar is a magnitude without sign.
        EXPECT_GE(bbt.bar, 1);
        const RzTransport::HoursMinutesSeconds hms = RzTransport::hoursMinutesSeconds(c.seconds);
        EXPECT_LE(std::abs(hms.hours), qint64(RzTransport::kMaxTimeSeconds / 3600.0));
    }
}

TEST_F(RzTransportTimeTest, BarsBeatsTicksAndHoursMinutesSeconds)
{
    // 120 beats per minute, 4/4: 3.3 s is 6.6 beats, bar 1, beat 2, sixteenth 2, 0.1 of a sixteenth's 0.25
    // beat.
    const RzTransport::BarsBeatsTicks bbt = transport.barsBeatsTicks(3.3, false);
    EXPECT_EQ(bbt.bar, 1);
    EXPECT_EQ(bbt.beat, 2);
    EXPECT_EQ(bbt.sixteenth, 2);
    // The tick counts within the sixteenth: 0.1 beat * 480 = 48.
    EXPECT_EQ(bbt.tick, 48);
    const RzTransport::BarsBeatsTicks oneBased = transport.barsBeatsTicks(-3.3, true);
    // Counting from one raises bar, beat and sixteenth but not the tick, and the text carries no
    // sign for -3.3 s. The 3 is the width of the bar field.
    EXPECT_EQ(RzTransport::formatBarsBeatsTicks(3, oneBased), "002.03.3.048");

    const RzTransport::HoursMinutesSeconds hms = RzTransport::hoursMinutesSeconds(3723.456);
    EXPECT_EQ(RzTransport::formatHoursMinutesSeconds(2, hms), "01:02:3.456");
    const RzTransport::HoursMinutesSeconds negative = RzTransport::hoursMinutesSeconds(-61.5);
    // Unlike the bar form, every nonzero part carries the sign here, so the parts add up to the
    // time: -60 - 1 - 0.5 = -61.5.
    EXPECT_EQ(negative.hours, 0);
    EXPECT_EQ(negative.minutes, -1);
    EXPECT_EQ(negative.seconds, -1);
    EXPECT_EQ(negative.milliseconds, -500);
}

} // namespace
