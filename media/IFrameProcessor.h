#pragma once

#include <cstdint>

// Entry of raw capture buffers: one buffer of width x height pixels in the
// layout of a CameraPixelFormat code, valid only during the call. Called on
// the capture thread, one buffer at a time.
class IFrameProcessor
{
public:
    virtual void processFrame(const uint8_t *buffer, int64_t width, int64_t height, int format) = 0;

protected:
    ~IFrameProcessor() = default;
};
