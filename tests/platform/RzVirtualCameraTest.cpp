/*
 * Tests a synthetic camera whose frames carry a counter, from the text that configures its devices
 * down to the frames handed to the callback. Drawing and reading the counter are first checked
 * against each other on plain buffers; the delivery tests then use that reader inside the frame
 * callback to tell which frame arrived. Delivery is tested in two modes: one test calls step() for
 * each frame and looks at the result at once, the other lets a separate thread deliver and shares
 * the results under a mutex.
 */
#include "platform/video/RzVirtualCamera.h"
#include "platform/video/RzVideoCapture.h"
#include "tests/common/EventGuard.h"
#include "tests/common/ScopedState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Flattens each device to one string such as "Side:640x480:30", so a whole list compares in one
// assertion. The rate is cut to an integer, so a fraction would not show.
std::vector<std::string> namesOf(const std::vector<RzVirtualCamera::Device> &devices)
{
    std::vector<std::string> names;
    for (const auto &d : devices)
        names.push_back(d.name + ":" + std::to_string(d.width) + "x" + std::to_string(d.height) + ":"
                        + std::to_string(int(d.fps)));
    return names;
}

} // namespace

TEST(RzVirtualCamera, DeviceListTable)
{
    // Entries add to the default device unless "none" drops it. In the fifth row only A is well
    // formed; the seven others fail on a zero width, a missing height, a zero rate, a non-numeric
    // rate, an empty name, a width of 4097 and a surplus field. Empty entries between semicolons
    // are not counted as skipped.
    struct
    {
        const char *text;
        std::vector<std::string> devices;
        int skipped;
    } const table[] = {
        {"", {"Test Pattern:320x240:30"}, 0},
        {"Side:640x480", {"Test Pattern:320x240:30", "Side:640x480:30"}, 0},
        {"none;Odd:321x241:15", {"Odd:321x241:15"}, 0},
        {"none", {}, 0},
        {"A:1x1;B:0x5;C:10;D:10x10:0;E:10x10:fast;:5x5;F:4097x2;G:8x8:1:2",
         {"Test Pattern:320x240:30", "A:1x1:30"},
         7},
        {";;Cam:64x48:120;", {"Test Pattern:320x240:30", "Cam:64x48:120"}, 0},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.text);
        std::vector<RzVirtualCamera::Device> devices = RzVirtualCamera::defaults();
        EXPECT_EQ(RzVirtualCamera::parseList(row.text, devices), row.skipped);
        EXPECT_EQ(namesOf(devices), row.devices);
    }
}

TEST(RzVirtualCamera, EnvironmentChoosesTheBackendAndTheDevices)
{
    {
        const rig::ScopedEnv backend("RZ_VIDEO_BACKEND", "virtual");
        const rig::ScopedEnv cameras("RZ_VIRTUAL_CAMERAS", "none;Studio Cam:64x48");
        auto capture = createVideoCapture(videoBackendFromEnvironment());
        EXPECT_STREQ(capture->backendName(), "virtual");
        // "none" removed the default camera, so just the configured one follows the "<no video>"
        // entry. That entry is listed for choosing but does not count as a device.
        EXPECT_EQ(capture->deviceNames(), (std::vector<std::string>{"<no video>", "Studio Cam"}));
        EXPECT_TRUE(capture->hasDevice("Studio Cam"));
        EXPECT_FALSE(capture->hasDevice("<no video>"));
    }
    {
        const rig::ScopedEnv backend("RZ_VIDEO_BACKEND", "something");
        EXPECT_EQ(videoBackendFromEnvironment(), "v4l2");
    }
    const rig::SavedEnv backend("RZ_VIDEO_BACKEND");
    qunsetenv("RZ_VIDEO_BACKEND");
    EXPECT_EQ(videoBackendFromEnvironment(), "v4l2");
}

TEST(RzVirtualCamera, CounterReadsBackAtEverySize)
{
    for (const auto &size : {std::pair<int, int>{320, 240}, {64, 64}, {321, 241}}) {
        std::vector<uint8_t> argb(size_t(size.first) * size.second * 4);
        // The values cover the ends of a 16-bit range: no bit set, the lowest, the highest with
        // the lowest, and all sixteen.
        for (uint32_t number : {0u, 1u, 0x8001u, 0xffffu, 12345u}) {
            RzVirtualCamera::renderPattern(argb.data(), size.first, size.second, number);
            uint32_t read = 0;
            // The arguments after the size are the bytes per row, the bytes per pixel and the
            // offsets of red, green and blue; alpha sits at byte 0. A 321-pixel row takes 1284
            // bytes.
            ASSERT_TRUE(RzVirtualCamera::readCounter(argb.data(), size.first, size.second, size.first * 4, 4, 1, 2,
                                                     3, read));
            EXPECT_EQ(read, number);
        }
    }
    std::vector<uint8_t> tiny(32 * 32 * 4);
    RzVirtualCamera::renderPattern(tiny.data(), 32, 32, 5); // clipped, no overrun
    uint32_t read = 0;
    // At 32x32 the counter does not fit, so the reader has to report failure rather than a wrong
    // number.
    EXPECT_FALSE(RzVirtualCamera::readCounter(tiny.data(), 32, 32, 128, 4, 1, 2, 3, read));
}

