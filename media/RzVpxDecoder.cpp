/*
 * Turns VP8 packets into I420 pictures for the receiver given to decode(). open() has to succeed
 * first; decode() then checks the packet, checks the picture size a key frame announces, lets
 * libvpx decode and passes the planes on by pointer, without copying. Refusals go through fail(),
 * which leaves the codec context alone so that later packets can still be tried.
 */
#include "media/RzVpxDecoder.h"

#include "media/I420FrameBuffer.h"
#include "media/IVideoDecoderPacketReceiver.h"

#include <QDebug>

#include <vpx/vp8dx.h>

#include <limits>

RzVpxDecoder::~RzVpxDecoder()
{
    RzVpxDecoder::close();
}

bool RzVpxDecoder::open()
{
    close();
    vpx_codec_iface_t *iface = vpx_codec_vp8_dx();
    m_hasContext = vpx_codec_dec_init(&m_codec, iface, nullptr, 0) == VPX_CODEC_OK;
    return m_hasContext;
}

void RzVpxDecoder::close()
{
    if (m_hasContext) {
        vpx_codec_destroy(&m_codec);
        m_hasContext = false;
    }
    m_width = 0;
    m_height = 0;
}

int64_t RzVpxDecoder::width() const
{
    return m_width;
}

int64_t RzVpxDecoder::height() const
{
    return m_height;
}

void RzVpxDecoder::fail(IVideoDecoderPacketReceiver *receiver)
{
    // The count survives close() and open(), so the warning appears once per decoder object.
    if (m_errors++ == 0)
        qWarning("video decoder: a packet could not be decoded (further ones are only counted)");
    if (receiver)
        receiver->videoError(kDecodeError);
}

void RzVpxDecoder::decode(const uint8_t *data, int64_t size, int64_t, IVideoDecoderPacketReceiver *receiver)
{
    // libvpx takes the length as unsigned int; a larger size must be refused before the cast below
    // would cut it.
    if (!m_hasContext || !data || size <= 0 || size > std::numeric_limits<unsigned int>::max()) {
        fail(receiver);
        return;
    }
    const auto bytes = static_cast<unsigned int>(size);

    // A key frame carries the picture size; refuse a huge one before libvpx
    // allocates its buffers. Inter frames keep the size of the last key frame.
    vpx_codec_stream_info_t info{};
    info.sz = sizeof(info);
    // Each side is checked on its own: 1920x1088 passes, 640x1089 is refused. When the peek itself
    // fails, the packet still goes to vpx_codec_decode(), which gives the verdict.
    if (vpx_codec_peek_stream_info(vpx_codec_vp8_dx(), data, bytes, &info) == VPX_CODEC_OK && info.is_kf
        && (info.w > kMaxWidth || info.h > kMaxHeight)) {
        fail(receiver);
        return;
    }

    if (vpx_codec_decode(&m_codec, data, bytes, nullptr, 0) != VPX_CODEC_OK) {
        fail(receiver);
        return;
    }

    vpx_codec_iter_t iter = nullptr;
    while (vpx_image_t *image = vpx_codec_get_frame(&m_codec, &iter)) {
        m_width = image->d_w;
        m_height = image->d_h;
        if (image->fmt != VPX_IMG_FMT_I420)
            continue;
        I420Frame frame;
        frame.yWidth = image->d_w;
        frame.yHeight = image->d_h;
        frame.yStride = image->stride[VPX_PLANE_Y];
        frame.yData = image->planes[VPX_PLANE_Y];
        frame.uWidth = frame.vWidth = I420FrameBuffer::chromaWidth(image->d_w);
        frame.uHeight = frame.vHeight = I420FrameBuffer::chromaHeight(image->d_h);
        frame.uStride = image->stride[VPX_PLANE_U];
        frame.uData = image->planes[VPX_PLANE_U];
        frame.vStride = image->stride[VPX_PLANE_V];
        frame.vData = image->planes[VPX_PLANE_V];
        // The planes belong to libvpx and hold only until the next decode call, so a receiver must
        // copy what it keeps.
        frame.ownsMemory = false;
        if (receiver)
            receiver->receiveI420Frame(&frame, frame.yWidth, frame.yHeight);
    }
}
