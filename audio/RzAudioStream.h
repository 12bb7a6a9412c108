#pragma once

#include "foundation/RzObject.h"

#include <QtGlobal>

#include <vector>

class RzAudioDevice;

// Collects driver callbacks of any length into fixed blocks and runs one
// processing cycle of the audio device per full block. What a cycle writes
// into the output block reaches the caller one block later.
class RzAudioStream : public RzObject
{
public:
    // Stands in for the device's processing cycle (a test's echo); null, the
    // default, runs RzAudioDevice::processCallback.
    using ProcessCycle = void (*)(RzAudioDevice *device);
    static void setProcessCycle(ProcessCycle cycle);

    RzAudioStream();
    ~RzAudioStream() override;

    // Frees and remakes the block buffers (zero-filled) when anything
    // changed; the fill position returns to 0.
    virtual void setFormat(qint64 blockSize, qint64 inChannels, qint64 outChannels);
    // Copies the callback's input into the block and the block's output to
    // the callback; true when at least one block was completed. A callback
    // longer than the block grows the block up to the reserved capacity;
    // a longer one runs through several full blocks.
    // audio thread
    virtual bool process(const float *const *in, float *const *out, qint64 frames, RzAudioDevice *device);
    // That channel's block buffer, or null outside 0 .. count - 1.
    virtual float *inputBuffer(qint64 channel) const;
    virtual float *outputBuffer(qint64 channel) const;

    qint64 blockSize() const { return m_blockSize; }
    qint64 fillPosition() const { return m_fillPosition; }

    // Block buffers hold at least this many frames, so shorter blocks can
    // grow without allocating.
    static constexpr qint64 ReservedFrames = 4096;
    // Upper bounds that keep a bad format from exhausting memory.
    static constexpr qint64 MaxChannels = 256;
    static constexpr qint64 MaxBlockSize = 1 << 20;

private:
    void freeBuffers();

    std::vector<float *> m_inputBuffers;
    std::vector<float *> m_outputBuffers;
    qint64 m_inChannels = 0;
    qint64 m_outChannels = 0;
    qint64 m_blockSize = 0;
    qint64 m_fillPosition = 0;
    qint64 m_capacity = 0;
};
