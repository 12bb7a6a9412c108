#pragma once

#include <QtGlobal>

struct RzBiquadSection;

// One filter of an equaliser band: processes one channel sample by sample.
// Parameters are set on the main thread; beginBlock() and process() run on
// the audio thread. A filter adopts parameter changes at the start of a block,
// so beginBlock() is called once per block before its samples are processed.
class RzBaseEq
{
public:
    RzBaseEq() = default;
    virtual ~RzBaseEq();

    RzBaseEq(const RzBaseEq &) = delete;
    RzBaseEq &operator=(const RzBaseEq &) = delete;

    virtual void setSampleRate(double rate);
    // Gain 0..1, 0.5 being 0 dB.
    virtual void setGain(double gain) = 0;
    virtual void setFrequency(double hz) = 0;
    virtual void setBandwidth(double value) = 0;
    virtual void setType(qint64 type) = 0;
    // Takes over parameter changes made since the last block; does nothing here.
    virtual void beginBlock();                 // audio thread
    virtual double process(double sample) = 0; // audio thread
    // Filters a whole block in place, as process() would sample by sample.
    virtual void processBlock(double *samples, qint64 frames); // audio thread
    // A filter that is one second-order section gives it here, so that a bank
    // can step it inline together with its neighbours (the result is the same
    // as process()); null here: the bank calls processBlock().
    virtual RzBiquadSection *biquadSection(); // audio thread

    double sampleRate() const { return m_sampleRate; }

protected:
    double m_sampleRate = 48000.0;
};
