#pragma once

// The clock sleepMilliseconds reads and waits on: CLOCK_MONOTONIC, waited on
// with an absolute clock_nanosleep, unless another is put in (tests follow a
// sleep's deadline on a clock of their own this way, without waiting).

#include <ctime>

struct RzSleepClock
{
    void (*now)(timespec *time);
    // Waits until the deadline; false when a signal ended the wait before it.
    bool (*waitUntil)(const timespec &deadline);
};

// Puts in the clock (null: the monotonic one again) and returns the one in
// before (null for the monotonic one). The clock must outlive its use.
const RzSleepClock *setSleepClock(const RzSleepClock *clock);
