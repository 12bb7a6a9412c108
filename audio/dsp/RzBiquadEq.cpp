/*
 * Computes the coefficients of a second-order filter from its parameters and runs samples through
 * them. A setter that changes a value calls recompute(), which puts a whole new set into a triple
 * buffer. beginBlock() takes the set from there into the running section, which process() and
 * processBlock() then step. The parameters and m_coefficients belong to the setters' thread and
 * m_section to the audio thread, so after construction new coefficients pass between them through
 * the buffer alone.
 */
#include "audio/dsp/RzBiquadEq.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLowestFrequencyShare = 1e-4; // of the sample rate
constexpr double kHighestFrequencyShare = 0.49;

bool finite(const RzBiquadCoefficients &c)
{
    return std::isfinite(c.c0) && std::isfinite(c.c1) && std::isfinite(c.c2) && std::isfinite(c.c3) &&
           std::isfinite(c.c4);
}

} // namespace

RzBiquadEq::RzBiquadEq()
{
    // Fills the section directly, so the filter works before any setter or beginBlock() call. The
    // default is a peaking filter at gain 0.5, which is 0 dB: A is 1, numerator and denominator
    // are equal, and the signal passes unchanged.
    m_coefficients = computeCoefficients(m_type, m_gain, m_frequency, m_bandwidth, m_sampleRate);
    m_section.c = m_coefficients;
}

void RzBiquadEq::setSampleRate(double rate)
{
    if (rate == m_sampleRate)
        return;
    RzBaseEq::setSampleRate(rate);
    recompute();
}

void RzBiquadEq::setGain(double gain)
{
    if (gain == m_gain)
        return;
    m_gain = gain;
    recompute();
}

void RzBiquadEq::setFrequency(double hz)
{
    if (hz == m_frequency)
        return;
    m_frequency = hz;
    recompute();
}

void RzBiquadEq::setBandwidth(double value)
{
    // Doubled before the comparison because m_bandwidth holds octaves: the default 0.5 there
    // matches an argument of 0.25.
    const double octaves = 2.0 * value;
    if (octaves == m_bandwidth)
        return;
    m_bandwidth = octaves;
    recompute();
}

void RzBiquadEq::setType(qint64 type)
{
    if (type == m_type)
        return;
    m_type = type;
    recompute();
}

void RzBiquadEq::recompute()
{
    m_coefficients = computeCoefficients(m_type, m_gain, m_frequency, m_bandwidth, m_sampleRate);
    // The set must be complete in the back buffer before publish() offers it to the audio thread.
    m_handOff.back() = m_coefficients;
    m_handOff.publish();
}

void RzBiquadEq::beginBlock()
{
    // Without a new set the history is kept, so the filter runs on across the block border.
    if (!m_handOff.update())
        return;
    m_section.c = m_handOff.front();
    m_section.clear();
}

double RzBiquadEq::process(double x)
{
    return m_section.step(x);
}

void RzBiquadEq::processBlock(double *samples, qint64 frames)
{
    // Works on a local copy, which the compiler can hold in registers since writes to samples
    // cannot touch it. The copy must be stored back after the loop, or the next block would start
    // from the old history.
    RzBiquadSection section = m_section;
    for (qint64 i = 0; i < frames; ++i)
        samples[i] = section.step(samples[i]);
    m_section = section;
}

double RzBiquadEq::gainDecibels(double gain)
{
    return std::clamp((gain - 0.5) * 36.0, -18.0, 18.0);
}

// Keeps sin(w0) away from 0, as computeCoefficients divides by it. At 48000 Hz, 0, a negative
// number or a NaN gives 4.8 Hz, and 24000 or more gives 23520; anything between is used as it is,
// even 23900.
double RzBiquadEq::heldFrequency(double hz, double rate)
{
    if (!(hz > 0.0))
        return kLowestFrequencyShare * rate;
    if (hz >= 0.5 * rate)
        return kHighestFrequencyShare * rate;
    return hz;
}

