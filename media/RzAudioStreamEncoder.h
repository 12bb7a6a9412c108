#pragma once

#include <QtGlobal>

class IAudioEncoderPacketReceiver;

// Base of the audio encoders: planar 32-bit float blocks in, coded packets
// out to an IAudioEncoderPacketReceiver. One thread at a time.
class RzAudioStreamEncoder
{
public:
    virtual ~RzAudioStreamEncoder() = default;
    // bitrate in bit/s; flag is the caller's and may be ignored.
    virtual bool open(IAudioEncoderPacketReceiver *receiver, qint64 channels, qint64 bitrate,
                      bool flag, double sampleRate) = 0;
    virtual void setBitrate(qint64 bitrate) { Q_UNUSED(bitrate); }
    virtual void encode(const float *const *channels, qint64 frames,
                        IAudioEncoderPacketReceiver *receiver) = 0;
    virtual void close() {}
    virtual qint64 latency(double sampleRate) const { Q_UNUSED(sampleRate); return 0; }
    virtual qint64 minBitrate() const { return 32000; }
    virtual qint64 maxBitrate() const { return 1536000; }
};
