#pragma once

namespace rig {

// Bounds a wait for something the program does however slowly the machine
// runs it (its start-up, noticing a lost sound server, a cycle of the sound
// server): only a program that never gets there reaches it. Times the
// program promises are checked with promisedMs (PromisedTime.h) instead.
constexpr int kEventGuardMs = 60000;

} // namespace rig
