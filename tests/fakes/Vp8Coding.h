#pragma once

// The libvpx set-up the studio's VP8 pictures share: an encoder at 18
// pictures a second with no look-ahead and error-resilient frames, and a
// decoder; both closed again with their holder.

#include <QByteArray>

#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

namespace fake {

class Vp8EncoderContext
{
public:
    // keyFrameDistance 0: a key frame only first and when forced.
    Vp8EncoderContext(int width, int height, unsigned kbitPerSecond, unsigned keyFrameDistance);
    ~Vp8EncoderContext();
    Vp8EncoderContext(const Vp8EncoderContext &) = delete;
    Vp8EncoderContext &operator=(const Vp8EncoderContext &) = delete;

    bool isOpen() const { return m_open; }
    // How many pictures were handed to the encoder so far.
    vpx_codec_pts_t picturesCoded() const { return m_pts; }
    // The coded frame of `image` (empty when libvpx refuses it).
    QByteArray encode(vpx_image_t &image, bool keyFrame);

private:
    vpx_codec_ctx_t m_codec{};
    vpx_codec_pts_t m_pts = 0;
    bool m_open = false;
};

class Vp8DecoderContext
{
public:
    Vp8DecoderContext();
    ~Vp8DecoderContext();
    Vp8DecoderContext(const Vp8DecoderContext &) = delete;
    Vp8DecoderContext &operator=(const Vp8DecoderContext &) = delete;

    // False when the decoder is not open, the frame is empty or libvpx
    // refuses it; else *picture is the decoded picture or null when the
    // frame yields none (valid until the next decode).
    bool decode(const QByteArray &frame, const vpx_image_t **picture);

private:
    vpx_codec_ctx_t m_codec{};
    bool m_open = false;
};

} // namespace fake
