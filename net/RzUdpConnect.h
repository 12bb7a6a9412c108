#pragma once

// The broker client. It registers the user with the broker, asks for a
// session with a studio by key, keeps the registration alive, and from its
// 300 ms timer turns a session ID into a media connection: hellos through the
// studio's candidate ports, then through the relay server, giving up after
// 9000 ms, and reports the outcome to the broker and through its signals.
//
// Everything runs on the thread that owns the object (the main thread).
// Replies that a socket thread reads are checked and handled there too: the
// socket thread only posts them. Register and connect block, processing
// events, until the reply or 3000 ms of the replaceable clock.

#include "net/BrokerPacket.h"
#include "net/IBaseSocketReceiver.h"
#include "net/RzHostAddress.h"
#include "net/RzNetConnect.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>

#include <atomic>

class IRzBrokerOwner;
class RzLogger;
class RzUdpServer;

class RzUdpConnect : public QObject, public RzNetConnect, public IBaseSocketReceiver
{
    Q_OBJECT
public:
    // Times in milliseconds of the replaceable clock.
    static constexpr qint64 TickMs = 300;
    static constexpr qint64 ReplyWaitMs = 3000;
    static constexpr int WaitStepMs = 20;
    static constexpr qint64 HelloSpacingMs = 250;
    static constexpr qint64 DirectPhaseMs = 3000;
    static constexpr qint64 NoRelayExtraMs = 1000;
    static constexpr qint64 RelayPhaseEndMs = 6000;
    static constexpr qint64 GiveUpMs = 9000;
    static constexpr qint64 KeepAliveMs = 10000;
    static constexpr int UnregisterPauseMs = 250;

    // The owner must be a QObject as well (see IRzBrokerOwner).
    explicit RzUdpConnect(IRzBrokerOwner *owner);
    ~RzUdpConnect() override;

    qint64 registerUser(const RzHostAddress &broker, const RzHostAddress &relay, quint16 announcedPort,
                        const QString &userName, const QString &password) override;
    void unregisterUser() override;
    qint64 connectTo(const QString &studioKey) override;
    void disconnectPeer() override;
    QString serverText() override;
    bool isRegistered() override;
    bool isConnecting() override;
    bool hasWaitingSession() override;
    QString peerName() override;
    void setStudioKey(const QString &key) override;
    void setUsePassword(bool use) override;
    bool usePassword() override;
    void setUserName(const QString &name) override;
    QString userName() override;
    bool connectToAddress(const RzHostAddress &studio) override;

    // Socket thread: a broker packet from the broker's address and port.
    void receiveDatagram(const QByteArray &datagram, RzUdpBaseSocket *socket) override;
    // Any thread: a line of the message layer, written unchanged.
    void logMessage(const QString &text) override;
    void receiveConnectionPacket() override;
    bool isWaiting() override;
    void abortWait() override;

    // The last status a call or a reply left (a BrokerStatus).
    qint64 status() const { return m_status.load(); }
    static QString typeName(qint64 code);

signals:
    void connected(bool relayed);
    void disconnected();
    void connectionFailed();

public slots:
    // One step of the connection attempt and the keep-alive; tests call it
    // directly at chosen times of the replaceable clock.
    void timerEvent(QTimerEvent *event) override;

private:
    bool ownerAlive() const;
    RzUdpServer *layer();
    void reset();
    void log(const QString &text);
    RzLogger *currentLogWindow();
    bool sendConnectionMessage(quint8 type, const QString &text1, const QString &text2);
    // The relay registration for the studio of the attempt, and its undoing
    // (nothing when none went out since the last unregister).
    void registerAtRelay();
    void unregisterAtRelay();
    bool sendRelayMessage(quint8 type, const QString &studioAddress, const RzHostAddress &relay);
    bool registrationMayStand() const { return m_registered || m_reregistering || m_mayBeRegistered; }
    // Ends the registration that stands or may stand, with the name and
    // password it was made with.
    void sendUnregister();
    // A broker's "ok" to a register that no wait takes any more.
    void handleLateRegisterOk(const QString &senderAddress, quint16 senderPort);
    // How a wait for the broker ended. Gone: the client, the owner or the
    // layer went away during it, and nothing may be touched.
    enum class WaitEnd { Ended, Aborted, Gone };
    // Ended: a reply came or the time ran out (the status says which).
    WaitEnd waitForReply();
    void beginWait(quint8 request);
    void handleDatagram(const QByteArray &datagram, const QString &senderAddress, quint16 senderPort);
    void handleSessionId(const BrokerReply &reply);
    void setConnected(bool relayed);
    void startAttempt(qint64 now);
    void failAttempt(const QString &why);
    void setExpectedSenders(const QString &studioAddress);

    QString m_userName;
    QString m_password;
    // The registration as it went out to the broker: keep-alives, renewals
    // and the unregister carry these, whatever name was set since; only the
    // broker's own endpoint may answer it late.
    QString m_registeredName;
    QString m_registeredPassword;
    RzHostAddress m_registeredBroker;
    // A relay registration went out and no unregister since: the studio
    // address it named and the relay it went to.
    bool m_relayRegistered = false;
    QString m_relayStudio;
    RzHostAddress m_relayRegisteredAt;
    QString m_studioKey;
    QString m_serverText;
    QString m_peerName;
    RzHostAddress m_relay;
    RzHostAddress m_peer;
    IRzBrokerOwner *m_owner = nullptr;
    QPointer<QObject> m_ownerGuard;
    QPointer<RzUdpServer> m_layer;
    bool m_layerTaken = false; // the layer was asked for once; never ask again
    qint64 m_attemptStart = 0;
    qint64 m_lastHello = 0;
    qint64 m_lastKeepAlive = 0;
    qint64 m_startOkTime = 0; // an ok answered "start" without a session ID
    std::atomic<qint64> m_status{-1};
    qint64 m_answeredType = 0;
    quint16 m_announcedPort = 0;
    quint16 m_peerPublicPort = 0;
    quint16 m_peerPrivatePort = 0;
    bool m_relayAvailable = false;
    bool m_relayUsed = false;
    bool m_sessionPending = false;
    bool m_registered = false;
    // A register left and no answer came in time: the broker may hold the
    // registration all the same, so it is ended like a standing one.
    bool m_mayBeRegistered = false;
    bool m_reregistering = false; // the broker forgot us: register goes out every keep-alive period
    // No login stands (none yet, a log-out, or the last login failed): no
    // session is taken until a register is answered ok.
    bool m_loggedOut = true;
    bool m_usePassword = false;
    bool m_waitingForReply = false;
    quint8 m_pendingRequest = 0; // the type a running wait expects an answer to
    bool m_abortWait = false;    // the running wait ends at its next step

    // The log window for lines from other threads.
    QMutex m_logMutex;
    QPointer<RzLogger> m_sharedLog;

    std::atomic<int> m_queuedReplies{0};
    std::atomic<qint64> m_droppedReplies{0};
};
