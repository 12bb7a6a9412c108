// The performer's audio process and the studio: records in and out,
// connection events and the pending state the timer takes.

#include "audio/RzAbstractAudio.h"
#include "audio/RzAuAudio.h"
#include "tests/app/StudioFixture.h"
#include "tests/common/ScopedState.h"
#include "tests/common/ToneHeard.h"

#include <QTranslator>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <limits>
#include <string>

using P = BivaneArtAudioProcess;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Duo's inputs each play a tone of their own: the first 1000 Hz, the second 2500 Hz.
constexpr double kFirstInputHz = 1000;
constexpr double kInputStepHz = 1500;

class ExchangeTest : public StudioFixture
{
protected:
    // Starts afresh, with nothing a last row stored, on `deviceList` with a
    // tone of its own on each input of "Duo", which runs at 44.1 kHz with the
    // performer's own inputs chosen: neither of them the first, the
    // microphone on the device's second input (`inputs` are the device's
    // inputs: the pair, then each alone).
    void startOnDuoWithOwnInputs(const std::string &deviceList, QStringList *inputs)
    {
        destroy();
        rig.reset();
        store().clear();
        shownBoxes().clear();
        std::vector<pal::VirtualDeviceSpec> devices;
        ASSERT_EQ(pal::VirtualDeviceSpec::parseList(deviceList, devices), 0);
        rig = std::make_unique<WholeCycleRig>(devices);
        rig->host->setInputSines(rig->host->deviceByName("Duo"), kFirstInputHz, kInputStepHz, 0.25);
        rig->start(512);
        make();
        RzAudioSys *system = RzAudioSys::instance();
        RzAbstractAudio *driver = system->driver();
        ASSERT_NE(driver, nullptr);
        ASSERT_EQ(driver->driverName(), "Duo");
        ASSERT_EQ(system->sampleRate(), 44100);
        *inputs = audioInputs();
        ASSERT_GE(inputs->size(), 3);
        ASSERT_NE(process->chooseInput(P::kMicInput, inputs->at(2)), nullptr);
        ASSERT_NE(process->chooseInput(P::kInstrInput, inputs->at(1)), nullptr);
        fake->connected = true;
    }

    // Which of Duo's inputs the send side got in its last block, first
    // channel (0 or 1; -1 when neither stands out), with the levels heard.
    ::rig::ToneHeard inputSent() const
    {
        return ::rig::toneHeard(fake->written[0].data(), size_t(fake->writtenFrames),
                                double(RzAudioSys::instance()->sampleRate()),
                                {kFirstInputHz, kFirstInputHz + kInputStepHz});
    }
};

} // namespace

TEST_F(ExchangeTest, StudioRequestsForMenuValuesWaitForTheTimer)
{
    make();
    fake->audioRate = 384;
    const struct
    {
        double number;
        qint64 expectedRate; // after the next slow pass
    } rows[] = {
        {2.9, 256}, // request 2
        {-0.5, 128}, // request 0
        {-1, 384},   // no request
        {kNaN, 384}, // no request
        {5, 384},    // beyond the table: dropped by the timer
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.number);
        fake->audioRate = 384;
        receive(valueRecord(P::kArtistAudioUpstream, r.number));
        settle();
        EXPECT_EQ(fake->audioRate, 384) << "nothing before the timer";
        EXPECT_EQ(val(P::kArtistAudioUpstream)->value(), 0.0) << "the value itself never changes";
        slowTick();
        EXPECT_EQ(fake->audioRate, r.expectedRate);
    }
    EXPECT_EQ(process->droppedRecords(), 0u);
}

