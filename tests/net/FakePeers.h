#pragma once

// The test peers live in the fakes library shared by the tests and the
// benchmarks; this name stays for the tests that include it from here.
#include "tests/fakes/FakePeers.h"
