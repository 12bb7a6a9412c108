#pragma once

#include <QMutex>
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
// peek() then release(). Durations are in the owner's unit.
//
// A producer that finds no room resets the queue (losing everything queued);
// a reset may also come from the consumer. Every reset starts a new
// generation: a commit whose reserve came before a reset publishes nothing,
// and a release that names an older generation than the current one does
// nothing, so neither side can publish or drop a block it did not handle.
class RzTimeBlockFifo
{
public:
    RzTimeBlockFifo(qint64 count, qint64 byteSize);
    ~RzTimeBlockFifo();

    RzTimeBlockFifo(const RzTimeBlockFifo &) = delete;
    RzTimeBlockFifo &operator=(const RzTimeBlockFifo &) = delete;

    // Producer. Reserves the next block of `bytes` bytes, or resets the queue
    // and returns null when there is no room (count - 1 blocks queued, or the
    // bytes in use would pass the buffer size).
    TimeBlockDescriptor *allocate(qint64 bytes); // audio thread
    // Producer. Publishes the reserved block with its duration.
    void commit(qint64 duration); // audio thread

    // Consumer. The oldest queued block, or null when the queue is empty or,
    // without force, still short of its prefill threshold. generation, when
    // given, receives the generation to hand to release().
    TimeBlockDescriptor *peek(bool force = false, quint64 *generation = nullptr); // audio thread
    // Consumer. Removes the oldest block when the queue is still in the given
    // generation (release() alone: whatever generation it is in).
    // Both return whether a block was removed.
    bool release(quint64 generation); // audio thread
    bool release(); // audio thread

    void reset(); // audio thread
    void setThreshold(qint64 duration);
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
    qint64 writePosition();
    qint64 readPosition();
    qint64 commitCount();
    qint64 releaseCount();
    qint64 bytesInUse() const;
    quint64 generation() const { return m_resetCount.load(); }

private:
    qint64 next(qint64 index) const { return index + 1 == m_count ? 0 : index + 1; }
    qint64 previous(qint64 index) const { return index == 0 ? m_count - 1 : index - 1; }
    void resetLocked();
    bool releaseLocked();

    std::atomic<qint64> m_writePosition{0}; // written under m_mutex
    qint64 m_readPosition = 0;  // guarded by m_mutex
    QMutex m_mutex;
    std::unique_ptr<TimeBlockDescriptor[]> m_descriptors;
    std::unique_ptr<quint8[]> m_buffer;
    std::atomic<qint64> m_threshold{0};
    std::atomic<qint64> m_prefilled{0};
    const qint64 m_count;
    std::atomic<qint64> m_readIndex{0};
    std::atomic<qint64> m_writeIndex{0};
    qint64 m_commitCount = 0;  // guarded by m_mutex
    qint64 m_releaseCount = 0; // guarded by m_mutex
    const qint64 m_byteSize;
    std::atomic<qint64> m_writeOffset{0};
    std::atomic<qint64> m_bytesReleased{0};
    std::atomic<qint64> m_bytesCommitted{0};
    std::atomic<quint64> m_resetCount{0};

    // Producer only: the block reserved and the generation it was reserved in.
    TimeBlockDescriptor *m_reserved = nullptr;
    quint64 m_reserveGeneration = 0;
};
