#pragma once

#include "platform/video/RzVideoCapture.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

struct v4l2_capability;

// Capture through V4L2 and libv4l2 (which converts the driver's formats in
// user space). Devices are the /dev/video* nodes, in numeric order, that
// capture video by streaming or read; the name is the driver's card name.
// Whatever code is asked for, it asks for R, G, B at 320 x 240 and delivers
// code 1; a size the driver picks instead is scaled to 320 x 240. An
// unplugged device ends capture quietly.
class RzV4l2Camera : public RzVideoCapture
{
public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;

    RzV4l2Camera() = default;
    ~RzV4l2Camera() override;

    const char *backendName() const override { return "v4l2"; }
    std::vector<std::string> deviceNames() override;
    void start(const std::string &name, int code) override;
    void stop() override;
    bool isCapturing() const { return m_fd >= 0; }

    // Node numbers of the entries "videoN" among directory entry names, ascending.
    static std::vector<int> videoNodeNumbers(const std::vector<std::string> &entries);
    // Whether a node captures video by streaming or read (metadata nodes do not).
    static bool isCaptureNode(const v4l2_capability &capability);
    // The card name up to its first NUL, at most the field's length.
    static std::string cardName(const uint8_t *card, size_t length);
    // Copies R, G, B rows of sourceStride bytes into rows of exactly
    // 3 x destinationWidth bytes, scaling (nearest sample) when the sizes
    // differ. False for sizes or strides that do not fit.
    static bool repack(const uint8_t *source, int sourceWidth, int sourceHeight, int64_t sourceStride,
                       int64_t sourceBytes, uint8_t *destination, int destinationWidth,
                       int destinationHeight);

private:
    struct Node
    {
        std::string path;
        std::string name;
    };
    struct Buffer
    {
        void *start = nullptr;
        size_t length = 0;
    };

    std::vector<Node> nodes();
    void run();
    void closeDevice();

    int m_fd = -1;
    int m_stopEvent = -1;
    std::vector<Buffer> m_buffers;
    std::vector<uint8_t> m_frame;
    int m_width = 0;
    int m_height = 0;
    int64_t m_stride = 0;
    std::thread m_thread;
    bool m_streaming = false;
};
