// A device that goes away while the program runs, and comes back.
#include "audio/IAudioClient.h"
#include "audio/RzAuAudio.h"
#include "audio/RzAuCoreAudio.h"
#include "platform/pal/VirtualHost.h"
#include "tests/common/FakeClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

// A switch that makes every stream of the host end by itself and every new
// stream fail to start, as when a sound server quits.
struct Presence
{
    // The host and all its units share one Presence, so setting this also reaches streams that are
    // already open.
    std::atomic<bool> gone{false};
    std::atomic<int> starts{0};
};

// Passes everything to a virtual unit and steps in at two points only: start() fails while the
// presence is gone, and hasStoppedByItself() then reports a started stream as ended.
class LosableUnit : public pal::Unit
{
public:
    LosableUnit(std::unique_ptr<pal::Unit> inner, std::shared_ptr<Presence> presence)
        : m_inner(std::move(inner)), m_presence(std::move(presence))
    {
    }
    pal::Status bind(pal::DeviceId device, pal::Dir dir) override { return m_inner->bind(device, dir); }
    pal::Status setFormat(uint32_t channels, double rate) override { return m_inner->setFormat(channels, rate); }
    pal::Status initialize() override { return m_inner->initialize(); }
    pal::Status uninitialize() override { return m_inner->uninitialize(); }
    pal::Status start() override
    {
        // Counted before the check, so failed starts show up as well; the test uses this to see
        // that a reopen really got as far as starting a stream.
        ++m_presence->starts;
        if (m_presence->gone)
            return pal::kErrInjected;
        const pal::Status s = m_inner->start();
        // Stays false when the inner start fails, so a stream that never ran cannot be reported as
        // lost.
        m_started = s == pal::kOk;
        return s;
    }
    pal::Status stop() override
    {
        m_started = false;
        return m_inner->stop();
    }
    bool isRunning() const override { return m_inner->isRunning(); }
    // Both conditions matter: a stream stopped on request, or not yet started, does not count as
    // having ended by itself.
    bool hasStoppedByItself() const override { return m_started && m_presence->gone; }
    pal::Status renderInput(uint32_t frames, float *const *dst, uint32_t channels) override // audio thread
    {
        return m_inner->renderInput(frames, dst, channels);
    }

protected:
    pal::Status setCallback(pal::CaptureProc capture, pal::RenderProc render, void *context) override
    {
        // Exactly one side is set per call. Without a capture callback the call goes to the render
        // side, even if render is null too.
        return capture ? m_inner->setCaptureCallback(capture, context)
                       : m_inner->setRenderCallback(render, context);
    }

private:
    std::unique_ptr<pal::Unit> m_inner;
    std::shared_ptr<Presence> m_presence;
    bool m_started = false;
};

// Answers every device query from the virtual host whether or not the presence is gone. The device
// therefore stays listed throughout, and only its streams fail.
class LosableHost : public pal::Host
{
public:
    explicit LosableHost(std::shared_ptr<Presence> presence)
        : m_inner(pal::VirtualDeviceSpec::defaults(), pal::VirtualHost::Clock::Manual),
          m_presence(std::move(presence))
    {
    }
    const char *backendName() const override { return "losable"; }
    pal::Status deviceIds(std::vector<pal::DeviceId> &ids) override { return m_inner.deviceIds(ids); }
    pal::Status streamChannels(pal::DeviceId d, pal::Dir dir, std::vector<uint32_t> &c) override
    {
        return m_inner.streamChannels(d, dir, c);
    }
    pal::Status nominalRates(pal::DeviceId d, pal::Dir dir, std::vector<pal::RateRange> &r) override
    {
        return m_inner.nominalRates(d, dir, r);
    }
    pal::Status name(pal::DeviceId d, pal::Dir dir, std::string &utf8) override { return m_inner.name(d, dir, utf8); }
    pal::Status defaultDevice(pal::Dir dir, pal::DeviceId &d) override { return m_inner.defaultDevice(dir, d); }
    pal::Status bufferFrameRange(pal::DeviceId d, double &lo, double &hi) override
    {
        return m_inner.bufferFrameRange(d, lo, hi);
    }
    pal::Status setNominalRate(pal::DeviceId d, double rate) override { return m_inner.setNominalRate(d, rate); }
    pal::Status setBufferFrames(pal::DeviceId d, uint32_t frames) override { return m_inner.setBufferFrames(d, frames); }
    bool step(uint32_t periods) { return m_inner.step(periods); }
    std::unique_ptr<pal::Unit> openUnit(pal::Status &status) override
    {
        // When the inner host opens nothing, its own status is what the caller sees.
        std::unique_ptr<pal::Unit> unit = m_inner.openUnit(status);
        if (!unit)
            return nullptr;
        // Each unit gets the host's shared Presence, so units opened during a reopen follow the
        // same switch.
        return std::make_unique<LosableUnit>(std::move(unit), m_presence);
    }

private:
    pal::VirtualHost m_inner;
    std::shared_ptr<Presence> m_presence;
};

