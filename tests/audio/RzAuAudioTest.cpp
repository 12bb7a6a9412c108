#include "audio/RzAuAudio.h"

#include "QtPrinters.h"
#include "audio/IAudioClient.h"
#include "audio/IRzAudioSysListener.h"
#include "audio/RzAuCoreAudio.h"
#include "audio/RzAuDevice.h"
#include "audio/RzAudioDevice.h"
#include "audio/RzAudioSys.h"
#include "platform/pal/JackStream.h"
#include "platform/pal/PortAudioHost.h"
#include "platform/pal/VirtualHost.h"
#include "tests/common/EventGuard.h"
#include "tests/common/FakeClock.h"

#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

using pal::VirtualDeviceSpec;
using pal::VirtualHost;

namespace {

// What each cycle saw and did.
std::atomic<int> g_cycles{0};
std::atomic<int> g_inputsRead{0}; // cycles that had an input block to read
std::atomic<float> g_firstInput{-1.0f};
std::atomic<bool> g_inputFinite{true};

// The platform driver with its graph cycle replaced: every cycle notes the
// first input sample and writes a pattern to every output, so that the
// driver's own input and output path shows in the host's samples. (A real
// graph would need a whole audio system around the driver, whose restore
// and notices would change what these tests count.)
class TestAuAudio : public RzAuAudio
{
public:
    using RzAuAudio::RzAuAudio;

protected:
    void runDevice(RzAudioDevice *) override // audio thread
    {
        const int64_t frames = bufferSize();
        if (const float *in = inputBuffer(0)) {
            g_firstInput = in[0];
            for (int64_t i = 0; i < frames; ++i)
                g_inputFinite = g_inputFinite && std::isfinite(in[i]);
            ++g_inputsRead;
        }
        for (int32_t c = 0; float *out = outputBuffer(c); ++c) {
            for (int64_t i = 0; i < frames; ++i)
                out[i] = float(c * 10000 + i);
        }
        ++g_cycles;
    }
};

struct Client : IAudioClient
{
    int willChange = 0;
    int changed = 0;
    QStringList notices;
    void audioDeviceWillChange() override { ++willChange; }
    void audioDeviceChanged() override { ++changed; }
    void audioDeviceNotice(const QString &line) override { notices << line; }
};

struct CountingListener : IRzAudioSysListener
{
    int calls = 0;
    void audioSysChanged() override { ++calls; }
};

// The built-in pair first (unless the list starts with "none"), then the listed devices.
std::shared_ptr<VirtualHost> manualHost(const std::string &extra = std::string())
{
    std::vector<VirtualDeviceSpec> specs = VirtualDeviceSpec::defaults();
    EXPECT_EQ(VirtualDeviceSpec::parseList(extra, specs), 0);
    return std::make_shared<VirtualHost>(specs, VirtualHost::Clock::Manual);
}

QStringList labels(const QList<BusInfo> &groups)
{
    QStringList result;
    for (const BusInfo &g : groups)
        result << QString("%1|%2|%3|%4|%5")
                      .arg(g.name(), g.label())
                      .arg(g.layout())
                      .arg(g.firstChannel())
                      .arg(g.channelNames.join(","));
    return result;
}

class RzAuAudioFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_cycles = 0;
        g_firstInput = -1.0f;
        g_inputFinite = true;
    }
    void TearDown() override { driver.reset(); }
    void open(const std::string &extra = std::string())
    {
        host = manualHost(extra);
        driver = std::make_unique<TestAuAudio>(nullptr, &client, host);
    }

    Client client;
    std::shared_ptr<VirtualHost> host;
    std::unique_ptr<RzAuAudio> driver;
};

} // namespace

TEST_F(RzAuAudioFixture, ConstructionPreparesTheDefaultPairWithoutStartingIt)
{
    open("Out:0:2:44100;Mic:2:0:44100");
    EXPECT_EQ(driver->driverNames(), QStringList({"Built-In Output", "Out"}));
    EXPECT_EQ(driver->inputDriverNames(), QStringList({"Built-In Input", "Mic"}));
    EXPECT_EQ(driver->driverIndex(), -1);
    EXPECT_EQ(driver->inputDriverIndex(), -1);
    EXPECT_EQ(driver->bufferSizeIndex(), -1);
    ASSERT_NE(driver->outputDevice(), nullptr);
    EXPECT_EQ(driver->outputDevice()->name(), "Built-In Output");
    EXPECT_EQ(driver->inputDevice()->name(), "Built-In Input");
    EXPECT_EQ(driver->core()->status(), pal::kOk);
    EXPECT_FALSE(driver->core()->isRunning());
    EXPECT_FALSE(driver->isOpen()); // configured, but nothing started
    EXPECT_EQ(driver->audioDevice(), nullptr);
    EXPECT_TRUE(driver->inputChannelNames().isEmpty());
    // Frames 14 to 4096 on both devices.
    EXPECT_EQ(driver->bufferSizeNames(), QStringList({"64", "128", "256", "512", "1024", "2048", "4096"}));
    EXPECT_EQ(driver->core()->minBufferSize(), 14);
    EXPECT_EQ(driver->core()->maxBufferSize(), 4096);
    EXPECT_EQ(driver->updateSampleRates(), 4);
    EXPECT_EQ(driver->sampleRateAt(1), 48000.0);
    EXPECT_EQ(driver->clockSourceNames(), QStringList({"Internal"}));
    EXPECT_EQ(driver->clockSourceCount(), 1);
    EXPECT_TRUE(driver->hasBufferSizes());
    EXPECT_FALSE(driver->hasSeparateInputDriver());
    host->step(1);
    EXPECT_EQ(host->callbackCount(), 0u);
}

