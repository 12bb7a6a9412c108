#pragma once

#include <cstdint>

class IVideoDecoderPacketReceiver;

// Base of the video decoders, with bodies that do nothing.
class RzVideoDecoder
{
public:
    RzVideoDecoder() = default;
    virtual ~RzVideoDecoder();
    RzVideoDecoder(const RzVideoDecoder &) = delete;
    RzVideoDecoder &operator=(const RzVideoDecoder &) = delete;

    virtual bool open();
    virtual void close();
    virtual int64_t width() const;
    virtual int64_t height() const;
    // One coded frame; every picture it yields goes to the receiver (may be null).
    virtual void decode(const uint8_t *data, int64_t size, int64_t position,
                        IVideoDecoderPacketReceiver *receiver);
    virtual bool isOpen() const;
};
