#pragma once

#include "audio/RzAudioProcess.h"

class BivaneArtAudioProcess;

// The head of the performer's effects chain: each pass hands on the block
// that the audio process has just mixed (its dry microphone and instrument).
class SourceProcess : public RzAudioProcess
{
public:
    SourceProcess() = default;

    bool process() override; // audio thread

    // Set by the owner right after creation; the owner deletes this process.
    BivaneArtAudioProcess *ownerProcess = nullptr;
};
