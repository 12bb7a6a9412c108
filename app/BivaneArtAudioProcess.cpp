/*
 * Turns the performer's live inputs into one mixed block per audio cycle and trades audio with the
 * studio, while the main thread prepares what the cycle needs. In process() the dry inputs are
 * summed into the process's own block, the effect chain pulls that block and its result replaces
 * it, later sources are added on top, and the master volume comes last. The send and return arrays
 * come from prepareBuffers() on the main thread; buffersForBlock() picks them up on the audio
 * thread, and a block without fitting arrays is played as silence. Peaks travel the other way,
 * raised by the mixing routines and taken by updateMeter(). Effects and values must exist before
 * the settings are loaded, the effect parameters forced and the chain connected.
 */
#include "app/BivaneArtAudioProcess.h"

#include "app/SourceProcess.h"
#include "audio/RzAbstractAudio.h"
#include "audio/RzAudioBuffer.h"
#include "audio/RzAudioChannel.h"
#include "audio/RzAudioMixer.h"
#include "audio/RzAudioSys.h"
#include "audio/RzFreeverb.h"
#include "audio/RzMediaDevices.h"
#include "audio/RzMetronome.h"
#include "audio/RzMultiEq.h"
#include "audio/RzSimpleCompressor.h"
#include "audio/RzTransport.h"
#include "audio/dsp/RzBiquadEq.h"
#include "foundation/QGuiValue.h"
#include "media/RzCamera.h"

#include <QTimerEvent>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// One row per named value. The id is the key for every later look-up here, and number() answers 0
// for an id that no value has, so a new value needs a row as well as its enum entry.
struct ValueSpec
{
    quint64 id;
    const char *name;
    double defaultValue;
};

// In the order of creation (MetronomeVolume before StudioVolume).
const ValueSpec kValueTable[] = {
    {BivaneArtAudioProcess::kVolume, "Volume", 0.5},
    {BivaneArtAudioProcess::kArtistVolume, "ArtistVolume", 0.0},
    {BivaneArtAudioProcess::kInstrumentVolume, "InstrumentVolume", 0.5},
    {BivaneArtAudioProcess::kKpxiVolume, "KpxiVolume", 0.5},
    {BivaneArtAudioProcess::kMetronomeVolume, "MetronomeVolume", 0.0},
    {BivaneArtAudioProcess::kStudioVolume, "StudioVolume", 0.5},
    {BivaneArtAudioProcess::kEqBass, "EqBass", 0.5},
    {BivaneArtAudioProcess::kEqMid, "EqMid", 0.5},
    {BivaneArtAudioProcess::kEqMidFreq, "EqMidFreq", 0.5},
    {BivaneArtAudioProcess::kEqHigh, "EqHigh", 0.5},
    {BivaneArtAudioProcess::kReverbAmount, "ReverbAmount", 0.0},
    {BivaneArtAudioProcess::kReverbSize, "ReverbSize", 0.5},
    {BivaneArtAudioProcess::kReverbDamp, "ReverbDamp", 0.5},
    {BivaneArtAudioProcess::kReverbWidth, "ReverbWidth", 1.0},
    {BivaneArtAudioProcess::kThreshold, "Threshold", 0.0},
    {BivaneArtAudioProcess::kRatio, "Ratio", 0.0},
    {BivaneArtAudioProcess::kAttack, "Attack", 0.01},
    {BivaneArtAudioProcess::kRelease, "Release", 0.5},
    {BivaneArtAudioProcess::kOut, "Out", 0.25},
    {BivaneArtAudioProcess::kAudioDevice, "AudioDevice", 0.0},
    {BivaneArtAudioProcess::kMicInput, "MicInput", 0.0},
    {BivaneArtAudioProcess::kInstrInput, "InstrInput", 0.0},
    {BivaneArtAudioProcess::kKpxiMenu, "KpxiMenu", 0.0},
    {BivaneArtAudioProcess::kAudioOutputs, "AudioOutputs", 0.0},
    {BivaneArtAudioProcess::kChannelMode, "ChannelMode", 0.0},
    {BivaneArtAudioProcess::kArtistAudioUpstream, "ArtistAudioUpstream", 0.0},
    {BivaneArtAudioProcess::kArtistVideoUpstream, "ArtistVideoUpstream", 0.0},
    {BivaneArtAudioProcess::kArtistVideoDevice, "ArtistVideoDevice", 0.0},
    {BivaneArtAudioProcess::kInstrument, "Instrument", 0.0},
    {BivaneArtAudioProcess::kKpxi, "Kpxi", 0.0},
    {BivaneArtAudioProcess::kFxToNet, "FxToNet", 0.0},
    {BivaneArtAudioProcess::kHideView, "HideView", 0.0},
    {BivaneArtAudioProcess::kConfigView, "ConfigView", 0.0},
    {BivaneArtAudioProcess::kArtistMeter, "ArtistMeter", 0.0},
    {BivaneArtAudioProcess::kInstrumentMeter, "InstrumentMeter", 0.0},
    {BivaneArtAudioProcess::kKpxiMeter, "KpxiMeter", 0.0},
    {BivaneArtAudioProcess::kMetronomeMeter, "MetronomeMeter", 0.0},
    {BivaneArtAudioProcess::kStudioMeter, "StudioMeter", 0.0},
    {BivaneArtAudioProcess::kMasterMeter, "MasterMeter", 0.0},
    {BivaneArtAudioProcess::kGainReduction, "GainReduction", 0.0},
    {BivaneArtAudioProcess::kArtistMeterTimeBuffer, "ArtistMeterTimeBuffer", 0.0},
};

