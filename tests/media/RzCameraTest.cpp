/*
 * Tests the camera device: its buses and names, starting and stopping capture, converting frames,
 * and handing them to receivers across threads. A fake capture layer stands in for hardware; the
 * camera owns it, while the test keeps a raw pointer for pushing frames and a shared record of the
 * start and stop calls. Frames arrive on the fake's own thread, or the test calls processFrame
 * itself. The last test runs the camera with the virtual capture layer instead.
 */
#include "media/RzCamera.h"
#include "audio/RzBus.h"
#include "audio/RzBusNode.h"
#include "audio/RzMediaDevices.h"
#include "audio/RzPinNode.h"
#include "media/CameraPixelFormat.h"
#include "media/I420FrameBuffer.h"
#include "media/RzFrameReceiver.h"
#include "platform/video/RzVirtualCamera.h"
#include "tests/common/EventGuard.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What the fake capture layer was asked, shared with the test (the camera
// owns and deletes the layer).
struct Record
{
    // Guards calls; the flag below is atomic because the capture thread sets it without this lock.
    std::mutex mutex;
    std::vector<std::string> calls;
    std::atomic<bool> callbackAfterStop{false};
    void add(const std::string &call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Empties the list while returning it, so each take covers just the calls since the one
        // before.
        return std::exchange(calls, {});
    }
};

// A capture layer with its own thread: it delivers the frames the test
// pushes, or, flooding, the same frame again and again until stopped.
class FakeCapture : public RzVideoCapture
{
public:
    struct Frame
    {
        std::vector<uint8_t> bytes;
        int64_t width, height;
        int code;
    };

    FakeCapture(std::vector<std::string> names, std::shared_ptr<Record> record)
        : m_names(std::move(names)), m_record(std::move(record))
    {
    }
    // Destroying a std::thread that is still joinable ends the program, so the thread has to be
    // joined here at the latest.
    ~FakeCapture() override { stop(); }

    const char *backendName() const override { return "fake"; }
    std::vector<std::string> deviceNames() override
    {
        // The "no video" entry comes first, so the test's own names start at position 1.
        std::vector<std::string> names{kNoVideo};
        names.insert(names.end(), m_names.begin(), m_names.end());
        return names;
    }
    void start(const std::string &name, int code) override
    {
        // Recorded before the name is looked up: a start with an unknown name or "<no video>"
        // appears in the record although no thread is started.
        m_record->add("start " + name + " " + std::to_string(code));
        if (std::find(m_names.begin(), m_names.end(), name) == m_names.end())
            return;
        m_stopping = false;
        m_running = true;
        m_thread = std::thread([this] { run(); });
    }
    // Can be called repeatedly: without a running capture it does nothing and records nothing. It
    // must not run on the capture thread, which cannot join itself.
    void stop() override
    {
        if (!m_running)
            return;
        m_record->add("stop");
        {
            // Setting the flag under the lock keeps the wake-up from falling between the thread's
            // check and its wait, where it would be lost. The lock is released before the join
            // because the thread needs it to finish.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
        m_running = false;
        m_stopped = true;
    }

    // Delivers one frame on the capture thread and waits until it was handled.
    bool push(Frame frame)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_running)
            return false;
        m_queue.push_back(std::move(frame));
        m_wake.notify_all();
        // The queue is already empty while the frame is being delivered, so m_busy is needed to
        // wait for the end of the delivery.
        return m_wake.wait_for(lock, 5s, [this] { return m_queue.empty() && !m_busy; });
    }
    void flood(Frame frame)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stays set after stop, so a later start would flood again. Pushed frames go first.
        m_flood = std::make_unique<Frame>(std::move(frame));
        m_wake.notify_all();
    }
    bool isRunning() const { return m_running; }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopping) {
            if (m_queue.empty() && !m_flood) {
                // Waits without a condition; the loop checks the state again, which also covers
                // spurious wake-ups.
                m_wake.wait(lock);
                continue;
            }
            // The flood frame is copied because it is needed again, a queued one is moved out.
            Frame frame = m_queue.empty() ? *m_flood : std::move(m_queue.front());
            if (!m_queue.empty())
                m_queue.pop_front();
            m_busy = true;
            // Delivery runs unlocked, so stop, push and flood aren't blocked by a slow receiver.
            lock.unlock();
            if (m_stopped)
                m_record->callbackAfterStop = true;
            deliver(frame.bytes.data(), frame.width, frame.height, frame.code);
            lock.lock();
            m_busy = false;
            // Wakes a push that waits for this frame; both directions share one condition
            // variable, hence notify_all.
            m_wake.notify_all();
        }
    }

    std::vector<std::string> m_names;
    std::shared_ptr<Record> m_record;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Frame> m_queue;
    std::unique_ptr<Frame> m_flood;
    bool m_stopping = false;
    bool m_busy = false;
    // Atomic because isRunning reads it without the lock.
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopped{false};
};