TEST_F(ExchangeTest, StudioValuesAreAppliedOnTheMainThreadAndEchoed)
{
    make();
    fake->connected = true;
    fake->takeSent();
    const struct
    {
        quint32 id;
        double received;
        double applied; // NaN: unchanged
        bool echoed;
        quint64 drops;
    } rows[] = {
        {P::kMetronomeVolume, 0.8, 0.8, true, 0},
        {P::kVolume, kNaN, kNaN, false, 1},
        {P::kVolume, 1000, 1.0, true, 0},
        {P::kVolume, -3, 0.0, true, 0},
        {P::kVolume, std::numeric_limits<double>::infinity(), kNaN, false, 1},
        {99, 0.5, kNaN, false, 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << "id " << r.id << " = " << r.received);
        const quint64 dropsBefore = process->droppedRecords();
        const double before = val(r.id) != nullptr ? val(r.id)->value() : 0.0;
        receive(valueRecord(r.id, r.received));
        // Queued for the main thread: nothing has changed yet.
        if (val(r.id) != nullptr) {
            EXPECT_EQ(val(r.id)->value(), before);
        }
        settle();
        if (val(r.id) != nullptr) {
            EXPECT_EQ(val(r.id)->value(), std::isnan(r.applied) ? before : r.applied);
        }
        const std::vector<StudioPacket> sent = fake->takeSent();
        if (r.echoed) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].type(), 9);
            EXPECT_EQ(sent[0].id(), r.id);
            EXPECT_EQ(sent[0].number(), r.applied);
            EXPECT_EQ(sent[0].flags(), 0);
            EXPECT_TRUE(sent[0].fromMainThread);
        } else {
            EXPECT_TRUE(sent.empty());
        }
        EXPECT_EQ(process->droppedRecords() - dropsBefore, r.drops);
    }
}

TEST_F(ExchangeTest, PacketsThatAreNoWholeValueRecordAreDroppedAndCounted)
{
    make();
    fake->connected = true;
    fake->takeSent();
    QByteArray list(64, '\0');
    list[0] = char(0xA9);
    list[1] = 10;
    list[2] = 64;
    list[8] = char(P::kVolume);
    const QByteArray volume = valueRecord(P::kVolume, 0.9);
    struct Row
    {
        const char *what;
        QByteArray bytes;
        qint64 length;
    } rows[] = {
        {"an option list", list, 64},
        {"71 bytes received", volume, 71},
        {"20 bytes received", volume, 20},
        {"stated length 71", valueRecord(P::kVolume, 0.9, 71), 72},
        {"only a header", volume, 6},
    };
    quint64 drops = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        receive(r.bytes.left(int(r.length)));
        settle();
        slowTick();
        EXPECT_EQ(val(P::kVolume)->value(), 0.5);
        EXPECT_EQ(process->droppedRecords(), ++drops);
    }
    for (const StudioPacket &p : fake->takeSent())
        EXPECT_NE(p.type(), 9) << "no value was echoed";
}

TEST_F(ExchangeTest, ANewConnectionGetsTheListsThenTheValuesFromTheMainThread)
{
    start("Built-In Output:0:2:44100,48000:14-4096:default;Built-In Input:2:0:44100,48000:14-4096:default;"
          "Twin:2+1:2:44100,48000:14-4096");
    make();
    fake->audioRate = 384;
    fake->videoRate = 100; // not in the table: entry 0
    fake->connected = true;
    fake->takeSent();
    onThread([this]() { process->peerConnected(); });
    EXPECT_TRUE(fake->takeSent().empty()) << "nothing is sent from the socket thread";
    // A value changing before the lists are out (a meter, an echo) waits.
    process->sendValue(val(P::kMetronomeVolume), 0);
    EXPECT_TRUE(fake->takeSent().empty()) << "a value record went out before the option lists";
    settle();
    const std::vector<StudioPacket> sent = fake->takeSent();
    ASSERT_EQ(sent.size(), 38u);
    for (const StudioPacket &p : sent)
        EXPECT_TRUE(p.fromMainThread);

    RzAbstractAudio *driver = RzAudioSys::instance()->driver();
    ASSERT_NE(driver, nullptr);
    const QStringList inputs = audioInputs();
    ASSERT_GE(inputs.size(), 3);
    const struct
    {
        quint32 id;
        const char *caption;
        QStringList items;
        int selected;
    } lists[] = {
        {19, "Audio Devices", driver->driverNames(), int(driver->driverNames().indexOf(driver->driverName()))},
        {20, "Mic Input", inputs, int(inputs.indexOf(process->micInputName))},
        {21, "Instr Input", inputs, int(inputs.indexOf(process->instrumentInputName))},
        {23, "Audio Outputs", audioOutputs(), int(audioOutputs().indexOf(rig->mixer->defaultOutputName()))},
        {24, "Audio Upstream", P::upstreamRateNames(true), 4},
        {25, "Video Upstream", P::upstreamRateNames(false), 0},
        {26, "Video Device", process->videoDeviceNames, int(process->videoDeviceIndex)},
        {43, "Channel Mode", {"Stereo", "Mono", "Dual Mono"}, 0},
    };
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(lists[i].caption);
        EXPECT_EQ(sent[size_t(i)].type(), 10);
        EXPECT_EQ(sent[size_t(i)].id(), lists[i].id);
        EXPECT_EQ(sent[size_t(i)].caption(), lists[i].caption);
        EXPECT_EQ(sent[size_t(i)].items(), lists[i].items);
        EXPECT_GE(lists[i].selected, 0);
        EXPECT_EQ(sent[size_t(i)].selected(), lists[i].selected);
    }
    const quint32 ids[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 35, 36, 37};
    for (int i = 0; i < 22; ++i) {
        const StudioPacket &p = sent[size_t(8 + i)];
        EXPECT_EQ(p.type(), 9);
        EXPECT_EQ(p.id(), ids[i]);
        EXPECT_EQ(p.flags(), 0);
        EXPECT_EQ(p.number(), val(ids[i])->value());
        EXPECT_EQ(p.name(), val(ids[i])->name());
    }
    // Then the eight meters where they stand, KpxiMeter and MetronomeMeter
    // without the meter flags.
    const quint16 meterFlags[] = {5, 5, 0, 0, 5, 5, 5, 5};
    for (int i = 0; i < 8; ++i) {
        const StudioPacket &p = sent[size_t(30 + i)];
        EXPECT_EQ(p.type(), 9);
        EXPECT_EQ(p.id(), quint32(27 + i));
        EXPECT_EQ(p.flags(), meterFlags[i]);
        EXPECT_EQ(p.number(), val(quint64(27 + i))->value());
    }

    // Not connected: nothing at all.
    fake->connected = false;
    onThread([this]() { process->peerConnected(); });
    settle();
    set(P::kVolume, 0.7);
    EXPECT_TRUE(fake->takeSent().empty());
}