// Equaliser value ids: band n (1 to 3) has Gain, Freq, Q and Type at 4(n-1)..4(n-1)+3.
constexpr quint64 kEqGain1 = 0;
constexpr quint64 kEqFreq1 = 1;
constexpr quint64 kEqQ1 = 2;
constexpr quint64 kEqGain2 = 4;
constexpr quint64 kEqFreq2 = 5;
constexpr quint64 kEqQ2 = 6;
constexpr quint64 kEqGain3 = 8;
constexpr quint64 kEqFreq3 = 9;
constexpr quint64 kEqQ3 = 10;

// Milliseconds between ticks, about 18 ticks a second. The timer is a coarse one, so intervals may
// drift by some five percent and nothing may rely on exact spacing.
constexpr int kTimerMs = 56;

// Maps the mid-frequency value to a narrow part of the equaliser's own frequency parameter: 0
// gives 0.0125, 0.5 gives 0.1375 and 1 gives 0.2625. Both paths to the equaliser use it, so they
// always agree.
double midFrequency(double v)
{
    return v * 0.25 + 0.0125;
}

// A null target is skipped, so an effect that lacks a parameter does no harm to the rest of the
// mapping. Forcing is for the case where the number may be equal already but must still reach the
// effect.
void setEffectValue(QGuiValue *target, double v, bool force)
{
    if (target == nullptr)
        return;
    if (force)
        target->forceValue(v);
    else
        target->setValue(v);
}

// The largest absolute sample of the block, with the peak so far. The timer
// may take the peak between the read and the write: the write then only
// lands on what it left.
void raisePeak(std::atomic<float> &peak, float blockPeak) // audio thread
{
    // A failed exchange reloads current, so the loop compares again with what is there now. With
    // 0.2 stored and a block peak of 0.3, a timer reset to 0 in between makes the first exchange
    // fail and the second one store 0.3. A block peak no larger than the stored one writes
    // nothing.
    float current = peak.load(std::memory_order_relaxed);
    while (blockPeak > current &&
           !peak.compare_exchange_weak(current, blockPeak, std::memory_order_relaxed)) {
    }
}

} // namespace

BivaneArtAudioProcess::BivaneArtAudioProcess() : RzAudioValueContainer(nullptr, nullptr)
{
    setClassName("BivaneArtAudioProcess");
    setBusType(kBusTypeStereo);

    m_sourceProcess = new SourceProcess;
    m_sourceProcess->ownerProcess = this;
    m_sourceProcess->setBusType(busType());

    // The channel is made here because connectChain() looks it up at the end of construction and
    // gives up silently when there is none.
    if (RzAudioMixer *mixer = RzAudioMixer::instance())
        mixer->createDefaultStereoOutput();

    m_camera = new RzCamera(this);
    videoDeviceNames = m_camera->inputBusNames();

    m_syncSocket = createReceiveSide(this);
    if (m_syncSocket) {
        // Code that finds this flag true uses m_syncSocket without testing the pointer. The flag
        // may therefore be true only while the socket exists, which is why the destructor clears
        // it before the socket goes.
        m_hasMediaSocket = m_syncSocket->hasMediaSocket();
        m_syncSocket->resetAllBuffers(true, false);
        if (m_syncSocket->hasAudioTimeBuffer())
            m_syncSocket->setFollowRecord(true);
    }

    // Without a transport there is no metronome, and process() returns before its mixing stage.
    if (RzTransport *transport = RzTransport::instance()) {
        transport->setResetRecordOnStop(false);
        m_metronome = new RzMetronome(transport);
        if (QGuiValue *active = m_metronome->getValue(QStringLiteral("Active")))
            active->setValue(1.0);
    }

    m_compressor = new RzSimpleCompressor;
    m_eq = new RzMultiEq(this, 3, nullptr);
    const struct
    {
        quint64 id;
        double v;
    } bandSetup[] = {{kEqFreq1, 0.004}, {kEqQ1, 0.5}, {kEqFreq2, 0.05}, {kEqQ2, 0.4}, {kEqFreq3, 0.3}, {kEqQ3, 0.5}};
    // These are the band settings that no named value drives, with one exception: the second
    // band's frequency is replaced by the EqMidFreq value when the effect values are applied
    // further down.
    for (const auto &b : bandSetup)
        setEffectValue(m_eq->getValueById(b.id), b.v, false);
    m_reverb = new RzFreeverb;

    createValues();

    // Noted before the settings are loaded, so that a later rebuild of this same device is
    // recognised as such in checkAudioSettings() and not taken for a switch to another one.
    m_inputsDevice = runningDevice();
    loadSettings();
    prepareBuffers();
    updateDisplays();
    // A value notifies only when its number changes: make every effect
    // parameter equal to its value now, whatever the effects started with.
    forceEffectValues();

    // All links of the chain exist by now and hold their final parameters. The timer comes last;
    // its events arrive only once the event loop runs, so no tick can meet a half-built object.
    connectChain();
    m_timerId = startTimer(kTimerMs, Qt::CoarseTimer);
}

