/*
 * Answers the RzNetConnect interface from plain fields, without any network. A test sets the
 * results and hooks first, lets the panel make its calls, then looks at the call list and the last
 * arguments. registerUser and connectTo note their arguments, run the hook and then return the
 * result field. Overrides with an empty body, such as disconnectPeer, leave no entry in the list.
 */
#pragma once

// A broker client for the login panel's tests: records every call in order
// and answers scripted result codes. It carries a connectionFailed() signal
// like the real client.

#include "net/RzHostAddress.h"
#include "net/RzNetConnect.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class FakeNetConnect : public QObject, public RzNetConnect
{
    Q_OBJECT

public:
    QStringList calls;
    qint64 registerResult = 127;
    qint64 connectResult = 127;
    QString name;
    QString peer;
    QString lastPassword;
    QString lastKey;
    QString lastBroker;
    QString lastRelay;
    quint16 lastBrokerPort = 0;
    quint16 lastRelayPort = 0;
    quint16 lastLocalPort = 0;
    // Runs inside registerUser (or connectTo), standing for the events the
    // real client processes while it waits for the broker.
    std::function<void()> duringRegister;
    std::function<void()> duringConnect;

    qint64 registerUser(const RzHostAddress &broker, const RzHostAddress &relay, quint16 port,
                        const QString &userName, const QString &password) override
    {
        // Entries read like "registerUser:Ann". The password stays out of the list and is kept in
        // lastPassword.
        calls << QStringLiteral("registerUser:") + userName;
        lastPassword = password;
        lastBroker = broker.address();
        lastBrokerPort = broker.port();
        lastRelay = relay.address();
        lastRelayPort = relay.port();
        lastLocalPort = port;
        // An unset hook is skipped, as calling an empty std::function throws. The result is read
        // after the hook, so a hook can still change what this very call returns.
        if (duringRegister)
            duringRegister();
        return registerResult;
    }
    void unregisterUser() override { calls << QStringLiteral("unregisterUser"); }
    qint64 connectTo(const QString &studioKey) override
    {
        calls << QStringLiteral("connectTo:") + studioKey;
        lastKey = studioKey;
        if (duringConnect)
            duringConnect();
        return connectResult;
    }
    bool connectToAddress(const RzHostAddress &) override { return false; }
    void disconnectPeer() override {}
    QString serverText() override { return QString(); }
    void receiveConnectionPacket() override {}
    // Neither registerUser nor unregisterUser touches this flag; a test sets it to the state the
    // panel should see.
    bool isRegistered() override { return registered; }
    bool isConnecting() override { return false; }
    QString peerName() override { return peer; }
    void setUsePassword(bool) override {}
    bool usePassword() override { return true; }
    void setUserName(const QString &userName) override
    {
        calls << QStringLiteral("setUserName:") + userName;
        name = userName;
    }
    QString userName() override { return name; }
    bool isWaiting() override { return false; }
    void abortWait() override { calls << QStringLiteral("abortWait"); }
    bool registered = false;

    // Broker calls only (registerUser, connectTo, unregisterUser).
    QStringList brokerCalls() const
    {
        QStringList out;
        for (const QString &c : calls) {
            // Works by leaving out: anything not starting with setUserName passes, abortWait
            // entries included, and so would a new kind of entry.
            if (!c.startsWith(QStringLiteral("setUserName")))
                out << c;
        }
        return out;
    }

signals:
    void connectionFailed();
};
