/*
 * Checks that the allocation hooks count correctly and still hand out usable blocks. The first
 * test runs a table of closures, each taking and freeing one block in a different way, and expects
 * the thread's count to rise by exactly 1. The second checks the addresses of aligned blocks; it
 * also runs where counting is off, except for its last check on a refused alignment.
 */
#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <malloc.h>
#include <new>
#include <string>
#include <vector>

namespace {

// Keeps the compiler from dropping an allocation whose block is never used.
void keep(void *p)
{
    // The empty assembly takes the pointer as input and claims to touch memory. Without it an
    // optimizer may remove a new and delete pair, and the count would rise by 0.
    asm volatile("" : : "g"(p) : "memory");
}

// An alignment of 64 is above what plain new guarantees on common platforms, so new Wide picks the
// std::align_val_t overloads.
struct alignas(64) Wide
{
    float lanes[16];
};

struct Case
{
    const char *name;
    std::function<void()> allocateAndFree;
};

} // namespace

// Every way of taking memory from the heap is counted once.
TEST(AllocationCounter, CountsEveryAllocatingCall)
{
    if (!allocationCountingWorks())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";
    const std::vector<Case> cases = {
        {"malloc", [] { void *p = std::malloc(24); keep(p); std::free(p); }},
        {"calloc", [] { void *p = std::calloc(3, 8); keep(p); std::free(p); }},
        {"realloc", [] { void *p = std::realloc(nullptr, 24); keep(p); std::free(p); }},
        {"new", [] { int *p = new int(1); keep(p); delete p; }},
        {"new[]", [] { int *p = new int[4]; keep(p); delete[] p; }},
        {"nothrow new", [] { int *p = new (std::nothrow) int(1); keep(p); delete p; }},
        {"nothrow new[]", [] { int *p = new (std::nothrow) int[4]; keep(p); delete[] p; }},
        {"aligned new", [] { Wide *p = new Wide; keep(p); delete p; }},
        {"aligned new[]", [] { Wide *p = new Wide[3]; keep(p); delete[] p; }},
        {"aligned nothrow new", [] { Wide *p = new (std::nothrow) Wide; keep(p); delete p; }},
        {"aligned nothrow new[]", [] { Wide *p = new (std::nothrow) Wide[3]; keep(p); delete[] p; }},
        {"posix_memalign",
         [] {
             void *p = nullptr;
             EXPECT_EQ(posix_memalign(&p, 64, 100), 0);
             keep(p);
             std::free(p);
         }},
        {"aligned_alloc", [] { void *p = aligned_alloc(64, 128); keep(p); std::free(p); }},
        {"memalign", [] { void *p = memalign(64, 100); keep(p); std::free(p); }},
        {"valloc", [] { void *p = valloc(100); keep(p); std::free(p); }},
    };
    for (const Case &c : cases) {
        // Read after the table is built, so the allocations of the vector and its closures stay
        // outside the measured span.
        const int64_t before = threadAllocations();
        c.allocateAndFree();
        EXPECT_EQ(threadAllocations() - before, 1) << c.name;
    }
}

TEST(AllocationCounter, AlignedBlocksAreAligned)
{
    Wide *one = new Wide;
    Wide *many = new Wide[5];
    void *page = valloc(10);
    void *block = nullptr;
    // Must stop the test on failure: block would still be null, and 0 % 256 is 0, so the check
    // below would pass.
    ASSERT_EQ(posix_memalign(&block, 256, 10), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(one) % 64, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(many) % 64, 0u);
    // Also holds with larger pages, since 16384 is a multiple of 4096.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(page) % 4096, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 256, 0u);
    if (allocationCountingWorks()) {
        // The counting hook refuses what the C library refuses (a sanitizer's
        // allocator stops the program instead).
        void *refused = nullptr;
        EXPECT_EQ(posix_memalign(&refused, 3, 10), EINVAL);
    }
    delete one;
    delete[] many;
    std::free(page);
    std::free(block);
}
