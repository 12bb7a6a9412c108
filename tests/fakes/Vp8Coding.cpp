/*
 * Wraps libvpx so that a failed set-up shows in the results: the constructors set m_open only when
 * libvpx accepted the codec, encode() then returns an empty frame and decode() false without it,
 * and the destructors close only what was opened.
 */
#include "tests/fakes/Vp8Coding.h"

#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>

namespace fake {

Vp8EncoderContext::Vp8EncoderContext(int width, int height, unsigned kbitPerSecond, unsigned keyFrameDistance)
{
    vpx_codec_enc_cfg_t cfg;
    if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK)
        return;
    cfg.g_w = unsigned(width);
    cfg.g_h = unsigned(height);
    // Each picture lasts one tick of 1/18 s, so picture 18, counted from 0, is stamped at one
    // second.
    cfg.g_timebase.num = 1;
    cfg.g_timebase.den = 18;
    cfg.rc_target_bitrate = kbitPerSecond;
    cfg.g_lag_in_frames = 0;
    cfg.g_error_resilient = 1;
    if (keyFrameDistance == 0)
        cfg.kf_mode = VPX_KF_DISABLED;
    else
        cfg.kf_max_dist = keyFrameDistance;
    m_open = vpx_codec_enc_init(&m_codec, vpx_codec_vp8_cx(), &cfg, 0) == VPX_CODEC_OK;
}

Vp8EncoderContext::~Vp8EncoderContext()
{
    if (m_open)
        vpx_codec_destroy(&m_codec);
}

QByteArray Vp8EncoderContext::encode(vpx_image_t &image, bool keyFrame)
{
    QByteArray out;
    if (!m_open)
        return out;
    // The time stamp moves on even when libvpx refuses the picture, so no two calls share one.
    if (vpx_codec_encode(&m_codec, &image, m_pts++, 1, keyFrame ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_REALTIME)
        != VPX_CODEC_OK)
        return out;
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t *packet = vpx_codec_get_cx_data(&m_codec, &iter)) {
        // Other kinds of packet, such as statistics, are not VP8 data and would corrupt the frame.
        if (packet->kind == VPX_CODEC_CX_FRAME_PKT)
            out.append(static_cast<const char *>(packet->data.frame.buf), int(packet->data.frame.sz));
    }
    return out;
}

Vp8DecoderContext::Vp8DecoderContext()
{
    m_open = vpx_codec_dec_init(&m_codec, vpx_codec_vp8_dx(), nullptr, 0) == VPX_CODEC_OK;
}

Vp8DecoderContext::~Vp8DecoderContext()
{
    if (m_open)
        vpx_codec_destroy(&m_codec);
}

// The caller's pointer is cleared before any check, so a failure can't leave it on a picture from
// an earlier call.
bool Vp8DecoderContext::decode(const QByteArray &frame, const vpx_image_t **picture)
{
    *picture = nullptr;
    if (!m_open || frame.isEmpty())
        return false;
    if (vpx_codec_decode(&m_codec, reinterpret_cast<const uint8_t *>(frame.constData()), unsigned(frame.size()),
                         nullptr, 0) != VPX_CODEC_OK)
        return false;
    vpx_codec_iter_t iter = nullptr;
    *picture = vpx_codec_get_frame(&m_codec, &iter);
    return true;
}

} // namespace fake
