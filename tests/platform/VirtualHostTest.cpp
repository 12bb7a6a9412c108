#include "platform/pal/VirtualHost.h"
#include "tests/common/EventGuard.h"
#include "tests/common/ScopedState.h"
#include "tests/common/ToneHeard.h"

#include "foundation/RzSleepClock.h"

#include "platform/pal/WavFile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <time.h>
#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

using pal::Dir;
using pal::Status;
using pal::VirtualDeviceSpec;
using pal::VirtualHost;

namespace {

int64_t nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Waits for a condition; false when the limit passed first (by default the
// guard, which bounds only a condition that never comes to hold).
template <typename F>
bool waitFor(F condition, std::chrono::milliseconds limit = std::chrono::milliseconds(rig::kEventGuardMs))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// What a driver does: a capture unit pulls its samples into its own arrays,
// a render unit writes a ramp; both note the order and time of their periods.
struct Probe
{
    static constexpr uint32_t kMax = 4096;
    pal::Unit *captureUnit = nullptr;
    float in[2][kMax] = {};
    Status renderInputResult = 1;
    std::atomic<int> sequence{0};
    std::atomic<int> lastCapture{-1}, lastRender{-1};
    std::atomic<int> captures{0}, renders{0};
    std::atomic<bool> captureBeforeEveryRender{true};
    std::atomic<uint32_t> lastFrames{0};
    std::atomic<bool> ftzInCallback{false};
    float ramp = 0;
    // What the pacing thread did, callback by callback (real-time and
    // driven-clock tests, which set host): the time each period was due, when
    // its callback began and ended on the pacing clock, in the order they ran.
    const VirtualHost *host = nullptr;
    pal::Unit *renderUnit = nullptr;
    int64_t (*clock)() = nowNs;
    struct Entry
    {
        Dir dir;
        int64_t due, enter, leave;
    };
    static constexpr int kLog = 2048;
    Entry log[kLog];
    std::atomic<int> logged{0};
    // Optional stall of one render callback (real-time tests).
    int stallAt = -1;
    int stallMs = 0;
    // Optional hold of a render callback until released (stop test).
    std::atomic<bool> hold{false}, entered{false}, release{false};

    static Status onCapture(void *ctx, uint32_t frames)
    {
        auto *p = static_cast<Probe *>(ctx);
        Entry *entry = p->begin(Dir::In, p->captureUnit);
        float *dst[2] = {p->in[0], p->in[1]};
        p->renderInputResult = p->captureUnit->renderInput(frames, dst, 2);
        p->lastCapture = p->sequence++;
        p->captures++;
        p->end(entry);
        return pal::kOk;
    }
    static Status onRender(void *ctx, uint32_t frames, float *const *out, uint32_t channels)
    {
        auto *p = static_cast<Probe *>(ctx);
        Entry *entry = p->begin(Dir::Out, p->renderUnit);
        const int n = p->renders.load();
        if (p->captures > 0 && p->lastCapture < p->lastRender)
            p->captureBeforeEveryRender = false;
        p->lastRender = p->sequence++;
        p->lastFrames = frames;
        p->ftzInCallback = (_mm_getcsr() & 0x8040u) == 0x8040u;
        for (uint32_t i = 0; i < frames; ++i, p->ramp += 1.0f)
            for (uint32_t c = 0; c < channels; ++c)
                out[c][i] = p->ramp + 0.5f * float(c);
        if (n == p->stallAt)
            std::this_thread::sleep_for(std::chrono::milliseconds(p->stallMs));
        if (p->hold) {
            p->entered = true;
            while (!p->release)
                std::this_thread::yield();
        }
        p->renders++;
        p->end(entry);
        return pal::kOk;
    }

    Entry *begin(Dir dir, const pal::Unit *unit)
    {
        const int i = logged.load(std::memory_order_relaxed);
        if (!host || !unit || i >= kLog)
            return nullptr;
        log[i] = Entry{dir, host->periodDue(*unit), clock(), 0};
        return &log[i];
    }
    void end(Entry *entry)
    {
        if (!entry)
            return;
        entry->leave = clock();
        logged.store(int(entry - log) + 1, std::memory_order_release);
    }
};

// What the pacing thread promises at any pace, checked callback by callback:
// no period starts before its time, nor before the start; a unit's periods
// follow each other on the grid one period apart, catching up only from at
// most two periods behind; from further behind it skips ahead on the grid,
// past at least two periods, instead of bursting, and only then; a render
// runs after the capture of its period when there is one.
struct PacingSeen
{
    int skips = 0;   // seen from the periods' times
    int renders = 0; // whose period's capture ran before them
    int matched = 0;
};

PacingSeen expectPacing(const Probe &p, double period, int64_t started)
{
    PacingSeen seen;
    const int n = p.logged.load(std::memory_order_acquire);
    const Probe::Entry *last[2] = {nullptr, nullptr};
    for (int i = 0; i < n; ++i) {
        const Probe::Entry &e = p.log[i];
        SCOPED_TRACE(testing::Message() << (e.dir == Dir::In ? "capture" : "render") << " callback at " << i
                                        << " of " << n);
        EXPECT_GE(e.enter, e.due) << "ran before its period's time";
        EXPECT_GT(e.due, started) << "a period of before the start";
        const Probe::Entry *&prev = last[e.dir == Dir::In ? 0 : 1];
        if (prev) {
            const double periods = double(e.due - prev->due) / period;
            const double whole = std::round(periods);
            EXPECT_NEAR(periods, whole, 2.0 / period) << "off the grid";
            if (whole == 1) {
                EXPECT_LE(double(prev->leave - e.due), 2 * period)
                    << "caught up a period from more than two periods behind";
            } else {
                EXPECT_GE(whole, 3) << "periods repeated or dropped while not far behind";
                EXPECT_GT(double(e.enter - prev->due), 3 * period - 2) << "skipped while less than two periods behind";
                ++seen.skips;
            }
        }
        prev = &e;
        if (e.dir != Dir::Out)
            continue;
        ++seen.renders;
        for (int j = 0; j < n; ++j) {
            if (p.log[j].dir == Dir::In && p.log[j].due == e.due) {
                EXPECT_LT(j, i) << "rendered before its period's capture";
                seen.matched += j < i ? 1 : 0;
                break;
            }
        }
    }
    return seen;
}

// Opens, binds, configures and starts a unit the way the driver does.
std::unique_ptr<pal::Unit> startUnit(VirtualHost &host, pal::DeviceId dev, Dir dir, Probe &probe,
                                     uint32_t channels = 2, double rate = 44100, Status *result = nullptr)
{
    Status st;
    std::unique_ptr<pal::Unit> unit = host.openUnit(st);
    EXPECT_EQ(st, pal::kOk);
    if (!unit)
        return nullptr;
    EXPECT_EQ(unit->bind(dev, dir), pal::kOk);
    if (dir == Dir::In) {
        probe.captureUnit = unit.get();
        EXPECT_EQ(unit->setCaptureCallback(&Probe::onCapture, &probe), pal::kOk);
    } else {
        probe.renderUnit = unit.get();
        EXPECT_EQ(unit->setRenderCallback(&Probe::onRender, &probe), pal::kOk);
    }
    EXPECT_EQ(unit->initialize(), pal::kOk);
    EXPECT_EQ(unit->setFormat(channels, rate), pal::kOk);
    const Status started = unit->start();
    if (result)
        *result = started;
    else
        EXPECT_EQ(started, pal::kOk);
    return unit;
}

class VirtualHostManual : public ::testing::Test
{
protected:
    VirtualHost host{VirtualDeviceSpec::defaults(), VirtualHost::Clock::Manual};
    pal::DeviceId out = host.deviceByName("Built-In Output");
    pal::DeviceId in = host.deviceByName("Built-In Input");
};

} // namespace

// A device that offers a rate it does not run at: it lists the rate; by
// default, as real backends do, the rate is set and the stream fails to
// start; a device refusing at set-up fails already when the rate is set.
// Its other rates run as ever.
TEST(VirtualHost, ARefusedRateIsOfferedButDoesNotRun)
{
    const struct
    {
        const char *spec;
        Status set, start;
    } rows[] = {
        {"Picky:2:2:48000,96000:::96000", pal::kOk, pal::kErrBackend},
        {"Picky:2:2:48000,96000:::96000:start", pal::kOk, pal::kErrBackend},
        {"Picky:2:2:48000,96000:::96000:setup", pal::kErrBackend, pal::kErrBadArgument},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.spec);
        std::vector<VirtualDeviceSpec> specs;
        ASSERT_EQ(VirtualDeviceSpec::parseList(r.spec, specs), 0);
        VirtualHost host(specs, VirtualHost::Clock::Manual);
        const pal::DeviceId picky = host.deviceByName("Picky");
        std::vector<pal::RateRange> rates;
        ASSERT_EQ(host.nominalRates(picky, Dir::Out, rates), pal::kOk);
        ASSERT_EQ(rates.size(), 2u);
        EXPECT_EQ(rates[1].min, 96000);

        Probe probe;
        ASSERT_EQ(host.setNominalRate(picky, 48000), pal::kOk);
        auto running = startUnit(host, picky, Dir::Out, probe, 2, 48000);
        ASSERT_TRUE(running && running->isRunning());
        running.reset();

        EXPECT_EQ(host.setNominalRate(picky, 96000), r.set);
        EXPECT_EQ(host.nominalRate(picky), r.set == pal::kOk ? 96000 : 48000);
        Status started = pal::kOk;
        auto refused = startUnit(host, picky, Dir::Out, probe, 2, 96000, &started);
        EXPECT_EQ(started, r.start);
        ASSERT_TRUE(refused);
        EXPECT_FALSE(refused->isRunning());
    }
}

