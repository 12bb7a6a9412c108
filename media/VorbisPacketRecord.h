#pragma once

#include <QtGlobal>

// The record that carries one Vorbis packet: a 32-byte little-endian head,
// then `bytes` bytes of the packet. No Ogg framing is involved.
//
//   0  int32 bytes       4  int32 b_o_s      8  int32 e_o_s   12  zero
//  16  int64 granulepos 24  int64 packetno  32  the packet
struct VorbisPacketRecord
{
    static constexpr qint64 Size = 32;
    // The largest packet a record carries.
    static constexpr qint32 MaxPacketBytes = 30000;

    qint32 bytes = 0;
    qint32 b_o_s = 0;
    qint32 e_o_s = 0;
    qint64 granulepos = 0;
    qint64 packetno = 0;

    // Writes the 32-byte head (the reserved word zero).
    void write(quint8 *buffer) const;
    // Reads the head; false when fewer than 32 bytes are given.
    bool read(const quint8 *data, qint64 count);
    // bytes lies in 1..MaxPacketBytes.
    bool isValid() const { return bytes >= 1 && bytes <= MaxPacketBytes; }
    qint64 totalSize() const { return Size + bytes; }
};