BivaneArtAudioProcess::~BivaneArtAudioProcess()
{
    teardown();
    if (m_timerId != 0) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
    if (m_camera != nullptr) {
        m_camera->release();
        // From here on currentFrame() answers null instead of reaching for the released camera.
        m_camera = nullptr;
    }
    saveSettings();
    m_hasMediaSocket = false;
    m_syncSocket.reset();

    RzAudioMixer *mixer = RzAudioMixer::instance();
    if (RzAudioChannel *out = mixer != nullptr ? mixer->defaultOutputChannel() : nullptr)
        out->disconnectAllSources(-1);
    // Every link is cut before the first effect is destroyed, so no effect is left connected to a
    // source that is already gone.
    for (RzAudioProcess *effect : {static_cast<RzAudioProcess *>(m_compressor), static_cast<RzAudioProcess *>(m_eq),
                                   static_cast<RzAudioProcess *>(m_reverb)})
        effect->disconnectAllSources(-1);

    if (m_metronome != nullptr)
        RzObject::destroy(m_metronome);
    RzObject::destroy(m_compressor);
    RzObject::destroy(m_eq);
    RzObject::destroy(m_reverb);
    RzObject::destroy(m_sourceProcess);
    m_metronome = nullptr;
    m_compressor = nullptr;
    m_eq = nullptr;
    m_reverb = nullptr;
    m_sourceProcess = nullptr;

    if (RzMediaDevices *devices = RzMediaDevices::instance()) {
        // The pointers are copied out and the members cleared before the buses are closed. Both
        // inputs may share one bus; the comparison below then skips the microphone's close, and
        // the bus is closed once, as the instrument's.
        RzAudioProcess *mic = micInput.data();
        RzAudioProcess *instrument = instrumentInput.data();
        micInput = nullptr;
        instrumentInput = nullptr;
        if (mic != nullptr && mic != instrument)
            devices->closeBus(mic);
        if (instrument != nullptr)
            devices->closeBus(instrument);
    }
}

void BivaneArtAudioProcess::createValues()
{
    for (const ValueSpec &spec : kValueTable) {
        QGuiValue *v = createValue(QString::fromLatin1(spec.name), spec.id, spec.defaultValue, true);
        v->setPersistent(true);
    }
}

QGuiValue *BivaneArtAudioProcess::value(quint64 id) const
{
    return getValueById(id);
}

// A missing value reads as 0, which the callers treat as off or silent: a source with gain 0 is
// not mixed into the output, and a switch counts as on only above 0.
double BivaneArtAudioProcess::number(quint64 id) const
{
    const QGuiValue *v = getValueById(id);
    return v != nullptr ? v->value() : 0.0;
}

// Old links are removed first, so the method can be called again without doubling a connection.
// The reverb is not linked to this process: process() runs it by hand and copies its block, which
// lets other sources be added after the effects. Without an output channel nothing is changed.
void BivaneArtAudioProcess::connectChain()
{
    RzAudioMixer *mixer = RzAudioMixer::instance();
    RzAudioChannel *out = mixer != nullptr ? mixer->defaultOutputChannel() : nullptr;
    if (out == nullptr)
        return;
    out->disconnectAllSources(-1);
    m_compressor->disconnectAllSources(-1);
    m_eq->disconnectAllSources(-1);
    m_reverb->disconnectAllSources(-1);
    m_compressor->connectSource(m_sourceProcess, false, 0);
    m_eq->connectSource(m_compressor, false, 0);
    m_reverb->connectSource(m_eq, false, 0);
    out->connectSource(this, false, 0);
}

