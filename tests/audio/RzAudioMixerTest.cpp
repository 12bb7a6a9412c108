/*
 * Tests the audio mixer together with the device registry, transport, audio system and solo
 * server, on a virtual host whose clock moves only when a test steps it. The fixture builds these
 * modules for each test and takes them down in reverse. Tests create channel strips through the
 * mixer, connect sources with known values, and then check the object graph, the emitted signals
 * or the samples recorded at the virtual output. Reference counts matter: createChannel() leaves
 * the caller a reference of its own, while the default output made by the mixer belongs to the
 * channel list alone.
 */
#include "audio/RzAudioMixer.h"
#include "GraphFixture.h"
#include "audio/RzAudioBus.h"
#include "audio/RzAudioChannel.h"
#include "audio/RzAudioSoloServer.h"
#include "audio/RzBusNode.h"
#include "audio/RzTransport.h"
#include "foundation/QGuiValue.h"
#include "platform/pal/VirtualHost.h"
#include "tests/common/EventGuard.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <atomic>

using pal::VirtualDeviceSpec;
using pal::VirtualHost;

namespace {

const QString kStereoPin = QStringLiteral("Audio Device: Built-In Output Stereo 1+2");
const QString kMonoPin = QStringLiteral("Audio Device: Built-In Output 1");

// The modules as start-up builds them, on the platform driver over manual
// virtual devices: the built-in output records what the graph renders.
class MixerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(settingsDir.isValid());
        // Comes before the modules are built, because QSettings::setPath() affects only QSettings
        // objects created after the call.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        host = std::make_shared<VirtualHost>(VirtualDeviceSpec::defaults(), VirtualHost::Clock::Manual);
        output = host->deviceByName("Built-In Output");
        ASSERT_EQ(host->recordOutput(output, 1 << 16), pal::kOk);
        // None of the constructors below is handed the host, so it has to be installed globally
        // before they run.
        pal::installHost(host);
        registry = new RzMediaDevices(nullptr);
        transport = new RzTransport(nullptr);
        system = new RzAudioSys(nullptr, true);
        solo = new RzAudioSoloServer(nullptr);
        mixer = new RzAudioMixer(nullptr);
        system->resume();
    }

    void TearDown() override
    {
        // A test that releases the mixer itself sets the pointer to null, which keeps it from
        // being released twice. The rest goes in the reverse order of SetUp(), with the host
        // removed last because the modules ran on its devices.
        if (mixer != nullptr)
            mixer->release();
        solo->release();
        delete system;
        transport->release();
        registry->release();
        pal::installHost(nullptr);
    }

    // Runs one period; the first sample each output channel got.
    std::pair<float, float> render()
    {
        EXPECT_TRUE(host->step(1));
        const std::vector<float> left = host->recordedOutput(output, 0);
        const std::vector<float> right = host->recordedOutput(output, 1);
        // The recording can hold earlier periods too, so the newest one starts one buffer length
        // before the end. With 512 frames per buffer and 1024 recorded samples, index 512 is
        // returned. A recording shorter than one period gives -1 on both sides, which no test here
        // expects.
        const size_t frames = size_t(system->bufferSize());
        if (left.size() < frames || right.size() < frames)
            return {-1.0f, -1.0f};
        return {left[left.size() - frames], right[right.size() - frames]};
    }

    QTemporaryDir settingsDir;
    std::shared_ptr<VirtualHost> host;
    pal::DeviceId output = pal::kNoDevice;
    RzMediaDevices *registry = nullptr;
    RzTransport *transport = nullptr;
    RzAudioSys *system = nullptr;
    RzAudioSoloServer *solo = nullptr;
    RzAudioMixer *mixer = nullptr;
};

