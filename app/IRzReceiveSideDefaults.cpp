// The send-side operations of the receive side that forward to the program's
// media socket.
#include "app/IRzReceiveSide.h"

#include "foundation/RzLogger.h"
#include "net/RzMediaSocket.h"

namespace {
// Stands in for both upstream rates when mediaSocket() answers null, as it does for
// RzSilentReceiveSide.
constexpr qint64 kRateWithoutSocket = 128;
}

qint64 IRzReceiveSide::audioBitrate()
{
    // mediaSocket() is virtual, so the implementing class decides whether these defaults reach a
    // socket. It is asked anew on each call and nothing is kept between calls.
    RzMediaSocket *socket = mediaSocket();
    return socket != nullptr ? socket->audioBitrate() : kRateWithoutSocket;
}

qint64 IRzReceiveSide::videoBitrate()
{
    RzMediaSocket *socket = mediaSocket();
    return socket != nullptr ? socket->videoBitrate() : kRateWithoutSocket;
}

void IRzReceiveSide::setAudioBitrate(qint64 kbitPerSecond)
{
    // Without a socket the new rate is dropped, not remembered: audioBitrate() still answers 128
    // afterwards.
    if (RzMediaSocket *socket = mediaSocket())
        socket->setAudioBitrate(kbitPerSecond);
}

void IRzReceiveSide::setVideoBitrate(qint64 kbitPerSecond)
{
    if (RzMediaSocket *socket = mediaSocket())
        socket->setVideoBitrate(kbitPerSecond);
}

void IRzReceiveSide::encodeVideoFrame(const QImage *picture, qint64 samplePosition)
{
    if (RzMediaSocket *socket = mediaSocket())
        socket->encodeVideoFrame(picture, samplePosition);
}

RzNetConnect *IRzReceiveSide::netConnect()
{
    RzMediaSocket *socket = mediaSocket();
    return socket != nullptr ? socket->netConnect() : nullptr;
}

bool IRzReceiveSide::handshaking()
{
    RzMediaSocket *socket = mediaSocket();
    // No socket counts as no handshake under way.
    return socket != nullptr && socket->handshaking();
}

bool IRzReceiveSide::logLine(const QString &text)
{
    RzMediaSocket *socket = mediaSocket();
    // Either the socket or its log window can be absent; both cases answer false and the text is
    // discarded.
    RzLogger *logger = socket != nullptr ? socket->logWindow() : nullptr;
    if (logger == nullptr)
        return false;
    logger->log(text);
    return true;
}
