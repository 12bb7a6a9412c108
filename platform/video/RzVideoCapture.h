#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The machine's video capture devices, as the camera needs them:
//  - deviceNames(): "<no video>" first, then each device's display name in a
//    stable order (names may repeat);
//  - start(name, code): capture of the last device of that name, frames in
//    the layout of the requested pixel code (see each backend for the codes
//    it delivers); an unknown name starts nothing and reports nothing;
//  - stop(): ends capture; no frame callback runs after it returns.
// Frames arrive one at a time on a capture thread, rows tightly packed, each
// buffer valid only during the callback. Start and stop run on the main thread.
class RzVideoCapture
{
public:
    // buffer, width, height, pixel code
    using FrameCallback = std::function<void(const uint8_t *, int64_t, int64_t, int)>;

    static constexpr const char *kNoVideo = "<no video>";

    virtual ~RzVideoCapture() = default;

    virtual const char *backendName() const = 0;
    virtual std::vector<std::string> deviceNames() = 0;
    virtual bool hasDevice(const std::string &name);
    virtual void start(const std::string &name, int code) = 0;
    virtual void stop() = 0;
    // Set while no capture runs.
    void setFrameCallback(FrameCallback callback) { m_callback = std::move(callback); }

protected:
    void deliver(const uint8_t *buffer, int64_t width, int64_t height, int code) const
    {
        if (m_callback)
            m_callback(buffer, width, height, code);
    }

private:
    FrameCallback m_callback;
};

// RZ_VIDEO_BACKEND = "v4l2" (also when unset or unknown) or "virtual".
std::string videoBackendFromEnvironment();
// A new capture layer of that backend ("virtual" reads RZ_VIRTUAL_CAMERAS).
std::unique_ptr<RzVideoCapture> createVideoCapture(const std::string &backend);