TEST_F(MixerFixture, DefaultStereoOutputFeedsTheFirstOutputBus)
{
    ASSERT_NE(system->audioDevice(), nullptr);
    ASSERT_TRUE(mixer->hasDefaultOutputBus()) << "the device's first output bus is held from the start";
    // Remembered to show that the new output strip is attached to this same bus and not to another
    // one.
    RzAudioBus *first = mixer->defaultOutputBus();
    EXPECT_EQ(system->mixer(), mixer);

    QSignalSpy channelsChanged(mixer, &RzAudioMixer::mixerChannelsHaveChanged);
    QSignalSpy outputChanged(mixer, &RzAudioMixer::mixerDefaultOutputChannelChanged);
    mixer->createDefaultStereoOutput();
    RzAudioChannel *out = mixer->defaultOutputChannel();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(mixer->channels(), QList<RzAudioChannel *>{out});
    EXPECT_EQ(out->refCount(), 1) << "the list's entry is the only owner";
    EXPECT_EQ(out->channelType(), 2);
    EXPECT_EQ(out->RzObject::name(), QByteArray("Default Stereo Output"));
    EXPECT_EQ(out->name(), "Stereo Out");
    EXPECT_TRUE(out->isMetering());
    EXPECT_EQ(mixer->defaultOutputBus(), first);
    EXPECT_EQ(first->sourcesOfPort(0), QList<RzAudioProcess *>{out});
    EXPECT_EQ(mixer->defaultOutputName(), kStereoPin);
    EXPECT_EQ(channelsChanged.count(), 1);
    EXPECT_EQ(outputChanged.count(), 1);

    // The second call finds a default output in place, so it adds no strip and emits no further
    // change signal.
    mixer->createDefaultStereoOutput();
    EXPECT_EQ(mixer->channels().size(), 1);
    EXPECT_EQ(outputChanged.count(), 1);

    // A process made the only source of the channel reaches the device.
    TestSource source(kBusTypeStereo, 0.25f);
    out->connectSource(&source);
    // The source gives 0.25 on channel 0 and twice that on channel 1. Both values arrive unscaled,
    // so neither the strip nor the bus changes the level here.
    EXPECT_EQ(render(), std::make_pair(0.25f, 0.5f));
    EXPECT_EQ(mixer->channelOfSource(&source), out);
    EXPECT_EQ(system->defaultOutputPin(), mixer->defaultOutputBusRecord());
}

TEST_F(MixerFixture, DefaultOutputMovesToAnotherBusAndBack)
{
    mixer->createDefaultStereoOutput();
    RzAudioChannel *out = mixer->defaultOutputChannel();
    TestSource source(kBusTypeStereo, 0.25f);
    out->connectSource(&source);
    // A QPointer turns null when its object is deleted, so the test can see the old bus go without
    // touching a dangling pointer.
    QPointer<RzAudioBus> stereo = mixer->defaultOutputBus();

    EXPECT_EQ(mixer->connectDefaultOutput(kStereoPin), stereo.data()) << "the pin in use changes nothing";
    EXPECT_EQ(stereo->sourcesOfPort(0).size(), 1);

    bool suspendedWhileMoving = false;
    // Samples the driver state at the moment the channel leaves the old bus. Once
    // connectDefaultOutput() has returned, processing runs again, and a check made then could not
    // show that the move took place under suspension.
    QObject::connect(stereo.data(), &RzAudioProcess::sourceRemovedSignal,
                     [&] { suspendedWhileMoving = system->driver()->isSuspended(); });
    RzAudioBus *mono = mixer->connectDefaultOutput(kMonoPin);
    EXPECT_TRUE(suspendedWhileMoving);
    EXPECT_FALSE(system->driver()->isSuspended());
    ASSERT_NE(mono, nullptr);
    EXPECT_EQ(system->suspendCount(), 0) << "processing runs again after the move";
    EXPECT_TRUE(stereo.isNull()) << "the old bus left the device and was released";
    EXPECT_EQ(mono->sourcesOfPort(0), QList<RzAudioProcess *>{out});
    EXPECT_EQ(mixer->defaultOutputName(), kMonoPin);
    // The fold averages the two sides: (0.25 + 0.5) / 2 = 0.375, where a plain sum would give
    // 0.75.
    EXPECT_EQ(render().first, 0.375f) << "stereo folded into one channel";

    RzAudioBus *back = mixer->connectDefaultOutput(kStereoPin);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(mixer->defaultOutputName(), kStereoPin);
    EXPECT_EQ(back->sourcesOfPort(0), QList<RzAudioProcess *>{out});
    EXPECT_EQ(render(), std::make_pair(0.25f, 0.5f));

    // A name that matches no pin yields null and leaves the current output connected. The suspend
    // count checked after the loop shows that a failed attempt leaves no suspension behind.
    for (const QString &name :
         {QString(), QStringLiteral("Nowhere: Stereo"), QStringLiteral("Audio Device: Nope")}) {
        EXPECT_EQ(mixer->connectDefaultOutput(name), nullptr) << name.toStdString();
        EXPECT_EQ(mixer->defaultOutputName(), kStereoPin);
    }
    EXPECT_EQ(system->suspendCount(), 0);
}

