/*
 * Checks how a meter turns pairs of beginMeasurement and endMeasurement into a load, the share of
 * an audio block's duration spent working. The meters under test read fakeClock, so a test moves
 * g_now forward, in nanoseconds, instead of waiting. The block's length comes from a
 * FakeBlockSource registered through a static setter, so it outlasts any one meter, and the tests
 * that register a source reset it to null at their end. The last test covers a meter with neither
 * clock nor source given.
 */
#include "foundation/RzPerformanceDisplayer.h"

#include <gtest/gtest.h>

namespace {

double g_now = 0;
double fakeClock()
{
    return g_now;
}

class FakeBlockSource : public IRzAudioBlockSource
{
public:
    FakeBlockSource(qint64 frames, double rate) : m_frames(frames), m_rate(rate) {}
    qint64 bufferSize() const override { return m_frames; }
    double sampleRate() const override { return m_rate; }

private:
    qint64 m_frames;
    double m_rate;
};

void runCycles(RzPerformanceDisplayer &meter, int cycles, double cycleNs)
{
    for (int i = 0; i < cycles; ++i) {
        // One idle millisecond passes before each begin. It must not count as work: the rows with
        // a cycle of 0 ns still expect a load of 0.
        g_now += 1000000.0;
        meter.beginMeasurement();
        g_now += cycleNs;
        meter.endMeasurement();
    }
}

} // namespace

TEST(RzPerformanceDisplayer, LoadIsTheAverageOfEightCyclesAgainstTheBlockTime)
{
    const double blockNs256 = 256.0 / 44100.0 * 1e9; // about 5.805 ms
    // The load is cycle time over block time, held to at most 1. For example 512 frames at 48000
    // last 10.667 ms, so a cycle of 2.667 ms gives 0.25. Zero frames give 1, but a rate of 0 gives
    // 0 whatever the frames.
    const struct
    {
        qint64 frames;
        double rate;
        double cycleNs;
        double load;
    } cases[] = {
        {256, 44100, 2.9e6, 2.9e6 / blockNs256}, // about 0.4996
        {256, 44100, 0, 0},
        {256, 44100, 7e6, 1}, // longer than the block
        {512, 48000, 5.3333333e6 / 2, 0.25},
        {0, 44100, 1e6, 1}, // no frames
        {256, 0, 1e6, 0},   // no rate
        {0, 0, 1e6, 0},
    };
    for (const auto &c : cases) {
        FakeBlockSource source(c.frames, c.rate);
        RzPerformanceDisplayer::setBlockSource(&source);
        RzPerformanceDisplayer meter(nullptr, fakeClock);
        // The meter is new for each row, so its group of eight starts empty and the load changes
        // only when the eighth cycle ends.
        runCycles(meter, 7, c.cycleNs);
        EXPECT_EQ(meter.load(), 0.0) << "seven cycles leave the load alone";
        runCycles(meter, 1, c.cycleNs);
        EXPECT_NEAR(meter.load(), c.load, 1e-6) << c.frames << " frames at " << c.rate;
    }
    // The sources were locals of the loop, so the static pointer must not outlive them.
    RzPerformanceDisplayer::setBlockSource(nullptr);
    const double expected = 2.9e6 / blockNs256;
    EXPECT_NEAR(expected, 0.4996, 1e-4);
}

TEST(RzPerformanceDisplayer, EndWithoutBeginCountsFromThePreviousBegin)
{
    FakeBlockSource source(1000, 1000); // one-second blocks
    RzPerformanceDisplayer::setBlockSource(&source);
    RzPerformanceDisplayer meter(nullptr, fakeClock);
    g_now = 0;
    meter.beginMeasurement();
    for (int i = 0; i < 8; ++i) {
        g_now += 0.1e9;
        meter.endMeasurement(); // each adds the time since the one begin
    }
    // (0.1 + 0.2 + ... + 0.8) s / 8 = 0.45 s
    EXPECT_NEAR(meter.load(), 0.45, 1e-9);

    // A later group starts afresh.
    runCycles(meter, 8, 0.05e9);
    EXPECT_NEAR(meter.load(), 0.05, 1e-9);
    RzPerformanceDisplayer::setBlockSource(nullptr);
}

TEST(RzPerformanceDisplayer, SingletonLifeCycleAndNoAudioSystem)
{
    EXPECT_EQ(RzPerformanceDisplayer::instance(), nullptr);
    {
        RzPerformanceDisplayer meter;
        EXPECT_EQ(RzPerformanceDisplayer::instance(), &meter);
        EXPECT_EQ(meter.className(), QByteArray("RzPerformanceDisplayer"));
        // Without an audio system the load stays 0.
        for (int i = 0; i < 8; ++i) {
            meter.beginMeasurement();
            meter.endMeasurement();
        }
        EXPECT_EQ(meter.load(), 0.0);

        IPerformanceMeasurement record;
        // Non-zero numbers go in first, so that the sum of 0 below shows initMeasurement cleared
        // them.
        record.reserved0 = record.reserved1 = 5;
        record.index = 3;
        meter.initMeasurement(&record, &meter);
        EXPECT_EQ(record.reserved0 + record.reserved1 + record.index, 0);
        EXPECT_EQ(record.owner, &meter);
        EXPECT_EQ(record.label, QStringLiteral("NO LABEL"));
    }
    EXPECT_EQ(RzPerformanceDisplayer::instance(), nullptr);
}