TEST_F(RzAuAudioFixture, SelectionRebuildsStartsAndCountsFramesAndTime)
{
    open();
    ASSERT_TRUE(driver->selectDriver(0));
    EXPECT_TRUE(driver->isOpen());
    ASSERT_NE(driver->audioDevice(), nullptr);
    EXPECT_EQ(driver->audioDevice()->driver(), driver.get());
    // Pins are offered under the same device name, whichever pair is open.
    EXPECT_EQ(static_cast<RzMediaDevice *>(driver->audioDevice())->name(), "Audio Device");
    EXPECT_EQ(client.willChange, 0); // there was no node before
    EXPECT_EQ(client.changed, 1);
    EXPECT_EQ(driver->bufferSize(), 512);
    EXPECT_EQ(driver->sampleRate(), 44100.0);
    EXPECT_EQ(host->lastOpen(pal::Dir::Out).frames, 512u);
    EXPECT_EQ(host->lastOpen(pal::Dir::In).device, "Built-In Input");

    ASSERT_TRUE(host->step(3));
    EXPECT_EQ(g_cycles, 3);
    EXPECT_EQ(driver->samplePosition(), 1536.0);
    EXPECT_NEAR(driver->timeNanoseconds(), 34829932.0, 1.0);

    // The same index changes nothing; the same rate rebuilds.
    EXPECT_FALSE(driver->selectDriver(0));
    EXPECT_EQ(client.changed, 1);
    EXPECT_TRUE(driver->setSampleRate(44100));
    EXPECT_EQ(client.willChange, 1);
    EXPECT_EQ(client.changed, 2);
    EXPECT_EQ(driver->samplePosition(), 0.0);
    EXPECT_EQ(driver->timeNanoseconds(), 0.0);

    // A rate keeps the frames; a buffer size returns to 44100 Hz.
    EXPECT_TRUE(driver->setSampleRate(96000.7));
    EXPECT_EQ(driver->sampleRate(), 96000.0);
    EXPECT_EQ(driver->bufferSize(), 512);
    EXPECT_TRUE(driver->selectBufferSizeByName("1024"));
    EXPECT_EQ(driver->bufferSizeIndex(), 4);
    EXPECT_EQ(driver->bufferSize(), 1024);
    EXPECT_EQ(driver->sampleRate(), 44100.0);
    EXPECT_EQ(driver->bufferSizeName(), "1024");
    EXPECT_FALSE(driver->setBufferSizeIndex(4));
    for (int64_t bad : {int64_t(-1), int64_t(7), int64_t(1) << 40})
        EXPECT_FALSE(driver->setBufferSizeIndex(bad)) << bad;
    for (double bad : {0.0, -44100.0, std::nan(""), 1e300})
        EXPECT_FALSE(driver->setSampleRate(bad)) << bad;
    EXPECT_FALSE(driver->selectDriver(5));
    EXPECT_FALSE(driver->selectInputDriver(-2));
    EXPECT_TRUE(driver->isOpen());
}

TEST_F(RzAuAudioFixture, ChannelNamesAndOutputGroups)
{
    struct Case
    {
        const char *output;
        QStringList groups;
    } cases[] = {
        {"Out",
         {"Out Stereo 1+2|Out Stereo 1+2|2|0|Out Left 1,Out Right 2", "Mono|Out 1|1|0|", "Mono|Out 2|1|1|"}},
        {"Solo", {"Mono|Solo Mono|1|0|"}},
        {"Tri",
         {"Tri Stereo 1+2|Tri Stereo 1+2|2|0|Tri Left 1,Tri Right 2", "Mono|Tri 1|1|0|", "Mono|Tri 2|1|1|",
          "Mono|Tri 3|1|2|"}},
    };
    open("Out:0:2:44100;Solo:0:1:44100;Tri:0:3:44100;Mic:2:0:44100");
    for (const Case &c : cases) {
        ASSERT_TRUE(driver->selectDriverByName(c.output)) << c.output;
        EXPECT_EQ(labels(driver->outputGroups()), c.groups) << c.output;
        // The input follows the output (the default input here): names without a prefix.
        EXPECT_EQ(driver->inputChannelNames(), QStringList({" 01", " 02"}));
        EXPECT_EQ(driver->inputStereoName(), " Stereo");
    }
    ASSERT_TRUE(driver->selectInputDriverByName("Mic"));
    EXPECT_EQ(driver->inputDevice()->name(), "Mic");
    EXPECT_EQ(driver->inputChannelNames(), QStringList({"Mic 01", "Mic 02"}));
    EXPECT_EQ(driver->inputStereoName(), "Mic Stereo");
    EXPECT_FALSE(driver->selectInputDriverByName("Mic")); // already chosen
}

