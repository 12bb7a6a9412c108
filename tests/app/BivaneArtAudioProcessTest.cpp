/*
 * Drives the performer's audio process on manual virtual devices with a fake receive side and
 * compares its values, wiring, buffers and sound with what is expected. The base fixture builds
 * the rig, but a test creates the process itself through make(), so the rig or the driver can be
 * changed first; derived fixtures add a neutral instrument, a driver with latencies or one that
 * resizes itself. A cycle is run either on the process alone or through the rig's host with the
 * whole graph. For the mix, a plain model recomputes sends, monitor and peaks from the blocks the
 * sources still hold after the cycle, so it must be evaluated before the next one.
 */
#include "app/BivaneArtAudioProcess.h"
#include "app/SourceProcess.h"
#include "audio/RzAuAudio.h"
#include "audio/RzAudioBus.h"
#include "audio/RzAudioChannel.h"
#include "audio/RzAudioDevice.h"
#include "audio/RzFreeverb.h"
#include "audio/RzMetronome.h"
#include "audio/RzMultiEq.h"
#include "audio/RzSimpleCompressor.h"
#include "audio/dsp/RzBiquadEq.h"
#include "foundation/QGuiValue.h"
#include "tests/app/PerformerFakes.h"
#include "tests/audio/AllocationCounter.h"
#include "tests/audio/WholeCycleRig.h"
#include "tests/common/FakeClock.h"
#include "tests/common/ScopedState.h"

#include <QCoreApplication>
#include <QTimerEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

using P = BivaneArtAudioProcess;

namespace {

// The process on the manual virtual devices (512 frames), with a scripted
// receive side.
class PerformerProcessTest : public ::testing::Test
{
protected:
    // The receive side factory has to be in place before the process is constructed, because
    // make() expects the fake to exist as soon as the constructor returns.
    void SetUp() override
    {
        // The fake is owned by whoever receives the unique_ptr; the fixture keeps only a bare
        // pointer for scripting it and reading its counters, so it must not be used once the
        // process has been released. The former factory is kept so that TearDown can put it back.
        m_previousFactory = setReceiveSideFactory([this](IRzMediaPacketReceiver *) {
            auto side = std::make_unique<FakeReceiveSide>();
            fake = side.get();
            return std::unique_ptr<IRzReceiveSide>(std::move(side));
        });
        rig = std::make_unique<WholeCycleRig>();
        rig->start(512);
        ASSERT_TRUE(rig->system->isDriverOpen());
        ASSERT_EQ(rig->system->bufferSize(), 512);
    }

    void TearDown() override
    {
        // The process goes before the rig, since it is connected to the rig's mixer and uses its
        // devices. A test that releases the process itself must set the pointer to null, as the
        // shared bus test does, or it would be released twice.
        if (process != nullptr)
            process->release();
        process = nullptr;
        rig.reset();
        setReceiveSideFactory(m_previousFactory);
    }

    // Not part of SetUp, so that a test can first exchange the rig, as the one without a transport
    // does. The assertion leaves only this helper, not the calling test.
    void make()
    {
        process = new BivaneArtAudioProcess;
        ASSERT_NE(fake, nullptr);
    }

    // One cycle of the process alone, as the output channel would pull it.
    void cycle()
    {
        // The system's cycle moves on first, then the process is called directly. Neither the
        // output channel nor the host takes part, and the transport's position stays where it was.
        rig->system->nextCycle();
        process->process();
    }

    // The built-in input's first bus (its 1 kHz sine) as the microphone.
    void useFirstInputAsMic()
    {
        // A failed assertion in here returns only from this helper, which is why callers wrap it
        // in ASSERT_NO_FATAL_FAILURE; otherwise they would go on without a microphone.
        const QStringList inputs = rig->devices->inputBusNames(1, {});
        ASSERT_FALSE(inputs.isEmpty());
        auto *bus = dynamic_cast<RzAudioBus *>(rig->devices->openInputBus(1, inputs.first()));
        ASSERT_NE(bus, nullptr);
        process->micInput = bus;
    }

    // Gives null for an unassigned id such as 40. The setter below does not check for that, so it
    // may only be used with ids that exist.
    QGuiValue *val(quint64 id) const { return process->getValueById(id); }
    void set(quint64 id, double v) { val(id)->setValue(v); }
    float monitor(int channel, int frame) const { return process->channel(channel)[frame]; }

