/*
 * Plays cameras that exist only in the process, sending out a drawn test picture that carries its
 * own frame number. Starting copies the chosen device and sizes the buffers, after which frames
 * come either from a thread paced at the device's rate or, in stepped mode, from calls to step().
 * Both ways share one function, which draws, reorders the bytes for the pixel code, calls back and
 * then counts. Stopping waits for either way to finish, so that the next start finds no frame in
 * progress.
 */
#include "platform/video/RzVirtualCamera.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Digits only, so signs and spaces are refused, and at most six, which atoi can hold. A number out
// of range is still written to value.
bool parseInt(const std::string &text, int low, int high, int &value)
{
    if (text.empty() || text.size() > 6)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    value = std::atoi(text.c_str());
    return value >= low && value <= high;
}

std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

inline void putArgb(uint8_t *pixel, uint8_t r, uint8_t g, uint8_t b)
{
    pixel[0] = 255;
    pixel[1] = r;
    pixel[2] = g;
    pixel[3] = b;
}

} // namespace

RzVirtualCamera::RzVirtualCamera(std::vector<Device> devices, bool stepped)
    : m_devices(std::move(devices)), m_stepped(stepped)
{
}

RzVirtualCamera::~RzVirtualCamera()
{
    stop();
}

std::vector<RzVirtualCamera::Device> RzVirtualCamera::defaults()
{
    return {Device{"Test Pattern", 320, 240, 30}};
}

// Adds to devices, which may already hold the defaults, and returns how many entries it skipped.
// "none" drops all gathered so far: "none;Cam:640x480:60" leaves one camera, while "Cam:640x480"
// adds one at 30 frames per second.
int RzVirtualCamera::parseList(const std::string &text, std::vector<Device> &devices)
{
    int skipped = 0;
    for (const std::string &entry : split(text, ';')) {
        if (entry.empty())
            continue;
        if (entry == "none") {
            devices.clear();
            continue;
        }
        const std::vector<std::string> fields = split(entry, ':');
        Device device;
        const size_t x = fields.size() >= 2 ? fields[1].find('x') : std::string::npos;
        int fps = 30;
        // Evaluated left to right: the field count guards fields[1], and the npos test guards the
        // two substr calls. 640x480x2 fails, as 480x2 is no number.
        bool good = (fields.size() == 2 || fields.size() == 3) && !fields[0].empty()
                    && fields[0].size() <= 256 && x != std::string::npos
                    && parseInt(fields[1].substr(0, x), 1, kMaxSide, device.width)
                    && parseInt(fields[1].substr(x + 1), 1, kMaxSide, device.height);
        if (good && fields.size() == 3)
            good = parseInt(fields[2], 1, 120, fps);
        if (!good) {
            ++skipped;
            continue;
        }
        device.name = fields[0];
        device.fps = fps;
        devices.push_back(device);
    }
    return skipped;
}

std::vector<RzVirtualCamera::Device> RzVirtualCamera::devicesFromEnvironment()
{
    std::vector<Device> devices = defaults();
    if (const char *env = std::getenv("RZ_VIRTUAL_CAMERAS")) {
        const int skipped = parseList(env, devices);
        if (skipped > 0)
            std::fprintf(stderr, "virtual camera: %d malformed entr%s in RZ_VIRTUAL_CAMERAS skipped\n",
                         skipped, skipped == 1 ? "y" : "ies");
    }
    return devices;
}

