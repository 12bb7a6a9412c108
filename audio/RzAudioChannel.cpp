/*
 * Runs a mixer strip: it pulls its inputs, scales the samples by volume and pan, measures peaks
 * and exposes its state as values. Edits arrive in valueChanged(), which turns volume and pan into
 * linear gains held in one atomic per channel. process() multiplies those into the block and
 * raises the peaks; decayMeters() lowers the peaks again and passes them to the meter values. Mute
 * and solo edits are handed on through requestMute() and requestSolo(). Per-channel state is sized
 * for kMaxChannels, while work on the current layout is bounded by stateChannels().
 */
#include "audio/RzAudioChannel.h"

#include "audio/RzAudioBuffer.h"
#include "audio/RzAudioMixer.h"
#include "audio/RzAudioSoloServer.h"
#include "foundation/QGuiValue.h"

#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

namespace {

// Relaxed order is enough for single numbers: a block may pick up a new volume together with an
// old pan, but each number it reads is whole.
constexpr auto kRelaxed = std::memory_order_relaxed;

// Types 1 and 2 stay outside solo: the constructor takes them off the solo server and makes no
// Solo value for them. Any other number takes part.
bool takesPartInSolo(int32_t type)
{
    return type != 1 && type != 2;
}

// Pan law of one pair: the far side falls with the square of the distance
// from the centre, the near side stays at unity.
void panGains(double p, double &left, double &right)
{
    const float pf = static_cast<float>(p);
    left = 1.0;
    right = 1.0;
    // At p = 0.25, f is 0.5, so the right gain is 0.25 and the left stays 1; 0.75 mirrors this,
    // and 0.5 gives 1 on both sides.
    if (pf < 0.5f) {
        const double f = 2.0 * double(pf);
        right = f * f;
    } else {
        const double f = 2.0 * (1.0 - double(pf));
        left = f * f;
    }
}

} // namespace

RzAudioChannel::RzAudioChannel(int32_t channelType, RzObject *parent)
    : RzAudioValueContainer(nullptr, parent), IAudioSoloClient(parent), m_channelType(channelType)
{
    for (int c = 0; c < kMaxChannels; ++c) {
        // Made for every possible channel rather than for the current layout, so a later
        // setBusType() needs no new ones and pointers handed out stay valid until the strip is
        // destroyed.
        m_meterValues[c] = std::make_unique<QGuiValue>(0, nullptr);
        m_spareValues[c] = std::make_unique<QGuiValue>(0, nullptr);
    }
    setClassName("RzAudioChannel");
    RzAudioChannel::setBusType(kBusTypeStereo);
    for (int c = 0; c < kMaxChannels; ++c) {
        m_volumeGain[c].store(1.0, kRelaxed);
        m_panGain[c].store(1.0, kRelaxed);
        m_peak[c].store(0.0f, kRelaxed);
        m_newPeak[c].store(false, kRelaxed);
        m_meterValues[c]->setValue(0.0);
        m_spareValues[c]->setValue(0.0);
    }
    if (RzAudioSoloServer *solo = RzAudioSoloServer::instance();
        solo != nullptr && !takesPartInSolo(channelType))
        solo->removeClient(this);

    createValue("Volume", kVolumeId, 0.5, true, false);
    createValue("Pan", kPanId, 0.5, true, false);
    m_muteValue = createValue("Mute", kMuteId, 0.0, true, false);
    if (takesPartInSolo(channelType))
        createSoloValue();
    QGuiValue *nameValue = createValue("Name", kNameId, 0.0, true, false);
    createValue("Kpx", kKpxId, 0.0, true, false);
    nameValue->setText(name());
}

RzAudioChannel::~RzAudioChannel()
{
    // No pass from here on: a consumer may still pull this strip until the
    // process part's teardown disconnects it, and the values go before that.
    lock();
    for (int c = kMaxChannels - 1; c >= 0; --c)
        m_spareValues[c].reset();
    for (int c = kMaxChannels - 1; c >= 0; --c)
        m_meterValues[c].reset();
}