TEST_F(RzAuAudioFixture, InputDeviceFollowsTheOutputByName)
{
    // The last input containing the output's name wins, else the last default input.
    open("Card:2:2:44100;Card Line:2:0:44100;Card Mic:1:0:44100;Lone:0:2:44100");
    ASSERT_TRUE(driver->selectDriverByName("Card"));
    EXPECT_EQ(driver->inputDevice()->name(), "Card Mic");
    EXPECT_EQ(driver->inputChannelNames(), QStringList({" 01"}));
    EXPECT_EQ(driver->inputStereoName(), "");
    ASSERT_TRUE(driver->selectDriverByName("Lone"));
    EXPECT_EQ(driver->inputDevice()->name(), "Built-In Input");
}

TEST_F(RzAuAudioFixture, CyclesReadTheNewestCompleteInputBlockAndFillTheOutput)
{
    open();
    const pal::DeviceId in = host->deviceByName("Built-In Input");
    const pal::DeviceId out = host->deviceByName("Built-In Output");
    std::vector<float> ramp(2 * 8192);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = float(i / 2); // frame number on both channels
    ASSERT_EQ(host->setInputSamples(in, ramp, 2), pal::kOk);
    ASSERT_EQ(host->recordOutput(out, 4096), pal::kOk);
    ASSERT_TRUE(driver->selectDriver(0));

    ASSERT_TRUE(host->stepCapture(2));
    ASSERT_TRUE(host->stepRender(1));
    EXPECT_EQ(g_firstInput.load(), 512.0f); // the second block, taken whole
    ASSERT_TRUE(host->stepRender(1));
    EXPECT_EQ(g_firstInput.load(), 512.0f); // nothing newer: the same block again
    ASSERT_TRUE(host->step(1));
    EXPECT_EQ(g_firstInput.load(), 1024.0f);

    ASSERT_EQ(host->recordedFrames(out), 3u * 512u);
    const std::vector<float> right = host->recordedOutput(out, 1);
    EXPECT_EQ(right[0], 10000.0f);
    EXPECT_EQ(right[511], 10511.0f);
    EXPECT_EQ(right[512], 10000.0f);
}

TEST_F(RzAuAudioFixture, RenderCopiesAtMostTheConfiguredFramesAndZeroFillsTheRest)
{
    open();
    ASSERT_TRUE(driver->selectDriver(0));
    RzAuCoreAudio *core = driver->core();
    ASSERT_EQ(core->bufferFrames(), 512);
    std::vector<float> a(1024, 7.0f), b(1024, 7.0f), c(1024, 7.0f);
    float *out[] = {a.data(), b.data(), c.data()};
    // More frames and channels than configured: copies 512 frames of 2 channels.
    ASSERT_EQ(RzAuCoreAudio::renderCallback(core, 1024, out, 3), pal::kOk);
    EXPECT_EQ(a[511], 511.0f);
    EXPECT_EQ(b[511], 10511.0f);
    EXPECT_EQ(a[512], 0.0f);
    EXPECT_EQ(a[1023], 0.0f);
    EXPECT_EQ(c[0], 0.0f);
    EXPECT_EQ(c[1023], 0.0f);
    // Fewer frames: nothing beyond them is touched.
    std::fill(a.begin(), a.end(), 7.0f);
    ASSERT_EQ(RzAuCoreAudio::renderCallback(core, 100, out, 1), pal::kOk);
    EXPECT_EQ(a[99], 99.0f);
    EXPECT_EQ(a[100], 7.0f);
    EXPECT_EQ(driver->samplePosition(), 1024.0); // counted by configured frames
    EXPECT_EQ(driver->inputBuffer(2), nullptr);
    EXPECT_EQ(driver->outputBuffer(-1), nullptr);
}

TEST_F(RzAuAudioFixture, StopEndsEveryUnitAndDeletingTheDriverClosesThem)
{
    open();
    ASSERT_TRUE(driver->selectDriver(0));
    RzAuCoreAudio *core = driver->core();
    EXPECT_TRUE(core->isRunning());
    core->stop();
    EXPECT_FALSE(core->isRunning());
    EXPECT_FALSE(driver->isOpen());
    EXPECT_EQ(core->start(), pal::kOk);
    EXPECT_TRUE(driver->isOpen());
    const uint64_t before = host->callbackCount();
    driver.reset();
    host->step(1);
    EXPECT_EQ(host->callbackCount(), before);
}

