#pragma once

// The performer's receive side as the audio process runs it: a virtual audio
// system at 48 kHz, the real RzSyncMediaSocket with the program's media
// socket, buffers set up as the audio process sets them (synchronised,
// driving the transport), and a render pace that reads the studio's audio
// 512 frames at a time as a device cycle would. Each block read is kept with
// the clock's time, its loudest sample and whether every sample was finite.

#include "audio/RzAudioSys.h"
#include "tests/common/EndAudioSystem.h"
#include "foundation/RzReplaceableClock.h"
#include "net/RzSyncMediaSocket.h"
#include "platform/pal/VirtualHost.h"
#include "tests/fakes/FakeVp8.h"
#include "tests/net/ReceiveSideSupport.h"

#include <QImage>
#include <QMutex>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace performertest {

struct Block
{
    qint64 time = 0;   // the clock when it was read
    float peak = 0.0f; // loudest finite sample
    bool finite = true;
    bool underrun = false; // the time buffer reported no audio for it
};

class PerformerSide
{
public:
    static constexpr qint64 kFrames = 512;

    explicit PerformerSide(IRzMediaPacketReceiver *receiver)
    {
        pal::installHost(std::make_shared<pal::VirtualHost>(pal::VirtualDeviceSpec::defaults(),
                                                            pal::VirtualHost::Clock::Manual));
        m_audio = new RzAudioSys(nullptr, false);
        if (m_audio->sampleRate() != 48000.0)
            m_audio->setSampleRate(48000.0);
        transport.setInfo(receivetest::timeInfo(0.0));
        m_side = std::make_unique<RzSyncMediaSocket>(receiver, nullptr, &transport, true);
        m_side->resetAllBuffers(false);
    }
    ~PerformerSide()
    {
        m_side.reset();
        rig::endAudioSystem(m_audio);
        pal::installHost(nullptr);
    }

    bool sampleRateIs48k() const { return m_audio->sampleRate() == 48000.0; }
    RzSyncMediaSocket *side() const { return m_side.get(); }
    RzMediaSocket *socket() const { return m_side->mediaSocket(); }

    // Reads the blocks a device would have played by `now` (ms of the
    // clock), the first call starting the pace.
    void renderUntil(qint64 now)
    {
        if (m_start < 0)
            m_start = now;
        while (m_position * 1000 < (now - m_start) * 48000)
            render(now);
    }
    // The counter shown by the studio picture now: -1 when there is none,
    // -2 when it cannot be read.
    qint64 pictureCounter()
    {
        QImage *picture = m_side->currentFrame();
        if (!picture)
            return -1;
        quint32 counter = 0;
        if (!fake::readCounterRgb(picture->constBits(), picture->width(), picture->height(),
                                  picture->bytesPerLine(), &counter))
            return -2;
        return qint64(counter);
    }

    std::vector<Block> blocks;
    receivetest::FakeTransport transport;

private:
    void render(qint64 now)
    {
        float *outs[2] = {m_left.data(), m_right.data()};
        qint64 channelsOut = 0;
        RzAudioTimeBuffer *buffer = m_side->audioTimeBuffer();
        const qint64 underruns = buffer ? buffer->messageCount(TimeBufferUnderrun) : 0;
        m_side->readAudio(outs, 2, double(m_position), kFrames, channelsOut);
        Block b;
        b.time = now;
        b.underrun = buffer && buffer->messageCount(TimeBufferUnderrun) != underruns;
        for (const std::vector<float> *channel : {&m_left, &m_right}) {
            for (float v : *channel) {
                if (!std::isfinite(v))
                    b.finite = false;
                else
                    b.peak = std::max(b.peak, std::fabs(v));
            }
        }
        blocks.push_back(b);
        m_position += kFrames;
    }

    RzAudioSys *m_audio = nullptr;
    std::unique_ptr<RzSyncMediaSocket> m_side;
    std::vector<float> m_left = std::vector<float>(kFrames, 0.0f);
    std::vector<float> m_right = std::vector<float>(kFrames, 0.0f);
    qint64 m_start = -1;
    qint64 m_position = 0;
};

// Blocks that carry the studio's tone (its peak is 0.3, its click 0.9).
inline bool audible(const Block &b)
{
    return b.finite && b.peak > 0.1f;
}

} // namespace performertest