TEST(VirtualHost, DescribesItsDevices)
{
    std::vector<VirtualDeviceSpec> specs = VirtualDeviceSpec::defaults();
    ASSERT_EQ(VirtualDeviceSpec::parseList(
                  "Multi:2+6:1:44100,88200-96000:100-1000;" + std::string(70, 'n') + ":0:2", specs),
              0);
    VirtualHost host(specs, VirtualHost::Clock::Manual);
    std::vector<pal::DeviceId> ids;
    ASSERT_EQ(host.deviceIds(ids), pal::kOk);
    ASSERT_EQ(ids.size(), 4u);
    const pal::DeviceId multi = host.deviceByName("Multi");
    std::vector<uint32_t> streams;
    ASSERT_EQ(host.streamChannels(multi, Dir::In, streams), pal::kOk);
    EXPECT_EQ(streams, (std::vector<uint32_t>{2, 6}));
    ASSERT_EQ(host.streamChannels(multi, Dir::Out, streams), pal::kOk);
    EXPECT_EQ(streams, (std::vector<uint32_t>{1}));
    ASSERT_EQ(host.streamChannels(host.deviceByName("Built-In Output"), Dir::In, streams), pal::kOk);
    EXPECT_TRUE(streams.empty());

    std::vector<pal::RateRange> rates;
    ASSERT_EQ(host.nominalRates(multi, Dir::In, rates), pal::kOk);
    ASSERT_EQ(rates.size(), 2u);
    EXPECT_EQ(rates[1].min, 88200);
    EXPECT_EQ(rates[1].max, 96000);
    double lo = 0, hi = 0;
    ASSERT_EQ(host.bufferFrameRange(multi, lo, hi), pal::kOk);
    EXPECT_EQ(lo, 100);
    EXPECT_EQ(hi, 1000);

    std::string name;
    ASSERT_EQ(host.name(ids[3], Dir::Out, name), pal::kOk);
    EXPECT_EQ(name.size(), 70u); // whole; the caller cuts it

    pal::DeviceId def = pal::kNoDevice;
    ASSERT_EQ(host.defaultDevice(Dir::Out, def), pal::kOk);
    EXPECT_EQ(def, host.deviceByName("Built-In Output"));
    ASSERT_EQ(host.defaultDevice(Dir::In, def), pal::kOk);
    EXPECT_EQ(def, host.deviceByName("Built-In Input"));

    for (pal::DeviceId bad : {pal::kNoDevice, pal::DeviceId(5), pal::DeviceId(0xFFFFFFFF)}) {
        EXPECT_EQ(host.name(bad, Dir::Out, name), pal::kErrBadDevice);
        EXPECT_EQ(host.streamChannels(bad, Dir::Out, streams), pal::kErrBadDevice);
        EXPECT_EQ(host.setNominalRate(bad, 44100), pal::kErrBadDevice);
    }
}

