/*
 * Queues blocks of variable size in a ring of descriptors over one circular byte buffer, between
 * one producer and one consumer. allocate() places a block, commit() publishes it by moving the
 * write index, and the consumer side frees from the oldest end by moving the read index. Two
 * running byte totals, committed and released, tell how much of the buffer is taken. A reset only
 * raises m_generation; the producer notices in allocate() and the consumer in dropStale(), so each
 * side changes just its own counters.
 */
#include "net/RzTimeBlockFifo.h"

// At least two slots are needed because one stays empty: equal read and write indexes mean an
// empty queue.
RzTimeBlockFifo::RzTimeBlockFifo(qint64 count, qint64 byteSize)
    : m_descriptors(new TimeBlockDescriptor[size_t(qMax<qint64>(count, 2))])
    , m_blockGeneration(new quint64[size_t(qMax<qint64>(count, 2))]())
    , m_buffer(new quint8[size_t(qMax<qint64>(byteSize, 1))]())
    , m_count(qMax<qint64>(count, 2))
    , m_byteSize(qMax<qint64>(byteSize, 0))
{
}

RzTimeBlockFifo::~RzTimeBlockFifo() = default;

void RzTimeBlockFifo::reset()
{
    // Neither index nor any byte total is touched here, which is why a thread that is neither
    // producer nor consumer may call it.
    m_generation.fetch_add(1, std::memory_order_acq_rel);
}

void RzTimeBlockFifo::setThreshold(qint64 duration)
{
    m_threshold.store(duration);
    // The new generation makes prefilling start over against the new threshold.
    reset();
}

void RzTimeBlockFifo::followGeneration(quint64 generation)
{
    if (generation == m_producerGeneration)
        return;
    m_producerGeneration = generation;
    // Only the counts restart. The write index, write offset and byte totals carry on, since
    // blocks of the older generation still occupy their slots and bytes.
    m_writePosition.store(0);
    m_commitCount.store(0);
    m_prefilled.store(0);
}

TimeBlockDescriptor *RzTimeBlockFifo::allocate(qint64 bytes)
{
    // Cleared first, so that a commit() after a failed allocate() finds nothing to publish.
    m_reserved = nullptr;
    const quint64 generation = m_generation.load(std::memory_order_acquire);
    followGeneration(generation);
    if (bytes < 0 || bytes > m_byteSize) {
        reset();
        return nullptr;
    }
    const qint64 writeIndex = m_writeIndex.load(std::memory_order_relaxed);
    const qint64 readIndex = m_readIndex.load(std::memory_order_acquire);
    // Adding m_count keeps the difference positive once the write index has wrapped: with 8 slots,
    // write 1 and read 6 give (1 - 6 + 8) % 8 = 3 queued.
    const qint64 queued = (writeIndex - readIndex + m_count) % m_count;
    // Released bytes are read after the read index: never more than what the
    // blocks before that index freed, so the estimate errs on the full side.
    const qint64 inUse = m_bytesCommitted.load(std::memory_order_relaxed)
                         - m_bytesReleased.load(std::memory_order_acquire);
    qint64 offset = m_writeOffset;
    // A block that does not fit before the end starts at 0; the tail it
    // skips counts as in use until the block is released.
    const bool wraps = offset + bytes > m_byteSize;
    // With a buffer of 1000, offset 900 and a block of 200, the block goes to 0 and skips 100, so
    // it fits only while at most 700 bytes are in use. A block ending exactly at 1000 does not
    // wrap; the next nonempty one then wraps and skips 0.
    const qint64 skipped = wraps ? m_byteSize - offset : 0;
    if (queued >= m_count - 1 || inUse + skipped + bytes > m_byteSize) {
        // When nothing of this generation is queued, the room is held by
        // older blocks the consumer has yet to drop: another reset would
        // only keep the consumer from ever releasing one.
        if (m_commitCount.load(std::memory_order_relaxed) > 0)
            reset();
        return nullptr;
    }
    if (wraps)
        offset = 0;

    TimeBlockDescriptor *d = &m_descriptors[size_t(writeIndex)];
    d->timestamp = 0;
    d->duration = 0;
    d->consumed = 0;
    d->channels = 0;
    d->data = m_buffer.get() + offset;
    d->size = bytes;
    d->skipped = skipped;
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
    const qint64 writeIndex = m_writeIndex.load(std::memory_order_relaxed);
    if (&m_descriptors[size_t(writeIndex)] != d)
        return;
    // Published even when a reset came after the reserve: the bytes are
    // placed and accounted in order, and the consumer drops the block by its
    // generation.
    const qint64 offset = d->data - m_buffer.get();
    // The offset moves here and not in allocate(), so a reserve that is never committed takes no
    // room.
    m_writeOffset = offset + d->size;
    m_blockGeneration[size_t(writeIndex)] = m_reserveGeneration;
    d->position = m_writePosition.load(std::memory_order_relaxed);
    d->duration = duration;
    if (m_reserveGeneration == m_producerGeneration) {
        m_writePosition.fetch_add(duration, std::memory_order_relaxed);
        m_commitCount.fetch_add(1, std::memory_order_relaxed);
        const qint64 prefilled = m_prefilled.load(std::memory_order_relaxed);
        // Counting stops once the threshold is reached: with threshold 100 and blocks of 40 it
        // goes 40, 80, 120 and stays there. Releases do not lower it, so a queue that runs empty
        // is not prefilled again until a reset.
        if (prefilled < m_threshold.load(std::memory_order_relaxed))
            m_prefilled.store(prefilled + duration, std::memory_order_relaxed);
    }
    m_bytesCommitted.fetch_add(d->size + d->skipped, std::memory_order_relaxed);
    // Must come last: the release store makes the descriptor, its generation and the byte total
    // visible to a consumer that loads the index with acquire.
    m_writeIndex.store(next(writeIndex), std::memory_order_release);
}

