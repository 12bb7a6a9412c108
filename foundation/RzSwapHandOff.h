#pragma once

#include <atomic>
#include <memory>

// Hands heap objects from an owner thread to one real-time thread and takes
// them back, lock-free and wait-free. The owner makes every object and frees
// every object; the real-time thread only swaps pointers, so it never
// allocates, frees or waits.
//
// The owner offers a new object; the real-time thread, when it wants it,
// swaps it in as its current object and leaves the one it replaces in the
// retired slot, from which the owner frees it. The real-time thread swaps
// only while the retired slot is empty, so nothing it hands back is lost; an
// offer that was never taken is freed by the next offer.
template <class T> class RzSwapHandOff
{
public:
    RzSwapHandOff() = default;
    ~RzSwapHandOff()
    {
        delete m_offered.exchange(nullptr);
        delete m_retired.exchange(nullptr);
        delete m_current.exchange(nullptr);
    }

    RzSwapHandOff(const RzSwapHandOff &) = delete;
    RzSwapHandOff &operator=(const RzSwapHandOff &) = delete;

    // ---- Owner side.

    // Frees what the real-time thread handed back, then offers next in place
    // of an earlier offer that was not taken (that one is freed).
    void offer(std::unique_ptr<T> next)
    {
        reclaim();
        delete m_offered.exchange(next.release(), std::memory_order_acq_rel);
    }
    // Frees the object the real-time thread handed back, if any.
    void reclaim() { delete m_retired.exchange(nullptr, std::memory_order_acq_rel); }
    // The newest object the owner knows of: the untaken offer, else the
    // current one. Stays valid until the owner's next offer or reclaim.
    const T *newest() const
    {
        if (const T *offered = m_offered.load(std::memory_order_acquire))
            return offered;
        return m_current.load(std::memory_order_acquire);
    }
    bool hasOffer() const { return m_offered.load(std::memory_order_acquire) != nullptr; }

    // ---- Real-time side.

    // Takes the offered object as the current one when there is an offer and
    // the retired slot is free; answers whether the current object changed.
    bool swapIn() // audio thread
    {
        if (m_retired.load(std::memory_order_acquire) != nullptr)
            return false;
        T *next = m_offered.exchange(nullptr, std::memory_order_acq_rel);
        if (next == nullptr)
            return false;
        T *old = m_current.exchange(next, std::memory_order_acq_rel);
        m_retired.store(old, std::memory_order_release);
        return true;
    }
    // The object swapped in last, or null before the first swap.
    T *current() const { return m_current.load(std::memory_order_acquire); } // audio thread

private:
    std::atomic<T *> m_offered{nullptr};
    std::atomic<T *> m_current{nullptr};
    std::atomic<T *> m_retired{nullptr};
};