TEST_F(VirtualHostManual, StepRunsCaptureThenRenderWithTheConfiguredFrames)
{
    ASSERT_EQ(host.setInputSamples(in, {0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f}, 2), pal::kOk);
    ASSERT_EQ(host.recordOutput(out, 10000), pal::kOk);
    ASSERT_EQ(host.setBufferFrames(in, 256), pal::kOk);
    ASSERT_EQ(host.setBufferFrames(out, 256), pal::kOk);
    ASSERT_EQ(host.setNominalRate(out, 48000), pal::kOk);
    Probe probe;
    auto capture = startUnit(host, in, Dir::In, probe, 2, 48000);
    auto render = startUnit(host, out, Dir::Out, probe, 2, 48000);
    EXPECT_TRUE(capture->isRunning() && render->isRunning());

    ASSERT_TRUE(host.step(3));
    EXPECT_EQ(probe.captures, 3);
    EXPECT_EQ(probe.renders, 3);
    EXPECT_TRUE(probe.captureBeforeEveryRender);
    EXPECT_EQ(probe.lastFrames, 256u);
    EXPECT_EQ(host.callbackCount(), 6u);
    EXPECT_EQ(probe.renderInputResult, pal::kOk);
    // The looped three-frame buffer continues across periods: the last period starts at frame 512.
    EXPECT_EQ(probe.in[0][0], 0.3f);   // 512 % 3 == 2
    EXPECT_EQ(probe.in[1][1], -0.1f);  // 513 % 3 == 0
    EXPECT_EQ(probe.in[0][255], 0.3f); // 767 % 3 == 2

    ASSERT_EQ(host.recordedFrames(out), 768u);
    const std::vector<float> right = host.recordedOutput(out, 1);
    ASSERT_EQ(right.size(), 768u);
    EXPECT_EQ(right[0], 0.5f);
    EXPECT_EQ(right[767], 767.5f);

    const VirtualHost::OpenInfo info = host.lastOpen(Dir::Out);
    EXPECT_EQ(info.device, "Built-In Output");
    EXPECT_EQ(info.sampleRate, 48000);
    EXPECT_EQ(info.frames, 256u);

    EXPECT_TRUE(host.stepCapture(2));
    EXPECT_EQ(probe.captures, 5);
    EXPECT_EQ(probe.renders, 3);
    EXPECT_TRUE(host.stepRender(1));
    EXPECT_EQ(probe.renders, 4);

    EXPECT_EQ(render->stop(), pal::kOk);
    EXPECT_EQ(capture->stop(), pal::kOk);
    EXPECT_FALSE(render->isRunning());
    host.step(1);
    EXPECT_EQ(probe.renders, 4);
}