// Unlike applyEffectValue(), this tolerates a missing equaliser. prepareBuffers() calls it
// whenever the channel count or the sample rate has changed.
void BivaneArtAudioProcess::applyEqValues()
{
    if (m_eq == nullptr)
        return;
    setEffectValue(m_eq->getValueById(kEqGain1), number(kEqBass), false);
    setEffectValue(m_eq->getValueById(kEqGain2), number(kEqMid), false);
    setEffectValue(m_eq->getValueById(kEqFreq2), midFrequency(number(kEqMidFreq)), false);
    setEffectValue(m_eq->getValueById(kEqGain3), number(kEqHigh), false);
}

// The effects must exist, since their pointers are not tested here. True means that the id belongs
// to the mapping, even if the effect turned out to have no such parameter.
bool BivaneArtAudioProcess::applyEffectValue(quint64 id, double v, bool force)
{
    switch (id) {
    case kEqBass:
        setEffectValue(m_eq->getValueById(kEqGain1), v, force);
        return true;
    case kEqMid:
        setEffectValue(m_eq->getValueById(kEqGain2), v, force);
        return true;
    case kEqMidFreq:
        setEffectValue(m_eq->getValueById(kEqFreq2), midFrequency(v), force);
        return true;
    case kEqHigh:
        setEffectValue(m_eq->getValueById(kEqGain3), v, force);
        return true;
    case kReverbAmount:
        setEffectValue(m_reverb->getValue(QStringLiteral("WetDry")), v, force);
        return true;
    case kReverbSize:
        setEffectValue(m_reverb->getValue(QStringLiteral("ReverbTime")), v, force);
        return true;
    case kReverbDamp:
        setEffectValue(m_reverb->getValue(QStringLiteral("Damp")), v, force);
        return true;
    case kReverbWidth:
        setEffectValue(m_reverb->getValue(QStringLiteral("Width")), v, force);
        return true;
    case kThreshold:
    case kRatio:
    case kAttack:
    case kRelease:
    case kOut:
        // The five compressor values sit in the enum in the order of the compressor's own ids:
        // kThreshold (14) becomes 0, kRelease (17) becomes 3 and kOut (18) becomes 4. Reordering
        // them in the enum would drive the wrong parameters.
        setEffectValue(m_compressor->getValueById(id - kThreshold), v, force);
        return true;
    default:
        return false;
    }
}

void BivaneArtAudioProcess::forceEffectValues()
{
    // Relies on the ids 6 to 18 being one unbroken run of effect values. An unmapped id placed
    // inside the run would do nothing, but an effect value placed outside it would be missed.
    for (quint64 id = kEqBass; id <= kOut; ++id)
        applyEffectValue(id, number(id), true);
}

// The frame count is kept as given and the channel count is clamped to 0 to 16. An empty layout
// allocates nothing and leaves all array pointers null, yet still keeps its numbers, so
// buffersForBlock() can match it.
BivaneArtAudioProcess::BufferSet::BufferSet(int64_t frameCount, int64_t channelCount)
    : frames(frameCount), channels(std::clamp<int64_t>(channelCount, 0, kMaxBufferChannels))
{
    if (frames <= 0 || channels <= 0)
        return;
    // The send arrays fill the first half and the return arrays the second. With 2 channels of 512
    // frames there are 2048 floats: send starts at 0 and 512, returned at 1024 and 1536. All
    // samples start at zero.
    storage = std::make_unique<float[]>(size_t(2 * channels * frames));
    for (int64_t c = 0; c < channels; ++c) {
        send[c] = storage.get() + size_t(c * frames);
        returned[c] = storage.get() + size_t((channels + c) * frames);
    }
}

// Reads the newest set made, which the audio cycle may not have swapped in yet. Indexes outside 0
// to 15 give null, as does an index the set has no channel for.
float *BivaneArtAudioProcess::sendBuffer(int index) const
{
    const BufferSet *set = m_buffers.newest();
    return set != nullptr && index >= 0 && index < kMaxBufferChannels ? set->send[index] : nullptr;
}

float *BivaneArtAudioProcess::returnBuffer(int index) const
{
    const BufferSet *set = m_buffers.newest();
    return set != nullptr && index >= 0 && index < kMaxBufferChannels ? set->returned[index] : nullptr;
}

