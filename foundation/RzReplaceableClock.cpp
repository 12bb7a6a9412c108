/*
 * Reads time through one atomic function pointer, where null selects the default clock.
 */
#include "foundation/RzReplaceableClock.h"

#include "foundation/RzUtilities.h"

#include <atomic>

namespace {
std::atomic<RzReplaceableClock::Source> g_source{nullptr};
}

qint64 RzReplaceableClock::now()
{
    // Loaded once, so a swap to null between the test and the call does no harm.
    const Source source = g_source.load(std::memory_order_acquire);
    return source != nullptr ? source() : nowMilliseconds();
}

RzReplaceableClock::Source RzReplaceableClock::setSource(Source source)
{
    return g_source.exchange(source, std::memory_order_acq_rel);
}
