/*
 * Replaces the C allocator's entry points and the global operator new and delete, so that a
 * request for heap memory adds one to a counter of the calling thread and is then served by
 * glibc's own __libc_ functions. A caller reads threadAllocations() before and after a stretch of
 * code, on the same thread, and takes the difference. Freeing leaves the count alone. In sanitizer
 * builds the hooks are left out, the count stays 0 and allocationCountingWorks() answers false.
 */
#include "AllocationCounter.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define RZ_NO_ALLOCATION_HOOK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A compiler that passes both checks defines the macro twice, which is allowed because the two
// definitions are identical.
#define RZ_NO_ALLOCATION_HOOK 1
#endif

#ifdef RZ_NO_ALLOCATION_HOOK

int64_t threadAllocations()
{
    return 0;
}

bool allocationCountingWorks()
{
    return false;
}

#else

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {
// Needs no lock, as each thread has its own. It is never reset, so only differences mean
// something. The constant initial value lets malloc use it before any constructor has run.
thread_local int64_t t_allocations = 0;
} // namespace

extern "C" {
// The hooks must call these names: calling malloc from within malloc would recurse without end.
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void *__libc_valloc(size_t size);
void *__libc_pvalloc(size_t size);
void __libc_free(void *pointer);

// The C allocator too, so that container growth inside Qt is counted.
void *malloc(size_t size)
{
    ++t_allocations;
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
    ++t_allocations;
    return __libc_calloc(count, size);
}

void *realloc(void *pointer, size_t size)
{
    // Counts the call, even when the block is resized in place.
    ++t_allocations;
    return __libc_realloc(pointer, size);
}

// The aligned forms, so that an over-aligned block or a page is counted too.
void *memalign(size_t alignment, size_t size)
{
    ++t_allocations;
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size)
{
    ++t_allocations;
    return __libc_memalign(alignment, size);
}

int posix_memalign(void **result, size_t alignment, size_t size)
{
    // Counted before the check, so a refused request counts too. Alignment 24 is refused because
    // 24 & 23 is 16, while 64 & 63 is 0.
    ++t_allocations;
    // A power of two and a multiple of the pointer size, as the call demands.
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void *p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *result = p;
    return 0;
}

void *valloc(size_t size)
{
    ++t_allocations;
    return __libc_valloc(size);
}

void *pvalloc(size_t size)
{
    ++t_allocations;
    return __libc_pvalloc(size);
}

void free(void *pointer)
{
    __libc_free(pointer);
}
}

void *operator new(size_t size)
{
    ++t_allocations;
    // A size of 0 becomes 1, so a null result can only mean that memory ran out.
    if (void *p = __libc_malloc(size != 0 ? size : 1))
        return p;
    // Running out of memory ends the program; no std::bad_alloc is thrown.
    std::abort();
}

void *operator new[](size_t size)
{
    // No increment here: the form it calls already counts, and a second one would make 2 of one
    // allocation.
    return operator new(size);
}

void *operator new(size_t size, const std::nothrow_t &) noexcept
{
    ++t_allocations;
    return __libc_malloc(size != 0 ? size : 1);
}

void *operator new[](size_t size, const std::nothrow_t &) noexcept
{
    return operator new(size, std::nothrow);
}

void *operator new(size_t size, std::align_val_t alignment)
{
    ++t_allocations;
    if (void *p = __libc_memalign(size_t(alignment), size != 0 ? size : 1))
        return p;
    std::abort();
}

void *operator new[](size_t size, std::align_val_t alignment)
{
    return operator new(size, alignment);
}

void *operator new(size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
    ++t_allocations;
    return __libc_memalign(size_t(alignment), size != 0 ? size : 1);
}

void *operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
    return operator new(size, alignment, std::nothrow);
}

void operator delete(void *pointer, std::align_val_t) noexcept
{
    // Blocks from __libc_memalign go back through the ordinary free, so the alignment is not
    // needed.
    __libc_free(pointer);
}

void operator delete[](void *pointer, std::align_val_t) noexcept
{
    __libc_free(pointer);
}

void operator delete(void *pointer, size_t, std::align_val_t) noexcept
{
    __libc_free(pointer);
}

void operator delete[](void *pointer, size_t, std::align_val_t) noexcept
{
    __libc_free(pointer);
}

void operator delete(void *pointer, std::align_val_t, const std::nothrow_t &) noexcept
{
    __libc_free(pointer);
}

void operator delete[](void *pointer, std::align_val_t, const std::nothrow_t &) noexcept
{
    __libc_free(pointer);
}

void operator delete(void *pointer) noexcept
{
    __libc_free(pointer);
}

void operator delete[](void *pointer) noexcept
{
    __libc_free(pointer);
}

void operator delete(void *pointer, size_t) noexcept
{
    __libc_free(pointer);
}

void operator delete[](void *pointer, size_t) noexcept
{
    __libc_free(pointer);
}

int64_t threadAllocations()
{
    return t_allocations;
}

bool allocationCountingWorks()
{
    return true;
}

#endif