void BivaneArtAudioProcess::prepareBuffers()
{
    // Whatever the cycle handed back is freed here, never on its thread.
    m_buffers.reclaim();
    RzAudioSys *system = RzAudioSys::instance();
    if (system == nullptr)
        return;
    const int64_t frames = std::max<int64_t>(system->bufferSize(), 0);
    const int64_t channels = std::min<int64_t>(channelCount(), kMaxBufferChannels);
    // The null test matters on the first call: a block size and channel count of 0 equal the
    // initial members, and without it no set would ever be offered.
    if (frames != m_blockSize || channels != m_bufferChannels || m_buffers.newest() == nullptr) {
        if (channels != m_bufferChannels) {
            m_bufferChannels = channels;
            applyEqValues();
        }
        m_blockSize = frames;
        if (m_hasMediaSocket)
            m_syncSocket->setAudioFormat(m_blockSize, system->sampleRate());
        // Ownership passes to the hand-off here. The members keep the layout, so the next call can
        // tell whether anything changed without touching the set.
        m_buffers.offer(std::make_unique<BufferSet>(m_blockSize, m_bufferChannels));
        if (m_blockSize > 0)
            ++m_bufferAllocations;
    }
    const double rate = system->sampleRate();
    if (rate != m_currentSampleRate) {
        m_currentSampleRate = rate;
        if (m_hasMediaSocket)
            m_syncSocket->setAudioFormat(m_blockSize, rate);
        applyEqValues();
    }
    // Published last, after the new arrays are offered and the socket and equaliser have been
    // told. The cycle reads it with acquire, so a block that sees the new rate also sees that work
    // done.
    m_preparedRate.store(rate, std::memory_order_release);
    if (m_sourceProcess != nullptr)
        m_sourceProcess->setBusType(busType());
}

// Returns a set only when the frames, the channels and the prepared rate all match the block. If
// the driver goes from 512 to 256 frames, the old set no longer fits, the request flag is raised
// and the block stays silent; once prepareBuffers() has offered a set for 256, the next block
// swaps it in.
BivaneArtAudioProcess::BufferSet *BivaneArtAudioProcess::buffersForBlock(int64_t frames, int64_t channels,
                                                                         double rate)
{
    auto fits = [&](const BufferSet *set) {
        return set != nullptr && set->frames == frames && set->channels == channels;
    };
    BufferSet *set = m_buffers.current();
    // A waiting set is taken only when the current one does not fit, so the usual block costs no
    // swap. The new set is tested again below, because it may itself be out of date by now.
    if (!fits(set) && m_buffers.swapIn())
        set = m_buffers.current();
    // Exact comparison of the rates works because both sides come unaltered from the audio
    // system's sampleRate(). A rate mismatch rejects even arrays of the right size.
    if (fits(set) && rate == m_preparedRate.load(std::memory_order_acquire))
        return set;
    m_buffersWanted.store(true, std::memory_order_release);
    return nullptr;
}

void BivaneArtAudioProcess::checkAudioSettings()
{
    RzAudioValueContainer::checkAudioSettings();
    // Every rebuild of the device comes through here, whatever asked for it:
    // the studio's rate, a device chosen by the performer or the studio, a
    // lost device that came back, a buffer size. The buses went with the old
    // device node, so both inputs are chosen again here and now: no tick, and
    // no box that holds the ticks, stands between the rebuild and the inputs.
    const QString none = tr("(NO INPUT)");
    const QString device = runningDevice();
    const bool switched = device != m_inputsDevice;
    m_inputsDevice = device;
    // The same device back: the inputs the performer had stay the ones kept
    // (saved, and selected first). Another device: the inputs in use are the
    // performer's, kept only where the new device has them.
    auto keep = [&](QString &kept, const QString &inUse) {
        const bool inputInUse = !inUse.isEmpty() && inUse != none;
        if (switched ? inputInUse : kept.isEmpty() && inputInUse)
            kept = inUse;
    };
    // Must run before the names are overwritten below. On the same device, a name kept earlier
    // wins over the input in use; on another device, the input in use replaces it, and "(NO
    // INPUT)" never replaces anything.
    keep(keptMicInputName, micInputName);
    keep(keptInstrumentInputName, instrumentInputName);
    micInput = nullptr;
    instrumentInput = nullptr;
    micInputName = none;
    instrumentInputName = none;
    prepareBuffers();
    selectKeptOrFirstInputs(switched);
    // The displays and the studio's lists follow at the next tick, once for
    // whatever else the caller changes.
    displaysStale = true;
}

// RzMultiEq is given this object as its factory. Each call makes a new filter, and no pointer to
// it is kept here.
RzBaseEq *BivaneArtAudioProcess::createEq()
{
    return new RzBiquadEq;
}

QImage *BivaneArtAudioProcess::currentFrame()
{
    return m_camera != nullptr ? m_camera->currentFrame() : nullptr;
}

