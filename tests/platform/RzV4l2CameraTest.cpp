/*
 * Tests the V4L2 camera class in two ways. The static helpers that pick device nodes, read card
 * names and repack frames get made-up input and need no hardware. The last test captures from the
 * first real device and skips itself where there is none or where it refuses the format.
 */
#include "platform/video/RzV4l2Camera.h"

#include <linux/videodev2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

TEST(RzV4l2Camera, NodeNumbersInNumericOrder)
{
    // Sorted as text, "video10" would come before "video2"; the numbers must come out as 0, 2, 10.
    // The repeated "video2" counts once, and names without a plain number, with another prefix or
    // with the long number 123456 are left out.
    const std::vector<std::string> entries{"video10", "video2", "null", "video", "videoX", "video0",
                                           "video2", "video1a", "media0", "video123456"};
    EXPECT_EQ(RzV4l2Camera::videoNodeNumbers(entries), (std::vector<int>{0, 2, 10}));
}

TEST(RzV4l2Camera, CaptureNodeSelection)
{
    // A node needs video capture plus a way to get at the frames, either streaming or read/write.
    // The third row has capture alone and fails.
    struct
    {
        uint32_t capabilities, deviceCaps;
        bool capture;
    } const table[] = {
        {V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING, 0, true},
        {V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE, 0, true},
        {V4L2_CAP_VIDEO_CAPTURE, 0, false},
        {V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING, 0, false},
        // With device caps the node's own set counts: a metadata node of a camera.
        {V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING,
         V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING, false},
        {V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING,
         V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING, true},
    };
    for (const auto &row : table) {
        v4l2_capability cap{};
        cap.capabilities = row.capabilities;
        cap.device_caps = row.deviceCaps;
        EXPECT_EQ(RzV4l2Camera::isCaptureNode(cap), row.capture) << std::hex << row.capabilities;
    }
    const uint8_t card[8] = {'C', 'a', 'm', 0, 'x', 'y', 'z', 'w'};
    EXPECT_EQ(RzV4l2Camera::cardName(card, sizeof(card)), "Cam");
    // No terminating zero fits in this array, so the length has to end the name.
    const uint8_t full[4] = {'A', 'B', 'C', 'D'};
    EXPECT_EQ(RzV4l2Camera::cardName(full, sizeof(full)), "ABCD");
}

TEST(RzV4l2Camera, RepackTable)
{
    // A 4 x 2 source with padded rows: pixel (x, y) = (x, y, 7).
    auto source = [](int w, int h, int stride) {
        // Filled with 0xee so that a read from the row padding gives a value no pixel has. The row
        // size is at least w * 3, which keeps the writes inside the buffer for the short stride
        // too: with stride 11 the last byte written is 22 of 24.
        std::vector<uint8_t> s(size_t(std::max(stride, w * 3)) * h, 0xee);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                s[size_t(y) * stride + x * 3] = uint8_t(x);
                s[size_t(y) * stride + x * 3 + 1] = uint8_t(y);
                s[size_t(y) * stride + x * 3 + 2] = 7;
            }
        return s;
    };
    struct
    {
        int w, h, stride, dw, dh;
        bool ok;
    } const table[] = {
        {4, 2, 12, 4, 2, true},  // packed
        {4, 2, 16, 4, 2, true},  // padded rows
        {8, 4, 32, 4, 2, true},  // larger: scaled down
        {2, 1, 6, 4, 2, true},   // smaller: scaled up
        {4, 2, 11, 4, 2, false}, // stride shorter than a row
    };
    for (const auto &row : table) {
        SCOPED_TRACE(testing::Message() << row.w << "x" << row.h << "/" << row.stride);
        const std::vector<uint8_t> s = source(row.w, row.h, row.stride);
        std::vector<uint8_t> d(size_t(row.dw) * row.dh * 3, 0);
        ASSERT_EQ(RzV4l2Camera::repack(s.data(), row.w, row.h, row.stride, int64_t(s.size()), d.data(), row.dw,
                                       row.dh),
                  row.ok);
        if (!row.ok)
            continue;
        for (int y = 0; y < row.dh; ++y)
            for (int x = 0; x < row.dw; ++x) {
                const uint8_t *p = &d[(size_t(y) * row.dw + x) * 3];
                // Nearest sampling: some source pixel of the area this one covers.
                EXPECT_GE(p[0], x * row.w / row.dw) << x << "," << y;
                // Going from 8 to 4 columns, x = 1 may take source columns 1 * 8 / 4 = 2 to (2 * 8
                // - 1) / 4 = 3. Going from 2 to 4, x = 1 allows only column 0.
                EXPECT_LE(p[0], ((x + 1) * row.w - 1) / row.dw) << x << "," << y;
                EXPECT_GE(p[1], y * row.h / row.dh) << x << "," << y;
                EXPECT_LE(p[1], ((y + 1) * row.h - 1) / row.dh) << x << "," << y;
                EXPECT_EQ(p[2], 7);
            }
    }
    // A buffer shorter than its rows is refused.
    const std::vector<uint8_t> s = source(4, 2, 12);
    std::vector<uint8_t> d(24);
    // Two rows of 12 bytes need 24, and only 20 are announced.
    EXPECT_FALSE(RzV4l2Camera::repack(s.data(), 4, 2, 12, 20, d.data(), 4, 2));
}

TEST(RzV4l2Camera, RealDeviceWhenPresent)
{
    RzV4l2Camera camera;
    const std::vector<std::string> names = camera.deviceNames();
    ASSERT_FALSE(names.empty());
    // This entry is there even without a camera, so a real device starts at index 1.
    EXPECT_EQ(names.front(), "<no video>");
    if (names.size() < 2)
        GTEST_SKIP() << "no video capture device on this machine";
    // Atomic because the callback may count on another thread while this one reads.
    std::atomic<int> frames{0};
    camera.setFrameCallback([&](const uint8_t *, int64_t w, int64_t h, int code) {
        EXPECT_EQ(w, 320);
        EXPECT_EQ(h, 240);
        EXPECT_EQ(code, 1);
        ++frames;
    });
    camera.start(names[1], 2);
    if (!camera.isCapturing())
        GTEST_SKIP() << "the device " << names[1] << " refused R, G, B capture";
    // Waits for three frames but for five seconds at most, and a slow device passes with a single
    // frame.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (frames < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Capture must end before the test returns: frames is declared after camera and is destroyed
    // first, while the callback still refers to it.
    camera.stop();
    const int after = frames;
    EXPECT_GE(after, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // An unchanged count after the pause shows that no callback runs once stop() has returned.
    EXPECT_EQ(frames.load(), after);
}
