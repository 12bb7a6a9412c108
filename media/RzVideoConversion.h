#pragma once

#include <cstdint>

// Full-range (BT.601 full range, the JPEG matrix) conversions between packed
// RGB and planar YUV 4:2:0. Chroma is point-sampled: each 2 x 2 block takes
// the chroma of its top-left pixel, nothing is averaged; the way back serves
// each chroma sample to its whole block. Chroma planes are
// (width + 1) / 2 x (height + 1) / 2 (see I420Frame). Each returns false and
// writes nothing for a size out of range or a null pointer.

// Source rows of 3 x width bytes (R, G, B); destination one contiguous
// Y, U, V block as a contiguous I420Frame.
bool convertRgb24ToI420(int64_t width, int64_t height, const uint8_t *source, uint8_t *destination);
// The same from A, R, G, B rows of 4 x width bytes.
bool convertArgbToI420(int64_t width, int64_t height, const uint8_t *source, uint8_t *destination);
// Destination rows of exactly 3 x width bytes (R, G, B); rowLength is not
// used. The planes are read through their own pointers and strides, so
// neither padded nor separate planes need copying.
bool convertI420ToRgb24(uint8_t *destination, const uint8_t *y, const uint8_t *u, const uint8_t *v,
                        int64_t width, int64_t height, int64_t rowLength, int64_t yStride,
                        int64_t uStride, int64_t vStride);
// U and V with the same stride.
inline bool convertI420ToRgb24(uint8_t *destination, const uint8_t *y, const uint8_t *u,
                               const uint8_t *v, int64_t width, int64_t height, int64_t rowLength,
                               int64_t yStride, int64_t chromaStride)
{
    return convertI420ToRgb24(destination, y, u, v, width, height, rowLength, yStride, chromaStride,
                              chromaStride);
}
