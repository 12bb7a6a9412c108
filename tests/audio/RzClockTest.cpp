/*
 * Checks two clocks: a plain one that stands at zero whatever it is told, and an audio clock that
 * derives its position from the time of a fake driver. Calling render on the driver is what makes
 * time pass, so the tests are exact and need no waiting. Stopping, starting and setting a position
 * re-anchor the clock against the driver's time, and its seconds and samples must go on describing
 * the same moment.
 */
#include "audio/RzClock.h"
#include "FakeClockDriver.h"
#include "audio/RzAudioClock.h"

#include <gtest/gtest.h>

namespace {

TEST(RzClock, PlainClockStandsAtZeroAndIgnoresChanges)
{
    RzClock clock;
    clock.start(-1.0);
    clock.setPosition(12.0);
    clock.setPositionSamples(96000);
    clock.setSampleCounter(5.0);
    for (double host : {-1.0, 0.0, 3.5}) {
        EXPECT_EQ(clock.position(host), 0.0);
    }
    EXPECT_EQ(clock.positionSamples(), 0);
    EXPECT_EQ(clock.sampleRate(), 48000.0);
    EXPECT_EQ(clock.now(), 0.0);
    EXPECT_EQ(clock.sampleCounter(), 0.0);
}

class RzAudioClockTest : public ::testing::Test
{
protected:
    // The driver is declared first because the clock is given its address, so it is built before
    // the clock and destroyed after it.
    FakeClockDriver driver{48000.0};
    RzAudioClock clock{&driver};
};

TEST_F(RzAudioClockTest, StoppedClockStandsAtItsPosition)
{
    driver.render(1.0);
    clock.stopAt(2.0);
    // A stopped clock ignores the host time, and driver time passing later does not move it
    // either.
    for (double host : {-1.0, 0.0, 100.0}) {
        EXPECT_EQ(clock.position(host), 2.0);
    }
    EXPECT_EQ(clock.positionSamples(), 96000);
    driver.render(0.5);
    EXPECT_EQ(clock.positionSamples(), 96000);
    EXPECT_FALSE(clock.isRunning());
}

TEST_F(RzAudioClockTest, StartedLaterReachesItsPositionAtTheStartTime)
{
    driver.render(1.0);
    clock.stopAt(2.0);
    clock.start(clock.now() + 0.1);
    // The start time is when the clock reaches its position, not when it begins to move. At 0.1 s
    // before it the clock reads 2.0 - 0.1 = 1.9 s, or 91200 samples.
    EXPECT_NEAR(clock.position(-1.0), 1.9, 1e-9);
    EXPECT_EQ(clock.positionSamples(), 91200);
    driver.render(0.1);
    EXPECT_NEAR(clock.position(-1.0), 2.0, 1e-9);
    EXPECT_EQ(clock.positionSamples(), 96000);
    driver.render(1.0);
    EXPECT_NEAR(clock.position(-1.0), 3.0, 1e-9);
    EXPECT_EQ(clock.positionSamples(), 144000);
}

TEST_F(RzAudioClockTest, StopAtBelowMinusThousandStopsWhereItRuns)
{
    clock.stopAt(5.0);
    clock.start(-1.0);
    driver.render(0.3);
    // The value -1000 itself already means stopping at the current position, here 5.0 + 0.3. The
    // later -999 is above that bound and is taken as a real position.
    clock.stopAt(-1000.0);
    EXPECT_NEAR(clock.position(-1.0), 5.3, 1e-9);
    driver.render(1.0);
    EXPECT_NEAR(clock.position(-1.0), 5.3, 1e-9);
    clock.stopAt(-999.0);
    EXPECT_EQ(clock.position(-1.0), -999.0);
}

TEST_F(RzAudioClockTest, SetPositionSamplesNudgesWithinAQuarterSecondAndRestartsBeyond)
{
    struct Case
    {
        qint64 difference;
        qint64 expectedNow; // position in samples right after the call
        bool restarts;
    };
    const Case cases[] = {
        {1, 48000, false},                           // one frame is ignored
        {-1, 48000, false},     {500, 48500, false}, // moved at once by exactly that much
        {-12000, 36000, false},                      // the edge of the tolerance still nudges
        {20000, 68000, true},                        // beyond 12000 frames: restarted 0.25 s ahead
    };
    for (const Case &c : cases) {
        // Each case gets its own driver and clock, so one correction cannot shift the start of the
        // next.
        FakeClockDriver d(48000.0);
        RzAudioClock clk(&d);
        d.render(2.0);
        clk.stopAt(1.0);
        // The device is at 2 s while the clock starts at 1 s, so mixing up device time and clock
        // position would show.
        clk.start(-1.0);
        ASSERT_EQ(clk.positionSamples(), 48000);
        clk.setPositionSamples(48000 + c.difference);
        EXPECT_EQ(clk.positionSamples(), c.expectedNow) << c.difference;
        // Seconds and samples keep describing the same moment.
        EXPECT_NEAR(clk.position(-1.0) * 48000.0, double(c.expectedNow), 1.0) << c.difference;
        // Half a second is 24000 frames: after a nudge or a restart the clock runs on at normal
        // speed from the new position.
        d.render(0.5);
        EXPECT_EQ(clk.positionSamples(), c.expectedNow + 24000) << c.difference;
        EXPECT_TRUE(clk.isRunning());
    }
}

TEST_F(RzAudioClockTest, SetPositionOnAStoppedClockStopsThere)
{
    clock.setPosition(3.0);
    EXPECT_EQ(clock.positionSamples(), 144000);
    // The jump from 144000 to 24000 samples is far over a quarter second, yet a stopped clock
    // takes it at once and exactly.
    clock.setPositionSamples(24000);
    EXPECT_EQ(clock.position(-1.0), 0.5);
}

TEST_F(RzAudioClockTest, SampleCounterCountsFromTheSetValue)
{
    driver.render(1.0);
    clock.setSampleCounter(100.0);
    EXPECT_EQ(clock.sampleCounter(), 100.0);
    driver.render(0.5);
    EXPECT_EQ(clock.sampleCounter(), 24100.0);
}

TEST_F(RzAudioClockTest, ADeviceRestartAloneTakesARunningClockBack)
{
    // The clock by itself cannot tell that the counters restarted; the
    // transport re-anchors it around a rebuild (see the transport tests).
    clock.start(-1.0);
    driver.render(2.0);
    ASSERT_NEAR(clock.position(-1.0), 2.0, 1e-9);
    // The driver's time falls back to 0, where it stood when the clock was started at position 0,
    // so the position drops from 2 s to 0.
    driver.rebuild(48000.0);
    EXPECT_NEAR(clock.position(-1.0), 0.0, 1e-9);
}

} // namespace