// Counts are raised on the capture thread and read by the test, so they are atomic.
struct CountingReceiver : RzFrameReceiver
{
    std::atomic<int> frames{0};
    std::atomic<int> planar{0};
    std::atomic<int> removed{0};
    void newFrame(QImage *) override { ++frames; }
    void newI420Frame(I420Frame *) override { ++planar; }
    void providerRemoved(RzFrameProvider *) override { ++removed; }
};

FakeCapture::Frame argbFrame(int w, int h, uint8_t a, uint8_t r, uint8_t g, uint8_t b)
{
    // Four bytes per pixel in the order alpha, red, green, blue, without padding between rows.
    FakeCapture::Frame f{std::vector<uint8_t>(size_t(w) * h * 4), w, h, kCameraArgb32};
    for (size_t i = 0; i < f.bytes.size(); i += 4) {
        f.bytes[i] = a;
        f.bytes[i + 1] = r;
        f.bytes[i + 2] = g;
        f.bytes[i + 3] = b;
    }
    return f;
}

class CameraTest : public testing::Test
{
protected:
    std::unique_ptr<RzCamera> make(std::vector<std::string> names, int kind = 0)
    {
        auto capture = std::make_unique<FakeCapture>(std::move(names), record);
        // Taken before the move, as the camera owns the layer from then on. The pointer is valid
        // as long as that camera lives, and the next make replaces it.
        fake = capture.get();
        return std::make_unique<RzCamera>(nullptr, kind, std::move(capture));
    }
    std::shared_ptr<Record> record = std::make_shared<Record>();
    FakeCapture *fake = nullptr;
};

} // namespace

TEST_F(CameraTest, MachineWithoutCamerasHasOnlyNoVideo)
{
    auto camera = make({});
    EXPECT_EQ(camera->cameraNames(), QStringList{"<no video>"});
    EXPECT_EQ(camera->RzMediaDevice::name(), "Video");
    EXPECT_EQ(camera->mediaType(), uint32_t(kMediaVideo));
    ASSERT_EQ(camera->buses().size(), 1);
    RzBusNode *record0 = camera->buses().first();
    EXPECT_EQ(record0->type(), uint32_t(kBusInput));
    ASSERT_EQ(record0->pins().size(), 1);
    // Pin names count from 1, while the index counts from 0.
    EXPECT_EQ(record0->pins().first()->name(), "In 1 - <no video>");
    EXPECT_EQ(record0->pins().first()->index(), 0);
    EXPECT_EQ(record0->pins().first()->channel(), 0);
    EXPECT_EQ(record0->pins().first()->label(), "<no video>");

    // "<no video>" still gives a bus at position 0; nothing is captured.
    RzBus *bus = camera->openInputBus("<no video>");
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(bus->index(), 0);
    EXPECT_EQ(record->take(), (std::vector<std::string>{"start <no video> 2"}));
    EXPECT_EQ(camera->currentFrame(), nullptr);
    // An unknown name gives no bus, and neither does asking for an output.
    EXPECT_EQ(camera->openInputBus("Elsewhere"), nullptr);
    EXPECT_EQ(camera->openOutputBus("<no video>"), nullptr);
}

TEST_F(CameraTest, DuplicateNamesOpenTheFirstPosition)
{
    auto camera = make({"Cam", "Other", "Cam"});
    EXPECT_EQ(camera->cameraNames(), (QStringList{"<no video>", "Cam", "Other", "Cam"}));
    // Four buses: "<no video>" and one for each of the three names, duplicates included.
    EXPECT_EQ(camera->buses().size(), 4);
    EXPECT_EQ(camera->buses().at(3)->pins().first()->name(), "In 4 - Cam");
    // A name with the device name in front is accepted too. "Cam" stands at positions 1 and 3, and
    // the first one is opened.
    RzBus *bus = camera->openInputBus("Video: Cam");
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(bus->index(), 1);
    EXPECT_EQ(bus->refCount(), 2); // the camera's own and the record's
    EXPECT_EQ(record->take(), (std::vector<std::string>{"start Cam 2"}));
}

