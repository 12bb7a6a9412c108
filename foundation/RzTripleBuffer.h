#pragma once

#include <atomic>
#include <cstdint>

// "Newest complete value wins" hand-off between one writer thread and one
// reader thread, lock-free and wait-free. The writer fills the back slot and
// publishes it; the reader, when it wants the newest value, takes the last
// published slot as its front slot and keeps reading it until its next
// update. Neither side ever sees a slot the other side is using.
//
// The slots themselves are set up with slot() while neither thread runs
// (for example sized buffers), and reset() returns to the initial roles.
template <class T> class RzTripleBuffer
{
public:
    RzTripleBuffer() { reset(); }

    RzTripleBuffer(const RzTripleBuffer &) = delete;
    RzTripleBuffer &operator=(const RzTripleBuffer &) = delete;

    // Writer side.
    T &back() { return m_slots[m_back]; } // audio thread
    // Hands the back slot to the reader and continues with a free one.
    void publish() // audio thread
    {
        const uint32_t old = m_middle.exchange(m_back | kFresh, std::memory_order_acq_rel);
        m_back = old & kIndexMask;
    }

    // Reader side: takes the newest published slot, when there is one since
    // the last update; answers whether the front slot changed.
    bool update() // audio thread
    {
        if ((m_middle.load(std::memory_order_relaxed) & kFresh) == 0)
            return false;
        const uint32_t old = m_middle.exchange(m_front, std::memory_order_acq_rel);
        m_front = old & kIndexMask;
        return true;
    }
    const T &front() const { return m_slots[m_front]; } // audio thread
    T &front() { return m_slots[m_front]; }             // audio thread

    // Set-up while neither side runs: slot 0 .. 2 (others clamp to 2).
    T &slot(int index) { return m_slots[index < 0 ? 0 : (index > 2 ? 2 : index)]; }
    void reset()
    {
        m_front = 0;
        m_middle.store(1, std::memory_order_relaxed);
        m_back = 2;
    }

private:
    static constexpr uint32_t kIndexMask = 3;
    static constexpr uint32_t kFresh = 4;

    T m_slots[3]{};
    uint32_t m_front = 0;              // reader only
    std::atomic<uint32_t> m_middle{1}; // shared: index of the spare slot | fresh flag
    uint32_t m_back = 2;               // writer only
};
