/*
 * Offers the capture devices as input buses and turns their buffers into pictures for receivers.
 * Opening a bus selects its device and starts capture; from then on the capture layer calls
 * processFrame on its own thread, which stores the picture and announces it. The main thread reads
 * copies through currentFrame and currentI420Frame. Both pictures are guarded by the frame mutex,
 * and capture is always stopped without holding it.
 */
#include "media/RzCamera.h"

#include "audio/RzBus.h"
#include "audio/RzBusNode.h"
#include "audio/RzMediaDevices.h"
#include "audio/RzPinNode.h"
#include "media/CameraPixelFormat.h"
#include "media/I420FrameBuffer.h"
#include "platform/video/RzVideoCapture.h"

#include <cstring>

RzCamera::RzCamera(RzObject *parent, int captureKind)
    : RzCamera(parent, captureKind, createVideoCapture(videoBackendFromEnvironment()))
{
}

RzCamera::RzCamera(RzObject *parent, int captureKind, std::unique_ptr<RzVideoCapture> capture)
    : RzObject(parent)
    , RzMediaDevice(QStringLiteral("Video"), kMediaVideo)
    , m_captureKind(captureKind)
    , m_capture(std::move(capture))
{
    setClassName("RzCamera");
    // The callback holds a bare pointer to this camera, so capture has to end before the camera's
    // members go.
    m_capture->setFrameCallback([this](const uint8_t *buffer, int64_t width, int64_t height, int code) {
        processFrame(buffer, width, height, code);
    });
    // The buses exist before the device list learns of the camera.
    build();
    if (RzMediaDevices *devices = RzMediaDevices::instance())
        devices->addDevice(this);
}

RzCamera::~RzCamera()
{
    // Capture stops first, so no callback reaches processFrame while the rest is taken down.
    selectCamera(QString());
    if (m_openBus) {
        RzBus *bus = m_openBus;
        m_openBus = nullptr;
        closeBus(bus);
    }
    if (RzMediaDevices *devices = RzMediaDevices::instance())
        devices->removeDevice(this);
    // Released only after closeBus, which may go through selectCamera and still use the capture
    // layer.
    m_capture.reset();
    // The provider part tells the receivers as it is destroyed.
}

void RzCamera::build()
{
    // The names are read once, at construction; list position i becomes both the pin's number and
    // its channel, with "<no video>" at 0.
    const QStringList names = cameraNames();
    for (int i = 0; i < names.size(); ++i) {
        RzBusNode *record = addBus(names.at(i), kBusInput);
        RzPinNode *pin = record->addPin(QStringLiteral("In %1 - ").arg(i + 1) + names.at(i), i);
        pin->setChannel(i);
        pin->setLabel(names.at(i));
    }
}

QStringList RzCamera::cameraNames() const
{
    QStringList names;
    for (const std::string &name : m_capture->deviceNames())
        names << QString::fromStdString(name);
    // Added only when the capture layer does not already list it first, so position 0 has the same
    // meaning with every layer.
    if (names.isEmpty() || names.first() != QLatin1String(RzVideoCapture::kNoVideo))
        names.prepend(QString::fromLatin1(RzVideoCapture::kNoVideo));
    return names;
}

void RzCamera::selectCamera(const QString &name)
{
    if (!name.isEmpty()) {
        // A session still running (a bus kept alive by another holder) is
        // ended first, outside the frame mutex: its last callback may be
        // waiting for that mutex.
        m_capture->stop();
        std::lock_guard<std::mutex> lock(m_frameMutex);
        // With another capture kind the bus still opens, but no capture starts.
        if (m_captureKind == 0 || m_captureKind == 2)
            m_capture->start(name.toStdString(), kCameraArgb32);
        return;
    }
    m_capture->stop();
    // Taken after the stop, so that a reader on another thread cannot be copying a picture while
    // it is deleted.
    std::lock_guard<std::mutex> lock(m_frameMutex);
    deletePictures();
}

void RzCamera::deletePictures()
{
    delete m_picture;
    m_picture = nullptr;
    I420FrameBuffer::destroy(m_planarFrame);
    m_planarFrame = nullptr;
}

// Gives back the bus opened before, then either shares the bus the record already has or creates
// one and starts its device. The previous bus goes first because closing it may stop capture,
// which would otherwise end the new session.
RzBus *RzCamera::openCamera(const QString &busName, bool strip)
{
    if (m_openBus) {
        RzBus *bus = m_openBus;
        m_openBus = nullptr;
        closeBus(bus);
    }
    RzBusNode *record = findBusByName(busName, kBusInput, strip);
    if (!record)
        return nullptr;
    // A bus still attached to the record gets one more reference, and capture is left as it is.
    if (RzBus *live = record->bus()) {
        live->addRef();
        return live;
    }
    QString name = busName;
    stripPrefix(name);
    // The device list is read again here, so a device that has gone since construction gives null.
    // The position in this list becomes the bus index.
    const int position = cameraNames().indexOf(name);
    if (position < 0)
        return nullptr;
    auto *bus = new RzBus(this, this);
    m_openBus = bus;
    record->setBus(bus);
    bus->setIndex(position);
    selectCamera(name);
    return bus;
}

