/*
 * Runs RzAudioSys against a FakeAudioDriver and checks how it restores and saves the device
 * choice, counts suspends, passes on changes and finds the device node. The fixture installs a
 * factory that builds the driver from g_script and leaves it in g_driver, so tests can change it
 * behind the system's back. Process and mixer notices land in g_calls in the order they were sent.
 * The script and the saved settings must be in place before a RzAudioSys is constructed, because
 * the constructor makes the driver and, when its second argument is true, restores from the
 * settings.
 */
#include "audio/RzAudioSys.h"
#include "FakeAudioDriver.h"
#include "QtPrinters.h"
#include "audio/IRzAudioSysListener.h"
#include "audio/RzAudioChannel.h"
#include "audio/RzAudioDevice.h"
#include "audio/RzAudioMixer.h"
#include "audio/RzAudioProcess.h"
#include "audio/RzBusNode.h"
#include "audio/RzMediaDevice.h"
#include "audio/RzMediaDevices.h"

#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

namespace {

// What the next driver made by the audio system offers.
struct DriverScript
{
    QStringList outputs;
    QStringList failingOutputs;
    QStringList sizes;
    QStringList failingSizes;
};

// Copied into the driver when the factory runs; later edits do not reach a driver that already
// exists.
DriverScript g_script;
FakeAudioDriver *g_driver = nullptr;
QStringList g_calls; // process and mixer notifications, in order

// A process that notes the audio system's notices instead of acting on them.
class RecordingProcess : public RzAudioProcess
{
public:
    explicit RecordingProcess(int number) : number(number) {}

    const int number;
    // Runs after a forget request was noted.
    std::function<void(RecordingProcess *self)> onForget;

    void checkAudioSettings() override { g_calls << QString("check %1").arg(number); }
    void bufferSizeChanged() override { g_calls << QString("size %1").arg(number); }
    void sampleRateChanged() override { g_calls << QString("rate %1").arg(number); }
    void forgetSource(RzAudioProcess *removed) override
    {
        // A removed process of another type is noted as -1.
        auto *r = dynamic_cast<RecordingProcess *>(removed);
        g_calls << QString("forget %1 by %2").arg(r != nullptr ? r->number : -1).arg(number);
        if (onForget)
            onForget(this);
    }
};

// A mixer that notes when the audio system asks it to reconnect.
class RecordingMixer : public RzAudioMixer
{
public:
    RecordingMixer() : RzAudioMixer(nullptr) {}
    void reconnectDevice() override { g_calls << "reconnect"; }
};

// Gives each test its own settings directory, a default script and an empty call log.
class RzAudioSysFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(settingsDir.isValid());
        // Affects just the QSettings objects made afterwards, so it has to come before any save or
        // any audio system.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        g_script = DriverScript{{"USB", "Built-In Output"}, {}, {"256", "512", "1024"}, {}};
        g_calls.clear();
        // The factory is static and the lambda captures nothing, which is why script and driver
        // pass through globals.
        RzAudioSys::setDriverFactory([](RzAudioSys *system) -> RzAbstractAudio * {
            auto *d = new FakeAudioDriver(system);
            // The audio system is tested on its own, without the device node.
            d->makesNode = false;
            d->outputs = g_script.outputs;
            d->failingOutputs = QSet<QString>(g_script.failingOutputs.begin(), g_script.failingOutputs.end());
            d->sizes = g_script.sizes;
            d->failingSizes = QSet<QString>(g_script.failingSizes.begin(), g_script.failingSizes.end());
            g_driver = d;
            return d;
        });
    }
    void TearDown() override
    {
        // Keeps the fake driver from being handed to audio systems that other tests create.
        RzAudioSys::setDriverFactory(nullptr);
        g_driver = nullptr;
    }

    static void save(const QString &driver, const QString &size)
    {
        QSettings s("Orbelline", "Duolane Rozivozod");
        // A null string leaves the key out, while an empty one writes an empty value. The restore
        // table uses both cases.
        if (!driver.isNull())
            s.setValue("audio/driver", driver);
        if (!size.isNull())
            s.setValue("audio/buffersize", size);
    }
    static QString saved(const char *key)
    {
        // An absent key reads as an empty string, so "never written" and "written empty" look the
        // same here.
        return QSettings("Orbelline", "Duolane Rozivozod").value(key).toString();
    }

    QTemporaryDir settingsDir;
};

