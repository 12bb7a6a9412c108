/*
 * Runs the transport on a fake driver whose time moves only when a test renders, so that positions
 * can be worked out to the sample. Switches and settings go in through named values, direct calls
 * or requests; the tick carries out pending requests, moves the shown position and runs timed
 * tasks. Tests therefore render and then tick, usually through the fixture's run(). Results are
 * read from the values, the time info and a follower that logs its notifications. The last test
 * swaps the fixture's clock for the one the audio system installs.
 */
#include "audio/RzTransport.h"
#include "FakeClockDriver.h"
#include "audio/IRzTimedTask.h"
#include "audio/IRzTransportTask.h"
#include "audio/RzAudioClock.h"
#include "audio/RzAudioSys.h"
#include "foundation/QGuiValue.h"
#include "foundation/RzUtilities.h"

#include <QDomDocument>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

// The transport with the Shift key under the test's control.
class TestTransport : public RzTransport
{
public:
    // Read when a GotoMarker switch is pressed: held, the press stores the position in the marker
    // instead of going there.
    bool shift = false;

protected:
    bool shiftHeld() const override { return shift; }
};

// Notes every notification; can refuse to start or record.
class Follower : public IRzTransportTask
{
public:
    // One text for each notification in order of arrival, so a single comparison checks both
    // content and order.
    QStringList calls;
    bool allowStart = true;
    bool allowRecord = true;

    void transportStarted() override { calls << "started"; }
    void transportStopped() override { calls << "stopped"; }
    void recordingChanged(bool on) override { calls << QString("record %1").arg(on); }
    void cycleChanged(bool on, double start, double end) override
    {
        calls << QString("cycle %1 %2 %3").arg(on).arg(start).arg(end);
    }
    bool canStart() override { return allowStart; }
    bool canRecord() override { return allowRecord; }
};

class RzTransportTest : public ::testing::Test
{
protected:
    void SetUp() override { transport.setClock(new RzAudioClock(&driver)); }

    // Renders the given time in 20 ms steps with a tick after each.
    void run(double seconds)
    {
        // Rounding rather than truncating keeps a quotient that lands just under a whole number
        // from losing a step.
        const long steps = std::lround(seconds / 0.02);
        for (long i = 0; i < steps; ++i) {
            driver.render(0.02);
            transport.tick();
        }
    }
    QGuiValue *v(const char *name) { return transport.getValue(QString::fromLatin1(name)); }
    double val(const char *name) { return v(name)->value(); }
    void set(const char *name, double x) { v(name)->setValue(x); }
    // A request alone moves nothing; the tick right after it makes the new position visible to the
    // caller.
    void locateNow(double seconds)
    {
        transport.requestLocate(seconds);
        transport.tick();
    }

    // Declared before the transport and so destroyed after it, because the transport's clock reads
    // from this driver.
    FakeClockDriver driver{48000.0};
    TestTransport transport;
};

