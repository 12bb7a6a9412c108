#pragma once

#include "audio/dsp/RzBaseEq.h"
#include "audio/dsp/RzBiquadSection.h"
#include "foundation/RzTripleBuffer.h"

// Second-order filter of seven types with the usual cookbook coefficients, the
// bandwidth in octaves for types 0 to 4 and shelf slope 1 for the shelves.
//
// Every setter stores its argument only when it differs from the stored one
// (a NaN always differs) and then computes a new coefficient set on the calling
// thread. The set is handed to the audio thread whole; the audio thread adopts
// it in beginBlock() and starts the filter from silence then.
//
// Arguments without a usable filter never produce non-finite output: a
// frequency not above 0 or at/above half the rate is held inside
// (0, 0.49 x rate); a type outside 0..6, an unusable rate or any other
// combination whose coefficients are not finite passes the signal unchanged;
// a non-finite output sample resets the history and comes out as 0.
class RzBiquadEq : public RzBaseEq
{
public:
    enum Type : qint64 { LowPass = 0, HighPass, BandPass, Notch, Peaking, LowShelf, HighShelf };

    RzBiquadEq();

    void setSampleRate(double rate) override;
    void setGain(double gain) override;
    void setFrequency(double hz) override;
    // Stores twice the argument as the bandwidth in octaves.
    void setBandwidth(double value) override;
    void setType(qint64 type) override;
    void beginBlock() override;        // audio thread
    double process(double x) override; // audio thread
    void processBlock(double *samples, qint64 frames) override; // audio thread
    // The running section the filter steps (coefficients adopted at the last
    // beginBlock() and the history), for a bank that runs several at once.
    RzBiquadSection *biquadSection() override { return &m_section; } // audio thread

    double gain() const { return m_gain; }
    double frequency() const { return m_frequency; }
    double bandwidth() const { return m_bandwidth; }
    qint64 type() const { return m_type; }
    // The set computed by the last effective change (what the next block adopts).
    RzBiquadCoefficients coefficients() const { return m_coefficients; }

    // The filter gain 0..1 in decibels: (gain - 0.5) x 36 within +-18.
    static double gainDecibels(double gain);
    // The frequency the coefficients are computed for.
    static double heldFrequency(double hz, double rate);
    static RzBiquadCoefficients computeCoefficients(qint64 type, double gain, double hz, double octaves,
                                                    double rate);

private:
    void recompute();

    // Main thread.
    double m_gain = 0.5;
    double m_frequency = 1000.0;
    double m_bandwidth = 0.5;
    qint64 m_type = Peaking;
    RzBiquadCoefficients m_coefficients;
    RzTripleBuffer<RzBiquadCoefficients> m_handOff;

    // Audio thread.
    RzBiquadSection m_section;
};
