#include "net/RzTimeBlockFifo.h"

#include <QMutexLocker>

RzTimeBlockFifo::RzTimeBlockFifo(qint64 count, qint64 byteSize)
    : m_descriptors(new TimeBlockDescriptor[size_t(qMax<qint64>(count, 2))])
    , m_buffer(new quint8[size_t(qMax<qint64>(byteSize, 1))]())
    , m_count(qMax<qint64>(count, 2))
    , m_byteSize(qMax<qint64>(byteSize, 0))
{
    reset();
}

RzTimeBlockFifo::~RzTimeBlockFifo() = default;

void RzTimeBlockFifo::resetLocked()
{
    // The count is odd while a reset is under way and moves again when it
    // is done, so a peek that overlaps a reset sees the count change.
    m_resetCount.fetch_add(1);
    m_writePosition.store(0);
    m_readPosition = 0;
    m_readIndex.store(0);
    m_writeIndex.store(0);
    m_commitCount = 0;
    m_releaseCount = 0;
    m_writeOffset.store(0);
    m_bytesReleased.store(0);
    m_bytesCommitted.store(0);
    m_prefilled.store(0);
    m_resetCount.fetch_add(1);
}

void RzTimeBlockFifo::reset()
{
    QMutexLocker lock(&m_mutex);
    resetLocked();
}

void RzTimeBlockFifo::setThreshold(qint64 duration)
{
    QMutexLocker lock(&m_mutex);
    m_threshold.store(duration);
    resetLocked();
}

TimeBlockDescriptor *RzTimeBlockFifo::allocate(qint64 bytes)
{
    m_reserved = nullptr;
    if (bytes < 0 || bytes > m_byteSize) {
        reset();
        return nullptr;
    }
    const quint64 generation = m_resetCount.load();
    const qint64 writeIndex = m_writeIndex.load(std::memory_order_relaxed);
    const qint64 readIndex = m_readIndex.load(std::memory_order_acquire);
    const qint64 queued = (writeIndex - readIndex + m_count) % m_count;
    const qint64 inUse = m_bytesCommitted.load() - m_bytesReleased.load();
    qint64 offset = m_writeOffset.load(std::memory_order_relaxed);
    // A block that does not fit before the end starts at 0; the tail it
    // skips counts as in use until the block is released.
    const bool wraps = offset + bytes > m_byteSize;
    const qint64 skipped = wraps ? m_byteSize - offset : 0;
    if (queued >= m_count - 1 || inUse + skipped + bytes > m_byteSize) {
        reset();
        return nullptr;
    }
    if (wraps)
        offset = 0;

    TimeBlockDescriptor *d = &m_descriptors[size_t(writeIndex)];
    d->position = 0;
    d->timestamp = 0;
    d->duration = 0;
    d->consumed = 0;
    d->channels = 0;
    d->data = m_buffer.get() + offset;
    d->size = bytes;
    d->skipped = skipped;
    m_writeOffset.store(offset + bytes, std::memory_order_relaxed);
    d->position = m_writePosition.load(std::memory_order_relaxed);
    m_reserved = d;
    m_reserveGeneration = generation;
    return d;
}

void RzTimeBlockFifo::commit(qint64 duration)
{
    TimeBlockDescriptor *d = m_reserved;
    m_reserved = nullptr;
    if (!d)
        return;
    QMutexLocker lock(&m_mutex);
    if (m_resetCount.load() != m_reserveGeneration)
        return; // reset after the reserve: the block is lost
    const qint64 writeIndex = m_writeIndex.load(std::memory_order_relaxed);
    if (&m_descriptors[size_t(writeIndex)] != d)
        return;
    m_commitCount += 1;
    m_bytesCommitted.fetch_add(d->size + d->skipped);
    d->position = m_writePosition.load();
    d->duration = duration;
    m_writePosition.fetch_add(duration);
    const qint64 prefilled = m_prefilled.load();
    if (prefilled < m_threshold.load())
        m_prefilled.store(prefilled + duration);
    m_writeIndex.store(next(writeIndex), std::memory_order_release);
}

TimeBlockDescriptor *RzTimeBlockFifo::peek(bool force, quint64 *generation)
{
    const quint64 before = m_resetCount.load();
    if (before & 1)
        return nullptr; // a reset is under way
    const qint64 readIndex = m_readIndex.load(std::memory_order_acquire);
    const qint64 writeIndex = m_writeIndex.load(std::memory_order_acquire);
    if (readIndex == writeIndex)
        return nullptr;
    if (!force && m_prefilled.load() < m_threshold.load())
        return nullptr;
    // A reset in between may have made these indices stale.
    if (m_resetCount.load() != before)
        return nullptr;
    if (generation)
        *generation = before;
    return &m_descriptors[size_t(readIndex)];
}