namespace {

// A translation that changes every text it is asked for.
class MarkingTranslator : public QTranslator
{
public:
    bool isEmpty() const override { return false; }
    QString translate(const char *, const char *sourceText, const char *, int) const override
    {
        return QStringLiteral("~") + QString::fromLatin1(sourceText);
    }
};

} // namespace

TEST_F(ExchangeTest, OptionListCaptionsStayFixedUnderATranslation)
{
    make();
    fake->connected = true;
    MarkingTranslator translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    fake->takeSent();
    process->sendConfigLists();
    QCoreApplication::removeTranslator(&translator);
    const std::vector<StudioPacket> sent = fake->takeSent();
    ASSERT_EQ(sent.size(), 8u);
    const std::map<quint32, const char *> byId = {
        {19, "Audio Devices"}, {20, "Mic Input"},      {21, "Instr Input"},  {23, "Audio Outputs"},
        {24, "Audio Upstream"}, {25, "Video Upstream"}, {26, "Video Device"}, {43, "Channel Mode"}};
    for (const StudioPacket &list : sent) {
        ASSERT_EQ(list.type(), 10);
        const auto caption = byId.find(list.id());
        ASSERT_NE(caption, byId.end()) << "list id " << list.id();
        // The 48-byte caption field: the Latin-1 text, then NULs.
        QByteArray field(48, '\0');
        std::memcpy(field.data(), caption->second, std::strlen(caption->second));
        EXPECT_EQ(list.bytes.mid(16, 48), field) << caption->second;
    }
    // Only the channel modes are the program's translatable texts.
    EXPECT_EQ(sent.back().id(), 43u);
    EXPECT_EQ(sent.back().items(), QStringList({"~Stereo", "~Mono", "~Dual Mono"}));
}

TEST_F(ExchangeTest, DisconnectionSwitchesProcessedSendingOff)
{
    make();
    set(P::kFxToNet, 1);
    process->peerDisconnected();
    EXPECT_EQ(val(P::kFxToNet)->value(), 0.0);
    set(P::kFxToNet, 1);
    onThread([this]() { process->peerDisconnected(); });
    settle();
    EXPECT_EQ(val(P::kFxToNet)->value(), 0.0);
}

