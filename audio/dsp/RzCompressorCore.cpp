/*
 * Turns the 0..1 parameter numbers into decibel, slope, time and gain values and uses them to
 * compress stereo blocks in place. The setters publish through atomics or the two detectors, and
 * process loads each value once before its loop, so a change is heard from the next block on. The
 * detectors supply just their coefficients there; the smoothed level itself is kept in m_envelope
 * between blocks.
 */
#include "audio/dsp/RzCompressorCore.h"

#include <algorithm>
#include <cmath>

namespace {

// Keeps the logarithm finite and the envelope above zero; added before and
// removed after the smoothing so that it never reduces the gain by itself.
constexpr double kTiny = 1e-25;
constexpr double kDecibelsPerNeper = 8.685889638065037;   // 20 / ln 10
constexpr double kNepersPerDecibel = 0.11512925464970228; // ln 10 / 20

} // namespace

RzCompressorCore::RzCompressorCore() : m_envelope(kTiny) {}

void RzCompressorCore::setThresholdValue(double v)
{
    if (std::isfinite(v))
        m_threshold.store(v > 0.0 ? -96.0 * v : -0.00096, std::memory_order_relaxed);
}

void RzCompressorCore::setRatioValue(double v)
{
    if (std::isfinite(v))
        m_slope.store(1.0 - v, std::memory_order_relaxed);
}

void RzCompressorCore::setAttackValue(double v)
{
    if (std::isfinite(v))
        m_attack.setTimeConstant(std::max(1.0, 100.0 * v));
}

void RzCompressorCore::setReleaseValue(double v)
{
    if (std::isfinite(v))
        m_release.setTimeConstant(std::max(10.0, 2000.0 * v));
}

void RzCompressorCore::setOutValue(double v)
{
    if (std::isfinite(v))
        m_outGain.store(4.0 * v, std::memory_order_relaxed);
}

void RzCompressorCore::setSampleRate(double hz)
{
    m_sampleRate = hz;
    m_attack.setSampleRate(hz);
    m_release.setSampleRate(hz);
}

bool RzCompressorCore::process(float *left, float *right, qint64 frames)
{
    if (!left || !right || frames < 0)
        return false;
    const double threshold = m_threshold.load(std::memory_order_relaxed);
    const double slope = m_slope.load(std::memory_order_relaxed);
    const double outGain = m_outGain.load(std::memory_order_relaxed);
    const double attack = m_attack.coefficient();
    const double release = m_release.coefficient();
    double envelope = m_envelope;
    double g = 1.0;
    for (qint64 i = 0; i < frames; ++i) {
        const float l = left[i];
        const float r = right[i];
        const double key = std::max(std::fabs(l), std::fabs(r));
        const double keyDb = std::log(std::fabs(key) + kTiny) * kDecibelsPerNeper;
        double over = keyDb - threshold;
        over = over < 0.0 ? kTiny : over + kTiny;
        // The coefficient is the share of the distance to over that remains after this sample: 0
        // jumps straight there, values near 1 move slowly. With envelope 10, over 20 and
        // coefficient 0.9 the result is 20 + 0.9 x (10 - 20) = 11.
        envelope = over + (over > envelope ? attack : release) * (envelope - over);
        // A non-finite sample must not leave the detector stuck for good.
        if (!std::isfinite(envelope))
            envelope = kTiny;
        // With a threshold of -24 dB and a slope of 0.5, a steady full-scale key settles at 24 dB
        // over, giving -12 dB and a factor of about 0.25.
        const double reductionDb = (slope - 1.0) * (envelope - kTiny);
        g = std::exp(reductionDb * kNepersPerDecibel);
        left[i] = float(outGain * (double(l) * g));
        right[i] = float(outGain * (double(r) * g));
    }
    m_envelope = envelope;
    // In an empty block g is still 1, and storing it would reset the reading to 0.
    if (frames > 0)
        m_gainReduction.store(std::clamp(1.0 - g, 0.0, 1.0), std::memory_order_relaxed);
    return true;
}
