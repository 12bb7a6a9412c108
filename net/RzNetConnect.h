#pragma once

// How the login panel reaches the broker client: register, ask for a studio by
// its key, unregister, and read what the broker said.

#include <QString>

class RzHostAddress;

class RzNetConnect
{
public:
    virtual ~RzNetConnect() = default;

    // A BrokerStatus (BrokerPacket.h).
    virtual qint64 registerUser(const RzHostAddress &broker, const RzHostAddress &relay, quint16 announcedPort,
                                const QString &userName, const QString &password) = 0;
    virtual void unregisterUser() = 0;
    // A BrokerStatus; 127 once a session ID (or an ok) arrived.
    virtual qint64 connectTo(const QString &studioKey) = 0;
    // A direct connection to a known studio endpoint, without the broker.
    virtual bool connectToAddress(const RzHostAddress &studio) = 0;
    virtual void disconnectPeer() = 0;
    virtual QString serverText() = 0;
    virtual void receiveConnectionPacket() = 0;
    virtual bool isRegistered() = 0;
    virtual bool isConnecting() = 0;
    // True while a session the broker paired waits for its attempt to start.
    // A media connection that stands or ends meanwhile is an older attempt's,
    // which the client ends itself: its end is not the end of the login.
    // disconnectPeer (the broker's end of the session among others) ends the
    // waiting session before the connection: that end is the login's.
    virtual bool hasWaitingSession() { return false; }
    virtual QString peerName() = 0;
    virtual void setStudioKey(const QString &) {}
    virtual void setUsePassword(bool use) = 0;
    virtual bool usePassword() = 0;
    virtual void setUserName(const QString &name) = 0;
    virtual QString userName() = 0;
    // True while a register or connect call waits for the broker's reply;
    // another register or connect made meanwhile returns -5.
    virtual bool isWaiting() = 0;
    // Main thread, from inside a waiting register or connect call (an event
    // it handles): ends that wait now, as if no reply had come. Nothing when
    // no call waits.
    virtual void abortWait() {}
};