// Every failing platform call of the opening leaves the pair closed, the
// selection answers false, and nothing keeps running.
TEST_F(RzAuAudioFixture, AFailingPlatformCallLeavesThePairClosed)
{
    using Call = VirtualHost::Call;
    struct Case
    {
        Call call;
        const char *device; // null: any
    } cases[] = {
        {Call::OpenUnit, nullptr},
        {Call::Bind, "Built-In Input"},
        {Call::SetCallback, "Built-In Output"},
        {Call::Initialize, "Built-In Output"},
        {Call::BufferFrameRange, "Built-In Input"},
        {Call::BufferFrameRange, "Built-In Output"},
        {Call::SetFormat, "Built-In Input"},
        {Call::SetNominalRate, "Built-In Input"},
        {Call::SetNominalRate, "Built-In Output"},
        {Call::SetBufferFrames, "Built-In Output"},
        {Call::Start, "Built-In Input"},
        {Call::Start, "Built-In Output"},
    };
    FakeClock clock;
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.call));
        open();
        const pal::DeviceId id = c.device ? host->deviceByName(c.device) : pal::kNoDevice;
        host->injectFailure(c.call, -60, id);
        EXPECT_FALSE(driver->selectDriver(0));
        EXPECT_FALSE(driver->isOpen());
        EXPECT_EQ(driver->core()->status(), -60);
        EXPECT_FALSE(driver->core()->isRunning());
        EXPECT_EQ(driver->driverIndex(), 0); // the rebuild happened all the same
        // A pair that did not start is lost: the watch reopens it.
        EXPECT_TRUE(driver->isDeviceLost());
        host->clearFailures();
        clock.advance(RzAuAudio::kReopenIntervalMs);
        driver->checkDevice();
        EXPECT_TRUE(driver->isOpen());
        EXPECT_TRUE(driver->setSampleRate(44100));
        driver.reset();
    }
}