void RzVirtualCamera::renderPattern(uint8_t *argb, int width, int height, uint32_t number)
{
    static const uint8_t bars[8][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                       {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {16, 16, 16}};
    const int64_t stride = int64_t(width) * 4;
    for (int y = 0; y < height; ++y) {
        uint8_t *row = argb + y * stride;
        for (int x = 0; x < width; ++x) {
            const uint8_t *c = bars[(int64_t(x) * 8) / width];
            putArgb(row + x * 4, c[0], c[1], c[2]);
        }
    }
    // The moving square, below the counter tiles.
    const int side = 24;
    if (width > side && height > side) {
        // At width 320 the square moves 8 pixels a frame modulo 296, so it is back at the left
        // edge every 37 frames. The test above keeps the divisor from being zero.
        const int left = static_cast<int>((int64_t(number) * 8) % (width - side));
        const int top = height / 2 < height - side ? height / 2 : height - side;
        for (int y = top; y < top + side; ++y)
            for (int x = left; x < left + side; ++x)
                putArgb(argb + y * stride + x * 4, 255, 128, 0);
    }
    // The frame number, bit 15 first.
    for (int bit = 0; bit < 16; ++bit) {
        // Drawn last, so that the square cannot hide a tile in a small picture. Only the low 16
        // bits fit: frame 5 turns tiles 13 and 15 white, and so does frame 65541.
        const uint8_t level = ((number >> (15 - bit)) & 1) ? 255 : 0;
        const int tileX = (bit % 4) * kTile;
        const int tileY = (bit / 4) * kTile;
        for (int y = tileY; y < tileY + kTile && y < height; ++y)
            for (int x = tileX; x < tileX + kTile && x < width; ++x)
                putArgb(argb + y * stride + x * 4, level, level, level);
    }
}

// Reads back what renderPattern() drew, in any byte order the offsets describe. Each tile is
// sampled once at its centre and taken as black or white, so slight colour changes or blurred
// edges do not matter. A picture too small for 4 x 4 tiles gives false and leaves number alone.
bool RzVirtualCamera::readCounter(const uint8_t *pixels, int64_t width, int64_t height, int64_t stride,
                                  int bytesPerPixel, int rOffset, int gOffset, int bOffset,
                                  uint32_t &number)
{
    if (!pixels || width < 4 * kTile || height < 4 * kTile)
        return false;
    number = 0;
    for (int bit = 0; bit < 16; ++bit) {
        const int64_t x = (bit % 4) * kTile + kTile / 2;
        const int64_t y = (bit / 4) * kTile + kTile / 2;
        const uint8_t *p = pixels + y * stride + x * bytesPerPixel;
        const int level = (p[rOffset] + p[gOffset] + p[bOffset]) / 3;
        number = (number << 1) | (level >= 128 ? 1u : 0u);
    }
    return true;
}

std::vector<std::string> RzVirtualCamera::deviceNames()
{
    std::vector<std::string> names{kNoVideo};
    for (const Device &device : m_devices)
        names.push_back(device.name);
    return names;
}

void RzVirtualCamera::start(const std::string &name, int code)
{
    stop();
    const Device *found = nullptr;
    for (const Device &device : m_devices)
        if (device.name == name)
            found = &device; // the last of that name
    if (!found)
        return;
    m_current = *found;
    m_code = (code == 1 || code == 5) ? code : 2;
    m_argb.assign(size_t(m_current.width) * size_t(m_current.height) * 4, 0);
    m_packed.assign(m_code == 1 ? size_t(m_current.width) * size_t(m_current.height) * 3 : 0, 0);
    m_frameNumber.store(0);
    m_stopRequested = false;
    // Set after the fields above, since step() on another thread goes by it.
    m_capturing.store(true);
    if (!m_stepped)
        m_thread = std::thread(&RzVirtualCamera::run, this);
}

// Not to be called from the frame callback: it would join its own thread or lock m_stepMutex a
// second time.
void RzVirtualCamera::stop()
{
    {
        // Setting the flag under the mutex keeps run() from missing the wake-up between its test
        // and its wait.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopRequested = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    // A step in progress on another thread finishes before stop returns.
    std::lock_guard<std::mutex> stepLock(m_stepMutex);
    m_capturing.store(false);
}

bool RzVirtualCamera::step()
{
    std::lock_guard<std::mutex> stepLock(m_stepMutex);
    if (!m_stepped || !m_capturing.load())
        return false;
    deliverNext();
    return true;
}

void RzVirtualCamera::deliverNext()
{
    const uint32_t number = m_frameNumber.load();
    const int w = m_current.width;
    const int h = m_current.height;
    renderPattern(m_argb.data(), w, h, number);
    const uint8_t *buffer = m_argb.data();
    if (m_code == 1) {
        const size_t pixels = size_t(w) * size_t(h);
        for (size_t i = 0; i < pixels; ++i)
            std::memcpy(&m_packed[i * 3], &m_argb[i * 4 + 1], 3);
        buffer = m_packed.data();
    } else if (m_code == 5) {
        const size_t pixels = size_t(w) * size_t(h);
        // Swapped in place to B, G, R, A; the next frame draws every pixel anew, so nothing
        // carries over.
        for (size_t i = 0; i < pixels; ++i) {
            uint8_t *p = &m_argb[i * 4];
            const uint8_t a = p[0], r = p[1], g = p[2], b = p[3];
            p[0] = b;
            p[1] = g;
            p[2] = r;
            p[3] = a;
        }
    }
    deliver(buffer, w, h, m_code);
    // Counted after the callback, so that during it m_frameNumber is the number in the picture.
    m_frameNumber.store(number + 1);
}

void RzVirtualCamera::run()
{
    using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / m_current.fps));
    auto next = Clock::now();
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopRequested) {
        // Released while drawing and calling back, so that stop() can set the flag meanwhile.
        lock.unlock();
        deliverNext();
        lock.lock();
        // Due times build on the previous due time, not on the end of the frame, so small delays
        // do not add up.
        next += period;
        const auto now = Clock::now();
        // At 30 frames per second a 50 ms frame leaves next 17 ms late, and the following frame
        // comes at once to catch up; after 80 ms it is 47 ms late, more than one period, and the
        // timing starts again from now.
        if (next < now - period)
            next = now; // fell behind: do not burst to catch up
        m_wake.wait_until(lock, next, [this] { return m_stopRequested; });
    }
}