    // The virtual video backend, for this test alone.
    ::rig::ScopedEnv videoBackend{"RZ_VIDEO_BACKEND", "virtual"};
    std::unique_ptr<WholeCycleRig> rig;
    BivaneArtAudioProcess *process = nullptr;
    FakeReceiveSide *fake = nullptr;

private:
    RzReceiveSideFactory m_previousFactory;
};

// The order of the rows is part of what is tested and is not the order of the ids: MetronomeVolume
// (5) stands before StudioVolume (4), and ChannelMode (43) between 23 and 24. A new value needs
// its row at the place where it is created.
struct ValueRow
{
    quint64 id;
    const char *name;
    double defaultValue;
};

// The named values as the studio and the settings know them, in creation order.
const ValueRow kExpectedValues[] = {
    {0, "Volume", 0.5},
    {1, "ArtistVolume", 0},
    {2, "InstrumentVolume", 0.5},
    {3, "KpxiVolume", 0.5},
    {5, "MetronomeVolume", 0},
    {4, "StudioVolume", 0.5},
    {6, "EqBass", 0.5},
    {7, "EqMid", 0.5},
    {8, "EqMidFreq", 0.5},
    {9, "EqHigh", 0.5},
    {10, "ReverbAmount", 0},
    {11, "ReverbSize", 0.5},
    {12, "ReverbDamp", 0.5},
    {13, "ReverbWidth", 1},
    {14, "Threshold", 0},
    {15, "Ratio", 0},
    {16, "Attack", 0.01},
    {17, "Release", 0.5},
    {18, "Out", 0.25},
    {19, "AudioDevice", 0},
    {20, "MicInput", 0},
    {21, "InstrInput", 0},
    {22, "KpxiMenu", 0},
    {23, "AudioOutputs", 0},
    {43, "ChannelMode", 0},
    {24, "ArtistAudioUpstream", 0},
    {25, "ArtistVideoUpstream", 0},
    {26, "ArtistVideoDevice", 0},
    {35, "Instrument", 0},
    {36, "Kpxi", 0},
    {37, "FxToNet", 0},
    {38, "HideView", 0},
    {39, "ConfigView", 0},
    {27, "ArtistMeter", 0},
    {28, "InstrumentMeter", 0},
    {29, "KpxiMeter", 0},
    {30, "MetronomeMeter", 0},
    {31, "StudioMeter", 0},
    {32, "MasterMeter", 0},
    {33, "GainReduction", 0},
    {34, "ArtistMeterTimeBuffer", 0},
};

TEST_F(PerformerProcessTest, TheFortyOneNamedValuesInOrder)
{
    make();
    const QList<QGuiValue *> values = process->values();
    // Checked with an assertion before the loop, because the loop indexes the expected rows by the
    // size of this list. Ids 0 to 39 and 43 make 41 values.
    ASSERT_EQ(values.size(), 41);
    for (int i = 0; i < values.size(); ++i) {
        const ValueRow &row = kExpectedValues[i];
        SCOPED_TRACE(row.name);
        const QGuiValue *v = values.at(i);
        EXPECT_EQ(v->id(), row.id);
        EXPECT_EQ(v->name(), QString::fromLatin1(row.name));
        EXPECT_EQ(v->title(), v->name());
        EXPECT_EQ(v->value(), row.defaultValue);
        EXPECT_EQ(v->defaultValue(), row.defaultValue);
        EXPECT_TRUE(v->isEnabled());
        EXPECT_TRUE(v->isPersistent());
        // The eight menu values show their current choice from the first
        // display update on; the others have no text.
        const bool menu = QList<quint64>{19, 20, 21, 23, 24, 25, 26, 43}.contains(row.id);
        if (!menu) {
            EXPECT_TRUE(v->text().isEmpty());
        }
        // The look-up by name must give the very same object as the list, not merely one with
        // equal contents.
        EXPECT_EQ(process->getValue(v->name()), v);
    }
    // The ids between 39 and 43 are gaps, and a look-up there answers null instead of a
    // neighbouring value.
    for (quint64 unassigned : {40, 41, 42})
        EXPECT_EQ(process->getValueById(unassigned), nullptr);
}

TEST_F(PerformerProcessTest, ConstructionBuildsTheChainAndOwnsItsParts)
{
    make();
    EXPECT_EQ(process->className(), QByteArray("BivaneArtAudioProcess"));
    EXPECT_STREQ(process->metaObject()->className(), "BivaneArtAudioProcess");
    EXPECT_EQ(process->busType(), uint32_t(kBusTypeStereo));
    EXPECT_EQ(process->sourceProcess()->ownerProcess, process);
    EXPECT_EQ(process->sourceProcess()->busType(), uint32_t(kBusTypeStereo));
    EXPECT_FALSE(process->videoDeviceNames.isEmpty());
    EXPECT_EQ(process->videoDeviceNames.value(0), QStringLiteral("<no video>"));
    // Construction resets the receive side exactly once, without video, which agrees with "<no
    // video>" being the first device name.
    EXPECT_EQ(fake->resetCalls, 1);
    EXPECT_FALSE(fake->resetWithVideo);
    EXPECT_TRUE(fake->followRecord);
    ASSERT_NE(process->metronome(), nullptr);
    EXPECT_EQ(process->metronome()->getValue("Active")->value(), 1.0);
    EXPECT_NE(process->timerId(), 0);

    RzAudioChannel *out = rig->mixer->defaultOutputChannel();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->sourcesOfPort(0), QList<RzAudioProcess *>{process});
    // Each stage has the one before it as its only source on port 0, so the signal runs from the
    // source process through compressor and equaliser to the reverb. The output channel in turn
    // pulls only the process itself.
    EXPECT_EQ(process->compressor()->sourcesOfPort(0), QList<RzAudioProcess *>{process->sourceProcess()});
    EXPECT_EQ(process->eq()->sourcesOfPort(0), QList<RzAudioProcess *>{process->compressor()});
    EXPECT_EQ(process->reverb()->sourcesOfPort(0), QList<RzAudioProcess *>{process->eq()});
    // The caller owns the filter that createEq() returns, hence the unique_ptr around it.
    std::unique_ptr<RzBaseEq> filter(process->createEq());
    EXPECT_NE(dynamic_cast<RzBiquadEq *>(filter.get()), nullptr);
}

TEST_F(PerformerProcessTest, EqualiserLayoutAfterConstruction)
{
    make();
    RzMultiEq *eq = process->eq();
    ASSERT_EQ(eq->bandCount(), 3);
    // The ids run in groups of four per band: 0 to 3, 4 to 7 and 8 to 11. Id 5 is the second value
    // of the middle band and already follows EqMidFreq's default: 0.5 * 0.25 + 0.0125 = 0.1375.
    const struct
    {
        quint64 id;
        double expected;
    } rows[] = {{0, 0.5}, {1, 0.004}, {2, 0.5}, {3, 2.0},    {4, 0.5},  {5, 0.1375},
                {6, 0.4}, {7, 2.0},   {8, 0.5}, {9, 0.3},    {10, 0.5}, {11, 2.0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.id);
        ASSERT_NE(eq->getValueById(row.id), nullptr);
        EXPECT_NEAR(eq->getValueById(row.id)->value(), row.expected, 1e-12);
    }
}

TEST_F(PerformerProcessTest, EachEffectValueDrivesItsParameter)
{
    make();
    RzMultiEq *eq = process->eq();
    RzFreeverb *reverb = process->reverb();
    RzSimpleCompressor *comp = process->compressor();
    // EqMidFreq covers only part of its target's range: 0 gives 0.0125, 0.5 gives 0.1375 and 1
    // gives 0.2625.
    for (double v : {0.0, 0.5, 1.0}) {
        set(P::kEqMidFreq, v);
        EXPECT_NEAR(eq->getValueById(5)->value(), v * 0.25 + 0.0125, 1e-12) << v;
    }
    EXPECT_NEAR(eq->getValueById(5)->value(), 0.2625, 1e-12);

    // All of these pass their value on unchanged except EqMidFreq, where 0.7 becomes 0.7 * 0.25 +
    // 0.0125 = 0.1875. The targets are looked up while the table is built, so a missing one shows
    // up as null in the loop.
    const struct
    {
        quint64 id;
        QGuiValue *target;
        double expectedFor07;
    } rows[] = {
        {P::kEqBass, eq->getValueById(0), 0.7},
        {P::kEqMid, eq->getValueById(4), 0.7},
        {P::kEqMidFreq, eq->getValueById(5), 0.7 * 0.25 + 0.0125},
        {P::kEqHigh, eq->getValueById(8), 0.7},
        {P::kReverbAmount, reverb->getValue("WetDry"), 0.7},
        {P::kReverbSize, reverb->getValue("ReverbTime"), 0.7},
        {P::kReverbDamp, reverb->getValue("Damp"), 0.7},
        {P::kReverbWidth, reverb->getValue("Width"), 0.7},
        {P::kThreshold, comp->getValueById(0), 0.7},
        {P::kRatio, comp->getValueById(1), 0.7},
        {P::kAttack, comp->getValueById(2), 0.7},
        {P::kRelease, comp->getValueById(3), 0.7},
        {P::kOut, comp->getValueById(4), 0.7},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.id);
        ASSERT_NE(row.target, nullptr);
        set(row.id, 0.7);
        EXPECT_NEAR(row.target->value(), row.expectedFor07, 1e-12);
    }
}

