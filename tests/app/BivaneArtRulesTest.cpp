/*
 * Checks the functions of BivaneArtRules by direct calls, with no device, settings store or studio
 * connection set up. Most tests hold a table of inputs beside the expected results, and a loop
 * passes each row to the function and streams the input into the failure message. Between them the
 * tables fix how raw numbers, stored values and device names become usable ones, and which default
 * or -1 stands in when they can't. Constants and tables are not modified by the tests, so their
 * order doesn't matter.
 */
#include "app/BivaneArtRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Serves as input only: NaN compares unequal even to itself, so EXPECT_EQ could not match it as a
// result.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

} // namespace

TEST(BivaneArtRules, StudioRequestIndexes)
{
    // The fraction is cut toward zero, so 2.9 gives 2 and -0.5 gives 0, while -1 and below give
    // -1. 9223372036854775808.0 is 2^63, one more than a qint64 can hold, and converting it would
    // be undefined, so it must give -1. The last row is the nearest double below 2^63 and still
    // converts exactly.
    const struct
    {
        double number;
        qint64 index;
    } rows[] = {
        {2.9, 2}, {-0.5, 0}, {0, 0}, {4, 4}, {7.99, 7}, {-1, -1}, {-5, -1}, {kNaN, -1}, {kInf, -1}, {-kInf, -1},
        {1e19, -1}, {9223372036854775808.0, -1}, {9223372036854774784.0, 9223372036854774784LL},
    };
    for (const auto &r : rows)
        EXPECT_EQ(BivaneArtRules::requestIndex(r.number), r.index) << r.number;
}

TEST(BivaneArtRules, StudioNumbersAreDroppedWhenNotFiniteAndElseLimited)
{
    const struct
    {
        double received;
        bool taken;
        double applied;
    } rows[] = {
        {0.8, true, 0.8}, {1000, true, 1}, {-0.5, true, 0}, {0, true, 0}, {1, true, 1},
        {kNaN, false, 0}, {kInf, false, 0}, {-kInf, false, 0},
    };
    for (const auto &r : rows) {
        // A start value outside 0..1 that no row expects: it shows that a refused number leaves
        // the target as it was, whereas 1000 is accepted and written as 1.
        double applied = -7;
        EXPECT_EQ(BivaneArtRules::studioNumber(r.received, &applied), r.taken) << r.received;
        EXPECT_EQ(applied, r.taken ? r.applied : -7) << r.received;
    }
}

TEST(BivaneArtRules, StoredNumbersAndRates)
{
    // The store hands back texts; a missing key is read with its default text.
    const struct
    {
        // A QVariant rather than a text because QSettings reads an unquoted comma in an INI value
        // as a list, and a list of two has no number to give.
        QVariant stored;
        // Differs from row to row so that a result equal to it can be told from a fixed default. A
        // finite number out of range does not fall back: "7" gives 1, not 0.5.
        double fallback;
        double number;
    } numbers[] = {
        {QString("abc"), 0.5, 0.5},   // no number: the default
        {QString(""), 0.25, 0.25},
        {QString("0.5x"), 0.5, 0.5},
        {QVariant(QStringList{"1", "2"}), 0.01, 0.01},
        {QString("1."), 1, 1},        // ReverbWidth's default text
        {QString(".01"), 0.01, 0.01}, // Attack's default text
        {QString("nan"), 0.5, 0.5},   // not finite: the default
        {QString("inf"), 0.25, 0.25},
        {QString("-inf"), 0.25, 0.25},
        {QString("1e999"), 0.5, 0.5},
        {QString("7"), 0.5, 1},
        {QString("-3"), 0.5, 0},
        {QString("0.3"), 0.5, 0.3},
        {QVariant(0.75), 0.5, 0.75},
    };
    for (const auto &r : numbers)
        EXPECT_EQ(BivaneArtRules::storedNumber(r.stored, r.fallback), r.number) << r.stored.toString().toStdString();

    // A whole rate within the encoder's published limits passes as stored,
    // on the menus or not; everything else is the default 128. The limits
    // here are the audio encoder's (32 to 1536 kbit/s) and the video
    // encoder's (32 to 2000 kbit/s).
    const struct
    {
        // Text that is not a whole number counts as unusable rather than being rounded: "64.5"
        // gives 128, not 64. The 23-digit text overflows qint64 and ends the same way.
        QVariant stored;
        qint64 audioRate;
        qint64 videoRate;
    } rates[] = {
        {QString("abc"), 128, 128},
        {QString("0"), 128, 128},
        {QString("-5"), 128, 128},
        {QString("31"), 128, 128},
        {QString("32"), 32, 32},
        {QString("64"), 64, 64},
        {QString("384"), 384, 384},
        {QString("512"), 512, 512},
        {QString("1536"), 1536, 1536},
        {QString("1537"), 128, 1537},
        {QString("2000"), 128, 2000},
        {QString("2001"), 128, 128},
        {QString("20000"), 128, 128},
        {QString("64.5"), 128, 128},
        {QString(""), 128, 128},
        {QString("4294967295"), 128, 128},
        {QString("99999999999999999999999"), 128, 128},
        {QVariant(), 128, 128},
        {QVariant(qint64(384)), 384, 384},
        {QVariant(qint64(-128)), 128, 128},
    };
    // Each value is tried against both upper limits, since the limits are arguments: 1537 is
    // refused with 1536 but passes with 2000.
    for (const auto &r : rates) {
        EXPECT_EQ(BivaneArtRules::storedRate(r.stored, 32, 1536), r.audioRate)
            << r.stored.toString().toStdString();
        EXPECT_EQ(BivaneArtRules::storedRate(r.stored, 32, 2000), r.videoRate)
            << r.stored.toString().toStdString();
    }
}

