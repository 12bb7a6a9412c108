#include "tests/fakes/FakeVp8.h"

#include "tests/fakes/Vp8Coding.h"

#include <cstring>
#include <vector>

namespace fake {

struct Vp8Decoder::State
{
    Vp8DecoderContext codec;
};

Vp8Decoder::Vp8Decoder() : d(new State)
{
}

Vp8Decoder::~Vp8Decoder() = default;

Vp8Decoder::Result Vp8Decoder::decode(const QByteArray &frame, quint32 *counter)
{
    const vpx_image_t *image = nullptr;
    if (!d->codec.decode(frame, &image))
        return Failed;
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
    State(int width, int height) : codec(width, height, 400, 0), width(width), height(height) {}

    Vp8EncoderContext codec;
    vpx_image_t image{};
    std::vector<unsigned char> planes;
    int width = 0;
    int height = 0;
};

Vp8Encoder::Vp8Encoder(int width, int height) : d(new State(width, height))
{
    d->planes.assign(size_t(width * height * 3 / 2), 128);
    vpx_img_wrap(&d->image, VPX_IMG_FMT_I420, unsigned(width), unsigned(height), 1, d->planes.data());
}

Vp8Encoder::~Vp8Encoder() = default;

bool Vp8Encoder::isOpen() const
{
    return d->codec.isOpen();
}

QByteArray Vp8Encoder::encode(quint32 counter, bool keyFrame)
{
    if (!d->codec.isOpen())
        return QByteArray();
    unsigned char *y = d->planes.data();
    std::memset(y, 128, size_t(d->width * d->height));
    const int tile = 16;
    for (int bit = 0; bit < 16; ++bit) {
        const bool one = (counter >> (15 - bit)) & 1u;
        for (int row = 0; row < tile; ++row)
            std::memset(y + ((bit / 4) * tile + row) * d->width + (bit % 4) * tile, one ? 235 : 16, size_t(tile));
    }
    return d->codec.encode(d->image, keyFrame);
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