// One tone on every channel, or a tone of its own on each: every channel
// continues its phase across periods.
TEST_F(VirtualHostManual, SineInputsArePhaseContinuousAcrossPeriodsOnEveryChannel)
{
    const struct
    {
        const char *what;
        double step; // < 0: one tone on every channel
    } rows[] = {
        {"one tone", -1},
        {"a tone of its own on each channel", 2500},
        {"a step of nothing", 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        if (r.step < 0)
            ASSERT_EQ(host.setInputSine(in, 1000, 0.1), pal::kOk);
        else
            ASSERT_EQ(host.setInputSines(in, 1000, r.step, 0.1), pal::kOk);
        ASSERT_EQ(host.setBufferFrames(in, 64), pal::kOk);
        Probe probe;
        auto capture = startUnit(host, in, Dir::In, probe);
        EXPECT_EQ(host.setInputSines(in, 1000, 250, 0.1), pal::kErrBadState) << "changed while it runs";
        for (int period = 0; period < 4; ++period) {
            host.step(1);
            for (uint32_t c = 0; c < 2; ++c) {
                const double hz = 1000 + (r.step < 0 ? 0 : double(c) * r.step);
                for (uint32_t i = 0; i < 64; ++i) {
                    const double n = period * 64 + i;
                    const float expect = float(0.1 * std::sin(2 * M_PI * hz * n / 44100));
                    ASSERT_NEAR(probe.in[c][i], expect, 1e-6) << "channel " << c << ", frame " << n;
                }
            }
        }
    }
    for (double bad : {0.0, -1.0, std::nan("")})
        EXPECT_EQ(host.setInputSines(in, bad, 250, 0.1), pal::kErrBadArgument) << bad;
    EXPECT_EQ(host.setInputSines(in, 1000, -250, 0.1), pal::kErrBadArgument);
    EXPECT_EQ(host.setInputSines(in, 1000, 250, std::nan("")), pal::kErrBadArgument);
    EXPECT_EQ(host.setInputSines(pal::kNoDevice, 1000, 250, 0.1), pal::kErrBadDevice);
}

TEST_F(VirtualHostManual, RenderInputCopiesAtMostThePeriodAndZeroFills)
{
    ASSERT_EQ(host.setInputSamples(in, {0.5f}, 1), pal::kOk);
    ASSERT_EQ(host.setBufferFrames(in, 32), pal::kOk);
    Probe probe;
    auto capture = startUnit(host, in, Dir::In, probe, 1);
    float a[64], b[64];
    std::fill(a, a + 64, 9.0f);
    std::fill(b, b + 64, 9.0f);
    float *dst[2] = {a, b};
    // Outside its callback a unit has nothing to give.
    EXPECT_EQ(capture->renderInput(32, dst, 2), pal::kErrNotInCallback);
    EXPECT_EQ(a[0], 9.0f);

    struct Ctx
    {
        pal::Unit *unit;
        float **dst;
        Status st;
    } ctx{capture.get(), dst, 1};
    ASSERT_EQ(capture->stop(), pal::kOk);
    ASSERT_EQ(capture->setCaptureCallback(
                  [](void *c, uint32_t) -> Status {
                      auto *x = static_cast<Ctx *>(c);
                      x->st = x->unit->renderInput(64, x->dst, 2); // asks for more than the period
                      return pal::kOk;
                  },
                  &ctx),
              pal::kOk);
    ASSERT_EQ(capture->start(), pal::kOk);
    host.step(1);
    EXPECT_EQ(ctx.st, pal::kOk);
    EXPECT_EQ(a[0], 0.5f);
    EXPECT_EQ(a[31], 0.5f);
    EXPECT_EQ(a[32], 0.0f); // beyond the period
    EXPECT_EQ(a[63], 0.0f);
    EXPECT_EQ(b[0], 0.0f); // beyond the unit's one channel
}

TEST_F(VirtualHostManual, UnitsRefuseWrongOrderAndValues)
{
    Status st;
    auto unit = host.openUnit(st);
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->start(), pal::kErrBadState);             // nothing bound
    EXPECT_EQ(unit->bind(out, Dir::In), pal::kErrBadDevice); // no inputs
    EXPECT_EQ(unit->bind(99, Dir::Out), pal::kErrBadDevice);
    EXPECT_EQ(unit->setFormat(2, 44100), pal::kErrBadState);
    ASSERT_EQ(unit->bind(out, Dir::Out), pal::kOk);
    EXPECT_EQ(unit->setFormat(3, 44100), pal::kErrBadArgument);
    EXPECT_EQ(unit->setFormat(0, 44100), pal::kErrBadArgument);
    EXPECT_EQ(unit->setFormat(2, 32000), pal::kErrBadArgument);
    ASSERT_EQ(unit->setFormat(2, 44100), pal::kOk);
    EXPECT_EQ(unit->start(), pal::kErrBadState); // not initialised
    ASSERT_EQ(unit->initialize(), pal::kOk);
    EXPECT_EQ(unit->start(), pal::kErrBadState); // no render callback
    Probe probe;
    ASSERT_EQ(unit->setCaptureCallback(&Probe::onCapture, &probe), pal::kOk);
    EXPECT_EQ(unit->start(), pal::kErrBadState); // capture callback on a render unit
    ASSERT_EQ(unit->setRenderCallback(&Probe::onRender, &probe), pal::kOk);
    ASSERT_EQ(host.setNominalRate(out, 48000), pal::kOk);
    EXPECT_EQ(unit->start(), pal::kErrBadArgument); // device rate differs from the stream's
    ASSERT_EQ(host.setNominalRate(out, 44100), pal::kOk);
    ASSERT_EQ(unit->start(), pal::kOk);
    EXPECT_EQ(host.lastOpen(Dir::Out).frames, 512u); // never set: 512

    // One stream per device and direction.
    Probe other;
    Status second = pal::kOk;
    auto twin = startUnit(host, out, Dir::Out, other, 2, 44100, &second);
    EXPECT_EQ(second, pal::kErrBadState);

    EXPECT_EQ(host.setNominalRate(out, 22050), pal::kErrBadArgument);
    EXPECT_EQ(host.setBufferFrames(out, 13), pal::kErrBadArgument);
    EXPECT_EQ(host.setBufferFrames(out, 4097), pal::kErrBadArgument);
    EXPECT_EQ(host.setBufferFrames(out, 14), pal::kOk);
    EXPECT_EQ(host.setInputSilence(in), pal::kOk);
    EXPECT_EQ(host.recordOutput(out, 10), pal::kErrBadState); // while it renders
}

