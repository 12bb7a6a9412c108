#include "tests/fakes/FakeVp8.h"

#include <vpx/vp8dx.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <cstring>
#include <vector>

namespace fake {

struct Vp8Decoder::State
{
    vpx_codec_ctx_t codec{};
    bool open = false;
};

Vp8Decoder::Vp8Decoder() : d(new State)
{
    d->open = vpx_codec_dec_init(&d->codec, vpx_codec_vp8_dx(), nullptr, 0) == VPX_CODEC_OK;
}

Vp8Decoder::~Vp8Decoder()
{
    if (d->open)
        vpx_codec_destroy(&d->codec);
}

Vp8Decoder::Result Vp8Decoder::decode(const QByteArray &frame, quint32 *counter)
{
    if (!d->open || frame.isEmpty())
        return Failed;
    if (vpx_codec_decode(&d->codec, reinterpret_cast<const uint8_t *>(frame.constData()),
                         unsigned(frame.size()), nullptr, 0) != VPX_CODEC_OK)
        return Failed;
    vpx_codec_iter_t iter = nullptr;
    const vpx_image_t *image = vpx_codec_get_frame(&d->codec, &iter);
    if (!image)
        return NoPicture;
    const int tile = 16;
    if (int(image->d_w) < 4 * tile || int(image->d_h) < 4 * tile)
        return Unreadable;
    quint32 number = 0;
    for (int bit = 0; bit < 16; ++bit) {
        const int x = (bit % 4) * tile + tile / 2;
        const int y = (bit / 4) * tile + tile / 2;
        const int luma = image->planes[VPX_PLANE_Y][y * image->stride[VPX_PLANE_Y] + x];
        if (luma > 60 && luma < 195)
            return Unreadable;
        number = (number << 1) | (luma >= 195 ? 1u : 0u);
    }
    *counter = number;
    return Read;
}

struct Vp8Encoder::State
{
    vpx_codec_ctx_t codec{};
    vpx_image_t image{};
    std::vector<unsigned char> planes;
    int width = 0;
    int height = 0;
    vpx_codec_pts_t pts = 0;
    bool open = false;
};

Vp8Encoder::Vp8Encoder(int width, int height) : d(new State)
{
    d->width = width;
    d->height = height;
    vpx_codec_enc_cfg_t cfg;
    if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK)
        return;
    cfg.g_w = unsigned(width);
    cfg.g_h = unsigned(height);
    cfg.g_timebase.num = 1;
    cfg.g_timebase.den = 18;
    cfg.rc_target_bitrate = 400;
    cfg.g_lag_in_frames = 0;
    cfg.g_error_resilient = 1;
    cfg.kf_mode = VPX_KF_DISABLED;
    d->open = vpx_codec_enc_init(&d->codec, vpx_codec_vp8_cx(), &cfg, 0) == VPX_CODEC_OK;
    d->planes.assign(size_t(width * height * 3 / 2), 128);
    vpx_img_wrap(&d->image, VPX_IMG_FMT_I420, unsigned(width), unsigned(height), 1, d->planes.data());
}

Vp8Encoder::~Vp8Encoder()
{
    if (d->open)
        vpx_codec_destroy(&d->codec);
}

bool Vp8Encoder::isOpen() const
{
    return d->open;
}

QByteArray Vp8Encoder::encode(quint32 counter, bool keyFrame)
{
    if (!d->open)
        return QByteArray();
    unsigned char *y = d->planes.data();
    std::memset(y, 128, size_t(d->width * d->height));
    const int tile = 16;
    for (int bit = 0; bit < 16; ++bit) {
        const bool one = (counter >> (15 - bit)) & 1u;
        for (int row = 0; row < tile; ++row)
            std::memset(y + ((bit / 4) * tile + row) * d->width + (bit % 4) * tile, one ? 235 : 16, size_t(tile));
    }
    QByteArray out;
    if (vpx_codec_encode(&d->codec, &d->image, d->pts++, 1, keyFrame ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_REALTIME)
        != VPX_CODEC_OK)
        return out;
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t *packet = vpx_codec_get_cx_data(&d->codec, &iter)) {
        if (packet->kind == VPX_CODEC_CX_FRAME_PKT)
            out.append(static_cast<const char *>(packet->data.frame.buf), int(packet->data.frame.sz));
    }
    return out;
}

bool readCounterRgb(const unsigned char *rgb, int width, int height, int stride, quint32 *counter)
{
    const int tile = 16;
    if (!rgb || width < 4 * tile || height < 4 * tile)
        return false;
    quint32 number = 0;
    for (int bit = 0; bit < 16; ++bit) {
        const int x = (bit % 4) * tile + tile / 2;
        const int yy = (bit / 4) * tile + tile / 2;
        const int green = rgb[yy * stride + x * 3 + 1];
        if (green > 60 && green < 195)
            return false;
        number = (number << 1) | (green >= 195 ? 1u : 0u);
    }
    *counter = number;
    return true;
}

} // namespace fake
