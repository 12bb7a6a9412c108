// The performer's settings: loaded at construction, saved at destruction,
// in a temporary settings folder; and the selection of the two inputs.

#include "audio/RzAudioBus.h"
#include "audio/RzAudioDevice.h"
#include "audio/RzAudioMixer.h"
#include "tests/app/StudioFixture.h"

using P = BivaneArtAudioProcess;

namespace {

class SettingsTest : public StudioFixture
{
protected:
    // Writes the keys (each a key and a text) before the process exists.
    void storeKeys(const std::vector<std::pair<const char *, QVariant>> &keys)
    {
        QSettings s = store();
        for (const auto &k : keys)
            s.setValue(QString::fromLatin1(k.first), k.second);
    }
    static QString busPart(QString name) { return RzMediaDevice::stripPrefix(name); }
    static RzAudioDevice *deviceOf(RzAudioProcess *bus)
    {
        return bus != nullptr ? dynamic_cast<RzAudioDevice *>(bus->ownerDevice()) : nullptr;
    }
};

// Counts the times the process's lock is taken.
class LockCountingProcess : public BivaneArtAudioProcess
{
public:
    bool lock() override
    {
        ++locks;
        return BivaneArtAudioProcess::lock();
    }
    int locks = 0;
};

// Three inputs (the stereo pair and each channel) and six outputs.
const char kDevices[] = "Duo:2:2+2:44100,48000:14-4096:default";

} // namespace

TEST_F(SettingsTest, RoundTripAppliesEveryKeyAndWritesTheSameKeysBack)
{
    start(kDevices);
    const QStringList inputs = audioInputs();
    const QStringList outputs = audioOutputs();
    ASSERT_GE(inputs.size(), 3);
    ASSERT_GE(outputs.size(), 2);
    // Stored before the process starts and written back unchanged.
    const std::vector<std::pair<const char *, QVariant>> kept = {
        {"audio/micInput", inputs.at(2)},
        {"audio/instrInput", inputs.at(1)},
        {"audio/mainOutput", outputs.at(1)},
        {"net/audioUpstream", 64},
        {"net/videoUpstream", 512},
        {"artist/Volume", 0.25},
        {"artist/CompressorOutput", 0.75},
        {"artist/Instrument", 1.0},
        {"video/videoDeviceName", "Test Pattern"},
        {"other/key", "kept"},
    };
    std::vector<std::pair<const char *, QVariant>> stored = kept;
    stored.push_back({"net/userName", "Ann"});
    stored.push_back({"artist/EqMidFreq", 1.0});
    storeKeys(stored);
    make();
    EXPECT_EQ(fake->broker.user, "Ann");
    EXPECT_EQ(process->micInputName, inputs.at(2));
    EXPECT_EQ(process->instrumentInputName, inputs.at(1));
    ASSERT_NE(process->micInput.data(), nullptr);
    ASSERT_NE(process->instrumentInput.data(), nullptr);
    EXPECT_NE(process->micInput.data(), process->instrumentInput.data());
    EXPECT_EQ(rig->mixer->defaultOutputName(), outputs.at(1));
    EXPECT_EQ(fake->audioRate, 64);
    EXPECT_EQ(fake->videoRate, 512);
    EXPECT_EQ(val(P::kVolume)->value(), 0.25);
    EXPECT_EQ(val(P::kEqMidFreq)->value(), 1.0);
    EXPECT_DOUBLE_EQ(process->eq()->getValueById(5)->value(), 0.2625);
    EXPECT_EQ(val(P::kOut)->value(), 0.75);
    EXPECT_EQ(val(P::kInstrument)->value(), 1.0);
    EXPECT_EQ(val(P::kMicInput)->text(), busPart(inputs.at(2)));
    // The camera request is carried out by the first slow pass.
    EXPECT_EQ(process->videoDeviceIndex, 0);
    slowTick();
    EXPECT_EQ(process->videoDeviceIndex, 1);

    set(P::kReverbDamp, 0.125);
    fake->broker.user = "Bea";
    destroy();
    QSettings s = store();
    std::vector<std::pair<const char *, QVariant>> written = kept;
    written.insert(written.end(), {{"net/userName", "Bea"},
                                   {"artist/ReverbDamp", 0.125},
                                   {"artist/ReverbWidth", 1.0},
                                   {"artist/CompressorAttack", 0.01},
                                   {"artist/Kpxi", 0.0}});
    for (const auto &w : written)
        EXPECT_EQ(s.value(QString::fromLatin1(w.first)).toString(), w.second.toString()) << w.first;
    EXPECT_EQ(s.allKeys().filter("artist/").size(), 21);
    EXPECT_FALSE(s.contains("artist/FxToNet"));
    EXPECT_FALSE(s.contains("artist/ChannelMode"));
}

