#pragma once

#include <QByteArray>
#include <QString>

class RzUdpBaseSocket;

// How a socket thread hands on what it reads. Called on the socket's thread;
// the datagram's origin is the socket's senderAddress().
class IBaseSocketReceiver
{
public:
    virtual void receiveDatagram(const QByteArray &datagram, RzUdpBaseSocket *socket) = 0;
    virtual void logMessage(const QString &text) = 0;

protected:
    ~IBaseSocketReceiver() = default;
};
