/*
 * Encodes I420 frames of the configured size to VP8 and hands the coded packets to a receiver
 * within the same call. init() must succeed first, since encodeFrame() does nothing without a
 * codec context. Key frame requests collect in m_keyFramePending, which is cleared once a forced
 * frame has been encoded, or by init().
 */
#include "media/RzVpxEncoder.h"

#include "foundation/RzReplaceableClock.h"
#include "media/I420FrameBuffer.h"
#include "media/IVideoEncoderPacketReceiver.h"

#include <vpx/vp8cx.h>

#include <limits>

RzVpxEncoder::RzVpxEncoder() = default;

RzVpxEncoder::~RzVpxEncoder()
{
    RzVpxEncoder::close();
}

// Runs from init() and the destructor too. Each flag is cleared with its release, so a repeated
// call frees nothing twice.
void RzVpxEncoder::close()
{
    if (m_hasContext) {
        vpx_codec_destroy(&m_codec);
        m_hasContext = false;
    }
    m_open = false;
    if (m_imageWrapped) {
        vpx_img_free(&m_image);
        m_imageWrapped = false;
    }
}

bool RzVpxEncoder::init()
{
    close();
    m_frameCounter = 0;
    m_keyFramePending = false;
    if (m_width <= 0 || m_height <= 0 || m_width > I420FrameBuffer::kMaxSide || m_height > I420FrameBuffer::kMaxSide
        || m_bitrate < 0)
        return false;
    vpx_codec_iface_t *iface = vpx_codec_vp8_cx();
    if (vpx_codec_enc_config_default(iface, &m_config, 0) != VPX_CODEC_OK)
        return false;
    m_config.g_w = static_cast<unsigned>(m_width);
    m_config.g_h = static_cast<unsigned>(m_height);
    m_config.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
    // The division drops the remainder: 64999 bit/s becomes 64 kbit/s.
    m_config.rc_target_bitrate = static_cast<unsigned>(m_bitrate / 1000);
    m_hasContext = vpx_codec_enc_init(&m_codec, iface, &m_config, 0) == VPX_CODEC_OK;
    return m_hasContext;
}

// Sets up a throwaway encoder and destroys it again, so no encoder in use is touched. Error
// resilience is set as in init(), to ask about the same kind of configuration.
bool RzVpxEncoder::takesKbits(qint64 kbits)
{
    // Must come before the cast: with a 32-bit unsigned, 4294967297 would wrap to 1 and be
    // accepted.
    if (kbits < 1 || kbits > qint64(std::numeric_limits<unsigned>::max()))
        return false;
    vpx_codec_iface_t *iface = vpx_codec_vp8_cx();
    vpx_codec_enc_cfg_t config;
    if (vpx_codec_enc_config_default(iface, &config, 0) != VPX_CODEC_OK)
        return false;
    // The smallest picture: the rate does not depend on the size.
    config.g_w = 16;
    config.g_h = 16;
    config.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
    config.rc_target_bitrate = static_cast<unsigned>(kbits);
    vpx_codec_ctx_t codec;
    if (vpx_codec_enc_init(&codec, iface, &config, 0) != VPX_CODEC_OK)
        return false;
    vpx_codec_destroy(&codec);
    return true;
}

void RzVpxEncoder::encodeFrame(I420Frame *frame, IVideoEncoderPacketReceiver *receiver)
{
    if (!m_hasContext || !frame || !frame->yData || !frame->uData || !frame->vData)
        return;
    const qint64 chromaWidth = I420FrameBuffer::chromaWidth(m_width);
    // A stride may be larger than the row, for padding, but not smaller: libvpx reads a full row
    // of each plane from its start.
    if (frame->yWidth != m_width || frame->yHeight != m_height || frame->yStride < m_width
        || frame->uStride < chromaWidth || frame->vStride < chromaWidth)
        return;

    if (!vpx_img_wrap(&m_image, VPX_IMG_FMT_I420, static_cast<unsigned>(m_width), static_cast<unsigned>(m_height),
                      1, frame->yData))
        return;
    m_imageWrapped = true;
    // The wrap assumes its own plane layout; read the frame's planes where
    // they really are, so nothing past the frame is touched.
    m_image.planes[VPX_PLANE_Y] = frame->yData;
    m_image.planes[VPX_PLANE_U] = frame->uData;
    m_image.planes[VPX_PLANE_V] = frame->vData;
    m_image.stride[VPX_PLANE_Y] = static_cast<int>(frame->yStride);
    m_image.stride[VPX_PLANE_U] = static_cast<int>(frame->uStride);
    m_image.stride[VPX_PLANE_V] = static_cast<int>(frame->vStride);

    vpx_enc_frame_flags_t flags = 0;
    // Asked for only after the checks above, so a refused frame does not use up a request.
    if (takeKeyFrameRequest())
        m_keyFramePending = true;
    const qint64 now = RzReplaceableClock::now();
    // The comparison is strict: 500 ms after the last forced key frame is still too early, 501 ms
    // is enough.
    if (m_keyFramePending && now - m_lastForcedKeyFrame > kKeyFrameSpacingMs)
        flags = VPX_EFLAG_FORCE_KF;

    if (vpx_codec_encode(&m_codec, &m_image, m_frameCounter, 1, flags, VPX_DL_REALTIME) != VPX_CODEC_OK)
        return; // the request stays pending for the next frame
    // Advances only on success. libvpx needs growing presentation times, and the time of a failed
    // frame is used again by the next one.
    ++m_frameCounter;
    if (flags & VPX_EFLAG_FORCE_KF) {
        m_lastForcedKeyFrame = now;
        m_keyFramePending = false;
    }

    vpx_codec_iter_t iter = nullptr;
    // The packet memory belongs to libvpx and holds until the next encode call, so a receiver must
    // copy what it keeps. Without a receiver the packets are still drained, then dropped.
    while (const vpx_codec_cx_pkt_t *packet = vpx_codec_get_cx_data(&m_codec, &iter)) {
        if (packet->kind != VPX_CODEC_CX_FRAME_PKT || !receiver)
            continue;
        receiver->receiveVideoPacket(static_cast<const quint8 *>(packet->data.frame.buf),
                                     static_cast<qint64>(packet->data.frame.sz), 0,
                                     IVideoEncoderPacketReceiver::CodedFrame);
    }
}
