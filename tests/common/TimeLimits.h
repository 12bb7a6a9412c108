#pragma once

// Times the program promises ("ends within 1.5 s") are checked as promised in
// the plain build. The sanitizer builds run the same code several times
// slower; there a promised time is checked this many times over, so that a
// slow build does not fail a promise the plain build keeps.

#include <QtGlobal>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RZ_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RZ_TEST_SANITIZED 1
#endif
#endif

namespace timelimits {

#ifdef RZ_TEST_SANITIZED
constexpr int kSanitizerScale = 5;
#else
constexpr int kSanitizerScale = 1;
#endif

// A promised time in milliseconds, as this build checks it.
constexpr qint64 promisedMs(qint64 ms)
{
    return ms * kSanitizerScale;
}

} // namespace timelimits
