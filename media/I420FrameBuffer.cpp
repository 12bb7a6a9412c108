/*
 * Computes the size of contiguous planar frames, lays the three planes out in one block and pairs
 * allocation with release. describe leaves the block with its owner; create marks its frame as the
 * owner afterwards.
 */
#include "media/I420FrameBuffer.h"

#include <cstddef>
#include <new>

namespace I420FrameBuffer {

int64_t contiguousBytes(int64_t width, int64_t height)
{
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return 0;
    // For 5 x 3: 15 luma bytes plus 2 x 3 x 2 chroma bytes, 27 in all.
    return width * height + 2 * chromaWidth(width) * chromaHeight(height);
}

void describe(I420Frame &frame, uint8_t *block, int64_t width, int64_t height)
{
    frame.yWidth = width;
    frame.yHeight = height;
    frame.yStride = width;
    frame.yData = block;
    frame.uWidth = frame.vWidth = chromaWidth(width);
    frame.uHeight = frame.vHeight = chromaHeight(height);
    frame.uStride = frame.vStride = frame.uWidth;
    frame.uData = block + width * height;
    frame.vData = frame.uData + frame.uWidth * frame.uHeight;
    frame.ownsMemory = false;
}

I420Frame *create(int64_t width, int64_t height)
{
    const int64_t bytes = contiguousBytes(width, height);
    if (bytes <= 0)
        return nullptr;
    uint8_t *block = new (std::nothrow) uint8_t[static_cast<size_t>(bytes)];
    if (!block)
        return nullptr;
    I420Frame *frame = new (std::nothrow) I420Frame;
    if (!frame) {
        // No frame owns the block yet, so it is freed by hand.
        delete[] block;
        return nullptr;
    }
    describe(*frame, block, width, height);
    frame->ownsMemory = true;
    return frame;
}

void destroy(I420Frame *frame)
{
    if (!frame)
        return;
    // U and V point into the block that starts at yData, so one delete[] frees all three planes.
    if (frame->ownsMemory)
        delete[] frame->yData;
    delete frame;
}

} // namespace I420FrameBuffer
