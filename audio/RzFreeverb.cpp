/*
 * Runs a reverb core as a stage of the audio chain. Parameter changes reach the core through
 * valueChanged or the direct setters, while each pass fetches the input into the process's buffer
 * and hands its channels to the core, which works on them in place.
 */
#include "audio/RzFreeverb.h"

#include "audio/RzAudioBuffer.h"
#include "audio/dsp/RzReverbCore.h"
#include "foundation/QGuiValue.h"

#include <algorithm>

RzFreeverb::RzFreeverb() : RzAudioValueContainer(nullptr, nullptr), m_core(std::make_unique<RzReverbCore>())
{
    // The ids are the ones valueChanged switches on; a value created here without a case there
    // would not reach the core.
    createValue(QStringLiteral("ReverbTime"), kReverbTimeId, 0.5, true, false);
    createValue(QStringLiteral("WetDry"), kWetDryId, 0.0, true, false);
    createValue(QStringLiteral("Damp"), kDampId, 0.5, true, false);
    createValue(QStringLiteral("Width"), kWidthId, 1.0, true, false);
    setBusType(kBusTypeStereo);
}

RzFreeverb::~RzFreeverb()
{
    // No pass from here on (the process part's teardown locks for good too).
    lock();
}

void RzFreeverb::setRoomSize(float v)
{
    m_core->setRoomSize(v);
}

void RzFreeverb::setDamp(float v)
{
    m_core->setDamp(v);
}

void RzFreeverb::setWet(float v)
{
    m_core->setWet(v);
}

void RzFreeverb::setDry(float v)
{
    m_core->setDry(v);
}

void RzFreeverb::setWidth(float v)
{
    m_core->setWidth(v);
}

void RzFreeverb::update()
{
    m_core->update();
}

void RzFreeverb::mute()
{
    lock();
    m_core->mute();
    unlock();
}

void RzFreeverb::valueChanged(QGuiValue *value)
{
    if (value == nullptr)
        return;
    const float v = float(value->value());
    switch (value->id()) {
    case kReverbTimeId:
        m_core->setRoomSize(v);
        break;
    case kWetDryId:
        // One value moves both levels: 0.25 gives wet 0.75 and dry 1.5.
        m_core->setWetDry(v);
        break;
    case kDampId:
        m_core->setDamp(v);
        break;
    case kWidthId:
        m_core->setWidth(v);
        break;
    default:
        break;
    }
}

bool RzFreeverb::process()
{
    // Without a begun pass the state of hasSignal is the answer. Once beginProcess has returned
    // true, every way out goes through endProcess.
    if (!beginProcess())
        return hasSignal();
    if (!processInputs())
        return endProcess(false);
    const RzAudioBuffer *block = buffer();
    if (block == nullptr)
        return endProcess(false);
    // The shorter of the two lengths counts, so a buffer size of 512 with a block of 256 frames
    // processes 256; a negative length becomes 0.
    const qint64 frames = std::max<qint64>(0, std::min<qint64>(bufferSize(), block->frameCount()));
    switch (block->channelCount()) {
    case 2:
        return endProcess(m_core->process(block->channel(0), block->channel(1), frames));
    case 1:
        return endProcess(m_core->processMono(block->channel(0), frames));
    default:
        return endProcess(false);
    }
}