// A stereo instrument at unity through the default chain.
class NeutralChainTest : public PerformerProcessTest
{
protected:
    // No microphone is set, and InstrumentVolume and Volume keep their defaults of 0.5, which is a
    // gain of 1. The monitor should therefore equal the instrument's own block.
    void SetUp() override
    {
        PerformerProcessTest::SetUp();
        make();
        // The two channels differ in level and frequency, so that swapped or merged channels
        // cannot pass for the original signal.
        instrument = std::make_unique<SineSource>(kBusTypeStereo, std::vector<float>{0.4f, 0.3f},
                                                  std::vector<double>{0.031, 0.077});
        process->instrumentInput = instrument.get();
        set(P::kInstrument, 1.0);
        rig->transport->stop(); // no talkback, but nothing else either
    }
    void TearDown() override
    {
        // The instrument is taken off the process first and destroyed last, so the process never
        // holds a pointer to a source that is gone.
        process->instrumentInput = nullptr;
        PerformerProcessTest::TearDown();
        instrument.reset();
    }

    // The largest difference over both channels of one block. It reads the block the instrument
    // holds now, so it belongs directly after the cycle that produced it.
    double deviationFromInput() const
    {
        double worst = 0;
        for (int c = 0; c < 2; ++c)
            for (int f = 0; f < 512; ++f)
                worst = std::max(worst, double(std::fabs(monitor(c, f) - instrument->channel(c)[f])));
        return worst;
    }

    std::unique_ptr<SineSource> instrument;
};

TEST_F(NeutralChainTest, EffectsAreForcedToTheirValuesAndPassTheSignalUnchanged)
{
    // The expected threshold is read from a fresh compressor set to 0 rather than written down as
    // a number, so this test does not depend on how the setting is scaled. Slope and output gain
    // of exactly 1 mean that the compressor leaves the level alone.
    const RzCompressorCore &core = process->compressor()->core();
    RzSimpleCompressor reference;
    reference.getValueById(0)->setValue(0.0);
    EXPECT_EQ(core.threshold(), reference.core().threshold());
    EXPECT_EQ(core.slope(), 1.0);
    EXPECT_EQ(core.outGain(), 1.0);

    // Several blocks in a row, because a filter or reverb that is not quite neutral may show only
    // once its state has built up.
    for (int i = 0; i < 8; ++i) {
        cycle();
        EXPECT_LT(deviationFromInput(), 1e-6) << "block " << i;
    }
    EXPECT_EQ(process->compressor()->gainReduction(), 0.0);

    // Some reverb, then none again: back at unity.
    set(P::kReverbAmount, 0.3);
    for (int i = 0; i < 4; ++i)
        cycle();
    EXPECT_GT(deviationFromInput(), 1e-3);
    set(P::kReverbAmount, 0.0);
    // One cycle has to be enough: with the amount back at 0, nothing of the reverb's tail may
    // still be heard in the monitor.
    cycle();
    EXPECT_LT(deviationFromInput(), 1e-6);
}

TEST_F(PerformerProcessTest, PrepareBuffersAllocatesOnlyForANewLayout)
{
    make();
    ASSERT_EQ(process->blockSize(), 512);
    ASSERT_EQ(process->bufferChannels(), 2);
    EXPECT_NE(process->sendBuffer(1), nullptr);
    // A stereo process has send arrays 0 and 1; an index past the last channel answers null.
    EXPECT_EQ(process->sendBuffer(2), nullptr);
    const double rate = rig->system->sampleRate();
    // Both counters are compared as differences from here, since construction has already prepared
    // the arrays and announced the format.
    const int64_t allocations = process->bufferAllocations();
    int formats = fake->formatCalls;
    EXPECT_EQ(fake->formatFrames, 512);
    EXPECT_EQ(fake->formatRate, rate);

    // Unchanged: nothing.
    process->prepareBuffers();
    cycle();
    EXPECT_EQ(process->bufferAllocations(), allocations);
    EXPECT_EQ(fake->formatCalls, formats);

    // 512 -> 256 frames, as the audio system reports it.
    rig->system->suspend();
    // The size is changed while the system is suspended. The one cycle after resuming must then
    // show exactly one new allocation and one format call.
    ASSERT_TRUE(rig->system->driver()->selectBufferSizeByName("256"));
    rig->system->resume();
    ASSERT_EQ(rig->system->bufferSize(), 256);
    cycle();
    EXPECT_EQ(process->bufferAllocations(), allocations + 1);
    EXPECT_EQ(fake->formatCalls, formats + 1);
    EXPECT_EQ(fake->formatFrames, 256);
    EXPECT_EQ(fake->formatRate, rate);
    EXPECT_EQ(process->blockSize(), 256);
    formats = fake->formatCalls;

    // A new rate alone: one call, no reallocation, equaliser values kept.
    const double newRate = rate == 48000.0 ? 44100.0 : 48000.0;
    // Whichever of the two rates is not in use, so that the change is real whatever rate the rig
    // started with.
    ASSERT_TRUE(rig->system->setSampleRate(newRate));
    cycle();
    // Still the count reached after the 256-frame change: the arrays depend on frames and
    // channels, not on the rate, while the receive side does have to hear of the new rate.
    EXPECT_EQ(process->bufferAllocations(), allocations + 1);
    EXPECT_EQ(fake->formatCalls, formats + 1);
    EXPECT_EQ(fake->formatFrames, 256);
    EXPECT_EQ(fake->formatRate, newRate);
    EXPECT_EQ(process->currentSampleRate(), newRate);
    EXPECT_NEAR(process->eq()->getValueById(5)->value(), 0.1375, 1e-12);
}

