#pragma once

#include <QtGlobal>

// Receives every packet an audio encoder produces, as a whole
// VorbisPacketRecord (head and packet) valid only during the call.
// previousGranule: the granule position of the packet before this one since
// the encoder was opened (0 for the first); granuleDelta: this packet's
// granule position minus that. type: 2 a header packet, 1 an audio packet.
class IAudioEncoderPacketReceiver
{
public:
    enum PacketType { AudioPacket = 1, HeaderPacket = 2 };

    virtual ~IAudioEncoderPacketReceiver() = default;
    virtual void receiveAudioPacket(const quint8 *record, qint64 length, qint64 previousGranule,
                                    qint64 granuleDelta, int type, bool flag) = 0;
};
