/*
 * Renders a click track from the transport's sample position and keeps its settings in the user's
 * settings store. A change of a pitch or length value reaches valueChanged, which rebuilds the
 * click tables under the process lock; process reads those tables on the audio thread, together
 * with the Active and volume values, and writes the clicks into the block. m_building holds the
 * rebuild back while a group of values is set, so the group costs one rebuild. Each pass hands the
 * absolute position to the generator, so no beat counter is kept here.
 */
#include "audio/RzMetronome.h"

#include "audio/RzAudioBuffer.h"
#include "audio/RzAudioSys.h"
#include "audio/RzTransport.h"
#include "foundation/QGuiValue.h"

#include <QSettings>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Ties a settings key to a value id and a default, so that saving, loading and restoring walk one
// table. Active is not in it: it is stored under its own key as On or Off.
struct ClickValue
{
    const char *key; // in the settings store
    quint64 id;
    // Repeats the number given to createValue in the constructor; change both together.
    double defaultNumber;
};

// The six click settings in the order they are stored.
const ClickValue kClickValues[] = {
    {"metronome/volumeLo", RzMetronome::kVolumeLoId, 0.25},
    {"metronome/lengthLo", RzMetronome::kLengthLoId, 0.05},
    {"metronome/freqLo", RzMetronome::kFreqLoId, 0.11},
    {"metronome/volumeHi", RzMetronome::kVolumeHiId, 0.25},
    {"metronome/lengthHi", RzMetronome::kLengthHiId, 0.05},
    {"metronome/freqHi", RzMetronome::kFreqHiId, 0.22},
};

const char kActiveKey[] = "metronome/active";

// QSettings can be neither copied nor moved, so returning it by value relies on the guaranteed
// elision of C++17.
QSettings openSettings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orbelline"),
                     QStringLiteral("Duolane Rozivozod"));
}

} // namespace

RzMetronome::RzMetronome(RzTransport *transport)
    : RzAudioValueContainer(nullptr, transport), m_transport(transport)
{
    // Turns rebuildClickTables into a no-op while the values are being made; the tables are built
    // once below, when all pitch and length values exist.
    m_building = true;
    setClassName("RzMetronome");
    setBusType(kBusTypeStereo);
    m_active = createValue(QStringLiteral("Active"), kActiveId, 0.0, true, false);
    m_volumeLo = createValue(QStringLiteral("Volume Lo"), kVolumeLoId, 0.25, true, false);
    m_volumeHi = createValue(QStringLiteral("Volume Hi"), kVolumeHiId, 0.25, true, false);
    createValue(QStringLiteral("Freq Lo"), kFreqLoId, 0.11, true, false);
    createValue(QStringLiteral("Freq Hi"), kFreqHiId, 0.22, true, false);
    createValue(QStringLiteral("Length Lo"), kLengthLoId, 0.05, true, false);
    createValue(QStringLiteral("Length Hi"), kLengthHiId, 0.05, true, false);
    m_building = false;
    rebuildClickTables();
}

RzMetronome::~RzMetronome()
{
    // No pass from here on (the process part's teardown locks for good too);
    // the tables go before the values.
    lock();
    m_clicks.clear();
}

double RzMetronome::number(quint64 id) const
{
    const QGuiValue *v = RzValueContainer::getValueById(id);
    return v != nullptr ? v->value() : 0.0;
}

void RzMetronome::valueChanged(QGuiValue *value)
{
    if (value == nullptr)
        return;
    switch (value->id()) {
    case kFreqLoId:
    case kFreqHiId:
    case kLengthLoId:
    case kLengthHiId:
        rebuildClickTables();
        break;
    default:
        break; // Active and the volumes are read by each pass
    }
}

void RzMetronome::rebuildClickTables()
{
    if (m_building)
        return;
    lock();
    // Cleared before the check for an audio system, so that without one no old tables remain and
    // process reports no signal.
    m_clicks.clear();
    if (RzAudioSys *system = RzAudioSys::instance()) {
        m_clicks.build(system->sampleRate(), number(kFreqLoId), number(kLengthLoId), number(kFreqHiId),
                       number(kLengthHiId));
    }
    unlock();
}

bool RzMetronome::process()
{
    if (!beginProcess())
        return hasSignal();
    RzTransport *transport = m_transport;
    if (transport != nullptr && transport->isExternalPosition())
        return endProcess(false);
    clearBuffer();
    const RzAudioBuffer *block = buffer();
    RzAudioSys *system = audioSys();
    float *first = block != nullptr ? block->channel(0) : nullptr;
    const qint64 frames = block != nullptr ? std::min<qint64>(bufferSize(), block->frameCount()) : 0;
    // Active is tested by a negated comparison, so a NaN counts as off.
    if (transport == nullptr || !transport->isPlaying() || system == nullptr || !(m_active->value() > 0.0) ||
        first == nullptr || !m_clicks.hasTables() || frames <= 0)
        return endProcess(false);

    const qint64 position = transport->positionSamples();
    // The default volume of 0.25 gives a gain of 0.5.
    float hiGain = float(2.0 * m_volumeHi->value());
    float loGain = float(2.0 * m_volumeLo->value());
    // A volume that is no number would fill the monitor with NaNs.
    hiGain = std::isfinite(hiGain) ? hiGain : 0.0f;
    loGain = std::isfinite(loGain) ? loGain : 0.0f;
    const double rate = system->sampleRate();
    // One note of the signature's denominator, and one bar.
    const double beatLength = transport->noteLength() * rate;
    const double barLength = transport->beatsPerBar() * transport->secondsPerBeat() * rate;
    if (!m_clicks.render(first, frames, position, beatLength, barLength, loGain, hiGain))
        return endProcess(false);
    // The clicks were rendered into channel 0 alone; the other channels get a copy.
    for (qint64 c = 1; c < block->channelCount(); ++c) {
        if (float *other = block->channel(c))
            std::memcpy(other, first, size_t(frames) * sizeof(float));
    }
    return endProcess(true);
}

void RzMetronome::saveSettings()
{
    QSettings settings = openSettings();
    settings.setValue(QLatin1String(kActiveKey),
                      m_active->value() > 0.0 ? QStringLiteral("On") : QStringLiteral("Off"));
    for (const ClickValue &c : kClickValues)
        settings.setValue(QLatin1String(c.key), QStringLiteral("%1").arg(number(c.id)));
}

void RzMetronome::loadSettings()
{
    QSettings settings = openSettings();
    // The Active key marks a stored set: without it every value keeps its present number.
    if (!settings.contains(QLatin1String(kActiveKey)))
        return;
    m_active->setValue(settings.value(QLatin1String(kActiveKey)).toString() == QLatin1String("On") ? 1.0
                                                                                                   : 0.0);
    for (const ClickValue &c : kClickValues) {
        // A missing or unreadable number reads as 0; one that is not finite
        // is dropped.
        const double v = settings.value(QLatin1String(c.key)).toString().toDouble();
        QGuiValue *value = RzValueContainer::getValueById(c.id);
        if (value != nullptr && std::isfinite(v))
            value->setValue(v);
    }
}

// Leaves Active as it is. With m_building raised, the new pitches and lengths bring no rebuild of
// their own; one rebuild follows for all of them.
void RzMetronome::restoreDefaults()
{
    m_building = true;
    for (const ClickValue &c : kClickValues) {
        if (QGuiValue *value = RzValueContainer::getValueById(c.id))
            value->setValue(c.defaultNumber);
    }
    m_building = false;
    rebuildClickTables();
}
