#pragma once

#include "platform/video/RzVideoCapture.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A made-up camera for tests and machines without one. Each device shows
// colour bars, a square that moves with every frame and the frame number
// (16 bits, counting from 0 at each start) as a 4 x 4 grid of 16 x 16
// black (0) or white (1) tiles in the top-left corner, most significant bit
// first, row by row. Frames come from its own thread paced by the monotonic
// clock, or, when built stepped, only from step() on the caller's thread.
// It delivers code 1 (R, G, B), 5 (B, G, R, A) when asked, else 2 (A, R, G, B).
class RzVirtualCamera : public RzVideoCapture
{
public:
    struct Device
    {
        std::string name;
        int width = 320;
        int height = 240;
        double fps = 30;
    };

    static constexpr int kMaxSide = 4096;
    static constexpr int kTile = 16;

    explicit RzVirtualCamera(std::vector<Device> devices, bool stepped = false);
    ~RzVirtualCamera() override;

    // "Test Pattern", 320 x 240 at 30 frames a second.
    static std::vector<Device> defaults();
    // Appends the devices of a list in the RZ_VIRTUAL_CAMERAS form: entries
    // separated by ';', each name:WxH[:fps] (1 to kMaxSide pixels a side, odd
    // sizes allowed, 1 to 120 fps, default 30). The entry "none" drops every
    // device listed before it. Returns how many malformed entries were skipped.
    static int parseList(const std::string &text, std::vector<Device> &devices);
    // The defaults plus RZ_VIRTUAL_CAMERAS (skipped entries are warned about).
    static std::vector<Device> devicesFromEnvironment();

    // Draws frame `number` in A, R, G, B rows of 4 x width bytes.
    static void renderPattern(uint8_t *argb, int width, int height, uint32_t number);
    // Reads the frame number back from a picture: pixels of bytesPerPixel
    // bytes with R, G and B at the given offsets, rows of stride bytes. False
    // when the picture is smaller than the tile grid.
    static bool readCounter(const uint8_t *pixels, int64_t width, int64_t height, int64_t stride,
                            int bytesPerPixel, int rOffset, int gOffset, int bOffset, uint32_t &number);

    const char *backendName() const override { return "virtual"; }
    std::vector<std::string> deviceNames() override;
    void start(const std::string &name, int code) override;
    void stop() override;

    // Stepped devices: delivers the next frame now; false when not capturing.
    bool step();
    bool isCapturing() const { return m_capturing.load(); }
    uint32_t framesDelivered() const { return m_frameNumber.load(); }

private:
    void run();
    void deliverNext();

    std::vector<Device> m_devices;
    const bool m_stepped;
    Device m_current;
    int m_code = 2;
    std::vector<uint8_t> m_argb;
    std::vector<uint8_t> m_packed;
    std::atomic<uint32_t> m_frameNumber{0};
    std::atomic<bool> m_capturing{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopRequested = false;
    std::mutex m_stepMutex;
};
