/*
 * Lists the machine's video capture nodes and streams one of them as 320 x 240 R, G, B frames.
 * Starting looks the name up in a fresh scan, negotiates a format, maps and queues the driver's
 * buffers, and only then launches the capture thread, which waits for a filled buffer, copies or
 * scales it into one frame buffer, calls back and queues the buffer again. The thread uses the
 * descriptors, mappings and sizes without a lock, so they may change only while it does not run:
 * stopping wakes it through an eventfd and joins it before releasing anything.
 */
#include "platform/video/RzV4l2Camera.h"

#include <libv4l2.h>
#include <libyuv/scale_rgb.h>
#include <linux/videodev2.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// A signal can interrupt the call before it is done, which is no failure; other errors go to the
// caller in errno.
int xioctl(int fd, unsigned long request, void *arg)
{
    int result;
    do {
        result = v4l2_ioctl(fd, request, arg);
    } while (result == -1 && errno == EINTR);
    return result;
}

} // namespace

RzV4l2Camera::~RzV4l2Camera()
{
    stop();
}

std::vector<int> RzV4l2Camera::videoNodeNumbers(const std::vector<std::string> &entries)
{
    std::vector<int> numbers;
    for (const std::string &entry : entries) {
        // One to four digits after the prefix, so stoi cannot overflow.
        if (entry.size() <= 5 || entry.size() > 9 || entry.compare(0, 5, "video") != 0)
            continue;
        const std::string digits = entry.substr(5);
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        numbers.push_back(std::stoi(digits));
    }
    // Sorted as numbers, video2 comes before video10; video1 and video01 both give 1 and are kept
    // once.
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

bool RzV4l2Camera::isCaptureNode(const v4l2_capability &capability)
{
    // capabilities covers the whole physical device, device_caps just this node; going by the
    // former would let in a camera's metadata node.
    const uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps
                                                                           : capability.capabilities;
    return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & (V4L2_CAP_STREAMING | V4L2_CAP_READWRITE));
}

std::string RzV4l2Camera::cardName(const uint8_t *card, size_t length)
{
    const auto *text = reinterpret_cast<const char *>(card);
    return std::string(text, strnlen(text, length));
}

bool RzV4l2Camera::repack(const uint8_t *source, int sourceWidth, int sourceHeight, int64_t sourceStride,
                          int64_t sourceBytes, uint8_t *destination, int destinationWidth,
                          int destinationHeight)
{
    // The last row need not be padded: 320 x 240 with a stride of 1024 needs 1024 * 239 + 960 =
    // 245696 bytes. The stride limit keeps the cast to int below exact.
    if (!source || !destination || sourceWidth <= 0 || sourceHeight <= 0 || destinationWidth <= 0
        || destinationHeight <= 0 || sourceWidth > 8192 || sourceHeight > 8192
        || sourceStride < int64_t(sourceWidth) * 3 || sourceStride > (1 << 20)
        || sourceBytes < sourceStride * (sourceHeight - 1) + int64_t(sourceWidth) * 3)
        return false;
    const int64_t rowBytes = int64_t(destinationWidth) * 3;
    if (sourceWidth == destinationWidth && sourceHeight == destinationHeight) {
        for (int row = 0; row < sourceHeight; ++row)
            std::memcpy(destination + row * rowBytes, source + row * sourceStride, size_t(rowBytes));
        return true;
    }
    return libyuv::RGBScale(source, int(sourceStride), sourceWidth, sourceHeight, destination,
                            int(rowBytes), destinationWidth, destinationHeight, libyuv::kFilterNone)
           == 0;
}

std::vector<RzV4l2Camera::Node> RzV4l2Camera::nodes()
{
    std::vector<std::string> entries;
    if (DIR *dir = opendir("/dev")) {
        while (dirent *entry = readdir(dir))
            entries.emplace_back(entry->d_name);
        closedir(dir);
    }
    std::vector<Node> found;
    for (int number : videoNodeNumbers(entries)) {
        const std::string path = "/dev/video" + std::to_string(number);
        const int fd = v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK);
        if (fd < 0)
            continue;
        v4l2_capability capability{};
        if (xioctl(fd, VIDIOC_QUERYCAP, &capability) == 0 && isCaptureNode(capability))
            found.push_back(Node{path, cardName(capability.card, sizeof(capability.card))});
        v4l2_close(fd);
    }
    return found;
}

std::vector<std::string> RzV4l2Camera::deviceNames()
{
    std::vector<std::string> names{kNoVideo};
    for (const Node &node : nodes())
        names.push_back(node.name);
    return names;
}

