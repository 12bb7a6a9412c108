#pragma once

#include <cstdint>

struct I420Frame;

// Receives a video decoder's pictures and errors, on the decoding thread.
class IVideoDecoderPacketReceiver
{
public:
    // A decoded picture; its planes are borrowed and valid only during the call.
    virtual void receiveI420Frame(I420Frame *frame, int64_t width, int64_t height) = 0;
    // A decoded picture as R, G, B rows of 3 x width bytes.
    virtual void receiveRgbFrame(const uint8_t *rgb, int64_t width, int64_t height) = 0;
    // 101: a packet could not be decoded (or announced a picture too large).
    virtual void videoError(int code);

protected:
    ~IVideoDecoderPacketReceiver() = default;
};