// Counts the changes it is told of, which is how the test sees that failed attempts stay
// unannounced.
struct QuietClient : IAudioClient
{
    int changed = 0;
    void audioDeviceWillChange() override {}
    void audioDeviceChanged() override { ++changed; }
};

} // namespace

TEST(RzAuAudioLoss, ALostDeviceIsSilencedAndReopenedEveryTwoSecondsUntilItReturns)
{
    // The reopen interval is measured on this clock, so the test moves time on without waiting.
    FakeClock clock;
    auto presence = std::make_shared<Presence>();
    QuietClient client;
    auto host = std::make_shared<LosableHost>(presence);
    RzAuAudio driver(nullptr, &client, host);
    ASSERT_TRUE(driver.selectDriver(0));
    ASSERT_TRUE(driver.isOpen());
    // Moves the position off 0, so that finding it unchanged later means something.
    ASSERT_TRUE(host->step(3));
    driver.checkDevice();
    EXPECT_FALSE(driver.isDeviceLost());
    const double position = driver.samplePosition();
    ASSERT_GT(position, 0);
    const int changes = client.changed;

    // The capture spans both the loss and the return, since the lines for both are checked at the
    // end.
    testing::internal::CaptureStderr();
    presence->gone = true;
    driver.checkDevice();
    EXPECT_TRUE(driver.isDeviceLost());
    EXPECT_TRUE(driver.isSuspended()) << "the graph must not run for a device that is gone";
    driver.checkDevice(); // noticed once, said once
    const int startsWhenLost = presence->starts;

    // No attempt before 2 s; then one per 2 s while the server stays away.
    clock.advance(RzAuAudio::kReopenIntervalMs - 1);
    driver.checkDevice();
    EXPECT_EQ(driver.reopenAttempts(), 0);
    clock.advance(1);
    driver.checkDevice();
    EXPECT_EQ(driver.reopenAttempts(), 1);
    // Only asks for more starts than before, leaving open how many streams one attempt starts.
    EXPECT_GT(presence->starts, startsWhenLost);
    EXPECT_TRUE(driver.isDeviceLost());
    EXPECT_TRUE(driver.isSuspended());
    clock.advance(RzAuAudio::kReopenIntervalMs);
    driver.checkDevice();
    EXPECT_EQ(driver.reopenAttempts(), 2);
    // The failed attempts change nothing anyone sees.
    EXPECT_EQ(client.changed, changes);
    // The position reached before the loss is kept through the failed attempts instead of falling
    // back to 0.
    EXPECT_EQ(driver.samplePosition(), position);

    // The device returns, but the driver tries again only when the next interval is over and
    // checkDevice() is called.
    presence->gone = false;
    clock.advance(RzAuAudio::kReopenIntervalMs);
    driver.checkDevice();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(driver.isDeviceLost());
    EXPECT_TRUE(driver.isOpen());
    EXPECT_FALSE(driver.isSuspended());
    EXPECT_EQ(driver.driverName(), QStringLiteral("Built-In Output")) << "the same device, reopened";
    size_t lines = 0;
    // Resumes one character after each hit to count every occurrence. A single one is expected,
    // although checkDevice() ran four more times while the device was gone and two of those runs
    // tried to reopen it.
    for (size_t at = said.find("stopped (unplugged"); at != std::string::npos; at = said.find("stopped (unplugged", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << said;
    EXPECT_NE(said.find("audio: the device \"Built-In Output\" is back"), std::string::npos) << said;
}
