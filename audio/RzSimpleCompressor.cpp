#include "audio/RzSimpleCompressor.h"

#include "audio/RzAudioBuffer.h"
#include "foundation/QGuiValue.h"

#include <algorithm>

namespace {

struct ValueSpec
{
    const char *name;
    quint64 id;
    double atCreation;
    double defaultNumber;
};

const ValueSpec kValues[] = {
    {"Threshold", RzSimpleCompressor::kThresholdId, 0.0, 0.5},
    {"Ratio", RzSimpleCompressor::kRatioId, 0.0, 0.0},
    {"Attack", RzSimpleCompressor::kAttackId, 0.0, 0.1},
    {"Release", RzSimpleCompressor::kReleaseId, 0.0, 0.5},
    {"Out", RzSimpleCompressor::kOutId, 0.25, 0.25},
};

} // namespace

RzSimpleCompressor::RzSimpleCompressor() : RzAudioValueContainer(nullptr, nullptr)
{
    setBusType(kBusTypeStereo);
    QGuiValue *made[std::size(kValues)] = {};
    for (size_t i = 0; i < std::size(kValues); ++i)
        made[i] = createValue(QString::fromLatin1(kValues[i].name), kValues[i].id, kValues[i].atCreation,
                              true, false);
    // The values now report to this process: setting the defaults applies
    // those that differ from the numbers at creation.
    for (size_t i = 0; i < std::size(kValues); ++i) {
        made[i]->setDefaultValue(kValues[i].defaultNumber);
        made[i]->setValue(kValues[i].defaultNumber);
    }
    RzSimpleCompressor::sampleRateChanged();
}

RzSimpleCompressor::~RzSimpleCompressor()
{
    // No pass from here on (the process part's teardown locks for good too).
    lock();
}

void RzSimpleCompressor::valueChanged(QGuiValue *value)
{
    if (value == nullptr)
        return;
    const double v = value->value();
    switch (value->id()) {
    case kThresholdId:
        m_core.setThresholdValue(v);
        break;
    case kRatioId:
        m_core.setRatioValue(v);
        break;
    case kAttackId:
        m_core.setAttackValue(v);
        break;
    case kReleaseId:
        m_core.setReleaseValue(v);
        break;
    case kOutId:
        // Kept as an atomic for the audio thread instead of a look-up of the
        // value in every block.
        m_core.setOutValue(v);
        break;
    default:
        break;
    }
}

void RzSimpleCompressor::sampleRateChanged()
{
    RzAudioProcess::sampleRateChanged();
    m_core.setSampleRate(sampleRate());
}

bool RzSimpleCompressor::process()
{
    if (!beginProcess())
        return hasSignal();
    if (!processInputs())
        return endProcess(false);
    const RzAudioBuffer *block = buffer();
    if (block == nullptr || block->channelCount() != 2)
        return endProcess(false);
    const qint64 frames = std::max<qint64>(0, std::min<qint64>(bufferSize(), block->frameCount()));
    return endProcess(m_core.process(block->channel(0), block->channel(1), frames));
}
