/*
 * Supplies the defaults a filter inherits, with a block loop that sends each sample through the
 * virtual process() and writes it back in place.
 */
#include "audio/dsp/RzBaseEq.h"

RzBaseEq::~RzBaseEq() = default;

void RzBaseEq::setSampleRate(double rate)
{
    m_sampleRate = rate;
}

void RzBaseEq::beginBlock() {}

void RzBaseEq::processBlock(double *samples, qint64 frames)
{
    for (qint64 i = 0; i < frames; ++i)
        samples[i] = process(samples[i]);
}

RzBiquadSection *RzBaseEq::biquadSection()
{
    return nullptr;
}