TEST(BivaneArtRules, RateTablesAndTheirTexts)
{
    EXPECT_EQ(BivaneArtRules::rateCaptions(true),
              (QStringList{"128 kBit/sec", "192 kBit/sec", "256 kBit/sec", "320 kBit/sec", "384 kBit/sec"}));
    EXPECT_EQ(BivaneArtRules::rateCaptions(false),
              (QStringList{"64 kBit/sec", "96 kBit/sec", "128 kBit/sec", "192 kBit/sec", "256 kBit/sec",
                           "384 kBit/sec", "512 kBit/sec", "768 kBit/sec"}));
    // From 1000 on, the rate is divided by 1000 and the rest dropped, so 1500 reads as 1 and 2999
    // as 2. The two texts differ only in "sec" and "s".
    const struct
    {
        qint64 kbits;
        const char *caption;
        const char *display;
    } texts[] = {
        {384, "384 kBit/sec", "384 kBit/s"}, {999, "999 kBit/sec", "999 kBit/s"}, {1000, "1 MBit/sec", "1 MBit/s"},
        {1500, "1 MBit/sec", "1 MBit/s"},    {2999, "2 MBit/sec", "2 MBit/s"},    {0, "0 kBit/sec", "0 kBit/s"},
    };
    for (const auto &t : texts) {
        EXPECT_EQ(BivaneArtRules::rateCaption(t.kbits), t.caption);
        EXPECT_EQ(BivaneArtRules::rateDisplay(t.kbits), t.display);
    }
    EXPECT_EQ(BivaneArtRules::rateIndex(true, 384), 4);
    // The result 0 is ambiguous: here it means not found, in the next line it is the true position
    // of 64 in the video table.
    EXPECT_EQ(BivaneArtRules::rateIndex(true, 64), 0); // not in the audio table
    EXPECT_EQ(BivaneArtRules::rateIndex(false, 64), 0);
    EXPECT_EQ(BivaneArtRules::rateIndex(false, 768), 7);
    // With duplicates the first match counts.
    EXPECT_EQ(BivaneArtRules::entryIndex({"a", "b", "b"}, "b"), 1);
    EXPECT_EQ(BivaneArtRules::entryIndex({"a", "b"}, "c"), 0);
    // An empty list gives 0 too, so the result is no proof that an entry exists at that index.
    EXPECT_EQ(BivaneArtRules::entryIndex({}, "c"), 0);
}

