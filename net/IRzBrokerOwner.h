#pragma once

// What the broker client needs of its owner, the media socket. The owner must
// also be a QObject: the client holds it through a guarded pointer and stops
// using it once it is destroyed.

class RzLogger;
class RzUdpServer;

class IRzBrokerOwner
{
public:
    // The media connection to the studio is up.
    virtual bool isConnected() = 0;
    // A hello from the studio was answered and the handshake is not complete.
    virtual bool handshaking() = 0;
    // Sends one hello through the message layer (nothing while handshaking).
    virtual void sendHello() = 0;
    // Ends the media connection; with sendDisconnect the studio is told first.
    virtual void disconnectRequest(bool sendDisconnect) = 0;
    // Sends hellos and processes events until connected or the time is up.
    virtual bool waitForConnection(int timeoutMs) = 0;
    // The log window, or null while logging is off.
    virtual RzLogger *logWindow() = 0;
    // The message layer; created after the client, owned by the owner; null
    // before it exists and once it is deleted.
    virtual RzUdpServer *udpServer() = 0;

protected:
    ~IRzBrokerOwner() = default;
};
