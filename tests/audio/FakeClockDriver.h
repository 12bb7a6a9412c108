#pragma once

#include "audio/IAudioClient.h"
#include "audio/RzAbstractAudio.h"

#include <cmath>

// A driver whose frame counter and running time move only when a test
// renders buffers, the way a device advances them with every output buffer.
class FakeClockDriver : public RzAbstractAudio
{
public:
    explicit FakeClockDriver(double rate = 48000.0, IAudioClient *client = nullptr) : RzAbstractAudio(client)
    {
        m_sampleRate.store(rate);
    }

    double samplePosition() const override { return frames; }
    double timeNanoseconds() const override { return nanoseconds; }

    // Renders whole buffers until at least the given time has passed.
    void render(double seconds, int bufferFrames = 48)
    {
        const double rate = sampleRate();
        const double target = frames + std::round(seconds * rate);
        while (frames < target) {
            frames += bufferFrames;
            nanoseconds += bufferFrames * 1e9 / rate;
        }
    }

    // Rebuilds the device as a driver does for a new device, rate or buffer
    // size: the old node goes, the counters restart at 0, the client hears of it.
    void rebuild(double rate)
    {
        deleteDevice();
        m_sampleRate.store(rate);
        frames = 0.0;
        nanoseconds = 0.0;
        createDevice();
        if (m_client != nullptr)
            m_client->audioDeviceChanged();
    }

    double frames = 0.0;
    double nanoseconds = 0.0;
};
