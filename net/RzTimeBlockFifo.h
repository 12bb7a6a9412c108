#pragma once

#include <QtGlobal>

#include <atomic>
#include <memory>

// One block of the time-block queue. The queue sets data, size and position
// and zeroes timestamp, consumed, channels and duration on reserve; flags and
// frames are the owner's alone.
struct TimeBlockDescriptor
{
    qint64 timestamp = 0;
    qint64 consumed = 0;
    quint64 flags = 0;
    quint64 frames = 0;
    quint64 channels = 0;
    quint8 *data = nullptr;
    qint64 position = 0;
    qint64 duration = 0;
    qint64 size = 0;
    // Bytes of buffer tail skipped when the block was placed at offset 0
    // instead; counted as in use together with the block.
    qint64 skipped = 0;
};

// A single-producer, single-consumer queue of time-stamped blocks over one
// byte buffer allocated at construction, so neither side allocates
// afterwards. The producer calls allocate() then commit(); the consumer
// peek() then release(). Durations are in the owner's unit. Neither side
// takes a lock: the producer owns the write index and the bytes committed,
// the consumer the read index and the bytes released.
//
// A producer that finds no room resets the queue (losing everything queued)
// unless none of the queued blocks is of the current generation; a reset may
// also come from the consumer or a third thread. A reset only
// starts a new generation: every block carries the generation of its
// reserve, and the consumer drops the blocks of older generations on its
// next peek. Their bytes stay in use until then, so a block the consumer is
// reading is never handed out again while it reads. A commit whose reserve
// came before a reset publishes nothing the consumer would take, and a
// release that names an older generation than the current one does nothing.
class RzTimeBlockFifo
{
public:
    RzTimeBlockFifo(qint64 count, qint64 byteSize);
    ~RzTimeBlockFifo();

    RzTimeBlockFifo(const RzTimeBlockFifo &) = delete;
    RzTimeBlockFifo &operator=(const RzTimeBlockFifo &) = delete;

    // Producer. Reserves the next block of `bytes` bytes, or returns null when
    // there is no room (count - 1 blocks queued, or the bytes in use would
    // pass the buffer size), resetting the queue if it holds blocks of the
    // current generation.
    TimeBlockDescriptor *allocate(qint64 bytes); // audio thread
    // Producer. Publishes the reserved block with its duration.
    void commit(qint64 duration); // audio thread

    // Consumer. The oldest queued block of the current generation, or null
    // when there is none or, without force, the queue is still short of its
    // prefill threshold. generation, when given, receives the generation to
    // hand to release(). The block stays the consumer's until its next peek
    // or release.
    TimeBlockDescriptor *peek(bool force = false, quint64 *generation = nullptr); // audio thread
    // Consumer. Removes the oldest block when the queue is still in the given
    // generation (release() alone: whatever generation it is in).
    // Both return whether a block was removed.
    bool release(quint64 generation); // audio thread
    bool release(); // audio thread

    // Any thread: drops everything queued (a new generation).
    void reset(); // audio thread
    void setThreshold(qint64 duration);
    // Consumer side (these read the queued blocks of the current generation).
    qint64 queuedDuration(); // audio thread
    double lastPosition();
    // Drops older blocks so that about `duration` stays queued; the dropped
    // blocks count as released.
    void seek(qint64 duration);
    // Rewrites time stamps backwards from endTime over at most span.
    void retime(qint64 endTime, qint64 span, qint64 defaultDuration);
    // Empties the queue and returns its newest block, or null.
    TimeBlockDescriptor *takeLatest();
    // Bytes in use as a fraction of the buffer.
    double fillFraction() const;

    qint64 count() const { return m_count; }
    qint64 byteSize() const { return m_byteSize; }
    qint64 threshold() const { return m_threshold.load(); }
    // Sum of the durations committed in the producer's current generation.
    qint64 writePosition();
    // Sum of the durations released in the consumer's current generation.
    qint64 readPosition();
    // Blocks committed in the producer's current generation.
    qint64 commitCount();
    // Blocks released (by release(), seek and takeLatest; not the dropped
    // ones of an old generation).
    qint64 releaseCount();
    qint64 bytesInUse() const;
    quint64 generation() const { return m_generation.load(); }

private:
    qint64 next(qint64 index) const { return index + 1 == m_count ? 0 : index + 1; }
    qint64 previous(qint64 index) const { return index == 0 ? m_count - 1 : index - 1; }
    // Consumer: frees the oldest block; counted unless dropped.
    void releaseOldest(bool counted);
    // Consumer: drops the blocks of older generations; returns the current.
    quint64 dropStale();
    // Producer: starts its own counts anew when the generation moved on.
    void followGeneration(quint64 generation);

    std::unique_ptr<TimeBlockDescriptor[]> m_descriptors;
    std::unique_ptr<quint64[]> m_blockGeneration; // written before publishing
    std::unique_ptr<quint8[]> m_buffer;
    const qint64 m_count;
    const qint64 m_byteSize;
    std::atomic<quint64> m_generation{0};
    std::atomic<qint64> m_threshold{0};

    // Producer side.
    std::atomic<qint64> m_writeIndex{0};
    std::atomic<qint64> m_bytesCommitted{0};
    std::atomic<qint64> m_writePosition{0};
    std::atomic<qint64> m_commitCount{0};
    std::atomic<qint64> m_prefilled{0};
    qint64 m_writeOffset = 0;
    quint64 m_producerGeneration = 0;
    TimeBlockDescriptor *m_reserved = nullptr;
    quint64 m_reserveGeneration = 0;

    // Consumer side.
    std::atomic<qint64> m_readIndex{0};
    std::atomic<qint64> m_bytesReleased{0};
    std::atomic<qint64> m_readPosition{0};
    std::atomic<qint64> m_releaseCount{0};
    quint64 m_consumerGeneration = 0;
};
