/*
 * Turns RGB888 pictures into planar frames for a codec supplied by a derived class. open() stores
 * the settings and runs init(); encodeImage() then scales if needed, converts into one reused
 * frame and passes it to encodeFrame(). That frame is allocated at the first picture and lives
 * until the next open() or destruction. Key-frame requests travel separately, through an atomic
 * flag.
 */
#include "media/RzVideoEncoder.h"

#include "media/I420Frame.h"
#include "media/IVideoEncoderPacketReceiver.h"

#include <QImage>

#include <algorithm>

namespace {

// Rounding can leave the byte range: pure blue (0, 0, 255) gives U = 128 + 128 = 256, which would
// wrap to 0 without the clamp.
quint8 clampByte(int v)
{
    return static_cast<quint8>(std::min(255, std::max(0, v)));
}

// Full-range RGB24 to planar 4:2:0: every chroma sample is taken from the
// top-left pixel of its 2 x 2 block, without averaging. Chroma planes hold
// (width + 1) / 2 samples a row and (height + 1) / 2 rows, so odd sizes keep
// their last column and row.
void rgb24ToI420(const QImage &image, I420Frame &frame)
{
    const int w = image.width();
    const int h = image.height();
    for (int y = 0; y < h; ++y) {
        // QImage pads its rows to 4 bytes, so each row's start is looked up, not computed as 3 *
        // w.
        const quint8 *src = image.constScanLine(y);
        quint8 *dstY = frame.yData + y * frame.yStride;
        const bool chromaRow = (y % 2) == 0;
        quint8 *dstU = frame.uData + (y / 2) * frame.uStride;
        quint8 *dstV = frame.vData + (y / 2) * frame.vStride;
        for (int x = 0; x < w; ++x) {
            const int r = src[3 * x];
            const int g = src[3 * x + 1];
            const int b = src[3 * x + 2];
            // Fixed-point full-range coefficients (scaled by 2^16).
            dstY[x] = clampByte((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
            if (chromaRow && (x % 2) == 0) {
                // The weights of each chroma line add up to 0, so any grey gives exactly 128.
                dstU[x / 2] = clampByte(((-11059 * r - 21709 * g + 32768 * b + 32768) >> 16) + 128);
                dstV[x / 2] = clampByte(((32768 * r - 27439 * g - 5329 * b + 32768) >> 16) + 128);
            }
        }
    }
}

} // namespace

RzVideoEncoder::RzVideoEncoder() = default;

RzVideoEncoder::~RzVideoEncoder()
{
    deleteConversionFrame();
}

void RzVideoEncoder::deleteConversionFrame()
{
    // U and V point into the block that starts at yData, so one delete[] frees all three planes.
    if (m_conversionFrame) {
        if (m_conversionFrame->ownsMemory)
            delete[] m_conversionFrame->yData;
        delete m_conversionFrame;
        m_conversionFrame = nullptr;
    }
}

bool RzVideoEncoder::open(IVideoEncoderPacketReceiver *receiver, qint64 width, qint64 height,
                          qint64 fps, qint64 bitrate, bool flag)
{
    close();
    // encodeImage() allocates only when no frame exists, so a frame kept from the old size would
    // be written with the new one.
    deleteConversionFrame();
    m_receiver = receiver;
    m_width = width;
    m_height = height;
    m_fps = fps;
    m_bitrate = bitrate;
    m_flag = flag;
    m_open = init();
    return m_open;
}

void RzVideoEncoder::encodeImage(const QImage *picture, IVideoEncoderPacketReceiver *receiver)
{
    if (!m_open || !picture || picture->format() != QImage::Format_RGB888)
        return;
    if (m_width <= 0 || m_height <= 0 || m_width > 16384 || m_height > 16384)
        return;

    QImage scaled;
    const QImage *source = picture;
    if (picture->width() != m_width || picture->height() != m_height) {
        scaled = picture->scaled(int(m_width), int(m_height), Qt::IgnoreAspectRatio,
                                 Qt::FastTransformation);
        source = &scaled;
    }
    if (source->isNull() || source->width() != m_width || source->height() != m_height)
        return;

    if (!m_conversionFrame) {
        const qint64 chromaStride = (m_width + 1) / 2;
        const qint64 chromaRows = (m_height + 1) / 2;
        // For 5 x 3 that is 15 luma bytes and 3 x 2 = 6 per chroma plane, 27 in all, with U at
        // offset 15 and V at 21.
        const qint64 lumaBytes = m_width * m_height;
        const qint64 chromaBytes = chromaStride * chromaRows;
        auto *frame = new I420Frame;
        frame->yData = new quint8[size_t(lumaBytes + 2 * chromaBytes)]();
        frame->yWidth = m_width;
        frame->yHeight = m_height;
        frame->yStride = m_width;
        frame->uData = frame->yData + lumaBytes;
        frame->uWidth = m_width / 2;
        frame->uHeight = m_height / 2;
        frame->uStride = chromaStride;
        frame->vData = frame->uData + chromaBytes;
        frame->vWidth = m_width / 2;
        frame->vHeight = m_height / 2;
        frame->vStride = chromaStride;
        frame->ownsMemory = true;
        m_conversionFrame = frame;
    }

    rgb24ToI420(*source, *m_conversionFrame);
    encodeFrame(m_conversionFrame, receiver);
}

void RzVideoEncoder::requestKeyFrame()
{
    m_keyFrameRequest.store(true);
}

bool RzVideoEncoder::takeKeyFrameRequest()
{
    // Reading and clearing in one atomic step loses no request that arrives in between; several
    // requests before a take count as one.
    return m_keyFrameRequest.exchange(false);
}
