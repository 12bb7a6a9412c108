#pragma once

#include "audio/RzAudioValueContainer.h"
#include "audio/dsp/RzEqBank.h"

class IBaseEqFactory;
class RzBaseEq;

// Multi-band equaliser: a number of filter bands run in series on every
// channel of the block, one filter per band and channel, made by a factory.
// Each band n (from 1) has four values, id 4(n - 1) + kind:
//   "Gain<n>"  0.5   filter gain, (v - 0.5) x 36 dB within +-18
//   "Freq<n>"  0.05  frequency v x 20000 Hz
//   "Q<n>"     0.5   bandwidth 2v octaves
//   "Type<n>"  2.0   filter type, the number cut toward zero
// The filters and values are made anew whenever the block's channel count
// changes; new filters take the current sample rate but otherwise keep their
// own initial settings (for the biquad: peaking, 1000 Hz, 0 dB, 0.5 octave)
// until a value changes.
class RzMultiEq : public RzAudioValueContainer
{
public:
    RzMultiEq(IBaseEqFactory *factory, qint64 bandCount, RzObject *parent = nullptr);
    ~RzMultiEq() override;

    // Rebuilds filters and values when the channel count changes; the
    // rebuild keeps passes out with the process lock.
    void setBusType(uint32_t type) override;
    void valueChanged(QGuiValue *value) override;
    void sampleRateChanged() override;
    bool process() override; // audio thread

    qint64 bandCount() const { return m_bank.bandCount(); }
    qint64 eqChannelCount() const { return m_bank.channelCount(); }
    // Null outside the table.
    RzBaseEq *filter(qint64 band, qint64 channel) const { return m_bank.filter(band, channel); }

private:
    RzEqBank m_bank;
};