class CountingListener : public IRzAudioSysListener
{
public:
    int calls = 0;
    void audioSysChanged() override { ++calls; }
};

} // namespace

TEST_F(RzAudioSysFixture, RestoreTable)
{
    // One start of the audio system: what was saved, what the driver offers and refuses, and what
    // must be chosen, tried and stored.
    struct Row
    {
        const char *what;
        QString savedDriver, savedSize; // null: no key
        QStringList outputs, failingOutputs, failingSizes;
        QString driver, size; // chosen, and saved back on closing
        // Each attempt the driver saw, in order, including those that failed.
        QStringList selections;
        bool open;
        // What the file holds afterwards when not the chosen ones: a saved
        // device that was absent stays the saved choice, and a run that never
        // opened a device writes nothing.
        const char *storedDriver = nullptr;
        const char *storedSize = nullptr;
    };
    const QStringList two{"USB", "Built-In Output"};
    // Lacks "Built-In Output", the device preferred when the saved one is no use, so the search
    // has to walk the list.
    const QStringList three{"USB", "Second", "Third"};
    // The selections show the order of the search. With USB and Second failing and no built-in
    // output, USB is tried as the saved device, again as the first in the list, then Second fails
    // and Third opens. Sizes go the same way: a saved 1024 fails, the default 1024 fails, 256
    // fails and 512 opens. When no device opens, USB is not tried a second time, but the sizes are
    // still walked through.
    const Row rows[] = {
        {"nothing saved",
         {},
         {},
         two,
         {},
         {},
         "Built-In Output",
         "1024",
         {"driver:Built-In Output", "size:1024"},
         true},
        {"saved device present", "USB", "256", two, {}, {}, "USB", "256", {"driver:USB", "size:256"}, true},
        {"saved device missing",
         "Gone",
         "",
         two,
         {},
         {},
         "Built-In Output",
         "1024",
         {"driver:Built-In Output", "size:1024"},
         true,
         "Gone"},
        {"saved device present but failing",
         "USB",
         "100",
         two,
         {"USB"},
         {},
         "Built-In Output",
         "1024",
         {"driver:USB", "driver:Built-In Output", "size:1024"},
         true},
        {"no default: first that opens",
         "USB",
         {},
         three,
         {"USB", "Second"},
         {},
         "Third",
         "1024",
         {"driver:USB", "driver:USB", "driver:Second", "driver:Third", "size:1024"},
         true},
        {"default size failing: first size that opens",
         {},
         "1024",
         two,
         {},
         {"1024", "256"},
         "Built-In Output",
         "512",
         {"driver:Built-In Output", "size:1024", "size:1024", "size:256", "size:512"},
         true},
        {"nothing opens",
         {},
         {},
         QStringList{"USB"},
         {"USB"},
         {},
         "USB",
         "1024",
         {"driver:USB", "size:1024", "size:256", "size:512", "size:1024"},
         false,
         "",
         ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // The system of the previous row wrote its choice on closing; without clearing, that would
        // count as saved for this row.
        QSettings("Orbelline", "Duolane Rozivozod").clear();
        save(r.savedDriver, r.savedSize);
        g_script.outputs = r.outputs;
        g_script.failingOutputs = r.failingOutputs;
        g_script.failingSizes = r.failingSizes;
        {
            // Lives in its own scope because the destructor writes the settings that are checked
            // below.
            RzAudioSys sys(nullptr, true);
            ASSERT_NE(g_driver, nullptr);
            EXPECT_EQ(g_driver->selections, r.selections);
            EXPECT_EQ(sys.isDriverOpen(), r.open);
            EXPECT_EQ(g_driver->driverName(), r.driver);
            // A restoring start leaves one suspend open, whether or not a device could be opened;
            // the caller has to resume once before audio runs.
            EXPECT_EQ(sys.suspendCount(), 1);
        }
        // A null stored value means the chosen one is expected in the file; an empty string means
        // nothing was stored.
        EXPECT_EQ(saved("audio/driver"), r.storedDriver ? QString::fromLatin1(r.storedDriver) : r.driver);
        EXPECT_EQ(saved("audio/buffersize"), r.storedSize ? QString::fromLatin1(r.storedSize) : r.size);
        EXPECT_FALSE(QSettings("Orbelline", "Duolane Rozivozod").contains("audio/inputdriver"));
    }
}

TEST_F(RzAudioSysFixture, AChoiceMadeWhileTheSavedDeviceIsAbsentIsSaved)
{
    save("Gone", "256");
    g_script.outputs = QStringList{"USB", "Built-In Output"};
    {
        RzAudioSys sys(nullptr, true);
        EXPECT_EQ(g_driver->driverName(), QStringLiteral("Built-In Output"));
        // An explicit choice replaces the absent device in the settings, unlike the automatic
        // fallback in the table, which keeps "Gone".
        EXPECT_TRUE(sys.selectDriverByName("USB"));
    }
    EXPECT_EQ(saved("audio/driver"), QStringLiteral("USB"));
}

TEST_F(RzAudioSysFixture, WithoutDriverNothingIsOpen)
{
    // A factory may return null; the system then still registers as the instance and its calls
    // must cope without a driver.
    RzAudioSys::setDriverFactory([](RzAudioSys *) -> RzAbstractAudio * { return nullptr; });
    RzAudioSys sys(nullptr, false);
    EXPECT_EQ(RzAudioSys::instance(), &sys);
    EXPECT_FALSE(sys.isDriverOpen());
    EXPECT_EQ(sys.driver(), nullptr);
    EXPECT_FALSE(sys.selectDriver(0));
    EXPECT_EQ(sys.audioDevice(), nullptr);
    // The pair has to balance even with no driver to pass the calls on to.
    sys.suspend();
    sys.resume();
    EXPECT_EQ(sys.suspendCount(), 0);
}

TEST_F(RzAudioSysFixture, CountedSuspendAndResumeWithChangeNotices)
{
    RzAudioSys sys(nullptr, true);
    RecordingProcess p1(1), p2(2);
    sys.addProcess(&p1);
    sys.addProcess(&p2);
    sys.addProcess(&p1); // once only
    ASSERT_EQ(sys.processes().size(), 2);
    EXPECT_EQ(sys.sampleRate(), 44100.0);
    EXPECT_EQ(sys.bufferSize(), 1024);
    // The restore's rebuild already cleared the driver flag; the start-up's
    // resume brings the count to 0.
    EXPECT_EQ(sys.suspendCount(), 1);
    sys.resume();
    EXPECT_EQ(sys.suspendCount(), 0);
    EXPECT_TRUE(g_calls.isEmpty());

    sys.suspend();
    sys.suspend();
    EXPECT_EQ(sys.suspendCount(), 2);
    // The driver stays suspended until the count is back at 0, so changes made in between are
    // collected and reported once.
    EXPECT_TRUE(g_driver->isSuspended());
    // Changed directly on the driver, as a device would do on its own; the system can notice it
    // just by comparing at the last resume.
    g_driver->setBufferSizeForTest(256);
    g_driver->setSampleRateForTest(48000.0);
    sys.resume();
    EXPECT_EQ(sys.suspendCount(), 1);
    EXPECT_TRUE(g_driver->isSuspended());
    EXPECT_TRUE(g_calls.isEmpty());

    sys.resume();
    EXPECT_EQ(sys.suspendCount(), 0);
    EXPECT_FALSE(g_driver->isSuspended());
    // Every process hears of the size before the first one hears of the rate.
    EXPECT_EQ(g_calls, (QStringList{"size 1", "size 2", "rate 1", "rate 2"}));

    // A resume without a suspend keeps the count at 0, so the next suspend
    // still reaches the driver.
    sys.resume();
    EXPECT_EQ(sys.suspendCount(), 0);
    sys.suspend();
    EXPECT_TRUE(g_driver->isSuspended());

    // A device change seen at the last resume runs the full notice first.
    RecordingMixer mixer;
    g_calls.clear();
    sys.setMixer(&mixer);
    // The system was suspended with "Built-In Output" selected; moving the index bypasses
    // selectDriver, so the change is found at the resume.
    g_driver->index = 0; // now "USB", same size and rate
    sys.resume();
    // The mixer reconnects before the processes check their settings. No size or rate notice
    // follows, as both values are unchanged.
    EXPECT_EQ(g_calls, (QStringList{"reconnect", "check 1", "check 2"}));
    EXPECT_FALSE(g_driver->isSuspended());
}

TEST_F(RzAudioSysFixture, CycleCounterKeepsCountingAcrossDeviceChanges)
{
    RzAudioSys sys(nullptr, false);
    // Cycles can be counted before a device is selected, and the selection must not reset them.
    EXPECT_EQ(sys.cycle(), 0);
    for (int i = 0; i < 3; ++i)
        sys.nextCycle();
    EXPECT_EQ(sys.cycle(), 3);
    ASSERT_TRUE(sys.selectDriverByName("USB"));
    EXPECT_EQ(sys.cycle(), 3);
    EXPECT_FALSE(sys.selectDriverByName("usb")); // names compare case-sensitively
}

TEST_F(RzAudioSysFixture, BlockSizeOverridesDriverBufferSize)
{
    RzAudioSys sys(nullptr, false);
    RecordingProcess p3(3);
    sys.addProcess(&p3);
    sys.setBlockSize(64);
    EXPECT_EQ(sys.blockSize(), 64);
    EXPECT_EQ(sys.bufferSize(), 64);
    // The override notifies processes at once, and the suspend count is 0 again afterwards.
    EXPECT_EQ(g_calls, QStringList{"size 3"});
    EXPECT_EQ(sys.suspendCount(), 0);
    // Zero lifts the override, so the driver's own 1024 shows again.
    sys.setBlockSize(0);
    EXPECT_EQ(sys.bufferSize(), 1024);
}

TEST_F(RzAudioSysFixture, ListenersAddedAndRemoved)
{
    RzAudioSys sys(nullptr, false);
    CountingListener a, b;
    sys.addListener(&a);
    sys.addListener(&b);
    // Unlike processes, listeners may be listed twice and are then called twice per notice; one
    // removal drops both entries.
    sys.addListener(&a);
    sys.notifyListeners();
    EXPECT_EQ(a.calls, 2);
    EXPECT_EQ(b.calls, 1);
    sys.removeListener(&a);
    EXPECT_EQ(sys.listeners().size(), 1);
    sys.notifyListeners();
    EXPECT_EQ(a.calls, 2);
    EXPECT_EQ(b.calls, 2);
}

TEST_F(RzAudioSysFixture, RemovingAProcessRestartsTheForgettingPassWhenTheListChanges)
{
    RzAudioSys sys(nullptr, false);
    RecordingProcess p1(1), p2(2), p3(3), p4(4);
    // Process 1, told to forget, drops its own source 2 from the graph.
    p1.onForget = [&sys, &p2](RecordingProcess *) { sys.removeProcess(&p2); };
    for (RzAudioProcess *p : {&p1, &p2, &p3, &p4})
        sys.addProcess(p);
    sys.removeProcess(&p4);
    // Process 1 hears of 4 and removes 2, which changes the list, so the pass starts over. The
    // second time its hook finds 2 already gone, nothing changes and the pass goes on to 3.
    // Process 2 is never told, and its own removal adds no notices to the log.
    EXPECT_EQ(g_calls, (QStringList{"forget 4 by 1", "forget 4 by 1", "forget 4 by 3"}));
    EXPECT_EQ(sys.processes(), (QList<RzAudioProcess *>{&p1, &p3}));
    g_calls.clear();
    p1.onForget = nullptr;
    sys.removeProcess(&p4); // not listed
    EXPECT_TRUE(g_calls.isEmpty());
}

TEST_F(RzAudioSysFixture, AudioDeviceAndDefaultOutputPinComeFromTheRegistry)
{
    RzAudioSys sys(nullptr, false);
    // Each call looks in the registry, so the answer follows devices as they come and go.
    EXPECT_EQ(sys.audioDevice(), nullptr); // no registry yet

    RzMediaDevices registry(nullptr);
    RzMediaDevice camera("Camera", kMediaVideo);
    RzMediaDevice other("Audio Device", kMediaAudio);
    registry.addDevice(&camera);
    EXPECT_EQ(sys.audioDevice(), nullptr);
    registry.addDevice(&other);
    EXPECT_EQ(sys.audioDevice(), nullptr); // an audio media device, but not the device node
    registry.removeDevice(&other);
    RzAudioDevice device(nullptr); // enters the registry itself
    EXPECT_EQ(sys.audioDevice(), &device);
    // Reaches the device through the same look-up.
    sys.setDeviceMuted(true);
    EXPECT_TRUE(device.isOutputMuted());

    RecordingMixer mixer;
    sys.setMixer(nullptr);
    RzAudioProcess first(&device), second(&device);
    device.addBus("Out 1", kBusOutput)->setBus(&first);
    RzBusNode *record = device.addBus("Out 2", kBusOutput);
    record->setBus(&second);
    // Just the second process is fed by the mixer's output channel, so its bus must be found
    // although "Out 1" comes first.
    second.connectSource(mixer.createChannel(RzAudioMixer::kOutputChannel, nullptr));
    EXPECT_EQ(sys.defaultOutputPin(), nullptr); // no mixer yet
    sys.setMixer(&mixer);
    EXPECT_EQ(sys.defaultOutputPin(), record);
    // Done while both processes still exist: as later locals they are destroyed before the device
    // whose buses refer to them.
    device.removeBuses(0);
}

TEST_F(RzAudioSysFixture, LoadMeterReadsBlockSizeAndRateFromTheAudioSystem)
{
    // Static, so that the clock lambda can read it without a capture. It counts nanoseconds.
    static double s_now = 0.0;
    RzPerformanceDisplayer meter(nullptr, [] { return s_now; });
    {
        RzAudioSys sys(nullptr, false);
        ASSERT_NE(RzPerformanceDisplayer::blockSource(), nullptr);
        // Eight cycles of half a block each: 1024 frames at 44100 Hz.
        const double halfBlock = 0.5 * 1024.0 / 44100.0 * 1e9;
        for (int i = 0; i < 8; ++i) {
            meter.beginMeasurement();
            // 512 frames at 44100 Hz take about 11.6 million ns, half of the time a block of 1024
            // allows, hence a load of 0.5.
            s_now += halfBlock;
            meter.endMeasurement();
        }
        EXPECT_NEAR(meter.load(), 0.5, 1e-9);
        // The override has to reach the meter as well, or it would measure against the wrong block
        // length.
        sys.setBlockSize(2048);
        EXPECT_EQ(RzPerformanceDisplayer::blockSource()->bufferSize(), 2048);
    }
    // The meter outlives the audio system, so the source must be withdrawn with it rather than
    // left dangling.
    EXPECT_EQ(RzPerformanceDisplayer::blockSource(), nullptr);
}
