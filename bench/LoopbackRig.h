#pragma once

// Shared set-up of the loopback media benchmarks: the performer's media
// socket talking to a fake studio on 127.0.0.1, fed by the virtual input
// device's real-time cycle (512 frames at 48 kHz) through writeAudio.

#include "net/RzAudioTransmit.h"
#include "net/RzMediaSocket.h"
#include "net/RzUdpServer.h"
#include "platform/pal/VirtualHost.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace loopback {

constexpr int kRate = 48000;
constexpr int kBlock = 512;

inline qint64 steadyUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline qint64 steadyMs() { return steadyUs() / 1000; }

// Widgets draw offscreen unless the caller chose a platform.
inline void useOffscreenPlatform()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Runs the event loop until the condition holds (true) or ms pass (false).
inline bool waitFor(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs the event loop for the given number of seconds.
inline void runEventsFor(int seconds)
{
    const qint64 endUs = steadyUs() + qint64(seconds) * 1000000;
    while (steadyUs() < endUs) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The audio format of the run; audio goes out from the first block.
inline void prepareSocket(RzMediaSocket &socket)
{
    socket.audioTransmit()->setStartPause(0);
    socket.setAudioFormat(kBlock, kRate);
}

// Points the socket at 127.0.0.1:port, accepting only loopback senders, and
// says hello; false when the peer address is refused.
inline bool sayHello(RzMediaSocket &socket, quint16 port)
{
    socket.udpServer()->setExpectedSenders(QStringLiteral("127.0.0.1"), RzHostAddress());
    if (!socket.udpServer()->setPeerAddress(RzHostAddress(QStringLiteral("127.0.0.1"), port, QString()), {}))
        return false;
    socket.sendHello();
    return true;
}

// The virtual input's capture callback: each block goes to writeAudio. When
// blockStartUs has room, the time each block's first frame was captured (one
// period before its callback) is kept there.
struct Capture
{
    RzMediaSocket *socket = nullptr;
    pal::Unit *unit = nullptr;
    float in[2][kBlock] = {};
    qint64 position = 0;
    std::vector<qint64> blockStartUs;
    std::atomic<qint64> blocks{0};

    // audio thread
    static pal::Status onCapture(void *context, uint32_t frames)
    {
        auto *c = static_cast<Capture *>(context);
        float *dst[2] = {c->in[0], c->in[1]};
        const pal::Status status = c->unit->renderInput(frames, dst, 2);
        const qint64 b = c->blocks.load(std::memory_order_relaxed);
        if (size_t(b) < c->blockStartUs.size())
            c->blockStartUs[size_t(b)] = steadyUs() - qint64(frames) * 1000000 / kRate;
        const float *channels[2] = {c->in[0], c->in[1]};
        c->socket->writeAudio(channels, 2, frames, c->position, 1);
        c->position += frames;
        c->blocks.store(b + 1, std::memory_order_release);
        return status;
    }
};

// Opens the host's unit on its input device (whose samples the caller chose),
// with capture as its callback, and starts it; *started tells whether it ran.
inline std::unique_ptr<pal::Unit> startCapture(pal::VirtualHost &host, pal::DeviceId in, Capture &capture,
                                               bool *started)
{
    host.setNominalRate(in, kRate);
    host.setBufferFrames(in, kBlock);
    pal::Status st;
    auto unit = host.openUnit(st);
    capture.unit = unit.get();
    unit->bind(in, pal::Dir::In);
    unit->setCaptureCallback(&Capture::onCapture, &capture);
    unit->initialize();
    unit->setFormat(2, kRate);
    *started = unit->start() == pal::kOk;
    return unit;
}

} // namespace loopback
