#include "platform/pal/VirtualHost.h"
#include "tests/common/EventGuard.h"

#include "platform/pal/WavFile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <time.h>
#include <xmmintrin.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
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
    static constexpr int kTimes = 512;
    int64_t renderTimes[kTimes] = {};
    // Optional stall of one render callback (real-time tests).
    int stallAt = -1;
    int stallMs = 0;
    // Optional hold of a render callback until released (stop test).
    std::atomic<bool> hold{false}, entered{false}, release{false};

    static Status onCapture(void *ctx, uint32_t frames)
    {
        auto *p = static_cast<Probe *>(ctx);
        float *dst[2] = {p->in[0], p->in[1]};
        p->renderInputResult = p->captureUnit->renderInput(frames, dst, 2);
        p->lastCapture = p->sequence++;
        p->captures++;
        return pal::kOk;
    }
    static Status onRender(void *ctx, uint32_t frames, float *const *out, uint32_t channels)
    {
        auto *p = static_cast<Probe *>(ctx);
        const int n = p->renders.load();
        if (n < kTimes)
            p->renderTimes[n] = nowNs();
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
        return pal::kOk;
    }
};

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

// A device that offers a rate it does not open at: it lists the rate, and
// setting it fails, while its other rates are set as ever.
TEST(VirtualHost, ARefusedRateIsOfferedButCannotBeSet)
{
    std::vector<VirtualDeviceSpec> specs;
    ASSERT_EQ(VirtualDeviceSpec::parseList("Picky:2:2:48000,96000:::96000", specs), 0);
    VirtualHost host(specs, VirtualHost::Clock::Manual);
    const pal::DeviceId picky = host.deviceByName("Picky");
    std::vector<pal::RateRange> rates;
    ASSERT_EQ(host.nominalRates(picky, Dir::Out, rates), pal::kOk);
    ASSERT_EQ(rates.size(), 2u);
    EXPECT_EQ(rates[1].min, 96000);
    EXPECT_EQ(host.setNominalRate(picky, 48000), pal::kOk);
    EXPECT_EQ(host.setNominalRate(picky, 96000), pal::kErrBackend);
    EXPECT_EQ(host.nominalRate(picky), 48000);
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

TEST_F(VirtualHostManual, SineInputIsPhaseContinuousAcrossPeriods)
{
    ASSERT_EQ(host.setInputSine(in, 1000, 0.1), pal::kOk);
    ASSERT_EQ(host.setBufferFrames(in, 64), pal::kOk);
    Probe probe;
    auto capture = startUnit(host, in, Dir::In, probe);
    for (int period = 0; period < 4; ++period) {
        host.step(1);
        for (uint32_t i = 0; i < 64; ++i) {
            const double n = period * 64 + i;
            const float expect = float(0.1 * std::sin(2 * M_PI * 1000 * n / 44100));
            ASSERT_NEAR(probe.in[0][i], expect, 1e-6) << n;
            ASSERT_EQ(probe.in[1][i], probe.in[0][i]);
        }
    }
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

TEST(VirtualHostRealTime, KeepsRealTimeAndAlignsCaptureBeforeRender)
{
    VirtualHost host;
    const pal::DeviceId out = host.deviceByName("Built-In Output");
    const pal::DeviceId in = host.deviceByName("Built-In Input");
    EXPECT_FALSE(host.step(1)); // the pacing thread owns the clock
    Probe probe;
    auto capture = startUnit(host, in, Dir::In, probe);
    auto render = startUnit(host, out, Dir::Out, probe);
    // 2 s of 512-frame periods at 44100 Hz.
    const int periods = 173;
    ASSERT_TRUE(waitFor([&] { return probe.renders.load() > periods; }));
    render->stop();
    capture->stop();
    const double period = 512.0 / 44100.0 * 1e9;
    const double elapsed = double(probe.renderTimes[periods] - probe.renderTimes[0]);
    EXPECT_NEAR(elapsed / (periods * period), 1.0, 0.01);
    EXPECT_TRUE(probe.captureBeforeEveryRender);
    EXPECT_EQ(host.xrunCount(), 0u);
}

TEST(VirtualHostRealTime, ResynchronisesAfterAStallInsteadOfBursting)
{
    VirtualHost host;
    Probe probe;
    probe.stallAt = 3;
    probe.stallMs = 120; // about ten periods
    auto render = startUnit(host, host.deviceByName("Built-In Output"), Dir::Out, probe);
    ASSERT_TRUE(waitFor([&] { return probe.renders.load() >= 10; }));
    render->stop();
    EXPECT_GE(host.xrunCount(), 1u); // a loaded machine may add late periods of its own
    const double period = 512.0 / 44100.0 * 1e9;
    // After the stall's catch-up callback, the next ones come a period apart.
    for (int i = 5; i < 9; ++i)
        EXPECT_GT(double(probe.renderTimes[i + 1] - probe.renderTimes[i]), 0.5 * period) << i;
}

TEST(VirtualHostEnvironment, DevicesSignalsAndWavSinkComeFromTheEnvironment)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string wav = dir.filePath("sink.wav").toStdString();
    ::setenv("RZ_VIRTUAL_DEVICES", "Virtual 48k:2:2:48000;broken", 1);
    ::setenv("RZ_VIRTUAL_INPUT", "sine:1000:-20", 1);
    ::setenv("RZ_VIRTUAL_OUTPUT", ("wav:" + wav + ":1").c_str(), 1);
    std::shared_ptr<VirtualHost> host = VirtualHost::fromEnvironment();
    ::unsetenv("RZ_VIRTUAL_DEVICES");
    ::unsetenv("RZ_VIRTUAL_INPUT");
    ::unsetenv("RZ_VIRTUAL_OUTPUT");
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
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    int rounds = 0;
    while (std::chrono::steady_clock::now() < end) {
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
    EXPECT_GT(rounds, 10);
    EXPECT_GT(keeper.renders.load(), 0);
}