TEST(RzTransportNew, StandsAtZeroWithItsDefaults)
{
    RzTransport transport;
    EXPECT_EQ(RzTransport::instance(), &transport);
    struct
    {
        const char *name;
        quint64 id;
        double value;
    } const expected[] = {
        {"Play", 1, 0},
        {"Stop", 2, 1},
        {"Record", 3, 0},
        {"Time", 8, 0},
        {"Marker1", 11, 8},
        {"Marker2", 12, 16},
        {"Marker3", 13, 24},
        {"Marker4", 14, 32},
        {"Tempo", 19, 120},
        {"Quantize", 20, 1},
        {"QuantizeEnabled", 21, 1},
        {"TimeSignatureNumerator", 22, 4},
        {"TimeSignatureDenominator", 23, 4},
        {"AutoScroll", 24, 1},
        {"SendMTC", 27, 0},
    };
    // The ids are checked along with the names and have gaps, so an id cannot be derived from a
    // row's place in the table.
    for (const auto &e : expected) {
        QGuiValue *value = transport.getValue(e.name);
        ASSERT_NE(value, nullptr) << e.name;
        EXPECT_EQ(value->id(), e.id) << e.name;
        EXPECT_EQ(value->value(), e.value) << e.name;
    }
    EXPECT_EQ(transport.values().size(), 27);

    EXPECT_EQ(transport.getValue("RTZ")->value(), 0.0);
    // The RTZ switch lights only when a tick finds the position at zero; construction alone does
    // not set it.
    transport.tick();
    EXPECT_EQ(transport.getValue("RTZ")->value(), 1.0);

    const TransportTimeInfo info = transport.timeInfo();
    EXPECT_EQ(info.samplePosition, 0.0);
    EXPECT_EQ(info.sampleRate, 48000.0);
    EXPECT_EQ(info.hostTime, 0.0);
    EXPECT_EQ(info.beatPosition, 0.0);
    EXPECT_EQ(info.tempo, 120.0);
    EXPECT_EQ(info.barStartBeat, 0.0);
    // The cycle runs from Marker1 to Marker2, 8 s to 16 s. At tempo 120 a second holds two beats,
    // hence beats 16 and 32.
    EXPECT_EQ(info.cycleStartBeat, 16.0);
    EXPECT_EQ(info.cycleEndBeat, 32.0);
    EXPECT_EQ(info.timeSignatureNumerator, 4);
    EXPECT_EQ(info.timeSignatureDenominator, 4);
    EXPECT_EQ(info.timecodeOffset, 0);
    EXPECT_EQ(info.frameRateCode, 2);
    EXPECT_EQ(info.clockOffset, 0);
    EXPECT_EQ(info.flags, 0x7700);

    // Only the exact spelling "isPlugin" is answered with false; other capitals, the empty text
    // and an unknown word give true.
    for (const char *condition : {"isPlugin", "isplugin", "ISPLUGIN", "", "other"})
        EXPECT_EQ(transport.checkCondition(condition), QString(condition) != "isPlugin") << condition;
}

TEST_F(RzTransportTest, PlayStartsAfterThePlayDelay)
{
    set("Play", 1);
    EXPECT_TRUE(transport.isPlaying());
    EXPECT_EQ(val("Stop"), 0.0);
    // Play starts 0.1 s before the position it stood on: at 48000 Hz that is -4800 samples.
    EXPECT_EQ(transport.positionSamples(), -4800);
    run(0.02);
    EXPECT_NEAR(val("Position"), -0.08, 1e-9);
    EXPECT_EQ(transport.formatTime(val("Position"), true), "-001.1.1");
    // One 20 ms step adds 960 samples, so -4800 becomes -3840, the -0.08 s shown above.
    EXPECT_EQ(transport.positionSamples(), -3840);
    run(0.08);
    EXPECT_NEAR(val("Position"), 0.0, 1e-9);
    EXPECT_EQ(transport.positionSamples(), 0);
    run(1.0);
    EXPECT_NEAR(val("Seconds"), 1.0, 1e-9);
    EXPECT_EQ(transport.positionSamples(), 48000);

    // Play again while playing changes nothing.
    v("Play")->forceValue(1);
    run(0.02);
    EXPECT_EQ(transport.positionSamples(), 48960);
}

TEST_F(RzTransportTest, StopFreezesThePositionAndClearsRecordOnlyAfterPlay)
{
    Follower follower;
    transport.addTask(&follower);
    set("Record", 1);
    transport.stop(); // stopped already: nothing, not even Record
    EXPECT_EQ(val("Record"), 1.0);

    set("Play", 1);
    // The first 0.1 s is the play delay, so 1.1 s of audio leaves the position at 1.0.
    run(1.1);
    set("Play", 0);
    EXPECT_FALSE(transport.isPlaying());
    EXPECT_EQ(val("Stop"), 1.0);
    EXPECT_EQ(val("Record"), 0.0);
    // The driver goes on rendering while the transport stands; the position must not follow it.
    run(0.5);
    EXPECT_NEAR(transport.position(), 1.0, 1e-9);
    EXPECT_EQ(transport.positionSamples(), 48000);
    // The stop without playback left no entry, and followers hear of the stop before Record is
    // cleared.
    EXPECT_EQ(follower.calls, QStringList({"record 1", "started", "stopped", "record 0"}));

    transport.setResetRecordOnStop(false);
    set("Record", 1);
    set("Play", 1);
    run(0.2);
    transport.stop();
    EXPECT_EQ(val("Record"), 1.0);
    // The follower is a local that dies before the transport, so it is taken off the list first.
    transport.removeTask(&follower);
}