RzBiquadCoefficients RzBiquadEq::computeCoefficients(qint64 type, double gain, double hz, double octaves,
                                                     double rate)
{
    const RzBiquadCoefficients pass;
    if (type < LowPass || type > HighShelf || !(rate > 0.0) || !std::isfinite(rate))
        return pass;

    // Divided by 40, not 20, so A is the square root of the amplitude gain: +18 dB gives about
    // 2.82, and a peaking filter reaches A * A, about 7.94, at its centre.
    const double A = std::pow(10.0, gainDecibels(gain) / 40.0);
    const double w0 = 2.0 * kPi * heldFrequency(hz, rate) / rate;
    const double sn = std::sin(w0);
    const double cs = std::cos(w0);
    // The factor w0 / sn makes up for the narrowing of a band near half the rate. The shelves use
    // beta instead, so the bandwidth does not shape them.
    const double alpha = sn * std::sinh(std::log(2.0) / 2.0 * octaves * w0 / sn);
    const double beta = std::sqrt(2.0 * A);

    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a0 = 1.0, a1 = 0.0, a2 = 0.0;
    switch (type) {
    case LowPass:
        b0 = (1.0 - cs) / 2.0;
        b1 = 1.0 - cs;
        b2 = (1.0 - cs) / 2.0;
        a0 = 1.0 + alpha;
        a1 = -2.0 * cs;
        a2 = 1.0 - alpha;
        break;
    case HighPass:
        b0 = (1.0 + cs) / 2.0;
        b1 = -(1.0 + cs);
        b2 = (1.0 + cs) / 2.0;
        a0 = 1.0 + alpha;
        a1 = -2.0 * cs;
        a2 = 1.0 - alpha;
        break;
    case BandPass:
        // With alpha on top the gain at the centre is 1 for every bandwidth.
        b0 = alpha;
        b1 = 0.0;
        b2 = -alpha;
        a0 = 1.0 + alpha;
        a1 = -2.0 * cs;
        a2 = 1.0 - alpha;
        break;
    case Notch:
        b0 = 1.0;
        b1 = -2.0 * cs;
        b2 = 1.0;
        a0 = 1.0 + alpha;
        a1 = -2.0 * cs;
        a2 = 1.0 - alpha;
        break;
    case Peaking:
        b0 = 1.0 + alpha * A;
        b1 = -2.0 * cs;
        b2 = 1.0 - alpha * A;
        a0 = 1.0 + alpha / A;
        a1 = -2.0 * cs;
        a2 = 1.0 - alpha / A;
        break;
    case LowShelf:
        b0 = A * ((A + 1.0) - (A - 1.0) * cs + beta * sn);
        b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * cs);
        b2 = A * ((A + 1.0) - (A - 1.0) * cs - beta * sn);
        a0 = (A + 1.0) + (A - 1.0) * cs + beta * sn;
        a1 = -2.0 * ((A - 1.0) + (A + 1.0) * cs);
        a2 = (A + 1.0) + (A - 1.0) * cs - beta * sn;
        break;
    case HighShelf:
        b0 = A * ((A + 1.0) + (A - 1.0) * cs + beta * sn);
        b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cs);
        b2 = A * ((A + 1.0) + (A - 1.0) * cs - beta * sn);
        a0 = (A + 1.0) - (A - 1.0) * cs + beta * sn;
        a1 = 2.0 * ((A - 1.0) - (A + 1.0) * cs);
        a2 = (A + 1.0) - (A - 1.0) * cs - beta * sn;
        break;
    }

    RzBiquadCoefficients c;
    c.c0 = b0 / a0;
    c.c1 = b1 / a0;
    c.c2 = b2 / a0;
    c.c3 = a1 / a0;
    c.c4 = a2 / a0;
    // Catches what the checks at the top let through: a huge bandwidth overflows sinh, alpha
    // becomes infinite and a2 / a0 is a NaN.
    return finite(c) ? c : pass;
}
