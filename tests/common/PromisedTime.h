#pragma once

// The times the program promises, such as its end within 5 s of SIGTERM, hold
// as they stand in the normal build. The address and undefined-behaviour
// sanitizer build runs the same code several times slower, so there each such
// limit is scaled by the one factor below; no other limit of the tests is.

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RZ_TESTS_UNDER_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(RZ_TESTS_UNDER_SANITIZER)
#define RZ_TESTS_UNDER_SANITIZER 1
#endif

namespace rig {

#ifdef RZ_TESTS_UNDER_SANITIZER
constexpr int kSanitizerTimeFactor = 3;
#else
constexpr int kSanitizerTimeFactor = 1;
#endif

// A time limit the program promises, in milliseconds, for this build.
constexpr int promisedMs(int ms)
{
    return ms * kSanitizerTimeFactor;
}

} // namespace rig