TEST_F(CameraTest, ReopeningTheOpenDeviceRestartsCaptureWithANewBus)
{
    auto camera = make({"Cam"});
    RzBus *first = camera->openCamera("Cam", false);
    ASSERT_TRUE(fake->push(argbFrame(8, 6, 255, 1, 2, 3)));
    ASSERT_NE(camera->currentFrame(), nullptr);
    // Drops the first start, so the comparison below sees the calls of the reopening alone.
    record->take();

    // The pointer is not compared with first: if the old bus is freed, the new one may get the
    // same address.
    RzBus *second = camera->openCamera("Cam", false);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(camera->openBus(), second);
    // The order matters: the running capture is stopped before the next start.
    EXPECT_EQ(record->take(), (std::vector<std::string>{"stop", "start Cam 2"}));
    EXPECT_EQ(camera->currentFrame(), nullptr); // until the first new frame
    ASSERT_TRUE(fake->push(argbFrame(8, 6, 255, 1, 2, 3)));
    EXPECT_NE(camera->currentFrame(), nullptr);
    (void)first;
}

TEST_F(CameraTest, ClosingTheLastUserStopsCaptureAndFreesThePicture)
{
    auto camera = make({"Cam"});
    RzBus *bus = camera->openCamera("Cam", false);
    ASSERT_TRUE(fake->push(argbFrame(4, 4, 0, 9, 9, 9)));
    bus->addRef(); // someone else holds the bus as well
    camera->closeBus(bus);
    EXPECT_TRUE(fake->isRunning()); // not the last user: capture goes on
    // Opening left one reference and addRef made it two; the first closeBus took one away.
    EXPECT_EQ(bus->refCount(), 1);
    record->take();
    camera->closeBus(bus); // that holder gives it back: the last user
    // The layer itself still exists, since the camera keeps it after capture ends.
    EXPECT_FALSE(fake->isRunning());
    EXPECT_EQ(record->take(), (std::vector<std::string>{"stop"}));
    EXPECT_EQ(camera->currentFrame(), nullptr);
    EXPECT_EQ(camera->openBus(), nullptr);
}

TEST_F(CameraTest, CaptureKindDecidesWhetherCaptureStarts)
{
    // Kinds 1 and 3 still return a bus, but leave the capture layer alone.
    for (int kind : {0, 1, 2, 3}) {
        auto camera = make({"Cam"}, kind);
        ASSERT_NE(camera->openCamera("Cam", false), nullptr);
        EXPECT_EQ(fake->isRunning(), kind == 0 || kind == 2) << kind;
        camera.reset();
        record->take();
    }
}