TEST_F(MixerFixture, RemovingTheDefaultOutputPromotesTheNextOutputStrip)
{
    // Each result carries a reference for the caller beside the mixer's own. The first strip of
    // type 2 becomes the default output, while the strip of type 0 is never a candidate for
    // promotion.
    QPointer<RzAudioChannel> first = mixer->createChannel(2, nullptr);
    QPointer<RzAudioChannel> second = mixer->createChannel(2, nullptr);
    QPointer<RzAudioChannel> ordinary = mixer->createChannel(0, nullptr);
    EXPECT_EQ(mixer->defaultOutputChannel(), first.data());
    QSignalSpy outputChanged(mixer, &RzAudioMixer::mixerDefaultOutputChannelChanged);

    // Removal drops the mixer's reference and promotes the next strip of type 2. No
    // mixerDefaultOutputChannelChanged is emitted on this path, so a listener cannot follow the
    // default output by that signal alone.
    mixer->removeChannel(first);
    EXPECT_EQ(mixer->defaultOutputChannel(), second.data());
    EXPECT_EQ(outputChanged.count(), 0);
    ASSERT_FALSE(first.isNull()) << "the creator still holds its reference";
    first->release();
    EXPECT_TRUE(first.isNull());

    auto *inserted = new RzAudioChannel(0, nullptr);
    // Position 0 belongs to the output strip, so the new strip lands at index 1, ahead of the
    // other ordinary one. The second call finds it already listed and changes nothing.
    mixer->insertChannel(inserted, 0);
    mixer->insertChannel(inserted, 1);
    EXPECT_EQ(mixer->channels(), QList<RzAudioChannel *>({second.data(), inserted, ordinary.data()}))
        << "inserted once, before the first ordinary strip";
    inserted->release();

    mixer->selectChannel(ordinary);
    EXPECT_EQ(mixer->selectedChannel(), ordinary.data());
    // With the caller's references given up first, the mixer is the last owner, so releasing it
    // must destroy the strips and turn the QPointers null.
    second->release();
    ordinary->release();
    mixer->release();
    mixer = nullptr;
    EXPECT_EQ(RzAudioMixer::instance(), nullptr);
    EXPECT_TRUE(second.isNull() && ordinary.isNull()) << "the mixer released every channel";
}

// Counts the background passes the mixer thread gives it.
class BackgroundProcess : public RzAudioProcess
{
public:
    void threadWork() override { ++passes; }
    // Atomic because the mixer's thread does the counting while the test reads.
    std::atomic<int> passes{0};
};

TEST_F(MixerFixture, TimersDecayTheMetersAndRunTheBackgroundWorkUntilTheThreadStops)
{
    RzAudioChannel *strip = mixer->createChannel(0, nullptr);
    strip->setMetering(true);
    TestSource source(kBusTypeStereo, 0.5f);
    strip->connectSource(&source);
    // The host is never stepped in this test, so this direct pass is the only one that feeds the
    // meter. Channel 0 carries 0.5 and nothing raises the meter again, so a reading below 0.5 has
    // to come from the decay.
    system->nextCycle();
    strip->process();
    EXPECT_TRUE(QTest::qWaitFor([&] { return strip->meterValue(0)->value() > 0.0; }, rig::kEventGuardMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return strip->meterValue(0)->value() < 0.5; }, rig::kEventGuardMs))
        << "the 50 ms tick lets the meter fall";

    BackgroundProcess background;
    mixer->addClient(&background);
    mixer->addClient(&background);
    // Two passes show that the work repeats and is not a single run made when the client was
    // added.
    EXPECT_TRUE(QTest::qWaitFor([&] { return background.passes.load() >= 2; }, rig::kEventGuardMs));
    EXPECT_TRUE(mixer->isRunning());
    EXPECT_TRUE(mixer->stopThread());
    EXPECT_TRUE(mixer->isFinished());
    const int passes = background.passes.load();
    // The wait is longer than the 50 ms meter tick and keeps the event loop running, so work still
    // being triggered would show up in the count.
    QTest::qWait(80);
    EXPECT_EQ(background.passes.load(), passes) << "no background work after the thread stopped";
    // The client lives on this test's stack while the mixer lasts until TearDown(), so it has to
    // be taken out before the scope ends.
    mixer->removeClient(&background);
    strip->release();
}

} // namespace
