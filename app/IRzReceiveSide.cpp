/*
 * Forwards the audio process's receive and send operations to a sync media socket and the media
 * socket inside it, and keeps the process-wide factory that makes such a side. createReceiveSide()
 * calls the factory in force at that moment, so setReceiveSideFactory() affects later sides and
 * leaves existing ones alone. The silent side at the end needs no socket and answers a read by
 * zeroing the caller's buffers.
 */
#include "app/IRzReceiveSide.h"

#include "net/RzAudioTimeBuffer.h"
#include "net/RzMediaSocket.h"
#include "net/RzSyncMediaSocket.h"

#include <cstring>
#include <utility>

namespace {

// The program's receive side: the sync media socket and the media socket it
// owns. The media socket lives exactly as long as the sync socket, so its
// pointer is taken once and the audio thread never touches a guarded pointer.
class RzSyncReceiveSide : public IRzReceiveSide
{
public:
    // The other two pointers are read out of m_sync, which works because m_sync is declared first
    // and so is initialised first.
    explicit RzSyncReceiveSide(IRzMediaPacketReceiver *receiver)
        : m_sync(new RzSyncMediaSocket(receiver)), m_media(m_sync->mediaSocket()),
          m_timeBuffer(m_sync->audioTimeBuffer())
    {
    }
    ~RzSyncReceiveSide() override
    {
        // Both pointers were obtained from m_sync and are dropped before it goes; m_sync is the
        // one object deleted here.
        m_media = nullptr;
        m_timeBuffer = nullptr;
        delete m_sync;
    }

    qint64 readAudio(float **channels, int channelCount, qint64 position, qint64 frames,
                     int *channelsRead) override // audio thread
    {
        // The position travels as a double, which holds whole sample numbers exactly up to 2^53.
        qint64 out = channelCount;
        const qint64 delivered = m_sync->readAudio(channels, channelCount, double(position), frames, out);
        if (channelsRead != nullptr)
            *channelsRead = int(out);
        return delivered;
    }
    void resetAllBuffers(bool ignored, bool withVideo) override { m_sync->resetAllBuffers(ignored, withVideo); }
    void setBufferDelay(double seconds) override { m_sync->setBufferDelay(seconds); }
    quint64 takeAudioErrorCount(bool reset) override
    {
        const qint64 n = m_sync->takeAudioErrorCount(reset);
        // A negative count becomes 0; cast directly, -1 would turn into 18446744073709551615.
        return n > 0 ? quint64(n) : 0;
    }
    RzFrameProvider *frameProvider() override { return m_sync; }
    bool hasAudioTimeBuffer() override { return m_timeBuffer != nullptr; }
    void setFollowRecord(bool on) override
    {
        if (m_timeBuffer != nullptr)
            m_timeBuffer->setFollowRecord(on);
    }
    double audioTimeBufferPosition() override { return m_timeBuffer != nullptr ? m_timeBuffer->position() : 0.0; }
    double audioTimeBufferFillLevel() override
    {
        return m_timeBuffer != nullptr ? m_timeBuffer->fillLevel() : 0.0;
    }
    bool hasMediaSocket() override { return m_media != nullptr; }
    RzMediaSocket *mediaSocket() override { return m_media; }
    bool isConnected() override { return m_media != nullptr && m_media->isConnected(); } // audio thread
    bool writeAudio(const float *const *channels, int channelCount, qint64 frames, qint64 position,
                    int playing) override // audio thread
    {
        return m_media != nullptr && m_media->writeAudio(channels, channelCount, frames, position, playing);
    }
    bool sendPacket(quint8 *packet, qint64 capacity, bool resetMark) override
    {
        return m_media != nullptr && m_media->sendPacket(packet, capacity, resetMark);
    }
    void setAudioFormat(qint64 framesPerBlock, double sampleRate) override
    {
        if (m_media != nullptr)
            m_media->setAudioFormat(framesPerBlock, sampleRate);
    }

private:
    // Owned here and declared first, because the constructor derives the next two fields from it.
    RzSyncMediaSocket *m_sync;
    RzMediaSocket *m_media;
    RzAudioTimeBuffer *m_timeBuffer;
};

std::unique_ptr<IRzReceiveSide> standardReceiveSide(IRzMediaPacketReceiver *receiver)
{
    return std::make_unique<RzSyncReceiveSide>(receiver);
}

// The factory is a function-local static, built on the first call, so it is ready even for a
// caller that runs during static initialisation.
RzReceiveSideFactory &currentFactory()
{
    static RzReceiveSideFactory factory = standardReceiveSide;
    return factory;
}

} // namespace

RzReceiveSideFactory setReceiveSideFactory(RzReceiveSideFactory factory)
{
    // Moving from a std::function leaves it in an unspecified state, so the next line must assign
    // a new one in either case.
    RzReceiveSideFactory before = std::move(currentFactory());
    currentFactory() = factory ? std::move(factory) : RzReceiveSideFactory(standardReceiveSide);
    return before;
}

std::unique_ptr<IRzReceiveSide> createReceiveSide(IRzMediaPacketReceiver *receiver)
{
    return currentFactory()(receiver);
}

qint64 RzSilentReceiveSide::readAudio(float **channels, int channelCount, qint64, qint64 frames,
                                      int *channelsRead)
{
    // The channel count is reported even though the answer is 0 frames.
    if (channelsRead != nullptr)
        *channelsRead = channelCount;
    // A frame count below 1 is stopped here, since a negative one would become a huge size in
    // memset.
    if (channels != nullptr && frames > 0) {
        for (int c = 0; c < channelCount; ++c) {
            if (channels[c] != nullptr)
                std::memset(channels[c], 0, size_t(frames) * sizeof(float));
        }
    }
    return 0;
}