TEST_F(CameraTest, ProcessFrameCodeTable)
{
    auto camera = make({"Cam"});
    CountingReceiver receiver;
    camera->addReceiver(&receiver);
    // The same two pixels in three byte orders. Their alphas are 255 and 0, yet both colours are
    // expected unchanged: alpha is dropped and not multiplied in.
    const uint8_t argb[] = {255, 10, 20, 30, 0, 40, 50, 60};
    const uint8_t bgra[] = {30, 20, 10, 255, 60, 50, 40, 0};
    const uint8_t rgb[] = {10, 20, 30, 40, 50, 60};
    // Rows with copied = false leave the picture black, but the receivers still hear of a frame.
    struct
    {
        const uint8_t *buffer;
        int code;
        bool copied;
    } const table[] = {{rgb, kCameraRgb24, true},
                       {argb, kCameraArgb32, true},
                       {bgra, kCameraBgra32, true},
                       {argb, kCameraPlanar420, false},
                       {argb, 4, false}};
    for (const auto &row : table) {
        SCOPED_TRACE(row.code);
        // Without this an uncopied row would show the pixels of the row before it instead of six
        // zeros.
        camera->selectCamera(QString()); // fresh black picture
        const int before = receiver.frames;
        camera->processFrame(row.buffer, 2, 1, row.code);
        EXPECT_EQ(receiver.frames, before + 1);
        QImage *picture = camera->currentFrame();
        ASSERT_NE(picture, nullptr);
        ASSERT_EQ(picture->size(), QSize(2, 1));
        EXPECT_EQ(picture->format(), QImage::Format_RGB888);
        const uint8_t *line = picture->constScanLine(0);
        // Two RGB pixels use 6 bytes; QImage pads each line to a multiple of 4, so the remaining
        // bytes aren't compared.
        const std::vector<uint8_t> got(line, line + 6);
        EXPECT_EQ(got, row.copied ? std::vector<uint8_t>(rgb, rgb + 6) : std::vector<uint8_t>(6, 0));
    }

    // Unknown code after a picture: it keeps its contents.
    camera->processFrame(rgb, 2, 1, kCameraRgb24);
    camera->processFrame(argb, 2, 1, 9);
    EXPECT_EQ(camera->currentFrame()->constScanLine(0)[0], 10);

    // Another size replaces the picture.
    const FakeCapture::Frame big = argbFrame(320, 240, 255, 7, 8, 9);
    camera->processFrame(big.bytes.data(), 320, 240, kCameraArgb32);
    QImage *picture = camera->currentFrame();
    ASSERT_EQ(picture->size(), QSize(320, 240));
    // The last pixel would be wrong if the row length or the pixel step were off.
    EXPECT_EQ(picture->pixel(319, 239), qRgb(7, 8, 9));

    // Planar buffers fill the planar frame only.
    camera->selectCamera(QString());
    // A 3 x 3 frame takes 9 luma bytes and 4 for each chroma plane, 17 in all, so vData[3] below
    // is the very last one.
    std::vector<uint8_t> planar(size_t(I420FrameBuffer::contiguousBytes(3, 3)), 77);
    camera->processFrame(planar.data(), 3, 3, kCameraI420);
    EXPECT_EQ(receiver.planar, 1);
    EXPECT_EQ(camera->currentFrame(), nullptr);
    const std::shared_ptr<const I420Frame> frame = camera->currentI420Frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->vData[3], 77); // chroma of an odd size is 2 x 2

    // Nonsense sizes are dropped.
    camera->processFrame(rgb, 0, 1, kCameraRgb24);
    camera->processFrame(rgb, 1, -5, kCameraRgb24);
    camera->processFrame(nullptr, 1, 1, kCameraRgb24);
    EXPECT_EQ(receiver.planar, 1);
    // The receiver is destroyed before the camera, which would otherwise report its own removal to
    // a dead object.
    camera->removeReceiver(&receiver);
}

// The capture thread keeps overwriting the planar frame with frames of one
// value each; a frame the reader got stays whole however long it reads it.
TEST_F(CameraTest, PlanarFrameGotStaysWholeWhileCaptureOverwrites)
{
    auto camera = make({"Cam"});
    EXPECT_EQ(camera->currentI420Frame(), nullptr);
    const int64_t width = 64, height = 48;
    const size_t bytes = size_t(I420FrameBuffer::contiguousBytes(width, height));
    std::atomic<bool> done{false};
    std::atomic<int> written{0};
    std::thread writer([&] {
        std::vector<uint8_t> buffer(bytes);
        // The counter wraps from 255 to 0. That does no harm, since the reader compares bytes
        // within one frame and not between frames.
        for (uint8_t n = 0; !done.load(); ++n) {
            std::fill(buffer.begin(), buffer.end(), n);
            camera->processFrame(buffer.data(), width, height, kCameraI420);
            ++written;
        }
    });
    int torn = 0;
    int checked = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Both sides have to reach 200, so the reader really competes with the writer. The deadline
    // ends a stuck run, and the check on the count then fails.
    while ((checked < 200 || written.load() < 200) && std::chrono::steady_clock::now() < deadline) {
        // Holding the shared pointer keeps this frame alive while the writer goes on to newer
        // ones.
        const std::shared_ptr<const I420Frame> frame = camera->currentI420Frame();
        if (!frame) {
            std::this_thread::yield();
            continue;
        }
        ++checked;
        if (frame->yWidth != width || frame->yHeight != height) {
            ++torn;
            continue;
        }
        const uint8_t first = frame->yData[0];
        for (int pass = 0; pass < 3; ++pass) { // read it again while the writer goes on
            // Reads through yData across all three planes, so they must lie one after another: 64
            // x 48 is 3072 bytes of luma plus twice 768 of chroma, 4608 in all.
            for (size_t b = 0; b < bytes; ++b)
                torn += frame->yData[b] != first ? 1 : 0;
            std::this_thread::yield();
        }
    }
    done.store(true);
    writer.join();
    EXPECT_GE(checked, 200);
    EXPECT_EQ(torn, 0);
}

