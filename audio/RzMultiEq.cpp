#include "audio/RzMultiEq.h"

#include "audio/RzAudioBuffer.h"
#include "foundation/QGuiValue.h"

#include <algorithm>

RzMultiEq::RzMultiEq(IBaseEqFactory *factory, qint64 bandCount, RzObject *parent)
    : RzAudioValueContainer(nullptr, parent), m_bank(factory, bandCount)
{
    RzMultiEq::setBusType(kBusTypeStereo);
}

RzMultiEq::~RzMultiEq()
{
    // No pass may run from here on: the filters go before the process part
    // leaves the graph. The lock is never released (the process part's
    // teardown locks for good as well).
    lock();
}

void RzMultiEq::setBusType(uint32_t type)
{
    RzAudioProcess::setBusType(type);
    const qint64 channels = buffer() != nullptr ? buffer()->channelCount() : 0;
    if (channels == m_bank.channelCount())
        return;
    deleteValues();
    lock();
    m_bank.setChannelCount(channels);
    // A new filter would otherwise assume its own default rate until the
    // next change of the device's rate.
    m_bank.setSampleRate(sampleRate());
    unlock();
    if (m_bank.channelCount() == 0)
        return;
    for (qint64 id = 0; id < m_bank.valueCount(); ++id)
        createValue(RzEqBank::valueName(id), quint64(id), RzEqBank::valueDefault(id), true, false);
}

void RzMultiEq::valueChanged(QGuiValue *value)
{
    if (value == nullptr)
        return;
    const quint64 id = value->id();
    if (id >= quint64(m_bank.valueCount()))
        return;
    m_bank.applyValue(qint64(id), value->value());
}

void RzMultiEq::sampleRateChanged()
{
    RzAudioProcess::sampleRateChanged();
    m_bank.setSampleRate(sampleRate());
}

bool RzMultiEq::process()
{
    if (!beginProcess())
        return hasSignal();
    if (m_bank.channelCount() == 0 || m_bank.bandCount() == 0)
        return endProcess(false);
    if (!processInputs())
        return endProcess(false);
    const RzAudioBuffer *block = buffer();
    if (block == nullptr || block->channelCount() != m_bank.channelCount())
        return endProcess(false);
    const qint64 frames = std::min<qint64>(bufferSize(), block->frameCount());
    return endProcess(m_bank.process(block->channels(), block->channelCount(), std::max<qint64>(frames, 0)));
}
