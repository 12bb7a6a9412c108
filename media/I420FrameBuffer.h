#pragma once

#include "media/I420Frame.h"

#include <cstdint>

// Layout and allocation of the planar frames this system creates. Chroma
// planes cover the picture rounded up: (width + 1) / 2 samples a row and
// (height + 1) / 2 rows, so the last column and row of an odd-sized picture
// keep their colour; the U and V width fields say the same.
namespace I420FrameBuffer {

// Largest side of a picture this system creates or converts.
constexpr int64_t kMaxSide = 16384;

inline int64_t chromaWidth(int64_t width)
{
    return (width + 1) / 2;
}
inline int64_t chromaHeight(int64_t height)
{
    return (height + 1) / 2;
}
// Bytes of a contiguous frame of that size; 0 for a size out of range.
int64_t contiguousBytes(int64_t width, int64_t height);
// Describes a contiguous block of that size (Y, U, V, each stride its
// plane's width) without taking it over.
void describe(I420Frame &frame, uint8_t *block, int64_t width, int64_t height);
// A new contiguous frame owning its block (contents undefined), or null for
// a size out of range or when memory is short. Free it with destroy().
I420Frame *create(int64_t width, int64_t height);
// Deletes the frame and, when it owns it, its block.
void destroy(I420Frame *frame);

} // namespace I420FrameBuffer
