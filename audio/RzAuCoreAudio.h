#pragma once

#include "foundation/RzObject.h"
#include "foundation/RzTripleBuffer.h"
#include "platform/pal/Types.h"

#include <QList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class RzAuAudio;
class RzAuDevice;

namespace pal {
class Host;
class Unit;
} // namespace pal

// One opened device pair: a capture unit on the input device and a render
// unit on the output device, their format, the per-channel sample arrays and
// the two real-time callbacks. Construction opens and configures everything
// and keeps the result of the first failing platform call in the status.
//
// The input samples cross from the capture thread to the output cycle through
// a triple buffer: every capture period fills and publishes one block of all
// input channels, and each output cycle takes the newest complete block at its
// start (takeInput) and reads it for the whole cycle.
class RzAuCoreAudio : public RzObject
{
public:
    // Largest channel count and frames per callback the pair accepts.
    static constexpr int32_t kMaxChannels = 256;
    static constexpr int32_t kMaxBufferFrames = 16384;

    RzAuCoreAudio(RzAuAudio *owner, pal::Host &host, RzAuDevice *inputDevice, RzAuDevice *outputDevice,
                  int32_t bufferFrames, int64_t sampleRate);
    ~RzAuCoreAudio() override;

    // Opened and configured without a failure, and both units started.
    bool isOpen() const;
    pal::Status status() const { return m_status; }

    RzAuDevice *inputDevice() const { return m_inputDevice; }
    RzAuDevice *outputDevice() const { return m_outputDevice; }
    int32_t bufferFrames() const { return m_bufferFrames; }
    double sampleRate() const { return double(m_sampleRate); }
    int32_t inputLatency() const { return m_inputLatency; }
    int32_t outputLatency() const { return m_outputLatency; }
    int64_t minBufferSize() const { return m_minBufferSize; }
    int64_t maxBufferSize() const { return m_maxBufferSize; }
    int sampleRateCount() const { return m_sampleRates.size(); }
    // 0.0 for an index outside the list.
    double sampleRateAt(int index) const;
    QList<int64_t> sampleRates() const { return m_sampleRates; }
    QList<int64_t> bufferSizes() const { return m_bufferSizes; }

    // The input block the current output cycle reads, channel by channel;
    // null before configuration or for a channel the device lacks.
    float *inputBuffer(int32_t channel) const; // audio thread
    // The output array of a channel, null likewise.
    float *outputBuffer(int32_t channel) const; // audio thread
    int32_t inputChannels() const { return m_inputChannels; }
    int32_t outputChannels() const { return m_outputChannels; }

    // The lowest rate both devices offer, 0 when they have none in common.
    static int64_t lowestCommonRate(const RzAuDevice *input, const RzAuDevice *output);

    // Makes the newest complete input block the one this cycle reads.
    void takeInput(); // audio thread

    // Starts the capture unit, then the render unit; a failure is kept in the
    // status and stops what started, so the pair counts as open only when both
    // run. Nothing happens when the capture unit runs.
    pal::Status start();
    // Stops every unit that runs, the render unit first.
    void stop();
    bool isRunning() const;
    // True when a unit of the started pair ended by itself (device or sound
    // server gone). Control thread.
    bool hasStoppedByItself() const;

    static pal::Status inputCallback(void *context, uint32_t frames); // audio thread
    static pal::Status renderCallback(void *context, uint32_t frames, float *const *out,
                                      uint32_t channels); // audio thread

private:
    void querySampleRates();
    int64_t chooseSampleRate(int64_t asked) const;
    pal::Status configure();

    RzAuAudio *m_owner;
    pal::Host &m_host;
    std::unique_ptr<pal::Unit> m_inputUnit;
    std::unique_ptr<pal::Unit> m_outputUnit;
    RzAuDevice *m_inputDevice;
    RzAuDevice *m_outputDevice;
    pal::Status m_status = pal::kOk;
    int32_t m_bufferFrames;
    int32_t m_inputChannels = 0;
    int32_t m_outputChannels = 0;

    // Input: three blocks of every input channel; each slot is the table of
    // that block's channel arrays.
    std::vector<float> m_inputStorage;
    RzTripleBuffer<std::vector<float *>> m_input;
    // Output: one array per channel.
    std::vector<float> m_outputStorage;
    std::vector<float *> m_outputBuffers;

    QList<int64_t> m_sampleRates;
    int32_t m_inputLatency = 0;
    int32_t m_outputLatency = 0;
    int64_t m_minBufferSize = 0;
    int64_t m_maxBufferSize = 0;
    QList<int64_t> m_bufferSizes;
    int64_t m_sampleRate;
    bool m_started = false;
};