TEST_F(PerformerProcessTest, NeverMoreThanSixteenSendAndReturnArrays)
{
    make();
    fake->connected = true;
    process->setBusType(kBusType24);
    ASSERT_EQ(process->channelCount(), 24);
    // With 24 channels the arrays stop at 16, so indices 0 to 15 are valid for both send and
    // return.
    process->prepareBuffers();
    EXPECT_EQ(process->bufferChannels(), 16);
    for (int c = 0; c < 16; ++c) {
        EXPECT_NE(process->sendBuffer(c), nullptr) << c;
        EXPECT_NE(process->returnBuffer(c), nullptr) << c;
    }
    const int64_t allocations = process->bufferAllocations();
    // The fake now announces more channels than there are arrays. Reading and writing must both be
    // held to 16, or they would run past the last array.
    fake->reportChannels = 20;
    cycle();
    cycle();
    EXPECT_EQ(process->bufferAllocations(), allocations); // 24 channels still fit the 16 arrays
    EXPECT_EQ(fake->lastReadChannels, 16);
    EXPECT_EQ(fake->writtenChannels, 16);

    // Back to stereo: a studio return announcing 20 channels mixes as two.
    process->setBusType(kBusTypeStereo);
    process->prepareBuffers();
    EXPECT_EQ(process->bufferChannels(), 2);
    cycle();
    EXPECT_EQ(fake->lastReadChannels, 2);
    // The fake's return is a sine of level 0.25, moved on by 7 frames per channel. Frame 10 of
    // channel 1 is thus 0.25 * sin(0.05 * 17), about 0.188, and both StudioVolume and Volume are
    // at unity.
    EXPECT_NEAR(monitor(1, 10), 0.25f * std::sin(0.05 * (10 + 7)), 1e-6);
    EXPECT_GT(process->studioPeak.load(), 0.0f);
}

TEST_F(PerformerProcessTest, PanelLookUps)
{
    make();
    // The look-up goes by the volume's exact name, case included: "volume" finds nothing, nor does
    // the meter's own name "MasterMeter". The requested count does not matter, as asking for 7
    // still gives one meter.
    const struct
    {
        const char *name;
        qint32 count;
        qint64 meter; // -1: none
    } meters[] = {{"Volume", 1, P::kMasterMeter},
                  {"Volume", 7, P::kMasterMeter},
                  {"ArtistVolume", 2, P::kArtistMeter},
                  {"InstrumentVolume", 1, P::kInstrumentMeter},
                  {"KpxiVolume", 1, P::kKpxiMeter},
                  {"MetronomeVolume", 1, P::kMetronomeMeter},
                  {"StudioVolume", 1, P::kStudioMeter},
                  {"GainReduction", 1, P::kGainReduction},
                  {"volume", 1, -1},
                  {"MasterMeter", 1, -1},
                  {"", 1, -1}};
    for (const auto &m : meters) {
        SCOPED_TRACE(m.name);
        const QList<QGuiValue *> got = process->getMeterValues(QString::fromLatin1(m.name), m.count);
        if (m.meter < 0)
            EXPECT_TRUE(got.isEmpty());
        else
            EXPECT_EQ(got, QList<QGuiValue *>{val(quint64(m.meter))});
    }

    // Just the two lower-case names look at a value, and anything above zero counts as on, even
    // 0.01. Other names, the empty one and "Instrument" included, give true.
    const struct
    {
        const char *condition;
        double instrument;
        double kpxi;
        bool expected;
    } conditions[] = {{"instrument", 0.0, 0.0, false}, {"instrument", 0.01, 0.0, true},
                      {"kpxi", 0.0, 0.0, false},       {"kpxi", 0.0, 0.5, true},
                      {"", 0.0, 0.0, true},            {"any", 0.0, 0.0, true},
                      {"Instrument", 0.0, 0.0, true}};
    for (const auto &c : conditions) {
        SCOPED_TRACE(c.condition);
        set(P::kInstrument, c.instrument);
        set(P::kKpxi, c.kpxi);
        EXPECT_EQ(process->checkCondition(QString::fromLatin1(c.condition)), c.expected);
    }
}

// The buses of the old device node go; the inputs are chosen anew on the
// device's own buses in the same call, with no tick in between.
TEST_F(PerformerProcessTest, CheckAudioSettingsChoosesTheInputsAnewInTheSameCall)
{
    make();
    SineSource mic(kBusTypeMono, {0.5f}, {0.1});
    process->micInput = &mic;
    process->instrumentInput = &mic;
    process->micInputName = QStringLiteral("Built-In Input: 1");
    process->checkAudioSettings();
    const QStringList inputs = rig->devices->inputBusNames(1, {});
    ASSERT_FALSE(inputs.isEmpty());
    EXPECT_EQ(process->micInputName, inputs.first());
    EXPECT_EQ(process->instrumentInputName, inputs.first());
    // Both inputs began on a source of this test, so a pointer to something else proves that they
    // were chosen anew and not simply left. It also means that nothing has to be unhooked before
    // mic goes out of scope.
    EXPECT_NE(process->micInput.data(), &mic);
    EXPECT_NE(process->micInput.data(), nullptr);
    EXPECT_NE(process->instrumentInput.data(), nullptr);
}

TEST_F(PerformerProcessTest, WithoutTransportThereIsNoMetronomeAndNoSound)
{
    // The first rig is destroyed before the second is made. Assigning directly would construct the
    // new one while the old one still existed.
    rig.reset();
    rig = std::make_unique<WholeCycleRig>();
    rig->start(512, false);
    ASSERT_EQ(RzTransport::instance(), nullptr);
    make();
    EXPECT_EQ(process->metronome(), nullptr);
    // The values exist even without a metronome, so their list keeps its layout and a look-up by
    // id does not turn null.
    EXPECT_NE(val(P::kMetronomeVolume), nullptr);
    EXPECT_NE(val(P::kMetronomeMeter), nullptr);

    SineSource mic(kBusTypeMono, {0.5f}, {0.1});
    process->micInput = &mic;
    set(P::kArtistVolume, 0.5);
    fake->connected = true;
    cycle();
    // Without a transport the cycle stops before it touches anything: the source is not pulled and
    // the receive side is neither read nor written, although it is connected and the microphone
    // has a volume.
    EXPECT_EQ(mic.passes, 0);
    EXPECT_EQ(fake->writeCalls, 0);
    EXPECT_EQ(fake->readCalls, 0);
    for (int f = 0; f < 512; ++f)
        ASSERT_EQ(monitor(0, f), 0.0f);
    process->micInput = nullptr;
}

