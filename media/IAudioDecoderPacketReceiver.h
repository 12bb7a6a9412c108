#pragma once

#include <QtGlobal>

// Receives the output of an audio decoder: one float array per channel,
// valid only during the call, and the sample position of the first frame.
class IAudioDecoderPacketReceiver
{
public:
    enum ErrorCode { PacketNumberGap = 1 };

    virtual ~IAudioDecoderPacketReceiver() = default;
    virtual void receiveAudio(float **channels, qint64 channelCount, qint64 frames,
                              qint64 position) = 0;
    virtual void audioError(int code) { Q_UNUSED(code); }
};
