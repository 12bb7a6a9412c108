#pragma once

#include <QtGlobal>

// Where the media send thread hands each packet: the UDP message layer, or a
// recording fake in tests.
class IRzMediaPacketSink
{
public:
    virtual ~IRzMediaPacketSink() = default;
    // Sends one message; returns the bytes sent, 0 when no datagram went out.
    virtual qint64 send(const quint8 *data, qint64 length) = 0;
    // While on, the messages sent ask the peer to restart its reassembly.
    virtual void setReset(bool on) = 0;
};