TEST_F(RzTransportTest, StopSwitchWhileStoppedReturnsToZero)
{
    locateNow(5.0);
    EXPECT_EQ(transport.position(), 5.0);
    set("Stop", 0); // set back to 1 at once, which is a second stop press
    EXPECT_EQ(val("Stop"), 1.0);
    EXPECT_EQ(transport.position(), 0.0);
    EXPECT_EQ(transport.positionSamples(), 0);
}

TEST_F(RzTransportTest, RequestsFromAnotherThreadAreCarriedOutByTheTick)
{
    // The thread is joined at once, so nothing runs in parallel here: what counts is only that the
    // call comes from another thread, which turns it into a request for the next tick.
    std::thread([this] { transport.syncPosition(12.5); }).join();
    EXPECT_TRUE(transport.isSyncPending());
    EXPECT_FALSE(transport.isPlaying());
    transport.tick();
    EXPECT_FALSE(transport.isSyncPending());
    EXPECT_TRUE(transport.isPlaying());
    // 12.5 s * 48000 = 600000. A sync names the position that applies now, so the delay would put
    // the transport behind.
    EXPECT_EQ(transport.positionSamples(), 600000); // no play delay
    run(0.5);
    EXPECT_EQ(transport.positionSamples(), 624000);

    std::thread([this] { transport.requestLocate(30.0); }).join();
    transport.tick();
    // A requested locate also ends playback, and the position then stays at 30 although the driver
    // renders on.
    EXPECT_FALSE(transport.isPlaying());
    EXPECT_EQ(val("Play"), 0.0);
    run(0.2);
    EXPECT_EQ(transport.position(), 30.0);
    EXPECT_EQ(transport.positionSamples(), 1440000);

    // A negative time names no position and means play from where the transport stands.
    std::thread([this] { transport.syncPosition(-1.0); }).join();
    transport.tick();
    EXPECT_TRUE(transport.isPlaying());
    EXPECT_EQ(transport.positionSamples(), 1440000); // from where it stood, at once

    // stop() called on another thread becomes a request as well.
    std::thread([this] { transport.stop(); }).join();
    EXPECT_TRUE(transport.isPlaying());
    transport.tick();
    EXPECT_FALSE(transport.isPlaying());

    for (bool on : {true, false}) {
        std::thread([this, on] { transport.requestRecord(on); }).join();
        // Before the tick the value still shows the previous state: 0 when switching on, 1 when
        // switching off.
        EXPECT_EQ(val("Record"), on ? 0.0 : 1.0);
        transport.tick();
        EXPECT_EQ(val("Record"), on ? 1.0 : 0.0);
    }

    set("Play", 1);
    std::thread([this] { transport.requestStop(); }).join();
    transport.tick();
    EXPECT_FALSE(transport.isPlaying());
}

TEST_F(RzTransportTest, PlayStateChangeIsReportedToExactlyOneReader)
{
    for (int round = 0; round < 100; ++round) {
        // Play and stop alternate, so each round has exactly one change of state to report.
        if (transport.isPlaying())
            transport.stop();
        else
            set("Play", 1);
        std::atomic<int> ready{0};
        std::atomic<int> reported{0};
        auto reader = [&] {
            ready.fetch_add(1);
            // Both threads wait here for each other, so that their reads fall as close together as
            // possible.
            while (ready.load() < 2) {
            }
            // Reading the change also takes it back. That has to be one indivisible step, or both
            // readers could see the same change.
            if (transport.timeInfo().flags & TimeInfoPlayStateChanged)
                reported.fetch_add(1);
        };
        std::thread a(reader);
        std::thread b(reader);
        a.join();
        b.join();
        // 0 would be a lost change and 2 a change reported twice.
        ASSERT_EQ(reported.load(), 1) << round;
    }
}

