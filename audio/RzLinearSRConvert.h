#pragma once

#include "audio/RzAudioSRConvState.h"

// Linear sample-rate converter: interpolates when raising the rate (step
// below 1) and averages over a sliding box when lowering it (step 1 or more).
// step = input rate / output rate.
class RzLinearSRConvert : public RzAudioSRConvState
{
public:
    explicit RzLinearSRConvert(float step);

    // audio thread
    bool process(const float *in, float *out, qint64 inCount, qint64 capacity, qint64 *written) override;

    float step() const { return m_step; }
    // Where the last call stopped in its input block when it filled the
    // output with input left over; null otherwise.
    const float *pendingInput() const { return m_pendingInput; }

private:
    qint64 flush(float *out, qint64 capacity);
    void advance(); // moves nextSample into previousSample; the next one is read later
    // One output sample between previousSample and nextSample; moves on by the step.
    float interpolate(); // audio thread
    // One step of the sliding box; true with `sample` set when a box closes.
    bool boxStep(float &sample); // audio thread

    float m_step;
    const float *m_pendingInput = nullptr;
    const float *m_pendingBlock = nullptr; // the block m_pendingInput points into
    bool m_firstCall = true;
    // How far flushes before any input have interpolated between the two
    // zeros a new converter holds; at 1 they are written.
    float m_flushPosition = 0.0f;
    float m_previousSample = 0.0f;
    float m_nextSample = 0.0f;
    float m_position = 0.0f;
    float m_accumulator = 0.0f;
    unsigned m_phase = 0;
    // nextSample still has to be read from the input.
    bool m_needSample = false;
    // Zero samples fed in by flushing since the last real input sample.
    int m_fedZeros = 0;
};
