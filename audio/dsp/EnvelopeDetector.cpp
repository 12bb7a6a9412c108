/*
 * Turns a time constant and a sample rate into a smoothing coefficient, recomputed at every setter
 * call and stored in an atomic for readers on other threads.
 */
#include "audio/dsp/EnvelopeDetector.h"

#include <cmath>

EnvelopeDetector::EnvelopeDetector()
{
    updateCoefficient();
}

EnvelopeDetector::~EnvelopeDetector() = default;

void EnvelopeDetector::setTimeConstant(double milliseconds)
{
    m_timeConstant = milliseconds;
    updateCoefficient();
}

void EnvelopeDetector::setSampleRate(double hz)
{
    m_sampleRate = hz;
    updateCoefficient();
}

void EnvelopeDetector::updateCoefficient()
{
    const double samples = m_timeConstant * m_sampleRate;
    // At 1 ms and 48000 Hz this is exp(-1000 / 48000), about 0.979.
    const double c = samples > 0.0 && std::isfinite(samples) ? std::exp(-1000.0 / samples) : 0.0;
    m_coefficient.store(c, std::memory_order_relaxed);
}
