#include "audio/RzLinearSRConvert.h"

#include <cmath>

namespace {
// A step that is not a positive finite number would never advance.
float sanitisedStep(float step)
{
    return (std::isfinite(step) && step > 0.0f) ? step : 1.0f;
}
} // namespace

RzLinearSRConvert::RzLinearSRConvert(float step) : m_step(sanitisedStep(step)) {}

void RzLinearSRConvert::advance()
{
    m_previousSample = m_nextSample;
    m_needSample = true;
}

float RzLinearSRConvert::interpolate()
{
    const float sample = m_previousSample * (1.0f - m_position) + m_nextSample * m_position;
    m_position += m_step;
    if (m_position >= 1.0f) {
        m_position -= 1.0f;
        advance();
    }
    return sample;
}

bool RzLinearSRConvert::boxStep(float &sample)
{
    if (m_phase == 0) {
        m_accumulator = (1.0f - m_position) * m_previousSample;
        m_phase = 1;
        advance();
        m_position = m_position + m_step - 1.0f;
        return false;
    }
    if (m_phase == 1) {
        if (m_position >= 1.0f) {
            m_accumulator += m_previousSample;
            advance();
            m_position -= 1.0f;
        } else {
            m_phase = 2;
        }
        return false;
    }
    m_accumulator += m_previousSample * m_position;
    sample = m_accumulator * (1.0f / m_step);
    m_phase = 0;
    return true;
}

bool RzLinearSRConvert::process(const float *in, float *out, qint64 inCount, qint64 capacity, qint64 *written)
{
    if (written)
        *written = 0;
    if (inCount < 0 || capacity < 0 || (inCount > 0 && !in) || (capacity > 0 && !out))
        return false;

    const float *const blockStart = in;
    // Resume inside the block handed again; any other block starts afresh.
    if (m_pendingInput) {
        const qint64 skip = m_pendingInput - m_pendingBlock;
        if (in == m_pendingBlock && skip <= inCount) {
            in += skip;
            inCount -= skip;
        }
        m_pendingInput = nullptr;
        m_pendingBlock = nullptr;
    }

    if (inCount == 0) {
        const qint64 n = flush(out, capacity);
        if (written)
            *written = n;
        return false;
    }

    if (m_firstCall) {
        m_firstCall = false;
        m_previousSample = 0.0f;
        m_nextSample = *in++;
        --inCount;
        m_needSample = false;
        if (m_step > 1.0f) {
            // The box starts on the first sample; its neighbour is read next.
            advance();
        }
        m_accumulator = 0.0f;
        m_phase = 0;
        if (inCount == 0)
            return false;
    }
    if (inCount > 0)
        m_fedZeros = 0;

    qint64 count = 0;
    while (count < capacity) {
        if (m_needSample) {
            if (inCount == 0)
                break;
            m_nextSample = *in++;
            --inCount;
            m_needSample = false;
        }
        float sample = 0.0f;
        if (m_step < 1.0f)
            out[count++] = interpolate();
        else if (boxStep(sample))
            out[count++] = sample;
    }

    if (written)
        *written = count;
    if (count == capacity && inCount > 0) {
        m_pendingInput = in;
        m_pendingBlock = blockStart;
        return true;
    }
    return false;
}

qint64 RzLinearSRConvert::flush(float *out, qint64 capacity)
{
    // Nothing was ever read: the two samples held are zeros, interpolated
    // until the position first passes the next one (2 for step 0.5, 1 for a
    // step of 1 or more), once; the converter otherwise stays as new.
    if (m_firstCall) {
        qint64 count = 0;
        while (m_flushPosition < 1.0f && count < capacity) {
            out[count++] = 0.0f;
            m_flushPosition += m_step;
        }
        return count;
    }

    // The input continues with zeros until the last real sample has been
    // covered completely.
    auto feedZero = [this]() {
        m_nextSample = 0.0f;
        m_needSample = false;
        ++m_fedZeros;
    };

    qint64 count = 0;
    for (;;) {
        if (m_needSample)
            feedZero();
        if (m_step < 1.0f) {
            if (m_fedZeros >= 2 || count == capacity)
                break;
            out[count++] = interpolate();
        } else {
            // A box that starts in the fed silence holds nothing real; a box
            // about to close needs room for its sample.
            if ((m_phase == 0 && m_fedZeros >= 2) || (m_phase == 2 && count == capacity))
                break;
            float sample = 0.0f;
            if (boxStep(sample))
                out[count++] = sample;
        }
    }
    return count;
}
