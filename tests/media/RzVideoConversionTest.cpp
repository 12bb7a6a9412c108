/*
 * Checks the conversion from packed RGB and ARGB to planar I420 and back. Most tests go through
 * toI420 and toRgb, which work on one block holding the Y, U and V planes back to back, and flat
 * colours keep the expected values independent of which pixel supplies the chroma. Other tests use
 * patterned pictures for strides and byte order, and bad sizes and pointers for the refusals.
 * Chroma sides round up, and this decides the buffer sizes and the handling of odd pictures.
 */
#include "media/I420FrameBuffer.h"
#include "media/RzVideoConversion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

struct Rgb
{
    // Ints, so that loop counters can fill it in braces without a narrowing error; flatRgb casts
    // them to bytes.
    int r, g, b;
};

std::vector<uint8_t> flatRgb(int w, int h, Rgb c)
{
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = uint8_t(c.r);
        rgb[i + 1] = uint8_t(c.g);
        rgb[i + 2] = uint8_t(c.b);
    }
    return rgb;
}

std::vector<uint8_t> toI420(int w, int h, const std::vector<uint8_t> &rgb)
{
    // A 2 x 2 picture takes 6 bytes: luma at 0 to 3, U at 4 and V at 5. The check below is an
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    std::vector<uint8_t> yuv(size_t(I420FrameBuffer::contiguousBytes(w, h)));
    EXPECT_TRUE(convertRgb24ToI420(w, h, rgb.data(), yuv.data()));
    return yuv;
}

std::vector<uint8_t> toRgb(int w, int h, const std::vector<uint8_t> &yuv)
{
    I420Frame f;
    // The frame points into yuv, so it is usable only while that vector lives. The cast is there
    // because describe takes a non-const pointer.
    I420FrameBuffer::describe(f, const_cast<uint8_t *>(yuv.data()), w, h);
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    EXPECT_TRUE(convertI420ToRgb24(rgb.data(), f.yData, f.uData, f.vData, w, h, 0, f.yStride, f.uStride,
                                   f.vStride));
    return rgb;
}

} // namespace

TEST(RzVideoConversion, KnownColoursGiveFullRangeValues)
{
    // Y, Cb, Cr of BT.601 full range.
    struct
    {
        Rgb rgb;
        // Red, for example, gives Y = 0.299 * 255 = 76, Cb = 128 - 0.1687 * 255 = 85 and Cr = 128
        // + 0.5 * 255 = 255.5, which is clamped to 255.
        int y, u, v;
    } const table[] = {
        {{0, 0, 0}, 0, 128, 128},       {{255, 255, 255}, 255, 128, 128}, {{128, 128, 128}, 128, 128, 128},
        {{64, 64, 64}, 64, 128, 128},   {{200, 200, 200}, 200, 128, 128}, {{255, 0, 0}, 76, 85, 255},
        {{0, 255, 0}, 150, 44, 21},     {{0, 0, 255}, 29, 255, 107},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(testing::Message() << row.rgb.r << "," << row.rgb.g << "," << row.rgb.b);
        const std::vector<uint8_t> yuv = toI420(2, 2, flatRgb(2, 2, row.rgb));
        EXPECT_NEAR(yuv[0], row.y, 1);
        EXPECT_NEAR(yuv[4], row.u, 1);
        EXPECT_NEAR(yuv[5], row.v, 1);
        const std::vector<uint8_t> back = toRgb(2, 2, yuv);
        // Saturated primaries lose a little to the clamped chroma.
        EXPECT_NEAR(back[0], row.rgb.r, 3);
        EXPECT_NEAR(back[1], row.rgb.g, 3);
        EXPECT_NEAR(back[2], row.rgb.b, 3);
    }
    // Black and white are checked without tolerance: in full range they sit exactly at the ends,
    // not at 16 and 235 as in video range.
    EXPECT_EQ(toI420(2, 2, flatRgb(2, 2, {0, 0, 0}))[0], 0);
    EXPECT_EQ(toI420(2, 2, flatRgb(2, 2, {255, 255, 255}))[0], 255);
}

