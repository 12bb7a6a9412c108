#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

// A small record published by one writer thread and read whole by any number
// of reader threads (the audio thread among them) without a lock.
//
// The record is kept twice. A write bumps the sequence counter to odd, fills
// the first copy, bumps the counter to even and fills the second copy. A
// reader takes the copy that is not being written (the second while the
// counter is odd, the first while it is even) and reads again only when a
// write completed a step during its read. A reader therefore never waits for
// a writer that was interrupted halfway, and never returns a mixed record:
// it sees either the record before a write or the one after it.
//
// The copies are stored as relaxed atomic words, so that the concurrent reads
// and writes are well-defined. Only one thread may write at a time.
template <class T> class RzSeqLock
{
    static_assert(std::is_trivially_copyable<T>::value, "the record is copied byte for byte");

public:
    RzSeqLock() : RzSeqLock(T{}) {}
    explicit RzSeqLock(const T &initial)
    {
        storeCopy(0, initial);
        storeCopy(1, initial);
    }

    RzSeqLock(const RzSeqLock &) = delete;
    RzSeqLock &operator=(const RzSeqLock &) = delete;

    // Writer thread only.
    void write(const T &record)
    {
        const uint64_t s = m_sequence.load(std::memory_order_relaxed);
        // Release: the previous write's second copy is complete before any
        // reader can see the odd count and take that copy.
        m_sequence.store(s + 1, std::memory_order_release);
        // And the odd count is visible before any word of the first copy
        // changes (pairs with the reader's acquire fence).
        std::atomic_thread_fence(std::memory_order_release);
        storeCopy(0, record);
        m_sequence.store(s + 2, std::memory_order_release);
        std::atomic_thread_fence(std::memory_order_release);
        storeCopy(1, record);
    }

    // audio thread (and any other thread): a consistent copy of the record
    T read() const
    {
        for (;;) {
            const uint64_t s = m_sequence.load(std::memory_order_acquire);
            T record = loadCopy(int(s & 1u));
            std::atomic_thread_fence(std::memory_order_acquire);
            if (m_sequence.load(std::memory_order_relaxed) == s)
                return record;
        }
    }

    // How many write steps have been made (two per write); for tests.
    uint64_t sequence() const { return m_sequence.load(std::memory_order_relaxed); }

private:
    static constexpr size_t kWords = (sizeof(T) + sizeof(uint64_t) - 1) / sizeof(uint64_t);

    void storeCopy(int copy, const T &record)
    {
        uint64_t words[kWords] = {};
        std::memcpy(words, &record, sizeof(T));
        for (size_t i = 0; i < kWords; ++i)
            m_copies[copy][i].store(words[i], std::memory_order_relaxed);
    }

    T loadCopy(int copy) const
    {
        uint64_t words[kWords];
        for (size_t i = 0; i < kWords; ++i)
            words[i] = m_copies[copy][i].load(std::memory_order_relaxed);
        T record;
        std::memcpy(&record, words, sizeof(T));
        return record;
    }

    std::atomic<uint64_t> m_sequence{0};
    std::atomic<uint64_t> m_copies[2][kWords];
};