// Needs m_muteValue, so Mute must be created first. Both values are marked not persistent;
// writeProperties() writes the mute attribute from savedMute instead.
void RzAudioChannel::createSoloValue()
{
    QGuiValue *soloValue = createValue("Solo", kSoloId, 0.0, true, false);
    soloValue->setPersistent(false);
    m_muteValue->setPersistent(false);
}

void RzAudioChannel::createPairValues()
{
    // Labels count from 1 and name the left channel: k = 1 gives Volume3, which drives channels 2
    // and 3.
    for (quint64 k = 0; k < kPairCount; ++k)
        createValue(QStringLiteral("Volume%1").arg(2 * k + 1), kPairVolumeId + k, 0.5, true, false);
    for (quint64 k = 0; k < kPairCount; ++k)
        createValue(QStringLiteral("Pan%1").arg(2 * k + 1), kPairPanId + k, 0.5, true, false);
    for (quint64 k = 0; k < kPairCount; ++k)
        createValue(QStringLiteral("Mute%1").arg(2 * k + 1), kPairMuteId + k, 0.0, true, false);
}

int64_t RzAudioChannel::stateChannels() const
{
    return std::clamp<int64_t>(channelCount(), 0, kMaxChannels);
}

bool RzAudioChannel::process()
{
    if (!beginProcess())
        return hasSignal();
    processInputs();

    bool result = true;
    if (m_muteValue->value() > 0.0) {
        // Muted: the block stays as it is and the consumer leaves it out.
        result = false;
    } else {
        const int64_t channels = stateChannels();
        const RzAudioBuffer *block = buffer();
        const int64_t frames = block != nullptr ? std::min<int64_t>(bufferSize(), block->frameCount()) : 0;
        const bool metering = m_metering.load(kRelaxed);
        for (int64_t c = 0; c < channels && frames > 0; ++c) {
            float *samples = channel(c);
            if (samples == nullptr)
                continue;
            const float g = static_cast<float>(m_volumeGain[c].load(kRelaxed) * m_panGain[c].load(kRelaxed));
            // A zero gain writes silence and does not touch the peak, so the meter falls by decay
            // alone.
            if (g == 0.0f) {
                std::fill(samples, samples + frames, 0.0f);
            } else if (metering) {
                // The search starts from the stored peak, so the peak can only rise here. With
                // metering on, the loop runs even at unity gain, because the samples still have to
                // be measured.
                const float old = m_peak[c].load(kRelaxed);
                float top = old;
                for (int64_t i = 0; i < frames; ++i) {
                    samples[i] *= g;
                    top = std::max(top, std::fabs(samples[i]));
                }
                if (top != old) {
                    m_peak[c].store(top, kRelaxed);
                    m_newPeak[c].store(true, kRelaxed);
                }
            } else if (g != 1.0f) {
                for (int64_t i = 0; i < frames; ++i)
                    samples[i] *= g;
            }
        }
    }
    return endProcess(result);
}

void RzAudioChannel::setPairVolume(int64_t first, double value)
{
    if (first < 0 || first + 1 >= kMaxChannels)
        return;
    // The middle of the value range is unity: 0.5 gives gain 1.0, and 1.0 gives 2.0.
    m_volumeGain[first].store(2.0 * value, kRelaxed);
    m_volumeGain[first + 1].store(2.0 * value, kRelaxed);
}

void RzAudioChannel::setPairPan(int64_t first, double value)
{
    if (first < 0 || first + 1 >= kMaxChannels)
        return;
    double left = 1.0;
    double right = 1.0;
    panGains(value, left, right);
    m_panGain[first].store(left, kRelaxed);
    m_panGain[first + 1].store(right, kRelaxed);
}

void RzAudioChannel::setWithoutNotification(QGuiValue *value, double number)
{
    if (value == nullptr)
        return;
    const QSignalBlocker blocker(value);
    value->setValue(number);
}