TEST(RzVideoConversion, ChromaIsOnePixelsNotTheMean)
{
    // A 2 x 2 checkerboard of red and blue: the mean would be a purple.
    const uint8_t board[] = {255, 0, 0, 0, 0, 255, 0, 0, 255, 255, 0, 0};
    std::vector<uint8_t> yuv(size_t(I420FrameBuffer::contiguousBytes(2, 2)));
    ASSERT_TRUE(convertRgb24ToI420(2, 2, board, yuv.data()));
    const std::vector<uint8_t> red = toI420(2, 2, flatRgb(2, 2, {255, 0, 0}));
    const std::vector<uint8_t> blue = toI420(2, 2, flatRgb(2, 2, {0, 0, 255}));
    // Red has U, V near 85, 255 and blue near 255, 107. Their mean, about 170, 181, matches
    // neither, so averaging fails here. Either pixel is accepted, as the test does not fix which
    // one is taken.
    const bool isRed = yuv[4] == red[4] && yuv[5] == red[5];
    const bool isBlue = yuv[4] == blue[4] && yuv[5] == blue[5];
    EXPECT_TRUE(isRed || isBlue) << int(yuv[4]) << "," << int(yuv[5]);
}

TEST(RzVideoConversion, OddSizesKeepTheLastColumnAndRow)
{
    // In 1 x 1 the only pixel is both last column and last row, 3 x 3 adds whole chroma blocks
    // beside the leftover ones, and 321 x 241 does the same at a larger size.
    for (const auto &size : {std::pair<int, int>{1, 1}, {3, 3}, {321, 241}}) {
        const int w = size.first, h = size.second;
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        // Grey everywhere, pure green in the last column and the last row.
        std::vector<uint8_t> rgb = flatRgb(w, h, {128, 128, 128});
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (x == w - 1 || y == h - 1) {
                    uint8_t *p = &rgb[(size_t(y) * w + x) * 3];
                    p[0] = 0;
                    p[1] = 255;
                    p[2] = 0;
                }
        const std::vector<uint8_t> back = toRgb(w, h, toI420(w, h, rgb));
        // With odd sides the corner has a chroma sample to itself. In 3 x 3 it is pixel 8, at byte
        // 24, and the blocks before it hold other pixels. If its sample were dropped or taken from
        // the first, grey block, the corner would not come back green.
        const uint8_t *corner = &back[(size_t(h - 1) * w + (w - 1)) * 3];
        EXPECT_NEAR(corner[0], 0, 3);
        EXPECT_NEAR(corner[1], 255, 3);
        EXPECT_NEAR(corner[2], 0, 3);
    }
}

TEST(RzVideoConversion, WiderStridesGiveTheSamePicture)
{
    const int w = 33, h = 17;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    // The step 37 is odd, so any 256 bytes in a row are all different and a shifted row or column
    // shows up.
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = uint8_t((i * 37) & 0xff);
    const std::vector<uint8_t> yuv = toI420(w, h, rgb);
    const std::vector<uint8_t> expected = toRgb(w, h, yuv);

    // The same planes, each in its own block with padded rows.
    I420Frame f;
    I420FrameBuffer::describe(f, const_cast<uint8_t *>(yuv.data()), w, h);
    // Each plane gets a different padding (13, 7 and 3), so using one plane's stride for another
    // changes the result.
    const int yStride = w + 13, uStride = int(f.uWidth) + 7, vStride = int(f.vWidth) + 3;
    // The filler 0xee stands in the padding, where a wrong row step would pick it up.
    std::vector<uint8_t> y(size_t(yStride) * h, 0xee), u(size_t(uStride) * f.uHeight, 0xee),
        v(size_t(vStride) * f.vHeight, 0xee);
    for (int r = 0; r < h; ++r)
        std::copy_n(f.yData + r * w, w, &y[size_t(r) * yStride]);
    for (int r = 0; r < f.uHeight; ++r) {
        std::copy_n(f.uData + r * f.uWidth, f.uWidth, &u[size_t(r) * uStride]);
        std::copy_n(f.vData + r * f.vWidth, f.vWidth, &v[size_t(r) * vStride]);
    }
    std::vector<uint8_t> padded(size_t(w) * h * 3);
    ASSERT_TRUE(convertI420ToRgb24(padded.data(), y.data(), u.data(), v.data(), w, h, 0, yStride, uStride,
                                   vStride));
    // Exact equality is right here: the samples are the same and only their layout differs.
    EXPECT_EQ(padded, expected);
}