// Pairs a volume's name with the meter shown beside it; "Volume" leads to the master meter, and
// GainReduction is its own meter. Other names give an empty list, and the requested count is not
// used.
QList<QGuiValue *> BivaneArtAudioProcess::getMeterValues(const QString &name, qint32)
{
    static const struct
    {
        const char *name;
        quint64 meter;
    } meters[] = {{"Volume", kMasterMeter},
                  {"ArtistVolume", kArtistMeter},
                  {"InstrumentVolume", kInstrumentMeter},
                  {"KpxiVolume", kKpxiMeter},
                  {"MetronomeVolume", kMetronomeMeter},
                  {"StudioVolume", kStudioMeter},
                  {"GainReduction", kGainReduction}};
    for (const auto &m : meters) {
        if (name == QLatin1String(m.name)) {
            if (QGuiValue *v = value(m.meter))
                return {v};
            return {};
        }
    }
    return {};
}

// Only the two named conditions can be false. An unknown one counts as met.
bool BivaneArtAudioProcess::checkCondition(const QString &condition)
{
    if (condition == QLatin1String("instrument"))
        return number(kInstrument) > 0.0;
    if (condition == QLatin1String("kpxi"))
        return number(kKpxi) > 0.0;
    return true;
}

// valueChanged, timerEvent, the settings, the displays and the packet
// receiver are in BivaneArtAudioProcessControls.cpp,
// BivaneArtAudioProcessSettings.cpp and BivaneArtAudioProcessExchange.cpp.

// ---------------------------------------------------------------------------
// The audio cycle.

