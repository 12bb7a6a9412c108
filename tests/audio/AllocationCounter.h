#pragma once

#include <cstdint>

// Counts heap allocations (operator new and malloc) made by the calling
// thread. Counting is off in sanitizer builds, whose runtimes own the
// allocator; allocationCountingWorks() says so.
int64_t threadAllocations();
bool allocationCountingWorks();
