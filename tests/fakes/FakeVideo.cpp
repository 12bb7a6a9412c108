/*
 * Codes pictures of one solid colour as VP8 frames and decodes frames so that single pixels can be
 * read back as colours. The encoder converts RGB to YUV, fills one reused I420 image and hands it
 * to the codec. The decoder copies the planes of each picture into its own buffers, and colourAt
 * converts back from those, so decode has to succeed before it can give a colour.
 */
#include "tests/fakes/FakeVideo.h"

#include "tests/fakes/Vp8Coding.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace fake {
namespace video {

namespace {

// Rounds by adding 0.5 and cutting off the fraction, then limits to 0..255: 81.535 gives 82, and
// 255.576 gives 255.
int clampByte(double v)
{
    return std::max(0, std::min(255, int(v + 0.5)));
}

} // namespace

struct Vp8Encoder::State
{
    State(int width, int height, int kbitPerSecond) : codec(width, height, unsigned(kbitPerSecond), 36) {}

    Vp8EncoderContext codec;
    vpx_image_t image{};
    // Tells the destructor whether there is an image to free; it stays false when the codec did
    // not open.
    bool imageAllocated = false;
};

Vp8Encoder::Vp8Encoder(int width, int height, int kbitPerSecond) : d(new State(width, height, kbitPerSecond))
{
    if (d->codec.isOpen())
        d->imageAllocated =
            vpx_img_alloc(&d->image, VPX_IMG_FMT_I420, unsigned(width), unsigned(height), 16) != nullptr;
}

Vp8Encoder::~Vp8Encoder()
{
    if (d->imageAllocated)
        vpx_img_free(&d->image);
}

bool Vp8Encoder::isOpen() const
{
    return d->codec.isOpen() && d->imageAllocated;
}

QByteArray Vp8Encoder::encode(const QColor &colour, bool keyFrame)
{
    if (!isOpen())
        return QByteArray();
    const double r = colour.red(), g = colour.green(), b = colour.blue();
    // Video-range YUV, with black at Y 16. Pure red (255, 0, 0) gives Y 82, U 90, V 240.
    const int y = clampByte(16 + 0.257 * r + 0.504 * g + 0.098 * b);
    const int u = clampByte(128 - 0.148 * r - 0.291 * g + 0.439 * b);
    const int v = clampByte(128 + 0.439 * r - 0.368 * g - 0.071 * b);
    vpx_image_t &img = d->image;
    // Filled row by row because the stride may be larger than the picture's width.
    for (unsigned row = 0; row < img.d_h; ++row)
        std::memset(img.planes[VPX_PLANE_Y] + row * unsigned(img.stride[VPX_PLANE_Y]), y, img.d_w);
    // Chroma has half the size, rounded up so that an odd last row or column is covered: 5 rows
    // need 3.
    for (unsigned row = 0; row < (img.d_h + 1) / 2; ++row) {
        std::memset(img.planes[VPX_PLANE_U] + row * unsigned(img.stride[VPX_PLANE_U]), u, (img.d_w + 1) / 2);
        std::memset(img.planes[VPX_PLANE_V] + row * unsigned(img.stride[VPX_PLANE_V]), v, (img.d_w + 1) / 2);
    }
    // The first picture is forced to be a key frame, as a decoder cannot start from one that
    // refers to earlier pictures.
    return d->codec.encode(img, keyFrame || d->codec.picturesCoded() == 0);
}

struct Vp8Decoder::State
{
    Vp8DecoderContext codec;
    int width = 0;
    int height = 0;
    std::vector<quint8> y, u, v;
};

Vp8Decoder::Vp8Decoder() : d(new State)
{
}

Vp8Decoder::~Vp8Decoder() = default;

bool Vp8Decoder::decode(const QByteArray &frame)
{
    const vpx_image_t *img = nullptr;
    if (!d->codec.decode(frame, &img))
        return false;
    // A frame may be accepted without yielding a picture. Either refusal comes before the first
    // write, so the previous picture stays readable.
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
    // Before the first decoded picture both sizes are 0, so every position gives an invalid
    // QColor.
    if (x < 0 || y < 0 || x >= d->width || y >= d->height)
        return QColor();
    const int cw = (d->width + 1) / 2;
    const double Y = d->y[size_t(y * d->width + x)] - 16.0;
    // Each 2x2 block of pixels shares one chroma sample: at width 6, pixel (5, 3) uses index 1 * 3
    // + 2 = 5.
    const double U = d->u[size_t((y / 2) * cw + x / 2)] - 128.0;
    const double V = d->v[size_t((y / 2) * cw + x / 2)] - 128.0;
    return QColor(clampByte(1.164 * Y + 1.596 * V), clampByte(1.164 * Y - 0.392 * U - 0.813 * V),
                  clampByte(1.164 * Y + 2.017 * U));
}

} // namespace video
} // namespace fake