TEST_F(CameraTest, CapturedFramesReachTheReceiversOnTheCaptureThread)
{
    auto camera = make({"Cam"});
    struct ThreadReceiver : RzFrameReceiver
    {
        // A plain field is enough: push returns after the delivery has ended, and the fake's mutex
        // orders the write before the read.
        std::thread::id seen;
        void newFrame(QImage *) override { seen = std::this_thread::get_id(); }
    } receiver;
    camera->addReceiver(&receiver);
    camera->openCamera("Cam", false);
    ASSERT_TRUE(fake->push(argbFrame(2, 2, 255, 1, 2, 3)));
    // A default id stands for no thread, so it would mean that newFrame wasn't called.
    EXPECT_NE(receiver.seen, std::thread::id());
    EXPECT_NE(receiver.seen, std::this_thread::get_id());
    camera->removeReceiver(&receiver);
}

TEST_F(CameraTest, NoCallbackAfterStopAndReceiversAreToldOnDestruction)
{
    for (int round = 0; round < 20; ++round) {
        // Declared before the camera and so destroyed after it: the receiver is still alive when
        // it is told of the removal.
        CountingReceiver receiver;
        auto camera = make({"Cam"});
        camera->addReceiver(&receiver);
        camera->openCamera("Cam", false);
        fake->flood(argbFrame(64, 48, 255, 1, 2, 3));
        // Two frames show that the flood is under way, so the destruction below meets a busy
        // capture thread. Repeating the round varies the moment it hits.
        while (receiver.frames < 2)
            std::this_thread::yield();
        camera.reset(); // at once, while frames keep coming
        EXPECT_EQ(receiver.removed, 1);
        EXPECT_FALSE(record->callbackAfterStop.load());
    }
}

TEST_F(CameraTest, EntersAndLeavesTheDeviceRegistry)
{
    // Has to exist before the camera, which enters the list on construction without being handed
    // it.
    RzMediaDevices devices(nullptr);
    {
        auto camera = make({"Cam"});
        EXPECT_TRUE(devices.devices().contains(camera.get()));
        EXPECT_EQ(devices.firstDeviceOfType(kMediaVideo), camera.get());
    }
    // The inner scope has destroyed the camera, which took itself off the list.
    EXPECT_TRUE(devices.devices().isEmpty());
}

TEST(RzCameraVirtual, TestPatternCountersRise)
{
    auto camera = std::make_unique<RzCamera>(nullptr, 0,
                                             std::make_unique<RzVirtualCamera>(RzVirtualCamera::defaults()));
    EXPECT_EQ(camera->cameraNames(), (QStringList{"<no video>", "Test Pattern"}));
    ASSERT_NE(camera->openInputBus("Test Pattern"), nullptr);
    std::vector<uint32_t> counters;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(rig::kEventGuardMs);
    while (counters.size() < 4 && std::chrono::steady_clock::now() < deadline) {
        // There is no picture until the first frame has arrived.
        if (QImage *picture = camera->currentFrame()) {
            EXPECT_EQ(picture->size(), QSize(320, 240));
            uint32_t number = 0;
            ASSERT_TRUE(RzVirtualCamera::readCounter(picture->constBits(), picture->width(), picture->height(),
                                                     picture->bytesPerLine(), 3, 0, 1, 2, number));
            // Polling can meet the same frame several times, so a number is noted when it differs
            // from the last one.
            if (counters.empty() || number != counters.back())
                counters.push_back(number);
        }
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(counters.size(), 4u);
    // The numbers must rise but may skip, since polling can miss frames.
    for (size_t i = 1; i < counters.size(); ++i)
        EXPECT_GT(counters[i], counters[i - 1]);
}
