#pragma once

// The one bound on a wait for something that does come, for every test.

#include <chrono>
#include <functional>
#include <thread>

namespace rig {

// Bounds a wait for something the program does however slowly the machine
// runs it (its start-up, a packet on its way, a thread's first frame): only a
// program that never gets there reaches it. It is never a limit a check holds
// the program to; times the program promises are checked with promisedMs
// (tests/common/PromisedTime.h) instead.
constexpr int kEventGuardMs = 60000;

// Polls `condition` every 10 ms, running `step` before each look, until it
// holds (true) or the event guard's time has passed (false).
inline bool eventually(const std::function<bool()> &condition, const std::function<void()> &step = [] {})
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventGuardMs);
    for (;;) {
        step();
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace rig
