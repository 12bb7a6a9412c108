#pragma once

#include "platform/pal/Types.h"

#include <algorithm>
#include <cstring>

namespace pal {

// One capture or render stream bound to one device. Order of use on the
// control thread: bind, set the callback, initialize, setFormat, start ...
// stop, uninitialize, destroy. Destroying a running unit stops it first.
class Unit
{
public:
    virtual ~Unit() = default;

    // Binds the unit to a device and a direction: Dir::In captures, Dir::Out renders.
    virtual Status bind(DeviceId device, Dir dir) = 0;
    // The callback matching the bound direction; the context is passed back as
    // is. Setting one clears the other.
    Status setCaptureCallback(CaptureProc proc, void *context) { return setCallback(proc, nullptr, context); }
    Status setRenderCallback(RenderProc proc, void *context) { return setCallback(nullptr, proc, context); }
    // 32-bit float, non-interleaved; 1 .. the device's channels in the bound direction.
    virtual Status setFormat(uint32_t channels, double sampleRate) = 0;
    // Checks the binding; the stream itself opens at start.
    virtual Status initialize() = 0;
    virtual Status uninitialize() = 0;
    // Opens and starts the stream at the format's rate and the device's buffer
    // frames (Host::setBufferFrames, 512 when never set). The device's nominal
    // rate, when set, must equal the format's rate.
    virtual Status start() = 0;
    // Returns once no callback of this unit runs any more.
    virtual Status stop() = 0;
    virtual bool isRunning() const = 0;
    // True once a started stream ended without being stopped: its device was
    // unplugged or its sound server went away. Control thread.
    virtual bool hasStoppedByItself() const { return false; }

    // Only inside this unit's capture callback: copies the captured samples of
    // the current period into dst (channels arrays of at least `frames` floats).
    // Frames or channels beyond what the period holds are zero-filled.
    virtual Status renderInput(uint32_t frames, float *const *dst, uint32_t channels) = 0; // audio thread

protected:
    // Exactly one of capture and render is set.
    virtual Status setCallback(CaptureProc capture, RenderProc render, void *context) = 0;

    // renderInput's copy: `have` frames of `haveChannels` captured channels
    // (a null array or channel reads as silence) into dst, zero-filled beyond.
    static Status copyCaptured(const float *const *captured, uint32_t haveChannels, uint32_t have,
                               uint32_t frames, float *const *dst, uint32_t channels) // audio thread
    {
        if (!dst)
            return kErrBadArgument;
        const uint32_t n = std::min(frames, have);
        for (uint32_t c = 0; c < channels; ++c) {
            float *out = dst[c];
            if (!out)
                continue;
            if (captured && c < haveChannels && captured[c])
                std::memcpy(out, captured[c], n * sizeof(float));
            else
                std::fill(out, out + n, 0.0f);
            std::fill(out + n, out + frames, 0.0f);
        }
        return kOk;
    }
};

} // namespace pal
