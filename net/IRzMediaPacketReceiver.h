#pragma once

#include <QString>
#include <QtGlobal>

class RzHostAddress;

// Where the media socket hands received packets and connection events: the
// receive side, and above it the performer's audio process.
class IRzMediaPacketReceiver
{
public:
    virtual ~IRzMediaPacketReceiver() = default;
    // Every received packet but text packets, header first, unchanged; the
    // bytes are valid during the call only.
    virtual void receivePacket(const quint8 *packet, qint64 length, const RzHostAddress &sender) = 0;
    virtual void audioError(int code) { Q_UNUSED(code); }
    // A peer sent "hello": whether to answer it.
    virtual bool acceptConnection(const RzHostAddress &peer) { Q_UNUSED(peer); return true; }
    virtual void peerConnected() {}
    virtual void peerDisconnected() {}
    virtual void requestSampleRate(double rate) { Q_UNUSED(rate); }
    virtual void showMessage(const QString &text) { Q_UNUSED(text); }
};
