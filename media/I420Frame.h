#pragma once

#include <cstdint>

// One picture in planar YUV 4:2:0, 8 bits a sample. Chroma planes cover the
// picture rounded up: (width + 1) / 2 x (height + 1) / 2, so the last column
// and row of an odd-sized picture keep their colour.
//
// A frame from create() is contiguous: Y, then U, then V in one block that the
// frame owns and deletes with itself, each stride equal to its plane's width.
// A frame with ownsMemory false only borrows its planes (a decoder's picture)
// for the duration of the call that passes it.
struct I420Frame
{
    int64_t yWidth = 0;
    int64_t yHeight = 0;
    int64_t yStride = 0;
    uint8_t *yData = nullptr;
    int64_t uWidth = 0;
    int64_t uHeight = 0;
    int64_t uStride = 0;
    uint8_t *uData = nullptr;
    int64_t vWidth = 0;
    int64_t vHeight = 0;
    int64_t vStride = 0;
    uint8_t *vData = nullptr;
    bool ownsMemory = false;

    I420Frame() = default;
    ~I420Frame();
    I420Frame(const I420Frame &) = delete;
    I420Frame &operator=(const I420Frame &) = delete;

    // Largest side of a picture this system creates or converts.
    static constexpr int64_t kMaxSide = 16384;

    static int64_t chromaWidth(int64_t width) { return (width + 1) / 2; }
    static int64_t chromaHeight(int64_t height) { return (height + 1) / 2; }
    // Bytes of a contiguous frame of that size; 0 for a size out of range.
    static int64_t contiguousBytes(int64_t width, int64_t height);
    // A new contiguous frame owning its block (contents undefined), or null
    // for a size out of range or when memory is short.
    static I420Frame *create(int64_t width, int64_t height);
    // Describes a contiguous block of that size without owning it.
    static void describeContiguous(I420Frame &frame, uint8_t *block, int64_t width, int64_t height);
};
