#pragma once

#include "foundation/RzObject.h"

#include <QString>

#include <cstdint>

// Channel layouts of an audio block. Channels form left/right pairs: even
// channels are left, odd channels are right.
enum RzBusType : uint32_t {
    kBusTypeNone = 0,
    kBusTypeMono = 1,
    kBusTypeStereo = 2,
    kBusTypeQuadro = 3,
    kBusType51 = 4,
    kBusType71 = 5,
    kBusType16 = 6,
    kBusType24 = 7,
    kBusType32 = 8,
    kBusType64 = 12,
};

// One block of 32-bit float samples, one separate array per channel, with its
// frame count and channel layout (bus type). The buffer owns its arrays.
// Reallocation happens only while nothing processes the owner; copy, add and
// clear run on the audio thread and never allocate.
class RzAudioBuffer : public RzObject
{
public:
    RzAudioBuffer(int64_t frames, int64_t channels);
    ~RzAudioBuffer() override;

    virtual void setFrameCount(int64_t frames);
    virtual void clear(); // audio thread
    virtual void setBusType(uint32_t type);
    virtual uint32_t busType() const;
    virtual QString busTypeName() const;
    virtual int64_t channelCount() const;
    virtual int64_t frameCount() const;
    virtual double duration(double sampleRate) const;
    virtual float **channels() const;
    virtual float *channel(int64_t index) const; // audio thread
    // Mixes the source in, converting its layout to this buffer's layout.
    virtual void addFrom(const RzAudioBuffer *source, int64_t sourceChannel = -1,
                         int64_t destinationChannel = -1); // audio thread
    // Overwrites with the source, converting its layout to this buffer's layout.
    virtual void copyFrom(const RzAudioBuffer *source, int64_t sourceChannel = -1,
                          int64_t destinationChannel = -1); // audio thread
    virtual void freeChannels();
    virtual void allocate(int64_t frames, int64_t channels);

    static uint32_t busTypeForChannelCount(int64_t count);
    static int64_t channelCountForBusType(uint32_t type);
    static QString nameForBusType(uint32_t type);

    // Largest channel count of any bus type.
    static constexpr int64_t kMaxChannels = 64;

private:
    void transfer(const RzAudioBuffer *source, int64_t sourceChannel, int64_t destinationChannel,
                  bool add);                                    // audio thread
    void transferLayout(const RzAudioBuffer *source, bool add); // audio thread

    float **m_channels = nullptr;
    uint32_t m_busType = kBusTypeNone;
    int64_t m_channelCount = 0;
    int64_t m_frameCount = 0;
};
