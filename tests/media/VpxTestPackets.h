/*
 * Renders numbered test pictures, encodes them with plain libvpx and offers the measures the codec
 * tests need. patternFrame makes one planar picture, encodePattern runs a series of them through a
 * VP8 encoder, and lumaPsnr and isKeyFrame judge the results. Setup failures in encodePattern give
 * an empty list, so callers should check the count before indexing.
 */
#pragma once

// Raw libvpx VP8 packets of the test pattern for the decoder's tests, made
// without the system's encoder wrapper.

#include "media/I420FrameBuffer.h"
#include "media/RzVideoConversion.h"
#include "platform/video/RzVirtualCamera.h"

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace vpxtest {

// Frames from I420FrameBuffer::create have to go back through its destroy, which a plain delete
// would bypass.
struct FrameDeleter
{
    void operator()(I420Frame *frame) const { I420FrameBuffer::destroy(frame); }
};
using FramePtr = std::unique_ptr<I420Frame, FrameDeleter>;

using Packet = std::vector<uint8_t>;

// The pattern's frames 0..count-1 as planar frames.
inline FramePtr patternFrame(int w, int h, uint32_t number)
{
    std::vector<uint8_t> argb(size_t(w) * h * 4);
    RzVirtualCamera::renderPattern(argb.data(), w, h, number);
    FramePtr frame(I420FrameBuffer::create(w, h));
    convertArgbToI420(w, h, argb.data(), frame->yData);
    return frame;
}

inline std::vector<Packet> encodePattern(int w, int h, int count, unsigned kbits = 800)
{
    std::vector<Packet> packets;
    vpx_codec_enc_cfg_t cfg;
    if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK)
        return packets;
    cfg.g_w = unsigned(w);
    cfg.g_h = unsigned(h);
    cfg.rc_target_bitrate = kbits;
    vpx_codec_ctx_t codec;
    if (vpx_codec_enc_init(&codec, vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK)
        return packets;
    vpx_image_t image;
    for (int i = 0; i < count; ++i) {
        FramePtr frame = patternFrame(w, h, uint32_t(i));
        // The image merely points into frame, which therefore has to outlive the encode call. The
        // chroma pointers and strides are then set from the frame, so they follow its own layout
        // at odd sizes too.
        vpx_img_wrap(&image, VPX_IMG_FMT_I420, unsigned(w), unsigned(h), 1, frame->yData);
        image.planes[VPX_PLANE_U] = frame->uData;
        image.planes[VPX_PLANE_V] = frame->vData;
        image.stride[VPX_PLANE_U] = int(frame->uStride);
        image.stride[VPX_PLANE_V] = int(frame->vStride);
        vpx_codec_encode(&codec, &image, i, 1, 0, VPX_DL_REALTIME);
        vpx_codec_iter_t iter = nullptr;
        // One encode call can yield several packets, also of other kinds, so the list is drained
        // and just the frame data kept. The buffer belongs to the codec, hence the copy before the
        // next encode.
        while (const vpx_codec_cx_pkt_t *pkt = vpx_codec_get_cx_data(&codec, &iter))
            if (pkt->kind == VPX_CODEC_CX_FRAME_PKT) {
                const auto *data = static_cast<const uint8_t *>(pkt->data.frame.buf);
                packets.emplace_back(data, data + pkt->data.frame.sz);
            }
    }
    vpx_codec_destroy(&codec);
    return packets;
}

// Luma PSNR of a decoded picture against the pattern's frame.
inline double lumaPsnr(const I420Frame &decoded, const I420Frame &original)
{
    double sum = 0;
    // Walks the original's size, so decoded must be at least as large. Each side uses its own
    // stride, as decoded rows may be padded.
    for (int64_t y = 0; y < original.yHeight; ++y)
        for (int64_t x = 0; x < original.yWidth; ++x) {
            const double d = double(decoded.yData[y * decoded.yStride + x]) - original.yData[y * original.yStride + x];
            sum += d * d;
        }
    const double mse = sum / double(original.yWidth * original.yHeight);
    // Identical pictures have an error of 0 and would divide by zero; 99 stands in for infinity.
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

inline bool isKeyFrame(const Packet &packet)
{
    // In VP8 the lowest bit of the first byte is 0 for a key frame.
    return !packet.empty() && (packet[0] & 1) == 0;
}

} // namespace vpxtest
