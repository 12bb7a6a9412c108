// The video receive path on untrusted packets: each input is a run of
// packets, each a 2-byte little-endian length and that many bytes, fed to a
// fresh VP8 decoder; every picture is converted to R, G, B as the studio
// view's source does.
#include "media/I420Frame.h"
#include "media/IVideoDecoderPacketReceiver.h"
#include "media/RzVideoConversion.h"
#include "media/RzVpxDecoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

class ConvertingReceiver : public IVideoDecoderPacketReceiver
{
public:
    void receiveI420Frame(I420Frame *frame, int64_t width, int64_t height) override
    {
        if (width <= 0 || height <= 0 || width > RzVpxDecoder::kMaxWidth || height > RzVpxDecoder::kMaxHeight)
            __builtin_trap();
        m_rgb.resize(size_t(width) * size_t(height) * 3);
        convertI420ToRgb24(m_rgb.data(), frame->yData, frame->uData, frame->vData, width, height, width * 3,
                           frame->yStride, frame->uStride, frame->vStride);
    }
    void receiveRgbFrame(const uint8_t *, int64_t, int64_t) override {}

private:
    std::vector<uint8_t> m_rgb;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    RzVpxDecoder decoder;
    if (!decoder.open())
        return 0;
    ConvertingReceiver receiver;
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t length = size_t(data[at]) | (size_t(data[at + 1]) << 8);
        at += 2;
        if (length > size - at)
            break;
        // A copy of exactly the packet, so reading past it is caught.
        std::vector<uint8_t> packet(data + at, data + at + length);
        decoder.decode(packet.data(), int64_t(packet.size()), 0, &receiver);
        at += length;
    }
    return 0;
}