TEST(BivaneArtRules, DefaultInputsForNoneOneAndTwoInputs)
{
    const QStringList none;
    const QStringList one{"Dev: In 1"};
    const QStringList two{"Dev: In 1", "Dev: In 2"};
    const struct
    {
        // A reference, so the lists above must outlive the table.
        const QStringList &inputs;
        // Moves the microphone to the second input when it is 1 and there are two inputs; the
        // instrument stays on the first. With a single input both share it.
        double instrument;
        const char *mic;
        const char *instr;
    } rows[] = {
        {none, 0, "", ""},
        {none, 1, "", ""},
        {one, 0, "Dev: In 1", "Dev: In 1"},
        {one, 1, "Dev: In 1", "Dev: In 1"},
        {two, 0, "Dev: In 1", "Dev: In 1"},
        {two, 1, "Dev: In 2", "Dev: In 1"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.inputs.size() << " inputs, Instrument " << r.instrument);
        EXPECT_EQ(BivaneArtRules::defaultMicInput(r.inputs, r.instrument), QString(r.mic));
        EXPECT_EQ(BivaneArtRules::defaultInstrumentInput(r.inputs), QString(r.instr));
    }
}

TEST(BivaneArtRules, CameraRequestFromTheStoredName)
{
    const QStringList withCamera{"<no video>", "Cam A"};
    const QStringList withoutCamera{"<no video>"};
    const struct
    {
        const char *stored;
        const QStringList &names;
        // An index into the names, or -1 when the stored name isn't among them; case counts, so
        // "cam a" does not match "Cam A". An empty stored name takes the first camera after "<no
        // video>", if there is one.
        qint64 request;
    } rows[] = {
        {"", withCamera, 1},           {"", withoutCamera, -1},          {"<no video>", withCamera, 0},
        {"<no video>", withoutCamera, 0}, {"Cam B", withCamera, -1},      {"Cam B", withoutCamera, -1},
        {"Cam A", withCamera, 1},      {"Cam A", withoutCamera, -1},     {"cam a", withCamera, -1},
    };
    for (const auto &r : rows)
        EXPECT_EQ(BivaneArtRules::cameraRequest(r.stored, r.names), r.request)
            << '"' << r.stored << "\" with " << r.names.size() << " names";
    // Two names but no "<no video>" entry: the empty name must not pick "Cam B" just because index
    // 1 exists.
    EXPECT_EQ(BivaneArtRules::cameraRequest("", {"Cam A", "Cam B"}), -1);
}

TEST(BivaneArtRules, BufferAheadLevel)
{
    // The level is the lead of position over transport, measured against half a second: at 48000
    // samples per second, 12000 ahead is 12000 / 24000 = 0.5. A lead of 30000 is capped at 1, and
    // a position level with or behind the transport gives 0. Position 0 also gives 0, although it
    // is 12000 ahead of -12000.
    const struct
    {
        double position;
        bool playing;
        bool connected;
        qint64 transport;
        double level;
    } rows[] = {
        {112000, true, true, 100000, 0.5}, {130000, true, true, 100000, 1.0}, {124000, true, true, 100000, 1.0},
        {106000, true, true, 100000, 0.25}, {112000, false, true, 100000, 0}, {112000, true, false, 100000, 0},
        {0, true, true, -12000, 0},         {100000, true, true, 100000, 0},  {90000, true, true, 100000, 0},
        {kNaN, true, true, 0, 0},
    };
    for (const auto &r : rows)
        EXPECT_DOUBLE_EQ(BivaneArtRules::bufferAheadLevel(r.position, r.playing, r.connected, r.transport, 48000),
                         r.level)
            << r.position << " at " << r.transport;
}

TEST(BivaneArtRules, TenWarningsAreAllShownElevenOnlyTheNewest)
{
    QStringList ten;
    for (int i = 1; i <= 10; ++i)
        ten << QString("warning %1").arg(i);
    EXPECT_EQ(BivaneArtRules::warningsToShow(ten), ten);
    // One more than ten does not drop just the oldest: the whole list shrinks to its last entry.
    QStringList eleven = ten;
    eleven << "warning 11";
    EXPECT_EQ(BivaneArtRules::warningsToShow(eleven), QStringList{"warning 11"});
    EXPECT_TRUE(BivaneArtRules::warningsToShow({}).isEmpty());
}
