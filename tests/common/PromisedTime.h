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

// The performer's transport follows the studio's. A change of the studio's
// play state travels with the studio's next audio packet; the receive side
// reads it with the next output block (the studio's audio is buffered at
// most 0.7 s ahead), the transport carries the request out at its next 20 ms
// tick, and the next picture (the audio process's 56 ms timer) and the next
// coded audio block carry the new state to the studio: well under a second
// on an idle machine. The studio's packets show a start within 2 s of it,
// and a stop within 2.5 s.
constexpr int kFollowsStudioStartMs = 2000;
constexpr int kFollowsStudioStopMs = 2500;
// Meanwhile the performer's position stays within 1.5 s of the studio's: it
// is located again once it is 0.375 s away from where the studio's buffered
// audio says it should be, and that audio is at most 0.7 s ahead.
constexpr int kFollowsStudioPositionMs = 1500;

// The performer follows a new studio rate: the studio's first blocks at the
// new rate report the mismatch, the audio process's next 56 ms tick opens the
// device at that rate, and the encoder starts a stream at it with the next
// coded block. The studio decodes the performer's audio at the new rate
// within 2 s of its own first block at that rate.
constexpr int kFollowsStudioRateMs = 2000;

// A sound server that went away: the program abandons its streams of that
// server instead of closing them through it (which would wait for an answer
// that never comes), on the main thread when it tries to reopen the device
// every 2 s and at its end within 5 s of SIGTERM. Closing such a stream
// returns within this.
constexpr int kGoneServerCloseMs = 1000;

// A studio that has gone silent: the connection ends at the media socket's
// first 200 ms tick after 10 s without a datagram from it, that is within
// this much past those 10 s.
constexpr int kSilentStudioNoticedMs = 2000;

} // namespace rig