TEST_F(VirtualHostManual, InjectedFailuresHitTheChosenCallAndDevice)
{
    using Call = VirtualHost::Call;
    host.injectFailure(Call::SetNominalRate, -50, out, 1);
    host.injectFailure(Call::Start, -51, in);
    EXPECT_EQ(host.setNominalRate(in, 44100), pal::kOk); // other device
    EXPECT_EQ(host.setNominalRate(out, 44100), -50);
    EXPECT_EQ(host.setNominalRate(out, 44100), pal::kOk); // only once
    Probe probe;
    Status st = pal::kOk;
    auto capture = startUnit(host, in, Dir::In, probe, 2, 44100, &st);
    EXPECT_EQ(st, -51);
    EXPECT_FALSE(capture->isRunning());
    auto render = startUnit(host, out, Dir::Out, probe);
    EXPECT_TRUE(render->isRunning());

    host.injectFailure(Call::DeviceIds);
    host.injectFailure(Call::OpenUnit, -52);
    std::vector<pal::DeviceId> ids;
    EXPECT_EQ(host.deviceIds(ids), pal::kErrInjected);
    EXPECT_EQ(host.deviceIds(ids), pal::kErrInjected); // every time
    EXPECT_FALSE(host.openUnit(st));
    EXPECT_EQ(st, -52);
    host.clearFailures();
    EXPECT_EQ(host.deviceIds(ids), pal::kOk);
    EXPECT_TRUE(host.openUnit(st));
}

TEST_F(VirtualHostManual, CallbacksRunWithFlushToZeroAndTheSteppingThreadKeepsItsMode)
{
    Probe probe;
    auto render = startUnit(host, out, Dir::Out, probe);
    const unsigned before = _mm_getcsr();
    host.step(1);
    EXPECT_TRUE(probe.ftzInCallback);
    EXPECT_EQ(_mm_getcsr(), before);
}

TEST_F(VirtualHostManual, StopWaitsForTheRunningCallback)
{
    Probe probe;
    auto render = startUnit(host, out, Dir::Out, probe);
    probe.hold = true;
    std::thread stepper([&] { host.step(1); });
    ASSERT_TRUE(waitFor([&] { return probe.entered.load(); }));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        render->stop();
        stopped = true;
    });
    // The callback is still inside: stop must not have returned.
    EXPECT_FALSE(waitFor([&] { return stopped.load(); }, std::chrono::milliseconds(50)));
    probe.release = true;
    stopper.join();
    stepper.join();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(probe.renders, 1);
}

// The real pacing thread on the real clock, however loaded the machine: a
// capture and a render unit run no period before its time and all on one
// grid, the render after the capture of its period, also across a stalled
// callback after which both skip ahead; each skip the periods' times show
// came from more than two periods behind and was counted. How late a period
// runs and how many skip depend on the machine's pace, so this test bounds
// neither: the driven clock's tests pin both.
TEST(VirtualHostRealTime, RunsNoPeriodEarlyOrOffItsGridAndRendersAfterItsCapture)
{
    VirtualHost host;
    const pal::DeviceId out = host.deviceByName("Built-In Output");
    const pal::DeviceId in = host.deviceByName("Built-In Input");
    EXPECT_FALSE(host.step(1)); // the pacing thread owns the clock
    Probe probe;
    probe.host = &host;
    probe.stallAt = 100;
    probe.stallMs = 60; // about five periods
    const int64_t started = nowNs();
    auto capture = startUnit(host, in, Dir::In, probe);
    auto render = startUnit(host, out, Dir::Out, probe);
    // 2 s of 512-frame periods at 44100 Hz.
    const int periods = 173;
    ASSERT_TRUE(waitFor([&] { return probe.renders.load() > periods; }));
    render->stop();
    capture->stop();
    const double period = 512.0 / 44100.0 * 1e9;
    const PacingSeen seen = expectPacing(probe, period, started);
    EXPECT_GT(seen.renders, periods);
    EXPECT_GT(seen.matched, 0);
    EXPECT_GE(seen.skips, 2) << "the stall made neither unit skip";
    // Each skip seen was counted. More may be counted than seen: a unit's
    // first period shows none, and a render that waits for its capture may
    // skip again meanwhile (the driven-clock test checks the count exactly).
    EXPECT_GE(host.xrunCount(), uint64_t(seen.skips));
}