TEST_F(ExchangeTest, SampleRateRequestsPendUntilTheTimerAppliesThem)
{
    make();
    RzAudioSys *system = RzAudioSys::instance();
    ASSERT_EQ(system->sampleRate(), 44100);
    onThread([this]() {
        process->requestSampleRate(48000);
        process->requestSampleRate(48000);
    });
    tick();
    EXPECT_EQ(system->sampleRate(), 48000);
    // One request only: nothing more is pending.
    system->setSampleRate(44100);
    tick();
    EXPECT_EQ(system->sampleRate(), 44100);
    // Applied once, the same rate asked for again is a new request.
    process->requestSampleRate(48000);
    tick();
    EXPECT_EQ(system->sampleRate(), 48000);
}

TEST_F(ExchangeTest, RecordsGoOutOnlyWhileConnected)
{
    make();
    fake->takeSent();
    process->sendValue(val(P::kVolume), 0);
    process->sendStringList(19, "x", {"a"}, 0);
    process->sendConfigLists();
    EXPECT_TRUE(fake->takeSent().empty());
    fake->connected = true;
    process->sendStringList(20, "Mic Input", {QString(65470, 'x')}, 0);
    process->sendStringList(20, "Mic Input", {QString(65471, 'x')}, 0);
    const std::vector<StudioPacket> sent = fake->takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes.size(), 65535);
}

// A level that is already steady when the studio connects: the meters never
// change, so only the introduction can tell the studio where they stand.
TEST_F(ExchangeTest, MetersAlreadySteadyAtTheConnectionReachTheStudioAfterTheIntroduction)
{
    // A -12 dBFS tone at the microphone (the first input) from the start.
    rig = std::make_unique<WholeCycleRig>();
    rig->host->setInputSine(rig->host->deviceByName("Built-In Input"), 1000, 0.25);
    rig->start(512);
    make();
    ASSERT_FALSE(process->micInputName.isEmpty());
    // The performer hears the microphone at unity: its meter reads the same
    // before and after the connection adds the send.
    set(P::kArtistVolume, 0.5);
    // One slow pass with the blocks of about 100 ms played before it.
    auto pass = [this]() {
        for (int i = 0; i < 9; ++i)
            rig->host->step(1);
        slowTick();
    };
    for (int i = 0; i < 10; ++i)
        pass();
    const double level = val(P::kArtistMeter)->value();
    ASSERT_NEAR(level, 0.25, 0.01) << "the meter did not settle at the tone's level";
    pass();
    ASSERT_EQ(val(P::kArtistMeter)->value(), level) << "the tone's meter is not steady";

    fake->connected = true;
    fake->takeSent();
    onThread([this]() { process->peerConnected(); });
    settle();
    const std::vector<StudioPacket> sent = fake->takeSent();
    ASSERT_EQ(sent.size(), 38u);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(sent[i].type(), 10) << "packet " << i << " is not one of the option lists";
    for (size_t i = 8; i < 30; ++i) {
        EXPECT_EQ(sent[i].type(), 9) << "packet " << i << " is not one of the 22 value records";
        EXPECT_TRUE(sent[i].id() < 27 || sent[i].id() > 34) << "a meter among the values";
    }
    // Right after the values: each meter where it stands, with its flags;
    // the microphone's at the tone's level.
    const struct
    {
        quint32 id;
        quint16 flags;
    } meters[] = {{P::kArtistMeter, 5},   {P::kInstrumentMeter, 5}, {P::kKpxiMeter, 0},
                  {P::kMetronomeMeter, 0}, {P::kStudioMeter, 5},    {P::kMasterMeter, 5},
                  {P::kGainReduction, 5}, {P::kArtistMeterTimeBuffer, 5}};
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(testing::Message() << "meter " << meters[i].id);
        const StudioPacket &p = sent[30 + i];
        EXPECT_EQ(p.type(), 9);
        EXPECT_EQ(p.id(), meters[i].id);
        EXPECT_EQ(p.flags(), meters[i].flags);
        EXPECT_EQ(p.number(), val(meters[i].id)->value());
        EXPECT_TRUE(p.fromMainThread);
    }
    EXPECT_EQ(sent[30].number(), level);

    // The tone stays: the meter stays where the studio was told.
    pass();
    EXPECT_EQ(val(P::kArtistMeter)->value(), level);
}

