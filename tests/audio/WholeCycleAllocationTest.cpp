// The running program's audio cycle never touches the heap: the platform
// driver's callbacks, the device node, the mixer's default input channel
// through compressor, three-band equaliser and reverb into the default output
// channel together with the playing metronome, on the manual virtual
// devices, while the main thread changes effect and channel values.
#include "AllocationCounter.h"
#include "audio/RzAudioBuffer.h"
#include "audio/RzAudioChannel.h"
#include "audio/RzAudioMixer.h"
#include "audio/RzAudioSoloServer.h"
#include "audio/RzAudioSys.h"
#include "audio/RzFreeverb.h"
#include "audio/RzMediaDevices.h"
#include "audio/RzMetronome.h"
#include "audio/RzMultiEq.h"
#include "audio/RzSimpleCompressor.h"
#include "audio/RzTransport.h"
#include "audio/dsp/IBaseEqFactory.h"
#include "audio/dsp/RzBiquadEq.h"
#include "foundation/QGuiValue.h"
#include "foundation/RzPerformanceDisplayer.h"
#include "platform/pal/VirtualHost.h"

#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

namespace {

class BiquadFactory : public IBaseEqFactory
{
public:
    RzBaseEq *createEq() override { return new RzBiquadEq; }
};

void set(RzAudioValueContainer &container, const char *name, double v)
{
    QGuiValue *value = container.getValue(QString::fromLatin1(name));
    ASSERT_NE(value, nullptr) << name;
    value->setValue(v);
}

} // namespace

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

    // The performer's chain as the audio process sets it up.
    BiquadFactory factory;
    auto compressor = std::make_unique<RzSimpleCompressor>();
    auto eq = std::make_unique<RzMultiEq>(&factory, 3);
    auto reverb = std::make_unique<RzFreeverb>();
    auto metronome = std::make_unique<RzMetronome>(transport);
    system->suspend();
    for (RzAudioProcess *p :
         {static_cast<RzAudioProcess *>(compressor.get()), static_cast<RzAudioProcess *>(eq.get()),
          static_cast<RzAudioProcess *>(reverb.get()), static_cast<RzAudioProcess *>(metronome.get())})
        p->setBusType(kBusTypeStereo);
    ASSERT_TRUE(compressor->connectSource(in));
    ASSERT_TRUE(eq->connectSource(compressor.get()));
    ASSERT_TRUE(reverb->connectSource(eq.get()));
    ASSERT_TRUE(out->connectSource(reverb.get()));
    ASSERT_TRUE(out->connectSource(metronome.get()));
    system->resume();
    set(*compressor, "Ratio", 0.5);
    set(*eq, "Gain1", 0.6);
    set(*reverb, "WetDry", 0.3);
    set(*metronome, "Active", 1.0);

    QGuiValue *values[] = {compressor->getValue("Threshold"),
                           eq->getValue("Gain2"),
                           eq->getValue("Freq3"),
                           reverb->getValue("ReverbTime"),
                           metronome->getValue("Volume Hi"),
                           out->getValue("Volume"),
                           in->getValue("Pan")};
    for (QGuiValue *v : values)
        ASSERT_NE(v, nullptr);
    const int valueCount = int(sizeof(values) / sizeof(values[0]));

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
        values[i % valueCount]->setValue(0.25 + 0.5 * double(i % 11) / 10.0);
    audio.join();
    EXPECT_EQ(allocations, 0);

    // The cycles really carried the input to the output.
    const std::vector<float> left = host->recordedOutput(output, 0);
    float peak = 0;
    for (float s : left)
        peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.0f);

    system->suspend();
    out->disconnectAllSources();
    system->resume();
    metronome.reset();
    reverb.reset();
    eq.reset();
    compressor.reset();
    transport->stop();
    transport->setClock(nullptr);
    mixer->release();
    solo->release();
    transport->release();
    system->saveSettingsAndCloseDriver();
    system->release();
    devices->release();
    displayer->release();
    pal::installHost(nullptr);
}
