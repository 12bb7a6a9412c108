#pragma once

#include <QtGlobal>

// Streaming sample-rate converter state for one channel of float samples.
class RzAudioSRConvState
{
public:
    RzAudioSRConvState() = default;
    virtual ~RzAudioSRConvState() = default;

    RzAudioSRConvState(const RzAudioSRConvState &) = delete;
    RzAudioSRConvState &operator=(const RzAudioSRConvState &) = delete;

    // Converts up to inCount input samples into at most capacity output
    // samples; *written receives the count written. Answers true when the
    // output was filled while input remains (call again with the same input
    // block for more), false when the input was used up. An input count of 0
    // flushes what the converter still holds.
    // audio thread
    virtual bool process(const float *in, float *out, qint64 inCount, qint64 capacity, qint64 *written) = 0;
};
