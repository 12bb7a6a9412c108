#pragma once

// Ends an audio system a test made itself as the program's shutdown ends it:
// the driver closes first, because the driver's device, an audio process,
// holds a reference on the system; then the system's own reference goes.
// A release alone leaves the system (and its rate) to every later test of
// the binary.

#include "audio/RzAudioSys.h"

#include <gtest/gtest.h>

namespace rig {

inline void endAudioSystem(RzAudioSys *system)
{
    if (system == nullptr)
        return;
    system->saveSettingsAndCloseDriver();
    system->release();
    EXPECT_EQ(RzAudioSys::instance(), nullptr) << "the audio system outlived its release";
}

} // namespace rig
