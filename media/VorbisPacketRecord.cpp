/*
 * Converts the 32-byte head of a Vorbis packet record to and from little-endian bytes; the
 * packet's own bytes are left to the caller.
 */
#include "media/VorbisPacketRecord.h"

#include <QtEndian>

void VorbisPacketRecord::write(quint8 *buffer) const
{
    qToLittleEndian<qint32>(bytes, buffer);
    qToLittleEndian<qint32>(b_o_s, buffer + 4);
    qToLittleEndian<qint32>(e_o_s, buffer + 8);
    qToLittleEndian<qint32>(0, buffer + 12);
    qToLittleEndian<qint64>(granulepos, buffer + 16);
    qToLittleEndian<qint64>(packetno, buffer + 24);
}

// Takes `bytes` as it stands, so check isValid() before using it as a length. A failed read
// changes no field.
bool VorbisPacketRecord::read(const quint8 *data, qint64 count)
{
    if (!data || count < Size)
        return false;
    bytes = qFromLittleEndian<qint32>(data);
    b_o_s = qFromLittleEndian<qint32>(data + 4);
    e_o_s = qFromLittleEndian<qint32>(data + 8);
    granulepos = qFromLittleEndian<qint64>(data + 16);
    packetno = qFromLittleEndian<qint64>(data + 24);
    return true;
}
