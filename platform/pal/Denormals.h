#pragma once

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define PAL_HAVE_MXCSR 1
#endif

namespace pal {

// Flush-to-zero and denormals-are-zero for the calling thread. Every audio
// callback thread sets them on entry so that decaying filter and envelope tails
// never reach the slow subnormal range.
inline void setFlushDenormalsToZero() // audio thread
{
#ifdef PAL_HAVE_MXCSR
    _mm_setcsr(_mm_getcsr() | 0x8040u); // FTZ (bit 15) | DAZ (bit 6)
#elif defined(__aarch64__)
    unsigned long fpcr;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
    __asm__ volatile("msr fpcr, %0" ::"r"(fpcr | (1ul << 24)));
#endif
}

// Sets flush-to-zero for a scope and restores the previous mode on exit, for
// callbacks that run on a thread the layer does not own (a test stepping the
// virtual device).
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals() // audio thread
    {
#ifdef PAL_HAVE_MXCSR
        m_saved = _mm_getcsr();
#elif defined(__aarch64__)
        __asm__ volatile("mrs %0, fpcr" : "=r"(m_saved));
#endif
        setFlushDenormalsToZero();
    }
    ~ScopedFlushDenormals() // audio thread
    {
#ifdef PAL_HAVE_MXCSR
        _mm_setcsr(m_saved);
#elif defined(__aarch64__)
        __asm__ volatile("msr fpcr, %0" ::"r"(m_saved));
#endif
    }
    ScopedFlushDenormals(const ScopedFlushDenormals &) = delete;
    ScopedFlushDenormals &operator=(const ScopedFlushDenormals &) = delete;

private:
#ifdef PAL_HAVE_MXCSR
    unsigned int m_saved = 0;
#else
    unsigned long m_saved = 0;
#endif
};

} // namespace pal
