#pragma once

#include "audio/dsp/EnvelopeDetector.h"

#include <QtGlobal>

#include <atomic>

// Stereo-linked feed-forward compressor working in decibels: the louder of the
// two samples of a frame is compared with the threshold, the level above it is
// smoothed with separate attack and release times, and both samples are scaled
// by the resulting gain and the output gain.
//
// The set...Value operations take the 0..1 numbers of the compressor's
// parameters and run on the main thread; a number that is not finite is
// ignored. process runs on the audio thread. The parameters are relaxed
// atomics; the envelope belongs to the audio thread and carries over from
// block to block.
class RzCompressorCore
{
public:
    RzCompressorCore();

    RzCompressorCore(const RzCompressorCore &) = delete;
    RzCompressorCore &operator=(const RzCompressorCore &) = delete;

    // Threshold -96 x v dB for v > 0, else -0.00096 dB.
    void setThresholdValue(double v);
    // Slope 1 - v: 0 is 1:1, 0.5 is 2:1, 1 limits.
    void setRatioValue(double v);
    // Attack time max(1, 100 x v) ms.
    void setAttackValue(double v);
    // Release time max(10, 2000 x v) ms.
    void setReleaseValue(double v);
    // Output gain 4 x v (0.25 is unity).
    void setOutValue(double v);
    void setSampleRate(double hz);

    // Compresses one block of two channels in place; false when a channel is
    // missing or the frame count is negative.
    bool process(float *left, float *right, qint64 frames); // audio thread

    // 1 - the last gain factor, within 0..1; any thread.
    double gainReduction() const { return m_gainReduction.load(std::memory_order_relaxed); }

    double threshold() const { return m_threshold.load(std::memory_order_relaxed); }
    double slope() const { return m_slope.load(std::memory_order_relaxed); }
    double outGain() const { return m_outGain.load(std::memory_order_relaxed); }
    double sampleRate() const { return m_sampleRate; }
    const EnvelopeDetector &attack() const { return m_attack; }
    const EnvelopeDetector &release() const { return m_release; }

private:
    EnvelopeDetector m_attack;
    EnvelopeDetector m_release;
    double m_sampleRate = 48000.0;
    std::atomic<double> m_threshold{0.0};
    std::atomic<double> m_slope{1.0};
    std::atomic<double> m_outGain{1.0};
    std::atomic<double> m_gainReduction{0.0};
    double m_envelope; // audio thread
};