TEST_F(RzTransportTest, FlagWordFollowsPlayCycleAndRecord)
{
    set("Play", 1);
    // Bit 1 marks the change and appears in the first read only; bit 2 stays for as long as
    // playback runs.
    EXPECT_EQ(transport.timeInfo().flags, 0x7703);
    EXPECT_EQ(transport.timeInfo().flags, 0x7702);
    // Stopping is a change too: bit 1 comes back for one read while bit 2 is gone.
    transport.stop();
    EXPECT_EQ(transport.timeInfo().flags, 0x7701);
    EXPECT_EQ(transport.timeInfo().flags, 0x7700);
    set("Play", 1);
    set("Cycle", 1);
    set("Record", 1);
    // Cycle and Record together add 4 and 8 to the playing and change bits, 1 + 2 + 4 + 8 = F.
    EXPECT_EQ(transport.timeInfo().flags, 0x770F);
    EXPECT_EQ(transport.timeInfo().flags, 0x770E);
}

TEST_F(RzTransportTest, TimeInfoFollowsTheClockAndFallsBackWithoutOne)
{
    set("Tempo", 90);
    locateNow(10.0);
    // The transport is stopped, so these two seconds move only the host time. The position stays
    // at 10 s, which is 10 * 90 / 60 = 15 beats and 480000 samples; the cycle start at 8 s is beat
    // 12.
    driver.render(2.0);
    TransportTimeInfo info = transport.timeInfo();
    EXPECT_EQ(info.beatPosition, 15.0);
    EXPECT_EQ(info.samplePosition, 480000.0);
    EXPECT_EQ(info.hostTime, 2.0);
    EXPECT_EQ(info.cycleStartBeat, 12.0);

    transport.setClock(nullptr);
    // With no clock the host time comes from the system's own counter, so it can only be bracketed
    // by a reading before and one after.
    const double before = nowNanoseconds() * 1e-9;
    info = transport.timeInfo();
    const double after = nowNanoseconds() * 1e-9;
    EXPECT_EQ(info.sampleRate, 48000.0);
    // The sample position falls back to 0, while the position in seconds is kept, as the end of
    // this test shows.
    EXPECT_EQ(info.samplePosition, 0.0);
    EXPECT_GE(info.hostTime, before);
    EXPECT_LE(info.hostTime, after);
    // Without a clock the ticks keep the last position; play and stop leave the clock out.
    set("Play", 1);
    run(0.1);
    transport.stop();
    EXPECT_EQ(transport.position(), 10.0);
}

TEST_F(RzTransportTest, WindingStepsHalfASecondEveryHundredMilliseconds)
{
    locateNow(10.0);
    set("Wind", 1);
    EXPECT_TRUE(transport.isWinding());
    // The first half second is taken at the press, before any tick.
    EXPECT_EQ(transport.position(), 10.5);
    run(1.0);
    // One second holds ten steps of 100 ms: 10.5 + 10 * 0.5 = 15.5.
    EXPECT_EQ(transport.position(), 15.5);
    set("Wind", 0);
    EXPECT_FALSE(transport.isWinding());
    EXPECT_FALSE(transport.isPlaying());

    locateNow(0.3);
    set("Rewind", 1);
    // 0.3 - 0.5 would be negative; rewinding stops at zero and stays there.
    EXPECT_EQ(transport.position(), 0.0);
    run(0.5);
    EXPECT_EQ(transport.position(), 0.0);
    set("Rewind", 0);

    // Winding while playing stops; releasing plays on after the play delay.
    locateNow(2.0);
    set("Play", 1);
    run(1.1);
    set("Wind", 1);
    EXPECT_FALSE(transport.isPlaying());
    EXPECT_EQ(val("Wind"), 1.0);
    // Playback had reached 2.0 + 1.1 - 0.1 = 3.0, and the press adds the first step.
    EXPECT_NEAR(transport.position(), 3.5, 1e-9);
    run(0.2);
    EXPECT_NEAR(transport.position(), 4.5, 1e-9);
    set("Wind", 0);
    // Playback resumes because it was running when the winding began; after the earlier wind from
    // standstill it stayed off. It starts at 4.5 s less the delay, sample 211200.
    EXPECT_TRUE(transport.isPlaying());
    EXPECT_EQ(transport.positionSamples(), qint64(4.5 * 48000 - 4800));

    // Play while winding ends the winding and plays.
    transport.stop();
    set("Wind", 1);
    set("Play", 1);
    // The switch falls back by itself, so winding and playing are not on together.
    EXPECT_FALSE(transport.isWinding());
    EXPECT_TRUE(transport.isPlaying());
    EXPECT_EQ(val("Wind"), 0.0);
}