void RzTimeBlockFifo::releaseOldest(bool counted)
{
    // The queue must not be empty here; the callers check that against the write index.
    const qint64 readIndex = m_readIndex.load(std::memory_order_relaxed);
    const TimeBlockDescriptor &d = m_descriptors[size_t(readIndex)];
    if (counted) {
        m_readPosition.fetch_add(d.duration, std::memory_order_relaxed);
        m_releaseCount.fetch_add(1, std::memory_order_relaxed);
    }
    // Bytes before the index: the producer reads the index first.
    m_bytesReleased.fetch_add(d.size + d.skipped, std::memory_order_release);
    m_readIndex.store(next(readIndex), std::memory_order_release);
}

quint64 RzTimeBlockFifo::dropStale()
{
    const quint64 generation = m_generation.load(std::memory_order_acquire);
    if (generation != m_consumerGeneration) {
        m_consumerGeneration = generation;
        // The read position restarts with the generation, while m_releaseCount runs on across
        // resets.
        m_readPosition.store(0, std::memory_order_relaxed);
    }
    const qint64 writeIndex = m_writeIndex.load(std::memory_order_acquire);
    // Blocks leave only from the oldest end, so dropping stops at the first block of the loaded
    // generation. They are freed uncounted, which returns their bytes without moving the read
    // position.
    while (m_readIndex.load(std::memory_order_relaxed) != writeIndex
           && m_blockGeneration[size_t(m_readIndex.load(std::memory_order_relaxed))] != generation)
        releaseOldest(false);
    return generation;
}

TimeBlockDescriptor *RzTimeBlockFifo::peek(bool force, quint64 *generation)
{
    const quint64 current = dropStale();
    const qint64 readIndex = m_readIndex.load(std::memory_order_relaxed);
    if (readIndex == m_writeIndex.load(std::memory_order_acquire))
        return nullptr;
    // After a reset m_prefilled can still hold the old sum, but a block of the new generation
    // appears only after allocate() has zeroed it.
    if (!force && m_prefilled.load(std::memory_order_relaxed) < m_threshold.load(std::memory_order_relaxed))
        return nullptr;
    if (generation)
        *generation = current;
    return &m_descriptors[size_t(readIndex)];
}

bool RzTimeBlockFifo::release(quint64 generation)
{
    // A reset since peek() makes this fail; the block is then left for the next dropStale() to
    // free.
    if (generation != m_generation.load(std::memory_order_acquire))
        return false;
    return release();
}

bool RzTimeBlockFifo::release()
{
    const qint64 readIndex = m_readIndex.load(std::memory_order_relaxed);
    if (readIndex == m_writeIndex.load(std::memory_order_acquire))
        return false;
    releaseOldest(m_blockGeneration[size_t(readIndex)] == m_generation.load(std::memory_order_acquire));
    return true;
}

