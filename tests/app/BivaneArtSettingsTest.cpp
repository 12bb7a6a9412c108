// The performer's settings: loaded at construction, saved at destruction,
// in a temporary settings folder; and the selection of the two inputs.

#include "audio/RzAudioBus.h"
#include "audio/RzAudioDevice.h"
#include "audio/RzAudioMixer.h"
#include "tests/app/StudioFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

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
        {"net/audioUpstream", 320},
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
    EXPECT_EQ(fake->audioRate, 320);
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
        int rateLogs; // log lines about unusable rates
        const char *devices = nullptr; // the defaults when null
        double deviceRate = 44100;     // the rate the device runs at
    } rows[] = {
        {"rates no number", {{"net/audioUpstream", "abc"}, {"net/videoUpstream", "abc"}}, 128, 128, P::kVolume, 0.5,
         2},
        {"rates 0", {{"net/audioUpstream", 0}, {"net/videoUpstream", 0}}, 128, 128, P::kVolume, 0.5, 2},
        {"rates negative", {{"net/audioUpstream", -5}, {"net/videoUpstream", -5}}, 128, 128, P::kVolume, 0.5, 2},
        {"rates of the menus pass", {{"net/audioUpstream", 384}, {"net/videoUpstream", 64}}, 384, 64, P::kVolume,
         0.5, 0},
        // The edge row of the settings: read and written back as stored.
        {"audio 64 and video 512", {{"net/audioUpstream", 64}, {"net/videoUpstream", 512}}, 64, 512, P::kVolume, 0.5,
         0},
        {"rates the menus lack pass", {{"net/audioUpstream", 100}, {"net/videoUpstream", 1000}}, 100, 1000,
         P::kVolume, 0.5, 0},
        // The encoders publish their limits: audio 32 to 1536 kbit/s, video
        // 32 to 2000 kbit/s.
        {"rates at the lower limits", {{"net/audioUpstream", 32}, {"net/videoUpstream", 32}}, 32, 32, P::kVolume,
         0.5, 0},
        {"rates at the upper limits", {{"net/audioUpstream", 1536}, {"net/videoUpstream", 2000}}, 1536, 2000,
         P::kVolume, 0.5, 0},
        {"rates below the limits", {{"net/audioUpstream", 31}, {"net/videoUpstream", 31}}, 128, 128, P::kVolume, 0.5,
         2},
        {"rates above the limits", {{"net/audioUpstream", 1537}, {"net/videoUpstream", 2001}}, 128, 128, P::kVolume,
         0.5, 2},
        {"video 20000", {{"net/audioUpstream", 256}, {"net/videoUpstream", 20000}}, 256, 128, P::kVolume, 0.5, 1},
        {"video beyond its field", {{"net/videoUpstream", 4294967295LL}}, 128, 128, P::kVolume, 0.5, 1},
        {"rates huge", {{"net/audioUpstream", "99999999999999"}, {"net/videoUpstream", "99999999999999"}}, 128, 128,
         P::kVolume, 0.5, 2},
        // Not judged by this start's device: the audio encoder may not open
        // at 384 kbit/s at 32 kHz, and the sender tries again later, but the
        // performer's choice stands and is saved back.
        {"384 at a 32 kHz start", {{"net/audioUpstream", 384}, {"net/videoUpstream", 768}}, 384, 768, P::kVolume,
         0.5, 0, "Duo:2:2:32000:14-4096:default", 32000},
        {"1536 at an 8 kHz start", {{"net/audioUpstream", 1536}}, 1536, 128, P::kVolume, 0.5, 0,
         "Duo:2:2:8000:14-4096:default", 8000},
        {"EqMid no number", {{"artist/EqMid", "abc"}}, 128, 128, P::kEqMid, 0.5, 0},
        {"EqHigh empty", {{"artist/EqHigh", ""}}, 128, 128, P::kEqHigh, 0.5, 0},
        {"Attack no number", {{"artist/CompressorAttack", "fast"}}, 128, 128, P::kAttack, 0.01, 0},
        {"ReverbWidth missing", {}, 128, 128, P::kReverbWidth, 1.0, 0},
        {"Volume nan", {{"artist/Volume", "nan"}}, 128, 128, P::kVolume, 0.5, 0},
        {"Attack inf", {{"artist/CompressorAttack", "inf"}}, 128, 128, P::kAttack, 0.01, 0},
        {"Volume 7", {{"artist/Volume", 7}}, 128, 128, P::kVolume, 1.0, 0},
        {"Kpxi -2", {{"artist/Kpxi", -2}}, 128, 128, P::kKpxi, 0.0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        store().clear();
        start(r.devices);
        ASSERT_EQ(RzAudioSys::instance()->sampleRate(), r.deviceRate);
        storeKeys(r.keys);
        testing::internal::CaptureStderr();
        make();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(QString::fromStdString(said).count(QStringLiteral("encoder can run at; 128 kbit/s is used")),
                  r.rateLogs)
            << said;
        // The same lines reach the program's log once the timer runs.
        EXPECT_TRUE(fake->logged.isEmpty());
        tick();
        EXPECT_EQ(fake->logged.filter(QStringLiteral("encoder can run at; 128 kbit/s is used")).size(), r.rateLogs)
            << fake->logged.join('\n').toStdString();
        EXPECT_EQ(fake->audioRate, r.audioRate);
        EXPECT_EQ(fake->videoRate, r.videoRate);
        EXPECT_EQ(val(r.id)->value(), r.number);
        destroy();
        // What was used is what is saved.
        EXPECT_EQ(store().value("net/audioUpstream").toLongLong(), r.audioRate);
        EXPECT_EQ(store().value("net/videoUpstream").toLongLong(), r.videoRate);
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

// A stored input whose device is unplugged at start reads "(NO INPUT)" for
// that run, but is saved again unless the performer or the studio chose
// another input meanwhile; with the device back it is the input again.
TEST_F(SettingsTest, AStoredInputSurvivesAStartWithoutItsDevice)
{
    // The second stereo pair's first channel exists only with both pairs.
    const char kWith[] = "Duo:2+2:2:44100:14-4096:default";
    const char kWithout[] = "Duo:2:2:44100:14-4096:default";
    const QString stored = QStringLiteral("Audio Device:  03");
    const QString other = QStringLiteral("Audio Device:  02");

    // Reselect: the device's settings changed and the inputs were selected
    // anew by the process itself, which is nobody's choice. PickStandIn:
    // after that, the performer picks in the menu the very input the process
    // had put in place of the stored one, which is a choice.
    enum Chooser { Nobody, Performer, Studio, Reselect, PickStandIn };
    const struct
    {
        quint64 id;
        const char *key;
        Chooser chooser;
    } rows[] = {
        {P::kMicInput, "audio/micInput", Nobody},        {P::kMicInput, "audio/micInput", Performer},
        {P::kMicInput, "audio/micInput", Studio},        {P::kInstrInput, "audio/instrInput", Nobody},
        {P::kInstrInput, "audio/instrInput", Performer}, {P::kInstrInput, "audio/instrInput", Studio},
        {P::kMicInput, "audio/micInput", Reselect},      {P::kInstrInput, "audio/instrInput", Reselect},
        {P::kMicInput, "audio/micInput", PickStandIn},   {P::kInstrInput, "audio/instrInput", PickStandIn},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.key << " chosen by " << int(r.chooser));
        const bool mic = r.id == P::kMicInput;
        auto name = [&] { return mic ? process->micInputName : process->instrumentInputName; };
        auto bus = [&] { return mic ? process->micInput.data() : process->instrumentInput.data(); };

        start(kWithout);
        ASSERT_FALSE(audioInputs().contains(stored));
        ASSERT_TRUE(audioInputs().contains(other));
        storeKeys({{r.key, stored}});
        make();
        EXPECT_EQ(name(), "(NO INPUT)");
        if (r.chooser == Performer) {
            choose = [&](const QStringList &) { return other; };
            set(r.id, 1);
        } else if (r.chooser == Studio) {
            receive(valueRecord(quint32(r.id), double(audioInputs().indexOf(other))));
            slowTick();
        } else if (r.chooser == Reselect || r.chooser == PickStandIn) {
            process->checkAudioSettings();
            tick();
            EXPECT_EQ(name(), audioInputs().value(0));
        }
        const QString standIn = audioInputs().value(0);
        if (r.chooser == PickStandIn) {
            ASSERT_NE(standIn, stored);
            choose = [&](const QStringList &) { return standIn; };
            set(r.id, 1);
            EXPECT_EQ(name(), standIn);
            EXPECT_EQ(val(r.id)->value(), 0.0);
        }
        if (r.chooser == Performer || r.chooser == Studio) {
            EXPECT_EQ(name(), other);
        }
        destroy();
        const QString saved = store().value(QString::fromLatin1(r.key)).toString();
        const bool chosen = r.chooser == Performer || r.chooser == Studio;
        EXPECT_EQ(saved, chosen ? other : r.chooser == PickStandIn ? standIn : stored);
        rig.reset();

        // The next start, with the device's second pair there again (the
        // stand-in is a name of the device without it: it starts so again).
        start(r.chooser == PickStandIn ? kWithout : kWith);
        storeKeys({{r.key, saved}});
        make();
        EXPECT_EQ(name(), saved);
        EXPECT_NE(bus(), nullptr);
        destroy();
        rig.reset();
    }
}

// Random settings files (seeded, so a failure names its seed) through a start
// and a save: every stored value reads back as a number within 0..1, equal to
// its default where the file held no usable number; each rate is written back
// as stored or as 128. Texts, lists, huge and odd numbers, junk lines and no
// keys.
TEST_F(SettingsTest, RandomSettingsFilesReadBackWithinRangeOrAsDefaults)
{
    const struct
    {
        const char *key;
        double defaultNumber;
    } numbers[] = {
        {"Volume", 0.5},           {"ArtistVolume", 0},        {"InstrumentVolume", 0.5},
        {"KpxiVolume", 0.5},       {"StudioVolume", 0.5},      {"MetronomeVolume", 0},
        {"EqBass", 0.5},           {"EqMid", 0.5},             {"EqMidFreq", 0.5},
        {"EqHigh", 0.5},           {"ReverbAmount", 0},        {"ReverbSize", 0.5},
        {"ReverbDamp", 0.5},       {"ReverbWidth", 1},         {"CompressorThreshold", 0},
        {"CompressorRatio", 0},    {"CompressorAttack", 0.01}, {"CompressorRelease", 0.5},
        {"CompressorOutput", 0.25}, {"Instrument", 0},         {"Kpxi", 0},
    };
    const QStringList odd = {"", "abc", "nan", "-nan", "inf", "-inf", "1e999", "-1e999", "0x10", ".", "1,2",
                             "\"0.5\"", "0.5x", " 0.25 ", "1e-320", "-0", "99999999999999", "@Variant(junk)",
                             "\\x00", "=", "[artist]"};
    std::mt19937 random(20261217);
    std::uniform_int_distribution<int> kind(0, 4);
    std::uniform_real_distribution<double> wide(-1e6, 1e6);
    std::uniform_real_distribution<double> near(-0.5, 1.5);
    std::uniform_int_distribution<int> pick(0, 1 << 30);
    auto text = [&]() -> QString {
        switch (kind(random)) {
        case 0:
            return QString(); // no such key
        case 1:
            return odd.at(pick(random) % odd.size());
        case 2:
            return QString::number(near(random), 'g', 17);
        case 3:
            return QString::number(wide(random), 'g', 17);
        default: {
            QString junk;
            for (int n = pick(random) % 12; n > 0; --n)
                junk += QChar(ushort(32 + pick(random) % 95));
            return junk;
        }
        }
    };
    auto rateText = [&]() -> QString {
        const qint64 rates[] = {64, 96, 128, 192, 256, 320, 384, 512, 768, 0, -128, 1000, 31, 32, 1536, 1537, 2000, 2001};
        return kind(random) < 2 ? QString::number(rates[pick(random) % 18]) : text();
    };

    for (int seed = 0; seed < 100; ++seed) {
        SCOPED_TRACE(testing::Message() << "file " << seed);
        start(); // with a settings folder of its own
        const QString path = store().fileName();
        QByteArray file = "[fuzz]\nseed=" + QByteArray::number(seed) + "\n[net]\n";
        std::map<QString, QString> written;
        auto line = [&](const QString &key, const QString &value) {
            if (value.isNull())
                return;
            written[key] = value;
            file += key.section('/', 1).toUtf8() + '=' + value.toUtf8() + '\n';
        };
        line("net/audioUpstream", rateText());
        line("net/videoUpstream", rateText());
        line("net/userName", text());
        file += "[artist]\n";
        for (const auto &n : numbers)
            line(QStringLiteral("artist/") + QString::fromLatin1(n.key), text());
        if (kind(random) == 0)
            file += "junk line without equals\n[[broken\n";
        file += "[audio]\n";
        line("audio/micInput", text());
        line("audio/instrInput", text());
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        {
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(file);
        }
        ASSERT_EQ(store().value("fuzz/seed").toInt(), seed) << "the file was not read anew";
        // What the store makes of each text (quotes, escapes and commas are
        // its own syntax).
        std::map<QString, QVariant> seen;
        for (const auto &n : numbers) {
            const QString key = QStringLiteral("artist/") + QString::fromLatin1(n.key);
            seen[key] = store().value(key);
        }
        for (const char *key : {"net/audioUpstream", "net/videoUpstream"})
            seen[QString::fromLatin1(key)] = store().value(QString::fromLatin1(key));

        make();
        destroy();

        QSettings back = store();
        for (const auto &n : numbers) {
            const QString key = QStringLiteral("artist/") + QString::fromLatin1(n.key);
            SCOPED_TRACE(key.toStdString() + " stored as \"" + written[key].toStdString() + "\"");
            bool ok = false;
            const double v = back.value(key).toDouble(&ok);
            ASSERT_TRUE(ok);
            EXPECT_TRUE(v >= 0.0 && v <= 1.0) << v;
            bool storedOk = false;
            const double stored = seen[key].toDouble(&storedOk);
            // Instrument and Kpxi exclude each other: a cleared one reads 0,
            // which is also their default.
            if (!storedOk || !std::isfinite(stored)) {
                EXPECT_EQ(v, n.defaultNumber);
            }
        }
        // A rate is written back as stored when it is a whole number within
        // the encoder's limits, else as 128.
        for (const auto &limit :
             {std::make_pair("net/audioUpstream", 1536LL), std::make_pair("net/videoUpstream", 2000LL)}) {
            const char *key = limit.first;
            SCOPED_TRACE(key);
            const qint64 back = store().value(key).toLongLong();
            bool ok = false;
            const qint64 stored = seen[QString::fromLatin1(key)].toLongLong(&ok);
            const bool within = ok && stored >= 32 && stored <= limit.second;
            EXPECT_EQ(back, within ? stored : 128) << seen[QString::fromLatin1(key)].toString().toStdString();
        }
        rig.reset();
    }
}
