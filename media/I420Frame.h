#pragma once

#include <QtGlobal>

// A planar YUV 4:2:0 picture: Y at full size, U and V at half width and half
// height (integer halves). A frame this program allocates is contiguous: Y,
// then U, then V in one block starting at yData, and ownsMemory is true; the
// block is freed with delete[] on yData by whoever deletes the frame. A frame
// with ownsMemory false borrows its planes for the duration of one call.
struct I420Frame
{
    qint64 yWidth = 0;
    qint64 yHeight = 0;
    qint64 yStride = 0;
    quint8 *yData = nullptr;
    qint64 uWidth = 0;
    qint64 uHeight = 0;
    qint64 uStride = 0;
    quint8 *uData = nullptr;
    qint64 vWidth = 0;
    qint64 vHeight = 0;
    qint64 vStride = 0;
    quint8 *vData = nullptr;
    bool ownsMemory = false;
};
