/*
 * Converts several channels side by side, each with a converter that keeps its own position
 * between calls. The output lands in buffers allocated once at construction; callers get pointers
 * to them, which stay the bank's property and are overwritten by the next call.
 */
#include "audio/RzLinearSRConvertBank.h"

#include "audio/RzLinearSRConvert.h"

RzLinearSRConvertBank::RzLinearSRConvertBank(int channels, double step)
    : m_channels(channels > 0 ? channels : 0)
{
    for (int c = 0; c < m_channels; ++c) {
        m_buffers.push_back(new float[BufferSize]());
        m_converters.push_back(new RzLinearSRConvert(static_cast<float>(step)));
    }
}

RzLinearSRConvertBank::~RzLinearSRConvertBank()
{
    for (float *buffer : m_buffers)
        delete[] buffer;
    for (RzLinearSRConvert *converter : m_converters)
        delete converter;
}

float *RzLinearSRConvertBank::buffer(int channel) const
{
    return (channel >= 0 && channel < m_channels) ? m_buffers[static_cast<size_t>(channel)] : nullptr;
}

bool RzLinearSRConvertBank::process(const float *const *in, qint64 inCount, float *const **outBuffers,
                                    qint64 *outCount)
{
    // On true the caller hands in the same arrays again, and each converter resumes where it
    // stopped. With step 0.5, 20000 samples would make about 40000, more than one buffer holds.
    bool allFilled = m_channels > 0;
    qint64 written = 0;
    for (int c = 0; c < m_channels; ++c) {
        // A channel without input is passed as zero samples, which makes its converter flush what
        // it still holds.
        const float *channelIn = in ? in[c] : nullptr;
        const bool filled = m_converters[static_cast<size_t>(c)]->process(
            channelIn, m_buffers[static_cast<size_t>(c)], channelIn ? inCount : 0, BufferSize, &written);
        allFilled = allFilled && filled;
    }
    if (outBuffers)
        *outBuffers = m_buffers.data();
    // This is the last channel's count, or 0 for an empty bank.
    if (outCount)
        *outCount = written;
    return allFilled;
}