bool BivaneArtAudioProcess::process()
{
    // Past this test every way out goes through endProcess(), and a new early return must do the
    // same.
    if (!beginProcess())
        return hasSignal();
    const bool inputs = processInputs();
    RzTransport *transport = RzTransport::instance();
    RzAudioBuffer *own = buffer();
    if (!m_syncSocket || transport == nullptr || own == nullptr)
        return endProcess(inputs);

    // The arrays come from the main thread: a block it has not prepared them
    // for yet (a block size, channel count or rate the driver changed on its
    // own) is played as silence, and the main thread is asked for them.
    RzAudioSys *system = RzAudioSys::instance();
    // The limits are the ones prepareBuffers() applies, a floor of 0 frames and a cap of 16
    // channels. If the two differed, a device with more channels would never match its arrays and
    // would stay silent.
    BufferSet *set = system != nullptr
                         ? buffersForBlock(std::max<int64_t>(system->bufferSize(), 0),
                                           std::min<int64_t>(channelCount(), kMaxBufferChannels), system->sampleRate())
                         : nullptr;
    if (set == nullptr) {
        m_silentBlocks.fetch_add(1, std::memory_order_relaxed);
        own->clear();
        return endProcess(false);
    }
    m_cycleSend = set->send;
    float **returned = set->returned;
    // Read once, so that the studio's return and the block sent are placed against the same moment
    // of the transport.
    const qint64 position = transport->positionSamples();

    // Volume values are doubled into gains: 0.5 leaves a signal as it is, 0.25 halves it and 1.0
    // doubles it.
    const float artist = float(number(kArtistVolume)) * 2.0f;
    const float instrument = float(number(kInstrumentVolume)) * 2.0f;
    const float studio = float(number(kStudioVolume)) * 2.0f;
    const float metronomeGain = float(number(kMetronomeVolume)) * 2.0f;
    const float master = float(number(kVolume)) * 2.0f;
    const bool instrumentOn = number(kInstrument) > 0.0;
    const bool fxToNet = number(kFxToNet) > 0.0;
    m_frames = own->frameCount();
    m_channels = own->channelCount();
    // The send and return arrays hold at most blockSize frames and
    // bufferChannels (16 at most) channels.
    m_sendFrames = std::min(m_frames, set->frames);
    m_sendChannels = std::min(m_channels, set->channels);

    own->clear();
    // mixToSend() adds to these arrays, so the last block's samples must go first. A cycle in
    // which no source is sent then hands over silence.
    for (int64_t c = 0; c < m_sendChannels; ++c) {
        if (m_cycleSend[c] != nullptr)
            std::memset(m_cycleSend[c], 0, size_t(m_sendFrames) * sizeof(float));
    }

    // A bus without a buffer is treated as absent, because the steps below use the buffer without
    // testing it again.
    RzAudioProcess *mic = micInput.data();
    RzAudioProcess *instr = instrumentInput.data();
    if (mic != nullptr && mic->buffer() == nullptr)
        mic = nullptr;
    if (instr != nullptr && instr->buffer() == nullptr)
        instr = nullptr;
    const int64_t mode = channelMode.load(std::memory_order_relaxed);

    const bool connected = m_hasMediaSocket && m_syncSocket->isConnected();
    // With FxToNet on, the studio gets the finished block, so the dry inputs need no place in the
    // send arrays.
    const bool toSend = !fxToNet && connected;
    // Decides where the microphone goes. With no instrument in use, or in DualMono, it is mixed
    // before the effects; with an instrument in Stereo or Mono it is heard only as talkback, while
    // the transport stands.
    const bool second = instrumentOn && instr != nullptr;

    // The microphone before the effects.
    if (mic != nullptr && (!second || mode == DualMono)) {
        mic->process();
        // The mixing routines take the source's length from this member, so it must be set after
        // each source has run and before that source is mixed.
        m_sourceFrames = mic->buffer()->frameCount();
        mixSource(mic->channels(), artistPeak, mic->channelCount(), toSend, kMicrophoneSource, artist);
    }
    if (second) {
        instr->process();
        m_sourceFrames = instr->buffer()->frameCount();
        mixSource(instr->channels(), instrumentPeak, instr->channelCount(), toSend, kInstrumentSource,
                  instrument);
    }

    // The effects pull the dry mix through SourceProcess.
    if (m_reverb != nullptr && m_reverb->buffer() != nullptr) {
        m_reverb->process();
        // This replaces the block instead of adding to it. Anything mixed in earlier survives only
        // as the effects pass it on, and anything meant to stay dry must be added after this line.
        own->copyFrom(m_reverb->buffer(), -1, -1);
    }

    // Talkback: the microphone after the effects, dry, while the transport stands.
    if (mic != nullptr && second && mode != DualMono && !transport->isPlaying()) {
        mic->process();
        m_sourceFrames = mic->buffer()->frameCount();
        mixSource(mic->channels(), artistPeak, mic->channelCount(), true, kMicrophoneSource, artist);
    }

    if (m_metronome != nullptr && metronomeGain > 0.0f && m_metronome->buffer() != nullptr) {
        // Mixed into the own block only, so the click is missing from the dry send arrays and
        // reaches the studio only with FxToNet.
        m_metronome->process();
        m_sourceFrames = m_metronome->buffer()->frameCount();
        mixToOutput(m_metronome->channels(), metronomePeak, m_metronome->channelCount(), metronomeGain);
    }

    // The studio's return, only as a whole block.
    if (m_hasMediaSocket && m_syncSocket->isConnected() && m_sendChannels > 0 && m_sendFrames == m_frames) {
        int channelsRead = int(m_sendChannels);
        const qint64 delivered =
            m_syncSocket->readAudio(returned, int(m_sendChannels), position, m_sendFrames, &channelsRead);
        // A partly delivered block is dropped whole instead of being mixed with a gap. The channel
        // count reported back is clamped before use, so it cannot index past the prepared arrays.
        if (delivered == m_frames) {
            const int64_t count = std::clamp<int64_t>(channelsRead, 0, m_sendChannels);
            m_sourceFrames = m_sendFrames;
            mixToOutput(returned, studioPeak, count, studio);
        }
    }

    float peak = 0.0f;
    for (int64_t c = 0; c < m_channels; ++c) {
        float *samples = own->channel(c);
        for (int64_t f = 0; f < m_frames; ++f) {
            // The master gain comes after all sources, and its peak is measured after the gain, so
            // the master meter follows the level that is played.
            samples[f] *= master;
            peak = std::max(peak, std::fabs(samples[f]));
        }
    }
    raisePeak(masterPeak, peak);

    // The connection is asked for again here. If it came up during this block, the send arrays go
    // out as they stand, cleared where nothing was mixed in.
    if (m_hasMediaSocket && m_syncSocket->isConnected()) {
        if (!fxToNet) {
            // The dry inputs are stamped earlier by the round trip through the driver: at position
            // 48000 with latencies of 256 and 256 the block is sent for 47488. Near the start the
            // result can be negative. Without a driver no correction is made.
            qint64 latency = 0;
            if (RzAbstractAudio *driver = system->driver())
                latency = qint64(driver->inputLatency()) + qint64(driver->outputLatency());
            m_syncSocket->writeAudio(m_cycleSend, int(m_sendChannels), m_sendFrames, position - latency, -1);
        } else {
            m_syncSocket->writeAudio(own->channels(), int(m_channels), m_frames, position, -1);
        }
    }
    return endProcess(true);
}

// Both steps raise the same peak, the send at gain 1 and the monitor at its own gain, so the
// larger one counts. A sample of 0.4 with gain 0.5 gives 0.4 when sent and 0.2 when not; an input
// with its volume at 0 still moves its meter while it is sent.
void BivaneArtAudioProcess::mixSource(const float *const *source, std::atomic<float> &peak, int64_t count,
                                      bool toSend, int kind, float gain)
{
    if (toSend)
        mixToSend(source, peak, count, kind, 1.0f);
    if (gain != 0.0f)
        mixToOutput(source, peak, count, gain);
}

