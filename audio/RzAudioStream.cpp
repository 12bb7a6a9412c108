/*
 * Adapts callbacks of varying length to a fixed block by moving input and output through two sets
 * of buffers at one shared fill position. process copies input in and the previous cycle's output
 * out, and runs a cycle each time the position reaches the block size. setFormat sizes the buffers
 * and also serves process for growing the block within the reserved capacity. The replacement
 * cycle is shared by all streams.
 */
#include "audio/RzAudioStream.h"

#include "audio/RzAudioDevice.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {
// Atomic because the audio thread reads it in process while another thread may be setting it.
std::atomic<RzAudioStream::ProcessCycle> s_processCycle{nullptr};
} // namespace

void RzAudioStream::setProcessCycle(ProcessCycle cycle)
{
    s_processCycle.store(cycle);
}

RzAudioStream::RzAudioStream() : RzObject(nullptr)
{
    setClassName("RzAudioStream");
}

RzAudioStream::~RzAudioStream()
{
    freeBuffers();
}

void RzAudioStream::freeBuffers()
{
    for (float *buffer : m_inputBuffers)
        delete[] buffer;
    for (float *buffer : m_outputBuffers)
        delete[] buffer;
    // The vectors hold raw owning pointers, so they are emptied here to keep a later call, such as
    // the destructor's, from deleting the same arrays again.
    m_inputBuffers.clear();
    m_outputBuffers.clear();
    m_capacity = 0;
}

void RzAudioStream::setFormat(qint64 blockSize, qint64 inChannels, qint64 outChannels)
{
    blockSize = std::clamp<qint64>(blockSize, 0, MaxBlockSize);
    inChannels = std::clamp<qint64>(inChannels, 0, MaxChannels);
    outChannels = std::clamp<qint64>(outChannels, 0, MaxChannels);
    if (blockSize == m_blockSize && inChannels == m_inChannels && outChannels == m_outChannels)
        return;

    // A partly filled block is dropped, and its samples are cleared or freed below.
    m_fillPosition = 0;
    const bool sameChannels = inChannels == m_inChannels && outChannels == m_outChannels;
    if (sameChannels && blockSize > 0 && blockSize <= m_capacity) {
        // The reserved buffers are large enough: clear them instead of remaking.
        for (float *buffer : m_inputBuffers)
            std::memset(buffer, 0, sizeof(float) * static_cast<size_t>(m_capacity));
        for (float *buffer : m_outputBuffers)
            std::memset(buffer, 0, sizeof(float) * static_cast<size_t>(m_capacity));
        m_blockSize = blockSize;
        return;
    }

    freeBuffers();
    m_blockSize = blockSize;
    m_inChannels = inChannels;
    m_outChannels = outChannels;
    if (blockSize <= 0)
        return;
    // A block of 512 reserves 4096 frames, one of 8192 reserves 8192.
    m_capacity = std::max(blockSize, ReservedFrames);
    for (qint64 c = 0; c < inChannels; ++c)
        m_inputBuffers.push_back(new float[static_cast<size_t>(m_capacity)]());
    for (qint64 c = 0; c < outChannels; ++c)
        m_outputBuffers.push_back(new float[static_cast<size_t>(m_capacity)]());
}

bool RzAudioStream::process(const float *const *in, float *const *out, qint64 frames, RzAudioDevice *device)
{
    // A longer callback grows the block within the reserved buffers only: the
    // audio thread never allocates. Beyond them the callback is carried
    // through several full blocks, so no frame is left unwritten.
    if (m_blockSize < frames && m_blockSize < m_capacity)
        setFormat(std::min(frames, m_capacity), m_inChannels, m_outChannels);
    if (frames <= 0 || m_blockSize <= 0)
        return false;

    const ProcessCycle cycle = s_processCycle.load(std::memory_order_relaxed);
    bool completed = false;
    qint64 offset = 0;
    // With a block of 512 and 6000 frames, the block has grown to 4096 above; the passes take 4096
    // and 1904 frames, one cycle runs and the position ends at 1904.
    while (offset < frames) {
        // With a block of 512 filled to 400, a callback of 300 takes 112 frames, runs a cycle,
        // then takes 188 from position 0.
        const qint64 n = std::min(frames - offset, m_blockSize - m_fillPosition);
        const size_t bytes = sizeof(float) * static_cast<size_t>(n);
        for (qint64 c = 0; c < m_inChannels; ++c) {
            if (in && in[c])
                std::memcpy(m_inputBuffers[static_cast<size_t>(c)] + m_fillPosition, in[c] + offset, bytes);
        }
        // Output is copied before the cycle runs, because the cycle may overwrite this block with
        // the next one.
        for (qint64 c = 0; c < m_outChannels; ++c) {
            if (out && out[c])
                std::memcpy(out[c] + offset, m_outputBuffers[static_cast<size_t>(c)] + m_fillPosition, bytes);
        }
        if (m_fillPosition + n >= m_blockSize) {
            if (device && cycle)
                cycle(device);
            else if (device)
                device->processCallback();
            // Counts as completed even without a device, when no cycle runs.
            completed = true;
        }
        m_fillPosition += n;
        if (m_fillPosition >= m_blockSize)
            m_fillPosition = 0;
        offset += n;
    }
    return completed;
}

// The pointer stays valid until setFormat remakes the buffers or the stream is destroyed.
float *RzAudioStream::inputBuffer(qint64 channel) const
{
    return (channel >= 0 && channel < static_cast<qint64>(m_inputBuffers.size()))
               ? m_inputBuffers[static_cast<size_t>(channel)]
               : nullptr;
}

float *RzAudioStream::outputBuffer(qint64 channel) const
{
    return (channel >= 0 && channel < static_cast<qint64>(m_outputBuffers.size()))
               ? m_outputBuffers[static_cast<size_t>(channel)]
               : nullptr;
}
