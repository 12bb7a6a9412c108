// The allocation counter of the audio tests, so the media tests can check the
// audio-thread paths too.
#include "tests/audio/AllocationCounter.cpp"
