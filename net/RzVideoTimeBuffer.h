#pragma once

#include "audio/TransportTimeInfo.h"

#include <QMutex>
#include <QtGlobal>

#include <atomic>
#include <memory>

class RzTimeBlockFifo;

// The studio's coded video packets between the socket thread that receives
// them and the receive thread that decodes them. While the studio stands,
// pictures come out in arrival order; while it plays, each waits until the
// performer's transport reaches the studio position it carries.
//
// read() copies the chosen picture's payload, under the buffer's mutex, into
// a buffer of the reader's own allocated once, so a producer that resets the
// queue and writes over its bytes never touches a picture being decoded.
class RzVideoTimeBuffer
{
public:
    static constexpr qint64 DescriptorCount = 150;
    static constexpr qint64 ByteSize = 150 * 131078;
    static constexpr qint64 HeaderSize = 24;
    static constexpr qint64 MaxPayload = 65535;
    static constexpr int DefaultFrameRate = 18;

    RzVideoTimeBuffer();
    virtual ~RzVideoTimeBuffer();

    RzVideoTimeBuffer(const RzVideoTimeBuffer &) = delete;
    RzVideoTimeBuffer &operator=(const RzVideoTimeBuffer &) = delete;

    void setSampleRate(double rate);
    double sampleRate() const { return m_sampleRate.load(); }
    void setDelay(double seconds) { m_delay.store(seconds); }
    double delay() const { return m_delay.load(); }

    // Socket thread. A whole video packet, header included, whose length
    // field (at least 24, at most `available`) says how much of it counts.
    virtual bool write(const quint8 *packet, qint64 available);
    // Receive thread. The payload of the picture to decode, or null; its
    // length goes to size. Valid until the next read().
    virtual const quint8 *read(const TransportTimeInfo *info, qint64 window, qint64 &size);

    void reset();
    void reset(bool sync);
    double fillLevel() const;
    bool isSync() const;
    bool isFollowing() const;
    RzTimeBlockFifo *queue() const { return m_queue.get(); }

private:
    const quint8 *takePayload(const quint8 *packet, qint64 length, qint64 &size);

    mutable QMutex m_mutex;
    std::atomic<double> m_sampleRate{48000.0};
    std::atomic<double> m_delay{0.125};
    std::unique_ptr<RzTimeBlockFifo> m_queue;
    bool m_sync = false;      // guarded by m_mutex
    bool m_following = false; // guarded by m_mutex
    bool m_playing = false;   // guarded by m_mutex
    std::unique_ptr<quint8[]> m_payload; // reader's copy
};
