#pragma once

#include <QtGlobal>

class IAudioDecoderPacketReceiver;

// Base of the audio decoders: a byte stream of coded packets in, planar
// float audio with sample positions out.
class RzAudioStreamDecoder
{
public:
    virtual ~RzAudioStreamDecoder() = default;
    virtual bool open() = 0;
    virtual void reset() {}
    virtual void pushPacket(const quint8 *data, qint64 length, qint64 position,
                            IAudioDecoderPacketReceiver *receiver)
    {
        Q_UNUSED(data); Q_UNUSED(length); Q_UNUSED(position); Q_UNUSED(receiver);
    }
    // True once the stream's header packets are in.
    virtual bool isReady() const = 0;
};