TEST(RzVirtualCamera, SteppedFramesInTheAskedLayout)
{
    // The second argument leaves delivery to step(). The odd width gives rows of 195 bytes at
    // three bytes per pixel, not a multiple of four, so a padded row would garble the counter.
    RzVirtualCamera camera({{"Cam", 65, 67, 30}}, true);
    struct Seen
    {
        int64_t w = 0, h = 0;
        int code = 0;
        uint32_t number = 0;
        int frames = 0;
    } seen;
    camera.setFrameCallback([&](const uint8_t *buffer, int64_t w, int64_t h, int code) {
        seen.w = w;
        seen.h = h;
        seen.code = code;
        ++seen.frames;
        const int bpp = code == 1 ? 3 : 4;
        // Offsets per layout: code 1 is three bytes in the order R, G, B; code 5 is B, G, R and a
        // fourth byte; anything else is read as A, R, G, B.
        const int r = code == 1 ? 0 : (code == 5 ? 2 : 1);
        const int b = code == 1 ? 2 : (code == 5 ? 0 : 3);
        RzVirtualCamera::readCounter(buffer, w, h, w * bpp, bpp, r, code == 5 ? 1 : (code == 1 ? 1 : 2), b,
                                     seen.number);
    });
    EXPECT_FALSE(camera.step()); // not started
    camera.start("Nobody", 2);
    EXPECT_FALSE(camera.step());
    struct
    {
        // A code the camera does not offer, here 6, is answered with layout 2, and the callback is
        // told the delivered code.
        int asked, delivered;
    } const codes[] = {{2, 2}, {1, 1}, {5, 5}, {6, 2}};
    for (const auto &row : codes) {
        // Each start begins counting at 0 again, which is why the number is compared with the loop
        // index for every layout.
        camera.start("Cam", row.asked);
        for (uint32_t i = 0; i < 3; ++i) {
            ASSERT_TRUE(camera.step());
            EXPECT_EQ(seen.code, row.delivered);
            EXPECT_EQ(seen.w, 65);
            EXPECT_EQ(seen.h, 67);
            EXPECT_EQ(seen.number, i);
        }
        camera.stop();
        EXPECT_FALSE(camera.step());
    }
}

TEST(RzVirtualCamera, ThreadDeliversRisingCountersAndStopsCleanly)
{
    RzVirtualCamera camera({{"Fast", 64, 64, 120}, {"Fast", 80, 64, 120}});
    std::mutex mutex;
    std::vector<uint32_t> numbers;
    std::atomic<bool> stopped{false};
    std::atomic<bool> lateCallback{false};
    std::thread::id callbackThread;
    // The flag is tested before the mutex is taken. It is set once stop() has returned, so a
    // callback that sees it is a late one.
    camera.setFrameCallback([&](const uint8_t *buffer, int64_t w, int64_t h, int) {
        if (stopped)
            lateCallback = true;
        uint32_t number = 0;
        RzVirtualCamera::readCounter(buffer, w, h, w * 4, 4, 1, 2, 3, number);
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(w, 80); // the last device of that name
        callbackThread = std::this_thread::get_id();
        numbers.push_back(number);
    });
    camera.start("Fast", 2);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(rig::kEventGuardMs);
    for (;;) {
        {
            // This lock ends with the inner block, also on break. Holding it into stop() could
            // deadlock, as the callback needs the same mutex to finish.
            std::lock_guard<std::mutex> lock(mutex);
            if (numbers.size() >= 5 || std::chrono::steady_clock::now() > deadline)
                break;
        }
        std::this_thread::sleep_for(2ms);
    }
    camera.stop();
    stopped = true;
    std::this_thread::sleep_for(30ms); // a stray frame would come within a period
    EXPECT_FALSE(lateCallback.load());
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_GE(numbers.size(), 5u);
    // Number equals index, so counting starts at 0 with no frame lost, repeated or out of order.
    for (size_t i = 0; i < numbers.size(); ++i)
        EXPECT_EQ(numbers[i], i);
    EXPECT_NE(callbackThread, std::this_thread::get_id());
}
