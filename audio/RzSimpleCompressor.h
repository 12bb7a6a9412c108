#pragma once

#include "audio/RzAudioValueContainer.h"
#include "audio/dsp/RzCompressorCore.h"

// The dynamics stage of the performer's chain: a stereo-linked feed-forward
// compressor working in decibels, with an output gain. Values:
//   "Threshold" id 0  default 0.5   threshold -96 x v dB (-0.00096 dB for v <= 0)
//   "Ratio"     id 1  default 0     slope 1 - v: 0 is 1:1, 0.5 is 2:1, 1 limits
//   "Attack"    id 2  default 0.1   attack time max(1, 100 x v) ms
//   "Release"   id 3  default 0.5   release time max(10, 2000 x v) ms
//   "Out"       id 4  default 0.25  output gain 4 x v (0.25 is unity)
// Only a block of exactly two channels is processed; the current gain
// reduction (0..1) is kept for the meter.
class RzSimpleCompressor : public RzAudioValueContainer
{
public:
    enum ValueId : quint64 { kThresholdId = 0, kRatioId = 1, kAttackId = 2, kReleaseId = 3, kOutId = 4 };

    RzSimpleCompressor();
    ~RzSimpleCompressor() override;

    void valueChanged(QGuiValue *value) override;
    void sampleRateChanged() override;
    bool process() override; // audio thread

    // 1 - the last gain factor, within 0..1; any thread.
    double gainReduction() const { return m_core.gainReduction(); }
    const RzCompressorCore &core() const { return m_core; }

private:
    RzCompressorCore m_core;
};
