#pragma once

// The 16-byte header at the start of every datagram between the peers
// (little-endian); a broker message begins with the same fields.

#include <QtEndian>
#include <QtGlobal>

struct FragmentHeader
{
    enum : quint8 {
        Marker = 0xB7,
        FlagLast = 0x01,
        FlagReset = 0x02,
        FlagConnection = 0x08,
    };
    enum : int {
        Size = 16,
        MaxDatagram = 512,
        MaxPayload = MaxDatagram - Size,
        BrokerMessageSize = 192,
    };

    quint8 marker = Marker;
    quint8 flags = 0;
    quint16 size = 0;      // whole datagram, header included
    quint16 messageId = 0;
    quint16 offset = 0;    // of the payload in its message
    quint32 sendTime = 0;  // low 32 bits of the sender's millisecond clock
    quint32 token = 0;

    // Reads the 16 header bytes; the caller has checked there are 16.
    static FragmentHeader read(const char *bytes)
    {
        FragmentHeader h;
        h.marker = quint8(bytes[0]);
        h.flags = quint8(bytes[1]);
        h.size = qFromLittleEndian<quint16>(bytes + 2);
        h.messageId = qFromLittleEndian<quint16>(bytes + 4);
        h.offset = qFromLittleEndian<quint16>(bytes + 6);
        h.sendTime = qFromLittleEndian<quint32>(bytes + 8);
        h.token = qFromLittleEndian<quint32>(bytes + 12);
        return h;
    }

    void write(char *bytes) const
    {
        bytes[0] = char(marker);
        bytes[1] = char(flags);
        qToLittleEndian<quint16>(size, bytes + 2);
        qToLittleEndian<quint16>(messageId, bytes + 4);
        qToLittleEndian<quint16>(offset, bytes + 6);
        qToLittleEndian<quint32>(sendTime, bytes + 8);
        qToLittleEndian<quint32>(token, bytes + 12);
    }

    int payloadLength() const { return int(size) - Size; }
    bool isLast() const { return (flags & FlagLast) != 0; }
    bool isReset() const { return (flags & FlagReset) != 0; }
    bool isConnection() const { return (flags & FlagConnection) != 0; }
};

// One byte range of a message received: [start, end), and whether it ended the message.
struct FragmentRange
{
    quint16 start = 0;
    quint16 end = 0;
    bool last = false;
};
