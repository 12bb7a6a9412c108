#pragma once

#include "media/RzVideoEncoder.h"

#include <vpx/vpx_encoder.h>

// VP8 encoding with libvpx in real-time mode, without worker threads. Only
// the frame size, error resilience and target bitrate are configured; every
// other setting keeps libvpx's VP8 default (the frame rate is not passed).
//
// Key frames: a request (requestKeyFrame, any thread) forces a key frame with
// the next encoded frame when more than 500 ms of the replaceable clock have
// passed since the last forced one; a request inside that window stays
// pending and is served by the first frame after it, so at most one key frame
// is forced per 500 ms and no request is lost.
class RzVpxEncoder : public RzVideoEncoder
{
public:
    static constexpr qint64 kKeyFrameSpacingMs = 500;

    RzVpxEncoder();
    ~RzVpxEncoder() override;

    // Encodes a frame of the encoder size; its planes are read through their
    // own pointers and strides.
    void encodeFrame(I420Frame *frame, IVideoEncoderPacketReceiver *receiver) override;
    void close() override;
    bool init() override;

    // Presentation time of the next frame (0 after init).
    qint64 frameCounter() const { return m_frameCounter; }
    // The target rate given to libvpx, kbit/s.
    unsigned configuredKbits() const { return m_config.rc_target_bitrate; }
    // Whether libvpx sets a VP8 encoder up at this target rate (kbit/s):
    // the rate must fit the configuration's unsigned field, and the library
    // is asked whether it takes it (libvpx 1.12 takes every value from 1 on;
    // 0 gives no pictures).
    static bool takesKbits(qint64 kbits);

private:
    vpx_codec_enc_cfg_t m_config{};
    vpx_codec_ctx_t m_codec{};
    vpx_image_t m_image{};
    bool m_hasContext = false;
    bool m_imageWrapped = false;
    bool m_keyFramePending = false;
    qint64 m_frameCounter = 0;
    qint64 m_lastForcedKeyFrame = 0;
};
