#pragma once

#include <QtGlobal>

// Receives the coded output of a video encoder. The bytes are valid only
// during the call. kind: 1 a coded frame, 2 a stream header.
class IVideoEncoderPacketReceiver
{
public:
    enum PacketKind { CodedFrame = 1, StreamHeader = 2 };

    virtual ~IVideoEncoderPacketReceiver() = default;
    virtual void receiveVideoPacket(const quint8 *data, qint64 size, qint64 position, int kind) = 0;
};
