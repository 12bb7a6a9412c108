#pragma once

// The times the program promises, such as its end within 5 s of SIGTERM, hold
// as they stand in the normal build. The sanitizer builds run the same code
// several times slower, so there each such limit is scaled by the one factor
// below; no other limit of the tests is.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RZ_TESTS_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RZ_TESTS_UNDER_SANITIZER 1
#endif
#endif

namespace rig {

#ifdef RZ_TESTS_UNDER_SANITIZER
constexpr int kSanitizerTimeFactor = 5;
#else
constexpr int kSanitizerTimeFactor = 1;
#endif

// A time limit the program promises, in milliseconds, for this build.
constexpr int promisedMs(int ms)
{
    return ms * kSanitizerTimeFactor;
}

} // namespace rig