qint64 RzTimeBlockFifo::queuedDuration()
{
    // Although it looks like a query, this can move the read index, so it belongs to the consumer
    // alone.
    dropStale();
    qint64 sum = 0;
    const qint64 end = m_writeIndex.load(std::memory_order_acquire);
    // Parts already consumed are left out: two blocks of 480, one with 100 consumed, give 860.
    for (qint64 i = m_readIndex.load(std::memory_order_relaxed); i != end; i = next(i))
        sum += m_descriptors[size_t(i)].duration - m_descriptors[size_t(i)].consumed;
    return sum;
}

double RzTimeBlockFifo::lastPosition()
{
    dropStale();
    const qint64 w = m_writeIndex.load(std::memory_order_acquire);
    // An empty queue also gives 0.0, so the result alone does not tell it from a block stamped 0.
    if (m_readIndex.load(std::memory_order_relaxed) == w)
        return 0.0;
    return double(m_descriptors[size_t(previous(w))].timestamp);
}

void RzTimeBlockFifo::seek(qint64 duration)
{
    dropStale();
    const qint64 readIndex = m_readIndex.load(std::memory_order_relaxed);
    const qint64 writeIndex = m_writeIndex.load(std::memory_order_acquire);
    if (readIndex == writeIndex || next(readIndex) == writeIndex)
        return;
    // Walks from the newest block back until enough is kept: with five blocks of 100 and a
    // duration of 250 the sum goes 100, 200, 300, so three stay and two are dropped. If the walk
    // reaches the oldest block first, nothing is dropped.
    qint64 i = previous(writeIndex);
    qint64 accumulated = m_descriptors[size_t(i)].duration;
    while (accumulated < duration) {
        i = previous(i);
        if (i == readIndex)
            return;
        accumulated += m_descriptors[size_t(i)].duration;
    }
    // The older blocks are dropped and count as released.
    while (m_readIndex.load(std::memory_order_relaxed) != i)
        releaseOldest(true);
}

void RzTimeBlockFifo::retime(qint64 endTime, qint64 span, qint64 defaultDuration)
{
    dropStale();
    const qint64 readIndex = m_readIndex.load(std::memory_order_relaxed);
    const qint64 writeIndex = m_writeIndex.load(std::memory_order_acquire);
    if (readIndex == writeIndex)
        return;
    qint64 t = endTime - defaultDuration;
    // With endTime 1000, defaultDuration 100 and span 250, the newest block gets 900 and the limit
    // is 650; further blocks of 100 get 800 and 700, and 600 ends the loop.
    const qint64 limit = t - span;
    qint64 i = previous(writeIndex);
    while (t > 0 && t > limit) {
        TimeBlockDescriptor &d = m_descriptors[size_t(i)];
        d.timestamp = t;
        i = previous(i);
        if (i == readIndex)
            break;
        // The fallback keeps t moving back when a block has no positive duration.
        t -= d.duration > 0 ? d.duration : defaultDuration;
    }
}

TimeBlockDescriptor *RzTimeBlockFifo::takeLatest()
{
    dropStale();
    const qint64 writeIndex = m_writeIndex.load(std::memory_order_acquire);
    if (m_readIndex.load(std::memory_order_relaxed) == writeIndex)
        return nullptr;
    TimeBlockDescriptor *newest = &m_descriptors[size_t(previous(writeIndex))];
    // Runs to the write index loaded above, so a block committed meanwhile stays queued.
    while (m_readIndex.load(std::memory_order_relaxed) != writeIndex)
        releaseOldest(true);
    return newest;
}

double RzTimeBlockFifo::fillFraction() const
{
    return m_byteSize > 0 ? double(bytesInUse()) / double(m_byteSize) : 0.0;
}

qint64 RzTimeBlockFifo::bytesInUse() const
{
    // Includes skipped tails and blocks of older generations that the consumer has not yet
    // dropped.
    return m_bytesCommitted.load() - m_bytesReleased.load();
}

qint64 RzTimeBlockFifo::writePosition()
{
    // After a reset this keeps the old sum until the producer's next allocate().
    return m_writePosition.load();
}

qint64 RzTimeBlockFifo::readPosition()
{
    return m_readPosition.load();
}

qint64 RzTimeBlockFifo::commitCount()
{
    return m_commitCount.load();
}

qint64 RzTimeBlockFifo::releaseCount()
{
    return m_releaseCount.load();
}