TEST_F(RzTransportTest, CycleWrapsTheShownPositionWhileTheClockRunsOn)
{
    set("Cycle", 1);
    set("Play", 1);
    double highest = 0.0;
    bool wrapped = false;
    for (int i = 0; i < 1200; ++i) { // 24 s
        run(0.02);
        const double shown = val("Position");
        // The position is looked at once per tick, so it may pass the cycle end at 16 by up to one
        // step of 20 ms before it is wrapped.
        EXPECT_LE(shown, 16.0 + 0.02 + 1e-9);
        highest = std::max(highest, shown);
        // Shown near the cycle start while the running position is past the end: only a wrap can
        // bring the two apart like this.
        if (i > 0 && shown < 9.0 && transport.position() > 16.0)
            wrapped = true;
    }
    EXPECT_TRUE(wrapped);
    EXPECT_GT(highest, 15.9);
    // 24 s less the play delay. The clock does not jump back with the shown position, so it counts
    // on through the wrap.
    EXPECT_EQ(transport.positionSamples(), 1147200); // 23.9 s
    const double shown = val("Position");            // second pass: one cycle length back
    EXPECT_NEAR(shown, 23.9 - 8.0, 1e-6);

    set("Cycle", 0); // leaving a wrapped pass plays on from the shown position
    EXPECT_TRUE(transport.isPlaying());
    // The clock is moved to the shown 15.9 s and the play delay applies again: 763200 - 4800 =
    // 758400.
    EXPECT_NEAR(transport.positionSamples(), shown * 48000 - 4800, 1.0);
    run(0.5);
    // Of the half second 0.1 s goes into the delay, which leaves 0.4 s of progress.
    EXPECT_NEAR(val("Position"), shown + 0.4, 1e-6);
}

TEST_F(RzTransportTest, MarkersAtOrPastEachOtherSwitchTheCycleOff)
{
    struct
    {
        const char *marker;
        double value;
    } const cases[] = {{"Marker1", 20.0}, {"Marker2", 8.0}};
    // Each case has to put the markers back in order and switch the cycle on again, because the
    // one before leaves it off. Marker1 at 20 lies past Marker2 at 16; Marker2 at 8 is level with
    // Marker1. The marker keeps its new value and only the cycle gives way.
    for (const auto &c : cases) {
        set("Marker1", 8);
        set("Marker2", 16);
        set("Cycle", 1);
        set(c.marker, c.value);
        EXPECT_EQ(val("Cycle"), 0.0) << c.marker;
        EXPECT_EQ(val(c.marker), c.value) << c.marker;
        // The character at index 6 is the marker's digit, so "Marker2" gives index 1.
        EXPECT_EQ(transport.marker(c.marker[6] - '1'), c.value) << c.marker;
    }
}

TEST_F(RzTransportTest, SyncToHostAndSendMTCExcludeEachOther)
{
    set("SyncToHost", 1);
    set("SendMTC", 1);
    // The switch set last wins and turns the other one off.
    EXPECT_EQ(val("SyncToHost"), 0.0);
    set("SyncToHost", 1);
    EXPECT_EQ(val("SendMTC"), 0.0);
    set("Cycle", 1);
    // While SyncToHost is on the cycle cannot be switched on, and its value falls back to 0.
    EXPECT_EQ(val("Cycle"), 0.0);
}

