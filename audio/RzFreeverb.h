#pragma once

#include "audio/RzAudioValueContainer.h"

#include <memory>

class RzReverbCore;

// The reverberation stage of the performer's chain: per side eight parallel
// damped combs and four all-passes in series, with fixed delay lengths in
// samples. The block keeps its input at unity and the reverberated signal is
// added to it. Values:
//   "ReverbTime" id 0  default 0.5  comb feedback 0.28 x v + 0.7 (at most 0.98)
//   "WetDry"     id 1  default 0    wet 3 x v, dry 2 x (1 - v)
//   "Damp"       id 2  default 0.5  damping 0.4 x v (at most 0.4)
//   "Width"      id 3  default 1.0  stereo width v
// The values are not applied at construction: the reverb adds nothing until
// WetDry first changes.
class RzFreeverb : public RzAudioValueContainer
{
    Q_OBJECT

public:
    enum ValueId : quint64 { kReverbTimeId = 0, kWetDryId = 1, kDampId = 2, kWidthId = 3 };

    RzFreeverb();
    ~RzFreeverb() override;

    void setRoomSize(float v);
    void setDamp(float v);
    void setWet(float v);
    void setDry(float v);
    void setWidth(float v);
    void update();
    // Clears every delay line; keeps passes out meanwhile.
    void mute();

    // Two channels as above; one channel through the left side only, the
    // sample kept at unity; any other count is left alone.
    bool process() override; // audio thread

    const RzReverbCore &core() const { return *m_core; }

public slots:
    void valueChanged(QGuiValue *value) override;

private:
    std::unique_ptr<RzReverbCore> m_core;
};
