/*
 * Copies the owner's current block into this process's own buffer and finishes the pass; when
 * beginProcess() declines, the existing signal state is answered.
 */
#include "app/SourceProcess.h"

#include "app/BivaneArtAudioProcess.h"
#include "audio/RzAudioBuffer.h"

bool SourceProcess::process()
{
    if (!beginProcess())
        return hasSignal();
    if (ownerProcess != nullptr && buffer() != nullptr && ownerProcess->buffer() != nullptr)
        buffer()->copyFrom(ownerProcess->buffer(), -1, -1);
    return endProcess(true);
}