TEST_F(RzTransportTest, TempoIsKeptWithinOneToThreeHundred)
{
    // The cases run in order on one transport. The NaN row follows one that leaves 300, and 300 is
    // what has to be there afterwards; 500 and 0.5 are moved to the nearest end of the range.
    struct
    {
        double set, tempo;
    } const cases[] = {{90, 90}, {500, 300}, {0.5, 1}, {300, 300}, {NAN, 300}, {-20, 1}};
    for (const auto &c : cases) {
        set("Tempo", c.set);
        EXPECT_EQ(transport.tempo(), c.tempo) << c.set;
        EXPECT_EQ(val("Tempo"), c.tempo) << c.set;
        EXPECT_EQ(transport.beatsPerSecond(), c.tempo / 60.0) << c.set;
        EXPECT_EQ(transport.secondsPerBeat(), 60.0 / c.tempo) << c.set;
    }
}

TEST_F(RzTransportTest, TimeSignatureSetsGridAndRefusesUnusableValues)
{
    Follower follower;
    transport.addTask(&follower);
    transport.setTimeSignature(6, 8);
    EXPECT_EQ(val("TimeSignatureNumerator"), 6.0);
    EXPECT_EQ(val("TimeSignatureDenominator"), 8.0);
    // The grid is the note value over four, 8 / 4 = 2, and six eighths make 6 / 2 = 3 quarter
    // beats to the bar.
    EXPECT_EQ(transport.grid(), 2.0);
    EXPECT_EQ(transport.beatsPerBar(), 3.0);
    EXPECT_EQ(transport.timeInfo().timeSignatureDenominator, 8);

    // A note value or count of 0, or a NaN, would divide by zero further on.
    for (double den : {0.0, -4.0, double(NAN)}) {
        transport.setTimeSignature(6, den);
        EXPECT_EQ(transport.denominator(), 8.0) << den;
        EXPECT_EQ(val("TimeSignatureDenominator"), 8.0) << den;
    }
    transport.setTimeSignature(0, 8);
    // A count of zero is refused as well, and the 6 from before stays.
    EXPECT_EQ(transport.numerator(), 6.0);
    transport.removeTask(&follower);
}

TEST_F(RzTransportTest, GotoMarkerLocatesOrWithShiftStoresThePosition)
{
    Follower follower;
    transport.addTask(&follower);
    locateNow(12.3);
    transport.shift = true;
    set("GotoMarker2", 1);
    EXPECT_EQ(transport.marker(1), 12.3);
    EXPECT_EQ(val("Marker2"), 12.3);
    // Marker2 is the cycle end, so storing a position there tells followers the new range, 8 to
    // 12.3, with the cycle still off.
    EXPECT_EQ(follower.calls.last(), "cycle 0 8 12.3");
    set("GotoMarker2", 0);

    transport.shift = false;
    set("Marker2", 16);
    set("Play", 1);
    run(0.5);
    set("GotoMarker2", 1);
    EXPECT_TRUE(transport.isPlaying());
    // Unlike a requested locate, going to a marker keeps playback running; it starts again at the
    // marker less the delay, 768000 - 4800 = 763200.
    EXPECT_EQ(transport.positionSamples(), 16 * 48000 - 4800);
    transport.removeTask(&follower);

    // The tick marks the switch of the marker the position stands on exactly.
    transport.stop();
    // 24 s is where Marker3 stands by default, so its switch alone has to be lit.
    locateNow(24.0);
    const char *const switches[] = {"RTZ", "GotoMarker1", "GotoMarker2", "GotoMarker3", "GotoMarker4"};
    for (const char *name : switches)
        EXPECT_EQ(val(name), QString(name) == "GotoMarker3" ? 1.0 : 0.0) << name;
}