TEST(RzVideoConversion, FlatPatchesRoundTripWithinThree)
{
    // Steps of 51 hit both 0 and 255, giving six values per channel and 216 colours.
    for (int r = 0; r < 256; r += 51)
        for (int g = 0; g < 256; g += 51)
            for (int b = 0; b < 256; b += 51) {
                const std::vector<uint8_t> back = toRgb(4, 4, toI420(4, 4, flatRgb(4, 4, {r, g, b})));
                // ASSERT stops at the first bad colour, which keeps the output short.
                ASSERT_NEAR(back[0], r, 3) << r << "," << g << "," << b;
                ASSERT_NEAR(back[1], g, 3) << r << "," << g << "," << b;
                ASSERT_NEAR(back[2], b, 3) << r << "," << g << "," << b;
            }
}

TEST(RzVideoConversion, ArgbAndRgb24Agree)
{
    const int w = 7, h = 5;
    std::vector<uint8_t> rgb(size_t(w) * h * 3), argb(size_t(w) * h * 4);
    for (int i = 0; i < w * h; ++i) {
        // The ARGB bytes lie in memory as alpha, red, green, blue, hence the offset of 1. Pixel 1,
        // channel 2 gets 29 + 142 = 171 in both buffers.
        for (int c = 0; c < 3; ++c)
            rgb[size_t(i) * 3 + c] = argb[size_t(i) * 4 + 1 + c] = uint8_t((i * 29 + c * 71) & 0xff);
        argb[size_t(i) * 4] = uint8_t(i); // alpha is ignored
    }
    std::vector<uint8_t> a(size_t(I420FrameBuffer::contiguousBytes(w, h))), b(a.size());
    ASSERT_TRUE(convertRgb24ToI420(w, h, rgb.data(), a.data()));
    ASSERT_TRUE(convertArgbToI420(w, h, argb.data(), b.data()));
    EXPECT_EQ(a, b);
}

TEST(RzVideoConversion, RefusesSizesOutOfRangeAndNullPlanes)
{
    uint8_t buffer[64] = {};
    EXPECT_FALSE(convertRgb24ToI420(0, 2, buffer, buffer));
    EXPECT_FALSE(convertRgb24ToI420(2, -1, buffer, buffer));
    // One side over the limit is enough for a refusal, even when the other is 1.
    EXPECT_FALSE(convertRgb24ToI420(I420FrameBuffer::kMaxSide + 1, 1, buffer, buffer));
    EXPECT_FALSE(convertRgb24ToI420(2, 2, nullptr, buffer));
    // Only the U plane is null, so the planes have to be checked one by one.
    EXPECT_FALSE(convertI420ToRgb24(buffer, buffer, nullptr, buffer, 2, 2, 0, 2, 1, 1));
    EXPECT_FALSE(convertI420ToRgb24(buffer, buffer, buffer, buffer, 4, 2, 0, 3, 2, 2)); // stride < width
    // Sides of 3 round up to chroma planes of 2 x 2, so 9 + 2 * 4 = 17 bytes.
    EXPECT_EQ(I420FrameBuffer::contiguousBytes(3, 3), 9 + 2 * 4);
}
