#include "media/RzVideoDecoder.h"

RzVideoDecoder::~RzVideoDecoder() = default;

bool RzVideoDecoder::open()
{
    return true;
}

void RzVideoDecoder::close() {}

int64_t RzVideoDecoder::width() const
{
    return 0;
}

int64_t RzVideoDecoder::height() const
{
    return 0;
}

void RzVideoDecoder::decode(const uint8_t *, int64_t, int64_t, IVideoDecoderPacketReceiver *) {}

bool RzVideoDecoder::isOpen() const
{
    return false;
}