TEST(VirtualHostRealTime, ResynchronisesAfterAStallInsteadOfBursting)
{
    VirtualHost host;
    Probe probe;
    probe.host = &host;
    probe.stallAt = 3;
    probe.stallMs = 120; // about ten periods
    const int64_t started = nowNs();
    auto render = startUnit(host, host.deviceByName("Built-In Output"), Dir::Out, probe);
    ASSERT_TRUE(waitFor([&] { return probe.renders.load() >= 10; }));
    render->stop();
    const double period = 512.0 / 44100.0 * 1e9;
    const PacingSeen seen = expectPacing(probe, period, started);
    // The period after the stalled one is on the grid past the stall, not
    // the next one: the render skipped instead of bursting through the ten.
    ASSERT_GE(probe.logged.load(), 5);
    EXPECT_GE(double(probe.log[4].due - probe.log[3].due), 10 * period - 2);
    EXPECT_GE(seen.skips, 1);
    // Every skip is counted; the render's first period may be one that no
    // earlier period shows.
    EXPECT_GE(host.xrunCount(), uint64_t(seen.skips));
    EXPECT_LE(host.xrunCount(), uint64_t(seen.skips) + 1);
}

namespace {

// A pacing clock the test moves. A wait of the pacing thread ends once the
// clock reaches its deadline, unless the test holds it parked, and at once
// while the test stops the units; moveTo() returns once the thread has run all that is
// due at the new time and waits for a later one.
struct DrivenClock
{
    struct State
    {
        std::mutex lock;
        std::condition_variable changed;
        std::atomic<int64_t> time{0};
        std::atomic<int64_t> deadline{0}; // of the latest wait
        std::atomic<uint64_t> waits{0};
        bool parked = false;   // while set, no wait ends: the pacing thread falls behind
        bool released = false; // set for a stop: every wait ends at once
    };
    static State &state()
    {
        static State s;
        return s;
    }
    static int64_t read() { return state().time.load(); }
    static void now(timespec *t)
    {
        const int64_t ns = read();
        t->tv_sec = time_t(ns / 1000000000);
        t->tv_nsec = long(ns % 1000000000);
    }
    static bool waitUntil(const timespec &until)
    {
        State &s = state();
        const int64_t ns = int64_t(until.tv_sec) * 1000000000 + until.tv_nsec;
        std::unique_lock<std::mutex> lock(s.lock);
        s.deadline.store(ns);
        s.waits.fetch_add(1);
        s.changed.wait(lock, [&] { return s.released || (!s.parked && s.time.load() >= ns); });
        return true;
    }
    template <typename F>
    static void change(F f)
    {
        State &s = state();
        {
            std::lock_guard<std::mutex> lock(s.lock);
            f(s);
        }
        s.changed.notify_all();
    }
    static void start(int64_t t, bool parked = false)
    {
        change([&](State &s) {
            s.time.store(t);
            s.deadline.store(0);
            s.parked = parked;
            s.released = false;
        });
    }
    static void set(int64_t t)
    {
        change([&](State &s) { s.time.store(t); });
    }
    static void unpark()
    {
        change([](State &s) { s.parked = false; });
    }
    static void release()
    {
        change([](State &s) { s.released = true; });
    }
    static void stop(std::unique_ptr<pal::Unit> &capture, std::unique_ptr<pal::Unit> &render)
    {
        release();
        render->stop();
        capture->stop();
    }
    // Declared after the units: a test that ends at a failed assertion
    // releases the pacing thread before the units' stops wait for it.
    struct Release
    {
        ~Release() { release(); }
    };
    // A wait's deadline is the soonest time any unit has a period due after
    // the pass before it: one past the new time means all due by then ran.
    static bool moveTo(int64_t ns)
    {
        set(ns);
        return waitFor([&] { return state().deadline.load() > ns; });
    }
};

} // namespace