TEST_F(SettingsTest, DefaultInputsForNoneOneOrSeveralInputs)
{
    const struct
    {
        const char *devices;
        int inputs;
    } setups[] = {
        {"Out:0:2:44100:14-4096:default", 0},
        {"Out:0:2:44100:14-4096:default;Mic:1:0:44100:14-4096:default", 1},
        {"Out:0:2:44100:14-4096:default;Mic:2:0:44100:14-4096:default", 3}, // a stereo input: three names
    };
    for (const auto &setup : setups) {
        for (double instrument : {0.0, 1.0}) {
            SCOPED_TRACE(testing::Message() << setup.inputs << " inputs, Instrument " << instrument);
            start(setup.devices);
            const QStringList inputs = audioInputs();
            ASSERT_EQ(inputs.size(), setup.inputs);
            storeKeys({{"artist/Instrument", instrument}});
            make();
            const QString first = inputs.value(0);
            const QString mic = instrument != 0.0 && inputs.size() >= 2 ? inputs.at(1) : first;
            EXPECT_EQ(process->micInputName, mic);
            EXPECT_EQ(process->instrumentInputName, first);
            EXPECT_EQ(process->micInput.isNull(), setup.inputs == 0);
            if (mic == first && setup.inputs > 0) {
                // One bus, opened once, for both.
                EXPECT_EQ(process->micInput.data(), process->instrumentInput.data());
                EXPECT_EQ(deviceOf(process->micInput.data())->inputBuses().size(), 1);
            }
            destroy();
            EXPECT_EQ(store().value("audio/micInput").toString(), mic);
            rig.reset();
        }
    }
}

TEST_F(SettingsTest, CameraRequestFromTheStoredName)
{
    const struct
    {
        const char *stored; // null: not stored
        bool camera;
        int64_t index; // after the first slow pass
        const char *saved;
    } rows[] = {
        {nullptr, true, 1, "Test Pattern"}, {nullptr, false, 0, "<no video>"},
        {"<no video>", true, 0, "<no video>"}, {"<no video>", false, 0, "<no video>"},
        {"Gone Cam", true, 0, "<no video>"}, {"Gone Cam", false, 0, "<no video>"},
        {"Test Pattern", true, 1, "Test Pattern"}, {"Test Pattern", false, 0, "<no video>"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << (r.stored ? r.stored : "(none)") << (r.camera ? " with" : " without")
                                        << " a camera");
        if (r.camera)
            qunsetenv("RZ_VIRTUAL_CAMERAS");
        else
            qputenv("RZ_VIRTUAL_CAMERAS", "none");
        start();
        if (r.stored != nullptr)
            storeKeys({{"video/videoDeviceName", r.stored}});
        make();
        EXPECT_EQ(process->videoDeviceNames.size(), r.camera ? 2 : 1);
        slowTick();
        EXPECT_EQ(process->videoDeviceIndex, r.index);
        EXPECT_EQ(val(P::kArtistVideoDevice)->text(), process->videoDeviceNames.at(int(r.index)));
        destroy();
        EXPECT_EQ(store().value("video/videoDeviceName").toString(), r.saved);
        rig.reset();
    }
}

