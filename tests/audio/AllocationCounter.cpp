#include "AllocationCounter.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define RZ_NO_ALLOCATION_HOOK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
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

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {
thread_local int64_t t_allocations = 0;
} // namespace

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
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
    ++t_allocations;
    return __libc_realloc(pointer, size);
}

void free(void *pointer)
{
    __libc_free(pointer);
}
}

void *operator new(size_t size)
{
    ++t_allocations;
    if (void *p = __libc_malloc(size != 0 ? size : 1))
        return p;
    std::abort();
}

void *operator new[](size_t size)
{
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
