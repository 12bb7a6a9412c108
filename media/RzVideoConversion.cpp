/*
 * Converts packed RGB to planar YUV 4:2:0 with its own integer arithmetic, and back through
 * libyuv. Both packed layouts share one template that differs only in pixel size and byte offsets.
 * Sizes are checked through contiguousBytes before a byte is written.
 */
#include "media/RzVideoConversion.h"

#include "media/I420FrameBuffer.h"

#include <libyuv/convert_argb.h>

namespace {

inline uint8_t clampByte(int value)
{
    return static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

// Integer BT.601 full range; the weights of each row sum to 256, 0 and 0, and
// the 32768 offset keeps the shifted value non-negative.
inline uint8_t lumaOf(int r, int g, int b)
{
    // Adding 128 rounds to nearest before the shift; white gives (65280 + 128) >> 8 = 255.
    return clampByte((77 * r + 150 * g + 29 * b + 128) >> 8);
}
inline uint8_t cbOf(int r, int g, int b)
{
    // Grey gives 32896 >> 8 = 128, the neutral value. Pure blue gives 65536 >> 8 = 256, which is
    // why the clamp is needed.
    return clampByte((-43 * r - 85 * g + 128 * b + 32768 + 128) >> 8);
}
inline uint8_t crOf(int r, int g, int b)
{
    return clampByte((128 * r - 107 * g - 21 * b + 32768 + 128) >> 8);
}

// bytesPerPixel and the offsets of R, G and B within a pixel.
template <int Bpp, int R, int G, int B>
bool packedToI420(int64_t width, int64_t height, const uint8_t *source, uint8_t *destination)
{
    if (!source || !destination || I420FrameBuffer::contiguousBytes(width, height) <= 0)
        return false;
    I420Frame planes;
    // Only lays the planes over the caller's block, which must hold contiguousBytes(width, height)
    // bytes.
    I420FrameBuffer::describe(planes, destination, width, height);
    const int64_t rowBytes = Bpp * width;
    for (int64_t row = 0; row < height; ++row) {
        const uint8_t *in = source + row * rowBytes;
        uint8_t *yOut = planes.yData + row * planes.yStride;
        // Even rows and columns supply the chroma. At width 5, columns 0, 2 and 4 fill samples 0,
        // 1 and 2, matching the rounded-up chroma width.
        const bool chromaRow = (row & 1) == 0;
        uint8_t *uOut = planes.uData + (row / 2) * planes.uStride;
        uint8_t *vOut = planes.vData + (row / 2) * planes.vStride;
        for (int64_t col = 0; col < width; ++col, in += Bpp) {
            const int r = in[R], g = in[G], b = in[B];
            yOut[col] = lumaOf(r, g, b);
            if (chromaRow && (col & 1) == 0) {
                uOut[col / 2] = cbOf(r, g, b);
                vOut[col / 2] = crOf(r, g, b);
            }
        }
    }
    return true;
}

} // namespace

bool convertRgb24ToI420(int64_t width, int64_t height, const uint8_t *source, uint8_t *destination)
{
    return packedToI420<3, 0, 1, 2>(width, height, source, destination);
}

bool convertArgbToI420(int64_t width, int64_t height, const uint8_t *source, uint8_t *destination)
{
    return packedToI420<4, 1, 2, 3>(width, height, source, destination);
}

bool convertI420ToRgb24(uint8_t *destination, const uint8_t *y, const uint8_t *u, const uint8_t *v,
                        int64_t width, int64_t height, int64_t rowLength, int64_t yStride,
                        int64_t uStride, int64_t vStride)
{
    (void)rowLength;
    if (!destination || !y || !u || !v || I420FrameBuffer::contiguousBytes(width, height) <= 0)
        return false;
    const int64_t chromaWidth = I420FrameBuffer::chromaWidth(width);
    // A shorter stride would make rows overlap; this also refuses zero and negative strides.
    if (yStride < width || uStride < chromaWidth || vStride < chromaWidth)
        return false;
    // Keeps the strides well inside int for the casts below; width and height are already bounded
    // by the size check.
    if (yStride > (1 << 20) || uStride > (1 << 20) || vStride > (1 << 20))
        return false;
    // libyuv's "RAW" is R, G, B in memory; "J" is the full-range matrix, and
    // this form serves each chroma sample to its 2 x 2 block unfiltered.
    return libyuv::J420ToRAW(y, static_cast<int>(yStride), u, static_cast<int>(uStride), v,
                             static_cast<int>(vStride), destination, static_cast<int>(3 * width),
                             static_cast<int>(width), static_cast<int>(height)) == 0;
}
