#include "tests/fakes/FakeVp8.h"

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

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

} // namespace fake