// What the send side got while a box was up: the box is modal, so no tick
// of the process runs until it is closed, while the audio goes on.
struct WhileBoxOpen
{
    std::function<void()> run; // steps the audio meanwhile
    int boxes = 0;
    bool micSelected = false;
    bool toneSent = false;
    ::rig::ToneHeard inputSent; // whose tone was sent
};
WhileBoxOpen *g_whileBox = nullptr;

// A device that cannot run at the studio's 96 kHz: one that runs at 44.1 and
// 48 kHz only, and one that offers 96 kHz but does not run at it, refusing
// it when its stream starts (as real backends do) or when it is set. The
// studio's audio reports the mismatch with every block it cannot play. The
// device goes on as it ran: at its rate, with the performer's own inputs,
// whose tone keeps reaching the send side, also while the box that tells
// the performer is up. It is asked once, the performer is told once, and the
// same device is not asked for the same rate again; another device is.
TEST_F(ExchangeTest, ADeviceThatCannotRunAtTheStudiosRateIsAskedOnceAndSaysSoOnce)
{
    const struct
    {
        const char *what;
        const char *duo;
        int opensOnAsking; // device opens on the first ask for 96 kHz
    } rows[] = {
        {"does not offer 96 kHz", "Duo:2:2:44100,48000:14-4096:default", 0},
        {"refuses 96 kHz when it starts", "Duo:2:2:44100,48000,96000:14-4096:default:96000", 1},
        {"refuses 96 kHz when it is set", "Duo:2:2:44100,48000,96000:14-4096:default:96000:setup", 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        QStringList inputs;
        startOnDuoWithOwnInputs(std::string(r.duo) + ";Wide:2:2:44100,48000,96000:14-4096", &inputs);
        if (HasFatalFailure())
            return;
        RzAudioSys *system = RzAudioSys::instance();
        RzAbstractAudio *driver = system->driver();
        rig->host->setAnnounce(true);
        const QString told =
            QStringLiteral("The studio works at 96000 Hz; this audio device cannot run at that rate, so "
                           "the studio's audio cannot be heard.");
        const QString logged = QStringLiteral("the studio works at 96000 Hz");

        WhileBoxOpen whileBox;
        whileBox.run = [&] {
            ++whileBox.boxes;
            whileBox.micSelected = process->micInput.data() != nullptr;
            std::fill(fake->written[0].begin(), fake->written[0].end(), 0.0f);
            const int writes = fake->writeCalls;
            rig->host->step(4);
            whileBox.toneSent = fake->writeCalls > writes &&
                                *std::max_element(fake->written[0].begin(), fake->written[0].end()) > 0.2f;
            whileBox.inputSent = inputSent();
        };
        const ::rig::ScopedValue<WhileBoxOpen *> whileBoxShown(g_whileBox, &whileBox);
        const RzMessageBoxFunction fixtureBoxes = setMessageBoxFunction([](const RzMessageBoxRequest &request) {
            shownBoxes().push_back(request);
            if (g_whileBox != nullptr)
                g_whileBox->run();
            return int(QMessageBox::Ok);
        });

        // The studio's blocks for one second of ticks, with the audio running.
        auto studioAt = [&](double rate) {
            testing::internal::CaptureStderr();
            for (int i = 0; i < 18; ++i) {
                process->requestSampleRate(rate);
                slowTick();
                rig->host->step(2);
            }
            return QString::fromStdString(testing::internal::GetCapturedStderr());
        };
        // Goes on as it ran: at `rate`, with the performer's inputs, whose
        // tone reaches the send side at that rate.
        auto goesOnAt = [&](double rate) {
            EXPECT_EQ(system->sampleRate(), rate);
            EXPECT_EQ(process->micInputName, inputs.at(2));
            EXPECT_EQ(process->instrumentInputName, inputs.at(1));
            EXPECT_NE(process->micInput.data(), nullptr);
            EXPECT_EQ(fake->formatRate, rate);
            const int writes = fake->writeCalls;
            std::fill(fake->written[0].begin(), fake->written[0].end(), 0.0f);
            rig->host->step(1);
            EXPECT_GT(fake->writeCalls, writes);
            EXPECT_GT(*std::max_element(fake->written[0].begin(), fake->written[0].end()), 0.2f);
            const ::rig::ToneHeard heard = inputSent();
            EXPECT_EQ(heard.index, 1) << "not the microphone's input was sent: " << heard.text;
        };

        // Straight from 44.1 kHz to the studio's 96 kHz. A rate that ends
        // where it was changes nothing the studio sees.
        const int formats = fake->formatCalls;
        QString said = studioAt(96000);
        EXPECT_EQ(fake->formatCalls, formats) << "the send side was set to " << fake->formatRate << " Hz";
        EXPECT_EQ(said.count("virtual open: Duo out"), r.opensOnAsking) << said.toStdString();
        goesOnAt(44100);
        ASSERT_EQ(shownBoxes().size(), 1u);
        EXPECT_EQ(shownBoxes()[0].text, told);
        EXPECT_EQ(fake->logged.filter(logged).size(), 1) << fake->logged.join('\n').toStdString();
        EXPECT_EQ(said.count(logged), 1);
        // The device's own word on it, once, in the log and on stderr.
        const QString wouldNot = QStringLiteral("\"Duo\" would not run at 96000 Hz; it runs at 44100 Hz");
        EXPECT_EQ(fake->logged.filter(wouldNot).size(), r.opensOnAsking) << fake->logged.join('\n').toStdString();
        EXPECT_EQ(said.count(wouldNot), r.opensOnAsking) << said.toStdString();
        EXPECT_EQ(said.count("did not start"), 0) << said.toStdString();
        EXPECT_EQ(whileBox.boxes, 1);
        EXPECT_TRUE(whileBox.micSelected) << "no input while the box was up";
        EXPECT_TRUE(whileBox.toneSent) << "the performer's tone stopped while the box was up";
        EXPECT_EQ(whileBox.inputSent.index, 1)
            << "not the microphone's input was sent while the box was up: " << whileBox.inputSent.text;

        // The studio moves to 48 kHz: the device follows with the same
        // inputs; back at 96 kHz it goes on at 48 kHz, and the performer,
        // told already, is not told again.
        said = studioAt(48000);
        EXPECT_EQ(said.count("virtual open: Duo out"), 1) << said.toStdString();
        goesOnAt(48000);
        said = studioAt(96000);
        EXPECT_EQ(said.count("virtual open: Duo out"), r.opensOnAsking) << said.toStdString();
        goesOnAt(48000);
        EXPECT_EQ(shownBoxes().size(), 1u);
        EXPECT_EQ(fake->logged.filter(logged).size(), 1);

        // Another device is asked anew; this one runs at 96 kHz.
        ASSERT_TRUE(system->selectDriver(driver->driverNames().indexOf("Wide")));
        ASSERT_EQ(driver->driverName(), "Wide");
        said = studioAt(96000);
        EXPECT_EQ(said.count("virtual open: Wide out"), 1) << said.toStdString();
        EXPECT_EQ(system->sampleRate(), 96000);
        EXPECT_EQ(shownBoxes().size(), 1u);

        setMessageBoxFunction(fixtureBoxes);
    }
}

// The studio's rate is asked while another program holds the device: it
// opens at no rate. That is no refusal of the rate: nobody is told the device
// cannot run at it, and the watch reopens it at the studio's latest rate. It
// comes back while a box holds the ticks: the performer's own inputs are
// chosen as it is rebuilt, and their tone reaches the send side before the
// box is closed.
TEST_F(ExchangeTest, ADeviceThatOpensAtNoRateComesBackAtTheStudiosRateWithTheInputsWhileABoxIsUp)
{
    const struct
    {
        const char *what;
        std::vector<double> asked; // the studio's rates, in turn, while the device is away
    } rows[] = {
        {"the studio at 48 kHz", {48000}},
        {"the studio at 48 kHz, then back at 44.1 kHz", {48000, 44100}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        QStringList inputs;
        startOnDuoWithOwnInputs("Duo:2:2:44100,48000:14-4096:default", &inputs);
        if (HasFatalFailure())
            return;
        RzAudioSys *system = RzAudioSys::instance();
        auto *driver = dynamic_cast<RzAuAudio *>(system->driver());
        ASSERT_NE(driver, nullptr);

        rig->host->injectFailure(pal::VirtualHost::Call::Start);
        testing::internal::CaptureStderr();
        for (double rate : r.asked) {
            for (int i = 0; i < 6; ++i) {
                process->requestSampleRate(rate);
                slowTick();
            }
        }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(driver->isDeviceLost());
        EXPECT_NE(said.find("did not start"), std::string::npos) << said;
        EXPECT_TRUE(shownBoxes().empty()) << shownBoxes().front().text.toStdString();
        EXPECT_TRUE(fake->logged.filter(QStringLiteral("cannot run")).isEmpty())
            << fake->logged.join('\n').toStdString();

        // Connected to the studio, the device stays away for three more
        // attempts: the studio sees nothing of them, and the performer's
        // inputs stay as they were.
        fake->connected = true;
        for (int i = 0; i < 3; ++i)
            slowTick();
        fake->takeSent();
        const int rebuilds = fake->formatCalls;
        for (int attempt = 0; attempt < 3; ++attempt) {
            clock.advance(RzAuAudio::kReopenIntervalMs);
            driver->checkDevice();
            slowTick();
        }
        EXPECT_TRUE(driver->isDeviceLost());
        int lists = 0;
        for (const StudioPacket &packet : fake->takeSent())
            lists += packet.type() == 10 ? 1 : 0;
        EXPECT_EQ(lists, 0) << "option lists sent while the device stayed away";
        EXPECT_EQ(fake->formatCalls, rebuilds);
        EXPECT_EQ(process->micInputName, inputs.at(2));
        EXPECT_EQ(process->instrumentInputName, inputs.at(1));
        EXPECT_EQ(fake->logged.filter(QStringLiteral("did not start")).size(), 1)
            << fake->logged.join('\n').toStdString();

        // A box holds the ticks; the device comes back meanwhile.
        WhileBoxOpen whileBox;
        whileBox.run = [&] {
            ++whileBox.boxes;
            rig->host->clearFailures();
            clock.advance(RzAuAudio::kReopenIntervalMs);
            driver->checkDevice();
            whileBox.micSelected = process->micInputName == inputs.at(2) && process->micInput.data() != nullptr
                                   && process->instrumentInputName == inputs.at(1);
            std::fill(fake->written[0].begin(), fake->written[0].end(), 0.0f);
            const int writes = fake->writeCalls;
            rig->host->step(4);
            whileBox.toneSent = fake->writeCalls > writes
                                && *std::max_element(fake->written[0].begin(), fake->written[0].end()) > 0.2f;
            whileBox.inputSent = inputSent();
        };
        const ::rig::ScopedValue<WhileBoxOpen *> whileBoxShown(g_whileBox, &whileBox);
        setMessageBoxFunction([](const RzMessageBoxRequest &request) {
            shownBoxes().push_back(request);
            if (g_whileBox != nullptr)
                g_whileBox->run();
            return int(QMessageBox::Ok);
        });
        process->showMessage(QStringLiteral("A word for the performer."));
        slowTick();
        ASSERT_EQ(whileBox.boxes, 1);
        EXPECT_FALSE(driver->isDeviceLost());
        EXPECT_EQ(system->sampleRate(), r.asked.back()) << "the device came back at another rate";
        EXPECT_TRUE(whileBox.micSelected) << "the performer's inputs waited for the box";
        EXPECT_TRUE(whileBox.toneSent) << "the performer's tone did not reach the send side while the box was up";
        EXPECT_EQ(whileBox.inputSent.index, 1)
            << "not the microphone's input was sent while the box was up: " << whileBox.inputSent.text;

        // And it goes on at that rate with the performer's inputs; the studio
        // at that rate asks for nothing more.
        process->requestSampleRate(r.asked.back());
        slowTick();
        EXPECT_EQ(system->sampleRate(), r.asked.back());
        EXPECT_EQ(process->micInputName, inputs.at(2));
        EXPECT_EQ(process->instrumentInputName, inputs.at(1));
        const int writes = fake->writeCalls;
        rig->host->step(1);
        EXPECT_GT(fake->writeCalls, writes);
        EXPECT_EQ(inputSent().index, 1) << "not the microphone's input was sent: " << inputSent().text;
        EXPECT_EQ(shownBoxes().size(), 1u);
        // The loss and the return, each once in the program's log.
        EXPECT_EQ(fake->logged.filter(QStringLiteral("did not start")).size(), 1)
            << fake->logged.join('\n').toStdString();
        EXPECT_EQ(fake->logged.filter(QStringLiteral("is back; the graph runs again")).size(), 1)
            << fake->logged.join('\n').toStdString();
    }
}
