#pragma once

#include <cstdint>

// Counts heap allocations made by the calling thread: every operator new
// (plain, array, nothrow and over-aligned forms), malloc, calloc, realloc,
// posix_memalign, aligned_alloc, memalign, valloc and pvalloc. Counting is off in sanitizer builds, whose runtimes own the
// allocator; allocationCountingWorks() says so.
int64_t threadAllocations();
bool allocationCountingWorks();
