#pragma once

#include <atomic>
#include <type_traits>

// Hands the newest of a series of small records from one writer thread to one
// reader thread (a triple buffer). Neither side ever waits: the writer fills a
// spare slot and swaps it into the middle; the reader, when the middle holds
// something newer, swaps it out. The reader always sees a record whole, and
// when several were published between two fetches only the newest arrives.
template <typename T> class RzLatestValue
{
    static_assert(std::is_trivially_copyable<T>::value, "records are copied between threads by value");

public:
    explicit RzLatestValue(const T &initial = T())
    {
        for (T &slot : m_slots)
            slot = initial;
    }

    RzLatestValue(const RzLatestValue &) = delete;
    RzLatestValue &operator=(const RzLatestValue &) = delete;

    // Writer thread only.
    void publish(const T &value)
    {
        m_slots[m_writeIndex] = value;
        const int previous = m_middle.exchange(m_writeIndex | kFresh, std::memory_order_acq_rel);
        m_writeIndex = previous & kIndexMask;
    }

    // Reader thread only: takes the newest published record into current();
    // false when nothing new was published since the last fetch.
    bool fetch() // audio thread
    {
        if (!(m_middle.load(std::memory_order_relaxed) & kFresh))
            return false;
        const int previous = m_middle.exchange(m_readIndex, std::memory_order_acq_rel);
        m_readIndex = previous & kIndexMask;
        return true;
    }

    // Reader thread only: the record taken by the last successful fetch.
    const T &current() const { return m_slots[m_readIndex]; } // audio thread

private:
    static constexpr int kIndexMask = 3;
    static constexpr int kFresh = 4;

    T m_slots[3];
    std::atomic<int> m_middle{1};
    int m_writeIndex = 2; // writer's own slot
    int m_readIndex = 0;  // reader's own slot
};