bool RzTimeBlockFifo::releaseLocked()
{
    const qint64 readIndex = m_readIndex.load(std::memory_order_relaxed);
    if (readIndex == m_writeIndex.load(std::memory_order_acquire))
        return false;
    const TimeBlockDescriptor &d = m_descriptors[size_t(readIndex)];
    m_readPosition += d.duration;
    m_bytesReleased.fetch_add(d.size + d.skipped);
    m_releaseCount += 1;
    m_readIndex.store(next(readIndex), std::memory_order_release);
    return true;
}

bool RzTimeBlockFifo::release(quint64 generation)
{
    QMutexLocker lock(&m_mutex);
    if (generation != m_resetCount.load())
        return false;
    return releaseLocked();
}

bool RzTimeBlockFifo::release()
{
    QMutexLocker lock(&m_mutex);
    return releaseLocked();
}

qint64 RzTimeBlockFifo::queuedDuration()
{
    QMutexLocker lock(&m_mutex);
    qint64 sum = 0;
    const qint64 end = m_writeIndex.load();
    for (qint64 i = m_readIndex.load(); i != end; i = next(i))
        sum += m_descriptors[size_t(i)].duration - m_descriptors[size_t(i)].consumed;
    return sum;
}

double RzTimeBlockFifo::lastPosition()
{
    QMutexLocker lock(&m_mutex);
    const qint64 w = m_writeIndex.load();
    if (m_readIndex.load() == w)
        return 0.0;
    return double(m_descriptors[size_t(previous(w))].timestamp);
}

void RzTimeBlockFifo::seek(qint64 duration)
{
    QMutexLocker lock(&m_mutex);
    const qint64 readIndex = m_readIndex.load();
    const qint64 writeIndex = m_writeIndex.load();
    if (readIndex == writeIndex || next(readIndex) == writeIndex)
        return;
    qint64 i = previous(writeIndex);
    qint64 accumulated = m_descriptors[size_t(i)].duration;
    while (accumulated < duration) {
        i = previous(i);
        if (i == readIndex)
            return;
        accumulated += m_descriptors[size_t(i)].duration;
    }
    // The older blocks are dropped and count as released.
    while (m_readIndex.load() != i)
        releaseLocked();
}

void RzTimeBlockFifo::retime(qint64 endTime, qint64 span, qint64 defaultDuration)
{
    QMutexLocker lock(&m_mutex);
    const qint64 readIndex = m_readIndex.load();
    const qint64 writeIndex = m_writeIndex.load();
    if (readIndex == writeIndex)
        return;
    qint64 t = endTime - defaultDuration;
    const qint64 limit = t - span;
    qint64 i = previous(writeIndex);
    while (t > 0 && t > limit) {
        TimeBlockDescriptor &d = m_descriptors[size_t(i)];
        d.timestamp = t;
        i = previous(i);
        if (i == readIndex)
            break;
        t -= d.duration > 0 ? d.duration : defaultDuration;
    }
}

TimeBlockDescriptor *RzTimeBlockFifo::takeLatest()
{
    QMutexLocker lock(&m_mutex);
    const qint64 writeIndex = m_writeIndex.load();
    if (m_readIndex.load() == writeIndex)
        return nullptr;
    TimeBlockDescriptor *newest = &m_descriptors[size_t(previous(writeIndex))];
    m_releaseCount = m_commitCount;
    m_bytesReleased.store(m_bytesCommitted.load());
    m_readPosition = m_writePosition.load();
    m_readIndex.store(writeIndex, std::memory_order_release);
    return newest;
}

double RzTimeBlockFifo::fillFraction() const
{
    return m_byteSize > 0 ? double(bytesInUse()) / double(m_byteSize) : 0.0;
}

qint64 RzTimeBlockFifo::bytesInUse() const
{
    return m_bytesCommitted.load() - m_bytesReleased.load();
}

qint64 RzTimeBlockFifo::writePosition()
{
    return m_writePosition.load();
}

qint64 RzTimeBlockFifo::readPosition()
{
    QMutexLocker lock(&m_mutex);
    return m_readPosition;
}

qint64 RzTimeBlockFifo::commitCount()
{
    QMutexLocker lock(&m_mutex);
    return m_commitCount;
}

qint64 RzTimeBlockFifo::releaseCount()
{
    QMutexLocker lock(&m_mutex);
    return m_releaseCount;
}