TEST_F(RzTransportTest, FollowerCanRefuseStartAndRecord)
{
    Follower follower;
    follower.allowStart = false;
    follower.allowRecord = false;
    transport.addTask(&follower);
    set("Play", 1);
    EXPECT_FALSE(transport.isPlaying());
    // A refusal by a single follower is enough, and the switch goes back so that it does not show
    // a state that never began.
    EXPECT_EQ(val("Play"), 0.0);
    transport.setRecord(true);
    EXPECT_EQ(val("Record"), 0.0);
    transport.removeTask(&follower);
}

TEST_F(RzTransportTest, TimedTasksRunForEveryDueTimeAhead)
{
    struct Task : IRzTimedTask
    {
        QList<double> times;
        double period = 0.5;
        void run(double time) override { times << time; }
        double interval() override { return period; }
        bool isFreeRunning() override { return false; }
    } task, noPeriod;
    noPeriod.period = 0.0;
    // With an interval of zero the next due time would never move on, so such a task is not
    // accepted.
    EXPECT_FALSE(transport.addTimedTask(&noPeriod));
    ASSERT_TRUE(transport.addTimedTask(&task));

    set("Play", 1);
    run(1.0); // position 0.9, tasks run up to 0.2 s ahead
    // The tasks are run for times up to 0.9 + 0.2 = 1.1, which takes in 0, 0.5 and 1.0 but not yet
    // 1.5.
    EXPECT_EQ(task.times, QList<double>({0.0, 0.5, 1.0}));

    task.times.clear();
    locateNow(30.0); // far away: the task takes up the new time at once
    // One call rather than one for each half second between 1 and 30: after a jump the missed
    // times are dropped, and the task starts at the new position plus the 0.2 s run ahead.
    ASSERT_EQ(task.times.size(), 1);
    EXPECT_NEAR(task.times.first(), 30.2, 1e-9);
    transport.removeTimedTask(&task);
    run(1.0);
    EXPECT_EQ(task.times.size(), 1);
}

TEST_F(RzTransportTest, QuantizeToWholeBars)
{
    // At tempo 120 a bar of four beats lasts 2 s. 2.9 is nearer to 2 and 3.1 nearer to 4; 3.0 lies
    // midway and goes down. Times before zero end at zero.
    struct
    {
        double seconds, quantized;
    } const cases[] = {{2.9, 2.0}, {3.1, 4.0}, {3.0, 2.0}, {0.0, 0.0}, {-1.0, 0.0}};
    EXPECT_EQ(transport.quantizeLength(), 2.0);
    for (const auto &c : cases)
        EXPECT_EQ(transport.quantize(c.seconds), c.quantized) << c.seconds;
    set("QuantizeEnabled", 0);
    EXPECT_EQ(transport.quantize(2.9), 2.9);
    set("QuantizeEnabled", 1);
    set("Quantize", 0); // a grid of no length leaves the time alone
    EXPECT_EQ(transport.quantize(2.9), 2.9);
}

TEST_F(RzTransportTest, ExternalPositionModeIsDrivenByAdvance)
{
    transport.startExternal(5.0);
    EXPECT_TRUE(transport.isExternalPosition());
    EXPECT_TRUE(transport.isPlaying());
    EXPECT_EQ(val("Play"), 1.0);
    transport.advance(0.5);
    // (5.0 + 0.5) * 48000 = 264000. The position moves only by what advance() is given, and no
    // play delay is taken off.
    EXPECT_EQ(transport.positionSamples(), 264000);
    EXPECT_EQ(val("Position"), 5.5);
    transport.requestLocate(1.0);
    run(0.2); // the tick does nothing in this mode
    EXPECT_EQ(transport.position(), 5.5);
    // Returning to zero also ends this mode and the playback that came with it.
    transport.returnToZero();
    EXPECT_FALSE(transport.isExternalPosition());
    EXPECT_FALSE(transport.isPlaying());
    EXPECT_EQ(transport.position(), 0.0);
}