// The real pacing thread on a clock the test moves: every period runs at its
// time on the grid from the start, not before and not later; a unit at most
// two periods behind catches up every period, one further behind skips to
// the period that has begun and counts it; a render runs after its capture.
// Both sides of the two periods are pinned: a unit 1.95 periods behind
// catches up, one 2.04 periods behind skips.
TEST(VirtualHostDrivenClock, RunsEachPeriodAtItsTimeAndSkipsOnlyFromMoreThanTwoPeriodsBehind)
{
    const RzSleepClock driven{&DrivenClock::now, &DrivenClock::waitUntil};
    VirtualHost host;
    ASSERT_EQ(host.setPacingClock(&driven), pal::kOk);
    const int64_t t0 = 7000000000;
    DrivenClock::start(t0);
    Probe probe;
    probe.host = &host;
    probe.clock = &DrivenClock::read;
    auto capture = startUnit(host, host.deviceByName("Built-In Input"), Dir::In, probe);
    auto render = startUnit(host, host.deviceByName("Built-In Output"), Dir::Out, probe);
    DrivenClock::Release release;
    EXPECT_EQ(host.setPacingClock(nullptr), pal::kErrBadState); // not while units run

    // The grid starts at the first start; its first period is one period on.
    const double period = 512.0 / 44100.0 * 1e9;
    struct Move
    {
        double periods; // how far the clock moves
        int times;
        double behind; // when set: how far the oldest period due is then behind
    } moves[] = {
        {0.38, 40, 0}, // small steps: each period as its time comes
        {2.75, 1, 1.95}, // just under two periods behind: both periods due run
        {0.27, 3, 0},
        {2.28, 1, 2.04}, // just over: skip to the period that has begun
        {0.27, 3, 0},
        {2.76, 1, 2.61}, // further
        {0.43, 20, 0},   {10.4, 1, 9.61}, {0.29, 10, 0},
        {1.11, 30, 0}, // at most 1.11 behind: each catches up
    };
    double at = 0;   // the clock, in periods from the start
    int64_t runs = 0; // periods each unit should have run
    uint64_t xruns = 0;
    for (const Move &move : moves) {
        for (int m = 0; m < move.times; ++m) {
            const double from = at;
            at += move.periods;
            const double fraction = at - std::floor(at);
            ASSERT_TRUE(fraction > 0.02 && fraction < 0.98) << "the table lands on a period's time";
            const int64_t due = int64_t(std::floor(at)) - int64_t(std::floor(from)); // periods come due
            const int64_t oldest = int64_t(std::floor(from)) + 1;                     // the first of them
            if (move.behind > 0) {
                ASSERT_NEAR(at - double(oldest), move.behind, 1e-9) << "the table moved off the threshold";
            }
            if (due > 0 && at - double(oldest) > 2) {
                runs += 1; // the period that has begun
                xruns += 2;
            } else {
                runs += due;
            }
            SCOPED_TRACE(testing::Message() << "clock at " << at << " periods");
            ASSERT_TRUE(DrivenClock::moveTo(t0 + int64_t(at * period)));
            EXPECT_EQ(probe.captures.load(), runs);
            EXPECT_EQ(probe.renders.load(), runs);
            EXPECT_EQ(host.xrunCount(), xruns);
        }
    }
    DrivenClock::stop(capture, render);
    const PacingSeen seen = expectPacing(probe, period, t0);
    EXPECT_EQ(seen.matched, seen.renders);
    EXPECT_EQ(uint64_t(seen.skips), xruns); // both units skipped each time
}

// The pacing thread fell behind before the render started: the capture
// catches up a period a pass, and the render's first period, already due,
// waits for the capture of that period instead of running before it.
TEST(VirtualHostDrivenClock, ARenderWaitsForTheCaptureOfItsPeriodThatIsCatchingUp)
{
    const RzSleepClock driven{&DrivenClock::now, &DrivenClock::waitUntil};
    VirtualHost host;
    ASSERT_EQ(host.setPacingClock(&driven), pal::kOk);
    const double period = 512.0 / 44100.0 * 1e9;
    const int64_t t0 = 9000000000;
    DrivenClock::start(t0, true);
    Probe probe;
    probe.host = &host;
    probe.clock = &DrivenClock::read;
    const uint64_t waits = DrivenClock::state().waits.load();
    auto capture = startUnit(host, host.deviceByName("Built-In Input"), Dir::In, probe);
    std::unique_ptr<pal::Unit> render;
    DrivenClock::Release release;
    ASSERT_TRUE(waitFor([&] { return DrivenClock::state().waits.load() > waits; })); // parked, nothing run
    DrivenClock::set(t0 + int64_t(1.5 * period)); // the capture's first period is due
    render = startUnit(host, host.deviceByName("Built-In Output"), Dir::Out, probe);
    DrivenClock::set(t0 + int64_t(2.2 * period)); // and the render's, its second
    DrivenClock::unpark();
    ASSERT_TRUE(DrivenClock::moveTo(t0 + int64_t(2.2 * period)));
    DrivenClock::stop(capture, render);
    EXPECT_EQ(probe.captures.load(), 2);
    EXPECT_EQ(probe.renders.load(), 1);
    EXPECT_EQ(host.xrunCount(), 0u);
    const PacingSeen seen = expectPacing(probe, period, t0);
    EXPECT_EQ(seen.matched, 1);
}

TEST(VirtualHostEnvironment, DevicesSignalsAndWavSinkComeFromTheEnvironment)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string wav = dir.filePath("sink.wav").toStdString();
    std::shared_ptr<VirtualHost> host;
    {
        const rig::ScopedEnv devices("RZ_VIRTUAL_DEVICES", "Virtual 48k:2:2:48000;broken");
        const rig::ScopedEnv input("RZ_VIRTUAL_INPUT", "sine:1000:-20");
        const rig::ScopedEnv output("RZ_VIRTUAL_OUTPUT", QByteArray::fromStdString("wav:" + wav + ":1"));
        host = VirtualHost::fromEnvironment();
    }
    host->setAnnounce(false);

    std::vector<pal::DeviceId> ids;
    ASSERT_EQ(host->deviceIds(ids), pal::kOk);
    ASSERT_EQ(ids.size(), 3u);
    const pal::DeviceId dev = host->deviceByName("Virtual 48k");
    ASSERT_NE(dev, pal::kNoDevice);

    // The device's input carries the tone; its output lands in the file after stop.
    Probe probe;
    auto capture = startUnit(*host, dev, Dir::In, probe, 2, 48000);
    auto render = startUnit(*host, dev, Dir::Out, probe, 2, 48000);
    ASSERT_TRUE(waitFor([&] { return probe.renders.load() >= 3 && probe.captures.load() >= 1; }));
    render->stop();
    capture->stop();
    float peak = 0;
    for (uint32_t i = 0; i < 512; ++i)
        peak = std::max(peak, std::fabs(probe.in[0][i]));
    EXPECT_NEAR(peak, 0.1f, 1e-3);

    pal::WavData data;
    ASSERT_TRUE(pal::WavFile::read(wav, data));
    EXPECT_EQ(data.sampleRate, 48000u);
    EXPECT_EQ(data.channels, 2u);
    ASSERT_GE(data.frames(), 3u * 512u);
    EXPECT_EQ(data.samples[0], 0.0f);
    EXPECT_EQ(data.samples[2 * 100 + 1], 100.5f);
}