TEST_F(SettingsTest, UnusableStoredRatesAndNumbers)
{
    const struct
    {
        const char *what;
        std::vector<std::pair<const char *, QVariant>> keys;
        qint64 audioRate;
        qint64 videoRate;
        quint64 id;
        double number;
    } rows[] = {
        {"rates no number", {{"net/audioUpstream", "abc"}, {"net/videoUpstream", "abc"}}, 128, 128, P::kVolume, 0.5},
        {"rates 0", {{"net/audioUpstream", 0}, {"net/videoUpstream", 0}}, 128, 128, P::kVolume, 0.5},
        {"rates negative", {{"net/audioUpstream", -5}, {"net/videoUpstream", -5}}, 128, 128, P::kVolume, 0.5},
        {"rates outside the tables pass", {{"net/audioUpstream", 64}, {"net/videoUpstream", 512}}, 64, 512,
         P::kVolume, 0.5},
        {"EqMid no number", {{"artist/EqMid", "abc"}}, 128, 128, P::kEqMid, 0.0},
        {"ReverbWidth missing", {}, 128, 128, P::kReverbWidth, 1.0},
        {"Volume nan", {{"artist/Volume", "nan"}}, 128, 128, P::kVolume, 0.5},
        {"Attack inf", {{"artist/CompressorAttack", "inf"}}, 128, 128, P::kAttack, 0.01},
        {"Volume 7", {{"artist/Volume", 7}}, 128, 128, P::kVolume, 1.0},
        {"Kpxi -2", {{"artist/Kpxi", -2}}, 128, 128, P::kKpxi, 0.0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        start();
        storeKeys(r.keys);
        make();
        EXPECT_EQ(fake->audioRate, r.audioRate);
        EXPECT_EQ(fake->videoRate, r.videoRate);
        EXPECT_EQ(val(r.id)->value(), r.number);
        destroy();
        rig.reset();
    }
}

TEST_F(SettingsTest, WithoutBrokerClientTheNameIsNeitherReadNorWritten)
{
    withBroker = false;
    start();
    storeKeys({{"net/userName", "Ann"}});
    make();
    destroy();
    EXPECT_EQ(store().value("net/userName").toString(), "Ann");
}

TEST_F(SettingsTest, ASharedBusIsClosedOnlyOnceNoInputHoldsIt)
{
    start(kDevices);
    const QStringList inputs = audioInputs();
    ASSERT_GE(inputs.size(), 3);
    auto *counting = new LockCountingProcess;
    process = counting;
    // Loading gave both the first input: one shared bus.
    RzAudioProcess *shared = process->micInput.data();
    ASSERT_NE(shared, nullptr);
    ASSERT_EQ(process->instrumentInput.data(), shared);
    RzAudioDevice *micDevice = deviceOf(shared);
    ASSERT_EQ(micDevice->inputBuses().size(), 1);

    // The current name with a bus: the same bus back, nothing closed or opened.
    EXPECT_EQ(process->selectMicInput(inputs.at(0)), shared);
    EXPECT_EQ(process->selectMicInput(process->micInputName), shared);
    EXPECT_EQ(micDevice->inputBuses().size(), 1);
    EXPECT_EQ(process->micInputName, inputs.at(0));
    EXPECT_EQ(counting->locks, 0) << "no lock for the current input";

    // The microphone moves away: the instrument keeps the bus open.
    const QPointer<RzAudioProcess> sharedBus = shared;
    RzAudioBus *other = process->selectMicInput(inputs.at(1));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(process->micInput.data(), other);
    EXPECT_EQ(process->micInputName, inputs.at(1));
    EXPECT_TRUE(micDevice->inputBuses().contains(static_cast<RzAudioBus *>(shared)));
    EXPECT_EQ(process->instrumentInput.data(), shared);
    EXPECT_EQ(counting->locks, 1) << "the swap runs under the lock";

    // The instrument follows: now the old bus is closed.
    RzAudioBus *third = process->selectInstrumentInput(inputs.at(2));
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(process->instrumentInput.data(), third);
    EXPECT_TRUE(sharedBus.isNull() || !micDevice->inputBuses().contains(static_cast<RzAudioBus *>(shared)));
    EXPECT_EQ(micDevice->inputBuses().size(), 2);
    EXPECT_EQ(val(P::kInstrInput)->text(), busPart(inputs.at(2)));

    // A failed selection keeps the old bus but reads "(NO INPUT)", which is saved.
    RzAudioProcess *kept = process->micInput.data();
    EXPECT_EQ(process->selectMicInput("Nowhere: In 9"), nullptr);
    EXPECT_EQ(process->micInput.data(), kept);
    EXPECT_EQ(process->micInputName, "(NO INPUT)");
    EXPECT_EQ(process->selectMicInput(QString()), nullptr);
    destroy();
    EXPECT_EQ(store().value("audio/micInput").toString(), "(NO INPUT)");
}
