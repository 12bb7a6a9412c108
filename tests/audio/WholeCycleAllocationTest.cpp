// The running program's audio cycle never touches the heap: the platform
// driver's callbacks, the device node and the mixer's default input and
// output channels, on the manual virtual devices, with the main thread
// changing channel values meanwhile.
#include "AllocationCounter.h"
#include "audio/RzAuAudio.h"
#include "audio/RzAudioChannel.h"
#include "audio/RzAudioDevice.h"
#include "audio/RzAudioMixer.h"
#include "audio/RzAudioSoloServer.h"
#include "audio/RzAudioSys.h"
#include "audio/RzMediaDevices.h"
#include "audio/RzTransport.h"
#include "foundation/QGuiValue.h"
#include "foundation/RzPerformanceDisplayer.h"
#include "platform/pal/VirtualHost.h"

#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

TEST(WholeCycle, NoHeapAllocationOnTheAudioThreadWhileValuesChange)
{
    if (!allocationCountingWorks())
        GTEST_SKIP() << "allocation counting is off in this build";
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    auto host = std::make_shared<pal::VirtualHost>(pal::VirtualDeviceSpec::defaults(),
                                                   pal::VirtualHost::Clock::Manual);
    const pal::DeviceId output = host->deviceByName("Built-In Output");
    host->setInputSine(host->deviceByName("Built-In Input"), 1000, 0.1);
    ASSERT_EQ(host->recordOutput(output, 1 << 20), pal::kOk);
    pal::installHost(host);
    RzAuAudio::installAsDriver();
    RzAudioDevice::installFactory();

    auto *displayer = new RzPerformanceDisplayer(nullptr);
    auto *devices = new RzMediaDevices(nullptr);
    auto *transport = new RzTransport(nullptr);
    auto *system = new RzAudioSys(nullptr, true);
    auto *solo = new RzAudioSoloServer(nullptr);
    auto *mixer = new RzAudioMixer(nullptr);
    system->resume();
    mixer->createDefaultStereoOutput();
    mixer->createDefaultStereoInput();
    transport->start(0.0);
    RzAudioChannel *in = mixer->defaultInputChannel();
    RzAudioChannel *out = mixer->defaultOutputChannel();
    ASSERT_TRUE(system->isDriverOpen());
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    // The input channel stands where the performer's processing will be: the
    // only source of the output channel.
    ASSERT_TRUE(out->connectSource(in));
    QGuiValue *values[] = {in->getValue("Volume"), in->getValue("Pan"), out->getValue("Volume"),
                           out->getValue("Pan")};
    for (QGuiValue *v : values)
        ASSERT_NE(v, nullptr);

    std::atomic<bool> done{false};
    int64_t allocations = -1;
    std::thread audio([&] {
        for (int i = 0; i < 256; ++i) // warm-up
            host->step(1);
        const int64_t before = threadAllocations();
        for (int i = 0; i < 10000; ++i)
            host->step(1);
        allocations = threadAllocations() - before;
        done.store(true);
    });
    for (int i = 0; !done.load(); ++i)
        values[i % 4]->setValue(0.25 + 0.5 * double(i % 7) / 6.0);
    audio.join();
    EXPECT_EQ(allocations, 0);

    // The cycles really carried the input to the output.
    const std::vector<float> left = host->recordedOutput(output, 0);
    float peak = 0;
    for (float s : left)
        peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.0f);

    transport->stop();
    transport->setClock(nullptr);
    mixer->release();
    solo->release();
    transport->release();
    system->saveSettingsAndCloseDriver();
    system->release();
    devices->release();
    displayer->release();
    RzAudioSys::setHooks(RzAudioSysHooks());
    pal::installHost(nullptr);
}