void BivaneArtAudioProcess::mixToOutput(const float *const *source, std::atomic<float> &peak, int64_t count,
                                        float gain)
{
    RzAudioBuffer *own = buffer();
    if (source == nullptr || count <= 0 || own == nullptr)
        return;
    // A source shorter than the block adds to its beginning only; the rest of the block keeps what
    // it had.
    const int64_t frames = std::min(m_frames, m_sourceFrames);
    float blockPeak = 0.0f;
    for (int64_t c = 0; c < m_channels; ++c) {
        float *target = own->channel(c);
        if (c < count) {
            const float *from = source[c];
            if (from == nullptr)
                continue;
            for (int64_t f = 0; f < frames; ++f) {
                const float s = from[f] * gain;
                target[f] += s;
                blockPeak = std::max(blockPeak, std::fabs(s));
            }
        } else {
            // Channels the source lacks repeat earlier ones: with 2 source channels and 4 of ours,
            // 2 copies 0 and 3 copies 1. The copy carries everything mixed into that channel so
            // far, not just this source. Channels must be visited in rising order, because a
            // copied channel can be the origin of the next.
            std::memcpy(target, own->channel(c - count), size_t(m_frames) * sizeof(float));
        }
    }
    raisePeak(peak, blockPeak);
}

void BivaneArtAudioProcess::mixToSend(const float *const *source, std::atomic<float> &peak, int64_t count,
                                      int kind, float gain)
{
    if (source == nullptr || count <= 0 || m_sendChannels <= 0 || m_cycleSend == nullptr)
        return;
    const int64_t frames = std::min(m_sendFrames, m_sourceFrames);
    float blockPeak = 0.0f;
    // Adds one source channel to one send channel and tracks the block's peak on the way. Null on
    // either side is skipped. The peak is that of single source samples, not of the sum in the
    // array.
    auto addInto = [&](float *target, const float *from) {
        if (target == nullptr || from == nullptr)
            return;
        for (int64_t f = 0; f < frames; ++f) {
            const float s = from[f] * gain;
            target[f] += s;
            blockPeak = std::max(blockPeak, std::fabs(s));
        }
    };
    auto copyInto = [&](int64_t to, int64_t from) {
        if (m_cycleSend[to] != nullptr && m_cycleSend[from] != nullptr)
            std::memcpy(m_cycleSend[to], m_cycleSend[from], size_t(m_sendFrames) * sizeof(float));
    };

    switch (channelMode.load(std::memory_order_relaxed)) {
    case Mono:
        // The source's channels are summed, not averaged: two channels at 0.4 give 0.8 in channel
        // 0. The other channels are copied from it only after the whole sum is done.
        for (int64_t c = 0; c < count; ++c)
            addInto(m_cycleSend[0], source[c]);
        for (int64_t c = 1; c < m_sendChannels; ++c)
            copyInto(c, 0);
        break;
    case DualMono: {
        // The source kind serves directly as the channel index, with channel 0 for a kind that
        // does not fit. With 2 channels the microphone (1) goes to channel 1 and the instrument
        // (2) to channel 0; with 4 channels they go to 1 and 2.
        const int64_t target = kind < m_sendChannels ? kind : 0;
        for (int64_t c = 0; c < count; ++c)
            addInto(m_cycleSend[target], source[c]);
        break;
    }
    // Stereo, and any mode number not named above, keeps the channels apart and fills missing ones
    // by repeating earlier ones, as in mixToOutput().
    default:
        for (int64_t c = 0; c < m_sendChannels; ++c) {
            if (c < count)
                addInto(m_cycleSend[c], source[c]);
            else
                copyInto(c, c - count);
        }
        break;
    }
    raisePeak(peak, blockPeak);
}

void BivaneArtAudioProcess::updateMeter(quint64 id, std::atomic<float> &peak)
{
    QGuiValue *meter = value(id);
    if (meter == nullptr)
        return;
    // Start from the fallen level and let a larger peak lift it. A meter at 0.9 with a peak of 0.3
    // shows 0.7, then 0.5 if the next peak is no higher; at 0.5 with a peak of 0.8 it jumps to
    // 0.8.
    float level = float(meter->value()) - 0.2f;
    // Taken and reset in one step: a peak the cycle raises meanwhile stays
    // for the next update instead of being overwritten by the reset.
    const float p = peak.exchange(0.0f, std::memory_order_relaxed);
    // A peak of 2.0 or more is left out, and the meter goes on falling as if there had been none.
    // It has been taken all the same, so it does not return at the next update.
    if (p > level && p < 2.0f)
        level = p;
    meter->setValue(level < 0.0f ? 0.0 : double(level));
}
