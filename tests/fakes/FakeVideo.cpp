#include "tests/fakes/FakeVideo.h"

#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace fake {
namespace video {

namespace {

int clampByte(double v)
{
    return std::max(0, std::min(255, int(v + 0.5)));
}

} // namespace

struct Vp8Encoder::State
{
    vpx_codec_ctx_t codec;
    vpx_image_t image;
    bool open = false;
    bool imageAllocated = false;
    vpx_codec_pts_t pts = 0;
};

Vp8Encoder::Vp8Encoder(int width, int height, int kbitPerSecond) : d(new State)
{
    std::memset(&d->codec, 0, sizeof d->codec);
    vpx_codec_enc_cfg_t cfg;
    if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK)
        return;
    cfg.g_w = unsigned(width);
    cfg.g_h = unsigned(height);
    cfg.g_timebase.num = 1;
    cfg.g_timebase.den = 18;
    cfg.rc_target_bitrate = unsigned(kbitPerSecond);
    cfg.g_lag_in_frames = 0;
    cfg.g_error_resilient = 1;
    cfg.kf_max_dist = 36;
    if (vpx_codec_enc_init(&d->codec, vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK)
        return;
    d->open = true;
    d->imageAllocated = vpx_img_alloc(&d->image, VPX_IMG_FMT_I420, unsigned(width), unsigned(height), 16) != nullptr;
}

Vp8Encoder::~Vp8Encoder()
{
    if (d->imageAllocated)
        vpx_img_free(&d->image);
    if (d->open)
        vpx_codec_destroy(&d->codec);
}

bool Vp8Encoder::isOpen() const
{
    return d->open && d->imageAllocated;
}

QByteArray Vp8Encoder::encode(const QColor &colour, bool keyFrame)
{
    if (!isOpen())
        return QByteArray();
    const double r = colour.red(), g = colour.green(), b = colour.blue();
    const int y = clampByte(16 + 0.257 * r + 0.504 * g + 0.098 * b);
    const int u = clampByte(128 - 0.148 * r - 0.291 * g + 0.439 * b);
    const int v = clampByte(128 + 0.439 * r - 0.368 * g - 0.071 * b);
    vpx_image_t &img = d->image;
    for (unsigned row = 0; row < img.d_h; ++row)
        std::memset(img.planes[VPX_PLANE_Y] + row * unsigned(img.stride[VPX_PLANE_Y]), y, img.d_w);
    for (unsigned row = 0; row < (img.d_h + 1) / 2; ++row) {
        std::memset(img.planes[VPX_PLANE_U] + row * unsigned(img.stride[VPX_PLANE_U]), u, (img.d_w + 1) / 2);
        std::memset(img.planes[VPX_PLANE_V] + row * unsigned(img.stride[VPX_PLANE_V]), v, (img.d_w + 1) / 2);
    }
    const vpx_enc_frame_flags_t flags = (keyFrame || d->pts == 0) ? VPX_EFLAG_FORCE_KF : 0;
    if (vpx_codec_encode(&d->codec, &img, d->pts++, 1, flags, VPX_DL_REALTIME) != VPX_CODEC_OK)
        return QByteArray();
    QByteArray out;
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t *pkt = vpx_codec_get_cx_data(&d->codec, &iter)) {
        if (pkt->kind == VPX_CODEC_CX_FRAME_PKT)
            out.append(static_cast<const char *>(pkt->data.frame.buf), int(pkt->data.frame.sz));
    }
    return out;
}

struct Vp8Decoder::State
{
    vpx_codec_ctx_t codec;
    bool open = false;
    int width = 0;
    int height = 0;
    std::vector<quint8> y, u, v;
};

Vp8Decoder::Vp8Decoder() : d(new State)
{
    std::memset(&d->codec, 0, sizeof d->codec);
    d->open = vpx_codec_dec_init(&d->codec, vpx_codec_vp8_dx(), nullptr, 0) == VPX_CODEC_OK;
}

Vp8Decoder::~Vp8Decoder()
{
    if (d->open)
        vpx_codec_destroy(&d->codec);
}

bool Vp8Decoder::decode(const QByteArray &frame)
{
    if (!d->open || frame.isEmpty())
        return false;
    if (vpx_codec_decode(&d->codec, reinterpret_cast<const uint8_t *>(frame.constData()), unsigned(frame.size()),
                         nullptr, 0) != VPX_CODEC_OK)
        return false;
    vpx_codec_iter_t iter = nullptr;
    const vpx_image_t *img = vpx_codec_get_frame(&d->codec, &iter);
    if (img == nullptr || img->fmt != VPX_IMG_FMT_I420)
        return false;
    d->width = int(img->d_w);
    d->height = int(img->d_h);
    const int cw = (d->width + 1) / 2, ch = (d->height + 1) / 2;
    d->y.resize(size_t(d->width * d->height));
    d->u.resize(size_t(cw * ch));
    d->v.resize(size_t(cw * ch));
    for (int row = 0; row < d->height; ++row)
        std::memcpy(&d->y[size_t(row * d->width)], img->planes[VPX_PLANE_Y] + row * img->stride[VPX_PLANE_Y],
                    size_t(d->width));
    for (int row = 0; row < ch; ++row) {
        std::memcpy(&d->u[size_t(row * cw)], img->planes[VPX_PLANE_U] + row * img->stride[VPX_PLANE_U], size_t(cw));
        std::memcpy(&d->v[size_t(row * cw)], img->planes[VPX_PLANE_V] + row * img->stride[VPX_PLANE_V], size_t(cw));
    }
    return true;
}

int Vp8Decoder::width() const
{
    return d->width;
}

int Vp8Decoder::height() const
{
    return d->height;
}

QColor Vp8Decoder::colourAt(int x, int y) const
{
    if (x < 0 || y < 0 || x >= d->width || y >= d->height)
        return QColor();
    const int cw = (d->width + 1) / 2;
    const double Y = d->y[size_t(y * d->width + x)] - 16.0;
    const double U = d->u[size_t((y / 2) * cw + x / 2)] - 128.0;
    const double V = d->v[size_t((y / 2) * cw + x / 2)] - 128.0;
    return QColor(clampByte(1.164 * Y + 1.596 * V), clampByte(1.164 * Y - 0.392 * U - 0.813 * V),
                  clampByte(1.164 * Y + 2.017 * U));
}

} // namespace video
} // namespace fake
