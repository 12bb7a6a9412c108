#pragma once

#include <atomic>

// One-pole smoothing coefficient for a time constant in milliseconds:
// coefficient = exp(-1000 / (timeConstant x sampleRate)). The setters run on
// the main thread; the coefficient may be read on any thread.
class EnvelopeDetector
{
public:
    EnvelopeDetector();
    virtual ~EnvelopeDetector();

    virtual void setTimeConstant(double milliseconds);
    virtual void setSampleRate(double hz);
    // A time constant or rate that gives no positive finite product yields
    // coefficient 0 (the level is followed at once).
    virtual void updateCoefficient();

    double timeConstant() const { return m_timeConstant; }
    double sampleRate() const { return m_sampleRate; }
    double coefficient() const { return m_coefficient.load(std::memory_order_relaxed); }

private:
    double m_sampleRate = 48000.0;
    double m_timeConstant = 1.0;
    std::atomic<double> m_coefficient{0.0};
};