void RzAudioChannel::valueChanged(QGuiValue *value)
{
    if (value == nullptr)
        return;
    const double v = value->value();
    const bool b = v != 0.0;
    const quint64 id = value->id();
    // Volume and the first pair volume drive the same channels 0 and 1, and the later write wins.
    // Higher pairs map by offset: kPairVolumeId + 2 sets channels 4 and 5. Pan follows the same
    // scheme.
    if (id == kVolumeId || id == kPairVolumeId) {
        setPairVolume(0, v);
    } else if (id > kPairVolumeId && id < kPairVolumeId + kPairCount) {
        setPairVolume(2 * int64_t(id - kPairVolumeId), v);
    } else if (id == kPanId || id == kPairPanId) {
        setPairPan(0, v);
    } else if (id > kPairPanId && id < kPairPanId + kPairCount) {
        setPairPan(2 * int64_t(id - kPairPanId), v);
    } else if (id == kMuteId) {
        if (b) {
            const int64_t channels = stateChannels();
            // process() measures nothing while muted, so the peaks are zeroed here; otherwise the
            // meters would fall slowly from the last level.
            for (int64_t c = 0; c < channels; ++c) {
                m_peak[c].store(0.0f, kRelaxed);
                m_meterValues[c]->setValue(0.0);
            }
        }
        requestMute(b);
    } else if (id == kSoloId) {
        // A strip can hold a Solo value and become type 2 later through setChannelType(). It then
        // refuses solo: the value drops back to 0 silently and the strip is taken off the server.
        if (m_channelType == 2) {
            setWithoutNotification(value, 0.0);
            if (RzAudioSoloServer *solo = RzAudioSoloServer::instance())
                solo->removeClient(this);
        } else {
            requestSolo(b);
        }
    } else if (id == kNameId) {
        if (v > 0.0) {
            setName(value->text());
            setWithoutNotification(value, 0.0);
        }
    } else if (id >= kPairMuteId && id < kPairMuteId + kPairCount) {
        const int64_t first = 2 * int64_t(id - kPairMuteId);
        m_pairMute[first] = b;
        m_pairMute[first + 1] = b;
    }
}

void RzAudioChannel::editorClosed()
{
    if (QGuiValue *kpx = RzValueContainer::getValueById(kKpxId))
        kpx->setValue(0.0);
}

void RzAudioChannel::setName(const QString &newName)
{
    RzAudioProcess::setName(newName);
    QGuiValue *nameValue = RzValueContainer::getValueById(kNameId);
    if (nameValue == nullptr)
        return;
    // Text first, then the number: valueChanged() takes the text when it sees a number above 0.
    // The silent reset to 0 makes the next rename a change again.
    nameValue->setText(name());
    nameValue->setValue(1.0);
    setWithoutNotification(nameValue, 0.0);
}

void RzAudioChannel::setBusType(uint32_t type)
{
    RzAudioProcess::setBusType(type);
    if (type == kBusType16)
        createPairValues();
}

bool RzAudioChannel::writeProperties(const QDomNode &node, QDomElement &properties)
{
    if (takesPartInSolo(m_channelType))
        setAttribute(properties, QStringLiteral("Mute"), savedMute ? 1.0 : 0.0, qint64(0));
    return RzValueContainer::writeProperties(node, properties);
}

void RzAudioChannel::setMuteValue(bool mute)
{
    m_muteValue->setValue(mute ? 1.0 : 0.0);
}

void RzAudioChannel::setSoloValue(bool on)
{
    if (QGuiValue *soloValue = RzValueContainer::getValueById(kSoloId))
        soloValue->setValue(on ? 1.0 : 0.0);
}

QList<QGuiValue *> RzAudioChannel::getMeterValues(const QString &, qint32 count)
{
    QList<QGuiValue *> list;
    const int64_t n = std::min<int64_t>(count, stateChannels());
    for (int64_t c = 0; c < n; ++c)
        list.append(m_meterValues[c].get());
    return list;
}

void RzAudioChannel::setMetering(bool on)
{
    m_metering.store(on, kRelaxed);
}

bool RzAudioChannel::isMetering() const
{
    return m_metering.load(kRelaxed);
}