// Ends a running capture first, even when the new name is unknown. A failure once the device is
// open goes through closeDevice(), which undoes whatever was set up so far, and returns without a
// report.
void RzV4l2Camera::start(const std::string &name, int)
{
    stop();
    std::string path;
    for (const Node &node : nodes())
        if (node.name == name)
            path = node.path; // the last of that name
    if (path.empty())
        return;

    m_fd = v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (m_fd < 0)
        return;
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = kWidth;
    format.fmt.pix.height = kHeight;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_RGB24;
    format.fmt.pix.field = V4L2_FIELD_ANY;
    // The driver may answer with another format or size and still report success, so the format is
    // checked and the size read back.
    if (xioctl(m_fd, VIDIOC_S_FMT, &format) != 0 || format.fmt.pix.pixelformat != V4L2_PIX_FMT_RGB24) {
        closeDevice();
        return;
    }
    m_width = int(format.fmt.pix.width);
    m_height = int(format.fmt.pix.height);
    m_stride = format.fmt.pix.bytesperline ? format.fmt.pix.bytesperline : int64_t(m_width) * 3;

    v4l2_requestbuffers request{};
    request.count = 4;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (xioctl(m_fd, VIDIOC_REQBUFS, &request) != 0 || request.count == 0) {
        closeDevice();
        return;
    }
    for (uint32_t i = 0; i < request.count; ++i) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (xioctl(m_fd, VIDIOC_QUERYBUF, &buffer) != 0) {
            closeDevice();
            return;
        }
        void *start = v4l2_mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, buffer.m.offset);
        if (start == MAP_FAILED) {
            closeDevice();
            return;
        }
        // Recorded before it is queued, so that closeDevice() unmaps it if queuing fails.
        m_buffers.push_back(Buffer{start, buffer.length});
        if (xioctl(m_fd, VIDIOC_QBUF, &buffer) != 0) {
            closeDevice();
            return;
        }
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(m_fd, VIDIOC_STREAMON, &type) != 0) {
        closeDevice();
        return;
    }
    // Set before the eventfd is made, so that a failure there still switches the stream off.
    m_streaming = true;
    m_stopEvent = eventfd(0, EFD_CLOEXEC);
    if (m_stopEvent < 0) {
        closeDevice();
        return;
    }
    m_frame.assign(size_t(kWidth) * kHeight * 3, 0);
    m_thread = std::thread(&RzV4l2Camera::run, this);
}

void RzV4l2Camera::run()
{
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stopEvent, POLLIN, 0}};
    for (;;) {
        // poll leaves revents alone when it fails; cleared, an interrupted wait goes on to the
        // next round instead of acting on old events.
        fds[0].revents = fds[1].revents = 0;
        const int ready = poll(fds, 2, 200);
        if (ready < 0 && errno != EINTR)
            return;
        // Looked at before the camera, so a stop wins over a waiting frame. Returning from this
        // function ends only the thread; the device stays open until stop().
        if (fds[1].revents)
            return;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            return; // unplugged
        if (!(fds[0].revents & POLLIN))
            continue;
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (xioctl(m_fd, VIDIOC_DQBUF, &buffer) != 0) {
            if (errno == EAGAIN)
                continue;
            return; // ENODEV and other failures end capture quietly
        }
        if (buffer.index < m_buffers.size()) {
            const Buffer &mapped = m_buffers[buffer.index];
            // A bytesused of 0 counts as a full buffer, and a count beyond the mapping is cut to
            // it, so that repack() checks the frame against the bytes really mapped.
            const int64_t used = std::min<int64_t>(buffer.bytesused ? buffer.bytesused : mapped.length,
                                                   int64_t(mapped.length));
            if (repack(static_cast<const uint8_t *>(mapped.start), m_width, m_height, m_stride, used,
                       m_frame.data(), kWidth, kHeight))
                deliver(m_frame.data(), kWidth, kHeight, 1);
        }
        // Queued again even when the frame was refused; otherwise the driver would run out of
        // buffers to fill.
        if (xioctl(m_fd, VIDIOC_QBUF, &buffer) != 0)
            return;
    }
}

// Not to be called from the frame callback, where the thread would join itself.
void RzV4l2Camera::stop()
{
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        if (write(m_stopEvent, &one, sizeof(one)) != sizeof(one))
            std::fprintf(stderr, "v4l2 camera: could not wake the capture thread\n");
        m_thread.join();
    }
    closeDevice();
}

// Works from any partly finished start and may run twice, as each handle is checked and then
// reset. The stream goes off before the unmapping, so that the driver no longer fills the buffers.
void RzV4l2Camera::closeDevice()
{
    if (m_fd >= 0 && m_streaming) {
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        xioctl(m_fd, VIDIOC_STREAMOFF, &type);
    }
    m_streaming = false;
    for (const Buffer &buffer : m_buffers)
        v4l2_munmap(buffer.start, buffer.length);
    m_buffers.clear();
    if (m_fd >= 0)
        v4l2_close(m_fd);
    m_fd = -1;
    if (m_stopEvent >= 0)
        close(m_stopEvent);
    m_stopEvent = -1;
}
