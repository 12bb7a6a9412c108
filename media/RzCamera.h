#pragma once

#include "audio/RzMediaDevice.h"
#include "foundation/RzObject.h"
#include "media/IFrameProcessor.h"
#include "media/RzFrameProvider.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

class RzBus;
class RzVideoCapture;

// The system's camera: a media device named "Video" (media type video) whose
// input buses are the machine's capture devices, "<no video>" first. Opening
// a bus starts capture of that device; giving back its last user stops it.
// Each captured buffer becomes the camera's RGB888 picture on the capture
// thread and is announced to the receivers there.
//
// Threads: construction, the bus operations, selectCamera, currentFrame and
// destruction on the main thread; processFrame on the capture thread. The
// frame mutex is taken before the provider's receiver lock.
class RzCamera : public RzObject, public RzMediaDevice, public RzFrameProvider, public IFrameProcessor
{
public:
    // Capture starts only for capture kind 0 or 2. The capture layer comes
    // from the environment (RZ_VIDEO_BACKEND).
    explicit RzCamera(RzObject *parent = nullptr, int captureKind = 0);
    // The same over a given capture layer (tests).
    RzCamera(RzObject *parent, int captureKind, std::unique_ptr<RzVideoCapture> capture);
    ~RzCamera() override;

    // "<no video>" followed by the capture devices' display names.
    QStringList cameraNames() const;
    // A non-empty name starts capture of that device; an empty one stops
    // capture and frees the pictures.
    void selectCamera(const QString &name);
    // The bus of that name, capturing its device; null for an unknown name.
    // The caller holds no reference of its own (see closeBus).
    RzBus *openCamera(const QString &busName, bool strip);

    RzBus *openInputBus(const QString &busName) override;
    RzBus *openOutputBus(const QString &busName) override;
    void closeBus(RzBus *bus) override;

    // A copy of the latest picture, valid on the calling thread until its next
    // call; null when capture is stopped or no frame came yet.
    QImage *currentFrame() override;
    // A copy of the latest planar frame, taken under the frame lock; null when
    // none came yet.
    std::shared_ptr<const I420Frame> currentI420Frame() override;

    void processFrame(const uint8_t *buffer, int64_t width, int64_t height, int format) override;

    int captureKind() const { return m_captureKind; }
    RzBus *openBus() const { return m_openBus; }
    RzVideoCapture *capture() const { return m_capture.get(); }

    static constexpr int64_t kMaxSide = 8192;

private:
    void build();
    void deletePictures();

    std::mutex m_frameMutex;
    const int m_captureKind;
    QImage *m_picture = nullptr;
    I420Frame *m_planarFrame = nullptr;
    QImage m_handedOut;
    RzBus *m_openBus = nullptr;
    std::unique_ptr<RzVideoCapture> m_capture;
};