RzBus *RzCamera::openInputBus(const QString &busName)
{
    return openCamera(busName, true);
}

RzBus *RzCamera::openOutputBus(const QString &)
{
    return nullptr;
}

void RzCamera::closeBus(RzBus *bus)
{
    if (!bus)
        return;
    // Detaching the record first makes a later openCamera create a new bus instead of finding this
    // one.
    if (RzBusNode *record = findBusByOwner(bus))
        record->resetBus();
    // Read while this reference is still held: 1 means it is the last one, so capture stops. With
    // other holders left, capture goes on.
    if (bus->refCount() == 1)
        selectCamera(QString());
    if (bus == m_openBus)
        m_openBus = nullptr;
    bus->release();
}

QImage *RzCamera::currentFrame()
{
    std::lock_guard<std::mutex> lock(m_frameMutex);
    if (!m_picture)
        return nullptr;
    // The copy is allocated again only when the size changes; otherwise the image handed out
    // earlier is overwritten.
    if (m_handedOut.size() != m_picture->size() || m_handedOut.format() != QImage::Format_RGB888)
        m_handedOut = QImage(m_picture->size(), QImage::Format_RGB888);
    // Covers a failed allocation, and also a stored picture that is itself null and so has size 0
    // x 0.
    if (m_handedOut.isNull())
        return nullptr;
    // Copied row by row without the padding: QImage aligns rows to 4 bytes, so 5 pixels use 15
    // bytes of a 16-byte row.
    const int rowBytes = m_picture->width() * 3;
    for (int row = 0; row < m_picture->height(); ++row)
        std::memcpy(m_handedOut.scanLine(row), m_picture->constScanLine(row), size_t(rowBytes));
    return &m_handedOut;
}

std::shared_ptr<const I420Frame> RzCamera::currentI420Frame()
{
    std::lock_guard<std::mutex> lock(m_frameMutex);
    if (!m_planarFrame)
        return nullptr;
    const int64_t width = m_planarFrame->yWidth;
    const int64_t height = m_planarFrame->yHeight;
    I420Frame *copy = I420FrameBuffer::create(width, height);
    if (!copy)
        return nullptr;
    // One copy takes all three planes, since both frames are contiguous and have the same size.
    std::memcpy(copy->yData, m_planarFrame->yData, size_t(I420FrameBuffer::contiguousBytes(width, height)));
    return std::shared_ptr<const I420Frame>(copy, [](const I420Frame *frame) {
        I420FrameBuffer::destroy(const_cast<I420Frame *>(frame));
    });
}

void RzCamera::processFrame(const uint8_t *buffer, int64_t width, int64_t height, int format)
{
    // Checked before the mutex is taken; a refused buffer changes nothing and is not announced.
    if (!buffer || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return;
    // Held through the announcement too, so the picture cannot be replaced or freed while
    // receivers look at it. currentFrame and currentI420Frame lock the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(m_frameMutex);

    // Planar buffers are stored as they come and announced through newI420Frame only; the RGB
    // picture is not touched.
    if (format == kCameraI420) {
        if (!m_planarFrame || m_planarFrame->yWidth != width || m_planarFrame->yHeight != height) {
            I420FrameBuffer::destroy(m_planarFrame);
            m_planarFrame = I420FrameBuffer::create(width, height);
            if (!m_planarFrame)
                return;
        }
        std::memcpy(m_planarFrame->yData, buffer, size_t(I420FrameBuffer::contiguousBytes(width, height)));
        notifyI420Frame(m_planarFrame);
        return;
    }

    // A picture whose allocation failed has width 0, so the next buffer tries again.
    if (!m_picture || m_picture->width() != width || m_picture->height() != height) {
        delete m_picture;
        m_picture = new QImage(int(width), int(height), QImage::Format_RGB888);
        if (!m_picture->isNull())
            m_picture->fill(Qt::black);
    }
    if (m_picture->isNull())
        return;

    const int w = int(width);
    for (int row = 0; row < int(height); ++row) {
        uint8_t *out = m_picture->scanLine(row);
        switch (format) {
        case kCameraRgb24:
            std::memcpy(out, buffer + int64_t(row) * w * 3, size_t(w) * 3);
            break;
        case kCameraArgb32: {
            const uint8_t *in = buffer + int64_t(row) * w * 4;
            for (int x = 0; x < w; ++x, in += 4, out += 3) {
                // Skips the leading alpha: bytes 255, 10, 20, 30 become 10, 20, 30.
                out[0] = in[1];
                out[1] = in[2];
                out[2] = in[3];
            }
            break;
        }
        case kCameraBgra32: {
            const uint8_t *in = buffer + int64_t(row) * w * 4;
            for (int x = 0; x < w; ++x, in += 4, out += 3) {
                // Reverses the colour order and drops the trailing alpha: bytes 30, 20, 10, 255
                // become 10, 20, 30.
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
            break;
        }
        default:
            break; // the picture keeps what it held
        }
    }
    notifyFrame(m_picture);
}