TEST_F(PerformerProcessTest, DestructionClosesASharedInputBusOnce)
{
    make();
    const QStringList inputs = rig->devices->inputBusNames(1, {});
    ASSERT_FALSE(inputs.isEmpty());
    RzBus *bus = rig->devices->openInputBus(1, inputs.first());
    auto *audioBus = dynamic_cast<RzAudioBus *>(bus);
    ASSERT_NE(audioBus, nullptr);
    auto *device = dynamic_cast<RzAudioDevice *>(audioBus->ownerDevice());
    ASSERT_NE(device, nullptr);
    // Counted after the bus was opened, so closing it must bring the number down by exactly one.
    // Closing once per input would be wrong here, because microphone and instrument are the same
    // bus.
    const int open = device->inputBuses().size();
    process->micInput = audioBus;
    process->instrumentInput = audioBus;
    process->release();
    process = nullptr;
    EXPECT_EQ(device->inputBuses().size(), open - 1);
    EXPECT_EQ(rig->mixer->defaultOutputChannel()->sourceCount(0), 0);
}

TEST_F(PerformerProcessTest, UpdateMeterJumpsUpAndFallsBack)
{
    make();
    // A meter falls by 0.2 per update and stops at 0, but jumps up to a higher peak: 0.5 with peak
    // 0.1 gives 0.3, and with peak 0.8 gives 0.8. A peak of 2.5 is not taken over, so the meter
    // falls to 0.3 as if it had been low.
    const struct
    {
        double meter;
        float peak;
        double expected;
    } rows[] = {{0.5, 0.1f, 0.3}, {0.5, 0.8f, 0.8}, {0.5, 2.5f, 0.3}, {0.1, 0.0f, 0.0}, {0.0, 0.0f, 0.0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.peak);
        set(P::kArtistMeter, row.meter);
        process->artistPeak = row.peak;
        process->updateMeter(P::kArtistMeter, process->artistPeak);
        EXPECT_NEAR(val(P::kArtistMeter)->value(), row.expected, 1e-6);
        // The update also consumes the peak, so that the next one sees only what was played in
        // between.
        EXPECT_EQ(process->artistPeak.load(), 0.0f);
    }
}

// ---------------------------------------------------------------------------
// The audio cycle against a plain model of the mix, over every combination of
// channel mode, source layouts, Instrument, transport, FxToNet and connection.

struct Block
{
    // Starts out silent, which the mixing helpers rely on since they add to what is there. The
    // length is fixed at the rig's 512 frames.
    std::array<std::vector<float>, 2> ch{std::vector<float>(512, 0.0f), std::vector<float>(512, 0.0f)};
};

struct Expectation
{
    Block monitor, send;
    float artistPeak = 0, instrumentPeak = 0, studioPeak = 0, masterPeak = 0;
    bool micPulled = false, instrumentPulled = false, written = false, read = false;
};

// Adds the source, scaled by gain, and raises peak to the largest scaled sample. A source with one
// channel adds to channel 0 only.
void mixInto(Block &target, const RzAudioProcess &src, float gain, float &peak)
{
    const int64_t count = src.channelCount();
    for (int c = 0; c < 2; ++c) {
        for (int f = 0; f < 512; ++f) {
            if (c < count) {
                const float s = src.channel(c)[f] * gain;
                target.ch[size_t(c)][size_t(f)] += s;
                peak = std::max(peak, std::fabs(s));
            } else {
                // A channel the source lacks is overwritten, not added to: for a mono source,
                // channel 1 becomes a copy of the finished channel 0, including what earlier
                // sources left there. Channel 0 must therefore be done first, and the order in
                // which sources are mixed matters.
                target.ch[size_t(c)][size_t(f)] = target.ch[size_t(c - count)][size_t(f)];
            }
        }
    }
}

// The send is dry, so no volume is applied. In Stereo the channels stay apart; in Mono they are
// all summed into channel 0; in DualMono kind 1, the microphone, goes to channel 1 and kind 2, the
// instrument, to channel 0.
void sendInto(Block &send, const RzAudioProcess &src, int64_t mode, int kind, float &peak)
{
    const int64_t count = src.channelCount();
    if (mode == P::Stereo) {
        mixInto(send, src, 1.0f, peak);
        return;
    }
    const int target = mode == P::Mono ? 0 : (kind < 2 ? kind : 0);
    for (int64_t c = 0; c < count; ++c) {
        for (int f = 0; f < 512; ++f) {
            const float s = src.channel(c)[f];
            send.ch[size_t(target)][size_t(f)] += s;
            // The peak is that of single channels, not of their sum: a stereo source with levels
            // 0.5 and 0.2 summed to mono still gives at most 0.5.
            peak = std::max(peak, std::fabs(s));
        }
    }
    if (mode == P::Mono)
        send.ch[1] = send.ch[0];
}

struct CycleCase
{
    int64_t mode;
    // Both layouts are also the index into the test's arrays of sources, where entry 0 is a null
    // pointer.
    int micLayout; // 0 none, 1 mono, 2 stereo
    int instrumentLayout;
    bool instrumentOn, playing, fxToNet, connected;
    float artistVolume, volume;
};

std::ostream &operator<<(std::ostream &out, const CycleCase &k)
{
    return out << "mode " << k.mode << " mic " << k.micLayout << " instrument " << k.instrumentLayout
               << " on " << k.instrumentOn << " playing " << k.playing << " fx " << k.fxToNet << " connected "
               << k.connected << " artist " << k.artistVolume << " volume " << k.volume;
}