TEST_F(RzTransportTest, PropertiesAreWrittenAndReadIntoTheSavedState)
{
    set("Tempo", 100);
    set("Marker3", 40);
    set("AutoScroll", 0);
    locateNow(7.0);
    QDomDocument document;
    QDomElement properties = document.createElement("properties");
    ASSERT_TRUE(transport.writeProperties(QDomNode(), properties));
    // Whole numbers are written without decimals, which the comparisons as text depend on.
    EXPECT_EQ(properties.attribute("positionSeconds"), "7");
    EXPECT_EQ(properties.attribute("tempo"), "100");
    EXPECT_EQ(properties.attribute("marker3Seconds"), "40");
    EXPECT_EQ(properties.attribute("autoScroll"), "0");
    EXPECT_EQ(properties.attributes().count(), 13);

    // Reading stores the state for later; missing markers read as 0, 8, 16, 32.
    QDomElement sparse = document.createElement("properties");
    sparse.setAttribute("tempo", "80");
    sparse.setAttribute("positionSeconds", "3");
    ASSERT_TRUE(transport.readProperties(QDomNode(), sparse));
    // The tempo waits for restoreState(), whereas AutoScroll is already back at 1 here although
    // the element does not mention it.
    EXPECT_EQ(val("Tempo"), 100.0);
    EXPECT_EQ(val("AutoScroll"), 1.0);
    transport.restoreState();
    EXPECT_EQ(val("Tempo"), 80.0);
    // These fallbacks are not the positions of a new transport, which has 8, 16, 24 and 32.
    EXPECT_EQ(transport.marker(0), 0.0);
    EXPECT_EQ(transport.marker(1), 8.0);
    EXPECT_EQ(transport.marker(2), 16.0);
    EXPECT_EQ(transport.marker(3), 32.0);
    EXPECT_EQ(transport.position(), 3.0);

    set("Tempo", 60);
    // Capturing replaces the state that was read, so the next restore brings back 60, neither the
    // 80 from the element nor the later 70.
    transport.captureState();
    set("Tempo", 70);
    transport.restoreState();
    EXPECT_EQ(val("Tempo"), 60.0);
}

// The audio system hands the transport a clock over its driver, re-anchors
// it around a device rebuild and takes it away before the driver goes.
TEST_F(RzTransportTest, AudioSystemInstallsAndReanchorsTheClock)
{
    QTemporaryDir settingsDir;
    ASSERT_TRUE(settingsDir.isValid());
    // Points file-based user settings at the temporary directory, so that the audio system does
    // not work with those of the person running the test.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    // Has to be in place before the audio system is built, since that is when the driver is
    // created.
    RzAudioSys::setDriverFactory(
        [](RzAudioSys *system) -> RzAbstractAudio * { return new FakeClockDriver(48000.0, system); });

    auto *system = new RzAudioSys(nullptr, true);
    auto *device = static_cast<FakeClockDriver *>(system->driver());
    auto *clock = dynamic_cast<RzAudioClock *>(transport.clock());
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(clock->driver(), device);

    device->rebuild(48000.0); // the first device node
    set("Play", 1);
    for (int i = 0; i < 100; ++i) {
        device->render(0.02);
        transport.tick();
    }
    // 100 steps of 20 ms are 2 s, less the play delay.
    EXPECT_NEAR(transport.position(), 1.9, 1e-9);

    device->rebuild(44100.0); // counters restart at 0
    EXPECT_NEAR(clock->position(-1.0), 1.9, 1e-9);
    // The time in seconds survives the rebuild, so the sample count changes with the rate: 1.9 *
    // 44100 = 83790.
    EXPECT_NEAR(double(transport.positionSamples()), 1.9 * 44100, 1.0);
    device->render(1.0);
    transport.tick();
    EXPECT_NEAR(transport.position(), 2.9, 0.002);

    delete system;
    // The clock reads from a driver that is gone with the system, so the transport must no longer
    // hold it.
    EXPECT_EQ(transport.clock(), nullptr);
    // The factory is static and outlasts this test; resetting it keeps the fake driver out of
    // later ones.
    RzAudioSys::setDriverFactory(nullptr);
}

} // namespace