// The studio asks for a rate. The pair opens at it when it offers it or
// names no rates at all; when it names others only, it is not touched; when
// it does not run at the rate, whether it refuses it when its stream starts
// (as real backends do) or already when the rate is set, it runs on at its
// own rate, set up once more before anyone hears of it. Either way it goes on
// running at its rate, and says it did not move.
TEST_F(RzAuAudioFixture, ARateThePairCannotRunAtLeavesItRunningAsItRan)
{
    const struct
    {
        const char *what;
        const char *devices;
        bool namesNoRates;
        bool moved;
        int reopens;
    } rows[] = {
        {"offered", "none;Duo:2:2:44100,48000,96000:14-4096:default", false, true, 1},
        {"not offered", "none;Duo:2:2:44100,48000:14-4096:default", false, false, 0},
        {"no rates named", "none;Duo:2:2:44100,48000,96000:14-4096:default", true, true, 1},
        // Given up before anyone hears of it: one notice, of the pair as it ran.
        {"refused at start", "none;Duo:2:2:44100,48000,96000:14-4096:default:96000", false, false, 1},
        {"refused at set-up", "none;Duo:2:2:44100,48000,96000:14-4096:default:96000:setup", false, false, 1},
        {"no rates named, refused at start", "none;Duo:2:2:44100,48000,96000:14-4096:default:96000", true, false,
         1},
        {"no rates named, refused at set-up", "none;Duo:2:2:44100,48000,96000:14-4096:default:96000:setup", true,
         false, 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        host = manualHost(r.devices);
        if (r.namesNoRates)
            host->injectFailure(VirtualHost::Call::NominalRates);
        driver = std::make_unique<TestAuAudio>(nullptr, &client, host);
        host->clearFailures();
        ASSERT_TRUE(driver->selectDriver(0));
        ASSERT_TRUE(driver->setSampleRate(44100) || r.namesNoRates);
        ASSERT_EQ(driver->sampleRate(), 44100);
        const int changes = client.changed;
        const int willChanges = client.willChange;
        client.notices.clear();
        testing::internal::CaptureStderr();
        EXPECT_EQ(driver->setSampleRate(96000), r.moved);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(client.changed - changes, r.reopens);
        EXPECT_EQ(client.willChange - willChanges, r.reopens);
        const double rate = r.moved ? 96000 : 44100;
        EXPECT_EQ(driver->sampleRate(), rate);
        EXPECT_TRUE(driver->isOpen());
        EXPECT_FALSE(driver->isDeviceLost());
        EXPECT_FALSE(driver->isSuspended());
        EXPECT_EQ(host->lastOpen(pal::Dir::Out).sampleRate, rate);
        EXPECT_EQ(host->lastOpen(pal::Dir::In).sampleRate, rate);
        EXPECT_EQ(driver->core()->inputChannels(), 2);
        EXPECT_EQ(driver->core()->outputChannels(), 2);
        // Said once, on stderr and to the client: the rate it would not run
        // at and the one it runs at.
        const bool refused = r.reopens > 0 && !r.moved;
        const QString line = QStringLiteral("audio: the device \"Duo\" would not run at 96000 Hz; it runs at 44100 Hz");
        EXPECT_EQ(client.notices, refused ? QStringList{line} : QStringList{});
        EXPECT_EQ(QString::fromStdString(said).count(line), refused ? 1 : 0) << said;
        EXPECT_EQ(said.find("did not start"), std::string::npos) << said;
        driver.reset();
    }
}

// A pair that does not run after a rebuild, whatever asked for it, is lost:
// the graph stays suspended, one line says so, and the watch tries the same
// pair every two seconds. An attempt that fails changes nothing anyone sees,
// and a rate asked meanwhile opens nothing; the pair comes back at the rate
// last asked for.
TEST_F(RzAuAudioFixture, APairThatDoesNotStartIsLostAndComesBackAtTheRateLastAsked)
{
    const struct
    {
        const char *what;
        std::function<bool(RzAuAudio &)> rebuild;
        double askedWhileLost; // 0: none
        double back;
        const char *output, *input; // the pair that comes back
    } rows[] = {
        {"the studio's rate", [](RzAuAudio &d) { return d.setSampleRate(48000); }, 0, 48000, "Duo", "Duo"},
        {"the studio's rate, then another", [](RzAuAudio &d) { return d.setSampleRate(48000); }, 96000, 96000,
         "Duo", "Duo"},
        {"the studio's rate, then the old one", [](RzAuAudio &d) { return d.setSampleRate(48000); }, 44100, 44100,
         "Duo", "Duo"},
        {"another device", [](RzAuAudio &d) { return d.selectDriver(0); }, 0, 44100, "Built-In Output",
         "Built-In Input"},
        {"a buffer size", [](RzAuAudio &d) { return d.selectBufferSizeByName("1024"); }, 48000, 48000, "Duo", "Duo"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        FakeClock clock;
        open("Duo:2:2:44100,48000,96000:14-4096");
        ASSERT_TRUE(driver->selectDriver(1));
        ASSERT_TRUE(driver->setSampleRate(44100));
        const int changes = client.changed;
        client.notices.clear();

        // Another program holds the device meanwhile.
        host->injectFailure(VirtualHost::Call::Start);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(r.rebuild(*driver));
        EXPECT_TRUE(driver->isDeviceLost());
        EXPECT_FALSE(driver->isOpen());
        EXPECT_TRUE(driver->isSuspended());
        EXPECT_EQ(client.changed - changes, 1) << "the users hear once of a rebuild";
        const double shownRate = driver->sampleRate();
        const int64_t shownFrames = driver->bufferSize();
        const double shownPosition = driver->samplePosition();
        const int seenChanges = client.changed;
        const int seenWillChanges = client.willChange;
        if (r.askedWhileLost > 0) {
            const int opened = host->unitsOpened();
            EXPECT_FALSE(driver->setSampleRate(r.askedWhileLost));
            EXPECT_EQ(host->unitsOpened(), opened) << "a lost pair is opened by the watch only";
        }
        // Not before two seconds, then each failed attempt changes nothing
        // anyone sees.
        clock.advance(RzAuAudio::kReopenIntervalMs - 1);
        const int openedBefore = host->unitsOpened();
        driver->checkDevice();
        EXPECT_EQ(host->unitsOpened(), openedBefore) << "tried before two seconds";
        for (int attempt = 1; attempt <= 2; ++attempt) {
            clock.advance(RzAuAudio::kReopenIntervalMs);
            driver->checkDevice();
            EXPECT_EQ(driver->reopenAttempts(), attempt);
            EXPECT_TRUE(driver->isDeviceLost());
            EXPECT_GT(host->unitsOpened(), openedBefore) << "no attempt made";
        }
        EXPECT_EQ(client.changed, seenChanges) << "a failed attempt told the users of a new device";
        EXPECT_EQ(client.willChange, seenWillChanges) << "a failed attempt took the device node away";
        EXPECT_EQ(driver->sampleRate(), shownRate);
        EXPECT_EQ(driver->bufferSize(), shownFrames);
        EXPECT_EQ(driver->samplePosition(), shownPosition);

        host->clearFailures();
        clock.advance(RzAuAudio::kReopenIntervalMs);
        driver->checkDevice();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(driver->isDeviceLost());
        EXPECT_TRUE(driver->isOpen());
        EXPECT_FALSE(driver->isSuspended());
        EXPECT_EQ(client.changed, seenChanges + 1);
        EXPECT_EQ(driver->sampleRate(), r.back);
        EXPECT_EQ(host->lastOpen(pal::Dir::Out).sampleRate, r.back);
        EXPECT_EQ(host->lastOpen(pal::Dir::Out).device, r.output);
        EXPECT_EQ(host->lastOpen(pal::Dir::In).device, r.input);
        EXPECT_EQ(driver->driverName().toStdString(), r.output);
        // The loss and the return, each said once, on stderr and to the client.
        EXPECT_EQ(said.find("did not start"), said.rfind("did not start")) << said;
        EXPECT_NE(said.find("did not start"), std::string::npos) << said;
        EXPECT_EQ(said.find("is back"), said.rfind("is back")) << said;
        EXPECT_NE(said.find("is back"), std::string::npos) << said;
        ASSERT_EQ(client.notices.size(), 2) << client.notices.join(" | ").toStdString();
        EXPECT_TRUE(client.notices[0].contains("did not start")) << client.notices[0].toStdString();
        EXPECT_TRUE(client.notices[1].contains(QStringLiteral("is back; the graph runs again at %1 Hz").arg(r.back)))
            << client.notices[1].toStdString();
        driver.reset();
    }
}

// A lost pair comes back at the rate last asked for when it runs at it,
// else at the rate it last ran at, else at a rate both devices offer now: a
// sound server started again at another rate offers only that one.
TEST_F(RzAuAudioFixture, ALostPairComesBackAtTheRateAskedElseTheOneItRanAtElseOneItOffersNow)
{
    const struct
    {
        const char *what;
        const char *device;
        std::vector<pal::RateRange> ratesWhenBack; // empty: as before
        double back;
    } rows[] = {
        {"as before", "Duo:2:2:44100,48000,88200,96000:14-4096", {}, 96000},
        {"the asked rate refused", "Duo:2:2:44100,48000,88200,96000:14-4096::96000", {}, 88200},
        {"the asked rate gone", "Duo:2:2:44100,48000,88200,96000:14-4096", {{44100, 44100}, {88200, 88200}}, 88200},
        {"both gone", "Duo:2:2:44100,48000,88200,96000:14-4096", {{48000, 48000}, {176400, 176400}}, 48000},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        FakeClock clock;
        open(r.device);
        ASSERT_TRUE(driver->selectDriver(1));
        ASSERT_TRUE(driver->setSampleRate(88200));
        // Gone while the studio asks for 96 kHz: it runs at neither.
        host->injectFailure(VirtualHost::Call::Start);
        EXPECT_FALSE(driver->setSampleRate(96000));
        ASSERT_TRUE(driver->isDeviceLost());
        host->clearFailures();
        if (!r.ratesWhenBack.empty()) {
            ASSERT_EQ(host->setRates(host->deviceByName("Duo"), r.ratesWhenBack), pal::kOk);
        }
        const int changes = client.changed;
        clock.advance(RzAuAudio::kReopenIntervalMs);
        driver->checkDevice();
        EXPECT_FALSE(driver->isDeviceLost());
        EXPECT_TRUE(driver->isOpen());
        EXPECT_EQ(driver->sampleRate(), r.back);
        EXPECT_EQ(host->lastOpen(pal::Dir::Out).sampleRate, r.back);
        EXPECT_EQ(host->lastOpen(pal::Dir::In).sampleRate, r.back);
        EXPECT_EQ(client.changed - changes, 1);
        // The rates offered are those of now.
        driver->updateSampleRates();
        EXPECT_TRUE(driver->sampleRateNames().contains(QString::number(r.back)));
        if (!r.ratesWhenBack.empty()) {
            EXPECT_EQ(driver->sampleRateNames().size(), int(r.ratesWhenBack.size()));
        }
        driver.reset();
    }
}

TEST_F(RzAuAudioFixture, RateFallbackPicksTheLowestRateBothDevicesSupport)
{
    struct Case
    {
        const char *devices;
        double asked;
        double opened; // 0: no common rate, the pair stays closed
    } cases[] = {
        {"none;Out:0:2:44100,48000,88200,96000:14-4096:default;In:2:0:48000:14-4096:default", 44100, 48000},
        {"none;Out:0:2:44100,48000,88200,96000:14-4096:default;In:2:0:32000,48000,96000:14-4096:default",
         44100, 48000},
        {"none;Out:0:2:44100-96000:14-4096:default;In:2:0:22050,50000-60000:14-4096:default", 44100, 50000},
        {"none;Out:0:2:96000:14-4096:default;In:2:0:96000:14-4096:default", 96000, 96000},
        {"none;Out:0:2:44100:14-4096:default;In:2:0:48000:14-4096:default", 44100, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.devices);
        open(c.devices);
        // The selection opens the pair at the asked 44.1 kHz, or at what
        // it falls back to.
        ASSERT_TRUE(driver->selectDriver(0) || c.opened == 0);
        // Asked for a rate it does not offer, the pair goes on as it runs.
        EXPECT_EQ(driver->setSampleRate(c.asked), c.asked == c.opened);
        EXPECT_EQ(driver->isOpen(), c.opened != 0);
        if (c.opened != 0) {
            EXPECT_EQ(driver->sampleRate(), c.opened);
            EXPECT_EQ(host->nominalRate(host->deviceByName("In")), c.opened);
            EXPECT_EQ(host->nominalRate(host->deviceByName("Out")), c.opened);
        }
        driver.reset();
    }
}

// The audio system creates the platform driver and restores the settings on it.
class RzAuAudioSystemFixture : public RzAuAudioFixture
{
protected:
    void SetUp() override
    {
        RzAuAudioFixture::SetUp();
        ASSERT_TRUE(settingsDir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    }
    void TearDown() override
    {
        pal::installHost(nullptr);
        RzAuAudioFixture::TearDown();
    }
    QTemporaryDir settingsDir;
};

TEST_F(RzAuAudioSystemFixture, AnInputOfOnly48000HzOpensThePairAt48000AndTellsTheListenersOnce)
{
    host = manualHost("none;Built-In Output:0:2:44100,48000,88200,96000:14-4096:default;"
                      "Built-In Input:2:0:48000:14-4096:default");
    pal::installHost(host);
    RzAudioSys sys(nullptr, false);
    ASSERT_NE(dynamic_cast<RzAuAudio *>(sys.driver()), nullptr);
    EXPECT_TRUE(sys.isDriverOpen());
    EXPECT_EQ(sys.driver()->driverName(), "Built-In Output");
    EXPECT_EQ(sys.driver()->bufferSize(), 1024);
    EXPECT_EQ(sys.driver()->sampleRate(), 48000.0);

    // A new buffer size opens the pair at the selection's 44.1 kHz again,
    // which falls back to 48 kHz once more.
    CountingListener listener;
    sys.addListener(&listener);
    EXPECT_TRUE(sys.driver()->selectBufferSizeByName("512"));
    EXPECT_EQ(listener.calls, 1);
    EXPECT_EQ(sys.driver()->sampleRate(), 48000.0);
    // Asked for 44.1 kHz itself, the pair is not reopened at all.
    EXPECT_FALSE(sys.driver()->setSampleRate(44100));
    EXPECT_EQ(listener.calls, 1);
    EXPECT_EQ(sys.driver()->sampleRate(), 48000.0);
    EXPECT_TRUE(sys.isDriverOpen());
    sys.removeListener(&listener);
}

TEST_F(RzAuAudioSystemFixture, ADeviceThatFailsToOpenMakesTheRestoreGoOnToTheNext)
{
    host = manualHost("USB:2:2");
    host->injectFailure(VirtualHost::Call::Start, pal::kErrInjected, host->deviceByName("Built-In Output"));
    pal::installHost(host);
    QSettings("Orbelline", "Duolane Rozivozod").setValue("audio/driver", "Built-In Output");
    RzAudioSys sys(nullptr, false);
    EXPECT_TRUE(sys.isDriverOpen());
    EXPECT_EQ(sys.driver()->driverName(), "USB");
    EXPECT_EQ(static_cast<RzAuAudio *>(sys.driver())->inputDevice()->name(), "USB");
    EXPECT_EQ(sys.driver()->bufferSizeName(), "1024");
}

// Start-up opens the pair twice on purpose: selecting the output device
// reopens it at 512 frames, then restoring the buffer size reopens it at the
// saved size (even an equal one), each time input first, then output.
TEST_F(RzAuAudioSystemFixture, StartOpensAtTheSelectionSizeThenAtTheSavedSize)
{
    const struct
    {
        const char *savedSize; // null: none saved
        QStringList opens;
    } rows[] = {
        {nullptr, {"Built-In Input in 512", "Built-In Output out 512", "Built-In Input in 1024",
                   "Built-In Output out 1024"}},
        {"256", {"Built-In Input in 512", "Built-In Output out 512", "Built-In Input in 256",
                 "Built-In Output out 256"}},
        {"512", {"Built-In Input in 512", "Built-In Output out 512", "Built-In Input in 512",
                 "Built-In Output out 512"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.savedSize != nullptr ? row.savedSize : "none saved");
        QSettings store("Orbelline", "Duolane Rozivozod");
        store.clear();
        if (row.savedSize != nullptr)
            store.setValue("audio/buffersize", row.savedSize);
        store.sync();
        host = manualHost();
        host->setAnnounce(true);
        pal::installHost(host);
        QStringList opens;
        {
            testing::internal::CaptureStderr();
            RzAudioSys sys(nullptr, true);
            const QString said = QString::fromStdString(testing::internal::GetCapturedStderr());
            // "virtual open: <device> <in|out> rate <hz> frames <n> channels <c>"
            const QRegularExpression open("^virtual open: (.+ (?:in|out)) rate \\S+ frames (\\d+) ");
            for (const QString &line : said.split('\n')) {
                const QRegularExpressionMatch m = open.match(line);
                if (m.hasMatch())
                    opens << m.captured(1) + ' ' + m.captured(2);
            }
            EXPECT_TRUE(sys.isDriverOpen());
            EXPECT_EQ(sys.driver()->sampleRate(), 44100.0);
        }
        EXPECT_EQ(opens, row.opens);
        pal::installHost(nullptr);
        host.reset();
    }
}

#if RZ_HAVE_JACK
namespace {
void silentPeriod(void *, uint32_t frames, const float *const *, float *const *out) // audio thread
{
    for (uint32_t i = 0; i < frames; ++i)
        out[0][i] = 0.0f;
}
} // namespace
#endif

// Needs a running sound server; CI starts one (JACK with its dummy backend).
TEST(RzAuAudioJack, RunsAgainstARealServer)
{
    auto host = std::make_shared<pal::PortAudioHost>();
    const PaHostApiIndex api = Pa_HostApiTypeIdToHostApiIndex(paJACK);
    const PaHostApiInfo *info = api >= 0 ? Pa_GetHostApiInfo(api) : nullptr;
#if RZ_HAVE_JACK
    // PortAudio keeps listing the devices of a server that went away earlier
    // in this process (a test before this one may have stopped it): only a
    // server that answers now counts.
    pal::JackServerWatch live;
    const bool serverAnswers = live.open();
#else
    const bool serverAnswers = true;
#endif
    if (host->initStatus() != pal::kOk || info == nullptr || info->deviceCount < 1 || !serverAnswers)
        GTEST_SKIP() << "No JACK server runs: start one (jackd --no-realtime -d dummy -r 48000 -p 512) "
                        "to run this test.";
    const PaDeviceInfo *device = Pa_GetDeviceInfo(Pa_HostApiDeviceIndexToDeviceIndex(api, 0));
    ASSERT_NE(device, nullptr);
    const QString name = QString::fromUtf8(device->name);
    // The server runs at its own rate, whatever the program asks for.
    const double serverRate = device->defaultSampleRate;
    ASSERT_GT(serverRate, 0.0);

    g_cycles = 0;
    g_inputsRead = 0;
    g_inputFinite = true;
    Client client;
    auto driver = std::make_unique<TestAuAudio>(nullptr, &client, host);
    int64_t index = -1;
    for (int i = 0; i < driver->driverNames().size(); ++i) {
        const QString n = driver->driverNames().at(i);
        if (n == name || n == name + " (JACK)")
            index = i;
    }
    ASSERT_GE(index, 0) << name.toStdString();
    ASSERT_TRUE(driver->selectDriver(index)) << driver->core()->status();
    EXPECT_EQ(driver->sampleRate(), serverRate);
    EXPECT_EQ(driver->inputDevice()->deviceId(), driver->outputDevice()->deviceId());
    const int64_t frames = driver->bufferSize();
    ASSERT_GT(frames, 0);

    // A second's worth of cycles, each reading the captured input. A callback
    // that comes while no cycle can run (during the selection, say) only moves
    // the position on, so the position moves at least a block per cycle; how
    // many callbacks run no cycle is the machine's, not the driver's. (The
    // position is read before the cycles at the start and after them at the
    // end: the newest cycle's block may not have been counted yet.)
    const double positionBefore = driver->samplePosition();
    const int cyclesBefore = g_cycles.load();
    const int wanted = cyclesBefore + int(serverRate) / int(frames);
    const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(rig::kEventGuardMs);
    while (g_cycles.load() < wanted && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int cyclesAfter = g_cycles.load();
    const double positionAfter = driver->samplePosition();
    ASSERT_GE(cyclesAfter, wanted) << "the graph's cycles stopped coming";
    EXPECT_GE(positionAfter - positionBefore, double(cyclesAfter - cyclesBefore - 1) * double(frames))
        << cyclesAfter - cyclesBefore << " cycles of " << frames << " frames";
    EXPECT_NE(g_firstInput.load(), -1.0f); // the input block was there to read
    EXPECT_TRUE(g_inputFinite.load());

    // After the stop no callback comes: none while the server runs a few
    // more of its periods, counted by a client of our own on it.
    driver->core()->stop();
    EXPECT_FALSE(driver->core()->isRunning());
    const int cycles = g_cycles.load();
    const double position = driver->samplePosition();
#if RZ_HAVE_JACK
    pal::JackStream serverPeriods;
    ASSERT_EQ(serverPeriods.open(name.toStdString(), pal::Dir::Out, 1, serverRate, uint32_t(frames),
                                 &silentPeriod, nullptr),
              pal::kOk);
    const auto periodGuard = std::chrono::steady_clock::now() + std::chrono::milliseconds(rig::kEventGuardMs);
    while (serverPeriods.periodCount() < 8 && std::chrono::steady_clock::now() < periodGuard)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(serverPeriods.periodCount(), 8u) << "the server ran no periods after the stop";
    serverPeriods.close();
#else
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // no callback may follow a stop
#endif
    EXPECT_EQ(g_cycles.load(), cycles);
    EXPECT_EQ(driver->samplePosition(), position);
    EXPECT_EQ(g_inputsRead.load(), g_cycles.load()) << "cycles without an input block to read";
    driver.reset();
}