// Each input its own tone, or one tone on all, as RZ_VIRTUAL_INPUT says; a
// form that does not parse gives the defaults.
TEST(VirtualHostEnvironment, TheInputsTonesComeFromTheEnvironment)
{
    const struct
    {
        const char *input;
        double left, right, amplitude;
    } rows[] = {
        {"sines:700:400:-6", 700, 1100, 0.5},
        {"sines", 1000, 1250, 0.1},
        {"sines:1500", 1500, 1750, 0.1},
        {"sines:0:400:-6", 1000, 1250, 0.1},
        {"sines:700:-400:-6", 1000, 1250, 0.1},
        {"sine:700:-6", 700, 700, 0.5},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.input);
        std::shared_ptr<VirtualHost> host;
        {
            const rig::ScopedEnv devices("RZ_VIRTUAL_DEVICES", "Virtual 48k:2:2:48000");
            const rig::ScopedEnv input("RZ_VIRTUAL_INPUT", r.input);
            host = VirtualHost::fromEnvironment();
        }
        host->setAnnounce(false);
        const pal::DeviceId dev = host->deviceByName("Virtual 48k");
        ASSERT_EQ(host->setBufferFrames(dev, Probe::kMax), pal::kOk); // 12 Hz apart are told apart
        Probe probe;
        auto capture = startUnit(*host, dev, Dir::In, probe, 2, 48000);
        ASSERT_TRUE(waitFor([&] { return probe.captures.load() >= 1; }));
        capture->stop();
        const std::vector<double> candidates = {700, 1000, 1100, 1250, 1500, 1750};
        const double wanted[2] = {r.left, r.right};
        for (int c = 0; c < 2; ++c) {
            const rig::ToneHeard heard = rig::toneHeard(probe.in[c], Probe::kMax, 48000, candidates);
            ASSERT_GE(heard.index, 0) << "channel " << c << ": " << heard.text;
            EXPECT_EQ(candidates[size_t(heard.index)], wanted[c]) << "channel " << c << ": " << heard.text;
            EXPECT_NEAR(*std::max_element(probe.in[c], probe.in[c] + Probe::kMax), r.amplitude, 0.01 * r.amplitude);
        }
    }
}

TEST(VirtualHostEnvironment, BackendAndSharedHostFollowTheEnvironment)
{
    EXPECT_EQ(pal::backendFromEnvironment(), "virtual"); // set by the test runner
    pal::installHost(nullptr);
    std::shared_ptr<pal::Host> first = pal::sharedHost();
    EXPECT_STREQ(first->backendName(), "virtual");
    EXPECT_EQ(pal::sharedHost(), first);
    auto manual = std::make_shared<VirtualHost>(VirtualDeviceSpec::defaults(), VirtualHost::Clock::Manual);
    pal::installHost(manual);
    EXPECT_EQ(pal::sharedHost(), manual);
    pal::installHost(nullptr);
}

// Units started, stopped and destroyed over and over while the pacing thread
// runs another one: a stop never leaves the pacing thread holding a unit that
// is about to go (a use after free under AddressSanitizer otherwise).
TEST(VirtualHostRealTime, StartStopDestroyWhileThePacingThreadRuns)
{
    VirtualHost host;
    const pal::DeviceId out = host.deviceByName("Built-In Output");
    const pal::DeviceId in = host.deviceByName("Built-In Input");
    ASSERT_EQ(host.setBufferFrames(out, 64), pal::kOk);
    ASSERT_EQ(host.setBufferFrames(in, 64), pal::kOk);
    Probe keeper;
    auto steady = startUnit(host, out, Dir::Out, keeper); // keeps the pacing thread alive
    ASSERT_TRUE(steady);
    // At least 0.8 s and 20 rounds, and the pacing thread ran the keeper
    // meanwhile, however slowly the machine runs them.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(rig::kEventGuardMs);
    int rounds = 0;
    while (std::chrono::steady_clock::now() < end || rounds < 20 || keeper.renders.load() == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), guard) << "the pacing thread ran no period of the keeper";
        Probe probe;
        auto capture = startUnit(host, in, Dir::In, probe);
        ASSERT_TRUE(capture);
        if (rounds % 4 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(1500));
        capture->stop();
        capture.reset();
        ++rounds;
    }
    steady->stop();
}
