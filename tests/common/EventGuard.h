#pragma once

// The one bound on a wait for something that does come, for every test.

namespace rig {

// Bounds a wait for something the program does however slowly the machine
// runs it (its start-up, a packet on its way, a thread's first frame): only a
// program that never gets there reaches it. It is never a limit a check holds
// the program to; times the program promises are checked with promisedMs
// (tests/common/PromisedTime.h) instead.
constexpr int kEventGuardMs = 60000;

} // namespace rig