std::vector<CycleCase> everyCombination()
{
    std::vector<CycleCase> cases;
    const float artistVolumes[] = {0.0f, 0.5f, 0.3f};
    for (int64_t mode : {P::Stereo, P::Mono, P::DualMono})
        for (int mic : {0, 1, 2})
            for (int instrument : {0, 1, 2})
                for (int flags = 0; flags < 16; ++flags) {
                    // The volumes follow from the running number instead of multiplying the cases.
                    // Case 7, for instance, gets artist volume 0.5 (7 % 3 = 1) and volume 0 (7 % 4
                    // = 3). The total stays at 3 modes * 3 * 3 layouts * 16 flag patterns = 432.
                    const size_t n = cases.size();
                    cases.push_back({mode, mic, instrument, (flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0,
                                     (flags & 8) != 0, artistVolumes[n % 3], n % 4 == 3 ? 0.0f : 0.5f});
                }
    return cases;
}

// What one cycle must give, from the sources' blocks of that cycle, with the
// effects at their neutral defaults, InstrumentVolume and StudioVolume at
// unity, the metronome silent and the fake's return (0.25 sine) delivered.
Expectation model(const CycleCase &k, const RzAudioProcess *mic, const RzAudioProcess *instr)
{
    Expectation e;
    // A volume setting of 0.5 is unity, so the gain is twice the setting: 0.3 gives 0.6.
    const float a = k.artistVolume * 2.0f;
    const float i = 1.0f;
    // With FxToNet on, the finished mix is sent instead, so these two passes leave the send arrays
    // alone.
    const bool toSend = !k.fxToNet && k.connected;
    const bool second = k.instrumentOn && instr != nullptr;
    // The microphone takes this way through the effects when no instrument is active, or in
    // DualMono, where both have a send channel of their own.
    if (mic != nullptr && (!second || k.mode == P::DualMono)) {
        e.micPulled = true;
        if (toSend)
            sendInto(e.send, *mic, k.mode, 1, e.artistPeak);
        if (a != 0.0f)
            mixInto(e.monitor, *mic, a, e.artistPeak);
    }
    if (second) {
        e.instrumentPulled = true;
        if (toSend)
            sendInto(e.send, *instr, k.mode, 2, e.instrumentPeak);
        mixInto(e.monitor, *instr, i, e.instrumentPeak);
    }
    // Talkback: dry, after the effects, always into the send arrays.
    if (mic != nullptr && second && k.mode != P::DualMono && !k.playing) {
        // Reached only when the branch at the top was not, as their conditions exclude each other,
        // so the microphone is pulled at most once per cycle.
        e.micPulled = true;
        sendInto(e.send, *mic, k.mode, 1, e.artistPeak);
        if (a != 0.0f)
            mixInto(e.monitor, *mic, a, e.artistPeak);
    }
    if (k.connected) {
        e.read = true;
        for (int c = 0; c < 2; ++c)
            for (int f = 0; f < 512; ++f) {
                const float s = 0.25f * float(std::sin(0.05 * double(f + c * 7)));
                e.monitor.ch[size_t(c)][size_t(f)] += s;
                e.studioPeak = std::max(e.studioPeak, std::fabs(s));
            }
    }
    for (auto &ch : e.monitor.ch)
        for (float &s : ch) {
            // The master volume comes last and so covers the studio's return too. The master peak
            // is taken after it, whereas the studio peak above does not depend on it.
            s *= k.volume * 2.0f;
            e.masterPeak = std::max(e.masterPeak, std::fabs(s));
        }
    e.written = k.connected;
    return e;
}

double largestDifference(const Block &expected, const float *const *actual)
{
    double worst = 0;
    for (int c = 0; c < 2; ++c)
        for (int f = 0; f < 512; ++f)
            worst = std::max(worst, double(std::fabs(actual[c][f] - expected.ch[size_t(c)][size_t(f)])));
    return worst;
}

TEST_F(PerformerProcessTest, CycleMatchesTheMixModelInEveryCombination)
{
    make();
    // Levels and frequencies differ between sources and between channels, so that a mix-up of
    // either shows in the comparison.
    SineSource monoMic(kBusTypeMono, {0.5f}, {0.045});
    SineSource stereoMic(kBusTypeStereo, {0.5f, 0.2f}, {0.045, 0.11});
    SineSource monoInstrument(kBusTypeMono, {0.3f}, {0.021});
    SineSource stereoInstrument(kBusTypeStereo, {0.3f, 0.2f}, {0.021, 0.063});
    SineSource *mics[] = {nullptr, &monoMic, &stereoMic};
    SineSource *instruments[] = {nullptr, &monoInstrument, &stereoInstrument};

    const std::vector<CycleCase> cases = everyCombination();
    ASSERT_EQ(cases.size(), 432u);
    for (const CycleCase &k : cases) {
        SCOPED_TRACE(testing::Message() << k);
        SineSource *mic = mics[k.micLayout];
        SineSource *instr = instruments[k.instrumentLayout];
        process->channelMode = k.mode;
        process->micInput = mic;
        process->instrumentInput = instr;
        set(P::kInstrument, k.instrumentOn ? 1.0 : 0.0);
        set(P::kFxToNet, k.fxToNet ? 1.0 : 0.0);
        set(P::kArtistVolume, k.artistVolume);
        set(P::kVolume, k.volume);
        if (k.playing)
            rig->transport->start(0.0);
        else
            rig->transport->stop();
        ASSERT_EQ(rig->transport->isPlaying(), k.playing);
        fake->connected = k.connected;
        // The peaks keep their maximum until somebody resets them; without this a loud case would
        // hide the peaks of the quieter ones after it.
        for (auto *peak : {&process->artistPeak, &process->instrumentPeak, &process->studioPeak, &process->masterPeak})
            peak->store(0.0f);
        const int micPasses = mic ? mic->passes : 0;
        const int instrumentPasses = instr ? instr->passes : 0;
        const int writes = fake->writeCalls;
        const int reads = fake->readCalls;
        const qint64 position = rig->transport->positionSamples();

        cycle();

        // Evaluated after the cycle on purpose: the model reads the blocks the sources produced in
        // that cycle. Calling it earlier would compare with the block before.
        const Expectation e = model(k, mic, instr);
        EXPECT_EQ(mic ? mic->passes - micPasses : 0, e.micPulled ? 1 : 0);
        EXPECT_EQ(instr ? instr->passes - instrumentPasses : 0, e.instrumentPulled ? 1 : 0);
        EXPECT_EQ(fake->readCalls - reads, e.read ? 1 : 0);
        ASSERT_EQ(fake->writeCalls - writes, e.written ? 1 : 0);
        EXPECT_LT(largestDifference(e.monitor, process->channels()), 1e-5);
        const float *send[] = {process->sendBuffer(0), process->sendBuffer(1)};
        // Exactly equal, because the dry send is made of the same unscaled additions in the same
        // order. The monitor has passed the effects and gets a tolerance instead.
        EXPECT_EQ(largestDifference(e.send, send), 0.0);
        EXPECT_NEAR(process->artistPeak.load(), e.artistPeak, 1e-6);
        EXPECT_NEAR(process->instrumentPeak.load(), e.instrumentPeak, 1e-6);
        EXPECT_NEAR(process->studioPeak.load(), e.studioPeak, 1e-6);
        EXPECT_NEAR(process->masterPeak.load(), e.masterPeak, 1e-5);
        if (e.read) {
            EXPECT_EQ(fake->lastReadPosition, position);
            EXPECT_EQ(fake->lastReadChannels, 2);
        }
        if (e.written) {
            EXPECT_EQ(fake->writtenChannels, 2);
            EXPECT_EQ(fake->writtenFrames, 512);
            EXPECT_EQ(fake->writtenPlaying, -1);
            // Both latencies of the virtual driver are 0, so the dry send's
            // position equals the plain one here.
            EXPECT_EQ(fake->writtenPosition, position);
            // What arrives at the receive side depends on FxToNet: the finished monitor mix when
            // it is on, the dry send arrays when it is off.
            const float *written[] = {fake->written[0].data(), fake->written[1].data()};
            if (k.fxToNet)
                EXPECT_LT(largestDifference(e.monitor, written), 1e-5);
            else
                EXPECT_EQ(largestDifference(e.send, written), 0.0);
        }
    }
    // The sources live on this function's stack and are gone before TearDown releases the process,
    // so they are unhooked here.
    process->micInput = nullptr;
    process->instrumentInput = nullptr;
}

// A platform driver that reports the device latencies.
class LatentDriver : public RzAuAudio
{
public:
    explicit LatentDriver(RzAudioSys *system) : RzAuAudio(system, system) {}
    int32_t inputLatency() const override { return 64; }
    int32_t outputLatency() const override { return 128; }
};

class LatencyTest : public PerformerProcessTest
{
protected:
    void SetUp() override
    {
        // Set before the base SetUp, which is where the rig creates the audio system and with it
        // the driver. It is cleared only after the base TearDown has removed the rig.
        RzAudioSys::setDriverFactory([](RzAudioSys *system) -> RzAbstractAudio * { return new LatentDriver(system); });
        PerformerProcessTest::SetUp();
    }
    void TearDown() override
    {
        PerformerProcessTest::TearDown();
        RzAudioSys::setDriverFactory(nullptr);
    }
};

TEST_F(LatencyTest, TheDrySendIsStampedBeforeBothLatenciesTheProcessedOneIsNot)
{
    make();
    fake->connected = true;
    for (int i = 0; i < 4; ++i) // the transport moves on
        rig->host->step(1);
    const qint64 position = rig->transport->positionSamples();
    ASSERT_GT(position, 0);
    cycle();
    // The dry send is stamped 64 + 128 = 192 frames before the transport's position, while the
    // studio's return is still read at the position itself.
    EXPECT_EQ(fake->writtenPosition, position - 64 - 128);
    EXPECT_EQ(fake->lastReadPosition, position);
    set(P::kFxToNet, 1.0);
    cycle();
    // Comparable with the same position as before, since cycle() does not move the transport.
    EXPECT_EQ(fake->writtenPosition, position);
}

// A platform driver that changes its block size by itself and tells nobody,
// as a driver may do between two callbacks.
std::atomic<int64_t> g_driverBlock{0};

// Reports the size in g_driverBlock, or its real one while that is 0. The variable is atomic
// because the test writes it on the main thread and the audio thread reads it.
class SelfResizingDriver : public RzAuAudio
{
public:
    explicit SelfResizingDriver(RzAudioSys *system) : RzAuAudio(system, system) {}
    int64_t bufferSize() const override // audio thread
    {
        const int64_t block = g_driverBlock.load();
        return block > 0 ? block : RzAuAudio::bufferSize();
    }
};

class SelfResizingTest : public PerformerProcessTest
{
protected:
    void SetUp() override
    {
        // Back to the real size before the rig opens the driver, so that a size left by an earlier
        // test cannot leak in.
        g_driverBlock = 0;
        RzAudioSys::setDriverFactory(
            [](RzAudioSys *system) -> RzAbstractAudio * { return new SelfResizingDriver(system); });
        PerformerProcessTest::SetUp();
    }
    void TearDown() override
    {
        PerformerProcessTest::TearDown();
        RzAudioSys::setDriverFactory(nullptr);
        g_driverBlock = 0;
    }

    // Runs blocks of the devices on a thread of their own, as the platform
    // does; answers the heap allocations made there.
    int64_t runAudioThread(int blocks)
    {
        // Stays at -1 if the thread never gets to its result, which no check for 0 would accept.
        int64_t allocations = -1;
        std::thread audio([&] {
            // Taken inside the thread, as the counter is read per thread; what starting the thread
            // costs on the main side is left out. The join makes the result safe to read
            // afterwards.
            const int64_t before = threadAllocations();
            for (int i = 0; i < blocks; ++i)
                rig->host->step(1);
            allocations = threadAllocations() - before;
        });
        audio.join();
        return allocations;
    }

    void tick()
    {
        // Sends the process its own timer event directly, so the timer's work runs on the calling
        // thread before sendEvent returns and no event loop is needed.
        QTimerEvent event(process->timerId());
        QCoreApplication::sendEvent(process, &event);
    }

    // The timer's slow pass hands every peak to its meter and zeroes it once
    // 100 ms have gone by. The clock stands still here, so only the first tick
    // runs it, however slowly the blocks between the ticks are computed.
    FakeClock clock;
};

// The block size changes under the cycle: the audio thread makes no arrays
// and tells nobody of a new format; its blocks are silent and counted until
// the main thread's timer has prepared the arrays, and then they play.
TEST_F(SelfResizingTest, ABlockSizeChangedByTheDriverAloneAllocatesNothingOnTheAudioThread)
{
    make();
    ASSERT_NO_FATAL_FAILURE(useFirstInputAsMic());
    set(P::kArtistVolume, 0.5);
    fake->connected = true;
    runAudioThread(64);
    ASSERT_EQ(process->silentBlocks(), 0);
    ASSERT_GT(process->masterPeak.load(), 0.05f);
    const int64_t allocations = process->bufferAllocations();
    const int formats = fake->formatCalls;
    const int writes = fake->writeCalls;

    g_driverBlock = 256;
    // Cleared so that the next check speaks for the 32 unprepared blocks alone and not for the
    // sound before them.
    process->masterPeak = 0.0f;
    const int64_t whileUnprepared = runAudioThread(32);
    // One count per block. The number is a running total, which is why it must still be 32 after
    // the next 32 blocks have played.
    EXPECT_EQ(process->silentBlocks(), 32);
    EXPECT_EQ(process->masterPeak.load(), 0.0f);
    EXPECT_EQ(fake->writeCalls, writes);
    EXPECT_EQ(process->bufferAllocations(), allocations);
    EXPECT_EQ(fake->formatCalls, formats);

    tick();
    EXPECT_EQ(process->bufferAllocations(), allocations + 1);
    EXPECT_EQ(process->blockSize(), 256);
    EXPECT_EQ(fake->formatCalls, formats + 1);
    EXPECT_EQ(fake->formatFrames, 256);
    // The new format has to be announced from the main thread, where the tick ran, and not from
    // the thread that runs the cycle.
    EXPECT_EQ(fake->formatThread, std::this_thread::get_id());

    const int64_t afterwards = runAudioThread(32);
    tick(); // frees the 512-frame arrays the cycle handed back
    EXPECT_EQ(process->silentBlocks(), 32);
    EXPECT_GT(process->masterPeak.load(), 0.05f);
    EXPECT_EQ(fake->writeCalls, writes + 32);
    EXPECT_EQ(fake->writtenFrames, 256);
    if (allocationCountingWorks()) {
        EXPECT_EQ(whileUnprepared, 0);
        EXPECT_EQ(afterwards, 0);
    }
    process->micInput = nullptr;
}

TEST_F(PerformerProcessTest, AShortStudioBlockAddsNothing)
{
    make();
    fake->connected = true;
    // One frame short of the block. The return is read once but then dropped as a whole, so not
    // even the 511 delivered frames are heard.
    fake->deliverFrames = 511;
    cycle();
    EXPECT_EQ(fake->readCalls, 1);
    EXPECT_EQ(process->studioPeak.load(), 0.0f);
    for (int f = 0; f < 512; ++f)
        ASSERT_EQ(monitor(0, f), 0.0f);

    fake->deliverFrames = -1;
    set(P::kStudioVolume, 0.25);
    cycle();
    // StudioVolume 0.25 is a gain of 0.5, so the return's sine of level 0.25 peaks at 0.125. The
    // tolerance is for the sampled sine not hitting its crest exactly.
    EXPECT_NEAR(process->studioPeak.load(), 0.125f, 1e-3);
}

// The whole graph on the manual virtual devices: the built-in input's 1 kHz
// sine as the microphone.
TEST_F(PerformerProcessTest, DrySendCarriesTheMicrophoneWhileTheMonitorIsSilent)
{
    make();
    ASSERT_NO_FATAL_FAILURE(useFirstInputAsMic());
    fake->connected = true;
    // ArtistVolume keeps its default of 0 and the return is silent, so anything heard in the
    // monitor would be microphone signal that leaked in.
    fake->returnLevel = 0.0f;
    for (int i = 0; i < 8; ++i)
        rig->host->step(1);
    ASSERT_GE(fake->writeCalls, 4);
    float sent = 0;
    for (int c = 0; c < 2; ++c)
        for (int f = 0; f < 512; ++f)
            sent = std::max(sent, std::fabs(fake->written[size_t(c)][size_t(f)]));
    EXPECT_NEAR(sent, 0.1f, 0.005f); // the input's level, at unity
    for (int f = 0; f < 512; ++f)
        EXPECT_NEAR(fake->written[1][size_t(f)], fake->written[0][size_t(f)], 1e-9);
    for (int c = 0; c < 2; ++c)
        for (int f = 0; f < 512; ++f)
            ASSERT_EQ(monitor(c, f), 0.0f);
    EXPECT_NEAR(process->artistPeak.load(), 0.1f, 0.005f);
    process->micInput = nullptr;
}

TEST_F(PerformerProcessTest, MetronomeIsPulledOnlyWithAVolume)
{
    make();
    RzMetronome *metronome = process->metronome();
    ASSERT_NE(metronome, nullptr);
    for (int i = 0; i < 100; ++i)
        rig->host->step(1);
    // A negative cycle number means that the metronome has not been pulled at all, which is
    // stronger than its peak being 0.
    EXPECT_LT(metronome->lastCycle(), 0);
    EXPECT_EQ(process->metronomePeak.load(), 0.0f);
    set(P::kMetronomeVolume, 0.5);
    for (int i = 0; i < 100; ++i) // about a second: two beats at least
        rig->host->step(1);
    EXPECT_GE(metronome->lastCycle(), 0);
    EXPECT_GT(process->metronomePeak.load(), 0.1f);
    EXPECT_LE(process->metronomePeak.load(), 1.0f);
}

// No heap allocation on the audio thread over 10,000 cycles with microphone,
// instrument, playing metronome, a studio return and the dry send, while the
// main thread changes effect values.
TEST_F(PerformerProcessTest, TheCycleNeverTouchesTheHeap)
{
    // Without the counter the result would be 0 whatever happened, so the test is skipped rather
    // than passed.
    if (!allocationCountingWorks())
        GTEST_SKIP() << "allocation counting is off in this build";
    make();
    ASSERT_NO_FATAL_FAILURE(useFirstInputAsMic());
    SineSource instrument(kBusTypeStereo, {0.3f, 0.2f}, {0.021, 0.063});
    process->instrumentInput = &instrument;
    set(P::kInstrument, 1.0);
    set(P::kArtistVolume, 0.5);
    set(P::kMetronomeVolume, 0.5);
    process->channelMode = P::DualMono; // the microphone before the effects
    fake->connected = true;

    const quint64 changing[] = {P::kEqBass, P::kEqMidFreq, P::kReverbAmount, P::kReverbSize,
                                P::kThreshold, P::kRatio, P::kVolume, P::kStudioVolume};
    std::atomic<bool> done{false};
    int64_t allocations = -1;
    std::thread audio([&] {
        // These blocks are left out of the count, so that only the settled cycle is measured and
        // not what the first blocks may need.
        for (int i = 0; i < 256; ++i)
            rig->host->step(1);
        const int64_t before = threadAllocations();
        for (int i = 0; i < 10000; ++i)
            rig->host->step(1);
        allocations = threadAllocations() - before;
        done.store(true);
    });
    // Changes values for as long as the audio thread runs. The eight ids and the seven levels from
    // 0.25 to 0.55 go round at different lengths, so an id meets a different level each time it
    // comes up.
    for (int i = 0; !done.load(); ++i)
        set(changing[i % 8], 0.25 + 0.05 * double(i % 7));
    // Only after the join may the main thread read the count, the fake's counters and the source's
    // passes, which the audio thread was writing.
    audio.join();
    EXPECT_EQ(allocations, 0);
    // Guards against a count of 0 that came from an idle cycle: with the 256 blocks before the
    // measurement, well over 10,000 writes and passes are due.
    EXPECT_GT(fake->writeCalls, 10000);
    EXPECT_GT(instrument.passes, 10000);
    EXPECT_GT(process->metronomePeak.load(), 0.0f);
    process->micInput = nullptr;
    process->instrumentInput = nullptr;
}

} // namespace
