/*
 * Stands in for both ends of the performer's audio path, so a test can script what comes in and
 * inspect what goes out. The receive side synthesizes a sine on each read and copies each written
 * block into storage sized at construction. The sine source renders its own blocks through the
 * begin and end steps of its base class. Results are left in public fields, and only the
 * connection flag is atomic, so a test must not read the others while a cycle may be running.
 */
#pragma once

// Test doubles for the performer's audio process: a receive side that
// scripts the studio's audio and the connection and records what the process
// hands to the send side, and a generator input. Neither allocates while the
// audio cycle runs.
#include "app/IRzReceiveSide.h"
#include "audio/RzAudioBuffer.h"
#include "audio/RzAudioProcess.h"

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

class FakeReceiveSide : public IRzReceiveSide
{
public:
    static constexpr int kMaxChannels = 24;
    static constexpr qint64 kMaxFrames = 4096;

    FakeReceiveSide()
    {
        // Sized up front so that writeAudio only copies samples and never allocates on the audio
        // thread.
        for (auto &c : written)
            c.assign(size_t(kMaxFrames), 0.0f);
    }

    // Scripted studio return: channel c holds returnLevel[c] * sin(...).
    qint64 readAudio(float **channels, int channelCount, qint64 position, qint64 frames,
                     int *channelsRead) override // audio thread
    {
        ++readCalls;
        lastReadChannels = channelCount;
        lastReadPosition = position;
        // Changes only the reported count: the loop below still fills every channel asked for.
        if (channelsRead != nullptr)
            *channelsRead = reportChannels >= 0 ? reportChannels : channelCount;
        for (int c = 0; c < channelCount; ++c) {
            // One level serves all channels, and a shift of 7 frames tells them apart: channel 1
            // at frame 0 equals channel 0 at frame 7. The position is not used, so each block
            // starts at the same phase.
            for (qint64 f = 0; f < frames; ++f)
                channels[c][f] = returnLevel * float(std::sin(0.05 * double(f + c * 7)));
        }
        // A scripted count, 0 included, shortens only the answer; the whole block has been filled.
        return deliverFrames >= 0 ? deliverFrames : frames;
    }
    void resetAllBuffers(bool, bool withVideo) override
    {
        ++resetCalls;
        resetWithVideo = withVideo;
    }
    void setBufferDelay(double) override {}
    quint64 takeAudioErrorCount(bool) override { return 0; }
    RzFrameProvider *frameProvider() override { return nullptr; }
    bool hasAudioTimeBuffer() override { return true; }
    void setFollowRecord(bool on) override { followRecord = on; }
    double audioTimeBufferPosition() override { return 0.0; }
    double audioTimeBufferFillLevel() override { return 0.0; }
    bool hasMediaSocket() override { return true; }
    RzMediaSocket *mediaSocket() override { return nullptr; }
    bool isConnected() override { return connected.load(std::memory_order_relaxed); } // audio thread
    bool writeAudio(const float *const *channels, int channelCount, qint64 frames, qint64 position,
                    int playing) override // audio thread
    {
        ++writeCalls;
        writtenChannels = channelCount;
        writtenFrames = frames;
        writtenPosition = position;
        writtenPlaying = playing;
        // The copy is clamped to the storage while the recorded counts stay as passed. A shorter
        // block leaves older samples behind it: after 1024 frames, a block of 512 keeps the old
        // 512 to 1023.
        for (int c = 0; c < channelCount && c < kMaxChannels; ++c) {
            for (qint64 f = 0; f < frames && f < kMaxFrames; ++f)
                written[size_t(c)][size_t(f)] = channels[c][f];
        }
        return true;
    }
    bool sendPacket(quint8 *, qint64, bool) override
    {
        ++packets;
        return true;
    }
    void setAudioFormat(qint64 framesPerBlock, double sampleRate) override
    {
        ++formatCalls;
        formatThread = std::this_thread::get_id();
        formatFrames = framesPerBlock;
        formatRate = sampleRate;
    }

    std::atomic<bool> connected{false};
    float returnLevel = 0.25f;
    qint64 deliverFrames = -1; // -1: the whole block
    int reportChannels = -1;   // -1: as asked

    int readCalls = 0;
    int lastReadChannels = 0;
    qint64 lastReadPosition = 0;
    int resetCalls = 0;
    // Starts true so that a reset without video shows as a change.
    bool resetWithVideo = true;
    bool followRecord = false;
    int writeCalls = 0;
    int writtenChannels = 0;
    qint64 writtenFrames = 0;
    qint64 writtenPosition = 0;
    int writtenPlaying = 0;
    std::vector<float> written[kMaxChannels];
    int packets = 0;
    int formatCalls = 0;
    qint64 formatFrames = 0;
    double formatRate = 0.0;
    std::thread::id formatThread;
};

// An input: channel c of each block is level[c] * sin(step[c] * n), n running on.
class SineSource : public RzAudioProcess
{
public:
    // Both vectors need an entry for each channel, since process() indexes them unchecked.
    explicit SineSource(uint32_t busType, std::vector<float> levels, std::vector<double> steps)
        : levels(std::move(levels)), steps(std::move(steps))
    {
        setBusType(busType);
    }

    bool process() override // audio thread
    {
        // A refused pass renders nothing and leaves `passes` and `next` alone, so the sine does
        // not skip.
        if (!beginProcess())
            return hasSignal();
        ++passes;
        const int64_t frames = buffer()->frameCount();
        for (int64_t c = 0; c < channelCount(); ++c) {
            float *samples = channel(c);
            for (int64_t f = 0; f < frames; ++f)
                samples[f] = levels[size_t(c)] * float(std::sin(steps[size_t(c)] * double(next + f)));
        }
        // Keeps the phase continuous across blocks: after 1024 frames the next block starts at n =
        // 1024.
        next += frames;
        return endProcess(true);
    }

    std::vector<float> levels;
    std::vector<double> steps;
    int64_t next = 0;
    int passes = 0;
};
