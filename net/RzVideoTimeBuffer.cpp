/*
 * Packets pass from write() to read() through one queue of timestamped blocks, with the mutex held
 * around each exchange. The two sides also steer each other: read() records whether the
 * performer's transport plays, and write() combines that with the playing flag of the arriving
 * packet to enter or leave the following state. In that state read() picks a block by its
 * timestamp; otherwise it takes the oldest one. Both resets empty the queue and leave the
 * following state, so it has to be entered again by a later write().
 */
#include "net/RzVideoTimeBuffer.h"

#include "net/MediaPackets.h"
#include "net/RzTimeBlockFifo.h"

#include <cmath>
#include <cstring>

RzVideoTimeBuffer::RzVideoTimeBuffer()
    : m_queue(new RzTimeBlockFifo(DescriptorCount, ByteSize)), m_payload(new quint8[MaxPayload])
{
}

RzVideoTimeBuffer::~RzVideoTimeBuffer() = default;

void RzVideoTimeBuffer::setSampleRate(double rate)
{
    if (rate != m_sampleRate.load())
        m_sampleRate.store(rate);
}

bool RzVideoTimeBuffer::write(const quint8 *packet, qint64 available)
{
    if (!packet || available < HeaderSize)
        return false;
    // The length comes from a 16-bit field, so a block holds at most 65535 bytes and its payload
    // at most 65535 - 24 = 65511, which fits the reader's copy.
    const qint64 length = mediabytes::getU16(packet + 2);
    if (length < HeaderSize || length > available)
        return false;
    const qint64 position = mediabytes::getU32(packet + 8);
    const quint32 flags = mediabytes::getU32(packet + 12);
    // A frame rate of 0 would make the picture duration infinite.
    const int frameRate = packet[17] != 0 ? packet[17] : DefaultFrameRate;
    // The rate is loaded once, so both values below agree even if setSampleRate() runs meanwhile.
    // At 48000 and 18 pictures a second, a picture lasts floor(2666.67) = 2666 samples.
    const double rate = m_sampleRate.load();
    const qint64 duration = qint64(std::floor(rate / frameRate));
    const qint64 second = qint64(std::floor(rate));

    QMutexLocker lock(&m_mutex);
    // The state changes only while the last read() saw the performer stopped, so the queue is not
    // retimed in the middle of playback.
    if (m_sync && !m_playing) {
        const bool studioPlays = (flags & TimeInfoPlaying) != 0;
        if (m_following && !studioPlays) {
            m_queue->seek(second);
            m_following = false;
        } else if (!m_following && studioPlays) {
            m_queue->retime(position, second, duration);
            m_following = true;
        }
    }
    TimeBlockDescriptor *block = m_queue->allocate(length);
    if (!block)
        return false;
    block->timestamp = position;
    block->flags = flags;
    // The header is stored along with the payload; takePayload() strips it on the way out.
    std::memcpy(block->data, packet, size_t(length));
    m_queue->commit(duration);
    return true;
}

const quint8 *RzVideoTimeBuffer::takePayload(const quint8 *packet, qint64 length, qint64 &size)
{
    // A packet of exactly 24 bytes has no payload: size becomes 0 and the answer is null.
    size = length - HeaderSize;
    if (size <= 0 || size > MaxPayload)
        return nullptr;
    std::memcpy(m_payload.get(), packet + HeaderSize, size_t(size));
    return m_payload.get();
}

const quint8 *RzVideoTimeBuffer::read(const TransportTimeInfo *info, qint64 window, qint64 &size)
{
    size = 0;
    // A position that is no time at all (not finite, or beyond any stream)
    // counts as no time information.
    if (!info || !std::isfinite(info->samplePosition)
        || std::fabs(info->samplePosition) > double(qint64(1) << 48) || window < 0
        || window > (qint64(1) << 32))
        return nullptr;
    QMutexLocker lock(&m_mutex);
    m_playing = (info->flags & TimeInfoPlaying) != 0;
    const qint64 pos = qint64(std::floor(info->samplePosition));
    if (m_sync && m_following) {
        const quint8 *late = nullptr;
        qint64 lateSize = 0;
        for (;;) {
            quint64 generation = 0;
            TimeBlockDescriptor *block = m_queue->peek(true, &generation);
            if (!block)
                break;
            if (!m_playing)
                return nullptr;
            // With pos 48000 and a window of 2000, a block at 50000 or later stays queued for a
            // later call, one from 46000 to 49999 is due, and an earlier one is late.
            if (block->timestamp >= pos + window)
                break;
            if (block->timestamp >= pos - window) {
                const quint8 *payload = takePayload(block->data, block->size, size);
                m_queue->release(generation);
                if (payload)
                    return payload;
                continue;
            }
            // Too old. Its bytes stay put while the mutex is held, so the
            // newest of these is copied only at the end.
            late = block->data;
            lateSize = block->size;
            m_queue->release(generation);
        }
        // Nothing was due, so the newest late picture is shown instead of none.
        if (late)
            return takePayload(late, lateSize, size);
        return nullptr;
    }
    quint64 generation = 0;
    TimeBlockDescriptor *block = m_queue->peek(true, &generation);
    if (!block)
        return nullptr;
    // Outside the following state the timestamp plays no part: each call consumes one block, even
    // one without a payload.
    const quint8 *payload = takePayload(block->data, block->size, size);
    m_queue->release(generation);
    return payload;
}

void RzVideoTimeBuffer::reset()
{
    QMutexLocker lock(&m_mutex);
    m_queue->reset();
    m_following = false;
    m_playing = false;
}

void RzVideoTimeBuffer::reset(bool sync)
{
    QMutexLocker lock(&m_mutex);
    m_sync = sync;
    m_queue->reset();
    m_following = false;
    m_playing = false;
}

double RzVideoTimeBuffer::fillLevel() const
{
    return m_queue->fillFraction();
}

bool RzVideoTimeBuffer::isSync() const
{
    QMutexLocker lock(&m_mutex);
    return m_sync;
}

bool RzVideoTimeBuffer::isFollowing() const
{
    QMutexLocker lock(&m_mutex);
    return m_following;
}