void RzAudioChannel::decayMeters(float decay)
{
    if (!m_metering.load(kRelaxed))
        return;
    // The negated test also catches NaN, which would pass a plain decay <= 0 check and then drop
    // every falling peak to 0 at once.
    if (!(decay > 0.0f))
        decay = static_cast<float>(kDefaultMeterDecay);
    const int64_t channels = stateChannels();
    for (int64_t c = 0; c < channels; ++c) {
        float top = m_peak[c].load(kRelaxed);
        // The exchange takes the flag, so a new peak of 0.8 is shown as 0.8 in this tick and, with
        // a decay of 0.1, as 0.7 in the next.
        if (m_newPeak[c].exchange(false, kRelaxed)) {
            // A fresh rise is shown as it is and does not fall in this tick.
            m_meterValues[c]->setValue(top);
        } else if (top > 0.0f) {
            top = std::max(0.0f, top - decay);
            m_peak[c].store(top, kRelaxed);
            m_meterValues[c]->setValue(top);
        }
    }
}

void RzAudioChannel::setChannelType(int32_t type)
{
    if (type == m_channelType)
        return;
    m_channelType = type;
    if (RzAudioSoloServer *solo = RzAudioSoloServer::instance(); solo != nullptr && !takesPartInSolo(type))
        solo->removeClient(this);
    // A Solo value once made is kept when the type leaves solo, so the lookup prevents a second
    // one when it returns.
    if (RzValueContainer::getValueById(kSoloId) == nullptr && takesPartInSolo(type))
        createSoloValue();
}

int32_t RzAudioChannel::channelType() const
{
    return m_channelType;
}

void RzAudioChannel::followChannel(RzAudioChannel *leader)
{
    if (leader == nullptr || leader == this)
        return;
    // A strip without a Solo value has nothing to link there, and that id is skipped.
    // unfollowChannel() must walk the same ids, or a link would remain.
    for (quint64 id : {quint64(kVolumeId), quint64(kPanId), quint64(kMuteId), quint64(kSoloId)}) {
        QGuiValue *own = RzValueContainer::getValueById(id);
        QGuiValue *lead = leader->RzValueContainer::getValueById(id);
        if (own != nullptr && lead != nullptr)
            own->addLeader(lead);
    }
}

void RzAudioChannel::unfollowChannel(RzAudioChannel *leader)
{
    if (leader == nullptr)
        return;
    for (quint64 id : {quint64(kVolumeId), quint64(kPanId), quint64(kMuteId), quint64(kSoloId)}) {
        QGuiValue *own = RzValueContainer::getValueById(id);
        QGuiValue *lead = leader->RzValueContainer::getValueById(id);
        if (own != nullptr && lead != nullptr)
            own->removeLeader(lead);
    }
}

void RzAudioChannel::routeToDefaultOutput()
{
    RzAudioMixer *mixer = RzAudioMixer::instance();
    if (mixer == nullptr || m_channelType == 1)
        return;
    RzAudioChannel *out = mixer->defaultOutputChannel();
    // The default output cannot feed itself, and a strip already connected is left alone, so
    // repeated calls add no second link.
    if (out == nullptr || out == this || out->isSource(this))
        return;
    out->connectSource(this, false, 0);
}

QGuiValue *RzAudioChannel::meterValue(int64_t index) const
{
    // Bounded by the current layout, whereas channelGain() and peak() accept any index below
    // kMaxChannels.
    if (index < 0 || index >= stateChannels())
        return nullptr;
    return m_meterValues[index].get();
}

QList<QGuiValue *> RzAudioChannel::meterValueList() const
{
    QList<QGuiValue *> list;
    for (int64_t c = 0; c < stateChannels(); ++c)
        list.append(m_meterValues[c].get());
    return list;
}

QList<QGuiValue *> RzAudioChannel::spareValueList() const
{
    QList<QGuiValue *> list;
    for (int64_t c = 0; c < stateChannels(); ++c)
        list.append(m_spareValues[c].get());
    return list;
}

double RzAudioChannel::channelGain(int64_t index) const
{
    if (index < 0 || index >= kMaxChannels)
        return 0.0;
    // The same product that process() applies: on one pair, volume at 0.75 and pan at 0.25 give
    // 1.5 on the left and 1.5 * 0.25 = 0.375 on the right.
    return m_volumeGain[index].load(kRelaxed) * m_panGain[index].load(kRelaxed);
}

float RzAudioChannel::peak(int64_t index) const
{
    if (index < 0 || index >= kMaxChannels)
        return 0.0f;
    return m_peak[index].load(kRelaxed);
}
